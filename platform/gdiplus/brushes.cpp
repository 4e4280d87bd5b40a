// Brushes (solid, texture, linear gradient) and pens.
#include <cmath>
#include <new>
#include <tuple>

#include "platform/gdiplus/internal.h"

namespace vesk::gdiplus {
namespace {

// Splits a 0xAARRGGBB colour into the 0..1 channels cairo takes: 0x80FF0000 becomes red 1.0 at
// alpha 128/255. The colour stays unpremultiplied, because cairo premultiplies it itself.
void AddStop(cairo_pattern_t* p, double offset, ARGB c) {
    cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                                      (c & 255) / 255.0, (c >> 24) / 255.0);
}

}  // namespace

static cairo_pattern_t* SolidPattern(ARGB color) {
    return cairo_pattern_create_rgba(((color >> 16) & 255) / 255.0, ((color >> 8) & 255) / 255.0,
                                     (color & 255) / 255.0, (color >> 24) / 255.0);
}

// tile is null when GdipCreateTexture2I deletes a brush whose MakeTile failed. Only the brush's
// own reference is dropped here; a pattern made from the tile holds another.
TextureBrush::~TextureBrush() {
    if (tile) cairo_surface_destroy(tile);
}

// The pattern takes its own reference to the tile, so it stays usable after the brush is deleted.
// WrapModeClamp leaves everything outside the tile transparent.
static cairo_pattern_t* TexturePattern(const TextureBrush& t) {
    const auto& [tile, wrap, transform] = std::tie(t.tile, t.wrap, t.transform);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    // One-way flips are built into the tile, which then simply repeats.
    cairo_pattern_set_extend(p, wrap == WrapModeTileFlipXY ? CAIRO_EXTEND_REFLECT
                                : wrap == WrapModeClamp    ? CAIRO_EXTEND_NONE
                                                           : CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    // A cairo pattern matrix maps drawing coordinates back to pattern coordinates, the reverse of
    // the brush's transform, hence the inversion. With a translation of 10, the point x = 10
    // samples tile column 0. A transform that can't be inverted leaves the pattern at identity.
    cairo_matrix_t inverse = transform;
    if (cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS) cairo_pattern_set_matrix(p, &inverse);
    return p;
}

// The colours change along one axis only, so all three flip modes come out as the same reflection.
// Clamp extends the end colours outward, unlike a texture, which ends at its edge.
static cairo_pattern_t* GradientPattern(const GradientBrush& g) {
    const auto& [from, to, color1, color2, wrap] = std::tie(g.from, g.to, g.color1, g.color2, g.wrap);
    cairo_pattern_t* p = cairo_pattern_create_linear(from.X, from.Y, to.X, to.Y);
    AddStop(p, 0, color1);
    AddStop(p, 1, color2);
    cairo_pattern_set_extend(p, wrap == WrapModeTile    ? CAIRO_EXTEND_REPEAT
                                : wrap == WrapModeClamp ? CAIRO_EXTEND_PAD
                                                        : CAIRO_EXTEND_REFLECT);
    return p;
}

// The caller owns the returned pattern and must destroy it. A null brush fails every cast and
// gives nullptr, as does a brush of another type.
cairo_pattern_t* MakePattern(const GpBrush* brush) {
    if (auto* s = dynamic_cast<const SolidBrush*>(brush)) return SolidPattern(s->color);
    if (auto* t = dynamic_cast<const TextureBrush*>(brush)) return TexturePattern(*t);
    if (auto* g = dynamic_cast<const GradientBrush*>(brush)) return GradientPattern(*g);
    return nullptr;
}

// Copies the w by h area at (x, y) of source into a new surface that the caller owns. FlipX
// doubles the width and FlipY the height to hold a mirrored copy; FlipXY keeps the plain size,
// since TexturePattern reflects it on both axes. Returns nullptr when the surface can't be
// created.
cairo_surface_t* MakeTile(cairo_surface_t* source, int x, int y, int w, int h, WrapMode wrap) {
    int tw = wrap == WrapModeTileFlipX ? w * 2 : w;
    int th = wrap == WrapModeTileFlipY ? h * 2 : h;
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    cairo_t* cr = cairo_create(tile);
    // SOURCE replaces the tile's pixels, alpha included, rather than blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    for (int copy = 0; copy < (tw != w || th != h ? 2 : 1); ++copy) {
        // The saved state lets each copy start from an untransformed context. In the mirrored pass
        // x becomes 2 * w - x: with w = 4, source column 0 lands in column 7 and column 3 in
        // column 4, so the two halves meet without a gap.
        cairo_save(cr);
        if (copy == 1) {
            // The mirrored copy beside (or below) the original.
            if (tw != w)
                cairo_translate(cr, 2 * w, 0), cairo_scale(cr, -1, 1);
            else
                cairo_translate(cr, 0, 2 * h), cairo_scale(cr, 1, -1);
        }
        // The negative offset puts the source pixel (x, y) at the tile's origin.
        cairo_set_source_surface(cr, source, -x, -y);
        // Setting the source creates a new pattern with the default filter, so the filter has to
        // be set after it, on every pass.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    return tile;
}

}  // namespace vesk::gdiplus

