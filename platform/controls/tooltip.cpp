// The "tooltips_class32" class: the tool table, the tip's layout and its paint.
#include "platform/controls/window_states.h"
#include "platform/controls/tooltip.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/controls/edit.h"
#include "platform/gdi/draw.h"
#include "platform/gdi/window_link.h"
#include "platform/gdi/text.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"

namespace {

// Each tooltip window has one Tip record, which TipProc creates, looks up and frees by window
// handle. TipMessage changes the tool table and settings in it, and most settings that affect the
// look call Show again while the tip is tracking. Show chooses the current tool's text, has
// MakeLayout measure it, then places and shows the window; Hide undoes that. Paint draws from the
// stored text and layout alone, so both must be set before the window is invalidated. A tip first
// appears through TTM_TRACKACTIVATE.
constexpr COLORREF kTipFace = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kTipBorder = RGB(0x76, 0x76, 0x76);
constexpr COLORREF kTipText = RGB(0x3C, 0x3C, 0x3C);
constexpr COLORREF kTitleText = RGB(0x1E, 0x1E, 0x1E);
// How far below the pointer a tip without a track position appears (the pointer's height).
constexpr int kBelowPointer = 20;
// The longest text a tool keeps (longer texts are cut): a tip is a short note.
constexpr size_t kMaxToolText = 4096;
// TOOLINFOW::lpszText of a tool whose text comes through a notification (not served).
WCHAR* const kTextCallback = reinterpret_cast<WCHAR*>(static_cast<intptr_t>(-1));

// A tool is identified by hwnd and id together. The text is the control's own copy, so the
// caller's buffer may go once the message returns.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    WString text;
    LPARAM lParam = 0;
};

// Where the parts of a shown tip lie (window coordinates).
struct Layout {
    SIZE size{};
    RECT body{};   // the box (below the stem of a balloon)
    RECT title{};  // empty without a title
    RECT icon{};   // empty without an icon
    RECT text{};
    // MakeLayout gives a preferred place near the left edge; Show moves it once the final window
    // position is known.
    int stemX = 0;  // balloon: where the stem meets the pointed-at point
    int stem = 0;   // balloon: stem height
};

// The state of one tooltip window. `shown` and `layout` belong together: Show sets both, and an
// empty `shown` makes Paint draw nothing.
struct Tip {
    HWND hwnd = nullptr;
    std::vector<Tool> tools;
    // Counts the padding on both sides, which MakeLayout takes off before wrapping; a negative
    // value means one line.
    int maxWidth = -1;
    // Indexed by the TTDT_ values: automatic, reshow, autopop, initial.
    int delays[4] = {vesk::controls::kTipInitialMs, vesk::controls::kTipReshowMs,
                     vesk::controls::kTipAutoPopMs, vesk::controls::kTipInitialMs};
    bool active = true;
    // Set by TTM_TRACKACTIVATE and cleared by Hide; setting changes lay the tip out again only
    // while it is set.
    bool tracking = false;
    // Index into `tools`, or -1. Hide leaves it alone, so a value of 0 or more does not mean the
    // tip is visible.
    int current = -1;
    // Stays true after the first TTM_TRACKPOSITION, so from then on the pointer's position is no
    // longer used.
    bool hasTrackPos = false;
    POINT trackPos{};
    WString title;
    int icon = TTI_NONE;
    WString shown;
    // The caller's font, not deleted here; null stands for the default GUI font.
    HFONT font = nullptr;
    // Owned by the Tip: made on first use by BoldOf, deleted on WM_SETFONT and WM_NCDESTROY.
    HFONT bold = nullptr;
    Layout layout;
};

vesk::controls::WindowStates<Tip>& Tips() {
    static auto* states = new vesk::controls::WindowStates<Tip>();  // windows may outlive main
    return *states;
}

Tip* Find(HWND hwnd) {
    return Tips().Find(hwnd);
}

