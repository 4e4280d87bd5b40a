// Fonts, string formats, and text laid out with pango: MeasureString, DrawString and the
// outlines AddPathString takes.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/gdiplus/internal.h"
#include "platform/text/text.h"

namespace vesk::gdiplus {
namespace {

// The family fontconfig picks for a name.
std::string MatchedFamily(const std::string& name) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // Both substitutions have to run before FcFontMatch: the first applies the configuration's
    // aliases, the second fills in defaults. The match is the nearest font, so even an unknown
    // name normally yields a family.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    std::string family;
    FcChar8* f = nullptr;
    // The string belongs to the matched pattern, so it is copied before that pattern is destroyed.
    // Without a match the result is empty.
    if (m && FcPatternGetString(m, FC_FAMILY, 0, &f) == FcResultMatch)
        family = reinterpret_cast<const char*>(f);
    if (m) FcPatternDestroy(m);
    FcPatternDestroy(p);
    return family;
}

// A name is a family when a font has it, or when the configuration maps it to a font
// other than the one any unknown name falls to.
bool FamilyExistsUncached(const std::string& name) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, p, os);
    bool listed = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    if (listed) return true;
    // If "sans-serif" resolves to font A, a name aliased to font B counts as existing, while an
    // unknown name also lands on A and does not. An alias that leads to A itself is likewise
    // reported as missing.
    return MatchedFamily(name) != MatchedFamily("sans-serif");
}

// The fonts do not change while the process runs: each name is asked of the font
// configuration once (every text a control draws names its family).
bool FamilyExists(const std::string& name) {
    if (name.empty()) return false;
    // The generic names are answered at once; "sans-serif" compared with its own match would look
    // like an unknown name.
    if (name == "sans-serif" || name == "serif" || name == "monospace") return true;
    static std::mutex lock;
    static std::map<std::string, bool> known;
    {
        // The lock covers the lookup but not the font query, so a slow query does not hold up
        // other threads. Two threads may query the same name at once; emplace then keeps the first
        // answer.
        std::lock_guard<std::mutex> hold(lock);
        auto it = known.find(name);
        if (it != known.end()) return it->second;
    }
    const bool exists = FamilyExistsUncached(name);
    std::lock_guard<std::mutex> hold(lock);
    known.emplace(name, exists);
    return exists;
}

// Sizes are based on a fixed 96 pixels per inch: 12 points become 12 * 96 / 72 = 16 pixels, and
// 300 document units make one inch.
double PixelsPerUnit(Unit unit) {
    switch (unit) {
        case UnitPoint:
            return 96.0 / 72.0;
        case UnitInch:
            return 96.0;
        case UnitDocument:
            return 96.0 / 300.0;
        case UnitMillimeter:
            return 96.0 / 25.4;
        default:
            return 1.0;  // world, display and pixel units are pixels here
    }
}

// The text as it will be laid out. The index counts UTF-16 units of this text, after prefixes are
// removed, and is -1 when nothing is underlined.
struct Prepared {
    std::u16string text;
    int underlined = -1;  // the unit a shown hot-key prefix underlines
};

// Resolves hot-key prefixes and trims trailing spaces. With prefixes shown, "&File" becomes "File"
// with unit 0 underlined; hidden, it is the same text without the underline. "A && B" becomes "A &
// B" in both modes, and a lone "&" at the very end stays. A negative length means the text is
// nul-terminated.
Prepared Prepare(const WCHAR* text, INT length, const GpStringFormat* format) {
    Prepared p;
    size_t n = length < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(length);
    INT prefix = format ? format->hotkeyPrefix : HotkeyPrefixNone;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (prefix != HotkeyPrefixNone && c == u'&' && i + 1 < n) {
            c = text[++i];
            // Only the first prefixed character is remembered; later prefixes are removed without
            // an underline.
            if (c != u'&' && prefix == HotkeyPrefixShow && p.underlined < 0)
                p.underlined = static_cast<int>(p.text.size());
        }
        p.text += c;
    }
    // Only spaces are trimmed, not tabs or line breaks. If the underlined unit itself is trimmed,
    // SetText never reaches its index and underlines nothing.
    if (!format || !(format->flags & StringFormatFlagsMeasureTrailingSpaces))
        while (!p.text.empty() && p.text.back() == u' ') p.text.pop_back();
    return p;
}

