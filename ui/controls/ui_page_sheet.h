// Page sheets: tabbed containers whose children are pages (CUIPageOption). Exactly one page
// is shown at a time; a row of tabs drawn from the pages' texts switches between them.
// CUIPageSheet draws the tabs along the top, CUIPageSheetV as a column on the left, and
// CUIPageSheetForSyncDetailedInfo is the top-tab sheet of the sync-details window, which
// differs only in how it paints its tabs. Pages made in code are filled through the page's
// creation helpers; their controls carry their own rectangles (window coordinates).
//
// Invariants:
// - The current page is the only visible page, or there is none (index -1).
// - Selecting the current page sends nothing; selecting another sends notification 0,
//   switches, then sends 16.
// - Tab rectangles are those of the last paint of the tab strip: no paint, no hit.
// - A button width of -1 fits the caption, -2 shares the strip; both stay as they are at
//   every display scale.
//
// UI thread only.
#pragma once

#include "ui/controls/ui_list_base.h"
#include "ui/core/ui_container.h"
#include "ui/core/ui_resource.h"

class CUIButton;
class CUILabel;
class CUIEdit;
class CUIProgressBar;
class CUIList;
class CUIImage;

// Button widths with a meaning of their own.
inline constexpr int kPageTabFitCaption = -1;
inline constexpr int kPageTabShareStrip = -2;

// One page: a container that does not lay out its children and takes no input itself.
class CUIPageOption : public CUIContainer {
public:
    const WCHAR* GetClassName() const override { return u"CUIPageOption"; }
    void HandleEvent(UIEvent& event) override;
    void SetPos(const RECT& rc) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;

    // Each creates its control with the id (also its name, in decimal), the rectangle and
    // the text when given, and adds it to the page; null when that fails.
    CUIButton* CreateButton(int id, int left, int top, int right, int bottom, const WCHAR* text = nullptr);
    CUILabel* CreateLabel(int id, int left, int top, int right, int bottom, const WCHAR* text = nullptr);
    CUIEdit* CreateEdit(int id, int left, int top, int right, int bottom, const WCHAR* text = nullptr);
    CUIProgressBar* CreateProgressBar(int id, int left, int top, int right, int bottom,
                                      const WCHAR* text = nullptr);
    CUIList* CreateList(int id, int left, int top, int right, int bottom, const WCHAR* text = nullptr);
    CUIImage* CreateImage(int id, int left, int top, int right, int bottom, const WCHAR* text = nullptr);

    // The page's own tab picture, which the sheets draw when it has a bitmap.
    const UIImageDrawInfo& GetTabImage() const { return m_tabImage; }
    void SetTabImage(const UIImageDrawInfo& image) { m_tabImage = image; }
    int GetDefault() const { return m_nDefault; }

private:
    template <class T>
    T* Place(T* control, int id, int left, int top, int right, int bottom, const WCHAR* text);

    UIImageDrawInfo m_tabImage;
    int m_nDefault = 0;
};

class CUIPageSheet : public CUIContainer, public IUIListOwner {
public:
    CUIPageSheet();

    // IContainerUI
    bool Add(CUIControl* control) override;
    bool Remove(CUIControl* control) override;
    void RemoveAll() override;

    // CUIControl
    const WCHAR* GetClassName() const override { return u"TabFolderUI"; }
    void Init() override;
    void SetPos(const RECT& rc) override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;

