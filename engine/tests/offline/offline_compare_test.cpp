// The offline compare and the offline deletion pass against real files in a scratch folder
// and a real local database: what changed while the client was away becomes queued changes,
// statuses and progress entries; deletions are queued only for what is certainly gone and
// not protected.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "engine/changes/change_queue.h"
#include "engine/conflict/conflict.h"
#include "engine/db/sync_db.h"
#include "engine/download/local_files.h"
#include "engine/offline/local_scan.h"
#include "engine/offline/offline_compare.h"
#include "engine/records/file_sync_status.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "foundation/log/log_file.h"
#include "platform/files/files.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Base modification time for files and rows alike; tests add small offsets to it to make the two
// differ.
constexpr uint32_t kTime = 1700000000u;

// Takes the place of both interfaces that ConflictResolver reports to: conflict reasons are
// collected, error reports dropped.
class NoHost : public IErrorReports, public IConflictStats {
public:
    void AddConflict(const WString&, const std::string& reason) override { reasons.push_back(reason); }
    void ReportError(const ErrorReport&) override {}
    std::vector<std::string> reasons;
};

// Wires a real compare to a real database, status cache, queue and log, and acts itself as the
// compare's host and engine state. Callbacks therefore land in the fixture's own members, where a
// test can read them after the run or set them beforehand to steer it.
class OfflineFixture : public ::testing::Test, public IOfflineCompareHost, public IEngineState {
protected:
    void SetUp() override {
        // The synced tree and the account data are sibling folders, and the log lies beside them,
        // so the scan of the sync folder never meets the database, the list files or the log.
        fs::create_directories(scratch_.Native("sync"));
        fs::create_directories(scratch_.Native("acct"));
        root_ = scratch_.Wide("sync");
        LogFileOptions options;
        const WString logPath = scratch_.Wide("engine.log");
        options.path = logPath.c_str();
        ASSERT_TRUE(log_.Open(options));
        ASSERT_EQ(db_.Open(scratch_.Wide("acct/filecache.db")), 1);
        status_.SetRoot(root_.c_str());
        intake_ = std::make_unique<ChangeIntake>(queue_, inbox_, status_, nullptr);
        intake_->SetSyncRoot(root_);
        selective_.SetFiles(scratch_.Wide("acct/notsyncdir.dat"), scratch_.Wide("acct/notofflinedel.dat"),
                            scratch_.Wide("acct/IgnoreFilePath.txt"));
        // The resolver is the real one working on the same root and database, so a conflict in a
        // test really renames the item on disk.
        files_ = std::make_unique<LocalFiles>(root_);
        conflicts_ = std::make_unique<ConflictResolver>(*files_, db_, host_, host_);
        compare_ =
            std::make_unique<OfflineCompare>(db_, status_, queue_, *intake_, selective_, &log_, this, this);
        compare_->SetSyncRoot(root_);
    }

    int32_t State() const override { return kStateCheckOffline; }
    bool IsStopEvent() const override { return stop_; }
    bool IsIgnoredExtension(const WString& p) override { return EndsWithNoCase(p, u".skipme"); }
    void NotifyFileTooBig(const WString& p, int64_t size) override { tooBig_[WideToUtf8(p)] = size; }
    // The call is recorded before the outcome is chosen, so a forced failure is counted too.
    // Returning 0 stands for a rename that did not happen, and the disk stays untouched in that
    // case.
    int BackupConflict(const WString& p, const std::string& reason) override {
        conflictCalls_.push_back(WideToUtf8(p) + "|" + reason);
        return failConflict_ ? 0 : conflicts_->BackupConflict(p, reason);
    }
    // Recorded as "<path>|<type>|<size>"; the five-byte size.txt, for example, ends in "|3|5".
    void AddTaskToList(const TaskItem& t, int type) override {
        tasks_.push_back(WideToUtf8(t.node.path) + "|" + std::to_string(type) + "|" +
                         std::to_string(t.node.size));
    }
    void SendSpeedSnapshot() override { ++snapshots_; }
    std::vector<WString> DownloadPaths() override { return downloads_; }

    std::string Path(const std::string& rel) const { return scratch_.Native("sync/" + rel); }
    WString Local(const std::string& rel) const { return scratch_.Wide("sync/" + rel); }

