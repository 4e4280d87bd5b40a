// The labels and buttons with the skin's images in every state, in one window, at 1.0,
// 1.5 and 2.0 (gallery/ui_controls_basic_<scale>x.png), one scale per process.
#include <gtest/gtest.h>

#include "platform/gdi/compositor.h"
#include "platform/text/text.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_label.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// The scale is read afresh on each call, so a size worked out before SetUp has switched the DPI
// would be wrong. That is why the fonts and rectangles are built inside the test body and not as
// constants.
float Sc() {
    return CUIDpiScale::GetInstance().GetScale();
}
// The cast cuts the fraction off: at 1.5 a length of 5 gives 7, not 8.
int S(int v) {
    return static_cast<int>(v * Sc());
}

// Callers pass the unscaled font size and it is scaled here, just as S does for lengths. Passing
// an already scaled size would enlarge the text twice.
UIFontInfo Font(int size, COLORREF color, bool bold = false, bool underline = false) {
    UIFontInfo f;
    f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(size);
    f.crColor = color;
    f.bBold = bold;
    f.bUnderline = underline;
    return f;
}

const COLORREF kInk = RGB(0x1F, 0x23, 0x29);
const COLORREF kMuted = RGB(0x8F, 0x95, 0x9E);
const COLORREF kAccent = RGB(0x2B, 0x7C, 0xF6);

class BasicGallery : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        // Skipping leaves SetUp before the DPI is touched, yet TearDown still runs. It then finds
        // an empty image list and sets 96 DPI again, which does no harm.
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetTestDpi(GetParam()));
    }
    // The window is a local of the test body and is gone by now, so nothing paints from the images
    // when they are disposed. The DPI and display configuration outlive the fixture and have to be
    // put back.
    void TearDown() override {
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // The bitmap is handed to `images`, which keeps it until TearDown, and the returned info
    // merely refers to it. A missing image fails the test but yields an empty info, so the
    // remaining controls are still built. `border` is unscaled and applies to all four sides: 6
    // becomes 9 at 1.5.
    UIImageDrawInfo Skin(const char* key, int frames, int border = 0) {
        GpBitmap* b = SkinImage(key);
        EXPECT_NE(b, nullptr) << key;
        if (!b) return UIImageDrawInfo();
        images.push_back(b);
        UIImageDrawInfo info = DrawInfo(b, frames);
        info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = S(border);
        return info;
    }
    template <class T>
    T* Place(T* control, int x, int y, int w, int h) {
        root->Add(control);
        // The right and bottom edges are scaled from their absolute position, not as S(x) + S(w).
        // Neighbours that share an edge therefore round to the same pixel: with x = 1 and w = 1 at
        // 1.5 the edge is S(2) = 3, while the separate sums would give 2.
        control->SetPos(UIRect(S(x), S(y), S(x + w), S(y + h)));
        return control;
    }
    CUILabel* Caption(const WCHAR* text, int x, int y, int w, int size = 12, COLORREF color = kMuted,
                      bool bold = false) {
        auto* label = Place(new CUILabel, x, y, w, 22);
        label->SetFont(Font(size, color, bold));
        label->SetText(text);
        return label;
    }
    CUIButton* Push(const WCHAR* text, const UIImageDrawInfo& face, COLORREF ink, int x, int y, int w = 88) {
        auto* b = Place(new CUIButton, x, y, w, 32);
        b->SetImageInfo(face);
        UIFontInfo f = Font(13, ink);
        // The fourth font is the disabled one. White text on a dark face stays white when
        // disabled, while other inks turn grey.
        UIFontInfo off = Font(13, ink == RGB(255, 255, 255) ? ink : RGB(0xC2, 0xC6, 0xCC));
        b->SetStateFonts(f, f, f, off);
        b->SetText(text);
        return b;
    }
    CUIButton* Choice(int type, const WCHAR* text, const UIImageDrawInfo& icon, int x, int y) {
        auto* b = Place(new CUIButton, x, y, 120, 24);
        b->SetButtonType(type);
        b->SetIcon(icon, UIDRAW_LEFTMIDDLE);
        UIFontInfo f = Font(13, kInk);
        b->SetStateFonts(f, f, f, Font(13, RGB(0xC2, 0xC6, 0xCC)));
        b->SetText(text);
        return b;
    }

    drv::HeadlessSession session;
    std::vector<GpBitmap*> images;
    // Created by the test body, since its children need the scale that SetUp selects. Place adds
    // to it, so it must be set before the first control is placed.
    CUIDialogLayout* root = nullptr;
};

