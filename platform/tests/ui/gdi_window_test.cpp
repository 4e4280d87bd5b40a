// Window DCs, paints, window regions, layered windows and the compositor, over a fake window
// system behind the window link.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/base/error.h"
#include "platform/tests/ui/gdi_fixture.h"

using gdi_test::FakeWindows;
using gdi_test::Gdi;
using gdi_test::MemDc;
using gdi_test::Opaque;
using vesk::gdi::Surface;

namespace {

uint32_t DesktopPixel() {
    COLORREF d = vesk::gdi::GetDesktopColor();
    return Opaque(GetRValue(d), GetGValue(d), GetBValue(d));
}

// A PNG read back: ARGB32 premultiplied pixels.
struct Png {
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    uint32_t at(int x, int y) const {
        auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                      y * cairo_image_surface_get_stride(s));
        return row[x];
    }
    cairo_surface_t* s;
};

TEST(GdiWindow, TheWindowDcIsKeptAndDrawsInTheClientArea) {
    FakeWindows ws;
    HWND w = ws.Add(RECT{0, 0, 30, 20}, false, /*border*/ 1);
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDC(w), dc);
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    RECT all{-5, -5, 100, 100};
    EXPECT_EQ(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);  // still usable
    const Surface& s = ws[w].surface;
    EXPECT_EQ(s.at(0, 0), 0u);  // the border is not client area
    EXPECT_EQ(s.at(1, 1), Gdi(0, 0, 0));
    EXPECT_EQ(s.at(28, 18), Gdi(0, 0, 0));
    EXPECT_EQ(s.at(29, 19), 0u);
    SetPixel(dc, 0, 0, RGB(9, 9, 9));  // client (0, 0) is surface (1, 1)
    EXPECT_EQ(s.at(1, 1), Gdi(9, 9, 9));
    RECT box{};
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 28);
    EXPECT_EQ(box.bottom, 18);

    // The surface is made anew (a resize): the DC follows it.
    ws[w].surface.Resize(40, 30);
    ws[w].client = RECT{0, 0, 40, 30};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(ws[w].surface.at(39, 29), Gdi(255, 255, 255));

    vesk::gdi::ForgetWindow(w);
    EXPECT_EQ(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
    EXPECT_NE(GetDC(w), dc);  // a new one: handles are never reused
}

TEST(GdiWindow, BeginPaintAnswersAndClipsToTheInvalidatedRectangle) {
    FakeWindows ws;
    HWND w = ws.Add(RECT{0, 0, 40, 30}, false, 2);
    ws[w].update = RECT{5, 4, 20, 15};
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(w, &ps);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ps.hdc, dc);
    RECT want{5, 4, 20, 15};
    EXPECT_TRUE(EqualRect(&ps.rcPaint, &want));
    RECT box{};
    GetClipBox(dc, &box);
    EXPECT_TRUE(EqualRect(&box, &want));
    RECT all{0, 0, 40, 30};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const Surface& s = ws[w].surface;
    EXPECT_EQ(s.at(7, 6), Gdi(0, 0, 0));  // client (5, 4) + border 2
    EXPECT_EQ(s.at(21, 16), Gdi(0, 0, 0));
    EXPECT_EQ(s.at(22, 16), 0u);
    EXPECT_EQ(s.at(6, 6), 0u);
    EXPECT_TRUE(EndPaint(w, &ps));
    EXPECT_FALSE(EndPaint(w, &ps));
    EXPECT_EQ(GetPixel(dc, 6, 6), CLR_INVALID);  // the paint DC is gone

    // Validated: the next paint has nothing to draw.
    dc = BeginPaint(w, &ps);
    EXPECT_TRUE(IsRectEmpty(&ps.rcPaint));
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(s.at(7, 6), Gdi(0, 0, 0));
    EndPaint(w, &ps);
}

