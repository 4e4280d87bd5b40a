/*
 * Runs a combo box made of a painted field, a popup list and, when it is editable, a separate edit
 * window over the text. Activate opens the popup or repositions an open one; when it closes,
 * OnDropDownClosed copies the chosen item's text to the field and reports the selection. Gaining
 * focus opens the edit window and losing it closes both windows. m_pDropDown and m_pEditWnd say
 * which windows exist, and the closing callbacks clear them, so code that runs after a close has
 * to test them again. The items stay in the combo's own m_items, which sizes the popup and
 * supplies the text.
 */
#include "ui/controls/ui_combo.h"

#include <algorithm>

#include "ui/controls/ui_drop_down.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

constexpr WCHAR kKeyUp = 0x26, kKeyDown = 0x28, kKeyF4 = 0x73;
// PRESSED means the mouse button is held, PUSHED that the arrow is drawn down. They part when the
// pointer is dragged off the arrow with the button held.
constexpr UINT kArrowPressed = UISTATE_PRESSED | UISTATE_PUSHED;

// A state index beyond the image's frames falls back to the first, so an image with one frame
// serves every state: index 2 of 1 frame gives 0.
int FrameOrZero(int frame, const UIImageDrawInfo& image) {
    return frame < 0 || frame > image.nFrameCount - 1 ? 0 : frame;
}

}  // namespace

bool CUIComboBoxElement::Select(bool selected) {
    const bool was = m_bSelected;
    if (!CUIListElement::Select(selected)) return false;
    // Scrolls only when the item goes from unselected to selected, so selecting it again leaves
    // the list where it is. The parent's class name is checked because the static_cast is not, and
    // the string has to match that name exactly.
    if (selected && !was && m_pParent && UINameIs(m_pParent->GetClassName(), u"VertialLayoutUI"))
        static_cast<CUIVerticalLayout*>(m_pParent)->ScrollToItem(m_nIndex);
    return true;
}

CUIComboBox::CUIComboBox() {
    m_nItemLeftMargin = UIListScaled(5);
}

CUIComboBox::~CUIComboBox() {
    // The windows go now, before the items they show or edit.
    if (CUIDropDownWnd* popup = m_pDropDown) {
        // The member is cleared before the call, so code reached from DetachOwner already finds no
        // popup. The edit window below is handled the same way.
        m_pDropDown = nullptr;
        popup->DetachOwner();
    }
    if (CUIEditWnd* edit = m_pEditWnd) {
        m_pEditWnd = nullptr;
        edit->DetachOwner();
    }
}

void* CUIComboBox::GetInterfaceByName(const WCHAR* name) {
    if (UINameIs(name, kUIEditInterface)) return static_cast<IUIEdit*>(this);
    return CUIBasicList::GetInterfaceByName(name);
}

// ---- configuration ------------------------------------------------------------------------

void CUIComboBox::SetBackgroundImage(const UIImageDrawInfo& image) {
    m_bkImage = image;
    Invalidate();
}

void CUIComboBox::SetArrowImage(const UIImageDrawInfo& image) {
    m_arrowImage = image;
    Invalidate();
}

void CUIComboBox::SetStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                                const UIFontInfo& disable) {
    m_fontNormal = normal;
    m_fontFocus = focus;
    m_fontPush = push;
    m_fontDisable = disable;
    Invalidate();
}

// Sets more than the cursor. With true the field is for picking only: no edit window opens on
// focus and a press anywhere on it opens the list. With false it takes typing and only the arrow
// button opens the list.
void CUIComboBox::SetArrowCursor(bool on) {
    m_bReadOnly = on;
    m_cursor = on ? IDC_ARROW : IDC_IBEAM;
}

bool CUIComboBox::AddItemWithData(int number, const WCHAR* text, const WCHAR* userString) {
    auto* item = new CUIComboBoxElement;
    // The combo's own id has to be set before items are added. Combo 12 gives its item 3 the id
    // 123; numbers from 0 to 9 keep the ids of different combos apart, while item 10 would get
    // 130, the same as item 0 of combo 13.
    const int id = number + GetId() * 10;
    CStdString name;
    name.Format(u"%d", id);
    item->SetName(name);
    if (userString) item->SetUserString(userString);
    item->SetText(text ? text : u"");
    item->SetId(id);
    if (!text || !*text) item->SetEnabled(false);  // a separator
    item->SetFocusable(false);
    if (Add(item)) return true;
    // A refused item still belongs to this method.
    delete item;
    return false;
}

