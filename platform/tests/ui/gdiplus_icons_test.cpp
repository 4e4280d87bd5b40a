// The four message-box pictures: size by display scale, colour, shape and mask.
#include "platform/gdiplus/icons.h"

#include <gtest/gtest.h>

#include "platform/gdiplus/internal.h"

using vesk::gdiplus::DrawSystemIcon;
using vesk::gdiplus::IconRecord;
using vesk::gdiplus::SystemIcon;

namespace {

// One pixel with its colour made straight (not premultiplied), each part 0 to 255, so the tests
// can compare colours without regard to alpha.
struct Rgb {
    int a, r, g, b;
};
// Maps the grid point to a pixel by scaling and truncating, so one probe works at each scale: (12,
// 39) is pixel (12, 39) at side 48 and (24, 78) at side 96. Points must stay below 48, as the
// index is not checked.
Rgb Straight(const IconRecord& icon, double gx, double gy) {
    // (gx, gy) on the 48-unit grid the pictures are drawn on.
    int x = static_cast<int>(gx * icon.width / 48), y = static_cast<int>(gy * icon.height / 48);
    uint32_t c = icon.color[static_cast<size_t>(y) * icon.width + x];
    int a = c >> 24;
    // Colours are stored premultiplied, so each part is divided by alpha again; 0x40 under alpha
    // 0x80 gives 64 * 255 / 128 = 127, truncated. Alpha 0 yields 0 instead of a division by zero.
    auto un = [a](uint32_t v) { return a ? static_cast<int>((v & 255) * 255 / a) : 0; };
    return {a, un(c >> 16), un(c >> 8), un(c)};
}

}  // namespace

// The side is 48 times the scale, so 1.25 gives 60. The pixel and mask buffers must match that
// size exactly, because readers index them by width and stride.
TEST(GdiplusIcons, SizesFollowTheDisplayScale) {
    const struct {
        double scale;
        int side;
    } cases[] = {{1.0, 48}, {1.5, 72}, {2.0, 96}, {1.25, 60}};
    for (const auto& c : cases) {
        IconRecord icon;
        ASSERT_TRUE(DrawSystemIcon(SystemIcon::Warning, c.scale, icon));
        EXPECT_EQ(icon.width, c.side);
        EXPECT_EQ(icon.height, c.side);
        EXPECT_EQ(icon.color.size(), static_cast<size_t>(c.side * c.side));
        EXPECT_EQ(icon.mask.size(), static_cast<size_t>(icon.maskStride() * c.side));
    }
    IconRecord none;
    // A value that names no picture, a zero scale and an excessive one are each refused with
    // false.
    EXPECT_FALSE(DrawSystemIcon(static_cast<SystemIcon>(5), 1.0, none));
    EXPECT_FALSE(DrawSystemIcon(SystemIcon::Error, 0, none));
    EXPECT_FALSE(DrawSystemIcon(SystemIcon::Error, 100, none));
}

TEST(GdiplusIcons, EachPictureHasItsColourShapeAndMask) {
    for (double scale : {1.0, 2.0}) {
        IconRecord warning, question, error, info;
        ASSERT_TRUE(DrawSystemIcon(SystemIcon::Warning, scale, warning));
        ASSERT_TRUE(DrawSystemIcon(SystemIcon::Question, scale, question));
        ASSERT_TRUE(DrawSystemIcon(SystemIcon::Error, scale, error));
        ASSERT_TRUE(DrawSystemIcon(SystemIcon::Information, scale, info));

        Rgb amber = Straight(warning, 12, 39);
        EXPECT_EQ(amber.a, 255);
        EXPECT_GT(amber.r, 200);
        EXPECT_GT(amber.g, 110);
        EXPECT_LT(amber.b, 100);
        // Only red is tested: the amber around the mark has red above 200, so a value below 80 can
        // only come from the dark mark.
        Rgb mark = Straight(warning, 24, 24);  // the exclamation mark
        EXPECT_LT(mark.r, 80);

        Rgb red = Straight(error, 24, 40);
        EXPECT_GT(red.r, 150);
        EXPECT_LT(red.g, 90);
        EXPECT_EQ(Straight(error, 24, 24).r, 255);  // the white cross's middle
        EXPECT_EQ(Straight(error, 24, 24).g, 255);

        for (const IconRecord* blue : {&question, &info}) {
            Rgb c = Straight(*blue, 10, 30);
            EXPECT_EQ(c.a, 255);
            EXPECT_GT(c.b, 150);
            EXPECT_LT(c.r, 120);
        }
        EXPECT_EQ(Straight(info, 24, 30).g, 255);        // the letter's stem
        // 32.5 lands on row 32 at side 48 and row 65 at side 96. The bound of 200 leaves room for
        // some white blended in from the edges of the gap.
        EXPECT_LT(Straight(question, 24, 32.5).g, 200);  // the question mark's gap
        EXPECT_EQ(Straight(question, 24, 36).g, 255);    // and its dot
        EXPECT_NE(question.color, info.color);

        for (const IconRecord* icon : {&warning, &question, &error, &info}) {
            EXPECT_EQ(Straight(*icon, 0.5, 0.5).a, 0);
            // A mask bit is set exactly where alpha is 0; a smoothed edge pixel with alpha 1 or
            // more must have its bit clear.
            for (int y = 0; y < icon->height; ++y)
                for (int x = 0; x < icon->width; ++x)
                    ASSERT_EQ(icon->MaskBit(x, y),
                              (icon->color[static_cast<size_t>(y) * icon->width + x] >> 24) == 0)
                        << x << "," << y;
        }
    }
}

