/*
 * Feeds finished upload and download tasks to TransferCompletion by hand and checks what is left
 * behind: database rows, file statuses, the change queue, counters and the calls the host
 * recorded. No real transfer runs; a test chooses the outcome by the kind, code and text it passes
 * to OnTransferFinished. One host object stands behind the interfaces the completion code and the
 * tasks need. A task counts only while it is in the host's running set, and an upload must also
 * carry the ticket of its queued item, so a test sets up both before it finishes the task.
 */
#include "engine/completion/transfer_completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/tests/sync_root_fixture.h"
#include "platform/text/text.h"
#include "protocol/transfer/transfer_env.h"

namespace {

// Scripted answers and recorded calls live side by side as public fields, so a test sets the first
// before a completion and reads the second after it. The counters and lists are never reset here;
// checks within one test therefore see running totals.
class CompletionHost : public ITransferHost,
                       public ITransferCompletionHost,
                       public IEngineState,
                       public IErrorReports {
public:
    WString root;
    std::set<CSyncFile*> running;
    int released = 0;
    int pumps = 0;
    // Answer to ResolveDownloadConflict: with 1 the local copy may be deleted, with 0 the deletion
    // is declined and the file stays.
    int resolve = 1;
    int postponed = 0;
    bool promoteDue = false;
    int promoteShown = 0;
    struct Report {
        int32_t kind;
        int32_t code;
        WString text;
    };
    std::vector<Report> reports;
    std::vector<std::pair<int32_t, WString>> notices;

    // Where the engine would have put a node path.
    WString MakeLocalPath(const WString& nodePath) { return LocalPathBelow(root, nodePath); }
    // ITransferHost (what the task itself needs)
    void AddTaskToList(const TaskItem&, int32_t) override {}
    void OnTransferFinished(CSyncFile*, int32_t, int32_t, const WString&) override {}

    // ITransferCompletionHost
    bool TakeRunningTask(CSyncFile* task) override { return running.erase(task) == 1; }
    // Ownership of the task ends here. A test must not touch its task pointer after
    // OnTransferFinished, and has to set ticket and version on it beforehand.
    void ReleaseTask(CSyncFile* task) override {
        ++released;
        delete task;
    }
    int ResolveDownloadConflict(const WString&, const CloudNode&) override { return resolve; }
    void ReportError(const ErrorReport& r) override { reports.push_back({r.kind, r.code, r.text}); }
    void NotifyUI(int32_t code, const WString& text) override { notices.emplace_back(code, text); }
    void PumpDownloads() override { ++pumps; }
    int32_t State() const override { return 6; }
    bool IsStopEvent() const override { return false; }
    bool PromoteMobileDue() override { return promoteDue; }
    WString PromptExtensions() override { return u".jpg;.png;"; }
    // Clearing promoteDue makes the prompt a one-time matter, as a later PromoteMobileDue then
    // answers false.
    void MarkPromoteMobileShown() override {
        ++promoteShown;
        promoteDue = false;
    }
    void PostponeItem(ChangeItem&) override { ++postponed; }
};

class TransferCompletionTest : public SyncRootFixture {
protected:
    void SetUp() override {
        SyncRootFixture::SetUp();
        // MakeLocalPath works from this copy of root_, so it is taken after the base SetUp has run
        // and before any task or queue item is made.
        host_.root = root_;
    }

    // The name is what follows the last backslash: "\d.txt" gives "d.txt", and a path without a
    // backslash is taken whole because npos + 1 wraps to 0. The size is 5 whatever the file on
    // disk holds.
    CloudNode Node(const std::string& path, uint32_t version = 1) {
        CloudNode n;
        n.path = Utf8ToWide(path);
        n.name = n.path.substr(n.path.find_last_of(u'\\') + 1);
        n.version = version;
        n.size = 5;
        return n;
    }
    // Builds a task on the heap and registers it as running, so that completion accepts it;
    // ReleaseTask deletes it later. An upload needs the ticket of its queue item here, while
    // downloads keep the default 0.
    CSyncFile* Running(const CloudNode& node, int32_t direction, uint32_t ticket = 0) {
        auto* task = new CSyncFile(host_, node, direction, host_.MakeLocalPath(node.path));
        task->SetTodoSeq(ticket);
        host_.running.insert(task);
        return task;
    }
    // A started upload item of the queue with that ticket.
    void QueueUpload(const CloudNode& node, uint32_t ticket, int32_t priority = 0) {
        ChangeItem item;
        item.execType = kExecUpload;
        item.node = node;
        item.SetLocalPath(host_.MakeLocalPath(node.path));
        // This is the number matched against the task's SetTodoSeq value; if they differ, the
        // finished upload does not belong to this item.
        item.requestId = ticket;
        item.priority = priority;
        queue_.PushBack(item);
    }

