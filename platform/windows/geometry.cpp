// Position, size, visibility and z-order of windows; coordinate mapping; hit candidates.
#include <algorithm>

#include "platform/base/error.h"
#include "platform/windows/drawing_part.h"
#include "platform/windows/display.h"
#include "platform/windows/remote.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace vesk::windows::detail {

namespace {

bool Topmost(const Wnd* w) {
    return (w->exStyle & WS_EX_TOPMOST) != 0;
}

// Index of the first non-topmost window of the desktop's list.
size_t BandStart(const std::vector<Wnd*>& list) {
    // Child lists run from front to back with the topmost windows first, so the number of leading
    // topmost windows is the index where a normal window goes: 0 when there are none, the list's
    // size when all are topmost.
    size_t i = 0;
    while (i < list.size() && Topmost(list[i])) ++i;
    return i;
}

// Windows owned by `w` (and theirs) go right above it, keeping their order.
void RaiseOwned(Wnd* w) {
    auto& list = w->parent->children;
    std::vector<Wnd*> owned;
    for (Wnd* c : list) {
        // The whole owner chain is followed, so indirect ownership counts: if A owns B and B owns
        // C, raising A takes both B and C along.
        for (Wnd* o = c->owner; o != nullptr; o = o->owner) {
            if (o == w) {
                owned.push_back(c);
                break;
            }
        }
    }
    if (owned.empty()) return;
    // The owned windows leave the list before w is looked up, because erasing shifts the elements
    // and would make an iterator found earlier invalid.
    for (Wnd* o : owned) list.erase(std::find(list.begin(), list.end(), o));
    auto at = std::find(list.begin(), list.end(), w);
    // Topmost is only passed on here: a normal w leaves the bits of its owned windows as they are.
    for (Wnd* o : owned)
        if (Topmost(w)) o->exStyle |= WS_EX_TOPMOST;
    // Inserting before w puts them in front of it. With P and Q owned by w, the list X, w, P, Y, Q
    // becomes X, P, Q, w, Y.
    list.insert(at, owned.begin(), owned.end());
}

// Moves w in its parent's list per the insert-after argument. Lock held.
void Place(Wnd* w, HWND insertAfter) {
    Wnd* parent = w->parent;
    if (parent == nullptr) return;
    auto& list = parent->children;
    const bool desktop = parent == WindowTable::Get().Desktop();
    // w leaves the list first, so neither the band index nor the search below counts it. Passing
    // w's own handle as insertAfter therefore finds nothing and ends in the fallback to the top of
    // the band.
    Unlink(w);
    w->parent = parent;
    if (insertAfter == HWND_TOPMOST && desktop) {
        w->exStyle |= WS_EX_TOPMOST;
        list.insert(list.begin(), w);
    } else if (insertAfter == HWND_NOTOPMOST && desktop) {
        w->exStyle &= ~WS_EX_TOPMOST;
        // The bit is cleared and w goes in front of the other normal windows: behind two topmost
        // windows it lands at index 2.
        list.insert(list.begin() + static_cast<long>(BandStart(list)), w);
    } else if (insertAfter == HWND_BOTTOM) {
        // A topmost window at the very back would break the rule that topmost windows come first,
        // which BandStart counts on, so the bit goes.
        if (desktop) w->exStyle &= ~WS_EX_TOPMOST;
        list.push_back(w);
    } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        // HWND_TOPMOST and HWND_NOTOPMOST get here only for child windows, where they mean the
        // same as HWND_TOP, since bands exist only in the desktop's list. On the desktop a normal
        // window stops behind the topmost ones.
        list.insert(desktop && !Topmost(w) ? list.begin() + static_cast<long>(BandStart(list)) : list.begin(),
                    w);
    } else {
        auto it = std::find_if(list.begin(), list.end(), [&](Wnd* c) { return c->hwnd == insertAfter; });
        if (it == list.end()) {
            // A handle that is not a sibling is no error; the window goes to the top of its band
            // as with HWND_TOP.
            list.insert(
                desktop && !Topmost(w) ? list.begin() + static_cast<long>(BandStart(list)) : list.begin(), w);
        } else {
            // The window takes the band of the one it follows.
            if (desktop) {
                if (Topmost(*it))
                    w->exStyle |= WS_EX_TOPMOST;
                else
                    w->exStyle &= ~WS_EX_TOPMOST;
            }
            list.insert(it + 1, w);
        }
    }
    // Owned windows follow even when w moves back, so they stay in front of it wherever it was
    // placed.
    if (desktop) RaiseOwned(w);
}

