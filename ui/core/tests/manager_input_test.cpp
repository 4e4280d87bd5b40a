// The manager with a tree of test controls in a bare framework window: name lookups,
// delayed deletion, cross-thread invalidation, mouse routing with capture, focus and the
// keys that work across windows, control timers and notification order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/error.h"
#include "platform/controls/tooltip.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/paint_state.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/ui_dpi.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// A window at (100, 100) holding a root container of 300 x 200 with four buttons
// added left to right: b[0] .. b[3].
class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        for (int i = 0; i < 4; ++i) {
            b[i] = root->Add(new TestControl());
            b[i]->SetPos(R(10 + 70 * i, 10, 70 + 70 * i, 40));
            b[i]->SetName(WString(u"b" + WString(1, static_cast<WCHAR>(u'0' + i))).c_str());
            b[i]->SetControlFlags(UIFLAG_TABSTOP);
        }
        ASSERT_NE(host.Create(nullptr, u"host", WS_POPUP | WS_VISIBLE, 0, 100, 100, 300, 200), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 300, 200));
        Pump();
        Log().Clear();
    }
    // Client point -> screen for the input driver.
    static POINT Screen(int x, int y) { return POINT{100 + x, 100 + y}; }
    void ClickAt(int x, int y) {
        drv::Click(Screen(x, y).x, Screen(x, y).y);
        Pump();
    }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    TestControl* b[4] = {};
};

TEST_F(Manager, NameTableProbesPastCollisionsAndIsRebuiltAfterTheTreeChanges) {
    // 4 buttons + root = 5 controls, table of 5 slots: find names that collide there.
    std::vector<WString> colliding;
    UINT want = UIHashName(u"b0") % 5;
    for (int i = 0; colliding.size() < 2 && i < 1000; ++i) {
        WString n = u"n" + AsciiToWide(std::to_string(i));
        if (UIHashName(n.c_str()) % 5 == want) colliding.push_back(n);
    }
    ASSERT_EQ(colliding.size(), 2u);
    b[1]->SetName(colliding[0].c_str());
    b[2]->SetName(colliding[1].c_str());
    host.manager.ClearNameTable();
    EXPECT_EQ(host.manager.FindControlByName(u"b0"), b[0]);
    EXPECT_EQ(host.manager.FindControlByName(colliding[0].c_str()), b[1]);
    EXPECT_EQ(host.manager.FindControlByName(colliding[1].c_str()), b[2]);
    EXPECT_EQ(host.manager.FindControlByName(u"B0"), nullptr);  // case-sensitive
    EXPECT_EQ(host.manager.FindControlByName(u"absent"), nullptr);

    auto* added = root->Add(new TestControl());
    added->SetName(u"1203");
    EXPECT_EQ(host.manager.FindControlById(1203), added);
    // A renamed control is found under its new name once the table is rebuilt.
    b[3]->SetName(u"renamed");
    host.manager.ClearNameTable();
    EXPECT_EQ(host.manager.FindControlByName(u"renamed"), b[3]);
}

TEST_F(Manager, ARootReplacedDuringAClickIsDeletedOnlyWhenTheDeleteMessageArrives) {
    struct Tracked : TestControl {
        explicit Tracked(bool* gone) : gone_(gone) {}
        ~Tracked() override { *gone_ = true; }
        bool* gone_;
    };
    bool gone = false;
    auto* tracked = root->Add(new Tracked(&gone));
    tracked->SetPos(R(10, 100, 100, 150));
    bool aliveAfterReplace = false;
    host.onNotify = [&](UINotification& n) {
        if (n.Type != UINOTIFY_CLICK || n.pSender != tracked) return;
        auto* next = new TestContainer();
        host.manager.AttachRoot(next);
        aliveAfterReplace = !gone;
        // The handler still uses the sender, which must be alive.
        n.pSender->GetName();
    };
    ClickAt(50, 120);
    EXPECT_TRUE(aliveAfterReplace);
    EXPECT_TRUE(gone);  // the pump then delivered the delete message
    EXPECT_NE(host.manager.GetRoot(), root);

    // Without the message nothing is deleted.
    gone = false;
    auto* root2 = static_cast<TestContainer*>(host.manager.GetRoot());
    root2->Add(new Tracked(&gone));
    host.manager.AttachRoot(new TestContainer());
    EXPECT_FALSE(gone);
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, host.GetHWND(), kMsgDelayedDelete, kMsgDelayedDelete, PM_REMOVE));
    DispatchMessageW(&m);
    EXPECT_TRUE(gone);
}