bool CUIComboBox::AddItem(int number, const WCHAR* text) {
    return AddItemWithData(number, text, nullptr);
}

void CUIComboBox::ResetContent() {
    m_nCurSel = -1;
    SetScrollPos(0);
    // The popup lets go of the items before the combo removes them, because it shows those same
    // objects.
    if (m_pDropDown) m_pDropDown->ClearItems();
    RemoveAll();
}

// ---- geometry ---------------------------------------------------------------------------

UIRect CUIComboBox::GetDropButtonRect() const {
    // A set rectangle is relative to the combo's corner and is shifted to its place. All zeros
    // means none was set; then the button is a square at the right end, as wide as the combo is
    // high: a combo from 100 to 300 and 24 high has it from 276 to 300.
    if (m_rcDropButton.left || m_rcDropButton.top || m_rcDropButton.right || m_rcDropButton.bottom) {
        UIRect rc = m_rcDropButton;
        OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
        return rc;
    }
    return UIRect(m_rcItem.right - m_rcItem.GetHeight(), m_rcItem.top, m_rcItem.right, m_rcItem.bottom);
}

UIRect CUIComboBox::GetEditRect() {
    if (m_rcInner.left || m_rcInner.top || m_rcInner.right || m_rcInner.bottom) {
        UIRect rc = m_rcInner;
        OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
        return rc;
    }
    const int s1 = UIListScaled(1);
    const int line =
        m_pManager ? static_cast<int>(m_pManager->GetFontMetrics(1).tmHeight) + s1 : UIListScaled(12);
    const int top = m_rcItem.top + (m_rcItem.GetHeight() - line) / 2 + s1;
    return UIRect(m_rcItem.left + UIListScaled(5), top, m_rcItem.right - m_rcItem.GetHeight(), top + line);
}

UISize CUIComboBox::MeasureSize(UISize available) {
    // With a fixed width the first item stands for the combo's own size. It is measured in the
    // present width less a margin on both sides, so the result depends on the last placement.
    if (m_nFixedWidth > 0 && m_items.GetSize() > 0)
        return m_items.GetAt(0)->MeasureSize(UISize(m_rcItem.GetWidth() - 2 * UIListScaled(4), 0));
    (void)available;
    const int font = m_pManager ? static_cast<int>(m_pManager->GetFontMetrics(1).tmHeight) : UIListScaled(12);
    return UISize(0, font + UIListScaled(12));
}

// Works out the popup's place from the items' heights and keeps it in m_rcDropDown. The result is
// empty when there are no items or none of them has a size.
UIRect CUIComboBox::GetDropDownRect() {
    int height = 0;
    bool sized = false;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        const UISize s = m_items.GetAt(i)->MeasureSize(UISize(0, 0));
        if (s.cx || s.cy) sized = true;
        height += s.cy;
    }
    if (!sized) {
        m_rcDropDown = UIRect();
        return m_rcDropDown;
    }
    // The limit covers the items alone; shadows and spans are added to it afterwards.
    height = std::min(height, UIListScaled(200));
    // The window is wider than the combo by its shadows, so that the list itself lines up with the
    // field: a combo from 100 to 300 with shadows of 5 gets a window from 95 to 305.
    const int left = m_rcItem.left - GetShadowLeft();
    const int width = m_rcItem.GetWidth() + GetShadowLeft() + GetShadowRight();
    const int total = height + GetShadowTop() + GetShadowBottom() + m_nSpanTop + m_nSpanBottom;
    m_rcDropDown = UIRect(left, m_rcItem.bottom, left + width, m_rcItem.bottom + total);
    return m_rcDropDown;
}

// ---- selection, opening and closing ----------------------------------------------------------

bool CUIComboBox::SelectItem(int index) {
    // A refused selection leaves the shown text as it was.
    if (!CUIBasicList::SelectItem(index)) return false;
    if (CUIControl* selected = m_items.GetAt(m_nCurSel)) CUIControl::SetText(selected->GetText());
    return true;
}

void CUIComboBox::SetText(const WCHAR* text) {
    CUIControl::SetText(text);
}

