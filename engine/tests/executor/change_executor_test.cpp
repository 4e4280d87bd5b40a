// The change executor: which command or task each queued change starts, the ordering and
// upload caps, files held open by a writer, retries on the engine clock, and failed requests.
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/executor/change_executor.h"

#include "engine/compare/compare_run.h"
#include "engine/completion/transfer_completion.h"
#include "engine/records/file_sync_status.h"
#include "foundation/file/file_helpers.h"
#include "platform/base/handle.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/transfer/sync_file.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// One request as the fake saw it. For a rename, a is the old node path and b the bare new name;
// for a move, b is the destination folder. The folder field takes the flag the executor passed, or
// the node's type for createdir and upload.
struct Call {
    std::string what;  // "createdir", "delete", "rename", "move", "upload"
    WString a, b;
    int folder = 0;
};

// Plays all the roles the executor needs from its surroundings. The executor is wired to this
// object's public fields, so a test steers it by changing a field between ticks and reads the
// outcome from the recorded vectors and counters.
class FakeHost : public ChangeExecutorHost,
                 public ICloudRequests,
                 public IExecutorRows,
                 public ICloudCheckState,
                 public IEngineState,
                 public IEngineStateControl,
                 public IErrorReports,
                 public ITransferHost {
public:
    int state = 5;
    int critical = 0;
    TransferErrorCounters transferErrors;
    DownloadList downloads{*this, nullptr};  // counted only: queued records, no task is made
    int listEvents = 0;                      // what the queued downloads announced to the task lists
    // Upload slots in use. The entries are null placeholders, so the length is what matters here;
    // a test clears the list to stand for uploads that have finished.
    std::list<CSyncFile*> uploads;
    bool dirty = false;
    uint32_t enteredTick = 0;
    int offlineRuns = 0;
    std::vector<bool> idleRuns;
    std::map<WString, CloudNode> rows;  // lower-cased node path
    UserDetailRecord account;           // the limits the executor reads
    DiskBusyRecord diskBusy;
    bool refuseAll = false;  // requests get no sequence number
    std::vector<Call> calls;
    std::vector<std::pair<int, WString>> notes;
    std::vector<std::pair<int, WString>> errors;
    std::vector<WString> dirtyTasks;
    // Last sequence number handed out. It is incremented before use, so the first request gets 101
    // and no accepted request can get 0, the value that means refused.
    uint32_t seq = 100;

    // Adds a node the cloud already knows. A type of 1 marks a folder. A second row for the same
    // path replaces the first.
    void AddRow(const WString& path, int64_t size, uint32_t mtime, int type = 0) {
        CloudNode n;
        n.path = path;
        n.size = size;
        n.mtime = mtime;
        n.type = type;
        n.version = 1;
        // The key is lower-cased while n.path keeps its case, so GetDbEntry finds a row whatever
        // ASCII case it is asked in and still returns the original spelling.
        rows[ToLowerAscii(path)] = n;
    }
    size_t Count(const std::string& what) const {
        size_t c = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (auto& x : calls) c += x.what == what;
        return c;
    }

    int32_t State() const override { return state; }
    bool IsStopEvent() const override { return false; }
    // Reports whether the state changed: exchange returns the old value, so going from 5 to 6
    // gives 1 and setting 6 again gives 0.
    int SetState(int32_t s) override { return std::exchange(state, s) != s; }
    int BlockingErrorKind() const override { return critical; }
    bool CloudCheckDirty() const override { return dirty; }
    void RunOfflineCompare() override { ++offlineRuns; }
    void RunIdleWork(bool first) override { idleRuns.push_back(first); }
    int spaceRequests = 0;
    // Counted apart from calls and not subject to refuseAll, so a space request does not disturb
    // the tests that check how many commands were started.
    uint32_t ReqSpaceDetail() override { return ++spaceRequests, ++seq; }
    int cloudChecks = 0;
    void CheckCloudOnce() override { ++cloudChecks; }
    // Hands the dirty paths over once and leaves the list empty, so a later pass does not see the
    // same task as dirty again.
    std::vector<WString> CheckUploadTasks() override { return std::exchange(dirtyTasks, {}); }
    bool GetDbEntry(const WString& p, CloudNode* row) override {
        auto it = rows.find(ToLowerAscii(p));
        if (it == rows.end()) return false;
        // The row pointer may be null when the caller just wants to know whether the node exists.
        if (row) *row = it->second;
        return true;
    }
    std::vector<WString> droppedUnder;
    void DropFileRecordsUnder(const WString& p) override { droppedUnder.push_back(p); }
    void Notify(int id, const WString& text) override { notes.emplace_back(id, text); }
    // Starts true, as if the tip had already been given, so tests see the state after a user's
    // first delete.
    bool tipsShown = true;
    bool FirstDeleteTipsShown() override { return tipsShown; }
    void SetFirstDeleteTipsShown(const WString& nodePath) override {
        tipsShown = true;
        tipPaths.push_back(nodePath);
    }
    std::vector<WString> tipPaths;
    void ReportError(const ErrorReport& r) override { errors.emplace_back(r.kind, r.text); }
    void AddTaskToList(const TaskItem&, int32_t) override { ++listEvents; }
    void OnTransferFinished(CSyncFile*, int32_t, int32_t, const WString&) override { ++listEvents; }

    // Shared by the command requests and StartUpload. Returns the new sequence number, or 0 when
    // refused.
    uint32_t Record(Call c) {
        // Refusal comes before recording, so a refused request leaves no entry in calls and a
        // later count shows accepted requests alone.
        if (refuseAll) return 0;
        calls.push_back(std::move(c));
        return ++seq;
    }
    uint32_t ReqCreateDir(const CloudNode& n) override { return Record({"createdir", n.path, {}, n.type}); }
    uint32_t ReqDelete(const WString& p, int f) override { return Record({"delete", p, {}, f}); }
    uint32_t ReqRename(const WString& o, const WString& n, int f) override {
        return Record({"rename", o, n, f});
    }
    uint32_t ReqMove(const WString& p, const WString& d, int f) override { return Record({"move", p, d, f}); }
    std::vector<std::pair<WString, bool>> prioritized;
    std::vector<WString> pausedTasks;
    std::vector<WString> PrioritizeUpload(const WString& p, bool pauseOthers) override {
        prioritized.emplace_back(p, pauseOthers);
        // Paused paths are returned only when the caller asked for the other uploads to be paused;
        // otherwise there is nothing to restart.
        return pauseOthers ? pausedTasks : std::vector<WString>{};
    }
    uint32_t StartUpload(const CloudNode& n, const WString&, bool) override {
        uint32_t id = Record({"upload", n.path, {}, n.type});
        // A refused upload takes no slot. An accepted one holds its slot until the test clears the
        // list, which is how the caps are exercised.
        if (id) uploads.push_back(nullptr);
        return id;
    }
};

