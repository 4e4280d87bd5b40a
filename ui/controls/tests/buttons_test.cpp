// Buttons in a framework window under scripted input: clicks and what is not a click,
// radio groups and tabs, the drop-down part, hover delay and cursor, state frames of the
// cached face, and the sizing, tip-window and colour variants.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_button.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Entry i is the colour of frame i. All eight differ, so a single painted pixel tells which frame
// was drawn.
constexpr uint32_t kFrameColours[8] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u,
                                       0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFF000000u};

// A window at (0, 0) of 400 x 300 whose root holds the buttons under test.
class Buttons : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected rectangles in these tests are plain pixels and hold only at 96 DPI. The log
        // is shared between tests and is emptied so that no earlier notification is counted.
        ASSERT_TRUE(SetTestDpi(96));
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"buttons", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 400, 300));
        Pump();
    }
    void TearDown() override {
        // The controls refer to the bitmaps for painting, so the root is detached before they are
        // disposed.
        host.manager.AttachRoot(nullptr);
        for (GpBitmap* b : bitmaps) GdipDisposeImage(b);
    }
    template <class T = CUIButton>
    T* Add(const UIRect& rc, int id = 0) {
        auto* b = new T;
        root->Add(b);
        b->SetPos(rc);
        // An id of 0 means the button gets neither id nor name. The name is set after the button
        // has joined the root, so the manager's name table is cleared to keep a lookup by name
        // from using old entries. Tests that add a second button under a used id depend on this
        // too.
        if (id) {
            b->SetId(id);
            b->SetName(AsciiToWide(std::to_string(id)).c_str());
            host.manager.ClearNameTable();
        }
        return b;
    }
    // A strip of `frames` solid frames of 10 x 10 in the colours above, four to a row.
    UIImageDrawInfo Strip(int frames) {
        // The row count rounds up: 8 frames give 2 rows of 4, and 2 frames give 1 row of 2. More
        // than 8 would need a third row and read past the end of kFrameColours.
        const int rows = (frames + 3) / 4, cols = std::min(frames, 4);
        GpBitmap* b = MakeBitmap(cols * 10, rows * 10,
                                 [](int x, int y) { return kFrameColours[(y / 10) * 4 + x / 10]; });
        bitmaps.push_back(b);
        return DrawInfo(b, frames);
    }
    static std::vector<int> Sent(CUIControl* control) {
        std::vector<int> out;
        // Only the entries logged by the host count, so a notification that other listeners log as
        // well is not counted twice. Focus and enter or leave notes are dropped because they
        // depend on where the pointer was before. The order is kept, and the tests compare whole
        // sequences.
        for (const auto& [who, n] : Log().notes)
            if (who == "host" && n.pSender == control && n.Type != UINOTIFY_SETFOCUS &&
                n.Type != UINOTIFY_KILLFOCUS && n.Type != UINOTIFY_MOUSEENTER &&
                n.Type != UINOTIFY_MOUSELEAVE)
                out.push_back(n.Type);
        return out;
    }
    // Each press comes well after the last, so that none is taken for a double click.
    static void Drag(POINT from, POINT to) {
        drv::AdvanceClock(1000);
        drv::Move(from.x, from.y);
        drv::Press();
        // This move comes with the button held down, so it is the distance from the press that
        // decides about the click.
        drv::Move(to.x, to.y);
        drv::Release();
        Pump();
    }
    static void ClickAt(int x, int y) {
        drv::AdvanceClock(1000);
        drv::Click(x, y);
        Pump();
    }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    std::vector<GpBitmap*> bitmaps;
};

