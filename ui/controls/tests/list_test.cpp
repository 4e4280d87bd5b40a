// The list with a header and its text rows in a window: indexes of added and inserted
// rows, column resizing within the room and the minimum, auto-fit columns, selection and
// keys, double clicks and row buttons with their tips, the rubber band, progress cells,
// column colours, expansion and removal that leaves the manager nothing stale.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_list_text.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Each test runs a real list in a headless window: the fixture builds it, the test adds columns
// and rows, sends mouse and keyboard input through drv, and calls Pump so that the messages are
// handled. Results are then read from the list itself, from the notices in Log, or from the pixels
// of the window's surface. Log is shared by the tests, so it is cleared in SetUp and again just
// before a step whose notices are counted. Expected positions follow from the fixture's fixed
// sizes.
constexpr UINT kLine = DT_VCENTER | DT_SINGLELINE;

// Packs window coordinates into the lParam of a mouse message that a test sends directly. Such
// messages count from the window's corner, while drv::Move takes screen coordinates and needs 100
// added to both.
LPARAM At(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// A window at (100, 100), 520 x 300, filled by the list; rows are 24 high below a
// header of 25.
class ListWindow : public ::testing::Test {
protected:
    // The list gets its images and sizes before it joins a window, and the root is attached last,
    // so the first layout already sees the full setup. A window that fails to open ends the test
    // here.
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        // Four frames of 20 rows: y runs from 0 to 79, so y / 20 stays within the four colours.
        // All are light, which lets a test tell dark text from the row behind it.
        status = MakeBitmap(20, 80, [](int, int y) {
            static const uint32_t colours[] = {0xFFF0F0F0u, 0xFFE0E0E0u, 0xFFD0D0D0u, 0xFFC0C8F0u};
            return colours[y / 20];
        });
        progress = MakeBitmap(20, 8, [](int, int y) { return y < 4 ? 0xFFDDDDDDu : 0xFF2B7CF6u; });
        // Eight frames of 16 rows with red and green at 0 and blue at 30 times the frame number,
        // at most 7 * 30 = 210. A pixel without red and green is therefore the button, whichever
        // frame is drawn.
        button =
            MakeBitmap(16, 128, [](int, int y) { return 0xFF000000u | static_cast<uint32_t>(y / 16 * 30); });
        white = MakeBitmap(8, 8, [](int, int) { return 0xFFFFFFFFu; });
        list = new CUIList;
        list->SetListBkImage(DrawInfo(white));
        // Rows take their control ids from this: row 2 becomes 7 * 10 + 2 = 72, the numbers that
        // the lookups by id use.
        list->SetId(7);
        list->SetItemHeight(24);
        list->SetItemStatusImage(DrawInfo(status, 4, 1));
        UIImageDrawInfo bar = DrawInfo(progress, 2, 1);
        bar.nStyleLeft = bar.nStyleRight = 2;
        list->SetProgressBarImage(bar);
        list->SetButton1Image(DrawInfo(button, 8, 1));
        list->SetButton1Size(16, 16);
        list->SetButtonTip(1, u"a|b");
        ASSERT_NE(host.Create(nullptr, u"list", WS_POPUP | WS_VISIBLE, 0, 100, 100, 520, 300), nullptr);
        // The root takes no presses of its own: the list sits in one.
        auto* root = new CUIContainer;
        root->Add(list);
        host.manager.AttachRoot(root);
    }
    // The order matters: the tree is detached and the window destroyed first, Pump handles what is
    // still queued, and only then do the bitmaps go, since the list's images point at them until
    // the end.
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        DestroyWindow(host);
        Pump();
        for (GpBitmap* b : {status, progress, button, white}) GdipDisposeImage(b);
    }
    // The transfer columns: name, size, progress and a button column.
    void AddColumns() {
        list->AddColumn(u"name", 200, UILISTCOL_NORMAL, kLine);
        list->AddColumn(u"size", 100, UILISTCOL_NORMAL, kLine);
        list->AddColumn(u"progress", 150, UILISTCOL_PROGRESS, kLine);
        list->AddColumn(u"", 50, UILISTCOL_BUTTON1, kLine);
        list->ShowHeader(true);
    }
    // Numbers the rows from 0 and pumps once at the end, so callers can read positions straight
    // away. Meant for an empty list, as the numbering starts at 0 on each call.
    void AddRows(int n) {
        for (int i = 0; i < n; ++i) {
            CStdString name;
            name.Format(u"file %d", i);
            list->AddTextItem(i, name);
        }
        Pump();
    }
    // Looks a row up by its number, not by its place among the children. The result is null for a
    // number out of range, and the cast holds only for text rows.
    CUIListTextElement* Row(int index) {
        return static_cast<CUIListTextElement*>(list->GetItemByIndex(index));
    }
    // Takes window coordinates and adds the window's place on the screen, (100, 100).
    void ClickAt(int x, int y) {
        drv::Click(100 + x, 100 + y);
        Pump();
    }
    // Counts the notices of one type that reached the host, from any sender if none is given. w
    // and l receive the values of the last match and keep their old contents when nothing matches,
    // so callers check the count before they use them.
    int Notes(int type, CUIControl* sender = nullptr, WPARAM* w = nullptr, LPARAM* l = nullptr) {
        int n = 0;
        for (const auto& [who, note] : Log().notes)
            if (who == "host" && note.Type == type && (!sender || note.pSender == sender)) {
                ++n;
                if (w) *w = note.wParam;
                if (l) *l = note.lParam;
            }
        return n;
    }
    // Pumps first so that pending paints reach the surface, then drops the alpha byte: 0xFFDDDDDD
    // reads as 0xDDDDDD. Without a surface the result is 0, the same as black.
    uint32_t Pixel(int x, int y) {
        Pump();
        const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
        return surface ? surface->at(x, y) & 0xFFFFFF : 0;
    }

    // Declared ahead of the host because members are destroyed in reverse order: the session has
    // to be there for as long as the window is.
    drv::HeadlessSession session;
    TestHost host;
    CUIList* list = nullptr;
    GpBitmap *status = nullptr, *progress = nullptr, *button = nullptr, *white = nullptr;
};

