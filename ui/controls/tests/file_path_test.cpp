// The path bar: splitting (drives, network paths, quoted names, aliased roots), the alias
// translations, setting an equal path, the back history with collapse patterns and the
// filter, and in a window: a click on a name navigates (28), elision from the left, an
// arrow's drop-down asks the host (11) and follows the mouse, the recent paths, and typed
// paths refused without a known root.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/controls/ui_file_path.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Keeps empty names, so a comparison also checks the empty elements that the leading backslashes
// of a network path produce.
std::vector<std::u16string> Names(const CUIFilePathCtrl& bar) {
    std::vector<std::u16string> out;
    for (const PathElement& e : bar.GetElements()) out.emplace_back(e.name.GetData());
    return out;
}

std::vector<std::u16string> Strings(const std::vector<CStdString>& list) {
    std::vector<std::u16string> out;
    for (const CStdString& s : list) out.emplace_back(s.GetData());
    return out;
}

// Each case runs on a new bar, because a path equal to the current one would be ignored and
// history could carry over. The names joined with backslashes give the current path again: two
// empty names, then server and share, make \\server\share.
TEST(PathBarModel, SplitsDrivesNetworkPathsQuotedNamesAndAliasedRoots) {
    struct Case {
        const WCHAR* path;
        std::vector<std::u16string> elements;
        const WCHAR* current;
    } cases[] = {
        {u"D:\\Users\\me\\", {u"D:", u"Users", u"me"}, u"D:\\Users\\me"},
        {u"\\\\server\\share", {u"", u"", u"server", u"share"}, u"\\\\server\\share"},
        {u"D:\\\"a\\b\"\\c", {u"D:", u"\"a\\b\"", u"c"}, u"D:\\\"a\\b\"\\c"},
        {u"D:\\x \\\\ ", {u"D:", u"x "}, u"D:\\x "},  // blanks, then backslashes, trimmed
        {u"C:", {u"C:"}, u"C:"},
        {u"/home/me/文档", {u"/home/me/文档"}, u"/home/me/文档"},  // no backslash: one element
        {u"E:\\Vesk云盘\\报表\\2026", {u"E:\\Vesk云盘", u"报表", u"2026"}, u"E:\\Vesk云盘\\报表\\2026"},
    };
    for (const Case& c : cases) {
        CUIFilePathCtrl bar;
        // The alias is registered in lower case while the last path is written E:\Vesk云盘. The
        // match ignores case, the whole root becomes one element instead of being split at its
        // backslash, and the element keeps the spelling of the path.
        bar.SetRootAlias(u"e:\\vesk云盘", u"Vesk云盘");
        EXPECT_TRUE(bar.SetPath(c.path, false, false, false, false, false));
        EXPECT_EQ(Names(bar), c.elements) << WideToUtf8(c.path);
        EXPECT_EQ(bar.GetPath(), CStdString(c.current));
    }
}

// Both roots match a path below .Rizeduviv, since one root lies inside the other, so the order of
// registration matters here: the private root is added second and has to win.
TEST(PathBarModel, TranslatesRootsBothWaysAndKeepsPrivatePathsToTheirOwnAliases) {
    CUIFilePathCtrl bar;
    bar.SetRootAlias(u"E:\\Vesk", u"我的云盘");
    bar.SetRootAlias(u"E:\\Vesk\\.Rizeduviv", u"私密空间");
    // Only the root is replaced. The lower-case e:\vesk is matched without regard to case and the
    // rest of the path is carried over as it is.
    EXPECT_EQ(bar.ToDisplayPath(u"e:\\vesk\\报表"), CStdString(u"我的云盘\\报表"));
    EXPECT_EQ(bar.ToDisplayPath(u"E:\\Vesk\\.Rizeduviv\\a"), CStdString(u"私密空间\\a"))
        << "the last match wins";
    EXPECT_EQ(bar.ToRealPath(u"我的云盘\\报表"), CStdString(u"E:\\Vesk\\报表"));
    // A path under no registered root comes back unchanged from ToDisplayPath, whereas
    // GetRootAlias answers an empty string for such a path.
    EXPECT_EQ(bar.ToDisplayPath(u"F:\\other"), CStdString(u"F:\\other"));
    // The matched root is returned in the spelling of the argument, not in the registered one.
    EXPECT_EQ(bar.GetMatchedRoot(u"e:\\VESK\\x"), CStdString(u"e:\\VESK"));
    EXPECT_EQ(bar.GetRootAlias(u"E:\\Vesk\\x"), CStdString(u"我的云盘"));
    EXPECT_EQ(bar.GetRootAlias(u"E:\\Vesk\\.Rizeduviv\\x"), CStdString(u"私密空间"))
        << "an alias without the marker is passed over for a private path";
    EXPECT_EQ(bar.GetRootAlias(u"Z:\\copy\\e:\\vesk"), CStdString(u"Z:\\copy\\e:\\vesk"))
        << "a root at the end";
    EXPECT_TRUE(bar.GetRootAlias(u"F:\\x").IsEmpty());
}

