// Fills, lines, rectangles, blits and single pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

// The colours of the system colour brushes (COLOR_* + 1), the classic light scheme.
COLORREF SysColor(int index) {
    switch (index) {
        case COLOR_SCROLLBAR:
            return RGB(200, 200, 200);
        case COLOR_BACKGROUND:
            return RGB(0, 0, 0);
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT:
            return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT:
            return RGB(0, 120, 215);
        case COLOR_HIGHLIGHTTEXT:
            return RGB(255, 255, 255);
        case COLOR_GRAYTEXT:
            return RGB(109, 109, 109);
        case COLOR_BTNTEXT:
            return RGB(0, 0, 0);
        default:
            return RGB(240, 240, 240);  // COLOR_BTNFACE and the rest of the 3-D family
    }
}

constexpr uintptr_t kLastSysColorBrush = 31;

// Sets the source for a brush; false for a null brush.
bool SetBrushSource(DcObject& dc, cairo_t* cr, const BrushObj& brush) {
    switch (brush.style) {
        case BS_NULL:
            return false;
        case BS_PATTERN: {
            cairo_pattern_t* p = cairo_pattern_create_for_surface(brush.pattern);
            cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
            // The pattern starts at device (0, 0).
            cairo_matrix_t m;
            cairo_matrix_init_translate(&m, dc.st.org.x, dc.st.org.y);
            cairo_pattern_set_matrix(p, &m);
            cairo_set_source(cr, p);
            cairo_pattern_destroy(p);
            return true;
        }
        default:
            SetSourceColor(cr, brush.color);
            return true;
    }
}

// Adds to the path without filling, so that a caller can collect several bands and fill them at
// once. An empty or reversed band adds nothing; cairo_rectangle would accept a negative width and
// draw it.
void Band(cairo_t* cr, int left, int top, int right, int bottom) {
    if (right > left && bottom > top) cairo_rectangle(cr, left, top, right - left, bottom - top);
}

}  // namespace

// GDI leaves 0 in the alpha byte of pixels it draws, whereas an opaque cairo colour sets 255, so
// the byte is cleared after drawing: 0xFF2D5F8A becomes 0x002D5F8A. The rectangle is in target
// pixels and is not checked against the bounds; ClearAlphaLogical cuts it with the effective clip,
// which lies within the target.
void ClearAlphaTarget(DcObject& dc, const cairo_rectangle_int_t& rc) {
    cairo_surface_t* s = TargetSurface(dc);
    if (!s || rc.width <= 0 || rc.height <= 0) return;
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = rc.y; y < rc.y + rc.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = rc.x; x < rc.x + rc.width; ++x) row[x] &= 0x00FFFFFFu;
    }
    cairo_surface_mark_dirty_rectangle(s, rc.x, rc.y, rc.width, rc.height);
}

// Goes through the clip rectangle by rectangle, so that pixels the drawing could not reach keep
// their alpha. It uses the offset and effective clip left by the last Prepare, which must be the
// one made for this drawing.
void ClearAlphaLogical(DcObject& dc, const RECT& rc) {
    if (rc.right <= rc.left || rc.bottom <= rc.top || !dc.effective_clip) return;
    cairo_rectangle_int_t box{rc.left - dc.st.org.x + dc.dev_x, rc.top - dc.st.org.y + dc.dev_y,
                              rc.right - rc.left, rc.bottom - rc.top};
    cairo_region_t* area = cairo_region_copy(dc.effective_clip);
    cairo_region_intersect_rectangle(area, &box);
    const int n = cairo_region_num_rectangles(area);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(area, i, &r);
        ClearAlphaTarget(dc, r);
    }
    cairo_region_destroy(area);
}

// Expects the context that Prepare has just returned for the same DC. The alpha is cleared last,
// since the fill writes that byte too.
void FillLogical(DcObject& dc, cairo_t* cr, const RECT& rc, COLORREF color) {
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    SetSourceColor(cr, color);
    Band(cr, rc.left, rc.top, rc.right, rc.bottom);
    cairo_fill(cr);
    ClearAlphaLogical(dc, rc);
}

}  // namespace vesk::gdi

