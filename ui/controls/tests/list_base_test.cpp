// The list base and its items: selection rules, the scaled part-image cache, attributes
// and fonts, the pop-up corners, item paint frames, the check box and the keys of an item
// inside a window.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_list_element.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Checks a list and its items from two sides. The first tests use a bare list without a window and
// call it directly: selection, cached part images, scaled attributes. The fixture tests put three
// items in a real window and drive them by events and keys, reading results back from item state,
// the notification log or painted pixels. To make frames readable, the fixture's strips give each
// frame its own colour, so one pixel tells which frame was drawn. Items are handed to the list by
// Add(), and the tests keep only plain pointers to them.
CUIListElement* AddItem(CUIBasicList& list, const WCHAR* text) {
    auto* item = new CUIListElement;
    item->SetText(text);
    list.Add(item);
    return item;
}

TEST(ListBase, SelectionFollowsTheRulesOfIndexesAndItems) {
    CUIBasicList list;
    EXPECT_FALSE(list.SelectItem(0)) << "empty list";
    CUIListElement* a = AddItem(list, u"a");
    CUIListElement* b = AddItem(list, u"b");
    CUIListElement* c = AddItem(list, u"c");
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(c->GetIndex(), 2);
    EXPECT_EQ(a->GetOwner(), static_cast<IUIListOwner*>(&list));

    EXPECT_TRUE(list.SelectItem(1));
    EXPECT_TRUE(b->IsSelected());
    EXPECT_EQ(list.GetText(), CStdString(u"b"));
    EXPECT_TRUE(list.SelectItem(1));  // the current one: nothing changes
    EXPECT_TRUE(b->IsSelected());
    EXPECT_TRUE(list.SelectItem(99));  // past the end: the last item
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_FALSE(b->IsSelected());
    EXPECT_TRUE(c->IsSelected());
    // A negative index is a valid request that clears the selection, so it succeeds, unlike a
    // selection in an empty list.
    EXPECT_TRUE(list.SelectItem(-1));
    EXPECT_EQ(list.GetCurSel(), -1);
    EXPECT_FALSE(c->IsSelected());
    EXPECT_EQ(list.GetText(), CStdString());

    // A hidden or disabled item refuses, and the previous one is deselected all the same.
    list.SelectItem(0);
    b->SetEnabled(false);
    EXPECT_FALSE(list.SelectItem(1));
    EXPECT_EQ(list.GetCurSel(), -1);
    EXPECT_FALSE(a->IsSelected());
    c->SetVisible(false);
    EXPECT_FALSE(list.SelectItem(2));
    // An item selected on its own tells the list; a disabled one refuses.
    EXPECT_TRUE(a->Select(true));
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_FALSE(b->Select(true));
    // Here the refusal leaves the selection alone, because the item declines before the list is
    // changed. Asking the list for the same disabled item, as above, ends with -1.
    EXPECT_EQ(list.GetCurSel(), 0);

    // Checking is separate from selecting and does not clamp: index 7 is refused, where
    // SelectItem(99) took the last item.
    EXPECT_TRUE(list.SetItemChecked(0, true));
    EXPECT_TRUE(list.IsItemChecked(0));
    EXPECT_FALSE(list.SetItemChecked(7, true));
    EXPECT_FALSE(list.IsItemChecked(1));
}

