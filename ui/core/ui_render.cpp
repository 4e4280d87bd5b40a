/*
 * Paints clips, solid fills, one-pixel lines and the framework's markup text into a DC through
 * GDI. The markup walk is the core: it reads tags and runs left to right, breaks lines at the
 * right edge, and with DT_CALCRECT does the same walk without painting. Single-line alignment
 * calls that walk once more to learn the text size before anything is placed. The link array
 * carries state between calls: rectangles left by the previous paint decide which link is hovered,
 * then are overwritten. The walk restores the DC's font, colour, background mode and clip in its
 * final lines, so it must not return early once they are changed.
 */
#include "ui/core/ui_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/resources/global_memory.h"
#include "platform/resources/resources.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render_shared.h"

namespace {

using namespace uirender;

bool IsLower(WCHAR c) {
    return c >= u'a' && c <= u'z';
}

// -1 also covers the text's terminator, so a digit loop ends there without a separate check.
int HexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads "#RRGGBB" (stops at the text's end or the first non-hex digit) or a decimal
// colour-table index; `p` moves past what was read.
bool ReadColorTag(const WCHAR*& p, COLORREF& out) {
    if (*p == u' ') ++p;
    if (*p == u'#') {
        ++p;
        UINT v = 0;
        int n = 0;
        // Fewer than six digits are not padded: "#F0" gives v = 0xF0, which is red 0, green 0,
        // blue 240.
        for (; n < 6 && HexDigit(*p) >= 0; ++n, ++p) v = v * 16 + HexDigit(*p);
        if (n == 0) return false;
        out = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        return true;
    }
    const WCHAR* end = p;
    long n = UIParseLong(p, &end);
    // No number was read: `out` stays as it was, so the caller goes on with its present colour.
    if (end == p) return false;
    p = end;
    out = CUIManager::GetColor(static_cast<int>(n));
    return true;
}

long ReadNumber(const WCHAR*& p) {
    const WCHAR* end = p;
    long n = UIParseLong(p, &end);
    p = end;
    return n;
}

// Skips to just past the next '>' (or to the text's end).
void SkipTag(const WCHAR*& p) {
    while (*p && *p != u'>') ++p;
    // On the terminator `p` stays put, so the caller's loop sees the end of the text.
    if (*p) ++p;
}

// Font and metrics change together: the walk estimates widths and line heights from `tm`, which
// must describe the font selected in the DC.
void SelectMarkupFont(HDC hdc, CUIManager* manager, int index, TEXTMETRICW& tm) {
    SelectObject(hdc, CUIManager::GetFont(index));
    tm = manager->GetFontMetrics(index);
}

}  // namespace

namespace UIRender {

// Saves the bounding box of the present clip as a region, then combines `rc` with the clip; the
// default RGN_AND can only narrow it. ExtSelectClipRgn uses a copy of the region, so both handles
// stay owned by the record until PopClip.
void PushClip(HDC hdc, const RECT& rc, UIClipRecord& clip, int mode) {
    RECT box{};
    GetClipBox(hdc, &box);
    clip.rc = rc;
    clip.hdc = hdc;
    clip.hOldRgn = CreateRectRgnIndirect(&box);
    clip.hRgn = CreateRectRgnIndirect(&rc);
    ExtSelectClipRgn(hdc, clip.hRgn, mode);
}

// Gives back the saved clip and deletes both regions. The record is cleared last, so a second
// PopClip on it does nothing.
void PopClip(UIClipRecord& clip) {
    if (clip.hdc && clip.hOldRgn) SelectClipRgn(clip.hdc, clip.hOldRgn);
    if (clip.hOldRgn) DeleteObject(clip.hOldRgn);
    if (clip.hRgn) DeleteObject(clip.hRgn);
    clip = UIClipRecord{};
}

// An opaque ExtTextOutW with no characters fills the rectangle with the background colour, so no
// brush has to be made; the DC's own background colour is put back.
void FillRect(HDC hdc, const RECT& rc, COLORREF color) {
    COLORREF old = SetBkColor(hdc, color);
    ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
    SetBkColor(hdc, old);
}

// LineTo leaves out its end point: from x1 = 10 to x2 = 20 the pixels 10 to 19 are painted. The
// pen has to be deselected before it can be deleted.
void DrawLine(HDC hdc, CUIManager*, int x1, int y1, int x2, int y2, COLORREF color) {
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ old = SelectObject(hdc, pen);
    MoveToEx(hdc, x1, y1, nullptr);
    LineTo(hdc, x2, y2);
    SelectObject(hdc, old);
    DeleteObject(pen);
}

// `right` and `bottom` are exclusive, as in a RECT: left 0 and right 10 paint columns 0 and 9. The
// path ends where it began, so the pixel the last LineTo omits is already painted by the first.
// The inside is left alone.
void DrawRect(HDC hdc, CUIManager*, int left, int top, int right, int bottom, COLORREF color) {
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ old = SelectObject(hdc, pen);
    MoveToEx(hdc, left, bottom - 1, nullptr);
    LineTo(hdc, left, top);
    LineTo(hdc, right - 1, top);
    LineTo(hdc, right - 1, bottom - 1);
    LineTo(hdc, left, bottom - 1);
    SelectObject(hdc, old);
    DeleteObject(pen);
}

void DrawMarkupText(HDC hdc, CUIManager* manager, RECT& rc, const WCHAR* text, COLORREF textColor,
                    COLORREF backColor, RECT* links, int& linkCount, UINT style) {
    // The capacity must be read before linkCount is zeroed for its second role as the result.
    const int linkSlots = links ? std::max(linkCount, 0) : 0;
    linkCount = 0;
    if (!hdc || !manager || IsRectEmpty(&rc)) return;
    const bool draw = (style & DT_CALCRECT) == 0;
    UIClipRecord clip;
    if (draw) PushClip(hdc, rc, clip);

    CStdString s(text ? text : u"");
    s.ExpandResourceTokens();
    HGDIOBJ oldFont = SelectObject(hdc, CUIManager::GetFont(1));
    int oldMode = SetBkMode(hdc, TRANSPARENT);
    COLORREF oldColor = SetTextColor(hdc, textColor);

    // Alignment needs the text size first, so the walk runs once with DT_CALCRECT. The 9999 right
    // edge makes that call return the text width, and since it does not draw it cannot recurse
    // again.
    if (draw && (style & DT_SINGLELINE)) {
        RECT m{0, 0, 9999, 100};
        int none = 0;
        DrawMarkupText(hdc, manager, m, s, textColor, kUIColorNone, nullptr, none,
                       (style & ~(DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
        int mw = m.right - m.left, mh = m.bottom - m.top;
        // `rc` shrinks to the text's height: a box from 0 to 40 with text 16 high becomes 12 to
        // 28. The clip set above still covers the original box.
        if (style & DT_VCENTER) {
            rc.top = rc.top + (rc.bottom - rc.top) / 2 - mh / 2;
            rc.bottom = rc.top + mh;
        }
        if (style & DT_CENTER)
            OffsetRect(&rc, (rc.right - rc.left) / 2 - mw / 2, 0);
        else if (style & DT_RIGHT)
            rc.left = rc.right - mw;
    }
    // Comes after the alignment, so a vertically centred single line gets its background only
    // behind the text band.
    if (draw && backColor != kUIColorNone) FillRect(hdc, rc, backColor);

    // The links still hold the rectangles of the previous paint here. A wrapped link has one
    // rectangle per line, so only the segment under the mouse is underlined.
    int hover = -1;
    POINT mouse = manager->GetLastMousePos();
    for (int i = 0; i < linkSlots; ++i)
        if (PtInRect(&links[i], mouse)) {
            hover = i;
            break;
        }

    TEXTMETRICW tm = manager->GetFontMetrics(1);
    POINT pt{rc.left, rc.top};
    int lineHeight = tm.tmHeight + tm.tmExternalLeading;
    int indent = 0, linkIndex = 0, maxX = rc.left;
    bool linkOpen = false, endLine = false;
    bool lineEmpty = true;  // nothing placed on this line yet
    POINT linkStart{0, 0};
    COLORREF color = textColor;
    const WCHAR* p = s;
    auto grow = [&lineHeight](const TEXTMETRICW& m) {
        lineHeight = std::max<int>(lineHeight, m.tmHeight + m.tmExternalLeading);
    };
    // Records the open link's part on this line. It leaves linkOpen alone, so a link can go on
    // over a line break, and drops segments once the array is full.
    auto closeLink = [&](int bottom) {
        if (linkOpen && linkIndex < linkSlots) {
            links[linkIndex] = RECT{linkStart.x, linkStart.y, std::min<int>(pt.x, rc.right), bottom};
            ++linkIndex;
        }
    };
    // Measures a run and, when drawing, paints it, but does not move the pen; callers add sz.cx
    // themselves. With DT_VCENTER a run 14 high on a line of 20 starts 3 pixels down.
    auto put = [&](const WCHAR* run, int n, SIZE& sz) {
        GetTextExtentPoint32W(hdc, run, n, &sz);
        if (draw) {
            int y = pt.y;
            if (style & DT_VCENTER) y = pt.y + (lineHeight - sz.cy) / 2;
            TextOutW(hdc, pt.x, y, run, n);
            if (linkOpen && linkIndex == hover)
                DrawLine(hdc, manager, pt.x, y + sz.cy - 1, pt.x + sz.cx, y + sz.cy - 1, color);
        }
    };

    while (*p) {
        // A line ends at the right edge, at a line feed, or after a run that overflowed. The pen
        // must move down by the old lineHeight before that is reset for the next line.
        if (pt.x >= rc.right || *p == u'\n' || endLine) {
            maxX = std::max<int>(maxX, std::min<int>(pt.x, rc.right));
            closeLink(pt.y + tm.tmHeight);
            if (style & DT_SINGLELINE) break;
            if (*p == u'\n') ++p;
            pt.y += lineHeight;
            pt.x = rc.left + indent;
            linkStart = pt;
            lineHeight = tm.tmHeight + tm.tmExternalLeading;
            endLine = false;
            lineEmpty = true;
            // An indent at or past the right edge leaves no room for text; going on would start
            // new lines forever without taking a character.
            if (pt.x >= rc.right) break;
            while (*p == u' ') ++p;
            continue;
        }
        // A tag is one lower-case letter followed by a blank or '>'. Something like "<br>" does
        // not match and is drawn as text.
        if (p[0] == u'<' && IsLower(p[1]) && (p[2] == u' ' || p[2] == u'>')) {
            WCHAR tag = p[1];
            p += 2;
            switch (tag) {
                case u'a': {
                    grow(manager->GetFontMetrics(5));
                    linkOpen = true;
                    linkStart = pt;
                    break;
                }
                case u'b':
                    SelectMarkupFont(hdc, manager, 2, tm);
                    grow(tm);
                    break;
                case u'c':
                    if (ReadColorTag(p, color)) SetTextColor(hdc, color);
                    break;
                case u'f': {
                    if (*p == u' ') ++p;
                    long n = ReadNumber(p);
                    if (n >= 1 && n <= kFontCount) {
                        SelectMarkupFont(hdc, manager, static_cast<int>(n), tm);
                        grow(tm);
                    }
                    break;
                }
                case u'h':
                    if (draw)
                        DrawLine(hdc, manager, pt.x, pt.y + 5, rc.right - indent, pt.y + 5,
                                 CUIManager::GetColor(52));
                    // Replaces the line height rather than growing it, so the rule at offset 5
                    // sits in a band 12 pixels high.
                    lineHeight = 12;
                    break;
                case u'i':
                    SelectMarkupFont(hdc, manager, 5, tm);
                    grow(tm);
                    break;
                case u'p':
                    // Putting the pen on the right edge makes the next pass end the line, here
                    // with 5 extra pixels: a height of 16 becomes 21. Indent, font and colour go
                    // back to their starting values.
                    pt.x = rc.right;
                    lineHeight = std::max<int>(lineHeight, tm.tmHeight + tm.tmExternalLeading) + 5;
                    indent = 0;
                    SelectMarkupFont(hdc, manager, 1, tm);
                    color = textColor;
                    SetTextColor(hdc, color);
                    break;
                case u'x': {
                    if (*p == u' ') ++p;
                    long n = ReadNumber(p);
                    // Moves the pen right but never back: with rc.left 10, "<x 40>" puts it at 50
                    // or leaves it further right. Later lines start at this indent until the next
                    // <x> or <p>.
                    pt.x = std::max<int>(pt.x, rc.left + n);
                    indent = static_cast<int>(n);
                    break;
                }
                default:
                    break;
            }
            SkipTag(p);
            continue;
        }
        if (p[0] == u'<' && p[1] == u'/') {
            WCHAR tag = p[2];
            SkipTag(p);
            // There is no tag stack: closing a link, bold, italic or font tag goes back to font 1,
            // even inside another font tag. closeLink must run while linkOpen is still set.
            if (tag == u'a') {
                closeLink(pt.y + tm.tmHeight + tm.tmExternalLeading);
                linkOpen = false;
                color = textColor;
                SetTextColor(hdc, color);
                SelectMarkupFont(hdc, manager, 1, tm);
            } else if (tag == u'b' || tag == u'f' || tag == u'i') {
                SelectMarkupFont(hdc, manager, 1, tm);
            } else if (tag == u'c') {
                color = textColor;
                SetTextColor(hdc, color);
            }
            continue;
        }
        if (*p == u'&' && !(style & DT_NOPREFIX)) {
            ++p;
            // The underscore is painted at the pen without moving it, so the next character lands
            // on top of it.
            if (draw && manager->GetKeyboardCues()) TextOutW(hdc, pt.x, pt.y, u"_", 1);
            continue;
        }
        if (*p == u' ' || *p == u'&') {
            SIZE sz{};
            put(p, 1, sz);
            pt.x += sz.cx;
            ++p;
            lineEmpty = false;
            continue;
        }
        // A run up to the next tag, prefix or line feed.
        int n = 0, lastBlank = -1;
        bool overflow = false;
        // The first character is taken whatever it is, so a '<' that starts no tag is drawn and
        // the walk moves on.
        while (p[n] && (n == 0 || (p[n] != u'<' && p[n] != u'&' && p[n] != u'\n'))) {
            if (n > 0 && p[n] == u'\n') break;
            int next = n + 1;
            // Exact measuring starts only when the widest-character estimate reaches the edge.
            // With the pen at 0, the edge at 100 and a maximum width of 12, eight characters (96)
            // pass unmeasured and the ninth (108) is measured.
            if (pt.x + next * tm.tmMaxCharWidth >= rc.right) {
                SIZE sz{};
                GetTextExtentPoint32W(hdc, p, next, &sz);
                if (pt.x + sz.cx > rc.right) {
                    overflow = true;
                    break;
                }
            }
            if (p[n] == u' ') lastBlank = n;
            n = next;
        }
        if (overflow) {
            endLine = true;
            // Cuts after the last blank: if "one two" overflows at 'w', n becomes 4, "one " is
            // drawn and "two" starts the next line. Without a blank the word is split where it
            // overflowed.
            if ((style & DT_WORDBREAK) && lastBlank >= 0)
                n = lastBlank + 1;
            else if ((style & DT_END_ELLIPSIS) && n > 2)
                n -= 2;
            // Every line takes at least one character, so a character wider than the box
            // cannot stall the walk.
            if (n == 0 && lineEmpty) n = 1;
        }
        if (n > 0) {
            SIZE sz{};
            put(p, n, sz);
            if (draw && endLine && (style & DT_END_ELLIPSIS)) TextOutW(hdc, rc.right - 10, pt.y, u"...", 3);
            pt.x += sz.cx;
            p += n;
            lineEmpty = false;
        }
    }
    maxX = std::max<int>(maxX, std::min<int>(pt.x, rc.right));
    // Clears unused slots so that no old rectangle is hovered on the next paint.
    for (int i = linkIndex; i < linkSlots; ++i) links[i] = RECT{0, 0, 0, 0};
    linkCount = linkIndex;
    if (!draw) {
        // The result is a coordinate, not a height: two lines of 16 from top 20 give 52. The right
        // edge changes only for the 9999 width used to ask for the extent, with 3 pixels added if
        // text remained.
        rc.bottom = std::max(0, static_cast<int>(pt.y + lineHeight));
        if (rc.right >= 9999) rc.right = maxX + (*p ? 3 : 0);
    }
    SetTextColor(hdc, oldColor);
    SetBkMode(hdc, oldMode);
    SelectObject(hdc, oldFont);
    if (draw) PopClip(clip);
}

void DrawMarkupTextIndexed(HDC hdc, CUIManager* manager, RECT& rc, const WCHAR* text, int textColorIndex,
                           int backColorIndex, RECT* links, int& linkCount, UINT style) {
    // The "none" index is turned into the no-fill colour here and is not looked up in the colour
    // table.
    COLORREF back = backColorIndex == kUIColorIndexNone ? kUIColorNone : CUIManager::GetColor(backColorIndex);
    DrawMarkupText(hdc, manager, rc, text, CUIManager::GetColor(textColorIndex), back, links, linkCount,
                   style);
}

}  // namespace UIRender
