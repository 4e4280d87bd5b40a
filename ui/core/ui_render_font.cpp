// Text drawn with a font record: through GDI into a copy of the destination, or through
// GDI+ with glow, shadow and a GDI+ form of the markup.
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_render_shared.h"

using namespace uirender;

namespace {

bool IsCharLowerTag(WCHAR c) {
    return c >= u'a' && c <= u'z';
}

// Drops everything from a '<' through the next '>': "a<b>c</b>" becomes "ac". It does not check
// for known tags, so a '<' without a later '>' drops the rest of the text. `text` must not be
// null.
CStdString StripTags(const WCHAR* text) {
    CStdString out;
    for (const WCHAR* p = text; *p; ++p) {
        if (*p == u'<') {
            while (*p && *p != u'>') ++p;
            // Without this break the loop's ++p would step past the terminator.
            if (!*p) break;
            continue;
        }
        out += *p;
    }
    return out;
}

// Builds a GDI font from the record, then either measures with it or draws the text over a copy of
// the destination and paints that copy back through GDI+. When the bitmap, the memory DC or a GDI+
// object cannot be made, nothing is drawn.
void DrawWithGdi(HDC hdc, RECT& rc, const WCHAR* text, const UIFontInfo& font, UINT style) {
    LOGFONTW lf{};
    // The stock font supplies the LOGFONT fields the record does not set, such as the character
    // set.
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    // A negative height asks GDI for the character height without internal leading: size 12
    // becomes -12.
    lf.lfHeight = -font.nSize;
    lf.lfWeight = font.bBold ? 700 : 400;
    lf.lfUnderline = font.bUnderline;
    lf.lfItalic = font.bItalic;
    lf.lfStrikeOut = font.bStrikeout;
    CStdString face(font.sFaceName);
    // Clearing the whole array removes the stock font's name, and copying at most 31 of the 32
    // characters keeps the name terminated.
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), 0);
    for (int i = 0; i < face.GetLength() && i < 31; ++i) lf.lfFaceName[i] = face[i];
    HFONT hf = CreateFontIndirectW(&lf);
    if (style & DT_CALCRECT) {
        HGDIOBJ old = SelectObject(hdc, hf);
        // With DT_CALCRECT, DrawTextW only writes the extent into `rc` and paints nothing, so no
        // bitmap is needed.
        DrawTextW(hdc, text, -1, &rc, style);
        SelectObject(hdc, old);
        DeleteObject(hf);
        return;
    }
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, with its first row at the top.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = dib ? CreateCompatibleDC(hdc) : nullptr;
    if (mem) {
        HGDIOBJ oldBmp = SelectObject(mem, dib);
        // The whole rectangle is painted back later, so it must first hold what is already on the
        // destination; only the glyphs then differ.
        BitBlt(mem, 0, 0, w, h, hdc, rc.left, rc.top, SRCCOPY);
        HGDIOBJ oldFont = SelectObject(mem, hf);
        SetBkMode(mem, TRANSPARENT);
        SetTextColor(mem, font.crColor);
        RECT local{0, 0, w, h};
        DrawTextW(mem, text, -1, &local, style);
        SelectObject(mem, oldFont);
        // GDI+ requires that the bitmap not be selected in a DC when it is wrapped, so it is taken
        // out first.
        SelectObject(mem, oldBmp);
        GpBitmap* bmp = nullptr;
        if (GdipCreateBitmapFromHBITMAP(dib, nullptr, &bmp) == Ok) {
            DcGraphics g(hdc);
            if (g.get())
                GdipDrawImageRectRectI(g.get(), bmp, rc.left, rc.top, w, h, 0, 0, w, h, UnitPixel, nullptr,
                                       nullptr, nullptr);
            GdipDisposeImage(bmp);
        }
        DeleteDC(mem);
    }
    if (dib) DeleteObject(dib);
    DeleteObject(hf);
}

