/*
 * Keeps the part of each window that needs repainting as a list of rectangles in client
 * coordinates, and tells the owning thread's queue whether a paint is due. Invalidating adds to
 * the list and passes the area down to visible children unless the window clips them; validating
 * or taking the area removes from it. Changes are made under the window table's lock, and the
 * queue is told afterwards through SyncPaintRequest, so a function that changes rectangles or
 * visibility must be followed by that call. Window procedures also run without the lock, so
 * windows are looked up again by handle after each such call.
 */
#include "platform/windows/paint_state.h"

#include <algorithm>

#include "platform/base/error.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace vesk::windows {

// Right and bottom edges are exclusive, so a rectangle with equal or reversed edges is empty.
bool RectEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Rectangles that merely touch do not intersect: 0..10 and 10..20 give left 10 and right 10, which
// is empty. `out` may be null when only the answer matters.
bool IntersectRects(const RECT& a, const RECT& b, RECT* out) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (RectEmpty(r)) {
        if (out != nullptr) *out = RECT{0, 0, 0, 0};
        return false;
    }
    if (out != nullptr) *out = r;
    return true;
}

RECT UnionRects(const RECT& a, const RECT& b) {
    // An empty rectangle is ignored instead of merged; otherwise a start value of all zeros would
    // stretch the result to the origin.
    if (RectEmpty(a)) return b;
    if (RectEmpty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Appends up to four disjoint pieces of r outside the cut: full-width bands above and below, then
// the sides between them. Cutting {2,3,6,7} from {0,0,10,10} leaves {0,0,10,3}, {0,7,10,10},
// {0,3,2,7} and {6,3,10,7}. Existing entries of `out` stay.
void SubtractRect(const RECT& r, const RECT& cut, std::vector<RECT>* out) {
    RECT in{};
    if (!IntersectRects(r, cut, &in)) {
        if (!RectEmpty(r)) out->push_back(r);
        return;
    }
    if (in.top > r.top) out->push_back(RECT{r.left, r.top, r.right, in.top});
    if (in.bottom < r.bottom) out->push_back(RECT{r.left, in.bottom, r.right, r.bottom});
    if (in.left > r.left) out->push_back(RECT{r.left, in.top, in.left, in.bottom});
    if (in.right < r.right) out->push_back(RECT{in.right, in.top, r.right, in.bottom});
}

bool PointInRect(const RECT& r, POINT pt) {
    return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

}  // namespace vesk::windows

namespace vesk::windows::detail {

namespace {

RECT ClientBox(const Wnd* w) {
    const RECT c = ClientInWindow(w);
    return RECT{0, 0, c.right - c.left, c.bottom - c.top};
}

// Adds a rectangle (client coordinates of w) to w's update area; then to the children it
// covers unless w clips them. Lock held.
void AddLocked(Wnd* w, const RECT& r, bool erase, std::vector<HWND>* touched) {
    RECT cut{};
    // An area outside the client box ends the walk here, for the children too.
    if (!IntersectRects(r, ClientBox(w), &cut)) return;
    // Only the part not yet covered is added, so the list stays small.
    std::vector<RECT> pieces{cut};
    // Each rectangle already held is cut from the new pieces, so the list stays disjoint. With
    // {0,0,10,10} held, adding {5,0,15,10} stores only {10,0,15,10}.
    for (const RECT& have : w->update.rects) {
        std::vector<RECT> next;
        for (const RECT& p : pieces) SubtractRect(p, have, &next);
        pieces.swap(next);
        if (pieces.empty()) break;
    }
    w->update.rects.insert(w->update.rects.end(), pieces.begin(), pieces.end());
    if (erase) w->update.erase = true;
    // Recorded even when no new piece was left, since the paint order of the windows still has to
    // be renewed.
    touched->push_back(w->hwnd);
    if (w->style & WS_CLIPCHILDREN) return;
    for (Wnd* c : w->children) {
        // Skipping a hidden child skips its whole subtree.
        if (!(c->style & WS_VISIBLE)) continue;
        // The child's client area in w's client coordinates.
        const RECT cc = ClientInWindow(c);
        // A child at left 20 whose client area starts 1 further in has its origin at 21, so 30 in
        // the parent becomes 9 in the child.
        const LONG ox = c->rect.left + cc.left;
        const LONG oy = c->rect.top + cc.top;
        const RECT inChild{cut.left - ox, cut.top - oy, cut.right - ox, cut.bottom - oy};
        // What the parent paints there may cover the child's border too.
        if (BorderWidth(c->style) > 0 && IntersectRects(cut, c->rect, nullptr)) c->frameDirty = true;
        // The recursion clips to the child's own client box and keeps `touched` in
        // parent-before-child order.
        AddLocked(c, inChild, erase, touched);
    }
}

void RemoveLocked(Wnd* w, const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& have : w->update.rects) SubtractRect(have, r, &next);
    w->update.rects.swap(next);
    // Without an area left there is no background to erase, so the request must not linger until
    // the next invalidation.
    if (w->update.rects.empty()) w->update.erase = false;
}

}  // namespace

// The caller holds the lock and, once it is released, must pass the handles in `touched` to
// SyncPaintRequest.
void InvalidateAllLocked(Wnd* w, bool erase, std::vector<HWND>* touched) {
    AddLocked(w, ClientBox(w), erase, touched);
}

void SyncPaintRequest(HWND hwnd, bool last) {
    DWORD tid = 0;
    bool pending = false;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return;
        tid = w->tid;
        // A hidden window keeps its update area but requests no paint; it needs another sync when
        // it becomes visible.
        pending = !w->update.rects.empty() && VisibleChain(w);
    }
    // Withdrawing the request first makes a window that was already waiting queue up again behind
    // the others.
    if (last) platform_msgqueue::SetPaintPending(tid, hwnd, false);
    platform_msgqueue::SetPaintPending(tid, hwnd, pending);
}

// Whether a window may paint depends on its ancestors, so a change of visibility has to be synced
// for the whole subtree.
void SyncPaintTree(HWND hwnd) {
    std::vector<HWND> all{hwnd};
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return;
        std::vector<Wnd*> stack(w->children.begin(), w->children.end());
        while (!stack.empty()) {
            Wnd* c = stack.back();
            stack.pop_back();
            all.push_back(c->hwnd);
            stack.insert(stack.end(), c->children.begin(), c->children.end());
        }
    }
    for (HWND h : all) SyncPaintRequest(h);
}

}  // namespace vesk::windows::detail

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    std::vector<HWND> touched;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        AddLocked(w, rect != nullptr ? *rect : ClientBox(w), erase != FALSE, &touched);
    }
    // The window, then the children it covers after it (even those that waited already):
    // a parent paints before its children, so it does not paint over them afterwards.
    for (size_t i = 0; i < touched.size(); ++i) SyncPaintRequest(touched[i], i > 0);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // A null rectangle drops the whole area along with the erase request. Children keep their
        // own areas in either case.
        if (rect == nullptr)
            w->update = UpdateArea{};
        else
            RemoveLocked(w, *rect);
    }
    SyncPaintRequest(hwnd);
    return TRUE;
}

