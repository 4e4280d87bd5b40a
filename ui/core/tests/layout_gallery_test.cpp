// A window built of layouts with the skin's images: a dialog layout with a nine-grid
// background, a scrolled list of rows (vertical layout of horizontal layouts) with the
// skin's scroll bar, and a group box holding a tile layout; at 1.0 and 2.0
// (gallery/ui_core_layouts_<scale>x.png), one scale per process.
#include <gtest/gtest.h>

#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_scrollbar.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// The scale is read at each call, so S gives the right pixels only after SetUp has set the test
// DPI. The cast drops a fraction, though 1.0 and 2.0 leave none.
int S(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Text in a font record, with a fixed width or flexible (0).
class Text : public CUIControl {
public:
    // The width is already in pixels, while the size is unscaled and goes through S here: callers
    // pass S(64) but a plain 12. Passing S(12) would scale the font twice.
    Text(const WCHAR* text, int width, COLORREF color, int size, bool bold = false,
         UINT style = DT_SINGLELINE | DT_VCENTER)
        : width_(width), style_(style) {
        m_sText = text;
        font_.crColor = color;
        font_.nSize = S(size);
        font_.bBold = bold;
    }
    const WCHAR* GetClassName() const override { return u"LabelUI"; }
    UISize MeasureSize(UISize) override { return UISize(width_, 0); }
    void Paint(HDC hdc, const RECT&) override {
        RECT rc = m_rcItem;
        UIRender::DrawTextWithFont(hdc, rc, m_sText, font_, style_ | DT_END_ELLIPSIS, true);
    }

private:
    UIFontInfo font_;
    int width_;
    UINT style_;
};

// An image in a draw mode at a fixed size.
class Picture : public CUIControl {
public:
    Picture(const UIImageDrawInfo& info, int w, int h, int mode = UIDRAW_CENTER)
        : info_(info), w_(w), h_(h), mode_(mode) {}
    const WCHAR* GetClassName() const override { return u"ImageUI"; }
    UISize MeasureSize(UISize) override { return UISize(w_, h_); }
    void Paint(HDC hdc, const RECT&) override {
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, info_,
                                     0, mode_);
    }

private:
    UIImageDrawInfo info_;
    int w_, h_, mode_;
};

// One list row: a horizontal layout with a hairline below and a hover-free plain fill.
class Row : public CUIHorizontalLayout {
public:
    explicit Row(bool shaded) : shaded_(shaded) {}
    UISize MeasureSize(UISize) override { return UISize(0, S(36)); }
    void Paint(HDC hdc, const RECT& rcPaint) override {
        // Fill and line come before the base class paints the children; the other way round the
        // fill would cover them. The line sits at bottom - 1, the last pixel row inside the
        // rectangle.
        UIRender::FillRect(hdc, m_rcItem, shaded_ ? RGB(247, 249, 252) : RGB(255, 255, 255));
        UIRender::DrawLine(hdc, m_pManager, m_rcItem.left, m_rcItem.bottom - 1, m_rcItem.right,
                           m_rcItem.bottom - 1, RGB(235, 237, 241));
        CUIHorizontalLayout::Paint(hdc, rcPaint);
    }

private:
    bool shaded_;
};

class LayoutGallery : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetTestDpi(GetParam()));
    }
    void TearDown() override {
        // The bitmaps can go because the test's own host is out of scope by now. The scale returns
        // to 96 since it is shared by the whole process. gtest also runs this after a skip, with
        // images still empty.
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // The fixture owns the loaded bitmap through images, and the controls only use it. A missing
    // image fails the test but yields an empty info, so the rest is still built.
    UIImageDrawInfo Skin(const char* key) {
        GpBitmap* b = SkinImage(key);
        EXPECT_NE(b, nullptr) << key;
        if (b) images.push_back(b);
        return b ? DrawInfo(b) : UIImageDrawInfo();
    }
    drv::HeadlessSession session;
    std::vector<GpBitmap*> images;
};

