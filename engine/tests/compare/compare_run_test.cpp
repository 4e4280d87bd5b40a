// The cloud compare as the engine runs it, over a real sync folder in a scratch folder and a
// real local database: what each cloud item becomes on disk, in the database, in the file
// status cache and on the download list, and which local items a cloud deletion removes.
#include "engine/compare/compare_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/offline/offline_compare.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "engine/tests/conflict/conflict_fixture.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Cloud versions carry this time and earlier synced ones the next, 10,000,000 seconds apart, so
// the offsets of 1, 5 or 9 seconds that some cases add cannot make one time meet the other.
constexpr uint32_t kCloudTime = 1710000000u;
constexpr uint32_t kOldTime = 1700000000u;

// One object answers for five of the interfaces the run takes and records what it is told, so a
// test can check calls and their order. Tests reset it by assigning a fresh RunHost: the object
// keeps its address, so a run made earlier goes on with the reset host.
class RunHost : public ICompareRunHost,
                public ICompareSettings,
                public IOfflineDeletePass,
                public IEngineState,
                public IErrorReports {
public:
    int32_t State() const override { return kStateCheckCloud; }
    // The count is compared before it goes up, and the first condition keeps it still while
    // stopAfter is negative. With stopAfter at 1 the first question sees 0 >= 1 and goes on; the
    // second sees 1 >= 1 and stops, as does every later one.
    bool IsStopEvent() const override { return stopAfter >= 0 && stopChecks++ >= stopAfter; }
    bool OfflineDeleteAllowed() override { return offlineDelete; }
    bool IsTestMode() override { return testMode; }
    void MarkTestChanged() override { ++testChanged; }
    WString ManualIgnoreList() override { return u".lnk;"; }
    void ReportError(const ErrorReport& r) override {
        errors.push_back(std::to_string(r.kind) + "|" + std::to_string(r.code) + "|" + WideToUtf8(r.text));
    }
    void SendSpeedSnapshotNow() override { ++snapshots; }
    // Attribute and direction are set on an unpacked copy, while the record itself goes unaltered
    // into queuedNodes, where a test can ask whether it still shares its data with the tree's
    // node. The three lists grow together, so one index names the same download in each.
    void QueueDownload(const PackedNode& node, uint32_t attribute, const WString& localPath) override {
        CloudNode queued = node.Unpack();
        queued.attribute = attribute;
        queued.direction = 1;
        downloads.push_back(std::move(queued));
        queuedNodes.push_back(node);
        downloadPaths.push_back(WideToUtf8(localPath));
    }
    // Stop, start and watch go into one list, so that a test sees their order as well as their
    // number.
    void StopMonitor() override { monitor.push_back("stop"); }
    void StartMonitor(const WString& folder, const WString& excluded) override {
        monitor.push_back("start " + WideToUtf8(folder) + " " + WideToUtf8(excluded));
    }
    void WatchReparseFolder(const WString& folder) override {
        monitor.push_back("watch " + WideToUtf8(folder));
    }
    void RefreshExplorerViews(const WString& folder) override { refreshed.push_back(WideToUtf8(folder)); }
    // Shares the steps list with PumpDownloads, which lets a test check that offline deletions are
    // applied before the downloads start.
    int ApplyOfflineDeletes() override {
        steps.push_back("offline");
        return 0;
    }
    void PumpDownloads() override { steps.push_back("pump"); }

    // Compares the exact spelling: a download queued under another case of the same name does not
    // count here.
    bool Downloads(const std::string& nodePath) const {
        return std::any_of(downloads.begin(), downloads.end(),
                           [&](const CloudNode& n) { return WideToUtf8(n.path) == nodePath; });
    }

    int stopAfter = -1;  // IsStopEvent answers true from that call on
    // Mutable because IsStopEvent is const and still has to count its calls.
    mutable int stopChecks = 0;
    bool offlineDelete = false;
    bool testMode = false;
    int testChanged = 0;
    int snapshots = 0;
    std::vector<std::string> errors;
    std::vector<CloudNode> downloads;     // as the download list gives them
    std::vector<PackedNode> queuedNodes;  // the records handed over
    std::vector<std::string> downloadPaths;
    std::vector<std::string> monitor;
    std::vector<std::string> refreshed;
    std::vector<std::string> steps;
};

// Runs the compare over a real folder, database and status cache. Two hosts take part: runHost_
// records what the run asks of the engine, and the base fixture's host_ collects the conflicts.
// Database, cache and lists live as long as the test, so whatever one run leaves there is met by
// the next.
class CompareRunTest : public ConflictFixture {
protected:
    void SetUp() override {
        ConflictFixture::SetUp();
        root_ = scratch_.Wide("root");
        status_.SetRoot(root_.c_str());
        // The list files lie under acct, beside the sync root and not inside it, so the scan of
        // the root cannot take them for local items.
        selective_.SetFiles(scratch_.Wide("acct/notsyncdir.dat"), scratch_.Wide("acct/notofflinedel.dat"),
                            scratch_.Wide("acct/IgnoreFilePath.txt"));
    }

