// GDI+ drawing where a DC draws: the DC's origin, its clip, a window's client area.
#include <gtest/gtest.h>

#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/user_images.h"
#include "platform/tests/ui/gdi_fixture.h"

using gdi_test::MemDc;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

void Fill(GpGraphics* g, ARGB color, REAL x, REAL y, REAL w, REAL h) {
    GpSolidFill* brush = nullptr;
    ASSERT_EQ(GdipCreateSolidFill(color, &brush), Ok);
    EXPECT_EQ(GdipFillRectangle(g, brush, x, y, w, h), Ok);
    GdipDeleteBrush(brush);
}

}  // namespace

TEST(GdiplusHdc, DrawsFromTheDcOriginWithinItsClip) {
    MemDc mem(40, 30);
    // Logical (10, 5) is device (0, 0); the clip is device (5, 5)-(25, 20).
    SetWindowOrgEx(mem.dc(), 10, 5, nullptr);
    HRGN clip = CreateRectRgn(5, 5, 25, 20);
    SelectClipRgn(mem.dc(), clip);
    DeleteObject(clip);

    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(mem.dc(), &g), Ok);
    Fill(g, kRed, 0, 0, 100, 100);  // everything: only the clip is painted
    Fill(g, kBlue, 20, 15, 3, 2);   // device (10, 10)-(13, 12)
    GdipDeleteGraphics(g);

    const struct {
        int x, y;
        uint32_t want;
    } probes[] = {
        {4, 5, 0},   {5, 5, kRed},    {24, 19, kRed},  {25, 19, 0},   {24, 20, 0},    {0, 0, 0},
        {39, 29, 0}, {10, 10, kBlue}, {12, 11, kBlue}, {9, 10, kRed}, {13, 10, kRed}, {10, 12, kRed},
    };
    for (const auto& p : probes) EXPECT_EQ(mem.at(p.x, p.y), p.want) << p.x << "," << p.y;

    // A clip of the graphics narrows the DC's; resetting it goes back to the DC's, not beyond;
    // Clear stays within them too.
    ASSERT_EQ(GdipCreateFromHDC(mem.dc(), &g), Ok);
    EXPECT_EQ(GdipSetClipRectI(g, 10, 5, 8, 8, CombineModeReplace), Ok);  // device (0, 0)-(8, 8)
    EXPECT_EQ(GdipGraphicsClear(g, kBlue), Ok);
    EXPECT_EQ(mem.at(6, 6), kBlue);
    EXPECT_EQ(mem.at(8, 6), kRed);
    EXPECT_EQ(mem.at(4, 4), 0u);
    BOOL visible = TRUE;
    EXPECT_EQ(GdipIsVisiblePoint(g, 11, 6, &visible), Ok);  // device (1, 1): outside the DC's clip
    EXPECT_FALSE(visible);
    EXPECT_EQ(GdipResetClip(g), Ok);
    EXPECT_EQ(GdipGraphicsClear(g, 0x80000000u), Ok);
    EXPECT_EQ(mem.at(24, 19), 0x80000000u);
    EXPECT_EQ(mem.at(4, 4), 0u);
    EXPECT_EQ(mem.at(30, 25), 0u);
    GdipDeleteGraphics(g);

    EXPECT_EQ(GdipCreateFromHDC(nullptr, &g), InvalidParameter);
    EXPECT_EQ(GdipCreateFromHDC(reinterpret_cast<HDC>(0x7777), &g), InvalidParameter);
}

TEST(GdiplusHdc, WindowDcsDrawInTheClientAreaOfTheWindowSurface) {
    gdi_test::FakeWindows windows;
    HWND hwnd = windows.Add(RECT{0, 0, 30, 24}, false, 3);  // client (3, 3)-(27, 21)
    HDC hdc = GetDC(hwnd);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(hdc, &g), Ok);
    EXPECT_EQ(GdipGraphicsClear(g, kBlue), Ok);
    Fill(g, kRed, 0, 0, 2, 2);
    GdipDeleteGraphics(g);
    const vesk::gdi::Surface& s = windows[hwnd].surface;
    EXPECT_EQ(s.at(2, 2), 0u);  // the frame is left alone
    EXPECT_EQ(s.at(3, 3), kRed);
    EXPECT_EQ(s.at(4, 4), kRed);
    EXPECT_EQ(s.at(5, 5), kBlue);
    EXPECT_EQ(s.at(26, 20), kBlue);
    EXPECT_EQ(s.at(27, 20), 0u);
    ReleaseDC(hwnd, hdc);

    // A paint DC draws only within the update rectangle.
    windows[hwnd].update = RECT{10, 10, 14, 12};
    PAINTSTRUCT ps{};
    hdc = BeginPaint(hwnd, &ps);
    ASSERT_EQ(GdipCreateFromHDC(hdc, &g), Ok);
    EXPECT_EQ(GdipGraphicsClear(g, kRed), Ok);
    GdipDeleteGraphics(g);
    EndPaint(hwnd, &ps);
    EXPECT_EQ(s.at(13, 13), kRed);   // client (10, 10)
    EXPECT_EQ(s.at(16, 14), kRed);   // client (13, 11)
    EXPECT_EQ(s.at(17, 14), kBlue);  // client (14, 11)
    EXPECT_EQ(s.at(13, 15), kBlue);  // client (10, 12)
}

