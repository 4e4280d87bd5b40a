// Tag chips on a tag page: duplicates refused without regard to case, the tags as one
// ";"-ended text, chips sized to their text and flowing into rows with a scroll bar when
// the rows do not fit, the close zone's press and release (39 and 2), and the hot and
// pushed frames that only the close zone shows.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "ui/controls/ui_tag.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_scrollbar.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Each frame of a test strip has one solid colour, so a single pixel read back tells which frame
// was drawn.
constexpr uint32_t kFrameColours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};

class Tags : public ::testing::Test {
protected:
    // The page lies at (20, 20) to (420, 200) at 96 dpi, scale 1.0, which is why the tests can use
    // plain pixel numbers. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(SetTestDpi(96));
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"tags", WS_POPUP | WS_VISIBLE, 0, 0, 0, 500, 400), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 500, 400));
        page = new CUITagPage;
        root->Add(page);
        page->SetPos(R(20, 20, 420, 200));
        // The window removes a chip whose close zone was clicked.
        host.onNotify = [this](UINotification& n) {
            // The chip goes only when a test sets removeOnClose. Otherwise it outlives its own
            // close notification and can be clicked again.
            if (n.Type == UINOTIFY_TAGREMOVED && removeOnClose) page->Remove(n.pSender);
        };
        Pump();
    }
    void TearDown() override {
        // The handler uses page, so it is cleared before the root is detached. The bitmaps are
        // disposed last, once the controls that draw with them are off the window.
        host.onNotify = nullptr;
        host.manager.AttachRoot(nullptr);
        for (GpBitmap* b : bitmaps) GdipDisposeImage(b);
    }
    // Frames are 10 pixels wide, so x / 10 picks the colour: x = 14 falls in frame 1, green. At
    // most 3 frames, since the colour table has no more.
    UIImageDrawInfo Strip(int frames) {
        GpBitmap* b = MakeBitmap(frames * 10, 10, [](int x, int) { return kFrameColours[x / 10]; });
        bitmaps.push_back(b);
        return DrawInfo(b, frames);
    }
    // Keeps the order of arrival, so comparing the result checks sequence as well as count.
    // Entries logged by receivers other than the host are left out.
    static std::vector<int> Sent(CUIControl* sender) {
        std::vector<int> out;
        for (const auto& [who, n] : Log().notes)
            if (who == "host" && n.pSender == sender &&
                (n.Type == UINOTIFY_TAGREMOVED || n.Type == UINOTIFY_TAGEVENT))
                out.push_back(n.Type);
        return out;
    }
    // The clock step keeps this press from pairing with the one before as a double click. Press
    // and Release take no point, so each follows a Move. The window sits at the screen origin, so
    // control coordinates serve as screen coordinates.
    static void Drag(POINT from, POINT to) {
        drv::AdvanceClock(1000);
        drv::Move(from.x, from.y);
        drv::Press();
        drv::Move(to.x, to.y);
        drv::Release();
        Pump();
    }

    // Declared first, so the session is built before the host window and destroyed after it.
    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    CUITagPage* page = nullptr;
    bool removeOnClose = false;
    std::vector<GpBitmap*> bitmaps;
};

TEST_F(Tags, DuplicatesAreRefusedWithoutRegardToCaseAndTheTagsReadBackAsOneText) {
    EXPECT_EQ(page->GetTagsText(), CStdString(u""));
    ASSERT_NE(page->AddTag(u".exe", 12), nullptr);
    ASSERT_NE(page->AddTag(u".Zip", 12), nullptr);
    // A refused tag answers null and leaves the page as it was, so the count stays at 2.
    for (const WCHAR* again : {u".EXE", u".zip", u".exe"}) EXPECT_EQ(page->AddTag(again, 12), nullptr);
    EXPECT_EQ(page->GetCount(), 2);
    EXPECT_TRUE(page->HasTag(u".ZIP"));
    EXPECT_FALSE(page->HasTag(u".rar"));
    // The text keeps the spelling first added (.Zip) and ends with a ";" after the last tag too.
    EXPECT_EQ(page->GetTagsText(), CStdString(u".exe;.Zip;"));
    ASSERT_NE(page->AddTag(u"项目资料", 12), nullptr);
    EXPECT_EQ(page->AddTag(u"项目资料", 12), nullptr);
    EXPECT_EQ(page->GetTagsText(), CStdString(u".exe;.Zip;项目资料;"));
}