    static CloudNode Node(const std::string& nodePath, const std::string& bytes, uint32_t mtime,
                          uint32_t version) {
        CloudNode n = FileNode(nodePath, bytes, mtime);
        n.version = version;
        return n;
    }
    static CloudNode Folder(const std::string& nodePath, uint32_t version = 1) {
        CloudNode n;
        n.path = Utf8ToWide(nodePath);
        // Takes what follows the last backslash. Without a backslash rfind gives npos, npos + 1
        // wraps to 0, and the whole path becomes the name.
        n.name = n.path.substr(n.path.rfind(u'\\') + 1);
        n.type = 1;
        n.attribute = 16;
        n.version = version;
        return n;
    }
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but runs on
    // without the row.
    void Row(const CloudNode& n) { ASSERT_TRUE(db_.SaveEntry(n)); }
    std::optional<CloudNode> RowOf(const std::string& nodePath) {
        CloudNode n;
        if (!db_.GetEntry(Utf8ToWide(nodePath), n)) return std::nullopt;
        return n;
    }
    // The stored status of a local path (relative to the root), -1 when none.
    int32_t Status(const std::string& rel) const {
        int32_t s = 0;
        // A stored 0 comes back as 0, so it stays distinct from a path without an entry.
        return status_.PeekEntry(Local(rel), &s) ? s : -1;
    }
    // Each run has tips and orphans of its own but works on the fixture's shared database, cache
    // and lists. A test that makes several runs must clear the lists or use new paths to keep
    // their results apart.
    std::unique_ptr<CloudCompareRun> MakeRun() {
        return std::make_unique<CloudCompareRun>(runHost_, runHost_, account_, files_, runHost_, runHost_,
                                                 db_, status_, resolver_, selective_, lists_, runHost_);
    }
    std::vector<std::string> Utf8(const std::vector<WString>& v) const {
        std::vector<std::string> out;
        for (const WString& w : v) out.push_back(WideToUtf8(w));
        return out;
    }

    WString root_;
    CFileStatusCache status_;
    SelectiveSyncHolder selective_;
    OfflineDeleteLists lists_;
    RunHost runHost_;
    UserDetailRecord account_;
};

// One cloud file against a disk file and a row, each in a folder of its own.
struct FileCase {
    // The cases fill these fields by position and leave the trailing ones at their defaults. A new
    // field belongs at the end; put in the middle, it would shift the values after it in the
    // cases.
    const char* what;
    std::optional<std::pair<std::string, uint32_t>> disk;  // content, mtime
    std::optional<CloudNode> row;
    CloudNode cloud;
    bool coarse = false;
    bool offlineDelete = false;
    int32_t status = -1;  // the stored status afterwards, -1 none
    bool download = false;
    // In the cases below this is false just where the file ends with status 2, that is where disk
    // and cloud already match. A row that merely has to be saved again does not set it.
    bool dirty = false;
    uint32_t rowVersionAfter = 0;        // 0: the row is not checked
    const char* conflictCopy = nullptr;  // content of the conflict copy, when one is made
    bool offlineDeleted = false;
};

