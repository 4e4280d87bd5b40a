/*
 * Checks the decisions of the cloud compare on trees built in memory, with no disk or database
 * involved. Small helpers make cloud items, database rows and disk items from the same node type,
 * so a test states a situation by which of the three exist and where they differ.
 * DecideCloudCompare takes the cloud list with the rows and the local listing keyed by lowercase
 * path, the folders that could not be read, and the rules from Env(). Rows it finds without a
 * cloud item can then go to DecideCloudDeletions, which chooses between the local copy, the row
 * and leaving both. The remaining tests cover the quick tree comparison and the names that may be
 * deleted along with a folder.
 */
#include "engine/compare/cloud_compare.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// The defaults for version and hash make two items built from the same arguments agree in all
// fields, so a test only spells out the difference it is about.
CloudNode Item(const WString& path, int32_t type, int64_t size, uint32_t mtime, uint32_t version = 1,
               const WString& hash = u"h") {
    CloudNode n;
    n.path = path;
    // The name is what follows the last backslash: "\d\a.txt" gives "a.txt", and the bare root "\"
    // gives an empty name.
    n.name = path.substr(path.find_last_of(u'\\') + 1);
    n.type = type;
    n.size = size;
    n.mtime = mtime;
    n.version = version;
    n.fileHash = hash;
    n.attribute = type == 1 ? 16 : 0;
    return n;
}
CloudNode File(const WString& path, int64_t size, uint32_t mtime, uint32_t version = 1,
               const WString& hash = u"h") {
    return Item(path, 0, size, mtime, version, hash);
}
// Size and time stay 0 for folders, so two nodes of one folder path differ only by version unless
// a test changes a field afterwards.
CloudNode Dir(const WString& path, uint32_t version = 1) {
    return Item(path, 1, 0, 0, version);
}

// Builds the rules the decisions ask for, with fixed path patterns in place of real settings. The
// two flags cover what the tables vary: whether a local deletion may be carried to the cloud, and
// whether times are compared as on FAT32.
CompareEnv Env(bool offlineDelete = true, bool fat32 = false) {
    CompareEnv env;
    env.offlineDeleteAllowed = offlineDelete;
    env.fat32 = fat32;
    env.notSynced = [](const WString& p) { return p.rfind(u"\\NoSync", 0) == 0; };
    // True means free of protection, so this hook answers false for \Kept and whatever begins with
    // it, the reverse of the notSynced test above.
    env.protectedFree = [](const WString& p) { return p.rfind(u"\\Kept", 0) != 0; };
    env.filteredExtension = [](const WString& p) {
        // The length check keeps substr within the string for short paths, and a path that is
        // nothing but ".lnk" does not count as filtered.
        return p.size() > 4 && p.substr(p.size() - 4) == u".lnk";
    };
    // The search covers the whole path, so a "~$" in a parent folder's name matches too.
    env.tempOrSystem = [](const WString& p) { return p.find(u"~$") != WString::npos; };
    return env;
}

// Keys are lowercase while the node keeps its own spelling, which is how lookups ignore case. Of
// two paths that differ only in case, the later one replaces the earlier.
CloudNodeMap MapOf(const std::vector<CloudNode>& items) {
    CloudNodeMap m;
    for (const CloudNode& n : items) m[LowerAZ(n.path)] = n;
    return m;
}

// One cloud file against an optional row and an optional disk item.
struct FileCase {
    const char* what;
    CloudNode cloud;
    // An empty optional means the database has no row, or the disk has no item, at this path.
    std::optional<CloudNode> row, disk;
    CompareResult result;
    CompareStep step = CompareStep::None;
    const char16_t* detail = u"";
    // These defaults describe the common case, so most entries stop before them. An entry that
    // needs a later flag has to spell out the earlier ones: turning off offlineDelete takes three
    // false values in front of it.
    bool saveRow = false;
    bool fixAttributes = false;
    bool fat32 = false;
    bool offlineDelete = true;
};

