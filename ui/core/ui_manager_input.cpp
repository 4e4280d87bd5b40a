// The manager's input half: window messages to control events, hover, pressed, focus and
// key-down tracking, keys across windows, tooltips, control timers and notifications.
#include <vector>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/windows/input.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_manager_shared.h"
#include "ui/core/ui_native.h"

using ui_shared::State;

namespace {

// Each half is read as a signed 16-bit number, because captured moves can lie left of or above the
// client area: a low word of 0xFFFF becomes -1, not 65535.
POINT PointOf(LPARAM lParam) {
    DWORD v = static_cast<DWORD>(lParam);
    return POINT{static_cast<SHORT>(LOWORD(v)), static_cast<SHORT>(HIWORD(v))};
}

// GetKeyState keeps the pressed state in the high bit; the low bit is the toggle state and is
// masked off here.
bool Down(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// A substring test, so "Label" also matches longer class names such as ListMenuLabelElementUI; the
// callbacks below depend on that.
bool ClassHas(CUIControl* control, const WCHAR* part) {
    return CStdString(control->GetClassName()).Find(part) >= 0;
}

// The mouse passes through a label unless it is a link or has a tooltip.
CUIControl* HitControl(CUIControl* control, void*) {
    if (ClassHas(control, u"Label") && control->GetText().Find(u"<a") < 0 && control->GetToolTip().IsEmpty())
        return nullptr;
    return control;
}

// State carried through one Tab walk. A null focus makes the walk stop at the first tab stop, and
// last still holds the final tab stop seen when nothing was returned.
struct TabWalk {
    CUIControl* focus = nullptr;
    CUIControl* last = nullptr;
    bool forward = true;
    bool passed = false;
};

// Returning a control ends the walk; null lets it go on. With stops A, B, C and focus on B,
// forward sets passed at B and returns C, while backward returns A as soon as B is met. Backward
// from A finds no last yet, so the walk runs on and leaves last at C for MoveFocusByTab to wrap
// to.
CUIControl* TabStep(CUIControl* control, void* data) {
    auto* walk = static_cast<TabWalk*>(data);
    if (control == walk->focus) {
        if (walk->forward)
            walk->passed = true;
        else if (walk->last)
            return walk->last;
        return nullptr;
    }
    if (!(control->GetControlFlags() & UIFLAG_TABSTOP)) return nullptr;
    walk->last = control;
    if ((walk->forward && walk->passed) || !walk->focus) return control;
    return nullptr;
}

// The key must already be upper case, since ShortcutStep converts only the control's side of the
// comparison. The found flag outlives a single step so that a label can pass its shortcut on.
struct ShortcutWalk {
    WCHAR key = 0;
    bool found = false;
};

// A matching label is not returned itself: found stays set and the next control whose class name
// lacks "Label" is taken, so a caption's shortcut reaches the field after it. A
// ListMenuLabelElementUI clears the flag, which also drops a match carried over from an earlier
// label.
CUIControl* ShortcutStep(CUIControl* control, void* data) {
    auto* walk = static_cast<ShortcutWalk*>(data);
    if (ToUpperAscii(control->GetShortcut()) == walk->key) walk->found = true;
    if (ClassHas(control, u"ListMenuLabelElementUI")) walk->found = false;
    if (walk->found && !ClassHas(control, u"Label")) return control;
    return nullptr;
}

}  // namespace

// The bits combine, so Shift with Ctrl gives 0x04 | 0x08 = 0x0C.
WORD GetKeyStateFlags() {
    WORD flags = 0;
    if (Down(VK_RBUTTON)) flags |= 0x01;
    if (Down(VK_LBUTTON)) flags |= 0x02;
    if (Down(VK_SHIFT)) flags |= 0x04;
    if (Down(VK_CONTROL)) flags |= 0x08;
    if (Down(VK_MENU)) flags |= 0x20;
    return flags;
}

// Delivery is synchronous and the event lives on this stack frame. The handler may move focus or
// change the tree before this returns, which is why callers compare their member pointers again
// afterwards. A null target is ignored, so a lookup that found nothing can be passed straight in.
void CUIManager::FireEvent(CUIControl* to, int type, CUIControl* sender, POINT pt, WCHAR key, WORD keyState,
                           WPARAM wParam, LPARAM lParam) {
    if (!to) return;
    UIEvent event;
    event.Type = type;
    event.pSender = sender;
    event.dwTimestamp = GetTickCount();
    event.ptMouse = pt;
    event.chKey = key;
    event.wKeyState = keyState;
    event.wParam = wParam;
    event.lParam = lParam;
    to->HandleEvent(event);
}

CUIControl* CUIManager::FindControlAt(POINT pt) {
    if (!m_pRoot) return nullptr;
    CUIControl* hit = m_pRoot->FindControl(&HitControl, &pt, UIFIND_VISIBLE | UIFIND_HITTEST);
    // The search can reach a control bound to another manager; it is refused so that hover,
    // pressed and focus never come to point at it through this lookup.
    if (hit && hit->GetManager() != this) return nullptr;
    return hit;
}

// True is returned just where result has been filled in, for WM_MOUSEHOVER and WM_SETCURSOR. The
// other cases fire their control events and still return false.
bool CUIManager::HandleInput(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // A registered wheel message is handled as WM_MOUSEWHEEL. The test against 0 matters because
    // the member starts at 0, which is also the value of WM_NULL.
    if (msg == m_uMsgMouseWheel && m_uMsgMouseWheel != 0) msg = WM_MOUSEWHEEL;
    switch (msg) {
        case WM_MOUSEMOVE: {
            // A hover request is used up once it fires, so the flag is cleared on hover and on
            // leave, and the next move arms tracking again.
            if (!m_bMouseTracking) {
                TRACKMOUSEEVENT tme{};
                tme.cbSize = sizeof tme;
                tme.dwFlags = TME_HOVER | TME_LEAVE;
                tme.hwndTrack = m_hWndPaint;
                tme.dwHoverTime =
                    m_hwndTooltip
                        ? static_cast<DWORD>(::SendMessageW(m_hwndTooltip, TTM_GETDELAYTIME, TTDT_INITIAL, 0))
                        : kDefaultHoverMs;
                TrackMouseEvent(&tme);
                m_bMouseTracking = true;
            }
            POINT pt = PointOf(lParam);
            m_ptLastMousePos = pt;
            CUIControl* hit = FindControlAt(pt);
            if (hit && hit->GetManager() != this) return false;
            // The member is cleared before the leave event, so a handler that asks for the hovered
            // control gets null, not the one being left. The sender of the event is the control
            // the mouse moved to, or null.
            if (m_pEventHover && m_pEventHover != hit) {
                CUIControl* old = m_pEventHover;
                m_pEventHover = nullptr;
                FireEvent(old, UIEVENT_MOUSELEAVE, hit, pt);
                HideToolTip();
            }
            if (hit && hit != m_pEventHover) {
                CUIControl* previous = m_pEventHover;
                m_pEventHover = hit;
                FireEvent(hit, UIEVENT_MOUSEENTER, previous, pt);
            }
            // A pressed control receives the moves wherever the pointer is, which lets a drag
            // continue outside its bounds. Otherwise the point is looked up again, as the enter
            // and leave handlers may have changed the tree.
            CUIControl* to = m_pEventClick ? m_pEventClick : FindControlAt(pt);
            FireEvent(to, UIEVENT_MOUSEMOVE, nullptr, pt);
            return false;
        }
        case WM_LBUTTONDOWN: {
            POINT pt = PointOf(lParam);
            m_ptLastMousePos = pt;
            CUIControl* hit = FindControlAt(pt);
            if (!hit) return false;
            // The root takes focus but does not become the pressed control, so it gets no
            // button-down event and no mouse capture.
            if (hit == m_pRoot) {
                hit->SetFocus();
                return false;
            }
            // Set before the focus change, so the focus handlers can already see which control is
            // pressed.
            m_pEventClick = hit;
            hit->SetFocus();
            // Moving the focus runs handlers that may destroy the control or press another; the
            // event is sent only if this one is still recorded.
            if (m_pEventClick == hit)
                FireEvent(hit, UIEVENT_BUTTONDOWN, nullptr, pt, 0, LOWORD(static_cast<DWORD>(wParam)), wParam,
                          lParam);
            // With capture, moves and the button release keep arriving here after the pointer
            // leaves the window.
            SetCapture(m_hWndPaint);
            return false;
        }
        case WM_LBUTTONUP: {
            POINT pt = PointOf(lParam);
            m_ptLastMousePos = pt;
            if (!m_pEventClick) return false;
            ReleaseCapture();
            // Read again after ReleaseCapture, which sends WM_CAPTURECHANGED at once and so can
            // run code that clears the pressed control.
            CUIControl* pressed = m_pEventClick;
            if (pressed)
                FireEvent(pressed, UIEVENT_BUTTONUP, nullptr, pt, 0, LOWORD(static_cast<DWORD>(wParam)),
                          wParam, lParam);
            // Cleared after the event, so GetPressed still names the control inside its button-up
            // handler.
            m_pEventClick = nullptr;
            return false;
        }
        case WM_LBUTTONDBLCLK: {
            POINT pt = PointOf(lParam);
            m_ptLastMousePos = pt;
            CUIControl* hit = FindControlAt(pt);
            if (!hit) return false;
            FireEvent(hit, UIEVENT_DBLCLICK, nullptr, pt, 0, LOWORD(static_cast<DWORD>(wParam)));
            // The second press of a double click arrives as this message in place of
            // WM_LBUTTONDOWN, so the pressed control is recorded here for the coming release. It
            // is skipped if the handler closed or replaced what lies under the pointer.
            if (FindControlAt(pt) == hit) m_pEventClick = hit;
            return false;
        }
        case WM_RBUTTONUP: {
            ::SetFocus(m_hWndPaint);
            POINT pt = PointOf(lParam);
            m_ptLastMousePos = pt;
            CUIControl* hit = FindControlAt(pt);
            // A right click on the root or on no control stops here, after the window has already
            // taken the keyboard focus.
            if (!hit || hit == m_pRoot) return false;
            m_pEventClick = hit;
            hit->SetFocus();
            if (m_pEventClick == hit)
                FireEvent(hit, UIEVENT_RBUTTONUP, nullptr, pt, 0, LOWORD(static_cast<DWORD>(wParam)), wParam,
                          lParam);
            return false;
        }
        case WM_MOUSEHOVER: {
            // The next move must see the flag cleared, or it would not ask for another hover.
            m_bMouseTracking = false;
            POINT pt = PointOf(lParam);
            CUIControl* hit = FindControlAt(pt);
            if (!hit) return false;
            if (m_pEventHover) FireEvent(m_pEventHover, UIEVENT_MOUSEHOVER, hit, pt);
            ShowToolTip(hit);
            result = 0;
            return true;
        }
        case WM_MOUSELEAVE:
            HideToolTip();
            // The lParam of -1 decodes to the point (-1, -1), outside the client area, so the move
            // handler sends the hovered control its leave event. The flag is cleared only
            // afterwards: if it were clear during this nested move, tracking would be started
            // again for a pointer that has gone.
            if (m_bMouseTracking) ::SendMessageW(m_hWndPaint, WM_MOUSEMOVE, 0, static_cast<LPARAM>(-1));
            m_bMouseTracking = false;
            return false;
        case WM_MOUSEWHEEL: {
            // The wheel message carries screen coordinates, so the last client position is used
            // instead.
            POINT pt = m_ptLastMousePos;
            CUIControl* hit = FindControlAt(pt);
            // The high word is the signed wheel delta: 0xFF88 is -120 and gives wParam 1, while
            // 0x0078 is 120 and gives 0. The move sent after the event looks up the hover again,
            // since scrolling can bring another control under a pointer that has not moved.
            bool towardsUser = static_cast<SHORT>(HIWORD(static_cast<DWORD>(wParam))) < 0;
            FireEvent(hit, UIEVENT_SCROLLWHEEL, nullptr, pt, 0, 0, towardsUser ? 1 : 0, lParam);
            ::SendMessageW(m_hWndPaint, WM_MOUSEMOVE, 0,
                           static_cast<LPARAM>(MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y))));
            return false;
        }
        case WM_SETCURSOR: {
            // The message's lParam holds a hit-test code and not a position, so the pointer is
            // queried and converted to client coordinates.
            POINT pt{};
            GetCursorPos(&pt);
            ScreenToClient(m_hWndPaint, &pt);
            CUIControl* hit = FindControlAt(pt);
            if (!hit || !(hit->GetControlFlags() & UIFLAG_SETCURSOR) || !IsWindowEnabled(m_hWndPaint))
                return false;
            FireEvent(hit, UIEVENT_SETCURSOR, nullptr, pt, 0, GetKeyStateFlags(), wParam, lParam);
            // TRUE tells Windows that the cursor is set; otherwise default processing would
            // replace it.
            result = TRUE;
            return true;
        }
        case WM_KEYDOWN:
            if (m_pFocus) {
                CUIControl* focus = m_pFocus;
                // Remembered so that the key-up event goes to the control that saw the key-down,
                // even if the focus has moved in between.
                m_pEventKey = focus;
                FireEvent(focus, UIEVENT_KEYDOWN, nullptr, m_ptLastMousePos,
                          static_cast<WCHAR>(LOWORD(static_cast<DWORD>(wParam))), GetKeyStateFlags());
            }
            return false;
        case WM_KEYUP:
            if (m_pEventKey) {
                CUIControl* key = m_pEventKey;
                // Cleared before the event, so one key-down record yields a single key-up event.
                m_pEventKey = nullptr;
                FireEvent(key, UIEVENT_KEYUP, nullptr, m_ptLastMousePos,
                          static_cast<WCHAR>(LOWORD(static_cast<DWORD>(wParam))), GetKeyStateFlags());
            }
            return false;
        case WM_CHAR:
            // Here the event's key is a character, whereas key-down and key-up events carry a
            // virtual key code.
            if (m_pFocus)
                FireEvent(m_pFocus, UIEVENT_CHAR, nullptr, m_ptLastMousePos, static_cast<WCHAR>(wParam),
                          GetKeyStateFlags());
            return false;
        case WM_TIMER:
            for (int i = 0; i < m_aTimers.GetSize(); ++i) {
                auto* t = static_cast<TimerRecord*>(m_aTimers.GetAt(i));
                // The low word is enough because GetTimerEventId keeps window ids below 65535. The
                // control receives its own timer id in wParam, not the window's.
                if (t->hwnd == m_hWndPaint && t->windowId == LOWORD(static_cast<DWORD>(wParam))) {
                    FireEvent(t->control, UIEVENT_TIMER, nullptr, m_ptLastMousePos, 0, 0, t->id);
                    // The loop must end here: the handler may have killed the timer, which deletes
                    // the record and shifts the array.
                    break;
                }
            }
            return false;
        case WM_CLOSE:
            // On closing, the hovered and pressed controls are sent a leave and a button-up so
            // that they can drop those states. The pressed pointer is read after the leave handler
            // has run, so a control forgotten there is not touched.
            if (m_pEventHover && m_pEventHover->GetManager() == this)
                FireEvent(m_pEventHover, UIEVENT_MOUSELEAVE, m_pEventHover, m_ptLastMousePos);
            if (m_pEventClick && m_pEventClick->GetManager() == this)
                FireEvent(m_pEventClick, UIEVENT_BUTTONUP, m_pEventClick, m_ptLastMousePos);
            return false;
        default:
            return false;
    }
}