TEST_F(Tags, AChipTakesItsTextsSizeAndStartsANewRowBeforeTheRightEdge) {
    // Page (20, 20, 420, 200): rows start at x = 28; a chip may end up to 410.
    CUILabelTag* first = page->AddTag(u".docx", 12);
    ASSERT_NE(first, nullptr);
    // The expected sizes come from the measured text, so the test holds for whatever font is in
    // use. The two lower bounds below stop an empty measurement from passing.
    const UISize text = first->MeasureText(u".docx");
    ASSERT_GT(text.cx, 10);
    ASSERT_GT(text.cy, 8);
    // A chip is its text plus 40 wide and 14 high: text of 30 x 12 gives a chip of 70 x 26, at
    // (28, 28) to (98, 54).
    const int w = text.cx + 40, h = text.cy + 14;
    EXPECT_EQ(first->GetPos(), R(28, 28, 28 + w, 28 + h));
    EXPECT_FLOAT_EQ(first->GetFontSize(), 12.0f);
    // One row answers 16 without the chip's height. The formula for several rows, further down,
    // does not cover this case.
    EXPECT_EQ(page->GetContentHeight(), 8 + 8) << "one row";
    // Chips of the same text width flow on until one would pass 410.
    std::vector<CUILabelTag*> chips{first};
    const WCHAR* const more[] = {u".xlsx", u".pptx", u".epub", u".heic", u".webp", u".flac", u".mkv4"};
    for (const WCHAR* t : more) chips.push_back(page->AddTag(t, 12));
    int perRow = 0;
    // Counts the chips that fit in a row. With w = 70 they start at 28, 106, 184, 262 and 340; the
    // last ends at exactly 410, which still fits, so perRow is 5.
    for (int x = 28; x + w <= 410; x += w + 8) ++perRow;
    // At least one chip must wrap, or neither the row break nor the height of several rows would
    // be tested.
    ASSERT_LT(perRow, static_cast<int>(chips.size()));
    for (int i = 0; i < static_cast<int>(chips.size()); ++i) {
        const UIRect pos = chips[i]->GetPos();
        const int row = i / perRow, col = i % perRow;
        EXPECT_EQ(pos.top, 28 + row * (pos.GetHeight() + 8)) << i;
        // Later chips are checked against their neighbour's real right edge, so small differences
        // in text width do not add up along the row.
        if (col == 0)
            EXPECT_EQ(pos.left, 28) << i;
        else
            EXPECT_EQ(pos.left, chips[i - 1]->GetPos().right + 8) << i;
        EXPECT_LE(pos.right, 410) << i;
    }
    // Division rounded up: 8 chips at 5 per row give (8 + 4) / 5 = 2 rows.
    const int rows = (static_cast<int>(chips.size()) + perRow - 1) / perRow;
    EXPECT_EQ(page->GetContentHeight(), 8 + (rows - 1) * (h + 8) + h + 8);
    // Removing the first chip lays the rest out again.
    const UIRect secondBefore = chips[1]->GetPos();
    // The pointer first is not used after this. The whole rectangle is compared below because left
    // alone would prove nothing if each row held one chip.
    EXPECT_TRUE(page->Remove(first));
    EXPECT_EQ(chips[1]->GetPos().left, 28);
    EXPECT_NE(chips[1]->GetPos(), secondBefore);
}

// A chip that fits in no row must not leave the first row empty: it stays at the top and runs past
// the edge, and the next chip opens the second row.
TEST_F(Tags, AChipTooWideForThePageKeepsTheFirstRow) {
    CUILabelTag* wide =
        page->AddTag(u"一个非常非常长的标签文字用来测试换行规则是否正确处理超出宽度的情况", 12);
    ASSERT_NE(wide, nullptr);
    ASSERT_GT(wide->GetPos().right, 410);
    EXPECT_EQ(wide->GetPos().top, 28);
    CUILabelTag* next = page->AddTag(u".tmp", 12);
    EXPECT_EQ(next->GetPos().left, 28);
    EXPECT_EQ(next->GetPos().top, 28 + wide->GetPos().GetHeight() + 8);
}

