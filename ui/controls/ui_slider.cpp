/*
 * Turns mouse input into a position between a minimum and a maximum and paints a track, scale
 * marks, a thumb and a text from it. Paint stores the rectangle where it put the thumb, and event
 * handling uses that rectangle for hit tests, page clicks and the grab offset, so input works on
 * what was last painted. Inside events a position is computed, rounded to the step and clamped;
 * one comparison at the end of the handler decides whether the change is reported. Setters and
 * attributes write raw tenths directly and report nothing.
 */
#include "ui/controls/ui_slider.h"

#include <algorithm>

#include "platform/windows/input.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

float Scale() {
    return CUIDpiScale::GetInstance().GetScale();
}

// The thumb image holds four state columns: normal, hot, pushed, disabled.
constexpr int kThumbColumns = 4;

// A remainder in [0, step) also for positions below 0.
int Remainder(int pos, int step) {
    // In C++ the sign of % follows the dividend, so the second addition is needed: for pos -7 and
    // step 20, -7 + 20 = 13, which is the distance above -20. The step must not be 0; both callers
    // return early for a step of 0 or less.
    return ((pos % step) + step) % step;
}

}  // namespace

// The defaults take the DPI scale at construction time. At scale 1 the step is 20 tenths, which is
// two whole units.
CUISliderctrl::CUISliderctrl()
    : m_nMarginX(static_cast<int>(4 * Scale())),
      m_nStep(static_cast<int>(20 * Scale())),
      m_nScaleHeight(static_cast<int>(3 * Scale())),
      m_crBack(kUIColorNone),
      m_crScale(kUIColorNone) {}

bool CUISliderctrl::Activate() {
    // If the base refuses the activation, no click is reported.
    if (!CUIControl::Activate()) return false;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK);
    return true;
}

void CUISliderctrl::SetToolTip(const WCHAR* text) {
    CUIControl::SetToolTip(text);
    if (m_pManager) m_pManager->UpdateToolTipText();
}

int CUISliderctrl::ThumbWidth() const {
    if (!m_thumb.pImage) return 0;
    // The source rectangle spans all state columns, so one column is a quarter of it: an 80 pixel
    // wide image gives a 20 pixel thumb.
    return (m_thumb.nSrcRight - m_thumb.nSrcLeft) / kThumbColumns;
}

void CUISliderctrl::Clamp() {
    // The minimum is applied last, so it wins if the range is reversed.
    if (m_nPos > m_nMax) m_nPos = m_nMax;
    if (m_nPos < m_nMin) m_nPos = m_nMin;
}

void CUISliderctrl::StepBy(int delta) {
    m_nPos += delta;
    Clamp();
    Invalidate();
}

void CUISliderctrl::MoveToPointer(int x) {
    // The thumb's left edge can move by the control width less the thumb width. With a width of
    // 200, a thumb of 20, left at 10, a grab offset of 5 and the pointer at 105, t is 90 of 180,
    // and a range of 0 to 1000 gives 500. Without any travel the minimum is taken, which also
    // avoids a division by zero.
    const int travel = m_rcItem.GetWidth() - m_rcThumb.GetWidth();
    if (travel <= 0) {
        m_nPos = m_nMin;
    } else {
        const int t = std::clamp(x - m_nGrab - static_cast<int>(m_rcItem.left), 0, travel);
        m_nPos = static_cast<int>(static_cast<double>(t) / travel * (m_nMax - m_nMin) + m_nMin);
    }
    Clamp();
}

void CUISliderctrl::RoundToStep() {
    if (m_nStep <= 0) return;
    // With a step of 20, position 47 has remainder 7 and goes to 40, while 53 has remainder 13 and
    // goes to 60. Exactly half, as in 50, goes down. The clamp afterwards matters when the maximum
    // is no multiple of the step: with a maximum of 95, position 95 rounds to 100 and comes back
    // to 95.
    const int r = Remainder(m_nPos, m_nStep);
    if (r != 0 && r > m_nStep / 2)
        m_nPos += m_nStep - r;
    else
        m_nPos -= r;
    Clamp();
}

