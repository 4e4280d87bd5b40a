// The local database with 100 000 rows: writing them in one long transaction, loading them
// all (into the map, into the compact index with paths of one or two bytes a unit), and single
// lookups by path.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdlib.h>

#include "engine/db/sync_db.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

struct Folder {
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "vesk-db-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        root = t;
    }
    ~Folder() { std::filesystem::remove_all(root); }
    WString Db() const { return Utf8ToWide(root + "/filecache.db"); }
    std::string root;
};

CloudNode Row(int i, bool wide = true) {
    CloudNode n;
    n.path = wide ? FormatW(u"\\目录 %d\\文件 %d.txt", i / 100, i)
                  : FormatW(u"\\folder %d\\file %d.txt", i / 100, i);
    n.name = wide ? FormatW(u"文件 %d.txt", i) : FormatW(u"file %d.txt", i);
    n.size = 1000 + i;
    n.ctime = 1700000000u + i;
    n.mtime = 1700000500u + i;
    n.attribute = 32;
    n.version = 2;
    n.fileHash = u"da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return n;
}

void Fill(CSyncDB& db, int count, bool wide = true) {
    db.BeginTransaction();
    for (int i = 0; i < count; ++i) db.SaveEntry(Row(i, wide));
    db.CommitTransaction();
}

void BM_SaveEntries(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        CSyncDB db;
        db.Open(folder.Db());
        state.ResumeTiming();
        Fill(db, static_cast<int>(state.range(0)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadAllEntries(benchmark::State& state) {
    Folder folder;
    CSyncDB db;
    db.Open(folder.Db());
    Fill(db, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CloudNodeMap all;
        if (!db.LoadAllEntries(all) || all.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Loads, then looks every row up once (as the compare does).
void BM_LoadRowIndex(benchmark::State& state) {
    Folder folder;
    CSyncDB db;
    db.Open(folder.Db());
    const int count = static_cast<int>(state.range(0));
    const bool wide = state.range(1) != 0;
    Fill(db, count, wide);
    for (auto _ : state) {
        RowIndex rows;
        if (!db.LoadRowIndex(rows) || rows.size() != static_cast<size_t>(count))
            state.SkipWithError("load failed");
        for (int i = 0; i < count; ++i)
            if (rows.Find(Row(i, wide).path) == RowIndex::npos) state.SkipWithError("row not found");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetEntry(benchmark::State& state) {
    Folder folder;
    CSyncDB db;
    db.Open(folder.Db());
    Fill(db, static_cast<int>(state.range(0)));
    int i = 0;
    CloudNode out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.GetEntry(Row(i).path, out));
        i = (i + 7919) % static_cast<int>(state.range(0));
    }
}

}  // namespace

BENCHMARK(BM_SaveEntries)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadAllEntries)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRowIndex)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEntry)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
