// The combo box in a window: item ids and separators, the pop-up below the box and its
// height cap, choices by mouse and keys (13 then 16), Escape, F4, read-only and editable
// boxes, hiding, the pop-up moved onto its monitor, and owners that go while it is open.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_combo.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_scrollbar.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// A combo box that keeps its pop-up on the monitor, as the menu button does.
class FittedCombo : public CUIComboBox {
public:
    // Set in the constructor so that it already holds when Make() adds the box and when the pop-up
    // is first placed.
    FittedCombo() { m_bFitToMonitor = true; }
};

// A window at (100, 100), 400 x 300, with the box at (20, 20)-(220, 52) of its client area.
class Combo : public ::testing::Test {
protected:
    // Only the images and an empty root are made here. The window waits for Make(), so that a test
    // can first change the monitors or choose the window's place.
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        // A 36 x 36 opaque middle within a faint shadow: 12 pixels at the left and right, 8 at the
        // top and 16 at the bottom (60 - 44). Make() declares the same four widths, and the
        // expected pop-up positions build on them.
        panel = MakeBitmap(60, 60, [](int x, int y) {
            return x >= 12 && x < 48 && y >= 8 && y < 44 ? 0xFFFFFFFFu : 0x10000000u;
        });
        // Eight bands, 20 pixels high, one for each frame of the status image; bands 2 and 4 are
        // coloured and the rest are fully transparent.
        status =
            MakeBitmap(20, 160, [](int, int y) { return y / 20 == 2 || y / 20 == 4 ? 0xFFEAF2FEu : 0u; });
        root = new CUIDialogLayout;
    }
    void TearDown() override {
        // Some tests destroy the window themselves, hence the check. The window goes and the queue
        // is pumped before the bitmaps are disposed of, because the controls draw with them.
        if (host.GetHWND()) DestroyWindow(host);
        Pump();
        GdipDisposeImage(panel);
        GdipDisposeImage(status);
    }
    // Builds the box, adds it to the root and only then creates the window and attaches the tree.
    // The box gets id 20, rows of 32 pixels and items numbered from 0; x and y are the window's
    // place on the screen. Call it once per test, since it creates the one host window.
    template <class T = CUIComboBox>
    T* Make(int items, bool readOnly = true, int x = 100, int y = 100) {
        auto* combo = new T;
        combo->SetId(20);
        combo->SetItemHeight(32);
        UIImageDrawInfo bg = DrawInfo(panel);
        bg.nShadowLeft = 12;
        bg.nShadowTop = 8;
        bg.nShadowRight = 12;
        bg.nShadowBottom = 16;
        combo->SetListBkImage(bg);
        combo->SetItemStatusImage(DrawInfo(status, 8, 1));
        // The same flag sets the arrow cursor and decides how the box opens: with true a click
        // anywhere opens it, with false the text can be edited.
        combo->SetArrowCursor(readOnly);
        for (int i = 0; i < items; ++i) {
            CStdString text;
            text.Format(u"空间 %d", i);
            combo->AddItem(i, text);
        }
        root->Add(combo);
        combo->SetPos(R(20, 20, 220, 52));
        box = combo;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function returns the box.
        EXPECT_NE(host.Create(nullptr, u"combo", WS_POPUP | WS_VISIBLE, 0, x, y, 400, 300), nullptr);
        host.manager.AttachRoot(root);
        Pump();
        combo->SetPos(R(20, 20, 220, 52));
        Pump();
        // Drops what was logged during set-up, so that a test sees the notifications of its own
        // actions.
        Log().Clear();
        return combo;
    }
    void ClickAt(int x, int y) {        // screen
        session.clock().Advance(1000);  // never a double click
        drv::Click(x, y);
        Pump();
    }
    RECT PopupRect() {
        RECT rc{};
        // Without a drop-down the result is the empty rectangle, so tests assert IsDropped()
        // before they compute click positions from it.
        if (box->GetDropDown()) GetWindowRect(box->GetDropDown()->GetHWND(), &rc);
        return rc;
    }
    // Keeps the order of the log, which the tests compare to see which notification came first.
    std::vector<std::pair<int, CUIControl*>> Notes() {
        std::vector<std::pair<int, CUIControl*>> out;
        for (const auto& [who, n] : Log().notes)
            if (who == "host") out.emplace_back(n.Type, n.pSender);
        return out;
    }

    // Declared first and so destroyed last: the host window goes while the headless session still
    // exists.
    drv::HeadlessSession session;
    TestHost host;
    CUIDialogLayout* root = nullptr;
    // Set by Make() and not owned; it dangles once the tree is deleted.
    CUIComboBox* box = nullptr;
    GpBitmap* panel = nullptr;
    GpBitmap* status = nullptr;
};

