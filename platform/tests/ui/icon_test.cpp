// Icons: made from GDI bitmaps, drawn on DCs (blended by alpha, or by mask and XOR), read
// back as bitmaps, turned into GDI+ bitmaps and back, and a sheet of them to look at.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/dc_access.h"
#include "platform/gdiplus/user_images.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/tests/ui/gdiplus_canvas.h"

using gdi_test::MemDc;
using gdiplus_canvas::Near;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
// Colours as GDI leaves them in a 32-bit bitmap: alpha 0.
const uint32_t kGdiBlue = gdi_test::Gdi(0, 0, 255), kGdiWhite = gdi_test::Gdi(255, 255, 255);

HBITMAP Bitmap32(int w, int h, const std::vector<uint32_t>& pixels) {
    return CreateBitmap(w, h, 1, 32, pixels.data());
}

void Paint(HDC hdc, RECT rc, COLORREF color) {
    HBRUSH b = CreateSolidBrush(color);
    FillRect(hdc, &rc, b);
    DeleteObject(b);
}

// A 4 x 4 icon: an opaque red row, a half-transparent red row, two empty rows.
HICON AlphaIcon() {
    std::vector<uint32_t> color(16, 0), mask(16, kWhite);
    for (int x = 0; x < 4; ++x)
        color[x] = kRed, color[4 + x] = 0x80800000u, mask[x] = mask[4 + x] = 0xFF000000u;
    HBITMAP c = Bitmap32(4, 4, color), m = Bitmap32(4, 4, mask);
    ICONINFO info{TRUE, 0, 0, m, c};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(c);
    DeleteObject(m);
    return icon;
}

// A 4 x 2 mask icon drawn with GDI: red on the left, black on the right where the mask keeps
// the destination, and one white pixel there that inverts it.
HICON MaskIcon() {
    MemDc color(4, 2), mask(4, 2);
    Paint(color.dc(), RECT{0, 0, 2, 2}, RGB(255, 0, 0));
    Paint(color.dc(), RECT{2, 0, 4, 2}, RGB(0, 0, 0));
    SetPixel(color.dc(), 3, 1, RGB(255, 255, 255));
    Paint(mask.dc(), RECT{2, 0, 4, 2}, RGB(255, 255, 255));
    ICONINFO info{TRUE, 0, 0, mask.bitmap(), color.bitmap()};
    return CreateIconIndirect(&info);
}

// The mask icon drawn over green with the flags: its 4 x 2 pixels.
std::vector<uint32_t> DrawnMaskIcon(HICON icon, UINT flags) {
    MemDc dc(4, 2);
    Paint(dc.dc(), RECT{0, 0, 4, 2}, RGB(0, 255, 0));
    EXPECT_TRUE(DrawIconEx(dc.dc(), 0, 0, icon, 0, 0, 0, nullptr, flags));
    std::vector<uint32_t> out;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) out.push_back(dc.at(x, y));
    return out;
}

}  // namespace

TEST(Icon, AlphaIconBlendsAtTheDcOriginScaledAndClipped) {
    HICON icon = AlphaIcon();
    ASSERT_NE(icon, nullptr);
    MemDc dc(24, 16);
    Paint(dc.dc(), RECT{0, 0, 24, 16}, RGB(0, 0, 255));
    SetWindowOrgEx(dc.dc(), 2, 2, nullptr);
    ASSERT_TRUE(DrawIconEx(dc.dc(), 5, 5, icon, 0, 0, 0, nullptr, DI_NORMAL));  // device (3, 3)
    EXPECT_EQ(dc.at(3, 3), kRed);
    EXPECT_EQ(dc.at(6, 3), kRed);
    // Blending works on all four channels: over GDI's alpha 0, half red gives alpha 0x80.
    EXPECT_EQ(dc.at(7, 3), kGdiBlue);
    EXPECT_TRUE(Near(dc.at(4, 4), 0x8080007Fu, 1)) << std::hex << dc.at(4, 4);
    EXPECT_EQ(dc.at(4, 5), kGdiBlue);
    EXPECT_EQ(dc.at(2, 3), kGdiBlue);

    // Twice the size, and only what the clip lets through.
    HRGN clip = CreateRectRgn(0, 0, 14, 16);
    SelectClipRgn(dc.dc(), clip);
    DeleteObject(clip);
    ASSERT_TRUE(DrawIconEx(dc.dc(), 10, 5, icon, 8, 8, 0, nullptr, DI_NORMAL));  // device (8, 3)-(16, 11)
    EXPECT_EQ(dc.at(8, 3), kRed);
    EXPECT_EQ(dc.at(13, 3), kRed);
    EXPECT_EQ(dc.at(14, 3), kGdiBlue);  // clipped
    EXPECT_EQ(dc.at(9, 10), kGdiBlue);  // the empty rows
    EXPECT_EQ(dc.at(8, 11), kGdiBlue);
    DestroyIcon(icon);
}