// Starts from the options of cr, so the antialiasing chosen by PrepareText carries over into the
// layout; a context with no choice, such as a scratch one, gets gray.
void SetFontOptions(PangoLayout* layout, cairo_t* cr) {
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_get_font_options(cr, opts);
    if (cairo_font_options_get_antialias(opts) == CAIRO_ANTIALIAS_DEFAULT)
        cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    // Metrics do not depend on the machine or the transform.
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    // A layout caches its results, so it has to be told that its context's options changed.
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(opts);
}

// Replaces the layout's text, font and attributes, so one layout can be reused for trial
// measurements. The text is converted one character at a time because pango addresses attributes
// by UTF-8 byte: in "Öl" with unit 1 underlined, the first letter takes two bytes and the
// underline covers bytes 2 to 3.
void SetText(PangoLayout* layout, const std::u16string& text, const GpFont& font, int underlined) {
    std::string utf8;
    int ulStart = -1, ulEnd = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<int>(i) == underlined) ulStart = static_cast<int>(utf8.size());
        // A high surrogate is converted together with the unit after it, since neither half is a
        // character alone; the next line then skips the second half.
        utf8 += WideToUtf8(
            text.substr(i, (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1));
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ++i;
        if (ulStart >= 0 && ulEnd < 0) ulEnd = static_cast<int>(utf8.size());
    }
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    // An absolute size is in device units times PANGO_SCALE, so pango applies no resolution of its
    // own to the pixel size.
    pango_font_description_set_absolute_size(desc, font.pixels * PANGO_SCALE);
    pango_font_description_set_weight(desc,
                                      font.style & FontStyleBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc,
                                     font.style & FontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    PangoAttrList* attrs = pango_attr_list_new();
    // An attribute covers the whole text unless its indexes are set, as they are for the hot key
    // below.
    if (font.style & FontStyleUnderline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.style & FontStyleStrikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    if (ulStart >= 0) {
        PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        a->start_index = ulStart;
        a->end_index = ulEnd;
        pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

// The logical width in pixels, that is, the advance of the widest line rather than the inked area.
// PathEllipsis relies on no layout width being set yet, since wrapping would change the result.
double TextWidth(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return logical.width / static_cast<double>(PANGO_SCALE);
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The path ellipsis: the start of the text, "...", and the last path component, cut from
// the start's end until it fits the width. A text without separators loses its middle.
std::u16string PathEllipsis(PangoLayout* scratch, const std::u16string& text, const GpFont& font,
                            double width, bool& middle) {
    middle = false;
    // The trial texts carry no underline, because cutting the text shifts its indexes.
    SetText(scratch, text, font, -1);
    if (TextWidth(scratch) <= width) return text;
    size_t cut = text.size();
    while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
    // No separator was found. The text goes back unchanged, and the flag asks LayOutText to have
    // pango shorten the middle.
    if (cut == 0) {
        middle = true;
        return text;
    }
    // The tail keeps its separator. For "C:\dir\file.txt" cut is 7, the tail is "\file.txt" and
    // the longest head is the 6 units "C:\dir".
    std::u16string tail = text.substr(cut - 1);
    size_t lo = 0, hi = cut - 1;  // head lengths; lo always fits (or is 0)
    auto fits = [&](size_t n) {
        SetText(scratch, text.substr(0, n) + u"..." + tail, font, -1);
        return TextWidth(scratch) <= width;
    };
    while (lo < hi) {
        // Rounding up makes the search end: with lo 0 and hi 1, mid is 1, whereas rounding down
        // would give 0 again and again. In the example above the first trial is 3 units,
        // "C:\...\file.txt". A head of 0 is never measured, so "..." plus the tail is returned
        // even when it is too wide.
        size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0 && text[lo - 1] >= 0xD800 && text[lo - 1] <= 0xDBFF) --lo;  // never split a surrogate pair
    return text.substr(0, lo) + u"..." + tail;
}

// UTF-16 units in a run of UTF-8 text.
int Utf16Units(const char* text, int bytes) {
    int units = 0;
    for (int i = 0; i < bytes; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes count nothing. A lead byte of 0xF0 or more starts a four-byte
        // character, which takes a surrogate pair; others take one unit.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The lines that fit the height (all without one) and the text units they hold.
void CountFitted(PangoLayout* layout, double height, TextLayout& out) {
    const char* text = pango_layout_get_text(layout);
    out.lines = 0;
    out.unitsFitted = 0;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        // The first line counts even when it is too tall, and half a pixel of overflow is
        // tolerated. A height of 0 means no limit.
        if (height > 0 && (logical.y + logical.height) / static_cast<double>(PANGO_SCALE) > height + 0.5 &&
            out.lines > 0)
            break;
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        ++out.lines;
        // Units are counted in the text the layout holds, after prefixes and trailing spaces were
        // removed.
        out.unitsFitted += Utf16Units(text + line->start_index, line->length);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
}

}  // namespace

// Drops the layout created by LayOutText; it is null if the arguments were refused before one was
// made.
TextLayout::~TextLayout() {
    if (layout) g_object_unref(layout);
}

// Shared by measuring, drawing and path outlines, so the three agree on line breaks and position.
// It fails just for null text or a length below -1, before anything is created. Otherwise out owns
// the layout and holds its position, size, fitted lines and whether to clip. The text is fixed
// first, then width and wrapping, and the extents are read last because they depend on all of
// these.
bool LayOutText(cairo_t* cr, const WCHAR* text, INT length, const GpFont& font, const GpRectF& rect,
                const GpStringFormat* format, TextLayout& out) {
    if (!text || length < -1) return false;
    GpStringFormat defaults;
    const GpStringFormat& f = format ? *format : defaults;
    Prepared prepared = Prepare(text, length, format);
    out.layout = pango_cairo_create_layout(cr);
    PangoLayout* layout = out.layout;
    SetFontOptions(layout, cr);
    // A size of zero or less means no limit in that direction, and it is 0 from here on.
    double w = rect.Width > 0 ? rect.Width : 0, h = rect.Height > 0 ? rect.Height : 0;
    bool wrap = !(f.flags & StringFormatFlagsNoWrap) && w > 0;
    bool middle = false;
    // The shortened text no longer matches the underline's index, so the hot key loses its
    // underline.
    if (f.trimming == StringTrimmingEllipsisPath && w > 0)
        prepared.text = PathEllipsis(layout, prepared.text, font, w, middle), prepared.underlined = -1;
    SetText(layout, prepared.text, font, prepared.underlined);
    pango_layout_set_alignment(layout, f.align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                       : f.align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
    bool ellipsis = w > 0 && (f.trimming == StringTrimmingEllipsisCharacter ||
                              f.trimming == StringTrimmingEllipsisWord || middle);
    // Pango needs a width to wrap or shorten. Without either, none is set, so a long line stays
    // whole and is positioned by hand below.
    bool pangoWidth = wrap || ellipsis;
    if (pangoWidth) pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    // Word trimming breaks only between words; the other modes may also split a word that is too
    // long for a line.
    if (wrap)
        pango_layout_set_wrap(layout,
                              f.trimming == StringTrimmingEllipsisWord || f.trimming == StringTrimmingWord
                                  ? PANGO_WRAP_WORD
                                  : PANGO_WRAP_WORD_CHAR);
    if (ellipsis) {
        pango_layout_set_ellipsize(layout, middle ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
        // Wrapped text ends in "..." on the last line that fits the height; unwrapped
        // text is one line per paragraph.
        pango_layout_set_height(layout, wrap && h > 0 ? static_cast<int>(h * PANGO_SCALE) : -1);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double lw = logical.width / static_cast<double>(PANGO_SCALE),
           lh = logical.height / static_cast<double>(PANGO_SCALE);
    // Indexed by alignment: near, center, far. The format setters reject other values, which keeps
    // the index in range. A 40 pixel text in a width of 100 moves by 0, 30 or 60; one of 140,
    // centered, moves by -20 and overflows both sides equally.
    double factor[3] = {0, 0.5, 1};
    out.x = rect.X;
    // Without a pango width the block is placed here; with one, pango aligned its lines.
    if (!pangoWidth && w > 0) out.x += (w - lw) * factor[f.align];
    out.y = rect.Y + (h > 0 ? (h - lh) * factor[f.lineAlign] : 0);
    out.width = lw;
    out.height = lh;
    // The reported size is capped at the rectangle, though the layout itself may be larger.
    if (w > 0) out.width = std::min(out.width, w);
    if (h > 0) out.height = std::min(out.height, h);
    CountFitted(layout, h, out);
    // Clipping needs a limit in both directions.
    out.clip = !(f.flags & StringFormatFlagsNoClip) && w > 0 && h > 0;
    return true;
}

}  // namespace vesk::gdiplus

using namespace vesk::gdiplus;

Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection*, GpFontFamily** family) {
    if (!name || !family) return InvalidParameter;
    *family = nullptr;
    std::string utf8 = WideToUtf8(name);
    if (!FamilyExists(utf8)) return FontFamilyNotFound;
    auto* f = new (std::nothrow) GpFontFamily();
    if (!f) return OutOfMemory;
    // The requested name is stored, not the font it resolves to; pango resolves it again when text
    // is laid out.
    f->name = utf8;
    *family = f;
    return Ok;
}

Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
    if (!family) return InvalidParameter;
    auto* f = new (std::nothrow) GpFontFamily();
    if (!f) return OutOfMemory;
    f->name = "sans-serif";
    *family = f;
    return Ok;
}

Status GdipDeleteFontFamily(GpFontFamily* family) {
    if (!family) return InvalidParameter;
    delete family;
    return Ok;
}

Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], WORD) {
    if (!family || !name) return InvalidParameter;
    WString w = Utf8ToWide(family->name);
    // The buffer holds 32 units with the terminator, so a longer name is cut to 31.
    size_t n = std::min<size_t>(w.size(), 31);
    std::copy_n(w.data(), n, name);
    name[n] = 0;
    return Ok;
}

// Keeps the size twice: emSize in the caller's unit, which GdipGetFontSize returns, and pixels for
// layout. The family's name is copied, so the family may be deleted before the font.
Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
    if (!family || !font || emSize <= 0 || unit == UnitDisplay) return InvalidParameter;
    auto* f = new (std::nothrow) GpFont();
    if (!f) return OutOfMemory;
    f->family = family->name;
    f->emSize = emSize;
    f->pixels = static_cast<REAL>(emSize * PixelsPerUnit(unit));
    f->style = style;
    f->unit = unit;
    *font = f;
    return Ok;
}

Status GdipDeleteFont(GpFont* font) {
    if (!font) return InvalidParameter;
    delete font;
    return Ok;
}

Status GdipGetFontSize(GpFont* font, REAL* size) {
    if (!font || !size) return InvalidParameter;
    *size = font->emSize;
    return Ok;
}

Status GdipCreateStringFormat(INT flags, WORD, GpStringFormat** format) {
    if (!format) return InvalidParameter;
    auto* f = new (std::nothrow) GpStringFormat();
    if (!f) return OutOfMemory;
    f->flags = flags;
    *format = f;
    return Ok;
}

Status GdipStringFormatGetGenericDefault(GpStringFormat** format) {
    return GdipCreateStringFormat(0, 0, format);
}

Status GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
    Status st = GdipCreateStringFormat(
        StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip, 0, format);
    // The format exists only when the call above succeeded.
    if (st == Ok) (*format)->trimming = StringTrimmingNone;
    return st;
}

Status GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone) {
    if (!format || !clone) return InvalidParameter;
    *clone = new (std::nothrow) GpStringFormat(*format);
    return *clone ? Ok : OutOfMemory;
}

