// Input: hit testing, activation and focus, capture, the caption drag, hover and leave,
// double clicks, keys and cursors, through the headless test driver.
#include <gtest/gtest.h>
#include <thread>
#include <atomic>
#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/threads/sync.h"
#include "platform/tests/ui/window_test_util.h"

using namespace wintest;
namespace drv = vesk::windows::test;

namespace {

class WindowInput : public ::testing::Test {
protected:
    void SetUp() override { ClearLog(); }
    drv::HeadlessSession session_;
};

bool IsInputTrace(UINT m) {
    switch (m) {
        case WM_NCHITTEST:
        case WM_MOUSEACTIVATE:
        case WM_NCACTIVATE:
        case WM_ACTIVATE:
        case WM_KILLFOCUS:
        case WM_SETFOCUS:
        case WM_SETCURSOR:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE:
            return true;
        default:
            return false;
    }
}

std::vector<std::pair<int, UINT>> InputTrace(const std::vector<HWND>& names) {
    std::vector<std::pair<int, UINT>> out;
    for (auto& e : Sequence(names, false))
        if (IsInputTrace(e.second)) out.push_back(e);
    return out;
}

Handler Answer(UINT msg, LRESULT value) {
    return [msg, value](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != msg) return false;
        *r = value;
        return true;
    };
}

TEST_F(WindowInput, ClickActivatesAndFocusesInWin32Order) {
    HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    HWND b = Make(WS_POPUP | WS_VISIBLE, 300, 0, 200, 200);
    drv::PumpUntilIdle();
    ASSERT_EQ(drv::Active(), b);
    ASSERT_EQ(drv::Focus(), b);
    drv::Move(50, 50);
    drv::PumpUntilIdle();
    ClearLog();
    drv::Press();
    drv::Release();
    drv::PumpUntilIdle();
    const std::vector<std::pair<int, UINT>> expected = {
        {0, WM_NCHITTEST}, {0, WM_MOUSEACTIVATE}, {1, WM_NCACTIVATE}, {1, WM_ACTIVATE},  {0, WM_NCACTIVATE},
        {0, WM_ACTIVATE},  {1, WM_KILLFOCUS},     {0, WM_SETFOCUS},   {0, WM_SETCURSOR}, {0, WM_LBUTTONDOWN},
        {0, WM_NCHITTEST}, {0, WM_SETCURSOR},     {0, WM_LBUTTONUP}};
    EXPECT_EQ(InputTrace({a, b}), expected);
    EXPECT_EQ(drv::Active(), a);
    EXPECT_EQ(drv::Focus(), a);
    EXPECT_EQ(drv::VisibleWindows().front(), a);  // brought to the top
    // The messages carry the other window and the client point.
    auto kill = Messages(WM_KILLFOCUS);
    ASSERT_EQ(kill.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HWND>(kill[0].wParam), a);
    auto set = Messages(WM_SETFOCUS);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HWND>(set[0].wParam), b);
    auto act = Messages(WM_ACTIVATE);
    ASSERT_EQ(act.size(), 2u);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(act[1].wParam)), WA_CLICKACTIVE);
    auto down = Messages(WM_LBUTTONDOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].wParam, MK_LBUTTON);
    EXPECT_EQ(Pt(down[0].lParam).x, 50);
    EXPECT_EQ(drv::CursorShape(), 32512);  // the class cursor, set by WM_SETCURSOR's default
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(WindowInput, WindowsThatRefuseActivation) {
    HWND main = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND noActivate =
        Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, 0, Answer(WM_MOUSEACTIVATE, MA_NOACTIVATE));
    HWND exStyle = Make(WS_POPUP | WS_VISIBLE, 400, 0, 100, 100, nullptr, WS_EX_NOACTIVATE);
    SetActiveWindow(main);
    drv::PumpUntilIdle();
    ClearLog();
    drv::Click(250, 50);
    drv::Click(450, 50);
    drv::PumpUntilIdle();
    EXPECT_EQ(drv::Active(), main);
    EXPECT_EQ(drv::Focus(), main);
    EXPECT_EQ(Messages(WM_LBUTTONDOWN).size(), 2u);  // the clicks still arrive
    EXPECT_TRUE(Messages(WM_ACTIVATE).empty());
    for (HWND h : {main, noActivate, exStyle}) DestroyWindow(h);
}

