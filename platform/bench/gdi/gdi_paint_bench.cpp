// Paints an 800 x 600 window with 200 text runs and 50 blits through the drawing layer, and
// the same work with plain cairo and pango, in one run; prints how the two compare (the goal
// is the layer within 1.3 times plain cairo).
#include "platform/gdi/gdi.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600, kRuns = 200, kBlits = 50, kTile = 64;

// The text runs in both encodings: UTF-16 for TextOutW and UTF-8 for pango. Both vectors are
// filled in step, so index i is the same text in each, and no conversion falls into a timed loop.
struct Texts {
    std::vector<std::u16string> wide;
    std::vector<std::string> utf8;
    Texts() {
        const char16_t* words[] = {u"同步完成",       u"report.docx", u"正在上传", u"Vesk云盘",
                                   u"Shared with me", u"文件夹",      u"Cancel",   u"确定"};
        // Pairs two words and a digit: i = 5 gives words 5 and 0 and then "5". The two words
        // always differ, since i and i * 3 + 1 never agree modulo 8. The strings repeat after 40
        // runs, so each one is drawn five times per frame.
        for (int i = 0; i < kRuns; ++i) {
            std::u16string s = words[i % 8];
            s += u" ";
            s += words[(i * 3 + 1) % 8];
            s += u' ';
            s += static_cast<char16_t>(u'0' + i % 10);
            wide.push_back(s);
            std::string u;
            // Encodes each UTF-16 unit by itself, so the words must hold no surrogate pairs.
            // U+540C, for example, takes the last branch and becomes E5 90 8C.
            for (char16_t c : s) {
                if (c < 0x80) {
                    u += static_cast<char>(c);
                } else if (c < 0x800) {
                    u += static_cast<char>(0xC0 | (c >> 6));
                    u += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    u += static_cast<char>(0xE0 | (c >> 12));
                    u += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    u += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            utf8.push_back(u);
        }
    }
};

// Built on the first call; both benchmarks make that call before their timed loops start.
const Texts& TheTexts() {
    static Texts t;
    return t;
}

// RunX and RunY lay the runs out in 4 columns and 50 rows. Run 199 starts at x = 8 + 3 * 196 =
// 596, y = 4 + 49 * 12 = 592. Both benchmarks use them, so the text lands in the same places.
int RunX(int i) {
    return 8 + (i % 4) * 196;
}
int RunY(int i) {
    return 4 + (i / 4) * 12;
}
// BlitX and BlitY place ten tiles to a row, in five rows. Tile 49 starts at (702, 460) and ends at
// (766, 524), so no tile is clipped by the window.
int BlitX(int i) {
    return (i % 10) * 78;
}
int BlitY(int i) {
    return (i / 10) * 110 + 20;
}

// Times whole frames through the layer: background, tiles, then text. Objects are created before
// the loop and freed after it, so the figure covers drawing alone.
void BM_Layer(benchmark::State& state) {
    const Texts& texts = TheTexts();
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = kWidth;
    // A negative height makes the bitmap top-down. Row 0 then comes first in bits, which lets the
    // finished frame be copied out below without flipping it.
    bi.bmiHeader.biHeight = -kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP window = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, window);
    HDC tile_dc = CreateCompatibleDC(nullptr);
    HBITMAP tile = CreateCompatibleBitmap(tile_dc, kTile, kTile);
    HGDIOBJ old_tile = SelectObject(tile_dc, tile);
    RECT tr{0, 0, kTile, kTile};
    HBRUSH green = CreateSolidBrush(RGB(40, 160, 90));
    FillRect(tile_dc, &tr, green);
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading, here 12 pixels, to
    // match the absolute size given to pango below.
    lf.lfHeight = -12;
    const char16_t face[] = u"微软雅黑";
    // Copies the four characters without their terminator; the zero-initialised lf supplies it.
    std::copy(face, face + 4, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(30, 30, 30));
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RECT all{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        FillRect(dc, &all, white);
        for (int i = 0; i < kBlits; ++i) BitBlt(dc, BlitX(i), BlitY(i), kTile, kTile, tile_dc, 0, 0, SRCCOPY);
        for (int i = 0; i < kRuns; ++i) {
            TextOutW(dc, RunX(i), RunY(i), texts.wide[i].data(), static_cast<int>(texts.wide[i].size()));
        }
        // Makes the compiler treat the pixels as read, so the drawing of a frame can't be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
    // The last frame, to look at.
    vesk::gdi::Surface frame(kWidth, kHeight);
    // One straight copy is enough because 32-bit rows of kWidth pixels have no padding.
    std::copy(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + kWidth * kHeight, frame.data());
    std::string png = std::filesystem::temp_directory_path() / "vesk-gdi-bench-layer.png";
    if (vesk::gdi::WriteSurfacePng(frame, png, false)) state.SetLabel(png);
    // Each object is selected out of its DC before it is deleted, because GDI doesn't allow
    // deleting an object that a DC still uses.
    SelectObject(dc, old_font);
    DeleteObject(font);
    SelectObject(tile_dc, old_tile);
    DeleteObject(tile);
    DeleteObject(green);
    DeleteDC(tile_dc);
    SelectObject(dc, old);
    DeleteObject(window);
    DeleteDC(dc);
}

// The yardstick for BM_Layer: the same colours, positions, strings and drawing order, with cairo
// and pango called directly.
void BM_PlainCairo(benchmark::State& state) {
    const Texts& texts = TheTexts();
    {
        // The layer sets up the font configuration; plain pango then finds the same font.
        HDC dc = CreateCompatibleDC(nullptr);
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        DeleteDC(dc);
    }
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTile, kTile);
    cairo_t* t = cairo_create(tile);
    cairo_set_source_rgb(t, 40 / 255.0, 160 / 255.0, 90 / 255.0);
    cairo_paint(t);
    cairo_destroy(t);
    cairo_t* cr = cairo_create(window);
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_context_set_language(ctx, pango_language_from_string("zh-cn"));  // as the layer shapes
    PangoLayout* layout = pango_layout_new(ctx);
    PangoFontDescription* desc = pango_font_description_from_string("微软雅黑");
    // An absolute size is in device units times PANGO_SCALE, so this is 12 pixels; the plain
    // set_size call would mean points.
    pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int i = 0; i < kBlits; ++i) {
            // SOURCE replaces the destination pixels as SRCCOPY does. OVER is restored afterwards
            // because the glyphs must blend with what lies beneath them.
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, tile, BlitX(i), BlitY(i));
            cairo_rectangle(cr, BlitX(i), BlitY(i), kTile, kTile);
            cairo_fill(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        cairo_set_source_rgb(cr, 30 / 255.0, 30 / 255.0, 30 / 255.0);
        for (int i = 0; i < kRuns; ++i) {
            // The one layout is reused for all runs; setting its text discards the previous
            // shaping, so the cost of shaping stays inside the measurement.
            pango_layout_set_text(layout, texts.utf8[i].data(), static_cast<int>(texts.utf8[i].size()));
            cairo_move_to(cr, RunX(i), RunY(i));
            pango_cairo_show_layout(cr, layout);
        }
        cairo_surface_flush(window);
        benchmark::ClobberMemory();
    }
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(ctx);
    g_object_unref(map);
    cairo_destroy(cr);
    cairo_surface_destroy(tile);
    cairo_surface_destroy(window);
}

