// The drop-down list box: a box that shows the selected item's text (or, when editable, a
// native edit field over the box) with a drop-button at its right end, and a pop-up window
// listing its items.
//
// Invariants:
// - The box never paints its items; they are its children only as a store and appear in
//   the pop-up's layout while it is open.
// - A box that goes while its pop-up or edit window is open destroys them at once; neither
//   calls it afterwards.
#pragma once

#include "platform/windows/input.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_list_element.h"

class CUIDropDownWnd;

class CUIComboBoxElement : public CUIListElement {
public:
    ~CUIComboBoxElement() override = default;
    // Inside an open pop-up, a selected item scrolls into view.
    bool Select(bool selected) override;
};

class CUIComboBox : public CUIBasicList, public IUIEdit {
public:
    CUIComboBox();
    ~CUIComboBox() override;

    void SetBackgroundImage(const UIImageDrawInfo& image);
    void SetArrowImage(const UIImageDrawInfo& image);
    void SetStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                       const UIFontInfo& disable);
    void SetInnerRect(int left, int top, int right, int bottom) { m_rcInner.Set(left, top, right, bottom); }
    void SetDropButtonRect(int left, int top, int right, int bottom) {
        m_rcDropButton.Set(left, top, right, bottom);
    }
    void SetArrowCursor(bool on);
    bool AddItem(int number, const WCHAR* text);
    bool AddItemWithData(int number, const WCHAR* text, const WCHAR* userString);
    void ResetContent();

    bool IsReadOnlyBox() const { return m_bReadOnly; }
    bool IsDropped() const { return m_pDropDown != nullptr; }
    CUIDropDownWnd* GetDropDown() const { return m_pDropDown; }
    UINT GetArrowState() const { return m_uArrowState; }
    // The drop-button in the host window's client coordinates.
    UIRect GetDropButtonRect() const;

    // IUIListOwner / IUIList
    bool SelectItem(int index) override;
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }
    UIRect GetDropDownRect() override;
    void OnDropDownClosed() override;
    // While the user types, the pop-up shows without taking the keys from the edit.
    bool ActivatesDropDown() const override { return m_bActivateDropDown && !HasLiveEditWindow(); }

    // IUIEdit
    bool IsReadOnly() override { return m_bReadOnly; }
    int GetLimitText() override { return 0; }
    UIRect GetEditRect() override;
    DWORD GetEditStyle() override { return 0; }
    void OnEditKillFocus() override;
    void OnEditWindowClosed(WPARAM wParam, LPARAM lParam) override;
    void SetEditText(const WCHAR* text, bool notify, bool updateWindow) override;
    bool IsTransparent() override { return false; }
    CStdString GetInvalidChars() override { return CStdString(); }
    bool IsNeedCheckPos() override { return false; }
    HWND GetEditWindow() override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    // The box is hit as a whole: its items are only stored here and keep the places they
    // had in the pop-up. Walks by name or id still reach them.
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override {
        if (flags & UIFIND_HITTEST) return CUIControl::FindControl(proc, data, flags);
        return CUIBasicList::FindControl(proc, data, flags);
    }
    void SetText(const WCHAR* text) override;
    void SetVisible(bool visible = true, bool temporary = false) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return u"DropDownUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

private:
    bool HasLiveEditWindow() const;
    void CloseWindows();

    CUIEditWnd* m_pEditWnd = nullptr;       // deletes itself
    CUIDropDownWnd* m_pDropDown = nullptr;  // deletes itself
    UINT m_uArrowState = 0;
    UIRect m_rcInner;
    UIRect m_rcDropButton;
    UIImageDrawInfo m_bkImage;
    UIImageDrawInfo m_arrowImage;
    UIFontInfo m_fontNormal, m_fontFocus, m_fontPush, m_fontDisable;
    const WCHAR* m_cursor = IDC_IBEAM;
    bool m_bReadOnly = false;
    bool m_bVisibleFlag = true;
};
