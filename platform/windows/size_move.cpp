// Moving and sizing a top-level window with the pointer (WM_SYSCOMMAND SC_MOVE / SC_SIZE,
// from a press on the caption or on a sizing edge): a modal loop from WM_ENTERSIZEMOVE to
// WM_EXITSIZEMOVE. While it runs the pointer's moves reach no window procedure: the window
// follows them (WM_MOVING / WM_SIZING may change the rectangle), and the thread's other
// messages are served. It ends when the left button comes up or Return is pressed, goes back
// to the start when Escape is pressed, and ends where it is when the window loses the
// capture or WM_QUIT arrives (posted again for the outer loop).
//
// Under a scripted input session (the headless test driver on this thread) the input can
// only come once the loop gives the thread back, so the loop returns when the queue is
// empty and the drag goes on from the input the script sends later; WM_EXITSIZEMOVE then
// comes when the drag ends.
#include <algorithm>

#include "platform/threads/msgqueue_window.h"
#include "platform/windows/input_inject.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace {

constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_TOPLEFT = 4, WMSZ_TOPRIGHT = 5,
               WMSZ_BOTTOM = 6, WMSZ_BOTTOMLEFT = 7, WMSZ_BOTTOMRIGHT = 8;

DWORD g_scriptedThread = 0;

ThreadInput& Mine() {
    return WindowTable::Get().Input(GetCurrentThreadId());
}

// The rectangle the drag asks for, from the start and the pointer's travel (lock held).
RECT Tracked(const ThreadInput& in, POINT pointer) {
    const LONG dx = pointer.x - in.moveStartCursor.x;
    const LONG dy = pointer.y - in.moveStartCursor.y;
    RECT r = in.moveStartRect;
    const UINT e = in.sizeEdge;
    if (e == 0) {
        return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
    if (e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT) r.left = std::min(r.left + dx, r.right);
    if (e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT)
        r.right = std::max(r.right + dx, r.left);
    if (e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT) r.top = std::min(r.top + dy, r.bottom);
    if (e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT)
        r.bottom = std::max(r.bottom + dy, r.top);
    return r;
}

// Sizes within the window's minimum and maximum, the edge that does not move kept in place.
void ClampSize(HWND hwnd, UINT edge, DWORD style, RECT* r) {
    if (!SizedByMinMax(style)) return;
    MINMAXINFO mmi = DefaultMinMax();
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    int cx = r->right - r->left, cy = r->bottom - r->top;
    ClampToMinMax(mmi, &cx, &cy);
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
        r->left = r->right - cx;
    else
        r->right = r->left + cx;
    if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
        r->top = r->bottom - cy;
    else
        r->bottom = r->top + cy;
}

void Place(HWND hwnd, UINT edge, RECT r) {
    DWORD style = 0;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return;
        style = w->style;
    }
    if (edge == 0) {
        SendMessageW(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
        SetWindowPos(hwnd, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    ClampSize(hwnd, edge, style, &r);
    SendMessageW(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&r));
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

enum class End { Keep, Restore };

// Ends the drag of the calling thread: the window stays or goes back; the capture goes;
// WM_EXITSIZEMOVE comes now unless the loop is still running (it sends it when it returns).
void EndDrag(End how) {
    HWND hwnd = nullptr;
    RECT start{};
    bool loop = false;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        hwnd = in.moving;
        start = in.moveStartRect;
        loop = in.sizeMoveLoop;
        in.moving = nullptr;
    }
    if (hwnd == nullptr) return;
    if (how == End::Restore && IsWindow(hwnd)) {
        SetWindowPos(hwnd, nullptr, start.left, start.top, start.right - start.left, start.bottom - start.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (GetCapture() == hwnd) ReleaseCapture();
    if (!loop && IsWindow(hwnd)) SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

bool DragOf(HWND hwnd) {
    auto lock = WindowTable::Lock();
    return Mine().moving == hwnd;
}

}  // namespace

namespace vesk::windows {

void SetScriptedInputThread(DWORD threadId) {
    g_scriptedThread = threadId;
}

}  // namespace vesk::windows

namespace vesk::windows::detail {

void RunSizeMoveLoop(HWND hwnd, UINT edge) {
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr || w->tid != GetCurrentThreadId()) return;
        ThreadInput& in = Mine();
        if (in.moving != nullptr) return;           // one drag at a time
        if (!(in.keys[VK_LBUTTON] & 0x80)) return;  // the button is up already
        Wnd* top = TopLevelOf(w);
        if (top == nullptr || !IsTopLevel(top) || (top->style & (WS_MINIMIZE | WS_MAXIMIZE))) return;
        in.moving = top->hwnd;
        in.sizeEdge = edge <= WMSZ_BOTTOMRIGHT ? edge : 0;
        in.moveStartCursor = in.pointer;
        in.moveStartRect = top->rect;
        in.sizeMoveLoop = true;
        hwnd = top->hwnd;
    }
    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    SetCapture(hwnd);
    bool suspended = false;
    while (DragOf(hwnd)) {
        if (!IsWindow(hwnd) || GetCapture() != hwnd) {
            EndDrag(End::Keep);
            break;
        }
        MSG m{};
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!DragOf(hwnd)) break;  // the input taken in this look ended it
            if (g_scriptedThread == GetCurrentThreadId()) {
                suspended = true;
                break;
            }
            WaitMessage();
            continue;
        }
        if (m.message == WM_QUIT) {
            EndDrag(End::Keep);
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    {
        auto lock = WindowTable::Lock();
        Mine().sizeMoveLoop = false;
    }
    if (!suspended && IsWindow(hwnd)) SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

bool CookSizeMove(const MSG& raw) {
    HWND hwnd = nullptr;
    UINT edge = 0;
    RECT to{};
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        if (in.moving == nullptr) return false;
        if (WindowTable::Get().FindLocked(in.moving) == nullptr) {
            in.moving = nullptr;
            return false;
        }
        hwnd = in.moving;
        edge = in.sizeEdge;
        to = Tracked(in, raw.pt);
    }
    switch (raw.message) {
        case WM_MOUSEMOVE:
            if (GetCapture() != hwnd) {
                EndDrag(End::Keep);  // someone took the pointer: the drag is over
                return false;
            }
            Place(hwnd, edge, to);
            return true;
        case WM_LBUTTONUP:
            EndDrag(End::Keep);
            return true;
        case WM_KEYDOWN:
            if (raw.wParam == VK_ESCAPE)
                EndDrag(End::Restore);
            else if (raw.wParam == VK_RETURN)
                EndDrag(End::Keep);
            return true;
        default:
            // Other buttons and keys are taken by the drag.
            return (raw.message >= WM_MOUSEFIRST && raw.message <= WM_MOUSELAST) || raw.message == WM_KEYUP ||
                   raw.message == WM_CHAR;
    }
}

}  // namespace vesk::windows::detail