TEST(ListBase, ScaledPartImagesAreCachedPerFrameAndSize) {
    // Four frames of 40 rows each. Frame 0 is red and the others are green, so a green result for
    // frame 2 shows that the drawing did not start at the top of the strip.
    GpBitmap* strip = MakeBitmap(40, 160, [](int, int y) { return y < 40 ? 0xFFFF0000u : 0xFF00FF00u; });
    CUIBasicList list;
    list.SetItemStatusImage(DrawInfo(strip, 4, 1));
    const UIImageDrawInfo* first = list.GetScaledPartImage(u"ITEM_STATUS", 2, 100, 20);
    ASSERT_NE(first, nullptr);
    GpBitmap* bitmap = first->pImage;
    ASSERT_NE(bitmap, nullptr);
    UINT w = 0, h = 0;
    GdipGetImageWidth(bitmap, &w);
    GdipGetImageHeight(bitmap, &h);
    // The cached bitmap has the size asked for, 100 x 20, and not the 40 x 40 of the frame it was
    // scaled from.
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 20u);
    ARGB px = 0;
    GdipBitmapGetPixel(bitmap, 50, 10, &px);
    EXPECT_EQ(px, 0xFF00FF00u) << "frame 2 drawn over the whole bitmap";
    // The part name is matched without regard to case, so this finds the entry made above and
    // returns the very same pointer and bitmap.
    const UIImageDrawInfo* again = list.GetScaledPartImage(u"item_status", 2, 100, 20);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->pImage, bitmap);
    // One pixel more in width is a different key and gets a bitmap of its own.
    const UIImageDrawInfo* wider = list.GetScaledPartImage(u"item_status", 2, 101, 20);
    ASSERT_NE(wider, nullptr);
    GdipGetImageWidth(wider->pImage, &w);
    EXPECT_EQ(w, 101u);

    EXPECT_EQ(list.GetScaledPartImage(u"item_status", 4, 100, 20), nullptr) << "past the frames";
    EXPECT_EQ(list.GetScaledPartImage(u"item_status", -1, 100, 20), nullptr);
    EXPECT_EQ(list.GetScaledPartImage(u"header", 0, 100, 20), nullptr) << "not a cached part";
    // No bitmap of that size: an empty entry that draws nothing.
    const UIImageDrawInfo* empty = list.GetScaledPartImage(u"item_status", 1, 0, 20);
    // Callers have to test two things: a null entry means an unknown part or frame, while an entry
    // with a null pImage means a size that cannot hold a bitmap.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->pImage, nullptr);
    GdipDisposeImage(strip);
}

TEST(ListBase, AttributesFontsImagesAndPopupCorners) {
    // Set before the list is constructed, since its default sizes already come out scaled: 33 is
    // 22 at 1.5, and 45 is 30.
    ASSERT_TRUE(SetTestDpi(144));
    {
        CUIBasicList list;
        EXPECT_EQ(list.GetItemHeight(), 33);
        EXPECT_EQ(list.GetItemLeftMargin(), 45);
        EXPECT_EQ(list.GetScrollStep(), 33);
        // The order is left, top, right, bottom, and scaled values are cut down to whole pixels:
        // 1.5 becomes 1 and 4.5 becomes 4.
        list.SetAttribute(u"spansize", u"1,2,3,4");
        EXPECT_EQ(list.GetSpanLeft(), 1);
        EXPECT_EQ(list.GetSpanTop(), 3);
        EXPECT_EQ(list.GetSpanRight(), 4);
        EXPECT_EQ(list.GetSpanBottom(), 6);
        list.SetAttribute(u"size_button3", u"20,10");
        EXPECT_EQ(list.GetButtonSize(3), UISize(30, 15));
        list.SetAttribute(u"tip_button2", u"a|b");
        EXPECT_EQ(list.GetButtonTip(2), CStdString(u"a|b"));
        list.SetAttribute(u"hovershow_button4", u"True");
        EXPECT_FALSE(list.IsButtonHoverShow(4)) << "only the exact value true";
        list.SetAttribute(u"showtype", u"grid");
        EXPECT_FALSE(list.IsListStyle());
        list.SetAttribute(u"mutisel", u"true");
        EXPECT_TRUE(list.IsMultiSelect());
        // The scroll step normally equals the item height. With a height of zero it falls back to
        // 15, which is 10 at 1.5, so scrolling still moves.
        list.SetItemHeight(0);
        EXPECT_EQ(list.GetScrollStep(), 15);

        UIFontInfo red;
        red.crColor = RGB(255, 0, 0);
        // The false result does not mean failure: the font is applied, as the next lines show.
        // SetImageInfo below behaves the same way.
        EXPECT_FALSE(list.SetFontInfo(u"TEXT", red));
        EXPECT_EQ(list.GetItemFont(0)->crColor, RGB(255, 0, 0));
        EXPECT_EQ(list.GetItemFont(UISTATE_HOT)->crColor, RGB(255, 0, 0));
        EXPECT_EQ(list.GetItemFont(UISTATE_PUSHED)->crColor, RGB(255, 0, 0));
        // The disabled state wins over the pushed one and keeps its grey, even after the text font
        // was changed.
        EXPECT_EQ(list.GetItemFont(UISTATE_DISABLED | UISTATE_PUSHED)->crColor, 0x808080u);

        EXPECT_EQ(list.GetRegionTopLeft().size(), 1u);
        EXPECT_EQ(list.GetRegionBottomRight()[0].x, 0);
        EXPECT_EQ(list.GetRegionBottomRight()[0].y, 0);
        UIImageDrawInfo bg;
        bg.nShadowLeft = 12;
        bg.nShadowTop = 8;
        bg.nShadowRight = 12;
        bg.nShadowBottom = 16;
        EXPECT_FALSE(list.SetImageInfo(u"List_BG", bg));
        // The corner points move inwards by the shadow, so right and bottom offsets are negative:
        // a right shadow of 12 gives x = -12, a bottom shadow of 16 gives y = -16.
        EXPECT_EQ(list.GetRegionTopRight()[0].x, -12);
        EXPECT_EQ(list.GetRegionBottomLeft()[0].y, -16);
        EXPECT_EQ(list.GetImageByName(u"list_bg")->nShadowBottom, 16);
        EXPECT_EQ(list.GetImageByName(u"progressbar"), nullptr);
        EXPECT_EQ(list.GetImageByName(u"itemicon"), nullptr);
        // A known part name gives an entry even when no image was set for it; null is kept for
        // names that this lookup does not serve.
        EXPECT_NE(list.GetImageByName(u"Button4"), nullptr);
    }
    // The scale outlives the list, so it is put back for the tests that run after this one.
    SetTestDpi(96);
}

