// The rows of the multi-column list: one sub-item record per column, painted by the
// column's type (text with an optional image and a title line in tall rows, a progress
// bar, an icon, or one of four buttons with caption and tooltip), and a plainer variant
// with text and icon columns only.
#pragma once

#include <map>

#include "ui/controls/ui_list_element.h"

class CUIListTextElement : public CUIListElement {
public:
    // Sub-item setters and getters; a column outside the owner list's columns, or a row
    // without an owner list, is ignored (getters answer the neutral value).
    void SetSubItemText(int column, const WCHAR* text);
    void SetSubItemTitle(int column, const WCHAR* title);
    void SetSubItemImage(int column, const UIImageDrawInfo& image);
    void SetSubItemChecked(int column, bool checked);
    void SetSubItemState(int column, UINT state);
    void SetSubItemRect(int column, const RECT& rc);
    void SetSubItemKeyRect(int column, const RECT& rc);
    UIImageDrawInfo GetSubItemImage(int column) const;
    CStdString GetSubItemText(int column) const;
    UINT GetSubItemState(int column) const;
    UIRect GetSubItemRect(int column) const;
    UIRect GetSubItemKeyRect(int column) const;
    bool IsSubItemChecked(int column) const;
    bool IsSubItemEnabled(int column) const;
    bool SetListSubItemInfo(int column, const UIImageInfo& info) override;

    void SetProgress(int percent) { m_nProgress = percent; }
    int GetProgress() const { return m_nProgress; }
    void SetItemHeight(int height) { m_nItemHeight = height; }
    void SetFixedWidth(int width) { m_nFixedWidth = width; }
    bool IsShowButtons() const { return m_bShowButtons; }
    UINT GetHotWord() const { return m_uHot; }

    // IListItemUI
    void SetOwner(CUIControl* owner) override;
    void PaintItemText(HDC hdc, const RECT& rc) override;

    // CUIControl
    const WCHAR* GetClassName() const override { return u"ListTextElementUI"; }
    UISize MeasureSize(UISize available) override;
    void SetPos(const RECT& rc) override;
    int StateToImageIndex(UINT state) const override;
    CStdString GetToolTip() const override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;

protected:
    bool ValidColumn(int column) const;
    // The record of a column, created when missing (null for an invalid column).
    UIImageInfo* Record(int column);
    const UIImageInfo* FindRecord(int column) const;
    UINT RowState() const;
    // Steps shared by both kinds: the alternate-row band and the status background.
    void PaintBackground(HDC hdc, const RECT& rc, UINT state, bool plainSelected);
    // The check box of the left area; true when drawn.
    bool PaintCheckBox(HDC hdc, const RECT& rc, UINT state);
    // Events both kinds handle alike before their own; true when the event ends there.
    bool HandleCommonEvent(UIEvent& event);
    void TellList(int type, WPARAM wParam, LPARAM lParam);

    int m_nFixedWidth = 0;
    UINT m_uMeasureFormat = DT_END_ELLIPSIS | DT_NOPREFIX | DT_VCENTER;
    int m_nItemHeight = 0;
    UINT m_uHot = 0;
    int m_nProgress = 0;
    IUIList* m_pOwnerList = nullptr;
    std::map<int, UIImageInfo> m_subItems;
    bool m_bShowButtons = true;
};

class CUIListTextElement2 : public CUIListTextElement {
public:
    void PaintItemText(HDC hdc, const RECT& rc) override;
    void HandleEvent(UIEvent& event) override;
};
