// The pop-up menu in framework windows: opening over the button, a sub-menu opening on
// hover, choosing by click, Return and shortcut, clicks that drag, Escape and focus loss,
// placement at the monitor's edges, and menu windows going with their button.
#include <gtest/gtest.h>

#include <vector>

#include "platform/threads/sync.h"
#include "ui/controls/ui_menu.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr int kOpen = 1, kPause = 2, kSep = 3, kSettings = 4, kAutoStart = 41, kNotices = 42, kQuit = 5;

// A host window at (100, 100) with a menu button and a companion; the menu is a small
// tray menu: two items, a separator, "settings" with two check items, "quit".
class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        ASSERT_TRUE(SetTestDpi(96));
        root = new TestContainer();
        companion = root->Add(new TestControl());
        companion->SetPos(R(300, 200, 340, 230));
        button = root->Add(new CUIMenuButton);
        ASSERT_NE(host.Create(nullptr, u"host", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 400, 300));
        button->SetPos(R(20, 20, 60, 44));
        UIImageDrawInfo bk = DrawInfo(images.Keep(MakeBitmap(40, 40, [](int, int) { return 0xFFFFFFFFu; })));
        bk.nShadowLeft = bk.nShadowTop = bk.nShadowRight = bk.nShadowBottom = 4;
        bk.nStyleLeft = bk.nStyleTop = bk.nStyleRight = bk.nStyleBottom = 8;
        button->SetListBkImage(bk);
        button->SetSubMenuBkImage(bk);
        UIImageDrawInfo sep =
            DrawInfo(images.Keep(MakeBitmap(40, 9, [](int, int y) { return y == 4 ? 0xFFDDDDDDu : 0; })));
        button->SetSeparatorImage(sep);
        button->SetCheckBoxImage(
            DrawInfo(images.Keep(MakeBitmap(64, 32, [](int, int) { return 0xFF2B7CF6u; })), 8, 4));
        button->SetItemHeight(30);
        button->AddMenuItem(kOpen, u"&Open folder");
        button->AddMenuItem(kPause, u"&Pause");
        button->AddMenuItem(kSep, u"");
        button->AddMenuItem(kSettings, u"&Settings");
        button->AddMenuItem(kAutoStart, u"&Auto start", kSettings);
        button->AddMenuItem(kNotices, u"&Notices", kSettings);
        button->AddMenuItem(kQuit, u"&Quit");
        button->SetItemChecked(kAutoStart, true);
        button->SetItemChecked(kNotices, false);
        Pump();
        Log().Clear();
    }
    void TearDown() override { host.manager.AttachRoot(nullptr); }

    CUIControl* Item(int id) const {
        for (int i = 0; i < button->GetCount(); ++i)
            if (button->GetItemAt(i)->GetId() == id) return button->GetItemAt(i);
        return nullptr;
    }
    // The screen point at the centre of an item shown in a menu window, moved by (dx, dy).
    POINT At(CUIMenuWnd* wnd, int id, int dx = 0, int dy = 0) const {
        RECT w{};
        GetWindowRect(wnd->GetHWND(), &w);
        UIRect r = Item(id)->GetPos();
        return POINT{w.left + (r.left + r.right) / 2 + dx, w.top + (r.top + r.bottom) / 2 + dy};
    }
    void Hover(CUIMenuWnd* wnd, int id) {
        POINT p = At(wnd, id);
        drv::Move(p.x, p.y);
        Pump();
    }
    void Open() {
        button->SetCompanion(companion);
        ASSERT_TRUE(button->Activate());
        Pump();
        ASSERT_NE(button->GetMenuWindow(), nullptr);
    }
    // Notification 22 as the host saw it: (sender, id, check flag).
    std::vector<std::tuple<CUIControl*, WPARAM, LPARAM>> Chosen() const {
        std::vector<std::tuple<CUIControl*, WPARAM, LPARAM>> out;
        for (const auto& n : Log().notes)
            if (n.first == "host" && n.second.Type == UINOTIFY_MENUITEM)
                out.emplace_back(n.second.pSender, n.second.wParam, n.second.lParam);
        return out;
    }
    static UIRect WindowRect(CUIMenuWnd* wnd) {
        RECT r{};
        GetWindowRect(wnd->GetHWND(), &r);
        return UIRect(r);
    }

    struct Images {
        ~Images() {
            for (GpBitmap* b : list) GdipDisposeImage(b);
        }
        GpBitmap* Keep(GpBitmap* b) {
            list.push_back(b);
            return b;
        }
        std::vector<GpBitmap*> list;
    } images;
    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    TestControl* companion = nullptr;
    CUIMenuButton* button = nullptr;
};