// Builds a real queue, intake, status cache and executor around the fake host, on a manual clock
// and a scratch sync folder. Nothing runs by itself: a test queues changes, calls Tick and looks
// at the host and the queue.
class ExecutorTest : public ::testing::Test {
public:
    // The host is passed once for each interface it implements. Its fields are handed over in the
    // braces before any test sets them, and the executor has to see later changes to them. Members
    // are built in declaration order, so exec_ must stay behind everything it is given.
    ExecutorTest()
        : clock_(1000000),
          intake_(queue_, inbox_, status_, nullptr, {}),
          exec_(queue_, intake_, status_, host_, host_, host_, host_, host_.account, host_, host_,
                {host_.downloads, host_.uploads, inbox_, host_.transferErrors, host_.enteredTick,
                 host_.diskBusy},
                host_, notSynced_, nullptr) {
        // From here on engine time moves only through Tick or clock_.Advance, which makes waits of
        // many seconds instant and exact.
        SetClockForTesting(&clock_);
        root_ = scratch_.Wide("root");
        fs::create_directories(scratch_.Native("root"));
        status_.SetRoot(root_.c_str());
        intake_.SetSyncRoot(root_);
        ChangeExecutorSettings s;
        // Extensions of unfinished downloads, each closed by a bar.
        // FileHeldOpenByWriterIsRetriedNotUploaded passes the same list to CanOpenForUpload.
        s.tempList = u".td|.crdownload|";
        exec_.SetSettings(s);
    }
    // The clock is a member of the fixture, so the global pointer to it has to be cleared before
    // the members are destroyed.
    ~ExecutorTest() override { SetClockForTesting(nullptr); }

