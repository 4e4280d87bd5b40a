// Buttons: the push button, check button, check box, radio button and tab in one control
// (CUIButton) with a drop-down part, icon, overlays, four state fonts and a cached picture
// of its images; radio groups through IUIChecked; and four variants that change sizing
// (CUIImageButton, CUIAutoFixedButton), hover behaviour (CUIButtonFreeToolTips) or the
// background (CUIColorButton).
//
// Invariants:
// - A click is a press and a release inside the button that moved less than 5 pixels
//   either way; every release that reaches the button still sends notification 2.
// - Checking a button with a complete group range unchecks every other button of that id
//   range in the same window; a button without a range touches nobody.
// - The cached picture is dropped by every change of what it shows (images, icon,
//   overlay, text, position, colour) and redrawn while the control is dirty.
//
// UI thread only.
#pragma once

#include "ui/core/ui_control.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_resource.h"

// The hover-delay timer of a button.
inline constexpr UINT kButtonHoverTimer = 1000;
// How far a press may move and still be a click.
inline constexpr int kClickSlop = 5;

enum UIButtonType : int {
    UIBUTTON_PUSH = 0,
    UIBUTTON_CHECK = 1,     // a toggle drawn from the main image
    UIBUTTON_CHECKBOX = 2,  // a box icon left of the text
    UIBUTTON_RADIO = 3,     // a round icon left of the text, usually in a group
    UIBUTTON_TAB = 4,       // checked on press, in a group stays checked
};

// What windows and sibling buttons check, uncheck and group a button through.
class IUIChecked {
public:
    virtual bool GetCheck() const = 0;
    virtual void SetCheck(bool check) = 0;
    bool SetCheckAndGet(bool check) {
        SetCheck(check);
        return GetCheck();
    }
    // Ids min..max (inclusive) form the group; -1 for either means none.
    virtual void SetGroupRange(int minId, int maxId) = 0;
    virtual void SetButtonType(int type) = 0;
    virtual int GetButtonType() const = 0;

protected:
    ~IUIChecked() = default;
};

class CUIButton : public CUIControl, public IUIChecked {
public:
    CUIButton();
    ~CUIButton() override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    void SetText(const WCHAR* text) override;
    void SetPos(const RECT& rc) override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ButtonUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    int StateToImageIndex(UINT state) const override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // IUIChecked
    bool GetCheck() const override { return m_bChecked; }
    void SetCheck(bool check) override;
    void SetGroupRange(int minId, int maxId) override;
    void SetButtonType(int type) override;
    int GetButtonType() const override { return m_nButtonType; }

    void SetTextFormat(UINT format);
    void SetStateFonts(const UIFontInfo& normal, const UIFontInfo& hot, const UIFontInfo& pushed,
                       const UIFontInfo& disabled);
    void SetImage(GpBitmap* image, int frameCount, int styleLeft, int styleTop, int styleRight,
                  int styleBottom);
    void SetImageInfo(const UIImageDrawInfo& info);
    void SetDropDownImage(const UIImageDrawInfo& info);
    void SetOverlayImage(const UIImageDrawInfo& info);
    void SetHighlightOverlayImage(const UIImageDrawInfo& info);
    void SetIcon(const UIImageDrawInfo& info, int drawPosition);
    void SetImageRect(int left, int top, int right, int bottom) { m_rcImage.Set(left, top, right, bottom); }
    void SetTextRect(int left, int top, int right, int bottom) { m_rcText.Set(left, top, right, bottom); }
    void SetIconRect(int left, int top, int right, int bottom) { m_rcIcon.Set(left, top, right, bottom); }
    void SetOverlayRect(int left, int top, int right, int bottom) {
        m_rcOverlay.Set(left, top, right, bottom);
    }
    void SetDropDownRect(int left, int top, int right, int bottom) {
        m_rcDropDown.Set(left, top, right, bottom);
    }
    void SetShowHand(bool showHand, bool alsoWhenDisabled);
    void ShowOverlay(bool show);
    void SetHighlight(bool highlight);

    UINT GetState() const { return m_uState; }
    UINT GetDropDownState() const { return m_uDropDownState; }
    UINT GetTextFormat() const { return m_uTextStyle; }
    UIRect GetTextRect() const { return m_rcText; }
    UIRect GetIconRect() const { return m_rcIcon; }
    UISize GetGroupRange() const { return UISize(m_nGroupMin, m_nGroupMax); }
    const UIFontInfo& GetStateFont(int index) const { return m_fonts[index]; }
    bool HasCachedFace() const { return m_pCache != nullptr; }

protected:
    enum FontIndex { kFontNormal = 0, kFontHot = 1, kFontPushed = 2, kFontDisabled = 3 };