// ---- keys across windows --------------------------------------------------------------

bool CUIManager::PreTranslateForAll(const MSG* msg) {
    if (!msg) return false;
    CStdPtrArray& managers = State().managers;
    // Managers are asked from the last in the list to the first. The clamp at the end of the body
    // allows for managers removed by a handler: with i at 4 and two left, i becomes 2 and the
    // loop's step makes it 1, the last valid index.
    for (int i = managers.GetSize() - 1; i >= 0; --i) {
        auto* m = static_cast<CUIManager*>(managers.GetAt(i));
        if (!m) continue;
        HWND host = m->m_hWndPaint;
        bool takesPart = msg->hwnd == host;
        // A direct child window, such as a native edit, takes part through its parent; windows
        // nested deeper do not.
        if (!takesPart && msg->hwnd && (static_cast<DWORD>(GetWindowLongW(msg->hwnd, GWL_STYLE)) & WS_CHILD))
            takesPart = GetParent(msg->hwnd) == host;
        // The test on host is needed for messages without a window: their null handle would equal
        // that of a manager that has no window yet.
        if (!takesPart || !host) continue;
        LRESULT result = 0;
        if (m->PreTranslateKey(msg->message, msg->wParam, msg->lParam, result)) return true;
        // The manager list may have changed inside the key handling.
        if (i > managers.GetSize()) i = managers.GetSize();
    }
    return false;
}

