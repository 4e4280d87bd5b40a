// Real windows painted through GDI: WM_PAINT into the window surfaces, child windows at their
// places and clipped, window regions, layered windows, and the composed screen.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"
#include "platform/windows/test_driver.h"
#include "platform/windows/window.h"

namespace drv = vesk::windows::test;
using gdi_test::Opaque;
using gdi_test::ShotPath;

namespace {

// What each window paints on WM_PAINT, and the paints it received.
struct Painter {
    std::function<void(HWND, HDC, const PAINTSTRUCT&)> paint;
    std::vector<RECT> painted;  // rcPaint of each paint
    bool paintOnSize = false;   // repaints at once in WM_SIZE, as the skin's manager does
};
std::map<HWND, Painter>& Painters() {
    static std::map<HWND, Painter> p;
    return p;
}
std::function<void(HWND, HDC, const PAINTSTRUCT&)>& NextPaint() {
    static std::function<void(HWND, HDC, const PAINTSTRUCT&)> f;
    return f;
}

LRESULT PaintProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) Painters()[hwnd].paint = NextPaint();
    if (msg == WM_NCDESTROY) Painters().erase(hwnd);
    if (msg == WM_ERASEBKGND) return 1;  // everything is painted in WM_PAINT
    if (msg == WM_SIZE && Painters().count(hwnd) && Painters()[hwnd].paintOnSize) {
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
    }
    if (msg == WM_PAINT) {
        auto it = Painters().find(hwnd);
        if (it != Painters().end() && it->second.paint) {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc != nullptr) {
                it->second.painted.push_back(ps.rcPaint);
                it->second.paint(hwnd, dc, ps);
                EndPaint(hwnd, &ps);
            }
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

const WCHAR* PaintClass() {
    static bool done = false;
    if (!done) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &PaintProc;
        wc.lpszClassName = u"PaintTestWnd";
        RegisterClassW(&wc);
        done = true;
    }
    return u"PaintTestWnd";
}

HWND Make(DWORD style, DWORD ex, RECT r, HWND parent,
          std::function<void(HWND, HDC, const PAINTSTRUCT&)> paint) {
    NextPaint() = std::move(paint);
    HWND h = CreateWindowExW(ex, PaintClass(), u"", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent, nullptr, nullptr, nullptr);
    NextPaint() = nullptr;
    return h;
}

void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// A PNG read back (premultiplied ARGB32).
struct Png {
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    uint32_t at(int x, int y) const {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        return row[x];
    }
    cairo_surface_t* s;
};

constexpr COLORREF kFace = RGB(244, 246, 249);
constexpr COLORREF kAccent = RGB(30, 111, 217);
constexpr COLORREF kPanel = RGB(222, 240, 228);
constexpr COLORREF kWarn = RGB(214, 69, 65);
constexpr COLORREF kBadge = RGB(245, 150, 40);
constexpr COLORREF kFrame = RGB(130, 135, 144);  // the layer's one-pixel window border
uint32_t Px(COLORREF c) {
    return Opaque(GetRValue(c), GetGValue(c), GetBValue(c));
}
// As GDI leaves it in a surface or bitmap: alpha 0 (the screen shows such windows opaque).
uint32_t GdiPx(COLORREF c) {
    return gdi_test::Gdi(GetRValue(c), GetGValue(c), GetBValue(c));
}
uint32_t DesktopPx() {
    return Px(vesk::gdi::GetDesktopColor());
}

// A screen of 320 x 200 logical pixels at the given scale, the scene's windows on it.
class WindowPaint : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        k_ = GetParam();
        vesk::windows::DisplayConfig cfg;
        vesk::windows::MonitorConfig m;
        m.rect = RECT{0, 0, 320 * k_, 200 * k_};
        m.work = m.rect;
        m.dpi = static_cast<UINT>(96 * k_);
        cfg.monitors.push_back(m);
        ASSERT_TRUE(vesk::windows::SetDisplayConfig(cfg));
    }
    void TearDown() override {
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        vesk::windows::SetDisplayConfig(vesk::windows::DisplayConfig{});
    }
    RECT R(int l, int t, int r, int b) const { return RECT{l * k_, t * k_, r * k_, b * k_}; }
    int S(int v) const { return v * k_; }
    HWND Keep(HWND h) {
        made_.push_back(h);
        return h;
    }
    std::string Shot(const std::string& name) const {
        return ShotPath(name + "_x" + std::to_string(k_) + ".png");
    }

    int k_ = 1;
    drv::HeadlessSession session_;
    std::vector<HWND> made_;
};