// Opens the list, or only moves it to its place and size if it is already open. UINOTIFY_PRESSED
// is sent for a fresh opening, not for a reposition.
bool CUIComboBox::Activate() {
    if (!CUIControl::Activate()) return false;
    m_uArrowState |= kArrowPressed;
    if (m_pDropDown) {
        m_pDropDown->Reposition();
        // While the user types, the edit keeps the keys and hands the navigation ones on.
        if (!HasLiveEditWindow()) ::SetFocus(m_pDropDown->GetHWND());
        return true;
    }
    CUIDropDownWnd* popup = CUIDropDownWnd::Open(this);
    m_pDropDown = popup;
    if (!popup) {
        // Takes back the pressed look set above, since no popup will close and reset it.
        m_uArrowState &= ~kArrowPressed;
        Invalidate();
        return false;
    }
    if (IsWindow(popup->GetHWND()) && !HasLiveEditWindow()) ::SetFocus(popup->GetHWND());
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_PRESSED);
    Invalidate();
    return true;
}

void CUIComboBox::OnDropDownClosed() {
    m_uArrowState &= ~kArrowPressed;
    // Cleared before the notifications, so a listener that calls Activate gets a new popup.
    m_pDropDown = nullptr;
    Invalidate();
    CUIControl* selected = m_items.GetAt(m_nCurSel);
    // With nothing selected the close goes unreported. Otherwise both notifications are sent, even
    // if the selection is the same as before, and only after the field and the edit window have
    // the new text.
    if (!selected) return;
    CUIControl::SetText(selected->GetText());
    if (HWND edit = HasLiveEditWindow() ? m_pEditWnd->GetHWND() : nullptr) {
        SetWindowTextW(edit, selected->GetText());
        ::SendMessageW(edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
    }
    if (m_pManager) {
        m_pManager->SendNotification(selected, UINOTIFY_ITEMCLICK);
        m_pManager->SendNotification(this, UINOTIFY_SELECTCHANGED);
    }
}

// The pointers are not cleared here; OnDropDownClosed and OnEditWindowClosed do that.
void CUIComboBox::CloseWindows() {
    if (m_pDropDown) m_pDropDown->Close();
    if (HasLiveEditWindow()) m_pEditWnd->Close();
}

// ---- the edit field ---------------------------------------------------------------------

bool CUIComboBox::HasLiveEditWindow() const {
    // The window can be destroyed before the pointer is cleared, so both are tested.
    return m_pEditWnd && IsWindow(m_pEditWnd->GetHWND());
}

HWND CUIComboBox::GetEditWindow() {
    // This is the popup's window, not the edit field's, and null while the list is closed.
    return m_pDropDown ? m_pDropDown->GetHWND() : nullptr;
}

void CUIComboBox::OnEditKillFocus() {
    if (m_pManager) {
        m_pManager->SetFocus(nullptr);
        m_pManager->SendNotification(this, UINOTIFY_KILLFOCUS);
    }
    m_bFocused = false;
    Invalidate();
}

void CUIComboBox::OnEditWindowClosed(WPARAM, LPARAM) {
    m_pEditWnd = nullptr;  // the window is gone and its object deletes itself
    if (m_pDropDown) m_pDropDown->Close();
    Invalidate();
}

void CUIComboBox::SetEditText(const WCHAR* text, bool notify, bool updateWindow) {
    m_sText = text ? text : u"";
    // SetWindowTextW moves the caret to the start and raises a change message, so updateWindow
    // should be false for text that came from the edit window itself.
    if (updateWindow && HasLiveEditWindow()) SetWindowTextW(m_pEditWnd->GetHWND(), m_sText);
    if (notify && m_pManager) m_pManager->SendNotification(this, UINOTIFY_TEXTCHANGED);
    // In an editable combo new text opens the list, or repositions one that is open. The
    // notification goes first, so a listener can change the items beforehand.
    if (!m_bReadOnly) Activate();
    Invalidate();
}

// ---- visibility, paint and events -------------------------------------------------------------

void CUIComboBox::SetVisible(bool visible, bool temporary) {
    (void)temporary;
    // Needed for more than speed: hiding twice would save the items' flags as hidden and lose
    // which of them to show again.
    if (visible == m_bVisibleFlag) return;
    m_bVisibleFlag = visible;
    if (m_pScrollBar) m_pScrollBar->SetVisible(visible);
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* item = m_items.GetAt(i);
        if (!visible) {
            // Keeps each item's own flag through the hiding, so an item that was hidden before
            // stays hidden when the combo returns.
            item->SetSavedVisible(item->IsVisible());
            item->SetVisible(false, true);
        } else {
            item->SetVisible(item->GetSavedVisible(), true);
        }
    }
    CUIControl::SetVisible(visible, false);
}

