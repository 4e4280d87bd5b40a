/*
 * Gives a list row its behaviour and look: mouse, focus and key events become state bits and
 * notifications, and painting turns those bits into the frames, fonts and margins it asks of the
 * owner list. SetOwner has to come first, since a row without a list measures as zero and paints
 * nothing. Painting also stores the check-box rectangle that later mouse events are tested
 * against. The pop-up canvas paints a background beneath its children and derives the window
 * region's corners from the image's shadow.
 */
#include "ui/controls/ui_list_element.h"

#include <cstdlib>

#include "platform/windows/input.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

constexpr WCHAR kKeyReturn = 13;
constexpr UINT kStateSelected = 0x02;
constexpr UINT kStateChecked = 0x20;

// The high bit of GetKeyState means the button is down. Hover handling asks this so that dragging
// with the button held does not light up the rows passed over.
bool LeftButtonHeld() {
    return (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
}

// Frames out of range fall back to 0: the -1 that StateToImageIndex gives an idle row becomes 0,
// and so does frame 4 of a four-frame image.
int FrameOrZero(int frame, const UIImageDrawInfo& image) {
    return frame < 0 || frame > image.nFrameCount - 1 ? 0 : frame;
}

}  // namespace

void CUIListElement::SetOwner(CUIControl* owner) {
    // Lists answer "ListOwner" with their IUIList part, which begins with the owner part.
    m_pList = owner ? static_cast<IUIList*>(owner->GetInterfaceByName(u"ListOwner")) : nullptr;
    m_pOwner = m_pList;
}

// Fails only for a disabled row; asking for the state it already has succeeds without telling the
// list. The flag is set before SelectItem, so a list that calls Select(true) back stops at the
// equality test instead of recursing. Deselecting does not reach the list.
bool CUIListElement::Select(bool selected) {
    if (!IsEnabled()) return false;
    if (selected == m_bSelected) return true;
    m_bSelected = selected;
    if (selected && m_pOwner) m_pOwner->SelectItem(m_nIndex);
    Invalidate();
    return true;
}

// A call also switches the left margin from the icon to the check box, so passing false yields an
// empty box.
bool CUIListElement::SetChecked(bool checked) {
    m_bChecked = checked;
    m_bCheckBoxShown = true;
    return true;
}

// The cast matters: IListItemUI is a second base at another address than the control, so callers
// must cast the void pointer back to IListItemUI and nothing else.
void* CUIListElement::GetInterfaceByName(const WCHAR* name) {
    if (UINameIs(name, u"ListItem")) return static_cast<IListItemUI*>(this);
    return CUIControl::GetInterfaceByName(name);
}

bool CUIListElement::Activate() {
    if (!CUIControl::Activate()) return false;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_ITEMACTIVATE);
    return true;
}

// Only the word true switches a flag on; 1 or a null value switches it off. Give idx before
// selected, because Select reports m_nIndex to the list and that is -1 until set.
void CUIListElement::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    const WCHAR* v = value ? value : u"";
    if (n == u"idx")
        SetIndex(static_cast<int>(UIParseLong(v, nullptr)));
    else if (n == u"checked")
        SetChecked(CStdString(v) == u"true");
    else if (n == u"selected")
        Select(CStdString(v) == u"true");
    else
        CUIControl::SetAttribute(name, value);
}

bool CUIListElement::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part).CompareNoCase(u"icon") == 0) SetIcon(info);
    return false;
}

void CUIListElement::SetIcon(const UIImageDrawInfo& image) {
    m_icon = image;
    IUIList* list = m_pList;
    if (list && list->IsRedrawEnabled()) Invalidate();
}

// Empty text marks a separator, 8 scaled pixels high. Otherwise the width is the text plus 50
// scaled pixels and the list's left span: at scale 1, text 120 wide and a span of 4 give 174. If
// the text can't be measured, the row still gets its normal height.
UISize CUIListElement::MeasureSize(UISize) {
    IUIList* list = m_pList;
    if (!list) return UISize(0, 0);
    if (m_sText.IsEmpty()) return UISize(0, UIListScaled(8));
    SIZE extent{0, 0};
    HDC dc = m_pManager ? m_pManager->GetHostDC() : nullptr;
    if (!dc || !GetTextExtentPointW(dc, m_sText, m_sText.GetLength(), &extent))
        return UISize(0, list->GetItemHeight());
    return UISize(extent.cx + UIListScaled(50) + list->GetSpanLeft(), list->GetItemHeight());
}

