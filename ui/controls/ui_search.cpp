/*
 * Runs a search box that draws its own text while idle and hands typing to a native edit window
 * opened over it. Focus or a click in the text area opens that window, and its changes come back
 * through SetEditText, which stores the text, tells the host and refreshes the list of matching
 * earlier searches. The list is a separate pop-up filled from the control's own items; when it
 * closes, OnDropDownClosed takes over the chosen entry. m_sText is the text shared by all these
 * paths, and the two window pointers tell painting and event handling which windows are open.
 */
#include "ui/controls/ui_search.h"

#include "platform/windows/input.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/controls/ui_list_element.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

constexpr UINT kPressed = UISTATE_PRESSED | UISTATE_PUSHED;
// The text box look: centred on one line, no prefix characters, cut like an edit.
constexpr UINT kTextStyle = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_EDITCONTROL;

// Valid frames run from 0 to nFrameCount - 1: with 3 frames, 2 is kept while 3 and -1 become 0. An
// image with no frames also gives 0.
int FrameOrZero(int frame, const UIImageDrawInfo& image) {
    return frame < 0 || frame > image.nFrameCount - 1 ? 0 : frame;
}

bool IsEmptyRect(const UIRect& rc) {
    return !rc.left && !rc.top && !rc.right && !rc.bottom;
}

}  // namespace

CUISearchCtrl::CUISearchCtrl() {
    // A history window shows below the box while its edit keeps the keys.
    m_bActivateDropDown = false;
}

CUISearchCtrl::~CUISearchCtrl() {
    // Each pointer is cleared before its window is detached, so a call back into the box during
    // the detach finds no window to use.
    if (CUIDropDownWnd* popup = m_pDropDown) {
        m_pDropDown = nullptr;
        popup->DetachOwner();
    }
    if (CUIEditWnd* edit = m_pEditWnd) {
        m_pEditWnd = nullptr;
        edit->DetachOwner();
    }
}

void* CUISearchCtrl::GetInterfaceByName(const WCHAR* name) {
    // The cast matters because the result travels as void*: the IUIEdit base need not lie at the
    // same address as the object itself.
    if (CStdString(name) == kUIEditInterface) return static_cast<IUIEdit*>(this);
    return CUIBasicList::GetInterfaceByName(name);
}

// ---- configuration ----------------------------------------------------------------------------

void CUISearchCtrl::SetBackgroundImage(const UIImageDrawInfo& image) {
    m_bkImage = image;
    Invalidate();
}

void CUISearchCtrl::SetSearchButtonImage(const UIImageDrawInfo& image) {
    m_buttonImage = image;
    Invalidate();
}

void CUISearchCtrl::SetStateFonts(const UIFontInfo& normal, const UIFontInfo& hot, const UIFontInfo& pushed,
                                  const UIFontInfo& disabled) {
    m_fontNormal = normal;
    m_fontHot = hot;
    m_fontPushed = pushed;
    m_fontDisabled = disabled;
    Invalidate();
}

void CUISearchCtrl::SetHintText(const WCHAR* text) {
    m_sHint = text ? text : u"";
    Invalidate();
}

void CUISearchCtrl::SetInnerRect(int left, int top, int right, int bottom) {
    m_rcInner.Set(left, top, right, bottom);
    Invalidate();
}

// ---- the history ------------------------------------------------------------------------------

void CUISearchCtrl::Search() {
    // Closed before the text is read, because OnDropDownClosed can replace m_sText with the chosen
    // entry.
    if (m_pDropDown) m_pDropDown->Close();
    AddToHistory(m_sText);
    // The base version is named on purpose: this class overrides Activate() to return false, which
    // would suppress every notification. The text is recorded even when the host isn't told.
    if (CUIControl::Activate() && m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK, 0, 0);
}