TEST(GdiWindow, WithoutAWindowSystemWindowCallsFail) {
    HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x9990));
    SetLastError(0);
    EXPECT_EQ(GetDC(w), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PAINTSTRUCT ps{};
    EXPECT_EQ(BeginPaint(w, &ps), nullptr);
    EXPECT_EQ(SetWindowRgn(w, nullptr, TRUE), 0);
    EXPECT_FALSE(UpdateLayeredWindow(w, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(vesk::gdi::Screenshot(w, gdi_test::ShotPath("none.png")));
    EXPECT_TRUE(vesk::gdi::WindowPixelHit(w, POINT{0, 0}));  // nothing known: no region, not layered
}

// A window with a polygon region minus a hole, a layered gradient over it, and a hidden window,
// composed at a scale; the probes check each part.
void RegionAndLayeredScene(int k) {
    FakeWindows ws;
    ws.SetScreenSize(SIZE{320 * k, 240 * k});
    HWND back = ws.Add(RECT{20 * k, 20 * k, 180 * k, 140 * k});
    HWND hidden = ws.Add(RECT{0, 0, 320 * k, 240 * k});
    HWND glass = ws.Add(RECT{40 * k, 150 * k, 296 * k, 190 * k}, /*layered*/ true);
    HWND unset = ws.Add(RECT{200 * k, 10 * k, 300 * k, 100 * k}, /*layered*/ true);
    ws[hidden].visible = false;
    RECT unset_all{0, 0, 100 * k, 90 * k};
    FillRect(GetDC(unset), &unset_all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_FALSE(vesk::gdi::WindowPixelHit(unset, POINT{5, 5}));  // layered, not given anything yet

    // The window's region: an octagon with a square hole.
    const POINT oct[] = {{40 * k, 0},        {120 * k, 0},      {160 * k, 40 * k}, {160 * k, 80 * k},
                         {120 * k, 120 * k}, {40 * k, 120 * k}, {0, 80 * k},       {0, 40 * k}};
    HRGN shape = CreatePolygonRgn(oct, 8, WINDING);
    HRGN hole = CreateRectRgn(60 * k, 40 * k, 100 * k, 80 * k);
    ASSERT_EQ(CombineRgn(shape, shape, hole, RGN_DIFF), COMPLEXREGION);
    DeleteObject(hole);
    ASSERT_EQ(SetWindowRgn(back, shape, TRUE), 1);
    EXPECT_EQ(ws[back].region_changes, 1);
    EXPECT_EQ(GetObjectType(shape), 0u);  // the window owns it now

    // Paint the whole window orange, with text, through its window DC: the region clips it.
    HDC dc = GetDC(back);
    RECT all{0, 0, 160 * k, 120 * k};
    HBRUSH orange = CreateSolidBrush(RGB(240, 140, 20));
    FillRect(dc, &all, orange);
    DeleteObject(orange);
    LOGFONTW lf{};
    lf.lfHeight = -14 * k;
    const char16_t face[] = u"微软雅黑";
    std::copy(face, face + 4, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT band{0, 86 * k, 160 * k, 110 * k};
    DrawTextW(dc, u"区域 Region", -1, &band, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
    DeleteObject(font);
    EXPECT_EQ(ws[back].surface.at(2 * k, 2 * k), 0u);    // outside the octagon: not painted
    EXPECT_EQ(ws[back].surface.at(80 * k, 60 * k), 0u);  // the hole
    EXPECT_EQ(ws[back].surface.at(80 * k, 20 * k), Gdi(240, 140, 20));
    EXPECT_TRUE(vesk::gdi::WindowPixelHit(back, POINT{80 * k, 20 * k}));
    EXPECT_FALSE(vesk::gdi::WindowPixelHit(back, POINT{80 * k, 60 * k}));
    EXPECT_FALSE(vesk::gdi::WindowPixelHit(back, POINT{1 * k, 1 * k}));

    // The layered window: white with alpha rising from 0 to 255 across, constant alpha 128.
    MemDc grad(256 * k, 40 * k);
    BITMAP bm{};
    GetObjectW(grad.bitmap(), sizeof(bm), &bm);
    auto* px = static_cast<uint32_t*>(bm.bmBits);
    for (int y = 0; y < 40 * k; ++y)
        for (int x = 0; x < 256 * k; ++x) {
            uint32_t a = static_cast<uint32_t>(x / k);
            px[y * 256 * k + x] = (a << 24) | (a << 16) | (a << 8) | a;  // premultiplied white
        }
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
    POINT src{0, 0};
    ASSERT_TRUE(UpdateLayeredWindow(glass, nullptr, nullptr, nullptr, grad.dc(), &src, 0, &blend, ULW_ALPHA));
    SetLastError(0);
    EXPECT_FALSE(GetLayeredWindowAttributes(glass, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(vesk::gdi::WindowPixelHit(glass, POINT{0, 5}));  // alpha 0: not hit
    EXPECT_TRUE(vesk::gdi::WindowPixelHit(glass, POINT{100 * k, 5}));

    std::string name = "gdi_screen_" + std::to_string(k) + "x.png";
    ASSERT_TRUE(vesk::gdi::ScreenshotScreen(gdi_test::ShotPath(name)));
    const Surface& screen = vesk::gdi::ComposeScreen();
    ASSERT_EQ(screen.width(), 320 * k);
    uint32_t desk = DesktopPixel();
    EXPECT_EQ(screen.at(22 * k, 22 * k), desk);                   // outside the octagon
    EXPECT_EQ(screen.at(100 * k, 80 * k), desk);                  // in the hole
    EXPECT_EQ(screen.at(100 * k, 40 * k), Opaque(240, 140, 20));  // inside
    EXPECT_EQ(screen.at(5 * k, 5 * k), desk);                     // the hidden window is not shown
    EXPECT_EQ(screen.at(250 * k, 50 * k), desk);                  // nor the layered one without pixels

    // Over the desktop: out = white * a * 128/255 + desktop * (1 - a * 128/255).
    for (int a : {0, 64, 128, 200, 255}) {
        double f = a / 255.0 * 128 / 255.0;
        uint32_t p = screen.at(40 * k + a * k, 170 * k);
        COLORREF d = vesk::gdi::GetDesktopColor();
        double want[3] = {255 * f + GetRValue(d) * (1 - f), 255 * f + GetGValue(d) * (1 - f),
                          255 * f + GetBValue(d) * (1 - f)};
        EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), want[0], 1.5) << "alpha " << a;
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), want[1], 1.5) << "alpha " << a;
        EXPECT_NEAR(static_cast<int>(p & 0xFF), want[2], 1.5) << "alpha " << a;
        EXPECT_EQ(p >> 24, 0xFFu);
    }

    // The layered window alone keeps its alpha; the shaped one is transparent outside its region.
    std::string glass_png = gdi_test::ShotPath("gdi_layered_" + std::to_string(k) + "x.png");
    ASSERT_TRUE(vesk::gdi::Screenshot(glass, glass_png));
    Png g(glass_png);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.width(), 256 * k);
    EXPECT_NEAR(static_cast<int>(g.at(255 * k, 10) >> 24), 128, 1);
    EXPECT_EQ(g.at(0, 10) >> 24, 0u);
    std::string back_png = gdi_test::ShotPath("gdi_shaped_" + std::to_string(k) + "x.png");
    ASSERT_TRUE(vesk::gdi::Screenshot(back, back_png));
    Png b(back_png);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.at(1, 1), 0u);
    EXPECT_EQ(b.at(80 * k, 20 * k), Opaque(240, 140, 20));
    EXPECT_EQ(b.at(80 * k, 60 * k), 0u);

    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(back, copy), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(copy, 80 * k, 60 * k));
    DeleteObject(copy);
    ASSERT_EQ(SetWindowRgn(back, nullptr, FALSE), 1);
    EXPECT_TRUE(vesk::gdi::WindowPixelHit(back, POINT{1, 1}));
}