// Falls back to the generic sans serif family when the face name is not found. The caller deletes
// the family.
GpFontFamily* FamilyOf(const UIFontInfo& font) {
    GpFontFamily* family = nullptr;
    if (GdipCreateFontFamilyFromName(CStdString(font.sFaceName), nullptr, &family) != Ok || !family)
        GdipGetGenericFontFamilySansSerif(&family);
    return family;
}

INT StyleOf(const UIFontInfo& f) {
    return (f.bBold ? FontStyleBold : 0) | (f.bItalic ? FontStyleItalic : 0) |
           (f.bUnderline ? FontStyleUnderline : 0) | (f.bStrikeout ? FontStyleStrikeout : 0);
}

// Turns DrawText style bits into a GDI+ string format. The changes go into a clone, not into the
// generic format, and the caller deletes the result. Centre wins over right or bottom when both
// bits are set; null means the clone failed.
GpStringFormat* FormatOf(UINT style, bool typographic) {
    GpStringFormat* base = nullptr;
    GpStringFormat* fmt = nullptr;
    if (typographic)
        GdipStringFormatGetGenericTypographic(&base);
    else
        GdipStringFormatGetGenericDefault(&base);
    GdipCloneStringFormat(base, &fmt);
    if (base) GdipDeleteStringFormat(base);
    if (!fmt) return nullptr;
    GdipSetStringFormatAlign(fmt, (style & DT_CENTER)  ? StringAlignmentCenter
                                  : (style & DT_RIGHT) ? StringAlignmentFar
                                                       : StringAlignmentNear);
    GdipSetStringFormatLineAlign(fmt, (style & DT_VCENTER)  ? StringAlignmentCenter
                                      : (style & DT_BOTTOM) ? StringAlignmentFar
                                                            : StringAlignmentNear);
    INT flags = 0;
    // The present flags are read first so that no-wrap is added to them and does not replace them.
    GdipGetStringFormatFlags(fmt, &flags);
    if (style & DT_SINGLELINE) flags |= StringFormatFlagsNoWrap;
    GdipSetStringFormatFlags(fmt, flags);
    if (style & DT_END_ELLIPSIS)
        GdipSetStringFormatTrimming(fmt, StringTrimmingEllipsisCharacter);
    else if (style & DT_PATH_ELLIPSIS)
        GdipSetStringFormatTrimming(fmt, StringTrimmingEllipsisPath);
    // Hides the '&' prefix character; without this bit the generic format shows '&' like any other
    // character.
    if (style & DT_HIDEPREFIX) GdipSetStringFormatHotkeyPrefix(fmt, HotkeyPrefixHide);
    return fmt;
}

