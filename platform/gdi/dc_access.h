// Read-only views of what GDI draws into, for the picture layer (GDI+ graphics on a DC,
// icons drawn on a DC, bitmaps made from HBITMAPs). Nothing here changes a DC or a bitmap;
// the callers draw into the pixels they are shown.
//
// Threading: as for the DC or bitmap concerned (the thread that owns it).
#pragma once

#include <cairo.h>

#include <cstdint>

#include "platform/gdi/dc.h"

namespace vesk::gdi {

// Where a DC's drawing lands: the target's pixels (a memory DC's bitmap, a window's
// surface, the screen), the target pixel of logical (0, 0) (device offset and window
// origin), and the clip in target pixels (the target's bounds, a window's client area and
// region, a paint's update rectangle, the DC's clip region). The view holds a reference on
// the surface and owns its clip; the pixels stay valid while the target keeps its memory
// (a window's surface until the window is resized, a bitmap until it is deleted).
class DcTarget {
public:
    DcTarget() = default;
    DcTarget(const DcTarget&) = delete;
    DcTarget& operator=(const DcTarget&) = delete;
    ~DcTarget() { Reset(); }
    void Reset();
    // The surface and clip pass to the caller, who destroys them.
    cairo_surface_t* TakeSurface();
    cairo_region_t* TakeClip();

    cairo_surface_t* surface = nullptr;  // ARGB32, premultiplied
    int origin_x = 0;
    int origin_y = 0;
    cairo_region_t* clip = nullptr;  // never null after success
};

// False (last error set) when hdc is no DC or has nothing to draw into.
bool GetDcTarget(HDC hdc, DcTarget* out);

// The pixels of a bitmap: premultiplied ARGB32, rows top to bottom, stride bytes apart. The
// view points into the bitmap and is valid until the bitmap is deleted.
struct BitmapView {
    int width = 0;
    int height = 0;
    int stride = 0;
    const uint8_t* data = nullptr;
    uint32_t at(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x];
    }
};

// False (ERROR_INVALID_HANDLE) when bitmap is not a bitmap.
bool GetBitmapView(HBITMAP bitmap, BitmapView* out);

// Pixels per logical inch of the display (96 at scale 1.0), as GetDeviceCaps(LOGPIXELSX).
int DisplayDpi();

}  // namespace vesk::gdi
