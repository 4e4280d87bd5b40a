// Timer-driven decorations: CUIAnimation plays the frames of one image strip, one frame per
// tick of control timer 2006, once or in a loop, over an optional background;
// CUIAnimationBar is a bar whose highlight segment moves one step per tick and wraps
// around at the right end, like an indeterminate progress bar.
//
// Invariants:
// - Both advance only while their control timer 2006 runs; Play starts it, the tick
//   handlers re-arm or stop it.
// - The end of a run that does not loop reports notification 34 exactly once.
// - Pointer and key events over either control go nowhere (not to the parent either).
// - The bar owns its prepared bitmap and nothing else; skin images are never owned.
//
// UI thread only.
#pragma once

#include <vector>

#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

// The frame timer of both controls.
inline constexpr UINT kAnimationTimerId = 2006;
// The delay used when an interval is 0 or below.
inline constexpr int kAnimationFallbackMs = 40;

class CUIAnimation : public CUIControl {
public:
    struct Frame {
        UIImageDrawInfo image;
        int index = 0;  // the frame of `image` to draw
        int delayMs = 0;
        bool drawn = false;
    };

    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"AnimationUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // One frame record per frame of the image, each with the current interval as delay.
    void SetFramesFromImage(const UIImageDrawInfo& image);
    // Starts a run from the first frame: the first tick comes after the interval. Without
    // frames nothing starts.
    void Play();

    int GetCurrentFrame() const { return m_nCurrent; }
    int GetInterval() const { return m_nInterval; }
    bool IsPlaying() const { return m_bPlaying; }
    bool IsLooping() const { return m_bLoop; }
    const std::vector<Frame>& GetFrames() const { return m_frames; }

private:
    void ClearDrawn();

    int m_nCurrent = 0;
    int m_nInterval = 100;
    bool m_bPlaying = false;
    bool m_bLoop = false;
    std::vector<Frame> m_frames;
    UIImageDrawInfo m_background;
    int m_nBackgroundMode = UIDRAW_STYLEBOX;
};

class CUIAnimationBar : public CUIControl {
public:
    ~CUIAnimationBar() override;

    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"AnimationBarUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // Frame 0 is the bar, frame 1 the segment.
    void SetImage(const UIImageDrawInfo& image, int drawMode);
    // The segment's start, kept within [minimum, maximum].
    void SetPos(int pos);
    using CUIControl::SetPos;
    // Below 1 gives 40 ms; a playing bar restarts its timer with the new interval.
    void SetInterval(int ms);
    // Starts moving the segment.
    void Play();
    // Only while playing: notification 34, then the timer stops.
    void Stop();

    int GetAnimationPos() const { return m_nPos; }
    int GetInterval() const { return m_nInterval; }
    bool IsPlaying() const { return m_bPlaying; }
    // The segment's rectangles for the current position: one, or two when it wraps
    // around the right end (the second then starts at the left edge). Empty ones are left out.
    std::vector<UIRect> SegmentRects() const;

private:
    void PrepareImage();
    void FreePrepared();

    bool m_bPlaying = false;
    bool m_bLoop = true;
    bool m_bShowIfPaused = true;
    int m_nPos = 0;
    int m_nMax = 100, m_nMin = 0;
    int m_nSegment = 15;
    int m_nSecondSlider = 1;  // kept from "slider"; nothing reads it
    int m_nInterval = 40;
    UIImageDrawInfo m_image;
    UIImageDrawInfo m_prepared;  // its bitmap is ours
    int m_nDrawMode = UIDRAW_STYLEBOX;
};
