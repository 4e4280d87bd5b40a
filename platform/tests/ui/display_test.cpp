// The virtual screen: monitors, work areas, DPI and the module switch for the DPI query.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/sysinfo/sysinfo.h"
#include "platform/tests/ui/window_test_util.h"
#include "platform/windows/display.h"

using namespace vesk::windows;

namespace {

// Configures the virtual screen, by structure or through the VESK_DISPLAY text, and checks that
// the Win32 monitor, metric and DPI calls report it. An empty DisplayConfig means "read the
// environment, else use the default", so a test sets the variable first and then applies an empty
// configuration. A filled one is validated as a whole, and a refused one leaves the current one in
// force. The configuration outlives a single call, which is why the fixture resets it after each
// test.
class Display : public ::testing::Test {
protected:
    // The variable must go before the reset, because applying an empty configuration reads the
    // environment again. In the other order the monitors of the last test would be picked up once
    // more.
    void TearDown() override {
        unsetenv("VESK_DISPLAY");
        SetDisplayConfig(DisplayConfig{});
    }
    test::HeadlessSession session_;
};

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(Display, DefaultIsOneFullHdMonitorWithATaskbar) {
    // The variable may be set in the environment that runs the tests, and it would replace the
    // default.
    unsetenv("VESK_DISPLAY");
    ASSERT_TRUE(SetDisplayConfig(DisplayConfig{}));
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_TRUE(Same(work, RECT{0, 0, 1920, 1040}));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(DisplayDpi(), 96u);
    EXPECT_EQ(DisplayBitsPerPixel(), 32);
    EXPECT_EQ(MonitorFromPoint(POINT{-1, 5}, MONITOR_DEFAULTTONULL), nullptr);
}

TEST_F(Display, TwoMonitorsFromTheEnvironment) {
    // Each monitor is size, offset, an optional taskbar height after the colon and an optional DPI
    // after the at sign, with semicolons between monitors. The first has a work height of 1080 -
    // 40 = 1040. The second ends at x = 1920 + 1280 = 3200.
    setenv("VESK_DISPLAY", "1920x1080+0+0:40@96;1280x1024+1920+0@144", 1);
    ASSERT_TRUE(SetDisplayConfig(DisplayConfig{}));  // back to the environment
    std::vector<RECT> rects;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, RECT* r, LPARAM l) {
            // The callback captures nothing, as it must convert to a plain function pointer, so
            // the vector arrives through the LPARAM. Returning TRUE continues the enumeration.
            reinterpret_cast<std::vector<RECT>*>(l)->push_back(*r);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&rects));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(Same(rects[1], RECT{1920, 0, 3200, 1024}));

    HMONITOR second = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(second, nullptr);
    MONITORINFOEXW info{};
    // The size tells the call that this is the longer structure, so it also fills szDevice.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(second, &info));
    EXPECT_TRUE(Same(info.rcWork, RECT{1920, 0, 3200, 1024}));  // no taskbar there
    // The primary flag is absent on the second monitor.
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(WString(info.szDevice), u"\\\\.\\DISPLAY2");
    MONITORINFO shortInfo{};
    // Four bytes short matches neither structure, so the call must fail.
    shortInfo.cbSize = sizeof shortInfo - 4;
    EXPECT_FALSE(GetMonitorInfoW(second, &shortInfo));
    // The nearest monitor of a point off every screen, and a window's monitor.
    EXPECT_EQ(MonitorFromPoint(POINT{4000, 500}, MONITOR_DEFAULTTONEAREST), second);
    // The window spans x 2500 to 2800, inside the second monitor, so the fallback to the primary
    // must not be used.
    HWND w = wintest::Make(WS_POPUP, 2500, 100, 300, 200);
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), second);
    // Maximising fills the work area of the window's monitor.
    ShowWindow(w, SW_SHOWMAXIMIZED);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_TRUE(Same(r, RECT{1920, 0, 3200, 1024}));
    ShowWindow(w, SW_RESTORE);
    GetWindowRect(w, &r);
    EXPECT_TRUE(Same(r, RECT{2500, 100, 2800, 300}));
    DestroyWindow(w);

    // Looked up the way callers do it.
    HMODULE shcore = LoadLibraryW(u"SHCore.dll");
    ASSERT_NE(shcore, nullptr);
    auto query = reinterpret_cast<GetDpiForMonitorFn>(GetProcAddress(shcore, "GetDpiForMonitor"));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(GetProcAddress(shcore, "NoSuchExport"), nullptr);
    WCHAR path[64];
    EXPECT_GT(GetModuleFileNameW(shcore, path, 64), 0u);
    EXPECT_TRUE(FreeLibrary(shcore));
    UINT x = 0, y = 0;
    // Only the second monitor was given 144, so the answer is per monitor and not the system DPI.
    EXPECT_EQ(query(second, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
    EXPECT_EQ(x, 144u);
    EXPECT_EQ(query(reinterpret_cast<HMONITOR>(uintptr_t{9}), MDT_EFFECTIVE_DPI, &x, &y), E_INVALIDARG);
}

TEST_F(Display, TheDpiModuleCanBeMissingAndBadConfigurationsAreRefused) {
    DisplayConfig c;
    MonitorConfig m;
    m.rect = RECT{0, 0, 1024, 768};
    m.work = RECT{0, 0, 1024, 728};
    m.dpi = 120;
    c.monitors.push_back(m);
    c.bitsPerPixel = 16;
    c.shcoreAvailable = false;
    ASSERT_TRUE(SetDisplayConfig(c));
    EXPECT_EQ(LoadShcoreForDpi(), nullptr);
    // Read directly after the failed load, before another call can replace the error.
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u"shcore.dll"), nullptr);
    EXPECT_EQ(DisplayDpi(), 120u);  // the fallback's LOGPIXELSX
    EXPECT_EQ(DisplayBitsPerPixel(), 16);

    DisplayConfig bad = c;
    bad.bitsPerPixel = 24;
    EXPECT_FALSE(SetDisplayConfig(bad));
    // Starting again from the accepted configuration leaves the work area as the single fault: its
    // right edge of 2000 exceeds the monitor's 1024.
    bad = c;
    bad.monitors[0].work = RECT{0, 0, 2000, 700};  // work area outside the monitor
    EXPECT_FALSE(SetDisplayConfig(bad));
    EXPECT_EQ(DisplayBitsPerPixel(), 16);  // the old one stays

    // The texts fail in different ways: nothing at all, no offset, zero width, a taskbar as tall
    // as the monitor, zero DPI, a bad second monitor, trailing text, and a negative width.
    for (const char* text : {"", "1920x1080", "0x10+0+0", "100x100+0+0:100", "100x100+0+0@0",
                             "100x100+0+0;junk", "100x100+0+0@96x", "-5x100+0+0"}) {
        DisplayConfig out;
        EXPECT_FALSE(ParseDisplayText(text, &out)) << text;
    }
    DisplayConfig ok;
    ASSERT_TRUE(ParseDisplayText("800x600-800+0:30", &ok));
    // Offsets may be negative: the monitor runs from -800 to -800 + 800 = 0, and the taskbar
    // leaves 600 - 30 = 570 rows.
    EXPECT_TRUE(Same(ok.monitors[0].work, RECT{-800, 0, 0, 570}));
}

}  // namespace