    // The time is set after the write, because writing would move it to the present.
    void File(const std::string& rel, const std::string& bytes, uint32_t mtime = kTime) {
        scratch_.WriteFile("sync/" + rel, bytes);
        SetTime(rel, mtime);
    }
    void Folder(const std::string& rel) { fs::create_directories(Path(rel)); }
    void SetTime(const std::string& rel, uint32_t mtime) {
        // The first element is the access time, the second the modification time. The no-follow
        // flag makes the call act on a link itself and not on its target.
        struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
    }
    // Saves the state of the last sync, as the database would hold it. The name is what follows
    // the last backslash, so "\dir\inner.txt" gives "inner.txt". A failed assertion here ends only
    // this helper, not the test that called it.
    void Row(const std::u16string& nodePath, int64_t size, uint32_t mtime, bool folder = false) {
        CloudNode n;
        n.path = nodePath;
        n.name = nodePath.substr(nodePath.rfind(u'\\') + 1);
        n.size = size;
        n.mtime = mtime;
        n.ctime = mtime;
        n.type = folder ? 1 : 0;
        n.version = 1;
        ASSERT_TRUE(db_.SaveEntry(n));
    }
    // Queued items as "<kind>|<node path>|<folder flag>", in queue order.
    std::vector<std::string> Queued() const {
        // In these tests kind 1 is a new or changed item to upload and kind 3 a deletion, so
        // "1|\newdir|1" is a new folder.
        std::vector<std::string> out;
        for (const ChangeItem& item : queue_.Items())
            out.push_back(std::to_string(item.kind) + "|" + WideToUtf8(item.node.Path()) + "|" +
                          std::to_string(item.node.type));
        return out;
    }
    bool IsQueued(const std::string& entry) const {
        const auto q = Queued();
        return std::find(q.begin(), q.end(), entry) != q.end();
    }
    int32_t Status(const std::string& rel) { return status_.GetFileStatus(Local(rel)); }
    // The log is UTF-16 with the low byte first, so the bytes 41 00 become "A". Reading starts at
    // byte 2, past the mark at the front, and a lone last byte is dropped. The file is read while
    // log_ still has it open.
    std::string LogText() {
        std::ifstream in(scratch_.Native("engine.log"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::u16string wide;
        // Going through uint8_t keeps bytes from 0x80 up from being sign-extended and spoiling the
        // other half of the unit.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint8_t>(bytes[i + 1]) << 8));
        return WideToUtf8(wide);
    }

    // Members are destroyed in reverse order, so the order here matters: compare_ goes before the
    // objects it was built from, and the scratch folder goes last, after the database and the log
    // that live in it.
    ScratchFolder scratch_;
    WString root_;
    CLogFile log_;
    CSyncDB db_;
    CFileStatusCache status_;
    ChangeQueue queue_;
    FileEventInbox inbox_;
    std::unique_ptr<ChangeIntake> intake_;
    SelectiveSyncHolder selective_;
    NoHost host_;
    std::unique_ptr<LocalFiles> files_;
    std::unique_ptr<ConflictResolver> conflicts_;
    std::unique_ptr<OfflineCompare> compare_;
    // Answer of IsStopEvent; a test sets it before the run.
    bool stop_ = false;
    // Makes BackupConflict return 0 without calling the resolver.
    bool failConflict_ = false;
    int snapshots_ = 0;
    std::map<std::string, int64_t> tooBig_;
    std::vector<std::string> conflictCalls_;
    std::vector<std::string> tasks_;
    std::vector<WString> downloads_;
};

// One sync folder holding every situation at once, compared with its rows.
TEST_F(OfflineFixture, TableOfOfflineChanges) {
    // The situations do not touch each other's paths, so a single run can be checked row by row
    // and then by the totals.
    File("new.txt", "abc");  // no row
    File("size.txt", "12345");
    Row(u"\\size.txt", 4, kTime);
    File("time.txt", "xy", kTime + 5);
    Row(u"\\time.txt", 2, kTime);
    File("same.txt", "xy");
    Row(u"\\same.txt", 2, kTime);
    File("Case.TXT", "xy");
    Row(u"\\case.txt", 2, kTime);  // rows ignore letter case
    Folder("dir");
    // The row's time differs from the folder's on disk, yet the folder must not be queued: a time
    // difference counts for files only.
    Row(u"\\dir", 0, kTime - 100, true);
    File("dir/inner.txt", "q");
    Row(u"\\dir\\inner.txt", 1, kTime);
    // Neither the folder nor its file has a row, so both are expected in the queue, each as its
    // own item.
    Folder("newdir");
    File("newdir/a.txt", "a");
    Row(u"\\gone.txt", 3, kTime);  // deleted: the cloud compare's business
    File("renamed-new.txt", "r");
    Row(u"\\renamed-old.txt", 1, kTime);  // rename = delete + add
    File("~$report.docx", "lock");
    File("ext.skipme", "e");
    File("big.bin", std::string(11, 'b'));
    File("max.bin", std::string(10, 'm'));
    Folder("excluded");
    File("excluded/x.txt", "x");
    // Excluding the folder must also cover what is in it: both it and x.txt are expected with
    // status ignore.
    selective_.AddNotSynced(u"\\excluded");
    // The limit is inclusive: max.bin with 10 bytes is still queued, big.bin with 11 is reported
    // as too big and ignored.
    compare_->SetMaxFileSize(10);

    compare_->RunCompareOffline();

    // The path is relative with forward slashes, and the folder flag is the last part of the queue
    // text.
    struct Expect {
        std::string rel;
        bool queued;
        int32_t folder;
        int32_t status;
    };
    // Not being queued does not settle the status: an unchanged file and one with an ignored
    // extension stay unknown, while the lock file, the oversized file and the excluded folder
    // become ignore.
    const Expect table[] = {
        {"new.txt", true, 0, kFileStatusUp},
        {"size.txt", true, 0, kFileStatusUp},
        {"time.txt", true, 0, kFileStatusUp},
        {"same.txt", false, 0, kFileStatusUnknown},
        {"Case.TXT", false, 0, kFileStatusUnknown},
        {"dir", false, 1, kFileStatusUnknown},
        {"dir/inner.txt", false, 0, kFileStatusUnknown},
        {"newdir", true, 1, kFileStatusUp},
        {"newdir/a.txt", true, 0, kFileStatusUp},
        {"renamed-new.txt", true, 0, kFileStatusUp},
        {"~$report.docx", false, 0, kFileStatusIgnore},
        {"ext.skipme", false, 0, kFileStatusUnknown},
        {"big.bin", false, 0, kFileStatusIgnore},
        {"max.bin", true, 0, kFileStatusUp},
        {"excluded", false, 1, kFileStatusIgnore},
        {"excluded/x.txt", false, 0, kFileStatusIgnore},
    };
    for (const Expect& e : table) {
        // Turns "dir/inner.txt" into the node form "\dir\inner.txt", which the queue text uses.
        std::string node = "\\" + e.rel;
        std::replace(node.begin(), node.end(), '/', '\\');
        EXPECT_EQ(IsQueued("1|" + node + "|" + std::to_string(e.folder)), e.queued) << e.rel;
        EXPECT_EQ(Status(e.rel), e.status) << e.rel;
    }
    // The seven are new, size, time, newdir, newdir/a, renamed-new and max.bin. The exact count
    // also catches an item queued twice or one that the table does not name.
    EXPECT_EQ(queue_.size(), 7u);
    EXPECT_FALSE(IsQueued("3|\\gone.txt|0"));
    // The queued item carries the scanned entry.
    for (const ChangeItem& item : queue_.Items()) {
        // Drops the leading backslash so that the rest can be compared with the path on disk.
        std::string rel = WideToUtf8(item.node.Path().substr(1));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        EXPECT_EQ(WideToUtf8(item.LocalPath()), Path(rel));
        if (item.node.PathIs(u"\\size.txt")) {
            EXPECT_EQ(item.node.size, 5);
            EXPECT_EQ(item.node.mtime, kTime);
            EXPECT_EQ(WideToUtf8(item.LocalPath()), Path("size.txt"));
        }
    }
    // Progress entries for files only.
    EXPECT_EQ(tasks_.size(), 6u);
    EXPECT_NE(std::find(tasks_.begin(), tasks_.end(), Path("size.txt") + "|3|5"), tasks_.end());
    EXPECT_EQ(tooBig_.size(), 1u);
    EXPECT_EQ(tooBig_[Path("big.bin")], 11);
    const std::string log = LogText();
    EXPECT_NE(log.find("[CompareOffline] modify filesize: \\size.txt"), std::string::npos);
    // The local time comes first, the row's time second.
    EXPECT_NE(log.find("[CompareOffline] modify time: \\time.txt[1700000005/1700000000]"), std::string::npos);
    EXPECT_NE(log.find("[CompareOffline] ignore big file: \\big.bin"), std::string::npos);
    EXPECT_NE(log.find("[Queue:1] [new]"), std::string::npos);
    EXPECT_NE(log.find("[size] \\size.txt"), std::string::npos);
    EXPECT_NE(log.find("[time] \\time.txt"), std::string::npos);
    EXPECT_NE(log.find("[CompareOffline] finish,"), std::string::npos);

    CloudNode read;
    // ReadLocalEntry fills in only what the disk tells. This marker must survive both successful
    // calls, which is checked at the end.
    read.path = u"kept";
    ASSERT_TRUE(ReadLocalEntry(Local("size.txt"), read));
    EXPECT_EQ(read.size, 5);
    EXPECT_EQ(read.mtime, kTime);
    EXPECT_EQ(read.type, 0);
    // The same record is used again on purpose: the size of 5 left by the file must be reset to 0
    // for a folder.
    EXPECT_TRUE(ReadLocalEntry(Local("dir"), read));
    EXPECT_EQ(read.type, 1);
    EXPECT_EQ(read.size, 0);
    // A failed read must leave the caller's record as it was.
    CloudNode untouched;
    untouched.size = 42;
    EXPECT_FALSE(ReadLocalEntry(Local("missing"), untouched));
    EXPECT_EQ(untouched.size, 42);
    EXPECT_EQ(WideToUtf8(read.path), "kept");
}

// Times one second apart are equal only on a FAT32 sync folder.
TEST_F(OfflineFixture, CoarseTimesOnFat32) {
    struct Case {
        bool fat32;
        uint32_t delta;
        bool queued;
    };
    // FAT32 keeps write times in steps of two seconds, so a difference of 1 may be mere rounding
    // there, while 2 is a real change. Elsewhere a difference of 1 already counts.
    const Case cases[] = {{false, 1, true}, {true, 1, false}, {true, 2, true}, {false, 0, false}};
    for (const Case& c : cases) {
        // Without this an item queued by the case before would answer for the next one, as the
        // path is the same throughout.
        queue_.Clear();
        File("t.txt", "ab", kTime + c.delta);
        Row(u"\\t.txt", 2, kTime);
        compare_->SetFat32(c.fat32);
        compare_->RunCompareOffline();
        EXPECT_EQ(IsQueued("1|\\t.txt|0"), c.queued) << c.fat32 << " " << c.delta;
    }
}

// A folder where the row says file, and a file where the row says folder: the local item is
// renamed aside as a conflict and the path queued as new; a failed rename queues nothing.
TEST_F(OfflineFixture, FolderMeetsFile) {
    // The folder gets a child so that the test can tell a rename of the whole folder from a fresh
    // empty one.
    Folder("was-file");
    File("was-file/child.txt", "c");
    Row(u"\\was-file", 4, kTime);
    File("was-folder", "now a file");
    Row(u"\\was-folder", 0, kTime, true);

    compare_->RunCompareOffline();

    EXPECT_EQ(conflictCalls_.size(), 2u);
    for (const std::string& call : conflictCalls_) EXPECT_NE(call.find("|dir_vs_file"), std::string::npos);
    // The flag comes from the item found on disk, not from the row: the folder is queued with 1,
    // the file with 0.
    EXPECT_TRUE(IsQueued("1|\\was-file|1"));
    EXPECT_TRUE(IsQueued("1|\\was-folder|0"));
    // Nothing of the user's is gone: both items live on under their conflict names.
    EXPECT_FALSE(scratch_.Exists("sync/was-file"));
    EXPECT_FALSE(scratch_.Exists("sync/was-folder"));
    int copies = 0;
    for (const auto& e : fs::directory_iterator(Path(""))) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 is a "starts with" test; it finds the renamed item without fixing
        // the rest of its conflict name. Neither of the two prefixes begins the other, so no item
        // counts twice.
        if (name.rfind("was-file", 0) == 0) {
            EXPECT_EQ(scratch_.ReadFile("sync/" + name + "/child.txt"), "c");
            ++copies;
        }
        if (name.rfind("was-folder", 0) == 0) {
            EXPECT_EQ(scratch_.ReadFile("sync/" + name), "now a file");
            ++copies;
        }
    }
    EXPECT_EQ(copies, 2);
    EXPECT_NE(LogText().find("[CompareOffline] conflict: \\was-file"), std::string::npos);
}

TEST_F(OfflineFixture, FailedConflictRenameQueuesNothing) {
    File("x", "file");
    Row(u"\\x", 0, kTime, true);
    // The rename is refused before the resolver is reached, so the file must still be under its
    // own name with its content.
    failConflict_ = true;
    compare_->RunCompareOffline();
    EXPECT_EQ(conflictCalls_.size(), 1u);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(scratch_.ReadFile("sync/x"), "file");
}

// Names the engine cannot sync are left out with a log line and status ignore; links are
// never followed, the cache folder never listed.
TEST_F(OfflineFixture, IgnoredNamesAndLinks) {
    File("ok.txt", "o");
    File("bad:name.txt", "b");
    File("trailing.", "t");
    File("back\\slash.txt", "s");
    // Needs a file system that tells letter case apart. Only one of the two can be synced, as rows
    // ignore case; the upper-case "D" orders before "d", and Dup.txt is the one expected to stay.
    File("Dup.txt", "1");
    File("dup.txt", "2");
    // Expected neither among the entries nor in the report of ignored names: the cache folder is
    // passed over silently.
    File(".Veskcache/files/tmp.bin", "cache");
    Folder("real");
    File("real/in.txt", "i");
    // Following this link would lead back to the sync root and go round without end.
    fs::create_directory_symlink(Path(""), Path("real/loop"));  // a link to an ancestor
    fs::create_symlink(Path("ok.txt"), Path("link.txt"));

    std::vector<CloudNode> list;
    LocalScanReport report;
    ScanLocalTree(list, root_, root_, &report, &log_);
    std::vector<std::string> paths;
    for (const CloudNode& n : list) paths.push_back(WideToUtf8(n.path));
    // Sorted so that this check does not rest on the order of the scan.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"\\Dup.txt", "\\ok.txt", "\\real", "\\real\\in.txt"}));
    std::map<std::string, LocalScanSkip> ignored;
    for (const LocalScanIgnored& i : report.ignored) ignored[WideToUtf8(i.localPath)] = i.reason;
    // Two forbidden names, one without a node form, one case clash and two links make six; the
    // cache folder would be a seventh.
    EXPECT_EQ(ignored.size(), 6u);
    EXPECT_EQ(ignored[Path("bad:name.txt")], LocalScanSkip::ForbiddenName);
    EXPECT_EQ(ignored[Path("trailing.")], LocalScanSkip::ForbiddenName);
    EXPECT_EQ(ignored[Path("back\\slash.txt")], LocalScanSkip::NoNodeForm);
    EXPECT_EQ(ignored[Path("dup.txt")], LocalScanSkip::CaseClash);
    EXPECT_EQ(ignored[Path("real/loop")], LocalScanSkip::SymbolicLink);
    EXPECT_EQ(ignored[Path("link.txt")], LocalScanSkip::SymbolicLink);
    EXPECT_TRUE(report.unreadable.empty());

    compare_->RunCompareOffline();
    EXPECT_EQ(Status("bad:name.txt"), kFileStatusIgnore);
    EXPECT_EQ(Status("real/loop"), kFileStatusIgnore);
    EXPECT_EQ(Status("Dup.txt"), kFileStatusUp);
    // The same four entries that the scan listed: Dup.txt, ok.txt, real and real\in.txt. None of
    // them has a row.
    EXPECT_EQ(queue_.size(), 4u);
    const std::string log = LogText();
    EXPECT_NE(log.find("[LocalScan] ignore " + Path("real/loop") + ": symbolic link"), std::string::npos);
    EXPECT_NE(log.find("[LocalScan] ignore " + Path("bad:name.txt") + ": forbidden name"), std::string::npos);

    // The map form keys by the lower-cased relative path.
    CloudNodeMap map;
    ScanLocalTreeToMap(map, root_, root_);
    EXPECT_EQ(map.size(), 4u);
    // The key is lower case while the record keeps the spelling on disk. The size is checked first
    // because operator[] would quietly add a missing key.
    EXPECT_EQ(WideToUtf8(map[u"\\dup.txt"].path), "\\Dup.txt");
    EXPECT_EQ(map[u"\\real"].type, 1);
}

// The compact list holds, entry for entry and in the same order, what the node records hold,
// for names past U+FFFF and stored attributes too.
TEST_F(OfflineFixture, CompactListMatchesTheNodeRecords) {
    File("a.txt", "12345", kTime + 3);
    File("sub/\xf0\x9f\x98\x80 smile.txt", "x", kTime + 1);
    File("sub/deeper/z", "", kTime);
    File("sub/ro.txt", "ro");
    // The attributes are stored with the files on disk, so both forms of the scan have to read
    // them back from there.
    ASSERT_TRUE(SetFileAttributesW(Local("sub/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(Local("a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    std::vector<CloudNode> nodes;
    ScanLocalTree(nodes, root_, root_);
    LocalScanList list;
    ScanLocalTree(list, root_, root_);
    // Four files plus the folders sub and sub\deeper. The assertion protects the indexing below.
    ASSERT_EQ(list.size(), 6u);
    ASSERT_EQ(nodes.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const CloudNode& n = nodes[i];
        const std::string at = WideToUtf8(n.path);
        EXPECT_EQ(list.Path(i).ToWString(), n.path) << at;
        EXPECT_EQ(list.Name(i).ToWString(), n.name) << at;
        EXPECT_EQ(list.Size(i), n.size) << at;
        EXPECT_EQ(list.Mtime(i), n.mtime) << at;
        EXPECT_EQ(list.Ctime(i), n.ctime) << at;
        EXPECT_EQ(list.Attribute(i), n.attribute) << at;
        EXPECT_EQ(list.IsFolder(i) ? 1 : 0, n.type) << at;
        EXPECT_EQ(list.Node(i).path, n.path) << at;
    }
    // Fixed positions pin the order itself; comparing the two lists alone would also pass if both
    // were ordered wrongly in the same way.
    EXPECT_EQ(WideToUtf8(nodes[0].path), "\\a.txt");
    EXPECT_EQ(nodes[0].attribute, static_cast<uint32_t>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(nodes[0].size, 5);
    EXPECT_EQ(nodes[0].mtime, kTime + 3);
    EXPECT_EQ(WideToUtf8(nodes[1].path), "\\sub");
    EXPECT_EQ(WideToUtf8(nodes[2].path), "\\sub\\deeper");  // depth first
    EXPECT_EQ(WideToUtf8(nodes[3].path), "\\sub\\deeper\\z");
    EXPECT_EQ(WideToUtf8(nodes[4].path), "\\sub\\ro.txt");
    EXPECT_EQ(nodes[4].attribute, static_cast<uint32_t>(FILE_ATTRIBUTE_READONLY));
    // The first UTF-16 unit of this character is 0xD83D, well above "r" at 0x72, so it comes last
    // in its folder.
    EXPECT_EQ(nodes[5].name, u"\U0001F600 smile.txt");  // ordered after "ro.txt" in UTF-16
    ASSERT_TRUE(SetFileAttributesW(Local("sub/ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
}

// Entries and paths spread over many blocks of the list, one path longer than a block.
TEST(LocalScanListTest, EntriesAcrossBlocksKeepTheirPathsAndFields) {
    LocalScanList list;
    const WString longFolder = u"\\" + WString(20000, u'f');
    constexpr size_t kCount = 9000;
    for (size_t i = 0; i < kCount; ++i) {
        // The padding of 0 to 36 units varies the path lengths, so the entries do not fall at
        // regular places in the text storage.
        const WString name = u"n" + Utf8ToWide(std::to_string(i)) + WString(i % 37, u'x');
        // Shifting by 33 leaves the low 32 bits zero, so a size cut to 32 bits would read as 0:
        // entry 1 has 8589934592. Attribute and folder flag use different periods, 7 and 3, so
        // mixing them up shows.
        list.Append(i == 5000 ? WStringView(longFolder) : WStringView(u"\\d"), name,
                    static_cast<int64_t>(i) << 33, static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1),
                    static_cast<uint32_t>(i % 7), i % 3 == 0);
    }
    ASSERT_EQ(list.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
        const WString name = u"n" + Utf8ToWide(std::to_string(i)) + WString(i % 37, u'x');
        const WString path = (i == 5000 ? longFolder : WString(u"\\d")) + u"\\" + name;
        ASSERT_EQ(list.Path(i).ToWString(), path) << i;
        ASSERT_EQ(list.Name(i).ToWString(), name) << i;
        ASSERT_EQ(list.Size(i), static_cast<int64_t>(i) << 33) << i;
        ASSERT_EQ(list.Mtime(i), i) << i;
        ASSERT_EQ(list.Ctime(i), i + 1) << i;
        ASSERT_EQ(list.Attribute(i), i % 7) << i;
        ASSERT_EQ(list.IsFolder(i), i % 3 == 0) << i;
    }
    // 8999 leaves 2 when divided by 3, so by the rule of the loop above the last entry is a file.
    const CloudNode node = list.Node(8999);
    EXPECT_EQ(node.type, 0);
    EXPECT_EQ(node.name, list.Name(8999));
    // Released as a pass moves on (the long path's block among them), the entries not yet
    // passed read as before; a release behind the last point or past the end changes nothing.
    for (size_t i = 0; i < kCount; i += 613) {
        list.ReleaseBefore(i);
        list.ReleaseBefore(i / 2);
        // Reads the first entry kept, the one after it, one 1023 further on and the last. The min
        // keeps the third inside the list: from 8582 it would be 9605 and becomes 8999.
        for (size_t j : {i, i + 1, std::min(i + 1023, kCount - 1), kCount - 1}) {
            if (j >= kCount) continue;
            const WString name = u"n" + Utf8ToWide(std::to_string(j)) + WString(j % 37, u'x');
            ASSERT_EQ(list.Path(j).ToWString(), (j == 5000 ? longFolder : WString(u"\\d")) + u"\\" + name)
                << i;
            ASSERT_EQ(list.Mtime(j), j) << i;
        }
    }
    // A release at the full count must not drop the last entry, nor may it change the size.
    list.ReleaseBefore(kCount);
    EXPECT_EQ(list.Node(kCount - 1).name, list.Name(kCount - 1));
    EXPECT_EQ(list.size(), kCount);
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST_F(OfflineFixture, UnreadableFolderIsReportedNotEmpty) {
    // The super-user can read the folder whatever its mode, so it would never turn up as
    // unreadable.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for the super-user";
    File("locked/f.txt", "f");
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0), 0);
    std::vector<CloudNode> list;
    LocalScanReport report;
    ScanLocalTree(list, root_, root_, &report, &log_);
    ::chmod(Path("locked").c_str(), 0755);
    // Such a folder must be told apart from an empty one; otherwise its files would look deleted.
    // The assertion also guards the index used next.
    ASSERT_EQ(report.unreadable.size(), 1u);
    EXPECT_EQ(WideToUtf8(report.unreadable[0].localPath), Path("locked"));
    EXPECT_TRUE(report.IsBelowUnreadable(Local("locked/f.txt")));
    // "lockedx" begins with "locked" but is a sibling, so a plain prefix test without the
    // separator would get this wrong.
    EXPECT_FALSE(report.IsBelowUnreadable(Local("lockedx")));
}

TEST_F(OfflineFixture, StopEventEndsTheCompare) {
    File("a.txt", "a");
    File("b.txt", "b");
    // Set before the run, so the compare has to stop before it queues an entry or sets a status.
    stop_ = true;
    compare_->RunCompareOffline();
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(Status("a.txt"), kFileStatusUnknown);
}

TEST_F(OfflineFixture, SnapshotEveryHundredQueuedEntries) {
    for (int i = 0; i < 250; ++i) File("f" + std::to_string(i), "x");
    compare_->RunCompareOffline();
    EXPECT_EQ(queue_.size(), 250u);
    // Snapshots are due at 100 and 200 queued entries; the remaining 50 bring none.
    EXPECT_EQ(snapshots_, 2);
}

// A large sync folder reads all rows at once; the answers must be those of single lookups,
// also for names whose letter case differs beyond A-Z.
TEST_F(OfflineFixture, LargeFolderComparesLikeSingleLookups) {
    db_.BeginTransaction();
    for (int i = 0; i < 2100; ++i) {
        File("many/f" + std::to_string(i), "xy");
        // Files are named f0, f1 and so on, the rows F0, F1, so each match depends on ignoring
        // case. Only row 7 has another size, 3 against 2 bytes on disk, and only that file may be
        // queued.
        Row(u"\\many\\F" + Utf8ToWide(std::to_string(i)), i == 7 ? 3 : 2, kTime);
    }
    Row(u"\\many", 0, kTime, true);
    File("many/\xc3\xa4.txt", "xy");  // "ä.txt" on disk, "Ä.txt" in the row
    Row(u"\\many\\\u00c4.txt", 2, kTime);
    File("many/new.txt", "n");
    // A time that differs is logged with the row's own time; a folder where the row is a file
    // is a conflict, queued as new once the host has renamed the way free.
    File("many/time.txt", "xy", kTime + 5);
    Row(u"\\many\\time.txt", 2, kTime);
    Folder("many/was-file");
    Row(u"\\many\\was-file", 4, kTime);
    db_.CommitTransaction();
    compare_->RunCompareOffline();
    // Four items, in scan order. A lookup that folded only A-Z would miss the umlaut row and queue
    // that file as a fifth.
    EXPECT_EQ(Queued(), (std::vector<std::string>{"1|\\many\\f7|0", "1|\\many\\new.txt|0",
                                                  "1|\\many\\time.txt|0", "1|\\many\\was-file|1"}));
    const std::string log = LogText();
    EXPECT_NE(log.find("[CompareOffline] modify time: \\many\\time.txt[1700000005/1700000000]"),
              std::string::npos);
    EXPECT_NE(log.find("[CompareOffline] conflict: \\many\\was-file"), std::string::npos);
}

// ---- Offline deletions ----

TEST_F(OfflineFixture, DeletionsKeepOnlyTopmostAndHonourRestores) {
    Folder("B");
    // A\Sub lies below A and C is listed twice, so two of the four folders add nothing. Both files
    // under A go with A, which leaves A, C and z.txt.
    compare_->Lists().deletedFolders = {Local("A"), Local("A/Sub"), Local("C"), Local("C")};
    compare_->Lists().deletedFiles = {Local("A/x.txt"), Local("A/Sub/y.txt"), Local("z.txt")};
    EXPECT_EQ(compare_->ApplyOfflineDeletes(), 3);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"3|\\A|0", "3|\\C|0", "3|\\z.txt|0"}));
    EXPECT_TRUE(compare_->Lists().deletedFolders.empty());
    // The log counts the entries as given, 4 folders and 3 files, next to the 3 deletions that
    // came of them.
    EXPECT_NE(LogText().find("[Offline Del]Dir:4,file:3,ret=3,time:"), std::string::npos);

    // A re-created folder below \A keeps \A (status synced); only its deleted file goes.
    queue_.Clear();
    // A restored path keeps the folders above it. As A itself is no longer deleted, its deletion
    // does not cover A\x.txt any more, and the file must be queued by itself.
    compare_->Lists().restorePaths = {Local("A/Keep")};
    compare_->Lists().deletedFolders = {Local("A")};
    compare_->Lists().deletedFiles = {Local("A/x.txt")};
    EXPECT_EQ(compare_->ApplyOfflineDeletes(), 1);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"3|\\A\\x.txt|0"}));
    EXPECT_EQ(Status("A"), kFileStatusSynced);

