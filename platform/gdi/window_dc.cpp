// Window DCs, paints and window regions over the window link.
#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

// Hands out device contexts for windows and for the desktop, runs the paint cycle, and answers hit
// tests and region calls. The installed WindowLink says where a window lies in its top-level
// surface, while GDI's own per-window state holds the region and the layered settings. A new
// context is built with stock objects and then registered to obtain a handle. BeginPaint must be
// paired with EndPaint, and GetDC or GetWindowDC with ReleaseDC, because the closing call is what
// reports finished pixels to the link.
bool KnownWindow(HWND hwnd) {
    WindowLink* link = GetWindowLink();
    PaintTarget pt;
    if (!hwnd || !link || !link->GetPaintTarget(hwnd, &pt)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// The object has no handle until the caller passes it to AddDc, so fields such as whole_window or
// paint_rects can be set before anyone can find it.
std::shared_ptr<DcObject> NewWindowDc(HWND hwnd, DcKind kind) {
    auto dc = std::make_shared<DcObject>();
    dc->kind = kind;
    dc->hwnd = hwnd;
    dc->st.pen = std::static_pointer_cast<PenObj>(StockObject(BLACK_PEN));
    dc->st.brush = std::static_pointer_cast<BrushObj>(StockObject(WHITE_BRUSH));
    dc->st.font = std::static_pointer_cast<FontObj>(StockObject(SYSTEM_FONT));
    return dc;
}

// Tells the window system that a window DC's drawing is done (rect in client coordinates,
// null: the whole client area).
void DrawingDone(HWND hwnd, const RECT* client_rect) {
    WindowLink* link = GetWindowLink();
    PaintTarget pt;
    // A window that has gone, or a link that was removed, ends this quietly: there is nothing left
    // to show.
    if (!link || !link->GetPaintTarget(hwnd, &pt)) return;
    RECT r = client_rect ? *client_rect
                         : RECT{0, 0, pt.client.right - pt.client.left, pt.client.bottom - pt.client.top};
    // Client to window coordinates. With the client area at (10, 40) and the window at (2, 10) in
    // the surface, the shift is (8, 30), so {0, 0, 100, 50} is reported as {8, 30, 108, 80}.
    OffsetRect(&r, pt.client.left - pt.window.left, pt.client.top - pt.window.top);
    if (r.right > r.left && r.bottom > r.top) link->PixelsChanged(hwnd, r);
}

}  // namespace

bool WindowPixelHit(HWND hwnd, POINT pt) {
    WindowGdiState ws = GetWindowState(hwnd);
    // The region is tested first and in window coordinates, so it applies even when there is no
    // link or surface to look at.
    if (ws.region && !cairo_region_contains_point(ws.region->region, pt.x, pt.y)) return false;
    WindowLink* link = GetWindowLink();
    PaintTarget target;
    if (!link || !link->GetPaintTarget(hwnd, &target) || !target.surface) return true;
    if (link->IsLayered(hwnd) && !ws.ulw_used && !ws.lwa_used) return false;  // not shown yet
    if (!ws.ulw_used && !ws.color_key_on) return true;
    // From window to surface coordinates, since a child window's pixels lie inside its top-level
    // window's surface.
    int x = pt.x + target.window.left, y = pt.y + target.window.top;
    const Surface& s = *target.surface;
    if (x < 0 || y < 0 || x >= s.width() || y >= s.height()) return false;
    uint32_t px = s.at(x, y);
    if (ws.per_pixel_alpha && (px >> 24) == 0) return false;
    if (ws.color_key_on) {
        // The pixel holds red in bits 16 to 23 and a COLORREF holds it in the low byte, so the
        // channels are swapped before comparing: 0xFF102030 becomes 0x00302010. Alpha takes no
        // part.
        COLORREF c = RGB(static_cast<BYTE>(px >> 16), static_cast<BYTE>(px >> 8), static_cast<BYTE>(px));
        if (c == ws.color_key) return false;
    }
    return true;
}

void ForgetWindow(HWND hwnd) {
    DropWindowDcs(hwnd);
    EraseWindowState(hwnd);
}

// Resets the whole state and puts the region back, as the region does not depend on the window
// being layered.
void ForgetLayeredState(HWND hwnd) {
    UpdateWindowState(hwnd, [](WindowGdiState& s) {
        auto region = s.region;
        s = WindowGdiState{};
        s.region = region;
    });
}

}  // namespace vesk::gdi

