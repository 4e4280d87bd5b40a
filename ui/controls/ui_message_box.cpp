/*
 * Builds and runs a modal popup sized to its text and returns a standard result code. The calls
 * that show a box end in RunMessageBox, which creates a CMessageBoxWnd, calls Setup, runs the
 * modal loop, reads the result and deletes the box. Creating the window sends WM_CREATE, where
 * Build measures the text and adds the controls; a button click then reaches Notify, which stores
 * the code and closes. Fonts, images and captions come from one shared look, so set them before a
 * box is built; open boxes can later take new images only.
 */
#include "ui/controls/ui_message_box.h"

#include <algorithm>
#include <new>

#include "foundation/app/app_services.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_message_box_icon.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_render.h"

namespace {

// Design pixels of the box (times the display scale).
constexpr double kMargin = 24;     // around the content
constexpr double kTitleBand = 48;  // the title row
constexpr double kButtonWidth = 88;
constexpr double kButtonHeight = 32;
constexpr double kButtonGap = 16;
constexpr double kEdgeLeft = 10, kEdgeRight = 10, kEdgeTop = 6, kEdgeBottom = 14;  // the frame's shadow
constexpr double kTitleX = 24, kTitleY = 12, kTitleHeight = 24;
constexpr double kContentTop = 72;  // icon and text start below the title band
constexpr double kTextMaxWidth = 412, kTextMaxHeight = 246;
constexpr double kTextSlack = 30;      // added to the measured text width
constexpr double kCreateSize = 250;    // the window's size before it measures its text
constexpr double kBackgroundTop = 70;  // the nine-grid's top row: title band and its rule
constexpr double kDragBottom = 48 + 26;
constexpr double kDragRightCut = 50;  // the close button's corner never drags

// What a box takes from the process rather than from its caller. The font arrays run normal,
// focus, push, disable, as SetStateFonts expects them.
struct MessageBoxLook {
    UIFontInfo title;
    UIFontInfo text;
    UIFontInfo okFonts[4];
    UIFontInfo cancelFonts[4];
    UIImageDrawInfo background;
    UIImageDrawInfo closeImage;
    UIImageDrawInfo closeIcon;
    UIImageDrawInfo okImage;
    UIImageDrawInfo cancelImage;
    CStdString okCaption{u"确定"};
    CStdString cancelCaption{u"取消"};
    CStdString yesCaption{u"是"};
    CStdString noCaption{u"否"};
};

MessageBoxLook& Look() {
    static MessageBoxLook look;
    return look;
}

float Scale() {
    return CUIDpiScale::GetInstance().GetScale();
}
// Design pixels times the scale, truncated once.
int S(double v) {
    // Cut, not rounded: at scale 1.25 a height of 246 is 307.5 and gives 307.
    return static_cast<int>(v * Scale());
}

// Sends Escape to a window that holds the mouse, which would keep it while the box runs.
void ReleaseMouseCapture() {
    if (HWND capturing = GetCapture()) {
        // Capture is dropped before Escape is sent, and SendMessageW returns only after the window
        // has handled the key.
        ReleaseCapture();
        SendMessageW(capturing, WM_KEYDOWN, VK_ESCAPE, 0);
    }
}

// Adapts RunMessageBox to the services' handler signature; `extra` carries the owner override as
// an integer.
int ServicesMessageBox(HWND owner, const WString& text, const WString& caption, UINT style, UINT_PTR extra) {
    return RunMessageBox(owner, text.c_str(), caption.c_str(), style, reinterpret_cast<HWND>(extra));
}

}  // namespace

// ---- the box ------------------------------------------------------------------------------

CMessageBoxWnd::~CMessageBoxWnd() {
    // The window goes before the bitmap, which its icon control still shows. OnAfterDestroy nulls
    // m_hIcon after freeing it, so the icon is not destroyed twice.
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    if (m_pIconBitmap) GdipDisposeImage(m_pIconBitmap);
    if (m_hIcon) DestroyMessageBoxIcon(m_hIcon);
}

// The low four bits of the style are the button kind: style 0x34 has kind 4 and answers IDNO.
// Kinds other than 0, 1 and 4 answer 0, though Build gives them an OK button.
int CMessageBoxWnd::DefaultResult(UINT style) {
    switch (style & 0xF) {
        case 0:
            return IDOK;
        case 1:
            return IDCANCEL;
        case 4:
            return IDNO;
        default:
            return 0;
    }
}

