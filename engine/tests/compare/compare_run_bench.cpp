// The cloud compare as the engine runs it at the start of a sync, over a real sync folder of
// 100 000 files in 1 000 folders that is already in sync: the database holds a row of every
// item, the cloud list every item, and the status cache starts empty as it does after a
// restart. Every item comes out the same; the time is what the compare costs per item before
// any transfer can start (rows read, the folder scanned, decisions made, local paths mapped and
// the statuses set).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/compare/compare_run.h"
#include "engine/conflict/conflict.h"
#include "engine/db/sync_db.h"
#include "engine/download/local_files.h"
#include "engine/offline/local_scan.h"
#include "engine/offline/offline_compare.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "platform/text/text.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr uint32_t kTime = 1700000000u;

class Host : public ICompareRunHost,
             public ICompareSettings,
             public IOfflineDeletePass,
             public IEngineState,
             public IErrorReports,
             public IConflictStats {
public:
    int32_t State() const override { return kStateCheckCloud; }
    bool IsStopEvent() const override { return false; }
    bool OfflineDeleteAllowed() override { return false; }
    bool IsTestMode() override { return false; }
    void MarkTestChanged() override {}
    WString ManualIgnoreList() override { return {}; }
    void ReportError(const ErrorReport&) override { ++errors; }
    void AddConflict(const WString&, const std::string&) override {}
    void SendSpeedSnapshotNow() override {}
    void QueueDownload(const PackedNode&, uint32_t, const WString&) override { ++downloads; }
    void StopMonitor() override {}
    void StartMonitor(const WString&, const WString&) override {}
    void WatchReparseFolder(const WString&) override {}
    void RefreshExplorerViews(const WString&) override {}
    int ApplyOfflineDeletes() override { return 0; }
    void PumpDownloads() override {}

    int errors = 0;
    int downloads = 0;
};

struct Synced {
    Synced() {
        std::string t = (std::filesystem::temp_directory_path() / "vesk-compare-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        base = t;
        const std::string sync = base + "/sync";
        std::filesystem::create_directories(sync);
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = sync + "/d" + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const int i = d * kFilesPerFolder + f;
                const std::string path = folder + "/f" + std::to_string(i) + ".dat";
                const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                // Sizes of 1 to 8 KiB, so that the list order (by size) is not the path order.
                const std::string bytes(1024 + static_cast<size_t>(i * 7919 % 7168), 'x');
                if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    abort();
                const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
                ::futimens(fd, times);
                ::close(fd);
            }
        }
        root = Utf8ToWide(sync);
        files.SetSyncRoot(root);
        status.SetRoot(root.c_str());
        if (db.Open(Utf8ToWide(base + "/filecache.db")) != 1) abort();
        std::vector<CloudNode> list;
        ScanLocalTree(list, root, root);
        // The cloud lists a tree in its own order, not the folder's.
        std::shuffle(list.begin(), list.end(), std::mt19937(7));
        db.BeginTransaction();
        for (CloudNode& n : list) {
            n.version = 1;
            n.nid = u"n" + Utf8ToWide(std::to_string(packed.size()));
            db.SaveEntry(n);
            packed.emplace_back(n);
        }
        db.CommitTransaction();
    }
    ~Synced() {
        db.Close();
        std::filesystem::remove_all(base);
    }

    std::string base;
    WString root;
    LocalFiles files;
    CSyncDB db;
    CFileStatusCache status;
    SelectiveSyncHolder selective;
    OfflineDeleteLists lists;
    Host host;
    UserDetailRecord account;
    ConflictResolver resolver{files, db, host, host};
    std::vector<PackedNode> packed;
};

void BM_CompareCloudAllSynced(benchmark::State& state) {
    Synced s;
    CloudCompareRun run(s.host, s.host, s.account, s.files, s.host, s.host, s.db, s.status, s.resolver,
                        s.selective, s.lists, s.host);
    for (auto _ : state) {
        state.PauseTiming();
        s.status.Clear();
        std::vector<const PackedNode*> cloud;
        cloud.reserve(s.packed.size());
        for (const PackedNode& n : s.packed) cloud.push_back(&n);
        state.ResumeTiming();
        run.CompareCloud(std::move(cloud), false);
        state.PauseTiming();
        s.db.CommitTransaction();
        state.ResumeTiming();
    }
    if (s.host.downloads != 0 || s.host.errors != 0 || run.DeletionsPending() ||
        s.status.EntryCount() < s.packed.size())
        state.SkipWithError("the tree was not in sync");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.packed.size()));
}
BENCHMARK(BM_CompareCloudAllSynced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