using namespace vesk::gdi;

int FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
    auto dc = FindDc(hdc);
    if (!dc || !rc) return 0;
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    std::shared_ptr<BrushObj> b;
    // Values 1 to 31 are read as a system colour index plus one, so COLOR_WINDOW + 1 paints white;
    // other values, 0 included, go through the brush lookup. A null b marks the system colour case
    // further down.
    if (value == 0 || value > kLastSysColorBrush) {
        b = FindAs<BrushObj>(brush, OBJ_BRUSH);
        if (!b) return 0;
    }
    cairo_t* cr = Prepare(*dc);
    if (!cr) return 0;
    if (IsRectEmpty(rc)) return 1;
    if (b) {
        if (!SetBrushSource(*dc, cr, *b)) return 1;
    } else {
        SetSourceColor(cr, SysColor(static_cast<int>(value) - 1));
    }
    // A pattern's pixels are copied as they are (their alpha is not blended).
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    Band(cr, rc->left, rc->top, rc->right, rc->bottom);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    ClearAlphaLogical(*dc, *rc);
    return 1;
}

BOOL LineTo(HDC hdc, int x, int y) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    POINT from = dc->st.pos;
    // The position moves before the pen and the target are looked at, so it is updated for a null
    // pen and when Prepare fails as well.
    dc->st.pos = POINT{x, y};
    const PenObj& pen = *dc->st.pen;
    if (pen.style == PS_NULL) return TRUE;
    cairo_t* cr = Prepare(*dc);
    if (!cr) return FALSE;
    SetSourceColor(cr, pen.color);
    int w = pen.width;
    // For an even width the extra pixel goes below or to the right: width 4 gives lo = 1, so a
    // line at y 10 covers rows 9 to 12.
    int lo = (w - 1) / 2;  // a wide pen is centred on the line
    if (from.y == y && from.x != x) {
        // The start pixel is drawn and the end pixel is not, in either direction. From 4 to 10
        // covers pixels 4 to 9; from 10 to 4 gives a = 5 and b = 11, thus pixels 5 to 10.
        int a = x > from.x ? from.x : x + 1, b = x > from.x ? x : from.x + 1;
        Band(cr, a, y - lo, b, y - lo + w);
        cairo_fill(cr);
        ClearAlphaLogical(*dc, RECT{a, y - lo, b, y - lo + w});
    } else if (from.x == x && from.y != y) {
        int a = y > from.y ? from.y : y + 1, b = y > from.y ? y : from.y + 1;
        Band(cr, x - lo, a, x - lo + w, b);
        cairo_fill(cr);
        ClearAlphaLogical(*dc, RECT{x - lo, a, x - lo + w, b});
    } else if (w == 1) {
        // Bresenham over pixel centres, the end point left out.
        int dx = std::abs(x - from.x), dy = -std::abs(y - from.y);
        int sx = from.x < x ? 1 : -1, sy = from.y < y ? 1 : -1;
        int err = dx + dy, px = from.x, py = from.y;
        std::vector<RECT> dots;
        // Each round steps in x, in y or in both until the end point is reached; a line without
        // length draws nothing. From (0, 0) to (3, 1) the dots are (0, 0), (1, 0) and (2, 1).
        while (px != x || py != y) {
            cairo_rectangle(cr, px, py, 1, 1);
            dots.push_back(RECT{px, py, px + 1, py + 1});
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                px += sx;
            }
            if (e2 <= dx) {
                err += dx;
                py += sy;
            }
        }
        cairo_fill(cr);
        for (const RECT& d : dots) ClearAlphaLogical(*dc, d);
    } else {
        // A wide slanted line: the pixels it changed, found by comparing its box before and
        // after.
        const int m = w;
        RECT box{std::min(from.x, x) - m, std::min(from.y, y) - m, std::max(from.x, x) + m + 1,
                 std::max(from.y, y) + m + 1};
        cairo_rectangle_int_t t{box.left - dc->st.org.x + dc->dev_x, box.top - dc->st.org.y + dc->dev_y,
                                box.right - box.left, box.bottom - box.top};
        cairo_rectangle_int_t whole{0, 0, dc->cr_w, dc->cr_h};
        cairo_region_t* r = cairo_region_create_rectangle(&t);
        cairo_region_intersect_rectangle(r, &whole);
        // Cut to the target, since the rows are copied straight from its memory. A box wholly
        // outside gives extents of 0 x 0, and the loops below do nothing.
        cairo_region_get_extents(r, &t);
        cairo_region_destroy(r);
        cairo_surface_t* target = TargetSurface(*dc);
        unsigned char* data = cairo_image_surface_get_data(target);
        const int stride = cairo_image_surface_get_stride(target);
        std::vector<uint32_t> before(static_cast<size_t>(std::max(0, t.width)) * std::max(0, t.height));
        for (int yy = 0; yy < t.height; ++yy)
            std::memcpy(&before[static_cast<size_t>(yy) * t.width],
                        data + static_cast<ptrdiff_t>(t.y + yy) * stride + t.x * 4,
                        static_cast<size_t>(t.width) * 4);
        cairo_set_line_width(cr, w);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        // The half pixel puts the line through pixel centres: GDI coordinates name pixels, cairo's
        // name the corners between them.
        cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
        cairo_line_to(cr, x + 0.5, y + 0.5);
        cairo_stroke(cr);
        cairo_surface_flush(target);
        for (int yy = 0; yy < t.height; ++yy) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(t.y + yy) * stride) + t.x;
            for (int xx = 0; xx < t.width; ++xx)
                if (row[xx] != before[static_cast<size_t>(yy) * t.width + xx]) row[xx] &= 0x00FFFFFFu;
        }
        cairo_surface_mark_dirty_rectangle(target, t.x, t.y, t.width, t.height);
    }
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    cairo_t* cr = Prepare(*dc);
    if (!cr) return FALSE;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const PenObj& pen = *dc->st.pen;
    bool has_pen = pen.style != PS_NULL;
    // Without a pen the filled area ends one pixel short at the right and bottom.
    int fr = has_pen ? right : right - 1, fb = has_pen ? bottom : bottom - 1;
    if (SetBrushSource(*dc, cr, *dc->st.brush)) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        Band(cr, left, top, fr, fb);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        ClearAlphaLogical(*dc, RECT{left, top, fr, fb});
    }
    if (has_pen) {
        // Limits the frame when the pen is thicker than half the rectangle. For 5 x 5 pixels and
        // pen width 4, w is min(4, 3, 3) = 3: the top band covers rows 0 to 2, the bottom band
        // rows 2 to 4, and the side bands, running from 3 to 2, are empty and skipped by Band.
        int w =
            std::min({pen.width, std::max(1, (right - left + 1) / 2), std::max(1, (bottom - top + 1) / 2)});
        SetSourceColor(cr, pen.color);
        const RECT sides[] = {{left, top, right, top + w},
                              {left, bottom - w, right, bottom},
                              {left, top + w, left + w, bottom - w},
                              {right - w, top + w, right, bottom - w}};
        for (const RECT& b : sides) Band(cr, b.left, b.top, b.right, b.bottom);
        cairo_fill(cr);
        for (const RECT& b : sides) ClearAlphaLogical(*dc, b);
    }
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    auto d = FindDc(dst);
    auto s = FindDc(src);
    if (!d || !s) return FALSE;
    if (rop != SRCCOPY || width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (width == 0 || height == 0) return TRUE;
    // The source is prepared to settle its surface and offset; its clip region does not limit what
    // is read.
    if (!Prepare(*s)) return FALSE;
    cairo_surface_t* src_surface = TargetSurface(*s);
    int sx = xSrc - s->st.org.x + s->dev_x, sy = ySrc - s->st.org.y + s->dev_y;
    int sw = s->cr_w, sh = s->cr_h;
    // Only what the source has is copied.
    int x0 = std::max(sx, 0), y0 = std::max(sy, 0);
    // Copying 10 pixels from source x -3 to x 20 gives x0 = 0 and x1 = 7, and below dx = 20 + 3 =
    // 23, so the first three destination pixels stay as they are.
    int x1 = std::min(sx + width, sw), y1 = std::min(sy + height, sh);
    if (x1 <= x0 || y1 <= y0) return TRUE;
    // Preparing the destination can replace a cached context, and both handles may name the same
    // DC, so the source surface gets a reference of its own until the copy is done.
    cairo_surface_reference(src_surface);
    cairo_t* cr = Prepare(*d);
    if (!cr) {
        cairo_surface_destroy(src_surface);
        return FALSE;
    }
    // Source pixel (x0, y0) lands at logical (dx, dy).
    int dx = x + (x0 - sx), dy = y + (y0 - sy);
    cairo_surface_t* from;
    double ox, oy;  // where pixel (0, 0) of 'from' lands
    // The pixel addresses are compared, not the DCs, because two DCs of one window wrap the same
    // memory in separate cairo surfaces.
    if (d->cr_pixels == s->cr_pixels) {
        // A copy within one surface may overlap: through a copy of the source area.
        from = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
        cairo_t* c = cairo_create(from);
        cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(c, src_surface, -x0, -y0);
        cairo_paint(c);
        cairo_destroy(c);
        ox = dx;
        oy = dy;
    } else {
        from = cairo_surface_reference(src_surface);
        ox = x - sx;
        oy = y - sy;
    }
    // SOURCE copies the alpha byte along with the colours, so a bitmap's alpha survives the copy
    // and no clearing follows as it does after fills and lines.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, from, ox, oy);
    cairo_rectangle(cr, dx, dy, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 0, 0, 0);  // lets go of the source surface
    cairo_surface_destroy(from);
    cairo_surface_destroy(src_surface);
    return TRUE;
}

