// DrawTextW: prefixes, lines, word breaks, ellipses, alignment, measuring.
//
// A plan (the lines, what each shows, where it goes) is made first from the text, the flags,
// the rectangle and the font; drawing only carries it out.
#include <algorithm>
#include <vector>

#include "platform/gdi/internal.h"
#include "platform/text/text.h"

namespace vesk::gdi {
namespace {

// One character of a line; 'hot' marks the character after a '&' prefix.
struct Unit {
    char16_t c;
    bool hot;
};
using Line = std::vector<Unit>;

const char16_t kEllipsis[] = u"...";

// UTF-8 of a line, and the byte range of its hot character (-1 when none).
std::string LineUtf8(const Line& line, int* hot_from = nullptr, int* hot_to = nullptr) {
    std::u16string s;
    s.reserve(line.size());
    int hot_unit = -1;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i].hot && hot_unit < 0) hot_unit = static_cast<int>(i);
        s.push_back(line[i].c);
    }
    std::string out;
    if (hot_from) *hot_from = *hot_to = -1;
    if (hot_unit >= 0 && hot_from) {
        std::string head;
        ToUtf8(s.data(), hot_unit, &head);
        std::string hot;
        int len =
            (s[hot_unit] >= 0xD800 && s[hot_unit] <= 0xDBFF && hot_unit + 1 < static_cast<int>(s.size())) ? 2
                                                                                                          : 1;
        ToUtf8(s.data() + hot_unit, len, &hot);
        *hot_from = static_cast<int>(head.size());
        *hot_to = static_cast<int>(head.size() + hot.size());
    }
    ToUtf8(s.data(), static_cast<int>(s.size()), &out);
    return out;
}

int Width(FontObj& font, const Line& line) {
    return LineWidth(font, LineUtf8(line));
}

Line Concat(const Line& a, const char16_t* mid, const Line& b) {
    Line out(a);
    for (const char16_t* p = mid; *p; ++p) out.push_back(Unit{*p, false});
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Never cuts between the halves of a surrogate pair.
size_t SafeCut(const Line& line, size_t k) {
    if (k > 0 && k < line.size() && line[k].c >= 0xDC00 && line[k].c <= 0xDFFF) --k;
    return k;
}

// The longest head of 'head' for which head[0..k] + mid + tail fits in width.
Line FitHead(FontObj& font, const Line& head, const char16_t* mid, const Line& tail, int width) {
    size_t lo = 0, hi = head.size();
    while (lo < hi) {
        size_t k = (lo + hi + 1) / 2;
        Line trial =
            Concat(Line(head.begin(), head.begin() + static_cast<ptrdiff_t>(SafeCut(head, k))), mid, tail);
        if (Width(font, trial) <= width) {
            lo = k;
        } else {
            hi = k - 1;
        }
    }
    return Concat(Line(head.begin(), head.begin() + static_cast<ptrdiff_t>(SafeCut(head, lo))), mid, tail);
}

Line EndEllipsis(FontObj& font, const Line& line, int width) {
    return FitHead(font, line, kEllipsis, Line{}, width);
}

// Whether the line needs cutting at all.
bool Fits(FontObj& font, const Line& line, int width) {
    return Width(font, line) <= width;
}

// "C:\dir\more\file.txt" -> "C:\di...\file.txt": the last "\" component stays whole.
Line PathEllipsis(FontObj& font, const Line& line, int width, bool also_end) {
    if (Fits(font, line, width)) return line;
    size_t slash = line.size();
    for (size_t i = line.size(); i-- > 0;) {
        if (line[i].c == u'\\') {
            slash = i;
            break;
        }
    }
    if (slash == line.size()) return EndEllipsis(font, line, width);  // no path: cut at the end
    Line head(line.begin(), line.begin() + static_cast<ptrdiff_t>(slash));
    Line tail(line.begin() + static_cast<ptrdiff_t>(slash), line.end());
    Line out = FitHead(font, head, kEllipsis, tail, width);
    if (also_end && Width(font, out) > width) out = EndEllipsis(font, out, width);
    return out;
}

// The text with its prefixes resolved: "&&" is "&", "&x" is x marked hot ('&' at the end is
// dropped). DT_HIDEPREFIX resolves them without marking.
Line ResolvePrefixes(const WCHAR* text, int count, UINT format) {
    Line out;
    out.reserve(static_cast<size_t>(count));
    bool prefixes = !(format & DT_NOPREFIX);
    bool mark = !(format & DT_HIDEPREFIX);
    for (int i = 0; i < count; ++i) {
        char16_t c = text[i];
        if (prefixes && c == u'&') {
            if (i + 1 >= count) break;
            ++i;
            out.push_back(Unit{text[i], mark && text[i] != u'&'});
            continue;
        }
        out.push_back(Unit{c, false});
    }
    return out;
}

std::vector<Line> SplitLines(const Line& text, bool single) {
    std::vector<Line> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i].c;
        if (c == u'\r' || c == u'\n') {
            if (single) continue;  // a single line does not break, and shows no control characters
            if (c == u'\r' && i + 1 < text.size() && text[i + 1].c == u'\n') ++i;
            lines.emplace_back();
            continue;
        }
        lines.back().push_back(text[i]);
    }
    return lines;
}

