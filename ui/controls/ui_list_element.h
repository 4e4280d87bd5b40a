// The list item every list-like control holds (one line of text with an icon or a check
// box, drawn with its owner's images and fonts) and the root canvas of the pop-up list
// windows.
#pragma once

#include "ui/controls/ui_list_base.h"

class CUIListElement : public CUIControl, public IListItemUI {
public:
    ~CUIListElement() override = default;

    // IListItemUI
    int GetIndex() const override { return m_nIndex; }
    void SetIndex(int index) override { m_nIndex = index; }
    void SetOwner(CUIControl* owner) override;
    IUIListOwner* GetOwner() const override { return m_pOwner; }
    bool IsSelected() const override { return m_bSelected; }
    bool Select(bool selected) override;
    void PaintItemText(HDC hdc, const RECT& rc) override;
    bool SetChecked(bool checked) override;
    bool IsChecked() const override { return m_bChecked; }
    int GetItemData() const override { return m_nItemData; }
    bool SetItemData(int value) override {
        m_nItemData = value;
        return true;
    }
    CStdString GetUserString() const override { return m_sUserString; }
    bool SetUserString(const WCHAR* text) override {
        m_sUserString = text ? text : u"";
        return true;
    }
    bool IsExpandable() const override { return false; }
    bool Expand(bool) override { return true; }

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    UINT GetControlFlags() const override { return UIFLAG_WANTRETURN; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ListItem"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    int StateToImageIndex(UINT state) const override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    void SetIcon(const UIImageDrawInfo& image);
    const UIImageDrawInfo& GetIcon() const { return m_icon; }
    UINT GetItemState() const { return m_uState; }
    UIRect GetCheckBoxRect() const { return m_rcCheckBox; }

protected:
    // Paint state: the state word plus focused, disabled and selected.
    UINT PaintState() const;

    int m_nIndex = -1;
    bool m_bSelected = false;
    bool m_bChecked = false;
    bool m_bCheckBoxShown = false;
    IUIListOwner* m_pOwner = nullptr;
    IUIList* m_pList = nullptr;  // the same owner, as the style sheet items paint with
    int m_nItemData = 0;
    UIImageDrawInfo m_icon;
    UINT m_uTextStyle = 0;
    UINT m_uState = 0;
    UINT m_uCheckState = 0;
    UIRect m_rcCheckBox;
    POINT m_ptPress{0, 0};
    CStdString m_sUserString;
};

// The root of a pop-up list window: fills itself, draws the pop-up background and holds
// the pop-up's item layout.
class CUIListCanvas : public CCanvasUI {
public:
    CUIListCanvas();
    const WCHAR* GetClassName() const override { return u"MenuCanvasUI"; }
    void Paint(HDC hdc, const RECT& rcPaint) override;

    void SetBkImage(const UIImageDrawInfo& image);
    const UIImageDrawInfo& GetBkImage() const { return m_bkImage; }
    std::vector<POINT> GetRegionTopLeft() const;
    std::vector<POINT> GetRegionTopRight() const;
    std::vector<POINT> GetRegionBottomRight() const;
    std::vector<POINT> GetRegionBottomLeft() const;

private:
    COLORREF m_crBk;
    UIImageDrawInfo m_bkImage;
};