void CUISliderctrl::RoundWhileDragging(bool movedRight) {
    if (m_nStep <= 0) {
        Invalidate();
        return;
    }
    // With a step of 20, a position of 47 reached going right falls back to 40 and 53 snaps to 60;
    // going left, 53 is held at 60 and 47 snaps to 40. The two branches that hold the thumb back
    // ask for no repaint.
    const int r = Remainder(m_nPos, m_nStep);
    const int half = m_nStep / 2;
    if (r == 0) {
        Invalidate();
    } else if (movedRight) {
        // Going right a remainder past half snaps forward at once; a smaller one stays
        // behind until the pointer goes further.
        if (r > half) {
            m_nPos += m_nStep - r;
            Invalidate();
        } else {
            m_nPos -= r;
        }
    } else if (r < half) {
        m_nPos -= r;
        Invalidate();
    } else {
        m_nPos += m_nStep - r;
    }
    Clamp();
}

void CUISliderctrl::HandleEvent(UIEvent& event) {
    // Handlers below may change the position several times, as when a move is followed by
    // rounding. Comparing with this value at the end gives at most one change notification per
    // event.
    const int before = m_nPos;
    const POINT pt = event.ptMouse;
    const bool onThumb = IsEnabled() && PtInRect(&m_rcThumb, pt);
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            if (onThumb) {
                ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
                // Returning here keeps the base handler from seeing the event after the hand
                // cursor is set.
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        // A quick second press arrives as a double click, so it has to start a drag or a step just
        // like a single press.
        case UIEVENT_DBLCLICK: {
            if (onThumb) {
                m_uState |= UISTATE_PRESSED | UISTATE_PUSHED;
                Invalidate();
                m_ptLast = pt;
                // Keeping the distance from the thumb's left edge to the pointer stops the thumb
                // from jumping under the pointer when the drag begins.
                m_nGrab = pt.x - m_rcThumb.left;
            }
            const int half = ThumbWidth() / 2;
            // Half a thumb is cut off at both ends, which leaves the stretch the thumb's centre
            // can reach.
            const RECT track{m_rcItem.left + half, m_rcItem.top, m_rcItem.right - half, m_rcItem.bottom};
            if (IsEnabled() && PtInRect(&track, pt)) {
                // Without automatic positioning a press beside the thumb moves one step towards
                // the pointer, and a press on the thumb itself changes nothing. With it, the
                // position goes to the pointer and is rounded.
                if (!m_bAutoSetPos) {
                    if (pt.x < m_rcThumb.left)
                        StepBy(-m_nStep);
                    else if (pt.x >= m_rcThumb.right)
                        StepBy(m_nStep);
                } else {
                    MoveToPointer(pt.x);
                    RoundToStep();
                    Invalidate();
                }
            }
            break;
        }
        case UIEVENT_MOUSEMOVE:
            if (m_uState & UISTATE_PRESSED) {
                MoveToPointer(pt.x);
                // The direction comes from the previous mouse point, so m_ptLast is updated after
                // this call. A move without horizontal change counts as going left.
                RoundWhileDragging(pt.x - m_ptLast.x >= 1);
            } else {
                const bool hot = onThumb;
                m_uState = hot ? (m_uState | UISTATE_HOT) : (m_uState & ~UISTATE_HOT);
                Invalidate();
            }
            m_ptLast = pt;
            break;
        case UIEVENT_BUTTONUP:
            if (m_uState & UISTATE_PRESSED) {
                const RECT& t = m_rcThumb;
                // Being level with the thumb on either axis is enough for a click. With a thumb at
                // x 100 to 120 and y 10 to 30, a release at (300, 20) is a click, while one at
                // (90, 40) misses both spans and sets the minimum.
                if ((pt.x >= t.left && pt.x <= t.right) || (pt.y >= t.top && pt.y <= t.bottom)) {
                    Activate();
                } else if (pt.x < t.left || pt.y < t.top) {
                    m_nPos = m_nMin;
                } else {
                    m_nPos = m_nMax;
                }
                m_uState &= ~(UISTATE_PRESSED | UISTATE_PUSHED);
                Clamp();
                Invalidate();
            }
            break;
        case UIEVENT_SCROLLWHEEL:
            // The wheel works just in the stepping mode; a low word of 0 raises the position, 1
            // lowers it and other codes are ignored.
            if (!m_bAutoSetPos && IsEnabled() && PtInRect(&m_rcItem, pt)) {
                const WORD code = LOWORD(event.wParam);
                if (code == 0)
                    StepBy(m_nStep);
                else if (code == 1)
                    StepBy(-m_nStep);
            }
            break;
        case UIEVENT_MOUSELEAVE:
            // The pressed bit stays set, so a drag goes on when the pointer comes back.
            m_uState &= ~UISTATE_HOT;
            Invalidate();
            break;
        default:
            break;
    }
    if (m_nPos != before && m_pManager) m_pManager->SendNotification(this, UINOTIFY_SLIDERMOVED);
    CUIControl::HandleEvent(event);
}