    CompletionHost host_;
    ChangeQueue queue_;
    CloudVersionCounter version_;
    LocalTipFigures tips_;
    TransferErrorCounters errors_;
    // Stays last among the members: it is built from the ones above and from the base fixture's
    // db_ and status_, and members are constructed in order of declaration.
    TransferCompletion completion_{host_,    host_, host_,   queue_,  db_,    status_,
                                   version_, tips_, errors_, nullptr, nullptr};
};

TEST_F(TransferCompletionTest, FinishedDownloadRecordsRowAndSynced) {
    scratch_.WriteFile("root/d.txt", "hello");
    completion_.OnTransferFinished(Running(Node("\\d.txt", 6), kTransferDownload), 0, 0, u"");
    EXPECT_TRUE(HasRow("\\d.txt"));
    // The row takes its version from the node the task was made with, here 6.
    EXPECT_EQ(Row("\\d.txt").version, 6u);
    EXPECT_EQ(Status("\\d.txt"), 2);
    EXPECT_TRUE(Notified("\\d.txt"));
    EXPECT_EQ(tips_.downloadedCount, 1);
    EXPECT_EQ(host_.released, 1);
    EXPECT_EQ(host_.pumps, 1);
    EXPECT_EQ(version_.Version(), 0);  // downloads do not advance the cloud version
}

// A finished transfer's row is committed at once, inside the engine's long transaction: a
// kill of the process right after the transfer must not lose it (another connection, as the
// next run would be, sees the row).
TEST_F(TransferCompletionTest, FinishedTransfersAreDurableAtOnce) {
    scratch_.WriteFile("root/d.txt", "hello");
    scratch_.WriteFile("root/u.txt", "up");
    db_.BeginTransaction();
    completion_.OnTransferFinished(Running(Node("\\d.txt", 6), kTransferDownload), 0, 0, u"");
    QueueUpload(Node("\\u.txt"), 41);
    completion_.OnTransferFinished(Running(Node("\\u.txt"), kTransferUpload, 41), 0, 0, u"");
    EXPECT_TRUE(db_.InTransaction());  // the engine's transaction goes on
    // The second connection reads while db_ is still inside its transaction, so a row merely
    // written and not committed would be invisible to it. Moving CommitTransaction above these
    // checks would let them pass without proving anything.
    CSyncDB next;
    next.SetBusyWait(2000);
    ASSERT_EQ(next.Open(SyncDbFilePath(scratch_.Wide("acct"))), 1);
    CloudNode row;
    EXPECT_EQ(next.GetEntry(u"\\d.txt", row), 1);
    EXPECT_EQ(next.GetEntry(u"\\u.txt", row), 1);
    next.Close();
    db_.CommitTransaction();
}

// An upload the service no longer knows (4406, as after a commit whose reply was lost) is
// tried again without an error shown; only when it keeps failing so is it reported.
TEST_F(TransferCompletionTest, UnknownUploadIsTriedAgainQuietly) {
    scratch_.WriteFile("root/c.txt", "committed?");
    QueueUpload(Node("\\c.txt"), 51);
    for (int i = 1; i <= kUploadFailureLimit; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(queue_.size(), 1u);
        // A failure resets the item's ticket to 0, so each round plays a new start by giving the
        // item and the next task the same fresh number: 51 in the first round, 52 in the second.
        queue_.Items().front().requestId = 50 + i;
        completion_.OnTransferFinished(Running(Node("\\c.txt"), kTransferUpload, 50 + i), CmdErrorLogic, 4406,
                                       u"");
        EXPECT_EQ(host_.reports.size(), i < kUploadFailureLimit ? 0u : 1u);
    }
    EXPECT_TRUE(queue_.empty());
    // The last failure removes the item instead of postponing it, hence one postponement fewer
    // than failures.
    EXPECT_EQ(host_.postponed, kUploadFailureLimit - 1);
    EXPECT_EQ(Status("\\c.txt"), 4);
}

// Download failures by kind: status, report, counter, and no row.
TEST_F(TransferCompletionTest, FailedDownloads) {
    struct Case {
        const char* label;
        int32_t kind, code;
        int32_t status;  // -1: untouched
        // Both this and errors are the increase caused by the case, not totals; the loop notes the
        // earlier values and adds these to them.
        int reports;
        uint32_t errors;
    };
    const Case cases[] = {
        {"disk full", 30, 28, 4, 1, 1},
        {"network", 20, 0, 4, 1, 1},
        {"left aside by the service", kTransferLeftAside, 3028, 4, 0, 1},
        {"stopped", kErrorKindStopped, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The path comes from the kind, for example "\f30.txt" for kind 30. Kinds must differ
        // between cases, or a status left by an earlier case would show up in a later one.
        const std::string path = std::string("\\f") + std::to_string(c.kind) + ".txt";
        const size_t reports = host_.reports.size();
        const uint32_t errors = errors_.download.load();
        completion_.OnTransferFinished(Running(Node(path), kTransferDownload), c.kind, c.code, u"msg");
        EXPECT_FALSE(HasRow(path));
        EXPECT_EQ(Status(path), c.status);
        EXPECT_EQ(host_.reports.size(), reports + c.reports);
        EXPECT_EQ(errors_.download.load(), errors + c.errors);
    }
    // A stopped download changes no status or counter, yet its task is released and the download
    // queue pumped like the others.
    EXPECT_EQ(host_.released, 4);
    EXPECT_EQ(host_.pumps, 4);
}

// The same service error, 3001, is finished with three local situations. The host's resolve answer
// and what stands at the path decide the outcome.
TEST_F(TransferCompletionTest, DownloadGoneOnServer) {
    // Agreed: the local copy and its row go.
    scratch_.WriteFile("root/gone.txt", "x");
    ASSERT_TRUE(db_.SaveEntry(Node("\\gone.txt")));
    completion_.OnTransferFinished(Running(Node("\\gone.txt"), kTransferDownload), CmdErrorLogic, 3001, u"");
    EXPECT_FALSE(scratch_.Exists("root/gone.txt"));
    EXPECT_FALSE(HasRow("\\gone.txt"));
    EXPECT_EQ(Status("\\gone.txt"), -1);

    // Declined: the file stays, shown in error, reported as in use.
    scratch_.WriteFile("root/kept.txt", "changed here");
    host_.resolve = 0;
    completion_.OnTransferFinished(Running(Node("\\kept.txt"), kTransferDownload), CmdErrorLogic, 3001, u"");
    EXPECT_EQ(scratch_.ReadFile("root/kept.txt"), "changed here");
    EXPECT_EQ(Status("\\kept.txt"), 4);
    // A total of one also shows that the agreed deletion above reported nothing.
    ASSERT_EQ(host_.reports.size(), 1u);
    EXPECT_EQ(host_.reports[0].kind, CmdErrorFileUsing);
    EXPECT_EQ(host_.reports[0].code, 3001);

    // Agreed but the path cannot be deleted (a folder with content stands there): kind 47,
    // everything kept.
    host_.resolve = 1;
    // Writing inner.txt makes stuck.txt a folder that is not empty.
    scratch_.WriteFile("root/stuck.txt/inner.txt", "y");
    ASSERT_TRUE(db_.SaveEntry(Node("\\stuck.txt")));
    completion_.OnTransferFinished(Running(Node("\\stuck.txt"), kTransferDownload), CmdErrorLogic, 3001, u"");
    EXPECT_EQ(scratch_.ReadFile("root/stuck.txt/inner.txt"), "y");
    EXPECT_TRUE(HasRow("\\stuck.txt"));
    EXPECT_EQ(Status("\\stuck.txt"), 4);
    ASSERT_EQ(host_.reports.size(), 2u);
    EXPECT_EQ(host_.reports[1].kind, kErrorKindLocalDelete);
    EXPECT_NE(host_.reports[1].code, 0);
    // Three completions leave a count of two, matching the two that ended with status 4 and a
    // report.
    EXPECT_EQ(errors_.download.load(), 2u);
}

TEST_F(TransferCompletionTest, TaskNoLongerRunningIsOnlyReleased) {
    // Made directly instead of through Running, so the host does not know the task and
    // TakeRunningTask answers false.
    auto* task = new CSyncFile(host_, Node("\\c.txt"), kTransferDownload, Local("\\c.txt"));
    completion_.OnTransferFinished(task, 0, 0, u"");
    auto* upload = new CSyncFile(host_, Node("\\u.txt"), kTransferUpload, Local("\\u.txt"));
    QueueUpload(Node("\\u.txt"), 7);
    // The ticket matches the queued item, so it is the missing running entry alone that keeps the
    // item in the queue and the version at 0.
    upload->SetTodoSeq(7);
    completion_.OnTransferFinished(upload, 0, 0, u"");
    EXPECT_EQ(host_.released, 2);
    EXPECT_FALSE(HasRow("\\c.txt"));
    EXPECT_FALSE(HasRow("\\u.txt"));
    EXPECT_EQ(queue_.size(), 1u);
    EXPECT_EQ(version_.Version(), 0);
}

TEST_F(TransferCompletionTest, SuccessfulUploadsSaveVersionAndAdvanceCloud) {
    QueueUpload(Node("\\a.jpg"), 11, 1);
    QueueUpload(Node("\\b.txt"), 12);
    host_.promoteDue = true;
    for (auto [path, ticket, version] : {std::tuple{"\\a.jpg", 11u, 4}, std::tuple{"\\b.txt", 12u, 9}}) {
        CSyncFile* task = Running(Node(path), kTransferUpload, ticket);
        // The service's new version replaces the node's own version 1 in the saved row.
        task->SetNewVersion(version);
        completion_.OnTransferFinished(task, 0, 0, u"");
        EXPECT_EQ(Row(path).version, static_cast<uint32_t>(version));
        EXPECT_EQ(Status(path), 2);
        EXPECT_TRUE(Notified(path));
    }
    // The cloud version moves by one per upload, 0 to 1 to 2, and does not jump to the file
    // versions 4 or 9.
    EXPECT_EQ(version_.Version(), 2);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(host_.promoteShown, 1);  // once, for the picture
    // Only one of the two uploads was queued with a priority, and one notice results.
    ASSERT_EQ(host_.notices.size(), 1u);
    EXPECT_EQ(host_.notices[0].first, kNoticePriorityUploadDone);
    EXPECT_EQ(host_.notices[0].second, u"您刚才优先上传的文件已上传完成。");
}

// A failed upload leaves the local file and keeps its change queued for another start; after
// the last allowed failure the item goes, with the error shown.
TEST_F(TransferCompletionTest, FailedUploadKeepsFileAndQueueItem) {
    scratch_.WriteFile("root/up.txt", "local data");
    QueueUpload(Node("\\up.txt"), 21);
    for (int i = 1; i <= kUploadFailureLimit; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(queue_.size(), 1u);
        queue_.Items().front().requestId = 20 + i;
        completion_.OnTransferFinished(Running(Node("\\up.txt"), kTransferUpload, 20 + i), CmdErrorNetwork, 0,
                                       u"");
        EXPECT_EQ(scratch_.ReadFile("root/up.txt"), "local data");
        EXPECT_EQ(Status("\\up.txt"), 4);
        EXPECT_FALSE(HasRow("\\up.txt"));
        // After the last round the queue is empty, so front() may be read only in the rounds
        // before it.
        if (i < kUploadFailureLimit) {
            ASSERT_EQ(queue_.size(), 1u);
            EXPECT_EQ(queue_.Items().front().requestId, 0u);
        }
    }
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(host_.postponed, kUploadFailureLimit - 1);
    EXPECT_EQ(errors_.upload.load(), static_cast<uint32_t>(kUploadFailureLimit));
    EXPECT_EQ(version_.Version(), 0);
    ASSERT_FALSE(host_.reports.empty());
    // Without a special code the report names the local path, unlike 91002 in the next test.
    EXPECT_EQ(host_.reports[0].text, Local("\\up.txt"));
}

TEST_F(TransferCompletionTest, UploadErrorTextsAndRefusedFiles) {
    // 91002 shows the service's text instead of the path.
    QueueUpload(Node("\\s.txt"), 31);
    completion_.OnTransferFinished(Running(Node("\\s.txt"), kTransferUpload, 31), CmdErrorLogic, 91002,
                                   u"server says no");
    ASSERT_EQ(host_.reports.size(), 1u);
    EXPECT_EQ(host_.reports[0].text, u"server says no");

    // A file the service will not take: no row, no version, error shown, the item leaves.
    queue_.Clear();
    QueueUpload(Node("\\big.bin"), 32);
    CSyncFile* task = Running(Node("\\big.bin"), kTransferUpload, 32);
    // A new version is set on purpose of the check below: a refused file must save no row and
    // leave the cloud version alone even when the task carries one.
    task->SetNewVersion(5);
    completion_.OnTransferFinished(task, kTransferLeftAside, 3028, u"refused");
    EXPECT_FALSE(HasRow("\\big.bin"));
    EXPECT_EQ(version_.Version(), 0);
    EXPECT_EQ(Status("\\big.bin"), 4);
    EXPECT_TRUE(queue_.empty());
    // Still the one report from "\s.txt": the refusal sets the error status but adds no report.
    EXPECT_EQ(host_.reports.size(), 1u);
}

}  // namespace
