// The default handling of window messages.
#include <algorithm>

#include "platform/windows/display.h"
#include "platform/windows/drawing_part.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace {

// Packs x into the low word and y into the high word, keeping the low 16 bits of each. For (-8,
// 20) the words are 0xFFF8 and 0x0014, so the value is 0x0014FFF8.
LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}
// Undoes PointParam. The casts through SHORT bring the sign back: a low word of 0xFFF8 must read
// as -8, not 65528, or points on a monitor left of or above the primary one would miss their
// window.
POINT PointFrom(LPARAM l) {
    return POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(l))),
                 static_cast<SHORT>(HIWORD(static_cast<DWORD>(l)))};
}

// Gives the parent only for a real child window, and null for top-level, message-only or unknown
// ones. It returns a handle rather than the Wnd, so callers can send messages after the lock is
// gone.
HWND ParentIfChild(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr || !(w->style & WS_CHILD) || w->parent == nullptr || IsTopLevel(w) || w->messageOnly)
        return nullptr;
    return w->parent->hwnd;
}

// The diagonal cursors are shared by opposite corners. HTBORDER has no case of its own, so a plain
// frame gets the arrow.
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

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        // Turns the window rectangle into the client rectangle in place by taking the border off
        // each side.
        case WM_NCCALCSIZE: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (r == nullptr) return 0;
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return 0;
            const int b = BorderWidth(w->style);
            r->left += b;
            r->top += b;
            // The max keeps a tiny window from getting a negative client size. With a border of 1,
            // a window from 0 to 1 gets left 1 and right max(1, 0) = 1, which is empty but not
            // inverted.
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
            // The point is in screen coordinates, while ClientInWindow is relative to the window.
            // So only the size is taken from it, and the position comes from ClientOrigin. What
            // lies inside the window but outside this rectangle is border.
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
            // A null text empties the title and still counts as success.
            w->text = text != nullptr ? WString(text) : WString();
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<WCHAR*>(lParam);
            if (buffer == nullptr || wParam == 0) return 0;
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return 0;
            // wParam counts the terminator, so one place is kept for it. For the text "Hello" and
            // wParam 4, n is 3: "Hel" is copied, buffer[3] becomes 0 and 3 is returned. The zero
            // check above keeps the subtraction from wrapping.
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
                // The style is copied out and the lock released in this inner block, because the
                // message sent below runs the window's own procedure, which must not run under the
                // table lock.
                auto lock = WindowTable::Lock();
                Wnd* w = WindowTable::Get().FindLocked(hwnd);
                if (w == nullptr) return 0;
                style = w->style;
            }
            if (!SizedByMinMax(style)) return 0;
            // The defaults are filled in before the window is asked, so a procedure that ignores
            // WM_GETMINMAXINFO still leaves usable limits for the clamp.
            MINMAXINFO mmi = DefaultMinMax();
            SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
            ClampToMinMax(mmi, &pos->cx, &pos->cy);
            return 0;
        }
        // WM_MOVE and WM_SIZE are derived from this message here. A window procedure that handles
        // it without passing it on does not get them from this code.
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
                // For a child, rect is relative to the parent, so WM_MOVE carries the client
                // origin in the parent's coordinates. Everything needed is copied before the lock
                // goes.
                origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
                style = w->style;
            }
            if (!(pos->flags & SWP_NOCLIENTMOVE))
                SendMessageW(hwnd, WM_MOVE, 0, PointParam(origin.x, origin.y));
            if (!(pos->flags & SWP_NOCLIENTSIZE)) {
                // Minimized is tested first, so a window with both style bits set reports
                // SIZE_MINIMIZED.
                const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                                    : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                            : SIZE_RESTORED;
                SendMessageW(hwnd, WM_SIZE, kind,
                             PointParam(client.right - client.left, client.bottom - client.top));
            }
            return 0;
        }
        case WM_ACTIVATE:
            // The activation state is in the low word only, so the high word has to be cut off
            // before comparing. A minimized window is activated without getting the focus.
            if (LOWORD(static_cast<DWORD>(wParam)) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
            return 0;
        case WM_MOUSEACTIVATE: {
            // A child lets its parent decide first.
            if (HWND parent = ParentIfChild(hwnd)) {
                // Parents that use this default ask their own parent in turn, so the question
                // climbs to the top-level window and the first nonzero answer comes back
                // unchanged.
                const LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam);
                if (r != 0) return r;
            }
            return MA_ACTIVATE;
        }
        case WM_SETCURSOR: {
            if (HWND parent = ParentIfChild(hwnd)) {
                // The parent goes first and can stop the child with a nonzero answer. A parent
                // using this default sets its own class cursor and answers FALSE, after which the
                // child may replace it; a child without a class cursor thus shows the parent's.
                if (SendMessageW(parent, WM_SETCURSOR, wParam, lParam) != 0) return TRUE;
            }
            // The hit code is signed: HTERROR is negative and would not compare equal without the
            // cast through SHORT.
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
                // The hit codes from HTLEFT to HTBOTTOMRIGHT are consecutive, as are the sizing
                // edges, so a shift converts them: HTLEFT (10) gives 1 and HTBOTTOMRIGHT (17)
                // gives 8.
                SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE | (wParam - HTLEFT + 1), lParam);  // WMSZ_LEFT ..
            }
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits carry the edge or hit code and must be masked off to find the
            // command: SC_MOVE | HTCAPTION is 0xF012, which masks to 0xF010, SC_MOVE.
            switch (wParam & 0xFFF0) {
                case SC_MOVE:
                    // Edge 0 stands for moving; SC_SIZE passes its low four bits as the edge
                    // instead.
                    RunSizeMoveLoop(hwnd, 0);
                    return 0;
                case SC_SIZE:
                    RunSizeMoveLoop(hwnd, static_cast<UINT>(wParam & 0xF));
                    return 0;
                case SC_CLOSE:
                    // Closing goes through WM_CLOSE, so a window procedure can refuse it; only the
                    // default handling of that message destroys the window.
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                default:
                    return 0;
            }
        case WM_SYSKEYDOWN:
            // Alt+F4 closes the top-level window.
            if (wParam == static_cast<WPARAM>(VK_F4)) {
                // The key may arrive at a child that has the focus, so the command goes to its
                // root window and not to hwnd itself.
                HWND top = GetAncestor(hwnd, GA_ROOT);
                if (top != nullptr) SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_MOUSEWHEEL:
            // An unhandled wheel message climbs from parent to parent until one handles it or the
            // top-level window is reached, where it ends with 0.
            if (HWND parent = ParentIfChild(hwnd)) return SendMessageW(parent, msg, wParam, lParam);
            return 0;
        case WM_PAINT:
        case WM_ERASEBKGND:
        case WM_NCPAINT:
        case WM_PRINT:
            if (const DrawingPart* part = InstalledDrawingPart())
                return part->defaultPaint(hwnd, msg, wParam, lParam);
            // Without drawing there is nothing to paint with: the update area is done.
            if (msg == WM_PAINT) ValidateRect(hwnd, nullptr);
            return 0;
        case WM_CANCELMODE:
            // Capture held by another window is left alone.
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        default:
            return 0;
    }
}
