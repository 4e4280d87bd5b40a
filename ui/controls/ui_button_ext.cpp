/*
 * Draws an image button into a cached bitmap and turns mouse and timer events into checks, clicks
 * and notifications. HandleEvent changes the state bits and calls Changed, which marks the face
 * dirty; the next Paint redraws the bitmap through DrawFace, copies it to the window and draws the
 * text items on top. SetPos drops the bitmap when the size changes, and Paint then makes a new
 * one. A press has to record its point and state bits before a release can count as a click.
 */
#include "ui/controls/ui_button_ext.h"

#include <algorithm>
#include <cstdlib>

#include "platform/time/time.h"
#include "platform/windows/input.h"
#include "platform/windows/window.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

// The frame a state index picks from a strip of `count` frames: past the end a strip of
// more than two frames shows its pushed frame, a shorter one its last.
int ClampFrame(int index, int count) {
    // With 4 frames, index 5 gives frame 2; with 2 frames, index 3 gives frame 1. An empty strip
    // gives -1, which DrawFace skips.
    if (count <= 0) return -1;
    if (index < count) return index;
    return count > 2 ? 2 : count - 1;
}

}  // namespace

CUIButtonExt::~CUIButtonExt() {
    KillTimer(kButtonHoverTimer);
    DropCache();
}

// The cast to IUICheckedExt has to happen before the pointer becomes void*, because that base lies
// at another address than CUIControl. SetCheck casts the result back to the same type.
void* CUIButtonExt::GetInterfaceByName(const WCHAR* name) {
    if (CStdString(name) == u"UICheckedExt") return static_cast<IUICheckedExt*>(this);
    return CUIControl::GetInterfaceByName(name);
}

// The click notification goes out only if the base accepts the activation. HandleEvent calls
// CUIControl::Activate directly where a press must not report a click.
bool CUIButtonExt::Activate() {
    if (!CUIControl::Activate()) return false;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK);
    return true;
}

void CUIButtonExt::DropCache() {
    if (m_pCache) GdipDisposeImage(m_pCache);
    m_pCache = nullptr;
}

// Keeps the bitmap and only marks its content stale, so a state change costs a redraw but no new
// allocation.
void CUIButtonExt::Changed() {
    MarkDirty(true);
    Invalidate();
}

void CUIButtonExt::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    const SIZE size{rc.right - rc.left, rc.bottom - rc.top};
    // A plain move keeps the cache, since the face is drawn relative to the bitmap's own origin.
    if (size.cx != m_szLast.cx || size.cy != m_szLast.cy) {
        m_szLast = size;
        DropCache();
    }
}

// Ignores the offered space and answers with the size from the last SetPos, which is 0 by 0 before
// the first one.
UISize CUIButtonExt::MeasureSize(UISize) {
    return UISize(m_szLast.cx, m_szLast.cy);
}

// Checked frames sit four places after their unchecked counterparts, so index 1 becomes 5.
int CUIButtonExt::StateToImageIndex(UINT state) const {
    return CUIControl::StateToImageIndex(state) + (m_bChecked ? 4 : 0);
}

void CUIButtonExt::SetCheck(bool check) {
    if (m_bChecked == check) return;
    m_bChecked = check;
    Changed();
    // Unchecking stops here, so the SetCheck(false) calls below cannot start another round through
    // the group.
    if (!check || !HasGroup() || !m_pManager) return;
    // With range 10 to 13 and this button as 11, ids 10, 12 and 13 are looked up. Ids without a
    // control, or whose control lacks the interface, are passed over.
    for (int id = m_nGroupMin; id <= m_nGroupMax; ++id) {
        if (id == GetId()) continue;
        CUIControl* other = m_pManager->FindControlById(id);
        if (auto* peer =
                other ? static_cast<IUICheckedExt*>(other->GetInterfaceByName(u"UICheckedExt")) : nullptr)
            peer->SetCheck(false);
    }
}

// Leaves current checks alone; the range first matters at the next change to checked or the next
// click.
void CUIButtonExt::SetGroupRange(int minId, int maxId) {
    m_nGroupMin = minId;
    m_nGroupMax = maxId;
}

// ---- what a host supplies ---------------------------------------------------------------

void CUIButtonExt::SetMainImage(const UIImageDrawInfo& image, const UIRect& rect) {
    m_main = Part{image, rect};
    Changed();
}

