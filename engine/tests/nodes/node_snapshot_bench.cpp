// Saving and loading the snapshot of a tree of 100 000 nodes (folders of 100 files), and the
// heap the packed tree of a listing takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <random>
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

// A listing's tree as the local service gives it to peer_compare: folders "d<k>" of 500
// files "f<i>.dat" under the root, sequential ids, one account's eid, zid and owner, a 40-digit
// hash, equal times, and the paths the compare sets.
std::vector<CloudNode> MakeListing(int files) {
    std::vector<CloudNode> nodes;
    std::mt19937 random(7);
    int64_t nid = 1;
    for (int folder = 0; folder * 500 < files; ++folder) {
        CloudNode d;
        d.nid = FormatW(u"%I64d", nid++);
        d.pid = u"0";
        d.type = 1;
        d.name = FormatW(u"d%d", folder);
        d.path = u"\\" + d.name;
        d.attribute = 16;
        for (int i = folder * 500; i < files && i < (folder + 1) * 500; ++i) {
            CloudNode f;
            f.nid = FormatW(u"%I64d", nid++);
            f.pid = d.nid;
            f.name = FormatW(u"f%d.dat", i);
            f.path = d.path + u"\\" + f.name;
            f.size = 1024 + random() % 7169;
            f.attribute = 128;
            for (int k = 0; k < 40; ++k) f.fileHash += u"0123456789abcdef"[random() % 16];
            nodes.push_back(f);
        }
        nodes.push_back(d);
    }
    for (CloudNode& n : nodes) {
        n.nv = std::stoll(WideToUtf8(n.nid)) + 1;
        n.ctime = n.mtime = 1797655270u;
        n.version = 1;
        n.eid = u"acme";
        n.zid = u"100001";
        n.owner = u"100001";
    }
    return nodes;
}

// Heap bytes the packed tree of such a listing holds, records, their allocations' overhead
// and the tree's own vector, as malloc counts them.
void BM_ListingTreeHeap(benchmark::State& state) {
    const std::vector<CloudNode> nodes = MakeListing(static_cast<int>(state.range(0)));
    size_t heap = 0, records = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        PackedTree tree;
        for (const CloudNode& n : nodes) tree.Put(n);
        tree.begin();
        heap = mallinfo2().uordblks - before;
        records = tree.ByteSize();
        benchmark::DoNotOptimize(tree);
    }
    state.counters["nodes"] = static_cast<double>(nodes.size());
    state.counters["heap"] = static_cast<double>(heap);
    state.counters["heap/node"] = static_cast<double>(heap) / static_cast<double>(nodes.size());
    state.counters["bytes/node"] = static_cast<double>(records) / static_cast<double>(nodes.size());
}

}  // namespace

BENCHMARK(BM_ListingTreeHeap)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNodes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNodes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePackedTree)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPackedTree)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
