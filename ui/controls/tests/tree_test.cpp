// The tree in a framework window: three-state checks, selection and expansion by mouse,
// type-ahead on the virtual clock, the report of newly visible paths, and the paint state
// of a selected and marked row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_tree.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// A host that keeps every path list the tree sends it.
class TreeHost : public TestHost {
public:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_COMMAND && wParam == kTreeNewPathsCommand) {
            std::vector<std::string> paths;
            for (const CStdString& p : *reinterpret_cast<const UITreePathList*>(lParam))
                paths.push_back(WideToUtf8(p.GetData()));
            reports.push_back(paths);
            return 0;
        }
        return TestHost::HandleMessage(msg, wParam, lParam);
    }
    std::vector<std::vector<std::string>> reports;
};

// A tree of 300 x 200 (rows of 23 pixels, padding 1) at (100, 100) on the screen.
class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        ASSERT_TRUE(SetTestDpi(96));
        ASSERT_NE(host.Create(nullptr, u"tree", WS_POPUP | WS_VISIBLE, 0, 100, 100, 300, 200), nullptr);
        ::SetFocus(host);
        tree = new CUITree;
        host.manager.AttachRoot(tree);
        tree->SetPos(R(0, 0, 300, 200));
        Pump();
    }
    void TearDown() override { host.manager.AttachRoot(nullptr); }

    CUITreeElement* Add(const WCHAR* text, CUIControl* parent = nullptr) {
        return tree->AddNode(text, parent);
    }
    void ClickAt(POINT client) {
        drv::Click(100 + client.x, 100 + client.y);
        Pump();
    }
    static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Notifications of one type the host saw, by sender.
    std::vector<CUIControl*> Told(int type) const {
        std::vector<CUIControl*> out;
        for (const auto& n : Log().notes)
            if (n.first == "host" && n.second.Type == type) out.push_back(n.second.pSender);
        return out;
    }

    // Test images outlive the window and its tree.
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
    TreeHost host;
    CUITree* tree = nullptr;
};

TEST_F(Tree, ChecksPropagateDownAndUpInThreeStates) {
    CUITreeElement* grand = Add(u"grand");
    CUITreeElement* parent = Add(u"parent", grand);
    CUITreeElement* aunt = Add(u"aunt", grand);
    CUITreeElement* kids[3] = {Add(u"a", parent), Add(u"b", parent), Add(u"c", parent)};
    EXPECT_EQ(kids[0]->GetCheck(), kTreeUnchecked);  // new nodes start unchecked

    ASSERT_TRUE(tree->CheckNode(grand, kTreeChecked));
    for (CUITreeElement* n : {grand, parent, aunt, kids[0], kids[1], kids[2]})
        EXPECT_EQ(n->GetCheck(), kTreeChecked);
    EXPECT_EQ(Told(UINOTIFY_TREECHECK).size(), 6u);

    Log().Clear();
    tree->CheckNode(kids[1], kTreeUnchecked);
    EXPECT_EQ(parent->GetCheck(), kTreePartlyChecked);
    EXPECT_EQ(grand->GetCheck(), kTreePartlyChecked);
    EXPECT_EQ(aunt->GetCheck(), kTreeChecked);
    // One notification per node that changed, each from that node.
    EXPECT_EQ(Told(UINOTIFY_TREECHECK), (std::vector<CUIControl*>{kids[1], parent, grand}));

    // All children unchecked: the parent is unchecked; the grandparent stays partly.
    tree->CheckNode(kids[0], kTreeUnchecked);
    tree->CheckNode(kids[2], kTreeUnchecked);
    EXPECT_EQ(parent->GetCheck(), kTreeUnchecked);
    EXPECT_EQ(grand->GetCheck(), kTreePartlyChecked);

    // A disabled node keeps its state; the node checked takes the state given, its
    // ancestors follow their children.
    kids[2]->SetEnabled(false);
    tree->CheckNode(parent, kTreeChecked);
    EXPECT_EQ(kids[2]->GetCheck(), kTreeUnchecked);
    EXPECT_EQ(parent->GetCheck(), kTreeChecked);
    EXPECT_EQ(grand->GetCheck(), kTreeChecked);
    EXPECT_FALSE(kids[2]->SetCheck(kTreeChecked));
    EXPECT_FALSE(kids[0]->SetCheck(7));  // not a check state
}

