// The cloud compare's decisions over 100 000 files in 1 000 folders, all in sync (the rows
// and the local listing agree with the cloud list): the database rows loaded into the compact
// row index and every decision held (the form the engine's run used before), next to the rows
// matched with the cloud list as they are read and the decisions handed out one at a time (the
// form it uses). heap_B/item: the most the heap held beside the cloud list and the listing,
// per item, at the points measured (after the load, after the decisions were begun or made;
// the matched form's hash table of paths, about 10 bytes an item, lives during the load only).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <stdlib.h>

#include "engine/compare/cloud_compare.h"
#include "engine/db/sync_db.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

struct Folder {
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "vesk-compare-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        root = t;
    }
    ~Folder() { std::filesystem::remove_all(root); }
    WString Db() const { return Utf8ToWide(root + "/filecache.db"); }
    std::string root;
};

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

CloudNode Item(int i, int files) {
    CloudNode n;
    if (i < files) {
        n.path = FormatW(u"\\folder %d\\file %d.txt", i / 100, i);
        n.name = FormatW(u"file %d.txt", i);
        n.size = 1000 + i % 7000;
        n.attribute = 32;
        n.fileHash = FormatW(u"da39a3ee5e6b4b0d3255bfef95601890af%06d", i);
    } else {
        n.path = FormatW(u"\\folder %d", i - files);
        n.name = FormatW(u"folder %d", i - files);
        n.type = 1;
        n.attribute = 16;
    }
    n.mtime = 1700000500u + i;
    n.ctime = 1700000000u + i;
    n.version = 2;
    return n;
}

// The cloud list, its rows in a database and a listing of the same tree.
struct Tree {
    explicit Tree(int files) {
        const int count = files + files / 100;
        db.Open(folder.Db());
        db.BeginTransaction();
        packed.reserve(count);
        for (int i = 0; i < count; ++i) {
            const CloudNode n = Item(i, files);
            db.SaveEntry(n);
            packed.emplace_back(n);
            const size_t cut = n.path.find_last_of(u'\\');
            scan.Append(WStringView(n.path).substr(0, cut), WStringView(n.path).substr(cut + 1), n.size,
                        n.mtime, n.ctime, n.attribute, n.type == 1);
        }
        db.CommitTransaction();
        // A first read leaves the connection's page cache as the loads leave it.
        RowIndex warm;
        db.LoadRowIndex(warm);
        for (const PackedNode& n : packed) cloud.push_back(&n);
        env.fat32 = false;
        env.notSynced = [](const WString&) { return false; };
        env.protectedFree = [](const WString&) { return true; };
        env.filteredExtension = [](const WString&) { return false; };
        env.tempOrSystem = [](const WString&) { return false; };
    }
    Folder folder;
    CSyncDB db;
    std::vector<PackedNode> packed;
    std::vector<const PackedNode*> cloud;
    LocalScanList scan;
    CompareEnv env;
    const std::vector<WString> unreadable;
};

void Check(benchmark::State& state, size_t same, size_t items) {
    if (same != items) state.SkipWithError("an item not in sync");
}

void BM_DecideHeldOverRowIndex(benchmark::State& state) {
    Tree t(static_cast<int>(state.range(0)));
    size_t peak = 0;
    for (auto _ : state) {
        const size_t base = HeapInUse();
        RowIndex rows;
        t.db.LoadRowIndex(rows);
        const LocalIndex local(t.scan);
        size_t most = HeapInUse() - base;
        const CompactOutcome out = DecideCloudCompareCompact(t.cloud, rows, local, t.unreadable, t.env);
        most = std::max(most, HeapInUse() - base);
        size_t same = 0;
        for (const auto* list : {&out.folders, &out.files})
            for (const CompactDecision& d : *list) same += d.result == CompareResult::Same;
        Check(state, same, t.cloud.size());
        peak = most;
    }
    state.SetItemsProcessed(state.iterations() * t.cloud.size());
    state.counters["heap_B/item"] = static_cast<double>(peak) / t.cloud.size();
}

void BM_DecideStreamOverCloudRows(benchmark::State& state) {
    Tree t(static_cast<int>(state.range(0)));
    size_t peak = 0;
    for (auto _ : state) {
        const size_t base = HeapInUse();
        CloudRows rows(t.cloud);
        t.db.ReadAllRows([&](const RowFields& row) { rows.Add(row); });
        rows.Seal();
        const LocalIndex local(t.scan);
        size_t most = HeapInUse() - base;
        CompactOutcome out;
        CloudCompareStream stream(t.cloud, rows, local, t.unreadable, t.env);
        stream.Begin(out);
        most = std::max(most, HeapInUse() - base);
        size_t same = 0;
        CompactDecision d;
        while (stream.NextFolder(d)) same += d.result == CompareResult::Same;
        while (stream.NextFile(d)) same += d.result == CompareResult::Same;
        stream.End(out);
        Check(state, same, t.cloud.size());
        peak = most;
    }
    state.SetItemsProcessed(state.iterations() * t.cloud.size());
    state.counters["heap_B/item"] = static_cast<double>(peak) / t.cloud.size();
}

}  // namespace

BENCHMARK(BM_DecideHeldOverRowIndex)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecideStreamOverCloudRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