TEST_F(Combo, ItemsGetIdsFromTheBoxAndAnEmptyTextIsADisabledSeparator) {
    CUIComboBox* combo = Make(0);
    EXPECT_TRUE(combo->AddItem(3, u"三"));
    EXPECT_TRUE(combo->AddItemWithData(4, u"", u"data"));
    CUIControl* item = combo->GetItemAt(0);
    // The box's id 20 and the item's id 3 make 203. The item's name is the same number as text,
    // and the window's manager finds the item by it.
    EXPECT_EQ(item->GetId(), 203);
    EXPECT_EQ(item->GetName(), CStdString(u"203"));
    EXPECT_EQ(host.manager.FindControlById(203), item);
    EXPECT_FALSE(item->IsFocusable());
    CUIControl* separator = combo->GetItemAt(1);
    EXPECT_FALSE(separator->IsEnabled());
    // A separator is 8 pixels high instead of the 32 of a normal row.
    EXPECT_EQ(separator->MeasureSize(UISize(0, 0)), UISize(0, 8));
    EXPECT_EQ(static_cast<IListItemUI*>(separator->GetInterfaceByName(u"ListItem"))->GetUserString(),
              CStdString(u"data"));
    EXPECT_TRUE(combo->SelectItem(0));
    EXPECT_EQ(combo->GetText(), CStdString(u"三"));
    combo->ResetContent();
    EXPECT_EQ(combo->GetCount(), 0);
    EXPECT_EQ(combo->GetCurSel(), -1);
    // Resetting must also take the items out of the manager's lookup, or the old id would still
    // lead to a removed control.
    EXPECT_EQ(host.manager.FindControlById(203), nullptr);
}