void CUISliderctrl::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"align" || n == u"singleline" || n == u"pathellipse" || n == u"endellipse") {
        ParseTextStyle(name, v, m_uTextStyle);
    } else if (n == u"width") {
        m_nFixedWidth = ParseScaledInt(v);
        InvalidateWindow();
    } else if (n == u"bkcolor") {
        m_crBack = ParseColor(v);
        Invalidate();
    } else if (n == u"scalecolor") {
        m_crScale = ParseColor(v);
        Invalidate();
    } else if (n == u"showtext") {
        SetShowText(v == u"true");
    } else if (n == u"autosetpos") {
        m_bAutoSetPos = v == u"true";
    } else if (n == u"progressstyle") {
        if (v == u"true") m_bProgressStyle = true;
    } else if (n == u"pagesize") {
        m_nStep = ParseScaledInt(v) * 10;
    } else if (n == u"curpos") {
        // The value is stored unclamped, so "curpos" may come before "range" in a skin. "35" is
        // stored as 350.
        m_nPos = static_cast<int>(UIParseLong(v, nullptr)) * 10;
    } else if (n == u"scaleh") {
        m_nScaleHeight = ParseScaledInt(v);
    } else if (n == u"inset") {
        m_nInset = ParseScaledInt(v);
        Invalidate();
    } else if (n == u"range") {
        UISize r = ParseIntPair(v);
        // The pair is minimum, then maximum, in whole units: "0,100" is stored as 0 and 1000.
        m_nMin = r.cx * 10;
        m_nMax = r.cy * 10;
    } else if (n == u"padding") {
        UISize p = ParseIntPair(v);
        SetPadding(p.cx, p.cy);
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

UISize CUISliderctrl::MeasureSize(UISize) {
    return UIMeasureBarSize(m_pManager, m_sText, m_nFixedWidth, m_nMarginX, m_nMarginY);
}

void CUISliderctrl::Paint(HDC hdc, const RECT&) {
    const int L = m_rcItem.left, T = m_rcItem.top, R = m_rcItem.right, B = m_rcItem.bottom;
    const int w = ThumbWidth();
    // Focus and disabled bits are added to a local copy, so m_uState keeps just what the mouse
    // events set.
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;

    if (m_crBack != kUIColorNone) UIRender::FillRect(hdc, m_rcItem, m_crBack);

    bool marks = false;
    const int range = m_nMax - m_nMin;
    if (m_crScale != kUIColorNone && m_nScaleHeight > 0 && m_nStep > 0) {
        const int n = range / m_nStep;
        if (n > 0) {
            marks = true;
            // Marks stand where the thumb's centre stands at each multiple of the step.
            for (int i = 0; i <= n; ++i) {
                // With L 0, R 200, a thumb of 20 and five steps, the marks stand 36 pixels apart
                // from 10 to 190, which are the thumb's centres at both ends.
                const int x = static_cast<int>(static_cast<double>(i) * (R - L - w) / n + L + w / 2);
                UIRender::DrawLine(hdc, m_pManager, x, T, x, T + m_nScaleHeight, m_crScale);
            }
        }
    }
    const int markHeight = m_nScaleHeight;
    // The fraction of the range the position stands at (0 for an empty range).
    const double at = range != 0 ? static_cast<double>(m_nPos - m_nMin) / range : 0.0;

    if (m_track.pImage) {
        const int H = m_track.GetFrameSize().cy;
        // The strip for the marks is kept free at the top and the track is centred in the rest:
        // height 30, marks 4 and track 6 give (30 - 4 - 6) / 2 + 4 = 14. The thumb below uses the
        // same rule.
        const int y = (B - T - markHeight - H) / 2 + T + markHeight;
        if (m_track.nFrameCount == 2) {
            // The limits are needed because a position set from outside may lie beyond the range,
            // which puts "at" below 0 or above 1.
            const int X = std::min(std::max(static_cast<int>(at * (R - L) + L), L), R - w);
            if (m_bProgressStyle) {
                // The progress style lays frame 1 over the full width and then frame 0 on top up
                // to the thumb. The other style puts the two frames side by side, meeting at X.
                UIRender::DrawImageFrameOnDC(hdc, L, y, R, y + H, m_track, 1, UIDRAW_STYLEBOX);
                UIRender::DrawImageFrameOnDC(hdc, L + m_nInset, y + m_nInset, X - w / 2 - m_nInset,
                                             y + H - m_nInset, m_track, 0, UIDRAW_STYLEBOX);
            } else {
                UIRender::DrawImageFrameOnDC(hdc, L + w / 2, y, X, y + H, m_track, 0, UIDRAW_STYLEBOX);
                UIRender::DrawImageFrameOnDC(hdc, X, y, R - w / 2, y + H, m_track, 1, UIDRAW_STYLEBOX);
            }
        } else {
            // With marks the single-frame track is shortened by half a thumb at both ends, so it
            // runs from the first mark to the last.
            const int wm = marks ? w : 0;
            UIRender::DrawImageFrameOnDC(hdc, L + wm / 2, y, R - wm / 2, y + H, m_track, 0, UIDRAW_STYLEBOX);
        }
    }

    if (m_thumb.pImage) {
        const int h = m_thumb.nSrcBottom - m_thumb.nSrcTop;
        // This is the reverse of MoveToPointer's mapping; keep the two in step, or the thumb
        // drifts away from the pointer during a drag.
        int x = static_cast<int>(at * (R - L - w) + L);
        x = std::min(std::max(x, L + m_nInset), R - m_nInset - w);
        const int y = (B - T - markHeight - h) / 2 + T + markHeight;
        // Hit tests and the grab offset read this rectangle, so a new position takes effect for
        // them after the next paint.
        m_rcThumb.Set(x, y, x + w, y + h);
        // An image with fewer frames than states shows its last frame for the states it lacks; a
        // single-frame image shows frame 0 throughout.
        const int frame = std::min(StateToImageIndex(state), std::max(m_thumb.nFrameCount, 1) - 1);
        UIRender::DrawImageFrameOnDC(hdc, x, y, x + w, y + h, m_thumb, frame, UIDRAW_LEFTTOP);
    }

    if (m_bShowText && !m_sText.IsEmpty()) {
        RECT rc = m_rcItem;
        UIRender::DrawTextWithFont(hdc, rc, m_sText, m_font, m_uTextStyle, false, m_pManager);
    }
}

bool CUISliderctrl::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    // The part name is compared without regard to case, and the result is false whether or not the
    // part was taken.
    if (CStdString(part).CompareNoCase(u"font") == 0) {
        m_font = info;
        Invalidate();
    }
    return false;
}