TEST(GdiplusIcons, BitmapsFromIconsAndSurfaces) {
    IconRecord info;
    ASSERT_TRUE(DrawSystemIcon(SystemIcon::Information, 1.0, info));
    GpBitmap* b = nullptr;
    ASSERT_EQ(vesk::gdiplus::BitmapFromIcon(info, &b), Ok);
    PixelFormat f = 0;
    GdipGetImagePixelFormat(b, &f);
    EXPECT_EQ(f, PixelFormat32bppARGB);
    ARGB c = 0;
    GdipBitmapGetPixel(b, 0, 0, &c);
    EXPECT_EQ(c >> 24, 0u);
    GdipBitmapGetPixel(b, 10, 30, &c);
    EXPECT_EQ(c >> 24, 255u);
    GdipDisposeImage(b);

    // An icon without alpha: the mask decides (set: transparent), the rest is opaque.
    IconRecord flat;
    flat.width = 2, flat.height = 1;
    flat.color = {0x00FF0000u, 0x0000FF00u};
    // The highest bit of the first byte is the leftmost pixel: 0x80 marks pixel 0 as transparent
    // and leaves pixel 1 opaque.
    flat.mask = {0x80, 0, 0, 0};
    ASSERT_EQ(vesk::gdiplus::BitmapFromIcon(flat, &b), Ok);
    GdipBitmapGetPixel(b, 0, 0, &c);
    EXPECT_EQ(c, 0u);
    GdipBitmapGetPixel(b, 1, 0, &c);
    EXPECT_EQ(c, 0xFF00FF00u);
    GdipDisposeImage(b);
    // With no alpha in the colours and no mask, nothing tells which pixels show, so the icon is
    // refused.
    flat.mask.clear();
    EXPECT_EQ(vesk::gdiplus::BitmapFromIcon(flat, &b), InvalidParameter);

    // A bitmap's pixels taken from a window surface: opaque as 32bppRGB, kept as PARGB.
    vesk::gdi::Surface s(4, 4);
    s.at(2, 1) = 0x80400000u;  // half-transparent red, premultiplied
    // The 2 by 2 area starts at surface (1, 1), so surface (2, 1) becomes bitmap pixel (1, 0),
    // which is index 1 in the locked rows below.
    ASSERT_EQ(vesk::gdiplus::NewBitmapFromSurface(s, 1, 1, 2, 2, PixelFormat32bppRGB, &b), Ok);
    GdipBitmapGetPixel(b, 1, 0, &c);
    EXPECT_EQ(c, 0xFF400000u);
    // Locked in its own format it hands back the fourth byte as GDI left it (an icon's
    // alpha), with the colour made straight again.
    BitmapData raw{};
    ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppRGB, &raw), Ok);
    // 0x40 * 255 / 0x80 is 127.5, rounded up to 0x80.
    EXPECT_EQ(static_cast<uint32_t*>(raw.Scan0)[1], 0x80800000u);
    EXPECT_EQ(static_cast<uint32_t*>(raw.Scan0)[0], 0x00000000u);
    GdipBitmapUnlockBits(b, &raw);
    ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &raw), Ok);
    EXPECT_EQ(static_cast<uint32_t*>(raw.Scan0)[1], 0xFF400000u);
    GdipBitmapUnlockBits(b, &raw);
    GdipDisposeImage(b);
    ASSERT_EQ(vesk::gdiplus::NewBitmapFromSurface(s, 1, 1, 2, 2, PixelFormat32bppPARGB, &b), Ok);
    GdipBitmapGetPixel(b, 1, 0, &c);
    EXPECT_EQ(c, 0x80800000u);
    GdipDisposeImage(b);
    // Columns 3 and 4 are asked for but the surface ends at column 3; the area is refused, not cut
    // down.
    EXPECT_EQ(vesk::gdiplus::NewBitmapFromSurface(s, 3, 3, 2, 2, PixelFormat32bppRGB, &b), InvalidParameter);
}