// Breaks one line at word boundaries (or inside a word too long for a line) to the width.
std::vector<Line> WrapLine(FontObj& font, const Line& line, int width) {
    if (line.empty()) return {line};
    std::u16string s;
    for (const Unit& u : line) s.push_back(u.c);
    // Byte offset in UTF-8 of each UTF-16 unit, to map pango's lines back.
    std::vector<int> byte_of(line.size() + 1, 0);
    std::string utf8;
    for (size_t i = 0; i < s.size(); ++i) {
        byte_of[i] = static_cast<int>(utf8.size());
        std::string piece;
        size_t len = (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size()) ? 2 : 1;
        ToUtf8(s.data() + i, static_cast<int>(len), &piece);
        utf8 += piece;
        if (len == 2) byte_of[++i] = static_cast<int>(utf8.size());
    }
    byte_of[s.size()] = static_cast<int>(utf8.size());

    std::vector<std::pair<int, int>> ranges;  // byte ranges of the wrapped lines
    {
        auto lock = LockText();
        PangoLayout* layout = ScratchLayout(font, utf8);
        pango_layout_set_single_paragraph_mode(layout, FALSE);
        pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        for (GSList* it = pango_layout_get_lines_readonly(layout); it; it = it->next) {
            auto* pl = static_cast<PangoLayoutLine*>(it->data);
            ranges.emplace_back(pl->start_index, pl->start_index + pl->length);
        }
        pango_layout_set_width(layout, -1);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
    std::vector<Line> out;
    for (auto [from, to] : ranges) {
        size_t a = std::lower_bound(byte_of.begin(), byte_of.end(), from) - byte_of.begin();
        size_t b = std::lower_bound(byte_of.begin(), byte_of.end(), to) - byte_of.begin();
        a = std::min(a, line.size());
        b = std::min(std::max(a, b), line.size());
        Line part(line.begin() + static_cast<ptrdiff_t>(a), line.begin() + static_cast<ptrdiff_t>(b));
        while (!part.empty() && part.back().c == u' ') part.pop_back();  // blanks at a break
        out.push_back(std::move(part));
    }
    if (out.empty()) out.emplace_back();
    return out;
}

struct PlannedLine {
    std::string utf8;
    int hot_from = -1, hot_to = -1;
    int x = 0, y = 0, width = 0;
};

struct Plan {
    std::vector<PlannedLine> lines;
    int line_height = 0;
    int max_width = 0;
    int text_height = 0;
    int result = 0;  // what DrawTextW answers
};

Plan MakePlan(FontObj& font, const Line& text, const RECT& rc, UINT format) {
    Plan plan;
    const TEXTMETRICW& tm = FontMetrics(font);
    plan.line_height = tm.tmHeight;
    int width = rc.right - rc.left, height = rc.bottom - rc.top;
    bool single = format & DT_SINGLELINE;
    bool measure = format & DT_CALCRECT;

    std::vector<Line> lines = SplitLines(text, single);
    if (!single && (format & DT_WORDBREAK)) {
        std::vector<Line> wrapped;
        for (const Line& l : lines) {
            auto parts = WrapLine(font, l, width);
            wrapped.insert(wrapped.end(), parts.begin(), parts.end());
        }
        lines = std::move(wrapped);
    }
    // Ellipses cut what is drawn; measuring answers the room the whole text needs.
    if (!measure && (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))) {
        size_t visible = lines.size();
        if ((format & DT_WORDBREAK) && !single && plan.line_height > 0) {
            visible = std::clamp<size_t>(static_cast<size_t>(std::max(0, height) / plan.line_height), 1,
                                         lines.size());
        }
        for (size_t i = 0; i < visible; ++i) {
            bool more = i + 1 == visible && visible < lines.size();
            if (!more && Width(font, lines[i]) <= width) continue;
            if (more && (format & DT_END_ELLIPSIS)) {
                // The last line that fits ends the text: it shows that more follows.
                Line l = lines[i];
                l.push_back(Unit{u' ', false});
                Line rest = lines[i + 1];
                l.insert(l.end(), rest.begin(), rest.end());
                lines[i] = EndEllipsis(font, l, width);
            } else if (format & DT_PATH_ELLIPSIS) {
                lines[i] = PathEllipsis(font, lines[i], width, format & DT_END_ELLIPSIS);
            } else if (!Fits(font, lines[i], width)) {
                lines[i] = EndEllipsis(font, lines[i], width);
            }
        }
        lines.resize(visible);
    }

    int y = rc.top;
    if (single) {
        if (format & DT_VCENTER) {
            y = rc.top + (height - plan.line_height) / 2;
        } else if (format & DT_BOTTOM) {
            y = rc.bottom - plan.line_height;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        PlannedLine pl;
        pl.utf8 = LineUtf8(lines[i], &pl.hot_from, &pl.hot_to);
        pl.width = LineWidth(font, pl.utf8);
        if (format & DT_CENTER) {
            pl.x = rc.left + (width - pl.width) / 2;
        } else if (format & DT_RIGHT) {
            pl.x = rc.right - pl.width;
        } else {
            pl.x = rc.left;
        }
        pl.y = y + static_cast<int>(i) * plan.line_height;
        plan.max_width = std::max(plan.max_width, pl.width);
        // An edit control shows no line cut off at the bottom (the first line always).
        if ((format & DT_EDITCONTROL) && !measure && i > 0 && pl.y + plan.line_height > rc.bottom) break;
        plan.lines.push_back(std::move(pl));
    }
    plan.text_height = static_cast<int>(lines.size()) * plan.line_height;
    bool placed = !measure && single && (format & (DT_VCENTER | DT_BOTTOM));
    plan.result = placed ? y + plan.text_height - rc.top : plan.text_height;
    return plan;
}

}  // namespace
}  // namespace vesk::gdi

