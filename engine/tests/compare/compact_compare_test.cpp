#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/compare/cloud_compare.h"
#include "engine/offline/local_scan.h"
#include "platform/text/text.h"

namespace {

CloudNode Item(const WString& path, int32_t type, int64_t size, uint32_t mtime, uint32_t version = 1,
               const WString& hash = u"h", uint32_t attribute = 0) {
    CloudNode n;
    n.path = path;
    n.name = path.substr(path.find_last_of(u'\\') + 1);
    n.type = type;
    n.size = size;
    n.mtime = mtime;
    n.version = version;
    n.fileHash = hash;
    n.attribute = attribute | (type == 1 ? 16 : 0);
    return n;
}
CloudNode File(const WString& path, int64_t size, uint32_t mtime, uint32_t version = 1,
               const WString& hash = u"h") {
    return Item(path, 0, size, mtime, version, hash);
}
CloudNode Dir(const WString& path, uint32_t version = 1) {
    return Item(path, 1, 0, 0, version);
}

CompareEnv Env() {
    CompareEnv env;
    env.offlineDeleteAllowed = true;
    env.notSynced = [](const WString& p) { return p.rfind(u"\\NoSync", 0) == 0; };
    env.protectedFree = [](const WString& p) { return p.rfind(u"\\Kept", 0) != 0; };
    env.filteredExtension = [](const WString& p) {
        return p.size() > 4 && p.substr(p.size() - 4) == u".lnk";
    };
    env.tempOrSystem = [](const WString& p) { return p.find(u"~$") != WString::npos; };
    return env;
}

void AppendLocal(LocalScanList& list, const CloudNode& n) {
    const size_t cut = n.path.find_last_of(u'\\');
    list.Append(WStringView(n.path).substr(0, cut), WStringView(n.path).substr(cut + 1), n.size, n.mtime,
                n.ctime, n.attribute, n.type == 1);
}

std::string Text(const CompareDecision& d) {
    return WideToUtf8(d.node.path) + " r" + std::to_string(static_cast<int>(d.result)) + " s" +
           std::to_string(static_cast<int>(d.step)) + " " + std::to_string(d.thenCreateFolder) +
           std::to_string(d.saveRow) + std::to_string(d.fixAttributes) + std::to_string(d.restorePath) +
           std::to_string(d.reparseFolder) + " " + WideToUtf8(d.detail);
}
std::string Text(const CompactDecision& d, const std::vector<CloudNode>& cloud) {
    CompareDecision full;
    full.node = cloud[d.index];
    full.result = d.result;
    full.step = d.step;
    full.thenCreateFolder = d.thenCreateFolder;
    full.saveRow = d.saveRow;
    full.fixAttributes = d.fixAttributes;
    full.restorePath = d.restorePath;
    full.reparseFolder = d.reparseFolder;
    full.detail = d.detail;
    return Text(full);
}

// One tree that holds each kind of case at once: rows and local entries whose paths differ
// only in A-Z case (the later one counts), a folder that could not be listed, folders where
// files were, a shared folder, items not synced, filtered and temporary names, bad paths,
// orphan rows and items on disk only.
struct MixedTree {
    std::vector<CloudNode> cloud, rowList, diskList;
    std::vector<WString> unreadable;
};
MixedTree MakeMixedTree() {
    MixedTree t;
    std::vector<CloudNode>& cloud = t.cloud;
    cloud = {
        Dir(u"\\Docs"),
        File(u"\\Docs\\same.txt", 10, 100),
        File(u"\\Docs\\Changed.txt", 11, 200, 2, u"h2"),
        File(u"\\Docs\\local newer.txt", 12, 300),
        File(u"\\Docs\\conflict.txt", 13, 400, 2, u"h2"),
        File(u"\\Docs\\gone.txt", 14, 500),
        File(u"\\Docs\\new.txt", 15, 600),
        File(u"\\Docs\\disk only row.txt", 16, 700),
        File(u"\\Docs\\was a folder", 17, 800, 2, u"h2"),
        Dir(u"\\Docs\\was a file"),
        Dir(u"\\Missing"),
        Dir(u"\\Gone dir"),
        Dir(u"\\Shared"),
        Dir(u"\\Linked"),
        Dir(u"\\NoSync"),
        File(u"\\NoSync\\a.txt", 1, 1),
        File(u"\\Docs\\x.lnk", 1, 1),
        Dir(u"\\Locked"),
        File(u"\\Locked\\in.txt", 5, 5),
        File(u"\\Kept\\k.txt", 18, 900),
        File(u"\\Docs\\ro.txt", 19, 1000),
        Item(u"no root", 0, 1, 1),
        Item(u"\\", 1, 0, 0),
        Item(u"\\Docs\\", 0, 2, 2),
        File(u"\\Docs\\SAME.txt", 10, 100),  // a second node of one path
    };
    cloud[12].isShare = 1;
    t.rowList = {
        Dir(u"\\Docs"),
        File(u"\\docs\\same.txt", 10, 100),
        File(u"\\Docs\\changed.txt", 5, 50),
        File(u"\\Docs\\local newer.txt", 12, 300),
        File(u"\\Docs\\conflict.txt", 6, 60),
        File(u"\\Docs\\gone.txt", 14, 500),
        File(u"\\Docs\\was a folder", 7, 70),
        File(u"\\Docs\\Was A File", 8, 80),
        Dir(u"\\Gone dir"),
        File(u"\\Kept\\k.txt", 18, 900),
        File(u"\\Docs\\orphan.txt", 3, 3),
        Dir(u"\\Old"),
        File(u"\\Old\\inside.txt", 4, 4),
        File(u"\\Docs\\ORPHAN.txt", 9, 9),  // folds onto the orphan above: this one counts
        File(u"\\Docs\\ro.txt", 19, 1000),
    };
    CloudNode readOnly = File(u"\\Docs\\ro.txt", 19, 1000);
    readOnly.attribute = 1;
    CloudNode link = Dir(u"\\Linked");
    link.attribute |= 0x400;
    t.diskList = {
        Dir(u"\\docs"),
        File(u"\\Docs\\same.txt", 10, 100),
        File(u"\\Docs\\changed.txt", 5, 50),
        File(u"\\Docs\\local newer.txt", 99, 301),
        File(u"\\Docs\\conflict.txt", 7, 61),
        File(u"\\Docs\\disk only row.txt", 1, 1),
        Dir(u"\\Docs\\was a folder"),
        File(u"\\Docs\\was a file", 8, 80),
        Dir(u"\\Shared"),
        link,
        Dir(u"\\NoSync"),
        File(u"\\Locked\\in.txt", 5, 5),
        readOnly,
        File(u"\\Docs\\extra.txt", 2, 2),
        File(u"\\Docs\\EXTRA.txt", 3, 3),  // folds onto the entry above: this one counts
        File(u"\\Docs\\~$temp.txt", 2, 2),
        File(u"\\Docs\\y.lnk", 2, 2),
        Dir(u"\\Only here"),
    };
    t.unreadable = {u"\\Locked"};
    return t;
}

// The compact form decides every item as the map form does, over one tree that holds each
// kind of case at once: rows and local entries whose paths differ only in A-Z case (the
// later one counts), a folder that could not be listed, folders where files were, a shared
// folder, items not synced, filtered and temporary names, bad paths, orphan rows and items
// on disk only.
TEST(CompactCompareTest, DecidesAsTheMapFormDoes) {
    const MixedTree t = MakeMixedTree();
    const std::vector<CloudNode>& cloud = t.cloud;
    const std::vector<CloudNode>& rowList = t.rowList;
    const std::vector<CloudNode>& diskList = t.diskList;
    const std::vector<WString>& unreadable = t.unreadable;
    const CompareEnv env = Env();

    CloudNodeMap rowMap, diskMap;
    RowIndex rows;
    LocalScanList scan;
    for (const CloudNode& r : rowList) {
        rowMap[LowerAZ(r.path)] = r;
        rows.Add(r);
    }
    rows.Seal();
    for (const CloudNode& n : diskList) {
        diskMap[LowerAZ(n.path)] = n;
        AppendLocal(scan, n);
    }
    const LocalIndex local(scan);
    ASSERT_EQ(local.size(), diskMap.size());

    const CompareOutcome full = DecideCloudCompare(cloud, rowMap, diskMap, unreadable, env);
    const std::vector<CloudNode> list = cloud;
    std::vector<const CloudNode*> refs;
    for (const CloudNode& n : list) refs.push_back(&n);
    const CompactOutcome compact = DecideCloudCompareCompact(refs, rows, local, unreadable, env);

    auto texts = [](const std::vector<CompareDecision>& ds) {
        std::vector<std::string> out;
        for (const CompareDecision& d : ds) out.push_back(Text(d));
        return out;
    };
    auto compactTexts = [&](const std::vector<CompactDecision>& ds) {
        std::vector<std::string> out;
        for (const CompactDecision& d : ds) out.push_back(Text(d, list));
        return out;
    };
    EXPECT_EQ(compactTexts(compact.folders), texts(full.folders));
    EXPECT_EQ(compactTexts(compact.files), texts(full.files));
    EXPECT_EQ(compact.dirty, full.dirty);
    EXPECT_EQ(compact.orphanNodesSeen, full.orphanNodesSeen);
    ASSERT_EQ(compact.badPaths.size(), full.badPaths.size());
    for (size_t i = 0; i < full.badPaths.size(); ++i)
        EXPECT_EQ(list[compact.badPaths[i]].path, full.badPaths[i].path);
    std::vector<WString> localOnly, wantLocalOnly;
    for (size_t k : compact.localOnly) localOnly.push_back(scan.Path(local.At(k)).ToWString());
    for (const CloudNode& n : full.localOnly) wantLocalOnly.push_back(n.path);
    EXPECT_EQ(localOnly, wantLocalOnly);
    std::vector<WString> orphans, wantOrphans;
    for (size_t i : compact.orphanRows) {
        orphans.push_back(rows.Path(i).ToWString());
        EXPECT_EQ(rows.Size(i), full.orphanRows.at(LowerAZ(orphans.back())).size);
    }
    for (const auto& [key, row] : full.orphanRows) wantOrphans.push_back(row.path);
    EXPECT_EQ(orphans, wantOrphans);

    // Over packed records, read in place, the same decisions come out.
    std::vector<PackedNode> packed(list.begin(), list.end());
    std::vector<const PackedNode*> packedRefs;
    for (const PackedNode& n : packed) packedRefs.push_back(&n);
    const CompactOutcome fromPacked = DecideCloudCompareCompact(packedRefs, rows, local, unreadable, env);
    EXPECT_EQ(compactTexts(fromPacked.folders), texts(full.folders));
    EXPECT_EQ(compactTexts(fromPacked.files), texts(full.files));
    EXPECT_EQ(fromPacked.badPaths, compact.badPaths);
    EXPECT_EQ(fromPacked.localOnly, compact.localOnly);
    EXPECT_EQ(fromPacked.orphanRows, compact.orphanRows);
    EXPECT_EQ(fromPacked.dirty, compact.dirty);
    EXPECT_EQ(fromPacked.orphanNodesSeen, compact.orphanNodesSeen);

    // The tree really holds the cases named above.
    EXPECT_EQ(wantOrphans, (std::vector<WString>{u"\\Docs\\ORPHAN.txt", u"\\Old", u"\\Old\\inside.txt"}));
    EXPECT_EQ(wantLocalOnly, (std::vector<WString>{u"\\Docs\\EXTRA.txt", u"\\NoSync", u"\\Only here"}));
    EXPECT_TRUE(full.orphanNodesSeen);
    EXPECT_EQ(full.badPaths.size(), 3u);
}

// The engine's form, rows matched with the cloud list as they are read and decisions handed
// out one at a time, decides as the compact form does over the same list once it holds one
// node a folded path (as the run leaves it); besides the mixed tree: content hashes kept as
// bytes, a size past 32 bits, and two rows of one folded path of which the later counts.
TEST(CompactCompareTest, StreamOverMatchedRowsDecidesAsTheCompactFormDoes) {
    MixedTree t = MakeMixedTree();
    std::vector<CloudNode> list;
    for (const CloudNode& n : t.cloud) {
        const bool again = std::any_of(list.begin(), list.end(), [&](const CloudNode& m) {
            return !n.path.empty() && LowerAZ(m.path) == LowerAZ(n.path);
        });
        if (!again) list.push_back(n);
    }
    ASSERT_EQ(list.size() + 1, t.cloud.size());
    const WString hexA(40, u'a'), hexB(40, u'b'), hexC(40, u'C');
    list.push_back(File(u"\\Big.bin", 5000000001, 11, 4, hexC));
    t.rowList.push_back(File(u"\\big.bin", 5000000000, 10, 3, hexC));
    t.diskList.push_back(File(u"\\Big.bin", 5000000000, 10));
    list.push_back(File(u"\\Hex.txt", 20, 20, 4, hexA));
    t.rowList.push_back(File(u"\\Hex.txt", 20, 20, 4, hexB));
    t.rowList.push_back(File(u"\\HEX.txt", 21, 20, 4, hexA));  // folds onto the row above: this one counts
    t.diskList.push_back(File(u"\\Hex.txt", 99, 25));
    const CompareEnv env = Env();

    std::vector<PackedNode> packed(list.begin(), list.end());
    std::vector<const PackedNode*> refs;
    for (const PackedNode& n : packed) refs.push_back(&n);
    RowIndex index;
    CloudRows rows(refs);
    for (const CloudNode& r : t.rowList) {
        index.Add(r);
        RowFields f;
        f.path = r.path;
        f.name = r.name;
        f.fileHash = r.fileHash;
        f.size = r.size;
        f.ctime = r.ctime;
        f.mtime = r.mtime;
        f.attribute = r.attribute;
        f.version = r.version;
        f.type = r.type;
        rows.Add(f);
    }
    index.Seal();
    rows.Seal();
    EXPECT_EQ(rows.size(), index.size());
    LocalScanList scan;
    for (const CloudNode& n : t.diskList) AppendLocal(scan, n);
    const LocalIndex local(scan);

    const CompactOutcome want = DecideCloudCompareCompact(refs, index, local, t.unreadable, env);
    CompactOutcome got;
    CloudCompareStream stream(refs, rows, local, t.unreadable, env);
    stream.Begin(got);
    CompactDecision d;
    while (stream.NextFolder(d)) got.folders.push_back(d);
    while (stream.NextFile(d)) got.files.push_back(d);
    stream.End(got);

    auto texts = [&](const std::vector<CompactDecision>& ds) {
        std::vector<std::string> out;
        for (const CompactDecision& x : ds) out.push_back(Text(x, list));
        return out;
    };
    EXPECT_EQ(texts(got.folders), texts(want.folders));
    EXPECT_EQ(texts(got.files), texts(want.files));
    EXPECT_EQ(got.badPaths, want.badPaths);
    EXPECT_EQ(got.localOnly, want.localOnly);
    EXPECT_EQ(got.dirty, want.dirty);
    EXPECT_EQ(got.orphanNodesSeen, want.orphanNodesSeen);
    ASSERT_EQ(got.orphanRows.size(), want.orphanRows.size());
    for (size_t k = 0; k < got.orphanRows.size(); ++k) {
        const CloudNode a = rows.Orphans().Node(got.orphanRows[k]), b = index.Node(want.orphanRows[k]);
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.ctime, b.ctime);
        EXPECT_EQ(a.fileHash, b.fileHash);
    }

