// Fonts: the layer's fontconfig configuration (the repo's fonts.conf, nothing of the
// machine's), the pango context with fixed font options, fonts made from LOGFONTW and their
// metrics.
#include "platform/gdi/internal.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::gdi {
namespace {

// Fonts larger than this (em pixels) are drawn at this size: a hostile LOGFONTW must not make
// cairo rasterise glyphs of gigabytes.
constexpr int kMaxEmPixels = 1000;
// lfHeight 0 asks for the user-interface size.
constexpr int kDefaultEmPixels = 11;

std::string ExeDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Readable(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

// The fonts.conf beside the program, else beside the programs of the build (tests run from
// their own folder), else the one the build wrote.
std::string FindFontsConf() {
    std::string beside = ExeDir() + "/fonts/fonts.conf";
    if (Readable(beside)) return beside;
    if (const char* bin = std::getenv("VESK_BIN_DIR")) {
        std::string path = std::string(bin) + "/fonts/fonts.conf";
        if (Readable(path)) return path;
    }
#ifdef VESK_GDI_BUILD_FONTS_CONF
    if (Readable(VESK_GDI_BUILD_FONTS_CONF)) return VESK_GDI_BUILD_FONTS_CONF;
#endif
    return {};
}

// Shaped lines kept for the next paint: a window draws the same captions frame after
// frame, and shaping is most of what a line of text costs. Keyed by the font's
// description, its underline and strike-out, and the text; cleared as a whole when full.
class LayoutCache {
public:
    static constexpr size_t kMaxLines = 2048;

    ~LayoutCache() { Clear(); }

    PangoLayout* Find(const FontObj& font, const std::string& utf8) const {
        auto it = buckets_.find(Hash(font, utf8));
        if (it == buckets_.end()) return nullptr;
        for (const Entry& e : it->second)
            if (e.flags == Flags(font) && e.text == utf8 && pango_font_description_equal(e.desc, font.desc))
                return e.layout;
        return nullptr;
    }

    // Takes the layout's reference.
    void Add(const FontObj& font, const std::string& utf8, PangoLayout* layout) {
        if (count_ >= kMaxLines) Clear();
        buckets_[Hash(font, utf8)].push_back(
            Entry{pango_font_description_copy(font.desc), Flags(font), utf8, layout});
        ++count_;
    }

    void Clear() {
        for (auto& [hash, entries] : buckets_)
            for (Entry& e : entries) {
                pango_font_description_free(e.desc);
                g_object_unref(e.layout);
            }
        buckets_.clear();
        count_ = 0;
    }

private:
    struct Entry {
        PangoFontDescription* desc;
        int flags;
        std::string text;
        PangoLayout* layout;
    };
    static int Flags(const FontObj& font) {
        return (font.lf.lfUnderline ? 1 : 0) | (font.lf.lfStrikeOut ? 2 : 0);
    }
    static size_t Hash(const FontObj& font, const std::string& utf8) {
        return std::hash<std::string>{}(utf8)*31 + pango_font_description_hash(font.desc) * 4 + Flags(font);
    }
    std::unordered_map<size_t, std::vector<Entry>> buckets_;
    size_t count_ = 0;
};

struct TextEngine {
    std::recursive_mutex mu;
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;  // reused for lines that are not kept (under mu)
    LayoutCache lines;              // under mu

    TextEngine() {
        std::string conf = FindFontsConf();
        FcConfig* config = FcConfigCreate();
        if (conf.empty() ||
            !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue) ||
            !FcConfigBuildFonts(config)) {
            fprintf(stderr, "gdi: cannot load the font configuration %s; text uses the machine's fonts\n",
                    conf.empty() ? "(fonts/fonts.conf not found)" : conf.c_str());
            FcConfigDestroy(config);
        } else {
            // Ours for pango (which takes the current configuration when its font map is made)
            // and for anyone else in the process who asks fontconfig.
            FcConfigSetCurrent(config);
            FcConfigDestroy(config);  // fontconfig holds its reference
        }
        font_map = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(font_map), 96.0);
        context = pango_font_map_create_context(font_map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        // The language decides font choice and metrics: fixed, not taken from the locale.
        pango_context_set_language(context, pango_language_from_string("zh-cn"));
        pango_context_set_round_glyph_positions(context, TRUE);
        layout = pango_layout_new(context);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    }

    // At process end: pango's caches go with the font map (nothing draws text by then).
    // fontconfig itself is left alone: its configuration stays reachable, and FcFini would
    // abort while a font pango matched on its own thread still holds a cache.
    ~TextEngine() {
        lines.Clear();
        g_object_unref(layout);
        g_object_unref(context);
        pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(font_map));
        g_object_unref(font_map);
    }
};

TextEngine& Engine() {
    static TextEngine engine;
    return engine;
}

}  // namespace

PangoContext* TextContext() {
    return Engine().context;
}

std::unique_lock<std::recursive_mutex> LockText() {
    return std::unique_lock(Engine().mu);
}

PangoLayout* LineLayout(FontObj& font, const std::string& utf8, PangoAttrList* extra) {
    if (extra == nullptr) {
        TextEngine& engine = Engine();
        if (PangoLayout* kept = engine.lines.Find(font, utf8)) return kept;
        PangoLayout* layout = pango_layout_new(engine.context);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_font_description(layout, font.desc);
        if (font.attrs) pango_layout_set_attributes(layout, font.attrs);
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
        engine.lines.Add(font, utf8, layout);
        return layout;
    }
    return ScratchLayout(font, utf8, extra);
}

