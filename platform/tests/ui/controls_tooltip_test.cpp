// The "tooltips_class32" class: the tool table, tracking tips, delays, wrapping, and the
// pictures of a tip and of an edit with a selection.
#include <gtest/gtest.h>

#include "platform/tests/ui/controls_fixture.h"
#include "platform/windows/backend.h"
#include "platform/windows/display.h"

using namespace controls_test;

namespace {

// Sends tooltip messages to a "tooltips_class32" window in a headless session and checks the
// visibility, text and size that result. Tool builds the record that the add, update, track and
// query messages share, and MakeTip creates the window that receives them. A tool has to be added
// before tracking can show it, and the pointer is moved first because the tip is placed by it. The
// queue is pumped before painted or shown state is read. The picture test repeats the layout at
// two scales and writes PNG files besides checking pixels.
class Tooltip : public ::testing::Test {
protected:
    void SetUp() override { wintest::ClearLog(); }
    // With TTF_IDISHWND the uId field holds a window handle, so hwnd and uId together name the
    // tool. The record only borrows the text pointer. For TTM_ADDTOOLW it is the source string,
    // for TTM_GETTEXTW the buffer to be filled.
    TOOLINFOW Tool(HWND host, WCHAR* text) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_IDISHWND;
        ti.hwnd = host;
        ti.uId = reinterpret_cast<UINT_PTR>(host);
        ti.rect = RECT{10, 10, 10 + 256, 40};
        ti.lpszText = text;
        return ti;
    }
    // The owner decides who cleans up: a tip with an owner goes when the owner is destroyed, while
    // one made with nullptr must be destroyed by the test. TTS_ALWAYSTIP lets the tip show even if
    // its owner is inactive.
    HWND MakeTip(HWND owner, DWORD extra = 0) {
        return CreateWindowExW(0, u"tooltips_class32", nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP | extra, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
    }
    // As a member the session exists before SetUp and the test body run and outlasts both. gtest
    // builds a new fixture for each test, so each test gets its own session.
    drv::HeadlessSession session_;
};

TEST_F(Tooltip, TrackingShowsTheToolTextWithoutTakingFocus) {
    HWND host = wintest::Make(WS_POPUP | WS_VISIBLE, 100, 100, 300, 200);
    drv::PumpUntilIdle();
    ASSERT_EQ(drv::Active(), host);
    HWND tip = MakeTip(host);
    ASSERT_NE(tip, nullptr);
    // Nothing has set a delay yet, so this reads the default.
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
    WCHAR first[] = u"同步文件夹";
    TOOLINFOW ti = Tool(host, first);
    TOOLINFOW small = ti;
    // A cbSize too small for the structure has to be refused. The count of 1 further down shows
    // that the refused record left no entry behind.
    small.cbSize = 8;
    EXPECT_EQ(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&small)), FALSE);
    ASSERT_EQ(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)), TRUE);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    EXPECT_FALSE(IsWindowVisible(tip));
    // Pointer first, activation second: the tip takes its place from the pointer, and the check on
    // r.top below relies on y being 150.
    drv::Move(150, 150);
    drv::PumpUntilIdle();
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    drv::PumpUntilIdle();
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(vesk::controls::TooltipShownText(tip), u"同步文件夹");
    EXPECT_EQ(drv::Active(), host);
    EXPECT_EQ(drv::VisibleWindows().front(), tip);  // above its owner
    RECT r{};
    GetWindowRect(tip, &r);
    EXPECT_GE(r.top, 150);  // below the pointer
    // The tip lets the pointer through to what lies beneath.
    EXPECT_EQ(SendMessageW(tip, WM_NCHITTEST, 0,
                           MAKELONG(static_cast<WORD>(r.left + 2), static_cast<WORD>(r.top + 2))),
              HTTRANSPARENT);

    // New text reaches the shown tip; the copy held is the control's own.
    WCHAR second[] = u"一段很长的提示文字，会在最大宽度处换行显示出来";
    ti.lpszText = second;
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // Changing the caller's buffer after the update tells a copy from a kept pointer: with a kept
    // pointer the text would now begin with X.
    second[0] = u'X';
    EXPECT_EQ(Text(tip), u"一段很长的提示文字，会在最大宽度处换行显示出来");
    RECT one{};
    GetWindowRect(tip, &one);
    // The message returns the previous limit, and -1 means there was none. The shown tip is laid
    // out again at once, as its rectangle is read without pumping.
    EXPECT_EQ(SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 120), -1);
    RECT wrapped{};
    GetWindowRect(tip, &wrapped);
    EXPECT_LE(wrapped.right - wrapped.left, 120);
    // `one` was measured before the limit was set. Capping the width at 120 pushes the same text
    // onto more lines, so the height must grow.
    EXPECT_GT(wrapped.bottom - wrapped.top, one.bottom - one.top);
    WCHAR buf[80] = {};
    // Here lpszText is the destination, and the wParam of 80 is its capacity in characters,
    // matching buf.
    TOOLINFOW q = Tool(host, buf);
    ASSERT_EQ(SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&q)), TRUE);
    EXPECT_EQ(WString(buf), u"一段很长的提示文字，会在最大宽度处换行显示出来");

    SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(vesk::controls::TooltipShownText(tip), u"");
    // A tool that was never added shows nothing.
    TOOLINFOW other = Tool(tip, first);
    // `other` names the tip itself as window and id, which matches no entry in the tool table,
    // although its text pointer is valid.
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&other));
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(tip));  // owned windows go with their owner
}

