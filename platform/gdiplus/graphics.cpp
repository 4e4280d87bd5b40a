// Graphics objects: their target, transforms, quality modes, clip, Clear and DrawImage.
#include <cmath>
#include <new>

#include "platform/gdi/dc_access.h"
#include "platform/gdiplus/decode.h"
#include "platform/gdiplus/internal.h"

namespace vesk::gdiplus {
namespace {

// A rectangle far larger than any surface, standing for "everything" in a clip layer.
constexpr REAL kEverywhere = 1 << 22;

// Builds a graphics on a cairo surface and takes its own reference, so the caller may drop its own
// afterwards. The origin goes into the base matrix, apart from the world matrix, so resetting the
// world transform leaves it in place.
GpGraphics* NewGraphics(cairo_surface_t* target, int originX, int originY) {
    auto* g = new (std::nothrow) GpGraphics();
    if (!g) return nullptr;
    g->target = cairo_surface_reference(target);
    g->cr = cairo_create(target);
    cairo_matrix_init_translate(&g->base, originX, originY);
    cairo_matrix_init_identity(&g->world);
    return g;
}

// cairo_matrix_multiply applies its first operand first: the world transform, then the shift to
// the origin. The origin is therefore not scaled: with a world scale of 2 and an origin of 10,
// user x 5 lands on device x 20, not 30.
cairo_matrix_t DeviceMatrix(const GpGraphics* g) {
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &g->world, &g->base);
    return m;
}

// Transforms the four corners one by one, since a rotated rectangle is no longer described by an
// x, y, width and height. They stay in order around the edge, as ApplyClip joins neighbouring
// points into an outline.
std::vector<GpPointF> DeviceRect(const GpGraphics* g, REAL x, REAL y, REAL w, REAL h) {
    cairo_matrix_t m = DeviceMatrix(g);
    std::vector<GpPointF> pts;
    const double corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    for (const auto& c : corners) {
        double px = c[0], py = c[1];
        cairo_matrix_transform_point(&m, &px, &py);
        pts.push_back({static_cast<REAL>(px), static_cast<REAL>(py)});
    }
    return pts;
}

// The outer square of an "everything except" layer. It is already in device space, so no transform
// is applied to it.
std::vector<GpPointF> Everywhere() {
    return {{-kEverywhere, -kEverywhere},
            {kEverywhere, -kEverywhere},
            {kEverywhere, kEverywhere},
            {-kEverywhere, kEverywhere}};
}

// The default branch takes the default, low quality and plain bilinear modes. Image drawing asks
// for this filter only when the source and destination sizes differ.
cairo_filter_t FilterFor(InterpolationMode mode) {
    switch (mode) {
        case InterpolationModeNearestNeighbor:
            return CAIRO_FILTER_NEAREST;
        case InterpolationModeHighQuality:
        case InterpolationModeBicubic:
        case InterpolationModeHighQualityBilinear:
        case InterpolationModeHighQualityBicubic:
            return CAIRO_FILTER_GOOD;
        default:
            return CAIRO_FILTER_BILINEAR;
    }
}

// Changes world in place. With a world scale of 2 and a new translation of 10, user x 5 becomes (5
// + 10) * 2 = 30 when prepended and 5 * 2 + 10 = 20 when appended.
void Multiply(cairo_matrix_t& world, const cairo_matrix_t& op, MatrixOrder order) {
    cairo_matrix_t r;
    // Prepend: the new operation acts first on user coordinates.
    if (order == MatrixOrderPrepend)
        cairo_matrix_multiply(&r, &op, &world);
    else
        cairo_matrix_multiply(&r, &world, &op);
    world = r;
}

}  // namespace

