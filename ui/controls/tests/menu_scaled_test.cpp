// The tray menu at each display scale with the skin's images: a header drawn by a stub
// drawer, icons, check items, separators and a sub-menu opened by hovering its item
// (gallery/ui_controls_menu_<scale>x.png).
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/controls/ui_menu.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Takes a length designed for 1.0 and cuts off the fraction, so S(15) at 1.5 is 22. It reads the
// current scale on each call, so a value taken before SetUp's Detect would belong to another
// display.
int S(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// The account header as the application shell would draw it: avatar, name, a line of
// text and the space bar.
class StubHead : public IMenuHead {
public:
    StubHead(const UIImageDrawInfo& avatar, const UIImageDrawInfo& bar) : avatar_(avatar), bar_(bar) {}
    void SetHeadInfo(const MenuHeadInfo& info) override { info_ = info; }
    // Everything is placed from rc's top left corner in scaled design pixels; the text lines and
    // the bar also depend on rc->right, so they stretch with the width they are given. The avatar
    // runs from 8 to 56 across and from 14 to 62 down, which is 48 by 48 at 1.0.
    void Paint(HDC hdc, const RECT* rc) override {
        ++paints;
        const int x = rc->left, y = rc->top;
        UIRender::DrawImageFrameOnDC(hdc, x + S(8), y + S(14), x + S(56), y + S(62), avatar_, 0,
                                     UIDRAW_STRETCH);
        UIFontInfo name;
        name.nSize = S(15);
        name.bBold = true;
        name.crColor = RGB(31, 35, 41);
        RECT line{x + S(68), y + S(14), rc->right - S(8), y + S(36)};
        UIRender::DrawTextWithFont(hdc, line, info_.sTitle.c_str(), name, DT_SINGLELINE | DT_VCENTER, true);
        UIFontInfo small;
        small.nSize = S(12);
        small.crColor = RGB(110, 116, 125);
        line = RECT{x + S(68), y + S(38), rc->right - S(8), y + S(56)};
        UIRender::DrawTextWithFont(hdc, line, info_.sLine1.c_str(), small, DT_SINGLELINE | DT_VCENTER, true);
        UIRender::DrawProgressImage(hdc, x + S(68), y + S(62), rc->right - S(12),
                                    y + S(62) + bar_.GetFrameSize().cy, bar_, static_cast<UINT>(info_.nValue),
                                    100, 0, false);
    }
    int paints = 0;

private:
    UIImageDrawInfo avatar_, bar_;
    MenuHeadInfo info_;
};

class MenuScaled : public ::testing::TestWithParam<UINT> {
protected:
    // GTEST_SKIP returns from here, yet gtest still runs TearDown, which therefore has to cope
    // with a null host and an empty image list.
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        SetUIThreadId(GetCurrentThreadId());
        // A small screen, so that the picture shows the menus and little else.
        const float s = CUIDpiScale::ScaleForDpi(GetParam());
        vesk::windows::DisplayConfig config;
        vesk::windows::MonitorConfig m;
        // The size uses ScaleForDpi because Detect has not yet run for the new display: a scale of
        // 1.5 gives a screen of 990 by 840.
        m.rect = RECT{0, 0, static_cast<LONG>(660 * s), static_cast<LONG>(560 * s)};
        m.work = m.rect;
        m.dpi = GetParam();
        config.monitors.push_back(m);
        vesk::windows::SetDisplayConfig(config);
        ASSERT_TRUE(CUIDpiScale::GetInstance().Detect());
    }
    // The host goes first because its controls may still draw from the bitmaps disposed next. The
    // display is then put back for the tests that follow.
    void TearDown() override {
        host.reset();
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // Loads a skin image and keeps it for TearDown to dispose. A missing image fails the test
    // through EXPECT, since ASSERT cannot be used in a function that returns a value, and the
    // caller goes on with an empty draw info.
    UIImageDrawInfo Skin(const char* key, int frames = 1) {
        GpBitmap* b = SkinImage(key);
        EXPECT_NE(b, nullptr) << key;
        if (!b) return UIImageDrawInfo();
        images.push_back(b);
        return DrawInfo(b, frames, 4);
    }
    static void Grid(UIImageDrawInfo& i, int l, int t, int r, int b) {
        i.nStyleLeft = S(l);
        i.nStyleTop = S(t);
        i.nStyleRight = S(r);
        i.nStyleBottom = S(b);
    }
    static void Shadow(UIImageDrawInfo& i, int l, int t, int r, int b) {
        i.nShadowLeft = S(l);
        i.nShadowTop = S(t);
        i.nShadowRight = S(r);
        i.nShadowBottom = S(b);
    }

    // Declared first so that it is destroyed last, after the host window that was made in it.
    drv::HeadlessSession session;
    std::vector<GpBitmap*> images;
    std::unique_ptr<TestHost> host;
};

TEST_P(MenuScaled, TrayMenuWithHeaderAndSubMenu) {
    const float s = CUIDpiScale::GetInstance().GetScale();
    auto* root = new TestContainer(RGB(232, 236, 242));
    auto* button = root->Add(new CUIMenuButton);
    host = std::make_unique<TestHost>();
    // The host is just 60 by 30 at 1.0, enough for the button; the menu and its sub-menu are
    // windows of their own and are not clipped to it.
    ASSERT_NE(host->Create(nullptr, u"tray", WS_POPUP, 0, S(20), S(16), S(60), S(30)), nullptr);
    host->manager.AttachRoot(root);
    root->SetPos(UIRect(0, 0, S(60), S(30)));
    host->ShowWindow(true, false);
    button->SetPos(UIRect(S(8), S(4), S(52), S(26)));

    UIImageDrawInfo bk = Skin("menu\\menu_bk_toolbar.png");
    Grid(bk, 20, 110, 20, 30);
    Shadow(bk, 12, 8, 12, 16);
    button->SetListBkImage(bk);
    UIImageDrawInfo sub = Skin("menu\\menu_bk_sub.png");
    Grid(sub, 20, 15, 20, 30);
    Shadow(sub, 14, 8, 14, 20);
    button->SetSubMenuBkImage(sub);
    UIImageDrawInfo hot = Skin("menu\\menu_item_bk.png", 2);
    Grid(hot, 10, 0, 10, 0);
    button->SetItemStatusImage(hot);
    UIImageDrawInfo separator = Skin("menu\\menu_separator.png");
    Grid(separator, 50, 0, 50, 0);
    button->SetSeparatorImage(separator);
    button->SetCheckBoxImage(Skin("menu\\menu_checkbox.png", 8));
    button->SetArrowImage(Skin("menu\\menu_sub_arrow.png", 4));
    button->SetScrollBarImage(Skin("list_scroll_v_1.png"));
    UIFontInfo text, gray;
    text.crColor = RGB(51, 51, 51);
    gray.crColor = RGB(170, 174, 181);
    button->SetItemStateFonts(text, text, text, gray);
    // The tray menu's settings.
    button->SetItemHeight(S(38));
    button->SetItemLeftMargin(S(36));
    button->SetAttribute(u"spansize", u"6,6,0,0");
    button->SetMinMenuWidth(S(294));
    button->SetMinSubMenuWidth(S(248));

    // The button gets the address of this local, so the head must outlive the menu; CloseMenu and
    // the detaching of the root at the end of the test both come before it is destroyed.
    StubHead head(Skin("ic_paymember.png"), Skin("menu\\menu_progress.png", 2));
    button->SetMenuHead(&head);
    MenuHeadInfo info;
    info.sTitle = u"张晓明";
    info.sLine1 = u"已用 37.5 GB / 100 GB";
    info.nValue = 37;
    button->SetHeadInfo(info);
    button->SetHeadHeight(S(88));

    // A parent of -1 puts the entry at the top level, and an empty text makes a separator. Item 5
    // stands before 51 to 54 because a parent is marked as having a sub-menu only by children
    // added after it.
    struct Entry {
        int id;
        const WCHAR* text;
        int parent;
        const char* icon;
    } entries[] = {
        {1, u"打开同步文件夹", -1, "menu\\link.png"},
        {2, u"访问网页版", -1, "menu\\web.png"},
        {3, u"暂停同步", -1, "menu\\menu_pause.png"},
        {4, u"", -1, nullptr},
        {5, u"设置", -1, "menu\\menu_set.png"},
        {51, u"开机时自动启动", 5, nullptr},
        {52, u"显示同步通知", 5, nullptr},
        {53, u"", 5, nullptr},
        {54, u"偏好设置…", 5, nullptr},
        {6, u"检查更新", -1, "menu\\check_update.png"},
        {7, u"关于", -1, "menu\\menu_about.png"},
        {8, u"", -1, nullptr},
        {9, u"退出", -1, "menu\\menu_quit.png"},
    };
    for (const Entry& e : entries) {
        CUISubMenu* item = button->AddMenuItem(e.id, e.text, e.parent);
        ASSERT_NE(item, nullptr);
        if (e.icon) item->SetIcon(Skin(e.icon));
    }
    button->SetItemChecked(51, true);
    button->SetItemChecked(52, false);
    Pump();

    ASSERT_TRUE(button->Activate());
    Pump();
    CUIMenuWnd* top = button->GetMenuWindow();
    ASSERT_NE(top, nullptr);
    // Hovering "设置" opens its sub-menu beside the menu.
    RECT w{};
    GetWindowRect(top->GetHWND(), &w);
    CUIControl* settings = top->GetManager().FindControlById(5);
    ASSERT_NE(settings, nullptr);
    UIRect r = settings->GetPos();
    // The item's rectangle is relative to the menu window while the driver moves the mouse in
    // screen coordinates, so the window's origin is added to the item's centre.
    drv::Move(w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2);
    Pump();
    CUIMenuWnd* subWnd = button->GetSubMenuWindow();
    ASSERT_NE(subWnd, nullptr);
    // The item of the open sub-menu stays lit while the mouse rests on the sub-menu's check item.
    CUIControl* notices = subWnd->GetManager().FindControlById(52);
    ASSERT_NE(notices, nullptr);
    RECT sw{};
    GetWindowRect(subWnd->GetHWND(), &sw);
    UIRect n = notices->GetPos();
    drv::Move(sw.left + (n.left + n.right) / 2, sw.top + (n.top + n.bottom) / 2);
    Pump();
    // The mouse has left item 5 for another window by now; a menu that tied the expanded item to
    // the hovered one would report something else here.
    EXPECT_EQ(button->GetExpandedItem(), 5);
    EXPECT_GT(head.paints, 0);
    // The limits lie halfway between the three scales, so no exact float comparison is needed: 1.5
    // is not above 1.75 but is above 1.25, and so gets the 1.5x name.
    EXPECT_TRUE(vesk::gdi::ScreenshotScreen(GalleryFile(s > 1.75f   ? "ui_controls_menu_2x.png"
                                                        : s > 1.25f ? "ui_controls_menu_1.5x.png"
                                                                    : "ui_controls_menu_1x.png")));
    button->CloseMenu();
    Pump();
    host->manager.AttachRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, MenuScaled, ::testing::Values(96u, 144u, 192u));

}  // namespace