TEST_F(WindowInput, CaptionPressAndDragMovesTheWindow) {
    // The top 20 pixels answer HTCAPTION.
    HWND h = Make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, 0,
                  [](HWND, UINT m, WPARAM, LPARAM l, LRESULT* r) {
                      if (m != WM_NCHITTEST) return false;
                      *r = Pt(l).y < 120 ? HTCAPTION : HTCLIENT;
                      return true;
                  });
    drv::Move(150, 110);
    drv::PumpUntilIdle();
    ClearLog();
    drv::Press();
    drv::Move(180, 130);
    drv::Move(350, 210);
    drv::Release();
    drv::PumpUntilIdle();
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right, 500);
    auto nc = Messages(WM_NCLBUTTONDOWN);
    ASSERT_EQ(nc.size(), 1u);
    EXPECT_EQ(nc[0].wParam, static_cast<WPARAM>(HTCAPTION));
    EXPECT_EQ(Messages(WM_MOVE).size(), 2u);
    EXPECT_EQ(Messages(WM_ENTERSIZEMOVE).size(), 1u);
    EXPECT_EQ(Messages(WM_EXITSIZEMOVE).size(), 1u);
    EXPECT_TRUE(Messages(WM_MOUSEMOVE).empty());  // the move took the pointer
    EXPECT_EQ(drv::Capture(), nullptr);
    // A press in the client area moves nothing.
    drv::Move(400, 300);
    drv::Press();
    drv::Move(420, 320);
    drv::Release();
    drv::PumpUntilIdle();
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 300);
    DestroyWindow(h);
}

TEST_F(WindowInput, MoveAndSizeRunAsAModalLoop) {
    // Edges answer sizing codes, the top band HTCAPTION. The press's default handling
    // returns only when the drag is over; posted messages are served meanwhile.
    static RECT afterDrag{};
    static int servedInLoop = 0;
    HWND h = Make(WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 100, 100, 200, 150, nullptr, 0,
                  [](HWND self, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
                      if (m == WM_NCHITTEST) {
                          RECT wr{};
                          GetWindowRect(self, &wr);
                          const POINT p = Pt(l);
                          if (p.x >= wr.right - 4 && p.y >= wr.bottom - 4)
                              *r = HTBOTTOMRIGHT;
                          else if (p.x < wr.left + 4)
                              *r = HTLEFT;
                          else
                              *r = p.y < wr.top + 20 ? HTCAPTION : HTCLIENT;
                          return true;
                      }
                      if (m == WM_NCLBUTTONDOWN) {
                          *r = DefWindowProcW(self, m, w, l);
                          GetWindowRect(self, &afterDrag);
                          return true;
                      }
                      if (m == WM_GETMINMAXINFO) {
                          reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{140, 120};
                          return true;
                      }
                      if (m == WM_USER + 5) ++servedInLoop;
                      return false;
                  });
    struct Row {
        POINT from;
        std::vector<POINT> path;  // the pointer's moves while the button is down
        int key;                  // pressed before the release (0: none)
        RECT expected;            // window rectangle after the drag
        int moves;                // WM_WINDOWPOSCHANGED seen
    };
    const std::vector<Row> rows = {
        {{150, 105}, {{160, 115}, {250, 205}}, 0, {200, 200, 400, 350}, 2},  // caption: moved
        {{399, 349}, {{420, 360}, {459, 379}}, 0, {200, 200, 460, 380}, 2},  // bottom-right: sized
        {{202, 300}, {{300, 300}, {380, 300}}, 0, {320, 200, 460, 380}, 2},  // left edge, min width 140
        {{330, 205}, {{430, 305}}, VK_ESCAPE, {320, 200, 460, 380}, 2},      // Escape: back to the start
    };
    for (const Row& row : rows) {
        drv::Move(row.from.x, row.from.y);
        drv::AdvanceClock(1000);
        ClearLog();
        servedInLoop = 0;
        afterDrag = RECT{};
        drv::Press();
        PostMessageW(h, WM_USER + 5, 0, 0);
        for (POINT p : row.path) drv::Move(p.x, p.y);
        if (row.key != 0) drv::Key(row.key);
        drv::Release();
        drv::PumpUntilIdle();
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_TRUE(EqualRect(&r, &row.expected))
            << row.from.x << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_TRUE(EqualRect(&afterDrag, &row.expected)) << "the press returned before the drag ended";
        EXPECT_EQ(servedInLoop, 1);
        EXPECT_EQ(Messages(WM_ENTERSIZEMOVE).size(), 1u);
        EXPECT_EQ(Messages(WM_EXITSIZEMOVE).size(), 1u);
        EXPECT_EQ(Messages(WM_WINDOWPOSCHANGED).size(), static_cast<size_t>(row.moves));
        EXPECT_TRUE(Messages(WM_MOUSEMOVE).empty());
        EXPECT_EQ(drv::Capture(), nullptr);
    }
    // A script that pumps between its moves: the loop gives the thread back and the drag
    // goes on from the later input, still ending with WM_EXITSIZEMOVE.
    drv::Move(330, 205);
    drv::AdvanceClock(1000);  // no double click with the last press
    ClearLog();
    drv::Press();
    drv::PumpUntilIdle();
    EXPECT_EQ(drv::Capture(), h);
    drv::Move(350, 215);
    drv::PumpUntilIdle();
    drv::Release();
    drv::PumpUntilIdle();
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 340);
    EXPECT_EQ(r.top, 210);
    EXPECT_EQ(Messages(WM_EXITSIZEMOVE).size(), 1u);
    EXPECT_EQ(drv::Capture(), nullptr);
    DestroyWindow(h);
}