TEST_F(CompareRunTest, FileDecisionsAreCarriedOut) {
    const std::string abc = "abc";
    const CloudNode cloud = Node("\\d\\a.txt", abc, kCloudTime, 3);
    const CloudNode newCloud = Node("\\d\\a.txt", "theirs!", kCloudTime, 3);
    // As long as the "abc" of the cloud node, 3 bytes, so the size does not tell the two apart;
    // time, version and content do.
    const CloudNode oldRow = Node("\\d\\a.txt", "old", kOldTime, 2);
    // What happens depends on which of disk, row and cloud agree. Take the case where all differ:
    // the disk has "mine" at kOldTime + 5, the row "old" at kOldTime, the cloud "theirs!" at
    // kCloudTime. No side can be seen as unchanged, so the local file is renamed aside and the
    // cloud version queued. With no disk file and a row equal to the cloud, the file was removed
    // locally, and the offline deletion setting decides between recording the deletion and
    // downloading again.
    const std::vector<FileCase> cases = {
        {"all three agree", std::make_pair(abc, kCloudTime), cloud, cloud, false, false, 2},
        {"row equals disk, cloud changed: download", std::make_pair(std::string("old"), kOldTime), oldRow,
         newCloud, false, false, 5, true, true},
        {"row equals cloud, disk changed: left for the upload",
         std::make_pair(std::string("changed"), kOldTime + 9), cloud, cloud, false, false, -1, false, true},
        {"disk equals cloud, row differs: row saved", std::make_pair(abc, kCloudTime), oldRow, cloud, false,
         false, 2, false, false, 3},
        {"all three differ: renamed aside, then download", std::make_pair(std::string("mine"), kOldTime + 5),
         oldRow, newCloud, false, false, 5, true, true, 0, "mine"},
        {"disk without row: download", std::make_pair(std::string("other"), kOldTime), std::nullopt, cloud,
         false, false, 5, true, true},
        {"neither disk nor row: download", std::nullopt, std::nullopt, cloud, false, false, 5, true, true},
        {"gone locally, offline deletions allowed", std::nullopt, cloud, cloud, false, true, -1, false, true,
         0, nullptr, true},
        {"gone locally, offline deletions not allowed", std::nullopt, cloud, cloud, false, false, 5, true,
         true},
        {"one second off on FAT32 counts as equal", std::make_pair(abc, kCloudTime + 1), cloud, cloud, true,
         false, 2},
        {"one second off elsewhere: local newer", std::make_pair(abc, kCloudTime + 1), cloud, cloud, false,
         false, -1, false, true},
    };
    int i = 0;
    for (const FileCase& fc : cases) {
        SCOPED_TRACE(fc.what);
        // Rows, statuses and files of the earlier cases are still there, so each case needs paths
        // of its own. The earlier ones are missing from the new list, but nothing here calls
        // ApplyCloudDeletions, so they stay in place.
        const std::string folder = "c" + std::to_string(i++);
        // Moves a shared node into the folder of this case. The last path part stays a.txt, so the
        // node's name still fits.
        auto at = [&](CloudNode n) {
            n.path = Utf8ToWide("\\" + folder + "\\a.txt");
            return n;
        };
        fs::create_directories(scratch_.Native(R(folder)));
        if (fc.disk) Write(folder + "/a.txt", fc.disk->first, fc.disk->second);
        if (fc.row) Row(at(*fc.row));
        // Has to come before offlineDelete is set, since the fresh host resets the settings along
        // with the records.
        runHost_ = RunHost();
        // Set for every case, also when false: files_ outlives the loop, and the FAT32 case would
        // otherwise pass its tolerance on to the next one, where the same one second must count as
        // a difference.
        files_.SetCoarseTimes(fc.coarse);
        runHost_.offlineDelete = fc.offlineDelete;
        host_.conflicts.clear();
        lists_.Clear();

        std::vector<CloudNode> list = {Folder("\\" + folder), at(fc.cloud)};
        auto run = MakeRun();
        run->CompareCloud(list);

        EXPECT_EQ(Status(folder + "/a.txt"), fc.status);
        EXPECT_EQ(runHost_.Downloads("\\" + folder + "\\a.txt"), fc.download);
        EXPECT_EQ(run->CloudCheckDirty(), fc.dirty);
        if (fc.download) {
            // Exactly one download also shows that neither the folder in the list nor anything
            // left from earlier cases was queued.
            ASSERT_EQ(runHost_.downloads.size(), 1u);
            EXPECT_EQ(runHost_.downloads[0].direction, 1);
            EXPECT_EQ(runHost_.downloadPaths[0], scratch_.Native(R(folder + "/a.txt")));
            EXPECT_EQ(WideToUtf8(run->Tips().lastDownloaded), scratch_.Native(R(folder + "/a.txt")));
        }
        if (fc.rowVersionAfter) {
            const auto row = RowOf("\\" + folder + "\\a.txt");
            ASSERT_TRUE(row);
            EXPECT_EQ(row->version, fc.rowVersionAfter);
            EXPECT_EQ(row->mtime, fc.cloud.mtime);
        }
        const std::string copy = folder + "/a" + kMarker + ".txt";
        if (fc.conflictCopy) {
            EXPECT_EQ(Read(copy), fc.conflictCopy);
            EXPECT_FALSE(Exists(folder + "/a.txt"));  // free for the cloud version
            ASSERT_EQ(host_.conflicts.size(), 1u);
            EXPECT_EQ(host_.conflicts[0].reason, "before_down");
        } else {
            EXPECT_FALSE(Exists(copy));
            if (fc.disk) {
                EXPECT_EQ(Read(folder + "/a.txt"), fc.disk->first);  // local content untouched
            }
        }
        const std::vector<std::string> deleted = Utf8(lists_.deletedFiles);
        // Compared with the flag in both directions: where no deletion is expected, the list must
        // not consist of this one path. An empty list makes the left side false before deleted[0]
        // is read.
        EXPECT_EQ(deleted.size() == 1 && deleted[0] == scratch_.Native(R(folder + "/a.txt")),
                  fc.offlineDeleted);
        EXPECT_EQ(runHost_.steps, (std::vector<std::string>{"offline", "pump"}));
    }
}