TEST_F(Combo, AClickOpensThePopupBelowTheBoxAndAChoiceSends13Then16) {
    CUIComboBox* combo = Make(5);
    ClickAt(100 + 60, 100 + 36);  // read-only: anywhere on the box
    ASSERT_TRUE(combo->IsDropped());
    const RECT rc = PopupRect();
    // Five rows, the top and bottom shadow and 3 pixels at either end: 160 + 24 + 6 = 190.
    const int h = 5 * 32 + 8 + 16 + 3 + 3;
    // The window starts at 108, so the panel inside the 12-pixel shadow starts at 120, exactly
    // under the box's left edge. The width grows by both side shadows, 200 + 24.
    EXPECT_EQ(rc.left, 100 + 20 - 12);
    EXPECT_EQ(rc.top, 100 + 52);
    EXPECT_EQ(rc.right - rc.left, 200 + 24);
    EXPECT_EQ(rc.bottom - rc.top, h);
    auto notes = Notes();
    const auto click = std::make_pair(static_cast<int>(UINOTIFY_CLICK), static_cast<CUIControl*>(combo));
    const auto opened = std::make_pair(static_cast<int>(UINOTIFY_PRESSED), static_cast<CUIControl*>(combo));
    // Gives the position of a notification in the list, or the list's size if it is absent; the
    // two ASSERT_LT checks therefore prove presence before the order is compared.
    auto at = [&](const std::pair<int, CUIControl*>& n) {
        return std::find(notes.begin(), notes.end(), n) - notes.begin();
    };
    ASSERT_LT(at(click), static_cast<long>(notes.size()));
    ASSERT_LT(at(opened), static_cast<long>(notes.size()));
    EXPECT_LT(at(click), at(opened));
    EXPECT_EQ(combo->GetItemAt(0)->GetManager(), &combo->GetDropDown()->GetManager())
        << "items live in the pop-up";

    // The third item: 8 (shadow) + 2 rows down in the pop-up.
    Log().Clear();
    ClickAt(rc.left + 60, rc.top + 8 + 2 * 32 + 16);
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 2);
    EXPECT_EQ(combo->GetText(), CStdString(u"空间 2"));
    EXPECT_EQ(combo->GetItemAt(0)->GetManager(), &host.manager) << "the items came back";
    notes = Notes();
    // The loop keeps the last match of each kind. The senders differ: the item click comes from
    // the item, the selection change from the box.
    int item = -1, changed = -1;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].first == UINOTIFY_ITEMCLICK && notes[i].second == combo->GetItemAt(2))
            item = static_cast<int>(i);
        if (notes[i].first == UINOTIFY_SELECTCHANGED && notes[i].second == combo)
            changed = static_cast<int>(i);
    }
    ASSERT_GE(item, 0);
    EXPECT_GT(changed, item) << "13 from the item, then 16 from the box";
    // The button must not stay drawn as pressed after the choice has closed the pop-up.
    EXPECT_EQ(combo->GetArrowState() & (UISTATE_PRESSED | UISTATE_PUSHED), 0u);
}

TEST_F(Combo, EscapeRestoresTheSelectionAndDisabledItemsDoNothing) {
    CUIComboBox* combo = Make(4);
    combo->AddItem(4, u"");  // a separator at the end
    combo->SelectItem(1);
    combo->GetItemAt(3)->SetEnabled(false);
    drv::Key(VK_F4);  // the box has no focus yet: nothing
    Pump();
    host.manager.SetFocus(combo);
    drv::Key(VK_F4);
    Pump();
    ASSERT_TRUE(combo->IsDropped());
    HWND first = combo->GetDropDown()->GetHWND();
    drv::Key(VK_DOWN);  // the pop-up has the keys; the box moves its selection
    Pump();
    EXPECT_EQ(combo->GetCurSel(), 2);
    // F4 again (the pop-up hands the key to the box) refreshes the open pop-up.
    drv::Key(VK_F4);
    Pump();
    ASSERT_TRUE(combo->IsDropped());
    // The same window handle shows that the pop-up was kept, not closed and reopened. The refresh
    // also records selection 2 as the one Escape returns to, which is why the check below expects
    // 2 and not the 1 chosen at the start.
    EXPECT_EQ(combo->GetDropDown()->GetHWND(), first);

    const RECT rc = PopupRect();
    // Row 3 was disabled above; a click on it must neither close the pop-up nor move the
    // selection.
    ClickAt(rc.left + 60, rc.top + 8 + 3 * 32 + 16);  // the disabled item
    EXPECT_TRUE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 2);
    Log().Clear();
    ::SetFocus(combo->GetDropDown()->GetHWND());
    drv::Key(VK_ESCAPE);
    Pump();
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 2) << "the selection when the pop-up last opened (refreshed)";
    auto notes = Notes();
    bool item = false, changed = false;
    for (const auto& [type, sender] : notes) {
        item = item || (type == UINOTIFY_ITEMCLICK && sender == combo->GetItemAt(2));
        changed = changed || (type == UINOTIFY_SELECTCHANGED && sender == combo);
    }
    EXPECT_TRUE(item && changed) << "closing with a selection still sends 13 and 16";
}

