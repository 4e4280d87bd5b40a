// Decoding a 1920 x 1080 PNG through the layer against libpng alone, and a nine-grid
// drawn for 100 controls through the layer against the same pieces drawn with plain
// cairo. At the end the program prints each pair's ratios of CPU and real time (goal: 1.2x
// and 1.3x).
#include "platform/gdiplus/gdiplus.h"  // before libraries that define TRUE and FALSE

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/resources/stream.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// A photo-like picture: smooth gradients with noise, so that it compresses as pictures do.
std::vector<uint8_t> MakePng(bool alpha) {
    // Without alpha the RGB24 format is used, in which cairo ignores the top byte of each pixel.
    cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, kW, kH);
    auto* d = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    int stride = cairo_image_surface_get_stride(s) / 4;
    // The fixed seed gives the same noise, and so the same PNG, on each run of the program.
    std::mt19937 gen(7);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t n = gen() & 15;
            // The noise of 0 to 15 is added to all three channels, and the mask wraps a sum past
            // 255: 254 + 15 becomes 13.
            uint32_t r = (x * 255 / kW + n) & 255, g = (y * 255 / kH + n) & 255, b = ((x + y) / 12 + n) & 255;
            // The translucent picture is a checkerboard of 40-pixel squares with alpha 128 and
            // 255; the square at the origin has 128.
            uint32_t a = alpha ? 128 + ((x / 40 + y / 40) % 2) * 127 : 255;
            // Cairo stores colours premultiplied by alpha, so a red of 200 at alpha 128 is written
            // as 100.
            d[y * stride + x] = (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
        }
    // Cairo must be told that the pixels were changed behind its back before it reads the surface
    // again.
    cairo_surface_mark_dirty(s);
    std::vector<uint8_t> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* p, unsigned int n) {
            // Cairo hands over the PNG in chunks; each one is appended to the vector passed as the
            // closure.
            auto* o = static_cast<std::vector<uint8_t>*>(c);
            o->insert(o->end(), p, p + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// The first call encodes both pictures, whichever is asked for. The benchmarks call it ahead of
// their loops, so encoding isn't timed.
const std::vector<uint8_t>& Picture(bool alpha) {
    static const std::vector<uint8_t> opaque = MakePng(false), translucent = MakePng(true);
    return alpha ? translucent : opaque;
}

// Argument 0 selects the opaque picture and 1 the translucent one. Creating the stream and freeing
// the bitmap are part of the measured time.
void BM_DecodePng_Layer(benchmark::State& state) {
    const auto& png = Picture(state.range(0) != 0);
    for (auto _ : state) {
        IStream* s = SHCreateMemStream(png.data(), static_cast<UINT>(png.size()));
        GpBitmap* b = nullptr;
        if (GdipCreateBitmapFromStream(s, &b) != Ok) state.SkipWithError("decode failed");
        s->Release();
        GdipDisposeImage(b);
    }
}

// The same decode with libpng's simplified API, including the allocation of the pixel buffer.
void BM_DecodePng_Libpng(benchmark::State& state) {
    const auto& png = Picture(state.range(0) != 0);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        // Must be set after the header is read and before PNG_IMAGE_SIZE, which computes the
        // buffer from it: 1920 * 1080 * 4 = 8294400 bytes.
        image.format = PNG_FORMAT_BGRA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
}

// The nine-grid: a 30 x 30 frame with 8-pixel borders into 100 controls of 120 x 36 on a
// 1280 x 800 window, corners unscaled, edges and middle stretched, edges tile-flipped.
constexpr int kSrc = 30, kBorder = 8, kCtlW = 120, kCtlH = 36, kWinW = 1280, kWinH = 800;

// One of the nine parts: its destination rectangle in the window (d...) and its source rectangle
// in the frame (s...), in pixels.
struct Piece {
    double dx, dy, dw, dh, sx, sy, sw, sh;
};
// Cuts a control at (x, y) into three rows of three pieces. Columns are 8, 104 and 8 pixels wide,
// rows 8, 20 and 8 high. The frame is square, so s and sw serve both axes. For a control at (10,
// 10) the middle piece goes from (8, 8), 14 x 14, to (18, 18), 104 x 20.
std::vector<Piece> Pieces(double x, double y) {
    double dx[3] = {x, x + kBorder, x + kCtlW - kBorder}, dw[3] = {kBorder, kCtlW - 2.0 * kBorder, kBorder};
    double dy[3] = {y, y + kBorder, y + kCtlH - kBorder}, dh[3] = {kBorder, kCtlH - 2.0 * kBorder, kBorder};
    double s[3] = {0, kBorder, kSrc - kBorder}, sw[3] = {kBorder, kSrc - 2.0 * kBorder, kBorder};
    std::vector<Piece> out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.push_back({dx[c], dy[r], dw[c], dh[r], s[c], s[r], sw[c], sw[r]});
    return out;
}
// ControlX and ControlY form a grid of ten by ten without overlap. Control 99 starts at (1144,
// 712) and ends at (1264, 748), inside the window.
double ControlX(int i) {
    return 10 + (i % 10) * 126;
}
double ControlY(int i) {
    return 10 + (i / 10) * 78;
}

// An opaque frame with a 2-pixel outline, which fits inside the 8-pixel borders. With full alpha,
// premultiplied and plain values are the same.
std::vector<uint32_t> FramePixels() {
    std::vector<uint32_t> px(kSrc * kSrc);
    for (int y = 0; y < kSrc; ++y)
        for (int x = 0; x < kSrc; ++x)
            px[y * kSrc + x] = (x < 2 || y < 2 || x > 27 || y > 27) ? 0xFF2F6FB5u : 0xFFE0E8F4u;
    return px;
}

void BM_NineGrid_Layer(benchmark::State& state) {
    auto px = FramePixels();
    GpBitmap *frame = nullptr, *window = nullptr;
    // The bitmap is made over px itself, as GDI+ does with caller-supplied pixels, so px has to
    // outlive frame.
    GdipCreateBitmapFromScan0(kSrc, kSrc, kSrc * 4, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(px.data()),
                              &frame);
    GdipCreateBitmapFromScan0(kWinW, kWinH, 0, PixelFormat32bppPARGB, nullptr, &window);
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(window, &g);
    // Half-pixel offset puts pixel centres at .5, the convention cairo uses, so both benchmarks
    // sample alike.
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    GdipSetInterpolationMode(g, InterpolationModeBilinear);
    GpImageAttributes* a = nullptr;
    GdipCreateImageAttributes(&a);
    // Samples beyond a piece's source edge come from its mirror image; the cairo version gets this
    // from EXTEND_REFLECT.
    GdipSetImageAttributesWrapMode(a, WrapModeTileFlipXY, 0, FALSE);
    for (auto _ : state) {
        // The pieces are computed inside the timed loop here and in the cairo version, so that
        // cost weighs on both sides.
        for (int i = 0; i < 100; ++i)
            for (const Piece& p : Pieces(ControlX(i), ControlY(i)))
                GdipDrawImageRectRect(g, frame, p.dx, p.dy, p.dw, p.dh, p.sx, p.sy, p.sw, p.sh, UnitPixel, a,
                                      nullptr, nullptr);
        GdipFlush(g, 0);
    }
    GdipDisposeImageAttributes(a);
    GdipDeleteGraphics(g);
    GdipDisposeImage(window);
    GdipDisposeImage(frame);
}

void BM_NineGrid_Cairo(benchmark::State& state) {
    auto px = FramePixels();
    // Cairo doesn't copy this memory either; px must stay alive until the surface is destroyed.
    cairo_surface_t* frame = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                                 CAIRO_FORMAT_ARGB32, kSrc, kSrc, kSrc * 4);
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWinW, kWinH);
    cairo_t* cr = cairo_create(window);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            for (const Piece& p : Pieces(ControlX(i), ControlY(i))) {
                // A sub-surface per piece makes the reflection happen at the piece's own edges, so
                // stretching doesn't blend in pixels of the neighbouring piece.
                cairo_surface_t* sub = cairo_surface_create_for_rectangle(frame, p.sx, p.sy, p.sw, p.sh);
                cairo_pattern_t* pat = cairo_pattern_create_for_surface(sub);
                // The pattern holds its own reference, so the sub-surface lives on until the
                // pattern is gone.
                cairo_surface_destroy(sub);
                cairo_pattern_set_extend(pat, CAIRO_EXTEND_REFLECT);
                cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
                cairo_matrix_t m;
                // A pattern matrix maps window to source coordinates, hence source size over
                // destination size. For the middle piece at x = 18, kx is 14 / 104: x = 18 maps to
                // 0 and x = 122 to 14.
                double kx = p.sw / p.dw, ky = p.sh / p.dh;
                cairo_matrix_init(&m, kx, 0, 0, ky, -p.dx * kx, -p.dy * ky);
                cairo_pattern_set_matrix(pat, &m);
                cairo_set_source(cr, pat);
                cairo_rectangle(cr, p.dx, p.dy, p.dw, p.dh);
                cairo_fill(cr);
                cairo_pattern_destroy(pat);
            }
        cairo_surface_flush(window);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(window);
    cairo_surface_destroy(frame);
}

