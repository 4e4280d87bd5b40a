// The display scale: detection from the configured DPI (with and without the per-monitor
// query), the scaling rules, the UI face and the display facts.
#include <gtest/gtest.h>

#include "platform/gdi/window_link.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"
#include "platform/windows/test_driver.h"
#include "ui/core/ui_dpi.h"

namespace drv = vesk::windows::test;

namespace {

// Configures one monitor at `dpi` (and a second one beside it) and detects.
bool DetectAt(UINT dpi, bool shcore = true) {
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 1920, 1080};
    m.work = RECT{0, 0, 1920, 1040};
    m.dpi = dpi;
    config.monitors.push_back(m);
    m.rect = RECT{1920, 0, 3200, 1024};
    m.work = m.rect;
    // The neighbour stays at 96 whatever dpi is, so a detection that read it in place of the first
    // monitor would yield 1.0 and fail the rows that expect more.
    m.dpi = 96;
    config.monitors.push_back(m);
    config.shcoreAvailable = shcore;
    // An ASSERT macro only compiles in a function returning void, so here a rejected configuration
    // is recorded as a failure and the detection still runs.
    EXPECT_TRUE(vesk::windows::SetDisplayConfig(config));
    return CUIDpiScale::GetInstance().Detect();
}

class DpiScale : public ::testing::Test {
protected:
    // The scale sits in a singleton that outlives the fixture. 96 is a known value and puts it
    // back to 1.0, where an unknown one would leave the last scale for the next test. The
    // configuration is cleared second because DetectAt installs its own.
    void TearDown() override {
        DetectAt(96);
        vesk::windows::SetDisplayConfig({});
    }
    drv::HeadlessSession session_;
};

TEST_F(DpiScale, DetectMapsTheKnownDpiValuesAndKeepsTheScaleOtherwise) {
    // The scale is not simply dpi / 96: 120 / 96 is 1.25 but must give 1.5, and 264 / 96 is 2.75
    // but must give 3.0. Row order matters, since the last two rows expect what the 336 row left
    // behind.
    struct Row {
        UINT dpi;
        bool known;
        float scale;
    } rows[] = {
        {96, true, 1.0f},   {120, true, 1.5f},  {144, true, 1.5f}, {168, true, 1.5f}, {192, true, 2.0f},
        {216, true, 2.0f},  {240, true, 2.5f},  {264, true, 3.0f}, {288, true, 3.0f}, {336, true, 3.0f},
        {110, false, 3.0f}, {312, false, 3.0f},  // unknown values keep the last scale (3.0)
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DetectAt(r.dpi), r.known) << r.dpi;
        EXPECT_FLOAT_EQ(CUIDpiScale::GetInstance().GetScale(), r.scale) << r.dpi;
    }
    // Tries the unknown value again from another start, which shows that the kept scale is the
    // previous one and not a fixed 3.0.
    DetectAt(96);
    EXPECT_FALSE(DetectAt(110));
    EXPECT_FLOAT_EQ(CUIDpiScale::GetInstance().GetScale(), 1.0f);
}

TEST_F(DpiScale, WithoutThePerMonitorQueryTheDisplayDcDecides) {
    // The display DC reports the primary monitor's DPI once drawing knows the windows.
    if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
    EXPECT_TRUE(DetectAt(144, false));
    EXPECT_FLOAT_EQ(CUIDpiScale::GetInstance().GetScale(), 1.5f);
}