TEST_F(CompareRunTest, ReadOnlyLocalFileWithPlainCloudAttributesIsMadeNormal) {
    const CloudNode n = Node("\\a.txt", "abc", kCloudTime, 3);
    Write("a.txt", "abc", kCloudTime);
    Row(n);
    // chmod leaves the modification time alone, so disk, row and cloud still agree on size and
    // time, and the read-only mode is the one difference left for the compare to act on.
    ASSERT_EQ(::chmod(scratch_.Native(R("a.txt")).c_str(), 0444), 0);
    std::vector<CloudNode> list = {n};
    MakeRun()->CompareCloud(list);

    struct stat st {};
    ASSERT_EQ(::stat(scratch_.Native(R("a.txt")).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(Status("a.txt"), 2);
    EXPECT_TRUE(runHost_.downloads.empty());
    EXPECT_NE(EngineScratch::EngineLogText().find("fix cloud attr bug"), std::string::npos);
}

TEST_F(CompareRunTest, FileWhereTheCloudHasAFolderIsRenamedAside) {
    Write("d", "x");
    std::vector<CloudNode> list = {Folder("\\d")};
    auto run = MakeRun();
    run->CompareCloud(list);

    // The name has no extension, so the marker ends it; with a.txt it goes before ".txt". The file
    // has to leave the name before a folder can be made under it.
    EXPECT_EQ(Read(std::string("d") + kMarker), "x");
    EXPECT_TRUE(fs::is_directory(scratch_.Native(R("d"))));
    EXPECT_EQ(Status("d"), 2);
    const auto row = RowOf("\\d");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->type, 1);
    ASSERT_EQ(host_.conflicts.size(), 1u);
    EXPECT_EQ(host_.conflicts[0].reason, "dir_vs_file");
}

TEST_F(CompareRunTest, FoldersMissingOnDisk) {
    struct Case {
        const char* what;
        CloudNode cloud;
        std::optional<uint32_t> rowVersion;
        bool offlineDelete;
        bool created;
        int32_t status;
        bool offlineDeleted;
        bool restored;
    };
    // Sets the share mark on a copy, so the shared case can still be written as one line of the
    // table.
    auto shared = [](CloudNode n) {
        n.isShare = 1;
        return n;
    };
    // Both entries are made before the loop and hold for all its cases; they reach only the cases
    // whose paths they name.
    selective_.AddNotSynced(u"\\kept");
    selective_.RemoveNotSynced(u"\\kept");  // taken back into syncing: protected
    selective_.AddNotSynced(u"\\out");
    // A missing folder counts as deleted by the user when its row has the cloud's version (4 and
    // 4), offline deletions are allowed and the folder is not protected. If one of these fails, as
    // with row version 3 against 4, it is made again and noted as a restore path. The shared
    // folder is noted too but not made, and the one not synced is left out of both lists.
    const std::vector<Case> cases = {
        {"row of the cloud's version, offline deletions allowed", Folder("\\gone", 4), 4u, true, false, -1,
         true, false},
        {"row of an older version", Folder("\\older", 4), 3u, true, true, 2, false, true},
        {"offline deletions not allowed", Folder("\\again", 4), 4u, false, true, 2, false, true},
        {"protected folder", Folder("\\kept", 4), 4u, true, true, 2, false, true},
        {"shared folder", shared(Folder("\\share", 4)), std::nullopt, false, false, 1, false, true},
        {"not synced", Folder("\\out", 4), 4u, true, false, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rowVersion) {
            CloudNode row = c.cloud;
            row.version = *c.rowVersion;
            Row(row);
        }
        lists_.Clear();
        runHost_.offlineDelete = c.offlineDelete;
        std::vector<CloudNode> list = {c.cloud};
        auto run = MakeRun();
        run->CompareCloud(list);

        // Dropping the leading backslash is enough to get the local relative path, because these
        // folders all lie directly below the root.
        const std::string rel = WideToUtf8(c.cloud.path.substr(1));
        EXPECT_EQ(fs::is_directory(scratch_.Native(R(rel))), c.created);
        EXPECT_EQ(Status(rel), c.status);
        // Where a deletion is expected, the list must hold this folder and nothing else, so a
        // folder left from an earlier case would show up here.
        EXPECT_EQ(Utf8(lists_.deletedFolders) == std::vector<std::string>{scratch_.Native(R(rel))},
                  c.offlineDeleted);
        EXPECT_EQ(Utf8(lists_.restorePaths) == std::vector<std::string>{scratch_.Native(R(rel))}, c.restored);
        if (c.status != 1) {
            EXPECT_TRUE(run->CloudCheckDirty());
        }
    }
}

TEST_F(CompareRunTest, DiskOnlyItemsAwaitUploadAndIgnoredOnesDoNot) {
    // "new" has 3 bytes and just fits, so it awaits upload with status 3; "four" has 4 and gets
    // status 1. The limit itself is still allowed.
    account_.maxFileSize = 3;  // the account's limit: a larger file stays here
    Write("only.txt", "new");
    Write("big.txt", "four");
    Write("~$draft.docx", "lock");
    // Matches the ".lnk;" that the host gives as its ignore list. Unlike the temporary file, which
    // gets status 1, a filtered one gets no status at all.
    Write("link.lnk", "filtered");
    // The entry names the folder alone, yet it must also keep the cloud file below it from being
    // downloaded.
    selective_.AddNotSynced(u"\\ex");
    std::vector<CloudNode> list = {Folder("\\ex"), Node("\\ex\\f.txt", "f", kCloudTime, 1),
                                   Node("\\Setup.EXE", "MZ", kCloudTime, 1),
                                   Node("\\doc.txt", "d", kCloudTime, 1)};
    // Index 2 is the executable. The id is text here and a number in the tip item, and its value
    // is past 32 bits, so a narrower field would not give it back.
    list[2].nid = u"12345678901";
    auto run = MakeRun();
    run->CompareCloud(list);

    EXPECT_EQ(Status("only.txt"), 3);
    EXPECT_EQ(Status("big.txt"), 1);
    EXPECT_EQ(Status("~$draft.docx"), 1);  // stays local, and the file manager shows why
    EXPECT_EQ(Status("link.lnk"), -1);
    EXPECT_EQ(Status("ex"), 1);
    EXPECT_FALSE(Exists("ex"));
    EXPECT_FALSE(runHost_.Downloads("\\ex\\f.txt"));
    // Only the executable adds a tip item.
    ASSERT_EQ(run->Tips().items.size(), 1u);
    const SyncItemRecord& tip = run->Tips().items[0];
    // The upper-case extension still counts as an executable. doc.txt is queued as well but adds
    // no tip item.
    EXPECT_EQ(WideToUtf8(tip.path), "\\Setup.EXE");
    EXPECT_EQ(tip.size, 2);
    EXPECT_EQ(tip.time, kCloudTime);
    EXPECT_EQ(tip.nid.Value(), 12345678901);
    EXPECT_EQ(tip.field33.Value(), 0);
    EXPECT_EQ(tip.direction, 1);
    EXPECT_TRUE(runHost_.Downloads("\\doc.txt"));
}

TEST_F(CompareRunTest, CaseDuplicatesInTheCloudListGiveOneDownload) {
    // The first of the list is synced, whatever its spelling sorts like; the list is used up.
    const struct {
        std::vector<const char*> paths;
        const char* kept;
        // In the third case \DUP.txt, \dup.TXT and \Dup.txt fold onto one path, so five entries
        // give three downloads: that one, \x.txt and \a.txt.
        size_t downloads;
    } cases[] = {
        {{"\\Dup.txt", "\\dup.txt"}, "\\Dup.txt", 1},
        {{"\\dup.txt", "\\Dup.txt"}, "\\dup.txt", 1},
        {{"\\x.txt", "\\DUP.txt", "\\a.txt", "\\dup.TXT", "\\Dup.txt"}, "\\DUP.txt", 3},
    };
    for (const auto& c : cases) {
        runHost_.downloads.clear();
        std::vector<CloudNode> list;
        // The content is the spelling itself, so the variants are different files of equal size,
        // and the check of the path kept shows which of them won.
        for (const char* p : c.paths) list.push_back(Node(p, p, kCloudTime, 1));
        MakeRun()->CompareCloud(list);
        EXPECT_TRUE(list.empty());
        size_t dups = 0;
        for (const CloudNode& d : runHost_.downloads) {
            // Folding the case finds every variant, so a second download under another spelling
            // would be counted too.
            if (LowerAZ(d.path) != u"\\dup.txt") continue;
            ++dups;
            EXPECT_EQ(WideToUtf8(d.path), c.kept);
        }
        EXPECT_EQ(dups, 1u) << c.kept;
        EXPECT_EQ(runHost_.downloads.size(), c.downloads) << c.kept;
    }
}

TEST_F(CompareRunTest, TestModeMarksATreeThatDiffers) {
    // No row is saved beforehand: the missing row alone must not mark the tree as changed. The
    // second list then has 4 bytes against the 3 on disk, and the count goes from 0 to exactly 1.
    Write("a.txt", "abc", kCloudTime);
    runHost_.testMode = true;
    std::vector<CloudNode> same = {Node("\\a.txt", "abc", kCloudTime, 1)};
    MakeRun()->CompareCloud(same);
    EXPECT_EQ(runHost_.testChanged, 0);
    std::vector<CloudNode> other = {Node("\\a.txt", "abcd", kCloudTime, 1)};
    MakeRun()->CompareCloud(other);
    EXPECT_EQ(runHost_.testChanged, 1);
}

// ---- cloud deletions ----

TEST_F(CompareRunTest, CloudDeletionsRemoveOnlyWhatIsStillTheSyncedItem) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // rel path, content (mtime kOldTime)
        std::vector<std::string> folders;                        // extra local folders
        std::vector<std::string> fileRows, folderRows;           // rows (the first file's content and time)
        std::vector<std::string> gone, kept;                     // local paths afterwards
    };
    // A file goes when it still matches its row; f2.txt has the row's time but 4 bytes instead of
    // 3, so it loses the row and stays. A folder goes when nothing worth keeping is left in it: d3
    // holds temporary files only, and d5 is empty once its unchanged x.txt has been removed. d4
    // and d6 hold something no row accounts for, so they stay.
    const std::vector<Case> cases = {
        {"unchanged file", {{"f1.txt", "abc"}}, {}, {"f1.txt"}, {}, {"f1.txt"}, {}},
        {"file with another size", {{"f2.txt", "abcd"}}, {}, {"f2.txt"}, {}, {}, {"f2.txt"}},
        {"empty folder", {}, {"d1"}, {}, {"d1"}, {"d1"}, {}},
        {"folder holding a user file", {{"d2/notes.txt", "abc"}}, {}, {}, {"d2"}, {}, {"d2", "d2/notes.txt"}},
        {"folder holding only temporary files",
         {{"d3/~$a.docx", "abc"}, {"d3/Thumbs.db", "abc"}},
         {},
         {},
         {"d3"},
         {"d3"},
         {}},
        {"folder holding a name that looks like hex",
         {{"d4/20240501", "abc"}},
         {},
         {},
         {"d4"},
         {},
         {"d4/20240501"}},
        {"folder holding its own unchanged orphan file",
         {{"d5/x.txt", "abc"}},
         {},
         {"d5/x.txt"},
         {"d5"},
         {"d5", "d5/x.txt"},
         {}},
        {"folder holding a folder without a row", {}, {"d6/sub"}, {}, {"d6"}, {}, {"d6/sub"}},
    };
    // All cases are laid out in one tree and handled by a single compare and deletion pass, so
    // their names must not overlap.
    for (const Case& c : cases) {
        for (const auto& [rel, bytes] : c.files) Write(rel, bytes, kOldTime);
        for (const std::string& f : c.folders) fs::create_directories(scratch_.Native(R(f)));
        for (const std::string& f : c.fileRows) {
            std::string node = "\\" + f;
            // Local paths use slashes and nodes backslashes: d5/x.txt becomes \d5\x.txt.
            std::replace(node.begin(), node.end(), '/', '\\');
            Row(Node(node, "abc", kOldTime, 1));
        }
        for (const std::string& f : c.folderRows) {
            // Does nothing where the folder already exists, as with d1 or the parents of files
            // written above.
            fs::create_directories(scratch_.Native(R(f)));
            Row(Folder("\\" + f));
        }
    }
    std::vector<CloudNode> list;  // the cloud has none of them now
    auto run = MakeRun();
    run->CompareCloud(list);
    EXPECT_FALSE(run->Orphans().empty());
    // Passing the database's own version means the cloud is not older, so local files may go as
    // well as rows.
    run->ApplyCloudDeletions(db_.GetVersion());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& g : c.gone) EXPECT_FALSE(Exists(g)) << g;
        for (const std::string& k : c.kept) EXPECT_TRUE(Exists(k)) << k;
    }
    std::vector<WString> rows;
    db_.ListPaths(rows, {});
    EXPECT_TRUE(rows.empty());               // every orphan row goes
    // Folders are not counted, nor are the temporary files that went with d3.
    EXPECT_EQ(run->Tips().deletedCount, 2);  // f1.txt and d5/x.txt
    EXPECT_TRUE(run->Orphans().empty());
    // One stop and one start enclose the whole pass, however many items it removes.
    EXPECT_EQ(runHost_.monitor, (std::vector<std::string>{"stop", "start " + scratch_.Native("root") + " " +
                                                                      scratch_.Native("root/.Veskcache")}));
    const std::string log = EngineScratch::EngineLogText();
    EXPECT_NE(log.find("[CompareCloud] erase db and file \\f1.txt"), std::string::npos);
    EXPECT_NE(log.find("[CompareCloud] erase db only \\f2.txt"), std::string::npos);
    EXPECT_NE(log.find("[CompareCloud] have sub item. not delete dir \\d2"), std::string::npos);
    EXPECT_NE(log.find("[CompareCloud] erase db and dir \\d3"), std::string::npos);
}

