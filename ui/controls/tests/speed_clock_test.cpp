// The speed gauge: target clamps, step intervals, steps of at least 1, the workers paced by
// the session clock and answered by a host window, stopped at the target, by Reset and by
// the gauge going; the speed text's number and unit; the needle drawn at 150 + v degrees.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/threads/sync.h"
#include "ui/controls/ui_speed_clock.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// A host that answers the gauges' step messages.
class GaugeHost : public TestHost {
public:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (CUISpeedClock::HandleStepMessage(manager, msg, wParam)) {
            ++steps;
            return 0;
        }
        return TestHost::HandleMessage(msg, wParam, lParam);
    }
    int steps = 0;
};

// Moves the session clock in small steps and pumps until `done` holds or 20 s of real time
// have passed; the workers wake on the clock and post from their own threads.
template <class Fn>
bool RunUntil(Fn done, int stepMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        drv::AdvanceClock(stepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Pump();
    }
    return true;
}

TEST(SpeedClock, TargetsAreClampedAndIntervalsShareTheTravelTime) {
    CUISpeedClock g;
    // (value, speed target): above 240 unsigned, so negatives too.
    for (auto [value, want] : {std::pair{300, 240}, {-1, 240}, {240, 240}, {100, 100}, {0, 0}}) {
        g.SetSpeedValue(value, false);
        EXPECT_EQ(g.GetTargetSpeedValue(), want) << value;
    }
    for (auto [value, want] : {std::pair{150, 100}, {-10, -10}, {40, 40}}) {
        g.SetProgress(value, false);
        EXPECT_EQ(g.GetTargetProgress(), want) << value;
    }
    // From 0 to 100 in steps of 5: 5 x 450 / 100 = 22 ms; twenty steps, then a stop.
    CUISpeedClock h;
    h.SetSpeedValue(100, false);
    EXPECT_EQ(h.GetSpeedInterval(), 22);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_TRUE(h.StepSpeedValue());
        EXPECT_EQ(h.GetSpeedValue(), 5 * i);
    }
    EXPECT_FALSE(h.StepSpeedValue());
    EXPECT_FALSE(h.IsSpeedWorkerRunning());
    // A step never passes the target; progress moves down as well.
    h.SetAttribute(u"stepprogress", u"30");
    h.SetProgress(50, false);
    EXPECT_EQ(h.GetProgressInterval(), 30 * 450 / 50);
    h.StepProgress();
    h.StepProgress();
    EXPECT_EQ(h.GetProgress(), 50);
    h.SetProgress(-10, false);
    h.StepProgress();
    h.StepProgress();
    h.StepProgress();
    EXPECT_EQ(h.GetProgress(), -10);
}

TEST(SpeedClock, StepsAreAtLeastOneAndNoIntervalIsZero) {
    CUISpeedClock g;
    g.SetAttribute(u"stepvalue", u"0");
    g.SetAttribute(u"stepprogress", u"-4");
    g.SetSpeedValue(240, false);
    EXPECT_EQ(g.GetSpeedInterval(), 1);  // 1 x 450 / 240
    EXPECT_TRUE(g.StepSpeedValue());
    EXPECT_EQ(g.GetSpeedValue(), 1);
    g.SetProgress(100, false);
    EXPECT_EQ(g.GetProgressInterval(), 4);
    EXPECT_TRUE(g.StepProgress());
    EXPECT_EQ(g.GetProgress(), 1);
    // A distance longer than the travel time still waits a millisecond.
    g.SetProgress(-2000000000, false);
    EXPECT_EQ(g.GetProgressInterval(), 1);
}

TEST(SpeedClock, TheSpeedTextSplitsIntoARoundedNumberAndTheRest) {
    const struct {
        const WCHAR* text;
        const WCHAR* number;
        const WCHAR* unit;
    } cases[] = {
        {u"12.6KB/秒", u"13", u"KB/秒"}, {u"0KB/秒", u"0", u"KB/秒"}, {u" 7 MB/s", u"7", u" MB/s"},
        {u"1.2e1GB", u"12", u"GB"},      {u"速度", u"0", u"速度"},    {u"", u"0", u""},
    };
    for (const auto& c : cases) {
        CStdString number, unit;
        CUISpeedClock::SplitSpeedText(c.text, number, unit);
        EXPECT_TRUE(number == c.number) << std::u16string(c.text).size();
        EXPECT_TRUE(unit == c.unit) << std::u16string(c.text).size();
    }
}