TEST_F(Manager, AWorkerInvalidatesByValueAndReturnsWhileTheUiThreadIsBusy) {
    Pump();
    ValidateRect(host.GetHWND(), nullptr);
    std::atomic<bool> returned{false};
    std::atomic<DWORD> error{0};
    std::thread worker([&] {
        {
            RECT rc{20, 30, 60, 70};  // the worker's own rectangle, gone after the call
            host.manager.InvalidateRect(rc);
            error = GetLastError();
        }
        RECT overwrite{1000, 1000, 1001, 1001};  // reuses the stack where rc was
        (void)overwrite;
        returned = true;
    });
    // The UI thread is busy (it serves no message) and only moves the clock until the
    // worker's call is back.
    uint64_t advanced = 0;
    for (int i = 0; i < 3000 && !returned; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        session.clock().Advance(50);
        advanced += 50;
    }
    worker.join();
    ASSERT_TRUE(returned);
    EXPECT_GE(advanced, kInvalidateTimeoutMs);
    EXPECT_EQ(error.load(), static_cast<DWORD>(ERROR_TIMEOUT));
    // Served late (a peek serves sent messages first, and takes no paint here), the
    // message still carries the worker's rectangle.
    MSG m{};
    PeekMessageW(&m, nullptr, kMsgDelayedDelete, kMsgDelayedDelete, PM_NOREMOVE);
    RECT update{};
    ASSERT_TRUE(GetUpdateRect(host.GetHWND(), &update, FALSE));
    EXPECT_EQ(update.left, 20);
    EXPECT_EQ(update.top, 30);
    EXPECT_EQ(update.right, 60);
    EXPECT_EQ(update.bottom, 70);
}

TEST_F(Manager, MouseMessagesBecomeEventsAndThePressedControlKeepsTheMouse) {
    drv::Move(Screen(20, 20).x, Screen(20, 20).y);
    Pump();
    drv::Move(Screen(90, 20).x, Screen(90, 20).y);
    Pump();
    // Leave to the old hover control (sender: the new one), enter (sender: none), move.
    ASSERT_GE(Log().events.size(), 3u);
    std::vector<Seen> tail(Log().events.end() - 3, Log().events.end());
    EXPECT_EQ(tail[0].control, b[0]);
    EXPECT_EQ(tail[0].type, UIEVENT_MOUSELEAVE);
    EXPECT_EQ(tail[0].sender, b[1]);
    EXPECT_EQ(tail[1].control, b[1]);
    EXPECT_EQ(tail[1].type, UIEVENT_MOUSEENTER);
    EXPECT_EQ(tail[1].sender, nullptr);
    EXPECT_EQ(tail[2].type, UIEVENT_MOUSEMOVE);
    EXPECT_EQ(tail[2].control, b[1]);
    EXPECT_EQ(host.manager.GetHover(), b[1]);

    // Press on b1, drag out of the window, release: the button-up reaches b1 outside.
    Log().Clear();
    drv::Press();
    Pump();
    EXPECT_EQ(drv::Capture(), host.GetHWND());
    EXPECT_EQ(host.manager.GetFocus(), b[1]);
    drv::Move(Screen(500, 500).x, Screen(500, 500).y);
    Pump();
    drv::Release();
    Pump();
    EXPECT_EQ(drv::Capture(), nullptr);
    std::vector<int> want = {UIEVENT_SETFOCUS, UIEVENT_BUTTONDOWN, UIEVENT_MOUSELEAVE, UIEVENT_MOUSEMOVE,
                             UIEVENT_BUTTONUP};
    EXPECT_EQ(Log().Types(b[1]), want);
    EXPECT_EQ(Log().events.back().pt.x, 500);
    EXPECT_EQ(b[1]->activations, 0);  // released outside: no click
    EXPECT_EQ(host.manager.GetPressed(), nullptr);

    // A click inside activates; the root only takes the focus.
    ClickAt(160, 20);
    EXPECT_EQ(b[2]->activations, 1);
    ClickAt(150, 150);
    EXPECT_EQ(host.manager.GetFocus(), root);
}