void CUISearchCtrl::AddToHistory(const WCHAR* text) {
    const CStdString entry(text ? text : u"");
    // A repeated text keeps its first spelling and place: with "Cat" stored, "CAT" adds nothing.
    for (const CStdString& known : m_history)
        if (known.CompareNoCase(entry) == 0) return;
    m_history.push_back(entry);
}

std::vector<CStdString> CUISearchCtrl::GetMatchingHistory() const {
    std::vector<CStdString> out;
    const int n = m_sText.GetLength();
    if (n == 0) return out;
    for (const CStdString& entry : m_history) {
        // With "cat" and "Catalog" stored, "ca" yields both, but "cat" yields an empty list,
        // dropping "Catalog" as well. A one-letter entry is exempt: with "c" and "cat" stored, "c"
        // still offers both.
        if (entry.Left(n).CompareNoCase(m_sText) != 0) continue;
        // The text is already an entry of its own: nothing to complete.
        if (entry.GetLength() == n && n > 1) return {};
        out.push_back(entry);
    }
    return out;
}

void CUISearchCtrl::ShowMatchingHistory() {
    const std::vector<CStdString> matches = GetMatchingHistory();
    if (matches.empty()) {
        // Hidden, not closed: a closing pop-up gives the focus back to the box, which
        // would end the typing.
        if (m_pDropDown) ::ShowWindow(m_pDropDown->GetHWND(), SW_HIDE);
        return;
    }
    // The window lets go of its items before RemoveAll empties the list behind them. The selection
    // is reset too, as an old index would point into the new entries and GetText() reads through
    // it.
    if (m_pDropDown) m_pDropDown->ClearItems();
    m_nCurSel = -1;
    RemoveAll();
    for (const CStdString& entry : matches) {
        auto* item = new CUIListElement;
        item->SetText(entry);
        // Keeps the entries from taking the focus away from the edit in mid-typing.
        item->SetFocusable(false);
        // A refused item still belongs to this function.
        if (!Add(item)) delete item;
    }
    if (m_pDropDown) {
        // The number of matches sets the height, so an open window is measured again. It may also
        // have been hidden by an earlier text without matches, hence the show flag; SWP_NOACTIVATE
        // leaves the keys with the edit.
        m_pDropDown->Reposition();
        SetWindowPos(m_pDropDown->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        return;
    }
    m_pDropDown = CUIDropDownWnd::Open(this);
}

UIRect CUISearchCtrl::GetDropDownRect() {
    // Counted from the current text, not from m_items. With 3 matches, items 20 high, shadows of 4
    // and 4 and spans of 1 and 1, the height is 70.
    const int k = static_cast<int>(GetMatchingHistory().size());
    // Lines up the visible edges, not the shadows. For a box from 0 to 200 with image shadows of 3
    // and window shadows of 5, the window runs from -2 to 202 and its visible part from 3 to 197.
    const int left = m_rcItem.left + m_bkImage.nShadowLeft - GetShadowLeft();
    const int top = m_rcItem.bottom - m_bkImage.nShadowBottom - GetShadowTop();
    const int width = m_rcItem.GetWidth() - m_bkImage.nShadowLeft - m_bkImage.nShadowRight + GetShadowLeft() +
                      GetShadowRight();
    const int height =
        k * GetItemHeight() + GetShadowTop() + GetShadowBottom() + GetSpanTop() + GetSpanBottom();
    return UIRect(left, top, left + width, top + height);
}

void CUISearchCtrl::OnDropDownClosed() {
    m_pDropDown = nullptr;
    // The chosen text must be copied out before RemoveAll below empties the list it is read from.
    if (CUIControl* chosen = m_nCurSel >= 0 ? m_items.GetAt(m_nCurSel) : nullptr) {
        m_sText = chosen->GetText();
        // The edit shows the chosen entry too, ready to be searched.
        if (IsEditing()) {
            SetWindowTextW(m_pEditWnd->GetHWND(), m_sText);
            ::SendMessageW(m_pEditWnd->GetHWND(), EM_SETSEL, 0, static_cast<LPARAM>(-1));
        }
    }
    m_nCurSel = -1;
    RemoveAll();
    Invalidate();
}

// ---- text and editing -----------------------------------------------------------------------

CStdString CUISearchCtrl::GetText() const {
    // While an entry is selected in the list, it is reported in place of the typed text.
    if (CUIControl* selected = m_nCurSel >= 0 ? m_items.GetAt(m_nCurSel) : nullptr)
        return selected->GetText();
    return m_sText;
}

void CUISearchCtrl::SetText(const WCHAR* text) {
    m_sText = text ? text : u"";
    Invalidate();
}

bool CUISearchCtrl::IsHistoryShown() const {
    // The pointer alone proves nothing, since a window without matches is hidden but kept.
    return m_pDropDown && IsWindow(m_pDropDown->GetHWND()) && IsWindowVisible(m_pDropDown->GetHWND());
}

bool CUISearchCtrl::IsEditing() const {
    return m_pEditWnd && IsWindow(m_pEditWnd->GetHWND());
}

void CUISearchCtrl::OpenEditWindow(bool selectAll) {
    if (IsEditing()) return;
    m_pEditWnd = CUIEditWnd::Open(this);
    // EM_SETSEL with 0 and -1 selects the whole text, so typing replaces it.
    if (m_pEditWnd && selectAll) ::SendMessageW(m_pEditWnd->GetHWND(), EM_SETSEL, 0, static_cast<LPARAM>(-1));
}

int CUISearchCtrl::LineHeight() const {
    if (m_pManager) return static_cast<int>(m_pManager->GetFontMetrics(1).tmHeight) + UIListScaled(1);
    return UIListScaled(12);
}

UIRect CUISearchCtrl::GetEditRect() {
    if (!IsEmptyRect(m_rcInner)) {
        UIRect rc = m_rcInner;
        OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
        return rc;
    }
    // Centres one line and keeps the button's square free. Unscaled, a box 200 wide and 30 high
    // with a line of 16 gives left 5, top 8, right 170, bottom 24.
    const int line = LineHeight();
    const int top = m_rcItem.top + (m_rcItem.GetHeight() - line) / 2 + UIListScaled(1);
    return UIRect(m_rcItem.left + UIListScaled(5), top, m_rcItem.right - m_rcItem.GetHeight(), top + line);
}

void CUISearchCtrl::OnEditKillFocus() {
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_KILLFOCUS);
    m_bFocused = false;
    Invalidate();
}

