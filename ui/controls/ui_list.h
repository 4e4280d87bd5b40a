// The multi-column list: a header of resizable (and auto-fit) columns over rows laid out
// as full-width lines or as a grid of cells, with stable item indexes, a selection moved
// by mouse and keys, an expanded item, a rubber band in multi-select lists and per-column
// text colours.
//
// Invariants:
// - The header is a child of the list from its first column on; it is never counted as
//   an item, and RemoveAllItems keeps it.
// - Item indexes are renumbered after every add, insert and removal while redraw is
//   enabled; otherwise on the next SetRedraw(true).
// - A removed item leaves no reference behind in the manager (its destructor takes them).
#pragma once

#include <map>
#include <vector>

#include "ui/controls/ui_list_base.h"
#include "ui/core/ui_layout.h"

// Column types of a header item.
enum UIListColumnType : int {
    UILISTCOL_NONE = 0,
    UILISTCOL_NORMAL = 1,
    UILISTCOL_PROGRESS = 2,
    UILISTCOL_ICON = 3,
    UILISTCOL_BUTTON1 = 4,
    UILISTCOL_BUTTON2 = 5,
    UILISTCOL_BUTTON3 = 6,
    UILISTCOL_BUTTON4 = 7,
};

class CUIListHeader;

// One column of the header.
class CUIListHeaderItem : public CUIControl {
public:
    CUIListHeaderItem();

    void* GetInterfaceByName(const WCHAR* name) override;
    bool IsEnabled() const override;
    void SetText(const WCHAR* text) override;
    UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ListHeaderItemUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    void SetOwner(CUIControl* list);
    int GetWidth() const { return m_nWidth; }
    void SetWidth(int width) { m_nWidth = width; }
    int GetMinWidth() const { return m_nMinWidth; }
    void SetMinWidth(int width) { m_nMinWidth = width; }
    int GetMaxWidth() const { return m_nMaxWidth; }
    void SetMaxWidth(int width) { m_nMaxWidth = width; }
    int GetColumnType() const { return m_nColumnType; }
    void SetColumnType(int type) { m_nColumnType = type; }
    UINT GetTextFormat() const { return m_uTextFormat; }
    void SetTextFormat(UINT format) { m_uTextFormat = format; }
    bool IsAutoFit() const { return m_bAutoFit; }
    void SetAutoFit(bool autoFit) { m_bAutoFit = autoFit; }
    bool IsDragging() const { return (m_uDragFlags & UISTATE_PRESSED) != 0; }

private:
    CUIListHeader* Header() const;
    UIRect SeparatorZone() const;
    bool InSeparator(POINT pt) const;
    // One step of a separator drag to the mouse position x.
    void ResizeStep(int x, const POINT& pt);

    int m_nWidth = 0;
    int m_nMinWidth;
    int m_nMaxWidth = -1;
    POINT m_ptDragStart{0, 0};
    UINT m_uDragFlags = 0;
    UINT m_uState = 0;
    UINT m_uTextFormat = DT_VCENTER | DT_SINGLELINE;
    IUIList* m_pOwner = nullptr;
    int m_nColumnType = UILISTCOL_NONE;
    bool m_bAutoFit = false;
};

// The header row: a horizontal layout of columns that share the free width among their
// auto-fit columns, except while a separator is dragged.
class CUIListHeader : public CUIHorizontalLayout {
public:
    CUIListHeader();
    void* GetInterfaceByName(const WCHAR* name) override;
    const WCHAR* GetClassName() const override { return u"ListHeaderUI"; }
    UISize MeasureSize(UISize available) override;
    void SetPos(const RECT& rc) override;

    bool IsAutoFitMode() const { return m_bAutoFitMode; }
    void SetAutoFitMode(bool on) { m_bAutoFitMode = on; }
    CUIListHeaderItem* GetColumn(int column) const;

private:
    bool m_bAutoFitMode = true;
};

class CUIList : public CUIBasicList {
public:
    CUIList();
    ~CUIList() override;