TEST_F(Manager, ALabelWithoutLinkOrTooltipLetsTheMouseThrough) {
    auto* label = root->Add(new TestControl(u"LabelUI"));
    label->SetPos(R(10, 10, 70, 40));  // over b0
    EXPECT_EQ(host.manager.FindControlAt(POINT{20, 20}), b[0]);
    label->SetToolTip(u"tip");
    EXPECT_EQ(host.manager.FindControlAt(POINT{20, 20}), label);
    label->SetToolTip(u"");
    label->SetText(u"see <a>here</a>");
    EXPECT_EQ(host.manager.FindControlAt(POINT{20, 20}), label);
    label->SetVisible(false);
    EXPECT_EQ(host.manager.FindControlAt(POINT{20, 20}), b[0]);
}

TEST_F(Manager, TabWalksChildrenFromLastToFirstAndWrapsBothWays) {
    b[2]->SetControlFlags(0);  // not a Tab stop
    drv::KeyDown(VK_SHIFT);
    drv::KeyUp(VK_SHIFT);
    struct Step {
        bool shift;
        CUIControl* focus;
    } steps[] = {
        {false, b[3]},                 // no focus: the first Tab stop of the walk (the last child)
        {false, b[1]},                 // b2 is skipped
        {false, b[0]}, {false, b[3]},  // wrap-around
        {true, b[0]},                  // Shift+Tab from the first wraps to the last
        {true, b[1]},  {true, b[3]},
    };
    int i = 0;
    for (const Step& s : steps) {
        if (s.shift) drv::KeyDown(VK_SHIFT);
        drv::Key(VK_TAB);
        if (s.shift) drv::KeyUp(VK_SHIFT);
        Pump();
        EXPECT_EQ(host.manager.GetFocus(), s.focus) << "step " << i;
        ++i;
    }
    EXPECT_TRUE(host.manager.GetKeyboardCues());
    // Focus events and notifications came in pairs: kill on the old, set on the new.
    int sets = 0, kills = 0;
    for (auto& n : Log().notes) {
        if (n.first != "host") continue;
        sets += n.second.Type == UINOTIFY_SETFOCUS;
        kills += n.second.Type == UINOTIFY_KILLFOCUS;
    }
    EXPECT_EQ(sets, 7);
    EXPECT_EQ(kills, 6);
}

TEST_F(Manager, EnterPressesOkUnlessTheFocusWantsReturnAndEscapePressesCancel) {
    b[0]->SetName(u"ok");
    b[1]->SetName(u"cancel");
    host.manager.ClearNameTable();
    struct Row {
        CUIControl* focus;
        UINT focusFlags;
        int key;
        int okPresses;
        int cancelPresses;
    } rows[] = {
        {nullptr, 0, VK_RETURN, 1, 0},
        {b[2], UIFLAG_TABSTOP, VK_RETURN, 1, 0},
        {b[2], UIFLAG_WANTRETURN, VK_RETURN, 0, 0},
        {b[0], UIFLAG_TABSTOP, VK_RETURN, 0, 0},  // "ok" itself has the focus
        {b[2], UIFLAG_WANTRETURN, VK_ESCAPE, 0, 1},
        {nullptr, 0, VK_ESCAPE, 0, 1},
    };
    int row = 0;
    for (const Row& r : rows) {
        host.manager.SetFocus(r.focus);
        if (r.focus) r.focus->SetControlFlags(r.focusFlags);
        int ok = b[0]->activations, cancel = b[1]->activations;
        drv::Key(r.key);
        Pump();
        EXPECT_EQ(b[0]->activations - ok, r.okPresses) << "row " << row;
        EXPECT_EQ(b[1]->activations - cancel, r.cancelPresses) << "row " << row;
        ++row;
    }
}