TEST_F(Tree, ClicksSelectExpandAndCheck) {
    tree->SetShowCheckBox(true);
    GpBitmap* strip = images.Keep(MakeBitmap(16 * 4, 16 * 3, [](int, int) { return 0xFF2B7CF6u; }));
    tree->SetCheckBoxImage(DrawInfo(strip, 12, 4));
    CUITreeElement* folder = Add(u"folder");
    CUITreeElement* leaf = Add(u"leaf");
    CUITreeElement* inner = Add(u"inner", folder);
    Pump();
    // Rows: folder at 0..23, leaf at 24..47; the inner node is collapsed away and not hit.
    EXPECT_EQ(folder->GetRowRect(), R(0, 0, 300, 23));
    EXPECT_EQ(leaf->GetRowRect(), R(0, 24, 300, 47));
    EXPECT_EQ(host.manager.FindControlAt(POINT{50, 30}), leaf);

    Log().Clear();
    ClickAt(POINT{150, 35});
    EXPECT_EQ(tree->GetSelectedNode(), leaf);
    EXPECT_TRUE(leaf->IsSelected());
    EXPECT_EQ(Told(UINOTIFY_ITEMCLICK), std::vector<CUIControl*>{leaf});
    EXPECT_EQ(Told(UINOTIFY_SELECTCHANGED), std::vector<CUIControl*>{tree});
    EXPECT_EQ(host.manager.GetFocus(), leaf);

    // The arrow expands: the inner node gets the second row and the leaf moves down.
    Log().Clear();
    ClickAt(Centre(folder->GetArrowRect()));
    EXPECT_TRUE(folder->IsExpanded());
    EXPECT_EQ(Told(UINOTIFY_ITEMEXPAND), std::vector<CUIControl*>{folder});
    EXPECT_EQ(inner->GetRowRect(), R(0, 24, 300, 47));
    EXPECT_EQ(leaf->GetRowRect(), R(0, 48, 300, 71));
    EXPECT_EQ(tree->GetSelectedNode(), folder);
    EXPECT_FALSE(leaf->IsSelected());

    // The check box of the inner node checks it, and its parent with it (its only child).
    Pump();
    ASSERT_GT(inner->GetCheckRect().GetWidth(), 0);
    ClickAt(Centre(inner->GetCheckRect()));
    EXPECT_EQ(inner->GetCheck(), kTreeChecked);
    EXPECT_EQ(folder->GetCheck(), kTreeChecked);
    drv::AdvanceClock(1000);  // not a double click
    ClickAt(Centre(inner->GetCheckRect()));
    EXPECT_EQ(folder->GetCheck(), kTreeUnchecked);

    // A double click on the row collapses; the tree reports the double click too.
    Log().Clear();
    POINT row = Centre(folder->GetTextRect());
    drv::Move(100 + row.x, 100 + row.y);
    drv::Press();
    drv::Release();
    drv::Press();
    drv::Release();
    Pump();
    EXPECT_FALSE(folder->IsExpanded());
    EXPECT_EQ(Told(UINOTIFY_ITEMCOLLAPSE), std::vector<CUIControl*>{folder});
    EXPECT_EQ(Told(UINOTIFY_DBLCLICK), std::vector<CUIControl*>{tree});
    EXPECT_EQ(leaf->GetRowRect(), R(0, 24, 300, 47));
}

