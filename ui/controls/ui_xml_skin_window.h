// CUIXmlSkinWindow: a pop-up window whose whole content is one skin document of the
// package. The document's root element decides the window's size; the window is dragged by
// its background, shown as a layered window on a true-colour display (else cut to the root's
// mask region), and closed by a click on the control named "BtnClose". The client's XML
// pop-ups derive from it and reach their controls by name.
//
// Invariants:
// - A skin that cannot be loaded leaves an empty, working 250 x 250 pop-up (the loader has
//   written why to the UI log).
// - The manager owns the tree once the skin is loaded; OnAfterDestroy unhooks it.
// - The by-name operations ignore names that are not found.
#pragma once

#include "ui/controls/ui_dialog_wrapper.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_window.h"

class CUILabel;
class CUIFixedHeightLabel;
class CUIButton;
class CUIImageTextLabel;
class CUIImage;
class CUIColorButton;
class CUIGroup;
class CUISliderctrl;

class CUIXmlSkinWindow : public CWindowWnd, public INotifyUI {
public:
    CUIXmlSkinWindow() = default;
    ~CUIXmlSkinWindow() override = default;

    const WCHAR* GetWindowClassName() const override { return u"XmlSkinWindow"; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnAfterDestroy(HWND oldHwnd) override;
    virtual bool CanUseLayered();
    virtual void LoadSkin();
    virtual bool ShouldCenter();
    void Notify(UINotification& msg) override;

    // Creates the pop-up over the parent's client area, shows it without activating it and
    // keeps the parent's caption active; the skin gives the size during WM_CREATE.
    HWND CreateAt(HWND parent, const WCHAR* skinPath, const WCHAR* title, HWND centreOver);

    CUIControl* FindControl(const WCHAR* name);
    void SetControlVisible(const WCHAR* name, bool visible, bool temporary = false);
    bool IsControlVisible(const WCHAR* name);
    void SetControlText(const WCHAR* name, const WCHAR* text, bool alsoToolTip = false);
    CStdString GetControlText(const WCHAR* name);
    void SetControlPos(const WCHAR* name, const RECT& rc);
    UIRect GetControlPos(const WCHAR* name);
    // The named control as its class; null when missing or of another class.
    CUILabel* FindLabel(const WCHAR* name);
    CUIFixedHeightLabel* FindFixedHeightLabel(const WCHAR* name);
    CUIButton* FindButton(const WCHAR* name);
    CUIImageTextLabel* FindImageTextLabel(const WCHAR* name);
    CUIImage* FindImage(const WCHAR* name);
    CUIColorButton* FindColorButton(const WCHAR* name);
    CUIGroup* FindGroup(const WCHAR* name);
    CUISliderctrl* FindSlider(const WCHAR* name);
    void ClearBackground();
    void RefreshAppearance();
    void UpdateLayered();
    void SetRegionFromRoot();

    CUIManager& GetManager() { return m_manager; }
    CUIDialogWrapperBase& GetSkinLoader() { return m_loader; }

protected:
    // The named control when its class name is `className`.
    CUIControl* FindOfClass(const WCHAR* name, const WCHAR* className);

    CUIManager m_manager;
    CUIDialogWrapperBase m_loader;
    HWND m_hWndParent = nullptr;
    CStdString m_sTitle;
    CStdString m_sSkinPath;
};
