// DefWindowProc's painting: the background, the frame and WM_PRINT. Part of drawing; the
// window system reaches it through the drawing part (platform/windows/drawing_part.h).
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/windows/drawing/drawing.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace {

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

namespace vesk::windows::detail {

LRESULT DefaultPaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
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
        default:
            return 0;
    }
}

}  // namespace vesk::windows::detail