void CUIButtonExt::SetDropDownImage(const UIImageDrawInfo& image, const UIRect& rect) {
    m_arrow = Part{image, rect};
    Changed();
}

void CUIButtonExt::SetIcon(const UIImageDrawInfo& icon, const UIImageDrawInfo& hotIcon, const UIRect& rect) {
    m_icon = Part{icon, rect};
    m_hotIcon = Part{hotIcon, rect};
    Changed();
}

void CUIButtonExt::SetAnimationImage(const UIImageDrawInfo& strip, const UIRect& rect) {
    m_anim = Part{strip, rect};
    Changed();
}

// Used for hit testing only. The arrow image has its own rectangle, so nothing needs a redraw.
void CUIButtonExt::SetDropDownRect(const UIRect& rect) {
    m_rcDropDown = rect;
}

void CUIButtonExt::SetToolTips(const WCHAR* face, const WCHAR* dropDown) {
    m_sFaceTip = face ? face : u"";
    m_sDropDownTip = dropDown ? dropDown : u"";
}

void CUIButtonExt::AddTextItem(const TextItem& item) {
    m_texts.push_back(item);
    // Text is drawn outside the cached face, so a repaint is enough and the bitmap stays valid.
    Invalidate();
}

void CUIButtonExt::SetMarkup(bool markup) {
    m_bMarkup = markup;
    Invalidate();
}

void CUIButtonExt::SetDropDownOpen(bool open) {
    m_bDropDownOpen = open;
    Changed();
}

void CUIButtonExt::StartAnimation(UINT intervalMs) {
    // Without a strip image or frames the call does nothing, and a running animation keeps its
    // frame and start time.
    if (!m_anim.image.pImage || m_anim.image.nFrameCount < 1) return;
    m_nAnimFrame = 0;
    m_bAnimating = true;
    m_dwAnimStart = GetTickCount();
    SetTimer(kButtonHoverTimer, std::max(intervalMs, 1u));
    Changed();
}

void CUIButtonExt::StopAnimation() {
    if (!m_bAnimating) return;
    m_bAnimating = false;
    KillTimer(kButtonHoverTimer);
    Changed();
}

// ---- events -----------------------------------------------------------------------------

UIRect CUIButtonExt::Placed(const UIRect& relative) const {
    // All zeros stand for the whole control. Otherwise the rectangle is shifted: left 10 in a
    // control at 100 becomes 110.
    if (relative.left == 0 && relative.top == 0 && relative.right == 0 && relative.bottom == 0)
        return m_rcItem;
    return UIRect(m_rcItem.left + relative.left, m_rcItem.top + relative.top, m_rcItem.left + relative.right,
                  m_rcItem.top + relative.bottom);
}

bool CUIButtonExt::InDropDown(POINT pt) const {
    const UIRect& r = m_rcDropDown;
    // This test must come before Placed, which would turn an unset rectangle into the whole button
    // and make every press a drop-down press.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) return false;
    const UIRect at = Placed(r);
    return PtInRect(&at, pt) != FALSE;
}

void CUIButtonExt::UpdateToolTip(POINT pt) {
    const CStdString& tip = InDropDown(pt) ? m_sDropDownTip : m_sFaceTip;
    // The comparison keeps moves within one area from setting the same text again.
    if (tip.IsEmpty() || tip == m_sToolTip.GetData()) return;
    SetToolTip(tip);
    if (m_pManager) m_pManager->UpdateToolTipText();
}

