/*
 * Carries a pop-up from creation to destruction. CreateAt stores the path and creates the window,
 * and LoadSkin runs inside that call, on WM_CREATE; it moves the tree from the loader to the
 * manager, which is then offered messages ahead of the base class. WM_SHOWWINDOW picks the look,
 * UpdateLayered where CanUseLayered agrees and SetRegionFromRoot otherwise, and WM_DISPLAYCHANGE
 * picks again. OnAfterDestroy takes the tree down. The by-name methods go through FindControl, so
 * they depend on the tree the manager holds.
 */
#include "ui/controls/ui_xml_skin_window.h"

#include "foundation/log/log_file.h"
#include "platform/gdi/region.h"
#include "platform/mfc/afxwin.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_slider.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_layout.h"

namespace {
// The pop-up's size until its skin says otherwise.
constexpr int kStartSize = 250;
// The largest side a document may give its window: beyond it the off-screen buffer alone
// would take hundreds of megabytes.
constexpr int kMaxWindowSide = 8192;

// The class name is compared before the cast; with another root, or none, callers get null and do
// nothing.
CUIDialogLayout* DialogRoot(CUIManager& manager) {
    CUIControl* root = manager.GetRoot();
    return root && CStdString(root->GetClassName()) == u"DialogLayoutUI" ? static_cast<CUIDialogLayout*>(root)
                                                                         : nullptr;
}
}  // namespace

