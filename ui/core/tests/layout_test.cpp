// Layouts: vertical and horizontal distribution with flexible children, the vertical
// layout's scroll bar, tiles in columns, dialog-layout anchors following a resize, its
// background parts and mask region, and the group box.
#include <gtest/gtest.h>

#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_scrollbar.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// A leaf that asks for a fixed size (0 = flexible).
class Sized : public TestControl {
public:
    Sized(int w, int h) : w_(w), h_(h) { swallow = false; }
    UISize MeasureSize(UISize) override { return UISize(w_, h_); }

private:
    int w_, h_;
};

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        ASSERT_TRUE(SetTestDpi(96));
        ASSERT_NE(host.Create(nullptr, u"layouts", WS_POPUP, 0, 0, 0, 300, 200), nullptr);
    }
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        vesk::windows::SetDisplayConfig({});
    }
    drv::HeadlessSession session;
    TestHost host;
};

TEST_F(Layout, VerticalAndHorizontalShareTheRestAmongFlexibleChildren) {
    auto* v = new CUIVerticalLayout;
    auto* a = new Sized(0, 0);
    auto* b = new Sized(0, 20);
    auto* hidden = new Sized(0, 50);
    auto* c = new Sized(0, 0);
    v->Add(a);
    v->Add(b);
    v->Add(hidden);
    v->Add(c);
    hidden->SetVisible(false);
    v->SetChildPadding(5);
    host.manager.AttachRoot(v);
    v->SetPos(UIRect(0, 0, 80, 100));
    EXPECT_EQ(a->GetPos(), UIRect(0, 0, 80, 32));
    EXPECT_EQ(b->GetPos(), UIRect(0, 37, 80, 57));
    EXPECT_EQ(c->GetPos(), UIRect(0, 62, 80, 95));
    EXPECT_EQ(v->GetScrollBar(), nullptr);

    auto* h = new CUIHorizontalLayout;
    auto* l = new Sized(30, 0);
    auto* m = new Sized(0, 0);
    auto* r = new Sized(0, 0);
    h->Add(l);
    h->Add(m);
    h->Add(r);
    h->SetInsetRect(4, 2, 4, 2);
    h->SetChildPadding(3);
    h->SetPos(UIRect(0, 0, 109, 30));  // 101 inside: 30 and three paddings fixed, 62 / 2 each
    EXPECT_EQ(l->GetPos(), UIRect(4, 2, 34, 28));
    EXPECT_EQ(m->GetPos(), UIRect(37, 2, 68, 28));
    EXPECT_EQ(r->GetPos(), UIRect(71, 2, 102, 28));
    // More fixed than room: flexible children get nothing, never a negative size.
    auto* wide = new Sized(200, 0);
    h->AddAt(0, wide);
    h->SetPos(UIRect(0, 0, 109, 30));
    EXPECT_EQ(m->GetPos().right - m->GetPos().left, 0);
    delete h;
}

TEST_F(Layout, OverflowingVerticalContentGetsABarAndLaysOutNarrower) {
    GpBitmap* grid = MakeBitmap(48, 72, [](int, int) { return 0xFFC0C0C0u; });
    auto* v = new CUIVerticalLayout;
    v->EnableScrollBar(true);
    UIImageDrawInfo image = DrawInfo(grid);
    EXPECT_FALSE(v->SetImageInfo(u"vscrollimage", image));
    for (int i = 0; i < 3; ++i) v->Add(new Sized(0, 30));
    MoveWindow(host, 0, 0, 200, 100, TRUE);
    host.manager.AttachRoot(v);
    v->SetPos(UIRect(0, 0, 200, 100));
    EXPECT_EQ(v->GetScrollBar(), nullptr);  // 90 in 100 ...
    v->Add(new Sized(0, 0));                // ... but the flexible one takes the rest
    for (int i = 0; i < 2; ++i) v->Add(new Sized(0, 30));
    v->SetPos(UIRect(0, 0, 200, 100));
    ASSERT_NE(v->GetScrollBar(), nullptr);
    EXPECT_EQ(v->GetItemAt(0)->GetPos(), UIRect(0, 0, 187, 30));
    // The smallest row is the line; a 0-pixel row leaves the scroll step as the line and
    // the page the whole area.
    EXPECT_EQ(v->GetScrollLineSize(), v->GetScrollStep());
    EXPECT_EQ(v->GetScrollPageSize(), 100);
    v->SetScrollPos(50);
    EXPECT_EQ(v->GetItemAt(0)->GetPos().top, -50);
    host.ShowWindow();
    Pump();
    EXPECT_TRUE(v->IsScrollBarVisible());
    GdipDisposeImage(grid);
}

