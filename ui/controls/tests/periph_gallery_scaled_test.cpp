// A gallery window of the slider, the animations, the calendar and the speed gauge with the
// skin's own images, in their states: sliders normal, hot, pressed, disabled, with scale
// marks and in progress style; a spinner mid-turn and two bars (one wrapping around its right
// end); a month with today, a selection, a hot and a disabled day; a gauge at 150 with its
// arc at 62 %; extended buttons normal, hot, split with an open drop-down, checked and
// disabled, and one with an icon and two text items. Written at 1.0, 1.5 and 2.0
// (gallery/ui_controls_periph_<scale>x.png), one scale per process.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_animation.h"
#include "ui/controls/ui_button_ext.h"
#include "ui/controls/ui_calendar.h"
#include "ui/controls/ui_slider.h"
#include "ui/controls/ui_speed_clock.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_render.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Lays out cards of controls in one window, puts the controls into their states, checks some of
// these and saves a picture of the window. Place takes coordinates at 1.0 and scales them; Send
// hands events straight to a control. The order matters: the root must exist before Place is used,
// the window must be shown before the slider thumbs are asked for their rectangles, and the
// animations are played last, with the clock moved by hand, so that they stop at a known frame.
constexpr COLORREF kText = RGB(0x1f, 0x23, 0x29), kMuted = RGB(0x8f, 0x95, 0x9e),
                   kFaint = RGB(0xc2, 0xc6, 0xcc);
constexpr COLORREF kAccent = RGB(0x2b, 0x7c, 0xf6), kWhite = RGB(255, 255, 255);

// Takes the size at 1.0 and scales it here, so callers must not pass a size that has been through
// S already.
UIFontInfo Font(int size, COLORREF colour, bool bold = false) {
    UIFontInfo f;
    f.nSize = S(size);
    f.crColor = colour;
    f.bBold = bold;
    return f;
}

// Text in a font record.
class Caption : public CUIControl {
public:
    Caption(const WCHAR* text, UIFontInfo font, UINT style = DT_SINGLELINE | DT_VCENTER)
        : font_(font), style_(style) {
        m_sText = text;
    }
    const WCHAR* GetClassName() const override { return u"LabelUI"; }
    // Asks for no room of its own; the rectangle comes from SetPos alone.
    UISize MeasureSize(UISize) override { return UISize(); }
    void Paint(HDC hdc, const RECT&) override {
        // A local copy, so the drawing call cannot change the control's own rectangle.
        RECT rc = m_rcItem;
        UIRender::DrawTextWithFont(hdc, rc, m_sText, font_, style_, true);
    }

private:
    UIFontInfo font_;
    UINT style_;
};

// A white card: the skin's shadowed panel around the rectangle.
class Card : public CUIControl {
public:
    // Copies the record but not the bitmap it points to, which therefore has to outlive the card.
    explicit Card(const UIImageDrawInfo& panel) : panel_(panel) {}
    const WCHAR* GetClassName() const override { return u"CardUI"; }
    UISize MeasureSize(UISize) override { return UISize(); }
    // Paints beyond its own rectangle to make room for the shadow: 12 at the sides, 8 above and 16
    // below. At 1.0 the card (16, 16)-(456, 404) covers (4, 8)-(468, 420), so the shadows of
    // neighbouring cards overlap a little.
    void Paint(HDC hdc, const RECT&) override {
        const RECT& r = m_rcItem;
        UIRender::DrawImageFrameOnDC(hdc, r.left - S(12), r.top - S(8), r.right + S(12), r.bottom + S(16),
                                     panel_, 0, UIDRAW_STYLEBOX);
    }

private:
    UIImageDrawInfo panel_;
};

// The window; it answers the gauge's step messages.
class GalleryHost : public TestHost {
public:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // The gauge sees every message first. One that it takes ends here with 0, and the rest go
        // on to the ordinary host.
        if (CUISpeedClock::HandleStepMessage(manager, msg, wParam)) return 0;
        return TestHost::HandleMessage(msg, wParam, lParam);
    }
};

