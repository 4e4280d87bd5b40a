// The framework's pop-up menu. CUIMenuButton is a list that draws nothing itself: it holds
// every item of the menu in one flat list, each a CUISubMenu carrying its own id and the
// id of its parent item (-1 at the top level), so a menu has one level of sub-menus.
// Activating the button opens a borderless top window, CUIMenuWnd, with its own manager,
// showing the top-level items under an optional header drawn through IMenuHead;
// selecting an item with children opens a second CUIMenuWnd beside the first. Choosing an
// item closes the windows and sends notification 22 (wParam the item's id, lParam its
// check flag).
//
// Invariants:
// - The items always belong to the button; a menu window borrows them while it is open
//   and gives them back when it closes or is destroyed any other way.
// - At most one top window and one sub-menu window exist, and the sub-menu window belongs
//   to the open top window.
// - Only Return, a shortcut key or a click on an item without sub-menu chooses; Escape,
//   focus loss and closing the menu choose nothing and send no notification 22.
// - When the button goes, its menu windows go with it, at once.
//
// UI thread only. Menu windows close themselves through posted WM_CLOSE and WM_KILLFOCUS
// messages, so the button learns of a close only after the window's final message.
#pragma once

#include "platform/controls/clipboard.h"
#include "ui/controls/ui_list_base.h"
#include "ui/controls/ui_list_element.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_skin.h"
#include "ui/core/ui_window.h"

class CUIMenuButton;
class CUIMenuWnd;
class CUIVerticalLayout;

// What a menu item tells (asked for by "IUIMenu").
class IUIMenu {
public:
    virtual int GetMenuId() const = 0;
    // -1 for a top-level item.
    virtual int GetParentMenuId() const = 0;
    // Items naming this one as their parent were added after it.
    virtual bool HasSubMenu() const = 0;

protected:
    ~IUIMenu() = default;
};

// One menu item; an empty text makes a disabled separator.
class CUISubMenu : public CUIListElement, public IUIMenu {
public:
    // IUIMenu
    int GetMenuId() const override { return m_nMenuId; }
    int GetParentMenuId() const override { return m_nParentId; }
    bool HasSubMenu() const override { return m_bHasSubMenu; }

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    // The character after the first "&" becomes the shortcut.
    void SetText(const WCHAR* text) override;
    void HandleEvent(UIEvent& event) override;
    UISize MeasureSize(UISize available) override;
    int StateToImageIndex(UINT state) const override;
    // IListItemUI
    void PaintItemText(HDC hdc, const RECT& rc) override;

    // Draws the text in this font instead of the list's state fonts.
    void SetItemFont(const UIFontInfo& font);

private:
    friend class CUIMenuButton;
    int m_nParentId = -1;
    int m_nMenuId = -1;
    bool m_bHasSubMenu = false;
    UIFontInfo m_font;
    bool m_bOwnFont = false;
};

// The header of the tray menu: the caller's IMenuHead draws it. It handles no events of its
// own (they go to its container).
class CMenuHead : public CUIControl {
public:
    explicit CMenuHead(IMenuHead* head = nullptr) : m_pHead(head) {}
    const WCHAR* GetClassName() const override { return u"tray_menu_head"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

private:
    IMenuHead* m_pHead;
};

class CUIMenuButton : public CUIBasicList {
public:
    CUIMenuButton();
    ~CUIMenuButton() override;

    // Creates an item (its name and control id the id in decimal) and appends it; a parent
    // must be added before its children. Null when it could not be added.
    CUISubMenu* AddMenuItem(int id, const WCHAR* text, int parentId = -1);
    // Closes the open menu (the owner calls it before it changes the items); false while
    // the button is hidden or disabled.
    bool CloseMenu();
    void SetAdjustPos(bool adjust) { m_bFitToMonitor = adjust; }
    // A control of the host window that carries the state flag while the menu is open and
    // is the sender of notification 22; it serves one opening.
    void SetCompanion(CUIControl* companion) { m_pCompanion = companion; }
    void SetMenuHead(IMenuHead* head) { m_pMenuHead = head; }
    IMenuHead* GetMenuHead() const { return m_pMenuHead; }
    void SetHeadInfo(const MenuHeadInfo& info);
    void SetHeadHeight(int height) { m_nHeadHeight = height; }
    void SetMinMenuWidth(int width) { m_nMinMenuWidth = width; }
    void SetMinSubMenuWidth(int width) { m_nMinSubMenuWidth = width; }
    void SetArrowImage(const UIImageDrawInfo& image) { m_arrowImage = image; }
    void SetSubMenuBkImage(const UIImageDrawInfo& image) { m_subMenuBk = image; }