TEST_F(Tree, SelectionOfDisabledNodesAndRemoval) {
    CUITreeElement* a = Add(u"a");
    CUITreeElement* b = Add(u"b");
    b->SetEnabled(false);
    Log().Clear();
    EXPECT_TRUE(tree->SelectNode(a, true));
    EXPECT_TRUE(tree->SelectNode(a, true));  // the same node: nothing more
    EXPECT_EQ(Told(UINOTIFY_SELECTCHANGED).size(), 1u);
    // A disabled node refuses to select itself but the tree takes it as its selection.
    EXPECT_FALSE(b->Select(true));
    EXPECT_TRUE(tree->SelectNode(b, false));
    EXPECT_EQ(tree->GetSelectedNode(), b);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_EQ(Told(UINOTIFY_SELECTCHANGED).size(), 1u);  // not told

    EXPECT_TRUE(tree->SetMarkedNode(a));
    EXPECT_TRUE(a->IsMarked());
    EXPECT_EQ(tree->GetMarkedNode(), a);
    tree->SetMarkedNode(nullptr);
    EXPECT_FALSE(a->IsMarked());

    // Operations on controls that are not nodes answer none.
    TestControl other;
    EXPECT_FALSE(tree->ExpandNode(&other, true));
    EXPECT_FALSE(tree->CheckNode(&other, kTreeChecked));
    EXPECT_EQ(tree->GetParentNode(&other), nullptr);
    EXPECT_EQ(tree->GetNodeCheck(nullptr), 0);

    // A selected and marked node removed on its own is forgotten by the tree.
    CUITreeElement* child = Add(u"child", a);
    tree->SelectNode(child, false);
    tree->SetMarkedNode(child);
    EXPECT_TRUE(a->Remove(child));
    EXPECT_EQ(tree->GetSelectedNode(), nullptr);
    EXPECT_EQ(tree->GetMarkedNode(), nullptr);

    tree->SelectNode(a, false);
    tree->RemoveAll();
    EXPECT_EQ(tree->GetSelectedNode(), nullptr);
    EXPECT_EQ(tree->GetMarkedNode(), nullptr);
    EXPECT_EQ(tree->GetFirstNode(), nullptr);
    EXPECT_EQ(host.manager.GetFocus(), nullptr);
}

TEST_F(Tree, TypeAheadCollectsLettersWithinThePause) {
    tree->SetCanSearch(true);
    CUITreeElement* alpha = Add(u"Alpha");
    CUITreeElement* beta = Add(u"Beta");
    CUITreeElement* folder = Add(u"folder");
    CUITreeElement* beach = Add(u"beach", folder);
    CUITreeElement* bee = Add(u"Bee");
    Add(u"Cedar");
    folder->Expand(true);
    tree->SelectNode(alpha, true);
    Pump();

    // "b", then "E" 150 ms later: one search for "bE", run 200 ms after the last letter.
    // (Typed input is handled when the window's thread takes it: type, then pump.)
    drv::TypeText(u"b");
    Pump();
    drv::AdvanceClock(150);
    drv::TypeText(u"E");
    Pump();
    drv::AdvanceClock(150);
    EXPECT_EQ(tree->GetSelectedNode(), alpha);  // still typing
    drv::AdvanceClock(60);
    EXPECT_EQ(tree->GetSearchText(), CStdString(u"bE"));
    EXPECT_EQ(tree->GetSelectedNode(), beta);

    // From Beta on, "bea" finds the child of the expanded folder.
    drv::TypeText(u"bea");
    Pump();
    drv::AdvanceClock(250);
    EXPECT_EQ(tree->GetSelectedNode(), beach);

    // A pause over 200 ms starts a new search with the next letter.
    drv::TypeText(u"b");
    Pump();
    drv::AdvanceClock(250);
    EXPECT_EQ(tree->GetSelectedNode(), bee);
    drv::TypeText(u"e");
    Pump();
    drv::AdvanceClock(250);
    EXPECT_EQ(tree->GetSearchText(), CStdString(u"e"));
    EXPECT_EQ(tree->GetSelectedNode(), bee);  // no node starts with "e"

    // The walk wraps once past the end, but never compares the first node.
    EXPECT_EQ(tree->FindNodeByPrefix(u"b"), beta);
    EXPECT_EQ(tree->FindNodeByPrefix(u"alp"), nullptr);
    EXPECT_EQ(tree->GetSelectedNode(), beta);

    // A collapsed folder's children are not searched.
    folder->Expand(false);
    EXPECT_EQ(tree->FindNodeByPrefix(u"beach"), nullptr);
    EXPECT_EQ(host.manager.GetTimerCount(), 0);
}

