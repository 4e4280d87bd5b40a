/*
 * Shows a shadow image stretched over a whole pop-up window. The control draws the stretched image
 * once into a memory bitmap and copies from it on each paint; a new size redraws the bitmap, and a
 * new image drops it until the next paint. The window creates the control while handling
 * WM_CREATE, and on true-colour displays pushes the result out as a layered window when shown or
 * given another image.
 */
#include "ui/core/ui_shadow.h"

#include "platform/windows/input.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_render.h"

CUIShadow::CUIShadow() {
    m_image.nFrameCount = 1;
    m_image.nAlpha = 255;
    m_image.fScale = 1.0f;
}

CUIShadow::~CUIShadow() {
    FreeCache();
}

void* CUIShadow::GetInterfaceByName(const WCHAR* name) {
    if (name && WString(name) == u"Shadow") return this;
    return CUIContainer::GetInterfaceByName(name);
}

void CUIShadow::SetPos(const RECT& rc) {
    if (rc.right - rc.left == m_rcItem.right - m_rcItem.left &&
        rc.bottom - rc.top == m_rcItem.bottom - m_rcItem.top)
        return;
    m_rcItem = rc;
    BuildCache();
}

UISize CUIShadow::MeasureSize(UISize) {
    return UISize(m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top);
}

void CUIShadow::SetImage(const UIImageDrawInfo& info) {
    m_image = info;
    // FreeCache drops just the drawn copy; the bitmap that m_image points to is not released here.
    FreeCache();
    Invalidate();
}

void CUIShadow::FreeCache() {
    if (m_hMemDC) {
        // A bitmap cannot be deleted while selected into a device context, so the old object goes
        // back in first.
        SelectObject(m_hMemDC, m_hOld);
        DeleteDC(m_hMemDC);
    }
    if (m_hBitmap) DeleteObject(m_hBitmap);
    m_hMemDC = nullptr;
    m_hBitmap = nullptr;
    m_hOld = nullptr;
}

void CUIShadow::BuildCache() {
    if (!m_pManager) return;
    FreeCache();
    const int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
    HDC host = m_pManager->GetHostDC();
    if (w <= 0 || h <= 0 || !host) return;
    m_hMemDC = CreateCompatibleDC(host);
    // The bitmap is made from the host context because a fresh memory context is monochrome. A
    // failure leaves m_hMemDC null, which makes Paint try again.
    m_hBitmap = CreateCompatibleBitmap(host, w, h);
    if (!m_hMemDC || !m_hBitmap) {
        FreeCache();
        return;
    }
    m_hOld = SelectObject(m_hMemDC, m_hBitmap);
    UIRender::DrawImageFrameOnDC(m_hMemDC, 0, 0, w, h, m_image, 0, UIDRAW_STYLEBOX);
}

void CUIShadow::Paint(HDC hdc, const RECT& rcPaint) {
    RECT rc{};
    if (!IntersectRect(&rc, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, rc, clip);
    if (!m_hMemDC) BuildCache();
    // The source is offset by the control's origin: with the control at x 10 and the dirty area at
    // x 30, copying starts at column 20.
    if (m_hMemDC)
        BitBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, m_hMemDC,
               rc.left - m_rcItem.left, rc.top - m_rcItem.top, SRCCOPY);
    CUIContainer::Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

// ---- CUIShadowWnd --------------------------------------------------------------------------

CUIShadowWnd::CUIShadowWnd() {
    m_image.nFrameCount = 1;
    m_image.nAlpha = 255;
    m_image.fScale = 1.0f;
}

CUIShadowWnd::~CUIShadowWnd() {
    if (m_hWnd) DestroyWindow(m_hWnd);
}

HWND CUIShadowWnd::Create(HWND host, const RECT& rc) {
    m_hHost = host;
    RECT screen = rc;
    POINT a{rc.left, rc.top}, b{rc.right, rc.bottom};
    ClientToScreen(host, &a);
    ClientToScreen(host, &b);
    screen = RECT{a.x, a.y, b.x, b.y};
    if (!CreateInRect(host, u"", WS_POPUP | WS_DISABLED,
                      WS_EX_NOACTIVATE | WS_EX_WINDOWEDGE | WS_EX_TRANSPARENT, screen))
        return nullptr;
    SendMessage(WM_NCACTIVATE, 1, 0);
    return m_hWnd;
}

void CUIShadowWnd::SetImage(const UIImageDrawInfo& info) {
    m_image = info;
    // Before the window exists the image is only stored; WM_CREATE hands it to the control.
    if (!m_pRoot) return;
    m_pRoot->SetImage(info);
    if (IsTrueColorDisplay()) RefreshLayered();
}

void CUIShadowWnd::RefreshLayered() {
    if (!m_hWnd) return;
    const LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
    // The layered style must be in place before UpdateLayeredWindow can work.
    if (!(ex & WS_EX_LAYERED)) SetWindowLongW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    m_manager.UpdateLayeredWindow(nullptr, -1, false);
}

LRESULT CUIShadowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        m_manager.BindWindow(m_hWnd);
        EnableWindow(m_hWnd, FALSE);
        m_pRoot = new CUIShadow;
        m_pRoot->SetImage(m_image);
        m_manager.AttachRoot(m_pRoot);
    } else if (msg == WM_NCHITTEST) {
        return HTCLIENT;
    } else if (msg == WM_SHOWWINDOW && wParam && IsTrueColorDisplay()) {
        RefreshLayered();
    }
    LRESULT result = 0;
    if (m_manager.HandleWindowMessage(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}
