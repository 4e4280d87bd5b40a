// CUISliderctrl: a horizontal slider. A thumb image (four state columns side by side)
// moves along a track image between a minimum and a maximum, with optional scale marks, a
// background colour and a text. Values are kept in tenths ("raw"); the operations take and
// give whole units. Every event that changes the position reports notification 29 once;
// the end of a drag over the thumb reports a click (notification 0).
//
// Invariants:
// - The thumb is painted within [left + inset, right - inset - thumb width].
// - Nothing is drawn outside the control, whatever the range and step (an empty range or a
//   step of 0 divides nothing).
// - Values given through SetPos, SetRange or "curpos" stay unclamped until an event clamps.
//
// UI thread only.
#pragma once

#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

class CUISliderctrl : public CUIControl {
public:
    CUISliderctrl();

    bool Activate() override;
    void SetToolTip(const WCHAR* text) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"SliderCtrlUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    void SetRange(int min, int max, bool redraw);
    void GetRange(int& min, int& max) const;
    void SetPos(int pos, bool redraw);
    using CUIControl::SetPos;
    // The position in whole units (GetPos is the control rectangle of the base).
    int GetSliderPos() const { return m_nPos / 10; }
    void SetShowText(bool show);
    void SetBtnImage(const UIImageDrawInfo& info);
    void SetBgImage(const UIImageDrawInfo& info);
    void SetPadding(int horizontal, int vertical);

    UINT GetState() const { return m_uState; }
    UIRect GetThumbRect() const { return m_rcThumb; }
    int GetStep() const { return m_nStep; }

private:
    // Thumb width: a quarter of the thumb image, 0 without a bitmap.
    int ThumbWidth() const;
    void Clamp();
    // The drag rule: the position under the pointer for the current grab offset, clamped.
    void MoveToPointer(int x);
    // Rounds to the nearest multiple of the step (a remainder above half goes up).
    void RoundToStep();
    // The drag's rounding, which leans in the direction the pointer went.
    void RoundWhileDragging(bool movedRight);
    void StepBy(int delta);

    int m_nFixedWidth = 0;
    int m_nMarginX;
    int m_nMarginY = 0;
    UINT m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    UINT m_uState = 0;
    UIFontInfo m_font;
    UIImageDrawInfo m_thumb;
    UIImageDrawInfo m_track;
    UIRect m_rcThumb;
    int m_nMax = 100, m_nMin = 0, m_nPos = 0;  // tenths
    POINT m_ptLast{0, 0};
    int m_nGrab = 0;
    int m_nStep;  // tenths
    int m_nScaleHeight;
    COLORREF m_crBack;
    COLORREF m_crScale;
    bool m_bAutoSetPos = false;
    bool m_bShowText = false;
    bool m_bProgressStyle = false;
    int m_nInset = 0;
};