bool CUISliderctrl::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"btn") == 0)
        SetBtnImage(info);
    else if (p.CompareNoCase(u"bg") == 0)
        SetBgImage(info);
    return false;
}

void CUISliderctrl::SetRange(int min, int max, bool redraw) {
    // The current position is left as it is, even if it now lies outside; the next event that
    // clamps brings it in.
    m_nMin = min * 10;
    m_nMax = max * 10;
    if (redraw) Invalidate();
}

void CUISliderctrl::GetRange(int& min, int& max) const {
    min = m_nMin / 10;
    max = m_nMax / 10;
}

void CUISliderctrl::SetPos(int pos, bool redraw) {
    // Setting the position from code sends no notification, so a listener that calls this does not
    // trigger itself.
    m_nPos = pos * 10;
    if (redraw) Invalidate();
}

void CUISliderctrl::SetShowText(bool show) {
    m_bShowText = show;
    Invalidate();
}

void CUISliderctrl::SetBtnImage(const UIImageDrawInfo& info) {
    m_thumb = info;
    Invalidate();
}

void CUISliderctrl::SetBgImage(const UIImageDrawInfo& info) {
    m_track = info;
    Invalidate();
}

void CUISliderctrl::SetPadding(int horizontal, int vertical) {
    m_nMarginX = horizontal;
    m_nMarginY = vertical;
    // The margins enter MeasureSize, so more than this control's own area may be affected.
    InvalidateWindow();
}