CUIControl* CUIManager::FindShortcut(WCHAR key) {
    if (!m_pRoot) return nullptr;
    ShortcutWalk walk;
    walk.key = key;
    return m_pRoot->FindControl(&ShortcutStep, &walk, UIFIND_ME_FIRST | UIFIND_VISIBLE | UIFIND_ENABLED);
}

// True means the message is consumed and no further manager is asked; false lets it go on to
// normal dispatch.
bool CUIManager::PreTranslateKey(UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
    if (msg == WM_KEYDOWN) {
        int vk = static_cast<int>(LOWORD(static_cast<DWORD>(wParam)));
        // Tab is consumed even when no control can take the focus, and it turns the keyboard cues
        // on.
        if (vk == VK_TAB) {
            MoveFocusByTab(!Down(VK_SHIFT));
            m_bKeyboardCues = true;
            return true;
        }
        // A hidden window swallows its key-downs, so Enter and Escape cannot activate its buttons.
        if (!IsWindowVisible(m_hWndPaint)) return true;
        if (vk == VK_RETURN) {
            CUIControl* ok = FindControlByName(u"ok");
            // Enter is left to the focused control when that is "ok" itself or has
            // UIFLAG_WANTRETURN, as a control that uses the key for its own input would need.
            if (ok && ok != m_pFocus && (!m_pFocus || !(m_pFocus->GetControlFlags() & UIFLAG_WANTRETURN))) {
                ok->Activate();
                return true;
            }
            return false;
        }
        if (vk == VK_ESCAPE) {
            CUIControl* cancel = FindControlByName(u"cancel");
            if (cancel) {
                cancel->Activate();
                return true;
            }
        }
        return false;
    }
    if (msg == WM_SYSKEYDOWN) {
        // The focused control is told but the message is not consumed, so it can still be
        // translated into the WM_SYSCHAR that drives the shortcuts below.
        if (m_pFocus)
            FireEvent(m_pFocus, UIEVENT_SYSKEY, nullptr, m_ptLastMousePos,
                      static_cast<WCHAR>(LOWORD(static_cast<DWORD>(wParam))), GetKeyStateFlags());
        return false;
    }
    if (msg == WM_SYSCHAR) {
        CUIControl* chosen = FindShortcut(ToUpperAscii(static_cast<WCHAR>(wParam)));
        if (!chosen) return false;
        // Focus moves first, so the control that had it gets its kill-focus event before the
        // chosen one acts.
        chosen->SetFocus();
        chosen->Activate();
        return true;
    }
    return false;
}