    // The first selectable item from `start` (clamped) towards the end or the start, at
    // the top level or the sub-menu level; -1 when none. No wrap-around.
    int FindMenuItem(int start, bool forward, bool inSubMenu) const;
    // The top menu and the open sub-menu rectangles in the host window's client
    // coordinates.
    void ComputeMenuRects();
    UIRect GetMenuRect(bool subMenu);
    void OpenSubMenu();
    void CloseSubMenu();
    // A menu window has gone.
    void OnMenuClosed(bool subMenu);

    CUIMenuWnd* GetMenuWindow() const { return m_pTopWnd; }
    CUIMenuWnd* GetSubMenuWindow() const { return m_pSubWnd; }
    UINT GetButtonState() const { return m_uButtonState; }
    int GetChosenIndex() const { return m_nChosen; }
    void SetChosenIndex(int index) { m_nChosen = index; }
    const UIImageDrawInfo& GetSubMenuBkImage() const { return m_subMenuBk; }
    int GetCompanionHeight() const { return m_pCompanion ? m_pCompanion->GetPos().GetHeight() : 0; }

    // IUIListOwner: items are looked up by control id.
    bool SelectItem(int index) override;
    bool SetItemChecked(int id, bool checked) override;
    bool IsItemChecked(int id) const override;
    // IUIList
    const UIImageDrawInfo* GetImageByName(const WCHAR* part) override;
    void EnsureVisible(int index) override;
    int GetExpandedItem() const override { return m_nOpenSubId; }

    // CUIControl
    bool Activate() override;
    void SetText(const WCHAR* text) override;
    void SetPos(const RECT& rc) override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"MenuButtonUI"; }
    void Paint(HDC, const RECT&) override {}
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // Every item goes back to this button (a menu window that closes or is destroyed).
    void ReturnItems(bool subMenuItemsOnly);

private:
    CUIMenuWnd* m_pTopWnd = nullptr;
    CUIMenuWnd* m_pSubWnd = nullptr;
    IMenuHead* m_pMenuHead = nullptr;
    UINT m_uButtonState = 0;
    CUIControl* m_pCompanion = nullptr;
    int m_nOpenSubId = -1;
    UIRect m_rcSubMenu;
    UIImageDrawInfo m_arrowImage;
    int m_nChosen = -1;
    int m_nMinMenuWidth;
    int m_nMinSubMenuWidth;
    int m_nMaxMenuHeight;
    int m_nHeadHeight = 0;
    UIImageDrawInfo m_subMenuBk;
    int m_nSubMenuOffset = 0;  // of the open sub-menu's parent item in the top menu
};

// A menu window (window class "DropDownWnd"): the top window, or a sub-menu window whose
// parent window is the top window. It deletes itself after its final message.
class CUIMenuWnd : public CWindowWnd {
public:
    CUIMenuWnd();
    ~CUIMenuWnd() override;

    const WCHAR* GetWindowClassName() const override { return u"DropDownWnd"; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnAfterDestroy(HWND oldHwnd) override;

    // Builds and shows the window for the button; `parent` is the top window's handle for
    // a sub-menu window, null for the top window.
    // False when the window could not be made.
    bool Open(CUIMenuButton* button, HWND parent, int headHeight);
    void SetBkImage(const UIImageDrawInfo& image) { m_bkImage = image; }
    // The button is going: the window forgets it and will tell it nothing.
    void Orphan() { m_pButton = nullptr; }
    bool IsSubMenu() const { return m_hParent != nullptr; }
    CUIManager& GetManager() { return m_manager; }
    CUIVerticalLayout* GetItemContainer() const { return m_pItems; }
    CMenuHead* TakeHead();

private:
    void Build();
    void FillAndPlace();
    // Fits the rectangle (screen coordinates) to the monitor.
    void FitToMonitor(RECT& rc);
    void ReturnSubItems();
    // Gives the input context back and lets go of the controls (the window is going).
    void Release();
    LRESULT OnKeyDown(WPARAM key, bool& handled);
    void OnButtonUp(POINT pt);

    CUIManager m_manager;
    CUIMenuButton* m_pButton = nullptr;
    CUIVerticalLayout* m_pItems = nullptr;
    CMenuHead* m_pHead = nullptr;
    int m_nSavedSel = -1;
    POINT m_ptPress{0, 0};
    HWND m_hParent = nullptr;
    HIMC m_hImc = nullptr;
    int m_nHeadHeight = 0;
    UIImageDrawInfo m_bkImage;
};