TEST_F(Tags, AChipIsMeasuredAtTheSizeItIsDrawnAt) {
    CUILabelTag* small = page->AddTag(u"扩展名", 12);
    // The added dot makes the text differ, since a tag equal to an existing one would be refused.
    CUILabelTag* large = page->AddTag(u"扩展名.", 24);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_FLOAT_EQ(large->GetFontSize(), 24.0f);
    // Taking off the 40 pixels of chip margin leaves the text widths. Doubling the font size
    // should about double them, and the factor 3 / 2 leaves room for rounding: a small text of 36
    // needs a large one over 54.
    EXPECT_GT(large->GetPos().GetWidth() - 40, (small->GetPos().GetWidth() - 40) * 3 / 2);
    EXPECT_GT(large->GetPos().GetHeight(), small->GetPos().GetHeight() + 8);
}

TEST_F(Tags, RowsThatDoNotFitBringTheScrollBar) {
    // The page is now 70 pixels high, enough for one row but not for the rows that eight chips
    // need at this width.
    page->SetPos(R(20, 20, 220, 90));
    EXPECT_EQ(page->GetScrollBar(), nullptr);
    for (const WCHAR* t : {u".a01", u".a02", u".a03", u".a04", u".a05", u".a06", u".a07", u".a08"})
        ASSERT_NE(page->AddTag(t, 12), nullptr);
    EXPECT_GT(page->GetContentHeight(), 70);
    ASSERT_NE(page->GetScrollBar(), nullptr);
    EXPECT_TRUE(page->IsScrollBarVisible());
    // Scrolled down, the chips move up by the scroll position.
    const LONG before = page->GetItemAt(0)->GetPos().top;
    page->SetScrollPos(20);
    // Compared with the position the page reports, not with the 20 asked for, as the range may be
    // shorter. The check that follows rules out a position of 0, which would pass without any
    // scrolling.
    EXPECT_EQ(page->GetItemAt(0)->GetPos().top, before - page->GetScrollPos());
    EXPECT_GT(page->GetScrollPos(), 0);
    // Removing chips until one row is left drops the bar.
    while (page->GetCount() > 1) page->Remove(page->GetItemAt(page->GetCount() - 1));
    EXPECT_EQ(page->GetScrollBar(), nullptr);
    // With the bar gone the scroll offset must be gone too, or the remaining chip would stay
    // shifted up.
    EXPECT_EQ(page->GetItemAt(0)->GetPos().top, 28);
}