TEST_F(Manager, AnAltShortcutOnALabelReachesTheNextControlOfTheWalk) {
    auto* label = root->Add(new TestControl(u"LabelUI"));
    label->SetShortcut(u'n');
    label->SetPos(R(10, 100, 60, 120));
    // The walk visits children from the last: after the label comes b3.
    MSG m{host.GetHWND(), WM_SYSCHAR, u'N', 0, 0, {0, 0}};
    EXPECT_TRUE(CUIManager::PreTranslateForAll(&m));
    EXPECT_EQ(host.manager.GetFocus(), b[3]);
    EXPECT_EQ(b[3]->activations, 1);
    // A shortcut of a plain control chooses it; an unknown key is not consumed.
    b[1]->SetShortcut(u'X');
    m.wParam = u'x';
    EXPECT_TRUE(CUIManager::PreTranslateForAll(&m));
    EXPECT_EQ(host.manager.GetFocus(), b[1]);
    m.wParam = u'q';
    EXPECT_FALSE(CUIManager::PreTranslateForAll(&m));
    // Disabled and hidden controls are passed over.
    b[3]->SetEnabled(false);
    m.wParam = u'n';
    EXPECT_TRUE(CUIManager::PreTranslateForAll(&m));
    EXPECT_EQ(host.manager.GetFocus(), b[2]);
}

TEST_F(Manager, KeysGoToTheFocusAndTheKeyUpToTheKeyDownControl) {
    host.manager.SetFocus(b[0]);
    drv::KeyDown(u'A');
    Pump();
    host.manager.SetFocus(b[1]);
    drv::KeyUp(u'A');
    Pump();
    EXPECT_EQ(Log().Types(b[0]).back(), UIEVENT_KEYUP);
    std::vector<int> b0 = Log().Types(b[0]);
    EXPECT_NE(std::find(b0.begin(), b0.end(), UIEVENT_KEYDOWN), b0.end());
    EXPECT_NE(std::find(b0.begin(), b0.end(), UIEVENT_CHAR), b0.end());
    // An unhandled key climbs to the root and stops there.
    b[1]->swallow = false;
    Log().Clear();
    drv::Key(u'B');
    Pump();
    std::vector<int> rootEvents = Log().Types(root);
    EXPECT_EQ(std::count(rootEvents.begin(), rootEvents.end(), UIEVENT_KEYDOWN), 1);
}

TEST_F(Manager, ControlTimersKeepOneRecordAndOneWindowIdPerPair) {
    EXPECT_TRUE(b[0]->SetTimer(1, 100));
    EXPECT_TRUE(b[0]->SetTimer(2, 100));
    UINT id1 = host.manager.GetTimerEventId(b[0], 1);
    UINT id2 = host.manager.GetTimerEventId(b[0], 2);
    EXPECT_GT(id1, kTimerIdBase);
    EXPECT_NE(id1, id2);
    EXPECT_TRUE(b[0]->SetTimer(1, 100));  // restarted, not recorded twice
    EXPECT_EQ(host.manager.GetTimerCount(), 2);
    EXPECT_TRUE(b[0]->KillTimer(1));
    EXPECT_FALSE(b[0]->KillTimer(1));
    drv::AdvanceClock(150);
    Pump();
    std::vector<UINotification> timers;
    for (auto& n : Log().notes)
        if (n.first == "host" && n.second.Type == UINOTIFY_TIMER) timers.push_back(n.second);
    ASSERT_EQ(timers.size(), 1u);  // only id 2 still runs
    EXPECT_EQ(timers[0].wParam, 2u);
    EXPECT_EQ(timers[0].pSender, b[0]);
    EXPECT_TRUE(b[0]->SetTimer(1, 100));
    EXPECT_EQ(host.manager.GetTimerEventId(b[0], 1), id1);
    TestControl loose;
    EXPECT_FALSE(loose.SetTimer(1, 10));  // no manager
}

TEST_F(Manager, ANotificationReachesTheSenderFirstThenTheListenersInOrder) {
    struct Listener : INotifyUI {
        void Notify(UINotification& n) override { Log().notes.emplace_back("second", n); }
    } second;
    EXPECT_TRUE(host.manager.AddListener(&second));
    EXPECT_FALSE(host.manager.AddListener(&second));
    drv::Move(Screen(5, 5).x, Screen(5, 5).y);
    Pump();
    Log().Clear();
    host.manager.SendNotification(b[2], UINOTIFY_SELECTCHANGED, 7, 9);
    ASSERT_EQ(Log().notes.size(), 3u);
    EXPECT_EQ(Log().notes[0].first, "self");
    EXPECT_EQ(Log().notes[1].first, "host");
    EXPECT_EQ(Log().notes[2].first, "second");
    EXPECT_EQ(Log().notes[2].second.wParam, 7u);
    EXPECT_EQ(Log().notes[2].second.lParam, 9);
    EXPECT_EQ(Log().notes[2].second.ptMouse.x, 5);  // the last mouse position
    EXPECT_TRUE(host.manager.RemoveListener(&second));
    EXPECT_FALSE(host.manager.RemoveListener(&second));
}