    // The added cases decide as described.
    auto decided = [&](const WString& path) {
        for (const std::string& text : texts(got.files))
            if (text.rfind(WideToUtf8(path) + " ", 0) == 0) return text;
        return std::string();
    };
    EXPECT_EQ(decided(u"\\Big.bin"), "\\Big.bin r5 s0 00000 down - cloud is new\r\n");
    EXPECT_EQ(decided(u"\\Hex.txt"), "\\Hex.txt r3 s0 00000 will be uploaded in next CompareOffline\r\n");
}

// The table of folded paths finds what a walk over the list finds first, and leaves out what
// the walk finds after an earlier node of the same folded path (never a node without a path),
// over paths of one and two bytes a character, A-Z case variants and many near names.
TEST(CompactCompareTest, FoldedPathTableFindsTheFirstNodeOfAFoldedPath) {
    std::vector<CloudNode> list;
    for (int i = 0; i < 300; ++i)
        list.push_back(
            File(u"\\d" + Utf8ToWide(std::to_string(i % 7)) + u"\\f" + Utf8ToWide(std::to_string(i)), i, 1));
    for (const char16_t* p : {u"\\D3\\F10", u"", u"\\文件\\x", u"\\文件\\X", u"", u"\\d1\\f1"})
        list.push_back(File(p, 1, 1));
    std::vector<PackedNode> packed(list.begin(), list.end());
    std::vector<const PackedNode*> refs;
    for (const PackedNode& n : packed) refs.push_back(&n);
    const FoldedPathTable table(refs);
    std::vector<uint32_t> later;
    for (size_t i = 0; i < list.size(); ++i) {
        size_t first = i;
        for (size_t j = 0; j < i; ++j)
            if (LowerAZ(list[j].path) == LowerAZ(list[i].path)) {
                first = j;
                break;
            }
        EXPECT_EQ(table.Find(LowerAZ(list[i].path)), first) << WideToUtf8(list[i].path);
        if (first != i && !list[i].path.empty()) later.push_back(static_cast<uint32_t>(i));
    }
    EXPECT_EQ(table.Later(), later);
    EXPECT_EQ(later.size(), 3u);
    EXPECT_EQ(table.Find(u"\\d3\\f11"), FoldedPathTable::npos);
    EXPECT_EQ(FoldedPathTable().Find(u"\\a"), FoldedPathTable::npos);
}

TEST(CompactCompareTest, LocalIndexFindsByFoldedPathAndKeepsTheLastListed) {
    LocalScanList scan;
    AppendLocal(scan, File(u"\\b\\X.txt", 1, 1));
    AppendLocal(scan, Dir(u"\\A"));
    AppendLocal(scan, File(u"\\b\\x.TXT", 2, 2));
    const LocalIndex local(scan);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(scan.Path(local.At(0)), u"\\A");
    EXPECT_EQ(local.Find(u"\\a"), 0u);
    ASSERT_EQ(local.Find(u"\\B\\X.TXT"), 1u);
    EXPECT_EQ(scan.Size(local.At(1)), 2);
    EXPECT_EQ(local.Find(u"\\b"), LocalIndex::npos);
    const LocalScanList none;
    EXPECT_EQ(LocalIndex(none).Find(u"\\a"), LocalIndex::npos);
}

}  // namespace
