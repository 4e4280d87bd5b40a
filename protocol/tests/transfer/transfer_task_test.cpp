// The transfer task base: its task list entry, progress and speed, the one way it ends,
// the block and in-flight bookkeeping, writes into its data file, and its scheme.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/sync_config.h"
#include "tests/support/scratch.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/transfer/sync_file.h"
#include "protocol/transfer/transfer_env.h"
#include "runtime/VeskNetUL/http_interface.h"

namespace {

// Drives the task base by itself, with no engine, service or network. A fake host records every
// task list event and every reported end, a manual clock supplies the time for speed figures, and
// blocks are appended and marked done by hand. Replies are imitated through request numbers and a
// fake runner. Tasks normally live on the stack; where the host is told to delete the task at its
// end, the test must create it with new and not touch it afterwards.
constexpr uint32_t kBlock = 524288;

struct FinishCall {
    int32_t kind;
    int32_t code;
    WString text;
};

class FakeHost : public ITransferHost {
public:
    void AddTaskToList(const TaskItem& entry, int32_t event) override {
        // Both lists grow together, so the entry at an index is the state shown with the event at
        // that index.
        events.push_back(event);
        entries.push_back(entry);
    }
    void OnTransferFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text) override {
        finishes.push_back({kind, code, text});
        // The nested end has to come before the delete below, while the task still exists. The
        // flag stays set, so a task that reported this second end would call the handler over and
        // over.
        if (finishAgainInside) task->Finish(99, 0, u"inside");
        // For tasks made with new only. The recorded events and ends live in the host and can
        // still be checked.
        if (deleteOnFinish) delete task;
    }
    int Count(int32_t event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    bool deleteOnFinish = false;
    bool finishAgainInside = false;
    std::vector<int32_t> events;
    std::vector<TaskItem> entries;
    std::vector<FinishCall> finishes;
};

// Where the engine would have put Item().
const WString kLocalPath = u"/sync/dir/file.bin";

CloudNode Item(int64_t size = 3 * kBlock) {
    CloudNode item;
    item.path = u"\\dir\\file.bin";
    item.name = u"file.bin";
    item.size = size;
    return item;
}

// Indexes start at 1: block 3 gets offset 1048576. The subtraction is done in 32 bits and would
// wrap for index 0; the product is 64 bits wide.
BlockEntry Block(uint32_t index, const WString& hash, uint32_t size = kBlock) {
    BlockEntry b;
    b.index = index;
    b.hash = hash;
    b.size = size;
    b.offset = uint64_t{index - 1} * kBlock;
    return b;
}

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override { SetClockForTesting(&clock_); }
    // The clock is a member of the fixture, so the process-wide pointer to it must be dropped
    // before the fixture goes.
    void TearDown() override { SetClockForTesting(nullptr); }
    ManualClock clock_{1000000};
    FakeHost host_;
};

// ---- Entry ----

TEST_F(TaskTest, DownloadIsListedAtOnceAndLeavesTheListWhenDestroyed) {
    {
        CSyncFile task(host_, Item(), kTransferDownload, kLocalPath);
        ASSERT_EQ(host_.events, (std::vector<int32_t>{kTaskDownloadCreated}));
        const TaskItem& entry = host_.entries[0];
        // The list entry shows the local path, while the task's own node keeps the cloud path
        // checked below.
        EXPECT_EQ(entry.node.path, u"/sync/dir/file.bin");
        EXPECT_EQ(entry.node.name, u"file.bin");
        EXPECT_EQ(entry.speed, 0u);
        EXPECT_EQ(entry.percent, 0);
        EXPECT_EQ(entry.flag, 1);
        EXPECT_EQ(task.GetNode().path, u"\\dir\\file.bin");
        EXPECT_FALSE(IsValidHandle(task.FileHandle()));
    }
    EXPECT_EQ(host_.events, (std::vector<int32_t>{kTaskDownloadCreated, kTaskDownloadEnded}));
}

TEST_F(TaskTest, UploadIsListedOnlyAsItEnds) {
    { CSyncFile task(host_, Item(), kTransferUpload, kLocalPath); }
    EXPECT_EQ(host_.events, (std::vector<int32_t>{kTaskUploadEnded}));
}

// ---- Progress and speed ----