bool CMessageBoxWnd::Setup(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style,
                           HWND ownerOverride) {
    // Filled before CreateInRect, because Build runs inside that call and reads the text, caption
    // and style.
    m_hOwnerWnd = owner;
    m_sText = text ? text : u"";
    m_sCaption = caption ? caption : u"";
    m_uStyle = style;
    m_hIcon = nullptr;
    m_nResult = 0;
    SetOwner(ownerOverride);
    // A provisional square at the owner's client origin, or at 0, 0 without an owner; Build
    // resizes and centres the window.
    POINT corners[2] = {{0, 0}, {S(kCreateSize), S(kCreateSize)}};
    if (owner) {
        ClientToScreen(owner, &corners[0]);
        ClientToScreen(owner, &corners[1]);
    }
    DWORD exStyle = WS_EX_WINDOWEDGE | ((style & kMessageBoxTopmost) ? WS_EX_TOPMOST : 0);
    if (!CreateInRect(owner, u"", WS_POPUP, exStyle,
                      RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y}))
        return false;
    ::ShowWindow(m_hWnd, SW_SHOW);
    // The owner's caption stays active while its box is in front.
    if (owner) ::SendMessageW(owner, WM_NCACTIVATE, TRUE, 0);
    return true;
}

// `first` selects the OK look whatever the button means, so Yes gets it too. `name` must stay "ok"
// or "cancel", since RefreshSkin finds the buttons by it.
void CMessageBoxWnd::AddButton(int id, const WCHAR* name, const UIRect& rc, const WCHAR* caption,
                               bool first) {
    const MessageBoxLook& look = Look();
    auto* button = new CUIButton;
    m_pRoot->Add(button);
    button->SetPos(rc);
    button->SetId(id);
    button->SetName(name);
    button->SetImageInfo(first ? look.okImage : look.cancelImage);
    const UIFontInfo* fonts = first ? look.okFonts : look.cancelFonts;
    button->SetStateFonts(fonts[0], fonts[1], fonts[2], fonts[3]);
    button->SetText(caption);
}

void CMessageBoxWnd::ApplyBackground() {
    UIImageDrawInfo& background = Look().background;
    // Written on every call, because SetMessageBoxBackground may have replaced the whole record.
    // At scale 1.5 the top row is 105.
    background.fScale = Scale();
    background.nStyleTop = S(kBackgroundTop);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // Without the clear, each skin refresh would stack another background on the root.
    m_pRoot->ClearBackgroundImages();
    m_pRoot->AddBackgroundImage(background, client, UIREF_LEFT | UIREF_TOP | UIREF_RIGHT | UIREF_BOTTOM,
                                UIBK_STYLEBOX);
    m_pRoot->SetPos(client);
}

void CMessageBoxWnd::ApplyCloseImages() {
    auto* close = static_cast<CUIButton*>(m_manager.FindControlById(kMessageBoxClose));
    if (!close || CStdString(close->GetClassName()) != u"ButtonUI") return;
    close->SetImageInfo(Look().closeImage);
    close->SetIcon(Look().closeIcon, UIDRAW_CENTER);
}