// The GDI+ markup walk: <a>, <b>, <c #RRGGBB>, <i>, <u> and their closing tags, runs laid
// out left to right with word breaks, link rectangles and the hovered link underlined.
void DrawGdiplusMarkup(GpGraphics* g, RECT& rc, const WCHAR* text, const UIFontInfo& font, UINT style,
                       CUIManager* manager, RECT* links, int* linkCount, GpFontFamily* family) {
    // Capacity is taken before the count is zeroed; without an array or a count it is 0 and no
    // link is recorded or hovered.
    const int slots = links && linkCount ? std::max(*linkCount, 0) : 0;
    if (linkCount) *linkCount = 0;
    GpStringFormat* fmt = nullptr;
    GpStringFormat* base = nullptr;
    GdipStringFormatGetGenericTypographic(&base);
    GdipCloneStringFormat(base, &fmt);
    if (base) GdipDeleteStringFormat(base);
    if (!fmt) return;
    INT flags = 0;
    GdipGetStringFormatFlags(fmt, &flags);
    // Pieces keep their trailing blank, and its width must count or the words would run together.
    // No-wrap keeps each piece on one line, as the loop below does the breaking.
    GdipSetStringFormatFlags(fmt, flags | StringFormatFlagsMeasureTrailingSpaces | StringFormatFlagsNoWrap);
    const REAL size = static_cast<REAL>(std::abs(font.nSize));
    POINT mouse = manager ? manager->GetLastMousePos() : POINT{-1, -1};
    // Must be found before the layout below overwrites the rectangles, which are still those of
    // the previous drawing.
    int hover = -1;
    for (int i = 0; i < slots; ++i)
        if (PtInRect(&links[i], mouse)) {
            hover = i;
            break;
        }

    // Measure each piece of text with its style.
    struct Piece {
        CStdString text;
        INT style;
        ARGB color;
        bool link;
        REAL width;
    };
    std::vector<Piece> pieces;
    INT cur = StyleOf(font);
    ARGB color = ToArgb(font.nAlpha, font.crColor);
    bool link = false;
    CStdString run;
    // Turns the collected text into pieces with the style, colour and link flag now in force, so
    // it has to run before a tag changes any of them.
    auto flush = [&]() {
        if (run.IsEmpty()) return;
        // Split at blanks so lines can break between words.
        int start = 0;
        // The loop goes one past the last character to emit the final word. Each blank stays with
        // the word before it: "one two" gives "one " and "two".
        for (int i = 0; i <= run.GetLength(); ++i)
            if (i == run.GetLength() || run[i] == u' ') {
                int end = i < run.GetLength() ? i + 1 : i;
                if (end > start) pieces.push_back({run.Mid(start, end - start), cur, color, link, 0});
                start = end;
            }
        run = CStdString();
    };
    // A step is one tag or one character. After 300 steps the walk ends, and text beyond that is
    // not laid out.
    int steps = 0;
    for (const WCHAR* p = text; *p && steps < 300; ++steps) {
        // A '<' followed by anything but '/' or a lower-case letter stays text, as in "1 < 2". The
        // character after the letter is not checked here, so "<br>" acts as a bold tag.
        if (*p == u'<' && (p[1] == u'/' || IsCharLowerTag(p[1]))) {
            bool closing = p[1] == u'/';
            WCHAR tag = closing ? p[2] : p[1];
            const WCHAR* q = p + (closing ? 3 : 2);
            flush();
            if (!closing && tag == u'c') {
                while (*q == u' ') ++q;
                if (*q == u'#') {
                    ++q;
                    UINT v = 0;
                    for (int n = 0; n < 6 && *q && std::isxdigit(static_cast<unsigned char>(*q) & 0x7F);
                         ++n, ++q)
                        v = v * 16 + static_cast<UINT>(*q <= u'9' ? *q - u'0' : (*q | 0x20) - u'a' + 10);
                    // The digits are already in ARGB order, so red and blue need no swap:
                    // "#FF8000" gives 0xFEFF8000. The alpha is fixed at 254 and does not come from
                    // the font record.
                    color = (254u << 24) | v;
                }
            }
            // Styles are independent bits, not a stack, so tags may close in any order. <i> sets
            // italic and underline together, and </i> clears both even if <u> had set the
            // underline.
            if (tag == u'a')
                link = !closing;
            else if (tag == u'b')
                cur = closing ? (cur & ~FontStyleBold) : (cur | FontStyleBold);
            else if (tag == u'i')
                cur = closing ? (cur & ~(FontStyleItalic | FontStyleUnderline))
                              : (cur | FontStyleItalic | FontStyleUnderline);
            else if (tag == u'u')
                cur = closing ? (cur & ~FontStyleUnderline) : (cur | FontStyleUnderline);
            else if (tag == u'c' && closing)
                color = ToArgb(254, font.crColor);
            while (*q && *q != u'>') ++q;
            // A tag without '>' leaves `p` on the terminator, which ends the walk.
            p = *q ? q + 1 : q;
            continue;
        }
        run += *p++;
    }
    // Text after the last tag is still waiting in `run`.
    flush();
    REAL lineH = 0;
    for (Piece& piece : pieces) {
        GpFont* f = nullptr;
        GdipCreateFont(family, size, piece.style, UnitPixel, &f);
        // The box is far larger than a normal line, so the measured width is that of the piece
        // itself and not of the space available.
        GpRectF layout{0, 0, 10000, 1000}, box{};
        GdipMeasureString(g, piece.text, -1, f, &layout, fmt, &box, nullptr, nullptr);
        piece.width = box.Width;
        // One height, that of the tallest piece, serves all lines, including lines without that
        // piece.
        lineH = std::max(lineH, box.Height);
        GdipDeleteFont(f);
    }
    // Lay out and draw.
    REAL x = static_cast<REAL>(rc.left), y = static_cast<REAL>(rc.top);
    const REAL right = static_cast<REAL>(rc.right);
    REAL total = 0;
    for (const Piece& piece : pieces) total += piece.width;
    // Alignment applies to single lines only; wrapped text starts at the top left. For a box 200
    // wide and pieces totalling 80, centring moves x by 60. Text wider than the box starts at the
    // left edge.
    if (style & DT_SINGLELINE) {
        if (style & DT_CENTER)
            x += std::max<REAL>(0, (right - rc.left - total) / 2);
        else if (style & DT_RIGHT)
            x = std::max<REAL>(static_cast<REAL>(rc.left), right - total);
        if (style & DT_VCENTER) y += ((rc.bottom - rc.top) - lineH) / 2;
    }
    int linkIndex = 0;
    bool linkOpen = false;
    REAL linkX = x;
    // Left and top are cut down and right and bottom rounded up so the rectangle covers the text:
    // 10.4 to 52.2 becomes 10 to 53. linkOpen is not changed, so a wrapped link goes on with a new
    // segment.
    auto closeLink = [&](REAL endX) {
        if (linkOpen && linkIndex < slots) {
            links[linkIndex++] =
                RECT{static_cast<LONG>(linkX), static_cast<LONG>(y), static_cast<LONG>(std::ceil(endX)),
                     static_cast<LONG>(std::ceil(y + lineH))};
        }
    };
    REAL maxX = x;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (piece.link && !linkOpen) {
            linkOpen = true;
            linkX = x;
        } else if (!piece.link && linkOpen) {
            closeLink(x);
            linkOpen = false;
        }
        // The half pixel absorbs rounding in the summed widths. A piece too wide for a whole line
        // is drawn at the line start, since wrapping it would only leave an empty line above.
        bool lineStart = x <= rc.left + 0.5f;
        if (x + piece.width > right + 0.5f && !lineStart) {
            if ((style & DT_WORDBREAK) && !(style & DT_SINGLELINE)) {
                // The segment has to be closed before x and y move, because closeLink reads y.
                // linkX then marks where the link goes on in the next line.
                closeLink(x);
                x = static_cast<REAL>(rc.left);
                y += lineH;
                linkX = x;
            } else {
                if (style & DT_END_ELLIPSIS) {
                    GpFont* f = nullptr;
                    GdipCreateFont(family, size, cur, UnitPixel, &f);
                    GpSolidFill* brush = nullptr;
                    GdipCreateSolidFill(piece.color, &brush);
                    // Starts at the pen, or further left if less than one font size remains before
                    // the right edge. Nothing after this piece is drawn.
                    GpRectF at{std::min(x, right - size), y, size * 2, lineH};
                    GdipDrawString(g, u"...", 3, f, &at, fmt, brush);
                    GdipDeleteBrush(brush);
                    GdipDeleteFont(f);
                }
                break;
            }
        }
        // linkIndex counts the segments already closed, so it is the slot this segment will get,
        // which is compared with the slot that was under the mouse.
        bool hovered = piece.link && linkIndex == hover;
        GpFont* f = nullptr;
        GdipCreateFont(family, size, piece.style | (hovered ? FontStyleUnderline : 0), UnitPixel, &f);
        GpSolidFill* brush = nullptr;
        GdipCreateSolidFill(piece.color, &brush);
        // The box reaches at least to the right edge, so a piece is not trimmed by a rounding
        // difference against its measured width. With x 10, width 30 and right edge 200 it is 190
        // wide.
        GpRectF at{x, y, std::max<REAL>(piece.width, right - x), lineH};
        if (!(style & DT_CALCRECT)) GdipDrawString(g, piece.text, -1, f, &at, fmt, brush);
        GdipDeleteBrush(brush);
        GdipDeleteFont(f);
        x += piece.width;
        maxX = std::max(maxX, x);
    }
    // Records a link that runs to the end of the text or to the point where the line was cut; with
    // no link open it does nothing.
    closeLink(x);
    // Unused slots are emptied so that the hover test of the next drawing cannot hit an old
    // rectangle.
    for (int i = linkIndex; i < slots; ++i) links[i] = RECT{0, 0, 0, 0};
    if (linkCount) *linkCount = linkIndex;
    GdipDeleteStringFormat(fmt);
}

}  // namespace