TEST_F(Buttons, AClickIsAPressThatMovedLessThanFivePixels) {
    auto* button = Add(R(100, 100, 200, 140));
    button->SetText(u"确定");
    struct Case {
        int dx, dy;
        bool click;
    } cases[] = {{0, 0, true}, {4, 4, true}, {-4, 0, true}, {5, 0, false}, {0, 5, false}, {-5, -5, false}};
    // The two axes are judged separately: (4, 4) is over 5 pixels away in a straight line and
    // still clicks, while 5 on one axis alone does not. The tag event comes with every release,
    // and a click precedes it.
    for (const Case& c : cases) {
        Log().Clear();
        Drag(POINT{150, 120}, POINT{150 + c.dx, 120 + c.dy});
        std::vector<int> want = c.click ? std::vector<int>{UINOTIFY_CLICK, UINOTIFY_TAGEVENT}
                                        : std::vector<int>{UINOTIFY_TAGEVENT};
        EXPECT_EQ(Sent(button), want) << c.dx << "," << c.dy;
        EXPECT_EQ(button->GetState() & (UISTATE_PUSHED | UISTATE_PRESSED), 0u);
    }
    // Released outside after a press: the capture brings the release, no click.
    Log().Clear();
    Drag(POINT{150, 120}, POINT{300, 250});
    EXPECT_EQ(Sent(button), std::vector<int>{UINOTIFY_TAGEVENT});
    // A disabled button is not pressed.
    button->SetEnabled(false);
    Log().Clear();
    ClickAt(150, 120);
    // The tag event still arrives from a disabled button; only the click is held back.
    EXPECT_EQ(Sent(button), std::vector<int>{UINOTIFY_TAGEVENT});
}

TEST_F(Buttons, DoubleAndRightClicksAndTheHandCursor) {
    auto* button = Add(R(10, 10, 110, 40));
    button->SetAttribute(u"showhand", u"true");
    drv::Move(50, 25);
    Pump();
    EXPECT_EQ(drv::CursorShape(), 32649);  // IDC_HAND
    EXPECT_EQ(button->GetState() & UISTATE_HOT, UISTATE_HOT);
    Log().Clear();
    drv::Click(50, 25, drv::Button::Right);
    Pump();
    EXPECT_EQ(Sent(button), std::vector<int>{UINOTIFY_RCLICK});
    Log().Clear();
    // The event is handed straight to the button with no press before it, so both notifications
    // stem from this one event, the click first.
    UIEvent dbl{UIEVENT_DBLCLICK};
    dbl.ptMouse = POINT{50, 25};
    button->HandleEvent(dbl);
    EXPECT_EQ(Sent(button), (std::vector<int>{UINOTIFY_CLICK, UINOTIFY_DBLCLICK}));
    // Disabled: the arrow, unless the hand is forced.
    button->SetEnabled(false);
    // Each change is followed by a move to a new pixel, so that the cursor is chosen again under
    // the new setting.
    drv::Move(51, 25);
    Pump();
    EXPECT_EQ(drv::CursorShape(), 32512);
    button->SetAttribute(u"showhandforce", u"true");
    drv::Move(52, 25);
    Pump();
    EXPECT_EQ(drv::CursorShape(), 32649);
    drv::Move(300, 250);
    Pump();
    EXPECT_EQ(button->GetState() & UISTATE_HOT, 0u);
}

// The three radio buttons share the inclusive range 11 to 13. The fourth has no range and an id
// far outside, and it has to stay checked whatever the group does.
TEST_F(Buttons, ARadioGroupChecksOneAndAButtonWithoutRangeTouchesNobody) {
    CUIButton* radio[3];
    for (int i = 0; i < 3; ++i) {
        radio[i] = Add(R(10, 10 + 30 * i, 150, 34 + 30 * i), 11 + i);
        radio[i]->SetAttribute(u"buttontype", u"radio");
        radio[i]->SetAttribute(u"groupminmax", u"11,13");
    }
    auto* loner = Add(R(200, 10, 340, 34), 12000);
    loner->SetButtonType(UIBUTTON_RADIO);
    loner->SetCheck(true);
    radio[0]->SetCheck(true);
    // Checking in code clears the rest of the group just as a click does.
    radio[2]->SetCheck(true);  // in code too
    EXPECT_FALSE(radio[0]->GetCheck());
    Log().Clear();
    // The second button spans 40 to 64 vertically, so y = 52 falls in its middle.
    ClickAt(50, 52);  // radio 12
    EXPECT_EQ(Sent(radio[1]), (std::vector<int>{UINOTIFY_CLICK, UINOTIFY_TAGEVENT}));
    EXPECT_FALSE(radio[0]->GetCheck());
    EXPECT_TRUE(radio[1]->GetCheck());
    EXPECT_FALSE(radio[2]->GetCheck());
    EXPECT_TRUE(loner->GetCheck());
    // A second click keeps it checked.
    ClickAt(50, 52);
    EXPECT_TRUE(radio[1]->GetCheck());
    // Through the interface by name, as windows do.
    auto* checked = static_cast<IUIChecked*>(radio[0]->GetInterfaceByName(u"UIChecked"));
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->SetCheckAndGet(true));
    EXPECT_FALSE(radio[1]->GetCheck());
    EXPECT_EQ(checked->GetButtonType(), UIBUTTON_RADIO);
    // A check box without range toggles.
    auto* box = Add(R(200, 100, 340, 124));
    box->SetAttribute(u"buttontype", u"checkbox");
    ClickAt(250, 112);
    EXPECT_TRUE(box->GetCheck());
    ClickAt(250, 112);
    EXPECT_FALSE(box->GetCheck());
}

