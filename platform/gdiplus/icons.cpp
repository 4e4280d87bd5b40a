/*
 * Paints the message-box pictures with cairo and turns icon records into GDI+ bitmaps.
 * DrawSystemIcon derives a side from the scale, runs one painter on a fresh surface, copies the
 * pixels into the record and then builds the mask from their alpha. BitmapFromIcon takes a
 * finished record and settles transparency from either alpha or mask. Painter steps share the
 * cairo context, so the colour, line width and path left by one carry into the next.
 */
#include "platform/gdiplus/icons.h"

#include "platform/gdiplus/internal.h"

#include <cmath>
#include <cstring>

namespace vesk::gdiplus {
namespace {

constexpr int kMaxIconSide = 1024;

void SetRgb(cairo_t* cr, uint32_t rgb, double alpha = 1) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0,
                          alpha);
}

// A disc filled top to bottom from light to dark, with a darker rim.
void Disc(cairo_t* cr, uint32_t light, uint32_t dark, uint32_t rim) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 2, 0, 46);
    cairo_pattern_add_color_stop_rgb(g, 0, ((light >> 16) & 255) / 255.0, ((light >> 8) & 255) / 255.0,
                                     (light & 255) / 255.0);
    cairo_pattern_add_color_stop_rgb(g, 1, ((dark >> 16) & 255) / 255.0, ((dark >> 8) & 255) / 255.0,
                                     (dark & 255) / 255.0);
    cairo_arc(cr, 24, 24, 21.5, 0, 2 * M_PI);
    cairo_set_source(cr, g);
    // The path is kept because the rim strokes the same circle, reaching 21.5 + 0.75 = 22.25 units
    // from the centre.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    SetRgb(cr, rim);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    // A soft highlight on the upper half.
    cairo_save(cr);
    cairo_translate(cr, 24, 15);
    // Turns the unit circle into an ellipse from x 9 to 39 and y 6 to 24. It survives the restore,
    // as cairo's path is not part of the saved state.
    cairo_scale(cr, 15, 9);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_fill(cr);
}

void RoundedBar(cairo_t* cr, double x, double y, double w, double h) {
    double r = w / 2;
    // Keeps the first arc from being joined to a leftover current point. The arcs are the end
    // caps, cairo's connecting line is the right side and closing adds the left; h must be at
    // least w.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + r, y + r, r, M_PI, 2 * M_PI);
    cairo_arc(cr, x + r, y + h - r, r, 0, M_PI);
    cairo_close_path(cr);
}

void DrawWarning(cairo_t* cr) {
    // A rounded triangle, amber, with a dark exclamation mark.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 24, 4);
    cairo_line_to(cr, 45, 42);
    cairo_line_to(cr, 3, 42);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 4, 0, 42);
    cairo_pattern_add_color_stop_rgb(g, 0, 1.0, 0.85, 0.30);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.96, 0.62, 0.05);
    cairo_set_source(cr, g);
    cairo_set_line_width(cr, 4);
    // The 4-unit stroke with round joins pushes the amber 2 units past the triangle and rounds its
    // corners.
    cairo_stroke_preserve(cr);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    cairo_set_line_width(cr, 1.2);
    SetRgb(cr, 0xB06A00);
    cairo_stroke(cr);
    SetRgb(cr, 0x2B2B2B);
    RoundedBar(cr, 21.5, 15, 5, 17);
    cairo_fill(cr);
    cairo_arc(cr, 24, 37, 2.7, 0, 2 * M_PI);
    cairo_fill(cr);
}

void DrawError(cairo_t* cr) {
    Disc(cr, 0xF2605A, 0xC21A1A, 0x9A1212);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 16, 16);
    cairo_line_to(cr, 32, 32);
    cairo_move_to(cr, 32, 16);
    cairo_line_to(cr, 16, 32);
    cairo_stroke(cr);
}

void DrawInformation(cairo_t* cr) {
    Disc(cr, 0x5AA2F0, 0x1D62C4, 0x164C99);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, 24, 14, 3.2, 0, 2 * M_PI);
    cairo_fill(cr);
    RoundedBar(cr, 21, 20, 6, 18);
    cairo_fill(cr);
}