TEST(PathBarModel, AnEqualPathChangesNothingButTheFirstSetAlwaysTakesEffect) {
    CUIFilePathCtrl bar;
    // A new bar has no path yet, so an empty path could pass for an equal one and be skipped. The
    // recent list shows that it was recorded.
    EXPECT_TRUE(bar.SetPath(u"", false, false, true, false, false));
    EXPECT_EQ(Strings(bar.GetRecentPaths()), (std::vector<std::u16string>{u""}))
        << "the first set took effect";
    EXPECT_TRUE(bar.SetPath(u"D:\\a", false, false, true, false, false));
    // Trimming the blanks and then the backslashes leaves d:\A, which equals D:\a when case is
    // ignored. The call still returns true, but the old spelling stays and the recent list does
    // not grow.
    EXPECT_TRUE(bar.SetPath(u"d:\\A\\\\  ", false, false, true, false, false));
    EXPECT_EQ(bar.GetPath(), CStdString(u"D:\\a")) << "equal ignoring case and the trailing characters";
    EXPECT_EQ(bar.GetRecentPaths().size(), 2u);
    // The last argument forces the set even for an equal path. The recent list then holds the new
    // spelling in place of D:\a, not beside it, so it still has two entries.
    EXPECT_TRUE(bar.SetPath(u"d:\\A", false, false, true, false, true));
    EXPECT_EQ(bar.GetPath(), CStdString(u"d:\\A")) << "forced";
    EXPECT_EQ(Strings(bar.GetRecentPaths()), (std::vector<std::u16string>{u"", u"d:\\A"}));
}

TEST(PathBarModel, HistoryCollapsesMatchingPathsAndTheFilterDropsTheCurrentEntry) {
    CUIFilePathCtrl bar;
    // A pattern that is not a valid regular expression makes the call return false.
    EXPECT_FALSE(bar.SetCollapsePatterns({u"(unclosed"}));
    // After C++ unescaping the pattern is E:\\搜索\\.*, in which each doubled backslash matches a
    // single one in the path.
    ASSERT_TRUE(bar.SetCollapsePatterns({u"E:\\\\搜索\\\\.*"}));
    for (const WCHAR* p : {u"E:\\a", u"E:\\搜索\\一", u"E:\\搜索\\二", u"E:\\b"})
        bar.SetPath(p, false, false, true, false, false);
    // The two search paths follow each other and both match the pattern, so the second replaces
    // the first. Four paths leave three entries, and the index 2 points at the last.
    EXPECT_EQ(Strings(bar.GetBackHistory()),
              (std::vector<std::u16string>{u"E:\\a", u"E:\\搜索\\二", u"E:\\b"}));
    EXPECT_EQ(bar.GetHistoryIndex(), 2);

    // The fourth argument of SetPath turns on the checks, and these also refuse a path without a
    // known root. With E: registered, the refusal below can only come from the filter.
    bar.SetRootAlias(u"E:", u"E:");
    bar.SetPathFilter([](const CStdString& p) { return p.Find(u"禁止") < 0; });
    EXPECT_FALSE(bar.SetPath(u"E:\\禁止", false, false, true, true, false));
    EXPECT_EQ(bar.GetPath(), CStdString(u"E:\\b"));
    // The refused path never enters the history. What goes is E:\b, the entry that was current, so
    // the index falls from 2 to 1 although GetPath still answers E:\b.
    EXPECT_EQ(Strings(bar.GetBackHistory()), (std::vector<std::u16string>{u"E:\\a", u"E:\\搜索\\二"}))
        << "the current entry goes";
    EXPECT_EQ(bar.GetHistoryIndex(), 1);
    // The recent list is not collapsed by the patterns, so both search paths are in it, but it
    // loses E:\b just as the history does.
    EXPECT_EQ(Strings(bar.GetRecentPaths()),
              (std::vector<std::u16string>{u"E:\\a", u"E:\\搜索\\一", u"E:\\搜索\\二"}));
    EXPECT_FALSE(bar.SetPath(u"F:\\x", false, false, true, true, false)) << "no known root";
}

