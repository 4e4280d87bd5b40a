// The slider in a framework window with real pointer input: track clicks and the wheel
// step once, auto positioning rounds to the step, a drag rounds the way the pointer went,
// the release rules, notification 29 once per change, and the painted thumb and track.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_slider.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr uint32_t kNormal = 0xFF2B7CF6, kHot = 0xFF2FB35A, kPushed = 0xFFF04B4B, kDisabled = 0xFFA2A7AF;
constexpr uint32_t kFill = 0xFF1D63D1, kRest = 0xFFDEE0E3;

// A window at (100, 100) with a slider at (20, 30, 140, 70): a thumb of 20 x 20 (one
// colour per state column) and a two-frame track, range 0..100, so that a pointer offset t
// on the 100-pixel travel is the raw position 10 t.
class Slider : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        thumbBmp = MakeBitmap(80, 20, [](int x, int) {
            const uint32_t c[] = {kNormal, kHot, kPushed, kDisabled};
            return c[x / 20];
        });
        trackBmp = MakeBitmap(40, 8, [](int x, int) { return x < 20 ? kFill : kRest; });
        root = new TestContainer();
        slider = root->Add(new CUISliderctrl);
        slider->SetPos(R(20, 30, 140, 70));
        slider->SetBtnImage(DrawInfo(thumbBmp, 4));
        slider->SetBgImage(DrawInfo(trackBmp, 2));
        slider->SetRange(0, 100, false);
        slider->SetAttribute(u"pagesize", u"10");
        ASSERT_NE(host.Create(nullptr, u"slider", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 100), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 400, 100));
        Pump();
        Log().Clear();
    }
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        GdipDisposeImage(thumbBmp);
        GdipDisposeImage(trackBmp);
    }
    static void Move(int x, int y) {
        drv::Move(100 + x, 100 + y);
        Pump();
    }
    static void Press(int x, int y) {
        Move(x, y);
        drv::Press();
        Pump();
    }
    static void Release(int x, int y) {
        Move(x, y);
        drv::Release();
        Pump();
    }
    // How many notifications of a type the window got since the last Clear.
    int Told(int type) const {
        int n = 0;
        for (const auto& [who, note] : Log().notes)
            if (who == "host" && note.Type == type && note.pSender == slider) ++n;
        return n;
    }
    // A new position, far enough in time from the last click that the next is no double click.
    void Reset(int pos) {
        slider->SetPos(pos, true);
        drv::AdvanceClock(1000);
        Pump();
        Log().Clear();
    }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    CUISliderctrl* slider = nullptr;
    GpBitmap* thumbBmp = nullptr;
    GpBitmap* trackBmp = nullptr;
};

TEST(SliderDefaults, RangeOfTenthsAndTheSkinAttributes) {
    CUISliderctrl s;
    int lo = -1, hi = -1;
    s.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(s.GetStep(), static_cast<int>(20 * CUIDpiScale::GetInstance().GetScale()));
    EXPECT_TRUE(CStdString(s.GetClassName()) == u"SliderCtrlUI");
    EXPECT_EQ(s.GetControlFlags(), 3u);

    s.SetAttribute(u"range", u"-5,40");
    s.SetAttribute(u"curpos", u"70");  // not clamped until an event
    s.SetAttribute(u"pagesize", u"3");
    s.GetRange(lo, hi);
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 40);
    EXPECT_EQ(s.GetSliderPos(), 70);
    EXPECT_EQ(s.GetStep(), 30);
    // Names are compared exactly; "progressstyle" only ever switches on.
    s.SetAttribute(u"Range", u"1,2");
    s.GetRange(lo, hi);
    EXPECT_EQ(hi, 40);
}

