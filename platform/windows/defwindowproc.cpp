// The default handling of window messages.
#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/windows/display.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace {

LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}
POINT PointFrom(LPARAM l) {
    return POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(l))),
                 static_cast<SHORT>(HIWORD(static_cast<DWORD>(l)))};
}

HWND ParentIfChild(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr || !(w->style & WS_CHILD) || w->parent == nullptr || IsTopLevel(w) || w->messageOnly)
        return nullptr;
    return w->parent->hwnd;
}

HCURSOR CursorForHit(LRESULT hit) {
    switch (hit) {
        case HTLEFT:
        case HTRIGHT:
            return LoadCursorW(nullptr, IDC_SIZEWE);
        case HTTOP:
        case HTBOTTOM:
            return LoadCursorW(nullptr, IDC_SIZENS);
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            return LoadCursorW(nullptr, IDC_SIZENWSE);
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            return LoadCursorW(nullptr, IDC_SIZENESW);
        default:
            return LoadCursorW(nullptr, IDC_ARROW);
    }
}

constexpr COLORREF kFrameColor = RGB(130, 135, 144);

HBRUSH ClassBackground(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr && w->cls ? w->cls->background : nullptr;
}

// WM_PRINT: the window draws itself into another DC (client area and, when asked, its
// children at their places, bottom of the z-order first).
void PrintWindowInto(HWND hwnd, HDC hdc, LPARAM flags) {
    if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return;
    if (flags & PRF_ERASEBKGND) SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    if (flags & PRF_CLIENT) SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), flags);
    if (!(flags & PRF_CHILDREN)) return;
    struct Child {
        HWND hwnd;
        POINT at;  // client origin in hwnd's client coordinates
        SIZE size;
    };
    std::vector<Child> children;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return;
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
            const Wnd* c = *it;
            if (!(c->style & WS_VISIBLE)) continue;
            const RECT cc = ClientInWindow(c);
            children.push_back(Child{c->hwnd, POINT{c->rect.left + cc.left, c->rect.top + cc.top},
                                     SIZE{cc.right - cc.left, cc.bottom - cc.top}});
        }
    }
    for (const Child& c : children) {
        const int saved = SaveDC(hdc);
        POINT org{};
        GetWindowOrgEx(hdc, &org);
        SetWindowOrgEx(hdc, org.x - c.at.x, org.y - c.at.y, nullptr);
        IntersectClipRect(hdc, 0, 0, c.size.cx, c.size.cy);
        SendMessageW(c.hwnd, WM_PRINT, reinterpret_cast<WPARAM>(hdc), flags | PRF_CHECKVISIBLE);
        RestoreDC(hdc, saved);
    }
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_NCCALCSIZE: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (r == nullptr) return 0;
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return 0;
            const int b = BorderWidth(w->style);
            r->left += b;
            r->top += b;
            r->right = std::max(r->left, r->right - b);
            r->bottom = std::max(r->top, r->bottom - b);
            return 0;
        }
        case WM_NCHITTEST: {
            const POINT pt = PointFrom(lParam);
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return HTNOWHERE;
            const RECT r = ScreenRect(w);
            if (!PointInRect(r, pt)) return HTNOWHERE;
            const POINT o = ClientOrigin(w);
            const RECT c = ClientInWindow(w);
            const RECT client{o.x, o.y, o.x + c.right - c.left, o.y + c.bottom - c.top};
            return PointInRect(client, pt) ? HTCLIENT : HTBORDER;
        }
        case WM_SETTEXT: {
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return FALSE;
            const auto* text = reinterpret_cast<const WCHAR*>(lParam);
            w->text = text != nullptr ? WString(text) : WString();
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<WCHAR*>(lParam);
            if (buffer == nullptr || wParam == 0) return 0;
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return 0;
            const size_t n = std::min<size_t>(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::copy(w->text.begin(), w->text.begin() + static_cast<long>(n), buffer);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            return w != nullptr ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (pos == nullptr || (pos->flags & SWP_NOSIZE)) return 0;
            DWORD style = 0;
            {
                auto lock = WindowTable::Lock();
                Wnd* w = WindowTable::Get().FindLocked(hwnd);
                if (w == nullptr) return 0;
                style = w->style;
            }
            if (!SizedByMinMax(style)) return 0;
            MINMAXINFO mmi = DefaultMinMax();
            SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
            ClampToMinMax(mmi, &pos->cx, &pos->cy);
            return 0;
        }
        case WM_WINDOWPOSCHANGED: {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (pos == nullptr) return 0;
            POINT origin{};
            RECT client{};
            DWORD style = 0;
            {
                auto lock = WindowTable::Lock();
                Wnd* w = WindowTable::Get().FindLocked(hwnd);
                if (w == nullptr) return 0;
                client = ClientInWindow(w);
                origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
                style = w->style;
            }
            if (!(pos->flags & SWP_NOCLIENTMOVE))
                SendMessageW(hwnd, WM_MOVE, 0, PointParam(origin.x, origin.y));
            if (!(pos->flags & SWP_NOCLIENTSIZE)) {
                const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                                    : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                            : SIZE_RESTORED;
                SendMessageW(hwnd, WM_SIZE, kind,
                             PointParam(client.right - client.left, client.bottom - client.top));
            }
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(static_cast<DWORD>(wParam)) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
            return 0;
        case WM_MOUSEACTIVATE: {
            // A child lets its parent decide first.
            if (HWND parent = ParentIfChild(hwnd)) {
                const LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam);
                if (r != 0) return r;
            }
            return MA_ACTIVATE;
        }
        case WM_SETCURSOR: {
            if (HWND parent = ParentIfChild(hwnd)) {
                if (SendMessageW(parent, WM_SETCURSOR, wParam, lParam) != 0) return TRUE;
            }
            const LRESULT hit = static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam)));
            if (hit == HTERROR) return FALSE;
            if (hit == HTCLIENT) {
                HCURSOR classCursor = nullptr;
                {
                    auto lock = WindowTable::Lock();
                    Wnd* w = WindowTable::Get().FindLocked(hwnd);
                    if (w != nullptr && w->cls) classCursor = w->cls->cursor;
                }
                if (classCursor != nullptr) SetCursor(classCursor);
                return FALSE;
            }
            SetCursor(CursorForHit(hit));
            return FALSE;
        }
        case WM_NCLBUTTONDOWN:
            if (wParam == static_cast<WPARAM>(HTCAPTION)) {
                SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            } else if (wParam >= static_cast<WPARAM>(HTLEFT) &&
                       wParam <= static_cast<WPARAM>(HTBOTTOMRIGHT)) {
                SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE | (wParam - HTLEFT + 1), lParam);  // WMSZ_LEFT ..
            }
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_MOVE:
                    RunSizeMoveLoop(hwnd, 0);
                    return 0;
                case SC_SIZE:
                    RunSizeMoveLoop(hwnd, static_cast<UINT>(wParam & 0xF));
                    return 0;
                case SC_CLOSE:
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                default:
                    return 0;
            }
        case WM_SYSKEYDOWN:
            // Alt+F4 closes the top-level window.
            if (wParam == static_cast<WPARAM>(VK_F4)) {
                HWND top = GetAncestor(hwnd, GA_ROOT);
                if (top != nullptr) SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_MOUSEWHEEL:
            if (HWND parent = ParentIfChild(hwnd)) return SendMessageW(parent, msg, wParam, lParam);
            return 0;
        case WM_PAINT: {
            // A window that draws nothing: its background is erased and the area is done.
            PAINTSTRUCT ps{};
            if (BeginPaint(hwnd, &ps) != nullptr)
                EndPaint(hwnd, &ps);
            else
                ValidateRect(hwnd, nullptr);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = ClassBackground(hwnd);
            auto* hdc = reinterpret_cast<HDC>(wParam);
            if (brush == nullptr || hdc == nullptr) return 0;
            RECT client{};
            GetClientRect(hwnd, &client);
            return FillRect(hdc, &client, brush) ? 1 : 0;
        }
        case WM_NCPAINT: {
            // The layer's frame: a one-pixel line round a window with WS_BORDER.
            if (BorderWidth(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE))) == 0) return 0;
            HDC dc = GetWindowDC(hwnd);
            if (dc == nullptr) return 0;
            RECT r{};
            GetWindowRect(hwnd, &r);
            HPEN pen = CreatePen(PS_SOLID, 1, kFrameColor);
            HGDIOBJ oldPen = SelectObject(dc, pen);
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            Rectangle(dc, 0, 0, r.right - r.left, r.bottom - r.top);
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            DeleteObject(pen);
            ReleaseDC(hwnd, dc);
            return 0;
        }
        case WM_PRINT:
            if (wParam != 0) PrintWindowInto(hwnd, reinterpret_cast<HDC>(wParam), lParam);
            return 0;
        case WM_CANCELMODE:
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        default:
            return 0;
    }
}