// Draws straight into the memory of the given surface without copying it, so that memory must
// outlive the graphics. An empty surface, a cairo failure or a failed allocation gives nullptr.
GpGraphics* NewGraphicsOnSurface(vesk::gdi::Surface& surface, int originX, int originY) {
    if (surface.empty()) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(surface.data()),
                                                             CAIRO_FORMAT_ARGB32, surface.width(),
                                                             surface.height(), surface.stride());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    GpGraphics* g = NewGraphics(s, originX, originY);
    // Drops only the local reference; a graphics that was made holds its own. If none was made,
    // this frees the cairo surface.
    cairo_surface_destroy(s);
    return g;
}

// The three flip modes share one answer, because cairo's reflect mirrors along both axes at once.
// Clamp falls to the default, where nothing is drawn outside the source.
cairo_extend_t ExtendFor(WrapMode wrap) {
    switch (wrap) {
        case WrapModeTile:
            return CAIRO_EXTEND_REPEAT;
        case WrapModeTileFlipX:
        case WrapModeTileFlipY:
        case WrapModeTileFlipXY:
            return CAIRO_EXTEND_REFLECT;
        default:
            return CAIRO_EXTEND_NONE;
    }
}

// Tells whether a matrix changes nothing but alpha, so that the caller can draw with a constant
// alpha instead of converting each pixel. Every entry but m[3][3] must match the identity within
// 1e-6, else the answer is -1. Otherwise it is m[3][3] held to 0..1: 0.5 gives 0.5, and 1.5 gives
// 1.
double AlphaOnlyFactor(const ColorMatrix& m) {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            if (r == 3 && c == 3) continue;
            double want = r == c ? 1.0 : 0.0;
            if (std::fabs(m.m[r][c] - want) > 1e-6) return -1;
        }
    return m.m[3][3] < 0 ? 0 : (m.m[3][3] > 1 ? 1 : m.m[3][3]);
}

// Returns a new w by h surface holding the converted area, owned by the caller, or nullptr if it
// cannot be created. The area must lie wholly inside the source, because the rows are read without
// bounds checks.
cairo_surface_t* ApplyColorMatrix(cairo_surface_t* source, int x, int y, int w, int h, const ColorMatrix& m) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    // Cairo may still hold drawing that has not reached the pixel memory; it must be flushed
    // before the rows are read directly.
    cairo_surface_flush(source);
    const uint8_t* src = cairo_image_surface_get_data(source);
    int srcStride = cairo_image_surface_get_stride(source);
    uint8_t* dst = cairo_image_surface_get_data(out);
    int dstStride = cairo_image_surface_get_stride(out);
    for (int j = 0; j < h; ++j) {
        const auto* s = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y + j) * srcStride) + x;
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(j) * dstStride);
        for (int i = 0; i < w; ++i) {
            // The matrix works on straight colours, while the surface stores premultiplied ones,
            // so each pixel is converted before and after.
            uint32_t c = Unpremultiply(s[i]);
            double in[4] = {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                            (c >> 24) / 255.0};
            uint32_t v[4];
            for (int k = 0; k < 4; ++k) {
                // Column k yields output component k, starting from the constant in row 4. With an
                // otherwise identity matrix and m[4][0] = 0.4, a red of 51 (0.2) becomes 0.6 and
                // is stored as 153.
                double t = m.m[4][k];
                for (int r = 0; r < 4; ++r) t += in[r] * m.m[r][k];
                // Clamping keeps each component within 0..255; a larger value would spill into the
                // neighbouring channel when the four are packed.
                t = t < 0 ? 0 : (t > 1 ? 1 : t);
                v[k] = static_cast<uint32_t>(std::lround(t * 255));
            }
            d[i] = Premultiply((v[3] << 24) | (v[0] << 16) | (v[1] << 8) | v[2]);
        }
    }
    // Pixels written behind cairo's back must be announced before cairo draws from the surface.
    cairo_surface_mark_dirty(out);
    return out;
}

}  // namespace vesk::gdiplus

using namespace vesk::gdiplus;

// The context goes first, then pending drawing is flushed so that the pixels are complete for
// whoever reads the target next, and only then is the reference dropped.
GpGraphics::~GpGraphics() {
    if (cr) cairo_destroy(cr);
    if (target) {
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
    }
    if (baseClip) cairo_region_destroy(baseClip);
}