// Selection outranks hover, and focus counts only together with selection: selected, focused and
// hot gives 3, while focused alone gives -1, meaning no highlight frame.
int CUIListElement::StateToImageIndex(UINT state) const {
    const bool selected = state & kStateSelected, focused = state & UISTATE_FOCUSED,
               hot = state & UISTATE_HOT;
    const bool special = state & 0x100;
    if (selected && focused) return 3;
    if (selected) return 4;
    if (hot && special) return 1;
    if (hot) return 2;
    if (special) return 0;
    return -1;
}

UINT CUIListElement::PaintState() const {
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (m_bSelected) state |= kStateSelected;
    return state;
}

void CUIListElement::Paint(HDC hdc, const RECT&) {
    PaintItemText(hdc, m_rcItem);
}

// Paints back to front: highlight, then check box or icon in the left margin, then text. Empty
// text draws the separator instead and ends there.
void CUIListElement::PaintItemText(HDC hdc, const RECT& rc) {
    IUIList* list = m_pList;
    if (!list) return;
    if (m_sText.IsEmpty()) {
        if (const UIImageDrawInfo* sep = list->GetImageByName(u"separator"))
            UIRender::DrawImageFrameOnDC(hdc, rc.left + UIListScaled(30), rc.top, rc.right, rc.bottom, *sep,
                                         0, UIDRAW_STYLEBOX);
        return;
    }
    const UINT state = PaintState();
    const int frame = StateToImageIndex(state);
    // The scaled bitmap holds just the requested frame, hence frame 0 below. It is made 4 scaled
    // pixels narrower than the row, so centring leaves a gap of 2 on either side at scale 1.
    if (const UIImageDrawInfo* hl = list->GetScaledPartImage(
            u"item_status", frame, m_rcItem.GetWidth() - UIListScaled(4), m_rcItem.GetHeight()))
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, *hl, 0, UIDRAW_CENTER);
    const RECT column{rc.left, rc.top, rc.left + list->GetItemLeftMargin(), rc.bottom};
    if (m_bCheckBoxShown) {
        UINT checkState = m_uCheckState | (state & (UISTATE_FOCUSED | UISTATE_DISABLED));
        if (m_bChecked) checkState |= kStateChecked;
        if (const UIImageDrawInfo* box = list->GetImageByName(u"checkbox")) {
            // The whole left margin, over the full row height, becomes the click area, and only
            // once the box has really been drawn.
            if (UIRender::DrawImageFrameOnDC(hdc, column.left, column.top, column.right, column.bottom, *box,
                                             FrameOrZero(UICheckBoxFrame(checkState), *box), UIDRAW_CENTER))
                m_rcCheckBox = column;
        }
    } else {
        const UIImageDrawInfo* icon = m_icon.pImage ? &m_icon : list->GetItemIconImage(0);
        if (icon && icon->pImage)
            UIRender::DrawImageFrameOnDC(hdc, column.left, column.top, column.right, column.bottom, *icon,
                                         FrameOrZero(frame, m_icon), UIDRAW_CENTER);
    }
    if (const UIFontInfo* font = list->GetItemFont(state)) {
        RECT text{rc.left + list->GetItemLeftMargin(), rc.top, rc.right, rc.bottom};
        UIRender::DrawTextWithFont(hdc, text, m_sText, *font,
                                   m_uTextStyle | DT_SINGLELINE | DT_VCENTER | DT_HIDEPREFIX, true,
                                   m_pManager);
    }
}