class PeriphGallery : public GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // asked about here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        // POSIX counts zone offsets westwards, so CST-8 means eight hours ahead of UTC. tzset
        // makes the C library read the new value.
        setenv("TZ", "CST-8", 1);
        tzset();
        // Decides which day the calendar marks as today. Noon is far from midnight, so the date is
        // the 18th in UTC as well.
        session.clock().SetUnixTimeMs(1773806400000LL);  // 2026-03-18, noon in UTC+8
    }
    UIImageDrawInfo Skin(const char* key, int frames = 1) { return SkinInfo(key, frames); }
    // Adds the control to the root and then gives it its scaled rectangle. It returns the same
    // pointer with its own type, so a control can be created, placed and configured in one go. The
    // root is null until the test body makes it.
    template <class T>
    T* Place(T* control, int l, int t, int r, int b) {
        root->Add(control);
        control->SetPos(UIRect(S(l), S(t), S(r), S(b)));
        return control;
    }
    void Title(const WCHAR* text, int l, int t) {
        Place(new Caption(text, Font(14, kText, true)), l, t, l + 300, t + 24);
    }
    // Calls the control's handler directly, past the window and its hit testing. That lets several
    // controls be hot at the same time, which a single real pointer could not do.
    static void Send(CUIControl* c, int type, POINT pt) {
        UIEvent e;
        e.Type = type;
        e.pSender = c;
        e.ptMouse = pt;
        c->HandleEvent(e);
    }

    // Belongs to the derived fixture, so it is destroyed before the session that the base fixture
    // holds.
    GalleryHost host;
    TestContainer* root = nullptr;
};