using namespace vesk::gdi;

int DrawTextW(HDC hdc, const WCHAR* text, int count, RECT* rc, UINT format) {
    auto dc = FindDc(hdc);
    if (!dc) return 0;
    if (!rc || (!text && count != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (count < 0) count = text ? static_cast<int>(WStrLen(text)) : 0;
    std::string check;
    if (!ToUtf8(text, count, &check)) return 0;  // a lone surrogate
    FontObj& font = *dc->st.font;
    Plan plan = MakePlan(font, ResolvePrefixes(text, count, format), *rc, format);
    if (format & DT_CALCRECT) {
        rc->right = rc->left + plan.max_width;
        rc->bottom = rc->top + plan.text_height;
        return plan.result;
    }
    cairo_t* cr = Prepare(*dc);
    if (!cr) return 0;
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : rc;
    for (const PlannedLine& pl : plan.lines) {
        if (dc->st.bk_mode == OPAQUE && !pl.utf8.empty()) {
            RECT cell{pl.x, pl.y, pl.x + pl.width, pl.y + plan.line_height};
            if (clip) IntersectRect(&cell, &cell, clip);
            FillLogical(*dc, cr, cell, dc->st.bk_color);
        }
        DrawTextRun(*dc, cr, font, pl.utf8, pl.x, pl.y, dc->st.text_color, clip, pl.hot_from, pl.hot_to);
    }
    return plan.result;
}
