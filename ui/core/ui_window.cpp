/*
 * Creates native windows and ties each one to a C++ object, then supplies the show, center,
 * resize, shape and modal operations on it. Create registers the class and passes the object as
 * the creation parameter; Route picks it up at WM_NCCREATE, stores it in a window property and
 * finds it there for later messages. HandleMessage then falls through to m_OldWndProc, which is
 * DefWindowProcW unless RegisterSuperclass replaced it. ShowModal runs its own loop on the calling
 * thread and ends once Route has cleared m_hWnd or a quit message arrives.
 */
#include "ui/core/ui_window.h"

#include "platform/base/error.h"
#include "platform/gdi/gdi.h"
#include "platform/threads/sync.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "ui/core/ui_manager.h"

// The derived part is already gone here, so messages sent by DestroyWindow reach this class's own
// HandleMessage and OnAfterDestroy, not the overrides. After WM_NCDESTROY the handle is null and
// nothing is destroyed twice.
CWindowWnd::~CWindowWnd() {
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!m_hWnd) return 0;
    return CallWindowProcW(m_OldWndProc, m_hWnd, msg, wParam, lParam);
}

HWND CWindowWnd::Create(HWND parent, const WCHAR* title, DWORD style, DWORD exStyle, int x, int y, int cx,
                        int cy, HMENU menu) {
    bool registered = GetSuperClassName() ? RegisterSuperclass() : RegisterWindowClass();
    if (!registered) return nullptr;
    // Route sets m_hWnd during this call, so handlers for creation messages can already use it
    // before the assignment here.
    m_hWnd = CreateWindowExW(exStyle, GetWindowClassName(), title, style, x, y, cx, cy, parent, menu,
                             CUIManager::GetInstanceHandle(), this);
    return m_hWnd;
}

HWND CWindowWnd::CreateInRect(HWND parent, const WCHAR* title, DWORD style, DWORD exStyle, const RECT& rc,
                              HMENU menu) {
    return Create(parent, title, style, exStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                  menu);
}

bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSW wc{};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = &CWindowWnd::StaticWindowProc;
    wc.hInstance = CUIManager::GetInstanceHandle();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = GetWindowClassName();
    if (RegisterClassW(&wc)) return true;
    // A class left by an earlier window counts as success, so many objects can share one class
    // name.
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool CWindowWnd::RegisterSuperclass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, GetSuperClassName(), &wc) &&
        !GetClassInfoExW(CUIManager::GetInstanceHandle(), GetSuperClassName(), &wc))
        return false;
    // Saved on every call, before the procedure is replaced. A second object whose registration
    // reports an existing class still needs the original procedure for its own HandleMessage.
    m_OldWndProc = wc.lpfnWndProc;
    wc.lpfnWndProc = &CWindowWnd::StaticSuperclassProc;
    wc.hInstance = CUIManager::GetInstanceHandle();
    wc.lpszClassName = GetWindowClassName();
    if (RegisterClassExW(&wc)) return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

LRESULT CWindowWnd::Route(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const WCHAR* prop,
                          bool superclass) {
    if (!IsWindow(hwnd)) return 0;
    CWindowWnd* self = nullptr;
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = cs ? static_cast<CWindowWnd*>(cs->lpCreateParams) : nullptr;
        if (self) {
            self->m_hWnd = hwnd;
            SetPropW(hwnd, prop, self);
        }
    } else {
        // Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, find no property and
        // end in DefWindowProcW.
        self = static_cast<CWindowWnd*>(GetPropW(hwnd, prop));
        if (msg == WM_NCDESTROY) {
            if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
            // WM_NCDESTROY goes straight to the previous procedure, so HandleMessage overrides
            // never see it from here. The result is kept in a local because OnAfterDestroy may
            // delete the object; nothing may touch self after that call.
            LRESULT r = CallWindowProcW(self->m_OldWndProc, hwnd, msg, wParam, lParam);
            RemovePropW(hwnd, prop);
            self->m_hWnd = nullptr;
            self->OnAfterDestroy(hwnd);
            return r;
        }
    }
    if (self && (superclass || (self->m_hWnd && IsWindow(self->m_hWnd))))
        return self->HandleMessage(msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Route(hwnd, msg, wParam, lParam, kWindowProp, false);
}

LRESULT CWindowWnd::StaticSuperclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Route(hwnd, msg, wParam, lParam, kSuperclassProp, true);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// An owner set through SetOwner wins over the one Windows recorded at creation.
HWND CWindowWnd::EffectiveOwner() const {
    return m_hWndOwner ? m_hWndOwner : GetWindow(m_hWnd, GW_OWNER);
}