TEST_F(ListWindow, AddedRowsCountUpAndInsertedRowsCountDownFromTheTop) {
    EXPECT_EQ(list->GetColumnCount(), 1) << "no header yet";
    EXPECT_EQ(list->GetHeader(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->InsertTextItem(i, u"row"), i);
    // Without a header the rows still count down to 0.
    std::vector<int> top;
    // GetItemAt goes by place and GetIndex gives the row's number, so the loop records the numbers
    // from top to bottom.
    for (int p = 0; p < list->GetCount(); ++p)
        top.push_back(static_cast<CUIListTextElement*>(list->GetItemAt(p))->GetIndex());
    EXPECT_EQ(top, (std::vector<int>{2, 1, 0}));

    list->RemoveAllItems();
    AddColumns();
    for (int i = 0; i < 3; ++i) list->InsertTextItem(i, u"row");
    Pump();
    std::vector<std::pair<int, LONG>> rows;  // index, top edge
    // Children without the ListItem interface are passed over. The rows are then sorted by their
    // top edge, so the checks follow the order on the screen rather than the order of the
    // children.
    for (int p = 0; p < list->GetCount(); ++p)
        if (auto* r = static_cast<IListItemUI*>(list->GetItemAt(p)->GetInterfaceByName(u"ListItem")))
            rows.emplace_back(r->GetIndex(), list->GetItemAt(p)->GetPos().top);
    ASSERT_EQ(rows.size(), 3u);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(rows[0].first, 2);
    EXPECT_EQ(rows[1].first, 1);
    EXPECT_EQ(rows[2].first, 0);
    EXPECT_EQ(rows[0].second, 25) << "below the header";

    list->RemoveAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_NE(list->GetHeader(), nullptr) << "the header stays";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->AddTextItem(i, u"row"), i);
    // The header's 25 plus two rows of 24 gives 73. No Pump comes between, so the row must already
    // be in place when it is asked.
    EXPECT_EQ(Row(2)->GetPos().top, 25 + 48);
    EXPECT_EQ(Row(2)->GetName(), CStdString(u"72")) << "id = number + list id x 10";
    EXPECT_EQ(host.manager.FindControlById(71), Row(1));
    EXPECT_EQ(list->GetItemByIndex(3), nullptr);
    EXPECT_EQ(list->GetItemByIndex(-1), nullptr);

    EXPECT_NE(list->SetItemData(1, u"Key-B"), nullptr);
    // The search ignores case, while the stored text comes back as it was written.
    EXPECT_EQ(list->FindItemByData(u"key-b"), 1);
    EXPECT_EQ(list->FindItemByData(u"none"), -1);
    EXPECT_EQ(list->GetItemData(1), CStdString(u"Key-B"));
    EXPECT_EQ(list->GetItemData(9), CStdString());
    EXPECT_TRUE(list->SetSubItemText(1, 1, u"2 KB"));
    EXPECT_EQ(Row(1)->GetSubItemText(1), CStdString(u"2 KB"));
    // A negative column is refused with false. A column past the last one, such as 9, is ignored
    // when written and reads back as empty text.
    EXPECT_FALSE(list->SetSubItemText(1, -1, u"x"));
    Row(1)->SetSubItemText(9, u"ignored");
    EXPECT_EQ(Row(1)->GetSubItemText(9), CStdString());
}