class SpeedClockHost : public ::testing::Test {
protected:
    void SetUp() override {
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"gauge", WS_POPUP | WS_VISIBLE, 0, 100, 100, 240, 240), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 240, 240));
        gauge = root->Add(new CUISpeedClock);
        gauge->SetName(u"gauge");
        gauge->SetAttribute(u"radius", u"100");
        gauge->SetPos(R(20, 20, 220, 220));
        Pump();
    }
    void TearDown() override { host.manager.AttachRoot(nullptr); }

    drv::HeadlessSession session;
    GaugeHost host;
    TestContainer* root = nullptr;
    CUISpeedClock* gauge = nullptr;
};

TEST_F(SpeedClockHost, WorkersStepTheGaugeThroughTheHostAndStopAtTheTarget) {
    gauge->SetSpeedValue(100, true);
    gauge->SetProgress(60, true);
    ASSERT_TRUE(gauge->IsSpeedWorkerRunning());
    ASSERT_TRUE(gauge->IsProgressWorkerRunning());
    ASSERT_TRUE(
        RunUntil([&] { return !gauge->IsSpeedWorkerRunning() && !gauge->IsProgressWorkerRunning(); }));
    EXPECT_EQ(gauge->GetSpeedValue(), 100);
    EXPECT_EQ(gauge->GetProgress(), 60);
    // 20 + 12 steps and one more each that found the target.
    EXPECT_EQ(host.steps, 34);
    // Nothing more arrives.
    const int steps = host.steps;
    for (int i = 0; i < 20; ++i) drv::AdvanceClock(50);
    Pump();
    EXPECT_EQ(host.steps, steps);
}

TEST_F(SpeedClockHost, ResetAndTheGaugeGoingStopTheWorkers) {
    gauge->SetSpeedValue(200, true);
    gauge->SetProgress(90, true);
    ASSERT_TRUE(RunUntil([&] { return gauge->GetSpeedValue() >= 20; }));
    gauge->Reset();
    EXPECT_FALSE(gauge->IsSpeedWorkerRunning());
    EXPECT_FALSE(gauge->IsProgressWorkerRunning());
    EXPECT_EQ(gauge->GetSpeedValue(), 0);
    EXPECT_EQ(gauge->GetTargetProgress(), 0);
    EXPECT_TRUE(gauge->GetSpeedText() == u"0KB/秒");
    // A late message for a gauge that has gone finds nothing to step.
    gauge->SetSpeedValue(240, false);
    ASSERT_TRUE(gauge->IsSpeedWorkerRunning());
    const WPARAM serial = gauge->GetSerial();
    root->Remove(gauge);
    gauge = nullptr;
    PostMessageW(host.GetHWND(), kMsgSpeedClockSpeedStep, serial, 0);
    const int before = host.steps;
    Pump();
    EXPECT_GE(host.steps, before + 1);  // answered, and nothing stepped or crashed
}

TEST_F(SpeedClockHost, AGaugeWithoutANameIsNeverStepped) {
    gauge->SetName(u"");
    gauge->SetSpeedValue(120, false);
    ASSERT_TRUE(RunUntil([&] { return !gauge->IsSpeedWorkerRunning(); }));
    for (int i = 0; i < 10; ++i) drv::AdvanceClock(50);
    Pump();
    EXPECT_EQ(host.steps, 0);
    EXPECT_EQ(gauge->GetSpeedValue(), 0);
}

TEST(SpeedClockPaint, TheNeedlePointsAt150PlusTheSpeedInDegrees) {
    const COLORREF red = RGB(230, 40, 40);
    for (int v : {0, 90, 240}) {
        CUISpeedClock g;
        g.SetAttribute(u"radius", u"50");
        g.SetAttribute(u"stepvalue", u"240");
        tagTUIColorInfo c;
        c.crColor = red;
        for (const WCHAR* part : {u"pointer", u"gradient1", u"gradient2"}) g.SetColorInfo(part, c);
        g.SetSpeedText(u"", false);
        g.SetSpeedValue(v, false);
        g.StepSpeedValue();
        ASSERT_EQ(g.GetSpeedValue(), v);
        EXPECT_FLOAT_EQ(g.NeedleAngle(), 150.0f + v);
        g.SetPos(R(0, 0, 100, 100));
        PixelCanvas canvas(100, 100);
        g.Paint(canvas.dc(), R(0, 0, 100, 100));
        // Centre (50, 49); the body is 38 long, the tail 15.
        auto at = [&](float degrees, float r) {
            const float t = degrees * 3.1415927f / 180.0f;
            return canvas.rgb(static_cast<int>(std::lround(50 + r * std::cos(t))),
                              static_cast<int>(std::lround(49 + r * std::sin(t))));
        };
        const uint32_t needle = 0xE62828;
        const float a = 150.0f + v;
        EXPECT_EQ(at(a, 20), needle) << v;
        EXPECT_EQ(at(a, 30), needle) << v;
        EXPECT_NE(at(a + 90, 20), needle) << v;
        EXPECT_NE(at(a + 180, 30), needle) << v;
    }
}

}  // namespace