TEST_F(CompareRunTest, NothingIsDeletedLocallyWhenTheCloudVersionIsOlder) {
    Write("f.txt", "abc", kOldTime);
    Row(Node("\\f.txt", "abc", kOldTime, 1));
    fs::create_directories(scratch_.Native(R("d")));
    Row(Folder("\\d"));
    // The deletions below are applied with 6, which is less than this 7. The rows are dropped all
    // the same, but file and folder stay, although both still match what was synced.
    db_.SetVersion(7);
    std::vector<CloudNode> list;
    auto run = MakeRun();
    run->CompareCloud(list);
    run->ApplyCloudDeletions(6);
    EXPECT_EQ(Read("f.txt"), "abc");
    EXPECT_TRUE(fs::is_directory(scratch_.Native(R("d"))));
    EXPECT_FALSE(RowOf("\\f.txt"));
    EXPECT_FALSE(RowOf("\\d"));
}

TEST_F(CompareRunTest, IncompleteTreeDeletesNothing) {
    Write("f.txt", "abc", kOldTime);
    Row(Node("\\f.txt", "abc", kOldTime, 1));
    // The second round can use the same file and row because the first must leave both in place.
    for (bool fromList : {true, false}) {
        SCOPED_TRACE(fromList ? "a node below a missing parent" : "the tree said so");
        std::vector<CloudNode> list;
        if (fromList) list.push_back(Node("lost\\g.txt", "g", kCloudTime, 1));
        auto run = MakeRun();
        // The second argument says that the tree is incomplete. In the first round it is false,
        // and the path without a leading backslash has to be enough; in the second the list is
        // empty, which without the flag would make f.txt an orphan.
        run->CompareCloud(list, !fromList);
        run->ApplyCloudDeletions(db_.GetVersion());
        EXPECT_EQ(Read("f.txt"), "abc");
        EXPECT_TRUE(RowOf("\\f.txt"));
    }
    EXPECT_NE(EngineScratch::EngineLogText().find("bad server path lost\\g.txt, not in root. pid:"),
              std::string::npos);
}

