// The animation and the animation bar on the session clock: one frame per tick, the loop's
// restart after the interval, a run that ends once, frames drawn only once without a loop,
// the bar's segment stepping and wrapping at the right end, and input that goes nowhere.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "ui/controls/ui_animation.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Frame i of the strip is filled with kFrameColours[i].
constexpr uint32_t kFrameColours[] = {0xFF2B7CF6, 0xFF2FB35A, 0xFFF59A23, 0xFFF04B4B};
constexpr uint32_t kBackground = 0xFFE8EAED;
constexpr uint32_t kBar = 0xFFDEE0E3, kSegment = 0xFF2B7CF6;

uint32_t Rgb(uint32_t argb) {
    return argb & 0xFFFFFF;
}

// Counts its paints: each tick repaints once.
class CountingAnimation : public CUIAnimation {
public:
    void Paint(HDC hdc, const RECT& rc) override {
        ++paints;
        CUIAnimation::Paint(hdc, rc);
    }
    int paints = 0;
};

class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        backdrop = MakeBitmap(6, 6, [](int, int) { return kBackground; });
        barImage = MakeBitmap(2 * 30, 8, [](int x, int) { return x < 30 ? kBar : kSegment; });
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"animation", WS_POPUP | WS_VISIBLE, 0, 100, 100, 300, 100), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 300, 100));
    }
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        for (GpBitmap* b : strips) GdipDisposeImage(b);
        for (GpBitmap* b : {backdrop, barImage}) GdipDisposeImage(b);
    }
    CountingAnimation* AddAnimation(int frames, bool loop, int interval, int left = 10) {
        auto* a = root->Add(new CountingAnimation);
        a->SetPos(R(left, 10, left + 20, 30));
        a->SetAttribute(u"loop", loop ? u"true" : u"false");
        a->SetAttribute(u"interval", AsciiToWide(std::to_string(interval)).c_str());
        a->SetImageInfo(u"BG", DrawInfo(backdrop));
        strips.push_back(MakeBitmap(frames * 20, 20, [](int x, int) { return kFrameColours[x / 20]; }));
        a->SetImageInfo(u"animate", DrawInfo(strips.back(), frames));
        Pump();
        Log().Clear();
        return a;
    }
    CUIAnimationBar* AddBar() {
        auto* b = root->Add(new CUIAnimationBar);
        b->SetPos(R(50, 50, 250, 58));
        b->SetImageInfo(u"animate", DrawInfo(barImage, 2));
        Pump();
        Log().Clear();
        return b;
    }
    int Ends() const {
        int n = 0;
        for (const auto& [who, note] : Log().notes)
            if (who == "host" && note.Type == UINOTIFY_ANIMATIONEND) ++n;
        return n;
    }
    uint32_t At(int x, int y) const { return Rgb(vesk::windows::WindowSurface(host)->at(x, y)); }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    std::vector<GpBitmap*> strips;
    GpBitmap* backdrop = nullptr;
    GpBitmap* barImage = nullptr;
};

TEST_F(Animation, ALoopVisitsEveryFrameOnePerTickAndRestartsAfterTheInterval) {
    CUIAnimation* a = AddAnimation(4, true, 100);
    ASSERT_EQ(a->GetFrames().size(), 4u);
    EXPECT_EQ(a->GetFrames()[2].index, 2);
    EXPECT_EQ(a->GetFrames()[2].delayMs, 100);
    a->Play();
    Pump();
    EXPECT_EQ(At(20, 20), Rgb(kFrameColours[0]));
    drv::AdvanceClock(60);
    EXPECT_EQ(a->GetCurrentFrame(), 0);  // not yet
    // One frame per tick: 1, 2, then the last one turns over to 0 and frame 1 follows.
    for (int want : {1, 2, 0, 1, 2}) {
        drv::AdvanceClock(100);
        EXPECT_EQ(a->GetCurrentFrame(), want);
        if (want != 0) {
            EXPECT_EQ(At(20, 20), Rgb(kFrameColours[want]));
        }
    }
    EXPECT_EQ(Ends(), 0);
    EXPECT_TRUE(a->IsPlaying());

    // An interval of 0 restarts the loop after 40 ms: two frames turn over on every tick.
    a->SetVisible(false);
    CountingAnimation* b = AddAnimation(2, true, 0, 40);
    b->Play();
    Pump();
    for (int round = 0; round < 3; ++round) {
        const int paints = b->paints;
        drv::AdvanceClock(30);
        EXPECT_EQ(b->paints, paints) << round;
        drv::AdvanceClock(15);
        EXPECT_EQ(b->paints, paints + 1) << round;
        EXPECT_EQ(b->GetCurrentFrame(), 0);
    }
}