// Answers the bounding box, which can include parts that are still valid: {0,0,2,2} and
// {8,8,10,10} give {0,0,10,10}. The area itself is left unchanged.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT box{0, 0, 0, 0};
    for (const RECT& r : w->update.rects) box = UnionRects(box, r);
    if (rect != nullptr) *rect = box;
    return RectEmpty(box) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    std::vector<HWND> order;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The window first, then its descendants, parents before children.
        std::vector<Wnd*> stack{w};
        while (!stack.empty()) {
            Wnd* c = stack.back();
            stack.pop_back();
            order.push_back(c->hwnd);
            // Children are pushed in reverse so that the first one is taken from the stack first.
            for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) stack.push_back(*it);
        }
    }
    for (HWND h : order) {
        bool paint = false;
        {
            // Tested afresh for each window, because an earlier WM_PAINT may have destroyed,
            // hidden or validated it.
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(h);
            paint = w != nullptr && !w->update.rects.empty() && VisibleChain(w);
        }
        if (paint) SendMessageW(h, WM_PAINT, 0, 0);
    }
    return TRUE;
}

namespace vesk::windows {

// Copies the area without consuming it, so the pending paint remains; TakeUpdateArea is the call
// that clears it.
bool GetUpdateArea(HWND hwnd, UpdateArea* area) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr || area == nullptr) return false;
    *area = w->update;
    return true;
}

bool TakeUpdateArea(HWND hwnd, UpdateArea* area) {
    bool frame = false;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr || area == nullptr) return false;
        frame = w->frameDirty;
        // Cleared before WM_NCPAINT is sent, so a border that gets dirty again during that message
        // is not forgotten.
        w->frameDirty = false;
    }
    // The border first, as BeginPaint does on Windows.
    if (frame) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    {
        // The procedure may have destroyed the window or invalidated more of it, so the window is
        // looked up again and the area is read only now.
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr || area == nullptr) return false;
        *area = w->update;
        w->update = UpdateArea{};
    }
    // The area is now empty, so this withdraws the paint request; without it the queue would go on
    // asking for a paint.
    SyncPaintRequest(hwnd);
    return true;
}

// Leaves the rectangles in place; a later invalidation with erase set raises the request again.
void ClearEraseRequest(HWND hwnd) {
    auto lock = WindowTable::Lock();
    if (Wnd* w = WindowTable::Get().FindLocked(hwnd)) w->update.erase = false;
}

}  // namespace vesk::windows
