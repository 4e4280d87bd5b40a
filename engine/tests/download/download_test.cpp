#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/download/download_list.h"
#include "engine/download/download_pump.h"
#include "engine/nodes/packed_tree.h"
#include "engine/tests/conflict/conflict_fixture.h"
#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "platform/files/files.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/sync_file.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/replies.h"

namespace {

// Records what reaches the task lists: the names listed and the names whose downloads ended.
class ListingTransferHost : public ITransferHost {
public:
    void AddTaskToList(const TaskItem& entry, int32_t event) override {
        if (event == kTaskDownloadCreated) listed.push_back(WideToUtf8(entry.node.name));
        if (event == kTaskDownloadEnded) ended.push_back(WideToUtf8(entry.node.name));
        if (event == kTaskDownloadCreated) listedDirections.push_back(entry.node.direction);
    }
    void OnTransferFinished(CSyncFile*, int32_t, int32_t, const WString&) override {}
    std::vector<std::string> listed, ended;
    std::vector<int32_t> listedDirections;
};

// Every field of a node, to compare two whole.
auto Fields(const CloudNode& n) {
    return std::tie(n.path, n.size, n.ctime, n.mtime, n.attribute, n.version, n.fileHash, n.name, n.type,
                    n.direction, n.nid, n.pid, n.eid, n.zid, n.nv, n.metaRefused, n.status, n.isShare, n.kind,
                    n.shareZid, n.owner, n.shareName, n.trailing);
}

class RecordingPumpHost : public IDownloadPumpHost,
                          public IEngineState,
                          public IErrorReports,
                          public IDownloadStats,
                          public IFinishedDownloads,
                          public IPlacementRecords,
                          public IFileStatuses {
public:
    bool IsRunning() override { return running; }
    int32_t State() const override { return kStateCheckCloud; }
    bool IsStopEvent() const override { return stop; }
    void SendSpeedSnapshotIfDue() override {}
    void StartDownload(CSyncFile* task) override {
        started.push_back(WideToUtf8(task->GetNode().path));
        task->SetState(1);
        if (task->GetNode().path.find(u"refused") == WString::npos) return;
        // As a task the service refuses at once: it ends during its start, and its end runs
        // the pump again.
        ASSERT_TRUE(list->TakeRunning(task));
        delete task;
        pump->Pump(*list);
    }
    void AddDownloadDone(uint64_t, uint64_t, bool) override { ++samples; }
    void AddFinishedDownload(const WString&, const CloudNode&) override { ++progress; }
    bool NotePlacement(const CloudNode& node) override {
        placed.push_back(WideToUtf8(node.path));
        return true;
    }
    void SavePlacedEntry(const CloudNode& node) override { saved.push_back(WideToUtf8(node.path)); }
    void SetFileStatus(const WString& path, int32_t status, int32_t) override {
        statuses[WideToUtf8(path)] = status;
    }
    void ReportError(const ErrorReport& r) override { errors.push_back(r.kind); }
    bool HasCurrentError() override { return currentError; }
    void EnterCheckOffline() override { ++checkOffline; }

    bool running = true, stop = false, currentError = false;
    int32_t maxRequests = 5, busy = -1, downloaded = 0;
    std::atomic<int32_t> extra{0};
    int samples = 0, progress = 0, checkOffline = 0;
    std::list<CSyncFile*> uploads;  // only its emptiness counts
    std::vector<std::string> started, saved, placed;
    std::map<std::string, int32_t> statuses;
    std::vector<int32_t> errors;
    DownloadList* list = nullptr;
    DownloadPump* pump = nullptr;
};

// The transfer questions of real download tasks; their flushes are only recorded.
class FlushLaterEnv : public ITransferEnv {
public:
    bool IsStopEvent() override { return false; }
    void NotifyFileError(int32_t, const WString&, int32_t, const WString&) override {}
    int RunningTasks(int32_t) override { return 1; }
    void AddUploadBytes(uint64_t) override {}
    void OnHashProgress() override {}
    void AddAlreadyStored(uint64_t) override {}
    void ReportError(const ErrorReport&) override {}
    bool ResolveDownloadConflict(const WString&, const CloudNode&) override { return true; }
    void NotePlacement(const CloudNode&) override {}
    bool FlushLater(const WString&, std::function<void(bool)> flushed) override {
        flushes.push_back(std::move(flushed));
        return true;
    }
    std::vector<std::function<void(bool)>> flushes;
};

class DownloadPumpTest : public ConflictFixture {
protected:
    void SetUp() override {
        ConflictFixture::SetUp();
        host_pump_.list = &list_;
        host_pump_.pump = &pump_;
    }
    void TearDown() override {
        list_.Clear();
        ConflictFixture::TearDown();
    }
    // Queues the node's download as the compare does.
    void Add(const CloudNode& node) {
        list_.Queue(node, files_.MakeLocalPath(node.path), files_.GetSyncRoot());
    }
    // Queues it and makes its task at once (as a task already under way, or marked first).
    CSyncFile* AddTask(const CloudNode& node, bool priority = false) {
        Add(node);
        CSyncFile* task = list_.MakeTask(list_.LastQueued());
        task->SetPriority(priority);
        return task;
    }
    // The node paths of the tasks, then of the records.
    std::vector<std::string> Left() const {
        std::vector<std::string> out;
        for (const CSyncFile* t : list_.Running()) out.push_back(WideToUtf8(t->GetNode().path));
        for (auto at = list_.FirstQueued(); at != list_.End(); at = list_.NextQueued(at))
            out.push_back(WideToUtf8(list_.QueuedNode(at).Path().ToWString()));
        return out;
    }
    std::vector<std::string> Tasks() const {
        std::vector<std::string> out;
        for (const CSyncFile* t : list_.Running()) out.push_back(WideToUtf8(t->GetNode().path));
        return out;
    }

