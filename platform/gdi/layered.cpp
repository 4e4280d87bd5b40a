// Layered windows: UpdateLayeredWindow and the layered attributes.
#include "platform/gdi/internal.h"

using namespace vesk::gdi;

namespace {

// The window is known and layered; else false with ERROR_INVALID_PARAMETER (or an invalid
// window handle).
bool LayeredWindow(HWND hwnd, PaintTarget* target) {
    // GetPaintTarget also fills *target, whose window rectangle the callers go on to use. The last
    // error tells an unknown window from one without the layered style.
    WindowLink* link = GetWindowLink();
    if (!hwnd || !link || !link->GetPaintTarget(hwnd, target)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!link->IsLayered(hwnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

// The order is fixed: check the arguments, move or resize the window, copy the source pixels into
// its surface, record the blend for the compositor, report the change. The checks and the source
// DC lookup come before the move, so a call they reject leaves the window as it was.
BOOL UpdateLayeredWindow(HWND hwnd, HDC, const POINT* pptDst, const SIZE* psize, HDC hdcSrc,
                         const POINT* pptSrc, COLORREF crKey, const BLENDFUNCTION* pblend, DWORD flags) {
    PaintTarget target;
    if (!LayeredWindow(hwnd, &target)) return FALSE;
    // Refusing ULW_ALPHA without a blend here is what lets the later lines read pblend whenever
    // that flag is set.
    if ((flags & ~(ULW_ALPHA | ULW_COLORKEY | ULW_OPAQUE)) != 0 || ((flags & ULW_ALPHA) && !pblend) ||
        (pblend && pblend->BlendOp != AC_SRC_OVER) || (psize && (psize->cx <= 0 || psize->cy <= 0)) ||
        (psize && (psize->cx > Surface::kMaxSide || psize->cy > Surface::kMaxSide))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (GetWindowState(hwnd).lwa_used) {
        // The window was given its attributes the other way.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<DcObject> src;
    if (hdcSrc) {
        src = FindDc(hdcSrc);
        if (!src) return FALSE;
    }
    WindowLink* link = GetWindowLink();
    if (pptDst || psize) {
        // The target is read again because a move or a new size can change the rectangle and
        // surface that the copy relies on.
        if (!link->MoveLayeredWindow(hwnd, pptDst, psize) || !link->GetPaintTarget(hwnd, &target)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    bool per_pixel = (flags & ULW_ALPHA) && (pblend->AlphaFormat & AC_SRC_ALPHA);
    if (src && target.surface && !target.surface->empty()) {
        if (!Prepare(*src)) return FALSE;
        cairo_surface_t* from = TargetSurface(*src);
        POINT at = pptSrc ? *pptSrc : POINT{0, 0};
        // Turns the logical source point into pixels of the source surface; dev_x and dev_y are
        // current only after Prepare. With a point of (10, 5), an origin of (2, 0) and dev (0, 0),
        // the copy starts at pixel (8, 5).
        int sx = at.x - src->st.org.x + src->dev_x, sy = at.y - src->st.org.y + src->dev_y;
        int w = target.window.right - target.window.left, h = target.window.bottom - target.window.top;
        // The source read as it is (premultiplied) or, without per-pixel alpha, as opaque.
        cairo_surface_t* view = from;
        cairo_surface_reference(view);
        if (!per_pixel) {
            cairo_surface_destroy(view);
            unsigned char* data = cairo_image_surface_get_data(from);
            // RGB24 makes cairo ignore the alpha byte, which GDI drawing leaves at 0, so these
            // pixels arrive opaque. The view shares the source's memory and copies nothing.
            view = cairo_image_surface_create_for_data(
                data, CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(from),
                cairo_image_surface_get_height(from), cairo_image_surface_get_stride(from));
        }
        cairo_surface_t* dst = WrapSurface(*target.surface, false);
        cairo_t* cr = cairo_create(dst);
        cairo_rectangle(cr, target.window.left, target.window.top, w, h);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // Puts source pixel (sx, sy) on the window's top left corner: with window.left 100 and sx
        // 8, the source starts at 92 and its pixel 8 lands on 100.
        cairo_set_source_surface(cr, view, target.window.left - sx, target.window.top - sy);
        cairo_paint(cr);  // outside the source: transparent
        cairo_destroy(cr);
        cairo_surface_flush(dst);
        cairo_surface_destroy(dst);
        cairo_surface_destroy(view);
    }
    BYTE alpha = (flags & ULW_ALPHA) ? pblend->SourceConstantAlpha : 255;
    bool key_on = (flags & ULW_COLORKEY) != 0;
    UpdateWindowState(hwnd, [&](WindowGdiState& s) {
        s.ulw_used = true;
        s.alpha = alpha;
        s.per_pixel_alpha = per_pixel;
        s.color_key_on = key_on;
        s.color_key = crKey & 0xFFFFFF;
    });
    if (link->GetPaintTarget(hwnd, &target)) {
        // The rectangle is relative to the window, hence the (0, 0) corner. The new state is
        // already stored when this notice goes out.
        link->PixelsChanged(hwnd, RECT{0, 0, target.window.right - target.window.left,
                                       target.window.bottom - target.window.top});
    }
    return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    PaintTarget target;
    if (!LayeredWindow(hwnd, &target)) return FALSE;
    if ((flags & ~(LWA_ALPHA | LWA_COLORKEY)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UpdateWindowState(hwnd, [&](WindowGdiState& s) {
        s.lwa_used = true;
        s.ulw_used = false;
        s.per_pixel_alpha = false;
        s.lwa_flags = flags;
        // An alpha passed without LWA_ALPHA is dropped: 40 with only LWA_COLORKEY is stored, and
        // later read back, as 255.
        s.alpha = (flags & LWA_ALPHA) ? alpha : 255;
        s.color_key_on = (flags & LWA_COLORKEY) != 0;
        s.color_key = key & 0xFFFFFF;
    });
    GetWindowLink()->PixelsChanged(
        hwnd, RECT{0, 0, target.window.right - target.window.left, target.window.bottom - target.window.top});
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    PaintTarget target;
    if (!LayeredWindow(hwnd, &target)) return FALSE;
    WindowGdiState s = GetWindowState(hwnd);
    if (!s.lwa_used) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (key) *key = s.color_key;
    if (alpha) *alpha = s.alpha;
    if (flags) *flags = s.lwa_flags;
    return TRUE;
}