// Cases that break go on to the base handler at the end; only the hand cursor case returns early.
void CUIButtonExt::HandleEvent(UIEvent& event) {
    const POINT pt = event.ptMouse;
    const bool inside = PtInRect(&m_rcItem, pt) != FALSE;
    constexpr UINT kPress = UISTATE_PRESSED | UISTATE_PUSHED;
    switch (event.Type) {
        case UIEVENT_MOUSEMOVE:
            // PRESSED lasts until the release while PUSHED follows the mouse, so dragging out and
            // back in shows the button pushed again.
            if (m_uState & UISTATE_PRESSED) {
                m_uState = inside ? (m_uState | UISTATE_PUSHED) : (m_uState & ~UISTATE_PUSHED);
                m_uDropDownState |= UISTATE_PUSHED;
            }
            UpdateToolTip(pt);
            Changed();
            break;
        case UIEVENT_MOUSELEAVE:
            m_uState &= ~(UISTATE_HOT | UISTATE_PUSHED);
            m_uDropDownState &= ~(UISTATE_HOT | UISTATE_PUSHED);
            Changed();
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_MOUSELEAVE);
            break;
        case UIEVENT_MOUSEENTER:
            // Entering with the left button held, as in a drag from elsewhere, does not light the
            // button, but the notification is still sent.
            if (!(GetKeyState(VK_LBUTTON) & 0x8000)) {
                m_uState |= UISTATE_HOT;
                m_uDropDownState |= UISTATE_HOT;
                Changed();
            }
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_MOUSEENTER);
            break;
        case UIEVENT_BUTTONDOWN:
            StopAnimation();
            KillTimer(kButtonHoverTimer);
            m_ptPress = pt;
            // Kept in screen coordinates, so a window that moves between press and release counts
            // as mouse movement too.
            if (m_pManager) ClientToScreen(m_pManager->GetPaintWindow(), &m_ptPress);
            if (inside && IsEnabled()) {
                m_uState |= kPress;
                m_uDropDownState |= kPress;
                Changed();
                if (InDropDown(pt)) {
                    if (!m_bDropDownOpen && CUIControl::Activate() && m_pManager)
                        m_pManager->SendNotification(this, UINOTIFY_PRESSED);
                    // Leaving here keeps a press on the drop-down part from changing a tab's
                    // check.
                    break;
                }
                if (m_nButtonType == UIBUTTON_TAB) {
                    // A tab without a group toggles, and unchecking sends no click. In a group a
                    // checked tab ignores the press. Checking comes before Activate, so the
                    // click's receiver already sees the new state.
                    if (!HasGroup() && m_bChecked) {
                        SetCheck(false);
                    } else if (!m_bChecked) {
                        SetCheck(true);
                        Activate();
                    }
                }
            }
            break;
        case UIEVENT_BUTTONUP: {
            StopAnimation();
            POINT screen = pt;
            if (m_pManager) ClientToScreen(m_pManager->GetPaintWindow(), &screen);
            const bool still = std::abs(screen.x - m_ptPress.x) < kClickSlop &&
                               std::abs(screen.y - m_ptPress.y) < kClickSlop;
            // PRESSED is set only by a press inside the enabled button, so a release whose press
            // began elsewhere does not click. The limit is exclusive: from x 100, a release at 104
            // clicks and one at 105 does not.
            if ((m_uState & UISTATE_PRESSED) && inside && still && !m_bDropDownOpen && !InDropDown(pt)) {
                if (m_nButtonType == UIBUTTON_PUSH) {
                    Activate();
                } else if (m_nButtonType != UIBUTTON_TAB) {
                    // In a group a click can only check. Clicking the checked button again changes
                    // nothing, yet Activate still reports the click.
                    SetCheck(HasGroup() ? true : !m_bChecked);
                    Activate();
                }
            }
            // Cleared only after the click test above, which needs PRESSED.
            m_uState &= ~kPress;
            m_uDropDownState &= ~kPress;
            Changed();
            break;
        }
        case UIEVENT_DBLCLICK:
        case UIEVENT_RBUTTONUP:
            StopAnimation();
            if (IsVisible() && IsEnabled() && m_pManager)
                m_pManager->SendNotification(
                    this, event.Type == UIEVENT_DBLCLICK ? UINOTIFY_DBLCLICK : UINOTIFY_RCLICK);
            break;
        case UIEVENT_SETCURSOR:
            if (inside && m_bShowHand) {
                ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return;
            }
            break;
        case UIEVENT_TIMER:
            if (event.wParam == kButtonHoverTimer) {
                // The unsigned difference stays right when the tick counter wraps around to zero.
                if (m_bAnimating && GetTickCount() - m_dwAnimStart < kAnimationMaxMs) {
                    // Three frames run 0, 1, 2, 0. The lower bound of 1 avoids a division by zero
                    // if the strip is replaced by an empty one while playing.
                    m_nAnimFrame = (m_nAnimFrame + 1) % std::max(m_anim.image.nFrameCount, 1);
                } else {
                    m_bAnimating = false;
                    KillTimer(kButtonHoverTimer);
                }
                Changed();
            }
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