// ---- focus ----------------------------------------------------------------------------

void CUIManager::SetFocus(CUIControl* control) {
    // The window takes the keyboard focus only when a control is to receive it; clearing with null
    // does not pull the focus from another window.
    if (m_hWndPaint && IsWindow(m_hWndPaint) && ::GetFocus() != m_hWndPaint && control)
        ::SetFocus(m_hWndPaint);
    // Setting the same control again repeats its event but sends no notification and no
    // kill-focus.
    if (control && control == m_pFocus) {
        FireEvent(control, UIEVENT_SETFOCUS, control, m_ptLastMousePos);
        return;
    }
    if (m_pFocus) {
        CUIControl* old = m_pFocus;
        FireEvent(old, UIEVENT_KILLFOCUS, control, m_ptLastMousePos);
        // The listeners are told only if the handler left the focus alone; a control forgotten
        // meanwhile must not be used as sender.
        if (m_pFocus == old) SendNotification(old, UINOTIFY_KILLFOCUS);
        m_pFocus = nullptr;
    }
    // The old control has already lost the focus here, so a hidden, disabled or foreign control
    // leaves the manager with no focus at all.
    if (!control || control->GetManager() != this || !control->IsVisible() || !control->IsEnabled()) return;
    m_pFocus = control;
    FireEvent(control, UIEVENT_SETFOCUS, control, m_ptLastMousePos);
    if (m_pFocus == control) SendNotification(control, UINOTIFY_SETFOCUS);
}