TEST_P(PeriphGallery, EveryControlInItsStates) {
    const float s = CUIDpiScale::GetInstance().GetScale();
    root = new TestContainer(RGB(242, 244, 247));
    UISize size = CUIDpiScale::GetInstance().ScaleSize(1000, 520);
    ASSERT_NE(host.Create(nullptr, u"periph", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    root->SetPos(UIRect(0, 0, size.cx, size.cy));

    UIImageDrawInfo panel = Skin("sync_set\\box_bg.png");
    panel.nStyleLeft = panel.nStyleRight = panel.nStyleTop = panel.nStyleBottom = S(24);
    // The cards are added first so that the controls placed later are drawn over them.
    Place(new Card(panel), 16, 16, 456, 404);
    Place(new Card(panel), 472, 16, 736, 300);
    Place(new Card(panel), 752, 16, 984, 300);
    Place(new Card(panel), 472, 316, 984, 404);
    Place(new Card(panel), 16, 420, 984, 504);

    // Sliders.
    Title(u"滑块", 36, 28);
    UIImageDrawInfo thumb = Skin("controls\\slider_btn.png", 4);
    UIImageDrawInfo track = Skin("controls\\slider_track.png", 2);
    track.nStyleLeft = track.nStyleRight = S(3);
    // The order of the rows matters: the code below picks sliders 1 to 5 by index to make them
    // hot, pressed, disabled, marked and progress-styled.
    const struct {
        const WCHAR* label;
        int pos;
    } rows[] = {{u"默认", 40}, {u"悬停", 55}, {u"按下", 70}, {u"禁用", 25}, {u"刻度", 50}, {u"进度样式", 65}};
    std::vector<CUISliderctrl*> sliders;
    for (int i = 0; i < 6; ++i) {
        // Rows are 54 apart and 30 high, so the last one runs from 336 to 366, inside the card
        // that ends at 404.
        const int y = 66 + i * 54;
        Place(new Caption(rows[i].label, Font(12, RGB(0x4e, 0x59, 0x69))), 36, y, 130, y + 30);
        auto* sl = Place(new CUISliderctrl, 136, y, 432, y + 30);
        sl->SetBtnImage(thumb);
        sl->SetBgImage(track);
        sl->SetRange(0, 100, false);
        // This overload sets the value, not the rectangle that Place has set. It follows SetRange
        // so that the value is judged against 0 to 100.
        sl->SetPos(rows[i].pos, false);
        sliders.push_back(sl);
    }
    sliders[3]->SetEnabled(false);
    sliders[4]->SetAttribute(u"scalecolor", u"201,205,212");
    sliders[4]->SetAttribute(u"scaleh", u"5");
    sliders[4]->SetAttribute(u"pagesize", u"10");
    sliders[5]->SetAttribute(u"progressstyle", u"true");

    // The calendar.
    CUICalendar* cal = new CUICalendar;
    // A reference to the calendar's own style, so the assignments below change the calendar
    // itself.
    UICalendarStyle& st = cal->GetStyle();
    UIImageDrawInfo day = Skin("controls\\calendar_day.png"),
                    other = Skin("controls\\calendar_day_other.png"),
                    prev = Skin("controls\\calendar_prev.png"), next = Skin("controls\\calendar_next.png");
    st.dayImage = day.pImage;
    st.prevDayImage = st.nextDayImage = other.pImage;
    st.prevButton = prev.pImage;
    st.nextButton = next.pImage;
    st.marginLeft = st.marginRight = S(8);
    st.marginTop = S(6);
    st.headerHeight = S(32);
    st.weekdayHeight = S(28);
    st.gapX = S(4);
    st.gapY = S(2);
    // Seven columns of 28 with six gaps of 4 and two margins of 8 take 236 of the 240 units given
    // to the calendar below.
    st.cellWidth = S(28);
    st.cellHeight = S(26);
    // Fills fonts 0 to 15 in four runs of four. The run at 0 is in the text colour, those at 4 and
    // 8 are faint, and the one at 12 is bold in the accent colour. The second font of a run
    // differs from the first only in the run at 0, the third is bold white throughout, and the
    // fourth repeats the first.
    for (int g : {0, 4, 8, 12}) {
        const COLORREF base = g == 0 ? kText : g == 12 ? kAccent : kFaint;
        st.fonts[g] = Font(12, base, g == 12);
        st.fonts[g + 1] = Font(12, g == 0 ? kAccent : base, g == 12);
        st.fonts[g + 2] = Font(12, kWhite, true);
        st.fonts[g + 3] = st.fonts[g];
    }
    st.fonts[16] = Font(12, kMuted);
    st.fonts[17] = Font(14, kText, true);
    Place(cal, 484, 28, 724, 288);
    // March 2026 begins on a Sunday: the grid opens with a week of February, the 1st is cell 17.
    cal->ShowMonth(2026, 3, 20);
    // In this month day d is cell 16 + d, so the 28th is cell 44 and the 11th below is cell 27.
    // The offset holds for March 2026 only, hence the cells are addressed after ShowMonth, and
    // another month needs another offset.
    cal->GetCell(16 + 28)->SetEnabled(false);
    Send(cal->GetCell(16 + 11), UIEVENT_MOUSEENTER, POINT{});

    // The speed gauge.
    auto* gauge = new CUISpeedClock;
    gauge->SetName(u"download_speed");
    // Numbers in the attribute strings are written at 1.0 and not passed through S. The radius of
    // 100 is half the side of the 200 x 200 place the gauge gets below.
    gauge->SetAttribute(u"radius", u"100");
    gauge->SetAttribute(u"rectspeed", u"40,140,160,168");
    gauge->SetAttribute(u"recttext", u"40,168,160,188");
    // Both steps are larger than the values set below, 240 against 150 and 100 against 62, so a
    // single step call for each is enough to arrive.
    gauge->SetAttribute(u"stepvalue", u"240");
    gauge->SetAttribute(u"stepprogress", u"100");
    gauge->SetImageInfo(u"bg", Skin("controls\\speed_dial.png"));
    gauge->SetImageInfo(u"center", Skin("controls\\speed_center.png"));
    gauge->SetFontInfo(u"number", Font(24, kText, true));
    gauge->SetFontInfo(u"unit", Font(12, kMuted));
    gauge->SetFontInfo(u"text", Font(12, kMuted));
    tagTUIColorInfo c;
    c.crColor = RGB(0x1d, 0x63, 0xd1);
    c.nAlpha = 255;
    gauge->SetColorInfo(u"pointer", c);
    gauge->SetColorInfo(u"progress", c);
    c.crColor = RGB(0x4f, 0x94, 0xf8);
    gauge->SetColorInfo(u"gradient1", c);
    c.crColor = RGB(0x1d, 0x63, 0xd1);
    gauge->SetColorInfo(u"gradient2", c);
    gauge->SetText(u"下载速度");
    Place(gauge, 768, 58, 968, 258);
    Title(u"传输速度", 772, 28);
    gauge->SetSpeedValue(150, false);
    gauge->SetProgress(62, false);
    // Stepped by hand, so the needle and the arc stand at their final values without waiting for a
    // timer.
    gauge->StepSpeedValue();
    gauge->StepProgress();
    gauge->SetSpeedText(u"12.6MB/秒", true);

    // Animations.
    Title(u"动画", 492, 328);
    auto* spin = Place(new CUIAnimation, 496, 362, 520, 386);
    spin->SetAttribute(u"loop", u"true");
    // Eight frames of 80 ms make a turn of 640 ms; the clock is moved 240 ms below, which leaves
    // the spinner partway round.
    spin->SetAttribute(u"interval", u"80");
    spin->SetImageInfo(u"animate", Skin("controls\\anim_loading.png", 8));
    Place(new Caption(u"正在同步…", Font(12, RGB(0x4e, 0x59, 0x69))), 528, 362, 620, 386);
    UIImageDrawInfo bar = Skin("controls\\anim_bar.png", 2);
    bar.nStyleLeft = bar.nStyleRight = S(3);
    auto* wrapping = Place(new CUIAnimationBar, 632, 360, 960, 366);
    wrapping->SetAttribute(u"slider", u"20,1");
    wrapping->SetImage(bar, UIDRAW_STYLEBOX);
    // Starts close to the right end, so the slider runs past it and comes in again at the left.
    // The check for two segments depends on this.
    wrapping->SetPos(90);
    auto* paused = Place(new CUIAnimationBar, 632, 380, 960, 386);
    paused->SetImage(bar, UIDRAW_STYLEBOX);
    paused->SetAttribute(u"slider", u"24,1");
    // Never played, so it stays where it is put here while the clock moves.
    paused->SetPos(30);

    // Extended buttons.
    Title(u"扩展按钮", 36, 432);
    auto textItem = [&](const WCHAR* text, COLORREF normal, COLORREF hot, COLORREF disabled, int size,
                        bool bold, UIRect rect, UINT format) {
        CUIButtonExt::TextItem item;
        item.text = text;
        // The second and third fonts are the same, so those two states share the hot colour; only
        // the first and the fourth have colours of their own.
        item.fonts[0] = Font(size, normal, bold);
        item.fonts[1] = Font(size, hot, bold);
        item.fonts[2] = Font(size, hot, bold);
        item.fonts[3] = Font(size, disabled, bold);
        item.rect = rect;
        item.format = format;
        return item;
    };
    const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    UIImageDrawInfo light = Skin("btn_common_light.png", 4), dark = Skin("btn_common_dark.png", 4);
    light.nStyleLeft = light.nStyleRight = light.nStyleTop = light.nStyleBottom = S(6);
    dark.nStyleLeft = dark.nStyleRight = dark.nStyleTop = dark.nStyleBottom = S(6);
    std::vector<CUIButtonExt*> ext;
    const WCHAR* labels[] = {u"上传文件", u"悬停", u"新建", u"已选中", u"禁用"};
    for (int i = 0; i < 5; ++i) {
        // Buttons are 100 wide with gaps of 12. The last one ends at 680, clear of the folder
        // button that starts at 716.
        const int x = 132 + i * 112;
        auto* button = Place(new CUIButtonExt, x, 456, x + 100, 488);
        const bool primary = i == 2;
        button->SetMainImage(primary ? dark : light);
        // Item rectangles count from the button's own corner. The split button's text is kept to
        // the left 72 units so that it is centred beside the arrow and not under it.
        button->AddTextItem(textItem(labels[i], primary ? kWhite : kText, primary ? kWhite : kAccent, kFaint,
                                     13, false, primary ? UIRect(0, 0, S(72), S(32)) : UIRect(), centred));
        ext.push_back(button);
    }
    // The arrow is drawn from 72 to 96, while the drop-down part set next reaches 100, the
    // button's right edge.
    ext[2]->SetDropDownImage(Skin("sync_set\\combo_arrow.png", 4), UIRect(S(72), 0, S(96), S(32)));
    ext[2]->SetDropDownRect(UIRect(S(72), 0, S(100), S(32)));
    ext[2]->SetDropDownOpen(true);
    ext[3]->SetButtonType(UIBUTTON_CHECK);
    ext[3]->SetCheck(true);
    ext[4]->SetEnabled(false);
    Send(ext[1], UIEVENT_MOUSEENTER, POINT{});
    auto* folder = Place(new CUIButtonExt, 716, 448, 960, 496);
    folder->SetMainImage(Skin("list_status_bg.png", 8));
    UIImageDrawInfo icon = Skin("sync_set\\icon_folder.png"), hotIcon = Skin("sync_set\\icon_hot.png");
    folder->SetIcon(icon, hotIcon, UIRect(S(8), S(8), S(40), S(40)));
    // The upper line is aligned to the bottom of 4 to 26 and the lower one to the top of 25 to 44,
    // so the two lines meet whatever the height of the font.
    folder->AddTextItem(textItem(u"我的文件", kText, kAccent, kFaint, 13, true,
                                 UIRect(S(46), S(4), S(236), S(26)), DT_LEFT | DT_BOTTOM | DT_SINGLELINE));
    folder->AddTextItem(textItem(u"128 个项目 · 2.4 GB", kMuted, kMuted, kFaint, 12, false,
                                 UIRect(S(46), S(25), S(236), S(44)), DT_LEFT | DT_TOP | DT_SINGLELINE));
    Send(folder, UIEVENT_MOUSEENTER, POINT{});

    host.ShowWindow();
    Pump();
    // States that take the pointer: a hot and a pressed thumb.
    Pump();
    // Read only now, because a thumb's place depends on the layout as well as on the slider's
    // value.
    UIRect t1 = sliders[1]->GetThumbRect(), t2 = sliders[2]->GetThumbRect();
    Send(sliders[1], UIEVENT_MOUSEMOVE, POINT{(t1.left + t1.right) / 2, (t1.top + t1.bottom) / 2});
    // No release follows, so the thumb is still pressed when the picture is taken.
    Send(sliders[2], UIEVENT_BUTTONDOWN, POINT{(t2.left + t2.right) / 2, (t2.top + t2.bottom) / 2});
    spin->Play();
    wrapping->Play();
    // Three separate moves of one interval each, so that every tick is handled and the spinner
    // goes from frame 0 to frame 3.
    for (int i = 0; i < 3; ++i) drv::AdvanceClock(80);
    Pump();

    // The state is masked because other bits may be set together with the one of interest.
    EXPECT_EQ(sliders[1]->GetState() & UISTATE_HOT, UISTATE_HOT);
    EXPECT_EQ(sliders[2]->GetState() & UISTATE_PRESSED, UISTATE_PRESSED);
    EXPECT_EQ(spin->GetCurrentFrame(), 3);
    EXPECT_EQ(wrapping->SegmentRects().size(), 2u);
    EXPECT_EQ(gauge->GetSpeedValue(), 150);
    // The 20th was chosen in ShowMonth, whereas the 18th comes from the clock set in SetUp.
    EXPECT_TRUE(cal->GetCell(16 + 20)->IsSelected());
    EXPECT_TRUE(cal->GetCell(16 + 18)->IsToday());
    EXPECT_EQ(ext[1]->GetState() & UISTATE_HOT, UISTATE_HOT);
    const char* name = s > 1.75f   ? "ui_controls_periph_2x.png"
                       : s > 1.25f ? "ui_controls_periph_1.5x.png"
                                   : "ui_controls_periph_1x.png";
    EXPECT_TRUE(vesk::gdi::Screenshot(host, GalleryFile(name)));
    host.manager.AttachRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, PeriphGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