TEST_F(Tree, NewlyVisiblePathsAreReportedOnce) {
    // 200 pixels hold 8 rows of 24.
    host.reports.clear();
    CUITreeElement* root = Add(u"Vesk云盘");
    root->Expand(true);
    std::vector<CUITreeElement*> kids;
    for (int i = 0; i < 12; ++i) kids.push_back(Add(AsciiToWide("dir" + std::to_string(i)).c_str(), root));
    Add(u"Other");

    // Every add laid the tree out: each child was reported when it was added and fitted.
    std::vector<std::string> all;
    for (const auto& r : host.reports) all.insert(all.end(), r.begin(), r.end());
    for (const std::string& p : all) EXPECT_NE(p, "\\Vesk云盘");
    // Rows 1..6 lie wholly above the bottom edge (row 7 ends at 191, row 8 reaches 215).
    EXPECT_EQ(all, (std::vector<std::string>{"\\Vesk云盘\\dir0", "\\Vesk云盘\\dir1", "\\Vesk云盘\\dir2",
                                             "\\Vesk云盘\\dir3", "\\Vesk云盘\\dir4", "\\Vesk云盘\\dir5",
                                             "\\Vesk云盘\\dir6"}));

    // Scrolling shows more rows; the next layout reports only those.
    host.reports.clear();
    ASSERT_TRUE(tree->IsScrollBarVisible());
    tree->SetScrollPos(24 * 3);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0],
              (std::vector<std::string>{"\\Vesk云盘\\dir7", "\\Vesk云盘\\dir8", "\\Vesk云盘\\dir9"}));
    tree->SetScrollPos(0);
    tree->SetScrollPos(24 * 3);
    EXPECT_EQ(host.reports.size(), 1u);  // nothing new
    EXPECT_EQ(tree->GetNewPaths().size(), 0u);

    // Removing every node lays out silently.
    tree->RemoveAll();
    EXPECT_EQ(host.reports.size(), 1u);
}

TEST_F(Tree, SelectedAndMarkedRowKeepsTheSelectionFrame) {
    // Status frames of distinct colours: 2 hot, 3 selected, 7 disabled.
    static const uint32_t kFrames[8] = {0xFF101010u, 0xFF202020u, 0xFF00C000u, 0xFF0000C0u,
                                        0xFF404040u, 0xFF505050u, 0xFF606060u, 0xFFC00000u};
    GpBitmap* strip =
        images.Keep(MakeBitmap(8 * 4, 8 * 2, [](int x, int y) { return kFrames[(y / 8) * 4 + x / 8]; }));
    tree->SetItemStatusImage(DrawInfo(strip, 8, 4));
    CUITreeElement* a = Add(u"a");
    CUITreeElement* b = Add(u"b");
    CUITreeElement* c = Add(u"c");
    tree->SelectNode(a, false);
    tree->SetMarkedNode(a);
    b->SetEnabled(false);
    c->SetStateFlag();
    PixelCanvas canvas(300, 200);
    tree->Paint(canvas.dc(), R(0, 0, 300, 200));
    EXPECT_EQ(canvas.rgb(290, 10), 0x0000C0u);  // selected and marked: the selected frame
    EXPECT_EQ(canvas.rgb(290, 34), 0xC00000u);  // disabled
    EXPECT_EQ(canvas.rgb(290, 58), 0x0000C0u);  // the state flag shows as selected
    EXPECT_EQ(a->StateToImageIndex(0x02 | UISTATE_DISABLED), 3);
}