HWND CUIXmlSkinWindow::CreateAt(HWND parent, const WCHAR* skinPath, const WCHAR* title, HWND centreOver) {
    // The members are set before CreateInRect, since LoadSkin reads the path while that call is
    // still running.
    m_hWndParent = parent;
    m_sSkinPath = skinPath ? skinPath : u"";
    m_sTitle = title ? title : u"";
    SetOwner(centreOver);
    POINT corners[2] = {{0, 0}, {kStartSize, kStartSize}};
    // A pop-up is placed in screen coordinates. With the parent's client area starting at (300,
    // 200), the rectangle becomes (300, 200) to (550, 450); without a parent it stays at the
    // screen's origin.
    if (parent) MapWindowPoints(parent, nullptr, corners, 2);
    const RECT rc{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    if (!CreateInRect(parent, m_sTitle, WS_POPUP, WS_EX_WINDOWEDGE, rc)) return nullptr;
    ::ShowWindow(m_hWnd, SW_SHOWNA);
    if (parent) ::SendMessageW(parent, WM_NCACTIVATE, TRUE, 0);
    return m_hWnd;
}

bool CUIXmlSkinWindow::CanUseLayered() {
    return IsTrueColorDisplay();
}

bool CUIXmlSkinWindow::ShouldCenter() {
    return m_hWnd && (GetWindowLongW(m_hWnd, GWL_STYLE) & WS_POPUP) != 0;
}

void CUIXmlSkinWindow::LoadSkin() {
    if (!m_loader.Load(m_sSkinPath, false) || !m_loader.GetRoot()) return;
    const UIRect rc = m_loader.GetRoot()->GetPos();
    // A side of 8192 still passes, 8193 does not. On return the manager stays unbound and
    // HandleMessage leaves messages to the base class.
    if (rc.GetWidth() <= 0 || rc.GetHeight() <= 0 || rc.GetWidth() > kMaxWindowSide ||
        rc.GetHeight() > kMaxWindowSide) {
        UiLog().Log(LOG_ALWAYS, u"[UILoadError]loadskin,key=%s: a window of %d x %d cannot be shown",
                    m_sSkinPath, static_cast<int>(rc.GetWidth()), static_cast<int>(rc.GetHeight()));
        return;  // the loader keeps and later deletes the tree
    }
    // DetachRoot comes before AttachRoot so that the tree has one owner at a time. The resize
    // comes before BindWindow, so the size messages it causes do not go through the manager; the
    // SetPos at the end places the tree instead.
    CUIControl* root = m_loader.DetachRoot();
    ResizeClient(rc.GetWidth(), rc.GetHeight());
    m_manager.BindWindow(m_hWnd);
    m_manager.AttachRoot(root);
    m_manager.AddListener(this);
    root->SetPos(root->GetPos());
}

LRESULT CUIXmlSkinWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            LoadSkin();
            break;
        case WM_SHOWWINDOW:
            if (wParam) {
                RefreshAppearance();
                if (ShouldCenter()) CenterWindow(true);
            }
            break;
        case WM_NCHITTEST: {
            // Windows drags a window by whatever reports HTCAPTION; one without WS_POPUP reports
            // client area everywhere and stays put.
            if (!(GetWindowLongW(m_hWnd, GWL_STYLE) & WS_POPUP)) return HTCLIENT;
            // Screen coordinates are negative on a monitor left of or above the main one: a low
            // word of 65526 must become -10, which the cast to short does.
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(m_hWnd, &pt);
            CUIControl* hit = m_manager.GetRoot() ? m_manager.FindControlAt(pt) : nullptr;
            // The root's background drags the window; every control on it is the user's.
            if (hit && CStdString(hit->GetClassName()) == u"DialogLayoutUI") return HTCAPTION;
            return HTCLIENT;
        }
        case WM_DISPLAYCHANGE:
            // The cached depth must go first, or CanUseLayered could answer for the old display
            // mode.
            ResetDisplayDepthCache();
            if (CanUseLayered()) {
                RECT client{};
                GetClientRect(m_hWnd, &client);
                // A mask region set while layering was not possible would still cut the window;
                // the full client rectangle replaces it.
                SetWindowRgn(m_hWnd, CreateRectRgn(client.left, client.top, client.right, client.bottom),
                             TRUE);
                UpdateLayered();
            } else {
                const LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
                if (ex & WS_EX_LAYERED) SetWindowLongW(m_hWnd, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
                SetRegionFromRoot();
            }
            break;
        default:
            break;
    }
    // Cases that end in break also come here, so the manager sees WM_CREATE too once LoadSkin has
    // bound it.
    LRESULT result = 0;
    if (m_manager.GetPaintWindow() && m_manager.HandleWindowMessage(msg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

void CUIXmlSkinWindow::OnAfterDestroy(HWND) {
    m_manager.RemoveListener(this);
    m_manager.Detach();
    m_manager.AttachRoot(nullptr);
    // The tree went with the manager (or, never shown, goes now): a later Reload finds none.
    m_loader.Clear();
}

void CUIXmlSkinWindow::Notify(UINotification& msg) {
    // Exactly "BtnClose": the client's documents spell it so, and other names stay theirs.
    if (msg.Type == UINOTIFY_CLICK && msg.pSender && msg.pSender->GetName() == u"BtnClose")
        PostMessage(WM_CLOSE);
}

CUIControl* CUIXmlSkinWindow::FindControl(const WCHAR* name) {
    return m_manager.FindControlByName(name);
}

void CUIXmlSkinWindow::SetControlVisible(const WCHAR* name, bool visible, bool temporary) {
    if (CUIControl* c = FindControl(name)) c->SetVisible(visible, temporary);
}

bool CUIXmlSkinWindow::IsControlVisible(const WCHAR* name) {
    CUIControl* c = FindControl(name);
    return c && c->IsVisible();
}

void CUIXmlSkinWindow::SetControlText(const WCHAR* name, const WCHAR* text, bool alsoToolTip) {
    CUIControl* c = FindControl(name);
    if (!c) return;
    c->SetText(text);
    if (alsoToolTip) c->SetToolTip(text);
}

CStdString CUIXmlSkinWindow::GetControlText(const WCHAR* name) {
    CUIControl* c = FindControl(name);
    // A missing control and one without text give the same empty string.
    return c ? c->GetText() : CStdString();
}

void CUIXmlSkinWindow::SetControlPos(const WCHAR* name, const RECT& rc) {
    if (CUIControl* c = FindControl(name)) c->SetPos(rc);
}

UIRect CUIXmlSkinWindow::GetControlPos(const WCHAR* name) {
    CUIControl* c = FindControl(name);
    return c ? c->GetPos() : UIRect();
}

// The finders' casts rest on this exact comparison; a control that reports another name is not
// found, even if its class derives from the wanted one.
CUIControl* CUIXmlSkinWindow::FindOfClass(const WCHAR* name, const WCHAR* className) {
    CUIControl* c = FindControl(name);
    return c && CStdString(c->GetClassName()) == className ? c : nullptr;
}

CUILabel* CUIXmlSkinWindow::FindLabel(const WCHAR* name) {
    return static_cast<CUILabel*>(FindOfClass(name, u"LabelPanelUI"));
}

CUIFixedHeightLabel* CUIXmlSkinWindow::FindFixedHeightLabel(const WCHAR* name) {
    return static_cast<CUIFixedHeightLabel*>(FindOfClass(name, u"LabelFixedHeightUI"));
}

CUIButton* CUIXmlSkinWindow::FindButton(const WCHAR* name) {
    // The extended button shares the class name but is no CUIButton; only buttons answer
    // "UIChecked".
    CUIControl* c = FindOfClass(name, u"ButtonUI");
    return c && c->GetInterfaceByName(u"UIChecked") ? static_cast<CUIButton*>(c) : nullptr;
}

CUIImageTextLabel* CUIXmlSkinWindow::FindImageTextLabel(const WCHAR* name) {
    return static_cast<CUIImageTextLabel*>(FindOfClass(name, u"ImageTextLabelUI"));
}

CUIImage* CUIXmlSkinWindow::FindImage(const WCHAR* name) {
    return static_cast<CUIImage*>(FindOfClass(name, u"ImageUI"));
}

CUIColorButton* CUIXmlSkinWindow::FindColorButton(const WCHAR* name) {
    return static_cast<CUIColorButton*>(FindOfClass(name, u"ColorButtonUI"));
}

CUIGroup* CUIXmlSkinWindow::FindGroup(const WCHAR* name) {
    return static_cast<CUIGroup*>(FindOfClass(name, u"GroupUI"));
}

CUISliderctrl* CUIXmlSkinWindow::FindSlider(const WCHAR* name) {
    return static_cast<CUISliderctrl*>(FindOfClass(name, u"SliderCtrlUI"));
}

void CUIXmlSkinWindow::ClearBackground() {
    if (CUIDialogLayout* root = DialogRoot(m_manager)) root->ClearBackgroundImages();
}

void CUIXmlSkinWindow::RefreshAppearance() {
    if (!m_hWnd) return;
    if (CanUseLayered())
        UpdateLayered();
    else
        SetRegionFromRoot();
}

void CUIXmlSkinWindow::UpdateLayered() {
    const LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
    // Windows takes a layered update only for a window with this style, so it goes on first.
    if (!(ex & WS_EX_LAYERED)) SetWindowLongW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    if (m_manager.IsUpdateLayered(true)) m_manager.UpdateLayeredWindow();
}

void CUIXmlSkinWindow::SetRegionFromRoot() {
    CUIDialogLayout* root = DialogRoot(m_manager);
    if (!root) return;
    // A null region leaves the window's present shape; otherwise Windows owns the region once it
    // is set, so it is not deleted here.
    if (HRGN region = root->BuildMaskRegion()) SetWindowRgn(m_hWnd, region, TRUE);
}
