// The tree at each display scale: where a row's arrow, check box and text begin by depth,
// and the selective-sync tree as the client shows it, with the skin's images
// (gallery/ui_controls_tree_<scale>x.png).
#include <gtest/gtest.h>

#include <string>

#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/controls/ui_tree.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Cuts the fraction off instead of rounding: at scale 1.5, S(23) is 34, not 35. It reads the
// current scale, so it is only right after SetTestDpi.
int S(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// The parameter is the display's dpi; each test runs once for each value listed at the end.
class TreeScaled : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        SetUIThreadId(GetCurrentThreadId());
        ASSERT_TRUE(SetTestDpi(GetParam()));
    }
    // Runs after a skipped SetUp too, when host is still null, which reset accepts. The window
    // goes before the images its controls draw with, and the dpi and display settings are put back
    // for later tests.
    void TearDown() override {
        host.reset();
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    UIImageDrawInfo Skin(const char* key, int frames = 1) {
        GpBitmap* b = SkinImage(key);
        EXPECT_NE(b, nullptr) << key;
        // A missing image fails the test but gives an empty draw info, so the rest still runs and
        // names other missing keys.
        if (!b) return UIImageDrawInfo();
        images.push_back(b);
        return DrawInfo(b, frames, 4);
    }
    // The tree as the sync-folder selection shows it.
    void Skin(CUITree* tree) {
        tree->SetShowCheckBox(true);
        tree->SetSelectOnlyText(true);
        // The tree uses the level offset as stored, so the caller has to scale it.
        tree->SetLevelOffset(S(28));
        tree->SetSpanSize(S(8), S(8), S(8), S(8));
        UIFontInfo text;
        text.crColor = RGB(51, 51, 51);
        UIFontInfo gray = text;
        gray.crColor = RGB(170, 174, 181);
        tree->SetStateFonts(text, text, text, gray);
        tree->SetScrollBarImage(Skin("list_scroll_v.png").pImage);
        tree->SetItemStatusImage(Skin("list_status_bg.png", 8));
        tree->SetExpandImage(Skin("sync_set\\arrow_expanded.png"));
        tree->SetCollapseImage(Skin("sync_set\\arrow_collapsed.png"));
        tree->SetCheckBoxImage(Skin("sync_set\\treecheckbox.png", 12));
        tree->SetItemIconImage(Skin("sync_set\\icon_folder.png"));
        tree->SetItemHotIconImage(Skin("sync_set\\icon_hot.png"));
    }
    // The size is given unscaled. A failed assertion leaves only this function, not the test that
    // called it.
    void Open(CUIControl* root, int w, int h) {
        host = std::make_unique<TestHost>();
        UISize size = CUIDpiScale::GetInstance().ScaleSize(w, h);
        ASSERT_NE(host->Create(nullptr, u"tree", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
        host->manager.AttachRoot(root);
        host->ShowWindow();
        Pump();
    }

    // Members are destroyed in reverse order, so the session outlasts the host.
    drv::HeadlessSession session;
    std::vector<GpBitmap*> images;
    std::unique_ptr<TestHost> host;
};

TEST_P(TreeScaled, RowPartsBeginByDepth) {
    auto* tree = new CUITree;
    tree->SetShowCheckBox(true);
    tree->SetCheckBoxImage(Skin("sync_set\\treecheckbox.png", 12));
    tree->SetItemIconImage(Skin("sync_set\\icon_folder.png"));
    CUITreeElement* top = tree->AddNode(u"top");
    CUITreeElement* folder = tree->AddNode(u"folder", top);
    CUITreeElement* leaf = tree->AddNode(u"leaf", top);
    // This child is there only to give the folder an arrow; the folder itself stays collapsed.
    tree->AddNode(u"inner", folder);
    CUITreeElement* topLeaf = tree->AddNode(u"top leaf");
    Open(tree, 300, 200);
    tree->SetPos(UIRect(0, 0, S(300), S(200)));
    top->Expand(true);
    Pump();
    const int offset = 20;  // the level offset is used as stored
    // At the top level a leaf keeps the arrow's space free, so both check boxes start at S(20).
    // One level down, a leaf starts at twice the unscaled offset and a folder at the offset plus a
    // scaled arrow. At 1.0 both give 40; at 1.5 the leaf is at 40 and the folder at 50; at 2.0
    // they are at 40 and 60.
    struct Row {
        CUITreeElement* node;
        int arrow;  // left of the arrow, -1 without
        int check;
    } rows[] = {
        {topLeaf, -1, S(20)},
        {top, 0, S(20)},
        {leaf, -1, 2 * offset},
        {folder, offset, offset + S(20)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(WideToUtf8(r.node->GetText().GetData()));
        // A node without children has an empty arrow rectangle, with left 0 at any depth.
        EXPECT_EQ(r.node->GetArrowRect().left, r.arrow < 0 ? 0 : r.arrow);
        EXPECT_EQ(r.node->GetArrowRect().GetWidth(), r.arrow < 0 ? 0 : S(20));
        EXPECT_EQ(r.node->GetCheckRect().left, r.check);
        // Check box and icon take trunc(20 s) each; the text starts trunc(2 s) after.
        EXPECT_EQ(r.node->GetTextRect().left, r.check + 2 * S(20) + S(2));
        EXPECT_EQ(r.node->GetRowRect().GetHeight(), S(23));
    }
    // A marked node shows the hot icon and no check box.
    tree->SetMarkedNode(leaf);
    Pump();
    // The check box gives up its space altogether, so its width is 0.
    EXPECT_EQ(leaf->GetCheckRect().GetWidth(), 0);
    host->manager.AttachRoot(nullptr);
}

TEST_P(TreeScaled, SelectiveSyncTreeGallery) {
    const float s = CUIDpiScale::GetInstance().GetScale();
    auto* root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(242, 244, 247);
    root->SetColorInfo(u"bkcolor", bk);
    UIImageDrawInfo frame = Skin("sync_set\\box_bg.png");
    // The border kept for the box's corners is scaled like the image's place, so the frame keeps
    // its proportions at each scale.
    frame.nStyleLeft = frame.nStyleRight = frame.nStyleTop = frame.nStyleBottom = S(24);
    root->AddBackgroundImage(frame, UIRect(S(4), S(6), S(376), S(332)),
                             UIREF_LEFT | UIREF_TOP | UIREF_RIGHT | UIREF_BOTTOM, UIBK_STYLEBOX);
    auto* tree = new CUITree;
    root->Add(tree);
    tree->SetPos(UIRect(S(16), S(14), S(364), S(316)));
    Skin(tree);
    Open(root, 380, 340);
    tree->SetPos(UIRect(S(16), S(14), S(364), S(316)));

    CUITreeElement* cloud = tree->AddNode(u"Vesk云盘");
    CUITreeElement* project = tree->AddNode(u"项目资料", cloud);
    CUITreeElement* design = tree->AddNode(u"设计稿", project);
    CUITreeElement* notes = tree->AddNode(u"会议纪要", project);
    tree->AddNode(u"合同扫描件", project);
    CUITreeElement* photos = tree->AddNode(u"照片备份", cloud);
    tree->AddNode(u"2025", photos);
    CUITreeElement* personal = tree->AddNode(u"个人文档", cloud);
    CUITreeElement* clients = tree->AddNode(u"客户资料（只读）", cloud);
    CUITreeElement* shared = tree->AddNode(u"共享空间", cloud);
    for (const WCHAR* name : {u"市场部", u"研发部", u"财务部"}) tree->AddNode(name, shared);
    tree->AddNode(u"归档", cloud);
    tree->AddNode(u"临时文件", cloud);
    cloud->Expand(true);
    project->Expand(true);
    shared->Expand(true);
    // The order matters: checking the root sets every node below it, so the two exceptions have to
    // come after. They leave the project and the root partly checked, while the personal folder
    // stays checked.
    tree->CheckNode(cloud, kTreeChecked);
    tree->CheckNode(notes, kTreeUnchecked);
    tree->CheckNode(photos, kTreeUnchecked);
    // Disabled only after the checks, because a disabled node keeps its state and would have
    // stayed unchecked.
    clients->SetEnabled(false);
    // The false selects the node without sending a notification.
    tree->SelectNode(design, false);
    Pump();
    // 14 rows are open. At scale 1.0 they need at least 14 x 23 = 322 pixels and the tree is 302
    // high, so the bar must show.
    ASSERT_TRUE(tree->IsScrollBarVisible());
    EXPECT_EQ(project->GetCheck(), kTreePartlyChecked);
    EXPECT_EQ(cloud->GetCheck(), kTreePartlyChecked);
    EXPECT_EQ(personal->GetCheck(), kTreeChecked);

    // The mouse over a row lights it.
    UIRect hot = photos->GetTextRect();
    // The window is at the screen origin, so the row's own coordinates serve as the mouse
    // position.
    drv::Move((hot.left + hot.right) / 2, (hot.top + hot.bottom) / 2);
    Pump();
    EXPECT_NE(photos->GetRowState() & UISTATE_HOT, 0u);
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(*host);
    // Fatal, because the next check reads a pixel through this pointer.
    ASSERT_NE(surface, nullptr);
    // The lit text band shows the hot fill of the status strip.
    EXPECT_NE(surface->at(hot.right - S(3), hot.top + S(3)) & 0xFFFFFF, 0xFFFFFFu);
    // The limits lie midway between the scales 1.0, 1.5 and 2.0, so the file name does not depend
    // on an exact float comparison.
    EXPECT_TRUE(vesk::gdi::Screenshot(*host, GalleryFile(s > 1.75f   ? "ui_controls_tree_2x.png"
                                                         : s > 1.25f ? "ui_controls_tree_1.5x.png"
                                                                     : "ui_controls_tree_1x.png")));
    host->manager.AttachRoot(nullptr);
}

// 96, 144 and 192 dpi are the scales 1.0, 1.5 and 2.0. The middle one is where cutting off
// fractions shows.
INSTANTIATE_TEST_SUITE_P(Scales, TreeScaled, ::testing::Values(96u, 144u, 192u));

}  // namespace