// A window at (100, 100), 500 x 200, with the bar at (10, 10)-(410, 38). The arrows are
// 16 pixels wide; panels and frame are plain.
class PathBar : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        white = MakeBitmap(40, 40, [](int, int) { return 0xFFFFFFFFu; });
        // Four frames of 16 pixels side by side, each transparent but for one black column.
        // Dividing the 64 pixels by the 4 frames gives the arrow width that the tests count on.
        arrow = MakeBitmap(64, 16, [](int x, int) { return x % 16 == 8 ? 0xFF000000u : 0x00000000u; });
        root = new CUIDialogLayout;
        bar = new CUIFilePathCtrl;
        bar->SetItemHeight(26);
        bar->SetListBkImage(DrawInfo(white));  // an opaque pop-up takes the clicks
        bar->SetImageInfo(u"arrow", DrawInfo(arrow, 4));
        bar->SetImageInfo(u"down_arrow", DrawInfo(arrow, 4));
        root->Add(bar);
        ASSERT_NE(host.Create(nullptr, u"path", WS_POPUP | WS_VISIBLE, 0, 100, 100, 500, 200), nullptr);
        host.manager.AttachRoot(root);
        bar->SetPos(R(10, 10, 410, 38));
        host.onNotify = [this](UINotification& n) {
            if (n.pSender == bar && n.Type == UINOTIFY_PATHITEMS) {
                asked.push_back(bar->GetAskedFolder().GetData());
                std::vector<CStdString> children;
                for (const WCHAR* name : {u"Users", u"Program Files", u"工作"})
                    children.push_back(bar->GetAskedFolder() + name);
                bar->SetChildList(children);
            }
        };
        Pump();
    }
    // The window goes first and its pending messages are handled, because the bar draws with these
    // bitmaps until then.
    void TearDown() override {
        if (host.GetHWND()) DestroyWindow(host);
        Pump();
        GdipDisposeImage(white);
        GdipDisposeImage(arrow);
    }
    // Pumping lets the layout run, so that the element rectangles are valid afterwards. The log is
    // cleared last, so a test counts only what its own input causes.
    void Show(const WCHAR* path) {
        bar->SetPath(path, false, false, true, false, false);
        Pump();
        Log().Clear();
    }
    void ClickAt(POINT client) {
        // Moving the clock on by a second keeps two clicks in a row from being taken for a
        // double-click.
        session.clock().Advance(1000);
        // The window stands at (100, 100) and has no frame, so adding 100 turns client coordinates
        // into screen ones.
        drv::Click(100 + client.x, 100 + client.y);
        Pump();
    }
    static POINT Middle(const UIRect& rc) {
        return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    std::vector<std::pair<int, WPARAM>> Notes() {
        std::vector<std::pair<int, WPARAM>> out;
        for (const auto& [who, n] : Log().notes)
            if (who == "host" && n.pSender == bar) out.emplace_back(n.Type, n.wParam);
        return out;
    }
    int Count(int type) {
        int n = 0;
        for (const auto& note : Notes()) n += note.first == type;
        return n;
    }

    // Declared before the host so that it is constructed first and destroyed last; the host's
    // window lives inside the session.
    drv::HeadlessSession session;
    TestHost host;
    CUIDialogLayout* root = nullptr;
    CUIFilePathCtrl* bar = nullptr;
    GpBitmap* white = nullptr;
    GpBitmap* arrow = nullptr;
    std::vector<std::u16string> asked;
};