TEST_F(Buttons, TabsCheckOnPressAndStayCheckedInAGroup) {
    // Both rounds use the same place and id, hence the removal at the end of each. The first click
    // checks the tab and reports it. The second leaves a grouped tab checked and unchecks a lone
    // one, and in neither case is a click reported.
    for (bool grouped : {true, false}) {
        auto* tab = Add(R(10, 200, 110, 230), 21);
        tab->SetButtonType(UIBUTTON_TAB);
        if (grouped) tab->SetGroupRange(21, 23);
        Log().Clear();
        ClickAt(50, 215);
        EXPECT_TRUE(tab->GetCheck());
        EXPECT_EQ(Sent(tab), (std::vector<int>{UINOTIFY_CLICK, UINOTIFY_TAGEVENT}));
        Log().Clear();
        ClickAt(50, 215);
        // `grouped` is also the expected check state, since only a group keeps the tab checked.
        EXPECT_EQ(tab->GetCheck(), grouped) << grouped;
        EXPECT_EQ(Sent(tab), std::vector<int>{UINOTIFY_TAGEVENT});
        root->Remove(tab);
    }
}

TEST_F(Buttons, TheDropDownPartOpensOrTheButtonStaysPushed) {
    auto* button = Add(R(10, 10, 130, 40));
    // The rectangle counts from the button's corner at (10, 10), so the part covers 110 to 130 in
    // the window: x = 115 hits it and x = 40 does not.
    button->SetDropDownRect(100, 0, 120, 30);
    button->SetAttribute(u"dropdowntip", u"更多");
    button->SetAttribute(u"buttontooltip", u"上传");
    Log().Clear();
    ClickAt(115, 25);
    EXPECT_EQ(Sent(button), (std::vector<int>{UINOTIFY_PRESSED, UINOTIFY_TAGEVENT}));
    // The tooltip follows the part last under the pointer, so the move to x = 40 is enough to
    // change it.
    EXPECT_EQ(button->GetToolTip(), CStdString(u"更多"));
    drv::Move(40, 25);
    Pump();
    EXPECT_EQ(button->GetToolTip(), CStdString(u"上传"));

    // "dropdown" on: neither clicks nor drop-down presses report, and it paints pushed.
    UIImageDrawInfo strip = Strip(4);
    button->SetImageInfo(strip);
    button->SetAttribute(u"dropdown", u"true");
    Log().Clear();
    ClickAt(40, 25);
    ClickAt(115, 25);
    // One tag event for each of the two clicks and nothing else.
    EXPECT_EQ(Sent(button), (std::vector<int>{UINOTIFY_TAGEVENT, UINOTIFY_TAGEVENT}));
    // The pointer leaves first, so the pushed frame seen below cannot be owed to hovering or to a
    // press.
    drv::Move(300, 250);
    Pump();
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->at(40, 25) & 0xFFFFFF, kFrameColours[2] & 0xFFFFFF);
}