TEST_F(TaskTest, ProgressAndSpeed) {
    CSyncFile task(host_, Item(), kTransferUpload, kLocalPath);
    // Refreshes the figures first and then reads them from the entry, checking each time that the
    // refresh was also announced to the host.
    auto figures = [&] {
        task.UpdateProgress();
        EXPECT_EQ(host_.events.back(), kTaskUploadProgress);
        return std::pair<uint32_t, int32_t>(task.Entry().speed, task.Entry().percent);
    };
    // No blocks: nothing to show.
    EXPECT_EQ(figures(), (std::pair<uint32_t, int32_t>{0, 0}));

    task.AppendBlock(Block(1, u"a"));
    task.AppendBlock(Block(2, u"b"));
    task.AppendBlock(Block(3, u"c", 1000));
    EXPECT_EQ(figures(), (std::pair<uint32_t, int32_t>{0, 0}));
    task.MarkBlockDone(u"a", 1);
    // Elapsed 0 s counts as 1 s; one block of three is 33 %.
    EXPECT_EQ(figures(), (std::pair<uint32_t, int32_t>{512, 33}));
    clock_.Advance(2999);  // 3 s
    task.MarkBlockDone(u"b", 1);
    // Two blocks are 1024 KiB, and over 3 s that is 341 after rounding down. The percentage counts
    // blocks rather than bytes: two of three is 66, although the third has only 1000 bytes.
    EXPECT_EQ(figures(), (std::pair<uint32_t, int32_t>{341, 66}));

    task.SetAwaitingAdd(true);
    // Waiting for the add shows 100 % even though the third block was never marked done; the speed
    // still comes from the two finished blocks.
    EXPECT_EQ(figures(), (std::pair<uint32_t, int32_t>{341, 100}));
    task.SetDoneAtOnce(true);
    // The speed now matches the whole item size: 1536 KiB over 3 s is 512.
    EXPECT_EQ(figures(), (std::pair<uint32_t, int32_t>{512, 100}));
}

TEST_F(TaskTest, OneBlockSpeedIsItsSizeOverTheSeconds) {
    // This is 4096 ms before a 32-bit millisecond count wraps, and the 4500 ms below step across
    // it. It is set before the task exists, so the start time lies on the near side.
    clock_.SetMonotonicMs(0xFFFFF000ull);  // the tick count wraps during the transfer
    CSyncFile task(host_, Item(700 * 1024), kTransferDownload, kLocalPath);
    task.AppendBlock(Block(1, u"a", 700 * 1024));
    task.MarkBlockDone(u"a", 1);
    clock_.Advance(4500);  // 5 s
    task.UpdateProgress();
    // 700 KiB over 5 s; a part of a second counts as a full one.
    EXPECT_EQ(task.Entry().speed, 140u);
    EXPECT_EQ(task.Entry().percent, 100);
    EXPECT_EQ(host_.events.back(), kTaskDownloadProgress);
}

// ---- The one ending ----

TEST_F(TaskTest, SuccessEndsOnceAndTheHandlerDeletesTheTask) {
    host_.deleteOnFinish = true;
    auto* task = new CSyncFile(host_, Item(), kTransferDownload, kLocalPath);
    task->AppendBlock(Block(1, u"a"));
    task->MarkBlockDone(u"a", 1);
    // The host deletes the task inside this call, yet the result still comes back. From here on
    // only the host's records may be read.
    EXPECT_TRUE(task->Finish(0, 0, u""));
    ASSERT_EQ(host_.finishes.size(), 1u);
    EXPECT_EQ(host_.finishes[0].kind, 0);
    // Figures brought up to date before the end, then the entry left the list once.
    EXPECT_EQ(host_.events,
              (std::vector<int32_t>{kTaskDownloadCreated, kTaskDownloadProgress, kTaskDownloadEnded}));
    EXPECT_EQ(host_.entries.back().percent, 100);
}

TEST_F(TaskTest, FailureEndsOnceWithAFullCloudForItsErrnos) {
    struct Case {
        int32_t kind, code, expectedKind;
    } cases[] = {{CmdErrorServer, 2007, CmdErrorCloudFull},
                 {CmdErrorServerData, 2047, CmdErrorCloudFull},
                 {CmdErrorServer, 4407, CmdErrorServer},
                 {31, 112, 31}};
    for (const Case& c : cases) {
        // A host per case, so that the count of ends starts at zero each time.
        FakeHost host;
        CSyncFile task(host, Item(), kTransferUpload, kLocalPath);
        EXPECT_TRUE(task.Finish(c.kind, c.code, u"message"));
        // A later end is refused even if it claims success; the first outcome stands.
        EXPECT_FALSE(task.Finish(0, 0, u"again"));
        ASSERT_EQ(host.finishes.size(), 1u);
        EXPECT_EQ(host.finishes[0].kind, c.expectedKind);
        EXPECT_EQ(host.finishes[0].code, c.code);
        EXPECT_EQ(host.finishes[0].text, u"message");
        EXPECT_TRUE(task.IsFinished());
    }
}

