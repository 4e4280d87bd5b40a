// A burst of N new files seen by the local monitor while the engine runs (a large copy into
// the sync folder), and of N deletes: every event goes through the intake and is queued
// behind the ones before it. The cost per event should not grow with the number already
// queued.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/changes/change_queue.h"
#include "engine/status/status_cache.h"
#include "platform/text/text.h"

namespace {

constexpr int kFilesPerFolder = 500;
constexpr int kMaxFiles = 100000;

// The files on disk, made once for every run of the program.
struct Tree {
    Tree() {
        std::string t = (std::filesystem::temp_directory_path() / "vesk-intake-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        base = t;
        root = base + "/sync";
        std::filesystem::create_directories(root);
        for (int i = 0; i < kMaxFiles; ++i) {
            const std::string folder = root + "/d" + std::to_string(i / kFilesPerFolder);
            if (i % kFilesPerFolder == 0) ::mkdir(folder.c_str(), 0755);
            const std::string path = folder + "/f" + std::to_string(i) + ".dat";
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) abort();
            if (::write(fd, "data", 4) != 4) abort();
            ::close(fd);
            paths.push_back(Utf8ToWide(path));
        }
    }
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    std::string base, root;
    std::vector<WString> paths;
};

Tree& Files() {
    static Tree tree;
    return tree;
}

// An intake over an empty queue, rooted at the tree.
struct IntakeRig {
    ChangeQueue queue;
    FileEventInbox inbox;
    CFileStatusCache status;
    ChangeIntake intake{queue, inbox, status, nullptr};

    explicit IntakeRig(const WString& root) {
        status.SetRoot(root.c_str());
        intake.SetSyncRoot(root);
    }
};

// Feeds `feed(intake, i)` for every file of the tree into a fresh intake per iteration; the
// queue must then hold one item per file.
template <class Feed>
void RunBurst(benchmark::State& state, Feed feed, const char* shortQueue) {
    Tree& tree = Files();
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        IntakeRig rig(Utf8ToWide(tree.root));
        state.ResumeTiming();
        for (size_t i = 0; i < n; ++i) feed(rig.intake, tree.paths[i]);
        if (rig.queue.size() != n) state.SkipWithError(shortQueue);
        state.PauseTiming();
        rig.queue.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntakeBurst(benchmark::State& state) {
    RunBurst(
        state,
        [](ChangeIntake& intake, const WString& path) {
            FileEvent e{path, WString(), FileEventAdd};
            intake.EventQueueAdd(e);
            // The editor that wrote the file closes it: a second event of the same path.
            FileEvent again{path, WString(), FileEventMod};
            intake.EventQueueAdd(again);
        },
        "not every file was queued once");
}
// The same files deleted while none of them is queued: each delete is queued behind the
// others (a folder emptied file by file).
void BM_DeleteBurst(benchmark::State& state) {
    RunBurst(
        state,
        [](ChangeIntake& intake, const WString& path) {
            FileEvent e{path, WString(), FileEventDel};
            intake.EventQueueAdd(e);
        },
        "not every delete was queued once");
}

// The heap in use, the large blocks the allocator maps apart included.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The heap a queued new file takes (the item, its texts and its share of the path counts):
// the files are filled in as the intake fills them and queued one by one.
void BM_QueuedNewFileBytes(benchmark::State& state) {
    Tree& tree = Files();
    const size_t n = static_cast<size_t>(state.range(0));
    double perItem = 0;
    for (auto _ : state) {
        IntakeRig rig(Utf8ToWide(tree.root));
        const size_t before = HeapInUse();
        for (size_t i = 0; i < n; ++i) {
            FileEvent e{tree.paths[i], WString(), FileEventAdd};
            ChangeItem item;
            if (!rig.intake.FromEvent(e, item, false)) state.SkipWithError("no node form");
            rig.queue.PushBack(std::move(item));
        }
        perItem = static_cast<double>(HeapInUse() - before) / static_cast<double>(n);
        state.PauseTiming();
        rig.queue.Clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_item"] = perItem;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_QueuedNewFileBytes)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IntakeBurst)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteBurst)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