// The main window: a face, a caption band with its title, a frame line; WS_CLIPCHILDREN.
std::function<void(HWND, HDC, const PAINTSTRUCT&)> MainPaint(int k, COLORREF face) {
    return [k, face](HWND hwnd, HDC dc, const PAINTSTRUCT&) {
        RECT c{};
        GetClientRect(hwnd, &c);
        Fill(dc, c, face);
        Fill(dc, RECT{0, 0, c.right, 26 * k}, kAccent);
        LOGFONTW lf{};
        lf.lfHeight = -13 * k;
        std::u16string face_name = u"微软雅黑";
        std::copy(face_name.begin(), face_name.end(), lf.lfFaceName);
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        RECT title{10 * k, 0, c.right, 26 * k};
        DrawTextW(dc, u"Vesk云盘 同步", -1, &title, DT_VCENTER | DT_SINGLELINE | DT_LEFT);
        SelectObject(dc, old);
        DeleteObject(font);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 205, 212));
        old = SelectObject(dc, pen);
        MoveToEx(dc, 0, c.bottom - 1, nullptr);
        LineTo(dc, c.right, c.bottom - 1);
        SelectObject(dc, old);
        DeleteObject(pen);
    };
}

std::function<void(HWND, HDC, const PAINTSTRUCT&)> Solid(COLORREF c) {
    return [c](HWND hwnd, HDC dc, const PAINTSTRUCT&) {
        RECT r{};
        GetClientRect(hwnd, &r);
        Fill(dc, r, c);
    };
}

// Premultiplied pixels of a disc, opaque in its inner half, its alpha falling to 128 at the rim.
void DrawBadge(uint32_t* bits, int side, COLORREF c) {
    const double rad = side / 2.0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double d = std::hypot(x + 0.5 - rad, y + 0.5 - rad) / rad;
            const uint32_t a = d >= 1.0   ? 0u
                               : d <= 0.5 ? 255u
                                          : static_cast<uint32_t>(std::lround(255 * (1.5 - d)));
            const auto pm = [a](BYTE v) { return (static_cast<uint32_t>(v) * a + 127) / 255; };
            bits[y * side + x] =
                (a << 24) | (pm(GetRValue(c)) << 16) | (pm(GetGValue(c)) << 8) | pm(GetBValue(c));
        }
    }
}

