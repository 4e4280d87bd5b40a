// CUITree: the framework's tree. A scrolling container whose children are CUITreeElement
// nodes; every node is itself a container of its child nodes, so the control tree is the
// node tree. The tree lays the nodes out as rows, paints each row (indentation by depth,
// expand arrow, three-state check box, icon, text), keeps a selected and a marked node,
// propagates check states down to descendants and up to ancestors, searches by typed
// prefix, lets a node be edited in place, and tells its host window after each layout the
// paths of the nodes that came into view for the first time.
//
// Invariants:
// - The tree's selected and marked nodes are null or nodes of this tree; removing all
//   nodes forgets both.
// - A node is reported to the host window at most once in its life.
// - A node's check state is checked (0), unchecked (1) or partly checked (2); after
//   CheckNode every ancestor's state agrees with its child nodes.
// - The paint state of a row combines its bits by OR: selection and marking never add up
//   to another state.
//
// UI thread only. The path report is sent synchronously, so its list is valid only during
// the call.
#pragma once

#include <map>
#include <vector>

#include "ui/controls/ui_edit.h"
#include "ui/core/ui_container.h"
#include "ui/core/ui_resource.h"

class CUITree;
class CUITreeElement;

// Check states of a node.
inline constexpr int kTreeChecked = 0;
inline constexpr int kTreeUnchecked = 1;
inline constexpr int kTreePartlyChecked = 2;

// The type-ahead timer: letters typed closer together than this extend the search text;
// the search runs once the typing pauses for that long.
inline constexpr UINT kTreeSearchTimerId = 8888;
inline constexpr UINT kTreeSearchPauseMs = 200;

// wParam of the WM_COMMAND that carries the newly visible paths to the host window; lParam
// is a const UITreePathList*.
inline constexpr WPARAM kTreeNewPathsCommand = 38;
using UITreePathList = std::vector<CStdString>;

// The path of the top-level folder that is never reported (the sync root itself).
inline constexpr const WCHAR* kTreeRootPath = u"\\Vesk云盘";

// What the nodes share and read from their tree.
struct UITreeStyle {
    UITreeStyle();
    ~UITreeStyle();
    UITreeStyle(const UITreeStyle&) = delete;
    UITreeStyle& operator=(const UITreeStyle&) = delete;
    // Frees the pre-rendered status backgrounds.
    void ClearStatusCache();

    UIFontInfo fontNormal, fontFocus, fontPush, fontDisable;
    // Kept for trees that paint buttons in their rows; the plain tree does not use them.
    UIFontInfo fontBtnNormal, fontBtnFocus, fontBtnPush, fontBtnDisable;
    UIImageDrawInfo itemStatus, collapseArrow, expandArrow, checkBox, itemIcon, itemHotIcon;
    int nItemHeight = 23;  // design pixels, scaled when used
    int nItemPadding[2] = {1, 1};
    int nSpanLeft = 0, nSpanRight = 0, nSpanTop = 0, nSpanBottom = 0;
    bool bShowCheckBox = false;
    bool bSelectOnlyText = false;
    int nLevelOffset = 20;
    // Counts the changes of the fonts (nodes measure their text again).
    int nFontGeneration = 0;
    // One bitmap of the row size per status frame, made on first use.
    struct StatusBitmap {
        GpBitmap* bitmap = nullptr;
        int width = 0, height = 0;
    };
    std::map<int, StatusBitmap> statusCache;
};

// The node's interface (asked for by "TreeItem").
class IUITreeOwner;
class IUITreeItem {
public:
    virtual void SetOwner(CUIControl* owner) = 0;
    virtual IUITreeOwner* GetOwner() const = 0;
    virtual bool IsSelected() const = 0;
    virtual bool Select(bool selected, bool notify = true) = 0;
    virtual bool IsMarked() const = 0;
    virtual bool SetMarked(bool marked) = 0;
    virtual int GetCheck() const = 0;
    virtual bool SetCheck(int state) = 0;
    virtual bool Check(int state) = 0;
    virtual bool IsExpanded() const = 0;
    virtual bool Expand(bool expand) = 0;
    virtual void PaintNode(HDC hdc, const RECT& rc) = 0;
    // The node's user data is the control's (one pointer, owned by the caller).
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* data) = 0;

protected:
    ~IUITreeItem() = default;
};