bool CUIManager::MoveFocusByTab(bool forward) {
    if (!m_pRoot) return false;
    // While a layout is pending, forward Tab only asks for a repaint and leaves the focus where it
    // is.
    if (forward && m_bLayoutPending) {
        Invalidate();
        return true;
    }
    const UINT filters = UIFIND_ME_FIRST | UIFIND_VISIBLE | UIFIND_ENABLED;
    TabWalk walk;
    walk.focus = m_pFocus;
    walk.forward = forward;
    CUIControl* found = m_pRoot->FindControl(&TabStep, &walk, filters);
    if (!found) {
        if (forward) {
            // Past the last tab stop, or with a focus the walk did not meet, a second walk with no
            // focus returns the first one.
            TabWalk again;
            again.forward = true;
            found = m_pRoot->FindControl(&TabStep, &again, filters);
        } else {
            // Nothing was returned going backward, so last is the final tab stop of the whole
            // tree; it is null if there is none other than the focus.
            found = walk.last;
        }
    }
    if (found) SetFocus(found);
    return true;
}

// ---- timers ---------------------------------------------------------------------------

UINT CUIManager::GetTimerEventId(CUIControl* control, UINT id) {
    auto key = std::make_pair(control, id);
    auto it = m_mTimerIds.find(key);
    if (it != m_mTimerIds.end()) return it->second;
    m_uTimerCounter = (m_uTimerCounter + 1) % 65535;
    m_mTimerIds[key] = m_uTimerCounter;
    return m_uTimerCounter;
}