TEST_F(WindowInput, ParentsHearOfTheirChildrenAndThreadsOfTheForeground) {
    HWND top = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    HWND mid = Make(WS_CHILD | WS_VISIBLE, 10, 10, 150, 150, top);
    ClearLog();
    HWND leaf = Make(WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, mid);
    HWND quiet = Make(WS_CHILD | WS_VISIBLE, 100, 100, 40, 40, mid, WS_EX_NOPARENTNOTIFY);
    // Creation: each ancestor of the chain, the child's handle in lParam.
    auto notes = Messages(WM_PARENTNOTIFY);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].hwnd, mid);
    EXPECT_EQ(notes[1].hwnd, top);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(notes[0].wParam)), WM_CREATE);
    EXPECT_EQ(reinterpret_cast<HWND>(notes[1].lParam), leaf);
    // A press in the child: the point in each parent's client coordinates, before the
    // child's own messages; nothing from the quiet child.
    drv::PumpUntilIdle();
    ClearLog();
    drv::Click(40, 45);
    drv::Click(115, 115);
    drv::PumpUntilIdle();
    notes = Messages(WM_PARENTNOTIFY);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].wParam, static_cast<WPARAM>(WM_LBUTTONDOWN));
    EXPECT_EQ(Pt(notes[0].lParam).x, 30);  // in mid
    EXPECT_EQ(Pt(notes[1].lParam).y, 45);  // in top
    EXPECT_EQ(Messages(WM_LBUTTONDOWN).size(), 2u);
    // Destruction, before the child's WM_DESTROY.
    ClearLog();
    DestroyWindow(leaf);
    DestroyWindow(quiet);
    const auto seq = Sequence({top, mid, leaf}, false);
    ASSERT_GE(seq.size(), 3u);
    EXPECT_EQ(seq[0], std::make_pair(1, WM_PARENTNOTIFY));
    EXPECT_EQ(seq[1], std::make_pair(0, WM_PARENTNOTIFY));
    EXPECT_EQ(Messages(WM_PARENTNOTIFY).size(), 2u);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(Messages(WM_PARENTNOTIFY)[0].wParam)), WM_DESTROY);

    // The foreground moves to a window of another thread and back: WM_ACTIVATEAPP to the
    // top-level windows of both threads, the other thread in lParam.
    HWND second = Make(WS_POPUP, 300, 0, 50, 50);  // hidden, yet told as well
    SetActiveWindow(top);
    drv::PumpUntilIdle();
    std::atomic<DWORD> otherTid{0};
    std::atomic<HWND> other{nullptr};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ClearLog();
    std::thread t([&] {
        otherTid = GetCurrentThreadId();
        HWND w = Make(WS_POPUP | WS_VISIBLE, 400, 0, 50, 50);  // shown and activated there
        other = w;
        SetEvent(ready);
        WaitForSingleObject(done, INFINITE);
        DestroyWindow(w);
        DestroyCurrentThreadMessageQueue();
    });
    WaitForSingleObject(ready, INFINITE);
    drv::PumpUntilIdle();
    auto apps = Messages(WM_ACTIVATEAPP);
    std::vector<HWND> off, on;
    for (const Seen& a : apps) {
        if (a.wParam == FALSE && static_cast<DWORD>(a.lParam) == otherTid) off.push_back(a.hwnd);
        if (a.wParam == TRUE && a.hwnd == other.load()) on.push_back(a.hwnd);
    }
    std::sort(off.begin(), off.end());
    std::vector<HWND> ours{top, second};
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(off, ours);
    EXPECT_EQ(on.size(), 1u);
    ClearLog();
    SetActiveWindow(top);
    apps = Messages(WM_ACTIVATEAPP);
    ASSERT_EQ(apps.size(), 2u);  // our two windows; the other thread's goes to its queue
    EXPECT_EQ(apps[0].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(static_cast<DWORD>(apps[0].lParam), otherTid.load());
    SetEvent(done);
    t.join();
    CloseHandle(ready);
    CloseHandle(done);
    for (HWND h : {second, top}) DestroyWindow(h);
}