// Right and bottom edges are outside: a rectangle from 0 to 100 takes x = 99 but not x = 100, so
// adjoining windows never both take a point, and an empty rectangle takes none.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Whether the point (screen) falls on the window itself: rectangle, region, layered pixels.
bool TakesPoint(Wnd* w, POINT screen) {
    // Only the window's own bits are tested. A hidden parent still hides its children, because
    // HitCandidates and Collect go down only through windows that took the point themselves.
    if (!(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) return false;
    const RECT r = ScreenRect(w);
    if (!Contains(r, screen)) return false;
    // Both bits are needed to let the point through; a window that is only layered goes on to the
    // pixel test.
    if ((w->exStyle & WS_EX_LAYERED) && (w->exStyle & WS_EX_TRANSPARENT)) return false;
    // The window region, and the transparent pixels of a layered window, let the point by
    // (without drawing a window has neither).
    const DrawingPart* part = InstalledDrawingPart();
    return part == nullptr || part->pixelHit(w->hwnd, POINT{screen.x - r.left, screen.y - r.top});
}

// Appends the windows under the point in w's subtree, children before their parent and front
// siblings before back ones: a window T with child C and grandchild D gives D, C, T. A disabled
// child is skipped with its whole subtree, so the point falls to what lies behind it or to the
// parent. The caller has already tested w itself.
void Collect(Wnd* w, POINT screen, std::vector<Wnd*>* out) {
    for (Wnd* c : w->children) {
        if ((c->style & WS_DISABLED) || !TakesPoint(c, screen)) continue;
        Collect(c, screen, out);
    }
    out->push_back(w);
}

// Each value is cut to its low 16 bits, x in the low half and y in the high half; 800 by 600 gives
// 600 * 65536 + 800 = 39322400.
LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}

}  // namespace

// Only the parent's list changes. w->parent keeps its value, so a caller that moves w elsewhere
// must set it, and a window that is not in the list is left alone.
void Unlink(Wnd* w) {
    if (w->parent == nullptr) return;
    auto& list = w->parent->children;
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// Makes w the front child of parent, or for a normal window on the desktop the first one behind
// the topmost band. It does not take w out of an old list; a window still linked somewhere would
// then be listed twice, so Unlink has to come first. The table lock must be held.
void InsertTop(Wnd* parent, Wnd* w) {
    w->parent = parent;
    auto& list = parent->children;
    if (parent == WindowTable::Get().Desktop() && !Topmost(w)) {
        list.insert(list.begin() + static_cast<long>(BandStart(list)), w);
    } else {
        list.insert(list.begin(), w);
    }
    if (parent == WindowTable::Get().Desktop()) RaiseOwned(w);
}

// Goes through the top-level windows from front to back, so the first entry is the deepest match
// in the frontmost window that takes the point. Unlike Collect for children, it does not skip
// disabled top-level windows. The caller holds the table lock.
void HitCandidates(POINT screen, std::vector<Wnd*>* out) {
    for (Wnd* top : WindowTable::Get().Desktop()->children)
        if (TakesPoint(top, screen)) Collect(top, screen, out);
}

void FitSurface(Wnd* w) {
    if (!w->surface || !IsTopLevel(w)) return;
    gdi::Surface& s = *w->surface;
    // The surface can be smaller than the window: sides beyond kMaxSide are cut to it and negative
    // ones become 0.
    const int cx = std::clamp<int>(w->rect.right - w->rect.left, 0, gdi::Surface::kMaxSide);
    const int cy = std::clamp<int>(w->rect.bottom - w->rect.top, 0, gdi::Surface::kMaxSide);
    if (s.width() == cx && s.height() == cy) return;
    // The pixels that still fit stay where they are (a window moved without redrawing keeps
    // its picture); the rest is transparent until painted.
    gdi::Surface next(cx, cy);
    const int w0 = std::min(cx, s.width()), h0 = std::min(cy, s.height());
    // Rows are copied one at a time because the two surfaces differ in row length. Going from
    // 100x50 to 120x40 copies 100 pixels in each of 40 rows, stepping 100 in the source and 120 in
    // the target.
    for (int y = 0; y < h0; ++y)
        std::copy(s.data() + static_cast<size_t>(y) * s.width(),
                  s.data() + static_cast<size_t>(y) * s.width() + w0,
                  next.data() + static_cast<size_t>(y) * cx);
    // The contents are replaced inside the existing Surface object, so pointers to it, such as
    // those WindowSurface hands out, still point to the window's surface after a resize.
    s = std::move(next);
}

// Copies the window's state under the table lock and calls the back-end once the lock is released,
// so back-end code does not run under it from here. Child windows are not reported, and a
// minimised window counts as not visible.
void NotifyBackend(HWND hwnd) {
    RECT r{};
    bool visible = false;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr || !IsTopLevel(w)) return;
        r = ScreenRect(w);
        visible = VisibleChain(w) && !(w->style & WS_MINIMIZE);
        FitSurface(w);
    }
    CurrentBackend().WindowChanged(hwnd, r, visible);
}

}  // namespace vesk::windows::detail

