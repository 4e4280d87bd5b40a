// CUIProgressBar draws a value between a minimum and a maximum as a two-frame image (frame 0
// the track, frame 1 the fill), with a caption over it or, without one, an icon that may
// appear only once the mouse has entered. CUIProgressBarEx adds a right-aligned second
// caption and draws a bar of fixed height centred in the room below its captions.
//
// Invariants:
// - The position always lies within [minimum, maximum], compared as unsigned numbers, so a
//   negative value becomes the maximum.
// - The prepared image is the progress image pre-rendered at the size the bar is drawn at;
//   the control owns its bitmap and drops it whenever the image or that size changes. The
//   progress and icon images themselves are never owned.
// - A bar with a caption never draws its icon.
#pragma once

#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

class CUIProgressBar : public CUIControl {
public:
    CUIProgressBar() = default;
    ~CUIProgressBar() override;

    using CUIControl::SetPos;
    void SetText(const WCHAR* text) override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ProgressBarUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // Clamps to [minimum, maximum] as unsigned numbers, stores, repaints.
    void SetPos(int position);
    UINT GetPosition() const { return m_uPos; }
    void SetRange(UINT minimum, UINT maximum);
    UINT GetMinimum() const { return m_uMin; }
    UINT GetMaximum() const { return m_uMax; }
    void SetProgressImage(const UIImageDrawInfo& info);
    void SetIconImage(const UIImageDrawInfo& info) { m_iconImage = info; }
    void SetTextFormat(UINT format);
    UINT GetTextFormat() const { return m_uTextStyle; }
    void SetFont(const UIFontInfo& font);
    void SetTextRect(int left, int top, int right, int bottom) { m_rcText.Set(left, top, right, bottom); }
    void SetIconRect(int left, int top, int right, int bottom) { m_rcIcon.Set(left, top, right, bottom); }
    int GetIconAlpha() const { return m_nIconAlpha; }
    // The image paint draws: the prepared one when it has a bitmap, else the progress image.
    const UIImageDrawInfo& GetPaintImage() const;

protected:
    // A part rectangle relative to the control, moved by its corner; all zero: the control.
    UIRect PartRect(const RECT& relative) const;
    void DrawBar(HDC hdc, const RECT& rc);
    // Pre-renders every frame of the progress image at a cell of cw x ch (nothing when the
    // frames already have that size).
    void PrepareProgressImage(int cw, int ch);
    void DropPreparedImage();

    UINT m_uPos = 0;
    int m_nWidth = 0;
    UIImageDrawInfo m_progressImage;
    UIImageDrawInfo m_iconImage;
    UIImageDrawInfo m_preparedImage;  // its bitmap is owned
    UISize m_szPrepared{-1, -1};      // the cell size it was prepared for
    UINT m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    UINT m_uMax = 100;
    UINT m_uMin = 0;
    UIRect m_rcText;
    UIRect m_rcIcon;
    UIFontInfo m_textFont;
    UINT m_uState = 0;
    bool m_bIconOnHover = false;
    bool m_bMargins = true;
    int m_nIconAlpha = 255;
};

class CUIProgressBarEx : public CUIProgressBar {
public:
    CUIProgressBarEx() = default;

    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ProgressBarExUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;

    void SetTextEx(const WCHAR* text);
    CStdString GetTextEx() const { return m_sTextEx; }
    void SetTextExRect(int left, int top, int right, int bottom) { m_rcTextEx.Set(left, top, right, bottom); }
    void SetProgressHeight(int height) { m_nProgressHeight = height; }
    // Where the bar goes inside the control (client coordinates).
    UIRect GetBarRect() const;

private:
    CStdString m_sTextEx;
    UIRect m_rcTextEx;
    int m_nHeight = 0;
    int m_nProgressHeight = 0;
    bool m_bShowIcon = false;
    UIFontInfo m_extraFont;
};