TEST_F(Menu, OpensOverTheButtonWithTheTopLevelItems) {
    Open();
    CUIMenuWnd* top = button->GetMenuWindow();
    // Four items of 30 and a separator of the image's 9 pixels, in the background's
    // shadow margins and the list's spans (3 and 3).
    const UIRect menu = button->GetDropDownRect();
    EXPECT_EQ(menu, R(16, 16, 16 + 150, 16 + 4 * 30 + 9 + 4 + 4 + 3 + 3));
    EXPECT_EQ(WindowRect(top), R(116, 116, 266, 116 + menu.GetHeight() + 4));
    EXPECT_TRUE(IsWindowVisible(top->GetHWND()));
    // The window holds the top-level items; the sub-menu's stay with the button.
    for (int id : {kOpen, kPause, kSep, kSettings, kQuit})
        EXPECT_EQ(Item(id)->GetManager(), &top->GetManager()) << id;
    EXPECT_EQ(Item(kAutoStart)->GetManager(), &host.manager);
    EXPECT_EQ(Item(kSep)->GetPos().GetHeight(), 9);
    EXPECT_FALSE(Item(kSep)->IsEnabled());
    EXPECT_TRUE(companion->GetStateFlag());
    EXPECT_EQ(button->GetButtonState() & 0x90u, 0x90u);
    bool pressed = false;
    for (const auto& n : Log().notes)
        pressed = pressed || (n.first == "host" && n.second.Type == UINOTIFY_PRESSED);
    EXPECT_TRUE(pressed);

    // A separator can never be chosen: a click on it leaves the menu open.
    POINT p = At(top, kSep);
    drv::Click(p.x, p.y);
    Pump();
    EXPECT_EQ(button->GetMenuWindow(), top);
    EXPECT_TRUE(Chosen().empty());
}

TEST_F(Menu, HoverOpensTheSubMenuAndAClickChoosesWithTheCheckFlag) {
    Open();
    CUIMenuWnd* top = button->GetMenuWindow();
    Hover(top, kSettings);
    CUIMenuWnd* sub = button->GetSubMenuWindow();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(button->GetExpandedItem(), kSettings);
    EXPECT_EQ(Item(kAutoStart)->GetManager(), &sub->GetManager());
    // Beside the top window, overlapping it by the shadows and 5 pixels, level with the item.
    const UIRect t = WindowRect(top), s = WindowRect(sub);
    EXPECT_EQ(s.left, t.right - 5 - 4 - 4);
    EXPECT_EQ(s.top, t.top + (Item(kSettings)->GetPos().top - Item(kOpen)->GetPos().top));

    // Hovering an item of the sub-menu changes nothing at the top level.
    Hover(sub, kNotices);
    EXPECT_EQ(button->GetSubMenuWindow(), sub);
    EXPECT_EQ(button->GetExpandedItem(), kSettings);

    // A click on the check box of "notices" checks it and chooses it.
    RECT sw{};
    GetWindowRect(sub->GetHWND(), &sw);
    UIRect box = static_cast<CUIListElement*>(Item(kNotices))->GetCheckBoxRect();
    ASSERT_GT(box.GetWidth(), 0);
    drv::Click(sw.left + (box.left + box.right) / 2, sw.top + (box.top + box.bottom) / 2);
    Pump();
    EXPECT_EQ(button->GetMenuWindow(), nullptr);
    EXPECT_EQ(button->GetSubMenuWindow(), nullptr);
    EXPECT_EQ(Chosen(), (std::vector<std::tuple<CUIControl*, WPARAM, LPARAM>>{{companion, kNotices, 1}}));
    EXPECT_FALSE(companion->GetStateFlag());
    EXPECT_EQ(button->GetButtonState() & 0x90u, 0u);
    // Every item is back in the host window, out of sight.
    for (int i = 0; i < button->GetCount(); ++i) {
        EXPECT_EQ(button->GetItemAt(i)->GetManager(), &host.manager);
        EXPECT_EQ(button->GetItemAt(i)->GetPos(), R(0, 0, 0, 0));
    }

    // The companion served one opening: the next choice names no sender.
    Log().Clear();
    ASSERT_TRUE(button->Activate());
    Pump();
    Hover(button->GetMenuWindow(), kSettings);
    ASSERT_NE(button->GetSubMenuWindow(), nullptr);
    // Hovering a top-level item without sub-menu closes the sub-menu.
    Hover(button->GetMenuWindow(), kPause);
    EXPECT_EQ(button->GetSubMenuWindow(), nullptr);
    EXPECT_EQ(button->GetExpandedItem(), -1);
    POINT p = At(button->GetMenuWindow(), kPause);
    drv::Click(p.x, p.y);
    Pump();
    EXPECT_EQ(Chosen(), (std::vector<std::tuple<CUIControl*, WPARAM, LPARAM>>{{nullptr, kPause, 0}}));
}