Status GdipDeleteStringFormat(GpStringFormat* format) {
    if (!format) return InvalidParameter;
    delete format;
    return Ok;
}

Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
    if (!format) return InvalidParameter;
    // Replaces the whole set of flags; callers that want to add one have to read the current flags
    // first.
    format->flags = flags;
    return Ok;
}

Status GdipGetStringFormatFlags(GpStringFormat* format, INT* flags) {
    if (!format || !flags) return InvalidParameter;
    *flags = format->flags;
    return Ok;
}

Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
    // The range check matters beyond the setter: LayOutText uses the value as an index into a
    // table of three.
    if (!format || align < StringAlignmentNear || align > StringAlignmentFar) return InvalidParameter;
    format->align = align;
    return Ok;
}

Status GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
    if (!format || align < StringAlignmentNear || align > StringAlignmentFar) return InvalidParameter;
    format->lineAlign = align;
    return Ok;
}

Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming) {
    if (!format || trimming < StringTrimmingNone || trimming > StringTrimmingEllipsisPath)
        return InvalidParameter;
    format->trimming = trimming;
    return Ok;
}

Status GdipSetStringFormatHotkeyPrefix(GpStringFormat* format, INT hotkeyPrefix) {
    if (!format || hotkeyPrefix < HotkeyPrefixNone || hotkeyPrefix > HotkeyPrefixHide)
        return InvalidParameter;
    format->hotkeyPrefix = hotkeyPrefix;
    return Ok;
}