// Sets up the context for a shape and must run before its path is built, since it clears the
// current path and sets the matrix the path's coordinates go through. The half-pixel shift is
// added to the finished device matrix, so the world scale does not enlarge it. The fill rule
// starts as winding; a shape that needs another must set it afterwards.
void GpGraphics::PrepareShapes() {
    cairo_matrix_t m = DeviceMatrix(this);
    // Without a half-pixel offset, coordinate n is the centre of pixel n.
    m.x0 += ShapeOffset();
    m.y0 += ShapeOffset();
    cairo_set_matrix(cr, &m);
    cairo_set_operator(
        cr, compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    bool smooth = smoothing == SmoothingModeAntiAlias || smoothing == SmoothingModeHighQuality ||
                  smoothing == SmoothingModeAntiAlias8x8;
    cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_new_path(cr);
}

// The counterpart of PrepareShapes for pictures. It adds no shape offset, so image coordinates
// name pixel edges.
void GpGraphics::PrepareImages() {
    cairo_matrix_t m = DeviceMatrix(this);
    cairo_set_matrix(cr, &m);
    cairo_set_operator(
        cr, compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    // With only scaling and translation the picture's edges stay hard, so pictures laid side by
    // side show no blended seam. Any rotation that leaves xy or yx nonzero, a quarter turn
    // included, gets smoothed edges.
    bool axisAligned = world.xy == 0 && world.yx == 0;
    cairo_set_antialias(cr, axisAligned ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_new_path(cr);
}

// Rebuilds the whole cairo clip from baseClip and the layers, because cairo can only narrow a clip
// or reset it. It must run after every change to either. It leaves an identity matrix and
// antialiasing off in the context, which the Prepare methods set again before drawing.
void GpGraphics::ApplyClip() {
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // The DC's own clip is in target pixels, hence the identity matrix above. It is applied on
    // every rebuild, so no clip set on the graphics can reach beyond it.
    if (baseClip) {
        cairo_new_path(cr);
        int n = cairo_region_num_rectangles(baseClip);
        // An empty region means nothing may be drawn; the zero-sized rectangle gives a clip that
        // lets nothing through.
        if (n == 0) cairo_rectangle(cr, 0, 0, 0, 0);
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(baseClip, i, &r);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr);
    }
    // Within one layer the polygons combine by even-odd, so an area covered twice is outside. Each
    // cairo_clip then intersects its layer with what is left from the earlier ones.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (const ClipLayer& layer : clip) {
        cairo_new_path(cr);
        for (const auto& poly : layer.polygons) {
            cairo_move_to(cr, poly[0].X, poly[0].Y);
            for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].X, poly[i].Y);
            cairo_close_path(cr);
        }
        cairo_clip(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

// The graphics draws directly into the bitmap's surface and shares it by reference. A locked
// bitmap is refused, since its pixels are in use by the lock's holder.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    if (!image || !graphics) return InvalidParameter;
    Bitmap* b = AsBitmap(image);
    if (b->locked) return ObjectBusy;
    GpGraphics* g = NewGraphics(b->surface, 0, 0);
    if (!g) return OutOfMemory;
    // Drawing will change the pixels, so alpha kept aside for the old ones must not outlive this
    // point.
    b->keptAlpha.clear();
    g->bitmap = b;
    *graphics = g;
    return Ok;
}

// The clip is taken once, as it stands at this call; later changes to the DC's clip are not
// followed here.
Status GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (!hdc || !graphics) return InvalidParameter;
    *graphics = nullptr;
    vesk::gdi::DcTarget target;
    if (!vesk::gdi::GetDcTarget(hdc, &target)) return InvalidParameter;
    GpGraphics* g = NewGraphics(target.surface, target.origin_x, target.origin_y);
    if (!g) return OutOfMemory;
    // No clip at all when the whole target may be drawn: cairo draws faster without one.
    cairo_rectangle_int_t whole{0, 0, cairo_image_surface_get_width(target.surface),
                                cairo_image_surface_get_height(target.surface)};
    // Only when some part of the target is cut off does the graphics take over the region, which
    // its destructor then frees.
    if (cairo_region_contains_rectangle(target.clip, &whole) != CAIRO_REGION_OVERLAP_IN)
        g->baseClip = target.TakeClip();
    g->ApplyClip();
    *graphics = g;
    return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    delete graphics;
    return Ok;
}