TEST_F(ListWindow, RedrawOffDefersNumberingUntilItIsOn) {
    AddColumns();
    list->SetRedraw(false, false);
    // With redraw on, these calls would leave number 4 at the top and 0 at the bottom; held back,
    // the numbers are given out once, by place from the top.
    for (int i = 0; i < 5; ++i) list->InsertTextItem(i, u"row");
    list->SetRedraw(true, true);
    Pump();
    EXPECT_EQ(static_cast<CUIListTextElement*>(list->GetItemAt(0))->GetIndex(), 0) << "renumbered ascending";
    EXPECT_EQ(Row(4)->GetPos().top, 25 + 4 * 24);
}

TEST_F(ListWindow, AutoFitColumnsTakeTheFreeWidthAndDragsStayWithinRoomAndMinimum) {
    list->AddColumn(u"fixed", 100, UILISTCOL_NORMAL, kLine);
    list->AddColumn(u"fit", 0, UILISTCOL_NORMAL, kLine);
    CUIListHeader* header = list->GetHeader();
    ASSERT_NE(header, nullptr);
    header->GetColumn(1)->SetAutoFit(true);
    // The fixed column keeps its 100, so the auto-fit one gets 400 - 100 = 300.
    list->SetPos(R(0, 0, 400, 300));
    EXPECT_EQ(header->GetPos(), R(0, 0, 400, 25));
    EXPECT_EQ(header->GetColumn(1)->GetPos().GetWidth(), 300);
    EXPECT_EQ(header->GetColumn(1)->GetWidth(), 300) << "the laid-out width is stored back";
    EXPECT_EQ(list->GetColumnWidth(1), 300);

    // Fixed columns: 100 + 150 in the window's 520 header, room for the first is 520 - 4 - 150.
    header->GetColumn(1)->SetAutoFit(false);
    header->GetColumn(1)->SetWidth(150);
    list->SetPos(R(0, 0, 400, 300));
    Pump();
    Log().Clear();
    // Two pixels left of the first column's edge at 100, where a press takes hold of the separator
    // instead of clicking the header.
    drv::Move(100 + 98, 100 + 10);
    drv::Press();
    Pump();
    EXPECT_EQ(Notes(UINOTIFY_HEADERDRAGBEGIN, header->GetColumn(0)), 1);
    // 500 to the right would make the column 600 wide; it stops at 520 - 4 - 150 = 366.
    drv::Move(100 + 598, 100 + 10);
    Pump();
    EXPECT_EQ(header->GetColumn(0)->GetWidth(), 366);
    EXPECT_EQ(list->GetColumnWidth(0), 366);
    // Narrower than the minimum (80) is refused: the column keeps its width.
    drv::Move(100 + 40, 100 + 10);
    Pump();
    // Counted from the last accepted point, 598, the move to 40 asks for 366 - 558, far below 80.
    // A refused move leaves that point where it was, which the next step depends on.
    EXPECT_EQ(header->GetColumn(0)->GetWidth(), 366);
    drv::Move(100 + 598 - 100, 100 + 10);  // 100 left of the last accepted point
    Pump();
    // From 598 to 498 is 100 to the left: 366 - 100 = 266. Had the refused move at 40 become the
    // new starting point, the column would have grown instead.
    EXPECT_EQ(header->GetColumn(0)->GetWidth(), 266);
    drv::Release();
    Pump();
    EXPECT_EQ(Notes(UINOTIFY_HEADERDRAGEND, header->GetColumn(0)), 1);
    EXPECT_TRUE(header->IsAutoFitMode());
    // A press beside the separator is a header click.
    ClickAt(50, 10);
    EXPECT_EQ(Notes(UINOTIFY_HEADERCLICK, header->GetColumn(0)), 1);
}

