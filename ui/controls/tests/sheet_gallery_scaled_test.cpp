// Page sheets and tag chips with the skin's images, in one window, at 1.0, 1.5 and 2.0
// (gallery/ui_controls_sheets_<scale>x.png), one scale per process: a settings sheet with
// its tabs in a column (one tab hot) and check boxes on its first page; an options sheet
// with tabs along the top that fit their captions; the sync-details sheet with two tabs
// sharing its width and the transfer on its first page; and a tag page whose chips wrap
// into rows.
#include <gtest/gtest.h>

#include "platform/gdi/compositor.h"
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_page_sheet.h"
#include "ui/controls/ui_progress.h"
#include "ui/controls/ui_tag.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr COLORREF kInk = RGB(0x1F, 0x23, 0x29), kBody = RGB(0x4E, 0x59, 0x69),
                   kMuted = RGB(0x8F, 0x95, 0x9E);
constexpr COLORREF kFaint = RGB(0xC2, 0xC6, 0xCC), kAccent = RGB(0x2B, 0x7C, 0xF6);

// Takes the size in design units and scales it here, so callers pass 12 or 13 at each scale;
// colour and weight go through unchanged.
UIFontInfo Font(int size, COLORREF colour, bool bold = false) {
    UIFontInfo f;
    f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(size);
    f.crColor = colour;
    f.bBold = bold;
    return f;
}

// A white card: the skin's shadowed panel drawn around the rectangle.
class Card : public CUIControl {
public:
    // Keeps its own copy of the draw info, so later changes to the fixture's `panel` don't reach a
    // card already made. The stretch borders must therefore be set before the first Panel call.
    explicit Card(const UIImageDrawInfo& panel) : panel_(panel) {}
    const WCHAR* GetClassName() const override { return u"CardUI"; }
    // Ignores the space on offer, because the card's rectangle comes from Place and not from a
    // layout pass.
    UISize MeasureSize(UISize) override { return UISize(); }
    // Draws past the control's own rectangle: 12 design pixels left and right, 8 above and 16
    // below, which leaves room for the shadow in the image. At 1.5 that is 18, 12 and 24 pixels.
    void Paint(HDC hdc, const RECT&) override {
        const RECT& r = m_rcItem;
        UIRender::DrawImageFrameOnDC(hdc, r.left - S(12), r.top - S(8), r.right + S(12), r.bottom + S(16),
                                     panel_, 0, UIDRAW_STYLEBOX);
    }

private:
    UIImageDrawInfo panel_;
};

