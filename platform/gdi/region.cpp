// Regions on cairo regions; polygons are filled row by row at pixel centres.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/internal.h"

using namespace vesk::gdi;

namespace {

// Keeps regions as cairo regions inside shared objects reached through HRGN handles. The creating
// functions build a cairo region and hand it to AddRegion; the others look the handle up with
// FindRegion and hold the shared pointer while they work. Polygons are first scan-converted into
// rectangles by RasterisePolygon. Functions that answer a region kind derive it from the rectangle
// count: none, one or several.
int Kind(const cairo_region_t* r) {
    if (cairo_region_is_empty(r)) return NULLREGION;
    return cairo_region_num_rectangles(r) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The new object takes over r, so callers must not destroy it after this call.
HRGN AddRegion(cairo_region_t* r) {
    return static_cast<HRGN>(AddObject(std::make_shared<RegionObj>(r)));
}

// Always stored with y0 < y1, whichever way the polygon ran; dir keeps the original direction,
// which the WINDING rule needs.
struct Edge {
    double x0, y0, x1, y1;
    int dir;  // +1 downwards, -1 upwards
};

// The pixels whose centres the polygon covers, as rectangles (rows of equal spans merged);
// null when that is too much work.
cairo_region_t* RasterisePolygon(const POINT* pts, int count, int mode) {
    std::vector<Edge> edges;
    double ymin = 1e300, ymax = -1e300;
    for (int i = 0; i < count; ++i) {
        const POINT& a = pts[i];
        // The modulo joins the last point back to the first, so callers need not repeat the
        // starting point.
        const POINT& b = pts[(i + 1) % count];
        // A horizontal edge crosses no row centre, and it would make the division by e->y1 - e->y0
        // below a division by zero.
        if (a.y == b.y) continue;
        Edge e = a.y < b.y ? Edge{double(a.x), double(a.y), double(b.x), double(b.y), 1}
                           : Edge{double(b.x), double(b.y), double(a.x), double(a.y), -1};
        edges.push_back(e);
        ymin = std::min(ymin, e.y0);
        ymax = std::max(ymax, e.y1);
    }
    // The work is one crossing per edge per row it spans; a polygon asking for more than a
    // window could ever need is refused rather than left to run for minutes.
    double crossings = 0;
    for (const Edge& e : edges) {
        // Only the part of the edge inside the row band costs anything. An edge from y 0 to 100
        // counts as 101, while 4096 edges spanning the whole band would come to about 268 million.
        double top = std::max(e.y0, -double(kPolygonRows)), bottom = std::min(e.y1, double(kPolygonRows));
        if (bottom > top) crossings += bottom - top + 1;
    }
    if (crossings > kMaxPolygonCrossings) {
        fprintf(stderr, "gdi: a polygon region of %.0f row crossings is beyond the %d allowed; refused\n",
                crossings, kMaxPolygonCrossings);
        return nullptr;
    }
    std::vector<cairo_rectangle_int_t> rects;
    if (!edges.empty()) {
        // Ordered by top, so next_edge only moves forward and each edge is activated once. The
        // active list points into this vector, which must not change from here on.
        std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });
        // The first row whose centre is at or below the polygon's top; row1 is the same for its
        // bottom and is exclusive. With ymin 2 and ymax 5 the rows are 2, 3 and 4, centres 2.5 to
        // 4.5.
        int row0 = static_cast<int>(std::max<double>(std::ceil(ymin - 0.5), -kPolygonRows));
        int row1 = static_cast<int>(std::min<double>(std::ceil(ymax - 0.5), kPolygonRows));
        std::vector<const Edge*> active;
        std::vector<std::pair<double, int>> xs;
        std::vector<std::pair<int, int>> spans, prev_spans;
        size_t next_edge = 0;
        int prev_top = row0;
        // Turns the open band, rows prev_top up to but not including bottom, into one rectangle
        // per span. It reads prev_spans and prev_top by reference, so it must run before they are
        // replaced.
        auto flush = [&](int bottom) {
            for (auto [l, r] : prev_spans)
                rects.push_back(cairo_rectangle_int_t{l, prev_top, r - l, bottom - prev_top});
        };
        for (int row = row0; row < row1; ++row) {
            double yc = row + 0.5;
            while (next_edge < edges.size() && edges[next_edge].y0 <= yc)
                active.push_back(&edges[next_edge++]);
            active.erase(
                std::remove_if(active.begin(), active.end(), [&](const Edge* e) { return e->y1 <= yc; }),
                active.end());
            xs.clear();
            for (const Edge* e : active) {
                if (e->y0 > yc) continue;
                // How far down the edge this row's centre lies, from 0 to 1, which gives the x
                // where the edge crosses it.
                double t = (yc - e->y0) / (e->y1 - e->y0);
                xs.emplace_back(e->x0 + t * (e->x1 - e->x0), e->dir);
            }
            // Crossings must run left to right, since the loop below adds up the winding as it
            // passes them.
            std::sort(xs.begin(), xs.end());
            spans.clear();
            int wind = 0;
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                // WINDING sums directions, ALTERNATE counts crossings. For two nested squares
                // drawn the same way the count runs 1, 2, 1: WINDING fills the inner square,
                // ALTERNATE leaves it as a hole.
                wind += mode == WINDING ? xs[i].second : 1;
                bool inside = mode == WINDING ? wind != 0 : (wind & 1) != 0;
                if (!inside) continue;
                // Rounds to the first pixel whose centre is at or right of the crossing; the right
                // end rounds alike and is exclusive. Crossings at 2.3 and 5.7 give 2 and 6, so
                // pixels 2 to 5. The clamp keeps far-off crossings within int range.
                double cl = std::clamp(std::ceil(xs[i].first - 0.5), -2.0 * kPolygonRows, 2.0 * kPolygonRows);
                double cr =
                    std::clamp(std::ceil(xs[i + 1].first - 0.5), -2.0 * kPolygonRows, 2.0 * kPolygonRows);
                int l = static_cast<int>(cl), r = static_cast<int>(cr);
                if (r <= l) continue;
                // Spans that touch or overlap are joined, so rows covering the same pixels compare
                // equal and can share a band.
                if (!spans.empty() && spans.back().second >= l) {
                    spans.back().second = std::max(spans.back().second, r);
                } else {
                    spans.emplace_back(l, r);
                }
            }
            // A band ends where the spans change. On the first change prev_spans is still empty,
            // so the flush adds nothing.
            if (spans != prev_spans) {
                flush(row);
                prev_spans = spans;
                prev_top = row;
            }
        }
        // The last band is still open when the loop ends; without this its rectangles would be
        // lost.
        flush(row1);
    }
    // A polygon covering no pixel centre gives an empty region here, not null, so callers can tell
    // it from a refusal.
    return cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
}

}  // namespace

