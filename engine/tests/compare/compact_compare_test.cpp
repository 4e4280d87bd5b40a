#include <gtest/gtest.h>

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

// The compact form decides every item as the map form does, over one tree that holds each
// kind of case at once: rows and local entries whose paths differ only in A-Z case (the
// later one counts), a folder that could not be listed, folders where files were, a shared
// folder, items not synced, filtered and temporary names, bad paths, orphan rows and items
// on disk only.
TEST(CompactCompareTest, DecidesAsTheMapFormDoes) {
    std::vector<CloudNode> cloud = {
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
    const std::vector<CloudNode> rowList = {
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
    const std::vector<CloudNode> diskList = {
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
    const std::vector<WString> unreadable = {u"\\Locked"};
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
