/*
 * Runs a pop-up window that borrows its owner list's items while it is open. Open creates the
 * object and Init the window; WM_CREATE builds a canvas with a scrolling layout, and Reposition
 * moves the items into it and places the window. Mouse and keyboard choices go to the items or the
 * owner, and closing is then posted as WM_CLOSE. Every way out passes through ReturnItems while an
 * owner is set, and OnAfterDestroy finally tells the owner and deletes the object. A null m_pOwner
 * means that the owner has detached and must not be called.
 */
#include "ui/controls/ui_drop_down.h"

#include <cstdlib>

#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_list_element.h"
#include "ui/core/ui_dpi.h"

CUIDropDownWnd* CUIDropDownWnd::Open(CUIBasicList* owner) {
    auto* wnd = new CUIDropDownWnd;
    if (wnd->Init(owner)) return wnd;
    if (wnd->m_bCreated) return nullptr;  // made and gone already: it deleted itself
    // No window was made, so no destroy message will come to delete the object.
    delete wnd;
    return nullptr;
}

bool CUIDropDownWnd::Init(CUIBasicList* owner) {
    CUIManager* ownerManager = owner ? owner->GetManager() : nullptr;
    if (!ownerManager || !ownerManager->GetPaintWindow()) return false;
    // Owner and selection must be set before CreateInRect, because WM_CREATE arrives during that
    // call and already reads the owner's items, images and insets.
    m_pOwner = owner;
    m_nOldSel = owner->GetCurSel();
    const UIRect rc = ScreenRect();
    HWND host = ownerManager->GetPaintWindow();
    if (!CreateInRect(host, nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, rc)) return false;
    if (!m_hWnd) return false;  // made and gone already
    ::ShowWindow(m_hWnd, owner->ActivatesDropDown() ? SW_SHOW : SW_SHOWNOACTIVATE);
    // The window the pop-up belongs to keeps its active caption.
    if (HWND top = GetAncestor(host, GA_ROOT)) ::SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE);
    return true;
}