bool CUIManager::SetTimer(CUIControl* control, UINT id, UINT elapseMs) {
    if (!control || !m_hWndPaint) return false;
    UINT windowId = GetTimerEventId(control, id);
    if (!::SetTimer(m_hWndPaint, windowId, elapseMs, nullptr)) return false;
    // Windows restarts a timer that is set again under the same id, so an existing record is kept
    // and no second one is added.
    for (int i = 0; i < m_aTimers.GetSize(); ++i) {
        auto* t = static_cast<TimerRecord*>(m_aTimers.GetAt(i));
        if (t->control == control && t->id == id && t->hwnd == m_hWndPaint) return true;  // restarted
    }
    m_aTimers.Add(new TimerRecord{control, id, m_hWndPaint, windowId});
    return true;
}

bool CUIManager::KillTimer(CUIControl* control, UINT id) {
    for (int i = 0; i < m_aTimers.GetSize(); ++i) {
        auto* t = static_cast<TimerRecord*>(m_aTimers.GetAt(i));
        if (t->control == control && t->hwnd == m_hWndPaint && t->id == id) {
            ::KillTimer(t->hwnd, t->windowId);
            // The record was allocated in SetTimer and is freed here. Returning right after the
            // removal means the shifted indexes do not matter.
            delete t;
            m_aTimers.Remove(i);
            return true;
        }
    }
    return false;
}

// ---- notifications --------------------------------------------------------------------

bool CUIManager::AddListener(INotifyUI* listener) {
    // Refusing duplicates means one RemoveListener call is enough to end the notifications.
    if (!listener || m_aListeners.Find(listener) >= 0) return false;
    m_aListeners.Add(listener);
    return true;
}

bool CUIManager::RemoveListener(INotifyUI* listener) {
    int at = m_aListeners.Find(listener);
    if (at < 0) return false;
    m_aListeners.Remove(at);
    return true;
}

