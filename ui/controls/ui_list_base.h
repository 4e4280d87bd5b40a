// The base of every list-like control: the list interfaces its items and pop-up windows
// talk to, and CUIBasicList, which keeps the selection, is the style sheet of its items
// (heights, margins, state fonts, part images and ready-scaled copies of them) and holds
// the geometry of the list's pop-up.
//
// Invariants:
// - Items own no images, fonts or sizes of their own (except an optional icon): they ask
//   their owner list through IUIList.
// - Each scaled-image cache entry owns its bitmap; the caches are dropped whenever a
//   source image changes and when the list goes.
// - The base does not place its children; subclasses lay their items out.
#pragma once

#include <map>
#include <vector>

#include "ui/core/ui_container.h"
#include "ui/core/ui_resource.h"

class CUIControl;

// What a list item needs of the list it belongs to (a page sheet answers only this).
class IUIListOwner {
public:
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index) = 0;
    virtual bool SetItemChecked(int index, bool checked) = 0;
    virtual bool IsItemChecked(int index) const = 0;
    virtual void ForwardEvent(UIEvent& event) = 0;

protected:
    ~IUIListOwner() = default;
};

// The style sheet and geometry a list hands its items and its pop-up.
class IUIList : public IUIListOwner {
public:
    virtual const UIImageDrawInfo* GetItemIconImage(int index) = 0;
    // "list_bg", "vscroll", "item_bg", "item_status", "separator", "header", "checkbox",
    // "button1".."button4" (any case); null for any other name.
    virtual const UIImageDrawInfo* GetImageByName(const WCHAR* part) = 0;
    virtual const UIFontInfo* GetItemFont(UINT state) = 0;
    virtual const UIFontInfo* GetHeaderFont(UINT state) = 0;
    virtual UIRect GetDropDownRect() = 0;
    virtual void OnDropDownClosed() = 0;
    virtual int GetItemHeight() const = 0;
    virtual int GetItemLeftMargin() const = 0;
    virtual int GetSpanLeft() const = 0;
    virtual int GetSpanRight() const = 0;
    virtual int GetSpanTop() const = 0;
    virtual int GetSpanBottom() const = 0;
    virtual int GetShadowLeft() const = 0;
    virtual int GetShadowRight() const = 0;
    virtual int GetShadowTop() const = 0;
    virtual int GetShadowBottom() const = 0;
    virtual UISize GetSpareSize() const = 0;
    // Buttons are numbered 1 to 4; any other number answers the neutral value.
    virtual UISize GetButtonSize(int button) const = 0;
    virtual CStdString GetButtonText(int button) const = 0;
    virtual CStdString GetButtonTip(int button) const = 0;
    virtual bool IsButtonHoverShow(int button) const = 0;
    // Corner offsets of the pop-up's region: a negative x counts from the right edge, a
    // negative y from the bottom.
    virtual std::vector<POINT> GetRegionTopLeft() const = 0;
    virtual std::vector<POINT> GetRegionTopRight() const = 0;
    virtual std::vector<POINT> GetRegionBottomRight() const = 0;
    virtual std::vector<POINT> GetRegionBottomLeft() const = 0;
    virtual int GetColumnWidth(int column) const = 0;
    virtual int GetColumnCount() const = 0;
    virtual bool QueryOption() const = 0;
    virtual int GetColumnType(int column) const = 0;
    virtual int GetColumnFormat(int column) const = 0;
    virtual UISize GetIconSize() const = 0;
    virtual bool IsListStyle() const = 0;
    virtual bool CanSelect() const = 0;
    virtual bool CanEdit() const = 0;
    virtual bool IsMultiSelect() const = 0;
    virtual bool IsRedrawEnabled() const = 0;
    virtual int GetItemProgressBarHeight() const = 0;
    virtual bool ActivatesDropDown() const = 0;
    // "item_status", "item_bg" or "progress" (any case) at one frame, drawn as a nine-grid
    // into a bitmap of exactly width x height and kept until the size or the image changes.
    virtual const UIImageDrawInfo* GetScaledPartImage(const WCHAR* part, int frame, int width,
                                                      int height) = 0;
    virtual void ClearPartImageCaches() = 0;
    virtual void EnsureVisible(int index) = 0;
    virtual bool ExpandItem(int index, bool expand) = 0;
    virtual int GetExpandedItem() const = 0;

protected:
    ~IUIList() = default;
};

class CUIBasicList : public CUIContainer, public IUIList {
public:
    CUIBasicList();
    ~CUIBasicList() override;