// Coordinates are kept within this, so widths cannot overflow.
constexpr int kCoordLimit = 1 << 29;

// The widest possible difference between two clamped values is 2^30, which fits an int.
int ClampCoord(int v) {
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// Reversed sides are swapped, so (10, 10, 0, 0) gives the same region as (0, 0, 10, 10). Zero
// width or height still gives a handle, to an empty region.
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    left = ClampCoord(left);
    top = ClampCoord(top);
    right = ClampCoord(right);
    bottom = ClampCoord(bottom);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    cairo_rectangle_int_t r{left, top, right - left, bottom - top};
    return AddRegion(right > left && bottom > top ? cairo_region_create_rectangle(&r)
                                                  : cairo_region_create());
}

HRGN CreateRectRgnIndirect(const RECT* rc) {
    if (!rc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
    // Two points pass, but their two edges coincide, so the region comes out empty.
    if (!points || count < 2 || count > kMaxPolygonPoints || (fillMode != WINDING && fillMode != ALTERNATE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    cairo_region_t* r = RasterisePolygon(points, count, fillMode);
    if (!r) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AddRegion(r);
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    auto d = FindRegion(dst);
    auto a = FindRegion(src1);
    if (!d || !a) return ERROR;
    std::shared_ptr<RegionObj> b;
    // RGN_COPY never looks at src2, so that handle may be null or stale.
    if (mode != RGN_COPY) {
        b = FindRegion(src2);
        if (!b) return ERROR;
    }
    // The operation runs on a copy, so dst may also be src1 or src2, and a failure leaves dst as
    // it was.
    cairo_region_t* out = cairo_region_copy(a->region);
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    switch (mode) {
        case RGN_COPY:
            break;
        case RGN_AND:
            st = cairo_region_intersect(out, b->region);
            break;
        case RGN_OR:
            st = cairo_region_union(out, b->region);
            break;
        case RGN_XOR:
            st = cairo_region_xor(out, b->region);
            break;
        case RGN_DIFF:
            st = cairo_region_subtract(out, b->region);
            break;
        default:
            cairo_region_destroy(out);
            SetLastError(ERROR_INVALID_PARAMETER);
            return ERROR;
    }
    if (st != CAIRO_STATUS_SUCCESS) {
        cairo_region_destroy(out);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR;
    }
    // Only now does dst change. After the swap out holds its former region, which is then
    // released.
    std::swap(d->region, out);
    cairo_region_destroy(out);
    return Kind(d->region);
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
    auto r = FindRegion(rgn);
    return r && cairo_region_contains_point(r->region, x, y);
}

BOOL RectInRegion(HRGN rgn, const RECT* rc) {
    auto r = FindRegion(rgn);
    if (!r || !rc || IsRectEmpty(rc)) return FALSE;
    cairo_rectangle_int_t box{rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top};
    // Partial overlap is enough: only a rectangle wholly outside the region answers FALSE.
    return cairo_region_contains_rectangle(r->region, &box) != CAIRO_REGION_OVERLAP_OUT;
}

int GetRgnBox(HRGN rgn, RECT* out) {
    auto r = FindRegion(rgn);
    if (!r || !out) return ERROR;
    // An empty region still fills out, with zeros, so the caller never reads stale values after
    // NULLREGION.
    if (cairo_region_is_empty(r->region)) {
        *out = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    cairo_rectangle_int_t e;
    cairo_region_get_extents(r->region, &e);
    *out = RECT{e.x, e.y, e.x + e.width, e.y + e.height};
    return Kind(r->region);
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
    auto r = FindRegion(rgn);
    if (!r) return ERROR;
    cairo_region_translate(r->region, dx, dy);
    return Kind(r->region);
}

// Compares the areas, not the handles; an unknown handle equals nothing, not even itself.
BOOL EqualRgn(HRGN a, HRGN b) {
    auto ra = FindRegion(a);
    auto rb = FindRegion(b);
    return ra && rb && cairo_region_equal(ra->region, rb->region);
}

// Replaces the area inside the existing object, so the handle stays valid. Sides are clamped and
// ordered as in CreateRectRgn.
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
    auto r = FindRegion(rgn);
    if (!r) return FALSE;
    left = ClampCoord(left);
    top = ClampCoord(top);
    right = ClampCoord(right);
    bottom = ClampCoord(bottom);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    cairo_rectangle_int_t box{left, top, right - left, bottom - top};
    cairo_region_destroy(r->region);
    r->region = right > left && bottom > top ? cairo_region_create_rectangle(&box) : cairo_region_create();
    return TRUE;
}