TEST(GdiplusHdc, SheetOfGdiAndGdiplusInOneWindowAtBothScales) {
    // A dialog-like window: GDI paints the background and a caption text, GDI+ draws through
    // the same DC a gradient band, a smooth badge and a string, and a message-box icon goes
    // on with DrawIconEx; the DC's clip leaves a stripe of the background untouched.
    for (int dpi : {96, 192}) {
        const int k = dpi / 96;
        gdi_test::FakeWindows windows;
        windows.SetDpi(dpi);
        HWND hwnd = windows.Add(RECT{0, 0, 320 * k, 120 * k}, false, 1);
        HDC hdc = GetDC(hwnd);
        HBRUSH bg = CreateSolidBrush(RGB(0xFA, 0xFB, 0xFD));
        RECT all{0, 0, 318 * k, 118 * k};
        FillRect(hdc, &all, bg);
        DeleteObject(bg);
        HRGN keep = CreateRectRgn(0, 0, 318 * k, 118 * k);
        HRGN stripe = CreateRectRgn(0, 88 * k, 318 * k, 92 * k);
        CombineRgn(keep, keep, stripe, RGN_DIFF);
        SelectClipRgn(hdc, keep);
        DeleteObject(keep);
        DeleteObject(stripe);

        GpGraphics* g = nullptr;
        ASSERT_EQ(GdipCreateFromHDC(hdc, &g), Ok);
        GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
        GpRectF band{0, 0, 318.0f * k, 40.0f * k};
        GpLineGradient* grad = nullptr;
        ASSERT_EQ(GdipCreateLineBrushFromRect(&band, 0xFF2F6FB5u, 0xFF5AA2F0u, LinearGradientModeHorizontal,
                                              WrapModeTile, &grad),
                  Ok);
        EXPECT_EQ(GdipFillRectangle(g, grad, 0, 0, 318.0f * k, 40.0f * k), Ok);
        GdipDeleteBrush(grad);
        GpSolidFill* badge = nullptr;
        GdipCreateSolidFill(0xFF2EAD5Cu, &badge);
        EXPECT_EQ(GdipFillEllipse(g, badge, 270.0f * k, 56.0f * k, 24.0f * k, 24.0f * k), Ok);
        GdipDeleteBrush(badge);
        GpFontFamily* family = nullptr;
        ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
        GpFont* font = nullptr;
        ASSERT_EQ(GdipCreateFont(family, 14.0f * k, FontStyleBold, UnitPixel, &font), Ok);
        GpSolidFill* white = nullptr;
        GdipCreateSolidFill(0xFFFFFFFFu, &white);
        GpRectF title{12.0f * k, 10.0f * k, 290.0f * k, 22.0f * k};
        EXPECT_EQ(GdipDrawString(g, u"同步完成 Sync complete", -1, font, &title, nullptr, white), Ok);
        GdipDeleteBrush(white);
        GdipDeleteFont(font);
        GdipDeleteFontFamily(family);
        GdipDeleteGraphics(g);

        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, RGB(0x33, 0x33, 0x33));
        LOGFONTW lf{};
        lf.lfHeight = -13 * k;
        lf.lfWeight = FW_NORMAL;
        std::char_traits<char16_t>::copy(lf.lfFaceName, u"微软雅黑", 5);
        HFONT textFont = CreateFontIndirectW(&lf);
        HGDIOBJ oldFont = SelectObject(hdc, textFont);
        RECT text{76 * k, 56 * k, 260 * k, 80 * k};
        DrawTextW(hdc, u"All files are up to date.", -1, &text, DT_SINGLELINE | DT_VCENTER);
        SelectObject(hdc, oldFont);
        DeleteObject(textFont);
        HICON info = nullptr;
        ASSERT_EQ(ExtractIconExW(u"user32.dll", 4, &info, nullptr, 1), 1u);
        EXPECT_TRUE(DrawIconEx(hdc, 16 * k, 46 * k, info, 0, 0, 0, nullptr, DI_NORMAL));
        DestroyIcon(info);
        ReleaseDC(hwnd, hdc);

        const vesk::gdi::Surface& s = windows[hwnd].surface;
        EXPECT_EQ(s.at(0, 0), 0u);  // the frame outside the client area
        EXPECT_EQ(s.at(1 + 100 * k, 90 * k + 1), gdi_test::Gdi(0xFA, 0xFB, 0xFD));  // the clipped stripe
        EXPECT_EQ(s.at(1 + 282 * k, 1 + 68 * k), 0xFF2EAD5Cu);                      // the badge's middle
        uint32_t left = s.at(2, 30 * k), right = s.at(1 + 316 * k, 30 * k);
        EXPECT_LT(left & 0xFF, right & 0xFF);  // the gradient brightens to the right
        EXPECT_TRUE(vesk::gdi::WriteSurfacePng(
            s, gdi_test::ShotPath(dpi == 96 ? "hdc_sheet_1x.png" : "hdc_sheet_2x.png"), false));
    }
}