// Repeated, so a busy machine shows in the spread rather than in the comparison.
BENCHMARK(BM_Layer)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_PlainCairo)->Unit(benchmark::kMillisecond)->Repetitions(7);

// Keeps the time per iteration of each benchmark (the median when repeated) to compare them.
class Collect : public benchmark::ConsoleReporter {
public:
    // Sees each batch of results, files the times by bare function name, without suffixes such as
    // the repetition count, and then lets the base class print the usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians[name] = r.GetAdjustedRealTime();
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                singles[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prefers the median over a single run. Returns 0 when the benchmark didn't run, for example
    // because a filter left it out, and main then prints no comparison.
    double Time(const std::string& name) const {
        if (auto it = medians.find(name); it != medians.end()) return it->second;
        if (auto it = singles.find(name); it != singles.end()) return it->second;
        return 0;
    }
    std::map<std::string, double> medians, singles;
};

}  // namespace

int main(int argc, char** argv) {
    // The two are interleaved unless asked otherwise, so a change in the machine's load falls
    // on both alike.
    std::vector<char*> args(argv, argv + argc);
    // A writable static array, because the argument list holds char* and the string must stay
    // valid after Initialize.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    // A prefix test, so an explicit "=false" counts as given too and the user's choice stands.
    for (char* a : args)
        given = given || std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    // Goes in after the program name, which must remain the first argument.
    if (!given) args.insert(args.begin() + 1, interleave);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double layer = reporter.Time("BM_Layer"), plain = reporter.Time("BM_PlainCairo");
    // With 2.4 ms against 2.0 ms the ratio is 1.20 and the goal is met. A missed goal shows in the
    // printed line but not in the exit code.
    if (layer > 0 && plain > 0) {
        double ratio = layer / plain;
        std::printf(
            "800x600 paint, %d text runs and %d blits: layer %.2f ms, plain cairo %.2f ms, ratio %.2f "
            "(goal: at most 1.30) %s\n",
            kRuns, kBlits, layer, plain, ratio, ratio <= 1.3 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
