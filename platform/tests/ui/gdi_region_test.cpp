// Regions: rectangles, rasterised polygons, combining, hit tests.
#include <gtest/gtest.h>

#include <vector>

#include "platform/base/error.h"
#include "platform/gdi/gdi.h"

namespace {

// The region's pixels in a w x h box as rows of '#' and '.'.
std::string Picture(HRGN rgn, int w, int h) {
    std::string out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) out += PtInRegion(rgn, x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}

TEST(GdiRegion, PolygonsCoverThePixelsWhoseCentresLieInside) {
    // A triangle: a pixel is in when its centre (x + 0.5, y + 0.5) is inside; centres on the
    // slanted edge are out.
    const POINT tri[] = {{0, 0}, {6, 0}, {0, 6}};
    HRGN t = CreatePolygonRgn(tri, 3, WINDING);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Picture(t, 7, 7),
              "#####..\n"
              "####...\n"
              "###....\n"
              "##.....\n"
              "#......\n"
              ".......\n"
              ".......\n");
    RECT box{};
    EXPECT_EQ(GetRgnBox(t, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(box.bottom, 5);
    DeleteObject(t);

    // A self-overlapping outline (the square traced twice): WINDING fills the overlap,
    // ALTERNATE leaves it out.
    const POINT twice[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}};
    HRGN w = CreatePolygonRgn(twice, 8, WINDING);
    HRGN a = CreatePolygonRgn(twice, 8, ALTERNATE);
    EXPECT_TRUE(PtInRegion(w, 2, 2));
    EXPECT_FALSE(PtInRegion(a, 2, 2));
    DeleteObject(w);
    DeleteObject(a);

    // A five-pointed star: the centre is wound twice.
    const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    HRGN sw = CreatePolygonRgn(star, 5, WINDING);
    HRGN sa = CreatePolygonRgn(star, 5, ALTERNATE);
    EXPECT_TRUE(PtInRegion(sw, 10, 10));
    EXPECT_FALSE(PtInRegion(sa, 10, 10));
    EXPECT_TRUE(PtInRegion(sa, 10, 3));  // a point of the star
    EXPECT_FALSE(PtInRegion(sw, 1, 18));
    DeleteObject(sw);
    DeleteObject(sa);
}

TEST(GdiRegion, CombineModesGiveTheSetOperations) {
    struct Case {
        int mode;
        bool in_a_only, in_both, in_b_only;
        int kind;
    };
    const Case cases[] = {
        {RGN_AND, false, true, false, SIMPLEREGION},   {RGN_OR, true, true, true, COMPLEXREGION},
        {RGN_DIFF, true, false, false, COMPLEXREGION}, {RGN_XOR, true, false, true, COMPLEXREGION},
        {RGN_COPY, true, true, false, SIMPLEREGION},
    };
    for (const Case& c : cases) {
        HRGN a = CreateRectRgn(0, 0, 10, 10);
        HRGN b = CreateRectRgn(5, 5, 15, 15);
        HRGN out = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind) << c.mode;
        EXPECT_EQ(PtInRegion(out, 2, 2) != 0, c.in_a_only) << c.mode;
        EXPECT_EQ(PtInRegion(out, 7, 7) != 0, c.in_both) << c.mode;
        EXPECT_EQ(PtInRegion(out, 12, 12) != 0, c.in_b_only) << c.mode;
        // The destination may be a source.
        EXPECT_EQ(CombineRgn(a, a, b, c.mode), c.kind) << c.mode;
        EXPECT_TRUE(EqualRgn(a, out)) << c.mode;
        DeleteObject(a);
        DeleteObject(b);
        DeleteObject(out);
    }
    HRGN a = CreateRectRgn(0, 0, 4, 4);
    HRGN empty = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(empty, a, a, RGN_DIFF), NULLREGION);
    RECT box{1, 1, 1, 1};
    EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
    EXPECT_TRUE(IsRectEmpty(&box));
    EXPECT_EQ(CombineRgn(empty, a, a, 99), ERROR);
    EXPECT_EQ(OffsetRgn(a, 10, 20), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(a, 13, 23));
    EXPECT_FALSE(PtInRegion(a, 3, 3));
    DeleteObject(a);
    DeleteObject(empty);
}

TEST(GdiRegion, BadPolygonsFailAndHugeCoordinatesStayBounded) {
    const POINT one[] = {{1, 1}};
    SetLastError(0);
    EXPECT_EQ(CreatePolygonRgn(one, 0, WINDING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreatePolygonRgn(one, 1, WINDING), nullptr);
    EXPECT_EQ(CreatePolygonRgn(nullptr, 3, WINDING), nullptr);
    const POINT tri[] = {{0, 0}, {5, 0}, {0, 5}};
    EXPECT_EQ(CreatePolygonRgn(tri, 3, 7), nullptr);
    // A line is a polygon with no inside.
    const POINT line[] = {{0, 0}, {9, 9}};
    HRGN l = CreatePolygonRgn(line, 2, WINDING);
    ASSERT_NE(l, nullptr);
    RECT box{};
    EXPECT_EQ(GetRgnBox(l, &box), NULLREGION);
    DeleteObject(l);
    // Coordinates far outside any screen: filled only within the rows the layer covers, quickly.
    const POINT huge[] = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}};
    HRGN h = CreatePolygonRgn(huge, 3, WINDING);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(PtInRegion(h, 0, 0));
    EXPECT_NE(GetRgnBox(h, &box), NULLREGION);
    EXPECT_GE(box.top, -kPolygonRows);
    EXPECT_LE(box.bottom, kPolygonRows);
    DeleteObject(h);
    // A zigzag of 4096 points from top to bottom of that range: too much work, refused at once.
    std::vector<POINT> zigzag;
    for (int i = 0; i < kMaxPolygonPoints; ++i) zigzag.push_back(POINT{i, i % 2 ? 30000 : -30000});
    SetLastError(0);
    EXPECT_EQ(CreatePolygonRgn(zigzag.data(), static_cast<int>(zigzag.size()), WINDING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreatePolygonRgn(zigzag.data(), kMaxPolygonPoints + 1, WINDING), nullptr);
    HRGN r = CreateRectRgn(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    EXPECT_TRUE(PtInRegion(r, 0, 0));
    DeleteObject(r);
    EXPECT_FALSE(PtInRegion(nullptr, 0, 0));
}

}  // namespace
