// Labels in a framework window: link clicks and their keys, the image link, the click that
// opens, image strips (no frame for a strip with no room), a dragged separator line, glyph
// rows and self-measuring labels.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_label.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr uint32_t kRed = 0xFFE02020u;

// A label whose click results can be set as a paint and a click would leave them.
class ProbeLabel : public CUILabel {
public:
    void SetClicked(int hotLink, int linkCount) {
        m_nHotLink = hotLink;
        m_nLinkCount = linkCount;
    }
};

// A window at (0, 0) of 400 x 300 whose root holds the controls under test.
class Labels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetTestDpi(96));
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"labels", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 400, 300));
        Pump();
    }
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        for (GpBitmap* b : bitmaps) GdipDisposeImage(b);
    }
    template <class T>
    T* Add(T* control, const UIRect& rc) {
        root->Add(control);
        control->SetPos(rc);
        return control;
    }
    GpBitmap* Solid(int w, int h, uint32_t argb = kRed) {
        GpBitmap* b = MakeBitmap(w, h, [argb](int, int) { return argb; });
        bitmaps.push_back(b);
        return b;
    }
    // Notification types `control` sent, in order, less the manager's focus changes.
    static std::vector<int> Sent(CUIControl* control) {
        std::vector<int> out;
        for (const auto& [who, n] : Log().notes)
            if (who == "host" && n.pSender == control && n.Type != UINOTIFY_SETFOCUS &&
                n.Type != UINOTIFY_KILLFOCUS)
                out.push_back(n.Type);
        return out;
    }
    static void ClickAt(POINT pt) {
        drv::Click(pt.x, pt.y);
        Pump();
    }
    static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    std::vector<GpBitmap*> bitmaps;
};

TEST_F(Labels, ASecondLinkClickSendsLinkAndItsKeyBare) {
    auto* label = Add(new CUILabel, R(10, 10, 390, 40));
    label->SetText(u"打开 <a key=\"first\">主页</a>、<a key = \"second\">帮助</a> 或 <a key=third>反馈</a>");
    Pump();
    ASSERT_EQ(label->GetLinkCount(), 3);
    ASSERT_EQ(label->GetControlFlags(), UIFLAG_SETCURSOR);
    RECT second = label->GetLinkRect(1);
    ASSERT_GT(second.right, second.left);
    EXPECT_LT(label->GetLinkRect(0).right, second.left + 1);
    Log().Clear();
    ClickAt(Centre(second));
    EXPECT_EQ(Sent(label), std::vector<int>{UINOTIFY_LINK});
    EXPECT_EQ(label->GetHotLink(), 1);
    EXPECT_EQ(label->GetLinkKey(), CStdString(u"second"));
    // Over a link the pointer is a hand, beside the links an arrow.
    POINT hand = Centre(label->GetLinkRect(2));
    drv::Move(hand.x, hand.y);
    Pump();
    EXPECT_EQ(drv::CursorShape(), 32649);  // IDC_HAND
    drv::Move(12, 25);
    Pump();
    EXPECT_EQ(drv::CursorShape(), 32512);  // IDC_ARROW

    // A click beside every link sends nothing and leaves no key.
    Log().Clear();
    ClickAt(POINT{12, 25});
    EXPECT_TRUE(Sent(label).empty());
    EXPECT_EQ(label->GetHotLink(), -1);
}

TEST_F(Labels, LinkKeysComeOutBareOrEmpty) {
    struct Case {
        const WCHAR* text;
        int hot, count;
        const WCHAR* key;
    } cases[] = {
        {u"<a key=\"k1\">a</a><a key=\"k2\">b</a>", 0, 2, u"k1"},
        {u"<a key = \"spaced\" >a</a>", 0, 1, u"spaced"},
        {u"<a key=bare>a</a>", 0, 1, u"bare"},
        {u"<a key=\"k1\">a</a><a key=\"k2\">b</a>", -1, 2, u"k2"},  // no hot link: the last one
        {u"<a>plain</a><a>links</a>", 1, 2, u""},                   // links without keys
        {u"<a key>nothing</a>", 0, 1, u""},                         // nothing between key and '>'
        {u"<a key=\"k1\">a</a><a key=\"k2\">b</a>", -1, 1, u""},    // more keys than links drawn
        {u"<a key=\"cut", 0, 1, u"cu"},                             // no '>': up to the last character
        {u"no links", 0, 0, u""},
    };
    for (const Case& c : cases) {
        ProbeLabel label;
        label.SetText(c.text);
        label.SetClicked(c.hot, c.count);
        EXPECT_EQ(label.GetLinkKey(), CStdString(c.key)) << WideToUtf8(c.text);
    }
}