PangoLayout* ScratchLayout(FontObj& font, const std::string& utf8, PangoAttrList* extra) {
    PangoLayout* layout = Engine().layout;
    pango_layout_set_font_description(layout, font.desc);
    if (extra || font.attrs) {
        PangoAttrList* attrs = font.attrs ? pango_attr_list_copy(font.attrs) : pango_attr_list_new();
        if (extra) pango_attr_list_splice(attrs, extra, 0, 0);
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    } else {
        pango_layout_set_attributes(layout, nullptr);
    }
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    return layout;
}

int LineWidth(FontObj& font, const std::string& utf8) {
    if (utf8.empty()) return 0;
    auto lock = LockText();
    PangoRectangle logical;
    pango_layout_get_extents(LineLayout(font, utf8), nullptr, &logical);
    return PANGO_PIXELS_CEIL(logical.x + logical.width);
}

bool ToUtf8(const WCHAR* text, int count, std::string* out) {
    out->clear();
    out->reserve(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= count || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        } else if (c == 0) {
            c = 0x20;  // pango stops at a zero byte; a zero unit draws as a blank
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

namespace {

// Ascent + descent of the face at 1 pixel em, to turn a cell height into an em height.
double CellPerEm(const PangoFontDescription* base) {
    PangoFontDescription* d = pango_font_description_copy(base);
    pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
    double ratio = 1.0;
    if (PangoFont* font = pango_font_map_load_font(Engine().font_map, TextContext(), d)) {
        PangoFontMetrics* m = pango_font_get_metrics(font, pango_context_get_language(TextContext()));
        int cell = pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m);
        if (cell > 0) ratio = cell / (1000.0 * PANGO_SCALE);
        pango_font_metrics_unref(m);
        g_object_unref(font);
    }
    pango_font_description_free(d);
    return ratio;
}

}  // namespace

std::shared_ptr<FontObj> MakeFont(const LOGFONTW& lf) {
    auto font = std::make_shared<FontObj>();
    font->lf = lf;
    font->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    int face_len = 0;
    while (face_len < LF_FACESIZE && font->lf.lfFaceName[face_len]) ++face_len;
    std::string face;
    if (!ToUtf8(font->lf.lfFaceName, face_len, &face) || face.empty()) face = "MS Shell Dlg";

    auto lock = LockText();
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, face.c_str());
    LONG weight = lf.lfWeight <= 0 ? FW_NORMAL : std::clamp<LONG>(lf.lfWeight, 100, 1000);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(d, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    double em;
    if (lf.lfHeight < 0) {
        em = lf.lfHeight == INT32_MIN ? kMaxEmPixels : -static_cast<double>(lf.lfHeight);
    } else if (lf.lfHeight > 0) {
        em = std::floor(lf.lfHeight / CellPerEm(d) + 0.5);
    } else {
        em = kDefaultEmPixels;
    }
    em = std::clamp(em, 1.0, static_cast<double>(kMaxEmPixels));
    pango_font_description_set_absolute_size(d, em * PANGO_SCALE);
    font->desc = d;
    if (lf.lfUnderline || lf.lfStrikeOut) {
        font->attrs = pango_attr_list_new();
        if (lf.lfUnderline)
            pango_attr_list_insert(font->attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (lf.lfStrikeOut) pango_attr_list_insert(font->attrs, pango_attr_strikethrough_new(TRUE));
    }
    return font;
}

const TEXTMETRICW& FontMetrics(FontObj& font) {
    auto lock = LockText();
    if (font.metrics) return *font.metrics;
    TEXTMETRICW tm{};
    double em = pango_font_description_get_size(font.desc) / static_cast<double>(PANGO_SCALE);
    if (PangoFont* pf = pango_font_map_load_font(Engine().font_map, TextContext(), font.desc)) {
        PangoFontMetrics* m = pango_font_get_metrics(pf, pango_context_get_language(TextContext()));
        tm.tmAscent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
        tm.tmDescent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
        pango_font_metrics_unref(m);
        // The average width is that of Latin text, as dialogs size their units by it.
        PangoFontMetrics* latin = pango_font_get_metrics(pf, pango_language_from_string("en"));
        tm.tmAveCharWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(latin));
        pango_font_metrics_unref(latin);
        if (cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(pf))) {
            cairo_font_extents_t fe;
            cairo_scaled_font_extents(sf, &fe);
            tm.tmMaxCharWidth = static_cast<LONG>(std::ceil(fe.max_x_advance));
        }
        g_object_unref(pf);
    } else {
        tm.tmAscent = static_cast<LONG>(std::ceil(em * 0.8));
        tm.tmDescent = static_cast<LONG>(std::ceil(em * 0.2));
        tm.tmAveCharWidth = static_cast<LONG>(std::ceil(em / 2));
    }
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - static_cast<LONG>(std::lround(em)));
    tm.tmExternalLeading = 0;
    if (tm.tmMaxCharWidth < tm.tmAveCharWidth) tm.tmMaxCharWidth = static_cast<LONG>(std::ceil(em));
    tm.tmWeight = font.lf.lfWeight <= 0 ? FW_NORMAL : font.lf.lfWeight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = font.lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = font.lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = font.lf.lfStrikeOut ? 1 : 0;
    tm.tmPitchAndFamily = 0x06;  // variable pitch, TrueType
    tm.tmCharSet = font.lf.lfCharSet;
    font.metrics = tm;
    return *font.metrics;
}

}  // namespace vesk::gdi

// Under the leak checker (sanitizer builds): pango matches fonts on a thread of its own, and
// the patterns fontconfig makes for a match still in flight when the process ends are never
// freed. That is fontconfig memory we neither make nor hold; it is not reported. Any other
// program's leak still is.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