    // A download on the list below a deleted folder keeps it too.
    queue_.Clear();
    // The folder will be needed for the file on its way; deleting it in the cloud would take that
    // file with it.
    downloads_ = {Local("D/new.txt")};
    compare_->Lists().deletedFolders = {Local("D")};
    EXPECT_EQ(compare_->ApplyOfflineDeletes(), 0);
    EXPECT_TRUE(queue_.empty());
}

TEST_F(OfflineFixture, DeletionsSkipWhatExistsOrCannotBeTold) {
    Folder("back");  // exists again
    File("file-now", "x");
    fs::create_symlink(Path("nowhere"), Path("dangling"));  // a dangling link is still there
    // A link to itself makes looking up anything below it fail with a loop error, not with "does
    // not exist". That is no proof of deletion, so nothing may be queued for it.
    fs::create_symlink(Path("cycle"), Path("cycle"));       // "cycle/x" cannot be told
    compare_->Lists().deletedFolders = {Local("back"), Local("cycle/x")};
    // For the last path the parent folder is missing too, which does prove the file gone; it is
    // the only one of the five to be queued.
    compare_->Lists().deletedFiles = {Local("file-now"), Local("dangling"), Local("file-under/missing")};
    EXPECT_EQ(compare_->ApplyOfflineDeletes(), 1);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"3|\\file-under\\missing|0"}));
    const std::string log = LogText();
    EXPECT_NE(log.find("[Offline Del] Dir Exists " + Path("back") + "!"), std::string::npos);
    EXPECT_NE(log.find("cannot tell whether " + Path("cycle/x")), std::string::npos);
}