TEST_F(Labels, PlainTextHasNoLinksAndActivatesSilently) {
    auto* label = Add(new CUILabel, R(10, 10, 200, 40));
    label->SetText(u"只是文字 &Save");
    Pump();
    EXPECT_EQ(label->GetLinkCount(), 0);
    EXPECT_EQ(label->GetControlFlags(), 0u);
    EXPECT_EQ(label->GetShortcut(), u'S');
    Log().Clear();
    EXPECT_TRUE(label->Activate());
    EXPECT_TRUE(Sent(label).empty());
    label->SetTextFormat(DT_CENTER);
    EXPECT_EQ(label->GetTextFormat(), static_cast<UINT>(DT_CENTER | DT_VCENTER | DT_SINGLELINE));
}

TEST_F(Labels, AStretchedImageWithoutTextIsOneLinkOverTheLabel) {
    auto* label = Add(new CUILabel, R(20, 20, 120, 60));
    label->SetAttribute(u"drawimagestyle", u"stylebox");
    label->SetBitmap(MakeBitmap(8, 8, [](int, int) { return kRed; }));
    Pump();
    ASSERT_EQ(label->GetLinkCount(), 1);
    EXPECT_EQ(UIRect(label->GetLinkRect(0)), label->GetPos());
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->at(110, 50) & 0xFFFFFF, kRed & 0xFFFFFF);
    // A label without text is transparent to the mouse, so its window hands it the click.
    Log().Clear();
    UIEvent down{UIEVENT_BUTTONDOWN};
    down.ptMouse = POINT{30, 30};
    label->HandleEvent(down);
    UIEvent up = down;
    up.Type = UIEVENT_BUTTONUP;
    label->HandleEvent(up);
    EXPECT_EQ(Sent(label), std::vector<int>{UINOTIFY_LINK});
}

TEST_F(Labels, APressOutsideTheLinksOpensOnlyWithTheDropDownFlag) {
    for (bool flag : {true, false}) {
        auto* label = Add(new CUILabel, R(10, 100, 300, 130));
        label->SetText(u"选择 <a key=\"x\">更多</a>");
        label->SetToolTip(u"tip");
        label->SetSendDropDownEvent(flag);
        Pump();
        Log().Clear();
        ClickAt(POINT{14, 115});
        EXPECT_EQ(Sent(label), flag ? std::vector<int>{UINOTIFY_PRESSED} : std::vector<int>{}) << flag;
        EXPECT_EQ(label->GetPressBits(), 0);
        // A right click reports itself.
        Log().Clear();
        drv::Click(14, 115, drv::Button::Right);
        Pump();
        EXPECT_EQ(Sent(label), std::vector<int>{UINOTIFY_RCLICK});
        // Disabled, the label takes no input at all.
        label->SetEnabled(false);
        Log().Clear();
        ClickAt(POINT{14, 115});
        EXPECT_TRUE(Sent(label).empty());
        root->Remove(label);
    }
}