// Shorter when narrower: the bar that makes the content fit must not be dropped again.
class Shrinking : public TestControl {
public:
    UISize MeasureSize(UISize available) override { return UISize(0, available.cx > 190 ? 120 : 80); }
};

TEST_F(Layout, ContentThatFitsOnlyBesideTheBarKeepsIt) {
    GpBitmap* grid = MakeBitmap(48, 72, [](int, int) { return 0xFFC0C0C0u; });
    auto* v = new CUIVerticalLayout;
    v->EnableScrollBar(true);
    v->SetScrollBarImage(grid);
    v->Add(new Shrinking);
    host.manager.AttachRoot(v);
    v->SetPos(UIRect(0, 0, 200, 100));
    EXPECT_NE(v->GetScrollBar(), nullptr);
    EXPECT_EQ(v->GetItemAt(0)->GetPos(), UIRect(0, 0, 187, 80));
    host.manager.AttachRoot(nullptr);
    GdipDisposeImage(grid);
}

TEST_F(Layout, TilesFillColumnsAndRows) {
    auto* t = new CUITileLayout;
    EXPECT_EQ(t->GetInset(), UIRect(10, 10, 10, 10));
    EXPECT_EQ(t->GetChildPadding(), 10);
    std::vector<Sized*> kids;
    for (int i = 0; i < 6; ++i) {
        kids.push_back(new Sized(0, i == 4 ? 40 : 30));
        t->Add(kids.back());
    }
    kids[2]->SetVisible(false);
    t->SetAttribute(u"columns", u"0");
    EXPECT_EQ(t->GetColumns(), 2);
    host.manager.AttachRoot(t);
    t->SetPos(UIRect(0, 0, 220, 300));  // inner 200: cells of 100, padded by 5 inside
    EXPECT_EQ(kids[0]->GetPos(), UIRect(10, 10, 105, 40));
    EXPECT_EQ(kids[1]->GetPos(), UIRect(115, 10, 210, 40));
    EXPECT_EQ(kids[3]->GetPos(), UIRect(10, 50, 105, 90));  // the hidden one takes no cell
    // The row of 3 and 4 is as high as the highest child measured from the row's start.
    EXPECT_EQ(kids[4]->GetPos().top, 50);
    EXPECT_EQ(kids[5]->GetPos().top, 100);  // five visible: three rows
    EXPECT_EQ(t->GetContentHeight(), 120);
    t->SetAttribute(u"columns", u"3");
    EXPECT_EQ(t->GetColumns(), 3);
    EXPECT_EQ(kids[3]->GetPos().left, 147);  // the last of three columns
    // Fixed items keep their measured size; one column does not divide by zero.
    t->SetAttribute(u"columns", u"1");
    t->SetAttribute(u"fixeditem", u"true");
    t->SetPos(UIRect(0, 0, 220, 300));
    EXPECT_EQ(kids[0]->GetPos().left, 10);
}

