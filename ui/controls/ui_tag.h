// Tag chips: a CUITagPage shows short texts as chips (CUILabelTag) that flow left to right
// and wrap into rows, scrolling vertically when the rows do not fit. Each chip sizes
// itself to its text and has a close zone at its right end; a click there reports
// notification 39 with the chip as sender, and the window removes the chip. The page
// hands its whole set back as one text, each tag followed by ";".
//
// Invariants:
// - No two chips of a page have texts that differ only in letter case.
// - A chip's state bits describe its close zone: it shows hot or pushed only while the
//   mouse is over or pressing that zone.
// - The chips are laid out again after every add, remove and move of the page.
//
// UI thread only.
#pragma once

#include "ui/controls/ui_button.h"
#include "ui/core/ui_container.h"

class CUILabelTag : public CUIButton {
public:
    CUILabelTag() = default;
    ~CUILabelTag() override;

    // CUIControl
    bool Activate() override;
    void SetText(const WCHAR* text) override;
    void HandleEvent(UIEvent& event) override;

    // The font size (pixels) the text is measured with.
    float GetFontSize() const { return m_fFontSize; }
    void SetFontSize(float size) { m_fFontSize = size; }
    // The close zone at the chip's place: its right trunc(24 s) pixels.
    UIRect GetCloseZone() const;
    // The text's extent in the chip's measuring font (width, height, rounded up).
    UISize MeasureText(const WCHAR* text) const;

protected:
    void DrawFace(GpGraphics* g, UINT state) override;

private:
    void PaintText(HDC hdc, UINT state) override;

    float m_fFontSize = 12.0f;
    // Set while a release is being handled: the window may remove the chip in answer to
    // its notification 39, and the handler must then touch nothing of it.
    bool* m_pGone = nullptr;
};

class CUITagPage : public CUIContainer {
public:
    CUITagPage();

    // IContainerUI
    bool Remove(CUIControl* control) override;

    // CUIControl
    void SetPos(const RECT& rc) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    void SetTagImage(const UIImageDrawInfo& image) { m_tagImage = image; }
    void SetTagCloseImage(const UIImageDrawInfo& image) { m_tagCloseImage = image; }
    void SetTagFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                     const UIFontInfo& disable);
    // A new chip for the text, measured at `fontSize`; null for a text the page already
    // holds (any case) or when the chip cannot be added.
    CUILabelTag* AddTag(const WCHAR* text, float fontSize);
    bool HasTag(const WCHAR* text) const;
    // Every chip's text followed by ";", in order; empty without chips.
    CStdString GetTagsText() const;
    void LayoutTags();

    // The content height handed to the scroll bar by the last layout.
    int GetContentHeight() const { return m_nContentHeight; }

private:
    UIImageDrawInfo m_tagImage;
    UIImageDrawInfo m_tagCloseImage;
    UIFontInfo m_tagFonts[4];
    int m_nContentHeight = 0;
};