    // Columns and header.
    virtual bool AddColumn(const WCHAR* text, int width, int columnType, UINT textFormat);
    CUIListHeader* GetHeader() const { return m_pHeader; }
    void ShowHeader(bool show);
    void SetColumnTextColor(int column, COLORREF color) { m_columnColors[column] = color; }
    bool GetColumnTextColor(int column, COLORREF& color);

    // IUIListOwner / IUIList
    int GetCurSel() const override { return m_nCurSel; }
    bool SelectItem(int index) override;
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }
    const UIFontInfo* GetHeaderFont(UINT state) override;
    UIRect GetDropDownRect() override;
    int GetColumnWidth(int column) const override;
    int GetColumnCount() const override;
    int GetColumnType(int column) const override;
    int GetColumnFormat(int column) const override;
    bool IsRedrawEnabled() const override { return m_bRedraw; }
    void EnsureVisible(int index) override;
    bool ExpandItem(int index, bool expand) override;
    int GetExpandedItem() const override { return m_nExpandedItem; }

    // Items.
    int AddTextItem(int index, const WCHAR* text, bool secondKind = false);
    int InsertTextItem(int index, const WCHAR* text, bool secondKind = false);
    bool RemoveItem(int index, bool clearManager);
    void RemoveAllItems();
    CUIControl* GetItemByIndex(int index) const;
    int GetItemCount() const;
    void SetItemIcon(int index, const UIImageDrawInfo& icon);
    void SetItemProgress(int index, int percent);
    bool SetSubItemText(int index, int column, const WCHAR* text);
    IListItemUI* SetItemData(int index, const WCHAR* text);
    CStdString GetItemData(int index) const;
    int FindItemByData(const WCHAR* text) const;
    void SetRedraw(bool enable, bool layOutNow);
    bool AddAt(int position, CUIControl* control);
    void SetFocusOnSelect(bool on) { m_bFocusOnSelect = on; }
    // Lays the header and the items out again when that is pending.
    void Relayout();

    // IContainerUI
    bool Add(CUIControl* control) override;
    bool Remove(CUIControl* control) override;
    void RemoveAll() override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool IsFocused() const override;
    void SetVisible(bool visible = true, bool temporary = false) override;
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;
    void SetPos(const RECT& rc) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ListUI"; }
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    int FindSelectable(int start, bool forward) const override;

    int GetDragMode() const { return m_nDragMode; }

private:
    // The child position of an item index, or -1.
    int PositionOf(int index) const;
    class CUIListTextElement* TextItemAt(int index) const;
    void Reindex(bool descending);
    // Creates, names and places a text row; null when it could not be made.
    CUIListTextElement* MakeTextItem(int index, const WCHAR* text, bool secondKind);
    void ForgetManagerReferences();
    // Drops a child that goes from the layout's lists.
    void ForgetChild(CUIControl* control);
    void DropIndex(int index);
    void Tell(CUIControl* sender, int type, WPARAM wParam = 0, LPARAM lParam = 0);
    int VisibleHeaderHeight() const;
    void PaintRubberBand(HDC hdc);

    CUIListHeader* m_pHeader = nullptr;
    // Item index -> child position (-1: none), as the last renumbering left it.
    std::vector<int> m_indexMap;
    bool m_bRedraw = true;
    POINT m_ptAnchor{-1, -1};
    int m_nDragMode = 0;
    bool m_bPressedOnItem = false;
    tagTUIColorInfo m_penColor;
    tagTUIColorInfo m_fillColor;
    bool m_bHasHeadFonts = false;
    UIFontInfo m_headNormal, m_headFocus, m_headPush, m_headDisable;
    bool m_bLayoutNeeded = true;
    bool m_bReindexNeeded = false;
    bool m_bShowHeader = false;
    int m_nExpandedItem = -1;
    bool m_bFocusOnSelect = true;
    bool m_bAllowFindItem = true;
    std::map<int, COLORREF> m_columnColors;
    bool m_bInSetVisible = false;
    // The rows the last layout placed, top to bottom (the paint's index).
    std::vector<CUIControl*> m_laidOut;
    // Children that are neither the header nor list items.
    std::vector<CUIControl*> m_others;
};
