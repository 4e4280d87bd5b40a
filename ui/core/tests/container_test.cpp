// Containers and their scroll bar: child lists, paint and hit-test order, removal with and
// without autodestroy, attributes, the bar appearing and going with the content, wheel,
// keys, arrow and page presses with auto-repeat on the virtual clock, thumb drags, and
// the position kept within [min, max - page].
#include <gtest/gtest.h>

#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_container.h"
#include "ui/core/ui_scrollbar.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Stacks children of fixed height from the top at the scroll position, then lets the
// container decide on its bar, as the layouts do.
class Column : public CUIContainer {
public:
    explicit Column(int rowHeight) : row_(rowHeight) {}
    void SetPos(const RECT& rc) override {
        CUIControl::SetPos(rc);
        UIRect in = InnerRect();
        if (IsScrollBarVisible()) in.right -= GetScrollBar()->GetPartSize().cx + 1;
        int y = in.top - m_nScrollPos;
        for (int i = 0; i < GetCount(); ++i) {
            GetItemAt(i)->SetPos(UIRect(in.left, y, in.right, y + row_));
            y += row_;
        }
        ProcessScrollBar(in, row_ * GetCount(), row_);
    }

private:
    int row_;
};

// A 4 x 6 grid of 12-pixel parts: each row its own shade, columns lighter to darker.
GpBitmap* ScrollGrid() {
    return MakeBitmap(48, 72, [](int x, int y) {
        uint32_t v = 0xF0 - (x / 12) * 0x30 - (y / 12) * 0x10;
        return 0xFF000000u | (v << 16) | (v << 8) | v;
    });
}

class Container : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        ASSERT_TRUE(SetTestDpi(96));
        ASSERT_NE(host.Create(nullptr, u"containers", WS_POPUP, 0, 0, 0, 300, 200), nullptr);
        grid = ScrollGrid();
    }
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        GdipDisposeImage(grid);
        vesk::windows::SetDisplayConfig({});
    }
    // A scrolling column of `rows` 20-pixel rows in a 100-pixel-high container.
    Column* Scroller(int rows) {
        auto* c = new Column(20);
        c->EnableScrollBar(true);
        c->SetScrollBarImage(grid);
        for (int i = 0; i < rows; ++i) {
            auto* row = new TestControl;
            row->swallow = false;
            c->Add(row);
        }
        MoveWindow(host, 0, 0, 200, 100, TRUE);  // the root takes the client area
        host.manager.AttachRoot(c);
        c->SetPos(UIRect(0, 0, 200, 100));
        return c;
    }
    // Timer messages do not pile up: each 500 ms step is taken by its own pump.
    static void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            drv::AdvanceClock(500);
            Pump();
        }
    }
    int Notes(int type) const {
        int n = 0;
        for (auto& [who, note] : Log().notes) n += who == "host" && note.Type == type;
        return n;
    }
    drv::HeadlessSession session;
    TestHost host;
    GpBitmap* grid = nullptr;
};

TEST_F(Container, ChildListsGuardTheirIndexes) {
    CUIControlArray a;
    TestControl x, y;
    EXPECT_FALSE(a.Add(nullptr));
    EXPECT_TRUE(a.Add(&x));
    EXPECT_FALSE(a.InsertAt(-1, &y));
    EXPECT_FALSE(a.InsertAt(2, &y));
    EXPECT_TRUE(a.InsertAt(1, &y));  // the count appends
    EXPECT_EQ(a.GetAt(1), &y);
    EXPECT_EQ(a.GetAt(2), nullptr);
    EXPECT_EQ(a.GetAt(-1), nullptr);
    EXPECT_FALSE(a.RemoveAt(2));
    EXPECT_TRUE(a.RemoveAt(0));
    EXPECT_EQ(a.GetAt(0), &y);

    CUIContainer c;
    auto* first = new TestControl;
    EXPECT_FALSE(c.AddAt(0, first));  // no child to insert before yet
    EXPECT_TRUE(c.Add(first));
    auto* before = new TestControl;
    EXPECT_TRUE(c.AddAt(0, before));
    EXPECT_EQ(c.GetItemAt(0), before);
    EXPECT_EQ(before->GetParent(), &c);
    EXPECT_EQ(static_cast<IContainerUI*>(c.GetInterfaceByName(u"Container")), static_cast<IContainerUI*>(&c));
    EXPECT_EQ(c.GetInterfaceByName(u"Control"), &c);
}

