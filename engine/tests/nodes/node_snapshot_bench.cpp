// Saving and loading the snapshot of a tree of 100 000 nodes (folders of 100 files).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdlib.h>

#include "engine/nodes/node_snapshot.h"
#include "foundation/log/log_file.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

CloudNodeMap MakeTree(int count) {
    CloudNodeMap nodes;
    for (int i = 0; i < count; ++i) {
        CloudNode n;
        n.nid = FormatW(u"%d", 1000000 + i);
        n.pid = i % 100 == 0 ? WString(u"0") : FormatW(u"%d", 1000000 + i - i % 100);
        n.type = i % 100 == 0 ? 1 : 0;
        n.name = FormatW(u"文件 %d.txt", i);
        n.size = 1234567 + i;
        n.ctime = 1700000000u + i;
        n.mtime = 1700000500u + i;
        n.attribute = 32;
        n.fileHash = u"da39a3ee5e6b4b0d3255bfef95601890afd80709";
        n.version = 3;
        n.nv = 900000 + i;
        nodes[n.nid] = n;
    }
    return nodes;
}

struct Folder {
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "vesk-nodes-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        root = t;
    }
    ~Folder() { std::filesystem::remove_all(root); }
    WString Manifest() const { return Utf8ToWide(root + "/nodes_page.dat"); }
    std::string root;
};

void BM_SaveNodes(benchmark::State& state) {
    Folder folder;
    const CloudNodeMap nodes = MakeTree(static_cast<int>(state.range(0)));
    int64_t gsp = 1;
    for (auto _ : state) {
        // A new sync point each round, so that every round writes the whole set.
        if (!SaveNodeSnapshot(FormatW(u"%I64d", gsp++), folder.Manifest(), nodes))
            state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadNodes(benchmark::State& state) {
    Folder folder;
    const CloudNodeMap nodes = MakeTree(static_cast<int>(state.range(0)));
    if (!SaveNodeSnapshot(u"77", folder.Manifest(), nodes)) state.SkipWithError("save failed");
    for (auto _ : state) {
        CloudNodeMap loaded;
        WString gsp;
        if (!LoadNodeSnapshot(gsp, folder.Manifest(), loaded) || loaded.size() != nodes.size())
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The engine's own form: the packed tree, saved from and loaded into in place.
PackedTree PackedOf(const CloudNodeMap& nodes) {
    PackedTree tree;
    for (const auto& [id, n] : nodes) tree.Put(n);
    return tree;
}

void BM_SavePackedTree(benchmark::State& state) {
    Folder folder;
    const PackedTree tree = PackedOf(MakeTree(static_cast<int>(state.range(0))));
    int64_t gsp = 1;
    for (auto _ : state) {
        if (!SaveNodeSnapshot(FormatW(u"%I64d", gsp++), folder.Manifest(), tree))
            state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadPackedTree(benchmark::State& state) {
    Folder folder;
    const PackedTree tree = PackedOf(MakeTree(static_cast<int>(state.range(0))));
    if (!SaveNodeSnapshot(u"77", folder.Manifest(), tree)) state.SkipWithError("save failed");
    for (auto _ : state) {
        PackedTree loaded;
        WString gsp;
        if (!LoadNodeSnapshot(gsp, folder.Manifest(), loaded) || loaded.size() != tree.size())
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_SaveNodes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNodes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePackedTree)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPackedTree)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