TEST_F(Slider, TrackClicksAndTheWheelMoveByOneStepAndReportOnce) {
    Reset(50);
    // Thumb at 20 + 0.5 x 100 = 70.
    ASSERT_EQ(slider->GetThumbRect(), R(70, 41, 90, 61));
    drv::Click(100 + 120, 100 + 50);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 60);
    EXPECT_EQ(Told(UINOTIFY_SLIDERMOVED), 1);
    drv::Click(100 + 35, 100 + 50);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 50);
    EXPECT_EQ(Told(UINOTIFY_SLIDERMOVED), 2);
    // Within half a thumb of either end nothing happens.
    drv::Click(100 + 25, 100 + 50);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 50);

    drv::Wheel(120);  // away from the user adds
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 60);
    drv::Wheel(-120);
    drv::Wheel(-120);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 40);
    EXPECT_EQ(Told(UINOTIFY_SLIDERMOVED), 5);

    // Steps clamp at the ends, and a step that changes nothing reports nothing.
    Reset(100);
    drv::Wheel(120);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 100);
    EXPECT_EQ(Told(UINOTIFY_SLIDERMOVED), 0);
    EXPECT_EQ(Told(UINOTIFY_CLICK), 0);
}

TEST_F(Slider, AutoPositionJumpsToThePointerAndRoundsToTheStep) {
    slider->SetAttribute(u"autosetpos", u"true");
    // (pointer offset on the travel, expected position): the remainder decides, half rounds down.
    const struct {
        int t;
        int pos;
    } cases[] = {{24, 20}, {25, 20}, {26, 30}, {44, 40}, {96, 100}, {75, 70}};
    for (const auto& c : cases) {
        Reset(0);
        drv::Click(100 + 20 + c.t, 100 + 50);  // clear of the thumb at 20..40
        Pump();
        EXPECT_EQ(slider->GetSliderPos(), c.pos) << "t=" << c.t;
        EXPECT_EQ(Told(UINOTIFY_SLIDERMOVED), 1) << "t=" << c.t;
    }
    // The wheel does nothing with auto positioning.
    drv::Wheel(120);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 70);
}

TEST_F(Slider, ADragRoundsTheWayThePointerWentAndStaysInsideTheInset) {
    Reset(0);
    Press(30, 50);  // grab offset 10
    ASSERT_EQ(slider->GetState() & (UISTATE_PRESSED | UISTATE_PUSHED), UISTATE_PRESSED | UISTATE_PUSHED);
    // x = 20 + grab + t.  (x, position after the move)
    const struct {
        int x;
        int pos;
        int told;
    } moves[] = {
        {44, 10, 1},    // t 14, raw 140: down
        {46, 20, 1},    // t 16, raw 160: up
        {45, 20, 0},    // going left, t 15, raw 150: exactly half rounds up
        {44, 10, 1},    // going left, raw 140: down
        {45, 10, 0},    // going right, raw 150: exactly half rounds down
        {390, 100, 1},  // far right: the maximum
        {5, 0, 1},      // far left: the minimum
    };
    for (const auto& m : moves) {
        Log().Clear();
        Move(m.x, 50);
        EXPECT_EQ(slider->GetSliderPos(), m.pos) << "x=" << m.x;
        EXPECT_EQ(Told(UINOTIFY_SLIDERMOVED), m.told) << "x=" << m.x;
    }
    Release(5, 50);
    EXPECT_EQ(slider->GetState() & UISTATE_PRESSED, 0u);

    // With an inset the thumb keeps off both ends.
    slider->SetAttribute(u"inset", u"6");
    for (int pos : {0, 100}) {
        Reset(pos);
        UIRect t = slider->GetThumbRect();
        EXPECT_GE(t.left, 26);
        EXPECT_LE(t.right, 134);
    }
}

TEST_F(Slider, ReleaseOverTheThumbClicksAndDiagonallyAwaySetsAnEnd) {
    // (release point, position, click): over the thumb's row or column a click; away from
    // both, left of or above the thumb the minimum, else the maximum.
    const struct {
        int x, y;
        int pos;
        int clicks;
    } cases[] = {
        {390, 50, 100, 1},  // dragged right, released in the thumb's row
        {390, 10, 0, 0},    // right but above: the minimum
        {390, 90, 100, 0},  // right and below: the maximum
        {5, 90, 0, 0},      // left and below: the minimum
    };
    for (const auto& c : cases) {
        Reset(0);
        Press(30, 50);
        Move(c.x, 50);
        Release(c.x, c.y);
        EXPECT_EQ(slider->GetSliderPos(), c.pos) << c.x << "," << c.y;
        EXPECT_EQ(Told(UINOTIFY_CLICK), c.clicks) << c.x << "," << c.y;
        EXPECT_EQ(slider->GetState() & (UISTATE_PRESSED | UISTATE_PUSHED), 0u);
    }
}