TEST_F(TaskTest, AnEndReachedFromInsideTheHandlerIsIgnored) {
    host_.deleteOnFinish = true;
    host_.finishAgainInside = true;
    auto* task = new CSyncFile(host_, Item(), kTransferUpload, kLocalPath);
    // The handler calls Finish again with kind 99 before it deletes the task. Only the network
    // error may be recorded, and the list entry may leave only once.
    task->Finish(CmdErrorNetwork, 0, u"");
    ASSERT_EQ(host_.finishes.size(), 1u);
    EXPECT_EQ(host_.finishes[0].kind, CmdErrorNetwork);
    EXPECT_EQ(host_.Count(kTaskUploadEnded), 1);
}

TEST_F(TaskTest, CancelledTaskLeavesTheListWithoutAnOutcome) {
    auto* task = new CSyncFile(host_, Item(), kTransferDownload, kLocalPath);
    task->AppendBlock(Block(1, u"a"));
    // Destruction without Finish takes the entry off the list but reports no outcome, so the host
    // can tell a cancelled task from a failed one.
    delete task;
    EXPECT_TRUE(host_.finishes.empty());
    EXPECT_EQ(host_.Count(kTaskDownloadEnded), 1);
}

// ---- Blocks and requests in flight ----

class FakeRunner : public IRetryRunner {
public:
    explicit FakeRunner(std::function<int()> onReply) : onReply_(std::move(onReply)) {}
    // The context is not looked at, which lets a test dispatch a null one.
    int HandleReply(CmdContext*) override { return onReply_(); }

private:
    std::function<int()> onReply_;
};

TEST_F(TaskTest, BlocksOfTheSameHashGoOneAtATime) {
    CSyncFile task(host_, Item(), kTransferDownload, kLocalPath);
    // With no blocks at all, all of them count as done; the answer means something only once the
    // block list is filled.
    EXPECT_TRUE(task.AllBlocksDone());
    EXPECT_EQ(task.NextBlockToSend(), nullptr);
    task.AppendBlock(Block(1, u"same"));
    task.AppendBlock(Block(2, u"same"));
    task.AppendBlock(Block(3, u"other"));

    const BlockEntry* next = task.NextBlockToSend();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->index, 1u);
    // The arguments are hash, block index, request number, finished flag and runner.
    ASSERT_TRUE(task.AddInFlight(u"same", 1, 11, 0, nullptr));
    next = task.NextBlockToSend();
    ASSERT_NE(next, nullptr);
    // Block 2 is passed over because its hash is already in flight under block 1. Once "other" is
    // out as well, nothing can be sent, although no block is done.
    EXPECT_EQ(next->index, 3u);
    ASSERT_TRUE(task.AddInFlight(u"other", 3, 12, 0, nullptr));
    EXPECT_EQ(task.NextBlockToSend(), nullptr);
    EXPECT_EQ(task.CountInFlight(), 2u);

    // The first reply of "same": the first block of that hash is done, the second goes next.
    WString hash;
    // A reply brings only its request number; the hash found through it is what removing the entry
    // and marking the block work with.
    ASSERT_TRUE(task.GetInFlightHash(11, hash));
    EXPECT_EQ(hash, u"same");
    EXPECT_TRUE(task.RemoveInFlight(hash));
    // Marks just the first unfinished block of the hash. Two blocks with equal content therefore
    // need two calls, and a third call finds nothing left and returns false.
    EXPECT_TRUE(task.MarkBlockDone(hash, 1));
    EXPECT_EQ(task.Blocks()[0].done, 1);
    EXPECT_EQ(task.Blocks()[1].done, 0);
    next = task.NextBlockToSend();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->index, 2u);
    EXPECT_FALSE(task.AllBlocksDone());

    EXPECT_TRUE(task.MarkBlockDone(u"same", 1));
    EXPECT_FALSE(task.MarkBlockDone(u"same", 1));
    EXPECT_TRUE(task.MarkBlockDone(u"other", 1));
    EXPECT_TRUE(task.AllBlocksDone());

    BlockEntry found;
    EXPECT_TRUE(task.FindBlockByHash(u"other", found));
    EXPECT_EQ(found.index, 3u);
    EXPECT_FALSE(task.FindBlockByHash(u"none", found));
    EXPECT_FALSE(task.GetInFlightHash(99, hash));
    EXPECT_FALSE(task.RemoveInFlight(u"none"));
}