// Folders taken back into syncing ("notofflinedel.dat") and folders left out of syncing are
// never deleted in the cloud, nor the folders that hold them.
TEST_F(OfflineFixture, ProtectedAndExcludedPathsAreNotDeleted) {
    // Adding and then removing the exclusion is what makes the folder protected; a folder never
    // excluded has no such mark.
    selective_.AddNotSynced(u"\\P");
    selective_.RemoveNotSynced(u"\\P");  // taken back: protected
    // Only the subfolder is excluded, but deleting Q in the cloud would take Q\Out with it, so Q
    // must stay as well.
    selective_.AddNotSynced(u"\\Q\\Out");
    ASSERT_FALSE(selective_.IsProtectedFree(u"\\P"));
    compare_->Lists().deletedFolders = {Local("P"), Local("Holder"), Local("Q"), Local("Free")};
    // P\a.txt shares the protection of its folder. Q\b.txt lies beside the excluded folder, not in
    // it, and Q is not deleted as a whole, so this file is queued alone.
    compare_->Lists().deletedFiles = {Local("P/a.txt"), Local("Q/b.txt")};
    // Protects a subfolder, which has to keep Holder too. It may come after the lists are filled,
    // since these are worked through only in ApplyOfflineDeletes.
    selective_.AddNotSynced(u"\\Holder\\P2");
    selective_.RemoveNotSynced(u"\\Holder\\P2");
    EXPECT_EQ(compare_->ApplyOfflineDeletes(), 2);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"3|\\Free|0", "3|\\Q\\b.txt|0"}));
    EXPECT_EQ(Status("P"), kFileStatusSynced);
    EXPECT_EQ(Status("Holder"), kFileStatusSynced);
}

TEST_F(OfflineFixture, MissingRootQueuesNothingAndKeepsLists) {
    compare_->Lists().deletedFolders = {Local("A")};
    // With the root gone, as with an unmounted disk, each path below it looks deleted; acting on
    // that would empty the cloud.
    fs::remove_all(Path(""));
    EXPECT_EQ(compare_->ApplyOfflineDeletes(), 0);
    EXPECT_TRUE(queue_.empty());
    // The list is kept, unlike after a completed pass, so a later call can still work through it
    // once the root is back.
    EXPECT_EQ(compare_->Lists().deletedFolders.size(), 1u);
    EXPECT_NE(LogText().find("Root Path NotExists!"), std::string::npos);
}

}  // namespace