TEST_F(WindowInput, CaptureRoutesTheMouseToTheCapturingWindow) {
    HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, 0,
                  [](HWND self, UINT m, WPARAM, LPARAM, LRESULT*) {
                      if (m == WM_LBUTTONDOWN) SetCapture(self);
                      if (m == WM_LBUTTONUP) ReleaseCapture();
                      return false;
                  });
    HWND b = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
    drv::Move(50, 50);
    drv::Press();
    drv::PumpUntilIdle();
    EXPECT_EQ(drv::Capture(), a);
    ClearLog();
    drv::Move(250, 40);  // over b
    drv::Release();
    drv::PumpUntilIdle();
    auto moves = Messages(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].hwnd, a);
    EXPECT_EQ(Pt(moves[0].lParam).x, 250);  // a's client coordinates
    ASSERT_EQ(Messages(WM_LBUTTONUP).size(), 1u);
    EXPECT_EQ(Messages(WM_LBUTTONUP)[0].hwnd, a);
    EXPECT_TRUE(Messages(WM_NCHITTEST).empty());
    EXPECT_EQ(Messages(WM_CAPTURECHANGED).size(), 1u);
    EXPECT_EQ(drv::Capture(), nullptr);
    ClearLog();
    drv::Move(260, 40);
    drv::PumpUntilIdle();
    ASSERT_EQ(Messages(WM_MOUSEMOVE).size(), 1u);
    EXPECT_EQ(Messages(WM_MOUSEMOVE)[0].hwnd, b);
    DestroyWindow(a);
    // Destroying the capturing window releases the capture.
    SetCapture(b);
    DestroyWindow(b);
    EXPECT_EQ(drv::Capture(), nullptr);
}