TEST_F(Container, PlacesTheFirstChildPaintsInOrderAndHitsTheTopmost) {
    auto* c = new CUIContainer;
    auto* a = new TestControl(u"ButtonUI", RGB(255, 0, 0));
    auto* b = new TestControl(u"ButtonUI", RGB(0, 0, 255));
    auto* d = new TestControl;
    c->Add(a);
    c->Add(b);
    c->Add(d);
    b->SetPos(UIRect(20, 20, 80, 80));
    d->SetPos(UIRect(500, 500, 520, 520));  // outside the container: not painted
    c->SetInsetRect(10, 10, 10, 10);
    host.manager.AttachRoot(c);
    c->SetPos(UIRect(0, 0, 300, 200));
    EXPECT_EQ(a->GetPos(), UIRect(10, 10, 290, 190));
    EXPECT_EQ(b->GetPos(), UIRect(20, 20, 80, 80));
    host.ShowWindow();
    Pump();
    POINT p{50, 50};
    EXPECT_EQ(host.manager.FindControlAt(p), b);
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->at(50, 50) & 0xFFFFFF, 0x0000FFu);  // b painted over a
    EXPECT_EQ(surface->at(150, 150) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(d->paints, 0);
    EXPECT_EQ(c->MeasureSize(UISize(1, 1)), UISize(0, 0));
    c->SetFixedHeight(30);
    EXPECT_EQ(c->MeasureSize(UISize(1, 1)), UISize(0, 30));
}

TEST_F(Container, RemovalFollowsAutodestroy) {
    auto* keep = new CUIContainer;
    keep->SetAttribute(u"autodestroy", u"false");
    TestControl child;
    keep->Add(&child);
    EXPECT_FALSE(keep->Remove(&child));
    EXPECT_EQ(keep->GetCount(), 1);
    keep->RemoveAll();  // empties the list, deletes nothing
    EXPECT_EQ(keep->GetCount(), 0);
    delete keep;

    auto* c = new CUIContainer;
    host.manager.AttachRoot(c);
    auto* named = new TestControl;
    named->SetName(u"gone");
    c->Add(named);
    EXPECT_EQ(host.manager.FindControlByName(u"gone"), named);
    host.manager.SetFocus(named);
    TestControl stranger;
    EXPECT_FALSE(c->Remove(&stranger));
    EXPECT_TRUE(c->Remove(named));
    EXPECT_EQ(host.manager.FindControlByName(u"gone"), nullptr);
    EXPECT_EQ(host.manager.GetFocus(), nullptr);
    EXPECT_EQ(c->GetCount(), 0);
}

TEST_F(Container, AttributesCompareExactly) {
    ASSERT_TRUE(SetTestDpi(144));
    CUIContainer c;
    struct Row {
        const WCHAR* name;
        const WCHAR* value;
    } rows[] = {{u"inset", u"4,6"},
                {u"padding", u"10"},
                {u"scrolloffset", u"8"},
                {u"scrollbar", u"True"},
                {u"enablescrollbarbtn", u"FALSE"}};
    for (const Row& r : rows) c.SetAttribute(r.name, r.value);
    EXPECT_EQ(c.GetInset(), UIRect(6, 9, 6, 9));
    EXPECT_EQ(c.GetChildPadding(), 15);
    EXPECT_EQ(c.GetScrollStep(), 12);
    EXPECT_TRUE(c.GetScrollBarButtons());
    c.SetAttribute(u"enablescrollbarbtn", u"false");
    EXPECT_FALSE(c.GetScrollBarButtons());
    c.SetAttribute(u"rectinset", u"2,4,6,8");
    EXPECT_EQ(c.GetInset(), UIRect(3, 6, 9, 12));
    c.SetAttribute(u"width", u"100");
    EXPECT_EQ(c.MeasureSize(UISize()).cx, 150);
    // "True" left scrolling off: overflowing content gets no bar.
    auto* col = new Column(20);
    col->SetAttribute(u"scrollbar", u"True");
    for (int i = 0; i < 10; ++i) col->Add(new TestControl);
    host.manager.AttachRoot(col);
    col->SetPos(UIRect(0, 0, 100, 50));
    EXPECT_EQ(col->GetScrollBar(), nullptr);
    col->SetAttribute(u"scrollbar", u"true");
    col->SetPos(UIRect(0, 0, 100, 50));
    EXPECT_NE(col->GetScrollBar(), nullptr);
    SetTestDpi(96);
}