TEST_F(Animation, ARunWithoutLoopEndsOnceOnItsLastFrameAndIsNotRedrawn) {
    CUIAnimation* a = AddAnimation(3, false, 50);
    a->Play();
    Pump();
    drv::AdvanceClock(50);
    EXPECT_EQ(a->GetCurrentFrame(), 1);
    EXPECT_EQ(At(20, 20), Rgb(kFrameColours[1]));
    EXPECT_EQ(Ends(), 0);
    drv::AdvanceClock(50);
    EXPECT_EQ(a->GetCurrentFrame(), 2);
    EXPECT_EQ(At(20, 20), Rgb(kFrameColours[2]));
    EXPECT_EQ(Ends(), 1);
    EXPECT_FALSE(a->IsPlaying());
    // No timer is left: later time changes nothing and reports nothing more.
    EXPECT_EQ(host.manager.GetTimerCount(), 0);
    drv::AdvanceClock(500);
    EXPECT_EQ(a->GetCurrentFrame(), 2);
    EXPECT_EQ(Ends(), 1);
    // Every frame was drawn once: a full repaint shows the background alone.
    host.manager.Invalidate();
    Pump();
    EXPECT_EQ(At(20, 20), Rgb(kBackground));
}

TEST_F(Animation, InputOverEitherControlGoesNowhere) {
    CUIAnimation* a = AddAnimation(4, true, 100);
    CUIAnimationBar* bar = AddBar();
    for (POINT p : {POINT{20, 20}, POINT{150, 54}}) {
        drv::Click(100 + p.x, 100 + p.y);
        drv::Wheel(120);
        Pump();
    }
    for (int type : Log().Types(root)) {
        EXPECT_NE(type, UIEVENT_BUTTONDOWN);
        EXPECT_NE(type, UIEVENT_BUTTONUP);
        EXPECT_NE(type, UIEVENT_SCROLLWHEEL);
    }
    EXPECT_EQ(a->GetCurrentFrame(), 0);
    EXPECT_EQ(bar->GetAnimationPos(), 0);
}

TEST_F(Animation, TheBarSegmentStepsPerTickAndWrapsAtTheRightEnd) {
    CUIAnimationBar* bar = AddBar();
    // Width 200 over the range 0..100: the segment of 15 is 30 pixels long.
    bar->SetPos(10);
    Pump();
    ASSERT_EQ(bar->SegmentRects().size(), 1u);
    EXPECT_EQ(bar->SegmentRects()[0], R(70, 50, 100, 58));
    EXPECT_EQ(At(80, 54), Rgb(kSegment));
    EXPECT_EQ(At(150, 54), Rgb(kBar));

    bar->SetPos(90);
    Pump();
    const std::vector<UIRect> parts = bar->SegmentRects();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], R(230, 50, 250, 58));
    EXPECT_EQ(parts[1], R(50, 50, 60, 58));
    EXPECT_EQ(At(240, 54), Rgb(kSegment));
    EXPECT_EQ(At(55, 54), Rgb(kSegment));
    EXPECT_EQ(At(65, 54), Rgb(kBar));

    // Playing: one step per tick, back to 0 at the maximum.
    bar->SetInterval(0);
    EXPECT_EQ(bar->GetInterval(), 40);
    bar->SetPos(98);
    bar->Play();
    drv::AdvanceClock(40);
    EXPECT_EQ(bar->GetAnimationPos(), 99);
    drv::AdvanceClock(40);
    EXPECT_EQ(bar->GetAnimationPos(), 0);
    EXPECT_EQ(Ends(), 0);

    // Without loop the maximum stops it, reported once.
    bar->SetAttribute(u"loop", u"false");
    bar->SetPos(99);
    drv::AdvanceClock(40);
    EXPECT_FALSE(bar->IsPlaying());
    EXPECT_EQ(Ends(), 1);
    drv::AdvanceClock(400);
    EXPECT_EQ(Ends(), 1);
    EXPECT_EQ(host.manager.GetTimerCount(), 0);

    // Paused and not shown when paused: only the bar.
    bar->SetAttribute(u"showifpause", u"false");
    bar->SetPos(10);
    Pump();
    EXPECT_EQ(At(80, 54), Rgb(kBar));
}

}  // namespace