TEST_F(Buttons, StateFramesOfTheCachedFace) {
    // The state picks frame 0 to 3, with disabled winning over hot, and a checked button adds 4:
    // checked and hot in a strip of 8 is 4 + 1 = 5. Where the strip is too short a checked button
    // falls back to frame 2, or to frame 1 when there are only two. A single frame serves every
    // state.
    struct Case {
        int frames;
        bool checked, hot, disabled;
        int frame;
    } cases[] = {
        {4, false, false, false, 0}, {4, false, true, false, 1},
        {4, false, true, true, 3},   {4, true, false, false, 2},  // checked past the strip: the pushed frame
        {8, true, false, false, 4},  {8, true, true, false, 5},
        {2, true, false, false, 1},  {1, false, true, false, 0},
    };
    for (const Case& c : cases) {
        // The button has no parent and no window here, so the face depends on nothing but the
        // values set below.
        CUIButton button;
        button.SetPos(R(0, 0, 30, 20));
        button.SetImageInfo(Strip(c.frames));
        button.SetCheck(c.checked);
        button.SetHighlight(c.hot);
        button.SetEnabled(!c.disabled);
        PixelCanvas canvas(30, 20);
        button.Paint(canvas.dc(), R(0, 0, 30, 20));
        EXPECT_EQ(canvas.rgb(15, 10), kFrameColours[c.frame] & 0xFFFFFF)
            << c.frames << " frames, checked " << c.checked << " hot " << c.hot << " disabled " << c.disabled;
        EXPECT_TRUE(button.HasCachedFace());
        // One pixel more in height is enough to drop the face, which was made for the old size.
        button.SetPos(R(0, 0, 30, 21));
        EXPECT_FALSE(button.HasCachedFace());
    }
}

TEST_F(Buttons, HoverDelayMakesTheButtonHotLater) {
    auto* button = Add(R(10, 10, 110, 40));
    button->SetAttribute(u"delayhot", u"300");
    drv::Move(50, 25);
    Pump();
    EXPECT_EQ(button->GetState() & UISTATE_HOT, 0u);
    // The pump above has already handled the move, so the delay is running when the clock passes
    // 300 ms. The timer must be gone afterwards, or it would keep firing.
    drv::AdvanceClock(350);
    Pump();
    EXPECT_EQ(button->GetState() & UISTATE_HOT, UISTATE_HOT);
    EXPECT_EQ(host.manager.GetTimerCount(), 0);
}

TEST_F(Buttons, BoxAndRadioPlaceTheirIconAndText) {
    auto* box = Add(R(10, 10, 150, 34));
    box->SetAttribute(u"buttontype", u"checkbox");
    // Without an icon the box takes 14 pixels and the text follows after a gap of 8, at 22.
    EXPECT_EQ(box->GetIconRect(), R(0, 0, 14, 24));
    EXPECT_EQ(box->GetTextRect(), R(22, 0, 140, 24));
    EXPECT_EQ(box->GetTextFormat(), static_cast<UINT>(DT_VCENTER | DT_SINGLELINE));
    // Eight frames lie in two rows of four, so one frame is 40 / 4 = 10 wide and the text moves to
    // 10 + 8 = 18.
    box->SetIcon(Strip(8), UIDRAW_LEFTMIDDLE);  // 40 pixels wide: columns of 10
    EXPECT_EQ(box->GetIconRect(), R(0, 0, 10, 24));
    EXPECT_EQ(box->GetTextRect().left, 18);
}