TEST(GdiWindow, RegionsClipAndLayeredGradientsBlendOnTheScreenAtScaleOneAndTwo) {
    RegionAndLayeredScene(1);
    RegionAndLayeredScene(2);
}

TEST(GdiWindow, LayeredAttributesAndUpdatesFollowTheirRules) {
    FakeWindows ws;
    HWND plain = ws.Add(RECT{0, 0, 10, 10});
    HWND lwa = ws.Add(RECT{0, 0, 10, 10}, true);
    HWND ulw = ws.Add(RECT{0, 0, 10, 10}, true);
    MemDc src(8, 6);
    RECT all{0, 0, 8, 6};
    FillRect(src.dc(), &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));

    SetLastError(0);
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 100, LWA_ALPHA));  // not layered
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_FALSE(
        UpdateLayeredWindow(plain, nullptr, nullptr, nullptr, src.dc(), nullptr, 0, &blend, ULW_ALPHA));

    ASSERT_TRUE(SetLayeredWindowAttributes(lwa, RGB(1, 2, 3), 100, LWA_ALPHA));
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(lwa, &key, &alpha, &flags));
    EXPECT_EQ(alpha, 100);
    EXPECT_EQ(flags, LWA_ALPHA);
    EXPECT_EQ(key, RGB(1, 2, 3));
    // Given its attributes one way, the window refuses the other.
    EXPECT_FALSE(
        UpdateLayeredWindow(lwa, nullptr, nullptr, nullptr, src.dc(), nullptr, 0, &blend, ULW_ALPHA));
    vesk::gdi::ForgetLayeredState(lwa);
    EXPECT_FALSE(GetLayeredWindowAttributes(lwa, &key, &alpha, &flags));
    EXPECT_TRUE(UpdateLayeredWindow(lwa, nullptr, nullptr, nullptr, src.dc(), nullptr, 0, &blend, ULW_ALPHA));

    // A colour key: pixels of that colour are neither shown nor hit.
    HWND keyed = ws.Add(RECT{100, 100, 104, 101}, true);
    HDC kdc = GetDC(keyed);
    SetPixel(kdc, 0, 0, RGB(255, 0, 255));
    SetPixel(kdc, 1, 0, RGB(10, 20, 30));
    ASSERT_TRUE(SetLayeredWindowAttributes(keyed, RGB(255, 0, 255), 255, LWA_COLORKEY));
    EXPECT_FALSE(vesk::gdi::WindowPixelHit(keyed, POINT{0, 0}));
    EXPECT_TRUE(vesk::gdi::WindowPixelHit(keyed, POINT{1, 0}));
    ws.SetScreenSize(SIZE{200, 200});
    ws[plain].visible = ws[lwa].visible = ws[ulw].visible = false;
    const Surface& screen = vesk::gdi::ComposeScreen();
    EXPECT_EQ(screen.at(100, 100), DesktopPixel());
    EXPECT_EQ(screen.at(101, 100), Opaque(10, 20, 30));

    // A move and a new size come with the contents.
    POINT pos{50, 60};
    SIZE size{8, 6};
    ASSERT_TRUE(UpdateLayeredWindow(ulw, nullptr, &pos, &size, src.dc(), nullptr, 0, &blend, ULW_ALPHA));
    EXPECT_EQ(ws[ulw].screen.left, 50);
    EXPECT_EQ(ws[ulw].surface.width(), 8);
    EXPECT_EQ(ws[ulw].surface.at(7, 5), Gdi(128, 128, 128));
    // Bad arguments.
    SIZE zero{0, 5};
    EXPECT_FALSE(UpdateLayeredWindow(ulw, nullptr, nullptr, &zero, src.dc(), nullptr, 0, &blend, ULW_ALPHA));
    EXPECT_FALSE(
        UpdateLayeredWindow(ulw, nullptr, nullptr, nullptr, src.dc(), nullptr, 0, nullptr, ULW_ALPHA));
    EXPECT_FALSE(UpdateLayeredWindow(ulw, nullptr, nullptr, nullptr, src.dc(), nullptr, 0, &blend, 0x80));
    EXPECT_FALSE(UpdateLayeredWindow(ulw, nullptr, nullptr, nullptr,
                                     reinterpret_cast<HDC>(static_cast<uintptr_t>(0x4440)), nullptr, 0,
                                     &blend, ULW_ALPHA));
    EXPECT_EQ(ws[ulw].surface.at(7, 5), Gdi(128, 128, 128));  // untouched by the failures
}