TEST_F(CompareRunTest, StoppedCompareKnowsNoOrphansAndMonitorRunsAgainAfterStoppedDeletions) {
    Write("f.txt", "abc", kOldTime);
    Row(Node("\\f.txt", "abc", kOldTime, 1));
    Write("g.txt", "abc", kOldTime);
    Row(Node("\\g.txt", "abc", kOldTime, 1));
    std::vector<CloudNode> list = {Folder("\\a"), Folder("\\b")};
    runHost_.stopAfter = 1;  // stops in the folder pass
    auto run = MakeRun();
    run->CompareCloud(list);
    // Both rows are missing from the cloud list, but a compare that was cut short has not seen
    // everything and must not draw that conclusion.
    EXPECT_TRUE(run->Orphans().empty());
    EXPECT_TRUE(runHost_.steps.empty());
    EXPECT_TRUE(runHost_.refreshed.empty());
    run->ApplyCloudDeletions(db_.GetVersion());
    EXPECT_TRUE(Exists("f.txt"));
    EXPECT_TRUE(RowOf("\\f.txt"));

    // A stop during the deletions leaves the rest for the next pass, with the monitor on.
    runHost_ = RunHost();
    list.clear();
    run->CompareCloud(list);
    ASSERT_EQ(run->Orphans().size(), 3u);  // the folder made before the stop, f.txt and g.txt
    // The fresh host had stopAfter at -1, so the compare's own questions were not counted and this
    // gives 1. The first question in the deletions passes, the second stops them, between f.txt
    // and g.txt.
    runHost_.stopAfter = runHost_.stopChecks + 1;
    run->ApplyCloudDeletions(db_.GetVersion());
    EXPECT_FALSE(Exists("f.txt"));  // files first, in key order; then the stop
    EXPECT_TRUE(Exists("g.txt"));
    EXPECT_TRUE(RowOf("\\g.txt"));
    // The monitor must be started again on the early exit too, or later local changes would go
    // unnoticed.
    ASSERT_EQ(runHost_.monitor.size(), 2u);
    EXPECT_EQ(runHost_.monitor[1].rfind("start ", 0), 0u);
}