void CMessageBoxWnd::Build() {
    const MessageBoxLook& look = Look();
    const float s = Scale();
    m_manager.BindWindow(m_hWnd);
    m_pRoot = new CUIDialogLayout;
    m_manager.AttachRoot(m_pRoot);
    m_manager.AddListener(this);

    // DT_CALCRECT draws nothing; it writes the measured size back into this rectangle.
    RECT measured{0, 0, S(kTextMaxWidth), S(kTextMaxHeight)};
    UIRender::DrawTextWithFont(m_manager.GetHostDC(), measured, m_sText, look.text, DT_CALCRECT, true,
                               &m_manager);
    const int tw = (measured.right - measured.left) + S(kTextSlack);
    const int th = measured.bottom - measured.top;

    // Set before a click can arrive, so a box closed without its buttons already holds its answer.
    m_nResult = DefaultResult(m_uStyle);

    m_hIcon = ExtractMessageBoxIcon(m_uStyle);
    if (m_hIcon) m_pIconBitmap = UIRender::IconToBitmap(m_hIcon);
    UINT iw = 0, ih = 0;
    if (m_pIconBitmap) {
        GdipGetImageWidth(m_pIconBitmap, &iw);
        GdipGetImageHeight(m_pIconBitmap, &ih);
    }

    // Three margins plus text and icon, but at least two buttons and three margins. At scale 1, tw
    // 200 and a 32 pixel icon give 72 + 200 + 32 = 304 against 248, so cw is 304 and W is 324.
    const int cw = std::max(static_cast<int>(3 * kMargin * s + tw + iw),
                            static_cast<int>(2 * kButtonWidth * s + 3 * kMargin * s));
    // The taller of icon and text decides: with th 20 and that icon, 72 + 48 + 32 + 32 = 184, and
    // H is 204.
    const int ch = std::max(static_cast<int>(3 * kMargin * s + kTitleBand * s + kButtonHeight * s + ih),
                            static_cast<int>(3 * kMargin * s + kTitleBand * s + kButtonHeight * s + th));
    const int W = static_cast<int>(kEdgeLeft * s + cw + kEdgeRight * s);
    const int H = static_cast<int>(kEdgeTop * s + ch + kEdgeBottom * s);
    SetWindowPos(m_hWnd, nullptr, 0, 0, W, H, SWP_NOMOVE | SWP_NOZORDER);
    // Centring follows the resize, because it depends on the new size.
    CenterWindow(true);

    m_pRoot->SetPos(UIRect(0, 0, W, H));
    ApplyBackground();

    // The content area inside the shadow edges; R and B are its right and bottom. In the example
    // it spans 10, 6 to 314, 190.
    const int x0 = S(kEdgeLeft), y0 = S(kEdgeTop), R = x0 + cw, B = y0 + ch;
    auto* title = new CUILabel;
    m_pRoot->Add(title);
    title->SetPos(UIRect(x0 + S(kTitleX), y0 + S(kTitleY), R - S(60), y0 + S(kTitleY) + S(kTitleHeight)));
    title->SetId(kMessageBoxTitle);
    title->SetName(u"2");
    title->SetTextFormat(DT_VCENTER);
    title->SetFont(look.title);
    title->SetText(m_sCaption);
    SetWindowTextW(m_hWnd, m_sCaption);

    auto* close = new CUIButton;
    m_pRoot->Add(close);
    close->SetPos(UIRect(R - S(40), y0 + S(12), R - S(16), y0 + S(36)));
    close->SetId(kMessageBoxClose);
    close->SetName(u"0");
    ApplyCloseImages();

    if (m_pIconBitmap) {
        auto* icon = new CUIImage;
        m_pRoot->Add(icon);
        const int left = x0 + S(24), top = y0 + S(kContentTop);
        icon->SetPos(UIRect(left, top, left + static_cast<int>(iw), top + static_cast<int>(ih)));
        icon->SetId(kMessageBoxIcon);
        icon->SetName(u"3");
        icon->SetImage(m_pIconBitmap);  // the box keeps it until the window is gone
    }

    auto* body = new CUILabel;
    m_pRoot->Add(body);
    // Margin, icon and margin precede the text: 24 + (24 + 10 + 32) = 90 in the example. It ends
    // at 290, one margin before R.
    const double textLeft = 24 * s + (S(24) + x0 + static_cast<int>(iw));
    body->SetPos(UIRect(static_cast<int>(textLeft), y0 + S(kContentTop), static_cast<int>(textLeft + tw),
                        y0 + S(kContentTop) + S(2) + th));
    body->SetId(kMessageBoxText);
    body->SetName(u"4");
    body->SetTextFormat(0);
    body->SetFont(look.text);
    body->SetText(m_sText);

    const int bw = S(kButtonWidth), bh = S(kButtonHeight), gap = S(kButtonGap);
    const int top = static_cast<int>(B - 24 * s - 32 * s);
    const UINT kind = m_uStyle & 0xF;
    if (kind == 1 || kind == 4) {
        // Both buttons and their gap are centred as a block. For cw 304 the start is (304 - 176 -
        // 16) / 2 = 56, so the buttons span 66 to 154 and 170 to 258.
        const int start = (cw - 2 * bw - gap) / 2;
        const bool yesNo = kind == 4;
        AddButton(yesNo ? kMessageBoxYes : kMessageBoxOk, u"ok",
                  UIRect(x0 + start, top, x0 + start + bw, top + bh),
                  yesNo ? look.yesCaption : look.okCaption, true);
        const int second = x0 + start + bw + gap;
        AddButton(yesNo ? kMessageBoxNo : kMessageBoxCancel, u"cancel",
                  UIRect(second, top, second + bw, top + bh), yesNo ? look.noCaption : look.cancelCaption,
                  false);
    } else {
        const int left = x0 + (cw - bw) / 2;
        AddButton(kMessageBoxOk, u"ok", UIRect(left, top, left + bw, top + bh), look.okCaption, true);
    }
    m_manager.ClearNameTable();
    // Comes last, because it needs the finished controls and the final client size.
    ApplyAppearance();
}

