// The "Edit" window class: messages to EditModel operations, layout, paint and caret.
#include "platform/controls/window_states.h"
#include "platform/controls/edit.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/controls/clipboard.h"
#include "platform/controls/edit_model.h"
#include "platform/controls/tooltip.h"
#include "platform/gdi/draw.h"
#include "platform/gdi/window_link.h"
#include "platform/gdi/text.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"

using vesk::controls::EditModel;

namespace {

// The limit of a new edit, as the system sets it (EM_LIMITTEXT 0 lifts it to the maximum).
constexpr size_t kDefaultLimit = 30000;
// The mask a new edit starts with; it shows only while the window also has ES_PASSWORD, and
// EM_SETPASSWORDCHAR replaces it.
constexpr WCHAR kDefaultMask = 0x25CF;  // ●
// Used both for the caret timer and as the answer of GetCaretBlinkTime, so the two agree.
constexpr UINT kBlinkMs = 530;
constexpr COLORREF kHighlight = RGB(0x33, 0x99, 0xFF);
constexpr COLORREF kHighlightText = RGB(0xFF, 0xFF, 0xFF);
// A selection kept visible without the focus (ES_NOHIDESEL).
constexpr COLORREF kInactiveHighlight = RGB(0xCC, 0xE4, 0xF7);
// Text of a disabled edit; the parent may still choose another colour when it answers
// WM_CTLCOLORSTATIC.
constexpr COLORREF kGrayText = RGB(0x6D, 0x6D, 0x6D);
// Default background of read-only and disabled edits alike.
constexpr COLORREF kReadOnlyFace = RGB(0xF0, 0xF0, 0xF0);
// The frame of a WS_BORDER edit, and its colour while it has the focus.
constexpr COLORREF kFrame = RGB(0x7A, 0x7A, 0x7A);
constexpr COLORREF kFocusFrame = RGB(0x00, 0x78, 0xD7);

// The state of one edit window, made at WM_NCCREATE and destroyed at WM_NCDESTROY. The model holds
// the text, selection and undo; the rest is view state and caches worked out from it. Whoever
// changes the text through the model must then call Changed or ForgetLayout, or the cached rows
// and x positions describe the old text.
struct Edit {
    HWND hwnd = nullptr;
    EditModel model;
    // Borrowed from the sender of WM_SETFONT; nothing here deletes it.
    HFONT font = nullptr;  // nullptr: the stock GUI font
    WCHAR mask = kDefaultMask;
    int leftMargin = 1;
    int rightMargin = 1;
    // Set by Changed, cleared by WM_SETTEXT, and read or overwritten by EM_GETMODIFY and
    // EM_SETMODIFY.
    bool modified = false;
    bool focused = false;
    bool caretOn = false;
    // True from a button press until the button comes up, the capture is lost or the focus goes; a
    // double click does not set it.
    bool dragging = false;
    bool mirrorStale = false;  // the window table's copy of the text is behind
    // Changed compares this with the new count: an equal count lets it repaint only the edited
    // lines, since those below have not moved.
    size_t knownLines = 1;     // the line count as of the last change
    WCHAR pendingHigh = 0;     // the first half of a pair typed as two WM_CHARs
    int scrollX = 0;           // pixels of the caret line scrolled out at the left
    size_t firstLine = 0;      // multi-line: the top line shown
    HWND balloon = nullptr;
    // Measuring: a memory DC with the font, the width of each character met so far, and the
    // x of each position of one line (valid up to its size; cut back where the text changes).
    HDC measure = nullptr;
    int lineHeight = 0;
    int ascent = 0;
    // Keyed by the character as shown, so a password edit needs just the entry of its mask. Valid
    // for one font; ResetMeasure empties it.
    std::unordered_map<char32_t, int> widths;
    // The text position where the measured row starts, not a row number; the largest size_t means
    // nothing is measured.
    size_t xLine = static_cast<size_t>(-1);
    std::vector<int> xs;
    // The rows shown: [start, end) of each (without its line break). They are the text's
    // lines, or, in a multi-line edit without ES_AUTOHSCROLL, the lines wrapped at the
    // width of the text area; laid out again after a change.
    std::vector<std::pair<size_t, size_t>> rows;
    bool rowsStale = true;
    // The width the rows were wrapped at. LayOutRows compares it with the current one, so a resize
    // or a new margin needs no flag of its own.
    int rowsWidth = -1;
};

vesk::controls::WindowStates<Edit>& Edits() {
    static auto* states = new vesk::controls::WindowStates<Edit>();  // windows may outlive main
    return *states;
}

// nullptr when the window has no state: not an edit, or an edit before WM_NCCREATE or after
// WM_NCDESTROY.
Edit* Find(HWND hwnd) {
    return Edits().Find(hwnd);
}

// Read from the window at each use and not cached, so a style changed with SetWindowLongW counts
// from the next message on.
DWORD Style(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}
bool Multi(HWND hwnd) {
    return (Style(hwnd) & ES_MULTILINE) != 0;
}
bool ReadOnly(HWND hwnd) {
    return (Style(hwnd) & ES_READONLY) != 0;
}
// Both are needed: the style without a mask character shows the plain text.
bool Password(const Edit& e) {
    return (Style(e.hwnd) & ES_PASSWORD) && e.mask != 0;
}
// The high bit of GetKeyState means the key is down; the low bit is only the toggle state.
bool ShiftDown() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}
bool CtrlDown() {
    return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
}
bool IsHigh(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(WCHAR c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The x cache and the rows are laid out again at the next use.
void ForgetLayout(Edit& e) {
    // No row starts at this value, so the next XOf finds a mismatch and measures from zero.
    e.xLine = static_cast<size_t>(-1);
    e.rowsStale = true;
}

HFONT FontOf(const Edit& e) {
    return e.font ? e.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Brings all measurements in line with the current font. It must run before anything calls
// CharWidth, so WM_NCCREATE calls it for a new edit and WM_SETFONT after storing the new handle.
// The DC is made once and kept until WM_NCDESTROY.
void ResetMeasure(Edit& e) {
    if (e.measure == nullptr) e.measure = CreateCompatibleDC(nullptr);
    SelectObject(e.measure, FontOf(e));
    TEXTMETRICW tm{};
    GetTextMetricsW(e.measure, &tm);
    // At least 1, so a font that reports no height cannot give rows of zero height.
    e.lineHeight = std::max<int>(1, tm.tmHeight);
    e.ascent = tm.tmAscent;
    e.widths.clear();
    ForgetLayout(e);
    e.xs.clear();
}

// The text a character shows as (the mask in a password edit).
char32_t Shown(const Edit& e, size_t pos, size_t* units) {
    // `pos` must lie inside the text. `units` receives how far to step: 2 for a whole surrogate
    // pair, which a password edit shows as one mask, otherwise 1. A lone half counts as a
    // character of its own.
    const WString& t = e.model.text();
    *units = (IsHigh(t[pos]) && pos + 1 < t.size() && IsLow(t[pos + 1])) ? 2 : 1;
    if (Password(e)) return e.mask;
    // Joins a pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (*units == 2) return 0x10000 + ((char32_t(t[pos]) - 0xD800) << 10) + (t[pos + 1] - 0xDC00);
    return t[pos];
}

// The width in pixels of one shown character, measured once per font and then taken from the map.
// Each is measured alone, so sums of these widths leave out kerning; DrawRun allows for that.
int CharWidth(Edit& e, char32_t c) {
    auto it = e.widths.find(c);
    if (it != e.widths.end()) return it->second;
    WCHAR u[2];
    int n = 1;
    if (c >= 0x10000) {
        // Splits a code point above FFFF back into its two halves, since the text functions take
        // UTF-16.
        u[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
        u[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        n = 2;
    } else {
        u[0] = static_cast<WCHAR>(c);
    }
    SIZE sz{};
    // A tab has a fixed width of four blanks; it does not advance to a tab stop.
    if (c == u'\t')
        GetTextExtentPoint32W(e.measure, u"    ", 4, &sz);
    else
        GetTextExtentPoint32W(e.measure, u, n, &sz);
    e.widths[c] = sz.cx;
    return sz.cx;
}

RECT TextRect(const Edit& e);

// True only when ES_MULTILINE is set and ES_AUTOHSCROLL is not; the row functions below pass
// straight to the model's lines in the other cases.
bool Wraps(const Edit& e) {
    return (Style(e.hwnd) & (ES_MULTILINE | ES_AUTOHSCROLL)) == ES_MULTILINE;
}

// Word wrap: a row ends after the last blank that fits, or, for a word longer than the
// row, at the last character that fits (a row holds at least one character); blanks may
// hang past the edge, as they do in the system's edit.
void LayOutRows(Edit& e) {
    const RECT rc = TextRect(e);
    // A box narrower than its margins still counts as one pixel wide, so the loop below has a
    // width to compare with.
    const int width = std::max<int>(1, rc.right - rc.left);
    // Cheap to call before each row lookup: work is done only after a text change or when the
    // width of the text area differs.
    if (!e.rowsStale && width == e.rowsWidth) return;
    e.rowsStale = false;
    e.rowsWidth = width;
    e.rows.clear();
    for (size_t line = 0, lines = e.model.LineCount(); line < lines; ++line) {
        const size_t start = e.model.LineIndex(line);
        const size_t end = start + e.model.LineLength(line);
        size_t rowStart = start;
        // An offset, like rowStart. It counts only while greater than rowStart, so a blank before
        // the current row cannot end it.
        size_t afterBlank = 0;  // where the row may end at a blank (0: nowhere yet)
        int x = 0;
        for (size_t pos = start; pos < end;) {
            size_t units = 1;
            const char32_t c = Shown(e, pos, &units);
            const bool blank = c == u' ' || c == u'\t';
            const int w = CharWidth(e, c);
            // Blanks never trigger a wrap, so they may hang past the edge. The test on pos lets a
            // character wider than the whole row stay on it; without that the loop would cut empty
            // rows for ever.
            if (!blank && x + w > width && pos > rowStart) {
                // With 10-pixel characters and a width of 50, "ab cdef" overflows at "e";
                // afterBlank is 3, so the rows are [0,3) and [3,7). "abcdefg" has no blank and is
                // cut at 5.
                const size_t cut = afterBlank > rowStart ? afterBlank : pos;
                e.rows.emplace_back(rowStart, cut);
                // Steps back to the cut, so the characters after the blank are measured again as
                // part of the new row.
                rowStart = pos = cut;
                afterBlank = 0;
                x = 0;
                continue;
            }
            x += w;
            pos += units;
            if (blank) afterBlank = pos;
        }
        // The last row of a line; an empty line gives an empty row here, so each line has at least
        // one row.
        e.rows.emplace_back(rowStart, end);
    }
}

// The rows as displayed: wrapped rows when the edit wraps, else the lines of the model.
// EM_GETLINECOUNT and the other line messages count these too.
size_t RowCount(Edit& e) {
    if (!Wraps(e)) return e.model.LineCount();
    LayOutRows(e);
    return e.rows.size();
}

// The row of a position; a position where a row wraps belongs to the row it starts.
size_t RowFromChar(Edit& e, size_t pos) {
    if (!Wraps(e)) return e.model.LineFromChar(pos);
    LayOutRows(e);
    // Finds the first row starting after pos and steps back one. With rows [0,3) and [3,7),
    // position 3 gives row 1. A position inside a line break belongs to the row before it.
    auto it = std::upper_bound(e.rows.begin(), e.rows.end(), pos,
                               [](size_t p, const std::pair<size_t, size_t>& r) { return p < r.first; });
    return it == e.rows.begin() ? 0 : static_cast<size_t>(it - e.rows.begin()) - 1;
}

size_t RowIndex(Edit& e, size_t row) {
    if (!Wraps(e)) return e.model.LineIndex(row);
    LayOutRows(e);
    // A row past the last one answers the end of the text, and RowLength gives it length 0.
    return row < e.rows.size() ? e.rows[row].first : e.model.text().size();
}

size_t RowLength(Edit& e, size_t row) {
    if (!Wraps(e)) return e.model.LineLength(row);
    LayOutRows(e);
    return row < e.rows.size() ? e.rows[row].second - e.rows[row].first : 0;
}

// The x (from the row's left edge, unscrolled) of a position on its row.
// The row may be given: a position where a row wraps ends one row and starts the next.
constexpr size_t kRowOfPos = static_cast<size_t>(-1);
// Measures only as far as asked and keeps the result, so typing along a row costs one new width
// each time. The cache holds a single row; a call for another one starts it over. `pos` must not
// lie before the start of the row; beyond its end it is taken as the end.
int XOf(Edit& e, size_t pos, size_t row = kRowOfPos) {
    const size_t line = row != kRowOfPos ? row : RowFromChar(e, pos);
    const size_t start = RowIndex(e, line);
    // Compares the start position, not the row number: widths summed from one start stay right
    // even if the row now ends elsewhere.
    if (e.xLine != start) {
        e.xLine = start;
        e.xs.assign(1, 0);
    }
    const size_t end = start + RowLength(e, line);
    pos = std::min(pos, end);
    // xs holds one more entry than the units measured, the first being 0, so size - 1 is the
    // number of units done.
    while (start + e.xs.size() - 1 < pos) {
        const size_t at = start + e.xs.size() - 1;
        size_t units = 1;
        const int w = CharWidth(e, Shown(e, at, &units));
        e.xs.push_back(e.xs.back() + w);
        // Keeps one entry per UTF-16 unit, so xs can be indexed by offset. An 8-pixel "A" followed
        // by a 14-pixel pair gives 0, 8, 22, 22.
        if (units == 2) e.xs.push_back(e.xs.back());  // the low half sits with its pair
    }
    return e.xs[pos - start];
}

// The text changed from `from` on: the x cache keeps what lies before.
// (Wrapped rows may start elsewhere after any change, so they forget it all.)
void TextChangedFrom(Edit& e, size_t from) {
    e.rowsStale = true;
    // A change before the cached row moves the row's start, so nothing of the cache can be kept.
    if (e.xLine == static_cast<size_t>(-1) || from < e.xLine || Wraps(e)) {
        ForgetLayout(e);
        return;
    }
    // The x of `from` itself depends only on what lies before it, hence the + 1: a row at 10
    // changed from 13 keeps the four entries for 10 to 13.
    const size_t keep = from - e.xLine + 1;
    if (e.xs.size() > keep) e.xs.resize(keep);
}

// The client area less the margins at the sides. The right edge is never left of the left one, so
// the width is zero at worst.
RECT TextRect(const Edit& e) {
    RECT rc{};
    GetClientRect(e.hwnd, &rc);
    rc.left += e.leftMargin;
    rc.right = std::max(rc.left, rc.right - e.rightMargin);
    return rc;
}

// The row is passed to XOf because the end of a wrapped row is also the start of the next: with
// rows [0,3) and [3,7), position 3 alone would answer 0 instead of the width of row 0.
int LineWidth(Edit& e, size_t line) {
    const size_t start = RowIndex(e, line);
    return XOf(e, start + RowLength(e, line), line);
}

// Where the line's position 0 lies in client coordinates (alignment and scrolling).
int LineOrigin(Edit& e, size_t line) {
    // In a 100-pixel view starting at x 1, a 30-pixel row begins at 71 with ES_RIGHT and at 36
    // with ES_CENTER. A row as wide as the view or wider is laid from the left and scrolled like
    // any other.
    const RECT rc = TextRect(e);
    const int view = rc.right - rc.left;
    const DWORD style = Style(e.hwnd);
    int x = rc.left - e.scrollX;
    if (style & (ES_CENTER | ES_RIGHT)) {
        const int w = LineWidth(e, line);
        if (w < view) x = rc.left + ((style & ES_RIGHT) ? view - w : (view - w) / 2);
    }
    return x;
}

// The top of a row in client coordinates; negative for rows scrolled out above.
int LineTop(const Edit& e, size_t line) {
    if (!Multi(e.hwnd)) {
        // One line sits in the middle of a taller box.
        RECT rc{};
        GetClientRect(e.hwnd, &rc);
        return std::max(0, (static_cast<int>(rc.bottom) - e.lineHeight) / 2);
    }
    // Signed arithmetic, because size_t would wrap for a row above the first shown: row 1 with
    // firstLine 3 and a height of 16 gives -32.
    return static_cast<int>((static_cast<long long>(line) - static_cast<long long>(e.firstLine)) *
                            e.lineHeight);
}

void InvalidateAll(const Edit& e) {
    InvalidateRect(e.hwnd, nullptr, FALSE);
}

// Adjusts scrollX and firstLine so the caret is in view. It only changes the numbers; the caller
// repaints. Call it after the layout was marked stale, as it measures the current text.
void EnsureCaretVisible(Edit& e) {
    const RECT rc = TextRect(e);
    const int view = rc.right - rc.left;
    const size_t caret = e.model.caret();
    const int x = XOf(e, caret);
    const DWORD style = Style(e.hwnd);
    // Centred and right-aligned rows scroll only once they fill the view; before that LineOrigin
    // places them without scrollX.
    if (!(style & (ES_CENTER | ES_RIGHT)) || LineWidth(e, RowFromChar(e, caret)) >= view) {
        // Scroll by a quarter of the view at a time, as the system's edit does.
        if (x - e.scrollX > view - 1)
            e.scrollX = x - view + 1 + view / 4;
        else if (x < e.scrollX)
            e.scrollX = std::max(0, x - view / 4);
        // Takes back scrolling past the text's end. View 100, caret at 120 at the end of a
        // 120-pixel row: the step gives 120 - 100 + 1 + 25 = 46, and this cuts it to 21, leaving
        // the caret on the last pixel, 99.
        e.scrollX =
            std::max(0, std::min(e.scrollX, std::max(0, LineWidth(e, RowFromChar(e, caret)) - view + 1)));
    } else {
        e.scrollX = 0;
    }
    if (Wraps(e)) e.scrollX = 0;  // rows fit the width; only hanging blanks reach past it
    if (style & ES_MULTILINE) {
        const size_t line = RowFromChar(e, caret);
        // Counts whole rows only, so a row cut off at the bottom does not count as visible. With 4
        // rows and the caret on row 10, firstLine becomes 7.
        const size_t rows =
            std::max<size_t>(1, static_cast<size_t>((rc.bottom - rc.top) / std::max(1, e.lineHeight)));
        if (line < e.firstLine)
            e.firstLine = line;
        else if (line >= e.firstLine + rows)
            e.firstLine = line - rows + 1;
    }
}

// The position on a line nearest to a client x.
size_t PosInLine(Edit& e, size_t line, int x) {
    const size_t start = RowIndex(e, line);
    const size_t end = start + RowLength(e, line);
    const int rel = x - LineOrigin(e, line);
    size_t pos = start;
    while (pos < end) {
        const size_t next = e.model.NextPos(pos);
        // The row is named in both calls because `next` may be the row's end, which RowFromChar
        // would place on the next row.
        if (rel < (XOf(e, pos, line) + XOf(e, next, line) + 1) / 2) break;
        pos = next;
    }
    return pos;
}

// Points outside the client area are allowed, as a drag sends them: the row is held within the
// text and PosInLine holds the position within the row.
size_t PosFromPoint(Edit& e, int x, int y) {
    size_t line = 0;
    if (Multi(e.hwnd)) {
        // Division rounds toward zero, so -5 / 16 would be row 0. The explicit -1 picks the row
        // above the first shown, which lets a drag above the box scroll upward.
        const long long row = y < 0 ? -1 : y / std::max(1, e.lineHeight);
        const long long l = static_cast<long long>(e.firstLine) + row;
        line = static_cast<size_t>(std::clamp<long long>(l, 0, static_cast<long long>(RowCount(e)) - 1));
    }
    return PosInLine(e, line, x);
}

// Sends WM_COMMAND with the control id in the low word and the code in the high word. The parent's
// handler runs before this returns and may send messages back to the edit.
void Notify(const Edit& e, WORD code) {
    HWND parent = GetParent(e.hwnd);
    if (parent == nullptr) return;
    const auto id = static_cast<WORD>(GetDlgCtrlID(e.hwnd));
    SendMessageW(parent, WM_COMMAND, MAKELONG(id, code), reinterpret_cast<LPARAM>(e.hwnd));
}

// Shows the caret at once and starts a full blink period, so it stays visible while the user types
// or moves. Setting a timer with the same id replaces the running one. Without the focus no timer
// is started.
void RestartCaret(Edit& e) {
    if (!e.focused) return;
    e.caretOn = true;
    SetTimer(e.hwnd, vesk::controls::kCaretTimerId, kBlinkMs, nullptr);
}

void HideBalloon(Edit& e) {
    if (e.balloon == nullptr) return;
    HWND tip = e.balloon;
    // Cleared before the window is destroyed, so messages that arrive during DestroyWindow find no
    // balloon and do not destroy it twice.
    e.balloon = nullptr;
    KillTimer(e.hwnd, vesk::controls::kBalloonTimerId);
    DestroyWindow(tip);
}

// The window table keeps the text for readers on other threads, brought up to date when the
// text is set and at each paint (so typing does not copy the whole text per character); a
// password's text never goes there.
void MirrorText(Edit& e) {
    e.mirrorStale = false;
    // Calls the default procedure directly: a WM_SETTEXT sent to the window would come back to
    // EditMessage and reset the text, scrolling and modified flag.
    DefWindowProcW(e.hwnd, WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(Password(e) ? u"" : e.model.text().c_str()));
}

// After the user (or EM_REPLACESEL) changed the text.
// After the user (or EM_REPLACESEL) changed the text from `from` to the caret. A multi-line
// edit whose other lines stayed as they were repaints only the lines that changed.
void Changed(Edit& e, size_t from) {
    e.modified = true;
    // Must come before EnsureCaretVisible, which would otherwise measure with the x positions of
    // the old text.
    TextChangedFrom(e, from);
    e.mirrorStale = true;
    // Remembered so that a scroll caused by EnsureCaretVisible can be noticed: then all rows have
    // moved and a partial repaint would leave old ones on screen.
    const int scrollX = e.scrollX;
    const size_t firstLine = e.firstLine;
    EnsureCaretVisible(e);
    RestartCaret(e);
    const size_t lines = RowCount(e);
    // (Wrapped rows may flow on past the caret's row: then everything is painted again.)
    if (Multi(e.hwnd) && !Wraps(e) && lines == e.knownLines && scrollX == e.scrollX &&
        firstLine == e.firstLine) {
        RECT client{};
        GetClientRect(e.hwnd, &client);
        // After a deletion `from` can lie at or past the new end, so it is held to the text size.
        const size_t a = RowFromChar(e, std::min(from, e.model.text().size()));
        const size_t b = RowFromChar(e, e.model.caret());
        RECT rows{client.left, LineTop(e, std::min(a, b)), client.right,
                  LineTop(e, std::max(a, b)) + e.lineHeight};
        InvalidateRect(e.hwnd, &rows, FALSE);
    } else {
        InvalidateAll(e);
    }
    e.knownLines = lines;
    // The notifications go last, when layout, scrolling and the line count already fit the new
    // text that the parent may ask about.
    Notify(e, EN_UPDATE);
    Notify(e, EN_CHANGE);
}

// To be called after the caret or selection moved without a text change. All is repainted, since
// the old highlight may have covered other rows.
void SelectionMoved(Edit& e) {
    HideBalloon(e);
    EnsureCaretVisible(e);
    RestartCaret(e);
    InvalidateAll(e);
}

// Whether a single-line edit without ES_AUTOHSCROLL has room for the text it would have.
bool FitsWithoutScroll(Edit& e, WStringView insert) {
    const DWORD style = Style(e.hwnd);
    if (style & (ES_AUTOHSCROLL | ES_MULTILINE)) return true;
    const RECT rc = TextRect(e);
    // The width the text would have: all of it, less the selection about to be replaced, plus the
    // new characters. With 60 pixels of text, 20 selected, 15 inserted and room for 50, the sum is
    // 55 and the text is refused.
    int width = XOf(e, e.model.text().size()) - (XOf(e, e.model.selEnd()) - XOf(e, e.model.selStart()));
    for (size_t i = 0; i < insert.size(); ++i) {
        if (Password(e))
            width += CharWidth(e, e.mask);
        else
            width += CharWidth(e, insert[i]);
    }
    return width <= rc.right - rc.left;
}

// The way in for typed, pasted and EM_REPLACESEL text. Read-only is not checked here; Char and
// Paste check it first, while EM_REPLACESEL works on a read-only edit as well. Answers whether the
// text changed.
bool Insert(Edit& e, WStringView s, bool typing, bool canUndo = true) {
    if (!FitsWithoutScroll(e, s)) {
        MessageBeep(MB_OK);
        return false;
    }
    // Taken before the replacement, which moves the selection; Changed needs the place where the
    // old text began to differ.
    const size_t from = e.model.selStart();
    bool truncated = false;
    const bool had = e.model.hasSelection();
    const size_t n = e.model.ReplaceSelection(s, typing, canUndo, &truncated);
    if (truncated) Notify(e, EN_MAXTEXT);
    // Nothing inserted and nothing selected means no change, so no EN_CHANGE. If a selection was
    // removed, the text did change even when no unit went in.
    if (n == 0 && !had) return false;
    Changed(e, from);
    return true;
}

void Copy(Edit& e) {
    // The text of a password edit never goes to the clipboard; Cut has the same test, so it does
    // not delete there either.
    if (Password(e) || !e.model.hasSelection()) return;
    vesk::controls::SetClipboardText(e.hwnd, e.model.selectedText());
}

void Cut(Edit& e) {
    if (Password(e) || ReadOnly(e.hwnd) || !e.model.hasSelection()) return;
    Copy(e);
    const size_t from = e.model.selStart();
    e.model.ReplaceSelection(WStringView(), false);
    Changed(e, from);
}

void Paste(Edit& e) {
    if (ReadOnly(e.hwnd)) return;
    WString text;
    if (!vesk::controls::GetClipboardText(e.hwnd, &text)) return;
    // "a\r\nb" pasted into a single-line edit inserts "a"; text that begins with a break leaves
    // nothing.
    if (!Multi(e.hwnd)) {
        // One line only: what comes before the first break.
        const size_t br = text.find_first_of(u"\r\n");
        if (br != WString::npos) text.resize(br);
    }
    // Empty text still goes on when there is a selection, which is then deleted.
    if (text.empty() && !e.model.hasSelection()) return;
    Insert(e, text, false);
}

void UndoEdit(Edit& e) {
    if (ReadOnly(e.hwnd) || !e.model.Undo()) return;
    // From 0, because the model does not say here where the undone change lay; this drops the
    // cached layout as a whole.
    Changed(e, 0);
    InvalidateAll(e);  // any line may have come back
}

// Creates the tooltip window anew for each balloon, fills it, places it at the caret and only then
// shows it. HideBalloon takes it down on a key, a selection move, loss of focus or the timer.
void ShowBalloon(Edit& e, const EDITBALLOONTIP& tip) {
    HideBalloon(e);
    HWND top = GetAncestor(e.hwnd, GA_ROOT);
    HWND w = CreateWindowExW(
        WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, vesk::controls::kTooltipClass, nullptr,
        WS_POPUP | TTS_BALLOON | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, top, nullptr, nullptr, nullptr);
    if (w == nullptr) return;
    e.balloon = w;
    WString text = tip.pszText ? WString(tip.pszText) : WString();
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // Tracking with absolute coordinates: the balloon stays where TTM_TRACKPOSITION puts it and
    // does not follow the mouse. TTF_IDISHWND says that uId holds a window handle.
    ti.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = e.hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(e.hwnd);
    ti.lpszText = text.data();
    SendMessageW(w, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageW(w, TTM_SETMAXTIPWIDTH, 0, 300);
    if (tip.pszTitle != nullptr && tip.pszTitle[0] != 0)
        SendMessageW(w, TTM_SETTITLEW, static_cast<WPARAM>(tip.ttiIcon),
                     reinterpret_cast<LPARAM>(tip.pszTitle));
    // The stem points at the caret, below the line.
    const size_t line = RowFromChar(e, e.model.caret());
    POINT pt{LineOrigin(e, line) + XOf(e, e.model.caret()), LineTop(e, line) + e.lineHeight};
    RECT client{};
    GetClientRect(e.hwnd, &client);
    // Held inside the client area, so the stem still points at the edit when the caret is scrolled
    // out of view. This needs client coordinates, so it comes before ClientToScreen.
    pt.x = std::clamp<LONG>(pt.x, 0, std::max<LONG>(0, client.right - 1));
    pt.y = std::clamp<LONG>(pt.y, 0, client.bottom);
    ClientToScreen(e.hwnd, &pt);
    SendMessageW(w, TTM_TRACKPOSITION, 0,
                 static_cast<LPARAM>(MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y))));
    // Sent after the position, so that the balloon first appears in its final place.
    SendMessageW(w, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    SetTimer(e.hwnd, vesk::controls::kBalloonTimerId, vesk::controls::kBalloonTimeoutMs, nullptr);
}

// ---- paint -------------------------------------------------------------------------------

void DrawRun(Edit& e, HDC dc, size_t line, size_t from, size_t to, int top, const RECT& clip) {
    const int origin = LineOrigin(e, line);
    if (from < to) {
        // Skip what is scrolled out at the left: the x of each position only grows.
        XOf(e, to, line);
        // The XOf call above has filled the cache up to `to`, so xLine is this row's start and xs
        // can be searched directly.
        const size_t start = e.xLine;
        // Finds the first character that starts right of the clip edge; the one before it may
        // straddle the edge and must be drawn. With characters at 0, 10, 20 and 30 and the edge at
        // 15 the search stops at 20, and PrevPos goes back to the one at 10.
        auto first = std::upper_bound(e.xs.begin() + static_cast<long>(from - start),
                                      e.xs.begin() + static_cast<long>(to - start), clip.left - origin);
        size_t skip = static_cast<size_t>(first - e.xs.begin()) + start;
        if (skip > from) skip = e.model.PrevPos(std::min(skip, to));
        from = std::max(from, skip);
    }
    // The characters between tabs go out as one run when the run measured as one line is as
    // wide as its characters side by side (nothing in it kerned), else one by one at the
    // x of each, which the caret and the selection use.
    std::vector<WCHAR> run;
    std::vector<int> xs;  // the x of each unit of the run
    int runEnd = 0;
    auto flush = [&] {
        if (run.empty()) return;
        SIZE whole{};
        const int n = static_cast<int>(run.size());
        // Example: three characters of 8 pixels span 24. If the run measures 24 as a whole it goes
        // out in one call; if kerning makes it 23, each character is drawn at its own x, so the
        // text keeps to the caret positions.
        if (n > 1 && GetTextExtentPoint32W(e.measure, run.data(), n, &whole) &&
            whole.cx == runEnd - xs.front()) {
            TextOutW(dc, xs.front(), top, run.data(), n);
        } else {
            for (int i = 0; i < n;) {
                // Draws a surrogate pair in one call, as a half alone is no character.
                const int units = (IsHigh(run[i]) && i + 1 < n) ? 2 : 1;
                TextOutW(dc, xs[i], top, run.data() + i, units);
                i += units;
            }
        }
        run.clear();
        xs.clear();
    };
    for (size_t pos = from; pos < to;) {
        size_t units = 1;
        const char32_t c = Shown(e, pos, &units);
        const int x = origin + XOf(e, pos, line);
        if (x >= clip.right) break;
        const int w = CharWidth(e, c);
        // A tab draws nothing but ends the run, since the run is drawn without gaps and the text
        // after a tab starts further right.
        if (c == u'\t' || x + w < clip.left) {
            flush();
        } else {
            if (c >= 0x10000) {
                run.push_back(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)));
                run.push_back(static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
                xs.push_back(x);
                // Both halves get the same x, which keeps xs in step with the units in run.
                xs.push_back(x);
            } else {
                run.push_back(static_cast<WCHAR>(c));
                xs.push_back(x);
            }
            runEnd = x + w;
        }
        pos += units;
    }
    flush();
}

// Paints the whole client area into dc: background, rows, selection, caret. WM_PAINT and
// WM_PRINTCLIENT share it, so it takes nothing from the paint record and leaves the DC's font and
// clipping as they were.
void Paint(Edit& e, HDC dc) {
    if (e.mirrorStale) MirrorText(e);
    RECT client{};
    GetClientRect(e.hwnd, &client);
    const bool disabled = !IsWindowEnabled(e.hwnd);
    const bool readOnly = ReadOnly(e.hwnd);
    // The defaults are set before the parent is asked, so its WM_CTLCOLOR answer can override
    // them; the text colour is read back afterwards.
    SetTextColor(dc, disabled ? kGrayText : RGB(0, 0, 0));
    SetBkColor(dc, readOnly || disabled ? kReadOnlyFace : RGB(0xFF, 0xFF, 0xFF));
    HGDIOBJ oldFont = SelectObject(dc, FontOf(e));
    HWND parent = GetParent(e.hwnd);
    HBRUSH brush = nullptr;
    if (parent != nullptr) {
        const UINT ask = readOnly || disabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
        brush = reinterpret_cast<HBRUSH>(
            SendMessageW(parent, ask, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(e.hwnd)));
    }
    const COLORREF textColor = GetTextColor(dc);
    HBRUSH own = nullptr;
    // Without a brush from the parent one is made from the DC's background colour and deleted
    // below. The parent's brush is not deleted, as it stays the parent's.
    if (brush == nullptr) brush = own = CreateSolidBrush(GetBkColor(dc));
    FillRect(dc, &client, brush);
    if (own != nullptr) DeleteObject(own);

    const RECT rc = TextRect(e);
    const int saved = SaveDC(dc);
    // Keeps glyphs, selection and caret out of the margins, which the fill above has already
    // covered.
    IntersectClipRect(dc, rc.left, client.top, rc.right, client.bottom);
    // Otherwise the text would paint its background over the selection colour.
    SetBkMode(dc, TRANSPARENT);
    const bool showSel = e.model.hasSelection() && (e.focused || (Style(e.hwnd) & ES_NOHIDESEL));
    const size_t s0 = e.model.selStart(), s1 = e.model.selEnd();
    const size_t lines = Multi(e.hwnd) ? RowCount(e) : 1;
    RECT box{};
    GetClipBox(dc, &box);
    for (size_t line = e.firstLine; line < lines; ++line) {
        const int top = LineTop(e, line);
        if (top >= client.bottom || top >= box.bottom) break;
        if (top + e.lineHeight <= box.top) continue;  // outside what is painted now
        const size_t start = RowIndex(e, line);
        const size_t end = start + RowLength(e, line);
        // Cuts the selection to this row: selection 5 to 20 on a row from 10 to 15 gives 10 and
        // 15; a row outside it gives a == b and is drawn plain.
        const size_t a = std::clamp(s0, start, end), b = std::clamp(s1, start, end);
        SetTextColor(dc, textColor);
        if (!showSel || a == b) {
            DrawRun(e, dc, line, start, end, top, rc);
        } else {
            const int origin = LineOrigin(e, line);
            // Both x values name the row, because b may be its end, which for a wrapped row is
            // also where the next one starts.
            RECT sel{origin + XOf(e, a, line), top, origin + XOf(e, b, line), top + e.lineHeight};
            // A selected line break shows as a small block after the line's text.
            if (s1 > end && line + 1 < lines) sel.right += std::max(2, e.lineHeight / 4);
            HBRUSH hb = CreateSolidBrush(e.focused ? kHighlight : kInactiveHighlight);
            FillRect(dc, &sel, hb);
            DeleteObject(hb);
            DrawRun(e, dc, line, start, a, top, rc);
            SetTextColor(dc, e.focused ? kHighlightText : textColor);
            DrawRun(e, dc, line, a, b, top, rc);
            SetTextColor(dc, textColor);
            DrawRun(e, dc, line, b, end, top, rc);
        }
    }
    // The caret is a filled rectangle, not a system caret, so each blink is a repaint. It is one
    // pixel wide up to a line height of 31, then two.
    if (e.focused && e.caretOn) {
        const size_t line = RowFromChar(e, e.model.caret());
        const int x = LineOrigin(e, line) + XOf(e, e.model.caret());
        const int width = std::max(1, e.lineHeight / 16);
        RECT caret{x, LineTop(e, line), x + width, LineTop(e, line) + e.lineHeight};
        HBRUSH cb = CreateSolidBrush(textColor);
        FillRect(dc, &caret, cb);
        DeleteObject(cb);
    }
    // Undoes the clipping, colours and mode set since SaveDC. The font was selected before that,
    // so it is put back separately.
    RestoreDC(dc, saved);
    SelectObject(dc, oldFont);
}

// The one-pixel frame of WS_BORDER, drawn in the window's border.
void PaintFrame(const Edit& e) {
    if (!(Style(e.hwnd) & WS_BORDER)) return;
    // A window DC, because the border lies outside the client area that BeginPaint gives. Its
    // origin is the window's corner, so the screen rectangle serves only for the size.
    HDC dc = GetWindowDC(e.hwnd);
    if (dc == nullptr) return;
    RECT r{};
    GetWindowRect(e.hwnd, &r);
    HPEN pen = CreatePen(PS_SOLID, 1, e.focused ? kFocusFrame : kFrame);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // An empty brush, so Rectangle draws the outline and leaves the painted text alone.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, r.right - r.left, r.bottom - r.top);
    // The pen must be out of the DC before it is deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    ReleaseDC(e.hwnd, dc);
}

// ---- keys ----------------------------------------------------------------------------------

size_t VerticalMove(Edit& e, int delta) {
    const size_t caret = e.model.caret();
    const size_t line = RowFromChar(e, caret);
    const long long target = static_cast<long long>(line) + delta;
    if (target < 0) return 0;
    if (target >= static_cast<long long>(RowCount(e))) return e.model.text().size();
    return PosInLine(e, static_cast<size_t>(target), LineOrigin(e, line) + XOf(e, caret));
}

// Navigation keys only work out `to` and share the move at the end; Delete and Insert act and
// return at once. Answers false for a key it does not use.
bool KeyDown(Edit& e, WPARAM vk) {
    const bool shift = ShiftDown(), ctrl = CtrlDown();
    const bool multi = Multi(e.hwnd);
    const size_t caret = e.model.caret();
    size_t to = caret;
    switch (vk) {
        case VK_LEFT:
        case VK_UP:
            // In a single-line edit up and down act as left and right. With a selection and
            // neither Shift nor Ctrl, the arrow goes to the selection's edge instead of one
            // character on.
            if (vk == VK_UP && multi)
                to = VerticalMove(e, -1);
            else if (e.model.hasSelection() && !shift && !ctrl)
                to = e.model.selStart();
            else
                to = ctrl ? e.model.PrevWord(caret) : e.model.PrevPos(caret);
            break;
        case VK_RIGHT:
        case VK_DOWN:
            if (vk == VK_DOWN && multi)
                to = VerticalMove(e, +1);
            else if (e.model.hasSelection() && !shift && !ctrl)
                to = e.model.selEnd();
            else
                to = ctrl ? e.model.NextWord(caret) : e.model.NextPos(caret);
            break;
        case VK_HOME:
            to = (multi && !ctrl) ? RowIndex(e, RowFromChar(e, caret)) : 0;
            break;
        case VK_END:
            if (multi && !ctrl) {
                const size_t line = RowFromChar(e, caret);
                // On a wrapped row this position is also the start of the next row, and it is
                // shown there, as RowFromChar decides.
                to = RowIndex(e, line) + RowLength(e, line);
            } else {
                to = e.model.text().size();
            }
            break;
        case VK_DELETE:
            if (shift) {
                // Sent as a message and not called directly, so a subclass sees Shift+Delete just
                // like Ctrl+X.
                SendMessageW(e.hwnd, WM_CUT, 0, 0);
            } else if (ReadOnly(e.hwnd)) {
                MessageBeep(MB_OK);
            } else {
                const size_t from = e.model.hasSelection() ? e.model.selStart() : caret;
                if (e.model.DeleteForward()) Changed(e, from);
            }
            return true;
        case 0x2D:  // VK_INSERT
            if (ctrl)
                SendMessageW(e.hwnd, WM_COPY, 0, 0);
            else if (shift)
                SendMessageW(e.hwnd, WM_PASTE, 0, 0);
            return true;
        default:
            return false;
    }
    // With Shift the selection is extended to the new position; without it the caret just moves
    // there.
    e.model.MoveTo(to, shift);
    SelectionMoved(e);
    return true;
}

// Handles one UTF-16 unit from WM_CHAR or WM_IME_CHAR: control codes run commands, others become
// text for Insert. The order of checks matters: first the pair is completed, then read-only, then
// digits, then case.
void Char(Edit& e, WCHAR c) {
    HideBalloon(e);
    switch (c) {
        case 1:  // Ctrl+A
            e.model.SelectAll();
            SelectionMoved(e);
            return;
        // The clipboard keys go through their messages, so a subclass or superclass that
        // checks or refuses a paste sees every one.
        case 3:
            SendMessageW(e.hwnd, WM_COPY, 0, 0);
            return;
        case 22:
            SendMessageW(e.hwnd, WM_PASTE, 0, 0);
            return;
        case 24:
            SendMessageW(e.hwnd, WM_CUT, 0, 0);
            return;
        case 26:
            UndoEdit(e);
            return;
        case 8:
        case 127:
            if (ReadOnly(e.hwnd)) {
                MessageBeep(MB_OK);
                return;
            }
            {
                // Ctrl+Backspace: the word before the caret is selected first, and DeleteBackward
                // then removes it as a selection.
                if (c == 127 && !e.model.hasSelection())
                    e.model.MoveTo(e.model.PrevWord(e.model.caret()), true);
                // Worked out before the deletion, while the old caret and selection are still
                // there.
                const size_t from =
                    e.model.hasSelection() ? e.model.selStart() : e.model.PrevPos(e.model.caret());
                if (e.model.DeleteBackward()) Changed(e, from);
            }
            return;
        default:
            break;
    }
    WString s;
    if (c == u'\r' || c == u'\n') {
        if (!Multi(e.hwnd)) return;
        // Enter is stored as the two units CR LF, whichever of the two characters arrived.
        s = u"\r\n";
    } else if (c == u'\t') {
        if (!Multi(e.hwnd)) return;
        s = u"\t";
    } else if (c < 0x20) {
        return;
    } else if (IsHigh(c)) {
        // Nothing is inserted yet; the low half that follows completes the pair, so the text never
        // receives half of one from typing.
        e.pendingHigh = c;
        return;
    } else if (IsLow(c)) {
        // A low half with no stored high half before it is dropped.
        if (e.pendingHigh == 0) return;
        s = {e.pendingHigh, c};
    } else {
        s = c;
    }
    // Also drops a stored high half when an ordinary character came instead of its partner.
    e.pendingHigh = 0;
    if (ReadOnly(e.hwnd)) {
        MessageBeep(MB_OK);
        return;
    }
    const DWORD style = Style(e.hwnd);
    // Only typed characters are tested. For a pair c is the low half, so it is refused too.
    if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) {
        MessageBeep(MB_OK);
        EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), u"不能接受的字符", u"只能在此处键入数字。", TTI_ERROR};
        ShowBalloon(e, tip);
        return;
    }
    // Units are converted one at a time; a surrogate pair is left as it is. ES_UPPERCASE wins if
    // both styles are set.
    if (s.size() == 1 && (style & (ES_UPPERCASE | ES_LOWERCASE)))
        s[0] = static_cast<WCHAR>((style & ES_UPPERCASE) ? std::towupper(s[0]) : std::towlower(s[0]));
    Insert(e, s, true);
}

// ---- the procedure ---------------------------------------------------------------------------

LRESULT EditMessage(Edit& e, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = e.hwnd;
    switch (msg) {
        case WM_CREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            if (cs != nullptr && cs->lpszName != nullptr) e.model.SetText(cs->lpszName);
            MirrorText(e);
            return 0;
        }
        case WM_DESTROY:
            HideBalloon(e);
            return 0;
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<const WCHAR*>(lParam);
            e.model.SetText(text != nullptr ? WStringView(text) : WStringView());
            // Text set by the program counts as unmodified, unlike text put in by the user or
            // EM_REPLACESEL.
            e.modified = false;
            e.scrollX = 0;
            e.firstLine = 0;
            e.knownLines = RowCount(e);
            ForgetLayout(e);
            MirrorText(e);
            RestartCaret(e);
            InvalidateAll(e);
            // Only a single-line edit tells its parent about WM_SETTEXT; a multi-line one stays
            // silent.
            if (!Multi(hwnd)) {
                Notify(e, EN_UPDATE);
                Notify(e, EN_CHANGE);
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<WCHAR*>(lParam);
            if (out == nullptr || wParam == 0) return 0;
            // wParam counts the terminator: a buffer of 5 receives 4 units of "abcdef" and a zero,
            // and the answer is 4. The text comes from the model, so it is current even while the
            // mirror is stale.
            const size_t n = std::min<size_t>(e.model.text().size(), wParam - 1);
            std::copy_n(e.model.text().begin(), n, out);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(e.model.text().size());
        case WM_SETFONT:
            e.font = reinterpret_cast<HFONT>(wParam);
            // Widths and line height belong to the font, so they are renewed before the caret is
            // brought into view with them.
            ResetMeasure(e);
            EnsureCaretVisible(e);
            if (LOWORD(static_cast<DWORD>(lParam))) InvalidateAll(e);
            return 0;
        case WM_GETFONT:
            // 0 while the stock font is used, as no font was set.
            return reinterpret_cast<LRESULT>(e.font);
        case WM_SETFOCUS:
            e.focused = true;
            RestartCaret(e);
            InvalidateAll(e);
            Notify(e, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            // Brings the window table up to date when the user leaves, without waiting for the
            // next paint.
            if (e.mirrorStale) MirrorText(e);
            e.focused = false;
            e.caretOn = false;
            e.dragging = false;
            KillTimer(hwnd, vesk::controls::kCaretTimerId);
            HideBalloon(e);
            InvalidateAll(e);
            Notify(e, EN_KILLFOCUS);
            return 0;
        case WM_TIMER:
            if (wParam == vesk::controls::kCaretTimerId) {
                // Flips the caret, but a tick that arrives after the focus has gone leaves it off.
                e.caretOn = !e.caretOn && e.focused;
                InvalidateAll(e);
            } else if (wParam == vesk::controls::kBalloonTimerId) {
                HideBalloon(e);
            }
            return 0;
        case WM_ENABLE:
        case WM_SIZE:
            EnsureCaretVisible(e);
            InvalidateAll(e);
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased; Paint fills it, so erasing here would only
            // flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc != nullptr) {
                Paint(e, dc);
                EndPaint(hwnd, &ps);
            } else {
                // Without this the area would stay invalid and WM_PAINT would come again at once.
                ValidateRect(hwnd, nullptr);
            }
            PaintFrame(e);
            return 0;
        }
        case WM_PRINTCLIENT:
            if (wParam != 0) Paint(e, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            // Enter is claimed only by a multi-line edit with ES_WANTRETURN; otherwise a dialog
            // may use it for its default button.
            if ((Style(hwnd) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN))
                code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_KEYDOWN:
            HideBalloon(e);
            KeyDown(e, wParam);
            return 0;
        case WM_CHAR:
        case WM_IME_CHAR:
            Char(e, static_cast<WCHAR>(wParam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (GetFocus() != hwnd) SetFocus(hwnd);
            // Signed 16-bit values, since a captured mouse reports points left of or above the
            // window: 0xFFF6 is -10.
            const int x = static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam)));
            const int y = static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)));
            const size_t pos = PosFromPoint(e, x, y);
            if (msg == WM_LBUTTONDBLCLK) {
                size_t a = 0, b = 0;
                e.model.WordAt(pos, &a, &b);
                e.model.SetSel(static_cast<long long>(a), static_cast<long long>(b));
            } else {
                e.model.MoveTo(pos, (wParam & MK_SHIFT) != 0);
                e.dragging = true;
                // With the capture, moves and the button release arrive even outside the window.
                SetCapture(hwnd);
            }
            SelectionMoved(e);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (e.dragging && GetCapture() == hwnd) {
                const int x = static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam)));
                const int y = static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)));
                e.model.MoveTo(PosFromPoint(e, x, y), true);
                SelectionMoved(e);
            }
            return 0;
        case WM_LBUTTONUP:
            if (e.dragging) {
                // Cleared before the release, which itself sends WM_CAPTURECHANGED.
                e.dragging = false;
                if (GetCapture() == hwnd) ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            e.dragging = false;
            return 0;
        case WM_COPY:
            Copy(e);
            return 0;
        case WM_CUT:
            Cut(e);
            return 0;
        case WM_PASTE:
            Paste(e);
            return 0;
        case WM_CLEAR:
            if (!ReadOnly(hwnd) && e.model.hasSelection()) {
                const size_t from = e.model.selStart();
                e.model.ReplaceSelection(WStringView(), false);
                Changed(e, from);
            }
            return 0;
        case WM_UNDO:
        case EM_UNDO: {
            // Asked before undoing, because the undo changes what CanUndo answers.
            const bool could = e.model.CanUndo() && !ReadOnly(hwnd);
            UndoEdit(e);
            return could ? TRUE : FALSE;
        }
        case EM_GETSEL: {
            const auto s = static_cast<DWORD>(e.model.selStart()), t = static_cast<DWORD>(e.model.selEnd());
            if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = s;
            if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = t;
            // The full values go through the pointers; the packed answer has 16 bits for each, so
            // larger positions answer -1.
            if (s > 0xFFFF || t > 0xFFFF) return -1;
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(s), static_cast<WORD>(t)));
        }
        case EM_SETSEL:
            // Narrowed to int so that -1 arrives as -1, also when the sender passed it as
            // 0xFFFFFFFF in a 64-bit parameter.
            e.model.SetSel(static_cast<int>(wParam), static_cast<int>(lParam));
            SelectionMoved(e);
            return 0;
        case EM_REPLACESEL: {
            const auto* text = reinterpret_cast<const WCHAR*>(lParam);
            // wParam tells whether the change can be undone; a null text counts as empty and
            // deletes the selection.
            Insert(e, text != nullptr ? WStringView(text) : WStringView(), false, wParam != 0);
            return 0;
        }
        case EM_GETMODIFY:
            return e.modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            e.modified = wParam != 0;
            return 0;
        case EM_LIMITTEXT:
            e.model.SetLimit(static_cast<size_t>(static_cast<DWORD>(wParam)));
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(e.model.limit());
        case EM_CANUNDO:
            return e.model.CanUndo() ? TRUE : FALSE;
        case EM_EMPTYUNDOBUFFER:
            e.model.EmptyUndo();
            return 0;
        case EM_SETPASSWORDCHAR: {
            e.mask = static_cast<WCHAR>(wParam);
            const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            // The style follows the mask: a character switches ES_PASSWORD on, 0 switches it off.
            SetWindowLongW(hwnd, GWL_STYLE,
                           e.mask != 0 ? (style | static_cast<LONG>(ES_PASSWORD))
                                       : (style & ~static_cast<LONG>(ES_PASSWORD)));
            e.widths.clear();
            ForgetLayout(e);
            // Must follow the style change, which Password reads: setting a mask empties the
            // window table's copy, removing it puts the text back.
            MirrorText(e);
            EnsureCaretVisible(e);
            InvalidateAll(e);
            return 0;
        }
        case EM_GETPASSWORDCHAR:
            return (Style(hwnd) & ES_PASSWORD) ? e.mask : 0;
        case EM_SETREADONLY: {
            const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            SetWindowLongW(hwnd, GWL_STYLE,
                           wParam ? (style | static_cast<LONG>(ES_READONLY))
                                  : (style & ~static_cast<LONG>(ES_READONLY)));
            InvalidateAll(e);
            return TRUE;
        }
        case EM_SETMARGINS: {
            // The margin for EC_USEFONTINFO: half the average character width, at least 1, so an
            // average of 7 gives 3.
            const int fontMargin = [&] {
                TEXTMETRICW tm{};
                GetTextMetricsW(e.measure, &tm);
                return std::max<int>(1, tm.tmAveCharWidth / 2);
            }();
            const WORD left = LOWORD(static_cast<DWORD>(lParam)), right = HIWORD(static_cast<DWORD>(lParam));
            // The flags in wParam choose which sides change; the other side keeps its margin.
            if (wParam & EC_LEFTMARGIN) e.leftMargin = left == EC_USEFONTINFO ? fontMargin : left;
            if (wParam & EC_RIGHTMARGIN) e.rightMargin = right == EC_USEFONTINFO ? fontMargin : right;
            EnsureCaretVisible(e);
            InvalidateAll(e);
            return 0;
        }
        case EM_GETMARGINS:
            return static_cast<LRESULT>(
                MAKELONG(static_cast<WORD>(e.leftMargin), static_cast<WORD>(e.rightMargin)));
        case EM_GETLINECOUNT:
            return static_cast<LRESULT>(Multi(hwnd) ? RowCount(e) : 1);
        case EM_GETFIRSTVISIBLELINE:
            return static_cast<LRESULT>(Multi(hwnd) ? e.firstLine : 0);
        case EM_LINEINDEX: {
            const auto line = static_cast<long long>(static_cast<int>(wParam));
            // A negative index, usually -1, means the row of the caret; one past the last row
            // answers -1.
            const size_t l = line < 0 ? RowFromChar(e, e.model.caret()) : static_cast<size_t>(line);
            if (l >= RowCount(e)) return -1;
            return static_cast<LRESULT>(RowIndex(e, l));
        }
        case EM_LINELENGTH: {
            const auto at = static_cast<long long>(static_cast<int>(wParam));
            // The parameter is a character position, not a row number; the answer is the length of
            // the row that holds it, without the line break.
            const size_t pos = at < 0 ? e.model.caret() : static_cast<size_t>(at);
            return static_cast<LRESULT>(RowLength(e, RowFromChar(e, std::min(pos, e.model.text().size()))));
        }
        case EM_LINEFROMCHAR: {
            const auto at = static_cast<long long>(static_cast<int>(wParam));
            const size_t pos = at < 0 ? e.model.caret() : static_cast<size_t>(at);
            return static_cast<LRESULT>(RowFromChar(e, std::min(pos, e.model.text().size())));
        }
        case EM_SCROLLCARET:
            EnsureCaretVisible(e);
            InvalidateAll(e);
            return TRUE;
        case EM_POSFROMCHAR: {
            const size_t pos = static_cast<size_t>(wParam);
            // The position just after the last character is still accepted; beyond it there is no
            // answer.
            if (pos > e.model.text().size()) return -1;
            const size_t line = RowFromChar(e, pos);
            const int x = LineOrigin(e, line) + XOf(e, pos);
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(LineTop(e, line))));
        }
        case EM_CHARFROMPOS: {
            const int x = static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam)));
            const int y = static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)));
            const size_t pos = PosFromPoint(e, x, y);
            // The low word is the position, the high word its row.
            return static_cast<LRESULT>(
                MAKELONG(static_cast<WORD>(pos), static_cast<WORD>(RowFromChar(e, pos))));
        }
        case EM_SHOWBALLOONTIP: {
            const auto* tip = reinterpret_cast<const EDITBALLOONTIP*>(lParam);
            // The size field guards against a record of another layout.
            if (tip == nullptr || tip->cbSize != sizeof(EDITBALLOONTIP)) return FALSE;
            ShowBalloon(e, *tip);
            return e.balloon != nullptr ? TRUE : FALSE;
        }
        case EM_HIDEBALLOONTIP:
            HideBalloon(e);
            return TRUE;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Makes the state at WM_NCCREATE, so it exists when WM_CREATE brings the first text, and drops it
