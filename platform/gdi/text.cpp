// Text metrics, extents and text output. A line is rendered by pango into a coverage mask and
// then laid onto the target the GDI way: the target's bytes are read as plain colour, the
// text colour is mixed in by coverage and every touched pixel keeps alpha 0.
#include <algorithm>
#include <cstring>

#include "platform/gdi/internal.h"
#include "platform/text/text.h"

namespace vesk::gdi {
namespace {

inline uint32_t Mix(uint32_t dst, uint32_t r, uint32_t g, uint32_t b, uint32_t m) {
    uint32_t inv = 255 - m;
    uint32_t dr = (dst >> 16) & 0xFF, dg = (dst >> 8) & 0xFF, db = dst & 0xFF;
    uint32_t orr = (r * m + dr * inv + 127) / 255;
    uint32_t og = (g * m + dg * inv + 127) / 255;
    uint32_t ob = (b * m + db * inv + 127) / 255;
    return (orr << 16) | (og << 8) | ob;
}

cairo_rectangle_int_t Intersect(const cairo_rectangle_int_t& a, const cairo_rectangle_int_t& b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return cairo_rectangle_int_t{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// True when every pixel of the area has alpha 0 (what GDI left there).
bool AllAlphaZero(const cairo_region_t* area, const unsigned char* data, int stride) {
    int n = cairo_region_num_rectangles(area);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t rc;
        cairo_region_get_rectangle(area, i, &rc);
        for (int py = rc.y; py < rc.y + rc.height; ++py) {
            auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(py) * stride);
            uint32_t any = 0;
            for (int px = rc.x; px < rc.x + rc.width; ++px) any |= row[px];
            if ((any & 0xFF000000u) != 0) return false;
        }
    }
    return true;
}

}  // namespace

void DrawTextRun(DcObject& dc, cairo_t*, FontObj& font, const std::string& utf8, int x, int y, COLORREF color,
                 const RECT* extra_clip, int underline_from, int underline_to) {
    if (utf8.empty()) return;
    auto lock = LockText();
    PangoAttrList* extra = nullptr;
    if (underline_from >= 0 && underline_to > underline_from) {
        extra = pango_attr_list_new();
        PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        u->start_index = static_cast<guint>(underline_from);
        u->end_index = static_cast<guint>(underline_to);
        pango_attr_list_insert(extra, u);
    }
    PangoLayout* layout = LineLayout(font, utf8, extra);
    if (extra) pango_attr_list_unref(extra);
    // Where the glyphs may reach: the logical box with room for overhangs (italics, accents).
    // Asking pango for the exact ink box costs more than the drawing itself.
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, nullptr, &ink);
    if (ink.width <= 0 || ink.height <= 0) return;
    int margin = ink.height / 4 + 1;
    ink.x -= margin;
    ink.y -= margin;
    ink.width += 2 * margin;
    ink.height += 2 * margin;

    // Target pixels of the layout's origin and of the area the run may touch.
    int ox = x - dc.st.org.x + dc.dev_x, oy = y - dc.st.org.y + dc.dev_y;
    cairo_rectangle_int_t box{ox + ink.x, oy + ink.y, ink.width, ink.height};
    if (extra_clip) {
        cairo_rectangle_int_t ec{extra_clip->left - dc.st.org.x + dc.dev_x,
                                 extra_clip->top - dc.st.org.y + dc.dev_y,
                                 std::max(0, extra_clip->right - extra_clip->left),
                                 std::max(0, extra_clip->bottom - extra_clip->top)};
        box = Intersect(box, ec);
    }
    cairo_region_t* area;
    if (cairo_region_num_rectangles(dc.effective_clip) == 1) {
        // The usual clip, one rectangle: no region arithmetic for every run.
        cairo_rectangle_int_t clip;
        cairo_region_get_rectangle(dc.effective_clip, 0, &clip);
        box = Intersect(box, clip);
        area = cairo_region_create_rectangle(&box);
    } else {
        area = cairo_region_copy(dc.effective_clip);
        cairo_region_intersect_rectangle(area, &box);
    }
    if (cairo_region_is_empty(area)) {
        cairo_region_destroy(area);
        return;
    }
    cairo_rectangle_int_t span;
    cairo_region_get_extents(area, &span);
    cairo_surface_t* target = TargetSurface(dc);
    unsigned char* data = cairo_image_surface_get_data(target);
    int stride = cairo_image_surface_get_stride(target);