TEST_F(Tree, SkinAttributes) {
    struct Case {
        const WCHAR* name;
        const WCHAR* value;
        int levelOffset, padding0, padding1, spanLeft, spanTop, spanRight, spanBottom, itemHeight;
        bool checks, onlyText;
    } cases[] = {
        {u"leveloffset", u"28", 28, 1, 1, 0, 0, 0, 0, 23, false, false},
        {u"itempadding", u"3,-1", 20, 3, 3, 0, 0, 0, 0, 23, false,
         false},  // a negative second takes the first
        {u"itempadding", u"2,5", 20, 2, 5, 0, 0, 0, 0, 23, false, false},
        {u"spansize", u"1,2,3,4", 20, 1, 1, 1, 2, 3, 4, 23, false, false},  // left, top, right, bottom
        {u"spansize", u"7", 20, 1, 1, 7, 0, 0, 0, 23, false, false},
        {u"itemheight", u"30", 20, 1, 1, 0, 0, 0, 0, 30, false, false},
        {u"showcheckbox", u"true", 20, 1, 1, 0, 0, 0, 0, 23, true, false},
        {u"showcheckbox", u"TRUE", 20, 1, 1, 0, 0, 0, 0, 23, false, false},  // only the exact "true"
        {u"selonlytext", u"true", 20, 1, 1, 0, 0, 0, 0, 23, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name) + "=" + WideToUtf8(c.value));
        CUITree t;
        t.SetAttribute(c.name, c.value);
        const UITreeStyle& st = *t.GetTreeStyle();
        EXPECT_EQ(st.nLevelOffset, c.levelOffset);
        EXPECT_EQ(st.nItemPadding[0], c.padding0);
        EXPECT_EQ(st.nItemPadding[1], c.padding1);
        EXPECT_EQ((std::vector<int>{st.nSpanLeft, st.nSpanTop, st.nSpanRight, st.nSpanBottom}),
                  (std::vector<int>{c.spanLeft, c.spanTop, c.spanRight, c.spanBottom}));
        EXPECT_EQ(st.nItemHeight, c.itemHeight);
        EXPECT_EQ(st.bShowCheckBox, c.checks);
        EXPECT_EQ(st.bSelectOnlyText, c.onlyText);
    }
    // The type-ahead and the background colour; the names are compared exactly.
    CUITree t;
    t.SetAttribute(u"cansearch", u"true");
    t.SetAttribute(u"backcolor", u"255,0,16");
    t.SetAttribute(u"LevelOffset", u"99");
    EXPECT_EQ(t.GetTreeStyle()->nLevelOffset, 20);
    PixelCanvas canvas(20, 20);
    t.SetPos(R(0, 0, 20, 20));
    t.Paint(canvas.dc(), R(0, 0, 20, 20));
    EXPECT_EQ(canvas.rgb(5, 5), 0xFF0010u);
}

// A tree that records the nodes whose in-place edit ended.
class EditingTree : public CUITree {
public:
    void OnNodeEdited(CUIControl* node) override { edited.push_back(node); }
    std::vector<CUIControl*> edited;
};

TEST_F(Tree, NodesAreEditedInPlace) {
    auto* editing = new EditingTree;
    tree = editing;
    host.manager.AttachRoot(tree);
    tree->SetPos(R(0, 0, 300, 200));
    CUITreeElement* node = Add(u"新建文件夹");
    CUITreeElement* other = Add(u"other");
    Pump();
    ASSERT_GT(node->GetTextRect().GetWidth(), 0);

    // The edit window lies over the text, holds it selected and takes the keyboard.
    node->BeginEdit();
    ASSERT_TRUE(node->IsEditing());
    const HWND edit = drv::Focus();
    ASSERT_NE(edit, host.GetHWND());
    RECT er{};
    GetWindowRect(edit, &er);
    EXPECT_EQ(er.left, 100 + node->GetTextRect().left);
    EXPECT_EQ(er.top, 100 + node->GetTextRect().top);
    drv::TypeText(u"项目");
    Pump();
    EXPECT_EQ(node->GetText(), CStdString(u"项目"));  // every change reaches the node
    drv::Key(VK_RETURN);
    Pump();
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_FALSE(node->IsEditing());
    EXPECT_EQ(editing->edited, std::vector<CUIControl*>{node});

    // A disabled node is not edited.
    other->SetEnabled(false);
    other->BeginEdit();
    EXPECT_FALSE(other->IsEditing());

    // A node removed while it is edited takes its edit window with it at once.
    other->SetEnabled(true);
    other->BeginEdit();
    const HWND second = drv::Focus();
    ASSERT_TRUE(other->IsEditing());
    tree->RemoveAll();
    EXPECT_FALSE(IsWindow(second));
    Pump();
    EXPECT_EQ(editing->edited.size(), 1u);
}

}  // namespace