TEST_F(Tooltip, DelaysFollowTheirSetters) {
    HWND tip = MakeTip(nullptr);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 300);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 300);
    // TTDT_AUTOMATIC derives the other delays from one value: autopop is ten times it, 200 * 10 =
    // 2000, and reshow a fifth of it, 200 / 5 = 40.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 200);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 2000);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_RESHOW, 0), 40);
    // A negative time restores the default, so the initial delay reads 500 again.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, -1);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
    DestroyWindow(tip);
}

// Pictures to look at: an edit with text and a selection on its window, its balloon, and a
// tip, each at 1.0 and 2.0, as the window system shows them.
TEST_F(Tooltip, PicturesAtBothScales) {
    // The class is registered once, before the loop, because both rounds create their host from
    // it.
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hbrBackground = CreateSolidBrush(RGB(0xF7, 0xF8, 0xFA));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = u"ControlsShotHost";
    RegisterClassW(&wc);
    for (int k : {1, 2}) {
        vesk::windows::DisplayConfig display;
        // Scale k is expressed as DPI, 96 for the first round and 192 for the second. The monitor
        // keeps its pixel size, so the sizes below are multiplied by k by hand.
        display.monitors.push_back(
            vesk::windows::MonitorConfig{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, UINT(96 * k)});
        ASSERT_TRUE(vesk::windows::SetDisplayConfig(display));
        HFONT font = UiFont(k);
        HWND host = CreateWindowExW(0, u"ControlsShotHost", u"", WS_POPUP | WS_VISIBLE, 100, 100, 260 * k,
                                    56 * k, nullptr, nullptr, nullptr, nullptr);
        HWND edit = CreateWindowExW(0, u"Edit", u"Vesk云盘 同步文件夹",
                                    WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 16 * k, 14 * k,
                                    228 * k, 28 * k, host, nullptr, nullptr, nullptr);
        SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(6 * k, 6 * k));
        SetFocus(edit);
        // The range is half open: it selects characters 6 and 7, the space and the one after it,
        // and leaves out character 8.
        SendMessageW(edit, EM_SETSEL, 6, 8);
        drv::PumpUntilIdle();
        const std::string suffix = std::to_string(k) + "x.png";
        ASSERT_TRUE(vesk::gdi::Screenshot(host, gdi_test::ShotPath("controls_edit_" + suffix)));
        // The selected characters sit on the highlight, inside the frame.
        const int x6 =
            static_cast<SHORT>(LOWORD(static_cast<DWORD>(SendMessageW(edit, EM_POSFROMCHAR, 6, 0))));
        const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
        ASSERT_NE(surface, nullptr);
        // The x sum is the edit's left edge, its one-pixel border, the client position of
        // character 6, and one pixel into it. That character is a space, so no glyph ink covers
        // the highlight. The y value is half way down the 28 * k high edit. The mask drops alpha,
        // which GDI drawing leaves at 0.
        EXPECT_EQ(surface->at(16 * k + 1 + x6 + 1, 14 * k + 14 * k) & 0xFFFFFF, 0x3399FFu);
        // Column 16 * k is the outermost column of the edit, so this reads the border and not the
        // client area.
        EXPECT_EQ(surface->at(16 * k, 20 * k) & 0xFFFFFF, 0x0078D7u);  // the focused frame

        EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), u"文件名无效", u"不能包含下列字符串：\\/:*?\"<>|",
                           TTI_ERROR};
        SendMessageW(edit, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
        drv::PumpUntilIdle();
        // The balloon is a window of its own and does not appear in the host's picture, so it is
        // looked up and captured separately.
        HWND balloon = vesk::controls::EditBalloonWindow(edit);
        ASSERT_NE(balloon, nullptr);
        ASSERT_TRUE(vesk::gdi::Screenshot(balloon, gdi_test::ShotPath("controls_balloon_" + suffix)));

        HWND tipWnd = MakeTip(host);
        SendMessageW(tipWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        WCHAR text[] = u"同步文件夹：/home/user/Vesk云盘";
        TOOLINFOW ti = Tool(host, text);
        SendMessageW(tipWnd, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        SendMessageW(tipWnd, TTM_SETMAXTIPWIDTH, 0, 256 * k);
        drv::Move(150, 120);
        SendMessageW(tipWnd, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
        drv::PumpUntilIdle();
        ASSERT_TRUE(IsWindowVisible(tipWnd));
        ASSERT_TRUE(vesk::gdi::Screenshot(tipWnd, gdi_test::ShotPath("controls_tooltip_" + suffix)));
        // The host goes before the font, since the edit and the tip it takes along still have that
        // font set.
        DestroyWindow(host);
        DeleteObject(font);
    }
    // An empty configuration drops the 192 DPI monitor left by the last round.
    vesk::windows::SetDisplayConfig(vesk::windows::DisplayConfig{});
}

}  // namespace