UIRect CUIDropDownWnd::ScreenRect() const {
    UIRect rc = m_pOwner->GetDropDownRect();
    // The owner's rectangle is in its host window's client coordinates; the two points converted
    // are its top-left and bottom-right corners.
    if (CUIManager* manager = m_pOwner->GetManager())
        MapWindowPoints(manager->GetPaintWindow(), nullptr, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

void CUIDropDownWnd::SetRegion() {
    // On a true-colour display WM_CREATE makes the window layered instead, so the polygon region
    // serves only the other displays.
    if (IsTrueColorDisplay() || !m_pOwner) return;
    SetPolygonRegion(m_pOwner->GetRegionTopLeft(), m_pOwner->GetRegionTopRight(),
                     m_pOwner->GetRegionBottomRight(), m_pOwner->GetRegionBottomLeft());
}

void CUIDropDownWnd::Reposition() {
    if (!m_pLayout || !m_pOwner) return;
    // The layout is emptied first so that a second call does not add the same items twice.
    m_pLayout->RemoveAll();
    for (int i = 0; i < m_pOwner->GetCount(); ++i) m_pLayout->Add(m_pOwner->GetItemAt(i));
    // Escape goes back to this selection, so each Reposition moves the point it returns to.
    m_nOldSel = m_pOwner->GetCurSel();
    UIRect rc = ScreenRect();
    if (m_pOwner->IsFitToMonitor()) {
        RefreshMonitorList();
        // The top-left corner picks the monitor; if no monitor contains it, the rectangle stays as
        // it is.
        const POINT corner{rc.left, rc.top};
        for (const MONITORINFOEXW& monitor : GetMonitorList()) {
            if (!PtInRect(&monitor.rcMonitor, corner)) continue;
            const RECT& m = monitor.rcMonitor;
            if (m.right > m.left && m.bottom > m.top) {
                const int w = rc.GetWidth(), h = rc.GetHeight();
                if (rc.right > m.right) {
                    // Opens leftwards: its visible part ends where it used to begin.
                    rc.right = rc.left + m_pOwner->GetShadowLeft() + m_pOwner->GetShadowRight();
                    // With left 1800, width 200, shadows of 5 and 5 and a monitor ending at 1920,
                    // right becomes 1810 and left 1610; the visible part then ends at 1805, where
                    // it began before.
                    rc.left = rc.right - w;
                }
                // The same flip upwards: top 900 and height 300 on a monitor ending at 1080, with
                // shadows of 5 and 5, give bottom 910 and top 610.
                if (rc.bottom > m.bottom) {
                    rc.bottom = rc.top + m_pOwner->GetShadowTop() + m_pOwner->GetShadowBottom();
                    rc.top = rc.bottom - h;
                }
            }
            break;
        }
    }
    // An owner with an empty rectangle still gets a window of at least one pixel each way.
    if (rc.right - rc.left < 1) rc.right = rc.left + 1;
    if (rc.bottom - rc.top < 1) rc.bottom = rc.top + 1;
    // Shrinking to nothing first makes the next call a real size change even when the rectangle is
    // the same as before.
    SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetRegion();
}

void CUIDropDownWnd::ClearItems() {
    if (m_pLayout) m_pLayout->RemoveAll();
}

void CUIDropDownWnd::ReturnItems() {
    if (!m_pOwner) return;
    // The layout lets go of the items before the owner's SetManager ties them to its own manager
    // and parent again. One closing can come here several times, from WM_CLOSE, WM_DESTROY and
    // OnAfterDestroy.
    ClearItems();
    m_pOwner->SetManager(m_pOwner->GetManager(), m_pOwner->GetParent());
}

void CUIDropDownWnd::DetachOwner() {
    // The order matters: ReturnItems needs the owner, and the pointer must be null before
    // DestroyWindow so that the messages it sends do not reach an owner that is going.
    // DestroyWindow stays last because the object may be deleted when it returns.
    ReturnItems();
    m_pOwner = nullptr;
    if (m_hWnd) DestroyWindow(m_hWnd);
}

LRESULT CUIDropDownWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    switch (msg) {
        case WM_CREATE: {
            m_bCreated = true;
            m_pm.BindWindow(m_hWnd);
            auto* canvas = new CUIListCanvas;
            m_pm.AttachRoot(canvas);
            if (const UIImageDrawInfo* bg = m_pOwner ? m_pOwner->GetImageByName(u"list_bg") : nullptr)
                canvas->SetBkImage(*bg);
            m_pLayout = new CUIVerticalLayout;
            if (m_pOwner)
                m_pLayout->SetInsetRect(m_pOwner->GetShadowLeft(), m_pOwner->GetShadowTop(),
                                        m_pOwner->GetShadowRight(), m_pOwner->GetShadowBottom());
            // Set before Reposition adds anything, since the items belong to the owner and the
            // layout must not delete them.
            m_pLayout->SetAutoDestroy(false);
            Reposition();
            if (const UIImageDrawInfo* bar = m_pOwner ? m_pOwner->GetImageByName(u"vscroll") : nullptr)
                if (bar->pImage) m_pLayout->SetScrollBarImage(bar->pImage);
            m_pLayout->EnableScrollBar(true);
            if (m_pOwner) m_pLayout->SetScrollBarButtons(m_pOwner->GetScrollBarButtons());
            canvas->Add(m_pLayout);
            if (IsTrueColorDisplay()) {
                const LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
                if (!(ex & WS_EX_LAYERED)) SetWindowLongW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
                m_pm.UpdateLayeredWindow();
            } else {
                SetRegion();
            }
            return 0;
        }
        // A click in the list must not activate the pop-up, so the window in use stays active.
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_LBUTTONDOWN:
            m_ptPress = m_pm.GetLastMousePos();
            break;
        case WM_LBUTTONUP: {
            // The casts through SHORT keep the sign: 0xFFFB becomes -5 for a release left of or
            // above the window.
            const POINT pt{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))),
                           static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)))};
            // A release counts as a click only close to the press, so dragging picks nothing. At a
            // scale of 1.5 the limit is 7, so 6 pixels pass and 7 do not.
            const int slack = static_cast<int>(5 * CUIDpiScale::GetInstance().GetScale());
            if (std::abs(pt.x - m_ptPress.x) < slack && std::abs(pt.y - m_ptPress.y) < slack) {
                CUIControl* hit = m_pm.FindControlAt(pt);
                auto* item = hit && hit->IsEnabled()
                                 ? static_cast<IListItemUI*>(hit->GetInterfaceByName(u"ListItem"))
                                 : nullptr;
                if (item) {
                    item->Select(true);
                    // Closing is posted, not sent, so the manager can finish with this message
                    // while the window still exists.
                    PostMessage(WM_CLOSE);
                }
            }
            break;
        }
        case WM_KEYDOWN: {
            if (wParam == VK_RETURN) {
                PostMessage(WM_CLOSE);
                break;
            }
            if (wParam == VK_ESCAPE) {
                if (m_pOwner) m_pOwner->SelectItem(m_nOldSel);
                PostMessage(WM_CLOSE);
                break;
            }
            if (!m_pOwner) return 0;
            for (int i = 0; i < m_pOwner->GetCount(); ++i) {
                CUIControl* c = m_pOwner->GetItemAt(i);
                const WCHAR shortcut = c->GetShortcut();
                // Key messages carry letters as their capital codes, so a shortcut of 'c' (99) is
                // compared as 'C' (67).
                const WCHAR upper =
                    shortcut >= u'a' && shortcut <= u'z' ? static_cast<WCHAR>(shortcut - 32) : shortcut;
                if (shortcut && upper == static_cast<WCHAR>(wParam)) {
                    m_pOwner->SelectItem(i);
                    PostMessage(WM_CLOSE);
                    return 0;
                }
            }
            // Other keys are handed to the owner as if pressed there; returning 0 keeps the
            // pop-up's own manager from handling them as well.
            UIEvent event;
            event.Type = UIEVENT_KEYDOWN;
            event.pSender = m_pOwner;
            event.dwTimestamp = GetTickCount();
            event.ptMouse = m_pm.GetLastMousePos();
            event.chKey = static_cast<WCHAR>(wParam);
            event.wKeyState = GetKeyStateFlags();
            m_pOwner->HandleEvent(event);
            return 0;
        }
        case WM_KILLFOCUS:
            // For this message wParam is the window that gains the focus, so the list closes when
            // the focus goes anywhere but to itself.
            if (reinterpret_cast<HWND>(wParam) != m_hWnd) PostMessage(WM_CLOSE);
            break;
        case WM_CLOSE:
            if (m_pOwner) {
                ReturnItems();
                // Setting the owner's position to its present value makes it lay itself out again
                // now that the items are back.
                m_pOwner->SetPos(m_pOwner->GetPos());
                m_pOwner->SetFocus();
            }
            // The manager's answer is ignored here, so the base class gets the close whatever the
            // manager does with it.
            m_pm.HandleWindowMessage(msg, wParam, lParam, result);
            return CWindowWnd::HandleMessage(msg, wParam, lParam);
        case WM_DESTROY:
            // Also when destroyed without a close (its owner window went): the items go back.
            ReturnItems();
            break;
        default:
            break;
    }
    if (m_pm.HandleWindowMessage(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

void CUIDropDownWnd::OnAfterDestroy(HWND) {
    ReturnItems();
    m_pLayout = nullptr;
    // The owner is kept in a local and the member cleared before the call, so anything that comes
    // back into this object during OnDropDownClosed finds no owner. Deleting comes last, as no
    // member may be touched after it.
    CUIBasicList* owner = m_pOwner;
    m_pOwner = nullptr;
    if (owner) owner->OnDropDownClosed();
    delete this;
}