Status GdipFlush(GpGraphics* graphics, INT) {
    if (!graphics) return InvalidParameter;
    cairo_surface_flush(graphics->target);
    return Ok;
}

// Replaces the pixels whatever the compositing mode is, so a transparent colour erases instead of
// leaving the old content. The world transform plays no part, but the current clip still limits
// the area. Cairo takes the straight colour components as they are.
Status GdipGraphicsClear(GpGraphics* g, ARGB color) {
    if (!g) return InvalidParameter;
    cairo_identity_matrix(g->cr);
    cairo_set_operator(g->cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(g->cr, ((color >> 16) & 255) / 255.0, ((color >> 8) & 255) / 255.0,
                          (color & 255) / 255.0, (color >> 24) / 255.0);
    cairo_paint(g->cr);
    return Ok;
}

// The state handed out is the new depth of the stack, so it starts at 1 and 0 is never valid.
// baseClip is left out because it stays the same for the life of the graphics.
Status GdipSaveGraphics(GpGraphics* g, GraphicsState* state) {
    if (!g || !state) return InvalidParameter;
    g->saved.push_back({g->world, g->clip, g->compositing, g->compositingQuality, g->smoothing,
                        g->pixelOffset, g->interpolation, g->textHint});
    *state = static_cast<GraphicsState>(g->saved.size());
    return Ok;
}

Status GdipRestoreGraphics(GpGraphics* g, GraphicsState state) {
    if (!g || state == 0 || state > g->saved.size()) return InvalidParameter;
    // A copy, not a reference: the resize below destroys this entry. Restoring state 2 of 3 reads
    // saved[1] and leaves one entry, so states 2 and 3 can no longer be restored.
    const SavedState s = g->saved[state - 1];
    g->saved.resize(state - 1);
    g->world = s.world;
    g->clip = s.clip;
    g->compositing = s.compositing;
    g->compositingQuality = s.compositingQuality;
    g->smoothing = s.smoothing;
    g->pixelOffset = s.pixelOffset;
    g->interpolation = s.interpolation;
    g->textHint = s.textHint;
    // The layers were only swapped in memory; cairo still has the old clip until it is rebuilt.
    g->ApplyClip();
    return Ok;
}

// Generates a setter and getter pair for one mode field. The setter only stores the value, which
// takes effect when a later drawing call reads it. The condition sees the argument under the name
// value.
#define VESK_MODE_ACCESSORS(Name, Type, field, valid)  \
    Status GdipSet##Name(GpGraphics* g, Type value) {  \
        if (!g || !(valid)) return InvalidParameter;   \
        g->field = value;                              \
        return Ok;                                     \
    }                                                  \
    Status GdipGet##Name(GpGraphics* g, Type* value) { \
        if (!g || !value) return InvalidParameter;     \
        *value = g->field;                             \
        return Ok;                                     \
    }

// The ranges start at 0, so the Invalid constants of -1 are refused and the field keeps its former
// value.
VESK_MODE_ACCESSORS(CompositingMode, CompositingMode, compositing, value >= 0 && value <= 1)
VESK_MODE_ACCESSORS(CompositingQuality, CompositingQuality, compositingQuality, value >= 0 && value <= 4)
VESK_MODE_ACCESSORS(SmoothingMode, SmoothingMode, smoothing, value >= 0 && value <= 5)
VESK_MODE_ACCESSORS(PixelOffsetMode, PixelOffsetMode, pixelOffset, value >= 0 && value <= 4)
VESK_MODE_ACCESSORS(InterpolationMode, InterpolationMode, interpolation, value >= 0 && value <= 7)
VESK_MODE_ACCESSORS(TextRenderingHint, TextRenderingHint, textHint, value >= 0 && value <= 5)
#undef VESK_MODE_ACCESSORS