void CUIListElement::HandleEvent(UIEvent& event) {
    const bool in = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
    const bool enabled = IsEnabled();
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
        case UIEVENT_RBUTTONUP:
            if (in && enabled) {
                m_ptPress = event.ptMouse;
                m_uState = UISTATE_PRESSED | UISTATE_PUSHED;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE: {
            if (!in || !enabled) {
                m_uState &= ~UISTATE_HOT;
                m_uCheckState &= ~UISTATE_HOT;
                Invalidate();
                return;
            }
            if (!LeftButtonHeld()) {
                m_uState |= UISTATE_HOT;
                Invalidate();
            }
            const UINT before = m_uCheckState;
            if (PtInRect(&m_rcCheckBox, event.ptMouse))
                m_uCheckState |= UISTATE_HOT;
            else
                m_uCheckState &= ~UISTATE_HOT;
            if (before != m_uCheckState) Invalidate();
            return;
        }
        case UIEVENT_MOUSEENTER:
            if (in && enabled && !LeftButtonHeld()) {
                m_uState |= UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            m_uState &= ~UISTATE_HOT;
            m_uCheckState &= ~UISTATE_HOT;
            Invalidate();
            return;
        case UIEVENT_BUTTONUP: {
            // Only a release whose press was recorded by this row goes on; one that began
            // elsewhere is ignored.
            if (!enabled || !(m_uState & UISTATE_PRESSED)) return;
            m_uState &= ~(UISTATE_PRESSED | UISTATE_PUSHED);
            m_uCheckState &= ~(UISTATE_PRESSED | UISTATE_PUSHED);
            if (!m_pOwner) return;
            if (PtInRect(&m_rcCheckBox, event.ptMouse)) SetChecked(!m_bChecked);
            if (in && std::abs(event.ptMouse.x - m_ptPress.x) <= 4 &&
                std::abs(event.ptMouse.y - m_ptPress.y) <= 4)
                return;
            Invalidate();
            return;
        }
        case UIEVENT_KEYDOWN:
            if (!enabled) return;
            // The parent gets the key first, so the list has handled it before Enter activates
            // this row.
            if (m_pParent) m_pParent->HandleEvent(event);
            if (event.chKey == kKeyReturn) {
                Activate();
                Invalidate();
            }
            return;
        case UIEVENT_SCROLLWHEEL:
            if (m_pParent) m_pParent->HandleEvent(event);
            return;
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            // The focused flag gives a selected item its focused highlight.
            CUIControl::HandleEvent(event);
            return;
        default:
            return;
    }
}

CUIListCanvas::CUIListCanvas() : m_crBk(CUIManager::GetColor(3)) {}

void CUIListCanvas::SetBkImage(const UIImageDrawInfo& image) {
    m_bkImage = image;
    Invalidate();
}

// The clip is pushed before the background and popped after the children, so one clip covers both
// layers; a PushClip needs its matching PopClip.
void CUIListCanvas::Paint(HDC hdc, const RECT& rcPaint) {
    UIClipRecord clip;
    UIRender::PushClip(hdc, rcPaint, clip);
    // Where the background image leaves pixels uncovered the pop-up shows its colour; the
    // corners outside the image's shadow are cut off by the window's region or alpha.
    if (!m_bkImage.pImage) UIRender::FillRect(hdc, m_rcItem, m_crBk);
    UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, m_bkImage,
                                 0, UIDRAW_STYLEBOX);
    CUIContainer::Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

std::vector<POINT> CUIListCanvas::GetRegionTopLeft() const {
    return {POINT{m_bkImage.nShadowLeft, m_bkImage.nShadowTop}};
}
std::vector<POINT> CUIListCanvas::GetRegionTopRight() const {
    return {POINT{-m_bkImage.nShadowRight, m_bkImage.nShadowTop}};
}
// Negated shadows place the corner inward from the right and bottom edges: shadows of 8 and 10 in
// a 200 by 100 window put it at 192, 90.
std::vector<POINT> CUIListCanvas::GetRegionBottomRight() const {
    return {POINT{-m_bkImage.nShadowRight, -m_bkImage.nShadowBottom}};
}
std::vector<POINT> CUIListCanvas::GetRegionBottomLeft() const {
    return {POINT{m_bkImage.nShadowLeft, -m_bkImage.nShadowBottom}};
}
