// The skin resource manager: the time from Init to the first image served, and GetImage of
// a cached key.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/text/text.h"
#include "ui/core/ui_skin.h"

namespace {

// One benchmark builds and initialises a fresh CUISkinResManager inside the timed loop, so
// construction and destruction count too; the other sets one up beforehand and repeats a single
// lookup on it. Both take their folder from VESK_BIN_DIR, or the current directory when it is
// unset, and mark the run as skipped when the image is not found.
WString SkinFolder() {
    const char* bin = std::getenv("VESK_BIN_DIR");
    return Utf8ToWide(bin ? bin : std::filesystem::current_path().string());
}

void BM_InitToFirstImage(benchmark::State& state) {
    const WString folder = SkinFolder();
    for (auto _ : state) {
        CUISkinResManager res;
        res.Init(folder, u"");
        UIImageDrawInfo info;
        if (!res.GetImage(u"btn_common_dark.png", info))
            state.SkipWithError("no skin_std.stg in VESK_BIN_DIR");
        benchmark::DoNotOptimize(info.pImage);
    }
}
BENCHMARK(BM_InitToFirstImage)->Unit(benchmark::kMillisecond);

void BM_GetCachedImage(benchmark::State& state) {
    CUISkinResManager res;
    res.Init(SkinFolder(), u"");
    UIImageDrawInfo info;
    // Requested once before timing starts, so the loop measures repeats of a key already served.
    if (!res.GetImage(u"sync_set\\treecheckbox.png", info))
        state.SkipWithError("no skin_std.stg in VESK_BIN_DIR");
    for (auto _ : state) {
        res.GetImage(u"sync_set\\treecheckbox.png", info);
        benchmark::DoNotOptimize(info.pImage);
    }
}
BENCHMARK(BM_GetCachedImage);

}  // namespace

BENCHMARK_MAIN();