    // The state bits the paint uses: hot, pushed and pressed plus focus, disabled, the
    // state flag or drop-down flag (pushed) and the highlight (hot).
    UINT PaintState() const;
    // A relative part rectangle at the control's place (all zeros: the whole control).
    UIRect PlacedRect(const UIRect& relative) const;
    // The drop-down part at the control's place; none while it is all zeros.
    bool InDropDown(POINT pt) const;
    void DropCache();
    // Makes the cached picture when there is none; false when it cannot be made.
    bool EnsureCache();
    // Redraws the cached picture: cleared, then each part of the button.
    virtual void DrawFace(GpGraphics* g, UINT state);
    void DrawMainImage(GpGraphics* g, UINT state);
    void DrawOverlay(GpGraphics* g, UINT state);
    // The caption over the face (a chip draws its own, clear of its close zone).
    virtual void PaintText(HDC hdc, UINT state);
    void Changed();
    void Send(int type);
    bool HasGroup() const { return m_nGroupMin != -1 && m_nGroupMax != -1; }
    // What a click does to the check of a check button, box or radio button.
    void ToggleByClick();

    int m_nWidth = 0;
    int m_nPaddingX = 0;
    int m_nPaddingY = 0;
    UINT m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    UINT m_uState = 0;
    UINT m_uDropDownState = 0;
    UIImageDrawInfo m_image;
    UIImageDrawInfo m_dropDown;
    UIImageDrawInfo m_icon;
    UIImageDrawInfo m_overlay;
    UIImageDrawInfo m_highlightOverlay;
    bool m_bChecked = false;
    bool m_bAutoEstimateWidth = false;
    int m_nMinWidth = 0;
    bool m_bDropDown = false;
    bool m_bShowDropDownAlways = false;
    int m_nGroupMin = -1;
    int m_nGroupMax = -1;
    UINT m_uHoverDelay = 0;
    int m_nButtonType = UIBUTTON_PUSH;
    UIRect m_rcDropDown;
    UIRect m_rcImage;
    UIRect m_rcText;
    UIRect m_rcIcon;
    UIRect m_rcOverlay;
    UIFontInfo m_fonts[4];
    bool m_bMarkup = false;
    GpBitmap* m_pCache = nullptr;
    int m_nShowIndex = 0;
    bool m_bShowHand = false;
    bool m_bShowHandForce = false;
    bool m_bShowOverlay = false;
    POINT m_ptPress{0, 0};
    CStdString m_sButtonTip;
    CStdString m_sDropDownTip;
    bool m_bHighlight = false;
    int m_nIconPosition = UIDRAW_CENTER;
};

// A button of a fixed size.
class CUIImageButton : public CUIButton {
public:
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ImageButtonUI"; }
    UISize MeasureSize(UISize available) override;
    void SetFixedSize(int width, int height) {
        m_nFixedWidth = width;
        m_nFixedHeight = height;
    }

private:
    int m_nFixedWidth = 0;
    int m_nFixedHeight = 0;
};

// A button as wide as its text plus a left and a right padding.
class CUIAutoFixedButton : public CUIButton {
public:
    void SetText(const WCHAR* text) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"AutoFixedButtonUI"; }
    UISize MeasureSize(UISize available) override;

private:
    int m_nPadLeft = 0;
    int m_nPadRight = 0;
    int m_nMinHeight = 0;
};

// A button that shows a free-standing tip window beside itself while hovered.
class CUIButtonFreeToolTips : public CUIButton {
public:
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return u"FreeToolTipsButtonUI"; }
    void SetTipWindow(HWND window) { m_hTip = window; }
    void SetTipOffset(int x, int y) {
        m_nTipX = x;
        m_nTipY = y;
    }

private:
    HWND m_hTip = nullptr;
    int m_nTipX = 0;
    int m_nTipY = 0;
};

// A button whose area is filled with one colour under its image.
class CUIColorButton : public CUIButton {
public:
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ColorButtonUI"; }
    // "#RRGGBB" or a hexadecimal number; empty text changes nothing.
    void SetColorText(const WCHAR* text);
    ARGB GetColor() const { return m_color; }

protected:
    void DrawFace(GpGraphics* g, UINT state) override;

private:
    ARGB m_color = 0;
};