TEST_F(Manager, ADestroyedControlLeavesNoReferenceBehind) {
    drv::Move(Screen(20, 20).x, Screen(20, 20).y);
    Pump();
    ASSERT_EQ(host.manager.GetHover(), b[0]);
    host.manager.SetFocus(b[0]);
    host.manager.SetPendingFocus(b[0]);
    drv::KeyDown(u'K');
    Pump();
    ASSERT_TRUE(b[0]->SetTimer(5, 50));
    ASSERT_EQ(host.manager.FindControlByName(u"b0"), b[0]);
    root->Remove(b[0]);
    EXPECT_EQ(host.manager.GetFocus(), nullptr);
    EXPECT_EQ(host.manager.GetHover(), nullptr);
    EXPECT_EQ(host.manager.GetPendingFocus(), nullptr);
    EXPECT_EQ(host.manager.GetTimerCount(), 0);
    EXPECT_EQ(host.manager.FindControlByName(u"b0"), nullptr);
    // The key-up, the timer and the mouse find nothing stale.
    drv::KeyUp(u'K');
    drv::AdvanceClock(200);
    drv::Move(Screen(25, 25).x, Screen(25, 25).y);
    Pump();
    drv::Key(VK_TAB);
    Pump();
    EXPECT_EQ(host.manager.GetFocus(), b[3]);
}

TEST_F(Manager, HoverTellsTheHoverControlAndAsksForATip) {
    b[1]->SetToolTip(u"Opens the %{7} list");
    drv::Move(Screen(90, 20).x, Screen(90, 20).y);
    Pump();
    Log().Clear();
    drv::AdvanceClock(1500);
    Pump();
    std::vector<int> types = Log().Types(b[1]);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), UIEVENT_MOUSEHOVER);
    EXPECT_EQ(Log().events.front().sender, b[1]);
    HWND tip = host.manager.GetToolTipWindow();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(IsWindowVisible(tip));
    // Resource tokens are expanded (this program has no string 7: it reads as empty).
    EXPECT_EQ(vesk::controls::TooltipShownText(tip), u"Opens the  list");

    // Moving onto a control without a tip hides it, and resting there shows none.
    drv::Move(Screen(20, 20).x, Screen(20, 20).y);
    Pump();
    EXPECT_EQ(vesk::controls::TooltipShownText(tip), u"");
    drv::AdvanceClock(1500);
    Pump();
    EXPECT_EQ(vesk::controls::TooltipShownText(tip), u"");
    EXPECT_EQ(host.manager.GetHover(), b[0]);
}

}  // namespace

namespace {

TEST(ManagerLayout, TheBarWindowIsLaidOutInUnscaledUnits) {
    drv::HeadlessSession session;
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 1920, 1080};
    m.work = m.rect;
    m.dpi = 192;
    config.monitors.push_back(m);
    vesk::windows::SetDisplayConfig(config);
    ASSERT_TRUE(CUIDpiScale::GetInstance().Detect());
    struct Row {
        const WCHAR* title;
        LONG right;
        LONG bottom;
    } rows[] = {{u"Doviduzadero_bar", 200, 30}, {u"DOVIDUZADERO_BAR", 200, 30}, {u"other", 400, 60}};
    for (const Row& r : rows) {
        TestHost host;
        ASSERT_NE(host.Create(nullptr, r.title, WS_POPUP, 0, 0, 0, 400, 60), nullptr);
        auto* root = new TestContainer();
        host.manager.AttachRoot(root);
        host.manager.ResetLayeredState();
        EXPECT_TRUE(host.manager.RebuildBuffer());
        EXPECT_EQ(root->GetPos().right, r.right) << WideToUtf8(r.title);
        EXPECT_EQ(root->GetPos().bottom, r.bottom) << WideToUtf8(r.title);
        EXPECT_FALSE(host.manager.RebuildBuffer());  // only while a layout is pending
    }
    m.dpi = 96;
    config.monitors[0] = m;
    vesk::windows::SetDisplayConfig(config);
    CUIDpiScale::GetInstance().Detect();
    vesk::windows::SetDisplayConfig({});
}

}  // namespace

