// CUIVScrollBar: the framework's vertical scroll bar, drawn from one skin image: a grid of
// four state columns by six rows (up arrow, down arrow, channel, thumb caps, gripper, thumb
// body), or four rows without arrow buttons. It keeps its own scroll state in tenths and
// reports every move to its container as a vertical-scroll event; the container answers
// by setting the position back.
//
// Invariant: the position stays within [min, max - page] (at min when the page covers the
// range).
#pragma once

#include "ui/core/ui_control.h"
#include "ui/core/ui_render.h"

// The auto-repeat timer of a held arrow or channel.
inline constexpr UINT kScrollRepeatTimerId = 8888;
inline constexpr UINT kScrollRepeatMs = 500;
// Scroll codes of the event the bar sends.
inline constexpr int UISCROLL_LINEUP = 0;
inline constexpr int UISCROLL_LINEDOWN = 1;
inline constexpr int UISCROLL_PAGEUP = 2;
inline constexpr int UISCROLL_PAGEDOWN = 3;
inline constexpr int UISCROLL_THUMB = 4;
inline constexpr int UISCROLL_THUMBTRACK = 5;

class CUIManager;

// The size the scroll bar and the slider measure: the fixed width, or the width of the text
// on one line in font 1 when it is 0; the height of font 1 plus trunc(12 x scale); each
// margin added on both sides.
UISize UIMeasureBarSize(CUIManager* manager, const WCHAR* text, int fixedWidth, int marginX, int marginY);

class CUIVScrollBar : public CUIControl {
public:
    // Parts, in the order of their hit rectangles and states.
    enum Part { kThumb = 0, kUpArrow, kDownArrow, kPageUp, kPageDown, kPartCount };

    CUIVScrollBar();
    ~CUIVScrollBar() override;

    bool Activate() override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"SliderCtrlUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    void SetScrollRange(int min, int max, bool redraw);
    void GetRange(int& min, int& max) const;
    void SetPageSize(int page);
    int GetPageSize() const { return m_nPage / 10; }
    void SetLineSize(int line) { m_nLine = line * 10; }
    int GetLineSize() const { return m_nLine / 10; }
    void SetScrollPos(int pos, bool redraw);
    int GetScrollPos() const { return m_nPos / 10; }
    void SetImage(GpBitmap* image);
    UISize GetPartSize() const { return UISize(m_nPartWidth, m_nArrowHeight); }
    void SetShowButtons(bool show) { m_bShowButtons = show; }
    void SetPartSize(int width, int height);

    UINT GetPartState(Part part) const { return m_uState[part]; }
    UIRect GetPartRect(Part part) const { return m_rcHit[part]; }

private:
    void Clamp();
    void Send(const UIEvent& cause, int code);
    // One press step of a part: move, clamp, repaint and report.
    void Step(Part part, const UIEvent& cause);
    // The thumb length and top of the bar at its current rectangle and state.
    void Geometry(double& length, double& top) const;
    void LayOutParts();
    int Column(UINT state) const;
    void DrawRow(GpGraphics* g, const RECT& src, UINT state, const RECT& dst) const;

    int m_nFixedWidth = 0;
    int m_nMarginX;
    int m_nMarginY = 0;
    GpBitmap* m_pImage = nullptr;
    RECT m_rcSrcUp{}, m_rcSrcDown{}, m_rcSrcChannelUp{}, m_rcSrcChannelDown{}, m_rcSrcCaps{}, m_rcSrcBody{},
        m_rcSrcGripper{};
    UIRect m_rcHit[kPartCount];
    UINT m_uState[kPartCount] = {0, 0, 0, 0, 0};
    int m_nMax = 100, m_nMin = 0, m_nPage = 20, m_nLine = 1, m_nPos = 0;  // tenths
    int m_nPartWidth = 0, m_nArrowHeight = 0;
    POINT m_ptGrab{0, 0};
    int m_nThumbTopAtGrab = 0;
    double m_fThumbLength = 0.0;
    bool m_bShowButtons = true;
};