TEST_F(ListWindow, SelectionKeysAndClicks) {
    AddColumns();
    AddRows(5);
    Log().Clear();
    // -1 means no selection and counts as success, even if there was none before.
    EXPECT_TRUE(list->SelectItem(-1));
    EXPECT_TRUE(Log().notes.empty()) << "nothing selected yet: nothing changes";
    list->SelectItem(1);
    Log().Clear();
    EXPECT_TRUE(list->SelectItem(-1));
    EXPECT_EQ(Notes(UINOTIFY_SELECTCHANGED, list), 1);
    EXPECT_FALSE(Row(1)->IsSelected());
    Log().Clear();
    EXPECT_TRUE(list->SelectItem(4));
    EXPECT_EQ(Notes(UINOTIFY_ITEMCLICK, Row(4)), 1);
    EXPECT_EQ(Notes(UINOTIFY_SELECTCHANGED, list), 1);
    EXPECT_EQ(host.manager.GetFocus(), list) << "a selection focuses the list";
    Log().Clear();
    EXPECT_TRUE(list->SelectItem(4));
    EXPECT_TRUE(Log().notes.empty()) << "the current index sends nothing";

    drv::Key(VK_DOWN);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 4) << "Down on the last item keeps it";
    drv::Key(VK_UP);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 3);
    Row(0)->SetEnabled(false);
    drv::Key(VK_HOME);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 1) << "Home skips a disabled first item";
    drv::Key(VK_END);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 4);

    Log().Clear();
    // Row 0 was disabled above. The refused call still clears the selection that was on row 4, and
    // the list reports that change once.
    EXPECT_FALSE(list->SelectItem(0));
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(Notes(UINOTIFY_SELECTCHANGED, list), 1);
    Row(2)->SetVisible(false);
    EXPECT_FALSE(list->SelectItem(2));

    // A press on a row selects it.
    Row(2)->SetVisible(true);
    Pump();
    // y = 25 + 72 + 10 = 107 lies in row 3, which spans 97 to 121.
    ClickAt(60, 25 + 24 * 3 + 10);
    EXPECT_EQ(list->GetCurSel(), 3);
}

TEST_F(ListWindow, APressScrollsTheRowIntoViewAndSelectsItOnlyWhenTheListAllowsIt) {
    AddColumns();
    AddRows(20);
    list->SetCanSelect(false);
    // Rows below the header: the eleventh (index 10) ends at 25 + 11 * 24 = 289, the
    // twelfth runs past the bottom (300).
    CUIListTextElement* row = Row(11);
    // Row 11 spans 289 to 313, so only its upper part shows. The press at 293 still hits it and
    // has to scroll the list until the whole row is in view.
    ASSERT_GT(row->GetPos().bottom, 300);
    ClickAt(60, row->GetPos().top + 4);
    EXPECT_GT(list->GetScrollPos(), 0);
    EXPECT_LE(row->GetPos().bottom, 300);
    EXPECT_EQ(list->GetCurSel(), -1);
    list->SetCanSelect(true);
    // The position is read again because the first press scrolled the row upwards; the old
    // coordinates would hit another row.
    ClickAt(60, row->GetPos().top + 4);
    EXPECT_EQ(list->GetCurSel(), 11);
}