// The helpers take design pixels and scale them with S. They read `root` and the shared images
// when called, so the test body fills those members first and then builds the sheets.
class SheetGallery : public GalleryTest {
protected:
    // Loads a skin image as a draw info with the same scaled stretch border on all four sides.
    // Callers that need uneven borders overwrite the nStyle fields afterwards, already scaled.
    UIImageDrawInfo Image(const char* key, int frames = 1, int border = 0) {
        GpBitmap* b = Skin(key);
        // With no bitmap the caller gets a default draw info, and DrawInfo is not reached with a
        // null pointer.
        if (!b) return UIImageDrawInfo();
        UIImageDrawInfo info = DrawInfo(b, frames);
        info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = S(border);
        return info;
    }
    // A plain fill, with a hairline along the top when `line` is not 0.
    UIImageDrawInfo Fill(ARGB colour, ARGB line = 0) {
        GpBitmap* b = MakeBitmap(8, 8, [=](int, int y) { return y == 0 && line ? line : colour; });
        // The returned info refers to this bitmap after the function ends, so it goes into the
        // fixture's list and is not disposed of here.
        images.push_back(b);
        UIImageDrawInfo info = DrawInfo(b);
        // Fixes the hairline row as a top border so that it isn't stretched with the fill. The 1
        // is not passed through S, so the line stays one pixel thick at 2.0 as well.
        info.nStyleTop = line ? 1 : 0;
        return info;
    }
    template <class T>
    T* Place(T* control, int l, int t, int r, int b) {
        // Needs `root` to exist. The four numbers are edges, not a width and height, and the
        // control comes back with its own type for further setup.
        root->Add(control);
        control->SetPos(UIRect(S(l), S(t), S(r), S(b)));
        return control;
    }
    // Called before the sheet itself is placed, so the card stands ahead of the sheet among the
    // root's children. The heading takes a strip 22 high that ends 8 above the panel.
    void Panel(const WCHAR* heading, int l, int t, int r, int b) {
        Place(new GalleryCaption(heading, kInk, 14, true), l, t - 30, r, t - 8);
        Place(new Card(panel), l - 1, t - 1, r + 1, b + 1);  // the card's edge just outside
    }
    static void Fonts(CUIPageSheet* sheet, int size) {
        sheet->SetStateFonts(Font(size, kBody), Font(size, kInk), Font(size, kAccent), Font(size, kFaint));
    }
    // Text on a page at (x, y) from the page's top-left corner, in design pixels.
    static CUILabel* Text(CUIPageOption* page, const WCHAR* text, int x, int y, int w, int h,
                          const UIFontInfo& font,
                          UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS) {
        // Child rectangles are worked out from the page's position at this moment, so the sheet
        // must have been placed and the page laid out before the call. Moving the page later
        // doesn't change the numbers computed here.
        const UIRect o = page->GetPos();
        CUILabel* label =
            page->CreateLabel(0, o.left + S(x), o.top + S(y), o.left + S(x + w), o.top + S(y + h));
        label->SetFont(font);
        label->SetTextFormat(format);
        label->SetText(text);
        return label;
    }
    CUIButton* Check(CUIPageOption* page, int id, const WCHAR* text, int x, int y, bool checked) {
        const UIRect o = page->GetPos();
        // The box is 330 by 20 whatever the caption's length, so a longer text has to be checked
        // against the page's width.
        CUIButton* box =
            page->CreateButton(id, o.left + S(x), o.top + S(y), o.left + S(x + 330), o.top + S(y + 20));
        box->SetButtonType(UIBUTTON_CHECKBOX);
        box->SetIcon(check, UIDRAW_LEFTMIDDLE);
        const UIFontInfo f = Font(12, kInk);
        // The first three states share one font; just the fourth differs, in the faint colour.
        // Field and Push do the same.
        box->SetStateFonts(f, f, f, Font(12, kFaint));
        box->SetText(text);
        box->SetCheck(checked);
        return box;
    }
    CUIEdit* Field(CUIPageOption* page, int id, const WCHAR* text, int x, int y, int w) {
        const UIRect o = page->GetPos();
        CUIEdit* edit =
            page->CreateEdit(id, o.left + S(x), o.top + S(y), o.left + S(x + w), o.top + S(y + 30));
        // Passes the bare bitmap with its three frames and 6-pixel borders, so the border values
        // stored in `field` play no part.
        edit->SetImage(field.pImage, 3, S(6), S(6), S(6), S(6));
        edit->SetEditMargin(S(10), S(10));
        const UIFontInfo f = Font(12, kInk);
        edit->SetStateFonts(f, f, f, Font(12, kFaint));
        edit->SetText(text);
        return edit;
    }
    CUIButton* Push(CUIPageOption* page, int id, const WCHAR* text, int x, int y, int w) {
        const UIRect o = page->GetPos();
        CUIButton* b =
            page->CreateButton(id, o.left + S(x), o.top + S(y), o.left + S(x + w), o.top + S(y + 30));
        b->SetImageInfo(light);
        const UIFontInfo f = Font(12, kBody);
        b->SetStateFonts(f, f, f, Font(12, kFaint));
        b->SetText(text);
        return b;
    }

    CUIDialogLayout* root = nullptr;
    // Loaded at the start of the test; Panel, Check, Field and Push read them when called, so they
    // must be set before the first sheet is built.
    UIImageDrawInfo panel, check, radio, field, light;
};