    ListingTransferHost transferHost_;
    RecordingPumpHost host_pump_;
    DownloadPump pump_{files_,
                       resolver_,
                       {host_pump_.maxRequests, host_pump_.extra, host_pump_, host_pump_, host_pump_,
                        host_pump_, host_pump_.downloaded, host_pump_.uploads, host_pump_.busy},
                       host_pump_,
                       host_pump_,
                       host_pump_};
    // With it the tasks are real download tasks.
    ITransferEnv* downloadEnv_ = nullptr;
    BlockMap blocks_;
    DownloadList list_{
        transferHost_, [this](QueuedDownload&& d) -> CSyncFile* {
            if (downloadEnv_)
                return new CSyncDownloadFile(transferHost_, *downloadEnv_, blocks_, std::move(d.node),
                                             files_.GetSyncRoot(), d.localPath, true);
            return new CSyncFile(transferHost_, std::move(d.node), kTransferDownload, d.localPath, true);
        }};
};

using List = std::vector<std::string>;
std::string Copy(const std::string& stem, const std::string& ext) {
    return stem + kMarker + ext;
}

TEST_F(DownloadPumpTest, APriorityTaskGoesAlone) {
    Add(FileNode("\\n1", "one"));
    AddTask(FileNode("\\p", "prio"), true);
    Add(FileNode("\\n2", "two"));
    EXPECT_EQ(pump_.Pump(list_), 3);  // the normal idle tasks count as busy meanwhile
    EXPECT_EQ(host_pump_.started, (List{"\\p"}));
    // A download that goes to the network notes its placement when its file is complete.
    EXPECT_TRUE(host_pump_.placed.empty());
    EXPECT_EQ(host_pump_.busy, 3);
    EXPECT_EQ(host_pump_.checkOffline, 0);
}

TEST_F(DownloadPumpTest, TheBusyLimitHoldsBackLaterTasksEvenEmptyOnes) {
    host_pump_.maxRequests = 1;
    host_pump_.extra = 1;
    AddTask(FileNode("\\running", "r"))->SetState(2);
    Add(FileNode("\\a.bin", "aaa"));
    Add(FileNode("\\empty.txt", ""));
    Add(FileNode("\\b.bin", "bbb"));
    EXPECT_EQ(pump_.Pump(list_), 2);
    EXPECT_EQ(host_pump_.started, (List{"\\a.bin"}));
    EXPECT_EQ(Left(), (List{"\\running", "\\a.bin", "\\empty.txt", "\\b.bin"}));
    EXPECT_FALSE(Exists("empty.txt"));

    // The next run, after the first two ended, gets to them.
    for (int i = 0; i < 2; ++i) {
        CSyncFile* done = list_.Running().front();
        ASSERT_TRUE(list_.TakeRunning(done));
        delete done;
    }
    EXPECT_EQ(pump_.Pump(list_), 1);
    EXPECT_EQ(host_pump_.started, (List{"\\a.bin", "\\b.bin"}));
    EXPECT_EQ(Read("empty.txt"), "");
    EXPECT_EQ(host_pump_.saved, (List{"\\empty.txt"}));
    EXPECT_EQ(host_pump_.statuses[WideToUtf8(Local("empty.txt"))], kStatusSynced);
    EXPECT_EQ(host_pump_.downloaded, 1);
}

TEST_F(DownloadPumpTest, AnEmptyCloudFileNeverTruncatesALocalChange) {
    Write("doc.txt", "typed locally", 1700000500);
    Add(FileNode("\\doc.txt", "", 1710000000));
    EXPECT_EQ(pump_.Pump(list_), 0);
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(Read("doc.txt"), "");
    EXPECT_EQ(Read(Copy("doc", ".txt")), "typed locally");
    EXPECT_EQ(host_pump_.downloaded, 1);  // the path was free once the change went aside
    EXPECT_EQ(host_.conflicts.size(), 1u);
    EXPECT_EQ(host_pump_.checkOffline, 1);

    // When the change cannot be kept aside (held open), nothing is written.
    Write("held.txt", "open in an editor", 1700000500);
    HANDLE held = CreateFileW(Local("held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Add(FileNode("\\held.txt", ""));
    pump_.Pump(list_);
    CloseHandle(held);
    EXPECT_EQ(Read("held.txt"), "open in an editor");
    EXPECT_EQ(host_pump_.statuses[WideToUtf8(Local("held.txt"))], kStatusFailed);
    EXPECT_EQ(host_pump_.saved, (List{"\\doc.txt"}));
}

TEST_F(DownloadPumpTest, SameLocalContentOnlyGetsTheNodesTimes) {
    Write("same.bin", "identical", 1700000000);
    Add(FileNode("\\same.bin", "identical", 1710000000));
    EXPECT_EQ(pump_.Pump(list_), 0);
    EXPECT_TRUE(host_pump_.started.empty());
    EXPECT_EQ(Mtime("same.bin"), 1710000000);
    EXPECT_EQ(host_pump_.saved, (List{"\\same.bin"}));
    EXPECT_NE(EngineScratch::EngineLogText().find("local file same"), std::string::npos);
}

TEST_F(DownloadPumpTest, CoarseTimesTakeOneSecondAsEqual) {
    files_.SetCoarseTimes(true);
    Write("fat.bin", "identical", 1700000000);
    const CloudNode node = FileNode("\\fat.bin", "identical", 1710000000);
    ASSERT_TRUE(files_.SetFileTimes(Local("fat.bin"), node.ctime, node.mtime + 1));
    Add(node);
    EXPECT_EQ(pump_.Pump(list_), 0);
    EXPECT_EQ(Mtime("fat.bin"), 1710000001);  // left as it was: equal on such a volume
    EXPECT_EQ(host_pump_.saved, (List{"\\fat.bin"}));

    EXPECT_TRUE(files_.TimesEqual(100, 101));
    EXPECT_TRUE(files_.TimesEqual(101, 100));
    EXPECT_FALSE(files_.TimesEqual(100, 102));
    files_.SetCoarseTimes(false);
    EXPECT_FALSE(files_.TimesEqual(100, 101));
}

TEST_F(DownloadPumpTest, SameHashCopyThenDownloadWhenNoneFits) {
    Write("have.bin", "shared content", 1700000000);
    SaveRow("\\have.bin", "shared content", 1700000000);
    Add(FileNode("\\copy.bin", "shared content", 1710000000));
    Add(FileNode("\\other.bin", "other content"));
    EXPECT_EQ(pump_.Pump(list_), 1);
    EXPECT_EQ(Read("copy.bin"), "shared content");
    EXPECT_EQ(host_pump_.started, (List{"\\other.bin"}));
    EXPECT_EQ(host_pump_.downloaded, 1);
    EXPECT_EQ(host_pump_.statuses[WideToUtf8(Local("copy.bin"))], kStatusSynced);
    EXPECT_EQ(Left(), (List{"\\other.bin"}));
    EXPECT_EQ(host_pump_.checkOffline, 0);
}

TEST_F(DownloadPumpTest, StopAndHostileNames) {
    host_pump_.stop = true;
    Add(FileNode("\\later.bin", "x"));
    Add(FileNode("\\..\\escape.bin", ""));
    EXPECT_EQ(pump_.Pump(list_), 0);
    EXPECT_TRUE(host_pump_.started.empty());
    EXPECT_EQ(Left(), (List{"\\later.bin"}));
    EXPECT_TRUE(Tasks().empty());  // nothing started, so no task made
    EXPECT_EQ(transferHost_.ended, (List{"escape.bin"}));
    EXPECT_FALSE(scratch_.Exists("escape.bin"));

    host_pump_.running = false;
    host_pump_.busy = -1;
    pump_.Pump(list_);
    EXPECT_EQ(host_pump_.busy, -1);  // returned at once
}

TEST_F(DownloadPumpTest, OfflineCheckWaitsForUploadsAndErrors) {
    host_pump_.uploads.push_back(nullptr);  // an upload under way
    pump_.Pump(list_);
    EXPECT_EQ(host_pump_.checkOffline, 0);
    host_pump_.uploads.clear();
    host_pump_.currentError = true;
    pump_.Pump(list_);
    EXPECT_EQ(host_pump_.checkOffline, 0);
    host_pump_.currentError = false;
    pump_.Pump(list_);
    EXPECT_EQ(host_pump_.checkOffline, 1);
    EXPECT_EQ(host_pump_.busy, 0);
}

// A first sync queues every file: only the downloads that go to the network get a task,
// and a queued one is a download in progress and on the task lists all the same.
TEST_F(DownloadPumpTest, QueuedDownloadsGetTheirTasksWhenTheyStart) {
    host_pump_.maxRequests = 2;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        Add(FileNode(std::string("\\dir\\") + name, name));
    Add(FileNode("\\dirty\\e.bin", "e"));
    EXPECT_EQ(list_.size(), 5u);
    EXPECT_EQ(transferHost_.listed, (List{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}));
    EXPECT_EQ(pump_.Pump(list_), 2);
    EXPECT_EQ(Tasks(), (List{"\\dir\\a.bin", "\\dir\\b.bin"}));
    EXPECT_EQ(list_.size(), 5u);
    EXPECT_EQ(transferHost_.listed.size(), 5u);  // a task made from a record is not listed again
    EXPECT_EQ(list_.LocalPaths(),
              (std::vector<WString>{Local("dir/a.bin"), Local("dir/b.bin"), Local("dir/c.bin"),
                                    Local("dir/d.bin"), Local("dirty/e.bin")}));

    // A cancel under a folder ends its tasks and its records, and nothing of a sibling
    // whose name only begins the same.
    list_.CancelUnder(Local("dir"));
    EXPECT_EQ(Left(), (List{"\\dirty\\e.bin"}));
    EXPECT_EQ(transferHost_.ended, (List{"a.bin", "b.bin", "c.bin", "d.bin"}));
    EXPECT_FALSE(list_.empty());
    list_.Clear();
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(transferHost_.ended.back(), "e.bin");
    EXPECT_EQ(host_pump_.checkOffline, 0);
}

// A record keeps only the node when the local path is the sync root followed by the node
// path; any other path (a folder found in another case, another root) is kept whole, and
// every way out of the list gives the path the compare decided and the node's own name.
TEST_F(DownloadPumpTest, AQueuedDownloadKeepsTheLocalPathAndNameItWasGiven) {
    const WString root = files_.GetSyncRoot();
    const WString other = root + u"-other";
    CloudNode full = FileNode("\\dir\\a.bin", "aaa");
    full.fileHash = u"0123456789abcdef0123456789abcdef01234567";
    full.nid = u"N7";
    full.pid = u"P3";
    full.owner = u"someone";
    auto named = [](CloudNode node, const char16_t* name) {
        node.name = name;
        return node;
    };
    auto hashed = [](CloudNode node, const char16_t* hash) {
        node.fileHash = hash;
        return node;
    };
    struct Case {
        CloudNode node;
        WString localPath;
        WString root;
    };
    const std::vector<Case> cases = {
        {full, Local("dir/a.bin"), root},
        {FileNode("\\dir\\b.bin", "b"), Local("DIR/b.bin"), root},   // folder in another case
        {FileNode("\\c.bin", "c"), other + u"/c.bin", other},        // another root meanwhile
        {FileNode("\\d\\e.bin", "e"), Local("d/e.bin"), WString()},  // no root told
        {FileNode("\\x\\y.bin", "y"), other + u"/x\\y.bin", other},  // a "\" in a local name
        {FileNode("\\f.bin", "f"), Local("f.bin"), root},
        {named(FileNode("\\g.bin", "g"), u"G in the cloud.bin"), Local("g.bin"), root},
        {named(FileNode("\\h.bin", "h"), u""), Local("h.bin"), root},  // a node named nothing
        {named(FileNode("\\i.bin", "i"), u"i"), Local("i.bin"), root},
        // Content hashes of every form come back as they were.
        {hashed(FileNode("\\j1.bin", "j"), u"0123456789ABCDEF0123456789ABCDEF01234567"), Local("j1.bin"),
         root},
        {hashed(FileNode("\\j2.bin", "j"), u"0123456789abcdef0123456789ABCDEF01234567"), Local("j2.bin"),
         root},
        {hashed(FileNode("\\j3.bin", "j"), u"0123456789abcdef0123456789abcdef0123456"), Local("j3.bin"),
         root},
        {hashed(FileNode("\\j4.bin", "j"), u"0123456789abcdef0123456789abcdef0123456g"), Local("j4.bin"),
         root},
        {hashed(FileNode("\\j5.bin", "j"), u""), Local("j5.bin"), root},
        {hashed(FileNode("\\j6.bin", "j"), u"0123456789012345678901234567890123456789"), Local("j6.bin"),
         root},
    };
    std::vector<WString> paths;
    List names;
    for (const Case& c : cases) {
        list_.Queue(c.node, c.localPath, c.root);
        paths.push_back(c.localPath);
        names.push_back(WideToUtf8(c.node.name));
    }
    EXPECT_EQ(list_.LocalPaths(), paths);
    EXPECT_EQ(transferHost_.listed, names);
    size_t i = 0;
    for (auto at = list_.FirstQueued(); at != list_.End(); at = list_.NextQueued(at), ++i) {
        const QueuedDownload d = list_.Unpacked(at);
        EXPECT_EQ(d.localPath, paths[i]);
        EXPECT_EQ(WideToUtf8(d.node.name), names[i]);
        EXPECT_EQ(d.node.path, cases[i].node.path);
        EXPECT_EQ(d.node.fileHash, cases[i].node.fileHash);
        EXPECT_EQ(d.node.direction, 1);
    }
    const QueuedDownload first = list_.Unpacked(list_.FirstQueued());
    EXPECT_EQ(first.node.fileHash, full.fileHash);
    EXPECT_EQ(first.node.owner, u"someone");
    EXPECT_EQ(first.node.pid, u"P3");

    // The tasks get the same paths, and so do the records queued again behind a file asked
    // for first.
    host_pump_.maxRequests = 3;
    pump_.Pump(list_);
    ASSERT_EQ(Tasks().size(), 3u);
    ASSERT_NE(list_.Prioritize(paths[5]), nullptr);
    EXPECT_EQ(Left(), (List{"\\f.bin", "\\dir\\a.bin", "\\dir\\b.bin", "\\c.bin", "\\d\\e.bin", "\\x\\y.bin",
                            "\\g.bin", "\\h.bin", "\\i.bin", "\\j1.bin", "\\j2.bin", "\\j3.bin", "\\j4.bin",
                            "\\j5.bin", "\\j6.bin"}));
    EXPECT_EQ(
        list_.LocalPaths(),
        (std::vector<WString>{paths[5], paths[0], paths[1], paths[2], paths[3], paths[4], paths[6], paths[7],
                              paths[8], paths[9], paths[10], paths[11], paths[12], paths[13], paths[14]}));
    // The tasks ended for it are listed again under their own names.
    EXPECT_EQ(List(transferHost_.listed.end() - 3, transferHost_.listed.end()),
              (List{"a.bin", "b.bin", "c.bin"}));
    for (auto at = list_.FirstQueued(); at != list_.End(); at = list_.NextQueued(at)) {
        const QueuedDownload d = list_.Unpacked(at);
        const auto c = std::find_if(cases.begin(), cases.end(),
                                    [&](const Case& k) { return k.node.path == d.node.path; });
        ASSERT_NE(c, cases.end());
        EXPECT_EQ(d.node.name, c->node.name);
        EXPECT_EQ(d.node.fileHash, c->node.fileHash);
        EXPECT_EQ(d.localPath, c->localPath);
    }

    // Once every record under the first root has gone, the next root counts.
    list_.Clear();
    list_.Queue(FileNode("\\g.bin", "g"), other + u"/g.bin", other);
    list_.Queue(FileNode("\\h.bin", "h"), root + u"/h.bin", root);
    EXPECT_EQ(list_.LocalPaths(), (std::vector<WString>{other + u"/g.bin", root + u"/h.bin"}));
}

// A download the compare queues shares the cloud tree's record instead of holding a copy, and
// keeps the attribute word and direction it was queued with beside it. What the tree does to
// its records afterwards (a new path, new numbers, a record gone) leaves every download as it
// was queued: in the list, on the task lists, asked for first, and as its task.
TEST_F(DownloadPumpTest, ADownloadSharingTheTreesRecordKeepsWhatWasQueued) {
    auto node = [](const std::string& path, const std::string& bytes, const char16_t* nid,
                   uint32_t attribute) {
        CloudNode n = FileNode(path, bytes);
        n.nid = nid;
        n.pid = u"P";
        n.owner = u"owner";
        n.attribute = attribute;
        n.nv = 12;
        n.metaRefused = 1;
        return n;
    };
    PackedTree tree;
    tree.Put(node("\\a.bin", "aaa", u"A", 0x21));
    tree.Put(node("\\d\\b.bin", "bb", u"B", 0x2020));
    tree.Put(node("\\c.bin", "c", u"C", 0x1));
    struct Case {
        const char16_t* nid;
        uint32_t attribute;  // as the compare gives it
        WString localPath;
    };
    const std::vector<Case> cases = {
        {u"A", 0x1, Local("a.bin")},
        {u"B", 0x0, Local("D/b.bin")},  // a local path of its own
        {u"C", 0x1, Local("c.bin")},
    };
    std::vector<CloudNode> want;
    for (const Case& c : cases) {
        const PackedNode& held = *tree.Find(c.nid);
        list_.Queue(held, c.attribute, c.localPath, files_.GetSyncRoot());
        EXPECT_TRUE(list_.QueuedNode(list_.LastQueued()).SharesWith(held));
        EXPECT_EQ(held.ShareCount(), 2u);
        CloudNode w = held.Unpack();
        w.attribute = c.attribute;
        w.direction = 1;
        want.push_back(w);
    }
    // A download queued whole beside them packs its own.
    const CloudNode whole = node("\\e.bin", "e", u"E", 0x20);
    list_.Queue(whole, Local("e.bin"), files_.GetSyncRoot());
    want.push_back(whole);
    want.back().direction = 1;

    // The tree renames one, gives another new numbers and drops the third; its records no
    // longer share with the downloads.
    tree.Find(u"A")->SetText(PackedNode::Text::Path, u"\\renamed.bin");
    PackedNodeNumbers numbers = tree.Find(u"B")->Numbers();
    numbers.size = 99;
    numbers.attribute = 0x7;
    numbers.direction = 0;
    tree.Find(u"B")->SetNumbers(numbers);
    ASSERT_TRUE(tree.Erase(u"C"));
    EXPECT_EQ(tree.Find(u"A")->ShareCount(), 1u);
    EXPECT_EQ(tree.Find(u"A")->Path(), WStringView(u"\\renamed.bin"));
    EXPECT_EQ(tree.Find(u"B")->Size(), 99);

    auto expectQueued = [&](const CloudNode& got, size_t i) {
        EXPECT_TRUE(Fields(got) == Fields(want[i])) << WideToUtf8(want[i].path);
    };
    size_t i = 0;
    for (auto at = list_.FirstQueued(); at != list_.End(); at = list_.NextQueued(at), ++i) {
        ASSERT_LT(i, want.size());
        EXPECT_EQ(list_.QueuedNode(at).ShareCount(), 1u);
        const QueuedDownload d = list_.Unpacked(at);
        expectQueued(d.node, i);
        EXPECT_EQ(d.localPath, i < cases.size() ? cases[i].localPath : Local("e.bin"));
    }
    EXPECT_EQ(i, want.size());
    EXPECT_EQ(list_.LocalPaths(),
              (std::vector<WString>{Local("a.bin"), Local("D/b.bin"), Local("c.bin"), Local("e.bin")}));
    EXPECT_EQ(transferHost_.listed, (List{"a.bin", "b.bin", "c.bin", "e.bin"}));
    EXPECT_EQ(transferHost_.listedDirections, (std::vector<int32_t>{1, 1, 1, 1}));

    // Asked for first, the download of its own local path gets its task as it was queued, and
    // so do the others when their tasks are made.
    CSyncFile* first = list_.Prioritize(Local("D/b.bin"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetLocalPath(), Local("D/b.bin"));
    while (list_.QueuedCount() > 0) list_.MakeTask(list_.FirstQueued());
    ASSERT_EQ(list_.Running().size(), 4u);
    const size_t order[] = {1, 0, 2, 3};
    size_t k = 0;
    for (const CSyncFile* task : list_.Running()) expectQueued(task->GetNode(), order[k++]);

    // An empty record (which marks a slot whose record went) is queued as the default node.
    list_.Queue(PackedNode(), 0x2, Local("none"), files_.GetSyncRoot());
    EXPECT_EQ(list_.QueuedCount(), 1u);
    CloudNode none;
    none.attribute = 0x2;
    none.direction = 1;
    EXPECT_TRUE(Fields(list_.Unpacked(list_.FirstQueued()).node) == Fields(none));
}

// The pump holds a record's position while its task starts; records taken out meanwhile
// (the list trims and leaves gaps, never moves one) and gaps closed later keep the order.
TEST_F(DownloadPumpTest, RecordsKeepTheirOrderThroughGapsAndCompaction) {
    List order;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        Add(FileNode("\\" + std::string(i % 3 != 0 ? "gone" : "kept") + "\\" + name, name));
        if (i % 3 == 0) order.push_back("\\kept\\" + name);
    }
    list_.CancelUnder(Local("gone"));  // leaves two gaps of every three slots
    EXPECT_EQ(list_.QueuedCount(), 100u);
    EXPECT_EQ(Left(), order);
    host_pump_.maxRequests = 2;
    pump_.Pump(list_);  // closes the gaps, then starts the first two
    EXPECT_EQ(host_pump_.started, (List{order[0], order[1]}));
    EXPECT_EQ(Left(), order);
    EXPECT_EQ(list_.size(), 100u);
    EXPECT_EQ(list_.QueuedCount(), 98u);
}

TEST_F(DownloadPumpTest, TheFileAskedForFirstGoesAloneTheOthersResume) {
    host_pump_.maxRequests = 2;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        Add(FileNode(std::string("\\") + name, name));
    pump_.Pump(list_);
    ASSERT_EQ(Tasks(), (List{"\\a.bin", "\\b.bin"}));
    EXPECT_EQ(list_.Prioritize(Local("missing.bin")), nullptr);
    EXPECT_EQ(Tasks(), (List{"\\a.bin", "\\b.bin"}));

    // Asked for in another case: the queued record gets its task, the two under way end and
    // wait again in front of the rest.
    CSyncFile* wanted = list_.Prioritize(Local("D.BIN"));
    ASSERT_NE(wanted, nullptr);
    EXPECT_TRUE(wanted->IsPriority());
    EXPECT_EQ(Left(), (List{"\\d.bin", "\\a.bin", "\\b.bin", "\\c.bin"}));
    EXPECT_EQ(transferHost_.ended, (List{"a.bin", "b.bin"}));
    EXPECT_EQ(transferHost_.listed, (List{"a.bin", "b.bin", "c.bin", "d.bin", "a.bin", "b.bin"}));
    EXPECT_EQ(list_.size(), 4u);
    host_pump_.started.clear();
    EXPECT_EQ(pump_.Pump(list_), 2);
    EXPECT_EQ(host_pump_.started, (List{"\\d.bin"}));
    // Once it is done the others start again in their order.
    ASSERT_TRUE(list_.TakeRunning(wanted));
    delete wanted;
    EXPECT_EQ(pump_.Pump(list_), 2);
    EXPECT_EQ(host_pump_.started, (List{"\\d.bin", "\\a.bin", "\\b.bin"}));
}

// A task that ends while it starts (the service refused it at once) runs the pump again
// from its end: the run under way is not disturbed, and the slot goes to the next file.
TEST_F(DownloadPumpTest, ATaskEndingWhileItStartsFreesItsSlot) {
    host_pump_.maxRequests = 2;
    Add(FileNode("\\one.bin", "1"));
    Add(FileNode("\\refused.bin", "r"));
    Add(FileNode("\\two.bin", "2"));
    Add(FileNode("\\three.bin", "3"));
    pump_.Pump(list_);
    EXPECT_EQ(host_pump_.started, (List{"\\one.bin", "\\refused.bin", "\\two.bin"}));
    EXPECT_EQ(Tasks(), (List{"\\one.bin", "\\two.bin"}));
    EXPECT_EQ(Left().back(), "\\three.bin");
    EXPECT_EQ(host_pump_.busy, 2);
}

std::unique_ptr<CmdContext> Reply(int32_t command, uint32_t seq, std::unique_ptr<ReplyRecord> record,
                                  const std::string& body = {}) {
    TestHttpResult shape;
    shape.body = body;
    auto c = MakeTestReply(command, seq, shape);
    c->errorClass = 0;
    c->reply = std::move(record);
    return c;
}

// A download whose file is being flushed has no request in flight: the next download takes
// its place under the limit, and the file goes into place when its flush ends.
TEST_F(DownloadPumpTest, AFileBeingFlushedLeavesItsPlaceToTheNext) {
    GetSyncConfig().LoadSyncIni("tvr_box");
    std::filesystem::create_directories(WideToUtf8(GetSyncConfig().DataFolder()));
    vesk::fake::FakeHttpManager http(vesk::fake::FakeDelivery::kManual);
    GetCmdMgr().MainBinding().Attach(&http);
    GetCmdMgr().SetEngineThreadId(0);
    struct Detach {
        DownloadList& list;
        vesk::fake::FakeHttpManager& http;
        ~Detach() {
            list.Clear();
            http.Set("cancel_all_task", 1);
            GetCmdMgr().MainBinding().Unload();
        }
    } detach{list_, http};
    FlushLaterEnv env;
    downloadEnv_ = &env;
    host_pump_.maxRequests = 1;
    const std::string content = "the content of a";
    for (const char* path : {"\\a.bin", "\\b.bin", "\\c.bin"}) {
        CloudNode node = FileNode(path, content);
        WString hash;
        BlocksOfBuffer(content.data(), content.size(), &hash);
        node.fileHash = hash;
        node.nid = u"N1";
        Add(node);
    }
    pump_.Pump(list_);
    ASSERT_EQ(host_pump_.started, (List{"\\a.bin"}));
    auto* a = static_cast<CSyncDownloadFile*>(list_.Running().front());
    a->Start();
    auto info = std::make_unique<DownloadInfoRecord>();
    info->node = a->GetNode();
    info->http = u"dl.example";
    info->nid = u"N1";
    info->dt = u"dt1";
    a->OnReply(Reply(kCmdDownloadInfo, a->Outstanding().back(), std::move(info)).get());
    auto list = std::make_unique<BlockListRecord>();
    list->blocks = BlocksOfBuffer(content.data(), content.size());
    a->OnReply(Reply(kCmdDownloadMeta, a->Outstanding().back(), std::move(list)).get());
    ASSERT_EQ(a->InFlight().size(), 1u);
    a->OnReply(Reply(kCmdDownloadBlock, a->InFlight().front().sequence, nullptr, content).get());
    ASSERT_EQ(env.flushes.size(), 1u);
    EXPECT_TRUE(a->IsFlushing());

    pump_.Pump(list_);
    EXPECT_EQ(host_pump_.started, (List{"\\a.bin", "\\b.bin"}));
    EXPECT_EQ(host_pump_.busy, 1);
    pump_.Pump(list_);  // b now holds the only place
    EXPECT_EQ(host_pump_.started, (List{"\\a.bin", "\\b.bin"}));

    EXPECT_FALSE(Exists("a.bin"));
    env.flushes[0](true);
    EXPECT_FALSE(a->IsFlushing());
    EXPECT_EQ(Read("a.bin"), content);
}

// ---- Local file helpers ------------------------------------------------------------------

TEST_F(DownloadPumpTest, ContentHashOfPieces) {
    Write("abc", "abc");
    Write("empty", "");
    Write("big", std::string(kHashPieceSize + 3, 'x'));
    EXPECT_EQ(WideToUtf8(files_.ComputeFileHash(Local("abc"))), "9ef2bdeea2b1bae79b9ddb930427d0b2c880bdac");
    EXPECT_EQ(WideToUtf8(files_.ComputeFileHash(Local("empty"))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(WideToUtf8(files_.ComputeFileHash(Local("big"))), "aef884552fd874c7fefc429ce16fe469be30e340");
    EXPECT_TRUE(files_.ComputeFileHash(Local("missing")).empty());

    // A file that shrinks while it is read, and a stop request, give no hash.
    files_.SetStopCheck([this] {
        std::filesystem::resize_file(scratch_.Native(R("big")), 10);
        return false;
    });
    EXPECT_TRUE(files_.ComputeFileHash(Local("big")).empty());
    Write("big", std::string(kHashPieceSize + 3, 'x'));
    files_.SetStopCheck([] { return true; });
    EXPECT_TRUE(files_.ComputeFileHash(Local("big")).empty());
    EXPECT_FALSE(files_.ComputeFileHash(Local("empty")).empty());
}

TEST_F(DownloadPumpTest, EmptyFileAndTimes) {
    int kind = 33;
    EXPECT_TRUE(files_.CreateEmptyFile(Local("deep/er/zero.txt"), 1600000000, 1650000000, kind));
    EXPECT_EQ(Mtime("deep/er/zero.txt"), 1650000000);
    LocalFileInfo info;
    ASSERT_TRUE(GetLocalFileInfo(Local("deep/er/zero.txt"), info));
    EXPECT_EQ(info.creationTime, 1600000000);

    // Error kinds: a file in the way of a folder, a name too long.
    Write("plain", "x");
    kind = 33;
    EXPECT_FALSE(files_.CreateEmptyFile(Local("plain/sub/zero.txt"), 0, 0, kind));
    EXPECT_TRUE(kind == 31 || kind == 33) << kind;
    kind = 33;
    EXPECT_FALSE(files_.CreateEmptyFile(Local(std::string(300, 'n')), 0, 0, kind));
    EXPECT_EQ(kind, 34);

    // Times on a read-only file; the attribute stays.
    Write("ro.txt", "r");
    ASSERT_TRUE(SetFileAttributesW(Local("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(files_.SetFileTimes(Local("ro.txt"), 1500000000, 1500000500));
    EXPECT_EQ(Mtime("ro.txt"), 1500000500);
    EXPECT_TRUE(GetFileAttributesW(Local("ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(files_.SetFileTimes(Local("none.txt"), 1, 1));
}

TEST_F(DownloadPumpTest, IgnoredExtensions) {
    EXPECT_TRUE(LocalFiles::IsIgnoredExtension(u"/r/a.%%%", u""));
    EXPECT_TRUE(LocalFiles::IsIgnoredExtension(u"/r/a.---", u""));
    EXPECT_TRUE(LocalFiles::IsIgnoredExtension(u"/r/a.___", u".psd;"));
    EXPECT_TRUE(LocalFiles::IsIgnoredExtension(u"/r/B.PSD", u".psd;.log;"));
    EXPECT_FALSE(LocalFiles::IsIgnoredExtension(u"/r/b.ps", u".psd;"));
    EXPECT_FALSE(LocalFiles::IsIgnoredExtension(u"/r/noext", u".psd;"));
}

TEST_F(DownloadPumpTest, PathsOfTheSyncRoot) {
    EXPECT_EQ(files_.GetFilesDir(), Local(".Veskcache/files"));
    EXPECT_EQ(files_.GetBlocksDir(), Local(".Veskcache/blocks"));
    EXPECT_EQ(WideToUtf8(files_.ToRelativePath(Local("a/b.txt"))), "\\a\\b.txt");
    EXPECT_TRUE(files_.ToRelativePath(scratch_.Wide("rootless/b.txt")).empty());
    EXPECT_TRUE(files_.IsSyncablePath(Local("a/b.txt")));
    EXPECT_FALSE(files_.IsSyncablePath(Local(".Veskcache/files/x")));
    EXPECT_FALSE(files_.IsSyncablePath(scratch_.Wide("root2/x")));
    EXPECT_EQ(files_.MakeLocalPath(u"\\a\\b.txt"), Local("a/b.txt"));
}

}  // namespace
