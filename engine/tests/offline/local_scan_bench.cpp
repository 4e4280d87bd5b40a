// The initial scan of a sync folder of 100 000 files in 1 000 folders: the listing alone,
// the same handing out full node records, the map form the cloud compare uses, and the whole offline compare
// against a database in which every file is already synced (the usual restart: nothing queued). Next to them
// `find` lists the same tree with inode, size and time of every entry, in the same run (its
// rate is the yardstick: wall-clock times throughout); the scans also show the memory they
// took at their peak per 100 000 entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/changes/change_queue.h"
#include "engine/db/sync_db.h"
#include "engine/offline/local_scan.h"
#include "engine/offline/offline_compare.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "platform/text/text.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr uint32_t kTime = 1700000000u;

struct Tree {
    Tree() {
        std::string t = (std::filesystem::temp_directory_path() / "vesk-scan-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        base = t;
        const std::string sync = base + "/sync";
        std::filesystem::create_directories(sync);
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = sync + "/folder " + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string path = folder + "/file " + std::to_string(f) + ".txt";
                const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd < 0) abort();
                if (::write(fd, "data", 4) != 4) abort();
                const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
                ::futimens(fd, times);
                ::close(fd);
            }
        }
        root = Utf8ToWide(sync);
    }
    ~Tree() { std::filesystem::remove_all(base); }
    std::string base;
    WString root;
};

Tree& SharedTree() {
    static Tree tree;
    return tree;
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return 0;
}

// The peak resident set from now on is measured from the current one.
long StartPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKb("VmRSS:");
}

void SetPeakCounter(benchmark::State& state, long startKb, size_t entries) {
    const double mb = static_cast<double>(StatusKb("VmHWM:") - startKb) / 1024.0;
    state.counters["peak_MB_per_100k"] = entries ? mb * 100000.0 / static_cast<double>(entries) : 0;
}

void BM_Find(benchmark::State& state) {
    Tree& tree = SharedTree();
    const std::string command = "find '" + tree.base + "/sync' -printf '%i %s %T@\\n' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) abort();
    state.SetItemsProcessed(state.iterations() * kFolders * (kFilesPerFolder + 1));
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ScanLocalTree(benchmark::State& state) {
    Tree& tree = SharedTree();
    size_t entries = 0;
    const long startKb = StartPeak();
    for (auto _ : state) {
        LocalScanList list;
        ScanLocalTree(list, tree.root, tree.root);
        entries = list.size();
        benchmark::DoNotOptimize(list.Path(entries - 1).data());
    }
    SetPeakCounter(state, startKb, entries);
    state.counters["entries"] = static_cast<double>(entries);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}
BENCHMARK(BM_ScanLocalTree)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same walk handing out full CloudNode records (the form most callers take).
void BM_ScanLocalTreeToNodes(benchmark::State& state) {
    Tree& tree = SharedTree();
    size_t entries = 0;
    const long startKb = StartPeak();
    for (auto _ : state) {
        std::vector<CloudNode> list;
        ScanLocalTree(list, tree.root, tree.root);
        entries = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    SetPeakCounter(state, startKb, entries);
    state.counters["entries"] = static_cast<double>(entries);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}
BENCHMARK(BM_ScanLocalTreeToNodes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ScanLocalTreeToMap(benchmark::State& state) {
    Tree& tree = SharedTree();
    size_t entries = 0;
    const long startKb = StartPeak();
    for (auto _ : state) {
        CloudNodeMap map;
        ScanLocalTreeToMap(map, tree.root, tree.root);
        entries = map.size();
    }
    SetPeakCounter(state, startKb, entries);
    state.counters["entries"] = static_cast<double>(entries);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}
BENCHMARK(BM_ScanLocalTreeToMap)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CompareOfflineAllSynced(benchmark::State& state) {
    Tree& tree = SharedTree();
    CSyncDB db;
    if (db.Open(Utf8ToWide(tree.base + "/filecache.db")) != 1) abort();
    {
        std::vector<CloudNode> list;
        ScanLocalTree(list, tree.root, tree.root);
        db.BeginTransaction();
        for (CloudNode& n : list) {
            n.version = 1;
            db.SaveEntry(n);
        }
        db.CommitTransaction();
    }
    CFileStatusCache status;
    status.SetRoot(tree.root.c_str());
    ChangeQueue queue;
    FileEventInbox inbox;
    ChangeIntake intake(queue, inbox, status, nullptr);
    intake.SetSyncRoot(tree.root);
    SelectiveSyncHolder selective;
    OfflineCompare compare(db, status, queue, intake, selective, nullptr, nullptr, nullptr);
    compare.SetSyncRoot(tree.root);
    for (auto _ : state) {
        compare.RunCompareOffline();
        if (!queue.empty()) abort();
    }
    state.SetItemsProcessed(state.iterations() * kFolders * (kFilesPerFolder + 1));
}
BENCHMARK(BM_CompareOfflineAllSynced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