// Reads the style on every call, so a changed style counts from the next Show.
bool Balloon(const Tip& t) {
    return (GetWindowLongW(t.hwnd, GWL_STYLE) & TTS_BALLOON) != 0;
}
HFONT FontOf(const Tip& t) {
    return t.font ? t.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Copies the description of the current font and changes only the weight. The result is cached, so
// whoever changes `font` must also drop `bold`.
HFONT BoldOf(Tip& t) {
    if (t.bold == nullptr) {
        LOGFONTW lf{};
        GetObjectW(FontOf(t), sizeof lf, &lf);
        lf.lfWeight = FW_BOLD;
        t.bold = CreateFontIndirectW(&lf);
    }
    return t.bold;
}

int FindTool(const Tip& t, HWND hwnd, UINT_PTR id) {
    for (size_t i = 0; i < t.tools.size(); ++i)
        if (t.tools[i].hwnd == hwnd && t.tools[i].id == id) return static_cast<int>(i);
    return -1;
}

// Checks the size the caller declares before any other field is read. Accepted records reach at
// least through lpszText; later fields need their own check of cbSize.
const TOOLINFOW* Record(LPARAM lParam) {
    const auto* ti = reinterpret_cast<const TOOLINFOW*>(lParam);
    if (ti == nullptr || ti->cbSize < TTTOOLINFOW_V1_SIZE || ti->cbSize > sizeof(TOOLINFOW)) return nullptr;
    return ti;
}

WString TextOf(const TOOLINFOW& ti) {
    // Pointer values below 0x10000 are resource identifiers, not addresses; they give an empty
    // text instead of being read.
    if (ti.lpszText == nullptr || ti.lpszText == kTextCallback ||
        reinterpret_cast<uintptr_t>(ti.lpszText) < 0x10000)
        return WString();
    // The length test bounds the scan, so a text of 5000 units is kept as its first 4096.
    const WCHAR* end = ti.lpszText;
    while (*end != 0 && static_cast<size_t>(end - ti.lpszText) < kMaxToolText) ++end;
    return WString(static_cast<const WCHAR*>(ti.lpszText), end);
}

// Always terminates what it writes: a size of 80 takes at most 79 units and the zero. A null
// buffer or a size of 0 writes nothing.
void CopyOut(const WString& text, WCHAR* out, size_t size) {
    if (out == nullptr || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
}

int LineHeight(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // If the metrics cannot be read, the zeroed record still gives a height of 1.
    return std::max<int>(1, tm.tmHeight);
}

// The rectangle text takes when wrapped at `width` (or on one line when width < 0).
SIZE Measure(HDC dc, const WString& text, int width) {
    RECT rc{0, 0, width < 0 ? 0x7FFF : width, 0};
    // DT_CALCRECT only measures, writing the needed size back into rc. The wrapping flags must
    // agree with those in Paint, or the drawn text would not fit its rectangle.
    const UINT format = DT_CALCRECT | DT_NOPREFIX | (width < 0 ? DT_SINGLELINE : DT_WORDBREAK);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// Lays out the content from (0, 0), then shifts it inside padding, border and stem. For a plain
// tip with line height 15 and text 100 by 15, pad is 5, the window is 112 by 27 and the text
// starts at (6, 6). As a balloon without a title, pad is 10 and the stem 7, giving 122 by 44 with
// the text at (11, 18).
Layout MakeLayout(Tip& t) {
    Layout l;
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, FontOf(t));
    const int line = LineHeight(dc);
    const bool balloon = Balloon(t);
    const int pad = balloon ? std::max(4, line * 2 / 3) : std::max(2, line / 3);
    // At least one line height is left for the text, so a small maximum width cannot make the
    // wrapping width zero or negative.
    const int maxText = t.maxWidth >= 0 ? std::max(t.maxWidth - 2 * pad, line) : -1;
    const SIZE text = Measure(dc, t.shown, maxText);
    int width = text.cx, top = 0;
    // Only balloons have a title line. It is measured unwrapped, so a long title can widen the box
    // beyond the maximum width.
    if (balloon && !t.title.empty()) {
        SelectObject(dc, BoldOf(t));
        const SIZE title = Measure(dc, t.title, -1);
        // The icon is a square of the body font's line height. At height 15 the title starts at x
        // = 20, after a gap of 5.
        const int iconSide = t.icon != TTI_NONE ? line : 0;
        const int iconGap = iconSide ? line / 3 : 0;
        l.icon = RECT{0, 0, iconSide, iconSide};
        l.title =
            RECT{iconSide + iconGap, 0, iconSide + iconGap + title.cx, std::max<int>(title.cy, iconSide)};
        width = std::max<int>(width, l.title.right);
        top = l.title.bottom + line / 3;
    }
    l.stem = balloon ? std::max(6, line / 2) : 0;
    l.text = RECT{0, top, text.cx, top + text.cy};
    // The extra 2 is the one-pixel border on both sides.
    const int boxW = width + 2 * pad + 2, boxH = l.text.bottom + 2 * pad + 2;
    l.size = SIZE{boxW, boxH + l.stem};
    l.body = RECT{0, l.stem, boxW, boxH + l.stem};
    auto shift = [&](RECT& r) { OffsetRect(&r, pad + 1, l.stem + pad + 1); };
    shift(l.text);
    if (!IsRectEmpty(&l.title)) {
        shift(l.title);
        shift(l.icon);
    } else {
        l.icon = RECT{};
    }
    // Near the left edge, but never beyond the middle of a narrow box.
    l.stemX = std::min<int>(boxW / 2, std::max(l.stem + 4, line));
    DeleteDC(dc);
    return l;
}

// Ends tracking as well as hiding, so later setting changes do not bring the tip back. The window
// text goes directly to DefWindowProcW, which stores it without a message through the window
// procedure.
void Hide(Tip& t) {
    t.tracking = false;
    t.shown.clear();
    ShowWindow(t.hwnd, SW_HIDE);
    DefWindowProcW(t.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
}

// Does nothing when the tip is inactive or no valid tool is current. A tool with empty text hides
// the tip, which also ends tracking.
void Show(Tip& t) {
    if (!t.active || t.current < 0 || t.current >= static_cast<int>(t.tools.size())) return;
    t.shown = t.tools[static_cast<size_t>(t.current)].text;
    if (t.shown.empty()) {
        Hide(t);
        return;
    }
    // Must follow the assignment to `shown`, which MakeLayout measures.
    t.layout = MakeLayout(t);
    POINT at{};
    if (t.hasTrackPos) {
        at = t.trackPos;
    } else {
        GetCursorPos(&at);
        at.y += kBelowPointer;
    }
    int x = at.x, y = at.y;
    if (Balloon(t)) x -= t.layout.stemX;
    // Inside the work area of the monitor where it points.
    const RECT work = vesk::windows::MonitorWorkAreaAt(at);
    // The left and top edges are applied last, so a tip larger than the work area keeps its upper
    // left corner visible.
    x = std::max<int>(work.left, std::min<int>(x, work.right - t.layout.size.cx));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - t.layout.size.cy));
    if (Balloon(t))
        t.layout.stemX = std::clamp<int>(at.x - x, t.layout.stem + 2, t.layout.size.cx - t.layout.stem - 2);
    DefWindowProcW(t.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.shown.c_str()));
    SetWindowPos(t.hwnd, HWND_TOPMOST, x, y, t.layout.size.cx, t.layout.size.cy,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Needed even when position and size stay the same, since the text may have changed.
    InvalidateRect(t.hwnd, nullptr, TRUE);
}

// A filled circle of the icon's colour with its sign, in the title line.
void DrawIcon(HDC dc, const RECT& r, int icon) {
    const COLORREF colour = icon == TTI_ERROR     ? RGB(0xE8, 0x11, 0x23)
                            : icon == TTI_WARNING ? RGB(0xF7, 0xA8, 0x00)
                                                  : RGB(0x00, 0x67, 0xC0);
    const int d = r.right - r.left;
    // Pixels are tested by their distance from the centre. For d = 15, c is 7 and rad2 56.25: the
    // corner gives 98 and stays clear, the middle of the left edge gives 49 and is filled.
    const double c = (d - 1) / 2.0, rad2 = (d / 2.0) * (d / 2.0);
    for (int y = 0; y < d; ++y)
        for (int x = 0; x < d; ++x)
            if ((x - c) * (x - c) + (y - c) * (y - c) <= rad2) SetPixel(dc, r.left + x, r.top + y, colour);
    if (icon == TTI_ERROR) {
        // A white cross over the middle of the circle.
        const int thick = std::max(1, d / 12), from = d * 3 / 10, to = d - 1 - from;
        for (int i = from; i <= to; ++i)
            for (int k = 0; k < thick; ++k) {
                SetPixel(dc, r.left + i + k, r.top + i, RGB(0xFF, 0xFF, 0xFF));
                SetPixel(dc, r.left + d - 1 - i - k, r.top + i, RGB(0xFF, 0xFF, 0xFF));
            }
        return;
    }
    RECT box = r;
    SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    DrawTextW(dc, icon == TTI_WARNING ? u"!" : u"i", -1, &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Uses only the state Show left behind, so it can draw into a window's DC or one passed with
// WM_PRINTCLIENT.
void Paint(Tip& t, HDC dc) {
    if (t.shown.empty()) return;
    const Layout& l = t.layout;
    HBRUSH face = CreateSolidBrush(kTipFace);
    HPEN border = CreatePen(PS_SOLID, 1, kTipBorder);
    HGDIOBJ oldPen = SelectObject(dc, border);
    HGDIOBJ oldBrush = SelectObject(dc, face);
    if (l.stem > 0) {
        // Clear above the box, then the stem: rows widening from the tip down to the box.
        RECT top{0, 0, l.size.cx, l.stem};
        HBRUSH clear = CreateSolidBrush(kTipFace);
        FillRect(dc, &top, clear);
        DeleteObject(clear);
    }
    Rectangle(dc, l.body.left, l.body.top, l.body.right, l.body.bottom);
    // The stem widens by one pixel on each side every two rows. In a balloon the last row, y ==
    // stem, lies on the box's top border and opens it, joining stem and box.
    for (int y = 0; y < l.stem + 1; ++y) {
        const int half = y / 2;
        RECT row{l.stemX - half, y, l.stemX + half + 1, y + 1};
        FillRect(dc, &row, face);
        SetPixel(dc, l.stemX - half - 1, y, kTipBorder);
        SetPixel(dc, l.stemX + half + 1, y, kTipBorder);
    }
    SetBkMode(dc, TRANSPARENT);
    if (!IsRectEmpty(&l.icon)) DrawIcon(dc, l.icon, t.icon);
    if (!IsRectEmpty(&l.title)) {
        HGDIOBJ old = SelectObject(dc, BoldOf(t));
        SetTextColor(dc, kTitleText);
        RECT r = l.title;
        DrawTextW(dc, t.title.c_str(), static_cast<int>(t.title.size()), &r,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(dc, old);
    }
    HGDIOBJ oldFont = SelectObject(dc, FontOf(t));
    SetTextColor(dc, kTipText);
    RECT r = l.text;
    // Repeats the choice made in Measure, so lines break where the layout expected them.
    const UINT format = DT_NOPREFIX | (t.maxWidth < 0 ? DT_SINGLELINE : DT_WORDBREAK);
    DrawTextW(dc, t.shown.c_str(), static_cast<int>(t.shown.size()), &r, format);
    SelectObject(dc, oldFont);
    // The old pen and brush go back first, because a GDI object must not be deleted while selected
    // into a DC.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(border);
    DeleteObject(face);
}

LRESULT TipMessage(Tip& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = t.hwnd;
    switch (msg) {
        case TTM_ADDTOOLW: {
            const TOOLINFOW* ti = Record(lParam);
            if (ti == nullptr) return FALSE;
            Tool tool;
            tool.flags = ti->uFlags;
            tool.hwnd = ti->hwnd;
            tool.id = ti->uId;
            tool.rect = ti->rect;
            tool.hinst = ti->hinst;
            tool.text = TextOf(*ti);
            // The offset of lpReserved is the end of lParam, so the field is read only from
            // records large enough to hold it.
            if (ti->cbSize >= offsetof(TOOLINFOW, lpReserved)) tool.lParam = ti->lParam;
            // Adding a known tool replaces it in place, so there are no duplicates and `current`
            // keeps its meaning.
            const int at = FindTool(t, tool.hwnd, tool.id);
            if (at >= 0)
                t.tools[static_cast<size_t>(at)] = tool;
            else
                t.tools.push_back(tool);
            return TRUE;
        }
        case TTM_DELTOOLW: {
            const TOOLINFOW* ti = Record(lParam);
            if (ti == nullptr) return 0;
            const int at = FindTool(t, ti->hwnd, ti->uId);
            if (at < 0) return 0;
            // `current` has to follow the erase: with current 3, deleting tool 1 makes it 2.
            // Deleting the current tool hides the tip, and deleting a later one changes nothing.
            if (at == t.current) {
                Hide(t);
                t.current = -1;
            } else if (at < t.current) {
                --t.current;
            }
            t.tools.erase(t.tools.begin() + at);
            return 0;
        }
        case TTM_UPDATETIPTEXTW:
        case TTM_NEWTOOLRECTW:
        case TTM_SETTOOLINFOW: {
            const TOOLINFOW* ti = Record(lParam);
            if (ti == nullptr) return 0;
            const int at = FindTool(t, ti->hwnd, ti->uId);
            if (at < 0) return 0;
            Tool& tool = t.tools[static_cast<size_t>(at)];
            // The three messages share the lookup and differ in what they store: text only,
            // rectangle only, or text, rectangle and flags.
            if (msg != TTM_NEWTOOLRECTW) tool.text = TextOf(*ti);
            if (msg != TTM_UPDATETIPTEXTW) tool.rect = ti->rect;
            if (msg == TTM_SETTOOLINFOW) tool.flags = ti->uFlags;
            if (at == t.current && t.tracking) Show(t);
            return 0;
        }
        case TTM_GETTOOLINFOW:
        case TTM_GETTEXTW: {
            auto* ti = reinterpret_cast<TOOLINFOW*>(lParam);
            // The same test as in Record, repeated because the answer is written into the caller's
            // record.
            if (ti == nullptr || ti->cbSize < TTTOOLINFOW_V1_SIZE || ti->cbSize > sizeof(TOOLINFOW))
                return FALSE;
            const int at = FindTool(t, ti->hwnd, ti->uId);
            if (at < 0) {
                // An unknown tool still leaves the caller an empty, terminated string.
                if (msg == TTM_GETTEXTW) CopyOut(WString(), ti->lpszText, wParam);
                return FALSE;
            }
            const Tool& tool = t.tools[static_cast<size_t>(at)];
            if (msg == TTM_GETTEXTW) {
                CopyOut(tool.text, ti->lpszText, wParam);
                return TRUE;
            }
            ti->uFlags = tool.flags;
            ti->rect = tool.rect;
            ti->hinst = tool.hinst;
            // The caller's buffer holds 80 characters, as the system assumes.
            CopyOut(tool.text, ti->lpszText, 80);
            return TRUE;
        }
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(t.tools.size());
        case TTM_SETMAXTIPWIDTH: {
            const int old = t.maxWidth;
            t.maxWidth = static_cast<int>(lParam);
            if (t.tracking) Show(t);
            return old;
        }
        case TTM_GETMAXTIPWIDTH:
            return t.maxWidth;
        case TTM_SETDELAYTIME: {
            // The low word is taken as signed, so 0xFFFF reads as -1; negative values ask for the
            // default.
            const int ms = static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam)));
            if (wParam == TTDT_AUTOMATIC) {
                // The other delays are derived from one base: 500 gives 5000 for autopop and 100
                // for reshow, the same as the defaults.
                const int base = ms < 0 ? vesk::controls::kTipInitialMs : ms;
                t.delays[TTDT_INITIAL] = base;
                t.delays[TTDT_AUTOPOP] = base * 10;
                t.delays[TTDT_RESHOW] = base / 5;
            } else if (wParam <= TTDT_INITIAL) {
                // Entry 0 only fills the slot, as TTDT_AUTOMATIC was handled above.
                static const int kDefaults[4] = {0, vesk::controls::kTipReshowMs,
                                                 vesk::controls::kTipAutoPopMs,
                                                 vesk::controls::kTipInitialMs};
                t.delays[wParam] = ms < 0 ? kDefaults[wParam] : ms;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            // TTDT_AUTOMATIC answers the initial delay; an unknown index answers 0.
            return wParam <= TTDT_INITIAL ? t.delays[wParam == TTDT_AUTOMATIC ? TTDT_INITIAL : wParam] : 0;
        case TTM_ACTIVATE:
            t.active = wParam != 0;
            // Hiding also ends tracking, so activating again does not by itself bring the tip
            // back.
            if (!t.active) Hide(t);
            return 0;
        case TTM_TRACKPOSITION:
            t.hasTrackPos = true;
            // Both halves are signed, since screen coordinates left of or above the primary
            // monitor are negative: 0xFFF6 is -10.
            t.trackPos = POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))),
                               static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)))};
            if (t.tracking) Show(t);
            return 0;
        case TTM_TRACKACTIVATE: {
            // Switching off needs no tool, so lParam is not looked at.
            if (!wParam) {
                Hide(t);
                return 0;
            }
            const TOOLINFOW* ti = Record(lParam);
            if (ti == nullptr) return 0;
            const int at = FindTool(t, ti->hwnd, ti->uId);
            if (at < 0) return 0;
            // Both are set before Show, which reads `current` and may clear `tracking` again if
            // the text is empty.
            t.current = at;
            t.tracking = true;
            Show(t);
            return 0;
        }
        case TTM_POP:
            Hide(t);
            return 0;
        case TTM_UPDATE:
            if (t.tracking) Show(t);
            return 0;
        case TTM_SETTITLEW: {
            const auto* title = reinterpret_cast<const WCHAR*>(lParam);
            // Keeps at most 99 units of the title; null removes it.
            t.title = title != nullptr ? WString(title).substr(0, 99) : WString();
            // Values above TTI_ERROR are treated as no icon.
            t.icon = static_cast<int>(wParam) <= TTI_ERROR ? static_cast<int>(wParam) : TTI_NONE;
            if (t.tracking) Show(t);
            return TRUE;
        }
        case WM_SETFONT:
            t.font = reinterpret_cast<HFONT>(wParam);
            // The bold font was derived from the old font; BoldOf makes a new one when next
            // needed.
            if (t.bold != nullptr) DeleteObject(t.bold);
            t.bold = nullptr;
            if (t.tracking) Show(t);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(t.font);
        case WM_NCHITTEST:
            // Lets mouse input pass to the window beneath the tip.
            return HTTRANSPARENT;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // Reports the background as erased, because Paint covers the whole window while a text
            // is shown.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc != nullptr) {
                Paint(t, dc);
                EndPaint(hwnd, &ps);
            } else {
                // Without a DC the update region must still be emptied, or WM_PAINT would keep
                // coming.
                ValidateRect(hwnd, nullptr);
            }
            return 0;
        }
        case WM_PRINTCLIENT:
            if (wParam != 0) Paint(t, reinterpret_cast<HDC>(wParam));
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Ties the Tip's life to the window's: added at WM_NCCREATE, taken out at WM_NCDESTROY. Messages
// outside that span find no Tip and get default handling.
LRESULT TipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto t = std::make_unique<Tip>();
        t->hwnd = hwnd;
        Tips().Add(hwnd, std::move(t));
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (msg == WM_NCDESTROY) {
        // Take hands over ownership, so the Tip is freed on return; its bold font needs deleting
        // by hand.
        std::unique_ptr<Tip> gone = Tips().Take(hwnd);
        if (gone && gone->bold != nullptr) DeleteObject(gone->bold);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    Tip* t = Find(hwnd);
    if (t == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return TipMessage(*t, msg, wParam, lParam);
}

}  // namespace

namespace vesk::controls {

// Must run before the first window of this class is created.
void RegisterTooltipClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS;
    wc.lpfnWndProc = &TipProc;
    wc.cbWndExtra = 8;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kTooltipClass;
    vesk::windows::RegisterSystemClass(wc);
}

WString TooltipShownText(HWND tooltip) {
    Tip* t = Find(tooltip);
    // Visibility is checked too, because the window can be hidden from outside without Hide
    // clearing `shown`.
    if (t == nullptr || !IsWindowVisible(tooltip)) return WString();
    return t->shown;
}

}  // namespace vesk::controls