TEST(Icon, MaskIconAndsThenXors) {
    HICON icon = MaskIcon();
    ASSERT_NE(icon, nullptr);
    // Raster operations throughout, so every pixel keeps GDI's alpha 0.
    const uint32_t r = gdi_test::Gdi(255, 0, 0), g = gdi_test::Gdi(0, 255, 0),
                   magenta = gdi_test::Gdi(255, 0, 255), yellow = gdi_test::Gdi(255, 255, 0),
                   black = gdi_test::Gdi(0, 0, 0);
    const struct {
        UINT flags;
        std::vector<uint32_t> want;
    } cases[] = {
        {DI_NORMAL, {r, r, g, g, r, r, g, magenta}},
        {DI_MASK, {black, black, g, g, black, black, g, g}},
        {DI_IMAGE, {yellow, yellow, g, g, yellow, yellow, g, magenta}},
    };
    for (const auto& c : cases) EXPECT_EQ(DrawnMaskIcon(icon, c.flags), c.want) << c.flags;
    DestroyIcon(icon);
}

TEST(Icon, IconInfoGivesBitmapsThatMakeTheIconAgain) {
    // An icon with alpha: its colour bitmap premultiplied, its mask white where it is empty;
    // read back the way an icon is turned into an ARGB bitmap (from the HBITMAP, locked in
    // its own format), the straight colours come back.
    HICON icon = AlphaIcon();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmWidth, 4);
    vesk::gdi::BitmapView color, mask;
    ASSERT_TRUE(vesk::gdi::GetBitmapView(info.hbmColor, &color));
    ASSERT_TRUE(vesk::gdi::GetBitmapView(info.hbmMask, &mask));
    EXPECT_EQ(color.at(1, 1), 0x80800000u);
    EXPECT_EQ(mask.at(1, 1), 0xFF000000u);
    EXPECT_EQ(mask.at(1, 2), kWhite);
    GpBitmap* fromHbm = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(info.hbmColor, nullptr, &fromHbm), Ok);
    BitmapData raw{};
    ASSERT_EQ(GdipBitmapLockBits(fromHbm, nullptr, ImageLockModeRead, PixelFormat32bppRGB, &raw), Ok);
    GpBitmap* argb = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, raw.Stride, PixelFormat32bppARGB, static_cast<BYTE*>(raw.Scan0),
                                        &argb),
              Ok);
    GdipBitmapUnlockBits(fromHbm, &raw);
    ARGB c = 0;
    GdipBitmapGetPixel(argb, 1, 1, &c);
    EXPECT_TRUE(Near(c, 0x80FF0000u, 1)) << std::hex << c;
    GdipBitmapGetPixel(argb, 1, 3, &c);
    EXPECT_EQ(c >> 24, 0u);
    GdipDisposeImage(argb);
    GdipDisposeImage(fromHbm);
    HICON again = CreateIconIndirect(&info);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    GpBitmap* a = nullptr;
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromHICON(icon, &a), Ok);
    ASSERT_EQ(GdipCreateBitmapFromHICON(again, &b), Ok);
    for (int i = 0; i < 16; ++i) {
        ARGB pa = 0, pb = 0;
        GdipBitmapGetPixel(a, i % 4, i / 4, &pa);
        GdipBitmapGetPixel(b, i % 4, i / 4, &pb);
        EXPECT_EQ(pa, pb) << i;
    }
    GdipBitmapGetPixel(a, 0, 1, &c);
    EXPECT_TRUE(Near(c, 0x80FF0000u, 1));
    GdipDisposeImage(a);
    GdipDisposeImage(b);
    DestroyIcon(again);

    // A mask icon hands its colours over with alpha 0, and they make the same icon.
    HICON masked = MaskIcon();
    ASSERT_TRUE(GetIconInfo(masked, &info));
    ASSERT_TRUE(vesk::gdi::GetBitmapView(info.hbmColor, &color));
    EXPECT_EQ(color.at(0, 0), 0x00FF0000u);
    EXPECT_EQ(color.at(3, 1), 0x00FFFFFFu);
    again = CreateIconIndirect(&info);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(DrawnMaskIcon(again, DI_NORMAL), DrawnMaskIcon(masked, DI_NORMAL));
    DestroyIcon(again);
    DestroyIcon(masked);

    // An icon from a GDI+ bitmap: its alpha, and a mask of what is empty.
    GpBitmap* picture = gdiplus_canvas::Picture(2, 1, {0xFF123456u, 0x00000000u});
    HICON fromBitmap = nullptr;
    ASSERT_EQ(GdipCreateHICONFromBitmap(picture, &fromBitmap), Ok);
    GdipDisposeImage(picture);
    ASSERT_TRUE(GetIconInfo(fromBitmap, &info));
    ASSERT_TRUE(vesk::gdi::GetBitmapView(info.hbmColor, &color));
    ASSERT_TRUE(vesk::gdi::GetBitmapView(info.hbmMask, &mask));
    EXPECT_EQ(color.at(0, 0), 0xFF123456u);
    EXPECT_EQ(mask.at(0, 0), 0xFF000000u);
    EXPECT_EQ(mask.at(1, 0), kWhite);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(fromBitmap);

    // A destroyed icon is gone for every call.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ICON_HANDLE);
    EXPECT_FALSE(GetIconInfo(icon, &info));
    MemDc dc(4, 4);
    EXPECT_FALSE(DrawIconEx(dc.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GdipCreateBitmapFromHICON(icon, &a), InvalidParameter);
}