// A list of three items in a window at (100, 100), each 200 x 24.
class ListItems : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        // Five frames of 40 rows, frame n in grey 0x10 * (n + 1). None of them is white, which
        // PaintedFrame() needs to tell a highlight from bare canvas.
        status = MakeBitmap(40, 200, [](int, int y) {
            static const uint32_t colours[] = {0xFF101010u, 0xFF202020u, 0xFF303030u, 0xFF404040u,
                                               0xFF505050u};
            return colours[y / 40];
        });
        // Eight frames of 16 rows with red = 20 * frame, so frame 4 reads back as 80.
        box = MakeBitmap(16, 128,
                         [](int, int y) { return 0xFF000000u | static_cast<uint32_t>(y / 16 * 20) << 16; });
        list = new CUIBasicList;
        list->SetItemStatusImage(DrawInfo(status, 5, 1));
        list->SetCheckBoxImage(DrawInfo(box, 8, 1));
        for (int i = 0; i < 3; ++i) {
            // The middle item has no text, which makes it a separator.
            item[i] = AddItem(*list, i == 1 ? u"" : u"item");
            item[i]->SetPos(R(0, 24 * i, 200, 24 * i + 24));
        }
        ASSERT_NE(host.Create(nullptr, u"host", WS_POPUP | WS_VISIBLE, 0, 100, 100, 200, 100), nullptr);
        host.manager.AttachRoot(list);
        // Placed again after the attach, so that the coordinates used by the tests hold whatever
        // the attach did to the layout.
        for (int i = 0; i < 3; ++i) item[i]->SetPos(R(0, 24 * i, 200, 24 * i + 24));
        Pump();
        Log().Clear();
    }
    // The bitmaps go last, when neither the list nor the window can paint from them any more.
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        DestroyWindow(host);
        Pump();
        GdipDisposeImage(status);
        GdipDisposeImage(box);
    }
    // The frame the item's highlight is drawn in (the colour of the cached bitmap).
    int PaintedFrame(CUIListElement* it) {
        PixelCanvas canvas(200, 100, RGB(255, 255, 255));
        it->PaintItemText(canvas.dc(), it->GetPos());
        uint32_t c = canvas.rgb(100, it->GetPos().top + 12);
        // Turns the grey back into a frame number: 0x303030 gives 0x30 / 0x10 - 1 = 2. White means
        // that nothing was drawn and gives -1.
        return c == 0xFFFFFF ? -1 : static_cast<int>((c & 0xFF) / 0x10) - 1;
    }
    // Calls the item directly, without the window or hit testing, so the receiver is fixed and the
    // point is in client coordinates.
    void Send(CUIControl* to, int type, int x, int y, WCHAR key = 0) {
        UIEvent e;
        e.Type = type;
        e.ptMouse = POINT{x, y};
        e.chKey = key;
        to->HandleEvent(e);
    }

    drv::HeadlessSession session;
    TestHost host;
    CUIBasicList* list = nullptr;
    CUIListElement* item[3] = {};
    GpBitmap* status = nullptr;
    GpBitmap* box = nullptr;
};