    // Local paths are joined with a forward slash, whereas node paths in the rows and expectations
    // start with a backslash: "a.txt" is root/a.txt here and \a.txt in the cloud.
    WString Local(const std::string& rel) const { return root_ + u"/" + Utf8ToWide(rel); }
    void File(const std::string& rel, const std::string& bytes = "x") {
        scratch_.WriteFile("root/" + rel, bytes);
    }
    // Cut to 32 bits to match the mtime of a cloud row, so a test can make a row that agrees with
    // a file on disk.
    uint32_t Mtime(const std::string& rel) {
        LocalFileInfo info;
        EXPECT_TRUE(GetLocalFileInfo(Local(rel), info));
        return uint32_t(info.lastWriteTime);
    }
    // Queues an item as the intake would leave it, with its event time now.
    ChangeItem& Queue(FileEventKind kind, const std::string& rel, bool folder = false,
                      const std::string& old = {}) {
        // The item is converted by the intake but pushed straight into the queue, so neither the
        // inbox nor EventQueueAdd takes part. Two calls for one path therefore leave two items.
        FileEvent ev;
        ev.path = Local(rel);
        if (!old.empty()) ev.oldPath = Local(old);
        ev.kind = kind;
        ChangeItem item;
        EXPECT_TRUE(intake_.FromEvent(ev, item, folder));
        queue_.PushBack(item);
        // The reference is to the queued item itself, which lets a test set requestId or execType
        // in place and so pretend that the item is already running.
        return queue_.Items().back();
    }
    // Moves the clock past the quiet period and runs one tick.
    void Tick(uint64_t ms = 400) {
        clock_.Advance(ms);
        exec_.RunChangeQueue();
    }

    ScratchFolder scratch_;
    ManualClock clock_;
    WString root_;
    ChangeQueue queue_;
    FileEventInbox inbox_;
    CFileStatusCache status_;
    ChangeIntake intake_;
    FakeHost host_;
    SelectiveSyncHolder notSynced_;
    ChangeExecutor exec_;
};

