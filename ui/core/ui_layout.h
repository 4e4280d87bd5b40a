// Layouts: containers that place their children. The vertical layout stacks them and
// scrolls, the horizontal one lines them up, the tile layout fills columns and scrolls,
// the dialog layout is a window's root (anchors, background parts, mask region), and the
// group box frames its children without moving them.
#pragma once

#include <vector>

#include "ui/core/ui_container.h"

class CUIVerticalLayout : public CUIContainer {
public:
    const WCHAR* GetClassName() const override { return u"VertialLayoutUI"; }
    void SetPos(const RECT& rc) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
};

class CUIHorizontalLayout : public CUIContainer {
public:
    const WCHAR* GetClassName() const override { return u"HorizontalLayoutUI"; }
    void SetPos(const RECT& rc) override;
};

class CUITileLayout : public CUIContainer {
public:
    CUITileLayout();
    const WCHAR* GetClassName() const override { return u"TileLayoutUI"; }
    void SetPos(const RECT& rc) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    int GetColumns() const { return m_nColumns; }
    int GetContentHeight() const { return m_nContentHeight; }

private:
    int m_nColumns = 2;
    int m_nContentHeight = 0;
    bool m_bFixedItem = false;
    UIImageDrawInfo m_tileImage;
};

// Anchor bits of the dialog layout (the letters of a skin's "stretch").
inline constexpr int UIANCHOR_LEFT = 0x01;
inline constexpr int UIANCHOR_TOP = 0x02;
inline constexpr int UIANCHOR_RIGHT = 0x04;
inline constexpr int UIANCHOR_BOTTOM = 0x08;
inline constexpr int UIANCHOR_X = 0x10;
inline constexpr int UIANCHOR_Y = 0x20;
inline constexpr int UIANCHOR_CENTER = 0x40;
inline constexpr int UIANCHOR_VCENTER = 0x80;
// The control that keeps its horizontal place under a left-and-right anchor.
inline constexpr int kFixedHorizontalControlId = 1010;

class CUIDialogLayout : public CUIContainer {
public:
    ~CUIDialogLayout() override;
    const WCHAR* GetClassName() const override { return u"DialogLayoutUI"; }
    void* GetInterfaceByName(const WCHAR* name) override;
    void SetPos(const RECT& rc) override;
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    bool SetColorInfo(const WCHAR* part, const tagTUIColorInfo& info) override;
    bool SetBkImageInfo(const WCHAR* part, const UIBkImageInfo& info) override;

    void SetAnchor(CUIControl* control, int flags);
    void RemoveAnchor(CUIControl* control);
    void AddBackgroundImage(const UIImageDrawInfo& info, const RECT& dest, int refPos, int drawStyle);
    void ClearBackgroundImages();
    bool SetBackgroundRect(GpBitmap* image, const RECT& rc);
    // The window region cut from the mask image (black pixels are outside); the caller
    // owns it. Null without a usable mask.
    HRGN BuildMaskRegion() const;

    UIRect GetDesignExtent() const { return m_rcDesign; }
    int GetBackgroundCount() const { return static_cast<int>(m_parts.size()); }
    COLORREF GetBkColor() const { return m_crBk; }

    // Where a rectangle recorded against `design` goes in `now` under anchor flags.
    static UIRect Place(const RECT& rec, int flags, const RECT& design, const RECT& now, bool keepHorizontal);

private:
    struct Anchor {
        CUIControl* control;
        int flags;
        UIRect rc;
    };
    void RebuildBackground();
    void FreeBackground();

    UIRect m_rcDesign;
    bool m_bExtentPending = true;
    std::vector<Anchor> m_anchors;
    COLORREF m_crBk = 0xFFFFFF;
    HDC m_hBkDC = nullptr;
    HBITMAP m_hBkBitmap = nullptr;
    HGDIOBJ m_hBkOld = nullptr;
    std::vector<UIBkImageInfo> m_parts;
    UIBkImageInfo m_mask;
    int m_nBkAlpha = 0;
};

class CUIGroup : public CCanvasUI {
public:
    CUIGroup();
    const WCHAR* GetClassName() const override { return u"GroupUI"; }
    void SetPos(const RECT& rc) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    void HandleEvent(UIEvent& event) override;
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;

    void SetImage(const UIImageDrawInfo& info, int drawStyle);
    void SetSendMouseEvent(bool send) { m_bSendMouse = send; }
    void SetSendDropDownEvent(bool send) { m_bSendDropDown = send; }
    // The caption rectangle of the last paint (empty without caption text).
    UIRect GetCaptionRect() const { return m_rcCaption; }

private:
    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    UINT m_uState = 0;
    UIImageDrawInfo m_frame;
    UIImageDrawInfo m_mask;
    UIFontInfo m_font;
    int m_nFrameStyle = UIDRAW_STYLEBOX;
    bool m_bSendMouse = false;
    bool m_bSendDropDown = false;
    UIRect m_rcCaptionMargin;
    UIRect m_rcCaption;
};