TEST_F(ListItems, HighlightFramesFollowSelectionFocusAndHover) {
    EXPECT_EQ(PaintedFrame(item[0]), -1) << "an idle item draws no highlight";
    Send(item[0], UIEVENT_MOUSEENTER, 10, 10);
    EXPECT_EQ(PaintedFrame(item[0]), 2);
    Send(item[0], UIEVENT_MOUSELEAVE, 10, 10);
    list->SelectItem(0);
    EXPECT_EQ(PaintedFrame(item[0]), 4);
    host.manager.SetFocus(item[0]);
    // Selected with the focus is frame 3; selected without it, as just before, is frame 4.
    EXPECT_EQ(PaintedFrame(item[0]), 3);

    // The separator: width 0, height 8 at scale 1, nothing but its image.
    EXPECT_EQ(item[1]->MeasureSize(UISize(200, 100)), UISize(0, 8));
    EXPECT_EQ(item[0]->MeasureSize(UISize(0, 0)).cy, list->GetItemHeight());
    // The height comes from the owning list, so an item without an owner measures as nothing even
    // though it has text.
    CUIListElement orphan;
    orphan.SetText(u"x");
    EXPECT_EQ(orphan.MeasureSize(UISize(10, 10)), UISize(0, 0));
}

TEST_F(ListItems, TheCheckBoxTogglesOnAReleaseInsideIt) {
    item[2]->SetChecked(false);
    PixelCanvas canvas(200, 100);
    item[2]->PaintItemText(canvas.dc(), item[2]->GetPos());
    // The area that reacts is the left 30 pixels over the full row height, larger than the
    // 16-pixel picture. The release at x = 10 therefore hits it, and the press at x = 100 does
    // not.
    EXPECT_EQ(item[2]->GetCheckBoxRect(), R(0, 48, 30, 72));
    // Pressed on the text, released over the box: the check toggles.
    Send(item[2], UIEVENT_BUTTONDOWN, 100, 60);
    // The press sets both bits, and the release has to clear both; they are what separates the
    // first release below from the second.
    EXPECT_EQ(item[2]->GetItemState(), UISTATE_PRESSED | UISTATE_PUSHED);
    Send(item[2], UIEVENT_BUTTONUP, 10, 60);
    EXPECT_TRUE(item[2]->IsChecked());
    EXPECT_EQ(item[2]->GetItemState(), 0u);
    // A release without a press changes nothing.
    Send(item[2], UIEVENT_BUTTONUP, 10, 60);
    EXPECT_TRUE(item[2]->IsChecked());
    // The checked box paints the checked frames (4 and up).
    item[2]->PaintItemText(canvas.dc(), item[2]->GetPos());
    EXPECT_EQ(canvas.rgb(15, 60) >> 16, 4u * 20u);
}

TEST_F(ListItems, KeysOnAnItemMoveTheListsSelectionAndReturnActivatesIt) {
    item[1]->SetEnabled(false);
    list->SelectItem(0);
    host.manager.SetFocus(item[0]);
    // Drops the notes left by the selection and focus calls above, so the count at the end covers
    // the keys alone.
    Log().Clear();
    drv::Key(VK_DOWN);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 2) << "the disabled separator is skipped";
    drv::Key(VK_DOWN);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 2) << "Down on the last item keeps it";
    drv::Key(VK_UP);
    Pump();
    // Moving up skips the disabled item as well, from 2 straight to 0.
    EXPECT_EQ(list->GetCurSel(), 0);
    drv::Key(VK_RETURN);
    Pump();
    int activated = 0;
    for (const auto& [who, n] : Log().notes)
        if (who == "host" && n.Type == UINOTIFY_ITEMACTIVATE && n.pSender == item[0]) ++activated;
    // The note names the item as its sender, not the list, and Return sends it exactly once.
    EXPECT_EQ(activated, 1);
}

}  // namespace