void CUISearchCtrl::OnEditWindowClosed(WPARAM, LPARAM) {
    // Paint draws no text while this pointer is set, so clearing it brings the box's own text
    // back.
    if (!IsEditing()) m_pEditWnd = nullptr;  // its object deletes itself
    if (m_pDropDown) m_pDropDown->Close();
    Invalidate();
}

void CUISearchCtrl::SetEditText(const WCHAR* text, bool notify, bool updateWindow) {
    m_sText = text ? text : u"";
    if (updateWindow && IsEditing()) SetWindowTextW(m_pEditWnd->GetHWND(), m_sText);
    if (notify && m_pManager) m_pManager->SendNotification(this, UINOTIFY_TEXTCHANGED);
    // Typing offers the searches that begin with the text.
    if (notify && IsEditing() && ::GetFocus() == m_pEditWnd->GetHWND()) ShowMatchingHistory();
    Invalidate();
}

// ---- events and paint -------------------------------------------------------------------------

UIRect CUISearchCtrl::ButtonRect() const {
    return UIRect(m_rcItem.right - m_rcItem.GetHeight(), m_rcItem.top, m_rcItem.right, m_rcItem.bottom);
}

void CUISearchCtrl::HandleEvent(UIEvent& event) {
    const POINT pt = event.ptMouse;
    // Uses the rectangle of the last paint, so hits follow the button as drawn.
    const bool onButton = PtInRect(&m_rcButton, pt) != FALSE;
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            if (IsEnabled() && !onButton) {
                ::SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
                return;
            }
            break;
        case UIEVENT_WINDOWSIZE:
            // Dropping the focus leads to UIEVENT_KILLFOCUS, which closes the edit window instead
            // of leaving it at its old place.
            if (m_pEditWnd && m_pManager) m_pManager->SetFocus(nullptr);
            break;
        case UIEVENT_SETFOCUS:
            Invalidate();
            if (IsEnabled() && !IsReadOnly()) OpenEditWindow(true);
            break;
        case UIEVENT_KILLFOCUS:
            // The box without the focus edits no more (a resize of the window clears it).
            if (IsEditing()) m_pEditWnd->Close();
            Invalidate();
            break;
        case UIEVENT_BUTTONDOWN:
            if (!IsEnabled()) break;
            m_uState |= kPressed;
            if (onButton) m_uButtonState |= kPressed;
            Invalidate();
            if (const UIRect edit = GetEditRect(); PtInRect(&edit, pt)) {
                OpenEditWindow(false);
                // A wParam of 1 marks a click in the text area; Search() sends the same
                // notification with 0.
                if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK, 1, 0);
            }
            break;
        case UIEVENT_MOUSEMOVE:
            // Enter and leave events concern the whole box, so moving on or off the button inside
            // it is tracked here.
            if (onButton)
                m_uButtonState |= UISTATE_HOT;
            else
                m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_BUTTONUP:
            if ((m_uButtonState & UISTATE_PRESSED) && onButton) Search();
            // Any press on the box sets m_uState, including one on the button, so this test clears
            // both states wherever the release lands.
            if (m_uState & UISTATE_PRESSED) {
                m_uState &= ~kPressed;
                m_uButtonState &= ~kPressed;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSEENTER:
            m_uState |= UISTATE_HOT;
            if (onButton) m_uButtonState |= UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_MOUSELEAVE:
            m_uState &= ~UISTATE_HOT;
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

void CUISearchCtrl::Paint(HDC hdc, const RECT& rcPaint) {
    UIClipRecord clip;
    UIRender::PushClip(hdc, rcPaint, clip);
    // Works on a copy: focus, disabling and open windows affect this paint only, and m_uState
    // keeps just the mouse state.
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (m_pEditWnd || m_pDropDown) state |= UISTATE_PUSHED;
    UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, m_bkImage,
                                 FrameOrZero(StateToImageIndex(state), m_bkImage), UIDRAW_STYLEBOX);
    m_rcButton = ButtonRect();
    UIRender::DrawImageFrameOnDC(hdc, m_rcButton.left, m_rcButton.top, m_rcButton.right, m_rcButton.bottom,
                                 m_buttonImage, FrameOrZero(StateToImageIndex(m_uButtonState), m_buttonImage),
                                 UIDRAW_LEFTMIDDLE);
    const CStdString& text = m_sText.IsEmpty() ? m_sHint : m_sText;
    if (!m_pEditWnd && !text.IsEmpty()) {
        // Disabled outranks pushed, and pushed outranks hot: a hovered box with its history window
        // open uses the pushed font.
        const UIFontInfo& font = (state & UISTATE_DISABLED) ? m_fontDisabled
                                 : (state & UISTATE_PUSHED) ? m_fontPushed
                                 : (state & UISTATE_HOT)    ? m_fontHot
                                                            : m_fontNormal;
        const UIRect edit = GetEditRect();
        const int s1 = UIListScaled(1), s2 = UIListScaled(2);
        RECT rc{edit.left + s2, edit.top - s1, edit.right - s2, edit.bottom};
        UIRender::DrawTextWithFont(hdc, rc, text, font, kTextStyle, false, m_pManager);
    }
    UIRender::PopClip(clip);
}