TEST(CloudCompareTest, FileDecisionTable) {
    // The reference cloud state has size 100, time 1000, version 3 and hash h3; most entries are
    // read against these numbers.
    const CloudNode c = File(u"\\d\\a.txt", 100, 1000, 3, u"h3");
    // Works on a copy, so c stays as it is. Version and hash default to the cloud's values; a row
    // from an earlier sync passes 2 and h2 as well.
    auto with = [](CloudNode n, int64_t size, uint32_t mtime, uint32_t version = 3,
                   const WString& hash = u"h3") {
        n.size = size;
        n.mtime = mtime;
        n.version = version;
        n.fileHash = hash;
        return n;
    };
    CloudNode readOnlyDisk = c;
    readOnlyDisk.attribute = 1;
    // Same path as the cloud file but a folder, which must be moved aside before the download can
    // take its name.
    CloudNode diskFolder = with(c, 0, 1000);
    diskFolder.type = 1;
    // The row is the state of the last sync and tells which side moved. With row and disk at
    // 50/900 and the cloud at 100/1000, only the cloud changed, so it is a plain download; with
    // the disk at 70/1200 both sides changed and the local file is renamed aside first. In the
    // download case the disk node carries version 3 and h3 against the row's 2 and h2, so row and
    // disk are matched by size and time alone.
    const std::vector<FileCase> cases = {
        {"filtered extension", File(u"\\d\\x.lnk", 1, 1), std::nullopt, std::nullopt, CompareResult::Ignored},
        {"not synced", File(u"\\NoSync\\x.txt", 1, 1), std::nullopt, std::nullopt, CompareResult::Ignored},
        {"all three agree", c, c, c, CompareResult::Same},
        {"all agree, local read-only, cloud not", c, c, readOnlyDisk, CompareResult::Same, CompareStep::None,
         u"fix cloud attr bug", false, true},
        {"local folder where the row had a file", c, with(c, 50, 900, 2, u"h2"), diskFolder,
         CompareResult::Download, CompareStep::RenameAsideDirVsFile, u"down - cloud is new\r\n"},
        {"row equals cloud, disk changed: upload later", c, c, with(c, 120, 1500), CompareResult::LocalNewer,
         CompareStep::None, u"will be uploaded in next CompareOffline\r\n"},
        {"row equals disk, cloud changed: download", c, with(c, 50, 900, 2, u"h2"), with(c, 50, 900),
         CompareResult::Download, CompareStep::None, u"down - cloud is new\r\n"},
        {"disk equals cloud, row differs: row saved", c, with(c, 50, 900, 2, u"h2"), c, CompareResult::Same,
         CompareStep::None, u"same\r\n", true},
        {"all three differ: conflict copy, then download", c, with(c, 50, 900, 2, u"h2"), with(c, 70, 1200),
         CompareResult::Download, CompareStep::RenameAsideBeforeDown, u"conflict\r\n"},
        {"disk without a row", c, std::nullopt, with(c, 70, 1200), CompareResult::Download, CompareStep::None,
         u"down - no db\r\n"},
        {"gone locally, row equals cloud: offline delete", c, c, std::nullopt, CompareResult::OfflineDelete,
         CompareStep::None, u"Offline delete\r\n"},
        {"gone locally, offline deletions off", c, c, std::nullopt, CompareResult::Download,
         CompareStep::None, u"down - no local\r\n", false, false, false, false},
        {"gone locally in a protected folder", File(u"\\Kept\\a.txt", 100, 1000, 3, u"h3"),
         File(u"\\Kept\\a.txt", 100, 1000, 3, u"h3"), std::nullopt, CompareResult::Download,
         CompareStep::None, u"down - no local\r\n"},
        {"gone locally, cloud changed since", c, with(c, 50, 900, 2, u"h2"), std::nullopt,
         CompareResult::Download, CompareStep::None, u"down - no local\r\n"},
        {"never seen", c, std::nullopt, std::nullopt, CompareResult::Download, CompareStep::None,
         u"down - no local\r\n"},
        {"one second apart is equal on FAT32", c, c, with(c, 100, 1001), CompareResult::Same,
         CompareStep::None, u"", false, false, true},
        {"one second apart differs elsewhere", c, c, with(c, 100, 1001), CompareResult::LocalNewer,
         CompareStep::None, u"will be uploaded in next CompareOffline\r\n"},
    };
    for (const FileCase& fc : cases) {
        SCOPED_TRACE(fc.what);
        // Fresh maps for each entry, so nothing from one case can turn up as an orphan row or a
        // local-only item in the next.
        CloudNodeMap db, local;
        if (fc.row) db[LowerAZ(fc.row->path)] = *fc.row;
        if (fc.disk) local[LowerAZ(fc.disk->path)] = *fc.disk;
        const CompareOutcome out =
            DecideCloudCompare({fc.cloud}, db, local, {}, Env(fc.offlineDelete, fc.fat32));
        // An ignored file still gets its decision. The check is fatal because files[0] is read
        // next.
        ASSERT_EQ(out.files.size(), 1u);
        const CompareDecision& d = out.files[0];
        EXPECT_EQ(d.result, fc.result);
        EXPECT_EQ(d.step, fc.step);
        EXPECT_EQ(WideToUtf8(d.detail), WideToUtf8(fc.detail));
        EXPECT_EQ(d.saveRow, fc.saveRow);
        EXPECT_EQ(d.fixAttributes, fc.fixAttributes);
        // The disk item was matched, so it is not reported as a local-only item.
        EXPECT_TRUE(out.localOnly.empty() || fc.result == CompareResult::Ignored);
        // The row has the same path as the cloud item, so it must never be handed on as a row
        // whose cloud item is gone.
        EXPECT_TRUE(out.orphanRows.empty());
        // Only results that leave a transfer or a delete to do make the outcome dirty. Saving a
        // row or correcting attributes under Same does not.
        const bool dirty = fc.result == CompareResult::Download || fc.result == CompareResult::LocalNewer ||
                           fc.result == CompareResult::OfflineDelete;
        EXPECT_EQ(out.dirty, dirty);
    }
}