    // IUIListOwner
    int GetCurSel() const override { return m_nCurSel; }
    bool SelectItem(int index) override;
    bool SetItemChecked(int index, bool checked) override;
    bool IsItemChecked(int index) const override;
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }

    // IUIList
    const UIImageDrawInfo* GetItemIconImage(int index) override;
    const UIImageDrawInfo* GetImageByName(const WCHAR* part) override;
    const UIFontInfo* GetItemFont(UINT state) override;
    const UIFontInfo* GetHeaderFont(UINT state) override { return CUIBasicList::GetItemFont(state); }
    UIRect GetDropDownRect() override { return m_rcDropDown; }
    void OnDropDownClosed() override {}
    int GetItemHeight() const override { return m_nItemHeight; }
    int GetItemLeftMargin() const override { return m_nItemLeftMargin; }
    int GetSpanLeft() const override { return m_nSpanLeft; }
    int GetSpanRight() const override { return m_nSpanRight; }
    int GetSpanTop() const override { return m_nSpanTop; }
    int GetSpanBottom() const override { return m_nSpanBottom; }
    int GetShadowLeft() const override { return m_listBk.nShadowLeft; }
    int GetShadowRight() const override { return m_listBk.nShadowRight; }
    int GetShadowTop() const override { return m_listBk.nShadowTop; }
    int GetShadowBottom() const override { return m_listBk.nShadowBottom; }
    UISize GetSpareSize() const override { return UISize(0, 0); }
    UISize GetButtonSize(int button) const override;
    CStdString GetButtonText(int button) const override;
    CStdString GetButtonTip(int button) const override;
    bool IsButtonHoverShow(int button) const override;
    std::vector<POINT> GetRegionTopLeft() const override;
    std::vector<POINT> GetRegionTopRight() const override;
    std::vector<POINT> GetRegionBottomRight() const override;
    std::vector<POINT> GetRegionBottomLeft() const override;
    int GetColumnWidth(int) const override { return 0; }
    int GetColumnCount() const override { return 1; }
    bool QueryOption() const override { return false; }
    int GetColumnType(int) const override { return 0; }
    int GetColumnFormat(int) const override { return 0; }
    UISize GetIconSize() const override { return m_szIcon; }
    bool IsListStyle() const override { return m_bListStyle; }
    bool CanSelect() const override { return m_bCanSelect; }
    bool CanEdit() const override { return m_bCanEdit; }
    bool IsMultiSelect() const override { return m_bMultiSelect; }
    bool IsRedrawEnabled() const override { return true; }
    int GetItemProgressBarHeight() const override { return m_nItemProgressHeight; }
    bool ActivatesDropDown() const override { return m_bActivateDropDown; }
    const UIImageDrawInfo* GetScaledPartImage(const WCHAR* part, int frame, int width, int height) override;
    void ClearPartImageCaches() override;
    void EnsureVisible(int) override {}
    bool ExpandItem(int, bool) override { return true; }
    int GetExpandedItem() const override { return -1; }

    // IContainerUI: list items get this list as owner and the next index.
    bool Add(CUIControl* control) override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    CStdString GetText() const override;
    void SetPos(const RECT& rc) override { CUIControl::SetPos(rc); }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    int GetScrollStep() const override;

    // Configuration from code; every setter repaints the list.
    void SetListBkImage(const UIImageDrawInfo& image);
    using CUIContainer::SetScrollBarImage;
    void SetScrollBarImage(const UIImageDrawInfo& image);
    void SetItemBkImage(const UIImageDrawInfo& image);
    void SetItemStatusImage(const UIImageDrawInfo& image);
    void SetCheckBoxImage(const UIImageDrawInfo& image);
    void SetItemIconImage(const UIImageDrawInfo& image);
    void SetSeparatorImage(const UIImageDrawInfo& image);
    void SetHeaderImage(const UIImageDrawInfo& image);
    void SetProgressBarImage(const UIImageDrawInfo& image);
    void SetButton1Image(const UIImageDrawInfo& image) { SetButtonImage(1, image); }
    void SetButton2Image(const UIImageDrawInfo& image) { SetButtonImage(2, image); }
    void SetButton3Image(const UIImageDrawInfo& image) { SetButtonImage(3, image); }
    void SetButton4Image(const UIImageDrawInfo& image) { SetButtonImage(4, image); }
    void SetButton1Size(int width, int height) { SetButtonSize(1, width, height); }
    void SetButton2Size(int width, int height) { SetButtonSize(2, width, height); }
    void SetButton3Size(int width, int height) { SetButtonSize(3, width, height); }
    void SetButton4Size(int width, int height) { SetButtonSize(4, width, height); }
    void SetButton1Text(const WCHAR* text) { SetButtonText(1, text); }
    void SetButton2Text(const WCHAR* text) { SetButtonText(2, text); }
    void SetButton3Text(const WCHAR* text) { SetButtonText(3, text); }
    void SetButton4Text(const WCHAR* text) { SetButtonText(4, text); }
    void SetItemStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                           const UIFontInfo& disable);
    void SetItemHeight(int pixels);
    void SetItemLeftMargin(int pixels);
    void SetItemProgressBarHeight(int pixels);
    void SetCanSelect(bool can);
    void SetCanEdit(bool can);
    bool SetSpanSize(int left, int right, int top, int bottom);
    void SetShowType(bool listStyle);
    void SetIconSize(int width, int height);
    bool IsFitToMonitor() const { return m_bFitToMonitor; }

    // Numbered forms of the button setters (1 to 4; other numbers change nothing).
    void SetButtonImage(int button, const UIImageDrawInfo& image);
    void SetButtonSize(int button, int width, int height);
    void SetButtonText(int button, const WCHAR* text);
    void SetButtonTip(int button, const WCHAR* text);
    void SetButtonHoverShow(int button, bool show);