TEST(Icon, BrokenInputMakesNoIcon) {
    HBITMAP four = Bitmap32(4, 4, std::vector<uint32_t>(16, kRed));
    HBITMAP wide = Bitmap32(5, 4, std::vector<uint32_t>(20, kWhite));
    HBITMAP odd = Bitmap32(4, 3, std::vector<uint32_t>(12, kWhite));
    HBITMAP gone = Bitmap32(4, 4, std::vector<uint32_t>(16, kWhite));
    DeleteObject(gone);
    const ICONINFO cases[] = {
        {TRUE, 0, 0, wide, four},                               // sizes differ
        {TRUE, 0, 0, nullptr, four},                            // no mask
        {TRUE, 0, 0, odd, nullptr},                             // a monochrome mask of odd height
        {TRUE, 0, 0, gone, four},                               // a deleted bitmap
        {TRUE, 0, 0, four, reinterpret_cast<HBITMAP>(0x1234)},  // not a bitmap
    };
    for (const ICONINFO& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateIconIndirect(&c), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(CreateIconIndirect(nullptr), nullptr);

    // A monochrome icon: AND rows over XOR rows.
    std::vector<uint32_t> mono(4 * 4, 0xFF000000u);
    mono[0] = kWhite;      // AND (0, 0): keep the destination
    mono[8 + 1] = kWhite;  // XOR (1, 0): white
    HBITMAP m = Bitmap32(4, 4, mono);
    ICONINFO info{TRUE, 0, 0, m, nullptr};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    MemDc dc(4, 2);
    Paint(dc.dc(), RECT{0, 0, 4, 2}, RGB(0, 0, 255));
    EXPECT_FALSE(DrawIconEx(dc.dc(), 0, 0, icon, 0, 0, 1, nullptr, DI_NORMAL));  // animation steps
    EXPECT_FALSE(DrawIconEx(dc.dc(), 0, 0, icon, 0, 0, 0, nullptr, 0));
    EXPECT_FALSE(DrawIconEx(dc.dc(), 0, 0, icon, -1, 0, 0, nullptr, DI_NORMAL));
    ASSERT_TRUE(DrawIconEx(dc.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(dc.at(0, 0), kGdiBlue);
    EXPECT_EQ(dc.at(1, 0), kGdiWhite);
    EXPECT_EQ(dc.at(2, 0), gdi_test::Gdi(0, 0, 0));
    DestroyIcon(icon);
    for (HBITMAP b : {four, wide, odd, m}) DeleteObject(b);
}

TEST(Icon, SheetOfIconsAtBothScales) {
    // The four message-box pictures, a mask icon and an icon with alpha, on a flicker-free
    // brush over a light panel; written for looking at.
    for (int dpi : {96, 192}) {
        gdi_test::FakeWindows windows;
        windows.SetDpi(dpi);
        int side = 48 * dpi / 96, gap = 12 * dpi / 96;
        int w = gap + 6 * (side + gap), h = side + 2 * gap;
        MemDc dc(w, h);
        Paint(dc.dc(), RECT{0, 0, w, h}, RGB(0xF4, 0xF6, 0xF9));
        HICON large[4] = {};
        ASSERT_EQ(ExtractIconExW(u"user32.dll", 1, large, nullptr, 4), 4u);
        HBRUSH panel = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
        for (int i = 0; i < 4; ++i) {
            ICONINFO info{};
            ASSERT_TRUE(GetIconInfo(large[i], &info));
            BITMAP bm{};
            GetObjectW(info.hbmColor, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, side);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            EXPECT_TRUE(
                DrawIconEx(dc.dc(), gap + i * (side + gap), gap, large[i], 0, 0, 0, panel, DI_NORMAL));
            DestroyIcon(large[i]);
        }
        DeleteObject(panel);
        // The panel shows around the picture; the picture's middle covers it.
        EXPECT_EQ(dc.at(gap + 1, gap + 1), kGdiWhite);
        EXPECT_NE(dc.at(gap + 3 * (side + gap) + side * 10 / 48, gap + side * 30 / 48) & 0xFFFFFFu,
                  0xFFFFFFu);
        HICON masked = MaskIcon(), alpha = AlphaIcon();
        EXPECT_TRUE(
            DrawIconEx(dc.dc(), gap + 4 * (side + gap), gap, masked, side, side / 2, 0, nullptr, DI_NORMAL));
        EXPECT_TRUE(
            DrawIconEx(dc.dc(), gap + 5 * (side + gap), gap, alpha, side, side, 0, nullptr, DI_NORMAL));
        DestroyIcon(masked);
        DestroyIcon(alpha);
        EXPECT_TRUE(vesk::gdi::WriteSurfacePng(
            dc.Copy(), gdi_test::ShotPath(dpi == 96 ? "icons_1x.png" : "icons_2x.png"), false));
    }
}