namespace {

TEST_F(Manager, WheelAndCursorEventsGoToTheControlUnderTheMouse) {
    drv::Move(Screen(90, 20).x, Screen(90, 20).y);
    Pump();
    Log().Clear();
    drv::Wheel(-WHEEL_DELTA);
    Pump();
    auto wheel = std::find_if(Log().events.begin(), Log().events.end(),
                              [](const Seen& s) { return s.type == UIEVENT_SCROLLWHEEL; });
    ASSERT_NE(wheel, Log().events.end());
    EXPECT_EQ(wheel->control, b[1]);
    // Set-cursor events only for controls that ask for them.
    Log().Clear();
    b[1]->SetControlFlags(UIFLAG_SETCURSOR);
    drv::Move(Screen(91, 21).x, Screen(91, 21).y);
    Pump();
    std::vector<int> types = Log().Types(b[1]);
    EXPECT_NE(std::find(types.begin(), types.end(), UIEVENT_SETCURSOR), types.end());
    EXPECT_EQ(drv::CursorShape(), 32512);  // the base sets the arrow
    b[1]->SetControlFlags(0);
    Log().Clear();
    drv::Move(Screen(92, 22).x, Screen(92, 22).y);
    Pump();
    types = Log().Types(b[1]);
    EXPECT_EQ(std::find(types.begin(), types.end(), UIEVENT_SETCURSOR), types.end());
}

TEST_F(Manager, ChildMessagesAreReflectedAndNativeEditsGetTheTableColours) {
    struct Child : CWindowWnd {
        const WCHAR* GetWindowClassName() const override { return u"UITestChild"; }
        LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
            if (msg == 0x2111 || msg == 0x204E) {
                got.push_back(msg);
                return 42;
            }
            return CWindowWnd::HandleMessage(msg, wParam, lParam);
        }
        std::vector<UINT> got;
    } child;
    ASSERT_NE(child.Create(host, u"", WS_CHILD | WS_VISIBLE, 0, 10, 10, 50, 20), nullptr);
    // The child's answer is the result, yet the host's default processing still runs.
    LRESULT result = 0;
    EXPECT_FALSE(
        host.manager.HandleWindowMessage(WM_COMMAND, 1, reinterpret_cast<LPARAM>(child.GetHWND()), result));
    EXPECT_EQ(result, 42);
    NMHDR hdr{child.GetHWND(), 7, 0};
    result = 0;
    EXPECT_FALSE(host.manager.HandleWindowMessage(WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&hdr), result));
    EXPECT_EQ(result, 42);
    SendMessageW(host, WM_COMMAND, 1, 0);  // no control window: nothing is reflected
    EXPECT_EQ(child.got, std::vector<UINT>({0x2111, 0x204E}));

    HDC dc = CreateCompatibleDC(nullptr);
    LRESULT brush = SendMessageW(host, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(child.GetHWND()));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), CUIManager::GetBrush(kColorEditBack));
    EXPECT_EQ(GetTextColor(dc), CUIManager::GetColor(kColorEditText));
    EXPECT_EQ(GetBkColor(dc), CUIManager::GetColor(kColorEditBack));
    // A transparent edit gets a brush of the window's own background behind it.
    static int edit = 0;
    SetPropW(child.GetHWND(), kEditProp, &edit);
    SetEditTransparencyQuery([](void* e) { return e == &edit; });
    Pump();  // the buffer exists once painted
    brush = SendMessageW(host, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(child.GetHWND()));
    EXPECT_NE(brush, 0);
    EXPECT_NE(reinterpret_cast<HBRUSH>(brush), CUIManager::GetBrush(kColorEditBack));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    SetEditTransparencyQuery(nullptr);
    DeleteDC(dc);
}

TEST_F(Manager, ClosingTheWindowEndsHoverAndPress) {
    drv::Move(Screen(20, 20).x, Screen(20, 20).y);
    drv::Press();
    Pump();
    Log().Clear();
    LRESULT result = 0;
    EXPECT_FALSE(host.manager.HandleWindowMessage(WM_CLOSE, 0, 0, result));
    std::vector<int> want = {UIEVENT_MOUSELEAVE, UIEVENT_BUTTONUP};
    EXPECT_EQ(Log().Types(b[0]), want);
    EXPECT_EQ(Log().events[0].sender, b[0]);
}

}  // namespace