protected:
    // The list item at a child position, or null.
    class IListItemUI* ItemAt(int index) const;
    // Sets an image part and, for the parts the caches are made from, drops the caches.
    void StoreImage(UIImageDrawInfo& slot, const UIImageDrawInfo& image, bool clearsCaches);

    int m_nCurSel = -1;
    UIRect m_rcDropDown;
    UIImageDrawInfo m_listBk;
    UIImageDrawInfo m_scrollImage;
    UIImageDrawInfo m_itemBk;
    UIImageDrawInfo m_itemStatus;
    UIImageDrawInfo m_itemIcon;
    UIImageDrawInfo m_checkBox;
    UIImageDrawInfo m_separator;
    UIImageDrawInfo m_header;
    UIImageDrawInfo m_progress;
    UIImageDrawInfo m_buttons[4];
    UIFontInfo m_fontNormal, m_fontFocus, m_fontPush, m_fontDisable;
    int m_nItemProgressHeight;
    int m_nTitleHeight;
    int m_nItemHeight;
    int m_nItemLeftMargin;
    bool m_bActivateDropDown = true;
    std::map<int, UIImageDrawInfo> m_cacheStatus, m_cacheItemBk, m_cacheProgress;
    int m_nSpanLeft, m_nSpanRight, m_nSpanTop, m_nSpanBottom;
    bool m_bCanSelect = true;
    bool m_bCanEdit = false;
    bool m_bMultiSelect = false;
    UISize m_szIcon;
    UISize m_szButtons[4];
    CStdString m_sButtonTexts[4];
    CStdString m_sButtonTips[4];
    bool m_bHoverShow[4] = {false, false, false, false};
    bool m_bListStyle = true;
    bool m_bFitToMonitor = false;
};

// The list item interface: what lists and pop-ups ask of their items.
class IListItemUI {
public:
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int index) = 0;
    virtual void SetOwner(CUIControl* owner) = 0;
    virtual IUIListOwner* GetOwner() const = 0;
    virtual bool IsSelected() const = 0;
    virtual bool Select(bool selected) = 0;
    virtual void PaintItemText(HDC hdc, const RECT& rc) = 0;
    virtual bool SetChecked(bool checked) = 0;
    virtual bool IsChecked() const = 0;
    virtual int GetItemData() const = 0;
    virtual bool SetItemData(int value) = 0;
    virtual CStdString GetUserString() const = 0;
    virtual bool SetUserString(const WCHAR* text) = 0;
    virtual bool IsExpandable() const = 0;
    virtual bool Expand(bool expand) = 0;

protected:
    ~IListItemUI() = default;
};

// trunc(v x display scale).
int UIListScaled(double v);
// Whether an interface or class name is exactly `want` (lists ask this of every child on
// every layout, so no string is made for it).
inline bool UINameIs(const WCHAR* name, const WCHAR* want) {
    if (!name || !want) return false;
    while (*name && *name == *want) ++name, ++want;
    return *name == *want;
}
// The check-box frame for state bits (0x20 checked, 4 disabled, 0x10 pushed, 8 hot).
int UICheckBoxFrame(UINT state);
