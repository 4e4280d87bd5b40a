// The file status cache filled as the start of a sync fills it: emptied, then one state set
// for each of 100 000 paths (1 000 folders of 99 files and the folders themselves), in the
// map's own order, in the order a cloud listing gives (by number, which A-Z folded is not the
// map's order) and in a scattered order; then the state of each path asked as the status
// pipe asks it, and the stored entry alone. Each fill also shows the heap the map holds per
// entry.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/records/file_sync_status.h"
#include "engine/status/status_cache.h"
#include "platform/text/text.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;

// Nothing filtered but the built-in extensions, and no file manager to tell: the cost
// measured is the cache's own.
struct QuietHost : IStatusCacheHost {
    bool IsIgnoredExtension(const WString& path) override { return IsIgnoredExtensionInList(path, u""); }
    bool NotifyExplorerEnabled() override { return false; }
    void AddErrorTask(const WString&) override {}
};

// The paths below a root of a user's home, each 60 to 70 letters, in the order a cloud
// listing gives them: folder by folder, each folder before its files, by number.
struct Paths {
    Paths() {
        root = Utf8ToWide("/tmp/vesk-status-bench/home/user name/Vesk\xe4\xba\x91\xe7\x9b\x98");
        for (int d = 0; d < kFolders; ++d) {
            const WString folder = root + Utf8ToWide("/sync folder d" + std::to_string(d * 7 + 3));
            listed.push_back(folder);
            for (int f = 0; f < kFilesPerFolder; ++f)
                listed.push_back(folder + Utf8ToWide("/f" + std::to_string(d * 1000 + f * 13) + ".dat"));
        }
        sorted = listed;
        std::sort(sorted.begin(), sorted.end(),
                  [](const WString& a, const WString& b) { return CompareNoCase(a, b) < 0; });
        shuffled = listed;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));
    }
    WString root;
    std::vector<WString> listed, sorted, shuffled;
};

const Paths& SharedPaths() {
    static const Paths paths;
    return paths;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// Empties the cache and sets every path once, synced.
void Fill(CFileStatusCache& cache, const std::vector<WString>& order) {
    cache.Clear();
    for (const WString& p : order) cache.SetFileStatus(p, kFileStatusSynced, 0);
}

void RunFill(benchmark::State& state, const std::vector<WString>& order) {
    QuietHost host;
    CFileStatusCache cache(nullptr, &host);
    cache.SetRoot(SharedPaths().root.c_str());
    for (auto _ : state) Fill(cache, order);
    if (cache.EntryCount() != order.size()) state.SkipWithError("entries lost");
    // The heap of a fill of an empty cache.
    cache.Clear();
    const size_t before = HeapInUse();
    Fill(cache, order);
    const size_t held = HeapInUse() - before;
    state.counters["bytes_per_entry"] = static_cast<double>(held) / static_cast<double>(order.size());
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(order.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * order.size()));
}

void BM_FillSorted(benchmark::State& state) {
    RunFill(state, SharedPaths().sorted);
}
BENCHMARK(BM_FillSorted)->Unit(benchmark::kMillisecond);

void BM_FillCloudOrder(benchmark::State& state) {
    RunFill(state, SharedPaths().listed);
}
BENCHMARK(BM_FillCloudOrder)->Unit(benchmark::kMillisecond);

void BM_FillShuffled(benchmark::State& state) {
    RunFill(state, SharedPaths().shuffled);
}
BENCHMARK(BM_FillShuffled)->Unit(benchmark::kMillisecond);

// The state of every path in a scattered order, as the status pipe asks: every folder rolls
// up the states below it.
void BM_GetFileStatus(benchmark::State& state) {
    const Paths& paths = SharedPaths();
    QuietHost host;
    CFileStatusCache cache(nullptr, &host);
    cache.SetRoot(paths.root.c_str());
    Fill(cache, paths.listed);
    for (auto _ : state)
        for (const WString& p : paths.shuffled)
            if (cache.GetFileStatus(p) != kFileStatusSynced) state.SkipWithError("wrong state");
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(paths.shuffled.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.shuffled.size()));
}
BENCHMARK(BM_GetFileStatus)->Unit(benchmark::kMillisecond);

// The stored entry alone: the map's search under the lock.
void BM_PeekEntry(benchmark::State& state) {
    const Paths& paths = SharedPaths();
    CFileStatusCache cache;
    Fill(cache, paths.listed);
    for (auto _ : state)
        for (const WString& p : paths.shuffled) {
            int32_t s = 0;
            if (!cache.PeekEntry(p, &s)) state.SkipWithError("entry lost");
            benchmark::DoNotOptimize(s);
        }
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(paths.shuffled.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PeekEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