// The tree's interface (asked for by "TreeOwner").
class IUITreeOwner {
public:
    virtual CUIControl* GetSelectedNode() const = 0;
    virtual bool SelectNode(CUIControl* node, bool notify) = 0;
    virtual CUIControl* GetMarkedNode() const = 0;
    virtual bool SetMarkedNode(CUIControl* node) = 0;
    virtual UITreeStyle* GetTreeStyle() = 0;
    virtual bool ExpandNode(CUIControl* node, bool expand) = 0;
    virtual void ForwardEvent(UIEvent& event) = 0;
    virtual bool IsTreeFocused() const = 0;
    // A node's in-place edit window has closed.
    virtual void OnNodeEdited(CUIControl* node) = 0;
    virtual bool CheckNode(CUIControl* node, int state) = 0;

protected:
    ~IUITreeOwner() = default;
};

// The IUITreeItem of a control, or null when it is not a node.
IUITreeItem* AsTreeItem(CUIControl* control);

class CUITreeElement : public IUITreeItem, public CUIContainer, public IUIEdit {
public:
    CUITreeElement();
    ~CUITreeElement() override;

    // IUITreeItem
    void SetOwner(CUIControl* owner) override;
    IUITreeOwner* GetOwner() const override { return m_pOwner; }
    bool IsSelected() const override { return m_bSelected; }
    bool Select(bool selected, bool notify = true) override;
    bool IsMarked() const override { return m_bMarked; }
    bool SetMarked(bool marked) override;
    int GetCheck() const override { return m_nCheck; }
    bool SetCheck(int state) override;
    bool Check(int state) override { return SetCheck(state); }
    bool IsExpanded() const override { return m_bExpanded; }
    bool Expand(bool expand) override;
    void PaintNode(HDC hdc, const RECT& rc) override;
    void* GetUserData() const override { return m_pUserData; }
    void SetUserData(void* data) override { m_pUserData = data; }

    // IUIEdit: the node's text is edited in place, over its text rectangle.
    bool IsReadOnly() override { return false; }
    int GetLimitText() override { return 0; }
    UIRect GetEditRect() override { return m_rcText; }
    DWORD GetEditStyle() override { return WS_BORDER; }
    void OnEditKillFocus() override { Invalidate(); }
    void OnEditWindowClosed(WPARAM wParam, LPARAM lParam) override;
    void SetEditText(const WCHAR* text, bool notify, bool updateWindow) override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    bool IsFocused() const override;
    void SetPos(const RECT& rc) override;
    // A collapsed node's children are not hit.
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;
    UINT GetControlFlags() const override { return UIFLAG_SETCURSOR | UIFLAG_WANTRETURN; }
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return u"UITreeElement"; }
    void SetText(const WCHAR* text) override;
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    int StateToImageIndex(UINT state) const override;

    // Opens the native edit window over the text (enabled nodes only); the owner hears of
    // its end through OnNodeEdited.
    void BeginEdit();
    bool IsEditing() const { return m_pEdit != nullptr; }
    void SetNodeImage(const UIImageDrawInfo& image, int iconOffset, int iconSize);
    void SetHasChildren(bool has) { m_bHasChildren = has; }
    bool HasChildNodes() const;
    // The own row height, else the tree's scaled item height; 0 without owner.
    int GetRowHeight() const;
    // Number of ancestor nodes.
    int GetDepth() const;

    // Rectangles the last layout and paint wrote.
    UIRect GetRowRect() const { return m_rcRow; }
    UIRect GetArrowRect() const { return m_rcArrow; }
    UIRect GetCheckRect() const { return m_rcCheck; }
    UIRect GetTextRect() const { return m_rcText; }
    UIRect GetHitRect() const { return m_rcHit; }
    UINT GetRowState() const { return m_uRowState; }

private:
    friend class CUITree;
    UIFontInfo& TextFont(UINT flags) const;
    UISize TextExtent(HDC hdc, const UIFontInfo& font);
    void PaintStatus(HDC hdc, const RECT& rc, int frame, UITreeStyle& style);
    void ClearHot();

    int m_nCheck = kTreeUnchecked;
    bool m_bSelected = false;
    bool m_bExpanded = false;
    bool m_bHasChildren = false;
    IUITreeOwner* m_pOwner = nullptr;
    UINT m_uTextFormat = DT_SINGLELINE | DT_VCENTER;
    UINT m_uRowState = 0, m_uArrowState = 0, m_uCheckState = 0;
    UIImageDrawInfo m_nodeImage;
    UIRect m_rcRow, m_rcArrow, m_rcCheck, m_rcText, m_rcHit;
    // Kept until the window is gone (not only unfocused), so that a node deleted in
    // between still detaches it.
    CUIEditWnd* m_pEdit = nullptr;
    bool m_bMarked = false;
    int m_nOwnRowHeight = 0;
    int m_nIconOffset = 0, m_nIconSize = 0;
    bool m_bNotReported = true;
    bool m_bIconFlag = true;
    // The last measure of the text (reset when the text changes).
    struct TextMeasure {
        const UIFontInfo* font = nullptr;
        int generation = -1;
        UISize extent;
    } m_measure;
};

