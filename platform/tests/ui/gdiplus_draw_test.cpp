// Drawing through the GDI+ calls, probed pixel by pixel on small bitmaps.
#include "platform/tests/ui/gdiplus_canvas.h"

#include "platform/gdiplus/internal.h"

using gdiplus_canvas::Canvas;
using gdiplus_canvas::Near;
using gdiplus_canvas::Picture;

namespace {

// All four are fully opaque, so their straight and premultiplied forms are equal and the tests can
// compare them exactly instead of through Near.
constexpr ARGB R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu, W = 0xFFFFFFFFu;

// A 4 x 4 picture of four 2 x 2 quadrants: red, green / blue, white.
GpBitmap* Quadrants() {
    // The list runs row by row, so index 10 is x 2, y 2 and falls in the white quadrant. The
    // caller owns the bitmap and disposes of it.
    return Picture(4, 4, {R, R, G, G, R, R, G, G, B, B, W, W, B, B, W, W});
}

}  // namespace

TEST(GdiplusDraw, BitmapFormatsPixelsAndLocks) {
    GpBitmap* b = Picture(2, 1, {0x80FF0000u, 0xFF00FF00u});
    PixelFormat f = 0;
    GdipGetImagePixelFormat(b, &f);
    EXPECT_EQ(f, PixelFormat32bppARGB);
    ARGB c = 0;
    GdipBitmapGetPixel(b, 0, 0, &c);
    // Half-transparent red may be rounded when it changes between straight and premultiplied form,
    // hence the tolerance of 1.
    EXPECT_TRUE(Near(c, 0x80FF0000u, 1));
    // The picture is 2 wide, so x may be 0 or 1; 2 is the first column outside.
    EXPECT_EQ(GdipBitmapGetPixel(b, 2, 0, &c), InvalidParameter);

    BitmapData premul{};
    // A null rectangle locks the whole bitmap. The requested format differs from the bitmap's own,
    // so the lock has to deliver converted pixels.
    ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &premul), Ok);
    EXPECT_EQ(premul.Width, 2u);
    uint32_t first = static_cast<uint32_t*>(premul.Scan0)[0];
    // Premultiplying scales red by alpha: 255 * 128 / 255 = 128, so FF becomes 80.
    EXPECT_TRUE(Near(first, 0x80800000u, 1));
    BitmapData again{};
    // While one lock is held, a second lock and a pixel read are both refused with WrongState. The
    // unlock below must therefore come before the write lock.
    EXPECT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &again), WrongState);
    EXPECT_EQ(GdipBitmapGetPixel(b, 0, 0, &c), WrongState);
    GdipBitmapUnlockBits(b, &premul);

    // A write lock in 24-bit RGB: three bytes a pixel, opaque afterwards.
    GpRect second{1, 0, 1, 1};
    BitmapData rgb{};
    ASSERT_EQ(
        GdipBitmapLockBits(b, &second, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB, &rgb),
        Ok);
    // The lock covers only pixel 1, so Scan0 points at that pixel and not at the start of the row.
    // The bytes lie in the order blue, green, red.
    auto* p = static_cast<uint8_t*>(rgb.Scan0);
    EXPECT_EQ(p[1], 255);            // green
    p[0] = 255, p[1] = 0, p[2] = 0;  // blue
    // The pixel can be read back only after the unlock. The 24-bit data carries no alpha, so the
    // result has to come out as opaque blue.
    GdipBitmapUnlockBits(b, &rgb);
    GdipBitmapGetPixel(b, 1, 0, &c);
    EXPECT_EQ(c, B);
    // The rectangle starts inside but ends at 1 + 2 = 3, past the width of 2. It is refused, not
    // cut to fit.
    GpRect outside{1, 0, 2, 1};
    EXPECT_EQ(GdipBitmapLockBits(b, &outside, ImageLockModeRead, PixelFormat32bppARGB, &rgb),
              InvalidParameter);
    GdipDisposeImage(b);

    GpBitmap* opaque = nullptr;
    // With a stride of 0 and no pixel data the library provides the memory itself. Such a bitmap
    // starts black, and reads as opaque because the format has no alpha.
    ASSERT_EQ(GdipCreateBitmapFromScan0(3, 3, 0, PixelFormat24bppRGB, nullptr, &opaque), Ok);
    GdipBitmapGetPixel(opaque, 1, 1, &c);
    EXPECT_EQ(c, 0xFF000000u);
    GdipDisposeImage(opaque);
    // A zero width and a pixel format that is not supported must both fail with a status.
    EXPECT_EQ(GdipCreateBitmapFromScan0(0, 3, 0, PixelFormat32bppARGB, nullptr, &opaque), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromScan0(3, 3, 0, 0x1234, nullptr, &opaque), InvalidParameter);
}