// ---- paint ------------------------------------------------------------------------------

UINT CUIButtonExt::PaintState() const {
    // Works on a copy, so focus, disabled and open drop-down never stick in the mouse state.
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (m_bDropDownOpen) state |= UISTATE_PUSHED;
    return state;
}

void CUIButtonExt::DrawFace(GpGraphics* g, UINT state) {
    // The bitmap is reused between redraws, so the old face must be wiped to transparent first.
    // Later parts then cover earlier ones, with the animation on top.
    GdipGraphicsClear(g, 0);
    // The face is drawn at the cache's origin: part rectangles relative to the control.
    const UIRect whole(0, 0, m_rcItem.GetWidth(), m_rcItem.GetHeight());
    auto at = [&](const UIRect& r) {
        return (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) ? whole : r;
    };
    auto draw = [&](const Part& p, int frame, int mode) {
        if (!p.image.pImage || frame < 0) return;
        const UIRect r = at(p.rect);
        UIRender::DrawImageFrame(g, r.left, r.top, r.right, r.bottom, p.image, frame, mode);
    };
    draw(m_main, ClampFrame(StateToImageIndex(state), m_main.image.nFrameCount), UIDRAW_STYLEBOX);
    const bool hot = (state & UISTATE_HOT) != 0;
    if (m_bChecked || m_bDropDownOpen || hot) {
        UINT area = m_uDropDownState;
        if (!IsEnabled()) area |= UISTATE_DISABLED;
        int frame = StateToImageIndex(area);
        // An arrow strip without checked frames falls back to the unchecked ones: index 5 on four
        // frames becomes 1. An unchecked index past the end can go negative, which the max below
        // raises to 0.
        if (frame >= m_arrow.image.nFrameCount) frame -= 4;
        draw(m_arrow, ClampFrame(std::max(frame, 0), m_arrow.image.nFrameCount), UIDRAW_RIGHTMIDDLE);
    }
    const Part& icon = hot && m_hotIcon.image.pImage && m_hotIcon.image.nFrameCount > 0 ? m_hotIcon : m_icon;
    draw(icon, 0, UIDRAW_CENTER);
    if (m_bAnimating) draw(m_anim, m_nAnimFrame, UIDRAW_CENTER);
}

void CUIButtonExt::Paint(HDC hdc, const RECT&) {
    const int w = m_rcItem.GetWidth(), h = m_rcItem.GetHeight();
    if (w <= 0 || h <= 0) return;
    if (!m_pCache) {
        if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &m_pCache) != Ok)
            m_pCache = nullptr;
        // A new bitmap has no face yet, so it must count as dirty even if nothing else changed.
        MarkDirty(true);
    }
    const UINT state = PaintState();
    if (m_pCache && IsDirty()) {
        GpGraphics* g = nullptr;
        if (GdipGetImageGraphicsContext(m_pCache, &g) == Ok && g) {
            DrawFace(g, state);
            GdipDeleteGraphics(g);
            // Cleared only after a successful draw, so a failed one is tried again at the next
            // paint.
            MarkDirty(false);
        }
    }
    if (m_pCache) {
        UIImageDrawInfo cache;
        cache.pImage = m_pCache;
        cache.nSrcRight = w;
        cache.nSrcBottom = h;
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, cache,
                                     0, UIDRAW_LEFTTOP);
    }
    const int s = static_cast<int>(CUIDpiScale::GetInstance().GetScale());
    // The first match wins: disabled beats pushed, and pushed beats hot, so a button both hot and
    // pushed uses font 2.
    const int font = (state & UISTATE_DISABLED) ? 3
                     : (state & UISTATE_PUSHED) ? 2
                     : (state & UISTATE_HOT)    ? 1
                                                : 0;
    for (const TextItem& item : m_texts) {
        if (item.text.IsEmpty()) continue;
        RECT rc = Placed(item.rect);
        InflateRect(&rc, -s, -s);
        if (m_bMarkup) {
            int links = 0;
            UIRender::DrawMarkupText(hdc, m_pManager, rc, item.text, item.fonts[font].crColor, kUIColorNone,
                                     nullptr, links, item.format);
        } else {
            UIRender::DrawTextWithFont(hdc, rc, item.text, item.fonts[font], item.format, true, m_pManager);
        }
    }
}