TEST_F(PathBar, ClickingANameNavigatesThereAndSends28) {
    Show(u"D:\\Users\\me\\");
    const auto& e = bar->GetElements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].rcName.left, 10);
    // The arrow overlaps its name by one pixel, and the next name starts exactly where the arrow
    // ends.
    EXPECT_EQ(e[0].rcArrow.left, e[0].rcName.right - 1);
    EXPECT_EQ(e[0].rcArrow.GetWidth(), 16);
    EXPECT_EQ(e[1].rcName.left, e[0].rcArrow.right);
    EXPECT_TRUE(IsRectEmpty(&e[2].rcArrow)) << "the last element has no arrow";
    ClickAt(Middle(e[1].rcName));
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users"));
    EXPECT_EQ(Names(*bar), (std::vector<std::u16string>{u"D:", u"Users"}));
    auto notes = Notes();
    ASSERT_EQ(Count(UINOTIFY_PATHNAVIGATE), 1);
    EXPECT_NE(std::find(notes.begin(), notes.end(), std::make_pair(int(UINOTIFY_PATHNAVIGATE), WPARAM(0))),
              notes.end());
    EXPECT_NE(
        std::find(notes.begin(), notes.end(), std::make_pair(int(UINOTIFY_CLICK), WPARAM(kPathHitName))),
        notes.end());
    // The same level again: nothing.
    Log().Clear();
    // After the navigation Users is the last element and stands for the current path, so a click
    // on it has no other level to go to. The elements are fetched again because the layout has
    // changed.
    ClickAt(Middle(bar->GetElements()[1].rcName));
    EXPECT_EQ(Count(UINOTIFY_PATHNAVIGATE), 0);
    // A press on a name released elsewhere goes nowhere.
    Log().Clear();
    const UIRect first = bar->GetElements()[0].rcName;
    drv::Move(100 + first.left + 3, 100 + 20);
    drv::Press();
    drv::Move(100 + 300, 100 + 20);
    drv::Release();
    Pump();
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users"));
}

TEST_F(PathBar, ANarrowBarHidesElementsFromTheLeftAndCutsALongNameAtHalf) {
    Show(u"D:\\第一层目录\\第二层目录\\第三层目录\\第四层目录\\第五层目录\\第六层目录\\第七层目录");
    const auto& e = bar->GetElements();
    ASSERT_EQ(e.size(), 8u);
    const int first = bar->GetFirstShown();
    EXPECT_GT(first, 0);
    for (int i = 0; i < first; ++i) EXPECT_TRUE(IsRectEmpty(&e[i].rcName)) << i;
    EXPECT_EQ(e[first].rcName.left, 10) << "the first shown starts the row";
    EXPECT_LE(e.back().rcName.right, 410);
    // The bar is 400 wide and UIListScaled(30) of it stays free of elements. The same figure
    // limits a single name, which may take at most half of it.
    const int room = 400 - UIListScaled(30);
    int sum = 0;
    // Counts the full 16 pixels for each arrow, the last element's included, although that one has
    // none and the others overlap their names by a pixel.
    for (size_t i = first; i < e.size(); ++i) sum += e[i].rcName.GetWidth() + 16;
    EXPECT_LT(sum, room);
    // One more from the left would not have fitted: its name is as wide as its neighbours'.
    EXPECT_GE(sum + e[first].rcName.GetWidth() + 16, room);

    Show(u"D:\\一个非常非常长的文件夹名称一个非常非常长的文件夹名称一个非常非常长的文件夹名称");
    ASSERT_EQ(bar->GetElements().size(), 2u);
    EXPECT_EQ(bar->GetFirstShown(), 0);
    EXPECT_EQ(bar->GetElements()[1].rcName.GetWidth(), room / 2);
}

