// Classes, creation and destruction order, geometry and the tree.
#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/tests/ui/window_test_util.h"

using namespace wintest;
using vesk::windows::test::HeadlessSession;
using vesk::windows::test::PumpUntilIdle;

namespace {

using Seq = std::vector<std::pair<int, UINT>>;

class WindowTree : public ::testing::Test {
protected:
    void SetUp() override { ClearLog(); }
    HeadlessSession session_;
};

// Creation, show, move, size, hide and destroy each send the messages Windows sends, in
// its order. Window 0 is the one acted on; 1 is its child where there is one.
TEST_F(WindowTree, MessageOrderMatchesWin32) {
    // One row of the table. The position of a window in the vector returned by setUp is its number
    // in expected, and a window first created by act takes the next free number.
    struct Case {
        const char* name;
        std::function<std::vector<HWND>()> setUp;  // made before the log starts
        std::function<void(const std::vector<HWND>&)> act;
        Seq expected;
    };
    // Rows list structural messages only, because the comparison below uses the default filter of
    // Sequence. Anything IsStructural rejects, such as WM_PAINT or cursor messages, may occur
    // without failing a row.
    const std::vector<Case> cases = {
        {"create pop-up",
         [] { return std::vector<HWND>{}; },
         [](const std::vector<HWND>&) { Make(WS_POPUP, 10, 10, 100, 80); },
         {{0, WM_NCCREATE}, {0, WM_NCCALCSIZE}, {0, WM_CREATE}, {0, WM_SIZE}, {0, WM_MOVE}}},
        {"create overlapped",
         [] { return std::vector<HWND>{}; },
         [](const std::vector<HWND>&) { Make(WS_OVERLAPPEDWINDOW, 10, 10, 100, 80); },
         {{0, WM_GETMINMAXINFO},
          {0, WM_NCCREATE},
          {0, WM_NCCALCSIZE},
          {0, WM_CREATE},
          {0, WM_SIZE},
          {0, WM_MOVE}}},
        {"create child",
         [] { return std::vector<HWND>{Make(WS_POPUP, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) { Make(WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, w[0]); },
         {{1, WM_NCCREATE},
          {1, WM_NCCALCSIZE},
          {1, WM_CREATE},
          {1, WM_SIZE},
          {1, WM_MOVE},
          {1, WM_SHOWWINDOW},
          {1, WM_WINDOWPOSCHANGING},
          {1, WM_WINDOWPOSCHANGED}}},
        {"show",
         [] { return std::vector<HWND>{Make(WS_POPUP, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) { ShowWindow(w[0], SW_SHOW); },
         {{0, WM_SHOWWINDOW},
          {0, WM_WINDOWPOSCHANGING},
          {0, WM_NCACTIVATE},
          {0, WM_ACTIVATE},
          {0, WM_SETFOCUS},
          {0, WM_WINDOWPOSCHANGED}}},
        {"show without activation",
         [] { return std::vector<HWND>{Make(WS_POPUP, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) { ShowWindow(w[0], SW_SHOWNOACTIVATE); },
         {{0, WM_SHOWWINDOW}, {0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED}}},
        {"move",
         [] { return std::vector<HWND>{Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) {
             // SWP_NOSIZE makes the two zeros after the position ignored, and SWP_NOACTIVATE keeps
             // activation and focus messages out of the row. The size stays the same, so neither
             // WM_NCCALCSIZE nor WM_SIZE is expected.
             SetWindowPos(w[0], nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
         },
         {{0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED}, {0, WM_MOVE}}},
        {"size",
         [] { return std::vector<HWND>{Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) {
             // The mirror of the move row: SWP_NOMOVE discards the 0, 0 position, and a changed
             // size brings WM_NCCALCSIZE and WM_SIZE but no WM_MOVE.
             SetWindowPos(w[0], nullptr, 0, 0, 50, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
         },
         {{0, WM_WINDOWPOSCHANGING}, {0, WM_NCCALCSIZE}, {0, WM_WINDOWPOSCHANGED}, {0, WM_SIZE}}},
        {"size a framed window",
         [] { return std::vector<HWND>{Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) { MoveWindow(w[0], 5, 6, 50, 60, TRUE); },
         {{0, WM_WINDOWPOSCHANGING},
          {0, WM_GETMINMAXINFO},
          {0, WM_NCCALCSIZE},
          {0, WM_WINDOWPOSCHANGED},
          {0, WM_MOVE},
          {0, WM_SIZE}}},
        {"position unchanged",
         [] { return std::vector<HWND>{Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) {
             // Neither SWP_NOMOVE nor SWP_NOSIZE is given, so the window system has to notice by
             // itself that 0, 0, 100, 100 is the present rectangle and leave out WM_MOVE and
             // WM_SIZE.
             SetWindowPos(w[0], nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE);
         },
         {{0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED}}},
        {"hide the active window",
         [] { return std::vector<HWND>{Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100)}; },
         [](const std::vector<HWND>& w) { ShowWindow(w[0], SW_HIDE); },
         {{0, WM_SHOWWINDOW},
          {0, WM_WINDOWPOSCHANGING},
          {0, WM_WINDOWPOSCHANGED},
          {0, WM_NCACTIVATE},
          {0, WM_ACTIVATE},
          {0, WM_KILLFOCUS}}},
        {"destroy with a child",
         [] {
             // The parent needs a name because the child is created with its handle. Returned in
             // this order the parent is 0 and the child 1, which shows WM_DESTROY going from the
             // parent down and WM_NCDESTROY finishing the child first.
             HWND p = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
             return std::vector<HWND>{p, Make(WS_CHILD | WS_VISIBLE, 1, 1, 10, 10, p)};
         },
         [](const std::vector<HWND>& w) { DestroyWindow(w[0]); },
         {{0, WM_WINDOWPOSCHANGING},
          {0, WM_WINDOWPOSCHANGED},
          {0, WM_NCACTIVATE},
          {0, WM_ACTIVATE},
          {0, WM_KILLFOCUS},
          {0, WM_DESTROY},
          {1, WM_DESTROY},
          {1, WM_NCDESTROY},
          {0, WM_NCDESTROY}}},
    };
    // All rows share one session, so each iteration has to leave no windows and no queued messages
    // for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HWND> w = c.setUp();
        // Drains what the set-up left in the queue before the log is cleared; otherwise late
        // set-up messages could be recorded as part of the action.
        PumpUntilIdle();
        ClearLog();
        c.act(w);
        // The window made by the action is numbered after those of the set-up.
        std::vector<HWND> names = w;
        {
            // The block releases the mutex before Sequence is called, which locks it again;
            // std::mutex is not recursive, so holding it across that call would hang. Appending
            // unknown handles in order of first appearance also means that Sequence finds a number
            // for each window and never yields -1 here.
            std::lock_guard<std::mutex> lock(LogMutex());
            for (const Seen& s : Log())
                if (std::find(names.begin(), names.end(), s.hwnd) == names.end()) names.push_back(s.hwnd);
        }
        // There is no pump between the action and this comparison, so a row covers what is sent
        // during the call itself, not what is left in the queue.
        EXPECT_EQ(Sequence(names), c.expected);
        // Windows with a parent are skipped because they go when the parent is destroyed, and
        // IsWindow skips those the action has already destroyed.
        for (HWND h : names)
            if (IsWindow(h) && GetParent(h) == nullptr) DestroyWindow(h);
        PumpUntilIdle();
    }
}

// Make passes a null creation parameter, so the first half calls CreateWindowExW directly and
// installs its handler by hand. The second half makes WM_CREATE fail and checks that the half-made
// window is taken down again.
TEST_F(WindowTree, CreateStructCarriesTheParameterAndARefusalDestroys) {
    int object = 7;
    void* seen = nullptr;
    HWND h = nullptr;
    {
        // The lock must end before CreateWindowExW, since creation sends messages to
        // CALLBACK_Record, which takes the same mutex.
        std::lock_guard<std::mutex> lock(LogMutex());
        // The handler refers to locals of this test and stays in the handler map until
        // WM_NCDESTROY erases it, so the window has to be destroyed before the test returns.
        // Returning false passes WM_NCCREATE on to DefWindowProcW, whose answer lets creation
        // continue.
        NextHandler() = [&](HWND, UINT m, WPARAM, LPARAM l, LRESULT*) {
            if (m == WM_NCCREATE) seen = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
            return false;
        };
    }
    h = CreateWindowExW(0, RecordClass(), u"Title", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                        &object);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(seen, &object);
    WCHAR text[16];
    // The returned length leaves out the terminating null, so "Title" gives 5, while the 16 passed
    // in counts the whole buffer.
    EXPECT_EQ(GetWindowTextW(h, text, 16), 5);
    EXPECT_EQ(WString(text), u"Title");
    DestroyWindow(h);

    // WM_CREATE answering -1: no window, and it got its WM_DESTROY/WM_NCDESTROY.
    ClearLog();
    // Returning true makes CALLBACK_Record return -1 itself instead of asking DefWindowProcW. The
    // other messages fall through, so creation gets past WM_NCCREATE and is refused only at
    // WM_CREATE.
    HWND refused = Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0, [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_CREATE) return false;
        *r = -1;
        return true;
    });
    EXPECT_EQ(refused, nullptr);
    // The caller gets no handle for a refused window, so it is taken from the log, where it is the
    // first entry because the log was cleared just before. The ASSERT keeps the next line from
    // indexing an empty vector.
    ASSERT_FALSE(Messages(WM_NCDESTROY).empty());
    EXPECT_FALSE(IsWindow(Messages(WM_NCDESTROY)[0].hwnd));
}

// A minimum track size from WM_GETMINMAXINFO holds at creation and on resizing; a
// pop-up without a sizing frame is not asked.
TEST_F(WindowTree, MinimumTrackSizeLimitsFramedWindows) {
    // The handler edits the MINMAXINFO in place and still returns false, so the default procedure
    // runs on the same structure afterwards. Make takes handlers by value, which lets one object
    // serve both windows.
    Handler minimum = [](HWND, UINT m, WPARAM, LPARAM l, LRESULT*) {
        if (m == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{140, 200};
        return false;
    };
    // Asked for 50 by 50 and raised to 140 by 200 during creation. This depends on CALLBACK_Record
    // binding the handler at the very first message, as WM_GETMINMAXINFO arrives before
    // WM_NCCREATE.
    HWND framed = Make(WS_POPUP | WS_THICKFRAME, 0, 0, 50, 50, nullptr, 0, minimum);
    HWND plain = Make(WS_POPUP, 0, 0, 50, 50, nullptr, 0, minimum);
    RECT r{};
    GetWindowRect(framed, &r);
    EXPECT_EQ(r.right - r.left, 140);
    EXPECT_EQ(r.bottom - r.top, 200);
    // Each axis is limited separately: the width of 300 is above 140 and stays, while the height
    // of 100 is raised to 200.
    MoveWindow(framed, 0, 0, 300, 100, TRUE);
    GetWindowRect(framed, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
    // This window has the same handler, yet 30 is kept although the minimum is 140, because the
    // message that would set the limit is not sent to it.
    MoveWindow(plain, 0, 0, 30, 30, TRUE);
    GetWindowRect(plain, &r);
    EXPECT_EQ(r.right - r.left, 30);
    DestroyWindow(framed);
    DestroyWindow(plain);
}

TEST_F(WindowTree, ClassRegistrationAndSuperclassing) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"TwiceRegistered";
    EXPECT_NE(RegisterClassW(&wc), 0);
    // Resets the last error so that the code read below must come from the second registration.
    SetLastError(0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // The name compares without case.
    wc.lpszClassName = u"twiceREGISTERED";
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_TRUE(UnregisterClassW(u"TwiceRegistered", nullptr));

    // Superclass the dialog class: its procedure and CS_DBLCLKS come along.
    WNDCLASSEXW info{};
    // cbSize has to be filled in before the call, because it tells the callee which size of record
    // it has been given.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"#32770", &info));
    EXPECT_TRUE(info.style & CS_DBLCLKS);
    // The replacement procedure must convert to a plain WNDPROC, so the lambda cannot capture. The
    // base procedure and the counter are static for that reason, and the counter is set to zero
    // separately so that a repeated run in one process starts afresh.
    static WNDPROC base = info.lpfnWndProc;
    static int seenBySuper;
    seenBySuper = 0;
    info.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 1) ++seenBySuper;
        return CallWindowProcW(base, h, m, w, l);
    };
    // Only the procedure and the name are replaced; the style and the extra byte counts stay as
    // copied from the dialog class, whose procedure still handles the forwarded messages.
    info.lpszClassName = u"MyDialog";
    ASSERT_NE(RegisterClassExW(&info), 0);
    HWND h =
        CreateWindowExW(0, u"MYDIALOG", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // SendMessageW returns after the procedure has run, so the counter can be read at once without
    // pumping.
    SendMessageW(h, WM_USER + 1, 0, 0);
    EXPECT_EQ(seenBySuper, 1);
    WCHAR name[32];
    // The window was created as "MYDIALOG", but the name reported is the one given at
    // registration, 8 characters long.
    EXPECT_EQ(GetClassNameW(h, name, 32), 8);
    EXPECT_EQ(WString(name), u"MyDialog");
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, u"mydialog", nullptr), h);
    EXPECT_FALSE(UnregisterClassW(u"MyDialog", nullptr));  // a window still uses it
    DestroyWindow(h);
    EXPECT_TRUE(UnregisterClassW(u"MyDialog", nullptr));

    // Registered messages are numbered from 0xC000 up, clear of the WM_USER and WM_APP ranges. The
    // same string gives the same number whatever its case, and a different string gives a
    // different one.
    const UINT wheel = RegisterWindowMessageW(u"MSWHEEL_ROLLMSG");
    EXPECT_GE(wheel, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(u"mswheel_rollmsg"), wheel);
    EXPECT_NE(RegisterWindowMessageW(u"Another"), wheel);

    // Records passed by pointer are checked for size.
    WNDCLASSEXW bad{};
    // Eight bytes short of the real record. The same record is then used for a query on a class
    // found earlier in this test, so the wrong size is what makes that query fail.
    bad.cbSize = sizeof bad - 8;
    bad.lpszClassName = u"Short";
    bad.lpfnWndProc = &DefWindowProcW;
    EXPECT_EQ(RegisterClassExW(&bad), 0);
    EXPECT_FALSE(GetClassInfoExW(nullptr, u"#32770", &bad));
    EXPECT_EQ(
        CreateWindowExW(0, u"NoSuchClass", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

// Registers its own class because those from RecordClass have no extra window bytes. It keeps
// CALLBACK_Record as the procedure, so GWLP_WNDPROC has a known value to compare with.
TEST_F(WindowTree, WindowDataPropertiesAndLongs) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CALLBACK_Record;
    wc.cbWndExtra = 16;
    wc.lpszClassName = u"WithExtra";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, u"WithExtra", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);

    int a = 1;
    // The property holds just the pointer value, and its name is matched without case. Removing it
    // hands the value back, and a later lookup gives null.
    EXPECT_TRUE(SetPropW(h, u"WndX", &a));
    EXPECT_EQ(GetPropW(h, u"wndx"), &a);
    EXPECT_EQ(RemovePropW(h, u"WndX"), &a);
    EXPECT_EQ(GetPropW(h, u"WndX"), nullptr);

    // WS_POPUP is the top bit, so the LONG returned is negative; the cast to DWORD makes both
    // sides of the comparison unsigned.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)), WS_POPUP);
    SetWindowLongW(h, GWL_EXSTYLE, static_cast<LONG>(WS_EX_LAYERED | WS_EX_TOOLWINDOW));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)), WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&a));
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&a));
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&CALLBACK_Record));
    // A pointer does not fit into a LONG, and the extra bytes end at cbWndExtra.
    EXPECT_EQ(GetWindowLongW(h, GWLP_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // A LONG at offset 12 takes bytes 12 to 15, the last four of the 16 reserved. At offset 13 it
    // would need byte 16, which is past the end, so that call is refused.
    SetWindowLongW(h, 12, 0x1234);
    EXPECT_EQ(GetWindowLongW(h, 12), 0x1234);
    EXPECT_EQ(SetWindowLongW(h, 13, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // A negative index must be one of the predefined GWL_ or GWLP_ values; other negative numbers
    // are refused like an offset past the end.
    EXPECT_EQ(GetWindowLongW(h, -100), 0);
    DestroyWindow(h);
    // Comes after DestroyWindow, because a class cannot be unregistered while a window still uses
    // it.
    UnregisterClassW(u"WithExtra", nullptr);
}

// Builds one small tree and uses it for all the checks, so later expectations depend on the
// positions, creation order and visibility chosen here. The grandchild, for one, is left without
// WS_VISIBLE on purpose of the visibility check further down.
TEST_F(WindowTree, TreeQueriesAndZOrder) {
    HWND owner = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    HWND child1 = Make(WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, owner);
    HWND child2 = Make(WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, owner);
    HWND grandchild = Make(WS_CHILD, 1, 1, 5, 5, child1);
    // For a WS_POPUP window the parent argument names an owner, not a parent. The window stays
    // top-level, which is why IsChild denies it and EnumChildWindows does not list it below.
    HWND owned = Make(WS_POPUP | WS_VISIBLE, 300, 0, 50, 50, owner);
    HWND topmost = Make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, WS_EX_TOPMOST);

    EXPECT_EQ(GetParent(child1), owner);
    EXPECT_EQ(GetParent(owned), owner);  // a pop-up's parent is its owner
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), owner);
    EXPECT_EQ(GetAncestor(owner, GA_PARENT), GetDesktopWindow());
    EXPECT_TRUE(IsChild(owner, grandchild));
    EXPECT_FALSE(IsChild(owner, owned));
    EXPECT_EQ(GetWindow(owner, GW_CHILD), child2);  // the newest child is on top
    EXPECT_EQ(GetWindow(child2, GW_HWNDNEXT), child1);
    EXPECT_EQ(GetWindow(child1, GW_HWNDPREV), child2);
    // Make passes null where CreateWindowExW takes a child's identifier, so the identifier is set
    // afterwards.
    SetWindowLongPtrW(child1, GWLP_ID, 1001);
    EXPECT_EQ(GetDlgItem(owner, 1001), child1);
    EXPECT_EQ(GetDlgCtrlID(child1), 1001);
    EXPECT_EQ(GetDlgItem(owner, 1002), nullptr);

    // Message-only windows are found only below HWND_MESSAGE and never enumerated.
    HWND hidden = Make(0, 0, 0, 0, 0, HWND_MESSAGE);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, RecordClass(), nullptr), hidden);
    // The owner, the owned and the topmost window share this class, so a search from the desktop
    // does find a window, but not the message-only one.
    EXPECT_NE(FindWindowExW(nullptr, nullptr, RecordClass(), nullptr), hidden);
    ShowWindow(hidden, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(hidden));
    DestroyWindow(hidden);