TEST_F(Container, TheBarComesAndGoesWithTheContentAndClampsThePosition) {
    Column* c = Scroller(10);  // 200 pixels of content in 100
    ASSERT_NE(c->GetScrollBar(), nullptr);
    EXPECT_EQ(c->GetScrollBar()->GetPartSize().cx, 12);
    EXPECT_EQ(c->GetScrollBar()->GetPos(), UIRect(187, 0, 199, 100));
    EXPECT_EQ(c->GetItemAt(0)->GetPos().right, 187);  // one bar width plus 1 narrower
    EXPECT_EQ(c->GetScrollRange(), UISize(0, 200));
    EXPECT_EQ(c->GetScrollPageSize(), 100);
    c->SetScrollPos(9999);
    EXPECT_EQ(c->GetScrollPos(), 100);  // the last page, never past max - page
    EXPECT_EQ(c->GetItemAt(9)->GetPos().bottom, 100);
    EXPECT_EQ(Notes(UINOTIFY_SCROLLED), 1);
    c->SetScrollPos(-5);
    EXPECT_EQ(c->GetScrollPos(), 0);
    c->SetScrollPos(0);
    EXPECT_EQ(Notes(UINOTIFY_SCROLLED), 2);  // no change, no notification

    c->SetScrollPos(60);
    while (c->GetCount() > 4) c->Remove(c->GetItemAt(c->GetCount() - 1));
    c->SetPos(UIRect(0, 0, 200, 100));  // 80 pixels: the bar goes, the position resets
    EXPECT_EQ(c->GetScrollBar(), nullptr);
    EXPECT_EQ(c->GetScrollPos(), 0);
    EXPECT_EQ(c->GetItemAt(0)->GetPos(), UIRect(0, 0, 200, 20));
    for (int i = 0; i < 4; ++i) c->Add(new TestControl);
    c->SetPos(UIRect(0, 0, 200, 100));
    EXPECT_NE(c->GetScrollBar(), nullptr);  // a new bar
    // Shrinking the window below the scrolled content pulls the position back.
    c->SetScrollPos(60);
    c->SetPos(UIRect(0, 0, 200, 140));
    EXPECT_EQ(c->GetScrollPos(), 20);
}