TEST(GdiplusDraw, SourceRectangleWithTileFlipKeepsEdgesClean) {
    GpBitmap* img = Quadrants();
    GpImageAttributes* flip = nullptr;
    GdipCreateImageAttributes(&flip);
    // With a mirrored wrap, a sample past the edge of the source area finds the same edge pixel
    // again, not transparency or the next quadrant.
    GdipSetImageAttributesWrapMode(flip, WrapModeTileFlipXY, 0, FALSE);
    {
        // The green quadrant stretched to 8 x 8: every pixel green, even at the edges where
        // bilinear sampling reaches past the source area.
        Canvas c(8, 8);
        GdipSetInterpolationMode(c.g, InterpolationModeBilinear);
        // The half offset samples at pixel centres. The picture is enlarged 4 times, so column 0
        // reads at 2 + 0.5 / 4 = 2.125, left of the first source centre at 2.5. Bilinear filtering
        // then needs a neighbour from outside the area, which is the case under test.
        GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
        ASSERT_EQ(GdipDrawImageRectRectI(c.g, img, 0, 0, 8, 8, 2, 0, 2, 2, UnitPixel, flip, nullptr, nullptr),
                  Ok);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, y), G) << x << "," << y;
    }
    {
        // Without the wrap mode the edges fade into transparency, as the API does.
        Canvas c(8, 8);
        ASSERT_EQ(
            GdipDrawImageRectRectI(c.g, img, 0, 0, 8, 8, 2, 0, 2, 2, UnitPixel, nullptr, nullptr, nullptr),
            Ok);
        // Only a loss of opacity is required at the corner, not an exact amount. The pixel at (4,
        // 4) maps to the middle of the quadrant, where all neighbours are green.
        EXPECT_LT(c.Alpha(0, 0), 255);
        EXPECT_EQ(c.At(4, 4), G);
    }
    {
        // An unscaled copy of the blue quadrant to (1, 1), nothing else touched.
        Canvas c(4, 4);
        // The target covers x 1..2 and y 1..2, so (0, 0) and (3, 3) lie just outside its opposite
        // corners and must stay transparent.
        GdipDrawImageRectRectI(c.g, img, 1, 1, 2, 2, 0, 2, 2, 2, UnitPixel, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.At(1, 1), B);
        EXPECT_EQ(c.At(2, 2), B);
        EXPECT_EQ(c.At(0, 0), 0u);
        EXPECT_EQ(c.At(3, 3), 0u);
    }
    // A missing graphics is reported through the status.
    EXPECT_EQ(
        GdipDrawImageRectRectI(nullptr, img, 0, 0, 1, 1, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr),
        InvalidParameter);
    GdipDisposeImageAttributes(flip);
    GdipDisposeImage(img);
}