using namespace vesk::gdi;

HDC GetDC(HWND hwnd) {
    if (!hwnd) return AddDc(NewWindowDc(nullptr, DcKind::Screen));  // the desktop DC
    if (!KnownWindow(hwnd)) return nullptr;
    if (HDC existing = WindowDcOf(hwnd)) {
        // The remembered handle may have been removed since; then a new DC is made and takes its
        // place.
        if (FindDc(existing)) return existing;
    }
    HDC hdc = AddDc(NewWindowDc(hwnd, DcKind::Window));
    SetWindowDc(hwnd, hdc);
    return hdc;
}

// Answers 1 when the DC was released and 0 when the handle is unknown, belongs to another window
// or is a paint DC, which EndPaint ends.
int ReleaseDC(HWND hwnd, HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) return 0;
    if (dc->kind == DcKind::Screen && !hwnd) {
        RemoveDc(hdc);  // a desktop DC from GetDC(nullptr)
        return 1;
    }
    if (dc->kind != DcKind::Window || dc->hwnd != hwnd) return 0;
    if (dc->whole_window) {
        RemoveDc(hdc);  // GetWindowDC
    }
    // The window DC of GetDC stays for the window's life.
    DrawingDone(hwnd, nullptr);
    return 1;
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd) return GetDC(nullptr);
    if (!KnownWindow(hwnd)) return nullptr;
    auto dc = NewWindowDc(hwnd, DcKind::Window);
    // This DC is not recorded with SetWindowDc, so every call makes a new one that lives until
    // ReleaseDC.
    dc->whole_window = true;
    return AddDc(dc);
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    if (!ps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *ps = PAINTSTRUCT{};
    if (!KnownWindow(hwnd)) return nullptr;
    std::vector<RECT> update;
    bool erase = false;
    // Taking the region also validates the window, so the rectangles must be kept here: they
    // become the DC's clip and the source of rcPaint.
    if (!GetWindowLink()->TakeUpdateRegion(hwnd, &update, &erase)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    RECT box{0, 0, 0, 0};
    // The box starts empty and grows to the bounds: {10, 10, 20, 20} and {50, 5, 60, 15} give {10,
    // 5, 60, 20}. With nothing to update it stays empty.
    for (const RECT& r : update) UnionRect(&box, &box, &r);
    auto dc = NewWindowDc(hwnd, DcKind::Paint);
    dc->paint_rects = std::move(update);
    HDC hdc = AddDc(dc);
    ps->hdc = hdc;
    ps->rcPaint = box;
    // Runs after AddDc because the window erases through this handle. When no erasing was asked
    // for, fErase keeps the FALSE from the reset above.
    if (erase) ps->fErase = GetWindowLink()->EraseBackground(hwnd, hdc) ? FALSE : TRUE;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    auto dc = FindDc(ps->hdc);
    if (!dc || dc->kind != DcKind::Paint || dc->hwnd != hwnd) return FALSE;
    RemoveDc(ps->hdc);
    // rcPaint is in client coordinates, as DrawingDone expects; an empty one reports nothing.
    DrawingDone(hwnd, &ps->rcPaint);
    return TRUE;
}

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
    if (!KnownWindow(hwnd)) return 0;
    std::shared_ptr<RegionObj> region;
    if (rgn) {
        region = FindRegion(rgn);
        if (!region) return 0;
        // The window owns the region from now on: the handle is gone for the caller.
        region = std::make_shared<RegionObj>(cairo_region_copy(region->region));
        DeleteObject(rgn);
    }
    UpdateWindowState(hwnd, [&](WindowGdiState& s) { s.region = region; });
    // Told after the new region is stored, so a repaint or hit test started from this call already
    // sees it.
    GetWindowLink()->WindowRegionChanged(hwnd, redraw != FALSE);
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN rgn) {
    // The caller supplies an existing region, whose contents are replaced by a copy; later changes
    // to either region do not reach the other.
    auto out = FindRegion(rgn);
    if (!out) return ERROR;
    WindowGdiState ws = GetWindowState(hwnd);
    if (!ws.region) return ERROR;
    cairo_region_destroy(out->region);
    out->region = cairo_region_copy(ws.region->region);
    if (cairo_region_is_empty(out->region)) return NULLREGION;
    return cairo_region_num_rectangles(out->region) == 1 ? SIMPLEREGION : COMPLEXREGION;
}