// Works in two locked stages with messages between them. The first fills in ignored values and
// drops flags that change nothing; then WM_WINDOWPOSCHANGING lets the window alter the request,
// and WM_NCCALCSIZE may follow. The second stage applies rectangle, visibility and z-order
// together. Repainting, activation, WM_WINDOWPOSCHANGED and the back-end come after the lock is
// released. Any message may destroy the window, hence the repeated IsWindow checks: before the
// change is applied they return FALSE, afterwards TRUE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (RemoteFor(hwnd) != nullptr) {
        RemoteWindowOp op;
        op.kind = RemoteWindowOp::kSetPos;
        op.flags = flags;
        op.other = reinterpret_cast<uintptr_t>(insertAfter);
        op.x = x;
        op.y = y;
        op.cx = cx;
        op.cy = cy;
        LRESULT result = 0;
        return OperateRemoteWindow(hwnd, op, &result) && result != 0 ? TRUE : FALSE;
    }
    WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
    RECT before{};
    DWORD style = 0;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        before = w->rect;
        style = w->style;
        // Coordinates the caller asked to ignore are replaced by the current ones, so the message
        // handlers see real values and the rectangle built later is right when only position or
        // size changes.
        if (flags & SWP_NOMOVE) {
            pos.x = before.left;
            pos.y = before.top;
        }
        if (flags & SWP_NOSIZE) {
            pos.cx = before.right - before.left;
            pos.cy = before.bottom - before.top;
        }
        // Showing a visible window or hiding a hidden one is dropped here; otherwise it would
        // count as a change below and cause a full repaint and a stacking notice.
        if ((flags & SWP_SHOWWINDOW) && (style & WS_VISIBLE)) pos.flags &= ~SWP_SHOWWINDOW;
        if ((flags & SWP_HIDEWINDOW) && !(style & WS_VISIBLE)) pos.flags &= ~SWP_HIDEWINDOW;
        // A request for the present place or size counts as none: a window at 10,10 sized 100x50
        // that is sent there again gets both flags and keeps its rectangle untouched.
        if (pos.x == before.left && pos.y == before.top) pos.flags |= SWP_NOMOVE;
        if (pos.cx == before.right - before.left && pos.cy == before.bottom - before.top)
            pos.flags |= SWP_NOSIZE;
        if (!IsTopLevel(w)) pos.flags |= SWP_NOACTIVATE;  // children are not activated
    }
    if (!(pos.flags & SWP_NOSENDCHANGING)) {
        SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
        if (!IsWindow(hwnd)) return FALSE;
    }
    // The handler could write to any field of pos, so the handle is put back and negative sizes
    // are raised to 0, which keeps right >= left and bottom >= top.
    pos.hwnd = hwnd;
    if (pos.cx < 0) pos.cx = 0;
    if (pos.cy < 0) pos.cy = 0;
    if (!(pos.flags & SWP_NOSIZE) || (pos.flags & SWP_FRAMECHANGED)) {
        // The new client area is asked for as on Windows; the layer's frame is its own
        // (a 1-pixel border with WS_BORDER), so the answer is not read back.
        NCCALCSIZE_PARAMS calc{};
        calc.rgrc[0] = RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
        calc.rgrc[1] = before;
        calc.rgrc[2] = before;
        calc.lppos = &pos;
        SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&calc));
        if (!IsWindow(hwnd)) return FALSE;
    }

    bool topLevel = false;
    bool zChanged = false;
    bool shown = false;
    bool hidden = false;
    RECT oldScreen{};
    HWND parentHwnd = nullptr;
    // Handles are kept instead of Wnd pointers, because they are used after the lock is released,
    // when a window may already be gone.
    std::vector<HWND> touched;
    std::vector<std::pair<HWND, HWND>> placedBelow;  // windows of other processes that move along
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return FALSE;
        topLevel = IsTopLevel(w);
        // Must be read before w->rect changes: it is the area a moved or hidden child uncovers in
        // its parent.
        oldScreen = ScreenRect(w);
        if (!(pos.flags & SWP_NOMOVE)) CollectForeignChildren(w, &placedBelow);
        const RECT oldClient = ClientInWindow(w);
        if (!(pos.flags & SWP_NOMOVE) || !(pos.flags & SWP_NOSIZE)) {
            w->rect = RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
            // The surface has the new size before anyone hears of it: a window that paints in
            // WM_SIZE paints into it.
            FitSurface(w);
        }
        const RECT newClient = ClientInWindow(w);
        if ((pos.flags & SWP_NOMOVE) && oldClient.left == newClient.left && oldClient.top == newClient.top)
            pos.flags |= SWP_NOCLIENTMOVE;
        if (oldClient.right - oldClient.left == newClient.right - newClient.left &&
            oldClient.bottom - oldClient.top == newClient.bottom - newClient.top)
            pos.flags |= SWP_NOCLIENTSIZE;
        if (pos.flags & SWP_SHOWWINDOW) {
            w->style |= WS_VISIBLE;
            shown = true;
        }
        if (pos.flags & SWP_HIDEWINDOW) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        if (!(pos.flags & SWP_NOZORDER) && w->parent != nullptr) {
            // Comparing the order before and after shows whether anything really moved, owned
            // windows included. Raising a window that is already in front then causes no stacking
            // notice.
            const auto beforeOrder = w->parent->children;
            Place(w, pos.hwndInsertAfter);
            zChanged = beforeOrder != w->parent->children;
        }
        // What must be painted again: the whole window when it appears or changes size,
        // and for a child the part of the parent it uncovered.
        if (!(pos.flags & SWP_NOREDRAW)) {
            // A plain move does not invalidate the window, since its pixels stay valid in the
            // surface.
            if (shown || !(pos.flags & SWP_NOCLIENTSIZE) || (pos.flags & SWP_FRAMECHANGED)) {
                InvalidateAllLocked(w, true, &touched);
                if (BorderWidth(w->style) > 0) w->frameDirty = true;
            }
            if (!topLevel && w->parent != nullptr &&
                (hidden || !(pos.flags & SWP_NOMOVE) || !(pos.flags & SWP_NOSIZE))) {
                parentHwnd = w->parent->hwnd;
            }
        }
    }
    for (HWND t : touched) SyncPaintRequest(t);
    TellParentsMoved(placedBelow);
    if (parentHwnd != nullptr) {
        POINT o{oldScreen.left, oldScreen.top};
        // Turns the old screen position into the parent's client coordinates: with the parent's
        // client origin at 100,100, a child that was at 130,120 uncovers an area starting at
        // 30,20.
        ScreenToClient(parentHwnd, &o);
        const RECT old{o.x, o.y, o.x + (oldScreen.right - oldScreen.left),
                       o.y + (oldScreen.bottom - oldScreen.top)};
        InvalidateRect(parentHwnd, &old, TRUE);
    }
    if (topLevel && !(pos.flags & SWP_NOACTIVATE) && !hidden) {
        bool canActivate = false;
        {
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            // The window is looked up again because code has run without the lock since. It is
            // activated only if it is visible and belongs to the calling thread.
            canActivate = w != nullptr && (w->style & WS_VISIBLE) && w->tid == GetCurrentThreadId();
        }
        if (canActivate) ActivateWindow(hwnd, WA_ACTIVE);
    }
    if (!IsWindow(hwnd)) return TRUE;
    SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (!IsWindow(hwnd)) return TRUE;
    if (hidden) {
        if (topLevel) {
            WindowHidden(hwnd);
        } else {
            // Focus never rests in a hidden child: it goes to the parent.
            HWND focus = GetFocus();
            // Focus in any descendant counts too, as hiding a window hides everything in it.
            if (focus != nullptr && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(GetParent(hwnd));
        }
    }
    if (topLevel) {
        NotifyBackend(hwnd);
        if (zChanged || shown || hidden) CurrentBackend().StackingChanged();
    }
    // A visibility change affects the descendants as well, so the whole tree is synchronised;
    // otherwise the window's own request is enough.
    if (shown || hidden)
        SyncPaintTree(hwnd);
    else
        SyncPaintRequest(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call succeeded. The minimise and
// maximise bits are changed first, under the lock; SetWindowPos then does the showing and any
// move, and WM_SIZE comes last.
BOOL ShowWindow(HWND hwnd, int cmd) {
    if (RemoteFor(hwnd) != nullptr) {
        RemoteWindowOp op;
        op.kind = RemoteWindowOp::kShow;
        op.flags = static_cast<uint32_t>(cmd);
        LRESULT result = 0;
        return OperateRemoteWindow(hwnd, op, &result) && result != 0 ? TRUE : FALSE;
    }
    bool wasVisible = false;
    bool minimized = false;
    bool maximized = false;
    bool child = false;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        minimized = (w->style & WS_MINIMIZE) != 0;
        maximized = (w->style & WS_MAXIMIZE) != 0;
        child = (w->style & WS_CHILD) != 0;
    }
    if (cmd == SW_HIDE) {
        if (!wasVisible) return FALSE;
        SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
        if (!IsWindow(hwnd)) return TRUE;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    UINT flags = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE;
    const bool noActivate =
        cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINNOACTIVE || child;
    if (noActivate) flags |= SWP_NOACTIVATE;
    // These three commands also keep the z-order. A child shown by another command is not
    // activated but still goes to the front of its siblings.
    if (cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINNOACTIVE) flags |= SWP_NOZORDER;
    int x = 0, y = 0, cx = 0, cy = 0;
    WPARAM sizeKind = SIZE_RESTORED;
    bool stateChanged = false;
    const bool minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
    const bool maximize = cmd == SW_SHOWMAXIMIZED;
    const bool restore = cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWNOACTIVATE;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return FALSE;
        // Minimising sets only the style bit; w->rect is kept, so coming back from it needs no
        // saved rectangle.
        if (minimize && !minimized) {
            w->style |= WS_MINIMIZE;
            sizeKind = SIZE_MINIMIZED;
            stateChanged = true;
            if (cmd == SW_MINIMIZE) flags |= SWP_NOACTIVATE;
        } else if (maximize && !maximized) {
            // The rectangle to return to is saved only if none is held, so an earlier saved one is
            // not overwritten.
            if (!w->hasNormalRect) {
                w->normalRect = w->rect;
                w->hasNormalRect = true;
            }
            w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            const RECT work = MonitorWorkAreaAt(POINT{ScreenRect(w).left, ScreenRect(w).top});
            x = work.left;
            y = work.top;
            cx = work.right - work.left;
            cy = work.bottom - work.top;
            flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
            sizeKind = SIZE_MAXIMIZED;
            stateChanged = true;
        } else if (restore && (minimized || maximized)) {
            w->style &= ~WS_MINIMIZE;
            // A window minimised while maximised skips this block: it loses only WS_MINIMIZE and
            // comes back maximised, with SIZE_MAXIMIZED reported below. A second SW_RESTORE then
            // brings back the saved rectangle.
            if (maximized && cmd == SW_RESTORE && !minimized) {
                w->style &= ~WS_MAXIMIZE;
                if (w->hasNormalRect) {
                    x = w->normalRect.left;
                    y = w->normalRect.top;
                    cx = w->normalRect.right - w->normalRect.left;
                    cy = w->normalRect.bottom - w->normalRect.top;
                    flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
                    w->hasNormalRect = false;
                }
            }
            sizeKind = (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            stateChanged = true;
        }
    }
    if (!wasVisible) {
        SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
        if (!IsWindow(hwnd)) return FALSE;
    }
    // The zeros in x, y, cx and cy are harmless unless a branch above cleared SWP_NOMOVE and
    // SWP_NOSIZE after filling them in.
    SetWindowPos(hwnd, HWND_TOP, x, y, cx, cy, flags);
    if (stateChanged && IsWindow(hwnd)) {
        RECT c{};
        GetClientRect(hwnd, &c);
        SendMessageW(hwnd, WM_SIZE, sizeKind, sizeKind == SIZE_MINIMIZED ? 0 : PointParam(c.right, c.bottom));
        if (minimize && !minimized) WindowHidden(hwnd);  // a minimised window gives up activation
        NotifyBackend(hwnd);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    Wnd* w = hwnd == GetDesktopWindow() ? table.Desktop() : table.FindLocked(hwnd);
    if (w == nullptr) {
        // The lock is released first, so the query about a window that is not in this table does
        // not run under it.
        lock.unlock();
        RemoteWindowInfo info;
        if (DescribeRemoteWindow(hwnd, &info)) {
            *rect = info.rect;
            return TRUE;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = w == table.Desktop() ? VirtualScreenRect() : ScreenRect(w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    if (hwnd == GetDesktopWindow()) {
        const RECT s = VirtualScreenRect();
        *rect = RECT{0, 0, s.right - s.left, s.bottom - s.top};
        return TRUE;
    }
    Wnd* w = table.FindLocked(hwnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT c = ClientInWindow(w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

namespace {

// Client origin in screen coordinates; the desktop and nullptr have the screen's origin.
bool OriginOf(HWND hwnd, POINT* o) {
    if (hwnd == nullptr || hwnd == GetDesktopWindow()) {
        *o = POINT{0, 0};
        return true;
    }
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) return false;
    *o = ClientOrigin(w);
    return true;
}

}  // namespace

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    if (pt == nullptr) return FALSE;
    auto lock = WindowTable::Lock();
    POINT o{};
    // OriginOf accepts a null handle as the screen for MapWindowPoints, so it has to be refused
    // here.
    if (hwnd == nullptr || !OriginOf(hwnd, &o)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    pt->x += o.x;
    pt->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
    if (pt == nullptr) return FALSE;
    auto lock = WindowTable::Lock();
    POINT o{};
    if (hwnd == nullptr || !OriginOf(hwnd, &o)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    pt->x -= o.x;
    pt->y -= o.y;
    return TRUE;
}

// Moves points by the difference of the two client origins, null meaning the screen: from origin
// 110,60 to origin 100,50 adds 10 to x and y.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    auto lock = WindowTable::Lock();
    POINT a{}, b{};
    if (!OriginOf(from, &a) || !OriginOf(to, &b)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const LONG dx = a.x - b.x;
    const LONG dy = a.y - b.y;
    for (UINT i = 0; points != nullptr && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // Equal origins give a result of 0, the same as failure, so the last error is cleared to let
    // callers tell them apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

// The inverse of taking the client area: only the border counts, so with a width of 1 the
// rectangle 0,0,100,50 becomes -1,-1,101,51. The menu and extended style arguments have no effect.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD) {
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int b = BorderWidth(style);
    rect->left -= b;
    rect->top -= b;
    rect->right += b;
    rect->bottom += b;
    return TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        lock.unlock();
        RemoteWindowInfo info;
        return DescribeRemoteWindow(hwnd, &info) && info.visible ? TRUE : FALSE;
    }
    return VisibleChain(w) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

HWND WindowFromPoint(POINT pt) {
    auto lock = WindowTable::Lock();
    std::vector<Wnd*> list;
    HitCandidates(pt, &list);
    return list.empty() ? nullptr : list.front()->hwnd;
}

namespace vesk::windows {

// The surface stays owned by the window and the lock is gone on return, so the pointer must not be
// used after the window is destroyed. Null means an unknown window or one without a surface.
gdi::Surface* WindowSurface(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr ? w->surface.get() : nullptr;
}

}  // namespace vesk::windows