void CMessageBoxWnd::ApplyAppearance() {
    if (!m_hWnd) return;
    if (IsTrueColorDisplay()) {
        const LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
        if (!(ex & WS_EX_LAYERED)) SetWindowLongW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        m_manager.UpdateLayeredWindow(nullptr, -1, false);
        return;
    }
    RECT client{};
    GetClientRect(m_hWnd, &client);
    const float s = Scale();
    // Cuts off the shadow edges: a client area of 324 by 204 at scale 1 keeps 10, 6 to 314, 190,
    // the content area of Build.
    const LONG l = static_cast<LONG>(kEdgeLeft * s), t = static_cast<LONG>(kEdgeTop * s);
    const LONG r = static_cast<LONG>(client.right - kEdgeRight * s),
               b = static_cast<LONG>(client.bottom - kEdgeBottom * s);
    POINT points[4] = {{l, t}, {l, b}, {r, b}, {r, t}};
    HRGN region = CreatePolygonRgn(points, 4, WINDING);
    // After a successful call the system owns the region, so only a failed one deletes it.
    if (region && !SetWindowRgn(m_hWnd, region, TRUE)) DeleteObject(region);
}

// Swaps images on the existing controls and leaves m_nResult alone. A null root means Build has
// not run yet.
void CMessageBoxWnd::RefreshSkin() {
    if (!m_pRoot) return;
    ApplyBackground();
    ApplyCloseImages();
    if (auto* ok = static_cast<CUIButton*>(m_manager.FindControlByName(u"ok")))
        ok->SetImageInfo(Look().okImage);
    if (auto* cancel = static_cast<CUIButton*>(m_manager.FindControlByName(u"cancel")))
        cancel->SetImageInfo(Look().cancelImage);
    m_manager.Invalidate();
    ApplyAppearance();
}

// The result is stored before Close, because RunMessageBox reads it after the modal loop. Clicks
// on other controls leave the box open.
void CMessageBoxWnd::Notify(UINotification& msg) {
    if (msg.Type != UINOTIFY_CLICK || !msg.pSender) return;
    switch (msg.pSender->GetId()) {
        case kMessageBoxOk:
            m_nResult = IDOK;
            break;
        case kMessageBoxCancel:
            m_nResult = IDCANCEL;
            break;
        case kMessageBoxYes:
            m_nResult = IDYES;
            break;
        case kMessageBoxNo:
            m_nResult = IDNO;
            break;
        // A yes/no box can therefore answer IDCANCEL as well, although its default is IDNO.
        case kMessageBoxClose:
            m_nResult = IDCANCEL;
            break;
        default:
            return;
    }
    Close();
}