// Has to run before LayOutText, which copies the antialiasing from the context. Measuring and
// drawing both go through here and so use the same options.
static void PrepareText(GpGraphics* g) {
    g->PrepareImages();
    cairo_font_options_t* opts = cairo_font_options_create();
    bool mono = g->textHint == TextRenderingHintSingleBitPerPixel ||
                g->textHint == TextRenderingHintSingleBitPerPixelGridFit;
    cairo_font_options_set_antialias(opts, mono ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(g->cr, opts);
    cairo_font_options_destroy(opts);
}

Status GdipMeasureString(GpGraphics* g, const WCHAR* text, INT length, const GpFont* font,
                         const GpRectF* layoutRect, const GpStringFormat* format, GpRectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled) {
    if (!g || !text || !font || !layoutRect || !boundingBox) return InvalidParameter;
    PrepareText(g);
    TextLayout layout;
    if (!LayOutText(g->cr, text, length, *font, *layoutRect, format, layout)) return InvalidParameter;
    double x = layout.x;
    // With a layout width pango aligned the lines inside it, so the offset sits in the extents: a
    // 40 pixel line centered in 100 adds 30. Without one, the width reads -1 and layout.x already
    // includes the alignment.
    if (pango_layout_get_width(layout.layout) > 0) {
        PangoRectangle logical;
        pango_layout_get_extents(layout.layout, nullptr, &logical);
        x += logical.x / static_cast<double>(PANGO_SCALE);
    }
    *boundingBox = {static_cast<REAL>(x), static_cast<REAL>(layout.y), static_cast<REAL>(layout.width),
                    static_cast<REAL>(layout.height)};
    if (codepointsFitted) *codepointsFitted = layout.unitsFitted;
    if (linesFilled) *linesFilled = layout.lines;
    return Ok;
}

Status GdipDrawString(GpGraphics* g, const WCHAR* text, INT length, const GpFont* font,
                      const GpRectF* layoutRect, const GpStringFormat* format, const GpBrush* brush) {
    if (!g || !text || !font || !layoutRect || !brush) return InvalidParameter;
    cairo_pattern_t* pattern = MakePattern(brush);
    if (!pattern) return InvalidParameter;
    PrepareText(g);
    TextLayout layout;
    if (!LayOutText(g->cr, text, length, *font, *layoutRect, format, layout)) {
        cairo_pattern_destroy(pattern);
        return InvalidParameter;
    }
    // Keeps the clip and the source from leaking into later drawing calls.
    cairo_save(g->cr);
    if (layout.clip) {
        cairo_rectangle(g->cr, layoutRect->X, layoutRect->Y, layoutRect->Width, layoutRect->Height);
        cairo_clip(g->cr);
    }
    cairo_set_source(g->cr, pattern);
    // Set after clipping, because cairo_clip clears the path and the current point with it.
    cairo_move_to(g->cr, layout.x, layout.y);
    pango_cairo_show_layout(g->cr, layout.layout);
    cairo_restore(g->cr);
    cairo_pattern_destroy(pattern);
    return Ok;
}