namespace UIRender {

// Draws or measures text with a font record. Without `useGdiplus` the work goes to DrawWithGdi,
// which treats tags as plain text and records no links. In the GDI+ path measuring comes first and
// returns; otherwise glow wins over shadow, and shadow over markup. An empty `rc` returns at once,
// even for DT_CALCRECT, so a caller that measures must pass a box with some size.
void DrawTextWithFont(HDC hdc, RECT& rc, const WCHAR* text, const UIFontInfo& font, UINT style,
                      bool useGdiplus, CUIManager* manager, RECT* links, int* linkCount) {
    // The count comes back as the number of links drawn: none unless the markup walk runs.
    const int linkSlots = linkCount ? *linkCount : 0;
    if (linkCount) *linkCount = 0;
    if (!hdc || !text || IsRectEmpty(&rc)) return;
    if (!useGdiplus) {
        DrawWithGdi(hdc, rc, text, font, style);
        return;
    }
    DcGraphics dg(hdc);
    GpGraphics* g = dg.get();
    if (!g) return;
    CStdString s(text);
    // Only the presence of both characters is tested, not their order or a known tag.
    const bool markup = s.Find(u'<') >= 0 && s.Find(u'>') >= 0;
    const float scale = Scale();
    GpFontFamily* family = FamilyOf(font);
    GpFont* gf = nullptr;
    // A GDI+ font needs a positive size, so the sign of nSize is dropped.
    const REAL size = static_cast<REAL>(std::abs(font.nSize));
    GdipCreateFont(family, size, StyleOf(font), UnitPixel, &gf);
    GpStringFormat* fmt = FormatOf(style, false);
    GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(ToArgb(font.nAlpha, font.crColor), &brush);

    if ((style & DT_CALCRECT) || markup || font.bUnderline) {
        if (style & DT_CALCRECT) {
            // Tags take no width: the text is measured without them, in the record's own style
            // throughout, whatever styles the tags would switch on.
            CStdString plain = StripTags(s);
            GpStringFormat* measure = nullptr;
            // Works on a second format so that counting trailing blanks does not affect `fmt`.
            GdipCloneStringFormat(fmt, &measure);
            INT flags = 0;
            GdipGetStringFormatFlags(measure, &flags);
            GdipSetStringFormatFlags(measure, flags | StringFormatFlagsMeasureTrailingSpaces);
            REAL lw = static_cast<REAL>(rc.right - rc.left), lh = static_cast<REAL>(rc.bottom - rc.top);
            if (lw <= 0 || lh <= 0) {
                lw = 1000 * scale;
                lh = 50 * scale;
            }
            GpRectF layout{0, 0, lw, lh}, box{};
            GdipMeasureString(g, plain, -1, gf, &layout, measure, &box, nullptr, nullptr);
            // Rounds up to whole pixels: a width of 52.3 gives 53, while 52.0 stays 52. The left
            // and top edges do not move.
            rc.right = rc.left + static_cast<LONG>(box.Width + 0.9999f);
            rc.bottom = rc.top + static_cast<LONG>(box.Height + 0.9999f);
            GdipDeleteStringFormat(measure);
            // This early return has to free the same objects as the end of the method.
            GdipDeleteBrush(brush);
            GdipDeleteStringFormat(fmt);
            GdipDeleteFont(gf);
            GdipDeleteFontFamily(family);
            return;
        }
    }
    // A copy, because the shift below must move the text only and leave the caller's rectangle and
    // the clip where they are.
    RECT area = rc;
    // On systems before Vista this face is moved down by its size less 10 scaled pixels: size 12
    // at scale 1 gives 2. It applies to multi-line or vertically centred text.
    if ((!(style & DT_SINGLELINE) || (style & DT_VCENTER)) && !UIIsVistaOrLater() &&
        CStdString(font.sFaceName) == u"Simsun")
        OffsetRect(&area, 0, std::abs(font.nSize) - static_cast<int>(10 * scale));
    GpRectF layout{static_cast<REAL>(area.left), static_cast<REAL>(area.top),
                   static_cast<REAL>(area.right - area.left), static_cast<REAL>(area.bottom - area.top)};
    // Clips to the original box, so wide glow strokes, shadows and shifted text are cut at its
    // edges.
    GdipSetClipRectI(g, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, CombineModeIntersect);
    if (font.bGlow) {
        GpPath* path = nullptr;
        GdipCreatePath(FillModeAlternate, &path);
        // Glow and shadow draw the text without its tags in one colour, so they give no link
        // rectangles and the count stays 0.
        CStdString plain = markup ? StripTags(s) : s;
        GdipAddPathString(path, plain, -1, family, FontStyleRegular, size, &layout, fmt);
        GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
        // Strokes the outline in white with pens that widen as they fade: n = 16 has alpha 12 and
        // width 0, n = 8 alpha 6 and width 8, n = 1 alpha 0 and width 15. The strokes overlap, so
        // the glow is strongest next to the glyphs.
        for (int n = 16; n >= 1; --n) {
            GpPen* pen = nullptr;
            GdipCreatePen1(ToArgb(static_cast<int>(n * 0.8), RGB(255, 255, 255)), static_cast<REAL>(16 - n),
                           UnitPixel, &pen);
            // Round joins keep the wide strokes from forming spikes at sharp glyph corners.
            GdipSetPenLineJoin(pen, LineJoinRound);
            GdipDrawPath(g, pen, path);
            GdipDeletePen(pen);
        }
        GdipDeletePath(path);
        // Drawn last so that the text lies on top of the glow.
        GdipDrawString(g, plain, -1, gf, &layout, fmt, brush);
    } else if (font.bShadow) {
        CStdString plain = markup ? StripTags(s) : s;
        // The two shadows move straight down by whole pixels: 1 and 2 at scale 1, 1 and 3 at scale
        // 1.5. The further one has half the alpha.
        const int offsets[2] = {static_cast<int>(scale), static_cast<int>(2 * scale)};
        const int alphas[2] = {50, 25};
        for (int i = 0; i < 2; ++i) {
            GpSolidFill* shade = nullptr;
            GdipCreateSolidFill(ToArgb(alphas[i], RGB(16, 16, 16)), &shade);
            GpRectF moved = layout;
            moved.Y += static_cast<REAL>(offsets[i]);
            GdipDrawString(g, plain, -1, gf, &moved, fmt, shade);
            GdipDeleteBrush(shade);
        }
        GdipDrawString(g, plain, -1, gf, &layout, fmt, brush);
    } else if (markup) {
        // Puts back the capacity zeroed at the start, because DrawGdiplusMarkup reads it as the
        // array size before it writes the number filled.
        if (linkCount) *linkCount = linkSlots;
        DrawGdiplusMarkup(g, area, s, font, style, manager, links, linkCount, family);
    } else {
        GdipDrawString(g, s, -1, gf, &layout, fmt, brush);
    }
    GdipDeleteBrush(brush);
    GdipDeleteStringFormat(fmt);
    GdipDeleteFont(gf);
    GdipDeleteFontFamily(family);
}

}  // namespace UIRender