// Here nothing refreshes the pop-up between opening and Escape: the selection goes from 1 to 3
// with two Down keys and returns to 1, text included.
TEST_F(Combo, EscapeGoesBackToTheSelectionAtOpening) {
    CUIComboBox* combo = Make(4);
    combo->SelectItem(1);
    ClickAt(100 + 60, 100 + 36);
    ASSERT_TRUE(combo->IsDropped());
    drv::Key(VK_DOWN);
    drv::Key(VK_DOWN);
    Pump();
    EXPECT_EQ(combo->GetCurSel(), 3);
    drv::Key(VK_ESCAPE);
    Pump();
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->GetText(), CStdString(u"空间 1"));
}

TEST_F(Combo, ThePopupHeightIsCappedAndTheRestScrolls) {
    CUIComboBox* combo = Make(20);
    ClickAt(100 + 60, 100 + 36);
    ASSERT_TRUE(combo->IsDropped());
    const RECT rc = PopupRect();
    // Twenty rows would need 640 pixels; the rows are capped at 200, and shadows and end gaps come
    // on top, 230 in all.
    EXPECT_EQ(rc.bottom - rc.top, 200 + 8 + 16 + 3 + 3);
    Pump();
    EXPECT_NE(combo->GetDropDown()->GetLayout()->GetScrollBar(), nullptr);
}

TEST_F(Combo, AnEditableBoxOpensOnlyOnItsButtonAndOnTyping) {
    CUIComboBox* combo = Make(3, false);
    ClickAt(100 + 60, 100 + 36);  // on the text
    EXPECT_FALSE(combo->IsDropped());
    // The click put the focus in a child edit window, so the typed text goes there and not to the
    // host.
    ASSERT_NE(drv::Focus(), static_cast<HWND>(host)) << "an edit window took the keys";
    Log().Clear();
    drv::TypeText(u"a");
    Pump();
    EXPECT_TRUE(combo->IsDropped());
    bool textChanged = false;
    for (const auto& [type, sender] : Notes())
        textChanged = textChanged || (type == UINOTIFY_TEXTCHANGED && sender == combo);
    EXPECT_TRUE(textChanged);
    drv::Key(VK_ESCAPE);  // through the edit to the pop-up
    Pump();
    EXPECT_FALSE(combo->IsDropped());
    // The drop-button (a square of the box's height at its right end) opens it, though
    // the items keep the places they had in the pop-up.
    host.manager.SetFocus(nullptr);
    Pump();
    Log().Clear();
    // The box ends at 320 on the screen and is 32 high, so its button covers 288 to 320 and this
    // click lands in the middle.
    ClickAt(100 + 220 - 16, 100 + 36);
    EXPECT_TRUE(combo->IsDropped());
}

TEST_F(Combo, HidingAndShowingKeepsAHiddenItemHidden) {
    CUIComboBox* combo = Make(3);
    combo->GetItemAt(1)->SetVisible(false);
    combo->SetVisible(false);
    EXPECT_FALSE(combo->GetItemAt(0)->IsVisible());
    combo->SetVisible(true);
    EXPECT_TRUE(combo->GetItemAt(0)->IsVisible());
    // Showing the box again must respect the item's own hidden state and not simply show all
    // items.
    EXPECT_FALSE(combo->GetItemAt(1)->IsVisible());
    combo->SetEnabled(false);
    ClickAt(100 + 60, 100 + 36);
    EXPECT_FALSE(combo->IsDropped()) << "a disabled box does not open";
}

