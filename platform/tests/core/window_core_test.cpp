// The window system of a program linked with the platform core alone (as the sync runner
// is): no drawing part, so painting messages only settle the update area, the built-in
// controls are missing, points hit windows by their rectangles, and windows come and go
// without GDI state to forget.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"
#include "platform/windows/drawing_part.h"
#include "platform/windows/paint_state.h"
#include "platform/windows/window.h"

namespace {

constexpr char16_t kPlainClass[] = u"CorePlain";
constexpr DWORD kCannotFindClass = 1407;  // ERROR_CANNOT_FIND_WND_CLASS

// Counts the paints a window is sent and leaves them to the default handling.
int g_paints = 0;
LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) ++g_paints;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class WindowCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &PlainProc;
        wc.lpszClassName = kPlainClass;
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    void SetUp() override {
        ASSERT_EQ(vesk::windows::InstalledDrawingPart(), nullptr) << "the core links no drawing";
        g_paints = 0;
    }
    // Dispatches what is queued; answers how many messages there were.
    static int Pump() {
        int n = 0;
        MSG msg;
        while (n < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
            ++n;
        }
        return n;
    }
};

TEST_F(WindowCore, DefaultPaintSettlesTheUpdateArea) {
    HWND h = CreateWindowExW(0, kPlainClass, u"shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    Pump();
    EXPECT_EQ(g_paints, 1);
    RECT r{};
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
    // An invalidation is painted once more, and then the queue stays quiet.
    InvalidateRect(h, nullptr, TRUE);
    Pump();
    EXPECT_EQ(g_paints, 2);
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
    EXPECT_EQ(Pump(), 0);
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowCore, BuiltInControlsComeWithDrawingOnly) {
    SetLastError(0);
    EXPECT_EQ(
        CreateWindowExW(0, u"Edit", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), kCannotFindClass);
    // The dialog class is the window system's own.
    HWND d =
        CreateWindowExW(0, u"#32770", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    char16_t name[16] = {0};
    EXPECT_EQ(GetClassNameW(d, name, 16), 6);
    EXPECT_EQ(std::u16string(name), u"#32770");
    EXPECT_TRUE(DestroyWindow(d));
}

TEST_F(WindowCore, PointsHitWindowsByTheirRectangles) {
    HWND h = CreateWindowExW(0, kPlainClass, nullptr, WS_POPUP | WS_VISIBLE, 300, 300, 40, 30, nullptr,
                             nullptr, nullptr, nullptr);
    HWND layered = CreateWindowExW(WS_EX_LAYERED, kPlainClass, nullptr, WS_POPUP | WS_VISIBLE, 400, 300, 40,
                                   30, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(layered, nullptr);
    Pump();
    EXPECT_EQ(WindowFromPoint(POINT{310, 310}), h);
    EXPECT_EQ(WindowFromPoint(POINT{339, 329}), h);
    EXPECT_NE(WindowFromPoint(POINT{340, 310}), h);
    EXPECT_EQ(WindowFromPoint(POINT{410, 310}), layered);
    // Clearing the layered style has no GDI state to drop.
    SetWindowLongW(layered, GWL_EXSTYLE, 0);
    Pump();
    EXPECT_EQ(WindowFromPoint(POINT{410, 310}), layered);
    EXPECT_TRUE(DestroyWindow(layered));
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_EQ(WindowFromPoint(POINT{310, 310}), nullptr);
}

}  // namespace