TEST_F(TaskTest, InFlightEntriesAndRequestNumbers) {
    CSyncFile task(host_, Item(), kTransferUpload, kLocalPath);
    auto first = std::make_shared<FakeRunner>([] { return 1; });
    auto second = std::make_shared<FakeRunner>([] { return 1; });

    // Nothing was sent: no entry, no request to wait for.
    EXPECT_FALSE(task.AddInFlight(u"h", 1, 0, 0, first));
    // Request number 0 stands for a send that failed, so it is never stored and never owned.
    EXPECT_FALSE(task.AddOutstanding(0));
    EXPECT_FALSE(task.OwnsSequence(0));
    EXPECT_TRUE(task.InFlight().empty());

    ASSERT_TRUE(task.AddInFlight(u"h", 1, 21, 0, first));
    EXPECT_TRUE(task.AddOutstanding(21));
    EXPECT_TRUE(task.OwnsSequence(21));
    EXPECT_FALSE(task.OwnsSequence(22));
    EXPECT_EQ(task.GetRunnerBySeq(21), first);

    // The same request marked finished: only the flag changes.
    ASSERT_TRUE(task.AddInFlight(u"h", 1, 21, 1, first));
    // The entry stays in the list with its flag set; only unfinished entries are counted.
    EXPECT_EQ(task.CountInFlight(), 0u);
    // A new request for the hash: its reply must find the entry.
    ASSERT_TRUE(task.AddInFlight(u"h", 1, 22, 0, second));
    // Entries are keyed by hash, so request 22 takes the place of 21. The old number then finds
    // neither an entry nor a runner, and a late reply to it goes nowhere.
    EXPECT_EQ(task.InFlight().size(), 1u);
    EXPECT_EQ(task.CountInFlight(), 1u);
    EXPECT_EQ(task.FindInFlightBySeq(21), nullptr);
    EXPECT_EQ(task.GetRunnerBySeq(22), second);
    EXPECT_EQ(task.GetRunnerBySeq(21), nullptr);
}

TEST_F(TaskTest, ReplyReachesTheRunnerWhichMayEndTheTask) {
    host_.deleteOnFinish = true;
    auto* task = new CSyncFile(host_, Item(), kTransferDownload, kLocalPath);
    // Watches the runner without keeping it alive.
    std::weak_ptr<FakeRunner> watch;
    bool aliveDuringReply = false;
    {
        auto runner = std::make_shared<FakeRunner>([&] {
            task->Finish(CmdErrorNetwork, 0, u"");  // deletes the task and its in-flight list
            // By now the task and its list are gone, so the runner lives only if the dispatch
            // holds a reference of its own. Without that, this function object would be destroyed
            // while still running.
            aliveDuringReply = !watch.expired();
            return 1;
        });
        watch = runner;
        // When this scope ends, the local pointer goes and the task's in-flight list holds the
        // last lasting reference.
        ASSERT_TRUE(task->AddInFlight(u"a", 1, 31, 0, runner));
    }
    EXPECT_EQ(task->DispatchRunnerReply(nullptr, 99), -1);  // no entry: dropped
    // Returns the runner's own result although the task no longer exists, so the dispatch may not
    // use the task after the call. Its reference is gone on return, as the expiry check shows.
    EXPECT_EQ(task->DispatchRunnerReply(nullptr, 31), 1);
    EXPECT_TRUE(aliveDuringReply);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(host_.finishes.size(), 1u);
}

// ---- Data file ----

