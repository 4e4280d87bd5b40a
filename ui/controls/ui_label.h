// Labels: text with the framework's markup and links, an optional image strip, colours and
// borders (CUILabel); a path label whose first link spans the row (CUIExpandLabel); labels
// that size themselves to their text or report a fixed height; a separator line the user
// may drag (CUILabelLine); and a row of per-character glyph images (CUIImageTextLabel).
//
// Invariants:
// - The link rectangles and the link count are what the last paint found; a click before
//   the first paint finds no link.
// - A label deletes only the bitmap it owns (SetBitmap, SetImageCopy); images that come
//   from the skin (SetImageInfo) belong to the skin resources.
// - A frame strip whose frames have no width or height draws nothing.
//
// UI thread only.
#pragma once

#include <map>

#include "ui/core/ui_control.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_resource.h"

// Press bits of a label.
inline constexpr WORD kLabelPressed = 0x10;
inline constexpr WORD kLabelPressedOutside = 0x80;
// Link rectangles a label keeps, and how many of them its paint fills.
inline constexpr int kLabelLinkSlots = 10;
inline constexpr int kLabelLinkCapacity = 8;

class CUILabel : public CUIControl {
public:
    CUILabel();
    ~CUILabel() override;

    bool Activate() override;
    void SetText(const WCHAR* text) override;
    UINT GetControlFlags() const override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"LabelPanelUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    virtual void SetFont(const UIFontInfo& font);

    // DT_ flags; a centred or right-aligned format is also centred vertically on one line.
    void SetTextFormat(UINT format);
    // Takes ownership of a ready bitmap (null: none).
    void SetBitmap(GpBitmap* bitmap);
    // Owns a 32-bit ARGB copy of the whole image; no bitmap when the copy fails.
    void SetImageCopy(GpImage* image);
    void SetImageAsLinker(bool flag) { m_bImageAsLinker = flag; }
    void SetSendDropDownEvent(bool flag) { m_bSendDropDownEvent = flag; }
    void SetTextRect(int left, int top, int right, int bottom) { m_rcText.Set(left, top, right, bottom); }
    void SetIconRect(int left, int top, int right, int bottom) { m_rcIcon.Set(left, top, right, bottom); }
    // The key ("<a key=...>") of the link last clicked; empty when there is none.
    CStdString GetLinkKey() const;

    UINT GetTextFormat() const { return m_uTextStyle; }
    int GetLinkCount() const { return m_nLinkCount; }
    int GetHotLink() const { return m_nHotLink; }
    RECT GetLinkRect(int index) const;
    GpBitmap* GetBitmap() const { return m_pBitmap; }
    const UIFontInfo& GetFont() const { return m_font; }
    UINT GetFrameIndex() const { return m_uFrame; }
    UINT GetImageCount() const { return m_uImageCount; }
    WORD GetPressBits() const { return m_wPress; }

protected:
    // Paints the background colour and the two borders.
    void PaintBackground(HDC hdc) const;
    // The rectangle a relative part rectangle names (all zeros: the whole control).
    UIRect PartRect(const UIRect& relative) const;
    // Draws the current frame of the bitmap strip into `area`; false when nothing was
    // drawn. `drawn` receives where it went.
    bool PaintFrame(HDC hdc, const UIRect& area, RECT& drawn);
    void PaintClipped(HDC hdc, const UIRect& area) const;
    UIFontInfo PaintFont() const;
    void Send(int type);
    void FreeBitmap();

    int m_nWidth = 0;
    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    int m_nLinkCount = 0;
    int m_nHotLink = -1;
    RECT m_rcLinks[kLabelLinkSlots]{};
    WORD m_wPress = 0;
    GpBitmap* m_pBitmap = nullptr;
    bool m_bOwnsBitmap = false;
    UIFontInfo m_font;
    COLORREF m_crDisabledText = 0xAAA6A7;
    COLORREF m_crBk = kUIColorNone;
    COLORREF m_crBorderInside = kUIColorNone;
    COLORREF m_crBorderOutside = kUIColorNone;
    UINT m_uFrame = 0;
    UINT m_uImageCount = 1;
    int m_nInterval = 100;
    bool m_bImageAsLinker = false;
    bool m_bMarkup = false;
    UIRect m_rcText;
    UIRect m_rcIcon;
    int m_nDrawType = 0;
    int m_nDrawImageStyle = UIDRAW_CENTER;
    int m_nClipPos = 0;
    bool m_bSendDropDownEvent = false;
};

// A label that shows a path; a click on its first link sends notification 36.
class CUIExpandLabel : public CUILabel {
public:
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    CStdString GetFullPath() const { return m_sFullPath; }

private:
    CStdString m_sFullPath;
};

// A label as wide as its text (up to a maximum), plus padding on each side.
class CUIAutoFixedLabel : public CUILabel {
public:
    void SetText(const WCHAR* text) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    UISize MeasureSize(UISize available) override;

private:
    int m_nPaddingX = 0;
    int m_nPaddingY = 0;
    int m_nMaxTextWidth = 9999;
};

// A label that reports a fixed height.
class CUIFixedHeightLabel : public CUILabel {
public:
    CUIFixedHeightLabel();
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"LabelFixedHeightUI"; }
    UISize MeasureSize(UISize available) override;
    void SetFixedHeight(int height);
    int GetFixedHeight() const { return m_nFixedHeight; }

private:
    int m_nFixedHeight;
};

// Drag bits of a label line.
inline constexpr WORD kLineDragging = 0x80;
inline constexpr WORD kLinePressed = 0x10;

// A separator line, drawn from an image or as two one-pixel lines; when movable the user
// drags it between its limits and each move sends notification 9.
class CUILabelLine : public CUIControl {
public:
    UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"LinelUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    void SetLineColor1(COLORREF color) { m_crLine1 = color; }
    void SetLineColor2(COLORREF color) { m_crLine2 = color; }
    // Moves the line to x (vertical) or y (horizontal), keeping its size. Unless forced the
    // position is clamped to the limits and a move of at most `threshold` pixels is none.
    void MoveLine(int x, int y, int threshold, bool force);

    bool IsVertical() const { return m_nDirection == 1; }
    bool IsMovable() const { return m_bMovable; }
    UISize GetLimits() const { return UISize(m_nMax, m_nMin); }

private:
    void PaintImage(GpGraphics* g, HDC hdc);

    WORD m_wDrag = 0;
    GpBitmap* m_pLineImage = nullptr;  // the skin's
    int m_nDirection = 0;
    bool m_bMovable = false;
    UIFontInfo m_font;
    int m_nMax = 0;
    int m_nMin = 0;
    int m_nPos = 0;
    COLORREF m_crLine1 = 0x80807D;
    COLORREF m_crLine2 = 0xFFFFFF;
};

// Text drawn as a right-aligned row of glyph images, one per character; characters
// without a glyph take no room.
class CUIImageTextLabel : public CUIControl {
public:
    const WCHAR* GetClassName() const override { return u"ImageTextLabelUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    const UIImageDrawInfo* GetGlyph(WCHAR ch) const;

private:
    std::map<WCHAR, UIImageDrawInfo> m_glyphs;
};