TEST_F(PathBar, AnArrowAsksTheHostForChildrenAndTheDropDownFollowsTheMouse) {
    Show(u"D:\\Users\\me");
    ClickAt(Middle(bar->GetElements()[0].rcArrow));
    ASSERT_NE(bar->GetDropDown(), nullptr);
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"D:\\"})) << "asked once per opening";
    EXPECT_EQ(Count(UINOTIFY_PRESSED), 1);
    EXPECT_EQ(bar->GetHitPart(), kPathHitArrow);
    ASSERT_EQ(bar->GetCount(), 3);
    EXPECT_TRUE(static_cast<CUIListPathElement*>(bar->GetItemAt(0))->IsSelected())
        << "Users is the shown level";
    // The row of the shown level is only highlighted. With no current selection, closing the list
    // does not count as a choice.
    EXPECT_EQ(bar->GetCurSel(), -1) << "marked, not chosen";
    RECT rc{};
    GetWindowRect(bar->GetDropDown()->GetHWND(), &rc);
    EXPECT_EQ(rc.left, 100 + bar->GetElements()[0].rcArrow.left - UIListScaled(2));
    EXPECT_EQ(rc.top, 100 + 38 + 1);
    EXPECT_EQ(rc.bottom - rc.top, 3 * 26 + bar->GetSpanTop() + bar->GetSpanBottom());

    // Along the bar to the next element's name: the drop-down is made again for it.
    drv::Move(100 + Middle(bar->GetElements()[1].rcName).x, 100 + 20);
    Pump();
    EXPECT_EQ(bar->GetPressedIndex(), 1);
    EXPECT_EQ(asked.back(), u"D:\\Users\\");
    ASSERT_NE(bar->GetDropDown(), nullptr);
    GetWindowRect(bar->GetDropDown()->GetHWND(), &rc);
    EXPECT_EQ(rc.left, 100 + bar->GetElements()[1].rcArrow.left - UIListScaled(2));

    // The third row: 工作, a child of D:\Users.
    Log().Clear();
    // ClickAt expects client coordinates, so the window's 100 is taken off the screen rectangle.
    // Two rows of 26 and half a row, 65 pixels below the top span, hit the middle of the third
    // row.
    ClickAt(POINT{rc.left - 100 + 40, rc.top - 100 + bar->GetSpanTop() + 2 * 26 + 13});
    EXPECT_EQ(bar->GetDropDown(), nullptr);
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users\\工作"));
    EXPECT_EQ(Count(UINOTIFY_PATHNAVIGATE), 1);
}

TEST_F(PathBar, ClosingADropDownWithoutAChoiceNavigatesNowhere) {
    Show(u"D:\\Users\\me");
    ClickAt(Middle(bar->GetElements()[0].rcArrow));
    ASSERT_NE(bar->GetDropDown(), nullptr);
    drv::Key(VK_ESCAPE);
    Pump();
    EXPECT_EQ(bar->GetDropDown(), nullptr);
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users\\me"));
    // The rows are removed when the drop-down closes, so the next opening starts from an empty
    // list.
    EXPECT_EQ(bar->GetCount(), 0);
}

TEST_F(PathBar, TheHistoryButtonListsFiveRecentPathsNewestFirst) {
    // The history button takes the last 24 pixels of the bar, from 386 to 410, and the click at
    // 398 lands in its middle.
    bar->SetButtonWidths(0, 24);
    for (int i = 1; i <= 7; ++i) {
        CStdString p;
        p.Format(u"E:\\项目\\%d", i);
        bar->SetPath(p, false, false, true, false, false);
    }
    Pump();
    ClickAt(POINT{410 - 12, 24});
    ASSERT_NE(bar->GetDropDown(), nullptr);
    EXPECT_EQ(bar->GetHitPart(), kPathHitHistory);
    ASSERT_EQ(bar->GetCount(), 5);
    EXPECT_EQ(bar->GetItemAt(0)->GetText(), CStdString(u"E:\\项目\\7"));
    EXPECT_EQ(bar->GetItemAt(4)->GetText(), CStdString(u"E:\\项目\\3"));
    RECT rc{};
    GetWindowRect(bar->GetDropDown()->GetHWND(), &rc);
    // This drop-down is as wide as the whole bar plus UIListScaled(2) on both sides, unlike an
    // arrow's, which starts at its arrow.
    EXPECT_EQ(rc.right - rc.left, 400 + 2 * UIListScaled(2));
    // The middle of the fourth row. Newest first, the rows are 7, 6, 5, 4 and 3, so index 3 is
    // E:\项目\4.
    ClickAt(POINT{rc.left - 100 + 40, rc.top - 100 + bar->GetSpanTop() + 3 * 26 + 13});
    EXPECT_EQ(bar->GetPath(), CStdString(u"E:\\项目\\4"));
}

