/*
 * Shows a modal message box that paints its own text and buttons instead of using child controls.
 * MessageBoxW fills a Box on its stack, lays it out in pixels, creates the window, installs
 * BoxProc and runs a nested message loop. BoxProc finds the Box through a thread-local pointer,
 * and Finish stores the answer there and ends the loop. The owner's top-level window is disabled
 * meanwhile, and the pointer is put back at the end so that boxes can nest. Every text passed in
 * is also kept in a mutex-guarded list for tests.
 */
#include "platform/mfc/message_box.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/gdi/draw.h"
#include "platform/gdi/text.h"
#include "platform/gdi/window_link.h"
#include "platform/mfc/dialog_manager.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"

namespace {

constexpr COLORREF kFace = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBand = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kButton = RGB(0xE1, 0xE1, 0xE1);
constexpr COLORREF kButtonBorder = RGB(0xAD, 0xAD, 0xAD);
constexpr COLORREF kFocusBorder = RGB(0x00, 0x78, 0xD7);
// Design sizes (pixels at 96 DPI).
constexpr int kMargin = 24, kButtonW = 88, kButtonH = 28, kGap = 10, kBand_ = 48, kMaxText = 360;

// The label points to a string literal and is not owned. The rectangle is in client pixels and
// stays empty until the layout step fills it.
struct Button {
    int id;
    const WCHAR* label;
    RECT rect;
};

struct Box {
    HWND hwnd = nullptr;
    WString text;
    std::vector<Button> buttons;
    size_t focus = 0;
    // What Escape, WM_CLOSE and a loop that ends early answer; 0 for button sets without a cancel
    // button.
    int cancelId = IDOK;
    int result = 0;
    bool done = false;
    HFONT font = nullptr;
    RECT textRect{};
    // Display scale in percent: 96 DPI gives 100 and 144 DPI gives 150.
    int scale100 = 100;
};

std::mutex g_mutex;
std::vector<WString>& Shown() {
    static auto* v = new std::vector<WString>();
    return *v;
}
// The innermost box on this thread, or null when none is open. It points into a MessageBoxW stack
// frame, so it must be reset before that call returns.
thread_local Box* t_box = nullptr;

int S(const Box& b, int v) {
    // Truncates to whole pixels: 28 at 150 percent gives 42.
    return v * b.scale100 / 100;
}

void Finish(Box& b, int id) {
    b.result = id;
    b.done = true;
    // The answer may arrive through a sent message, after which GetMessageW would go on waiting.
    // The posted WM_NULL wakes it so that the loop sees done.
    PostMessageW(b.hwnd, WM_NULL, 0, 0);
}

void Paint(Box& b, HDC dc) {
    RECT rc{};
    GetClientRect(b.hwnd, &rc);
    HBRUSH face = CreateSolidBrush(kFace), band = CreateSolidBrush(kBand), button = CreateSolidBrush(kButton);
    FillRect(dc, &rc, face);
    RECT bottom{rc.left, rc.bottom - S(b, kBand_), rc.right, rc.bottom};
    FillRect(dc, &bottom, band);
    HGDIOBJ oldFont = SelectObject(dc, b.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT t = b.textRect;
    // These flags match the ones used for measuring in MessageBoxW; otherwise the text could wrap
    // differently from the rectangle made for it. DT_NOPREFIX shows an ampersand as it is.
    DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &t, DT_WORDBREAK | DT_NOPREFIX);
    for (size_t i = 0; i < b.buttons.size(); ++i) {
        const Button& bt = b.buttons[i];
        HPEN pen = CreatePen(PS_SOLID, 1, i == b.focus ? kFocusBorder : kButtonBorder);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        HGDIOBJ oldBrush = SelectObject(dc, button);
        Rectangle(dc, bt.rect.left, bt.rect.top, bt.rect.right, bt.rect.bottom);
        // The old pen and brush go back first, because a GDI object must not be deleted while it
        // is selected into a DC.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(pen);
        RECT r = bt.rect;
        DrawTextW(dc, bt.label, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, oldFont);
    DeleteObject(face);
    DeleteObject(band);
    DeleteObject(button);
}

LRESULT BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages for a window other than the current box get default handling, so the code below can
    // rely on a live Box.
    Box* b = t_box != nullptr && t_box->hwnd == hwnd ? t_box : nullptr;
    if (b == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            if (HDC dc = BeginPaint(hwnd, &ps)) {
                Paint(*b, dc);
                EndPaint(hwnd, &ps);
            } else {
                // Without a DC the area is still marked valid, or WM_PAINT would keep coming back.
                ValidateRect(hwnd, nullptr);
            }
            return 0;
        }
        case WM_PRINTCLIENT:
            if (wParam != 0) Paint(*b, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            // Paint fills the whole client area, so claiming the background as erased avoids
            // flicker.
            return 1;
        case WM_KEYDOWN:
            if (wParam == VK_RETURN || wParam == VK_SPACE)
                Finish(*b, b->buttons[b->focus].id);
            else if (wParam == VK_ESCAPE)
                Finish(*b, b->cancelId);
            else if (wParam == VK_TAB || wParam == VK_RIGHT || wParam == VK_LEFT) {
                const bool back = wParam == VK_LEFT || (wParam == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000));
                const size_t n = b->buttons.size();
                // Adding n - 1 steps back without taking the unsigned index below zero: with three
                // buttons, 0 goes to (0 + 2) % 3 = 2.
                b->focus = (b->focus + (back ? n - 1 : 1)) % n;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return 0;
        case WM_LBUTTONUP: {
            // The cast to SHORT keeps the sign, so a point left of or above the client area stays
            // negative.
            const POINT p{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))),
                          static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)))};
            for (const Button& bt : b->buttons)
                if (PtInRect(&bt.rect, p)) Finish(*b, bt.id);
            return 0;
        }
        case WM_CLOSE:
            Finish(*b, b->cancelId);
            return 0;
        case WM_GETDLGCODE:
            // Makes IsDialogMessageW pass Tab, Enter and Escape through to the WM_KEYDOWN case
            // above.
            return DLGC_WANTALLKEYS;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
    Box box;
    box.text = text != nullptr ? text : u"";
    {
        // Recorded before any window is made, so the text is listed even when creation fails.
        std::lock_guard<std::mutex> lock(g_mutex);
        Shown().push_back(box.text);
    }
    box.scale100 = static_cast<int>(vesk::windows::DisplayDpi() * 100 / 96);
    // The low four bits choose the button set; a value not listed gets a single OK button.
    switch (type & 0xF) {
        case MB_OKCANCEL:
            box.buttons = {{IDOK, u"确定", {}}, {IDCANCEL, u"取消", {}}};
            box.cancelId = IDCANCEL;
            break;
        case MB_ABORTRETRYIGNORE:
            box.buttons = {{IDABORT, u"中止", {}}, {IDRETRY, u"重试", {}}, {IDIGNORE, u"忽略", {}}};
            box.cancelId = 0;
            break;
        case MB_YESNOCANCEL:
            box.buttons = {{IDYES, u"是", {}}, {IDNO, u"否", {}}, {IDCANCEL, u"取消", {}}};
            box.cancelId = IDCANCEL;
            break;
        case MB_YESNO:
            box.buttons = {{IDYES, u"是", {}}, {IDNO, u"否", {}}};
            box.cancelId = 0;
            break;
        case MB_RETRYCANCEL:
            box.buttons = {{IDRETRY, u"重试", {}}, {IDCANCEL, u"取消", {}}};
            box.cancelId = IDCANCEL;
            break;
        default:
            box.buttons = {{IDOK, u"确定", {}}};
            box.cancelId = IDOK;
            break;
    }
    // The index is limited to the buttons present: MB_DEFBUTTON3 with two buttons focuses index 1.
    box.focus = std::min<size_t>(box.buttons.size() - 1, (type & MB_DEFBUTTON3)   ? 2
                                                         : (type & MB_DEFBUTTON2) ? 1
                                                                                  : 0);
    LOGFONTW lf{};
    lf.lfHeight = -S(box, 12);
    // Five elements are the four characters and their terminating zero.
    std::copy_n(u"微软雅黑", 5, lf.lfFaceName);
    box.font = CreateFontIndirectW(&lf);

    // Layout: the text wrapped at the widest text line, then the button band.
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, box.font);
    // The right edge sets the wrapping width; DT_CALCRECT draws nothing and writes the needed size
    // back.
    RECT measure{0, 0, S(box, kMaxText), 0};
    DrawTextW(dc, box.text.c_str(), static_cast<int>(box.text.size()), &measure,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    DeleteDC(dc);
    const int n = static_cast<int>(box.buttons.size());
    const int buttonsW = n * S(box, kButtonW) + (n - 1) * S(box, kGap);
    const int width = std::max<int>(measure.right + 2 * S(box, kMargin), buttonsW + 2 * S(box, kMargin));
    const int height = measure.bottom + 2 * S(box, kMargin) + S(box, kBand_);
    box.textRect = RECT{S(box, kMargin), S(box, kMargin), S(box, kMargin) + measure.right,
                        S(box, kMargin) + measure.bottom};
    // Buttons are right-aligned with half a margin left over. At 100 percent, a width of 348 with
    // two buttons (186 pixels) starts them at 348 - 12 - 186 = 150 and 248, the last ending at
    // 336.
    int x = width - S(box, kMargin) / 2 - buttonsW;
    const int y = height - S(box, kBand_) + (S(box, kBand_) - S(box, kButtonH)) / 2;
    for (Button& bt : box.buttons) {
        bt.rect = RECT{x, y, x + S(box, kButtonW), y + S(box, kButtonH)};
        x += S(box, kButtonW) + S(box, kGap);
    }

    // The root window is used because disabling only a child owner would leave the rest of its
    // window usable.
    HWND top = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
    RECT frame{0, 0, width, height};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOPMOST);
    const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    RECT area{};
    if (top != nullptr && IsWindowVisible(top))
        GetWindowRect(top, &area);
    else
        area = vesk::windows::PrimaryWorkArea();
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, u"#32770", caption != nullptr ? caption : u"错误", style,
                                (area.left + area.right - fw) / 2, (area.top + area.bottom - fh) / 2, fw, fh,
                                top, nullptr, nullptr, nullptr);
    // Nothing but the font has been set up so far, so it is all there is to undo.
    if (hwnd == nullptr) {
        DeleteObject(box.font);
        return 0;
    }
    Box* outer = t_box;
    box.hwnd = hwnd;
    // Set before BoxProc is installed, so that its first message already finds the Box.
    t_box = &box;
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxProc));
    // Only a window that was enabled is disabled and later enabled again, so a nested box does not
    // unlock an owner that an outer box has locked.
    const bool disabled = top != nullptr && IsWindowEnabled(top);
    if (disabled) EnableWindow(top, FALSE);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetFocus(hwnd);
    MSG msg{};
    while (!box.done && IsWindow(hwnd)) {
        // The null window filter takes messages for all windows of the thread, so the others keep
        // painting while the box is open.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT was meant for an outer loop, so it is posted again with its exit code before
            // this loop ends.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The owner is enabled before the box is destroyed; a disabled window could not take the
    // activation, which would then go elsewhere.
    if (disabled && IsWindow(top)) EnableWindow(top, TRUE);
    if (top != nullptr && IsWindow(top)) SetActiveWindow(top);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    // Restored only after the window is destroyed, so BoxProc still has its Box for the final
    // messages.
    t_box = outer;
    DeleteObject(box.font);
    return box.done ? box.result : (box.cancelId != 0 ? box.cancelId : 0);
}

namespace vesk::mfc {

std::vector<WString> MessageBoxTextsForTesting() {
    // The list is copied while the lock is held, so the caller's vector is unaffected by later
    // boxes.
    std::lock_guard<std::mutex> lock(g_mutex);
    return Shown();
}

}  // namespace vesk::mfc