TEST_F(Layout, DialogAnchorsFollowAResize) {
    auto* d = new CUIDialogLayout;
    struct Row {
        int flags;
        UIRect design;
        UIRect expect;  // after 300 x 200 -> 400 x 260
        int id;
    } rows[] = {
        {0x01 | 0x02, {10, 10, 50, 30}, {10, 10, 50, 30}, 0},
        {0x04 | 0x08, {250, 160, 290, 190}, {350, 220, 390, 250}, 0},
        {0x05, {20, 40, 280, 60}, {20, 40, 380, 60}, 0},
        {0x05, {20, 70, 280, 90}, {20, 70, 280, 90}, kFixedHorizontalControlId},
        {0x0F, {5, 100, 295, 150}, {5, 100, 395, 210}, 0},
        {0x40 | 0x80, {140, 90, 160, 110}, {190, 120, 210, 140}, 0},
        {0x10, {200, 0, 220, 10}, {300, 0, 320, 10}, 0},
        {0x20, {100, 100, 110, 110}, {100, 100, 110, 110}, 0},
    };
    std::vector<Sized*> kids;
    for (const Row& r : rows) {
        auto* c = new Sized(0, 0);
        c->SetId(r.id);
        d->Add(c);
        c->SetPos(r.design);
        d->SetAnchor(c, r.flags);
        kids.push_back(c);
    }
    auto* loose = new Sized(0, 0);
    d->Add(loose);
    loose->SetPos(UIRect(1, 1, 2, 2));
    host.manager.AttachRoot(d);
    d->SetPos(UIRect(0, 0, 300, 200));
    EXPECT_EQ(d->GetDesignExtent(), UIRect(0, 0, 300, 200));
    d->SetPos(UIRect(0, 0, 400, 260));
    for (size_t i = 0; i < kids.size(); ++i)
        EXPECT_EQ(kids[i]->GetPos(), rows[i].expect) << "anchor " << rows[i].flags;
    EXPECT_EQ(loose->GetPos(), UIRect(1, 1, 2, 2));  // no anchor: not moved
    // Re-anchoring records the current rectangle in design coordinates.
    d->SetAnchor(kids[1], 0x01 | 0x02);
    d->SetPos(UIRect(0, 0, 300, 200));
    EXPECT_EQ(kids[1]->GetPos(), UIRect(350, 220, 390, 250));
    d->RemoveAnchor(kids[1]);
    d->SetPos(UIRect(0, 0, 500, 500));
    EXPECT_EQ(kids[1]->GetPos(), UIRect(350, 220, 390, 250));
    EXPECT_EQ(d->GetInterfaceByName(u"DialogLayout"), d);
    EXPECT_NE(d->GetInterfaceByName(u"Container"), nullptr);

    // Measuring a fresh layout anchors its children left and top and takes their box.
    CUIDialogLayout fresh;
    auto* only = new Sized(0, 0);
    fresh.Add(only);
    only->SetPos(UIRect(20, 30, 120, 90));
    EXPECT_EQ(fresh.MeasureSize(UISize()), UISize(100, 60));
}

TEST_F(Layout, DialogBackgroundPartsAndMaskRegion) {
    // The background: white, then a stretched blue band anchored to the top edges, and a
    // red badge at its natural size anchored to the bottom right.
    GpBitmap* blue = MakeBitmap(4, 4, [](int, int) { return 0xFF2B7CF6u; });
    GpBitmap* red = MakeBitmap(10, 10, [](int, int) { return 0xFFFF0000u; });
    auto* d = new CUIDialogLayout;
    host.manager.AttachRoot(d);
    d->SetPos(UIRect(0, 0, 300, 200));
    d->AddBackgroundImage(DrawInfo(blue), UIRect(0, 0, 300, 40), UIREF_LEFT | UIREF_TOP | UIREF_RIGHT,
                          UIBK_STRETCH);
    d->AddBackgroundImage(DrawInfo(red), UIRect(280, 180, 290, 190), UIREF_RIGHT | UIREF_BOTTOM,
                          UIBK_NATURAL);
    UIBkImageInfo whole;
    whole.pImage = red;
    whole.nDrawStyle = UIBK_TILE;
    whole.nRefPos = 0;
    EXPECT_TRUE(d->SetBkImageInfo(u"bkimage", whole));
    EXPECT_EQ(d->GetBackgroundCount(), 3);
    EXPECT_TRUE(d->SetBackgroundRect(red, UIRect(0, 0, 0, 0)));  // the badge part no longer draws
    EXPECT_FALSE(d->SetBackgroundRect(reinterpret_cast<GpBitmap*>(0x10), UIRect()));
    d->ClearBackgroundImages();
    EXPECT_EQ(d->GetBackgroundCount(), 0);
    d->AddBackgroundImage(DrawInfo(blue), UIRect(0, 0, 300, 40), UIREF_LEFT | UIREF_TOP | UIREF_RIGHT,
                          UIBK_STRETCH);
    d->AddBackgroundImage(DrawInfo(red), UIRect(280, 180, 290, 190), UIREF_RIGHT | UIREF_BOTTOM,
                          UIBK_NATURAL);
    tagTUIColorInfo bk;
    bk.crColor = RGB(246, 247, 249);
    EXPECT_TRUE(d->SetColorInfo(u"bkcolor", bk));
    MoveWindow(host, 0, 0, 400, 260, TRUE);
    host.ShowWindow();
    Pump();
    const vesk::gdi::Surface* s = vesk::windows::WindowSurface(host);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->at(390, 20) & 0xFFFFFF, 0x2B7CF6u);
    EXPECT_EQ(s->at(200, 100) & 0xFFFFFF, 0xF6F7F9u);
    EXPECT_EQ(s->at(385, 245) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(s->at(285, 185) & 0xFFFFFF, 0xF6F7F9u);

    // The mask: black corners of a 20 x 20 image, stretched as a nine-grid over 100 x 50.
    GpBitmap* mask =
        MakeBitmap(20, 20, [](int x, int y) { return (x < 3 && y < 3) ? 0xFF000000u : 0xFFFFFFFFu; });
    EXPECT_EQ(d->BuildMaskRegion(), nullptr);  // no mask yet
    UIBkImageInfo m;
    m.pImage = mask;
    m.rcDest = RECT{0, 0, 100, 50};
    m.rcStyleBox = RECT{5, 5, 5, 5};
    EXPECT_TRUE(d->SetBkImageInfo(u"maskrgn", m));
    HRGN rgn = d->BuildMaskRegion();
    ASSERT_NE(rgn, nullptr);
    EXPECT_FALSE(PtInRegion(rgn, 1, 1));
    EXPECT_TRUE(PtInRegion(rgn, 4, 1));
    EXPECT_TRUE(PtInRegion(rgn, 99, 49));
    EXPECT_FALSE(PtInRegion(rgn, 100, 10));
    DeleteObject(rgn);
    m.rcDest = RECT{0, 0, 20, 20};  // the image itself
    d->SetBkImageInfo(u"shadow", m);
    rgn = d->BuildMaskRegion();
    ASSERT_NE(rgn, nullptr);
    EXPECT_FALSE(PtInRegion(rgn, 2, 2));
    EXPECT_TRUE(PtInRegion(rgn, 3, 2));
    DeleteObject(rgn);
    host.manager.AttachRoot(nullptr);
    for (GpBitmap* b : {blue, red, mask}) GdipDisposeImage(b);
}

