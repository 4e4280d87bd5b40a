// The window system's side of the link with drawing: where a window's pixels are, its update
// region for BeginPaint, and the top-level windows the compositor draws.
#include "platform/gdi/gdi.h"
#include "platform/windows/display.h"
#include "platform/windows/drawing/drawing.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace vesk::windows::detail {
namespace {

// Shifts without changing the size. Passing a negated origin turns screen coordinates into
// coordinates relative to that origin.
RECT Moved(RECT r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The client area of w in the coordinates of its top-level window's surface. Lock held.
RECT ClientInSurface(const Wnd* w, POINT topOrigin) {
    // The window goes from screen to surface coordinates first; then its client rectangle, which
    // is relative to the window, is added to the top-left corner.
    const RECT s = Moved(ScreenRect(w), -topOrigin.x, -topOrigin.y);
    const RECT c = ClientInWindow(w);
    return RECT{s.left + c.left, s.top + c.top, s.left + c.right, s.top + c.bottom};
}

// Has no state of its own. Windows are looked up by handle in each call, and where a call leads
// out to messages, the backend or invalidation, the table lock is released first.
class Link final : public gdi::WindowLink {
public:
    // Fills in where a window draws within the surface of its top-level window; children have no
    // separate target. With the top-level window at (100, 50), a 200x40 child at screen (130, 90)
    // gets the window rectangle 30, 40, 230, 80. Fails for an unknown window or a top-level one
    // without a surface.
    bool GetPaintTarget(HWND hwnd, gdi::PaintTarget* out) override {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return false;
        Wnd* top = TopLevelOf(w);
        if (top == nullptr || !IsTopLevel(top) || !top->surface) return false;
        const RECT topScreen = ScreenRect(top);
        const POINT origin{topScreen.left, topScreen.top};
        // A borrowed pointer: the top-level window's entry keeps hold of the surface.
        out->surface = top->surface.get();
        out->window = Moved(ScreenRect(w), -origin.x, -origin.y);
        out->client = ClientInSurface(w, origin);
        // The target may be reused by the caller, so the old visible area and cuts are reset
        // first.
        out->visible_set = false;
        out->cut.clear();
        out->top_level = top->hwnd;
        if (w != top) {
            // A child draws only where its ancestors' client areas let it.
            RECT vis = out->window;
            // Stopping at top->parent and not at top includes the top-level window's own client
            // area in the intersection.
            for (const Wnd* p = w->parent; p != nullptr && p != top->parent; p = p->parent) {
                IntersectRects(vis, ClientInSurface(p, origin), &vis);
            }
            out->visible = vis;
            out->visible_set = true;
            // Siblings above it (and above its ancestors) that clip siblings.
            for (const Wnd* a = w; a != top; a = a->parent) {
                if (!(a->style & WS_CLIPSIBLINGS)) continue;
                // The list is topmost first, so siblings before a lie above it and the loop can
                // stop there. With children s1, a, s2 only s1 is cut out. Going up through the
                // ancestors also catches windows that cover a parent; each level's own
                // WS_CLIPSIBLINGS decides.
                for (const Wnd* s : a->parent->children) {
                    if (s == a) break;
                    if (s->style & WS_VISIBLE) out->cut.push_back(Moved(ScreenRect(s), -origin.x, -origin.y));
                }
            }
        }
        // This applies to top-level windows too, which is why it stands outside the block above.
        if (w->style & WS_CLIPCHILDREN) {
            for (const Wnd* c : w->children)
                if (c->style & WS_VISIBLE) out->cut.push_back(Moved(ScreenRect(c), -origin.x, -origin.y));
        }
        return true;
    }

    // Reduces the region to one enclosing box: 0, 0, 10, 10 and 50, 20, 60, 30 give 0, 0, 60, 30,
    // including the gap between them.
    bool TakeUpdateRect(HWND hwnd, RECT* out) override {
        std::vector<RECT> rects;
        bool erase = false;
        if (!TakeUpdateRegion(hwnd, &rects, &erase)) return false;
        RECT box{0, 0, 0, 0};
        for (const RECT& r : rects) box = UnionRects(box, r);
        *out = box;
        return true;
    }

    bool TakeUpdateRegion(HWND hwnd, std::vector<RECT>* rects, bool* erase) override {
        UpdateArea area;
        // With no update area both outputs stay as they were.
        if (!TakeUpdateArea(hwnd, &area)) return false;
        *rects = std::move(area.rects);
        *erase = area.erase;
        return true;
    }

    bool EraseBackground(HWND hwnd, HDC hdc) override {
        // A nonzero answer means that the window erased its background, which the default handling
        // gives only when the class has a brush.
        return SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) != 0;
    }

    void PixelsChanged(HWND hwnd, const RECT& rect) override {
        HWND top = nullptr;
        RECT dirty{};
        {
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return;
            Wnd* t = TopLevelOf(w);
            if (t == nullptr || !IsTopLevel(t)) return;
            const RECT ts = ScreenRect(t);
            const RECT ws = ScreenRect(w);
            top = t->hwnd;
            // rect is relative to the window's top-left corner, and the backend needs it relative
            // to the surface. A child 30 right of and 40 below its top-level window has its
            // rectangle moved by (30, 40).
            dirty = Moved(rect, ws.left - ts.left, ws.top - ts.top);
        }
        // Called after the lock is released, with a handle and a rectangle copied under it.
        CurrentBackend().SurfaceUpdated(top, dirty);
    }

    void WindowRegionChanged(HWND hwnd, bool redraw) override {
        if (!redraw) return;
        HWND parent = nullptr;
        RECT inParent{};
        {
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(hwnd);
            if (w == nullptr) return;
            // Only a child has a parent to repaint. rect is already in the parent's coordinates,
            // so it serves as the invalid area unchanged.
            if (!IsTopLevel(w) && w->parent != nullptr && w->parent->hwnd != nullptr) {
                // What the old region showed of the child belongs to the parent again.
                parent = w->parent->hwnd;
                inParent = w->rect;
            }
        }
        if (parent != nullptr) InvalidateRect(parent, &inParent, TRUE);
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    bool IsLayered(HWND hwnd) override {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        return w != nullptr && IsTopLevel(w) && (w->exStyle & WS_EX_LAYERED);
    }

    bool MoveLayeredWindow(HWND hwnd, const POINT* pos, const SIZE* size) override {
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW;
        // A null argument means keep that property. The zeros put in its place below are ignored
        // because of these flags.
        if (pos == nullptr) flags |= SWP_NOMOVE;
        if (size == nullptr) flags |= SWP_NOSIZE;
        const POINT p = pos != nullptr ? *pos : POINT{0, 0};
        const SIZE s = size != nullptr ? *size : SIZE{0, 0};
        return SetWindowPos(hwnd, nullptr, p.x, p.y, s.cx, s.cy, flags) != FALSE;
    }

    std::vector<gdi::TopLevelWindow> TopLevelWindows() override {
        // Fetched before the table is locked, so the display's mutex is not taken while the table
        // lock is held.
        const RECT screen = VirtualScreenRect();
        std::vector<gdi::TopLevelWindow> out;
        auto lock = WindowTable::Lock();
        const auto& list = WindowTable::Get().Desktop()->children;  // topmost first
        out.reserve(list.size());
        // Walks the list backwards to return the bottom window first, so that drawing in order
        // lets higher windows cover lower ones.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const Wnd* w = *it;
            gdi::TopLevelWindow t;
            t.hwnd = w->hwnd;
            t.surface = w->surface.get();
            // Positions are relative to the virtual screen's corner, not the primary monitor's.
            // With a monitor starting at x = -1280, a window at -1280 lands at 0.
            t.screen = Moved(ScreenRect(w), -screen.left, -screen.top);
            // A minimized window keeps WS_VISIBLE, so both bits are needed to tell whether it
            // shows.
            t.visible = (w->style & WS_VISIBLE) && !(w->style & WS_MINIMIZE);
            t.layered = (w->exStyle & WS_EX_LAYERED) != 0;
            out.push_back(t);
        }
        return out;
    }

    SIZE ScreenSize() override {
        // The size covers all monitors together, matching the origin used by TopLevelWindows.
        const RECT r = VirtualScreenRect();
        return SIZE{r.right - r.left, r.bottom - r.top};
    }

    int ScreenDpi() override { return static_cast<int>(DisplayDpi()); }

    int ScreenBitsPerPixel() override { return DisplayBitsPerPixel(); }
};

Link& TheLink() {
    // Built on first use because kLinkedAtStart asks for it during static initialization, and not
    // destroyed, so that drawing late in the process still finds it.
    static Link* link = new Link();  // used until the process ends
    return *link;
}

// Programs with drawing have the link from their start, so that drawing asked before the
// first window (the display DPI, the desktop DC) already sees the window system.
[[maybe_unused]] const bool kLinkedAtStart = (EnsureGdiLink(), true);

}  // namespace

void EnsureGdiLink() {
    // A link that is already there stays, so a program can put in its own first, and repeated
    // calls change nothing.
    if (gdi::GetWindowLink() == nullptr) gdi::SetWindowLink(&TheLink());
}

}  // namespace vesk::windows::detail