TEST_F(Labels, ImageStripsDrawTheirFrameOrNothing) {
    // 40 x 10 in four frames: red, green, blue, white.
    GpBitmap* strip = MakeBitmap(40, 10, [](int x, int) {
        const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
        return colours[x / 10];
    });
    bitmaps.push_back(strip);
    struct Case {
        UINT count;
        int frame;  // timer ticks first
        uint32_t centre;
    } cases[] = {
        {4, 0, 0xFF0000u},   {4, 2, 0x0000FFu}, {4, 5, 0x00FF00u},  // wraps after the last frame
        {0, 0, 0x808080u},                                          // no frames: nothing drawn
        {100, 0, 0x808080u},                                        // more frames than pixels: nothing drawn
    };
    for (const Case& c : cases) {
        PixelCanvas canvas(40, 40, RGB(128, 128, 128));
        CUILabel label;
        label.SetPos(R(0, 0, 40, 40));
        label.SetImageInfo(u"image", DrawInfo(strip));
        label.SetAttribute(u"imagecount", AsciiToWide(std::to_string(c.count)).c_str());
        for (int i = 0; i < c.frame; ++i) {
            UIEvent tick{UIEVENT_TIMER};
            label.HandleEvent(tick);
        }
        label.Paint(canvas.dc(), R(0, 0, 40, 40));
        EXPECT_EQ(canvas.rgb(20, 20), c.centre) << c.count << " frames, tick " << c.frame;
        EXPECT_EQ(label.GetBitmap(), strip);  // the skin's image stays the skin's
    }
    // Clipped: the left 10 pixels of the strip, unscaled, at the top-left corner.
    {
        PixelCanvas canvas(40, 40, RGB(128, 128, 128));
        CUILabel label;
        label.SetPos(R(0, 0, 40, 40));
        label.SetImageInfo(u"image", DrawInfo(strip));
        label.SetAttribute(u"drawtype", u"Clip");
        label.SetAttribute(u"clippos", u"10");
        label.Paint(canvas.dc(), R(0, 0, 40, 40));
        EXPECT_EQ(canvas.rgb(5, 5), 0xFF0000u);
        EXPECT_EQ(canvas.rgb(15, 5), 0x808080u);
        EXPECT_EQ(canvas.rgb(5, 15), 0x808080u);
    }
    // An expand label draws no image without frames either.
    PixelCanvas canvas(40, 40, RGB(128, 128, 128));
    CUIExpandLabel expand;
    expand.SetPos(R(0, 0, 40, 40));
    expand.SetImageInfo(u"image", DrawInfo(strip));
    expand.SetAttribute(u"imagecount", u"0");
    expand.Paint(canvas.dc(), R(0, 0, 40, 40));
    EXPECT_EQ(canvas.rgb(20, 20), 0x808080u);
}

TEST_F(Labels, AnOwnedCopyOutlivesItsSource) {
    GpBitmap* source = MakeBitmap(6, 6, [](int, int) { return 0xFF00FF00u; });
    CUILabel label;
    label.SetImageCopy(source);
    GdipDisposeImage(source);
    ASSERT_NE(label.GetBitmap(), nullptr);
    PixelCanvas canvas(12, 12);
    label.SetPos(R(0, 0, 12, 12));
    label.Paint(canvas.dc(), R(0, 0, 12, 12));
    EXPECT_EQ(canvas.rgb(6, 6), 0x00FF00u);
    label.SetImageCopy(nullptr);
    EXPECT_EQ(label.GetBitmap(), nullptr);
}

TEST_F(Labels, AHorizontalLineDraggedDownKeepsItsHeightWithinItsLimits) {
    auto* line = Add(new CUILabelLine, R(0, 100, 400, 102));
    line->SetAttribute(u"maxminvalue", u"200,50");
    line->SetAttribute(u"canmove", u"true");
    EXPECT_EQ(line->MeasureSize(UISize()), UISize(400, 2));
    Pump();
    Log().Clear();
    drv::Move(50, 101);
    drv::Press();
    Pump();
    drv::Move(50, 102);  // within the 2-pixel threshold: no move
    Pump();
    EXPECT_EQ(line->GetPos().top, 100);
    drv::Move(50, 140);
    Pump();
    EXPECT_EQ(line->GetPos(), R(0, 140, 400, 142));
    EXPECT_EQ(drv::CursorShape(), 32645);  // IDC_SIZENS
    drv::Move(50, 260);                    // past the maximum
    Pump();
    EXPECT_EQ(line->GetPos(), R(0, 200, 400, 202));
    drv::Release();
    Pump();
    // Two moves; the release at the line's own edge moves nothing.
    EXPECT_EQ(Sent(line), (std::vector<int>{UINOTIFY_LINEMOVED, UINOTIFY_LINEMOVED}));

    // A line that may not move ignores the drag.
    line->SetAttribute(u"canmove", u"false");
    Log().Clear();
    drv::Move(50, 201);
    drv::Press();
    drv::Move(50, 120);
    drv::Release();
    Pump();
    EXPECT_EQ(line->GetPos().top, 200);
    EXPECT_TRUE(Sent(line).empty());
    // Forced, the limits do not apply.
    line->MoveLine(0, 10, 0, true);
    EXPECT_EQ(line->GetPos(), R(0, 10, 400, 12));
}