TEST_F(WindowInput, HoverAfterTheHoverTimeAndLeaveWhenThePointerGoes) {
    HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND b = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
    drv::Move(10, 20);
    drv::PumpUntilIdle();
    TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER | TME_LEAVE, a, HOVER_DEFAULT};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    drv::AdvanceClock(300);
    drv::Move(12, 21);  // within the hover rectangle: the time keeps running
    drv::AdvanceClock(99);
    EXPECT_TRUE(Messages(WM_MOUSEHOVER).empty());
    drv::AdvanceClock(1);
    auto hover = Messages(WM_MOUSEHOVER);
    ASSERT_EQ(hover.size(), 1u);
    EXPECT_EQ(hover[0].hwnd, a);
    EXPECT_EQ(Pt(hover[0].lParam).x, 12);
    drv::AdvanceClock(1000);
    EXPECT_EQ(Messages(WM_MOUSEHOVER).size(), 1u);  // once per request
    EXPECT_TRUE(Messages(WM_MOUSELEAVE).empty());
    drv::Move(250, 20);
    drv::PumpUntilIdle();
    ASSERT_EQ(Messages(WM_MOUSELEAVE).size(), 1u);
    EXPECT_EQ(Messages(WM_MOUSELEAVE)[0].hwnd, a);

    // A move beyond the hover rectangle starts the time again; tracking a window the
    // pointer is not over answers a leave at once; a short record is refused.
    ClearLog();
    tme.hwndTrack = b;
    tme.dwFlags = TME_HOVER;
    tme.dwHoverTime = 200;
    ASSERT_TRUE(TrackMouseEvent(&tme));
    drv::AdvanceClock(150);
    drv::Move(260, 30);
    drv::PumpUntilIdle();
    drv::AdvanceClock(150);
    EXPECT_TRUE(Messages(WM_MOUSEHOVER).empty());
    drv::AdvanceClock(50);
    EXPECT_EQ(Messages(WM_MOUSEHOVER).size(), 1u);
    TRACKMOUSEEVENT away{sizeof away, TME_LEAVE, a, 0};
    ASSERT_TRUE(TrackMouseEvent(&away));
    drv::PumpUntilIdle();
    EXPECT_EQ(Messages(WM_MOUSELEAVE).size(), 1u);
    TRACKMOUSEEVENT shortRecord{sizeof shortRecord - 4, TME_LEAVE, a, 0};
    EXPECT_FALSE(TrackMouseEvent(&shortRecord));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(WindowInput, HitTestingPassesThroughTransparentDisabledAndLayeredWindows) {
    // Not activated by the clicks, so that it stays beneath the others.
    HWND below = Make(WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr, WS_EX_NOACTIVATE);
    HWND child = Make(WS_CHILD | WS_VISIBLE | WS_DISABLED, 10, 10, 50, 50, below);
    HWND glass = Make(WS_POPUP | WS_VISIBLE, 100, 0, 50, 50, nullptr, 0, Answer(WM_NCHITTEST, HTTRANSPARENT));
    HWND layered = Make(WS_POPUP | WS_VISIBLE, 200, 0, 50, 50, nullptr, WS_EX_LAYERED);
    HWND shadow = Make(WS_POPUP | WS_VISIBLE, 0, 200, 50, 50, nullptr, WS_EX_LAYERED | WS_EX_TRANSPARENT);
    HWND shaped = Make(WS_POPUP | WS_VISIBLE, 100, 200, 50, 50);
    // Only the left half belongs to the shaped window.
    ASSERT_TRUE(SetWindowRgn(shaped, CreateRectRgn(0, 0, 25, 50), FALSE));
    drv::PumpUntilIdle();
    struct Row {
        POINT pt;
        HWND expected;
    };
    const std::vector<Row> rows = {
        {{20, 20}, below},     // a disabled child passes the point to its parent
        {{120, 20}, below},    // HTTRANSPARENT: the window beneath
        {{210, 20}, below},    // a layered window with nothing drawn
        {{10, 210}, below},    // layered and transparent: never hit
        {{110, 210}, shaped},  // inside the region
        {{140, 210}, below},   // outside it
    };
    for (const Row& row : rows) {
        ClearLog();
        drv::Click(row.pt.x, row.pt.y);
        drv::PumpUntilIdle();
        auto downs = Messages(WM_LBUTTONDOWN);
        ASSERT_EQ(downs.size(), 1u) << row.pt.x << "," << row.pt.y;
        EXPECT_EQ(downs[0].hwnd, row.expected) << row.pt.x << "," << row.pt.y;
    }
    // Once its pixels are there, the layered window takes the point where they are not
    // fully transparent.
    {
        gdi_test::MemDc mem(50, 50);
        mem.bits()[20 * 50 + 10] = 0x80000000u;
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        POINT src{0, 0};
        ASSERT_TRUE(
            UpdateLayeredWindow(layered, nullptr, nullptr, nullptr, mem.dc(), &src, 0, &blend, ULW_ALPHA));
    }
    EXPECT_EQ(WindowFromPoint(POINT{210, 20}), layered);
    EXPECT_EQ(WindowFromPoint(POINT{211, 20}), below);
    for (HWND h : {below, glass, layered, shadow, shaped}) DestroyWindow(h);
    (void)child;
}