TEST_F(Buttons, WidthsOfTheSizingVariants) {
    auto* estimated = Add(R(30, 10, 130, 40));
    estimated->SetAttribute(u"autoestimatewidth", u"true");
    estimated->SetText(u"无图");
    // With no image and no minimum the width becomes 0 in spite of the text, so right equals left.
    // The minimum of 60 then gives 30 + 60 = 90. The left edge stays put both times.
    EXPECT_EQ(estimated->GetPos(), R(30, 10, 30, 40));
    estimated->SetAttribute(u"minwidth", u"60");
    estimated->SetText(u"最小宽度");
    EXPECT_EQ(estimated->GetPos(), R(30, 10, 90, 40));

    CUIAutoFixedButton loose;
    // Without a window the text cannot be measured, and the size is a mere 1 x 1.
    EXPECT_EQ(loose.MeasureSize(UISize()), UISize(1, 1));
    auto* fitted = Add<CUIAutoFixedButton>(R(10, 50, 100, 80));
    fitted->SetText(u"文字");
    // The width before padding is the reference, so the check holds for any font: the paddings add
    // 7 + 9 = 16.
    const LONG bare = fitted->MeasureSize(UISize()).cx;
    fitted->SetAttribute(u"xpadding", u"7,9");
    fitted->SetAttribute(u"height", u"40");
    EXPECT_EQ(fitted->MeasureSize(UISize()), UISize(bare + 16, 40));

    auto* image = Add<CUIImageButton>(R(10, 90, 100, 120));
    image->SetAttribute(u"size", u"32,24");
    // The size attribute wins over the 90 x 30 given by the position.
    EXPECT_EQ(image->MeasureSize(UISize()), UISize(32, 24));
    auto* plain = Add(R(10, 130, 100, 160));
    plain->SetAttribute(u"padding", u"10,2");
    plain->SetText(u"M");
    const UISize measured = plain->MeasureSize(UISize());
    EXPECT_GT(measured.cx, 20);
    // The height is that of the font plus 2 above and 2 below from the padding, plus a further 4
    // of the button's own. The width is only bounded, since it depends on the glyph.
    EXPECT_EQ(measured.cy, host.manager.GetFontMetrics(1).tmHeight + 4 + 4);
}

TEST_F(Buttons, AColourButtonFillsWithItsColour) {
    struct Case {
        const WCHAR* text;
        ARGB colour;
    } cases[] = {{u"#2B7CF6", 0xFF2B7CF6u},
                 {u"0x11223344", 0xFF223344u},
                 {u"ff8800", 0xFFFF8800u},
                 {u"", 0xFFFF8800u}};
    CUIColorButton button;
    button.SetPos(R(0, 0, 20, 20));
    // The cases run in order on one button, so each starts from the colour the last one left. The
    // prefix may be # or 0x or absent, and the alpha byte of an eight-digit value is replaced:
    // 0x11223344 becomes opaque 223344.
    for (const Case& c : cases) {
        button.SetColorText(c.text);
        EXPECT_EQ(button.GetColor(), c.colour) << WideToUtf8(c.text);
    }
    button.SetAttribute(u"color", u"10,200,30");
    // The decimal parts are red, green and blue: 10, 200 and 30 are 0A, C8 and 1E.
    EXPECT_EQ(button.GetColor(), 0xFF0AC81Eu);
    PixelCanvas canvas(20, 20);
    button.Paint(canvas.dc(), R(0, 0, 20, 20));
    EXPECT_EQ(canvas.rgb(10, 10), 0x0AC81Eu);
    EXPECT_EQ(CStdString(button.GetClassName()), CStdString(u"ColorButtonUI"));
}

TEST_F(Buttons, AFreeTipWindowFollowsTheHoveredButton) {
    TestHost tip;
    // Created hidden, so its being visible after the move is the button's doing.
    ASSERT_NE(tip.Create(host, u"tip", WS_POPUP, 0, 0, 0, 80, 30), nullptr);
    auto* button = Add<CUIButtonFreeToolTips>(R(100, 100, 180, 130));
    button->SetTipWindow(tip);
    button->SetTipOffset(10, 40);
    drv::Move(120, 110);
    Pump();
    EXPECT_TRUE(IsWindowVisible(tip));
    RECT rc{};
    GetWindowRect(tip, &rc);
    // The offset counts from the button's corner and not from the pointer: 100 + 10 and 100 + 40.
    // From the pointer at (120, 110) it would be 130 and 150.
    EXPECT_EQ(rc.left, 110);
    EXPECT_EQ(rc.top, 140);
    drv::Move(300, 250);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));
}

}  // namespace