Status GdipTranslateWorldTransform(GpGraphics* g, REAL dx, REAL dy, MatrixOrder order) {
    if (!g) return InvalidParameter;
    cairo_matrix_t op;
    cairo_matrix_init_translate(&op, dx, dy);
    Multiply(g->world, op, order);
    return Ok;
}

// The angle is in degrees and cairo wants radians. With y pointing down a positive angle turns
// clockwise: 90 takes the point (1, 0) to (0, 1).
Status GdipRotateWorldTransform(GpGraphics* g, REAL angle, MatrixOrder order) {
    if (!g) return InvalidParameter;
    cairo_matrix_t op;
    cairo_matrix_init_rotate(&op, angle * M_PI / 180.0);
    Multiply(g->world, op, order);
    return Ok;
}

Status GdipScaleWorldTransform(GpGraphics* g, REAL sx, REAL sy, MatrixOrder order) {
    // A zero scale would make the matrix impossible to invert, and cairo puts a context given such
    // a matrix into a lasting error state.
    if (!g || sx == 0 || sy == 0) return InvalidParameter;
    cairo_matrix_t op;
    cairo_matrix_init_scale(&op, sx, sy);
    Multiply(g->world, op, order);
    return Ok;
}

Status GdipResetWorldTransform(GpGraphics* g) {
    if (!g) return InvalidParameter;
    cairo_matrix_init_identity(&g->world);
    return Ok;
}

// Turns the rectangle into a device-space polygon and combines it with the list of layers, in
// which an empty list means no limit beyond baseClip. A combination that the layers cannot express
// answers NotImplemented and leaves the clip as it was.
Status GdipSetClipRect(GpGraphics* g, REAL x, REAL y, REAL width, REAL height, CombineMode mode) {
    if (!g) return InvalidParameter;
    // A negative size is turned round to the same area: x 10 with width -4 becomes x 6 with width
    // 4.
    if (width < 0) x += width, width = -width;
    if (height < 0) y += height, height = -height;
    std::vector<GpPointF> poly = DeviceRect(g, x, y, width, height);
    switch (mode) {
        case CombineModeReplace:
            // Only the layers set on the graphics are replaced; baseClip still applies.
            g->clip = {ClipLayer{{poly}}};
            break;
        case CombineModeIntersect:
            g->clip.push_back(ClipLayer{{poly}});
            break;
        case CombineModeExclude:
            // The rectangle lies inside the huge square, so its points are covered twice and fall
            // outside under the even-odd rule, while the rest stays inside.
            g->clip.push_back(ClipLayer{{Everywhere(), poly}});
            break;
        // With no layer yet the clip is everything, so the result is everything but the rectangle,
        // the same layer as for Exclude.
        case CombineModeXor:
            // Even-odd filling makes a symmetric difference within one layer; across
            // several intersected layers it cannot be written this way.
            if (g->clip.empty())
                g->clip.push_back(ClipLayer{{Everywhere(), poly}});
            else if (g->clip.size() == 1)
                g->clip[0].polygons.push_back(poly);
            else
                return NotImplemented;
            break;
        case CombineModeUnion:
            if (!g->clip.empty()) return NotImplemented;
            break;  // everything united with anything stays everything
        default:
            return NotImplemented;
    }
    g->ApplyClip();
    return Ok;
}

Status GdipSetClipRectI(GpGraphics* g, INT x, INT y, INT width, INT height, CombineMode mode) {
    return GdipSetClipRect(g, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                           static_cast<REAL>(height), mode);
}

Status GdipResetClip(GpGraphics* g) {
    if (!g) return InvalidParameter;
    g->clip.clear();
    g->ApplyClip();
    return Ok;
}

