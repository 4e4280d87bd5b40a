/*
 * Builds dialog windows from registered templates and gives them the keyboard and default message
 * handling of dialogs. CreateDialogWindow turns dialog units into pixels, makes the window and its
 * controls, and stores the font under the window handle; DefDlgProcW takes it out again at
 * WM_NCDESTROY. A message loop offers its messages to IsDialogMessageW, which turns Tab, Enter and
 * Escape into focus moves or WM_COMMAND and dispatches the rest itself. The default button id and
 * the last focused control are kept as window properties, while templates and fonts sit in two
 * maps under one mutex.
 */
#include "platform/mfc/dialog_manager.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/controls/edit.h"
#include "platform/gdi/draw.h"
#include "platform/gdi/text.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"

namespace vesk::mfc {

namespace {

constexpr COLORREF kDialogFace = RGB(0xF0, 0xF0, 0xF0);
const WCHAR* const kDefIdProp = u"VeskDlgDefId";
const WCHAR* const kFocusProp = u"VeskDlgFocus";  // the control that had the focus at deactivation

// Guards both maps below. It is not recursive, so it is held only around map access and released
// before window or GDI calls.
std::mutex g_mutex;
std::map<UINT, DialogTemplate>& Templates() {
    static auto* m = new std::map<UINT, DialogTemplate>();
    return *m;
}
// Fonts the dialog manager made for dialogs, freed when the dialog goes.
std::map<HWND, HFONT>& Fonts() {
    static auto* m = new std::map<HWND, HFONT>();
    return *m;
}

HFONT MakeFont(const DialogTemplate& t) {
    LOGFONTW lf{};
    // Points become pixels, with 36 (half of 72) added to round to nearest: 8 points at 96 DPI
    // give (768 + 36) / 72 = 11. The minus sign asks for a character height instead of a cell
    // height.
    lf.lfHeight =
        -static_cast<LONG>((t.fontPoints * static_cast<int>(vesk::windows::DisplayDpi()) + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    // A longer face name is cut to leave the last element zero, which terminates the string.
    const size_t n = std::min<size_t>(t.fontFace.size(), LF_FACESIZE - 1);
    std::copy_n(t.fontFace.begin(), n, lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

int MulDivTrunc(int v, int mul, int div) {
    // The product is formed in 64 bits so that it cannot overflow an int; the division drops the
    // fraction.
    return static_cast<int>(static_cast<long long>(v) * mul / div);
}

bool IsTabStop(HWND w) {
    return (GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(w) && IsWindowEnabled(w);
}

// The direct children of a dialog in the order they were made (handles only grow).
std::vector<HWND> ChildrenInOrder(HWND dialog) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    // GetWindow walks the z-order, which changes when a control is raised, so sorting by handle
    // brings back a stable tab order.
    std::sort(out.begin(), out.end(),
              [](HWND a, HWND b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); });
    return out;
}

int DefaultId(HWND dialog) {
    const LRESULT r = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    // The high word must carry DC_HASDEFID. A dialog procedure that answers 0 to the message
    // therefore yields IDOK, not id 0.
    return HIWORD(static_cast<DWORD>(r)) == DC_HASDEFID ? LOWORD(static_cast<DWORD>(r)) : IDOK;
}

}  // namespace

void RegisterDialogTemplate(UINT id, const DialogTemplate& t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Templates()[id] = t;
}

// The pointer outlives the lock. Map nodes do not move when other ids are added, but registering
// the same id again overwrites the record it points to.
const DialogTemplate* FindDialogTemplate(UINT id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Templates().find(id);
    return it != Templates().end() ? &it->second : nullptr;
}

SIZE DialogBaseUnits(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    static const WCHAR kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE sz{};
    GetTextExtentPoint32W(dc, kAlphabet, 52, &sz);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    DeleteDC(dc);
    // The average width over the 52 letters, rounded to nearest: a width of 338 gives 338 / 26 =
    // 13, then (13 + 1) / 2 = 7. The lower limit of 1 keeps the units positive when measuring
    // yields nothing.
    return SIZE{std::max<LONG>(1, (sz.cx / 26 + 1) / 2), std::max<LONG>(1, tm.tmHeight)};
}

HWND CreateDialogWindow(const DialogTemplate& t, HWND parent) {
    HFONT font = (t.style & DS_SETFONT) ? MakeFont(t) : nullptr;
    const SIZE base = DialogBaseUnits(font);
    // With base units of 6 by 13, a control of 50 by 14 units becomes 50 * 6 / 4 = 75 by 14 * 13 /
    // 8 = 22 pixels.
    auto px = [&](int v) { return MulDivTrunc(v, base.cx, 4); };
    auto py = [&](int v) { return MulDivTrunc(v, base.cy, 8); };
    RECT rc{0, 0, px(t.cx), py(t.cy)};
    // WS_VISIBLE is removed, so the dialog starts hidden and the caller has to show it once it is
    // set up. DS_SETFONT has already been read above.
    const DWORD style = t.style & ~(WS_VISIBLE | DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER);
    // The template's size is that of the client area, so the frame is added here; only the
    // resulting width and height are used.
    AdjustWindowRectEx(&rc, style, FALSE, t.exStyle);
    int x = px(t.x), y = py(t.y);
    // A popup is placed in screen coordinates, so the template's position is taken from the
    // parent's client origin: 10 pixels in a parent at 200 gives 210. A child window keeps its
    // parent-relative position.
    if (!(style & WS_CHILD) && parent != nullptr) {
        POINT o{0, 0};
        ClientToScreen(parent, &o);
        x += o.x;
        y += o.y;
    }
    const WCHAR* cls = t.className.empty() ? u"#32770" : t.className.c_str();
    HWND dlg = CreateWindowExW(t.exStyle, cls, t.caption.c_str(), style, x, y, rc.right - rc.left,
                               rc.bottom - rc.top, parent, nullptr, nullptr, nullptr);
    if (dlg == nullptr) {
        if (font != nullptr) DeleteObject(font);
        return nullptr;
    }
    // The handle is the map key, so the font can be recorded only now; DialogFont returns nullptr
    // while the window is still being created.
    if (font != nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        Fonts()[dlg] = font;
    }
    // Template order becomes creation order and thereby tab order. A control that cannot be made
    // is skipped and the dialog is still returned.
    for (const DialogItem& item : t.items) {
        HWND c = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(),
                                 item.style | WS_CHILD, px(item.x), py(item.y), px(item.cx), py(item.cy), dlg,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), nullptr, nullptr);
        // All controls share the one font, which stays owned by the dialog's map entry.
        if (c != nullptr && font != nullptr)
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return dlg;
}

HFONT DialogFont(HWND dialog) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Fonts().find(dialog);
    return it != Fonts().end() ? it->second : nullptr;
}

}  // namespace vesk::mfc

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> order = vesk::mfc::ChildrenInOrder(dialog);
    if (order.empty()) return nullptr;
    if (previous) std::reverse(order.begin(), order.end());
    auto at = std::find(order.begin(), order.end(), control);
    // An unknown or null control counts as the last one, so the search starts at index 0: the
    // first child, or the last child when the order is reversed.
    const size_t start = at == order.end() ? order.size() - 1 : static_cast<size_t>(at - order.begin());
    // Running k up to the size tries the starting control last. With three children and a start at
    // 2 the order is 0, 1, 2, so a lone tab stop returns itself.
    for (size_t k = 1; k <= order.size(); ++k) {
        HWND c = order[(start + k) % order.size()];
        if (vesk::mfc::IsTabStop(c)) return c;
    }
    return nullptr;
}