TEST_F(PathBar, ADropDownIsAtMostFifteenRowsHigh) {
    // Replaces the fixture's handler, so the three standard children are not supplied and the
    // asked list stays empty.
    host.onNotify = [this](UINotification& n) {
        if (n.pSender != bar || n.Type != UINOTIFY_PATHITEMS) return;
        std::vector<CStdString> children;
        for (int i = 0; i < 40; ++i) {
            CStdString name;
            name.Format(u"%s文件夹%d", bar->GetAskedFolder().GetData(), i);
            children.push_back(name);
        }
        bar->SetChildList(children);
    };
    Show(u"D:\\a");
    ClickAt(Middle(bar->GetElements()[0].rcArrow));
    ASSERT_NE(bar->GetDropDown(), nullptr);
    EXPECT_EQ(bar->GetCount(), 40);
    RECT rc{};
    GetWindowRect(bar->GetDropDown()->GetHWND(), &rc);
    // All 40 rows are in the list, but the window stops at 15 of them: 390 pixels plus the spans.
    EXPECT_EQ(rc.bottom - rc.top, 15 * 26 + bar->GetSpanTop() + bar->GetSpanBottom());
}

TEST_F(PathBar, ATypedPathWithoutAKnownRootIsRefusedAndAKnownOneIsTaken) {
    Show(u"D:\\Users");
    // A point to the right of the last name, on no element, where a click starts editing. It is
    // used twice, which works because the refused path leaves the elements as they were.
    const int blank = bar->GetElements().back().rcName.right + 60;
    ClickAt(POINT{blank, 24});
    ASSERT_TRUE(bar->IsEditing());
    EXPECT_EQ(Count(UINOTIFY_CLICK), 1);
    drv::Key(VK_END);
    drv::TypeText(u"\\新建");
    drv::Key(VK_RETURN);
    Pump();
    EXPECT_FALSE(bar->IsEditing());
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users")) << "no alias: every typed path is refused";
    // The qualified call reads the text stored in the base class. The bar's own GetText answers
    // with the display form, as the last check of this test shows.
    EXPECT_EQ(bar->CUIControl::GetText(), CStdString(u"D:\\Users")) << "the edit text reverts";
    EXPECT_EQ(Count(UINOTIFY_PATHNAVIGATE), 0);

    // Gives D: a known root, so the same keystrokes that were refused before are now accepted.
    // GetPath then holds the real path while GetText shows the alias.
    bar->SetRootAlias(u"D:", u"本地磁盘 (D:)");
    Log().Clear();
    ClickAt(POINT{blank, 24});
    ASSERT_TRUE(bar->IsEditing());
    drv::Key(VK_END);
    drv::TypeText(u"\\新建");
    drv::Key(VK_RETURN);
    Pump();
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users\\新建"));
    EXPECT_EQ(Count(UINOTIFY_PATHNAVIGATE), 1);
    EXPECT_EQ(Strings(bar->GetRecentPaths()).back(), u"D:\\Users\\新建");
    EXPECT_EQ(bar->GetText(), CStdString(u"本地磁盘 (D:)\\Users\\新建"));
}

TEST_F(PathBar, AResizeWhileEditingEndsTheEditing) {
    Show(u"D:\\Users");
    ClickAt(POINT{300, 24});
    ASSERT_TRUE(bar->IsEditing());
    // Only the size changes; SWP_NOMOVE keeps the window at its place. The new layout ends the
    // editing without applying the text, so the path stays.
    SetWindowPos(host, nullptr, 0, 0, 520, 220, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    EXPECT_FALSE(bar->IsEditing());
    EXPECT_EQ(bar->GetPath(), CStdString(u"D:\\Users"));
}

}  // namespace