    // IUIListOwner
    int GetCurSel() const override { return m_nCurSel; }
    bool SelectItem(int index) override;
    bool SetItemChecked(int, bool) override { return false; }
    bool IsItemChecked(int) const override { return false; }
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }

    // Places the box and every page for the current rectangle and tab settings.
    virtual void UpdateLayout();

    // A new hidden page (named by its id in decimal) at the page rectangle; null on failure.
    CUIPageOption* AddPage(int id, const WCHAR* text);
    void SetButtonImages(const UIImageDrawInfo& button, const UIImageDrawInfo* firstTab);
    void SetBoxBkImage(const UIImageDrawInfo& image);
    void SetStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                       const UIFontInfo& disable);
    void SetLeftOffset(int pixels) { m_nLeftOffset = pixels; }
    void SetOverBoxPixel(int pixels);
    void ShowButtons(bool show);
    void SetButtonSize(int width, int height) {
        m_nButtonWidth = width;
        m_nButtonHeight = height;
    }
    void SetButtonSpace(int pixels) { m_nButtonSpace = pixels; }
    void SetButtonBkPadding(int pixels) { m_nButtonPadding = pixels; }
    int GetCurPageId() const { return m_pCurPage ? m_pCurPage->GetId() : -1; }
    bool SelectPageById(int id);

    CUIControl* GetCurPage() const { return m_pCurPage; }
    UIRect GetPageRect() const { return m_rcPage; }
    UIRect GetBoxRect() const { return m_rcBox; }
    // The tabs as last painted (empty before the first paint of the strip).
    int GetTabCount() const { return m_aTabRects.GetSize(); }
    UIRect GetTabRect(int index) const;
    UISize GetButtonSize() const { return UISize(m_nButtonWidth, m_nButtonHeight); }
    int GetLeftOffset() const { return m_nLeftOffset; }
    int GetOverBoxPixel() const { return m_nOverBoxPixel; }
    int GetButtonSpace() const { return m_nButtonSpace; }
    int GetButtonBkPadding() const { return m_nButtonPadding; }
    bool IsShowButtons() const { return m_bShowButtons; }

protected:
    // The button height in use (-1: the default of 25).
    int ButtonHeight() const;
    // The tab strip of the plain sheet, also the area that repaints under the mouse.
    UIRect HotStrip() const;
    // Every page gets the page rectangle.
    void PlacePages();
    // The paint state of tab `index` at `tab`.
    UINT TabState(int index, const RECT& tab) const;
    const UIFontInfo& TabFont(UINT state) const;
    // The right edge of the caption of page `index` set at `left` in the normal font.
    int CaptionRight(HDC hdc, int index, int left) const;
    void RecordTab(const RECT& tab);
    // Paints the tabs along the top of `strip`; the sync-details sheet shares the strip
    // less the gaps and draws every tab from the button image.
    void PaintTopTabs(HDC hdc, const UIRect& strip, bool syncDetails);
    void PaintCurrentPage(HDC hdc, const RECT& rcPaint);
    void Relayout();

    int m_nCurSel = -1;
    UIRect m_rcPage;
    UIRect m_rcBox;
    int m_nLeftOffset;
    CUIControl* m_pCurPage = nullptr;  // not owned: one of the children
    CStdValArray m_aTabRects;
    UIFontInfo m_fonts[4];
    int m_nOverBoxPixel;
    UIImageDrawInfo m_firstTabImage;
    UIImageDrawInfo m_buttonImage;
    UIImageDrawInfo m_boxImage;
    UIImageDrawInfo m_boxBkImage;
    bool m_bShowButtons = true;
    int m_nButtonWidth = kPageTabFitCaption;
    int m_nButtonHeight = -1;
    int m_nButtonSpace;
    int m_nButtonPadding;
};

// The sheet with its tabs in a column on the left.
class CUIPageSheetV : public CUIPageSheet {
public:
    void HandleEvent(UIEvent& event) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    void UpdateLayout() override;

    void SetTextFormat(UINT flags);
    UINT GetTextFormat() const { return m_uTextFormat; }

private:
    // The column width in use (a negative width counts as the default of 25).
    int ColumnWidth() const;

    UINT m_uTextFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
};

// The top-tab sheet of the sync-details window.
class CUIPageSheetForSyncDetailedInfo : public CUIPageSheet {
public:
    void Paint(HDC hdc, const RECT& rcPaint) override;
};