TEST_F(Container, WheelKeysAndBarPressesScroll) {
    Column* c = Scroller(20);  // 400 pixels in 100
    host.ShowWindow();
    Pump();
    CUIVScrollBar* bar = c->GetScrollBar();
    ASSERT_NE(bar, nullptr);
    auto fire = [&](CUIControl* to, int type, WPARAM wp = 0, WCHAR key = 0, POINT pt = {0, 0}) {
        UIEvent e;
        e.Type = type;
        e.wParam = wp;
        e.chKey = key;
        e.ptMouse = pt;
        e.pSender = to;
        to->HandleEvent(e);
    };
    fire(c, UIEVENT_SCROLLWHEEL, 1);
    EXPECT_EQ(c->GetScrollPos(), 20);  // a line is one row
    fire(c, UIEVENT_SCROLLWHEEL, 0);
    EXPECT_EQ(c->GetScrollPos(), 0);
    fire(c, UIEVENT_KEYDOWN, 0, 34);  // Page Down
    EXPECT_EQ(c->GetScrollPos(), 100);
    fire(c, UIEVENT_KEYDOWN, 0, 35);  // End
    EXPECT_EQ(c->GetScrollPos(), 300);
    fire(c, UIEVENT_KEYDOWN, 0, 36);  // Home
    EXPECT_EQ(c->GetScrollPos(), 0);
    // A wheel over a child bubbles to the container.
    fire(c->GetItemAt(0), UIEVENT_SCROLLWHEEL, 1);
    EXPECT_EQ(c->GetScrollPos(), 20);
    c->SetScrollPos(0);

    // The down arrow: a step at the press, then every 500 ms until release.
    UIRect down = bar->GetPartRect(CUIVScrollBar::kDownArrow);
    ASSERT_EQ(down, UIRect(187, 88, 199, 100));
    RECT wr{};
    GetWindowRect(host, &wr);
    drv::Move(wr.left + 192, wr.top + 94);
    drv::Press();
    Pump();
    EXPECT_EQ(c->GetScrollPos(), 5);  // the container's step: 5 pixels at scale 1
    EXPECT_EQ(bar->GetPartState(CUIVScrollBar::kDownArrow) & 0x90, 0x90u);
    drv::AdvanceClock(499);
    Pump();
    EXPECT_EQ(c->GetScrollPos(), 5);
    drv::AdvanceClock(2);
    Pump();
    EXPECT_EQ(c->GetScrollPos(), 10);
    Ticks(2);
    EXPECT_EQ(c->GetScrollPos(), 20);
    drv::Release();
    Pump();
    Ticks(3);
    EXPECT_EQ(c->GetScrollPos(), 20);
    EXPECT_EQ(bar->GetPartState(CUIVScrollBar::kDownArrow) & 0x90, 0u);

    // The channel below the thumb pages down, repeating past the pointer up to the clamp.
    drv::Move(wr.left + 192, wr.top + 80);
    drv::Press();
    Pump();
    EXPECT_EQ(c->GetScrollPos(), 120);
    Ticks(4);
    EXPECT_EQ(c->GetScrollPos(), 300);
    drv::Release();
    Pump();
    EXPECT_GE(Notes(UINOTIFY_SCROLLED), 5);

    // Hover: the channel lights both areas; leaving clears every hot state.
    c->SetScrollPos(100);
    Pump();
    UIRect thumb = bar->GetPartRect(CUIVScrollBar::kThumb);
    drv::Move(wr.left + 192, wr.top + 15);
    Pump();
    EXPECT_TRUE(bar->GetPartState(CUIVScrollBar::kPageUp) & UISTATE_HOT);
    EXPECT_TRUE(bar->GetPartState(CUIVScrollBar::kPageDown) & UISTATE_HOT);
    EXPECT_FALSE(bar->GetPartState(CUIVScrollBar::kThumb) & UISTATE_HOT);
    drv::Move(wr.left + 192, wr.top + (thumb.top + thumb.bottom) / 2);
    Pump();
    EXPECT_TRUE(bar->GetPartState(CUIVScrollBar::kThumb) & UISTATE_HOT);
    EXPECT_TRUE(bar->GetPartState(CUIVScrollBar::kPageUp) & UISTATE_HOT);
    // A thumb press starts the timer but its ticks change nothing; a drag past the end
    // stops at max - page.
    drv::Press();
    Pump();
    int held = c->GetScrollPos();
    Ticks(2);
    EXPECT_EQ(c->GetScrollPos(), held);
    drv::Move(wr.left + 192, wr.top + 99);
    Pump();
    EXPECT_EQ(c->GetScrollPos(), 300);
    drv::Move(wr.left + 192, wr.top + 1);
    Pump();
    EXPECT_EQ(c->GetScrollPos(), 0);
    drv::Release();
    drv::Move(wr.left + 20, wr.top + 20);
    Pump();
    for (int p = 0; p < CUIVScrollBar::kPartCount; ++p)
        EXPECT_FALSE(bar->GetPartState(static_cast<CUIVScrollBar::Part>(p)) & UISTATE_HOT) << p;
}

// A list item: answers "ListItem".
class Item : public TestControl {
public:
    void* GetInterfaceByName(const WCHAR* name) override {
        if (CStdString(name) == u"ListItem") return this;
        return TestControl::GetInterfaceByName(name);
    }
};