TEST_F(Combo, OnTheSecondMonitorsEdgeThePopupOpensLeftAndUp) {
    vesk::windows::DisplayConfig config;
    for (int i = 0; i < 2; ++i) {
        vesk::windows::MonitorConfig m;
        m.rect = RECT{1920 * i, 0, 1920 * (i + 1), 1080};
        // The work area leaves 40 pixels at the bottom of both monitors.
        m.work = RECT{1920 * i, 0, 1920 * (i + 1), 1040};
        m.dpi = 96;
        config.monitors.push_back(m);
    }
    vesk::windows::SetDisplayConfig(config);
    // The box crosses the first monitor's right edge, near its bottom.
    CUIComboBox* combo = Make<FittedCombo>(5, true, 1920 - 210, 1080 - 80);
    // The place the pop-up would take without fitting, relative to the window; adding the window's
    // origin, 1710 and 1000, turns it into screen coordinates below.
    const UIRect below = combo->GetDropDownRect();
    ClickAt(1920 - 210 + 60, 1080 - 80 + 36);
    ASSERT_TRUE(combo->IsDropped());
    const RECT rc = PopupRect();
    const int w = below.GetWidth(), h = below.GetHeight();
    const int left = 1920 - 210 + below.left, top = 1080 - 80 + below.top;
    // The panel flips about its unfitted top-left corner: its right edge, inside the shadow, lands
    // where its left edge would have been, and its bottom edge where its top would have been.
    // Hence left + 12 and top + 8, plus the outer shadow of 12 and 16. The size stays the same.
    EXPECT_EQ(rc.right, left + 12 + 12);
    EXPECT_EQ(rc.right - rc.left, w);
    EXPECT_EQ(rc.bottom, top + 8 + 16);
    EXPECT_EQ(rc.bottom - rc.top, h);
    combo->GetDropDown()->Close();
    Pump();
    vesk::windows::SetDisplayConfig({});
}

TEST_F(Combo, ClosingTheWindowWithThePopupOpenLeavesNothingBehind) {
    CUIComboBox* combo = Make(5);
    ClickAt(100 + 60, 100 + 36);
    ASSERT_TRUE(combo->IsDropped());
    // The handle is saved first, because the drop-down cannot be asked for it once the window is
    // gone.
    HWND popup = combo->GetDropDown()->GetHWND();
    DestroyWindow(host);
    Pump();
    EXPECT_FALSE(IsWindow(popup));
    // The point lies where the pop-up was. There is nothing to compare; the test passes if the
    // late mouse move is handled without a crash.
    drv::Move(200, 200);
    Pump();
}

TEST_F(Combo, ClosingTheWindowWhileTypingWithThePopupOpenLeavesNothingBehind) {
    CUIComboBox* combo = Make(3, false);
    ClickAt(100 + 60, 100 + 36);
    drv::TypeText(u"x");
    Pump();
    ASSERT_TRUE(combo->IsDropped());
    HWND popup = combo->GetDropDown()->GetHWND();
    // The focus is in the edit window, so three windows are open: host, edit and pop-up.
    // Destroying the host must take the other two along, and the text typed afterwards must find
    // no stale target.
    HWND edit = drv::Focus();
    ASSERT_NE(edit, static_cast<HWND>(host));
    DestroyWindow(host);
    Pump();
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(IsWindow(edit));
    drv::TypeText(u"y");
    Pump();
}

// Unlike the two tests above, the window survives here and only the control tree goes, so the box
// itself has to close its pop-up.
TEST_F(Combo, ABoxDeletedWithItsPopupOpenTakesThePopupWithIt) {
    CUIComboBox* combo = Make(5);
    ClickAt(100 + 60, 100 + 36);
    ASSERT_TRUE(combo->IsDropped());
    HWND popup = combo->GetDropDown()->GetHWND();
    const RECT rc = PopupRect();
    drv::Move(rc.left + 40, rc.top + 8 + 16);  // an item of the pop-up is hot
    Pump();
    host.manager.AttachRoot(nullptr);  // the tree goes at the next delayed delete
    Pump();
    EXPECT_FALSE(IsWindow(popup));
    // Moves from the first row's place to the second's and presses Return, input that would reach
    // the deleted hot item if a pointer to it had been kept.
    drv::Move(rc.left + 41, rc.top + 8 + 40);
    drv::Key(VK_RETURN);
    Pump();
}

}  // namespace