    // The topmost band stays above; an owned window stays above its owner.
    auto order = [] {
        // Walks the top-level windows from the top of the z-order downwards, so the first element
        // is the uppermost window.
        std::vector<HWND> v;
        for (HWND h = GetTopWindow(nullptr); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) v.push_back(h);
        return v;
    };
    // HWND_TOP raises the owner only within the ordinary band, below the topmost window, and the
    // owned window is carried along above it.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), (std::vector<HWND>{topmost, owned, owner}));
    // Entering the topmost band puts the owner above the window already there, and the owned
    // window comes with it although only the owner was named.
    SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), (std::vector<HWND>{owned, owner, topmost}));
    EXPECT_TRUE(GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST);
    SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order().front(), topmost);

    std::vector<HWND> all;
    EnumChildWindows(
        owner,
        [](HWND h, LPARAM l) {
            // The callback cannot capture, so the vector travels through the LPARAM. Returning
            // TRUE continues the enumeration.
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    // The walk goes from the top down and depth first: child2, then child1 followed by its own
    // child. Hidden windows are included.
    EXPECT_EQ(all, (std::vector<HWND>{child2, child1, grandchild}));

    // Geometry: client coordinates and mapping.
    POINT p{1, 2};
    // The offsets add up along the parents: x is 0 + 10 + 1 + 1 = 12 and y is 0 + 10 + 1 + 2 = 13.
    ClientToScreen(grandchild, &p);
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 13);
    POINT q{0, 0};
    // child2 starts at 20 and child1 at 10 in their common parent, so the origin of child2 lies at
    // 10 in child1.
    MapWindowPoints(child2, child1, &q, 1);
    EXPECT_EQ(q.x, 10);
    RECT r{0, 0, 100, 50};
    // A plain border is one pixel on each side, so left goes from 0 to -1 and bottom from 50 to
    // 51.
    AdjustWindowRectEx(&r, WS_POPUP | WS_BORDER, FALSE, 0);
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.bottom, 51);
    EXPECT_FALSE(IsWindowVisible(grandchild));
    ShowWindow(owner, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(owner));
    ShowWindow(owner, SW_RESTORE);
    EXPECT_FALSE(IsIconic(owner));

    // Destroying the owner takes the owned window and the children with it.
    DestroyWindow(owner);
    for (HWND h : {owner, child1, child2, grandchild, owned}) EXPECT_FALSE(IsWindow(h));
    // This window has no owner, so destroying the owner above leaves it alive and it needs its own
    // call.
    DestroyWindow(topmost);
}