TEST_F(DpiScale, ScalingRulesAtEachStep) {
    struct Row {
        UINT dpi;
        UIRect rect;  // of (1, 1, 2, 2)
        UISize size;  // of (3, 5)
        // Font sizes are not the bare product: 10 at 1.5 is 15 but must give 16, and 10 at 2.5 is
        // 25 but must give 28, while 12 gives exactly 18 and 30.
        int font10;
        int font12;
    } rows[] = {
        {96, {1, 1, 2, 2}, {3, 5}, 10, 12},   {144, {1, 1, 3, 3}, {4, 7}, 16, 18},
        {192, {2, 2, 4, 4}, {6, 10}, 20, 24}, {240, {2, 2, 5, 5}, {7, 12}, 28, 30},
        {288, {3, 3, 6, 6}, {9, 15}, 30, 36},
    };
    CUIDpiScale& s = CUIDpiScale::GetInstance();
    for (const Row& r : rows) {
        ASSERT_TRUE(DetectAt(r.dpi));
        UIRect got = s.ScaleRect(1, 1, 2, 2);
        EXPECT_EQ(got.left, r.rect.left) << r.dpi;
        EXPECT_EQ(got.right, r.rect.right) << r.dpi;
        EXPECT_EQ(got.bottom, r.rect.bottom) << r.dpi;
        UISize sz = s.ScaleSize(3, 5);
        EXPECT_EQ(sz.cx, r.size.cx) << r.dpi;
        EXPECT_EQ(sz.cy, r.size.cy) << r.dpi;
        EXPECT_EQ(s.ScaleFontSize(10), r.font10) << r.dpi;
        EXPECT_EQ(s.ScaleFontSize(12), r.font12) << r.dpi;
    }
    // The sums are formed before truncation: 1.5 * 1 + 1.5 * 1 = 3, not 1 + 1.
    ASSERT_TRUE(DetectAt(144));
    EXPECT_EQ(s.ScaleRect(1, 1, 2, 2).right, 3);
    EXPECT_EQ(s.ScaleRect(-3, 0, 3, 1).left, -4);  // truncated toward zero
}

TEST_F(DpiScale, ImageNamesGetTheVariantSuffixBeforeTheLastDot) {
    // At 1.0 the name stays unchanged. A name without a dot gets the suffix in front, so logo
    // becomes _1.5logo, and an empty name becomes the suffix alone.
    struct Row {
        UINT dpi;
        const WCHAR* name;
        const WCHAR* result;
    } rows[] = {
        {96, u"btn.png", u"btn.png"},
        {144, u"btn.png", u"btn_1.5.png"},
        {192, u"btn.png", u"btn_2.0.png"},
        {240, u"btn.png", u"btn_2.5.png"},
        {288, u"icons\\tray.ico", u"icons\\tray_3.0.ico"},
        {144, u"logo", u"_1.5logo"},
        {192, u"a.b.png", u"a.b_2.0.png"},
        {192, u"", u"_2.0"},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(DetectAt(r.dpi));
        EXPECT_EQ(WString(CUIDpiScale::GetInstance().ScaleImageName(r.name).GetData()), r.result) << r.dpi;
    }
}

TEST_F(DpiScale, SetWindowPosScaledMultipliesEveryValue) {
    ASSERT_TRUE(DetectAt(144));
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"DpiScaleProbe";
    RegisterClassW(&wc);
    HWND w =
        CreateWindowExW(0, u"DpiScaleProbe", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // Width and height are odd so that a dropped fraction shows: 101 * 1.5 = 151.5 gives 151 and
    // 33 * 1.5 = 49.5 gives 49. SWP_NOZORDER makes the null insert-after handle irrelevant.
    EXPECT_TRUE(CUIDpiScale::GetInstance().SetWindowPosScaled(w, nullptr, 10, 20, 101, 33, SWP_NOZORDER));
    RECT rc{};
    GetWindowRect(w, &rc);
    EXPECT_EQ(rc.left, 15);
    EXPECT_EQ(rc.top, 30);
    EXPECT_EQ(rc.right - rc.left, 151);
    EXPECT_EQ(rc.bottom - rc.top, 49);
    DestroyWindow(w);
}

TEST_F(DpiScale, DisplayFactsFaceAndMonitors) {
    DetectAt(96);
    // The list has to be refreshed after DetectAt has installed its two monitors, or it could not
    // reflect them.
    RefreshMonitorList();
    ASSERT_EQ(GetMonitorList().size(), 2u);
    EXPECT_EQ(GetMonitorList()[1].rcMonitor.left, 1920);
    EXPECT_TRUE(GetMonitorList()[0].dwFlags & MONITORINFOF_PRIMARY);
    RefreshMonitorList();
    EXPECT_EQ(GetMonitorList().size(), 2u);  // emptied before it is filled again

    EXPECT_TRUE(IsTrueColorDisplay());
    ResetDisplayDepthCache();
    EXPECT_TRUE(IsTrueColorDisplay());
    // Only zero is ruled out, because a GDI font height may be negative as well as positive.
    EXPECT_NE(GetSystemUIFontHeight(), 0);
    // The OS version is read once; a modern version gives the CJK UI face.
    EXPECT_TRUE(UIIsVistaOrLater());
    EXPECT_EQ(WString(GetSystemUIFontFace()), u"微软雅黑");
}

}  // namespace