void CWindowWnd::CenterWindow(bool overOwner) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    HWND owner = EffectiveOwner();
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT ref = work;
    if (overOwner && owner) GetWindowRect(owner, &ref);
    RECT self{};
    GetWindowRect(m_hWnd, &self);
    int w = self.right - self.left;
    int h = self.bottom - self.top;
    int x = (ref.left + ref.right) / 2 - w / 2;
    int y = (ref.top + ref.bottom) / 2 - h / 2;
    // Keeps the window inside the work area. With a work area from 0 to 1920, an owner spanning 0
    // to 400 and a width of 600, x is 200 - 300 = -100 and becomes 0.
    if (x < work.left)
        x = work.left;
    else if (x + w > work.right)
        x = work.right - w;
    if (y < work.top)
        y = work.top;
    else if (y + h > work.bottom)
        y = work.bottom - h;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWindowWnd::ShowModal() {
    if (!m_hWnd || !IsWindow(m_hWnd)) return true;
    HWND owner = EffectiveOwner();
    if (!owner || !IsWindowVisible(owner) || IsIconic(owner)) CenterWindow(false);
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    // Read before the owner is disabled, so an owner that was already disabled, say by an outer
    // modal window, stays so afterwards.
    bool ownerWasEnabled = owner ? IsWindowEnabled(owner) != FALSE : true;

    HWND foreground = GetForegroundWindow();
    DWORD self = GetCurrentThreadId();
    DWORD other = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    // Sharing input state with the foreground thread lets SetForegroundWindow succeed where
    // Windows would otherwise refuse it; detached again right after.
    if (other) AttachThreadInput(self, other, TRUE);
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    // Going topmost and back raises the window above the others without leaving it topmost.
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(m_hWnd);
    if (other) AttachThreadInput(self, other, FALSE);

    if (owner) EnableWindow(owner, FALSE);
    MSG msg{};
    bool quit = false;
    while (m_hWnd && IsWindow(m_hWnd)) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            quit = true;
            break;
        }
        // Disables the owner again if a handler enabled it, or if the early enabling below was
        // followed by a close that the window refused.
        if (owner && IsWindowEnabled(owner)) {
            EnableWindow(owner, FALSE);
            ::SetFocus(m_hWnd);
        }
        // The owner must be enabled before the window goes, or Windows would activate some other
        // window. Only posted closes pass through here, which is how Close sends them.
        if (msg.message == WM_CLOSE && msg.hwnd == m_hWnd && owner) {
            EnableWindow(owner, ownerWasEnabled ? TRUE : FALSE);
            ::SetFocus(owner);
        }
        if (!CUIManager::PreTranslateForAll(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (owner && IsWindow(owner)) {
        EnableWindow(owner, ownerWasEnabled ? TRUE : FALSE);
        ::SetFocus(owner);
        SetActiveWindow(owner);
        SetForegroundWindow(owner);
    }
    // The loop consumed WM_QUIT, so it is posted again with its exit code for the outer loop to
    // end too.
    if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
    return true;
}

void CWindowWnd::Close() {
    if (m_hWnd && IsWindow(m_hWnd)) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return 0;
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return false;
    return ::PostMessageW(m_hWnd, msg, wParam, lParam) != FALSE;
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    RECT rc{};
    if (!GetClientRect(m_hWnd, &rc)) return;
    // -1 keeps the current client size in that direction.
    if (cx != -1) rc.right = cx;
    if (cy != -1) rc.bottom = cy;
    DWORD style = static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_STYLE));
    DWORD exStyle = static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_EXSTYLE));
    // For a child window GetMenu yields no menu handle but the control id, so children are
    // excluded.
    BOOL menu = !(style & WS_CHILD) && GetMenu(m_hWnd) != nullptr;
    if (!AdjustWindowRectEx(&rc, style, menu, exStyle)) return;
    SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top, SWP_NOMOVE | SWP_NOZORDER);
}

void CWindowWnd::SetPolygonRegion(const std::vector<POINT>& topLeft, const std::vector<POINT>& topRight,
                                  const std::vector<POINT>& bottomRight,
                                  const std::vector<POINT>& bottomLeft) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    size_t count = topLeft.size() + topRight.size() + bottomRight.size() + bottomLeft.size();
    if (count < 4) return;
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    LONG w = rc.right - rc.left;
    LONG h = rc.bottom - rc.top;
    std::vector<POINT> points;
    points.reserve(count);
    for (POINT p : topLeft) points.push_back(p);
    // In a client area 200 wide, a top-right point of (-5, 0) lands at (195, 0).
    for (POINT p : topRight) points.push_back(POINT{p.x + w, p.y});
    for (POINT p : bottomRight) points.push_back(POINT{p.x + w, p.y + h});
    for (POINT p : bottomLeft) points.push_back(POINT{p.x, p.y + h});
    HRGN rgn = CreatePolygonRgn(points.data(), static_cast<int>(points.size()), WINDING);
    if (!rgn) return;
    // Once SetWindowRgn succeeds the system owns the region; it is deleted here only on failure.
    if (!SetWindowRgn(m_hWnd, rgn, TRUE)) DeleteObject(rgn);
}