TEST_P(WindowPaint, AWindowTreePaintsThroughWmPaintIntoTheComposedScreen) {
    // A main window, two children (one reaching past the main window's client area), a
    // layered badge above them with an octagonal region, and a half-transparent window
    // painted the usual way.
    HWND main = Keep(
        Make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, R(20, 20, 240, 170), nullptr, MainPaint(k_, kFace)));
    ASSERT_NE(main, nullptr);
    HWND panel = Make(WS_CHILD | WS_VISIBLE, 0, R(10, 40, 130, 100), main, Solid(kPanel));
    HWND edge = Make(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, R(180, 110, 260, 170), main, Solid(kWarn));
    HWND field =
        Make(WS_CHILD | WS_VISIBLE | WS_BORDER, 0, R(10, 104, 150, 124), main, Solid(RGB(255, 255, 255)));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(edge, nullptr);
    HWND badge = Keep(
        Make(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED | WS_EX_TOPMOST, R(200, 30, 280, 110), nullptr, nullptr));
    HWND glass =
        Keep(Make(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, R(150, 150, 300, 190), nullptr, Solid(RGB(0, 0, 0))));
    ASSERT_TRUE(SetLayeredWindowAttributes(glass, 0, 128, LWA_ALPHA));
    drv::PumpUntilIdle();
    ASSERT_EQ(Painters()[main].painted.size(), 1u);
    RECT whole{0, 0, S(220), S(150)};
    EXPECT_TRUE(EqualRect(&Painters()[main].painted[0], &whole));
    EXPECT_EQ(Painters()[panel].painted.size(), 1u);

    // The badge: its pixels through UpdateLayeredWindow, an octagon as its region.
    const int side = S(80);
    {
        gdi_test::MemDc mem(side, side);
        DrawBadge(mem.bits(), side, kBadge);
        POINT at{S(200), S(30)};
        SIZE size{side, side};
        POINT src{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ASSERT_TRUE(
            UpdateLayeredWindow(badge, GetDC(nullptr), &at, &size, mem.dc(), &src, 0, &blend, ULW_ALPHA));
        const int c = S(30);
        const POINT octagon[] = {{c, 0},           {side - c, 0}, {side, c},     {side, side - c},
                                 {side - c, side}, {c, side},     {0, side - c}, {0, c}};
        ASSERT_TRUE(SetWindowRgn(badge, CreatePolygonRgn(octagon, 8, WINDING), TRUE));
    }
    drv::PumpUntilIdle();

    const std::string path = Shot("window_tree_screen");
    ASSERT_TRUE(vesk::gdi::ScreenshotScreen(path));
    Png png(path);
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width(), S(320));
    ASSERT_EQ(png.height(), S(200));
    const auto at = [&](int x, int y) { return png.at(S(x) + k_ / 2, S(y) + k_ / 2); };
    EXPECT_EQ(at(5, 5), DesktopPx());
    EXPECT_EQ(at(30, 150), Px(kFace));                // the main window's face
    EXPECT_EQ(at(200, 25), Px(kAccent));              // its caption band
    EXPECT_EQ(at(40, 70), Px(kPanel));                // the panel child, not painted over (WS_CLIPCHILDREN)
    EXPECT_EQ(at(210, 140), Px(kWarn));               // the edge child inside the main window
    EXPECT_EQ(png.at(S(30), S(124)), Px(kFrame));     // the field's border
    EXPECT_EQ(at(100, 134), Px(RGB(255, 255, 255)));  // and its client area
    EXPECT_EQ(at(100, 180), DesktopPx());             // past the main window's bottom: not drawn there
    EXPECT_EQ(at(245, 140), DesktopPx());             // nor past its right side
    // The badge's opaque centre; its region's cut corner shows the main window beneath,
    // though the disc's pixels are there.
    EXPECT_EQ(at(240, 70), Px(kBadge));
    EXPECT_EQ(at(213, 43), Px(kAccent));
    // Half of the glass window over the desktop, half over the main window's face.
    const auto half = [](COLORREF under) {
        const auto h = [](BYTE v) { return static_cast<uint32_t>(v * 127 / 255); };
        return 0xFF000000u | (h(GetRValue(under)) << 16) | (h(GetGValue(under)) << 8) | h(GetBValue(under));
    };
    const auto near = [](uint32_t a, uint32_t b) {
        for (int sh = 0; sh < 32; sh += 8)
            if (std::abs(static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF)) > 1)
                return false;
        return true;
    };
    EXPECT_TRUE(near(at(280, 170), half(vesk::gdi::GetDesktopColor()))) << std::hex << at(280, 170);
    EXPECT_TRUE(near(at(160, 160), half(kFace))) << std::hex << at(160, 160);

    // Hit testing follows the same pixels: the cut corner, and the transparent pixels
    // outside the disc, belong to the windows beneath.
    EXPECT_EQ(WindowFromPoint(POINT{S(240), S(70)}), badge);
    EXPECT_EQ(WindowFromPoint(POINT{S(213), S(43)}), main);
    EXPECT_EQ(WindowFromPoint(POINT{S(201), S(31)}), main);
    EXPECT_EQ(WindowFromPoint(POINT{S(40), S(70)}), panel);

    // The badge's own picture keeps its alpha; the region's corner is transparent.
    const std::string badgePath = Shot("window_tree_badge");
    ASSERT_TRUE(vesk::gdi::Screenshot(badge, badgePath));
    Png bp(badgePath);
    ASSERT_TRUE(bp.ok());
    EXPECT_EQ(bp.at(side / 2, side / 2) >> 24, 255u);
    EXPECT_EQ(bp.at(1, 1), 0u);
    // The badge leaves paint alone: it shows what UpdateLayeredWindow gave it, and a child
    // window of it draws nothing there.
    EXPECT_TRUE(Painters()[badge].painted.empty());
    const uint32_t before = vesk::windows::WindowSurface(badge)->at(side / 2, side / 2);
    HWND inside = Make(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, side, side}, badge, Solid(kWarn));
    drv::PumpUntilIdle();
    EXPECT_EQ(Painters()[inside].painted.size(), 1u);
    EXPECT_EQ(vesk::windows::WindowSurface(badge)->at(side / 2, side / 2), before);
}

