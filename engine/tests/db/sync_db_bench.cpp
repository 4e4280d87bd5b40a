// The local database with 100 000 rows: writing them in one long transaction, loading them
// all (into the map, into the compact index with paths of one or two bytes a unit, matched with
// a cloud list of the same paths as the cloud compare holds them), and single lookups by path.
// The loads report the heap their result holds per row (heap_B/row: what goes when it goes).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <stdlib.h>

#include "engine/compare/cloud_compare.h"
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

// Bytes the heap holds now (small blocks and mapped ones).
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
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
    size_t held = 0;
    for (auto _ : state) {
        size_t alive = 0;
        {
            RowIndex rows;
            if (!db.LoadRowIndex(rows) || rows.size() != static_cast<size_t>(count))
                state.SkipWithError("load failed");
            alive = HeapInUse();
            for (int i = 0; i < count; ++i)
                if (rows.Find(Row(i, wide).path) == RowIndex::npos) state.SkipWithError("row not found");
            benchmark::DoNotOptimize(rows);
        }
        held = alive - HeapInUse();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["heap_B/row"] = static_cast<double>(held) / count;
}

// Loads the rows matched with a cloud list of their paths (the cloud compare's form), then asks
// every node for its row.
void BM_LoadCloudRows(benchmark::State& state) {
    Folder folder;
    CSyncDB db;
    db.Open(folder.Db());
    const int count = static_cast<int>(state.range(0));
    const bool wide = state.range(1) != 0;
    Fill(db, count, wide);
    std::vector<PackedNode> packed;
    packed.reserve(count);
    for (int i = 0; i < count; ++i) packed.emplace_back(Row(i, wide));
    std::vector<const PackedNode*> cloud;
    for (const PackedNode& n : packed) cloud.push_back(&n);
    size_t held = 0;
    for (auto _ : state) {
        size_t alive = 0;
        {
            CloudRows rows(cloud);
            if (!db.ReadAllRows([&](const RowFields& row) { rows.Add(row); }))
                state.SkipWithError("load failed");
            rows.Seal();
            if (rows.size() != static_cast<size_t>(count)) state.SkipWithError("load failed");
            alive = HeapInUse();
            for (int i = 0; i < count; ++i)
                if (!rows.Has(i) || !rows.SameHash(i)) state.SkipWithError("row not matched");
            benchmark::DoNotOptimize(rows);
        }
        held = alive - HeapInUse();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["heap_B/row"] = static_cast<double>(held) / count;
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
BENCHMARK(BM_LoadCloudRows)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEntry)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