TEST_F(Slider, PaintsTheThumbColumnOfItsStateOverATwoPartTrack) {
    Reset(50);
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    // Track centred below the 3-pixel mark band: y = (40 - 3 - 8) / 2 + 33 = 47.
    EXPECT_EQ(surface->at(40, 50) & 0xFFFFFF, kFill & 0xFFFFFF);   // left of the thumb: frame 0
    EXPECT_EQ(surface->at(120, 50) & 0xFFFFFF, kRest & 0xFFFFFF);  // right of it: frame 1
    EXPECT_EQ(surface->at(80, 45) & 0xFFFFFF, kNormal & 0xFFFFFF);
    Move(80, 50);
    EXPECT_EQ(slider->GetState() & UISTATE_HOT, UISTATE_HOT);
    EXPECT_EQ(drv::CursorShape(), 32649);  // the hand over the thumb
    EXPECT_EQ(surface->at(80, 45) & 0xFFFFFF, kHot & 0xFFFFFF);
    drv::Press();
    Pump();
    EXPECT_EQ(surface->at(80, 45) & 0xFFFFFF, kPushed & 0xFFFFFF);
    drv::Release();
    Move(120, 50);
    EXPECT_EQ(drv::CursorShape(), 32512);  // the arrow over the track
    Move(300, 50);
    slider->SetEnabled(false);
    Pump();
    EXPECT_EQ(surface->at(80, 45) & 0xFFFFFF, kDisabled & 0xFFFFFF);
    // A disabled slider ignores the pointer.
    drv::Click(100 + 120, 100 + 50);
    Pump();
    EXPECT_EQ(slider->GetSliderPos(), 50);
}

TEST(SliderPaint, MarksFollowTheThumbAndNothingIsDrawnOutsideTheControl) {
    GpBitmap* thumb = MakeBitmap(80, 20, [](int, int) { return kNormal; });
    GpBitmap* track = MakeBitmap(40, 8, [](int, int) { return kFill; });
    // (range, step): an empty range, a zero step, and marks every 25 units.
    const struct {
        const WCHAR* range;
        const WCHAR* step;
    } cases[] = {{u"5,5", u"25"}, {u"0,100", u"0"}, {u"0,100", u"25"}};
    for (const auto& c : cases) {
        CUISliderctrl s;
        s.SetBtnImage(DrawInfo(thumb, 4));
        s.SetBgImage(DrawInfo(track, 2));
        s.SetAttribute(u"range", c.range);
        s.SetAttribute(u"pagesize", c.step);
        s.SetAttribute(u"scalecolor", u"10,20,30");
        s.SetAttribute(u"curpos", u"9");
        s.SetPos(R(10, 10, 110, 50));
        PixelCanvas canvas(120, 60);
        s.Paint(canvas.dc(), R(0, 0, 120, 60));
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 120; ++x) {
                const bool outside = x < 10 || x >= 110 || y < 10 || y >= 50;
                if (outside) {
                    ASSERT_EQ(canvas.rgb(x, y), 0xFFFFFFu) << x << "," << y;
                }
            }
        }
        UIRect t = s.GetThumbRect();
        EXPECT_GE(t.left, 10);
        EXPECT_LE(t.right, 110);
        if (CStdString(c.range) == u"0,100" && CStdString(c.step) == u"25") {
            // Four steps: a mark over each place of the thumb's centre, 20 to 100.
            for (int x = 20; x <= 100; x += 20) {
                EXPECT_EQ(canvas.rgb(x, 11), 0x0A141Eu) << x;
            }
            EXPECT_EQ(canvas.rgb(30, 11), 0xFFFFFFu);
        }
    }
    GdipDisposeImage(thumb);
    GdipDisposeImage(track);
}

}  // namespace