// at WM_NCDESTROY. Messages outside that span go to the default procedure.
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto e = std::make_unique<Edit>();
        e->hwnd = hwnd;
        e->model.SetLimit(kDefaultLimit);
        ResetMeasure(*e);
        Edits().Add(hwnd, std::move(e));
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (msg == WM_NCDESTROY) {
        // Out of the table before anything is destroyed, so messages sent meanwhile no longer find
        // the state. It is freed when `gone` leaves the block.
        std::unique_ptr<Edit> gone = Edits().Take(hwnd);
        if (gone) {
            if (gone->balloon != nullptr) DestroyWindow(gone->balloon);
            if (gone->measure != nullptr) DeleteDC(gone->measure);
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    Edit* e = Find(hwnd);
    if (e == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return EditMessage(*e, msg, wParam, lParam);
}

}  // namespace

UINT GetCaretBlinkTime() {
    return kBlinkMs;
}

namespace vesk::controls {

void RegisterEditClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK, which selects a word; without it a double click
    // arrives as two plain presses.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = &EditProc;
    wc.cbWndExtra = 8;
    wc.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    wc.lpszClassName = kEditClass;
    vesk::windows::RegisterSystemClass(wc);
}

// Whether the caret is in the visible half of its blink; false for a window that is not an edit.
bool EditCaretShown(HWND edit) {
    Edit* e = Find(edit);
    return e != nullptr && e->focused && e->caretOn;
}

// nullptr when no balloon is shown or the window is not an edit. The edit keeps ownership and may
// destroy the window at its next key or timer.
HWND EditBalloonWindow(HWND edit) {
    Edit* e = Find(edit);
    return e != nullptr ? e->balloon : nullptr;
}

}  // namespace vesk::controls