void CUIComboBox::Paint(HDC hdc, const RECT& rcPaint) {
    UIClipRecord clip;
    // Has to be matched by PopClip at the end, so the code between must not return early.
    UIRender::PushClip(hdc, rcPaint, clip);
    UINT state = 0;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (m_pDropDown) state |= UISTATE_PUSHED;
    UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, m_bkImage,
                                 FrameOrZero(StateToImageIndex(state), m_bkImage), UIDRAW_STYLEBOX);
    const UIRect button = GetDropButtonRect();
    UIRender::DrawImageFrameOnDC(hdc, button.left, button.top, button.right, button.bottom, m_arrowImage,
                                 FrameOrZero(StateToImageIndex(m_uArrowState), m_arrowImage), UIDRAW_CENTER);
    if (m_sText.IsEmpty()) m_sText = GetText();
    // A live edit window shows the text itself, so the field leaves it out.
    if (!HasLiveEditWindow() && !m_sText.IsEmpty()) {
        const UIFontInfo& font = (state & UISTATE_DISABLED) ? m_fontDisable
                                 : (state & UISTATE_PUSHED) ? m_fontPush
                                                            : m_fontNormal;
        UIRect rc = GetEditRect();
        const int s1 = UIListScaled(1), s2 = UIListScaled(2);
        // Raising the rectangle by s1 takes back the offset GetEditRect adds in its default case.
        RECT text{rc.left + s2, rc.top - s1, rc.right - s2, rc.bottom - s1};
        UIRender::DrawTextWithFont(hdc, text, m_sText, font,
                                   DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_EDITCONTROL, false,
                                   m_pManager);
    }
    UIRender::PopClip(clip);
}

void CUIComboBox::HandleEvent(UIEvent& event) {
    // The base method is named explicitly and serves as a test. A virtual call would open the list
    // on every event.
    if (!CUIControl::Activate()) {
        // Hidden or disabled: only the windows of a lost focus still close.
        if (event.Type == UIEVENT_KILLFOCUS) {
            CloseWindows();
            CUIBasicList::HandleEvent(event);
        }
        return;
    }
    const bool in = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
    const UIRect button = GetDropButtonRect();
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            if (in) {
                ::SetCursor(LoadCursorW(nullptr, m_cursor));
                return;
            }
            break;
        case UIEVENT_SETFOCUS:
            Invalidate();
            if (!m_bReadOnly && !HasLiveEditWindow()) {
                m_pEditWnd = CUIEditWnd::Open(this);
                // A start beyond the text is cut to its length, so for text under 9999 characters
                // the caret lands at the end with nothing selected.
                if (m_pEditWnd)
                    ::SendMessageW(m_pEditWnd->GetHWND(), EM_SETSEL, 9999, static_cast<LPARAM>(-1));
            }
            break;
        case UIEVENT_KILLFOCUS:
            Invalidate();
            CloseWindows();
            break;
        case UIEVENT_BUTTONDOWN:
            m_uArrowState |= kArrowPressed;
            Invalidate();
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK);
            if (m_bReadOnly ? in : PtInRect(&button, event.ptMouse) != FALSE) Activate();
            break;
        case UIEVENT_MOUSEMOVE:
            if (m_uArrowState & UISTATE_PRESSED) {
                // While the button is held the arrow looks down only with the pointer over it;
                // PRESSED stays, so moving back pushes it again.
                if (PtInRect(&button, event.ptMouse))
                    m_uArrowState |= UISTATE_PUSHED;
                else
                    m_uArrowState &= ~UISTATE_PUSHED;
                Invalidate();
            }
            // An open list keeps the arrow down wherever the pointer is.
            if (m_pDropDown) {
                m_uArrowState |= UISTATE_PUSHED;
                Invalidate();
            }
            break;
        case UIEVENT_BUTTONUP:
            if (m_uArrowState & UISTATE_PRESSED) {
                m_uArrowState &= ~kArrowPressed;
                Invalidate();
            }
            break;
        case UIEVENT_KEYDOWN:
            if (event.chKey == kKeyUp) {
                SelectItem(FindSelectable(m_nCurSel - 1, false));
                return;
            }
            if (event.chKey == kKeyDown) {
                // With nothing selected m_nCurSel is -1, so the search begins at item 0. The
                // handled keys return, which keeps the base list from acting on them as well.
                SelectItem(FindSelectable(m_nCurSel + 1, true));
                return;
            }
            if (event.chKey == kKeyF4) {
                Activate();
                return;
            }
            break;
        case UIEVENT_MOUSEENTER:
            m_uArrowState |= UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_MOUSELEAVE:
            m_uArrowState &= ~UISTATE_HOT;
            Invalidate();
            break;
        default:
            break;
    }
    CUIBasicList::HandleEvent(event);
}