TEST(GdiplusDraw, TextureTilesFromItsTranslation) {
    GpBitmap* img = Picture(2, 1, {R, G});
    const struct {
        WrapMode wrap;
        std::vector<ARGB> row;  // pixels 0..5 of a fill of (0, 0, 6, 1), texture moved right by 1
    } cases[] = {
        {WrapModeTile, {G, R, G, R, G, R}},
        {WrapModeTileFlipX, {R, R, G, G, R, R}},
        {WrapModeTileFlipXY, {R, R, G, G, R, R}},
    };
    for (const auto& k : cases) {
        GpTexture* t = nullptr;
        ASSERT_EQ(GdipCreateTexture(img, k.wrap, &t), Ok);
        // Moving the texture right by 1 makes pixel x read texture column x - 1. Pixel 0 reads
        // column -1: plain tiling wraps it to column 1, green, while the mirrored tile to the left
        // shows column 0, red.
        GdipTranslateTextureTransform(t, 1, 0, MatrixOrderPrepend);
        Canvas c(6, 1);
        // The half offset lines pixel centres up with texture pixel centres, so no colours mix and
        // the rows can be compared exactly.
        GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
        ASSERT_EQ(GdipFillRectangleI(c.g, t, 0, 0, 6, 1), Ok);
        for (int x = 0; x < 6; ++x) EXPECT_EQ(c.At(x, 0), k.row[x]) << "wrap " << k.wrap << " x " << x;
        GdipDeleteBrush(t);
    }
    // A texture of a source area tiles only that area.
    GpBitmap* quad = Quadrants();
    GpTexture* t = nullptr;
    // The area is the white quadrant. A 5 x 5 fill needs more than two tiles each way, so any
    // colour leaking in from the other quadrants would show.
    ASSERT_EQ(GdipCreateTexture2I(quad, WrapModeTile, 2, 2, 2, 2, &t), Ok);
    Canvas c(5, 5);
    GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
    GdipFillRectangleI(c.g, t, 0, 0, 5, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(c.At(x, y), W);
    GdipDeleteBrush(t);
    // 3 + 2 = 5 reaches past the 4-pixel picture, so the area is refused.
    EXPECT_EQ(GdipCreateTexture2I(quad, WrapModeTile, 3, 3, 2, 2, &t), InvalidParameter);
    GdipDisposeImage(quad);
    GdipDisposeImage(img);
}

TEST(GdiplusDraw, ColorMatrixScalesAlphaOrMixesColours) {
    GpBitmap* img = Picture(2, 2, {R, R, R, R});
    ColorMatrix m{};
    // The identity matrix leaves colours unchanged, so the next line's factor on alpha is the only
    // effect.
    for (int i = 0; i < 5; ++i) m.m[i][i] = 1;
    m.m[3][3] = 0.5f;
    GpImageAttributes* a = nullptr;
    GdipCreateImageAttributes(&a);
    ASSERT_EQ(GdipSetImageAttributesColorMatrix(a, ColorAdjustTypeDefault, TRUE, &m, nullptr,
                                                ColorMatrixFlagsDefault),
              Ok);
    {
        Canvas c(2, 2);
        GdipDrawImageRectRectI(c.g, img, 0, 0, 2, 2, 0, 0, 2, 2, UnitPixel, a, nullptr, nullptr);
        // Alpha becomes 255 * 0.5 = 127.5, which may round either way, hence the tolerance of 1.
        EXPECT_TRUE(Near(c.At(0, 0), 0x80FF0000u, 1)) << std::hex << c.At(0, 0);
    }
    {
        Canvas c(2, 2, W);
        GdipDrawImageRectRectI(c.g, img, 0, 0, 2, 2, 0, 0, 2, 2, UnitPixel, a, nullptr, nullptr);
        // Over white, red stays at 255, while green and blue keep half of the background, about
        // 127.
        EXPECT_TRUE(Near(c.At(1, 1), 0xFFFF7F7Fu, 1)) << std::hex << c.At(1, 1);
    }
    // Red into blue, through the general path.
    ColorMatrix swap{};
    // Rows are the source channels and columns the results: [0][2] sends red to blue and [2][0]
    // sends blue to red. Setting this matrix replaces the alpha one on the same attributes.
    swap.m[0][2] = 1, swap.m[1][1] = 1, swap.m[2][0] = 1, swap.m[3][3] = 1, swap.m[4][4] = 1;
    GdipSetImageAttributesColorMatrix(a, ColorAdjustTypeDefault, TRUE, &swap, nullptr,
                                      ColorMatrixFlagsDefault);
    Canvas c(2, 2);
    GdipDrawImageRectRectI(c.g, img, 0, 0, 2, 2, 0, 0, 2, 2, UnitPixel, a, nullptr, nullptr);
    EXPECT_EQ(c.At(0, 1), B);
    GdipDisposeImageAttributes(a);
    GdipDisposeImage(img);
}

TEST(GdiplusDraw, LinearGradientRunsAndTiles) {
    GpRect r{0, 0, 10, 1};
    GpLineGradient* grad = nullptr;
    ASSERT_EQ(GdipCreateLineBrushFromRectI(&r, R, B, LinearGradientModeHorizontal, WrapModeTile, &grad), Ok);
    Canvas c(20, 1);
    GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
    GdipFillRectangleI(c.g, grad, 0, 0, 20, 1);
    auto red = [&](int x) { return static_cast<int>((c.At(x, 0) >> 16) & 255); };
    auto blue = [&](int x) { return static_cast<int>(c.At(x, 0) & 255); };
    // Pixel 0 is sampled at 0.5 of 10, so red is about 255 * 0.95 = 242. Each further pixel loses
    // about 25, which makes the strict fall below hold.
    EXPECT_GT(red(0), 230);
    EXPECT_GT(blue(9), 230);
    for (int x = 1; x < 10; ++x) EXPECT_LT(red(x), red(x - 1));
    EXPECT_GT(red(10), 230);  // the second tile starts over
    // The brush repeats every 10 pixels, so pixel 15 matches pixel 5.
    EXPECT_NEAR(red(15), red(5), 1);
    GdipDeleteBrush(grad);

    // Vertical, and the corners of a forward diagonal.
    GpRect sq{0, 0, 8, 8};
    ASSERT_EQ(GdipCreateLineBrushFromRectI(&sq, R, B, LinearGradientModeVertical, WrapModeTile, &grad), Ok);
    Canvas v(8, 8);
    GdipSetPixelOffsetMode(v.g, PixelOffsetModeHalf);
    GdipFillRectangleI(v.g, grad, 0, 0, 8, 8);
    // A vertical gradient does not change along a row.
    EXPECT_EQ(v.At(0, 2), v.At(7, 2));
    EXPECT_GT((v.At(3, 0) >> 16) & 255, (v.At(3, 7) >> 16) & 255);
    GdipDeleteBrush(grad);
    ASSERT_EQ(GdipCreateLineBrushFromRectI(&sq, R, B, LinearGradientModeForwardDiagonal, WrapModeTile, &grad),
              Ok);
    GdipFillRectangleI(v.g, grad, 0, 0, 8, 8);
    // Both corners are equally far along the diagonal, so they get the same mix. This fill fully
    // covers the vertical one on the same canvas, as both end colours are opaque.
    EXPECT_TRUE(Near(v.At(7, 0), v.At(0, 7), 2));
    EXPECT_GT((v.At(0, 0) >> 16) & 255, 200u);
    EXPECT_GT(v.At(7, 7) & 255, 200u);
    GdipDeleteBrush(grad);
    // Two equal points give the gradient no direction. Any failure status is accepted.
    GpPointF same{1, 1};
    EXPECT_NE(GdipCreateLineBrush(&same, &same, R, B, WrapModeTile, &grad), Ok);
}

TEST(GdiplusDraw, ClipReplaceExcludeAndXor) {
    GpSolidFill* red = nullptr;
    GdipCreateSolidFill(R, &red);
    Canvas c(12, 12);
    // Each call works on the clip left by the one before. Replace gives 1..8 both ways, Xor
    // punches out 3..4 because that square lies inside, and Exclude removes 6..7.
    ASSERT_EQ(GdipSetClipRectI(c.g, 1, 1, 8, 8, CombineModeReplace), Ok);
    ASSERT_EQ(GdipSetClipRectI(c.g, 3, 3, 2, 2, CombineModeXor), Ok);
    ASSERT_EQ(GdipSetClipRectI(c.g, 6, 6, 2, 2, CombineModeExclude), Ok);
    GdipFillRectangleI(c.g, red, -5, -5, 30, 30);
    // The probes sit on both sides of the borders: (8, 8) is the last pixel inside the clip and
    // (9, 9) the first outside.
    const struct {
        int x, y;
        bool painted;
    } probes[] = {{0, 0, false}, {1, 1, true}, {8, 8, true},  {9, 9, false}, {3, 3, false},
                  {4, 4, false}, {5, 5, true}, {6, 6, false}, {7, 7, false}, {2, 4, true}};
    for (const auto& p : probes) EXPECT_EQ(c.At(p.x, p.y) == R, p.painted) << p.x << "," << p.y;
    // Starting from TRUE means the check fails if the call leaves the value unwritten.
    BOOL visible = TRUE;
    GdipIsVisiblePoint(c.g, 3.5f, 3.5f, &visible);
    EXPECT_FALSE(visible);
    // Replace starts over; a reset clip paints everywhere.
    GdipSetClipRectI(c.g, 10, 10, 2, 2, CombineModeReplace);
    // Clear obeys the clip: only the new square turns blue, and (1, 1) keeps the red of the
    // earlier fill.
    GdipGraphicsClear(c.g, B);
    EXPECT_EQ(c.At(11, 11), B);
    EXPECT_EQ(c.At(1, 1), R);
    GdipResetClip(c.g);
    GdipGraphicsClear(c.g, G);
    EXPECT_EQ(c.At(3, 3), G);
    GdipDeleteBrush(red);
}

TEST(GdiplusDraw, TransformsModesAndShapes) {
    GpSolidFill* red = nullptr;
    GdipCreateSolidFill(R, &red);
    {
        // Rotated a quarter turn about (10, 0): the 4 x 2 bar stands at x 8..10, y 0..4.
        Canvas c(12, 6);
        GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
        // With prepending, the transform added last acts first: a point is rotated, then moved, so
        // (x, y) goes to (10 - y, x). The bar's corner (4, 2) lands at (8, 4).
        GdipTranslateWorldTransform(c.g, 10, 0, MatrixOrderPrepend);
        GdipRotateWorldTransform(c.g, 90, MatrixOrderPrepend);
        GdipFillRectangleI(c.g, red, 0, 0, 4, 2);
        EXPECT_EQ(c.At(8, 0), R);
        EXPECT_EQ(c.At(9, 3), R);
        EXPECT_EQ(c.At(10, 1), 0u);
        EXPECT_EQ(c.At(8, 4), 0u);
    }
    {
        // Without the half-pixel offset a one-pixel pen on whole coordinates is crisp.
        Canvas c(6, 6);
        GpPen* pen = nullptr;
        GdipCreatePen1(B, 1, UnitPixel, &pen);
        // Pixel centres lie on whole coordinates here, so a line at 0 spans -0.5 to 0.5 and fills
        // column 0 exactly. A width of 4 puts the right side on column 4, leaving (5, 5) outside.
        GdipDrawRectangleI(c.g, pen, 0, 0, 4, 4);
        EXPECT_EQ(c.At(0, 0), B);
        EXPECT_EQ(c.At(4, 2), B);
        EXPECT_EQ(c.At(2, 2), 0u);
        EXPECT_EQ(c.At(5, 5), 0u);
        GdipDeletePen(pen);
    }
    {
        // Anti-aliased edges are partly covered; without smoothing every pixel is all or none.
        for (SmoothingMode mode : {SmoothingModeNone, SmoothingModeAntiAlias}) {
            Canvas c(20, 20);
            GdipSetSmoothingMode(c.g, mode);
            GdipFillEllipseI(c.g, red, 2, 2, 15, 15);
            bool partial = false;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x) partial |= c.Alpha(x, y) != 0 && c.Alpha(x, y) != 255;
            EXPECT_EQ(partial, mode == SmoothingModeAntiAlias);
            EXPECT_EQ(c.At(10, 10), R);
            // The corner of the bounding box lies outside the ellipse in both modes.
            EXPECT_EQ(c.At(2, 2), 0u);
        }
    }
    {
        // Source copy replaces; source over blends.
        GpSolidFill* half = nullptr;
        GdipCreateSolidFill(0x800000FFu, &half);
        Canvas c(2, 1, R);
        GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
        GdipFillRectangleI(c.g, half, 0, 0, 1, 1);
        GdipSetCompositingMode(c.g, CompositingModeSourceCopy);
        GdipFillRectangleI(c.g, half, 1, 0, 1, 1);
        // Blending half blue over red leaves about 127 of the red and adds 128 of blue, with alpha
        // full. The second pixel was filled in copy mode, so it holds the brush colour with its
        // own alpha and no red.
        EXPECT_TRUE(Near(c.At(0, 0), 0xFF7F0080u, 2)) << std::hex << c.At(0, 0);
        EXPECT_TRUE(Near(c.At(1, 0), 0x800000FFu, 2)) << std::hex << c.At(1, 0);
        GdipDeleteBrush(half);
    }
    {
        // A triangle, an arc's quarter, an ellipse outline.
        Canvas c(20, 20);
        GdipSetPixelOffsetMode(c.g, PixelOffsetModeHalf);
        GpPointF tri[] = {{0, 0}, {10, 0}, {0, 10}};
        GdipFillPolygon(c.g, red, tri, 3, FillModeAlternate);
        // The slanted side is the line x + y = 10, so (1, 1) is inside and (8, 8) outside.
        EXPECT_EQ(c.At(1, 1), R);
        EXPECT_EQ(c.At(8, 8), 0u);
        GpPen* pen = nullptr;
        GdipCreatePen1(G, 2, UnitPixel, &pen);
        // The lower right quarter of a circle about (10, 10), radius 8: from 0 to 90 degrees.
        GdipDrawArc(c.g, pen, 2, 2, 16, 16, 0, 90);
        // The 2-wide pen covers radius 7 to 9, and this pixel spans 17..18, or 7 to 8 from the
        // centre. Angles grow clockwise because y points down. The last two probes lie on the
        // parts of the circle that are not drawn.
        EXPECT_EQ(c.At(17, 10), G);
        EXPECT_EQ(c.At(10, 17), G);
        EXPECT_EQ(c.At(2, 10), 0u);
        EXPECT_EQ(c.At(10, 2), 0u);
        GdipDeletePen(pen);
    }
    GdipDeleteBrush(red);
}

TEST(GdiplusDraw, GraphicsOnASurfaceAtAnOrigin) {
    vesk::gdi::Surface surface(10, 10);
    // The origin shifts all drawing: the square at (0, 0) must cover x 5..6 and y 4..5 of the
    // surface.
    GpGraphics* g = vesk::gdiplus::NewGraphicsOnSurface(surface, 5, 4);
    ASSERT_NE(g, nullptr);
    GpSolidFill* red = nullptr;
    GdipCreateSolidFill(R, &red);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    GdipFillRectangleI(g, red, 0, 0, 2, 2);
    // The surface belongs to the test and outlives the graphics, so its pixels are read after the
    // graphics is gone.
    GdipDeleteGraphics(g);
    EXPECT_EQ(surface.at(5, 4), R);
    EXPECT_EQ(surface.at(6, 5), R);
    EXPECT_EQ(surface.at(4, 4), 0u);
    EXPECT_EQ(surface.at(7, 6), 0u);
    GdipDeleteBrush(red);
}