// Runs one change, or one pair of changes, through a single tick per row and compares the one
// request that results. A new kind of change can be covered by adding a row.
TEST_F(ExecutorTest, EachQueuedChangeStartsItsCommand) {
    struct Case {
        const char* name;
        // The setup is given the fixture as a parameter because the table is filled with lambdas
        // that capture nothing. It runs after the clean-up in the loop, so its rows and files
        // belong to that case.
        std::function<void(ExecutorTest&)> setup;
        std::string what;
        WString a, b;
        int folder;
    };
    std::vector<Case> cases = {
        {"new file uploads",
         [](ExecutorTest& t) {
             t.File("a.txt");
             t.Queue(FileEventMod, "a.txt");
         },
         "upload",
         u"\\a.txt",
         {},
         0},
        {"new folder is created",
         [](ExecutorTest& t) {
             fs::create_directories(t.scratch_.Native("root/d"));
             t.Queue(FileEventMod, "d", true);
         },
         "createdir",
         u"\\d",
         {},
         1},
        {"rename of a synced file",
         [](ExecutorTest& t) {
             t.File("new.txt");
             // The row under the old name is what makes this a cloud rename. The next case leaves
             // it out and gets an upload of the new name instead.
             t.host_.AddRow(u"\\old.txt", 1, 5);
             t.Queue(FileEventRen, "new.txt", false, "old.txt");
         },
         "rename", u"\\old.txt", u"new.txt", 0},
        {"rename of a never synced file uploads the new name",
         [](ExecutorTest& t) {
             t.File("new.txt");
             t.Queue(FileEventRen, "new.txt", false, "old.txt");
         },
         "upload",
         u"\\new.txt",
         {},
         0},
        {"delete of a synced file",
         [](ExecutorTest& t) {
             t.host_.AddRow(u"\\gone.txt", 1, 5);
             t.Queue(FileEventDel, "gone.txt");
         },
         "delete",
         u"\\gone.txt",
         {},
         0},
        {"delete then the same name elsewhere is a move",
         [](ExecutorTest& t) {
             // The row for \m.txt has the size (3 bytes) and the mtime of the file now in dst, so
             // the delete and the new file can be recognised as one move. The \dst row is there
             // because a file in an unknown folder would first cause that folder to be created.
             t.File("dst/m.txt", "abc");
             t.host_.AddRow(u"\\dst", 0, 0, 1);
             t.host_.AddRow(u"\\m.txt", 3, t.Mtime("dst/m.txt"));
             t.Queue(FileEventDel, "m.txt");
             t.Queue(FileEventMod, "dst/m.txt");
         },
         "move", u"\\m.txt", u"\\dst\\", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.calls.clear();
        host_.rows.clear();
        queue_.Clear();
        c.setup(*this);
        Tick();
        // Fatal on purpose: the lines below index calls[0].
        ASSERT_EQ(host_.calls.size(), 1u);
        EXPECT_EQ(host_.calls[0].what, c.what);
        EXPECT_EQ(WideToUtf8(host_.calls[0].a), WideToUtf8(c.a));
        EXPECT_EQ(WideToUtf8(host_.calls[0].b), WideToUtf8(c.b));
        EXPECT_EQ(host_.calls[0].folder, c.folder);
        // For the move this also shows that the delete and the new file have been joined into one
        // item.
        ASSERT_EQ(queue_.size(), 1u);  // the started item stays until its reply
        EXPECT_NE(queue_.begin()->requestId, 0u);
    }
}

// Covers changes that end without a request: a file over the size limit, a delete of something the
// cloud does not have, a temporary file, and a file for which there is no space.
TEST_F(ExecutorTest, DropsWhatCannotBeSent) {
    host_.account.maxFileSize = 2;
    File("big.bin", "12345");
    Queue(FileEventMod, "big.bin");
    Queue(FileEventDel, "never.txt");  // no row: nothing to delete in the cloud
    // The checks come after two passes, so the test does not demand that both items are dropped in
    // the same one.
    Tick();
    Tick();
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(status_.GetFileStatus(Local("big.bin")), kFileStatusIgnore);
    // Two items were dropped but just one notice is raised.
    ASSERT_EQ(host_.notes.size(), 1u);
    EXPECT_EQ(host_.notes[0].first, 113);
    // A temporary file that reached the queue is dropped and shown as ignored, not unknown.
    File("~$doc.docx");
    Queue(FileEventMod, "~$doc.docx");
    Tick();
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(status_.GetFileStatus(Local("~$doc.docx")), kFileStatusIgnore);

    // The free space is the total less the used, the enterprise's and the user's: a
    // 5-byte file does not fit in 3 bytes of either, and fits once either has room.
    host_.account.maxFileSize = 0;
    // Worked through, the first two rows leave 100 - 97 = 3 bytes for a 5-byte file. The last
    // leaves 100 - 95 = 5 for the enterprise and 100 - 90 = 10 for the user.
    const struct {
        int64_t eTotal, eUsed, total, used;
        bool sent;
    } spaces[] = {
        {100, 97, 0, 0, false},
        {0, 0, 100, 97, false},
        {100, 95, 100, 90, true},
    };
    for (const auto& c : spaces) {
        SCOPED_TRACE(c.eUsed + c.used);
        host_.calls.clear();
        host_.errors.clear();
        queue_.Clear();
        host_.account.eTotalSize = c.eTotal;
        host_.account.eUsedSize = c.eUsed;
        host_.account.totalSize = c.total;
        host_.account.usedSize = c.used;
        // big.bin is still on disk from the start of the test with its 5 bytes.
        Queue(FileEventMod, "big.bin");
        Tick();
        EXPECT_EQ(host_.Count("upload"), c.sent ? 1u : 0u);
        if (c.sent) continue;
        ASSERT_EQ(host_.errors.size(), 1u);
        EXPECT_EQ(host_.errors[0].first, 11);
    }
}

// Pins the two waits to the millisecond or close to it: 300 ms of quiet before a change starts,
// and 15 s plus that quiet period after a refusal.
TEST_F(ExecutorTest, QuietPeriodAndRetryFollowTheEngineClock) {
    File("a.txt");
    Queue(FileEventMod, "a.txt");
    // At 299 ms the change is still too fresh; the next tick brings its age to exactly 300 ms,
    // which is enough.
    Tick(299);
    EXPECT_EQ(host_.Count("upload"), 0u);
    Tick(1);
    EXPECT_EQ(host_.Count("upload"), 1u);

    // A request that gets no sequence number waits 15 s and is not lost.
    host_.calls.clear();
    queue_.Clear();
    host_.uploads.clear();
    host_.AddRow(u"\\b.txt", 1, 5);
    Queue(FileEventDel, "b.txt");
    // The refusal happens in the next pass. The later passes come 14000, 15000 and 15400 ms after
    // it, and the delete is due at 15000 + 300 = 15300, so the last of them is the one that sends
    // it.
    host_.refuseAll = true;
    Tick();
    EXPECT_EQ(queue_.size(), 1u);
    host_.refuseAll = false;
    Tick(14000);
    EXPECT_EQ(host_.Count("delete"), 0u);
    Tick(1000);  // 15 s after the refusal, the quiet period still runs
    EXPECT_EQ(host_.Count("delete"), 0u);
    Tick();
    EXPECT_EQ(host_.Count("delete"), 1u);
}

// A failure reported for a running request must put the item back to waiting without losing it or
// the items behind it.
TEST_F(ExecutorTest, FailedRequestKeepsItemAndFreesTheQueue) {
    host_.AddRow(u"\\a.txt", 1, 5);
    Queue(FileEventDel, "a.txt");
    File("b.txt");
    Queue(FileEventMod, "b.txt");
    Tick();
    ASSERT_EQ(host_.Count("delete"), 1u);
    EXPECT_EQ(host_.Count("upload"), 0u);  // waits behind the delete
    // Copied before the failure is reported, because the item's own requestId is reset to 0 by it.
    uint32_t id = queue_.begin()->requestId;
    ASSERT_TRUE(exec_.OnRequestFailed(id));
    ASSERT_EQ(queue_.size(), 2u);
    EXPECT_EQ(queue_.begin()->requestId, 0u);
    // No item carries this id any more, so a second report of the same failure is turned down and
    // cannot disturb the queue.
    EXPECT_FALSE(exec_.OnRequestFailed(id));
    // Just past 15 s plus the 300 ms quiet period, so the delete is sent a second time.
    Tick(15400);
    EXPECT_EQ(host_.Count("delete"), 2u);
}

// Checks how many uploads may run together, then that deletes run side by side while a rename
// waits for them.
TEST_F(ExecutorTest, UploadCapsAndOrdering) {
    struct Case {
        uint32_t speedLimit, errors, maxReq, ioMb;
        int critical;
        size_t fileSize;
        size_t expected;
    };
    // Without a speed limit maxReq applies, and transfer errors add to it: 10 + 2 = 12. With a
    // limit of 50 the cap is 3, plus one error 4. With 600 KB files and 1 MB of I/O, the second
    // file starts at 600 KB in flight and the third is held at 1200 KB, giving 2. In the last row
    // a blocking error kind of 15 lifts the I/O cap, so 10 run.
    const Case cases[] = {
        {0, 0, 10, 16, 0, 1, 10}, {0, 2, 10, 16, 0, 1, 12},        {50, 0, 10, 16, 0, 1, 3},
        {50, 1, 10, 16, 0, 1, 4}, {0, 0, 10, 1, 0, 600 * 1024, 2}, {0, 0, 10, 1, 15, 600 * 1024, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.speedLimit << "/" << c.errors << "/" << c.ioMb << "/" << c.critical);
        queue_.Clear();
        host_.calls.clear();
        host_.uploads.clear();
        ChangeExecutorSettings s = exec_.Settings();
        s.speedLimitUp = c.speedLimit;
        s.maxUploadReq = c.maxReq;
        s.maxUploadIoMb = c.ioMb;
        exec_.SetSettings(s);
        host_.transferErrors.upload = c.errors;
        host_.critical = c.critical;
        // Fourteen files are more than the largest expected count of 12, so it is the cap and not
        // a lack of work that stops the uploads.
        for (int i = 0; i < 14; ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            File(name, std::string(c.fileSize, 'z'));
            Queue(FileEventMod, name);
        }
        Tick();
        // The uploads of the first pass still hold their slots, so a second pass must not push the
        // total above the cap.
        Tick();
        EXPECT_EQ(host_.Count("upload"), c.expected);
    }

    // Deletes at the front run together; a rename behind them waits for all of them.
    queue_.Clear();
    host_.calls.clear();
    // The last row of the table left this at 15.
    host_.critical = 0;
    for (const char* n : {"d1", "d2", "d3"}) {
        // Without a row the delete would be dropped as in DropsWhatCannotBeSent and the rename
        // would have nothing to wait for.
        host_.AddRow(u"\\" + Utf8ToWide(n), 1, 5);
        Queue(FileEventDel, n);
    }
    host_.AddRow(u"\\r.txt", 1, 5);
    File("r2.txt");
    Queue(FileEventRen, "r2.txt", false, "r.txt");
    Tick();
    EXPECT_EQ(host_.Count("delete"), 3u);
    EXPECT_EQ(host_.Count("rename"), 0u);
    for (int i = 0; i < 3; ++i) queue_.Erase(queue_.begin());  // the replies arrive
    Tick();
    EXPECT_EQ(host_.Count("rename"), 1u);
}

// A file whose parent folder has no row in the cloud makes the executor queue the folder itself
// first. Creating the folder and uploading the file are then separate steps with the folder's
// reply between them.
TEST_F(ExecutorTest, NewFolderIsCreatedBeforeItsFiles) {
    File("nd/f.txt");
    Queue(FileEventMod, "nd/f.txt");
    Tick();
    // This pass just puts the folder's item in front of the file; the createdir goes out in the
    // next one.
    EXPECT_TRUE(host_.calls.empty());
    ASSERT_EQ(queue_.size(), 2u);
    EXPECT_TRUE(queue_.begin()->IsFolder());
    EXPECT_EQ(status_.GetFileStatus(Local("nd")), kFileStatusUp);
    Tick();
    ASSERT_EQ(host_.calls.size(), 1u);
    EXPECT_EQ(host_.calls[0].what, "createdir");
    EXPECT_EQ(WideToUtf8(host_.calls[0].a), "\\nd");
    EXPECT_EQ(status_.GetFileStatus(Local("nd")), kFileStatusUp);
    Tick();
    EXPECT_EQ(host_.Count("upload"), 0u);  // waits for the folder's reply
    // The row and the erased item together stand for the successful reply: the cloud now knows the
    // folder and its request is over. After that the file may go.
    host_.AddRow(u"\\nd", 0, 0, 1);
    queue_.Erase(queue_.begin());
    Tick();
    EXPECT_EQ(host_.Count("upload"), 1u);
}

// Opens each file the way another program would and checks whether the upload starts at once or is
// put off for 15 s until the writer has let go.
TEST_F(ExecutorTest, FileHeldOpenByWriterIsRetriedNotUploaded) {
    struct Case {
        const char* name;
        DWORD holderAccess, holderShare;
        bool uploadsAtOnce;
    };
    // The second row shares reading, so opening the file would succeed; it is held back because
    // its extension is in the temporary list and a writer has it open. The third shares reading
    // and writing and has an ordinary extension, so it goes.
    const Case cases[] = {
        {"a.doc", GENERIC_READ | GENERIC_WRITE, 0, false},  // no sharing at all
        {"b.crdownload", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
         false},  // download tool still writing
        {"c.doc", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue_.Clear();
        host_.calls.clear();
        host_.uploads.clear();
        File(c.name, "content");
        HANDLE h = CreateFileW(Local(c.name).c_str(), c.holderAccess, c.holderShare, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreateFileW signals failure with INVALID_HANDLE_VALUE and not with null.
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(CanOpenForUpload(Local(c.name), u".td|.crdownload|"), c.uploadsAtOnce);
        Queue(FileEventMod, c.name);
        Tick();
        EXPECT_EQ(host_.Count("upload"), c.uploadsAtOnce ? 1u : 0u);
        if (!c.uploadsAtOnce) {
            ASSERT_EQ(queue_.size(), 1u);
            EXPECT_EQ(queue_.begin()->requestId, 0u);
            // While it waits the file is still shown as going up, not as failed or unknown.
            EXPECT_EQ(status_.GetFileStatus(Local(c.name)), kFileStatusUp);
            CloseHandle(h);
            // Cleared so that the close at the end of the loop does not close the same handle
            // twice.
            h = nullptr;
            Tick(14000);
            EXPECT_EQ(host_.Count("upload"), 0u);  // still within the 15 s wait
            // 15400 ms after the failed try in total, beyond the 15300 ms at which it is due.
            Tick(1400);
            EXPECT_EQ(host_.Count("upload"), 1u);
        }
        if (h) CloseHandle(h);
    }
}

// Walks the engine through its states: 4 with a dirty cloud check runs the offline compare after a
// delay, 6 is reached when there is no work left, and 5 while there is.
TEST_F(ExecutorTest, StatesAndIdleWork) {
    host_.state = 4;
    host_.dirty = true;
    // The delay is counted from this tick. At 1000 ms the compare has not run, at 2300 ms it has.
    host_.enteredTick = GetTickCount();
    Tick(1000);
    EXPECT_EQ(host_.offlineRuns, 0);
    Tick(1300);
    EXPECT_EQ(host_.offlineRuns, 1);
    EXPECT_EQ(host_.state, 6);  // nothing queued: idle right away
    ASSERT_EQ(host_.idleRuns.size(), 1u);
    EXPECT_TRUE(host_.idleRuns[0]);
    Tick();
    EXPECT_EQ(host_.idleRuns.size(), 1u);  // once per entry into ok
    EXPECT_EQ(host_.cloudChecks, 0);       // nothing of ours went up

    File("a.txt");
    Queue(FileEventMod, "a.txt");
    Tick();
    EXPECT_EQ(host_.state, 5);
    queue_.Clear();
    // Both the queue and the upload slots have to be empty before the engine counts as idle.
    host_.uploads.clear();
    Tick();
    EXPECT_EQ(host_.state, 6);
    ASSERT_EQ(host_.idleRuns.size(), 2u);
    // The flag is true for the first idle run alone, so later runs can be told apart from it.
    EXPECT_FALSE(host_.idleRuns[1]);
    EXPECT_EQ(host_.cloudChecks, 1);  // after our own burst the cloud is listed once more

    // New events in the inbox are merged first.
    FileEvent pending;
    pending.path = Local("b.txt");
    pending.kind = FileEventMod;
    inbox_.Push(pending);
    host_.calls.clear();
    Queue(FileEventMod, "a.txt");
    // a.txt is old enough to go, but a pass that finds events in the inbox merges them and starts
    // nothing, since they might change what has to be sent.
    Tick();
    EXPECT_EQ(host_.Count("upload"), 0u);
}

// The first busy pass, at 400 ms, sets the start of the interval. The next comes 59500 ms later
// and asks nothing, the one at 60000 ms asks, and another 60000 ms brings the second request.
TEST_F(ExecutorTest, FreeSpaceIsAskedForAgainEveryIntervalWhileBusy) {
    host_.downloads.Queue(CloudNode{}, u"/root/d.bin");  // a download in progress keeps every pass busy
    Tick();
    EXPECT_EQ(host_.spaceRequests, 0) << "the first busy pass only starts the interval";
    Tick(59500);
    EXPECT_EQ(host_.spaceRequests, 0);
    Tick(500);  // 60 s, the calc_space_interval
    EXPECT_EQ(host_.spaceRequests, 1);
    Tick(60000);
    EXPECT_EQ(host_.spaceRequests, 2);
}

// \d has a folder beneath it that is not synced here, \e does not. Both are deleted in the cloud,
// but the local records under \d need an extra clean-up.
TEST_F(ExecutorTest, DeletedFolderHoldingANotSyncedOneDropsItsRecords) {
    notSynced_.AddNotSynced(u"\\d\\keep");
    host_.AddRow(u"\\d", 0, 5, 1);
    host_.AddRow(u"\\e", 0, 5, 1);
    Queue(FileEventDel, "d", true);
    Queue(FileEventDel, "e", true);
    Tick();
    Tick();
    EXPECT_EQ(host_.Count("delete"), 2u);
    EXPECT_EQ(host_.droppedUnder, (std::vector<WString>{u"\\d"})) << "only the folder that holds one";
    ASSERT_EQ(host_.notes.size(), 1u);
    EXPECT_EQ(host_.notes[0].first, 102);
}

// An upload task reported dirty has to start again. Its item goes back to waiting, with no second
// item for the path, and is sent anew after 15 s plus the quiet period.
TEST_F(ExecutorTest, DirtyUploadTaskIsRequeued) {
    File("a.txt");
    Queue(FileEventMod, "a.txt");
    Tick();
    ASSERT_EQ(host_.Count("upload"), 1u);
    host_.dirtyTasks.push_back(u"\\a.txt");
    // The dirty task has ended, so its slot is free again.
    host_.uploads.clear();
    Tick();
    ASSERT_EQ(queue_.size(), 1u);
    EXPECT_EQ(queue_.begin()->requestId, 0u);
    Tick(15400);
    EXPECT_EQ(host_.Count("upload"), 2u);
}

// A fast upload may overtake other uploads, but overtaking a rename or delete could change the
// result in the cloud, so it stops right behind the last of those.
TEST_F(ExecutorTest, FastUploadJumpsAheadButNotPastARenameOrDelete) {
    auto order = [this] {
        std::string s;
        for (auto& i : queue_.Items()) s += WideToUtf8(i.node.Path()) + " ";
        return s;
    };
    for (const char* n : {"u1.txt", "u2.txt", "u3.txt"}) File(n);
    Queue(FileEventMod, "u1.txt");
    Queue(FileEventDel, "gone.txt");
    Queue(FileEventMod, "u2.txt");
    Queue(FileEventMod, "u3.txt");
    exec_.FastUpload(Local("u3.txt"));
    // u3.txt passes u2.txt and stops behind the delete of gone.txt.
    EXPECT_EQ(order(), "\\u1.txt \\gone.txt \\u3.txt \\u2.txt ");
    EXPECT_EQ(queue_.Items().back().priority, 0);
    EXPECT_EQ(std::next(queue_.begin(), 2)->priority, 1);
    ASSERT_EQ(host_.prioritized.size(), 1u);
    EXPECT_FALSE(host_.prioritized[0].second);  // behind a delete: running uploads keep going

    // With no rename or delete before it, it goes to the front and paused uploads restart later.
    queue_.Clear();
    // Made to look like a running upload, so that there is something to pause.
    Queue(FileEventMod, "u1.txt").requestId = 7;
    queue_.Items().back().execType = kExecUpload;
    Queue(FileEventMod, "u2.txt");
    host_.pausedTasks = {u"\\u1.txt"};
    exec_.FastUpload(Local("u2.txt"));
    EXPECT_EQ(order(), "\\u2.txt \\u1.txt ");
    // The paused upload has lost its request number, so a later pass treats it as not started.
    EXPECT_EQ(std::next(queue_.begin())->requestId, 0u);
    ASSERT_EQ(host_.notes.size(), 2u);
    EXPECT_EQ(host_.notes[1].first, 102);
}

// Ten saves 100 ms apart must give one upload, and it waits longer than for a single save. Events
// go through EventQueueAdd here because that is where they are merged and counted.
TEST_F(ExecutorTest, BurstOfSavesUploadsOnceAfterTheLongQuietPeriod) {
    File("s.txt");
    for (int i = 0; i < 10; ++i) {
        FileEvent ev;
        ev.path = Local("s.txt");
        ev.kind = FileEventMod;
        intake_.EventQueueAdd(ev);
        clock_.Advance(100);
    }
    ASSERT_EQ(queue_.size(), 1u);
    // The burst must have been counted for the longer wait to be what is tested.
    ASSERT_GT(intake_.AcceptedCount(), 3u);
    // The loop has already moved the clock 100 ms past the last save. Nothing goes at 1900 ms; at
    // 2100 ms the upload does.
    Tick(1800);  // 1900 ms after the last save
    EXPECT_EQ(host_.Count("upload"), 0u);
    Tick(200);
    EXPECT_EQ(host_.Count("upload"), 1u);
    Tick(5000);
    EXPECT_EQ(host_.Count("upload"), 1u);

    // Once the engine is idle the count starts again: a single save since then has the
    // short quiet period.
    queue_.Clear();
    host_.uploads.clear();
    Tick();
    ASSERT_EQ(host_.state, 6);
    EXPECT_EQ(intake_.AcceptedCount(), 0u);
    host_.calls.clear();
    File("t.txt");
    FileEvent ev;
    ev.path = Local("t.txt");
    ev.kind = FileEventMod;
    intake_.EventQueueAdd(ev);
    Tick(299);
    EXPECT_EQ(host_.Count("upload"), 0u);
    Tick(1);
    EXPECT_EQ(host_.Count("upload"), 1u);
}

// When a path changes again while its upload is running, the older item is removed and the newer
// one is held back for a while before it starts.
TEST_F(ExecutorTest, NewerChangeReplacesARunningUploadOfTheSamePath) {
    File("a.txt");
    ChangeItem& older = Queue(FileEventMod, "a.txt");
    older.requestId = 42;
    older.execType = kExecUpload;
    Queue(FileEventMod, "a.txt");
    Tick();
    EXPECT_EQ(host_.Count("upload"), 0u);
    ASSERT_EQ(queue_.size(), 1u);  // the older item gave way
    EXPECT_EQ(queue_.begin()->requestId, 0u);
    // Passes 2000 and 3000 ms after the replacement lie on either side of the extra 2.5 s.
    Tick(2000);
    EXPECT_EQ(host_.Count("upload"), 0u);  // 2.5 s more before the newer one starts
    Tick(1000);
    EXPECT_EQ(host_.Count("upload"), 1u);
}

// With a 1 MB I/O limit and the disk sampler reporting 20 MB, a small file may still go but a
// large one must wait in the queue.
TEST_F(ExecutorTest, LargeUploadWaitsWhileTheDiskIsBusy) {
    ChangeExecutorSettings st = exec_.Settings();
    st.maxUploadIoMb = 1;
    exec_.SetSettings(st);
    File("small.bin", "s");
    // 1100 KB is just above the 1 MB limit set here.
    File("large.bin", std::string(1100 * 1024, 'L'));
    Queue(FileEventMod, "small.bin");
    Queue(FileEventMod, "large.bin");
    host_.diskBusy.enabled = 1;
    host_.diskBusy.lastValue = 20 * 1048576;
    Tick();
    ASSERT_EQ(host_.calls.size(), 1u);
    EXPECT_EQ(WideToUtf8(host_.calls[0].a), "\\small.bin");
    // small.bin is still counted because a started item stays until its reply.
    EXPECT_EQ(queue_.size(), 2u);  // the large file waits, it is not dropped
    host_.diskBusy.enabled = 0;    // the sampler is off: its last figure no longer counts
    Tick(15400);
    EXPECT_EQ(host_.Count("upload"), 2u);
}

}  // namespace