TEST_F(Layout, GroupsFrameTheirChildrenAndReportTheirSize) {
    auto* g = new CUIGroup;
    auto* inside = new Sized(0, 0);
    g->Add(inside);
    inside->SetPos(UIRect(30, 40, 60, 70));
    host.manager.AttachRoot(g);
    g->SetPos(UIRect(10, 10, 210, 110));
    EXPECT_EQ(inside->GetPos(), UIRect(30, 40, 60, 70));  // not moved
    bool sized = false;
    for (auto& [who, n] : Log().notes)
        sized |= who == "host" && n.Type == UINOTIFY_GROUPSIZE && n.lParam == ((100 << 16) | 200);
    EXPECT_TRUE(sized);
    PixelCanvas canvas(220, 120);
    GpBitmap* frame = MakeBitmap(9, 9, [](int x, int y) {
        return (x == 0 || y == 0 || x == 8 || y == 8) ? 0xFF808080u : 0x00000000u;
    });
    g->SetImage(DrawInfo(frame), UIDRAW_STYLEBOX);
    g->Paint(canvas.dc(), UIRect(0, 0, 220, 120));
    EXPECT_TRUE(IsRectEmpty(&static_cast<const RECT&>(g->GetCaptionRect())));
    EXPECT_EQ(canvas.rgb(100, 10), 0x808080u);  // no caption: the frame starts at the top
    g->SetText(u"同步选项");
    PixelCanvas captioned(220, 120);
    g->Paint(captioned.dc(), UIRect(0, 0, 220, 120));
    UIRect cap = g->GetCaptionRect();
    EXPECT_EQ(cap.left, 20);
    EXPECT_GT(cap.bottom, cap.top);
    EXPECT_EQ(captioned.rgb(cap.right + 5, 10 + cap.GetHeight() / 2), 0x808080u);  // the frame moved down
    EXPECT_NE(captioned.rgb(cap.left + 1, 10 + cap.GetHeight() / 2), 0x808080u);   // the caption cuts it
    // With both mouse flags the group answers hit tests for itself.
    g->SetSendMouseEvent(true);
    g->SetSendDropDownEvent(true);
    host.ShowWindow();
    Pump();
    EXPECT_EQ(host.manager.FindControlAt(POINT{40, 50}), g);
    host.manager.AttachRoot(nullptr);
    GdipDisposeImage(frame);
}

}  // namespace