void CUIManager::SendNotification(CUIControl* sender, int type, WPARAM wParam, LPARAM lParam) {
    UINotification msg;
    msg.Type = type;
    msg.pSender = sender;
    msg.wParam = wParam;
    msg.lParam = lParam;
    BroadcastNotification(msg);
}

// The mouse position and time are overwritten here, whatever the caller put in them. The sender
// hears the message before the listeners do.
void CUIManager::BroadcastNotification(UINotification& msg) {
    msg.ptMouse = m_ptLastMousePos;
    msg.dwTimestamp = GetTickCount();
    if (msg.pSender) msg.pSender->Notify(msg);
    // A listener may remove others (or itself) while it is told: each is told only while
    // it is still listed.
    std::vector<INotifyUI*> listeners;
    // The copy fixes who is told: a listener added during the round does not hear this message,
    // and one removed is skipped by the lookup before its pointer is used.
    for (int i = 0; i < m_aListeners.GetSize(); ++i)
        listeners.push_back(static_cast<INotifyUI*>(m_aListeners.GetAt(i)));
    for (INotifyUI* l : listeners)
        if (m_aListeners.Find(l) >= 0) l->Notify(msg);
}

// ---- tooltips -------------------------------------------------------------------------

void CUIManager::ShowToolTip(CUIControl* control) {
    CStdString tip = control->GetToolTip();
    if (tip.IsEmpty()) return;
    tip.ExpandResourceTokens();
    // The member owns the text that lpszText points to, so it must not be changed while the
    // messages below are being sent.
    m_sToolTipText.assign(tip.GetData());
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = m_hWndPaint;
    // The whole window is one tool, identified by this window and id pair; HideToolTip and
    // UpdateToolTipText must fill in the same pair to reach it.
    info.uId = reinterpret_cast<UINT_PTR>(m_hWndPaint);
    info.rect = control->GetPos();
    info.rect.right = info.rect.left + kToolTipWidth;
    info.hinst = GetInstanceHandle();
    info.lpszText = m_sToolTipText.data();
    // The tooltip window is made on the first tip and again if it has been destroyed. The tool is
    // added only then; later tips just replace its text.
    if (!m_hwndTooltip || !IsWindow(m_hwndTooltip)) {
        m_hwndTooltip = CreateWindowExW(
            0, vesk::controls::kTooltipClass, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWndPaint, nullptr, GetInstanceHandle(), nullptr);
        if (!m_hwndTooltip) return;
        ::SendMessageW(m_hwndTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    ::SendMessageW(m_hwndTooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    // The rectangle was set to kToolTipWidth, so this is 256 and above the minimum of 120. Setting
    // a maximum width also lets the tip wrap onto several lines.
    LONG width = info.rect.right - info.rect.left;
    ::SendMessageW(m_hwndTooltip, TTM_SETMAXTIPWIDTH, 0, width > kMinToolTipWidth ? width : kMinToolTipWidth);
    ::SendMessageW(m_hwndTooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&info));
}

void CUIManager::HideToolTip() {
    if (!m_hwndTooltip || !IsWindow(m_hwndTooltip)) return;
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = m_hWndPaint;
    info.uId = reinterpret_cast<UINT_PTR>(m_hWndPaint);
    ::SendMessageW(m_hwndTooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&info));
}

// Replaces the text for the hovered control without showing or hiding the tip. Unlike ShowToolTip,
// it does not stop at an empty text but passes it on.
void CUIManager::UpdateToolTipText() {
    if (!m_hwndTooltip || !m_pEventHover) return;
    CStdString tip = m_pEventHover->GetToolTip();
    tip.ExpandResourceTokens();
    m_sToolTipText.assign(tip.GetData());
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = m_hWndPaint;
    info.uId = reinterpret_cast<UINT_PTR>(m_hWndPaint);
    info.rect = m_pEventHover->GetPos();
    info.rect.right = info.rect.left + kToolTipWidth;
    info.hinst = GetInstanceHandle();
    info.lpszText = m_sToolTipText.data();
    ::SendMessageW(m_hwndTooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}
