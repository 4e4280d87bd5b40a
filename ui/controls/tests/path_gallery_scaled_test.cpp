// The search box, the path bar, the folder tree and the timeline drawn with the skin at 1.0,
// 1.5 and 2.0 (gallery/ui_controls_paths_<scale>x.png, one scale per process): the search
// box with its history open, the path bar with a level's subfolders dropped down, the
// folder tree over a temporary folder and a timeline with one month open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/gdi/compositor.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/controls/ui_file_path.h"
#include "ui/controls/ui_folder_tree.h"
#include "ui/controls/ui_search.h"
#include "ui/controls/ui_tree_timeline.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
namespace fs = std::filesystem;
using namespace uitest;

namespace {

// Builds one window with four controls, sizes every rectangle through S, and saves a single
// picture of the whole screen. SetUp puts up a monitor of the parameter's DPI and makes a
// temporary folder tree; Skin loads the images, which the fixture keeps until TearDown. Order
// matters: the scale must be detected before S or Font is used, the host must be showing the root
// before the tree and the drop-downs are opened, and both pop-ups must still be open when the
// screen is captured.
int S(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Size at 1.0. SetUp scales it for the monitor and the test scales it for the window, so the
// window fills the screen: 870 x 645 at 1.5.
constexpr int kWidth = 580, kHeight = 430;

class PathGallery : public ::testing::TestWithParam<UINT> {
protected:
    // A skip or a failed assertion returns from here at once, yet GoogleTest still calls TearDown,
    // so TearDown has to cope with members that were not filled in.
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        // Worked out from the parameter because the shared scale that S reads has not been
        // detected for this monitor yet.
        const float s = CUIDpiScale::ScaleForDpi(GetParam());
        vesk::windows::DisplayConfig config;
        vesk::windows::MonitorConfig m;
        m.rect = m.work = RECT{0, 0, static_cast<LONG>(kWidth * s), static_cast<LONG>(kHeight * s)};
        m.dpi = GetParam();
        config.monitors.push_back(m);
        vesk::windows::SetDisplayConfig(config);
        // Comes after SetDisplayConfig so that the scale is taken from the monitor just
        // configured; each later S and Font call depends on it.
        ASSERT_TRUE(CUIDpiScale::GetInstance().Detect());
        SetUIThreadId(GetCurrentThreadId());
        // A writable array, since mkdtemp replaces the X's in place and the finished name is read
        // back from it.
        char pattern[] = "/tmp/vesk_path_gallery_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // A named folder inside the random one, so the tree's root is built on a constant name and
        // the picture does not change from run to run.
        dir = fs::path(pattern) / "Vesk云盘";
        // create_directories also makes the parents, so 项目资料 and 个人文档 need no entry of their own.
        for (const char* sub :
             {"项目资料/设计稿", "项目资料/合同", "市场部共享", "个人文档/照片", "个人文档/笔记", "客户交付"})
            fs::create_directories(dir / fs::u8path(sub));
    }
    void TearDown() override {
        // The test's host is a local and already gone here, so nothing paints with these bitmaps
        // any more.
        for (GpBitmap* b : images) GdipDisposeImage(b);
        std::error_code ec;
        // Removes the mkdtemp folder, one level above dir. The check covers a SetUp that ended
        // before dir was set, and the error code keeps a failed removal from throwing.
        if (!dir.empty()) fs::remove_all(dir.parent_path(), ec);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // Loads a skin image and hands the bitmap to the fixture for disposal. The grid is a border at
    // 1.0, the same on all four sides: 6 becomes 9 at 1.5. An image that fails to load records a
    // failure and yields an empty record, so the test goes on.
    UIImageDrawInfo Skin(const char* key, int frames = 1, int grid = 0) {
        GpBitmap* b = SkinImage(key);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(b, nullptr) << key;
        if (b) images.push_back(b);
        UIImageDrawInfo info = b ? DrawInfo(b, frames) : UIImageDrawInfo();
        info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = S(grid);
        return info;
    }
    static UIFontInfo Font(COLORREF colour, int size = 12) {
        UIFontInfo f;
        f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(size);
        f.crColor = colour;
        return f;
    }
    // The pop-up look the combo box uses.
    void PopupLook(CUIBasicList* list) {
        UIImageDrawInfo panel = Skin("sync_set\\box_bg.png");
        // The borders differ by side, so they replace the single grid value that Skin has set.
        // Each shadow margin is narrower than the border on its side, for example 12 against 20 at
        // the left.
        panel.nStyleLeft = panel.nStyleRight = S(20);
        panel.nStyleTop = S(16);
        panel.nStyleBottom = S(24);
        panel.nShadowLeft = panel.nShadowRight = S(12);
        panel.nShadowTop = S(8);
        panel.nShadowBottom = S(16);
        list->SetListBkImage(panel);
        list->SetItemStatusImage(Skin("list_status_bg.png", 8));
        list->SetScrollBarImage(Skin("list_scroll_v.png", 24));
        list->SetItemHeight(S(30));
        const UIFontInfo text = Font(RGB(0x1f, 0x23, 0x29)), grey = Font(RGB(0xc2, 0xc6, 0xcc));
        list->SetItemStateFonts(text, text, Font(RGB(0x2b, 0x7c, 0xf6)), grey);
    }
    void TreeLook(CUITree* tree) {
        tree->SetLevelOffset(S(20));
        tree->SetSpanSize(S(6), S(6), S(6), S(6));
        const UIFontInfo text = Font(RGB(0x1f, 0x23, 0x29)), grey = Font(RGB(0xc2, 0xc6, 0xcc));
        tree->SetStateFonts(text, text, text, grey);
        tree->SetItemStatusImage(Skin("list_status_bg.png", 8));
        tree->SetExpandImage(Skin("sync_set\\arrow_expanded.png"));
        tree->SetCollapseImage(Skin("sync_set\\arrow_collapsed.png"));
        // The tree takes the bare bitmap here, unlike the pop-up list, which takes the whole
        // record with its frame count.
        tree->SetScrollBarImage(Skin("list_scroll_v.png").pImage);
    }
    std::string Shot() {
        const float s = CUIDpiScale::GetInstance().GetScale();
        // The limits lie halfway between the three scales, so a small rounding error in the float
        // cannot choose the wrong file name.
        return GalleryFile(std::string("ui_controls_paths") + (s < 1.25f   ? "_1x.png"
                                                               : s < 1.75f ? "_1.5x.png"
                                                                           : "_2x.png"));
    }

    // Built with the fixture, before SetUp, and destroyed after TearDown, both of which change the
    // display configuration.
    drv::HeadlessSession session;
    std::vector<GpBitmap*> images;
    fs::path dir;
};

// The controls stand in two columns, and the band from y 56 to 190 is left free for the pop-ups:
// four rows of 30 below the path bar end at 175 before the panel's own margins.
TEST_P(PathGallery, SearchBoxPathBarFolderTreeAndTimeline) {
    auto* root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(0xf5, 0xf6, 0xf7);
    root->SetColorInfo(u"bkcolor", bk);

    auto* search = new CUISearchCtrl;
    root->Add(search);
    search->SetPos(UIRect(S(24), S(24), S(264), S(56)));
    search->SetBackgroundImage(Skin("controls\\search_box.png", 4, 6));
    search->SetSearchButtonImage(Skin("controls\\search_btn.png", 4));
    const UIFontInfo text = Font(RGB(0x1f, 0x23, 0x29));
    search->SetStateFonts(text, text, text, Font(RGB(0xc2, 0xc6, 0xcc)));
    PopupLook(search);
    search->SetItemLeftMargin(S(14));
    // Three of the four entries begin with 季度, which gives the count of 3 checked below.
    for (const WCHAR* entry : {u"季度报告", u"合同模板", u"季度预算 2026", u"季度总结（市场部）"})
        search->AddToHistory(entry);

    auto* bar = new CUIFilePathCtrl;
    root->Add(bar);
    bar->SetPos(UIRect(S(292), S(25), S(556), S(55)));
    bar->SetImageInfo(u"frame", Skin("controls\\path_frame.png", 4, 6));
    bar->SetImageInfo(u"panel", Skin("controls\\path_panel.png", 4, 6));
    bar->SetImageInfo(u"arrow", Skin("controls\\path_arrow.png", 4));
    bar->SetImageInfo(u"down_arrow", Skin("controls\\path_down_arrow.png", 4));
    PopupLook(bar);
    bar->SetItemLeftMargin(S(30));
    bar->SetItemIconImage(Skin("sync_set\\icon_folder.png"));
    // This path is only text to the bar; its subfolders are supplied by the notification handler
    // below. The folder tree, by contrast, is rooted in the real temporary folder.
    bar->SetRootAlias(u"D:\\Vesk云盘", u"Vesk云盘");
    bar->SetPath(u"D:\\Vesk云盘\\项目资料\\设计稿", false, false, true, false, false);

    auto* tree = new CUIFolderTree;
    root->Add(tree);
    tree->SetPos(UIRect(S(24), S(190), S(264), S(406)));
    TreeLook(tree);
    tree->SetShellRoot(Utf8ToWide(dir.string()));

    auto* timeline = new CUITreeTimeline;
    root->Add(timeline);
    timeline->SetPos(UIRect(S(292), S(190), S(556), S(406)));
    TreeLook(timeline);

    TestHost host;
    // Answers the bar's request for a level's children while the request is being handled. The
    // names are joined straight to the asked folder, with no separator added here.
    host.onNotify = [&](UINotification& n) {
        if (n.pSender != bar || n.Type != UINOTIFY_PATHITEMS) return;
        std::vector<CStdString> children;
        for (const WCHAR* name : {u"个人文档", u"客户交付", u"市场部共享", u"项目资料"})
            children.push_back(bar->GetAskedFolder() + name);
        bar->SetChildList(children);
    };
    const UISize size = CUIDpiScale::GetInstance().ScaleSize(kWidth, kHeight);
    ASSERT_NE(host.Create(nullptr, u"paths", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    host.ShowWindow();
    Pump();

    CUITreeElement* top = tree->AddShellRootNode();
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->Expand(true));
    // The folder is found by its caption, so the order of the listing does not matter. It is
    // expanded before its first child is looked up and selected.
    for (CUIControl* c = tree->GetFirstChild(top); c; c = tree->GetSiblingNode(c, true))
        if (c->GetText() == CStdString(u"项目资料")) {
            static_cast<CUITreeElement*>(c)->Expand(true);
            tree->SelectNode(tree->GetFirstChild(c), false);
        }
    CUITreeElement* months[3];
    const WCHAR* names[] = {u"2026年12月", u"2026年11月", u"2026年10月"};
    const WCHAR* days[] = {u"12月17日 · 同步 36 个文件", u"12月9日 · 上传 4 个文件",
                           u"12月2日 · 删除 1 个文件夹"};
    for (int i = 0; i < 3; ++i) {
        months[i] = timeline->AddNode(names[i]);
        for (const WCHAR* day : days) timeline->AddNode(day, months[i]);
    }
    // Opened in this order on purpose: opening the first month has to close the second, which the
    // next check confirms.
    ASSERT_TRUE(months[1]->Expand(true));
    ASSERT_TRUE(months[0]->Expand(true));
    EXPECT_FALSE(months[1]->IsExpanded());
    Pump();

    // The path bar: the Vesk云盘 level's subfolders, with the shown level marked.
    ASSERT_GE(bar->GetElements().size(), 2u);
    const UIRect arrow = bar->GetElements()[0].rcArrow;
    ASSERT_GT(arrow.GetWidth(), 0);
    // The bar's coordinates serve as screen coordinates because the host window stands at (0, 0).
    drv::Click((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
    Pump();
    ASSERT_NE(bar->GetDropDown(), nullptr);
    RECT popup{};
    GetWindowRect(bar->GetDropDown()->GetHWND(), &popup);
    // Points at the middle of the second row, counting 8 for the top margin, one row of 30 and
    // half a row. At 1.5 that is 12 + 45 + 22 = 79 pixels below the top of the pop-up.
    drv::Move(popup.left + S(60), popup.top + S(8) + S(30) * 1 + S(15));
    Pump();

    // The search box with its history: the entries that begin with 季度.
    search->SetText(u"季度");
    // Opens the history directly, without an edit window or typing; the text has to be set first
    // because the matches are taken from it.
    search->ShowMatchingHistory();
    Pump();
    ASSERT_TRUE(search->IsHistoryShown());
    EXPECT_EQ(search->GetCount(), 3);
    ASSERT_NE(bar->GetDropDown(), nullptr) << "both drop-downs are open";
    // Captures the screen and not the host, since the drop-downs are windows of their own.
    EXPECT_TRUE(vesk::gdi::ScreenshotScreen(Shot()));
    // Detached while the skin bitmaps still exist; TearDown disposes of them later.
    host.manager.AttachRoot(nullptr);
    Pump();
}

// The values are unsigned to match the UINT parameter and stand for the scales 1.0, 1.5 and 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, PathGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