TEST_F(WindowInput, DoubleClicksOnlyForClassesThatAskForThem) {
    HWND plain = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND dbl = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, 0, nullptr, CS_DBLCLKS);
    drv::Click(50, 50);
    drv::Click(51, 50);
    drv::Click(250, 50);
    drv::Click(250, 51);
    drv::PumpUntilIdle();
    drv::Click(250, 50);
    drv::AdvanceClock(600);  // too late for a double click
    drv::Click(250, 50);
    drv::PumpUntilIdle();
    int plainDowns = 0, dblDowns = 0, dblClicks = 0;
    for (const Seen& s : Messages(WM_LBUTTONDOWN)) (s.hwnd == plain ? plainDowns : dblDowns)++;
    for (const Seen& s : Messages(WM_LBUTTONDBLCLK)) dblClicks += s.hwnd == dbl ? 1 : 100;
    EXPECT_EQ(plainDowns, 2);
    EXPECT_EQ(dblClicks, 1);
    EXPECT_EQ(dblDowns, 3);
    DestroyWindow(plain);
    DestroyWindow(dbl);
}

TEST_F(WindowInput, KeysReachTheFocusAndTranslateToCharacters) {
    HWND top = Make(WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
    HWND edit = Make(WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, top);
    SetFocus(edit);
    drv::PumpUntilIdle();
    ClearLog();
    // The asynchronous state follows the input at once; the thread's state as it is taken.
    drv::KeyDown(VK_CONTROL);
    EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
    EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
    drv::PumpUntilIdle();
    EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
    drv::KeyUp(VK_CONTROL);
    drv::PumpUntilIdle();
    ClearLog();
    drv::Key('A');
    drv::KeyDown(VK_SHIFT);
    drv::Key('A');
    drv::Key('1');
    drv::KeyUp(VK_SHIFT);
    drv::TypeText(u"\u4e2dx");
    drv::Wheel(-120);
    drv::PumpUntilIdle();
    std::u16string typed;
    for (const Seen& s : Messages(WM_CHAR)) {
        EXPECT_EQ(s.hwnd, edit);
        typed += static_cast<char16_t>(s.wParam);
    }
    EXPECT_EQ(typed, u"aA!\u4e2dx");
    EXPECT_EQ(Messages(WM_KEYDOWN).size(), 4u);
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
    auto wheel = Messages(WM_MOUSEWHEEL);
    ASSERT_EQ(wheel.size(), 2u);  // the edit, then passed up to its parent by the default
    EXPECT_EQ(wheel[0].hwnd, edit);
    EXPECT_EQ(static_cast<SHORT>(HIWORD(static_cast<DWORD>(wheel[0].wParam))), -120);

    // Alt+F4 closes the top-level window through WM_SYSCOMMAND.
    drv::KeyDown(VK_MENU);
    drv::Key(VK_F4);
    drv::KeyUp(VK_MENU);
    drv::PumpUntilIdle();
    EXPECT_FALSE(IsWindow(top));
    EXPECT_EQ(drv::Focus(), nullptr);
}

TEST_F(WindowInput, SetCursorOnEveryMove) {
    HWND h = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, 0,
                  [](HWND, UINT m, WPARAM, LPARAM l, LRESULT* r) {
                      if (m != WM_SETCURSOR) return false;
                      if (LOWORD(static_cast<DWORD>(l)) != HTCLIENT) return false;
                      SetCursor(LoadCursorW(nullptr, IDC_HAND));
                      *r = TRUE;
                      return true;
                  });
    drv::Move(10, 10);
    drv::Move(20, 20);
    drv::PumpUntilIdle();
    EXPECT_EQ(Messages(WM_SETCURSOR).size(), 2u);
    EXPECT_EQ(drv::CursorShape(), 32649);
    EXPECT_EQ(vesk::windows::CursorId(LoadCursorW(nullptr, IDC_SIZEWE)), 32644);
    EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<const WCHAR*>(uintptr_t{12345})), nullptr);
    DestroyWindow(h);
}

}  // namespace