namespace {

// The pixel at logical (x, y) of a prepared DC, or null outside the target or the clip.
uint32_t* PixelAt(DcObject& dc, int x, int y) {
    // Prepare must have succeeded before, as effective_clip is used without a null check. The
    // pointer leads into the target's own memory and is good until that is resized or freed.
    int px = x - dc.st.org.x + dc.dev_x, py = y - dc.st.org.y + dc.dev_y;
    if (px < 0 || py < 0 || px >= dc.cr_w || py >= dc.cr_h) return nullptr;
    if (!cairo_region_contains_point(dc.effective_clip, px, py)) return nullptr;
    cairo_surface_t* s = TargetSurface(dc);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(py) * stride) + px;
}

}  // namespace

COLORREF GetPixel(HDC hdc, int x, int y) {
    auto dc = FindDc(hdc);
    if (!dc || !Prepare(*dc)) return CLR_INVALID;
    uint32_t* p = PixelAt(*dc, x, y);
    if (!p) return CLR_INVALID;
    uint32_t v = *p;
    // A pixel is 0xAARRGGBB and a COLORREF 0x00BBGGRR, so the bytes are taken apart and the alpha
    // dropped: 0xFF2D5F8A gives RGB(0x2D, 0x5F, 0x8A).
    return RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    auto dc = FindDc(hdc);
    if (!dc || !Prepare(*dc)) return CLR_INVALID;
    uint32_t* p = PixelAt(*dc, x, y);
    if (!p) return CLR_INVALID;
    *p = (static_cast<uint32_t>(GetRValue(color)) << 16) | (static_cast<uint32_t>(GetGValue(color)) << 8) |
         GetBValue(color);
    // The pixel was written past cairo, with its alpha byte at 0 as after fills and lines, so
    // cairo has to be told of the change.
    cairo_surface_mark_dirty(dc->cr_target);
    return color & 0xFFFFFF;
}
