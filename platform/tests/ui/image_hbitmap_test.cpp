// GDI bitmaps and GDI+ bitmaps into each other: premultiplied pixels, the background under
// translucent ones, the alpha byte an icon's colour bitmap is read back by.
#include <gtest/gtest.h>

#include "platform/gdi/dc_access.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/tests/ui/gdiplus_canvas.h"
#include "platform/tests/ui/gdi_fixture.h"

using gdiplus_canvas::Near;
using gdiplus_canvas::Picture;

namespace {

// Straight colours: half-transparent red, opaque green, nothing, a quarter-white.
const std::vector<ARGB> kPixels = {0x80FF0000u, 0xFF00FF00u, 0x00000000u, 0x40FFFFFFu};

uint32_t Bit(HBITMAP hbm, int x, int y) {
    vesk::gdi::BitmapView v;
    EXPECT_TRUE(vesk::gdi::GetBitmapView(hbm, &v));
    return v.at(x, y);
}

}  // namespace

TEST(ImageHbitmap, RoundTripKeepsPremultipliedAlpha) {
    GpBitmap* picture = Picture(2, 2, kPixels);
    HBITMAP hbm = nullptr;
    ASSERT_EQ(GdipCreateHBITMAPFromBitmap(picture, &hbm, 0), Ok);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(hbm, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 2);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // GDI keeps premultiplied pixels.
    EXPECT_TRUE(Near(Bit(hbm, 0, 0), 0x80800000u, 1)) << std::hex << Bit(hbm, 0, 0);
    EXPECT_EQ(Bit(hbm, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(Bit(hbm, 0, 1), 0u);
    EXPECT_TRUE(Near(Bit(hbm, 1, 1), 0x40404040u, 1));

    // Back into GDI+: drawn opaque (GDI's pixels as they are), and locked in its own format
    // the straight colours with GDI's alpha, which make the same picture again.
    GpBitmap* back = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(hbm, nullptr, &back), Ok);
    PixelFormat format = 0;
    GdipGetImagePixelFormat(back, &format);
    EXPECT_EQ(format, PixelFormat32bppRGB);
    ARGB c = 0;
    GdipBitmapGetPixel(back, 0, 0, &c);
    EXPECT_TRUE(Near(c, 0xFF800000u, 1));
    {
        gdiplus_canvas::Canvas canvas(2, 2, 0xFFFFFFFFu);
        EXPECT_EQ(GdipDrawImageI(canvas.g, back, 0, 0), Ok);
        EXPECT_TRUE(Near(canvas.At(0, 0), 0xFF800000u, 1));
        EXPECT_EQ(canvas.At(0, 1), 0xFF000000u);
    }
    BitmapData raw{};
    ASSERT_EQ(GdipBitmapLockBits(back, nullptr, ImageLockModeRead, PixelFormat32bppRGB, &raw), Ok);
    GpBitmap* again = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, raw.Stride, PixelFormat32bppARGB, static_cast<BYTE*>(raw.Scan0),
                                        &again),
              Ok);
    GdipBitmapUnlockBits(back, &raw);
    for (int i = 0; i < 4; ++i) {
        GdipBitmapGetPixel(again, i % 2, i / 2, &c);
        // Straight colours of a low alpha come back within the rounding of their premultiplied form.
        EXPECT_TRUE(Near(c, kPixels[i], kPixels[i] >> 24 == 0x40 ? 4 : 2)) << i << " " << std::hex << c;
    }
    GdipDisposeImage(again);
    GdipDisposeImage(back);
    DeleteObject(hbm);

    // A background goes under the translucent pixels.
    ASSERT_EQ(GdipCreateHBITMAPFromBitmap(picture, &hbm, 0xFFFFFFFFu), Ok);
    EXPECT_TRUE(Near(Bit(hbm, 0, 0), 0xFFFF7F7Fu, 1)) << std::hex << Bit(hbm, 0, 0);
    EXPECT_EQ(Bit(hbm, 0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Bit(hbm, 1, 0), 0xFF00FF00u);
    DeleteObject(hbm);
    GdipDisposeImage(picture);

    EXPECT_EQ(GdipCreateBitmapFromHBITMAP(hbm, nullptr, &back), InvalidParameter);  // deleted
    EXPECT_EQ(GdipCreateHBITMAPFromBitmap(nullptr, &hbm, 0), InvalidParameter);
}

TEST(ImageHbitmap, GdiDrawingShowsOpaqueThroughGdiplus) {
    gdi_test::MemDc mem(6, 4);
    RECT rc{1, 1, 4, 3};
    HBRUSH brush = CreateSolidBrush(RGB(0, 0x80, 0xFF));
    FillRect(mem.dc(), &rc, brush);
    DeleteObject(brush);
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(mem.bitmap(), nullptr, &b), Ok);
    ARGB c = 0;
    GdipBitmapGetPixel(b, 2, 2, &c);
    EXPECT_EQ(c, 0xFF0080FFu);
    GdipBitmapGetPixel(b, 0, 0, &c);
    EXPECT_EQ(c, 0xFF000000u);  // never drawn: black, as GDI+ shows a GDI bitmap
    UINT w = 0, h = 0;
    GdipGetImageWidth(b, &w);
    GdipGetImageHeight(b, &h);
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(h, 4u);
    GdipDisposeImage(b);
}