TEST_F(Menu, AClickThatDragsFivePixelsChoosesNothing) {
    struct Case {
        int dx, dy;
        bool chooses;
    } cases[] = {{4, 4, true}, {5, 0, false}, {0, -5, false}, {-4, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Log().Clear();
        drv::AdvanceClock(1000);  // no double clicks between cases
        Open();
        CUIMenuWnd* top = button->GetMenuWindow();
        POINT from = At(top, kOpen), to = At(top, kOpen, c.dx, c.dy);
        drv::Move(from.x, from.y);
        drv::Press();
        drv::Move(to.x, to.y);
        drv::Release();
        Pump();
        EXPECT_EQ(Chosen().size(), c.chooses ? 1u : 0u);
        EXPECT_EQ(button->GetMenuWindow() == nullptr, c.chooses);
        button->CloseMenu();
        Pump();
    }
}

TEST_F(Menu, KeysChooseAndEscapeChoosesNothing) {
    // Escape closes the menu without a choice, whatever was highlighted.
    Open();
    Hover(button->GetMenuWindow(), kPause);
    drv::Key(VK_ESCAPE);
    Pump();
    EXPECT_EQ(button->GetMenuWindow(), nullptr);
    EXPECT_TRUE(Chosen().empty());
    EXPECT_FALSE(companion->GetStateFlag());

    // Up and Down walk one level without wrapping around, skipping the separator; Return
    // chooses the highlighted item.
    EXPECT_EQ(button->FindMenuItem(2, true, false), 3);                   // past the separator
    EXPECT_EQ(button->FindMenuItem(button->GetCount(), true, false), 6);  // Down at the last
    EXPECT_EQ(button->FindMenuItem(-1, false, false), 0);                 // Up at the first
    EXPECT_EQ(button->FindMenuItem(3, true, true), 4);                    // the sub-menu level
    EXPECT_EQ(button->FindMenuItem(3, false, true), -1);
    Open();
    drv::Key(VK_DOWN);
    drv::Key(VK_DOWN);
    Pump();
    EXPECT_EQ(button->GetItemAt(button->GetCurSel())->GetId(), kPause);
    for (int i = 0; i < 3; ++i) drv::Key(VK_UP);
    Pump();
    EXPECT_EQ(button->GetItemAt(button->GetCurSel())->GetId(), kOpen);
    drv::Key(VK_DOWN);
    drv::Key(VK_RETURN);
    Pump();
    EXPECT_EQ(Chosen(), (std::vector<std::tuple<CUIControl*, WPARAM, LPARAM>>{{companion, kPause, 0}}));

    // A shortcut chooses at once, also one of the sub-menu level.
    Log().Clear();
    Open();
    drv::Key('A');
    Pump();
    EXPECT_EQ(button->GetMenuWindow(), nullptr);
    EXPECT_EQ(Chosen(), (std::vector<std::tuple<CUIControl*, WPARAM, LPARAM>>{{companion, kAutoStart, 1}}));

    // Losing the focus closes without a choice.
    Log().Clear();
    Open();
    ::SetFocus(host);
    Pump();
    EXPECT_EQ(button->GetMenuWindow(), nullptr);
    EXPECT_TRUE(Chosen().empty());
}

TEST_F(Menu, FlipsAboveAndLeftAtTheMonitorEdges) {
    const int height = button->GetMenuRect(false).GetHeight(), width = 150;
    struct Case {
        UIRect buttonRect;  // in the host window
        UIRect expected;    // top window, screen (without the window's extra 4 pixels)
    } cases[] = {
        // Room everywhere: over the button.
        {R(20, 20, 60, 44), R(116, 116, 116 + width, 116 + height)},
        // Near the bottom (the monitor is 1080 high): above the button, raised by the
        // companion's 30 pixels.
        // (bottom = its top 1046 - 4 + the shadows 8 - 30).
        {R(20, 950, 60, 974), R(116, 1020 - height, 116 + width, 1020)},
        // Near the right edge (1920): moved left so that its shadow ends past the edge.
        {R(1750, 20, 1790, 44), R(1920 + 4 - width, 116, 1924, 116 + height)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttonRect);
        drv::AdvanceClock(1000);
        button->SetPos(c.buttonRect);
        Open();
        UIRect w = WindowRect(button->GetMenuWindow());
        w.bottom -= 4;
        EXPECT_EQ(w, c.expected);
        button->CloseMenu();
        Pump();
    }

    // A sub-menu that does not fit on the right opens on the left of its parent.
    button->SetPos(R(1700, 20, 1740, 44));
    Open();
    Hover(button->GetMenuWindow(), kSettings);
    ASSERT_NE(button->GetSubMenuWindow(), nullptr);
    const UIRect t = WindowRect(button->GetMenuWindow()), s = WindowRect(button->GetSubMenuWindow());
    EXPECT_EQ(s.right, t.left + 5 + 4 + 4);
    button->CloseMenu();
    Pump();

    // Without fitting the menu keeps its place past the edge.
    button->SetAdjustPos(false);
    button->SetPos(R(20, 950, 60, 974));
    Open();
    EXPECT_EQ(WindowRect(button->GetMenuWindow()).top, 100 + 950 - 4);
    button->CloseMenu();
    Pump();
}

TEST_F(Menu, ASubMenuTallerThanTheWorkAreaIsSqueezed) {
    // A short screen: 300 high, its work area 260.
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 1920, 300};
    m.work = RECT{0, 0, 1920, 260};
    m.dpi = 96;
    config.monitors.push_back(m);
    vesk::windows::SetDisplayConfig(config);
    for (int i = 0; i < 10; ++i) button->AddMenuItem(60 + i, u"more", kSettings);
    Open();
    Hover(button->GetMenuWindow(), kSettings);
    ASSERT_NE(button->GetSubMenuWindow(), nullptr);
    const UIRect s = WindowRect(button->GetSubMenuWindow());
    EXPECT_EQ(s.top, 0 + 4);
    EXPECT_EQ(s.bottom - 4, 260 - 4);  // less the window's extra 4 pixels
    button->CloseMenu();
    Pump();
}