TEST_F(ListWindow, DoubleClicksGiveTheRowAndTheColumn) {
    AddColumns();
    AddRows(3);
    Pump();
    Log().Clear();
    // x = 250 falls in the size column, 200 to 300, and y = 61 in row 1, 49 to 73. The mouse is
    // moved there as well, because the message below is sent directly and does not move it.
    drv::Move(100 + 250, 100 + 25 + 24 + 12);
    SendMessageW(host, WM_LBUTTONDBLCLK, 0, At(250, 25 + 24 + 12));
    Pump();
    WPARAM w = 0;
    LPARAM l = 0;
    ASSERT_EQ(Notes(UINOTIFY_DBLCLICK, list, &w, &l), 1);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(l, 1) << "the size column";
    // Outside every cell (the spare width right of the last column).
    Log().Clear();
    // The columns end at 200 + 100 + 150 + 50 = 500, so 505 is still in the row but in no cell,
    // which is reported as column -1.
    SendMessageW(host, WM_LBUTTONDBLCLK, 0, At(505, 25 + 24 + 12));
    Pump();
    ASSERT_EQ(Notes(UINOTIFY_DBLCLICK, list, &w, &l), 1);
    EXPECT_EQ(l, -1);
}

TEST_F(ListWindow, TallRowsWithATitlePaintTwoLinesAndThePlainerRowsAHairline) {
    list->SetItemHeight(80);
    AddColumns();
    list->AddTextItem(0, u"报告.docx");
    list->AddTextItem(1, u"报告.docx");
    list->AddTextItem(2, u"plain", true);
    Row(0)->SetSubItemTitle(0, u"项目文件夹");
    Pump();
    // Looks for dark pixels between two heights, over x from 8 to 149, inside the first column.
    // Blue below 0x80 counts as text, since the lightest to darkest row backgrounds have a blue of
    // at least 0xD0.
    auto inkIn = [this](int top, int bottom) {
        Pump();
        const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
        for (int y = top; y <= bottom; ++y)
            for (int x = 8; x < 150; ++x)
                if ((surface->at(x, y) & 0xFF) < 0x80) return true;
        return false;
    };
    const UIRect titled = Row(0)->GetPos(), plain = Row(1)->GetPos();
    EXPECT_TRUE(inkIn(titled.top + 17, titled.top + 33)) << "the title line";
    // In a row of 80 the text line is looked for from 52 to 68, the mirror image of the title's
    // band on the other side of the middle.
    EXPECT_TRUE(inkIn(titled.bottom - 28, titled.bottom - 12)) << "the text line";
    EXPECT_FALSE(inkIn(titled.top + 37, titled.top + 47)) << "nothing between them";
    // Without a title the one line sits around 40, the middle of the row, and the band where a
    // title would begin stays empty.
    EXPECT_TRUE(inkIn(plain.top + 34, plain.top + 46)) << "one centred line";
    EXPECT_FALSE(inkIn(plain.top + 16, plain.top + 25));
    const UIRect second = Row(2)->GetPos();
    EXPECT_EQ(Pixel(300, second.bottom - 1), 0xF0F0F0u);
}