TEST(GdiCompositor, ZOrderOpacityAndTheDesktopDc) {
    Surface below(4, 4), above(2, 2), screen(8, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) below.at(x, y) = Opaque(255, 0, 0);
    above.at(0, 0) = 0x00000000u;  // never painted: a window that is not layered shows it black
    above.at(1, 0) = 0x4000FF00u;  // alpha is not read for a window that is not layered
    std::vector<vesk::gdi::ComposedWindow> list(2);
    list[0].surface = &above;
    list[0].screen = RECT{1, 1, 3, 3};
    list[0].z = 2;
    list[1].surface = &below;
    list[1].screen = RECT{0, 0, 4, 4};
    list[1].z = 1;
    vesk::gdi::Compose(list, RGB(0, 0, 255), &screen);
    EXPECT_EQ(screen.at(0, 0), Opaque(255, 0, 0));
    EXPECT_EQ(screen.at(1, 1), Opaque(0, 0, 0));
    EXPECT_EQ(screen.at(2, 1), Opaque(0, 255, 0));
    EXPECT_EQ(screen.at(3, 3), Opaque(255, 0, 0));
    EXPECT_EQ(screen.at(5, 5), Opaque(0, 0, 255));
    list[0].visible = false;
    vesk::gdi::Compose(list, RGB(0, 0, 255), &screen);
    EXPECT_EQ(screen.at(1, 1), Opaque(255, 0, 0));

    // The desktop DC draws into the screen the compositor fills.
    FakeWindows ws;
    ws.SetScreenSize(SIZE{64, 48});
    const Surface& s = vesk::gdi::ComposeScreen();
    ASSERT_EQ(s.width(), 64);
    HDC desk = GetDC(nullptr);
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(GetDeviceCaps(desk, HORZRES), 64);
    EXPECT_EQ(GetDeviceCaps(desk, LOGPIXELSX), 96);
    ws.SetDpi(192);  // scale 2.0
    EXPECT_EQ(GetDeviceCaps(desk, LOGPIXELSY), 192);
    SetPixel(desk, 3, 3, RGB(1, 2, 3));
    EXPECT_EQ(s.at(3, 3), Gdi(1, 2, 3));
    EXPECT_EQ(ReleaseDC(nullptr, desk), 1);
    vesk::gdi::ComposeScreen();
    EXPECT_EQ(s.at(3, 3), DesktopPixel());
}

}  // namespace
