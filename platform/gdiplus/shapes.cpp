// Shapes and paths: rectangles, ellipses, arcs, polygons, lines; paths with text outlines.
#include <cmath>
#include <new>

#include "platform/gdiplus/internal.h"

namespace vesk::gdiplus {
namespace {

// A context for building paths outside any Graphics. Its surface is unbounded: pango
// leaves out glyphs that lie outside the clip, which a small surface would have.
struct Scratch {
    Scratch() {
        surface = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
        cr = cairo_create(surface);
    }
    // The context holds its own reference on the surface, so both have to be released here. A
    // copied Scratch would release them twice, so each one stays a local of a single call.
    ~Scratch() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

// Appends the path built on cr to the figures already in path, so successive add calls accumulate.
// Coordinates are read in the user space current at this moment, which is why the helpers restore
// their scaling first. If cr is in an error state the copied path carries that status and path
// stays unchanged; the copy is destroyed in both cases.
void TakePath(cairo_t* cr, GpPath* path) {
    cairo_path_t* p = cairo_copy_path(cr);
    if (p->status == CAIRO_STATUS_SUCCESS)
        path->data.insert(path->data.end(), p->data, p->data + p->num_data);
    cairo_path_destroy(p);
}

// The point of an ellipse at a true angle (degrees, clockwise) as the parameter of its
// circle, so that arcs of flat ellipses end where the angle points.
double ParametricAngle(double degrees, double a, double b) {
    // For a = 2, b = 1 and 45 degrees the first term is atan2(0.707, 0.354), about 63.4 degrees;
    // the point (2 cos, sin) of that is (0.894, 0.894), which does lie at 45. atan2 loses whole
    // turns, so the rounded term adds them back: 450 degrees becomes 90 plus one turn. That keeps
    // an end angle past 360 above its start. A zero radius would divide by zero, so the plain
    // angle is returned.
    double t = degrees * M_PI / 180.0;
    if (a <= 0 || b <= 0) return t;
    return std::atan2(std::sin(t) / b, std::cos(t) / a) +
           std::round((t - std::atan2(std::sin(t), std::cos(t))) / (2 * M_PI)) * 2 * M_PI;
}

// Draws a unit circle under a scaled matrix. The path outlives cairo_restore while the scaling
// does not, so a later stroke has an even width all round instead of one stretched with the
// ellipse. The new sub-path prevents a line from an earlier current point to the circle's start.
void EllipsePath(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

// Angles grow clockwise because y points down. Both ends go through ParametricAngle, and the sign
// of sweep selects the cairo call that runs in that direction. Start 350 and sweep 20 give an end
// of 370, not 10, so the arc covers 20 degrees.
void ArcPath(cairo_t* cr, double x, double y, double w, double h, double start, double sweep) {
    double a = w / 2, b = h / 2;
    double t0 = ParametricAngle(start, a, b);
    double t1 = ParametricAngle(start + sweep, a, b);
    // A sweep of a full turn or more is drawn as exactly one turn in its direction; 400 and 360
    // give the same closed ellipse.
    if (std::fabs(sweep) >= 360) t1 = t0 + (sweep > 0 ? 2 * M_PI : -2 * M_PI);
    cairo_save(cr);
    cairo_translate(cr, x + a, y + b);
    cairo_scale(cr, a, b);
    cairo_new_sub_path(cr);
    if (sweep >= 0)
        cairo_arc(cr, 0, 0, 1, t0, t1 < t0 ? t1 + 2 * M_PI : t1);
    else
        cairo_arc_negative(cr, 0, 0, 1, t0, t1 > t0 ? t1 - 2 * M_PI : t1);
    cairo_restore(cr);
}

// Shared body of the fill calls: build adds the figures to the prepared context. The pattern is
// made first, so a brush that yields none leaves the graphics untouched. PrepareShapes has to come
// before build, since points are transformed as they are added.
template <class Build>
Status Fill(GpGraphics* g, const GpBrush* brush, FillMode mode, Build build) {
    if (!g || !brush) return InvalidParameter;
    cairo_pattern_t* pattern = MakePattern(brush);
    if (!pattern) return InvalidParameter;
    g->PrepareShapes();
    build(g->cr);
    cairo_set_fill_rule(g->cr,
                        mode == FillModeAlternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // Brush coordinates are world coordinates, without the pixel offset of shapes.
    cairo_matrix_t shapes, world;
    cairo_get_matrix(g->cr, &shapes);
    world = shapes;
    // x0 and y0 are the translation in device units, so the offset is taken off in pixels whatever
    // the scale.
    world.x0 -= g->ShapeOffset();
    world.y0 -= g->ShapeOffset();
    cairo_set_matrix(g->cr, &world);
    // cairo ties a pattern to the matrix in force when it becomes the source. The world matrix is
    // therefore set just for this call, and the shape matrix is put back afterwards.
    cairo_set_source(g->cr, pattern);
    cairo_set_matrix(g->cr, &shapes);
    // cairo_fill also clears the path, so the next shape starts empty. The context keeps its own
    // reference to the pattern, and ours is dropped below.
    cairo_fill(g->cr);
    cairo_pattern_destroy(pattern);
    return Ok;
}

// Shared body of the outline calls. All line settings are written on each call, because the
// context would otherwise keep those of the previous stroke.
template <class Build>
Status Stroke(GpGraphics* g, const GpPen* pen, Build build) {
    if (!g || !pen) return InvalidParameter;
    g->PrepareShapes();
    build(g->cr);
    double width = pen->width;
    if (width <= 0) {
        // Width 0: one device pixel, whatever the transform.
        double dx = 1, dy = 0;
        // Turns one device pixel into user units: under a scale of 4 the distance is 0.25, which
        // the stroke scales back up to 1 pixel.
        cairo_device_to_user_distance(g->cr, &dx, &dy);
        width = std::hypot(dx, dy);
    }
    cairo_set_line_width(g->cr, width);
    cairo_set_line_join(g->cr, pen->join == LineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                               : pen->join == LineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(g->cr, 10);
    cairo_set_line_cap(g->cr, CAIRO_LINE_CAP_BUTT);
    ARGB c = pen->color;
    // The colour is split as alpha, red, green, blue from the top byte down, not premultiplied:
    // 0x80FF0000 gives red 1.0 and alpha 128 / 255, about 0.5.
    cairo_set_source_rgba(g->cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                          (c >> 24) / 255.0);
    cairo_stroke(g->cr);
    return Ok;
}

}  // namespace

// Replays stored figures through the current transform of cr. The cairo_path_t merely points into
// the vector, and cairo only reads it; it must not go to cairo_path_destroy, because the vector
// owns the memory.
void AppendPath(cairo_t* cr, const GpPath& path) {
    if (path.data.empty()) return;
    cairo_path_t p{CAIRO_STATUS_SUCCESS, const_cast<cairo_path_data_t*>(path.data.data()),
                   static_cast<int>(path.data.size())};
    cairo_append_path(cr, &p);
}

}  // namespace vesk::gdiplus

using namespace vesk::gdiplus;

Status GdipFillRectangle(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
    return Fill(g, brush, FillModeWinding, [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}
Status GdipFillRectangleI(GpGraphics* g, GpBrush* brush, INT x, INT y, INT width, INT height) {
    return GdipFillRectangle(g, brush, x, y, width, height);
}
Status GdipDrawRectangle(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
    return Stroke(g, pen, [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}
Status GdipDrawRectangleI(GpGraphics* g, GpPen* pen, INT x, INT y, INT width, INT height) {
    return GdipDrawRectangle(g, pen, x, y, width, height);
}
Status GdipFillEllipse(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
    // An empty ellipse draws nothing but still reports missing arguments. It must not reach
    // EllipsePath, where a scale of 0 would put the context into an error state.
    if (width <= 0 || height <= 0) return g && brush ? Ok : InvalidParameter;
    return Fill(g, brush, FillModeWinding, [&](cairo_t* cr) { EllipsePath(cr, x, y, width, height); });
}
Status GdipFillEllipseI(GpGraphics* g, GpBrush* brush, INT x, INT y, INT width, INT height) {
    return GdipFillEllipse(g, brush, x, y, width, height);
}
Status GdipDrawEllipse(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
    if (width <= 0 || height <= 0) return g && pen ? Ok : InvalidParameter;
    return Stroke(g, pen, [&](cairo_t* cr) { EllipsePath(cr, x, y, width, height); });
}
Status GdipDrawEllipseI(GpGraphics* g, GpPen* pen, INT x, INT y, INT width, INT height) {
    return GdipDrawEllipse(g, pen, x, y, width, height);
}
Status GdipDrawArc(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                   REAL sweepAngle) {
    if (width <= 0 || height <= 0) return g && pen ? Ok : InvalidParameter;
    return Stroke(g, pen, [&](cairo_t* cr) { ArcPath(cr, x, y, width, height, startAngle, sweepAngle); });
}
Status GdipDrawArcI(GpGraphics* g, GpPen* pen, INT x, INT y, INT width, INT height, REAL startAngle,
                    REAL sweepAngle) {
    return GdipDrawArc(g, pen, x, y, width, height, startAngle, sweepAngle);
}
Status GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    return Stroke(g, pen, [&](cairo_t* cr) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
    });
}
Status GdipFillPolygon(GpGraphics* g, GpBrush* brush, const GpPointF* points, INT count,
                       GpFillMode fillMode) {
    if (!points || count < 0) return InvalidParameter;
    return Fill(g, brush, fillMode, [&](cairo_t* cr) {
        // With no current point the first cairo_line_to acts as a move, so no separate start is
        // needed. A count of 0 adds nothing.
        for (INT i = 0; i < count; ++i) cairo_line_to(cr, points[i].X, points[i].Y);
        cairo_close_path(cr);
    });
}
Status GdipFillPolygonI(GpGraphics* g, GpBrush* brush, const GpPoint* points, INT count,
                        GpFillMode fillMode) {
    // Checked before the loop reads the points; GdipFillPolygon would check too late.
    if (!points || count < 0) return InvalidParameter;
    std::vector<GpPointF> f;
    for (INT i = 0; i < count; ++i)
        f.push_back({static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y)});
    return GdipFillPolygon(g, brush, f.data(), count, fillMode);
}

// The caller owns the new path and releases it with GdipDeletePath. On failure the output pointer
// is not written.
Status GdipCreatePath(GpFillMode fillMode, GpPath** path) {
    if (!path) return InvalidParameter;
    auto* p = new (std::nothrow) GpPath();
    if (!p) return OutOfMemory;
    p->fillMode = fillMode;
    *path = p;
    return Ok;
}
Status GdipDeletePath(GpPath* path) {
    if (!path) return InvalidParameter;
    delete path;
    return Ok;
}
Status GdipResetPath(GpPath* path) {
    if (!path) return InvalidParameter;
    path->data.clear();
    // A reset also returns the fill mode to alternate, even for a path created with winding.
    path->fillMode = FillModeAlternate;
    return Ok;
}
Status GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
    if (!path) return InvalidParameter;
    Scratch s;
    cairo_rectangle(s.cr, x, y, width, height);
    TakePath(s.cr, path);
    return Ok;
}
Status GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
    if (!path) return InvalidParameter;
    Scratch s;
    EllipsePath(s.cr, x, y, width, height);
    TakePath(s.cr, path);
    return Ok;
}

Status GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                         REAL emSize, const GpRectF* layoutRect, const GpStringFormat* format) {
    if (!path || !text || !family || !layoutRect || emSize <= 0) return InvalidParameter;
    // The font exists just for this call. Its pixel size is emSize itself, so the outlines come
    // out in the path's own units with no conversion from points.
    GpFont font;
    font.family = family->name;
    font.emSize = font.pixels = emSize;
    font.style = style;
    Scratch s;
    TextLayout layout;
    if (!LayOutText(s.cr, text, length, font, *layoutRect, format, layout)) return InvalidParameter;
    // Pango puts the layout's top-left corner at the current point, so the aligned position is set
    // before the outlines are added.
    cairo_move_to(s.cr, layout.x, layout.y);
    pango_cairo_layout_path(s.cr, layout.layout);
    TakePath(s.cr, path);
    return Ok;
}

Status GdipAddPathStringI(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                          REAL emSize, const GpRect* layoutRect, const GpStringFormat* format) {
    if (!layoutRect) return InvalidParameter;
    GpRectF r{static_cast<REAL>(layoutRect->X), static_cast<REAL>(layoutRect->Y),
              static_cast<REAL>(layoutRect->Width), static_cast<REAL>(layoutRect->Height)};
    return GdipAddPathString(path, text, length, family, style, emSize, &r, format);
}

Status GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const void* matrix, const GpPen* pen) {
    if (!path || !bounds) return InvalidParameter;
    if (matrix) return NotImplemented;
    Scratch s;
    AppendPath(s.cr, *path);
    double x1, y1, x2, y2;
    // A pen widens the bounds by half its width on each side: a 10 x 10 rectangle at the origin
    // with a pen of 2 gives (-1, -1, 12, 12). Without a pen, or with width 0, the bare outline is
    // measured, and an empty path gives all zeros.
    if (pen && pen->width > 0) {
        cairo_set_line_width(s.cr, pen->width);
        cairo_stroke_extents(s.cr, &x1, &y1, &x2, &y2);
    } else {
        cairo_path_extents(s.cr, &x1, &y1, &x2, &y2);
    }
    *bounds = {static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2 - x1),
               static_cast<REAL>(y2 - y1)};
    return Ok;
}

Status GdipDrawPath(GpGraphics* g, GpPen* pen, GpPath* path) {
    if (!path) return InvalidParameter;
    return Stroke(g, pen, [&](cairo_t* cr) { AppendPath(cr, *path); });
}

Status GdipFillPath(GpGraphics* g, GpBrush* brush, GpPath* path) {
    if (!path) return InvalidParameter;
    // The path's own fill mode decides whether overlapping figures leave holes.
    return Fill(g, brush, path->fillMode, [&](cairo_t* cr) { AppendPath(cr, *path); });
}