TEST_F(ListWindow, RowButtonsClickAndShowTheHalfOfTheirTip) {
    AddColumns();
    AddRows(2);
    CUIListTextElement* row = Row(1);
    // The rectangle is known only once the cell has been painted, which the Pump in AddRows saw
    // to.
    const UIRect key = row->GetSubItemKeyRect(3);
    ASSERT_EQ(key.GetWidth(), 16) << "the button was painted";
    const int kx = key.left + 8, ky = key.top + 8;
    Log().Clear();
    ClickAt(kx, ky);
    WPARAM w = 0;
    LPARAM l = 0;
    // The list is the sender, with the row's number in wParam and the column in lParam.
    ASSERT_EQ(Notes(UINOTIFY_CLICK, list, &w, &l), 1);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(l, 3);
    // Pressed on the button, released elsewhere: nothing, and the button is released.
    session.clock().Advance(2000);  // no double click
    Log().Clear();
    drv::Move(100 + kx, 100 + ky);
    drv::Press();
    Pump();
    EXPECT_EQ(row->GetSubItemState(3) & UISTATE_PRESSED, UISTATE_PRESSED);
    // The release happens in the same row but over the name column; leaving the button is enough
    // to cancel the click.
    drv::Move(100 + 20, 100 + ky);
    drv::Release();
    Pump();
    EXPECT_EQ(Notes(UINOTIFY_CLICK, list), 0);
    EXPECT_EQ(row->GetSubItemState(3) & (UISTATE_PRESSED | UISTATE_PUSHED), 0u);

    drv::Move(100 + kx, 100 + ky);
    Pump();
    EXPECT_EQ(row->GetToolTip(), CStdString(u"a"));
    row->SetSubItemChecked(3, true);
    // The unchecked button shows the part before the bar and the checked one the part after it. A
    // text without a bar is shown whole in both states.
    EXPECT_EQ(row->GetToolTip(), CStdString(u"b"));
    list->SetButtonTip(1, u"whole");
    EXPECT_EQ(row->GetToolTip(), CStdString(u"whole"));
    row->SetToolTip(u"row tip");
    // The row has its own tip by now, but it shows only when the mouse is off the button.
    drv::Move(100 + 20, 100 + ky);
    EXPECT_EQ(row->GetToolTip(), CStdString(u"row tip"));

    // A hover-only button shows only on the hot row.
    list->SetButtonHoverShow(1, true);
    // The mouse is over row 1 here, so the pixel in row 0 has to be its background, which has red
    // and green in it.
    const uint32_t idle = Pixel(Row(0)->GetSubItemKeyRect(3).left + 8, Row(0)->GetSubItemKeyRect(3).top + 8);
    EXPECT_NE(idle & 0xFFFF00, 0u) << "row 0 is not hot: no dark button";
    // Over the name column of row 0 and not over the button: a hot row is enough to show it.
    drv::Move(100 + 20, 100 + 25 + 12);
    const uint32_t hot = Pixel(Row(0)->GetSubItemKeyRect(3).left + 8, Row(0)->GetSubItemKeyRect(3).top + 8);
    EXPECT_EQ(hot & 0xFFFF00, 0u) << "the button frame is drawn on the hot row";
}

TEST_F(ListWindow, ProgressCellsFillByThePercentAndOutOfRangeIsEmpty) {
    AddColumns();
    AddRows(3);
    // 150 and -3 lie outside 0 to 100 and must look like an empty bar, not like a full or clipped
    // one.
    const int values[] = {150, -3, 100};
    for (int i = 0; i < 3; ++i) list->SetItemProgress(i, values[i]);
    for (int i = 0; i < 3; ++i) {
        const UIRect cell = Row(i)->GetSubItemRect(2);
        const int y = (cell.top + cell.bottom) / 2 + 2;  // the lower half of the bar is frame 1's colour
        // Both ends are needed: a grey left end proves that nothing is filled, a blue right end
        // that the fill goes all the way. Eight pixels in keeps clear of the bar's 2 pixel edges.
        const uint32_t left = Pixel(cell.left + 8, y), right = Pixel(cell.right - 8, y);
        if (values[i] == 100) {
            EXPECT_EQ(left, 0x2B7CF6u) << i;
            EXPECT_EQ(right, 0x2B7CF6u) << i;
        } else {
            EXPECT_EQ(left, 0xDDDDDDu) << i;
            EXPECT_EQ(right, 0xDDDDDDu) << i;
        }
    }
}