void DrawQuestion(cairo_t* cr) {
    Disc(cr, 0x5AA2F0, 0x1D62C4, 0x164C99);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The hook: most of a circle, then down to the stem.
    cairo_arc(cr, 24, 18.5, 6.5, M_PI * 1.05, M_PI * 2.35);
    // Continues from the arc's end, about (26.95, 24.29). The round cap reaches y 31.5, leaving a
    // gap before the dot's top at 33.
    cairo_curve_to(cr, 25.5, 25, 24, 26, 24, 29);
    cairo_stroke(cr);
    cairo_arc(cr, 24, 36, 3, 0, 2 * M_PI);
    cairo_fill(cr);
}

}  // namespace

int SystemIconSide(double scale) {
    // A scale of 1.33 gives 63.84 and so 63; 0.01 gives 0, raised to 1.
    int side = static_cast<int>(48 * scale);
    return side < 1 ? 1 : side;
}

void BuildMaskFromAlpha(IconRecord& icon) {
    // Clear bits mean opaque, and partly transparent pixels stay clear. At width 48 a row takes 8
    // bytes, and x = 10 sets 0x20 in byte 1.
    icon.mask.assign(static_cast<size_t>(icon.maskStride()) * icon.height, 0);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x)
            if ((icon.color[static_cast<size_t>(y) * icon.width + x] >> 24) == 0)
                icon.mask[static_cast<size_t>(y) * icon.maskStride() + x / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
}

Status BitmapFromIcon(const IconRecord& icon, GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.color.size() != static_cast<size_t>(icon.width) * icon.height ||
        icon.mask.size() < static_cast<size_t>(icon.maskStride()) * icon.height)
        return InvalidParameter;
    // When hasAlpha is set but every alpha byte is zero, the mask decides; otherwise the whole
    // icon would be invisible.
    bool anyAlpha = false;
    if (icon.hasAlpha)
        for (uint32_t c : icon.color) anyAlpha |= (c >> 24) != 0;
    std::vector<uint32_t> pixels(icon.color);
    if (!anyAlpha)
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x) {
                uint32_t& c = pixels[static_cast<size_t>(y) * icon.width + x];
                // An unmasked 0x00112233 becomes 0xFF112233; a masked pixel loses its colour too,
                // as premultiplied transparency requires.
                c = icon.MaskBit(x, y) ? 0 : (c | 0xFF000000u);
            }
    GpBitmap* premul = nullptr;
    // Passed as PARGB because the record's colours are already premultiplied; the format is
    // relabelled afterwards without touching a pixel.
    Status st = GdipCreateBitmapFromScan0(icon.width, icon.height, icon.width * 4, PixelFormat32bppPARGB,
                                          reinterpret_cast<BYTE*>(pixels.data()), &premul);
    if (st != Ok) return st;
    AsBitmap(premul)->format = PixelFormat32bppARGB;  // the same pixels, reported as an icon's
    *bitmap = premul;
    return Ok;
}

bool DrawSystemIcon(SystemIcon which, double scale, IconRecord& out) {
    // Written as !(scale > 0) so that NaN is refused as well.
    if (which < SystemIcon::Warning || which > SystemIcon::Information || !(scale > 0)) return false;
    int side = SystemIconSide(scale);
    if (side > kMaxIconSide) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_t* cr = cairo_create(s);
    // Drawn on a 48-unit grid, scaled to the side.
    cairo_scale(cr, side / 48.0, side / 48.0);
    switch (which) {
        case SystemIcon::Warning:
            DrawWarning(cr);
            break;
        case SystemIcon::Question:
            DrawQuestion(cr);
            break;
        case SystemIcon::Error:
            DrawError(cr);
            break;
        case SystemIcon::Information:
            DrawInformation(cr);
            break;
    }
    cairo_destroy(cr);
    // Pending drawing must reach the memory before it is read directly.
    cairo_surface_flush(s);
    out.width = out.height = side;
    out.color.resize(static_cast<size_t>(side) * side);
    const uint8_t* data = cairo_image_surface_get_data(s);
    // Rows are copied singly because cairo chooses the stride, while the record's rows are packed.
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < side; ++y)
        std::memcpy(&out.color[static_cast<size_t>(y) * side], data + static_cast<size_t>(y) * stride,
                    side * 4u);
    cairo_surface_destroy(s);
    BuildMaskFromAlpha(out);
    return true;
}

}  // namespace vesk::gdiplus