TEST_F(TaskTest, WritesAtTheOffsetAndClosesTheFileOnFailure) {
    ScratchFolder scratch;
    const WString path = scratch.Wide("data.tmp");
    CSyncFile task(host_, Item(), kTransferDownload, kLocalPath);
    // No file has been attached yet.
    EXPECT_EQ(task.WriteAt(0, "x", 1), ERROR_INVALID_HANDLE);

    task.SetFileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(IsValidHandle(task.FileHandle()));
    // Writes far beyond the end first and then near the start, as blocks may arrive in any order.
    // The file ends at 5000004 bytes and the gap reads as zeros.
    EXPECT_EQ(task.WriteAt(5000000, "tail", 4), 0u);
    EXPECT_EQ(task.WriteAt(2, "ab", 2), 0u);
    task.CloseFile();
    const std::string content = scratch.ReadFile("data.tmp");
    ASSERT_EQ(content.size(), 5000004u);
    // The explicit length is needed because the expected text begins with zero bytes, which would
    // otherwise end it at once.
    EXPECT_EQ(content.substr(0, 4), std::string("\0\0ab", 4));
    EXPECT_EQ(content.substr(5000000), "tail");

    // A read-only handle makes the next write fail. The task is expected to close the handle
    // itself then, leaving an invalid one behind.
    task.SetFileHandle(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(IsValidHandle(task.FileHandle()));
    EXPECT_NE(task.WriteAt(0, "zz", 2), 0u);
    EXPECT_FALSE(IsValidHandle(task.FileHandle()));
    EXPECT_EQ(scratch.ReadFile("data.tmp").substr(2, 2), "ab");
}

// ---- Scheme and pausing ----

// A reply's is_https makes the transfer go over HTTPS, unless the ssl_test setting forces
// plain transfers or this run's HTTPS test failed.
TEST(ReplyWantsHttpsTest, TheSettingAndTheTestResultDecide) {
    CSyncConfig& cfg = GetSyncConfig();
    // The configuration is shared by the whole process, so the setting is restored at the end and
    // the test state goes back to 0.
    const int savedSetting = cfg.tuning.sslTest;
    // Only an is_https of exactly 1 asks for HTTPS; 2 counts as no. A setting of 2 or a test state
    // of 2 overrules it, while the other values listed leave the reply's wish in force.
    const struct {
        int isHttps, setting, testState;
        bool https;
    } cases[] = {
        {1, 0, 0, true},  {1, 0, 1, true}, {1, 0, 3, true},  {1, 0, 2, false},
        {1, 2, 1, false}, {1, 1, 0, true}, {0, 0, 1, false}, {2, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.isHttps) + "/" + std::to_string(c.setting) + "/" +
                     std::to_string(c.testState));
        cfg.tuning.sslTest = c.setting;
        cfg.httpsTestState.store(c.testState);
        EXPECT_EQ(ReplyWantsHttps(c.isHttps), c.https);
    }
    cfg.tuning.sslTest = savedSetting;
    cfg.httpsTestState.store(0);
}

TEST_F(TaskTest, AnHttpsTaskStaysOnHttpsAfterAFailure) {
    CSyncFile task(host_, Item(), kTransferDownload, kLocalPath);
    HttpTaskResult failed{};
    failed.kind = kHttpResultCompleted;
    failed.httpStatus = 503;
    failed.url = "https://127.0.0.1/intf.php?method=Download.downloadBlock";
    EXPECT_FALSE(task.CheckHttpsFallback(failed));  // a plain-HTTP task: nothing to say

    task.SetHttps(true);
    // True reports that an HTTPS request failed, here by status 503 and below by a transfer that
    // never completed. In both cases the task keeps its scheme and does not drop to plain HTTP.
    EXPECT_TRUE(task.CheckHttpsFallback(failed));
    EXPECT_TRUE(task.IsHttps());
    HttpTaskResult cut{};
    cut.kind = kHttpResultFailed;
    cut.url = "https://127.0.0.1/intf.php";
    EXPECT_TRUE(task.CheckHttpsFallback(cut));
    EXPECT_TRUE(task.IsHttps());
    HttpTaskResult ok{};
    ok.kind = kHttpResultCompleted;
    // A redirect is a completed answer, so it does not count as a failure.
    ok.httpStatus = 302;
    ok.url = "https://127.0.0.1/intf.php";
    EXPECT_FALSE(task.CheckHttpsFallback(ok));
}

TEST_F(TaskTest, PausingIsRefusedWhileARequestWithoutRunnerIsOut) {
    CSyncFile task(host_, Item(), kTransferUpload, kLocalPath);
    EXPECT_TRUE(task.IsIdle());
    for (int32_t state = 0; state <= 5; ++state) {
        task.SetState(state);
        // States 1, 4 and 5 refuse a pause. No request is added in this test, so the state alone
        // decides.
        EXPECT_EQ(task.CanPause(), !(state == 1 || state == 4 || state == 5)) << state;
    }
    // The loop leaves the task in state 5, which is not idle, unlike the fresh task above.
    EXPECT_FALSE(task.IsIdle());
}

}  // namespace