    if (AllAlphaZero(area, data, stride)) {
        // Over pixels of alpha 0 plain cairo mixes the colour by coverage the same way (the
        // bytes count as premultiplied); only the alpha it leaves is cleared again. This is
        // the usual case (a window painted its background with GDI first).
        cairo_t* cr = dc.cr;  // in logical coordinates, clipped to the DC's clip
        if (extra_clip) {
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, span.x, span.y, span.width, span.height);
            cairo_clip(cr);
        }
        SetSourceColor(cr, color);
        if (extra_clip) {
            cairo_move_to(cr, ox, oy);
        } else {
            cairo_move_to(cr, x, y);
        }
        // Underlines and strike-outs are filled shapes: anti-aliased like the glyphs, or a thin
        // line at a small size would fall between pixel centres and vanish.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_show_layout(cr, layout);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        if (extra_clip) cairo_restore(cr);
        cairo_surface_flush(target);
        const int parts = cairo_region_num_rectangles(area);
        for (int i = 0; i < parts; ++i) {
            cairo_rectangle_int_t rc;
            cairo_region_get_rectangle(area, i, &rc);
            ClearAlphaTarget(dc, rc);
        }
        cairo_region_destroy(area);
        return;
    }

    // Coverage of the visible part only.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, span.width, span.height);
    cairo_t* m = cairo_create(mask);
    cairo_move_to(m, ox - span.x, oy - span.y);
    pango_cairo_show_layout(m, layout);
    cairo_destroy(m);
    cairo_surface_flush(mask);
    const unsigned char* cov = cairo_image_surface_get_data(mask);
    int cov_stride = cairo_image_surface_get_stride(mask);

    uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    int n = cairo_region_num_rectangles(area);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t rc;
        cairo_region_get_rectangle(area, i, &rc);
        for (int py = rc.y; py < rc.y + rc.height; ++py) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(py) * stride);
            const unsigned char* crow = cov + static_cast<ptrdiff_t>(py - span.y) * cov_stride - span.x;
            for (int px = rc.x; px < rc.x + rc.width; ++px) {
                uint32_t c = crow[px];
                if (c) row[px] = Mix(row[px], r, g, b, c);
            }
        }
    }
    cairo_surface_mark_dirty_rectangle(target, span.x, span.y, span.width, span.height);
    cairo_surface_destroy(mask);
    cairo_region_destroy(area);
}

namespace {

// The DC's font and the text as UTF-8; false (with the last error) when either is bad.
bool TextArgs(HDC hdc, const WCHAR* text, int count, std::shared_ptr<DcObject>* dc, std::string* utf8) {
    *dc = FindDc(hdc);
    if (!*dc) return false;
    if (count < 0 || (count > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return ToUtf8(text, count, utf8);
}

}  // namespace

}  // namespace vesk::gdi

using namespace vesk::gdi;

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
    auto dc = FindDc(hdc);
    if (!dc || !tm) return FALSE;
    *tm = FontMetrics(*dc->st.font);
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, const WCHAR* text, int count, SIZE* size) {
    std::shared_ptr<DcObject> dc;
    std::string utf8;
    if (!size || !TextArgs(hdc, text, count, &dc, &utf8)) return FALSE;
    size->cx = LineWidth(*dc->st.font, utf8);
    size->cy = FontMetrics(*dc->st.font).tmHeight;
    return TRUE;
}

BOOL GetTextExtentPointW(HDC hdc, const WCHAR* text, int count, SIZE* size) {
    return GetTextExtentPoint32W(hdc, text, count, size);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rc, const WCHAR* text, UINT count,
                 const INT* dx) {
    std::shared_ptr<DcObject> dc;
    std::string utf8;
    if (count > 0x7FFFFFFF || dx != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!TextArgs(hdc, text, static_cast<int>(count), &dc, &utf8)) return FALSE;
    if ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !rc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cairo_t* cr = Prepare(*dc);
    if (!cr) return FALSE;
    FontObj& font = *dc->st.font;
    if (options & ETO_OPAQUE) {
        FillLogical(*dc, cr, *rc, dc->st.bk_color);
    } else if (dc->st.bk_mode == OPAQUE && !utf8.empty()) {
        RECT cell{x, y, x + LineWidth(font, utf8), y + FontMetrics(font).tmHeight};
        FillLogical(*dc, cr, cell, dc->st.bk_color);
    }
    DrawTextRun(*dc, cr, font, utf8, x, y, dc->st.text_color, (options & ETO_CLIPPED) ? rc : nullptr);
    return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, const WCHAR* text, int count) {
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}