TEST_F(ListWindow, ARubberBandInAMultiSelectListOnly) {
    AddColumns();
    AddRows(2);
    for (bool multi : {false, true}) {
        list->SetAttribute(u"mutisel", multi ? u"true" : u"false");
        // Moves the clock on so that the press of the second pass does not pair with the first
        // into a double click.
        session.clock().Advance(2000);
        // The two rows end at 25 + 48 = 73, so the drag runs over empty background, and (200, 240)
        // is the middle of the band from (100, 200) to (300, 280).
        drv::Move(100 + 100, 100 + 200);
        drv::Press();
        Pump();
        drv::Move(100 + 300, 100 + 280);
        Pump();
        // The drag mode is the same in both passes; only the painted band depends on multiple
        // selection.
        EXPECT_EQ(list->GetDragMode(), 2);
        const uint32_t inside = Pixel(200, 240);
        if (multi) {
            EXPECT_NE(inside, 0xFFFFFFu);
            EXPECT_GT(inside & 0xFF, (inside >> 16) & 0xFF) << "blue over white";
        } else {
            EXPECT_EQ(inside, 0xFFFFFFu);
        }
        drv::Release();
        Pump();
        EXPECT_EQ(list->GetDragMode(), 0);
        EXPECT_EQ(Pixel(200, 240), 0xFFFFFFu);
    }
}

TEST_F(ListWindow, ColumnColoursAndExpansion) {
    list->SetColumnTextColor(0, RGB(1, 2, 3));
    list->SetColumnTextColor(5, RGB(4, 5, 6));
    // Starts at 7 so that the 0 checked below is known to come from the call. The order of the
    // reads matters too: column 2 is refused until column 1 has been read.
    COLORREF c = 7;
    EXPECT_FALSE(list->GetColumnTextColor(2, c));
    EXPECT_TRUE(list->GetColumnTextColor(1, c));
    EXPECT_EQ(c, 0u);
    EXPECT_TRUE(list->GetColumnTextColor(2, c)) << "column 1 gained an entry";

    AddRows(2);
    EXPECT_TRUE(list->ExpandItem(1, true));
    EXPECT_EQ(list->GetExpandedItem(), 1);
    EXPECT_TRUE(list->ExpandItem(1, true)) << "the second call collapses";
    EXPECT_EQ(list->GetExpandedItem(), -1);
    EXPECT_FALSE(list->ExpandItem(9, true));
}

TEST_F(ListWindow, ARemovedItemLeavesNothingInTheManager) {
    AddColumns();
    AddRows(4);
    CUIListTextElement* row = Row(2);
    // Hovered, focused, with a running timer and in the name table.
    drv::Move(100 + 60, 100 + row->GetPos().top + 5);
    Pump();
    ASSERT_EQ(host.manager.GetHover(), row);
    host.manager.SetFocus(row);
    ASSERT_EQ(host.manager.GetFocus(), row);
    ASSERT_TRUE(row->SetTimer(5, 50));
    ASSERT_EQ(host.manager.FindControlById(72), row);
    const int timers = host.manager.GetTimerCount();
    EXPECT_TRUE(list->RemoveItem(2, false));
    // From here on the row's address is only compared and never followed, as the row may already
    // be freed.
    EXPECT_NE(host.manager.GetFocus(), static_cast<CUIControl*>(row));
    EXPECT_NE(host.manager.GetHover(), static_cast<CUIControl*>(row));
    EXPECT_EQ(host.manager.GetTimerCount(), timers - 1);
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetCurSel(), 1) << "the row before the removed one";
    // Whatever arrives next finds no freed row (the sanitizer watches).
    drv::Key(VK_DOWN);
    // 200 is four periods of the 50 timer, so one left behind would fire in the Pump below.
    session.clock().Advance(200);
    drv::Move(100 + 61, 100 + 80);
    Pump();
    // 70 to 73 are the ids of the four rows before the removal. An id may now find nothing, but
    // what it does find must be a child of the list.
    for (int id = 70; id < 74; ++id) {
        CUIControl* found = host.manager.FindControlById(id);
        if (found) EXPECT_EQ(found->GetParent(), list);
    }
    EXPECT_FALSE(list->RemoveItem(9, true));
}

}  // namespace
