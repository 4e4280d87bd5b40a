// GDI+ drawing where a DC draws: the DC's origin, its clip, a window's client area.
#include <gtest/gtest.h>

#include "platform/gdiplus/gdiplus.h"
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
    Fill(g, kRed, 0, 0, 100, 100);        // everything: only the clip is painted
    Fill(g, kBlue, 20, 15, 3, 2);         // device (10, 10)-(13, 12)
    GdipDeleteGraphics(g);

    const struct {
        int x, y;
        uint32_t want;
    } probes[] = {
        {4, 5, 0}, {5, 5, kRed}, {24, 19, kRed}, {25, 19, 0}, {24, 20, 0}, {0, 0, 0}, {39, 29, 0},
        {10, 10, kBlue}, {12, 11, kBlue}, {9, 10, kRed}, {13, 10, kRed}, {10, 12, kRed},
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