// cairo_in_clip reads its point through the context's matrix. The point is therefore transformed
// here and the matrix set to identity, so that a matrix left by earlier drawing cannot move it.
Status GdipIsVisiblePoint(GpGraphics* g, REAL x, REAL y, BOOL* visible) {
    if (!g || !visible) return InvalidParameter;
    double px = x, py = y;
    cairo_matrix_t m = DeviceMatrix(g);
    cairo_matrix_transform_point(&m, &px, &py);
    cairo_identity_matrix(g->cr);
    *visible = cairo_in_clip(g->cr, px, py) ? TRUE : FALSE;
    return Ok;
}

Status GdipCreateImageAttributes(GpImageAttributes** attributes) {
    if (!attributes) return InvalidParameter;
    *attributes = new (std::nothrow) GpImageAttributes();
    return *attributes ? Ok : OutOfMemory;
}

Status GdipDisposeImageAttributes(GpImageAttributes* attributes) {
    if (!attributes) return InvalidParameter;
    delete attributes;
    return Ok;
}

Status GdipSetImageAttributesWrapMode(GpImageAttributes* attributes, WrapMode wrap, ARGB, BOOL) {
    if (!attributes || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
    // WrapModeTile is 0, so a separate flag is needed to tell a chosen tile mode from none.
    // Without a chosen mode, drawing adds nothing outside the source.
    attributes->data.wrapSet = true;
    attributes->data.wrap = wrap;
    return Ok;
}

// Default and bitmap adjustments share one matrix, so the later call wins. The matrix is copied
// and the caller's may go away. Disabling needs no matrix.
Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* colorMatrix, const ColorMatrix*,
                                         ColorMatrixFlags flags) {
    if (!attributes || (enable && !colorMatrix)) return InvalidParameter;
    if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return NotImplemented;
    if (flags != ColorMatrixFlagsDefault) return NotImplemented;
    attributes->data.matrixSet = enable != FALSE;
    if (enable) attributes->data.matrix = *colorMatrix;
    return Ok;
}