TEST_P(SheetGallery, SheetsAndTagChips) {
    root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(0xF2, 0xF4, 0xF7);
    root->SetColorInfo(u"bkcolor", bk);
    panel = Image("sync_set\\box_bg.png");
    // Each border is 8 larger than the card's overhang on that side: 20 against 12 at the sides,
    // 16 against 8 on top, 24 against 16 below. The unstretched corners thus reach 8 design pixels
    // into the card.
    panel.nStyleLeft = panel.nStyleRight = S(20);
    panel.nStyleTop = S(16);
    panel.nStyleBottom = S(24);
    check = Image("setting\\checkbox.png", 8);
    radio = Image("setting\\radiobox.png", 8);
    field = Image("edit_common.png", 3);
    light = Image("btn_common_light.png", 4, 6);
    const UIImageDrawInfo pageTabs = Image("sync_stateinfo\\table_bg.png", 3);

    // 1. Settings: tabs in a column on a grey band, as the settings window has them.
    Panel(u"设置中心", 24, 52, 536, 372);
    auto* settings = Place(new CUIPageSheetV, 24, 52, 536, 372);
    settings->SetInset(1, 1);
    settings->SetButtonSize(S(120), S(36));
    settings->SetLeftOffset(S(12));
    settings->SetButtonSpace(0);
    settings->SetButtonBkPadding(0);
    settings->SetTextFormat(0x8025);
    settings->SetButtonImages(Image("setting\\btn_common_tab.png", 4), nullptr);
    settings->SetBoxBkImage(Fill(0xFFF7F8FAu));
    Fonts(settings, 13);
    const WCHAR* const settingsTabs[] = {u"常规", u"帐号", u"网络", u"高级", u"安全"};
    // Page ids run from 3 to 7, clear of the controls' ids 10 to 14 below. SelectItem and
    // GetItemAt take the index from 0, not the id.
    for (int i = 0; i < 5; ++i) ASSERT_NE(settings->AddPage(3 + i, settingsTabs[i]), nullptr);
    ASSERT_TRUE(settings->SelectItem(0));
    // The cast is unchecked and relies on item 0 being the page that the first AddPage made.
    CUIPageOption* general = static_cast<CUIPageOption*>(settings->GetItemAt(0));
    Text(general, u"启动", 24, 12, 200, 22, Font(13, kInk, true));
    Check(general, 10, u"开机时自动启动云盘", 24, 44, true);
    Check(general, 11, u"开启免打扰模式（自动关闭弹出消息框）", 24, 76, false);
    Check(general, 12, u"显示文件同步状态图标", 24, 108, true);
    Text(general, u"同步目录", 24, 148, 200, 22, Font(13, kInk, true));
    Field(general, 13, u"/home/lin/Vesk云盘", 24, 180, 236);
    Push(general, 14, u"更改目录", 272, 180, 88);
    Text(general, u"更改后，已同步的文件将移动到新目录", 24, 218, 340, 20, Font(12, kMuted));

    // 2. Options: tabs along the top that fit their captions, over a box with a hairline.
    Panel(u"传输选项", 568, 52, 1016, 372);
    auto* options = Place(new CUIPageSheet, 568, 52, 1016, 372);
    options->SetButtonImages(pageTabs, nullptr);
    options->SetButtonSpace(0);
    options->SetLeftOffset(S(8));
    // No button size is set for this sheet; the tab widths come from the captions and this
    // padding, which the width comparison near the end checks.
    options->SetButtonBkPadding(S(32));
    options->SetImageInfo(u"box", Fill(0xFFFFFFFFu, 0xFFE6E8EBu));
    Fonts(options, 13);
    const WCHAR* const optionTabs[] = {u"上传", u"下载", u"网络代理", u"关于"};
    for (int i = 0; i < 4; ++i) ASSERT_NE(options->AddPage(20 + i, optionTabs[i]), nullptr);
    ASSERT_TRUE(options->SelectItem(0));
    CUIPageOption* upload = static_cast<CUIPageOption*>(options->GetItemAt(0));
    Text(upload, u"上传速度", 16, 8, 200, 22, Font(13, kInk, true));
    const UIRect o = upload->GetPos();
    const WCHAR* const speeds[] = {u"不限速", u"限制为"};
    for (int i = 0; i < 2; ++i) {
        CUIButton* r = upload->CreateButton(30 + i, o.left + S(16), o.top + S(40 + 34 * i), o.left + S(126),
                                            o.top + S(64 + 34 * i));
        r->SetButtonType(UIBUTTON_RADIO);
        // The range covers both radio ids, 30 and 31, and leaves out the field 32 and the check
        // box 33.
        r->SetGroupRange(30, 31);
        r->SetIcon(radio, UIDRAW_LEFTMIDDLE);
        const UIFontInfo f = Font(12, kInk);
        r->SetStateFonts(f, f, f, Font(12, kFaint));
        r->SetText(speeds[i]);
        r->SetCheck(i == 1);
    }
    Field(upload, 32, u"512", 96, 70, 96);
    // Lines up with the field beside it: the field spans 70 to 100 and this label 74 to 96, both
    // centred on 85.
    Text(upload, u"KB/s", 200, 74, 60, 22, Font(12, kBody));
    Check(upload, 33, u"上传前压缩小文件", 16, 124, true);
    Text(upload, u"限速只作用于本机，不影响其他设备的同步", 16, 160, 380, 20, Font(12, kMuted));

    // 3. Sync details: two tabs sharing the width, 40 high, 16-pixel captions.
    Panel(u"同步详情", 24, 444, 536, 700);
    auto* details = Place(new CUIPageSheetForSyncDetailedInfo, 24, 444, 536, 700);
    details->SetInsetRect(0, 0, 0, 0);
    // Half of the sheet's width, 536 - 24 = 512, divided after scaling: at 1.5 it is 768 / 2 =
    // 384. With no offset or spacing, two such tabs fill the sheet exactly.
    details->SetButtonSize(S(512) / 2, S(40));
    details->SetLeftOffset(0);
    details->SetButtonSpace(0);
    details->SetButtonBkPadding(0);
    details->SetButtonImages(pageTabs, nullptr);
    Fonts(details, 16);
    ASSERT_NE(details->AddPage(5003, u"正在同步"), nullptr);
    ASSERT_NE(details->AddPage(5004, u"同步完成"), nullptr);
    ASSERT_TRUE(details->SelectPageById(5003));
    // Lays the sheet out now, because the page's rectangle is read just below and each child's
    // position is computed from it.
    details->UpdateLayout();
    CUIPageOption* syncing = static_cast<CUIPageOption*>(details->GetItemAt(0));
    const UIRect sp = syncing->GetPos();
    CUIImage* transfer =
        syncing->CreateImage(5006, sp.left + S(24), sp.top + S(20), sp.left + S(46), sp.top + S(42));
    transfer->SetImage(Skin("sync_stateinfo\\icon_transfer.png"));
    Text(syncing, u"正在同步 12 个文件，剩余约 3 分钟", 54, 20, 400, 22, Font(16, kInk, true));
    CUIProgressBar* overall =
        syncing->CreateProgressBar(5008, sp.left + S(54), sp.top + S(46), sp.left + S(484), sp.top + S(50));
    UIImageDrawInfo bar = Image("sync_stateinfo\\prg_detail_info_big.png", 2);
    bar.nStyleLeft = bar.nStyleRight = S(3);
    overall->SetProgressImage(bar);
    // With one number this sets the bar's progress value; its rectangle was given to
    // CreateProgressBar.
    overall->SetPos(62);
    struct Row {
        const char* icon;
        const WCHAR* name;
        const WCHAR* state;
    } rows[] = {
        {"sync_stateinfo\\uploadding.png", u"2026 年度预算（终稿）.xlsx", u"上传中 72%"},
        {"sync_stateinfo\\download.png", u"产品发布会.pptx", u"下载中 35%"},
        {"sync_stateinfo\\wait.png", u"设计稿/首页改版 v3.sketch", u"等待中"},
        {"sync_stateinfo\\error.png", u"合同扫描件.pdf", u"失败，将自动重试"},
    };
    // Rows are 34 apart and 32 high, so they start at 72, 106, 140 and 174. The 24-pixel icon sits
    // 4 below the row's top, which centres it, and the state text ends at 484, level with the
    // progress bar.
    for (int i = 0; i < 4; ++i) {
        const int y = 72 + 34 * i;
        CUIImage* icon =
            syncing->CreateImage(0, sp.left + S(24), sp.top + S(y + 4), sp.left + S(48), sp.top + S(y + 28));
        icon->SetImage(Skin(rows[i].icon));
        Text(syncing, rows[i].name, 58, y, 280, 32, Font(12, kInk));
        Text(syncing, rows[i].state, 340, y, 144, 32, Font(12, i == 3 ? RGB(0xE5, 0x48, 0x4D) : kMuted),
             DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }

    // 4. Tag chips that wrap into rows, as the excluded-formats window shows them.
    Panel(u"不同步的文件格式", 568, 444, 1016, 700);
    auto* heading = Place(new CUILabel, 592, 460, 992, 484);
    heading->SetFont(Font(13, kInk, true));
    heading->SetText(u"设置后本机将不会再同步这些文件格式");
    auto* tags = Place(new CUITagPage, 592, 496, 992, 634);
    // A pill: round ends, a centre band that stretches.
    UIImageDrawInfo chipImage = Image("setting\\rulerwnd_labeltag_bg.png", 1, 12);
    // Image set all four borders to 12; top and bottom are cut to 11 here, while the round ends
    // keep 12.
    chipImage.nStyleTop = chipImage.nStyleBottom = S(11);
    tags->SetTagImage(chipImage);
    tags->SetTagCloseImage(Image("setting\\rulerwnd_labeltag_close.png"));
    tags->SetScrollBarImage(Skin("list_scroll_v_1.png"));
    const UIFontInfo chipFont = Font(12, kBody);
    tags->SetTagFonts(chipFont, chipFont, chipFont, Font(12, kFaint));
    // The chips get the same scaled size as `chipFont`; change both together.
    const float size = static_cast<float>(CUIDpiScale::GetInstance().ScaleFontSize(12));
    const WCHAR* const formats[] = {u".exe", u".rar", u".zip",    u".rmvb", u".mov",       u".iso", u".pdf",
                                    u".tmp", u".psd", u".sketch", u".heic", u"~$临时文件", u".log", u".bak"};
    // All fourteen texts differ, so each must give a chip; a failure prints the text as UTF-8.
    for (const WCHAR* f : formats) ASSERT_NE(tags->AddTag(f, size), nullptr) << WideToUtf8(f);
    // Differs from ".zip" in case alone and must be refused, so the page keeps its fourteen chips.
    EXPECT_EQ(tags->AddTag(u".ZIP", size), nullptr);
    auto* hint = Place(new CUILabel, 592, 646, 992, 668);
    hint->SetFont(Font(12, kMuted));
    hint->SetText(u"多个格式间用；分隔，重复的格式自动合并");

    // The panels end at 1016 and 700, which leaves 24 on the right, as on the left, and 28 below.
    const UISize window = CUIDpiScale::GetInstance().ScaleSize(1040, 728);
    TestHost host;
    ASSERT_NE(host.Create(nullptr, u"sheets", WS_POPUP, 0, 0, 0, window.cx, window.cy), nullptr);
    host.manager.AttachRoot(root);
    host.ShowWindow();
    // Lets the window handle its pending messages before the tab and chip rectangles are read.
    Pump();

    // The tabs as the window shows them.
    ASSERT_EQ(settings->GetTabCount(), 5);
    EXPECT_EQ(settings->GetTabRect(1).top, settings->GetTabRect(0).bottom);
    ASSERT_EQ(details->GetTabCount(), 2);
    EXPECT_EQ(details->GetTabRect(0).GetWidth(), S(512) / 2);
    EXPECT_EQ(details->GetTabRect(1).right, details->GetPos().right);
    ASSERT_EQ(options->GetTabCount(), 4);
    // Tab 2 has a caption of four characters and tab 0 one of two, so equal widths would mean that
    // the captions were not measured.
    EXPECT_GT(options->GetTabRect(2).GetWidth(), options->GetTabRect(0).GetWidth());
    // The chips wrap: more than one row, every chip inside the page.
    const int firstTop = tags->GetItemAt(0)->GetPos().top;
    // The last chip starting lower than the first proves a second row; the loop below then checks
    // that no chip runs past the right edge.
    const int lastTop = tags->GetItemAt(tags->GetCount() - 1)->GetPos().top;
    EXPECT_GT(lastTop, firstTop);
    for (int i = 0; i < tags->GetCount(); ++i)
        EXPECT_LE(tags->GetItemAt(i)->GetPos().right, tags->GetPos().right);
    // A scroll bar image was set above, yet no bar may appear while the rows fit the page's height
    // of 138.
    EXPECT_EQ(tags->GetScrollBar(), nullptr) << "the rows fit";

    // The mouse over the settings tab "网络".
    const UIRect network = settings->GetTabRect(2);
    // The window stands at (0, 0), so the tab's coordinates serve as pointer coordinates without
    // an offset. The aim is the tab's centre.
    drv::Move(network.left + network.GetWidth() / 2, network.top + network.GetHeight() / 2);
    Pump();
    // An EXPECT, so a failed screenshot still reaches the detach below.
    EXPECT_TRUE(vesk::gdi::Screenshot(host, ScaledFile("ui_controls_sheets")));
    // Detaches the tree while the host is alive; `host` is a local and goes at the end of the
    // test.
    host.manager.AttachRoot(nullptr);
}

// The values are DPI: 96, 144 and 192 over the base of 96 give 1.0, 1.5 and 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, SheetGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