TEST_F(CompareRunTest, NothingHappensThroughALinkedFolder) {
    fs::create_directories(scratch_.Native("outside"));
    scratch_.WriteFile("outside/x.txt", "precious");
    scratch_.WriteFile("outside/old.txt", "abc");
    struct timespec t[2] = {{static_cast<time_t>(kOldTime), 0}, {static_cast<time_t>(kOldTime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, scratch_.Native("outside/old.txt").c_str(), t, 0), 0);
    fs::create_directory_symlink(scratch_.Native("outside"), scratch_.Native(R("ln")));
    // Seen through the link, this row matches outside/old.txt in content and time, so it would
    // pass for an unchanged orphan and be deleted. The x.txt row differs from both disk and cloud
    // and would lead to a rename, and new.txt to a download. Each kind of action thus has
    // something to act on if the link were followed.
    Row(Node("\\ln\\old.txt", "abc", kOldTime, 1));
    Row(Node("\\ln\\x.txt", "other", kOldTime, 1));

    runHost_.offlineDelete = true;
    std::vector<CloudNode> list = {Folder("\\ln"), Node("\\ln\\x.txt", "cloud", kCloudTime, 2),
                                   Node("\\ln\\new.txt", "n", kCloudTime, 1)};
    auto run = MakeRun();
    run->CompareCloud(list);
    EXPECT_TRUE(runHost_.downloads.empty());
    EXPECT_TRUE(host_.conflicts.empty());
    EXPECT_TRUE(lists_.deletedFiles.empty());
    EXPECT_TRUE(lists_.deletedFolders.empty());
    run->ApplyCloudDeletions(db_.GetVersion());

    EXPECT_EQ(scratch_.ReadFile("outside/x.txt"), "precious");
    EXPECT_EQ(scratch_.ReadFile("outside/old.txt"), "abc");
    EXPECT_TRUE(RowOf("\\ln\\old.txt"));
    // Still the two files from the start: a conflict copy or a new file written through the link
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Native("outside")), fs::directory_iterator()), 2);
}

