// The progress bars: the position clamp, the fill against the range, the pre-rendered image,
// the icon that appears on hover, the caption that hides it, the extended bar's place below
// its captions, and the two notifications.
#include <gtest/gtest.h>

#include "ui/controls/ui_progress.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

using namespace uitest;

namespace {

// Checks the two progress bars without opening a window: the controls are created directly,
// painted into a PixelCanvas and judged by single pixels, by their rectangles or by what they
// report to a listener. The track, the fill and the icon have distinct colours, so one pixel tells
// which of them was drawn. The colours are opaque ARGB and are compared without their alpha byte.
// SetPos has two meanings here: a rectangle places the control, a number sets its position.
constexpr uint32_t kTrack = 0xFFD0D4DA, kFill = 0xFF2B7CF6, kIcon = 0xFFE04040;

// A 40 x 8 strip of two frames: the track, then the fill.
struct Strip {
    Strip() {
        // The frames lie side by side, so x 0 to 39 is the track frame and x 40 to 79 the fill
        // frame.
        bmp = MakeBitmap(80, 8, [](int x, int) { return x < 40 ? kTrack : kFill; });
        info = DrawInfo(bmp, 2);
    }
    // The strip owns its bitmap, so it must not be copied. The tests declare it before the bars,
    // which are therefore destroyed first.
    ~Strip() { GdipDisposeImage(bmp); }
    GpBitmap* bmp;
    UIImageDrawInfo info;
};

TEST(ProgressBar, ThePositionIsClampedToTheRangeAsAnUnsignedNumber) {
    const struct {
        const WCHAR* range;  // nullptr: the default 0..100
        int value;
        UINT want;
    } cases[] = {
        {nullptr, 50, 50}, {nullptr, 150, 100}, {nullptr, -1, 100}, {nullptr, 0, 0},
        {u"10,20", 5, 10}, {u"10,20", 15, 15},  {u"10,20", 25, 20}, {u"10,20", -3, 20},
    };
    for (const auto& c : cases) {
        CUIProgressBar bar;
        if (c.range) bar.SetAttribute(u"range", c.range);
        // The range is already in place, since it decides the clamp. A negative value turns into a
        // huge unsigned one and ends at the maximum, not the minimum: -1 gives 100, and -3 in 10
        // to 20 gives 20.
        bar.SetPos(c.value);
        EXPECT_EQ(bar.GetPosition(), c.want) << c.value;
    }
    CUIProgressBar bar;
    // The attribute goes through the same clamp as the method.
    bar.SetAttribute(u"progresspos", u"300");
    EXPECT_EQ(bar.GetPosition(), 100u);
}

TEST(ProgressBar, TheFillCountsFromTheMinimum) {
    Strip strip;
    CUIProgressBar bar;
    bar.SetPos(UIRect(0, 0, 100, 8));
    bar.SetProgressImage(strip.info);
    bar.SetRange(10, 20);
    // Position 15 is halfway from 10 to 20, so the fill covers 50 of the 100 pixels; x 20 lies in
    // it and x 80 beyond it.
    bar.SetPos(15);
    PixelCanvas canvas(100, 8);
    bar.Paint(canvas.dc(), UIRect(0, 0, 100, 8));
    EXPECT_EQ(canvas.rgb(20, 4), kFill & 0xFFFFFF);
    EXPECT_EQ(canvas.rgb(80, 4), kTrack & 0xFFFFFF);
}

TEST(ProgressBar, AnImageOfAnotherSizeIsPreRenderedOncePerImageAndOneOfTheControlsSizeIsDrawnAsItIs) {
    Strip strip;
    CUIProgressBar exact;
    exact.SetPos(UIRect(0, 0, 40, 8));
    exact.SetProgressImage(strip.info);
    // One frame is 40 x 8, exactly the control's size, so the source bitmap itself is used.
    EXPECT_EQ(exact.GetPaintImage().pImage, strip.bmp);

    CUIProgressBar wide;
    wide.SetPos(UIRect(0, 0, 120, 8));
    wide.SetImageInfo(u"Progress", strip.info);
    GpBitmap* prepared = wide.GetPaintImage().pImage;
    ASSERT_NE(prepared, strip.bmp);
    EXPECT_EQ(wide.GetPaintImage().GetFrameSize(), UISize(120, 8));
    PixelCanvas canvas(120, 8);
    // 60 % of 120 pixels is 72, so x 30 is filled and x 100 still shows the track.
    wide.SetPos(60);
    wide.Paint(canvas.dc(), UIRect(0, 0, 120, 8));
    // A second paint with nothing changed; the same pointer afterwards shows that the image was
    // not rendered again.
    wide.Paint(canvas.dc(), UIRect(0, 0, 120, 8));
    EXPECT_EQ(wide.GetPaintImage().pImage, prepared);
    EXPECT_EQ(canvas.rgb(30, 4), kFill & 0xFFFFFF);
    EXPECT_EQ(canvas.rgb(100, 4), kTrack & 0xFFFFFF);
    wide.SetPos(UIRect(0, 0, 200, 8));  // a new size gets a new rendering at the next paint
    PixelCanvas larger(200, 8);
    wide.Paint(larger.dc(), UIRect(0, 0, 200, 8));
    EXPECT_EQ(wide.GetPaintImage().GetFrameSize(), UISize(200, 8));
}

TEST(ProgressBar, AnIconShownOnHoverAppearsAtTheFirstEnterAndStaysAndACaptionHidesIt) {
    Strip strip;
    GpBitmap* dot = MakeBitmap(6, 6, [](int, int) { return kIcon; });
    CUIProgressBar bar;
    bar.SetPos(UIRect(0, 0, 60, 20));
    bar.SetProgressImage(strip.info);
    bar.SetIconImage(DrawInfo(dot));
    bar.SetAttribute(u"showiconhot", u"yes");
    EXPECT_EQ(bar.GetIconAlpha(), 0);
    // Uses a new canvas for each call, so no pixel of an earlier paint can be mistaken for the
    // current one.
    auto paintCentre = [&bar] {
        PixelCanvas canvas(60, 20);
        bar.Paint(canvas.dc(), UIRect(0, 0, 60, 20));
        return canvas.rgb(30, 10);
    };
    EXPECT_EQ(paintCentre(), kTrack & 0xFFFFFF);
    UIEvent e;
    e.Type = UIEVENT_MOUSEENTER;
    bar.HandleEvent(e);
    // Leaving must not hide the icon again: the alpha stays at 255 after it.
    e.Type = UIEVENT_MOUSELEAVE;
    bar.HandleEvent(e);
    EXPECT_EQ(bar.GetIconAlpha(), 255);
    EXPECT_EQ(paintCentre(), kIcon & 0xFFFFFF);
    bar.SetText(u"&Wait");
    EXPECT_EQ(bar.GetShortcut(), u'W');
    // Only says that the icon is gone, as the centre may show either the caption or the track
    // behind it.
    EXPECT_NE(paintCentre(), kIcon & 0xFFFFFF);
    GdipDisposeImage(dot);
}

TEST(ProgressBar, TheExtendedBarSitsCentredInTheRoomBelowItsCaptions) {
    CUIProgressBarEx bar;
    bar.SetPos(UIRect(10, 100, 210, 140));
    bar.SetText(u"上传中");
    bar.SetTextRect(0, 0, 100, 16);
    bar.SetProgressHeight(6);
    // The caption ends at 16 and leaves 24 of the 40 units. The bar of 6 is centred there with 9
    // above it, so its top is 100 + 16 + 9 = 125.
    EXPECT_EQ(bar.GetBarRect(), UIRect(10, 125, 210, 131));
    bar.SetTextEx(u"3/10");
    bar.SetTextExRect(100, 0, 200, 20);  // the lower caption counts
    // Now 20 units are left, with 7 above the bar: 100 + 20 + 7 = 127.
    EXPECT_EQ(bar.GetBarRect(), UIRect(10, 127, 210, 133));
    bar.SetText(u"");
    bar.SetTextEx(u"");
    // Empty captions take no room although their rectangles are still set: (40 - 6) / 2 = 17 gives
    // 117.
    EXPECT_EQ(bar.GetBarRect(), UIRect(10, 117, 210, 123));
    bar.SetAttribute(u"height", u"40");
    EXPECT_EQ(bar.MeasureSize(UISize()).cy, static_cast<LONG>(40 * CUIDpiScale::GetInstance().GetScale()));
}

TEST(ProgressBar, ADoubleClickAndARightClickAreReportedOnlyWhileEnabled) {
    CUIManager manager;
    struct Listener : INotifyUI {
        void Notify(UINotification& n) override { types.push_back(n.Type); }
        std::vector<int> types;
    } listener;
    manager.AddListener(&listener);
    auto* bar = new CUIProgressBar();
    bar->SetManager(&manager, nullptr);
    UIEvent e;
    // The enabled pass comes first and yields both notifications in order; the disabled pass must
    // add nothing to the list.
    for (bool enabled : {true, false}) {
        bar->SetEnabled(enabled);
        e.Type = UIEVENT_DBLCLICK;
        bar->HandleEvent(e);
        e.Type = UIEVENT_RBUTTONUP;
        bar->HandleEvent(e);
    }
    EXPECT_EQ(listener.types, (std::vector<int>{UINOTIFY_DBLCLICK, UINOTIFY_RCLICK}));
    // Deleted while its manager still exists. The listener is then taken off before it goes out of
    // scope, which happens ahead of the manager.
    delete bar;
    manager.RemoveListener(&listener);
}

}  // namespace