TEST_F(Menu, ItemsMarkTheirParentOnlyWhenAddedAfterIt) {
    CUIMenuButton alone;
    alone.AddMenuItem(90, u"child", 9);
    CUISubMenu* parent = alone.AddMenuItem(9, u"parent");
    CUISubMenu* other = alone.AddMenuItem(8, u"other");
    alone.AddMenuItem(80, u"child of other", 8);
    EXPECT_FALSE(parent->HasSubMenu());
    EXPECT_TRUE(other->HasSubMenu());
    EXPECT_EQ(other->GetName(), CStdString(u"8"));
    EXPECT_EQ(other->GetShortcut(), 0);
    EXPECT_FALSE(alone.SetItemChecked(77, true));
    EXPECT_TRUE(alone.SetItemChecked(80, true));
    EXPECT_TRUE(alone.IsItemChecked(80));
    EXPECT_FALSE(alone.SelectItem(-1));
}

TEST_F(Menu, WindowsGoWithTheirButton) {
    Open();
    Hover(button->GetMenuWindow(), kSettings);
    const HWND top = button->GetMenuWindow()->GetHWND(), sub = button->GetSubMenuWindow()->GetHWND();
    ASSERT_TRUE(IsWindow(sub));
    // The button is deleted while its menu is open: both windows go at once.
    root->Remove(button);
    button = nullptr;
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(sub));
    Pump();
    EXPECT_TRUE(Chosen().empty());
}

TEST_F(Menu, ClosingTheHostWindowGivesTheItemsBack) {
    Open();
    Hover(button->GetMenuWindow(), kSettings);
    const HWND top = button->GetMenuWindow()->GetHWND();
    // The menu windows are owned by the host: destroying it destroys them, without WM_CLOSE.
    host.manager.AttachRoot(nullptr);
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(top));
    EXPECT_EQ(button->GetMenuWindow(), nullptr);
    EXPECT_EQ(button->GetSubMenuWindow(), nullptr);
    for (int i = 0; i < button->GetCount(); ++i) EXPECT_EQ(button->GetItemAt(i)->GetManager(), &host.manager);
}

}  // namespace