class CUITree : public CUIContainer, public IUITreeOwner {
public:
    CUITree();
    ~CUITree() override;

    // IUITreeOwner
    CUIControl* GetSelectedNode() const override { return m_pSelected; }
    bool SelectNode(CUIControl* node, bool notify) override;
    CUIControl* GetMarkedNode() const override { return m_pMarked; }
    bool SetMarkedNode(CUIControl* node) override;
    UITreeStyle* GetTreeStyle() override { return &m_style; }
    bool ExpandNode(CUIControl* node, bool expand) override;
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }
    bool IsTreeFocused() const override { return IsFocused(); }
    void OnNodeEdited(CUIControl* node) override;
    bool CheckNode(CUIControl* node, int state) override;

    // IContainerUI
    void RemoveAll() override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool IsFocused() const override { return m_bFocused || m_bRelateCtrlFocus; }
    void SetPos(const RECT& rc) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"UITree"; }
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // Creates a node, adds it below `parent` (null: at top level) and lays the tree out;
    // null when it could not be added.
    CUITreeElement* AddNode(const WCHAR* text, CUIControl* parent = nullptr, int ownRowHeight = 0,
                            bool iconFlag = true);
    // The first child node of a node, or of the tree for null.
    CUIControl* GetFirstChild(CUIControl* node) const;
    CUIControl* GetParentNode(CUIControl* node) const;
    CUIControl* GetSiblingNode(CUIControl* node, bool next) const;
    CUIControl* GetFirstNode() const { return GetFirstChild(nullptr); }
    void* GetNodeUserData(CUIControl* node) const;
    int GetNodeCheck(CUIControl* node) const;
    bool SetNodeCheck(CUIControl* node, int state);
    // Scrolls so that the node (whole: all of it; else its top row) lies inside the tree.
    void EnsureNodeVisible(CUIControl* node, bool whole);
    // The type-ahead search: the next node in display order after the selected one whose
    // text starts with `text` (ASCII case ignored), wrapping once; it is selected and
    // scrolled into view. Null when none.
    CUIControl* FindNodeByPrefix(const WCHAR* text);

    void SetExpandImage(const UIImageDrawInfo& info);
    void SetCollapseImage(const UIImageDrawInfo& info);
    void SetCheckBoxImage(const UIImageDrawInfo& info);
    void SetItemIconImage(const UIImageDrawInfo& info);
    void SetItemHotIconImage(const UIImageDrawInfo& info);
    void SetItemStatusImage(const UIImageDrawInfo& info);
    bool SetSpanSize(int left, int right, int top, int bottom);
    void SetStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                       const UIFontInfo& disable);
    void SetShowCheckBox(bool show);
    void SetSelectOnlyText(bool only);
    void SetLevelOffset(int offset) { m_style.nLevelOffset = offset; }
    void SetItemPadding(int first, int second);
    void SetItemHeight(int height);
    void SetRelateCtrlFocus(bool relate);
    void SetCanSearch(bool can) { m_bCanSearch = can; }
    void SetBackColor(COLORREF color);
    const CStdString& GetSearchText() const { return m_sSearch; }
    // The paths the last layout found.
    const UITreePathList& GetNewPaths() const { return m_newPaths; }

private:
    void Layout(bool report);
    void ReportPaths(CUIContainer* level, const CStdString& prefix);
    // The node after `node` in display order, null at the end.
    CUIControl* NextInDisplayOrder(CUIControl* node) const;
    void CheckDescendants(CUIControl* node, int state);

    CUIControl* m_pSelected = nullptr;
    CUIControl* m_pMarked = nullptr;
    UITreeStyle m_style;
    COLORREF m_crBack = 0x010101;
    CStdString m_sSearch;
    DWORD m_dwLastChar = 0;
    bool m_bRelateCtrlFocus = false;
    bool m_bCanSearch = false;
    bool m_bMouseInside = false;
    bool m_bSilentLayout = false;
    UIImageDrawInfo m_bkImage;
    UITreePathList m_newPaths;
};