TEST_P(WindowPaint, OnlyTheInvalidatedPartsArePaintedAgain) {
    COLORREF face = kFace;
    HWND main = Keep(Make(WS_POPUP | WS_VISIBLE, 0, R(0, 0, 200, 120), nullptr,
                          [&face](HWND hwnd, HDC dc, const PAINTSTRUCT&) {
                              RECT c{};
                              GetClientRect(hwnd, &c);
                              Fill(dc, c, face);
                          }));
    drv::PumpUntilIdle();
    face = kWarn;
    // Two rectangles apart: the paint takes their bounding box as rcPaint, but draws only
    // inside the two.
    const RECT a = R(10, 10, 40, 30), b = R(120, 80, 150, 100);
    InvalidateRect(main, &a, FALSE);
    InvalidateRect(main, &b, FALSE);
    Painters()[main].painted.clear();
    ASSERT_TRUE(UpdateWindow(main));
    ASSERT_EQ(Painters()[main].painted.size(), 1u);
    RECT box{};
    UnionRect(&box, &a, &b);
    EXPECT_TRUE(EqualRect(&Painters()[main].painted[0], &box));
    EXPECT_FALSE(GetUpdateRect(main, nullptr, FALSE));
    vesk::gdi::Surface* s = vesk::windows::WindowSurface(main);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->at(S(20), S(20)), GdiPx(kWarn));
    EXPECT_EQ(s->at(S(130), S(90)), GdiPx(kWarn));
    EXPECT_EQ(s->at(S(80), S(50)), GdiPx(kFace));  // between them: untouched
    EXPECT_EQ(s->at(S(5), S(5)), GdiPx(kFace));

    // A window that paints in WM_SIZE paints into its new size, and a move without
    // redrawing keeps the picture.
    Painters()[main].paintOnSize = true;
    ASSERT_TRUE(SetWindowPos(main, nullptr, 0, 0, S(260), S(150), SWP_NOMOVE | SWP_NOZORDER));
    Painters()[main].paintOnSize = false;
    s = vesk::windows::WindowSurface(main);
    ASSERT_EQ(s->width(), S(260));
    EXPECT_EQ(s->at(S(250), S(140)), GdiPx(kWarn));
    EXPECT_EQ(s->at(S(80), S(50)), GdiPx(kWarn));
    ASSERT_TRUE(SetWindowPos(main, nullptr, S(5), S(5), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW));
    EXPECT_EQ(s->at(S(250), S(140)), GdiPx(kWarn));

    // The window DC draws at once, in the client area, and the same DC comes back.
    HDC dc = GetDC(main);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDC(main), dc);
    Fill(dc, R(190, 0, 400, 10), kAccent);
    EXPECT_EQ(ReleaseDC(main, dc), 1);
    EXPECT_EQ(s->at(S(195), S(5)), GdiPx(kAccent));
    // GetWindowDC and GetDC of a bordered window: the window DC starts at the frame.
    SetWindowLongW(main, GWL_STYLE, static_cast<LONG>(GetWindowLongW(main, GWL_STYLE) | WS_BORDER));
    SetWindowPos(main, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    drv::PumpUntilIdle();
    HDC wdc = GetWindowDC(main);
    ASSERT_NE(wdc, nullptr);
    SetPixel(wdc, 0, 0, RGB(1, 2, 3));
    EXPECT_EQ(s->at(0, 0), gdi_test::Gdi(1, 2, 3));
    SetPixel(dc, 0, 0, RGB(4, 5, 6));
    EXPECT_EQ(s->at(1, 1), gdi_test::Gdi(4, 5, 6));
    EXPECT_EQ(ReleaseDC(main, wdc), 1);
    EXPECT_EQ(SetPixel(wdc, 0, 0, RGB(1, 2, 3)), CLR_INVALID);  // released: gone

    // A destroyed window's DC draws nothing any more.
    DestroyWindow(main);
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(1, 2, 3)), CLR_INVALID);
}

