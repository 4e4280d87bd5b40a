// The pop-up list window of the combo box and the path bar: a top-level tool window of
// the UI thread with its own manager, showing its owner list's items in a scrolling
// layout on the list's background, placed below the owner (and, when the owner asks,
// moved back onto the monitor).
//
// Invariants:
// - The object deletes itself after its window is gone; nobody else deletes it.
// - The items stay the owner's: while open they are children of the pop-up's layout and
//   belong to the pop-up's manager, and they go back to the owner's manager when the
//   pop-up closes or is destroyed in any other way.
// - An owner that goes first detaches itself (DetachOwner): the pop-up then never calls
//   it again and its window is destroyed at once.
#pragma once

#include "ui/controls/ui_list_base.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_window.h"

inline constexpr const WCHAR* kDropDownWndClass = u"DropDownWnd";

class CUIDropDownWnd : public CWindowWnd {
public:
    // A pop-up shown for the owner, or null when none could be made.
    static CUIDropDownWnd* Open(CUIBasicList* owner);

    // Creates the window for the owner below it and shows it; false when it could not be
    // made.
    bool Init(CUIBasicList* owner);
    // Fills the layout with the owner's items again and places the window.
    void Reposition();
    // Empties the item layout; nothing is deleted.
    void ClearItems();
    // The owner goes: its items go back to it and the window is destroyed now.
    void DetachOwner();

    CUIManager& GetManager() { return m_pm; }
    CUIVerticalLayout* GetLayout() const { return m_pLayout; }
    int GetSelectionAtOpening() const { return m_nOldSel; }

    const WCHAR* GetWindowClassName() const override { return kDropDownWndClass; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnAfterDestroy(HWND oldHwnd) override;

private:
    CUIDropDownWnd() = default;
    ~CUIDropDownWnd() override = default;  // only the object itself deletes it

    // The owner's drop-down rectangle on the screen.
    UIRect ScreenRect() const;
    void SetRegion();
    // The items go back to the owner's own manager and parent.
    void ReturnItems();

    CUIManager m_pm;
    CUIBasicList* m_pOwner = nullptr;
    CUIVerticalLayout* m_pLayout = nullptr;
    int m_nOldSel = -1;
    POINT m_ptPress{0, 0};
    bool m_bCreated = false;  // the window was made (the object now deletes itself)
};