// The whole tree is built before there is a window. Then the window is created and the root
// attached, the text-sized button is measured, the window is shown, real input sets the last two
// states, and the picture is taken. The order matters, because measuring needs the window and the
// clicks need the final layout.
TEST_P(BasicGallery, LabelsAndButtonsInEveryState) {
    root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(255, 255, 255);
    root->SetColorInfo(u"bkcolor", bk);
    // Four frames cover normal, hot, pushed and disabled; the strips of eight add the same four
    // for the checked state. A wrong count would cut the strip at the wrong places.
    const UIImageDrawInfo dark = Skin("btn_common_dark.png", 4, 6);
    const UIImageDrawInfo light = Skin("btn_common_light.png", 4, 6);
    const UIImageDrawInfo check = Skin("setting\\checkbox.png", 8);
    const UIImageDrawInfo radio = Skin("setting\\radiobox.png", 8);
    const UIImageDrawInfo tab = Skin("setting\\btn_common_tab.png", 4, 4);
    const UIImageDrawInfo close = Skin("btn_common_close.png", 4);
    const UIImageDrawInfo arrow = Skin("sync_set\\combo_arrow.png", 4);
    const UIImageDrawInfo plus = Skin("setting\\btn_add_icon.png", 4);
    const UIImageDrawInfo addBg = Skin("setting\\btn_add_bg.png", 4, 6);
    const UIImageDrawInfo ok = Skin("cloudbar\\wancheng.png", 1);
    const UIImageDrawInfo warn = Skin("cloudbar\\yichang.png", 1);
    const UIImageDrawInfo pause = Skin("cloudbar\\zanting.png", 1);
    const UIImageDrawInfo folder = Skin("sync_set\\icon_folder.png", 1);

    Caption(u"按钮与标签", 20, 14, 300, 16, kInk, true);
    auto* closeButton = Place(new CUIButton, 616, 12, 24, 24);
    closeButton->SetImageInfo(close);

    // Push buttons: normal, hot, pushed, disabled; primary and secondary.
    const WCHAR* states[] = {u"普通", u"悬停", u"按下", u"禁用"};
    // A step of 104 leaves 16 between buttons 88 wide, and the buttons below use the same step, so
    // each caption stands over its column.
    for (int i = 0; i < 4; ++i) Caption(states[i], 20 + 104 * i, 46, 88, 12);
    for (int row = 0; row < 2; ++row) {
        const int y = 68 + row * 44;
        for (int i = 0; i < 4; ++i) {
            CUIButton* b = row == 0 ? Push(u"确定", dark, RGB(255, 255, 255), 20 + 104 * i, y)
                                    : Push(u"取消", light, RGB(0x4E, 0x59, 0x69), 20 + 104 * i, y);
            // The states are set in code because the one pointer could hover or press a single
            // button at a time. Column 0 is left as it is.
            if (i == 1) b->SetHighlight(true);
            if (i == 2) b->SetStateFlag();
            if (i == 3) b->SetEnabled(false);
        }
    }
    // A split button with its drop-down arrow, an icon button and text-sized buttons.
    auto* split = Push(u"上传", light, kInk, 440, 68, 104);
    split->SetDropDownImage(arrow);
    // These rectangles count from the button's own corner and do not pass through Place, so they
    // are scaled here. The text ends at 80 where the arrow part begins, and neither reaches the
    // button's width of 104.
    split->SetDropDownRect(S(80), 0, S(96), S(32));
    split->SetTextRect(0, 0, S(80), S(32));
    split->SetAttribute(u"showdropdownalway", u"true");
    auto* add = Place(new CUIButton, 560, 68, 64, 28);
    add->SetImageInfo(addBg);
    add->SetIcon(plus, UIDRAW_LEFTMIDDLE);
    add->SetIconRect(S(10), 0, S(24), S(28));
    add->SetTextRect(S(26), 0, S(60), S(28));
    add->SetStateFonts(Font(12, kAccent), Font(12, kAccent), Font(12, kAccent), Font(12, kMuted));
    add->SetText(u"添加");
    // The width of 10 is a placeholder that is replaced once the button can be measured.
    auto* fitted = Place(new CUIAutoFixedButton, 440, 112, 10, 32);
    fitted->SetImageInfo(light);
    fitted->SetAttribute(u"xpadding", u"16,16");
    UIFontInfo fittedFont = Font(13, kInk);
    fitted->SetStateFonts(fittedFont, fittedFont, fittedFont, fittedFont);
    fitted->SetText(u"按文字宽度");

    // Check boxes and radio buttons: off, hot, on, on and disabled.
    const WCHAR* boxes[] = {u"开机启动", u"悬停状态", u"已选中", u"已选中禁用"};
    for (int i = 0; i < 4; ++i) {
        CUIButton* b = Choice(UIBUTTON_CHECKBOX, boxes[i], check, 20 + 150 * i, 168);
        CUIButton* r =
            Choice(UIBUTTON_RADIO, i < 2 ? u"仅 Wi-Fi 同步" : u"任何网络", radio, 20 + 150 * i, 200);
        // The states add up: column 3 is both checked and disabled. The radio buttons have no
        // group range, so checking the one in column 3 leaves column 2 checked.
        for (CUIButton* c : {b, r}) {
            if (i == 1) c->SetHighlight(true);
            if (i >= 2) c->SetCheck(true);
            if (i == 3) c->SetEnabled(false);
        }
    }
    // Tabs: one group, the second selected, the third hot.
    const WCHAR* tabs[] = {u"常规设置", u"同步设置", u"网络设置"};
    CUIButton* tabButtons[3];
    for (int i = 0; i < 3; ++i) {
        CUIButton* t = Place(new CUIButton, 20 + 124 * i, 240, 120, 36);
        // The id, the name and the inclusive range 300 to 302 belong together. A tab added here
        // needs all three, and the range widened in every member.
        t->SetId(300 + i);
        t->SetName(AsciiToWide(std::to_string(300 + i)).c_str());
        t->SetButtonType(UIBUTTON_TAB);
        t->SetGroupRange(300, 302);
        t->SetImageInfo(tab);
        t->SetStateFonts(Font(14, RGB(0x4E, 0x59, 0x69)), Font(14, kInk), Font(14, kAccent, true),
                         Font(14, kMuted));
        t->SetText(tabs[i]);
        tabButtons[i] = t;
    }
    // Only the hot state is forced. The selection of the second tab is left to the click further
    // down, which tests the group on the way.
    tabButtons[2]->SetHighlight(true);
    // Colour swatches.
    const WCHAR* swatches[] = {u"#2B7CF6", u"#34C759", u"#FF9F0A", u"#F04B4B"};
    for (int i = 0; i < 4; ++i) {
        auto* c = Place(new CUIColorButton, 440 + 30 * i, 244, 24, 24);
        c->SetColorText(swatches[i]);
    }

    // Labels: plain, links (the second hovered), disabled, framed, with an icon.
    auto* plain = Caption(u"同步文件夹：/home/user/Vesk云盘", 20, 296, 300, 13, kInk);
    plain->SetAttribute(u"endellipse", u"true");
    auto* links = Place(new CUILabel, 20, 322, 400, 22);
    links->SetFont(Font(13, kInk));
    links->SetText(
        u"已同步 1,024 个文件，<a key=\"detail\"><c #2B7CF6>查看详情</c></a> 或 "
        u"<a key=\"open\"><c #2B7CF6>打开文件夹</c></a>");
    auto* off = Caption(u"禁用的标签", 440, 296, 180, 13, kInk);
    off->SetEnabled(false);
    auto* framed = Place(new CUILabel, 440, 322, 180, 26);
    framed->SetFont(Font(12, RGB(0x4E, 0x59, 0x69)));
    framed->SetAttribute(u"bkcolor", u"243,246,250");
    framed->SetAttribute(u"bordercoloroutside", u"217,221,227");
    framed->SetAttribute(u"align", u"center");
    framed->SetText(u"带边框与底色");
    auto* withIcon = Place(new CUILabel, 20, 352, 260, 28);
    withIcon->SetImageInfo(u"image", folder);
    // The icon is 20 high in a label of 28, so 4 above and below centres it. The text starts at
    // 28, which leaves 8 after the icon.
    withIcon->SetIconRect(0, S(4), S(20), S(24));
    withIcon->SetTextRect(S(28), 0, S(260), S(28));
    withIcon->SetFont(Font(13, kInk));
    withIcon->SetText(u"项目资料");
    auto* glyphs = Place(new CUIImageTextLabel, 300, 352, 120, 28);
    glyphs->SetImageInfo(u"+", ok);
    glyphs->SetImageInfo(u"!", warn);
    glyphs->SetImageInfo(u"=", pause);
    glyphs->SetText(u"+=!?+");  // no glyph for '?': it takes no room

    // Separator lines: a captioned horizontal one and a vertical pair.
    auto* rule = Place(new CUILabelLine, 20, 388, 600, 20);
    UIFontInfo ruleFont = Font(12, kMuted);
    rule->SetFontInfo(u"font", ruleFont);
    GpBitmap* hair = MakeBitmap(4, 1, [](int, int) { return 0xFFE5E6EBu; });
    // Made here and not by Skin, so it has to be put on the list by hand to be disposed.
    images.push_back(hair);
    rule->SetImageInfo(u"image", DrawInfo(hair));
    rule->SetText(u"高级选项");
    auto* vertical = Place(new CUILabelLine, 430, 352, 2, 28);
    vertical->SetAttribute(u"linedirection", u"vertical");
    vertical->SetLineColor1(RGB(0xE5, 0xE6, 0xEB));

    TestHost host;
    UISize size = CUIDpiScale::GetInstance().ScaleSize(660, 420);
    // The window sits at the screen's origin, so the scaled control positions below serve directly
    // as pointer positions. It is created hidden and shown only when the layout is final.
    ASSERT_NE(host.Create(nullptr, u"basic controls", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    // The text-sized button measures itself once it has a window.
    UIRect fr = fitted->GetPos();
    // Only the right edge moves. The result must exceed the two paddings of 16 plus 60 for the
    // text, that is 92 pixels at 1.0 and 138 at 1.5.
    fr.right = fr.left + fitted->MeasureSize(UISize()).cx;
    fitted->SetPos(fr);
    EXPECT_GT(fr.GetWidth(), S(32 + 60));
    host.ShowWindow();
    Pump();
    // A click on the second tab selects it; hover the second link so it shows underlined.
    drv::Click(S(20 + 124 + 60), S(258));
    Pump();
    EXPECT_TRUE(tabButtons[1]->GetCheck());
    ASSERT_EQ(links->GetLinkCount(), 2);
    RECT second = links->GetLinkRect(1);
    drv::Move((second.left + second.right) / 2, (second.top + second.bottom) / 2);
    Pump();
    // Lets timers started by the input come due before the picture is taken.
    drv::AdvanceClock(100);

    // Any value other than 96 and 144 gets the 2x name, so a scale added to the suite needs its
    // own branch or it overwrites that picture.
    const char* name = GetParam() == 96    ? "ui_controls_basic_1x.png"
                       : GetParam() == 144 ? "ui_controls_basic_1.5x.png"
                                           : "ui_controls_basic_2x.png";
    EXPECT_TRUE(vesk::gdi::Screenshot(host, GalleryFile(name)));
    // Detached while the images still exist; TearDown disposes them afterwards.
    host.manager.AttachRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, BasicGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