TEST_P(LayoutGallery, AScrolledListAndTilesInADialog) {
    const float s = CUIDpiScale::GetInstance().GetScale();
    auto* root = new CUIDialogLayout;
    UIImageDrawInfo frame = Skin("sync_set\\box_bg.png");
    UIImageDrawInfo folder = Skin("sync_set\\icon_folder.png");
    UIImageDrawInfo badgeOk = Skin("update_sts_ok.png");
    UIImageDrawInfo badgeWarn = Skin("update_sts_warning.png");
    UIImageDrawInfo avatar = Skin("ic_paymember.png");
    UIImageDrawInfo scroll = Skin("list_scroll_v.png");
    frame.nStyleLeft = frame.nStyleRight = frame.nStyleTop = frame.nStyleBottom = S(24);

    // The list card and its rows.
    auto* card = new CUIVerticalLayout;
    root->Add(card);
    card->SetPos(UIRect(S(16), S(56), S(356), S(392)));
    // SetAnchor records the control's current rectangle, so SetPos has to come first.
    root->SetAnchor(card, UIANCHOR_LEFT | UIANCHOR_TOP | UIANCHOR_BOTTOM);
    card->SetInsetRect(S(12), S(8), S(12), S(16));
    card->EnableScrollBar(true);
    card->SetImageInfo(u"vscrollimage", scroll);
    const WCHAR* names[] = {u"项目计划.docx", u"2026 年度预算.xlsx", u"产品发布会.pptx", u"设计稿",
                            u"会议纪要.md",   u"客户资料",           u"照片备份",        u"合同扫描件.pdf"};
    const WCHAR* sizes[] = {u"2.4 MB", u"860 KB", u"18.2 MB", u"—", u"12 KB", u"—", u"—", u"3.1 MB"};
    // Twenty-four rows of 36 make 864 against 312 inside the card (336 less the insets of 8 and
    // 16), so the list must overflow and get its bar.
    for (int i = 0; i < 24; ++i) {
        auto* row = new Row(i % 2 == 1);
        row->SetInsetRect(S(8), 0, S(8), 0);
        row->SetChildPadding(S(8));
        row->Add(new Picture(folder, S(24), 0));
        CStdString name;
        name.Format(u"%s", names[i % 8]);
        row->Add(new Text(name, 0, RGB(51, 51, 51), 13));
        row->Add(new Text(sizes[i % 8], S(64), RGB(140, 146, 156), 12, false,
                          DT_SINGLELINE | DT_VCENTER | DT_RIGHT));
        card->Add(row);
    }
    // The frame reaches 12 past the card on the left, right and bottom and 8 above it. It names
    // the same edges as the card's anchor, so both follow a resize together.
    root->AddBackgroundImage(frame, UIRect(S(4), S(48), S(368), S(404)),
                             UIREF_LEFT | UIREF_TOP | UIREF_BOTTOM, UIBK_STYLEBOX);
    auto* title = new Text(u"同步文件夹", 0, RGB(34, 34, 34), 16, true);
    root->Add(title);
    title->SetPos(UIRect(S(20), S(12), S(300), S(44)));

    // A group box of tiles on the right.
    auto* group = new CUIGroup;
    root->Add(group);
    group->SetPos(UIRect(S(372), S(56), S(624), S(300)));
    root->SetAnchor(group, UIANCHOR_RIGHT | UIANCHOR_TOP);
    group->SetText(u"空间与状态");
    UIFontInfo caption;
    caption.nSize = S(13);
    caption.crColor = RGB(90, 98, 110);
    group->SetFontInfo(u"font", caption);
    GpBitmap* hairline = MakeBitmap(9, 9, [](int x, int y) {
        return (x == 0 || y == 0 || x == 8 || y == 8) ? 0xFFD9DDE3u : 0xFFFFFFFFu;
    });
    images.push_back(hairline);
    group->SetImage(DrawInfo(hairline), UIDRAW_STYLEBOX);
    auto* tiles = new CUITileLayout;
    group->Add(tiles);
    tiles->SetPos(UIRect(S(380), S(84), S(616), S(292)));
    // badgeOk appears twice, but its bitmap is in images once and is therefore freed once.
    for (const UIImageDrawInfo& info : {badgeOk, badgeWarn, avatar, badgeOk})
        tiles->Add(new Picture(info, 0, S(88), UIDRAW_FIT));
    // The same rectangle again: a layout places its children in SetPos, and the call above had
    // none to place yet.
    tiles->SetPos(UIRect(S(380), S(84), S(616), S(292)));

    TestHost host;
    UISize size = CUIDpiScale::GetInstance().ScaleSize(640, 412);
    ASSERT_NE(host.Create(nullptr, u"layouts", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    tagTUIColorInfo bk;
    bk.crColor = RGB(242, 244, 247);
    root->SetColorInfo(u"bkcolor", bk);
    host.manager.AttachRoot(root);
    host.ShowWindow();
    Pump();
    ASSERT_NE(card->GetScrollBar(), nullptr);
    EXPECT_EQ(card->GetScrollBar()->GetPartSize().cx, S(12));
    // The position is within range, as 864 - 312 leaves 552 to scroll. At 150 four rows (144) are
    // gone and the fifth is cut by 6, so the screenshot shows a clipped row at the top.
    card->SetScrollPos(S(150));
    Pump();
    EXPECT_EQ(card->GetScrollPos(), S(150));
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    // The point lies right of the card's frame and below the group box, so only the root's colour
    // shows. RGB(242, 244, 247) reads as F2F4F7 here, red first, and the mask drops the top byte.
    EXPECT_EQ(surface->at(S(630), S(405)) & 0xFFFFFF, 0xF2F4F7u);
    EXPECT_TRUE(vesk::gdi::Screenshot(
        host, GalleryFile(s > 1.5f ? "ui_core_layouts_2x.png" : "ui_core_layouts_1x.png")));
    // The tree is detached while its bitmaps still exist; TearDown disposes of them afterwards.
    host.manager.AttachRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, LayoutGallery, ::testing::Values(96u, 192u));

}  // namespace