// All the image drawing calls end here. It picks a source surface, maps the destination rectangle
// onto it through a pattern, and fills that rectangle under the world transform and clip.
Status GdipDrawImageRectRect(GpGraphics* g, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth,
                             REAL dstheight, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                             GpUnit srcUnit, const GpImageAttributes* attributes, DrawImageAbort, void*) {
    if (!g || !image) return InvalidParameter;
    if (srcUnit != UnitPixel) return NotImplemented;
    Bitmap* b = AsBitmap(image);
    if (b->locked) return ObjectBusy;
    // An empty area is a success that draws nothing, and leaving here also keeps the divisions for
    // kx and ky from dividing by zero.
    if (srcwidth == 0 || srcheight == 0 || dstwidth == 0 || dstheight == 0) return Ok;
    const ImageAttributesData* attrs = attributes ? &attributes->data : nullptr;

    // Source: the area itself when it is whole pixels inside the bitmap, so that the wrap
    // mode acts at the area's edges, not at the bitmap's.
    cairo_surface_t* source = nullptr;
    double sx = srcx, sy = srcy;
    bool whole = srcx == std::floor(srcx) && srcy == std::floor(srcy) && srcwidth == std::floor(srcwidth) &&
                 srcheight == std::floor(srcheight) && srcwidth > 0 && srcheight > 0 && srcx >= 0 &&
                 srcy >= 0 && srcx + srcwidth <= b->width && srcy + srcheight <= b->height;
    double alpha = 1;
    if (attrs && attrs->matrixSet) {
        alpha = AlphaOnlyFactor(attrs->matrix);
        if (alpha < 0) {
            // The converted copy already carries the matrix's alpha, so it is painted at full
            // strength.
            alpha = 1;
            // ApplyColorMatrix reads whole pixels without bounds checks, so a fractional or
            // overhanging area cannot be passed to it.
            if (!whole) return NotImplemented;
            source = ApplyColorMatrix(b->surface, static_cast<int>(srcx), static_cast<int>(srcy),
                                      static_cast<int>(srcwidth), static_cast<int>(srcheight), attrs->matrix);
            if (!source) return OutOfMemory;
            // The copy holds just the area, so sampling starts at its own corner instead of srcx,
            // srcy.
            sx = sy = 0;
        }
    }
    if (!source) {
        if (whole && !(srcx == 0 && srcy == 0 && srcwidth == b->width && srcheight == b->height)) {
            source = cairo_surface_create_for_rectangle(b->surface, srcx, srcy, srcwidth, srcheight);
            sx = sy = 0;
        } else {
            // Takes a reference so that the single destroy below is right for all three kinds of
            // source. The pattern keeps its own.
            source = cairo_surface_reference(b->surface);
        }
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    cairo_surface_destroy(source);
    cairo_pattern_set_extend(pattern, attrs && attrs->wrapSet ? ExtendFor(attrs->wrap) : CAIRO_EXTEND_NONE);
    // At equal sizes each pixel is copied as it is, without the softening a smoothing filter could
    // add.
    bool unscaled = std::fabs(srcwidth - dstwidth) < 1e-6 && std::fabs(srcheight - dstheight) < 1e-6;
    cairo_pattern_set_filter(pattern, unscaled ? CAIRO_FILTER_NEAREST : FilterFor(g->interpolation));
    cairo_matrix_t m;
    double kx = srcwidth / dstwidth, ky = srcheight / dstheight;
    // A pattern matrix runs from destination to source. For a separate source area 100 wide drawn
    // at x 50 with width 200, kx is 0.5 and the offset -25, so x 50 reads 0 and x 250 reads 100. A
    // negative destination width makes kx negative and mirrors the picture.
    cairo_matrix_init(&m, kx, 0, 0, ky, sx - dstx * kx, sy - dsty * ky);
    cairo_pattern_set_matrix(pattern, &m);

    // Must come before cairo_set_source, which fixes the pattern to the matrix in force at that
    // moment, and before the rectangle, as it clears the path.
    g->PrepareImages();
    cairo_set_source(g->cr, pattern);
    cairo_rectangle(g->cr, dstx, dsty, dstwidth, dstheight);
    if (alpha < 1) {
        // A fill takes no alpha, so the rectangle becomes a temporary clip and is painted with it;
        // the restore brings the former clip back.
        cairo_save(g->cr);
        cairo_clip(g->cr);
        cairo_paint_with_alpha(g->cr, alpha);
        cairo_restore(g->cr);
    } else {
        cairo_fill(g->cr);
    }
    cairo_pattern_destroy(pattern);
    return Ok;
}

Status GdipDrawImageRectRectI(GpGraphics* g, GpImage* image, INT dstx, INT dsty, INT dstwidth, INT dstheight,
                              INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                              const GpImageAttributes* attributes, DrawImageAbort callback,
                              void* callbackData) {
    return GdipDrawImageRectRect(g, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight,
                                 srcUnit, attributes, callback, callbackData);
}

Status GdipDrawImageRect(GpGraphics* g, GpImage* image, REAL x, REAL y, REAL width, REAL height) {
    // Checked here because the bitmap's size is read before the common call makes its own checks.
    if (!image) return InvalidParameter;
    Bitmap* b = AsBitmap(image);
    return GdipDrawImageRectRect(g, image, x, y, width, height, 0, 0, b->width, b->height, UnitPixel, nullptr,
                                 nullptr, nullptr);
}

Status GdipDrawImageRectI(GpGraphics* g, GpImage* image, INT x, INT y, INT width, INT height) {
    return GdipDrawImageRect(g, image, x, y, width, height);
}

// Draws at the bitmap's own pixel size, so source and destination match and the unscaled path is
// taken.
Status GdipDrawImageI(GpGraphics* g, GpImage* image, INT x, INT y) {
    if (!image) return InvalidParameter;
    Bitmap* b = AsBitmap(image);
    return GdipDrawImageRect(g, image, x, y, b->width, b->height);
}
