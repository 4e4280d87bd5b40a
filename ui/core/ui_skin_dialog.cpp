/*
 * Hosts a tree of drawn controls inside an MFC dialog. OnInitDialog builds the root layout and
 * ties it to the manager; from then on WindowProc offers messages to the manager first and CDialog
 * gets what it leaves. A separate shadow window trails the dialog, realigned by the size, move and
 * show handlers. The dialog's outline comes from layered drawing on true-colour displays or else
 * from a window region, and a display change switches between the two. OnDestroy drops the root
 * pointer, so later control lookups find nothing.
 */
#include "ui/core/ui_skin_dialog.h"

#include "platform/gdi/region.h"
#include "platform/windows/input.h"
#include "ui/core/ui_dpi.h"

BEGIN_MESSAGE_MAP(CSkinDialog, CDialog)
ON_WM_DESTROY()
ON_WM_CLOSE()
ON_MESSAGE(kMsgFocusControl, OnFocusControlMessage)
ON_WM_SHOWWINDOW()
ON_WM_NCHITTEST()
ON_WM_WINDOWPOSCHANGED()
ON_MESSAGE(WM_DISPLAYCHANGE, OnDisplayChange)
ON_MESSAGE(WM_HELP, OnHelpMessage)
END_MESSAGE_MAP()

CSkinDialog::CSkinDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
    InitializeCriticalSection(&m_lock);
}

CSkinDialog::CSkinDialog() {
    InitializeCriticalSection(&m_lock);
}

// Covers a dialog whose shadow was never closed by OnClose or OnDestroy.
CSkinDialog::~CSkinDialog() {
    CloseShadow();
    DeleteCriticalSection(&m_lock);
}

void CSkinDialog::SetControlAnchor(CUIControl* control, int flags) {
    if (control && m_pRoot) m_pRoot->SetAnchor(control, flags);
}

void CSkinDialog::RemoveControlAnchor(CUIControl* control) {
    if (control && m_pRoot) m_pRoot->RemoveAnchor(control);
}

// Child windows are ruled out, so they take the region path in OnDisplayChange whatever the colour
// depth.
bool CSkinDialog::CanUseLayered() {
    return m_hWnd && IsWindow(m_hWnd) && !(GetStyle() & WS_CHILD) && IsTrueColorDisplay();
}

bool CSkinDialog::HasVisibleStyle() {
    return m_hWnd && IsWindow(m_hWnd) && (GetStyle() & WS_VISIBLE);
}

// The manager needs the window handle before it gets the root. The root is never deleted in this
// class; OnDestroy only forgets the pointer.
BOOL CSkinDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CUIManager::SetInstanceHandle(AfxGetInstanceHandle());
    m_pRoot = new CUIDialogLayout;
    m_manager.BindWindow(m_hWnd);
    m_manager.AttachRoot(m_pRoot);
    m_manager.AddListener(this);
    return TRUE;
}

LRESULT CSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Until OnInitDialog binds the window, messages go straight to CDialog.
    if (m_manager.GetPaintWindow() && m_manager.HandleWindowMessage(message, wParam, lParam, result))
        return result;
    return CDialog::WindowProc(message, wParam, lParam);
}