TEST_F(CompareRunTest, NothingHappensBelowAFolderThatCannotBeListed) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for the super-user";
    Write("locked/a.txt", "abc", kCloudTime);
    Row(Node("\\locked\\a.txt", "abc", kCloudTime, 1));
    Row(Node("\\locked\\gone.txt", "abc", kOldTime, 1));
    // With no permissions the folder cannot be listed, so both files look missing. With offline
    // deletions allowed, a.txt would then pass for deleted by the user, and gone.txt, which is not
    // in the cloud list, for an orphan whose row may go.
    ASSERT_EQ(::chmod(scratch_.Native(R("locked")).c_str(), 0), 0);
    runHost_.offlineDelete = true;
    std::vector<CloudNode> list = {Folder("\\locked"), Node("\\locked\\a.txt", "abc", kCloudTime, 1)};
    auto run = MakeRun();
    run->CompareCloud(list);
    run->ApplyCloudDeletions(db_.GetVersion());
    ::chmod(scratch_.Native(R("locked")).c_str(), 0755);

    EXPECT_TRUE(runHost_.downloads.empty());
    EXPECT_TRUE(lists_.deletedFiles.empty());
    EXPECT_EQ(Read("locked/a.txt"), "abc");
    EXPECT_TRUE(RowOf("\\locked\\gone.txt"));
}

// The engine's compare reads the cloud tree's own nodes: they stay as they are (the tree is
// saved as its snapshot), while the row saved and the download queued carry the attribute
// word reduced to read-only, hidden, system and directory.
TEST_F(CompareRunTest, NodesReadInPlaceStayUnchanged) {
    CloudNode folder = Folder("\\t");
    folder.attribute = 0x10 | 0x20 | 0x800;
    CloudNode file = Node("\\t\\a.txt", "abc", kCloudTime, 3);
    // Of this word the queued download must keep 0x1 alone, as the saved folder row keeps 0x10 of
    // the one above.
    file.attribute = 0x1 | 0x20 | 0x2000;
    const std::vector<PackedNode> packed = {PackedNode(folder), PackedNode(file)};
    // Passes pointers to the nodes, so packed must outlive the call, and its records are unpacked
    // afterwards to see whether the run changed them.
    MakeRun()->CompareCloud(std::vector<const PackedNode*>{&packed[0], &packed[1]}, false);
    const std::vector<CloudNode> tree = {packed[0].Unpack(), packed[1].Unpack()};

    EXPECT_TRUE(fs::is_directory(scratch_.Native(R("t"))));
    const auto row = RowOf("\\t");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->attribute, 0x10u);
    ASSERT_EQ(runHost_.downloads.size(), 1u);
    EXPECT_EQ(runHost_.downloads[0].attribute, 0x1u);
    EXPECT_EQ(runHost_.downloads[0].direction, 1);
    // The download is queued with the tree's own record, not a copy of it.
    EXPECT_TRUE(runHost_.queuedNodes[0].SharesWith(packed[1]));
    for (size_t i = 0; i < tree.size(); ++i) {
        const CloudNode& before = i == 0 ? folder : file;
        EXPECT_EQ(tree[i].path, before.path);
        EXPECT_EQ(tree[i].attribute, before.attribute);
        // The queued copy has direction 1, so a 0 here shows that the mark did not reach the
        // tree's record.
        EXPECT_EQ(tree[i].direction, 0);
        EXPECT_EQ(tree[i].fileHash, before.fileHash);
    }
}

}  // namespace