TEST_F(Labels, AVerticalLineWithoutImageDrawsItsTwoColours) {
    PixelCanvas canvas(10, 20);
    CUILabelLine line;
    line.SetAttribute(u"linedirection", u"vertical");
    line.SetLineColor1(RGB(0, 0, 200));
    line.SetLineColor2(RGB(200, 0, 0));
    line.SetPos(R(4, 0, 6, 20));
    line.Paint(canvas.dc(), R(0, 0, 10, 20));
    EXPECT_EQ(canvas.rgb(4, 10) & 0xF0F0F0, 0x0000C0u);
    EXPECT_EQ(canvas.rgb(5, 10) & 0xF0F0F0, 0xC00000u);
    EXPECT_EQ(canvas.rgb(7, 10), 0xFFFFFFu);
}

TEST_F(Labels, GlyphRowsAreRightAlignedAndSkipCharactersWithoutGlyphs) {
    CUIImageTextLabel row;
    row.SetImageInfo(u"1", DrawInfo(Solid(6, 10, 0xFFFF0000u)));
    row.SetImageInfo(u"2", DrawInfo(Solid(8, 14, 0xFF0000FFu)));
    row.SetImageInfo(u"ab", DrawInfo(Solid(3, 3)));  // not one character: ignored
    row.SetText(u"123");
    EXPECT_EQ(row.MeasureSize(UISize()), UISize(14, 14));
    PixelCanvas canvas(30, 14);
    row.SetPos(R(0, 0, 30, 14));
    row.Paint(canvas.dc(), R(0, 0, 30, 14));
    // "2" is flush right (22..29), "1" before it (16..21), nothing for "3".
    EXPECT_EQ(canvas.rgb(29, 7), 0x0000FFu);
    EXPECT_EQ(canvas.rgb(22, 7), 0x0000FFu);
    EXPECT_EQ(canvas.rgb(21, 7), 0xFF0000u);
    EXPECT_EQ(canvas.rgb(16, 7), 0xFF0000u);
    EXPECT_EQ(canvas.rgb(15, 7), 0xFFFFFFu);
}

TEST_F(Labels, MeasuredSizes) {
    const int line = host.manager.GetFontMetrics(1).tmHeight + 4;
    auto* plain = Add(new CUILabel, R(0, 0, 10, 10));
    plain->SetAttribute(u"width", u"120");
    EXPECT_EQ(plain->MeasureSize(UISize()), UISize(120, line));
    auto* fixed = Add(new CUIFixedHeightLabel, R(0, 0, 10, 10));
    EXPECT_EQ(fixed->MeasureSize(UISize()), UISize(0, 20));
    fixed->SetAttribute(u"height", u"33");
    EXPECT_EQ(fixed->MeasureSize(UISize()), UISize(0, 33));
    EXPECT_EQ(CStdString(fixed->GetClassName()), CStdString(u"LabelFixedHeightUI"));
    auto* expand = Add(new CUIExpandLabel, R(0, 0, 10, 10));
    EXPECT_EQ(expand->MeasureSize(UISize()), UISize(0, 21));

    // The auto label grows with its text, never past its maximum, plus twice its padding.
    auto* a = Add(new CUIAutoFixedLabel, R(0, 0, 10, 10));
    a->SetText(u"短");
    const UISize one = a->MeasureSize(UISize());
    a->SetText(u"一段长得多的文字");
    const UISize many = a->MeasureSize(UISize());
    EXPECT_GT(one.cx, 5);
    EXPECT_GT(many.cx, one.cx * 4);
    a->SetAttribute(u"padding", u"6,3");
    EXPECT_EQ(a->MeasureSize(UISize()), UISize(many.cx + 12, line + 6));
    a->SetAttribute(u"maxtextwidth", u"40");
    EXPECT_LE(a->MeasureSize(UISize()).cx, 40 + 12);
}

TEST_F(Labels, AnExpandLabelReportsClicksOnItsFirstLinkAcrossTheRow) {
    auto* expand = Add(new CUIExpandLabel, R(10, 200, 390, 221));
    expand->SetText(u"<a>..</a>");
    Pump();
    ASSERT_EQ(expand->GetLinkCount(), 1);
    // A link narrower than 20 pixels spans the whole row.
    EXPECT_EQ(expand->GetLinkRect(0).left, 10);
    EXPECT_EQ(expand->GetLinkRect(0).right, 390);
    Log().Clear();
    ClickAt(POINT{300, 210});
    EXPECT_EQ(Sent(expand), (std::vector<int>{UINOTIFY_LINK, UINOTIFY_EXPANDLABEL}));
}

}  // namespace