// The recorder depends on this too: CALLBACK_Record binds a new handler only to a handle it has
// not seen before, and its list of seen handles is not cleared.
TEST_F(WindowTree, HandlesAreNeverReusedAndStaleMessagesAreDropped) {
    HWND first = Make(WS_POPUP, 0, 0, 10, 10);
    ASSERT_TRUE(PostMessageW(first, WM_USER + 5, 1, 2));  // queued, then the window goes
    DestroyWindow(first);
    // Created before the queue is pumped, so a reused handle would receive the message still
    // waiting for the first window.
    HWND second = Make(WS_POPUP, 0, 0, 10, 10);
    EXPECT_NE(first, second);
    ClearLog();
    PumpUntilIdle();
    EXPECT_TRUE(Messages(WM_USER + 5).empty());  // not delivered to anyone
    EXPECT_FALSE(PostMessageW(first, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageW(first, WM_USER, 0, 0), 0);
    DestroyWindow(second);
}

TEST_F(WindowTree, PostedCloseDestroysByDefault) {
    HWND h = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    PostMessageW(h, WM_CLOSE, 0, 0);
    // Posting only queues WM_CLOSE, so the window still exists here. The pump delivers it, and
    // DefWindowProcW answers by destroying the window.
    EXPECT_TRUE(IsWindow(h));
    PumpUntilIdle();
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTree, AProcedureThatDestroysItsWindowMidMessage) {
    // Destroyed inside WM_WINDOWPOSCHANGING of a move, and inside its own WM_DESTROY.
    HWND a =
        Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, [](HWND h, UINT m, WPARAM, LPARAM, LRESULT*) {
            // DestroyWindow re-enters CALLBACK_Record, which erases this handler from the map at
            // WM_NCDESTROY while the handler is still running. That works because the procedure
            // calls a local copy, and calls it with the mutex released.
            if (m == WM_WINDOWPOSCHANGING) DestroyWindow(h);
            return false;
        });
    EXPECT_FALSE(SetWindowPos(a, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_FALSE(IsWindow(a));
    HWND b = Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0, [](HWND h, UINT m, WPARAM, LPARAM, LRESULT*) {
        // The nested call must not start a second round of destruction, so the log is expected to
        // hold exactly one WM_NCDESTROY.
        if (m == WM_DESTROY) DestroyWindow(h);
        // A message posted this late has no window left to go to; the pump below must not deliver
        // it.
        if (m == WM_NCDESTROY) PostMessageW(h, WM_USER, 0, 0);
        return false;
    });
    ClearLog();
    EXPECT_TRUE(DestroyWindow(b));
    EXPECT_EQ(Messages(WM_NCDESTROY).size(), 1u);
    PumpUntilIdle();
    EXPECT_TRUE(Messages(WM_USER).empty());
}

TEST_F(WindowTree, PaintComesWhenTheQueueIsEmptyAndUpdateWindowSendsItAtOnce) {
    HWND h = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    PumpUntilIdle();
    // A null rectangle validates the whole client area, so the test starts with nothing left to
    // paint.
    ValidateRect(h, nullptr);
    RECT r{};
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));

    const RECT a{10, 10, 20, 20};
    const RECT b{15, 50, 30, 200};  // cut to the client area
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &b, TRUE);
    EXPECT_TRUE(GetUpdateRect(h, &r, FALSE));
    // GetUpdateRect gives the bounding box of both areas: left and top come from a, right from b,
    // and the bottom of b is cut from 200 to 100.
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 100);
    vesk::windows::UpdateArea area;
    ASSERT_TRUE(vesk::windows::GetUpdateArea(h, &area));
    // The areas do not touch, as a ends at y 20 and b starts at 50, so they stay two rectangles.
    // One request with erase set is enough to mark the whole update area for erasing.
    EXPECT_EQ(area.rects.size(), 2u);
    EXPECT_TRUE(area.erase);

    // Posted messages come before WM_PAINT; the default paint erases what asked for it.
    PostMessageW(h, WM_USER + 1, 0, 0);
    ClearLog();
    PumpUntilIdle();
    std::vector<UINT> got;
    // The filter is switched off because none of these messages is structural; a filtered sequence
    // would be empty.
    for (auto& [idx, m] : Sequence({h}, false)) got.push_back(m);
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_PAINT, WM_ERASEBKGND}));
    EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));  // the default validated it

    InvalidateRect(h, nullptr, FALSE);
    const RECT cut{0, 0, 100, 50};
    // Validating the upper half leaves 0, 50 to 100, 100 to be painted.
    ValidateRect(h, &cut);
    EXPECT_TRUE(GetUpdateRect(h, &r, FALSE));
    EXPECT_EQ(r.top, 50);
    ClearLog();
    // Sent directly to the procedure, so WM_PAINT is in the log without a pump.
    UpdateWindow(h);
    EXPECT_EQ(Messages(WM_PAINT).size(), 1u);
    EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));

    // A parent's invalidation reaches the children it covers unless it clips them; a
    // hidden window is never painted.
    HWND child = Make(WS_CHILD | WS_VISIBLE, 50, 50, 30, 30, h);
    PumpUntilIdle();
    const RECT corner{60, 60, 100, 100};
    InvalidateRect(h, &corner, FALSE);
    EXPECT_TRUE(GetUpdateRect(child, &r, FALSE));
    // The child covers 50 to 80 in the parent and the corner starts at 60, so the overlap of 60 to
    // 80 is 10 to 30 in the child's own coordinates.
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 30);
    PumpUntilIdle();
    // The child waited first; the parent's invalidation over it puts the parent first.
    InvalidateRect(child, nullptr, FALSE);
    InvalidateRect(h, nullptr, FALSE);
    ClearLog();
    PumpUntilIdle();
    EXPECT_EQ(Sequence({h, child}, false), (std::vector<std::pair<int, UINT>>{{0, WM_PAINT}, {1, WM_PAINT}}));
    // Adds one bit to the current style and keeps the others; writing WS_CLIPCHILDREN alone would
    // drop WS_POPUP and WS_VISIBLE.
    SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(GetWindowLongW(h, GWL_STYLE) | WS_CLIPCHILDREN));
    InvalidateRect(h, &corner, FALSE);
    EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
    // The parent still has the corner waiting to be painted, so an empty log after the pump shows
    // that hiding holds WM_PAINT back.
    ShowWindow(h, SW_HIDE);
    ClearLog();
    PumpUntilIdle();
    EXPECT_TRUE(Messages(WM_PAINT).empty());
    DestroyWindow(h);
}

}  // namespace