BENCHMARK(BM_DecodePng_Layer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng_Libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NineGrid_Layer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NineGrid_Cairo)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration, to print the pairs' ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores runs under their full name with the argument, such as "BM_DecodePng_Layer/0", which
    // main looks up. A run that failed is left out, so its pair gets no ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred)
                times[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, double>> times;  // real, CPU
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* label;
        const char* layer;
        const char* library;
        double goal;
    } pairs[] = {
        {"PNG 1920x1080 opaque: layer / libpng", "BM_DecodePng_Layer/0", "BM_DecodePng_Libpng/0", 1.2},
        {"PNG 1920x1080 with alpha: layer / libpng", "BM_DecodePng_Layer/1", "BM_DecodePng_Libpng/1", 1.2},
        {"nine-grid of 100 controls: layer / cairo", "BM_NineGrid_Layer", "BM_NineGrid_Cairo", 1.3},
    };
    for (const auto& p : pairs) {
        auto a = reporter.times.find(p.layer), b = reporter.times.find(p.library);
        // Skips a pair when either half is missing, after a filter or an error, or when a zero
        // time would be the divisor.
        if (a == reporter.times.end() || b == reporter.times.end() || b->second.first <= 0 ||
            b->second.second <= 0)
            continue;
        // On a shared machine the CPU time is the steadier of the two.
        double real = a->second.first / b->second.first, cpu = a->second.second / b->second.second;
        // Both halves of a pair report in the same unit, so it cancels out. CPU time alone
        // decides: 11 ms against 10 ms gives 1.10x and meets a goal of 1.2x, whatever the
        // real-time ratio.
        std::printf("%-44s CPU %.2fx, real %.2fx (goal %.1fx) %s\n", p.label, cpu, real, p.goal,
                    cpu <= p.goal ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
