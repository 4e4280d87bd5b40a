// The search box: a one-line text field edited through the native edit window, a search
// button in a square at its right end, and the history of the texts searched. While the
// user types, the history entries that begin with the typed text drop down below the box
// (the window hides while none matches and closes with the editing); choosing one takes
// its text.
//
// Invariants:
// - The history holds no two entries equal ignoring case, oldest first; it only grows.
// - A search happens only for a left release over the search button after a press on it
//   (or through Search()); dragging off the button before the release searches nothing.
// - The box never paints its text while its edit window exists.
// - A box that goes while its edit or history window is open destroys them at once.
//
// UI thread only.
#pragma once

#include <vector>

#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_list_base.h"

class CUIDropDownWnd;

// The class name of the search box.
inline constexpr const WCHAR* kSearchCtrlClass = u"UISearchCtrl";

class CUISearchCtrl : public CUIBasicList, public IUIEdit {
public:
    CUISearchCtrl();
    ~CUISearchCtrl() override;

    // Closes an open history window, records the text and tells the host (notification
    // 0, wParam 0) when the box is visible and enabled.
    void Search();
    // Appends the text unless an entry equals it ignoring case.
    void AddToHistory(const WCHAR* text);
    // The entries that begin with the box text (ignoring case); empty for an empty text
    // and when an entry longer than one character is the text itself.
    std::vector<CStdString> GetMatchingHistory() const;
    const std::vector<CStdString>& GetHistory() const { return m_history; }
    // Shows the entries that begin with the box text below the box (the window hides when
    // none matches); typing does this by itself.
    void ShowMatchingHistory();

    // Configuration from code (the box has no skin attributes of its own).
    void SetBackgroundImage(const UIImageDrawInfo& image);
    void SetSearchButtonImage(const UIImageDrawInfo& image);
    void SetStateFonts(const UIFontInfo& normal, const UIFontInfo& hot, const UIFontInfo& pushed,
                       const UIFontInfo& disabled);
    void SetHintText(const WCHAR* text);
    // The edit area relative to the box's top-left corner; all zero: the default area.
    void SetInnerRect(int left, int top, int right, int bottom);
    void SetEditStyle(DWORD style) { m_dwEditStyle = style; }
    void SetInvalidChars(const WCHAR* chars) { m_sInvalidChars = chars ? chars : u""; }

    UINT GetState() const { return m_uState; }
    UINT GetButtonState() const { return m_uButtonState; }
    bool IsEditing() const;
    CUIDropDownWnd* GetDropDown() const { return m_pDropDown; }
    // The history window is open and shows entries.
    bool IsHistoryShown() const;
    // The search button as the last paint placed it (host window's client coordinates).
    UIRect GetSearchButtonRect() const { return m_rcButton; }

    // IUIListOwner / IUIList
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }
    UIRect GetDropDownRect() override;
    void OnDropDownClosed() override;

    // IUIEdit
    bool IsReadOnly() override { return false; }
    int GetLimitText() override { return 0; }
    UIRect GetEditRect() override;
    DWORD GetEditStyle() override { return m_dwEditStyle; }
    void OnEditKillFocus() override;
    void OnEditWindowClosed(WPARAM wParam, LPARAM lParam) override;
    void SetEditText(const WCHAR* text, bool notify, bool updateWindow) override;
    bool IsTransparent() override { return false; }
    CStdString GetInvalidChars() override { return m_sInvalidChars; }
    bool IsNeedCheckPos() override { return false; }
    HWND GetEditWindow() override { return nullptr; }

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    // Never opens anything: the history window follows the typing.
    bool Activate() override { return false; }
    // The box is hit as a whole; its history entries live in the history window.
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override {
        if (flags & UIFIND_HITTEST) return CUIControl::FindControl(proc, data, flags);
        return CUIBasicList::FindControl(proc, data, flags);
    }
    CStdString GetText() const override;
    void SetText(const WCHAR* text) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return kSearchCtrlClass; }
    void Paint(HDC hdc, const RECT& rcPaint) override;

private:
    int LineHeight() const;
    UIRect ButtonRect() const;
    void OpenEditWindow(bool selectAll);

    CUIEditWnd* m_pEditWnd = nullptr;       // deletes itself
    CUIDropDownWnd* m_pDropDown = nullptr;  // deletes itself
    UIImageDrawInfo m_bkImage;
    UIImageDrawInfo m_buttonImage;
    UINT m_uState = 0;
    UINT m_uButtonState = 0;
    DWORD m_dwEditStyle = 0;
    CStdString m_sHint;
    std::vector<CStdString> m_history;
    UIRect m_rcButton;
    UIRect m_rcInner;
    UIFontInfo m_fontNormal, m_fontHot, m_fontPushed, m_fontDisabled;
    CStdString m_sInvalidChars;
};