// Folders have no content to compare, so presence on disk, the item type and the version in the
// row decide.
TEST(CloudCompareTest, FolderDecisions) {
    const CloudNodeMap noRows;
    struct Case {
        const char* what;
        CloudNode cloud;
        std::optional<CloudNode> row, disk;
        bool offlineDelete;
        CompareResult result;
        CompareStep step;
        // No defaults here: each entry states all three flags, which are compared with saveRow,
        // restorePath and thenCreateFolder.
        bool saveRow, restore, thenCreate;
    };
    // A missing shared folder is ignored instead of created, yet restorePath is still expected to
    // be set.
    CloudNode shared = Dir(u"\\Team");
    shared.isShare = 1;
    // A plain file at the path where the cloud has a folder.
    CloudNode diskFile = File(u"\\A", 5, 5);
    CloudNode link = Dir(u"\\A");
    // The 16 that Dir() sets plus 0x400; the check at the end of the test expects this to be
    // reported as a reparse folder.
    link.attribute = 0x410;
    // For a missing folder the version tells a local deletion from a cloud change. Row 4 against
    // cloud 4 means the user removed a folder that has not changed since, so the delete goes to
    // the cloud; row 4 against cloud 5 brings the folder back. With a file in the way the step
    // field is taken by the rename, so the creation that follows has its own flag,
    // thenCreateFolder.
    const std::vector<Case> cases = {
        {"present on disk, no row", Dir(u"\\A"), std::nullopt, Dir(u"\\A"), true, CompareResult::Same,
         CompareStep::None, true, false, false},
        {"present on disk with a folder row", Dir(u"\\A"), Dir(u"\\A"), Dir(u"\\A"), true,
         CompareResult::Same, CompareStep::None, false, false, false},
        {"missing, row of the same version: offline delete", Dir(u"\\A", 4), Dir(u"\\A", 4), std::nullopt,
         true, CompareResult::OfflineDelete, CompareStep::None, false, false, false},
        {"missing, offline deletions off: re-created", Dir(u"\\A", 4), Dir(u"\\A", 4), std::nullopt, false,
         CompareResult::Same, CompareStep::CreateFolder, true, true, false},
        {"missing, other version: re-created", Dir(u"\\A", 5), Dir(u"\\A", 4), std::nullopt, true,
         CompareResult::Same, CompareStep::CreateFolder, true, true, false},
        {"a file in the way", Dir(u"\\A"), std::nullopt, diskFile, true, CompareResult::Same,
         CompareStep::RenameAsideDirVsFile, true, false, true},
        {"shared folder missing: not created", shared, std::nullopt, std::nullopt, true,
         CompareResult::Ignored, CompareStep::None, false, true, false},
        {"not synced", Dir(u"\\NoSync"), std::nullopt, std::nullopt, true, CompareResult::Ignored,
         CompareStep::None, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudNodeMap db, local;
        if (c.row) db[LowerAZ(c.row->path)] = *c.row;
        if (c.disk) local[LowerAZ(c.disk->path)] = *c.disk;
        const CompareOutcome out = DecideCloudCompare({c.cloud}, db, local, {}, Env(c.offlineDelete));
        ASSERT_EQ(out.folders.size(), 1u);
        EXPECT_EQ(out.folders[0].result, c.result);
        EXPECT_EQ(out.folders[0].step, c.step);
        EXPECT_EQ(out.folders[0].saveRow, c.saveRow);
        EXPECT_EQ(out.folders[0].restorePath, c.restore);
        EXPECT_EQ(out.folders[0].thenCreateFolder, c.thenCreate);
    }
    // The link is in the cloud list and on disk but has no row, so the flag does not depend on a
    // database entry.
    const CompareOutcome out = DecideCloudCompare({link}, noRows, MapOf({link}), {}, Env());
    EXPECT_TRUE(out.folders[0].reparseFolder);
}

TEST(CloudCompareTest, OrderLocalOnlyItemsOrphanRowsAndBadPaths) {
    // Seven items go in and five are decided. "lost\x" lacks the leading backslash and "\" names
    // no item, so both must end up in badPaths.
    const std::vector<CloudNode> cloud = {
        File(u"\\big.bin", 900, 1), File(u"\\b.txt", 5, 1), Dir(u"\\Z"), Dir(u"\\a"),
        File(u"\\A.txt", 5, 1),     File(u"lost\\x", 1, 1), Dir(u"\\")};
    const CloudNodeMap db = MapOf({File(u"\\b.txt", 5, 1), File(u"\\gone.txt", 3, 3), Dir(u"\\OldDir")});
    // Of the four disk items only \new.txt may be reported as local-only: \b.txt is matched by the
    // cloud list, the "~$" file is temporary and the .lnk file has a filtered extension.
    const CloudNodeMap local = MapOf({File(u"\\b.txt", 5, 1), File(u"\\new.txt", 2, 2),
                                      File(u"\\~$lock.docx", 1, 1), File(u"\\link.lnk", 1, 1)});
    const CompareOutcome out = DecideCloudCompare(cloud, db, local, {}, Env());
    std::vector<std::string> order;
    for (const CompareDecision& d : out.folders) order.push_back(WideToUtf8(d.node.path));
    for (const CompareDecision& d : out.files) order.push_back(WideToUtf8(d.node.path));
    // Order ignores case: \a comes before \Z, although a plain comparison of character codes would
    // put the capital first. Folders and files are two separate lists.
    EXPECT_EQ(order, (std::vector<std::string>{"\\a", "\\Z", "\\A.txt", "\\b.txt", "\\big.bin"}));
    ASSERT_EQ(out.localOnly.size(), 1u);
    EXPECT_EQ(out.localOnly[0].path, u"\\new.txt");
    EXPECT_EQ(out.orphanRows.size(), 2u);
    EXPECT_EQ(out.orphanRows.count(u"\\gone.txt"), 1u);
    // Orphan rows are looked up by the lowercase key, so the row stored for \OldDir is found as
    // \olddir.
    EXPECT_EQ(out.orphanRows.count(u"\\olddir"), 1u);
    EXPECT_EQ(out.badPaths.size(), 2u);
    EXPECT_TRUE(out.orphanNodesSeen);
}

// A folder that could not be listed hides what is below it; without the rule every item
// there would be "gone locally" and deleted in the cloud.
TEST(CloudCompareTest, UnreadableFolderIsNeverTakenForEmpty) {
    const std::vector<CloudNode> cloud = {Dir(u"\\Locked"), File(u"\\Locked\\a.txt", 5, 5),
                                          Dir(u"\\Locked\\Sub"), File(u"\\Open.txt", 5, 5)};
    const CloudNodeMap db = MapOf({Dir(u"\\Locked"), File(u"\\Locked\\a.txt", 5, 5), Dir(u"\\Locked\\Sub"),
                                   File(u"\\Open.txt", 5, 5), File(u"\\Locked\\cloudgone.txt", 5, 5)});
    // The locked folder itself is listed, but nothing below it, just as a failed listing leaves
    // it. The rows for a.txt and Sub equal their cloud items.
    const CloudNodeMap local = MapOf({Dir(u"\\Locked"), File(u"\\Open.txt", 5, 5)});
    // Offline deletions are switched on, so a.txt and Sub would meet the conditions of an offline
    // delete if the unreadable folder were not passed in.
    const CompareOutcome out = DecideCloudCompare(cloud, db, local, {u"\\Locked"}, Env(true));
    for (const CompareDecision& d : out.folders) {
        SCOPED_TRACE(WideToUtf8(d.node.path));
        // The rule covers the locked folder as well as Sub, even though the folder itself is on
        // disk.
        EXPECT_EQ(d.result, CompareResult::Unknown);
    }
    ASSERT_EQ(out.files.size(), 2u);
    EXPECT_EQ(out.files[0].node.path, u"\\Locked\\a.txt");
    EXPECT_EQ(out.files[0].result, CompareResult::Unknown);
    EXPECT_EQ(out.files[1].result, CompareResult::Same);
    // Unknown counts as no work, so an unreadable folder alone does not make the outcome dirty.
    EXPECT_FALSE(out.dirty);
    EXPECT_TRUE(out.localOnly.empty());

    // Its orphan row is kept as it is, local file and row alike.
    const auto dels = DecideCloudDeletions(out.orphanRows, local, {u"\\Locked"}, 1, 1, false, Env());
    // The one orphan is \Locked\cloudgone.txt. Versions are equal and the tree is not marked
    // broken, so Keep can only come from the unreadable folder.
    ASSERT_EQ(dels.size(), 1u);
    EXPECT_EQ(dels[0].action, DeletionAction::Keep);
}

TEST(CloudCompareTest, CloudDeletionTable) {
    // These rows stand for items that are gone from the cloud; the local map below decides what
    // happens to each.
    const CloudNodeMap rows = MapOf(
        {File(u"\\same.txt", 5, 50), File(u"\\edited.txt", 5, 50), File(u"\\missing.txt", 5, 50),
         File(u"\\NoSync\\x.txt", 5, 50), Dir(u"\\Empty"), Dir(u"\\Temps"), Dir(u"\\Kept"), Dir(u"\\Outer"),
         Dir(u"\\Outer\\Inner"), File(u"\\Outer\\Inner\\f.txt", 1, 1), Dir(u"\\HexName")});
    // \edited.txt is 6/60 on disk against 5/50 in its row, so it was changed after the last sync
    // and must survive. \Temps holds nothing but disposable names, while \Outer holds only items
    // that have rows of their own.
    const CloudNodeMap local =
        MapOf({File(u"\\same.txt", 5, 50), File(u"\\edited.txt", 6, 60), Dir(u"\\Empty"), Dir(u"\\Temps"),
               File(u"\\Temps\\~$doc.docx", 1, 1), File(u"\\Temps\\Thumbs.db", 1, 1), Dir(u"\\Kept"),
               File(u"\\Kept\\mine.txt", 1, 1), Dir(u"\\Outer"), Dir(u"\\Outer\\Inner"),
               File(u"\\Outer\\Inner\\f.txt", 1, 1), Dir(u"\\HexName"), File(u"\\HexName\\20240501", 1, 1)});
    // Collects the decisions by path, so the tables compare the actions and not the order in which
    // they were returned.
    auto actions = [&](int32_t dbVersion, int32_t cloudVersion, bool brokenTree) {
        std::map<std::string, DeletionAction> m;
        for (const DeletionDecision& d :
             DecideCloudDeletions(rows, local, {}, dbVersion, cloudVersion, brokenTree, Env()))
            m[WideToUtf8(d.path)] = d.action;
        return m;
    };
    using A = DeletionAction;
    const std::map<std::string, A> normal = actions(3, 3, false);
    // \NoSync\x.txt has a row but is absent here on purpose: an unsynced path must yield no
    // decision at all. A folder may go only if all it holds goes with it, so \Outer depends on
    // \Outer\Inner, and that in turn on f.txt, which still matches its row.
    const std::map<std::string, A> want = {
        {"\\same.txt", A::DeleteLocal},
        {"\\edited.txt", A::EraseRowOnly},
        {"\\missing.txt", A::EraseRowOnly},
        {"\\Empty", A::DeleteLocal},
        {"\\Temps", A::DeleteLocal},
        {"\\Kept", A::EraseRowOnly},
        {"\\Outer", A::DeleteLocal},
        {"\\Outer\\Inner", A::DeleteLocal},
        {"\\Outer\\Inner\\f.txt", A::DeleteLocal},
        // A name of hex digits is a user's file, not a scratch file: the folder stays.
        {"\\HexName", A::EraseRowOnly},
    };
    EXPECT_EQ(normal, want);

    // An older cloud version deletes nothing locally; rows still go.
    for (const auto& [path, action] : actions(4, 3, false)) {
        SCOPED_TRACE(path);
        EXPECT_EQ(action, A::EraseRowOnly);
    }
    // A tree with nodes below missing parents: those nodes still exist, nothing is touched.
    for (const auto& [path, action] : actions(3, 3, true)) {
        SCOPED_TRACE(path);
        EXPECT_EQ(action, A::Keep);
    }
}

TEST(CloudCompareTest, LocalTreeDiffersByCountPathFlagTimeOrSize) {
    const std::vector<CloudNode> cloud = {Dir(u"\\A"), File(u"\\A\\x.txt", 5, 50), File(u"\\b.txt", 9, 90)};
    // An extra temporary file that is on disk only. It has to be left out before counting, or four
    // local items would stand against three in the cloud.
    const CloudNode lock = File(u"\\A\\~$x.docx", 1, 1);
    struct Case {
        const char* what;
        std::vector<CloudNode> local;
        bool differs;
    };
    // The first entry also lists the items in another order, so the match cannot rely on position.
    // The time and size entries are off by one, 51 for 50 and 8 for 9, with no tolerance expected
    // when FAT32 is off.
    const std::vector<Case> cases = {
        {"same tree, other case, scratch file ignored",
         {File(u"\\b.txt", 9, 90), Dir(u"\\a"), File(u"\\a\\X.TXT", 5, 50), lock},
         false},
        {"a file missing", {Dir(u"\\A"), File(u"\\A\\x.txt", 5, 50)}, true},
        {"another name", {Dir(u"\\A"), File(u"\\A\\y.txt", 5, 50), File(u"\\b.txt", 9, 90)}, true},
        {"another time", {Dir(u"\\A"), File(u"\\A\\x.txt", 5, 51), File(u"\\b.txt", 9, 90)}, true},
        {"another size", {Dir(u"\\A"), File(u"\\A\\x.txt", 5, 50), File(u"\\b.txt", 8, 90)}, true},
        {"a folder for a file", {Dir(u"\\A"), File(u"\\A\\x.txt", 5, 50), Dir(u"\\b.txt")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LocalTreeDiffers(cloud, c.local, Env()), c.differs);
    }
}

TEST(CloudCompareTest, DisposableNames) {
    // Names that may vanish along with their folder. THUMBS.DB and a.TMP show that case does not
    // matter.
    for (const char16_t* name :
         {u"~$doc.docx", u"~tmp1.x", u"THUMBS.DB", u"desktop.ini", u"ppt1A.tmp", u"a.TMP"})
        EXPECT_TRUE(IsDisposableTempName(name)) << WideToUtf8(name);
    // A wrong yes here would let a user's file be deleted with its folder, so hex digits or a
    // braced id are not enough. ".tmp" has nothing before the extension, and an empty name must be
    // answered with false as well.
    for (const char16_t* name :
         {u"20240501", u"cafe1234", u"{12345678-1234-1234-1234-123456789abc}", u".tmp", u"report.txt", u""})
        EXPECT_FALSE(IsDisposableTempName(name)) << WideToUtf8(name);
}

}  // namespace