TEST_F(Tags, OnlyAStillClickInTheCloseZoneReportsThirtyNine) {
    CUILabelTag* chip = page->AddTag(u".iso", 12);
    ASSERT_NE(chip, nullptr);
    Pump();
    const UIRect zone = chip->GetCloseZone();
    EXPECT_EQ(zone.left, chip->GetPos().right - 24);
    // 18 pixels before the zone's right edge, so a move of 6 to the right still ends short of that
    // edge. That case then fails for the distance moved, not for leaving the zone.
    const POINT inZone{zone.right - 18, (zone.top + zone.bottom) / 2};
    const POINT body{chip->GetPos().left + 6, inZone.y};
    // Every case ends with the tag event, and the removal comes before it only for a still click.
    // The limit is pinned between 4 and 6 pixels; 5 is not tested.
    struct Case {
        const char* what;
        POINT from, to;
        std::vector<int> want;
    } cases[] = {
        {"still in the close zone", inZone, inZone, {UINOTIFY_TAGREMOVED, UINOTIFY_TAGEVENT}},
        {"moved 4 pixels", inZone, POINT{inZone.x + 4, inZone.y}, {UINOTIFY_TAGREMOVED, UINOTIFY_TAGEVENT}},
        {"moved 6 pixels", inZone, POINT{inZone.x + 6, inZone.y}, {UINOTIFY_TAGEVENT}},
        {"released outside the zone", inZone, body, {UINOTIFY_TAGEVENT}},
        {"pressed outside the zone", body, body, {UINOTIFY_TAGEVENT}},
    };
    for (const Case& c : cases) {
        Log().Clear();
        Drag(c.from, c.to);
        EXPECT_EQ(Sent(chip), c.want) << c.what;
        // No pushed state may be left over, even when the button came up outside the zone.
        EXPECT_EQ(chip->GetState() & (UISTATE_PUSHED | UISTATE_PRESSED), 0u) << c.what;
    }
    // Double clicks: on the body nothing, on the close mark one 39 per press and release.
    for (POINT at : {body, inZone}) {
        Log().Clear();
        drv::AdvanceClock(1000);
        // The clock does not advance between the two clicks, which makes them a double click.
        drv::Click(at.x, at.y);
        drv::Click(at.x, at.y);
        Pump();
        EXPECT_EQ(Sent(chip), (at.x == body.x ? std::vector<int>{UINOTIFY_TAGEVENT, UINOTIFY_TAGEVENT}
                                              : std::vector<int>{UINOTIFY_TAGREMOVED, UINOTIFY_TAGEVENT,
                                                                 UINOTIFY_TAGREMOVED, UINOTIFY_TAGEVENT}));
    }
    // A disabled chip is not pressed.
    chip->SetEnabled(false);
    Log().Clear();
    Drag(inZone, inZone);
    // A disabled chip still reports the release, but never the removal.
    EXPECT_EQ(Sent(chip), std::vector<int>{UINOTIFY_TAGEVENT});
    // The window removes the chip it is told about; the page stays consistent.
    chip->SetEnabled(true);
    CUILabelTag* other = page->AddTag(u".pdf", 12);
    removeOnClose = true;
    // The handler now removes the chip, so the chip pointer must not be used after this line.
    Drag(inZone, inZone);
    EXPECT_EQ(page->GetCount(), 1);
    EXPECT_EQ(page->GetItemAt(0), other);
    EXPECT_EQ(other->GetPos().left, 28);
    EXPECT_EQ(page->GetTagsText(), CStdString(u".pdf;"));
}

TEST_F(Tags, OnlyTheCloseZoneShowsTheHotAndPushedFrames) {
    // This chip has no page or window; events and painting reach it by direct calls.
    CUILabelTag chip;
    chip.SetText(u"标签");
    chip.SetImageInfo(Strip(3));
    const UIRect zone = chip.GetCloseZone();
    // Sends one event, paints the chip and names the frame by its colour, or -1 if none matches.
    // The chip keeps its state between calls, so the order of the checks below matters.
    auto frameAt = [&chip](POINT mouse, int type) {
        UIEvent e;
        e.Type = type;
        e.ptMouse = mouse;
        chip.HandleEvent(e);
        PixelCanvas canvas(chip.GetPos().right + 1, chip.GetPos().bottom + 1);
        chip.Paint(canvas.dc(), chip.GetPos());
        // A pixel near the top left corner, where the background shows rather than the text.
        const uint32_t rgb = canvas.rgb(3, 3);
        for (int i = 0; i < 3; ++i)
            if (rgb == (kFrameColours[i] & 0xFFFFFF)) return i;
        return -1;
    };
    const POINT inZone{zone.left + 5, zone.top + 5}, body{3, 3};
    EXPECT_EQ(frameAt(body, UIEVENT_MOUSEMOVE), 0);
    EXPECT_EQ(frameAt(inZone, UIEVENT_MOUSEMOVE), 1);
    EXPECT_EQ(frameAt(body, UIEVENT_MOUSEMOVE), 0);
    EXPECT_EQ(frameAt(body, UIEVENT_BUTTONDOWN), 0) << "a press on the body";
    EXPECT_EQ(frameAt(inZone, UIEVENT_BUTTONDOWN), 2);
    // After a release the chip shows the normal frame even with the mouse still in the zone; the
    // next move makes it hot again.
    EXPECT_EQ(frameAt(inZone, UIEVENT_BUTTONUP), 0) << "released";
    EXPECT_EQ(frameAt(inZone, UIEVENT_MOUSEMOVE), 1);
    EXPECT_EQ(frameAt(body, UIEVENT_MOUSELEAVE), 0);
}

}  // namespace