LRESULT CMessageBoxWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            Build();
            return 0;
        case WM_NCHITTEST: {
            // Screen coordinates are signed: left of the primary monitor a low word of 0xFFF6
            // means -10, which the cast to short keeps.
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(m_hWnd, &pt);
            RECT client{};
            GetClientRect(m_hWnd, &client);
            // At scale 1 a client width of 324 gives a strip 274 wide and 74 high, ending where
            // the close button starts.
            const RECT drag{0, 0, client.right - S(kDragRightCut), S(kDragBottom)};
            CUIControl* hit = m_manager.FindControlAt(pt);
            // Reported as caption, a press on a button would start a window drag instead of a
            // click.
            if (hit && CStdString(hit->GetClassName()) == u"ButtonUI") return HTCLIENT;
            return PtInRect(&drag, pt) ? HTCAPTION : HTCLIENT;
        }
        case WM_SHOWWINDOW:
            if (wParam) ApplyAppearance();
            break;
        case kMsgRefreshMessageBoxSkin:
            RefreshSkin();
            break;
        case WM_DESTROY:
            m_manager.RemoveListener(this);
            break;
        default:
            break;
    }
    LRESULT result = 0;
    if (m_manager.HandleWindowMessage(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

// Nulling m_hIcon makes the destructor skip it; m_pIconBitmap stays until then.
void CMessageBoxWnd::OnAfterDestroy(HWND) {
    m_manager.Detach();
    if (m_hIcon) DestroyMessageBoxIcon(m_hIcon);
    m_hIcon = nullptr;
}

// ---- entry points -------------------------------------------------------------------------

int RunMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style, HWND ownerOverride) {
    // The box is owned here until the delete below, so its result is copied out first.
    auto* box = new (std::nothrow) CMessageBoxWnd;
    // A box that cannot be shown answers as one closed without a button.
    if (!box) return CMessageBoxWnd::DefaultResult(style);
    int result = CMessageBoxWnd::DefaultResult(style);
    if (box->Setup(owner, text, caption, style, ownerOverride)) {
        box->ShowModal();
        result = box->GetResult();
    }
    delete box;
    return result;
}

int ShowMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style, HWND ownerOverride) {
    ReleaseMouseCapture();
    return RunMessageBox(owner, text, caption, style, ownerOverride);
}

int ShowMessageBoxWithButtons(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style,
                              const WCHAR* first, const WCHAR* second, HWND ownerOverride) {
    ReleaseMouseCapture();
    MessageBoxLook& look = Look();
    // Build reads captions from the shared look, so they are swapped there and put back after the
    // modal loop. Kind 1 shows both; a box with a single button shows the first.
    const CStdString savedOk = look.okCaption, savedCancel = look.cancelCaption;
    if (first) look.okCaption = first;
    if (second) look.cancelCaption = second;
    const int result = RunMessageBox(owner, text, caption, style, ownerOverride);
    look.okCaption = savedOk;
    look.cancelCaption = savedCancel;
    return result;
}

void RefreshMessageBoxSkins() {
    // Each box found is the starting point of the next search. Posting does not wait for the boxes
    // to redraw.
    for (HWND box = FindWindowExW(nullptr, nullptr, kMessageBoxWindowClass, nullptr); box;
         box = FindWindowExW(nullptr, box, kMessageBoxWindowClass, nullptr))
        PostMessageW(box, kMsgRefreshMessageBoxSkin, 0, 0);
}

// The setters only store. A new font counts from the next box on, since RefreshSkin re-applies
// images alone.
void SetMessageBoxTitleFont(const UIFontInfo& font) {
    Look().title = font;
}
void SetMessageBoxTextFont(const UIFontInfo& font) {
    Look().text = font;
}

void SetMessageBoxOkFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                          const UIFontInfo& disable) {
    UIFontInfo* f = Look().okFonts;
    f[0] = normal, f[1] = focus, f[2] = push, f[3] = disable;
}

void SetMessageBoxCancelFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                              const UIFontInfo& disable) {
    UIFontInfo* f = Look().cancelFonts;
    f[0] = normal, f[1] = focus, f[2] = push, f[3] = disable;
}

void SetMessageBoxBackground(const UIImageDrawInfo& info) {
    Look().background = info;
}
void SetMessageBoxCloseIcon(const UIImageDrawInfo& info) {
    Look().closeIcon = info;
}
void SetMessageBoxOkImage(const UIImageDrawInfo& info) {
    Look().okImage = info;
}
void SetMessageBoxCancelImage(const UIImageDrawInfo& info) {
    Look().cancelImage = info;
}
void SetMessageBoxOkCaption(const WCHAR* caption) {
    // Null blanks the caption here, whereas in ShowMessageBoxWithButtons it keeps the current one.
    Look().okCaption = caption ? caption : u"";
}

void InstallMessageBoxForServices() {
    SetMessageBoxHandler(&ServicesMessageBox);
}