TEST_P(WindowPaint, LayeredStateFollowsTheStyleAndWindowPrintDrawsChildrenAtTheirPlaces) {
    HWND main = Keep(Make(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, R(10, 10, 110, 90), nullptr, Solid(kFace)));
    HWND child = Make(WS_CHILD | WS_VISIBLE | WS_BORDER, 0, R(20, 30, 60, 50), main, Solid(kPanel));
    ASSERT_NE(child, nullptr);
    drv::PumpUntilIdle();
    // A layered window without its pixels or attributes shows nothing and is not hit.
    EXPECT_EQ(WindowFromPoint(POINT{S(90), S(80)}), nullptr);
    BYTE alpha = 0;
    EXPECT_FALSE(GetLayeredWindowAttributes(main, nullptr, &alpha, nullptr));
    // Clearing WS_EX_LAYERED makes it an ordinary window that paints again.
    Painters()[main].painted.clear();
    SetWindowLongW(main, GWL_EXSTYLE, 0);
    drv::PumpUntilIdle();
    EXPECT_EQ(Painters()[main].painted.size(), 1u);
    EXPECT_EQ(WindowFromPoint(POINT{S(90), S(80)}), main);
    EXPECT_EQ(WindowFromPoint(POINT{S(35), S(45)}), child);
    // The parent painted over its child (no WS_CLIPCHILDREN); the child's paint came after
    // and its border with it.
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(main);
    EXPECT_EQ(surface->at(S(20), S(40)), GdiPx(kFrame));
    EXPECT_EQ(surface->at(S(40), S(30)), GdiPx(kFrame));
    EXPECT_EQ(surface->at(S(40), S(40)), GdiPx(kPanel));
    EXPECT_EQ(surface->at(S(15), S(40)), GdiPx(kFace));

    // WM_PRINT with PRF_CHILDREN into a memory DC: the client through WM_PRINTCLIENT, the
    // child at its client position.
    gdi_test::MemDc mem(S(100), S(80));
    struct Sub {
        static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_PRINTCLIENT) {
                RECT r{};
                GetClientRect(h, &r);
                Fill(reinterpret_cast<HDC>(w), r, GetParent(h) ? kPanel : kFace);
                return 0;
            }
            return PaintProc(h, m, w, l);
        }
    };
    SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Sub::Proc));
    SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Sub::Proc));
    SendMessageW(main, WM_PRINT, reinterpret_cast<WPARAM>(mem.dc()), PRF_CLIENT | PRF_CHILDREN);
    EXPECT_EQ(mem.at(S(5), S(5)), GdiPx(kFace));
    EXPECT_EQ(mem.at(S(25), S(35)), GdiPx(kPanel));
    EXPECT_EQ(mem.at(S(65), S(35)), GdiPx(kFace));
    POINT org{};
    GetWindowOrgEx(mem.dc(), &org);
    EXPECT_EQ(org.x, 0);  // the DC is given back as it was
}

TEST_P(WindowPaint, TheDefaultPaintErasesWithTheClassBrush) {
    // A class with a background brush and no paint of its own: DefWindowProc's paint erases
    // with the brush, and only where the update region was.
    static HBRUSH brush = CreateSolidBrush(kPanel);
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &DefWindowProcW;
        wc.hbrBackground = brush;
        wc.lpszClassName = u"PaintTestBrushWnd";
        ASSERT_NE(RegisterClassW(&wc), 0);
        registered = true;
    }
    HWND h = Keep(CreateWindowExW(0, u"PaintTestBrushWnd", u"", WS_POPUP | WS_VISIBLE, 0, 0, S(60), S(40),
                                  nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(h, nullptr);
    drv::PumpUntilIdle();
    vesk::gdi::Surface* s = vesk::windows::WindowSurface(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->at(S(30), S(20)), GdiPx(kPanel));
    s->at(S(30), S(20)) = 0;
    s->at(S(5), S(5)) = 0;
    const RECT part = R(20, 10, 40, 30);
    InvalidateRect(h, &part, TRUE);
    drv::PumpUntilIdle();
    EXPECT_EQ(s->at(S(30), S(20)), GdiPx(kPanel));
    EXPECT_EQ(s->at(S(5), S(5)), 0u);  // outside the update region
    // Without erasing (no brush answered), BeginPaint says the background is still to do.
    InvalidateRect(h, nullptr, TRUE);
    PAINTSTRUCT ps{};
    SetWindowLongPtrW(h, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                          return m == WM_ERASEBKGND ? 0 : DefWindowProcW(w, m, wp, lp);
                      }));
    ASSERT_NE(BeginPaint(h, &ps), nullptr);
    EXPECT_TRUE(ps.fErase);
    EndPaint(h, &ps);
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowPaint, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "x" + std::to_string(i.param);
                         });

}  // namespace