// CDialog's own translation treats arrows, Enter and Escape as dialog navigation and may swallow
// them, so the manager is shown these keys beforehand. Its answer is ignored and CDialog still
// gets the key, so Escape can both reach a control and cancel the dialog.
BOOL CSkinDialog::PreTranslateMessage(MSG* msg) {
    const bool navKey = msg->message == WM_KEYDOWN &&
                        (msg->wParam == VK_LEFT || msg->wParam == VK_RIGHT || msg->wParam == VK_UP ||
                         msg->wParam == VK_DOWN || msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) &&
                        ::GetActiveWindow() == m_hWnd;
    // Only characters aimed at the dialog itself count; those typed into a child window such as an
    // edit box take the general path below.
    const bool ownChar = msg->message == WM_CHAR && ::GetFocus() == m_hWnd;
    if (navKey || ownChar) {
        LRESULT ignored = 0;
        m_manager.HandleWindowMessage(msg->message, msg->wParam, msg->lParam, ignored);
        return CDialog::PreTranslateMessage(msg);
    }
    if (CUIManager::PreTranslateForAll(msg)) return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

void CSkinDialog::AddBackgroundImage(const UIImageDrawInfo& info, const RECT& dest, int refPos,
                                     int drawStyle) {
    if (!m_pRoot) return;
    m_pRoot->AddBackgroundImage(info, dest, refPos, drawStyle);
    // The last image added wins: its shadow widths replace the earlier margins, which
    // UpdateWindowRegion uses when called without an image.
    m_rcRegionMargins = RECT{info.nShadowLeft, info.nShadowTop, info.nShadowRight, info.nShadowBottom};
}

void CSkinDialog::ClearBackgroundImages() {
    if (m_pRoot) m_pRoot->ClearBackgroundImages();
    m_rcRegionMargins = RECT{0, 0, 0, 0};
}

bool CSkinDialog::SetBackgroundRect(GpBitmap* image, const RECT& rc) {
    return m_pRoot && m_pRoot->SetBackgroundRect(image, rc);
}

void CSkinDialog::UpdateLayered(int alpha, bool rebuild) {
    const DWORD ex = GetExStyle();
    // The style has to be on before the update, since the system refuses layered updates for a
    // window without it.
    if (!(ex & WS_EX_LAYERED)) ModifyStyleEx(0, WS_EX_LAYERED);
    m_manager.UpdateLayeredWindow(nullptr, alpha, rebuild);
}

void CSkinDialog::SetShadowImage(const UIImageDrawInfo& info) {
    // Kept, so that a shadow made after the images were loaded gets it too.
    m_shadowImage = info;
    if (m_pShadow) m_pShadow->SetImage(info);
}

// Null means no new shadow was made, which includes the case where one already exists.
HWND CSkinDialog::CreateShadow() {
    if (m_pShadow || !(GetStyle() & WS_POPUP) || !IsTrueColorDisplay()) return nullptr;
    m_pShadow = new CUIShadowWnd;
    if (!m_pShadow->Create(m_hWnd, RECT{0, 0, 250, 250})) {
        delete m_pShadow;
        m_pShadow = nullptr;
        return nullptr;
    }
    if (m_shadowImage.pImage) m_pShadow->SetImage(m_shadowImage);
    // Placed at once: a dialog already at its size and place sends no move or size again.
    PlaceShadow(true, true);
    if (IsWindowVisible()) ::ShowWindow(m_pShadow->GetHWND(), SW_SHOWNOACTIVATE);
    return m_pShadow->GetHWND();
}

// The shadow is the window rectangle grown by the margins. With margins of 10, a 300 by 200 dialog
// at (100, 100) gets a 320 by 220 shadow at (90, 90).
void CSkinDialog::PlaceShadow(bool move, bool size) {
    if (!m_pShadow || !m_pShadow->GetHWND() || !IsWindow(m_pShadow->GetHWND())) return;
    RECT wr{};
    GetWindowRect(&wr);
    const RECT& m = m_rcShadowMargins;
    if (size)
        ::SetWindowPos(m_pShadow->GetHWND(), nullptr, 0, 0, wr.right - wr.left + m.left + m.right,
                       wr.bottom - wr.top + m.top + m.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (move)
        ::SetWindowPos(m_pShadow->GetHWND(), nullptr, wr.left - m.left, wr.top - m.top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_pShadow->RefreshLayered();
}

void CSkinDialog::OnSize(UINT, int, int) {
    PlaceShadow(false, true);
}

void CSkinDialog::OnMove(int, int) {
    PlaceShadow(true, false);
}

void CSkinDialog::OnWindowPosChanged(WINDOWPOS* pos) {
    // Default handling is what sends WM_SIZE and WM_MOVE out of this message.
    Default();
    if (pos && !(pos->flags & SWP_NOMOVE)) PlaceShadow(true, false);
}

// A visible dialog gets a posted request, handled after the current message. A hidden one keeps
// the id until OnShowWindow, and the manager is told the control as well.
void CSkinDialog::SetDefaultFocus(int id) {
    if (IsWindowVisible()) {
        m_nPendingFocus = 0;
        PostMessage(kMsgFocusControl, static_cast<WPARAM>(id));
        return;
    }
    m_nPendingFocus = id;
    m_manager.SetPendingFocus(FindControlById(id));
}

void CSkinDialog::OnShowWindow(BOOL show, UINT status) {
    (void)status;
    Default();
    // Only a change from hidden to shown posts the request, and clearing the id keeps a later show
    // from moving the focus again.
    if (show && m_bHidden && m_nPendingFocus) {
        PostMessage(kMsgFocusControl, static_cast<WPARAM>(m_nPendingFocus));
        m_nPendingFocus = 0;
    }
    m_bHidden = !show;
    if (m_pShadow && m_pShadow->GetHWND()) ::ShowWindow(m_pShadow->GetHWND(), show ? SW_SHOW : SW_HIDE);
}

LRESULT CSkinDialog::OnFocusControlMessage(WPARAM wParam, LPARAM) {
    const int id = static_cast<int>(wParam);
    if (id == 0) return 0;
    // The id is looked up on delivery, so a control that has gone meanwhile is skipped.
    if (CUIControl* c = FindControlById(id)) c->SetFocus();
    m_manager.SetPendingFocus(nullptr);
    return 0;
}

// Answering HTCAPTION lets the system drag the dialog by its drawn caption. Right and bottom edges
// are exclusive, so an empty caption matches no point.
LRESULT CSkinDialog::OnNcHitTest(CPoint pt) {
    RECT caption{};
    GetCaptionRect(caption);
    POINT a{caption.left, caption.top}, b{caption.right, caption.bottom};
    ClientToScreen(&a);
    ClientToScreen(&b);
    if (pt.x >= a.x && pt.x < b.x && pt.y >= a.y && pt.y < b.y) return HTCAPTION;
    if (!(GetStyle() & WS_POPUP)) {
        RECT client{};
        GetClientRect(&client);
        POINT p = pt;
        ScreenToClient(&p);
        // In a dialog that is not a popup, the left and right strips pass the mouse to the window
        // underneath. If the strip were 4 wide in a 200 wide client, x 0 to 3 and 196 to 199 would
        // pass through.
        if (p.x < client.left + kChildEdgeTransparent || p.x >= client.right - kChildEdgeTransparent)
            return HTTRANSPARENT;
    }
    return Default();
}

// With an image, starts from the full client rectangle and subtracts pixels whose alpha is below
// the threshold, or, for 24-bit images, those equal to the colour key. Other formats return false.
// Without an image, the stored margins shape the region. A false return leaves the current region
// as it was.
bool CSkinDialog::UpdateWindowRegion(GpBitmap* image, COLORREF colorKey, int alphaThreshold) {
    RECT client{};
    GetClientRect(&client);
    if (image) {
        PixelFormat format = 0;
        UINT w = 0, h = 0;
        if (GdipGetImagePixelFormat(image, &format) != Ok) return false;
        const bool alpha = format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB;
        if (!alpha && format != PixelFormat24bppRGB) return false;
        GdipGetImageWidth(image, &w);
        GdipGetImageHeight(image, &h);
        HRGN rgn = CreateRectRgn(client.left, client.top, client.right, client.bottom);
        // Each row's cut pixels go out as runs: the same region as pixel by pixel.
        for (INT y = 0; y < static_cast<INT>(h); ++y) {
            INT start = -1;
            // Runs one column past the image so that a run touching the right edge is closed too.
            // Cut pixels 3, 4 and 5 set start to 3, and x = 6 subtracts the span from 3 to 6, end
            // excluded.
            for (INT x = 0; x <= static_cast<INT>(w); ++x) {
                bool cut = false;
                if (x < static_cast<INT>(w)) {
                    ARGB c = 0;
                    GdipBitmapGetPixel(image, x, y, &c);
                    cut = alpha ? static_cast<int>(c >> 24) < alphaThreshold
                                : RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF) == colorKey;
                }
                if (cut && start < 0) start = x;
                if (!cut && start >= 0) {
                    HRGN run = CreateRectRgn(start, y, x, y + 1);
                    CombineRgn(rgn, rgn, run, RGN_DIFF);
                    DeleteObject(run);
                    start = -1;
                }
            }
        }
        // The system owns the region once it is set, so it must not be deleted here.
        SetWindowRgn(m_hWnd, rgn, TRUE);
        return true;
    }
    const RECT& m = m_rcRegionMargins;
    if (m.left == 0 && m.top == 0 && m.right == 0 && m.bottom == 0) return false;
    const int width = client.right - client.left, height = client.bottom - client.top;
    // A 300 by 200 client with margins of 10 gives the corners (10, 10), (10, 190), (290, 190) and
    // (290, 10).
    const POINT pts[4] = {{m.left, m.top},
                          {m.left, height - m.bottom},
                          {width - m.right, height - m.bottom},
                          {width - m.right, m.top}};
    SetWindowRgn(m_hWnd, CreatePolygonRgn(pts, 4, WINDING), TRUE);
    return true;
}

LRESULT CSkinDialog::OnDisplayChange(WPARAM, LPARAM) {
    // Comes first so that CanUseLayered judges the new colour depth.
    ResetDisplayDepthCache();
    if (CanUseLayered()) {
        RECT client{};
        GetClientRect(&client);
        // Replaces any cut shape left from region mode, which would otherwise clip the layered
        // picture.
        SetWindowRgn(m_hWnd, CreateRectRgn(client.left, client.top, client.right, client.bottom), TRUE);
        if (!(GetExStyle() & WS_EX_LAYERED)) ModifyStyleEx(0, WS_EX_LAYERED);
        m_manager.UpdateLayeredWindow(nullptr, -1, false);
        m_manager.ResetLayeredState();
    } else {
        if (GetExStyle() & WS_EX_LAYERED) {
            ModifyStyleEx(WS_EX_LAYERED, 0);
            m_manager.ResetLayeredState();
        }
        // Without an image only the margins matter; the colour key and threshold go unused.
        UpdateWindowRegion(nullptr, 0, 200);
    }
    return Default();
}

// Reached from OnClose, OnDestroy and the destructor; clearing the pointer turns repeated calls
// into no-ops.
void CSkinDialog::CloseShadow() {
    if (!m_pShadow) return;
    if (m_pShadow->GetHWND()) m_pShadow->Close();
    delete m_pShadow;
    m_pShadow = nullptr;
}

void CSkinDialog::OnClose() {
    CloseShadow();
    Default();
}

void CSkinDialog::OnDestroy() {
    // Cleared before the manager is taken apart, so FindControlById and SetRootPos do nothing from
    // here on.
    m_pRoot = nullptr;
    m_groups.clear();
    m_manager.RemoveListener(this);
    m_manager.Detach();
    m_manager.AttachRoot(nullptr);
    CloseShadow();
    Default();
}

CUIControl* CSkinDialog::FindControlById(int id) {
    CritSecLock lock(m_lock);
    if (!m_pRoot) return nullptr;
    return m_manager.FindControlById(id);
}

void CSkinDialog::SetRootPos(const RECT& rc) {
    CritSecLock lock(m_lock);
    if (m_pRoot) m_pRoot->SetPos(rc);
}
