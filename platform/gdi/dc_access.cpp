/*
 * Gives code outside GDI direct access to the pixels behind a DC or a bitmap. GetDcTarget runs
 * Prepare, then hands out a new surface reference, a private copy of the clip and the offset that
 * turns logical into target coordinates; GetBitmapView just points into the bitmap. Both flush
 * cairo first, so that the pixels are up to date. The surface and clip belong to DcTarget until a
 * Take call passes them on.
 */
#include "platform/gdi/dc_access.h"

#include "platform/gdi/internal.h"

namespace vesk::gdi {

void DcTarget::Reset() {
    if (surface) cairo_surface_destroy(surface);
    if (clip) cairo_region_destroy(clip);
    surface = nullptr;
    clip = nullptr;
    origin_x = origin_y = 0;
}

cairo_surface_t* DcTarget::TakeSurface() {
    cairo_surface_t* s = surface;
    surface = nullptr;
    return s;
}

cairo_region_t* DcTarget::TakeClip() {
    cairo_region_t* c = clip;
    clip = nullptr;
    return c;
}

bool GetDcTarget(HDC hdc, DcTarget* out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Cleared before the lookups, so that a reused view does not keep an old target after a
    // failure.
    out->Reset();
    auto dc = FindDc(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Prepare settles the target, the device offset and the effective clip, as every GDI
    // drawing call does first.
    if (!Prepare(*dc)) return false;
    cairo_surface_t* target = TargetSurface(*dc);
    if (!target || !dc->effective_clip) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    out->surface = cairo_surface_reference(target);
    out->clip = cairo_region_copy(dc->effective_clip);
    out->origin_x = dc->dev_x - dc->st.org.x;
    out->origin_y = dc->dev_y - dc->st.org.y;
    return true;
}

bool GetBitmapView(HBITMAP bitmap, BitmapView* out) {
    auto bmp = FindAs<BitmapObj>(bitmap, OBJ_BITMAP);
    if (!bmp || !out || !bmp->surface) {
        if (bmp) SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    cairo_surface_flush(bmp->surface);
    out->width = bmp->width;
    out->height = bmp->height;
    out->stride = cairo_image_surface_get_stride(bmp->surface);
    out->data = cairo_image_surface_get_data(bmp->surface);
    return out->data != nullptr;
}

int DisplayDpi() {
    WindowLink* link = GetWindowLink();
    int dpi = link ? link->ScreenDpi() : 0;
    return dpi > 0 ? dpi : 96;
}

}  // namespace vesk::gdi