TEST_F(Container, SelectionSearchScrollingToItemsAndHidingWithChildren) {
    CUIContainer c;
    EXPECT_EQ(c.FindSelectable(0, true), -1);
    std::vector<Item*> items;
    for (int i = 0; i < 8; ++i) {
        items.push_back(new Item);
        c.Add(items.back());
    }
    c.Add(new TestControl);  // not an item
    for (int i = 0; i <= 5; ++i) items[i]->SetEnabled(false);
    EXPECT_EQ(c.FindSelectable(5, false), 6);   // nothing backward: forward from 0
    EXPECT_EQ(c.FindSelectable(99, true), -1);  // clamped to the last child, not an item
    items[3]->SetEnabled(true);
    EXPECT_EQ(c.FindSelectable(5, false), 3);
    items[7]->SetVisible(false);
    EXPECT_EQ(c.FindSelectable(7, true), -1);

    // Hiding with children keeps what each showed; showing brings that back.
    items[1]->SetVisible(false);
    c.SetVisibleWithChildren(false);
    EXPECT_FALSE(c.IsVisible());
    EXPECT_FALSE(items[0]->IsVisible());
    c.SetVisibleWithChildren(true);
    EXPECT_TRUE(items[0]->IsVisible());
    EXPECT_FALSE(items[1]->IsVisible());

    // Scrolling an item into view moves by what lies outside the band.
    Column* list = Scroller(10);
    list->ScrollToItem(7);  // 140..160 below a 100-pixel band
    EXPECT_EQ(list->GetScrollPos(), 60);
    list->ScrollToItem(1);  // 20..40, now above the band
    EXPECT_EQ(list->GetScrollPos(), 20);
    list->ScrollToItem(3);  // inside: nothing
    EXPECT_EQ(list->GetScrollPos(), 20);
    list->ScrollToItem(42);
    EXPECT_EQ(list->GetScrollPos(), 20);
}

TEST_F(Container, TheBarKeepsItsOwnStateInTenths) {
    CUIVScrollBar bar;
    int lo = -1, hi = -1;
    bar.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(bar.GetPageSize(), 2);
    bar.SetScrollRange(0, 50, false);
    bar.SetPageSize(80);
    EXPECT_EQ(bar.GetPageSize(), 50);  // at most the maximum
    bar.SetPageSize(10);
    bar.SetScrollPos(45, false);
    EXPECT_EQ(bar.GetScrollPos(), 40);
    bar.SetScrollPos(-3, false);
    EXPECT_EQ(bar.GetScrollPos(), 0);
    // Without arrow buttons the image is four rows and no room is given to arrows.
    bar.SetShowButtons(false);
    bar.SetImage(grid);
    EXPECT_EQ(bar.GetPartSize(), UISize(12, 0));
    // A bar shorter than its smallest thumb draws it against the lower end, inside.
    auto* c = new CUIContainer;
    host.manager.AttachRoot(c);
    auto* tiny = new CUIVScrollBar;
    c->Add(tiny);
    tiny->SetImage(grid);
    tiny->SetScrollRange(0, 1000, false);
    tiny->SetPageSize(10);
    tiny->SetPos(UIRect(0, 0, 12, 30));  // arrows 12 each: 6 pixels of channel
    PixelCanvas canvas(20, 40);
    tiny->Paint(canvas.dc(), UIRect(0, 0, 20, 40));
    UIRect thumb = tiny->GetPartRect(CUIVScrollBar::kThumb);
    EXPECT_EQ(thumb.bottom, 30 - 12);
    // No room to travel: a drag keeps the position in range.
    UIEvent e;
    e.Type = UIEVENT_BUTTONDOWN;
    e.ptMouse = POINT{5, (thumb.top + thumb.bottom) / 2};
    tiny->HandleEvent(e);
    e.Type = UIEVENT_MOUSEMOVE;
    e.ptMouse.y += 100;
    tiny->HandleEvent(e);
    EXPECT_GE(tiny->GetScrollPos(), 0);
    EXPECT_LE(tiny->GetScrollPos(), 990);
    e.Type = UIEVENT_BUTTONUP;
    tiny->HandleEvent(e);
}

}  // namespace