void FocusDialogControl(HWND control) {
    // GetNextDlgTabItem returns null when there is no tab stop, and callers pass its result
    // straight in.
    if (control == nullptr) return;
    SetFocus(control);
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
}

// TRUE means the message has been fully dealt with, so the loop must not dispatch it again; on
// FALSE the caller still has to translate and dispatch it.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
    if (msg == nullptr || dialog == nullptr || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The key and the message go along so that a control can decide key by key whether it
        // wants to keep it.
        const LRESULT code =
            SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        const bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
        switch (msg->wParam) {
            case VK_TAB:
                // Breaking out of the switch leads to the normal dispatch below, which hands the
                // key to the control.
                if (wantsAll || (code & DLGC_WANTTAB)) break;
                FocusDialogControl(
                    GetNextDlgTabItem(dialog, GetFocus(), (GetKeyState(VK_SHIFT) & 0x8000) != 0));
                return TRUE;
            case VK_RETURN: {
                if (wantsAll) break;
                HWND focus = GetFocus();
                int id = vesk::mfc::DefaultId(dialog);
                // A focused push button takes precedence over the dialog's default button, so
                // Enter presses the button the user is on.
                if (focus != nullptr && IsChild(dialog, focus) &&
                    (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                    id = GetDlgCtrlID(focus);
                HWND button = GetDlgItem(dialog, id);
                // A disabled button swallows Enter. When no control has the id, the command is
                // still sent, with a null handle in lParam.
                if (button != nullptr && !IsWindowEnabled(button)) return TRUE;
                SendMessageW(dialog, WM_COMMAND, MAKELONG(static_cast<WORD>(id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
                return TRUE;
            }
            case VK_ESCAPE:
                if (wantsAll) break;
                SendMessageW(dialog, WM_COMMAND, MAKELONG(static_cast<WORD>(IDCANCEL), BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            default:
                break;
        }
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* buffer, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (c == nullptr) {
        // The buffer is emptied so that a caller who ignores the return value does not read
        // uninitialized text.
        if (buffer != nullptr && size > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, buffer, size));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? SendMessageW(c, msg, wParam, lParam) : 0;
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Closing only sends the cancel command; the dialog's own WM_COMMAND handling decides
        // whether the window goes away.
        case WM_CLOSE:
            SendMessageW(dialog, WM_COMMAND, MAKELONG(static_cast<WORD>(IDCANCEL), BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        case DM_GETDEFID: {
            // A missing property reads as 0 and means IDOK, so setting id 0 restores that default.
            const auto id =
                static_cast<WORD>(reinterpret_cast<uintptr_t>(GetPropW(dialog, vesk::mfc::kDefIdProp)));
            return static_cast<LRESULT>(MAKELONG(id != 0 ? id : static_cast<WORD>(IDOK), DC_HASDEFID));
        }
        case DM_SETDEFID:
            SetPropW(dialog, vesk::mfc::kDefIdProp,
                     reinterpret_cast<HANDLE_PROP>(static_cast<uintptr_t>(wParam & 0xFFFF)));
            return TRUE;
        case WM_ACTIVATE:
        case WM_SETFOCUS: {
            if (msg == WM_ACTIVATE && LOWORD(static_cast<DWORD>(wParam)) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus != nullptr && IsChild(dialog, focus))
                    SetPropW(dialog, vesk::mfc::kFocusProp, focus);
                return 0;
            }
            // The focus goes back to the control that had it, else to the first tab stop.
            auto saved = static_cast<HWND>(GetPropW(dialog, vesk::mfc::kFocusProp));
            // The remembered control may have been destroyed, moved, hidden or disabled since, so
            // it is checked again before use.
            if (saved == nullptr || !IsWindow(saved) || !IsChild(dialog, saved) || !IsWindowVisible(saved) ||
                !IsWindowEnabled(saved))
                saved = GetNextDlgTabItem(dialog, nullptr, FALSE);
            if (saved != nullptr) {
                // Activation also selects an edit's text, while a plain WM_SETFOCUS leaves the
                // selection alone.
                if (msg == WM_ACTIVATE)
                    FocusDialogControl(saved);
                else
                    SetFocus(saved);
            } else if (msg == WM_ACTIVATE) {
                SetFocus(dialog);
            }
            return 0;
        }
        case WM_NEXTDLGCTL:
            // A nonzero lParam makes wParam a control handle; otherwise wParam is a direction,
            // with nonzero meaning the previous control.
            if (lParam)
                FocusDialogControl(reinterpret_cast<HWND>(wParam));
            else
                FocusDialogControl(GetNextDlgTabItem(dialog, GetFocus(), wParam != 0));
            return 0;
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            if (dc == nullptr) return 0;
            RECT rc{};
            GetClientRect(dialog, &rc);
            HBRUSH face = CreateSolidBrush(vesk::mfc::kDialogFace);
            FillRect(dc, &rc, face);
            DeleteObject(face);
            return 1;
        }
        // The font is taken out of the map under the lock and deleted after it is released. The
        // controls are already destroyed at this point, so none still draws with it.
        case WM_NCDESTROY: {
            RemovePropW(dialog, vesk::mfc::kDefIdProp);
            RemovePropW(dialog, vesk::mfc::kFocusProp);
            HFONT font = nullptr;
            {
                std::lock_guard<std::mutex> lock(vesk::mfc::g_mutex);
                auto it = vesk::mfc::Fonts().find(dialog);
                if (it != vesk::mfc::Fonts().end()) {
                    font = it->second;
                    vesk::mfc::Fonts().erase(it);
                }
            }
            if (font != nullptr) DeleteObject(font);
            return DefWindowProcW(dialog, msg, wParam, lParam);
        }
        default:
            return DefWindowProcW(dialog, msg, wParam, lParam);
    }
}