using namespace vesk::gdiplus;

// The caller owns the new brush and frees it with GdipDeleteBrush. *brush is written only on
// success.
Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    if (!brush) return InvalidParameter;
    auto* b = new (std::nothrow) SolidBrush();
    if (!b) return OutOfMemory;
    b->color = color;
    *brush = b;
    return Ok;
}

Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
    if (!brush || !color) return InvalidParameter;
    // The cast turns away brushes of other kinds, which have no single colour to return.
    auto* b = dynamic_cast<SolidBrush*>(brush);
    if (!b) return InvalidParameter;
    *color = b->color;
    return Ok;
}

// The brush keeps its own copy of the area, so later drawing on the image doesn't change it.
Status GdipCreateTexture2I(GpImage* image, GpWrapMode wrap, INT x, INT y, INT width, INT height,
                           GpTexture** texture) {
    if (!image || !texture || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
    Bitmap* b = AsBitmap(image);
    // Subtracting x from the bitmap's width avoids the overflow that x + width could cause. For a
    // bitmap 100 wide and x = 40, a width of 60 passes and 61 is refused.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > b->width - x || height > b->height - y)
        return InvalidParameter;
    auto* t = new (std::nothrow) TextureBrush();
    if (!t) return OutOfMemory;
    t->tile = MakeTile(b->surface, x, y, width, height, wrap);
    if (!t->tile) {
        delete t;
        return OutOfMemory;
    }
    t->wrap = wrap;
    // GdipTranslateTextureTransform multiplies onto this matrix, so it must start as identity.
    cairo_matrix_init_identity(&t->transform);
    *texture = t;
    return Ok;
}

// Each value is rounded on its own, halves away from zero, and the integer version checks the
// result. On a bitmap 10 wide, x = 0.5 and width = 9.5 become 1 and 10 and are refused, though
// their sum fits.
Status GdipCreateTexture2(GpImage* image, GpWrapMode wrap, REAL x, REAL y, REAL width, REAL height,
                          GpTexture** texture) {
    return GdipCreateTexture2I(image, wrap, static_cast<INT>(std::lround(x)),
                               static_cast<INT>(std::lround(y)), static_cast<INT>(std::lround(width)),
                               static_cast<INT>(std::lround(height)), texture);
}

// The image is checked here because its size is read before the call; wrap and texture are checked
// by GdipCreateTexture2I.
Status GdipCreateTexture(GpImage* image, GpWrapMode wrap, GpTexture** texture) {
    if (!image) return InvalidParameter;
    Bitmap* b = AsBitmap(image);
    return GdipCreateTexture2I(image, wrap, 0, 0, b->width, b->height, texture);
}

static TextureBrush* AsTexture(GpTexture* t) {
    return dynamic_cast<TextureBrush*>(t);
}

Status GdipTranslateTextureTransform(GpTexture* texture, REAL dx, REAL dy, MatrixOrder order) {
    TextureBrush* t = texture ? AsTexture(texture) : nullptr;
    if (!t) return InvalidParameter;
    cairo_matrix_t op, r;
    cairo_matrix_init_translate(&op, dx, dy);
    // cairo_matrix_multiply applies its first operand first. With an existing scale of 2,
    // prepending dx = 5 shifts the texture by 10, and appending it shifts by 5. Any order other
    // than Prepend is treated as append.
    if (order == MatrixOrderPrepend)
        cairo_matrix_multiply(&r, &op, &t->transform);
    else
        cairo_matrix_multiply(&r, &t->transform, &op);
    t->transform = r;
    return Ok;
}

Status GdipResetTextureTransform(GpTexture* texture) {
    TextureBrush* t = texture ? AsTexture(texture) : nullptr;
    if (!t) return InvalidParameter;
    cairo_matrix_init_identity(&t->transform);
    return Ok;
}

Status GdipCreateLineBrush(const GpPointF* point1, const GpPointF* point2, ARGB color1, ARGB color2,
                           GpWrapMode wrap, GpLineGradient** brush) {
    if (!point1 || !point2 || !brush || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
    if (point1->X == point2->X && point1->Y == point2->Y)
        return OutOfMemory;  // no direction: as the API answers
    auto* g = new (std::nothrow) GradientBrush();
    if (!g) return OutOfMemory;
    g->from = *point1;
    g->to = *point2;
    g->color1 = color1;
    g->color2 = color2;
    g->wrap = wrap;
    *brush = g;
    return Ok;
}

Status GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                   GpWrapMode wrap, GpLineGradient** brush) {
    // A null rectangle and an empty one give different statuses. Negative sides pass this test.
    if (!rect || rect->Width == 0 || rect->Height == 0) return rect ? OutOfMemory : InvalidParameter;
    GpPointF a{rect->X, rect->Y}, b;
    double w = rect->Width, h = rect->Height;
    switch (mode) {
        case LinearGradientModeHorizontal:
            b = {static_cast<REAL>(a.X + w), a.Y};
            break;
        case LinearGradientModeVertical:
            b = {a.X, static_cast<REAL>(a.Y + h)};
            break;
        case LinearGradientModeForwardDiagonal:
        case LinearGradientModeBackwardDiagonal: {
            // Lines of one colour run along the other diagonal: the gradient axis is
            // perpendicular to it and spans the rectangle from corner to corner.
            double k = 2 * w * h / (w * w + h * h);
            // For a 30 by 40 rectangle at the origin k is 0.96, so the axis ends at (38.4, 28.8).
            // That point lies outside the rectangle, but the colour line through it meets the
            // corner (30, 40). For a square k is 1 and the axis ends on the corner itself.
            if (mode == LinearGradientModeForwardDiagonal) {
                b = {static_cast<REAL>(a.X + h * k), static_cast<REAL>(a.Y + w * k)};
            } else {
                // The axis starts at the top right corner here. a must be moved before b is
                // computed, because b is measured from it.
                a = {static_cast<REAL>(rect->X + w), rect->Y};
                b = {static_cast<REAL>(a.X - h * k), static_cast<REAL>(a.Y + w * k)};
            }
            break;
        }
        default:
            return InvalidParameter;
    }
    // brush and wrap are checked only in this call. It also refuses a side so small against the
    // position that both points round to the same REAL.
    return GdipCreateLineBrush(&a, &b, color1, color2, wrap, brush);
}

Status GdipCreateLineBrushFromRectI(const GpRect* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                    GpWrapMode wrap, GpLineGradient** brush) {
    if (!rect) return InvalidParameter;
    GpRectF r{static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
              static_cast<REAL>(rect->Height)};
    return GdipCreateLineBrushFromRect(&r, color1, color2, mode, wrap, brush);
}

// The delete goes through the base type, so GpBrush needs a virtual destructor for ~TextureBrush
// to run and release the tile.
Status GdipDeleteBrush(GpBrush* brush) {
    if (!brush) return InvalidParameter;
    delete brush;
    return Ok;
}

// A width of 0 is accepted and a negative one refused, the same rule as in GdipSetPenWidth. The
// caller frees the pen with GdipDeletePen.
Status GdipCreatePen1(ARGB color, REAL width, GpUnit, GpPen** pen) {
    if (!pen || width < 0) return InvalidParameter;
    auto* p = new (std::nothrow) GpPen();
    if (!p) return OutOfMemory;
    p->color = color;
    p->width = width;
    *pen = p;
    return Ok;
}

Status GdipDeletePen(GpPen* pen) {
    if (!pen) return InvalidParameter;
    delete pen;
    return Ok;
}

Status GdipSetPenWidth(GpPen* pen, REAL width) {
    if (!pen || width < 0) return InvalidParameter;
    pen->width = width;
    return Ok;
}

Status GdipSetPenLineJoin(GpPen* pen, GpLineJoin join) {
    // The range test relies on LineJoinMiter and LineJoinMiterClipped being the lowest and highest
    // join values.
    if (!pen || join < LineJoinMiter || join > LineJoinMiterClipped) return InvalidParameter;
    pen->join = join;
    return Ok;
}

Status GdipSetPenColor(GpPen* pen, ARGB color) {
    if (!pen) return InvalidParameter;
    pen->color = color;
    return Ok;
}
