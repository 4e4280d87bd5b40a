/*
 * Feeds made-up service replies to ChangeReplies and checks what each does to the file table, the
 * shown status, the change queue, the event inbox and the cloud version. A test queues an item
 * under a fresh request id, builds a reply whose sequence repeats that id and passes it to
 * OnTodoReply; this match ties a reply to its item. A recording host takes the engine's place and
 * keeps error reports, postponements, timer ticks and tips for the assertions. Where a handler
 * compares with the disk, the test puts the files in place before the reply, because the work is
 * done inside that one call.
 */
#include "engine/replies/change_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tests/sync_root_fixture.h"
#include "platform/text/text.h"

namespace {

// One object implements both interfaces, so the fixture passes it twice when it builds
// ChangeReplies. The methods record or count and change nothing else, so any change a test sees on
// an item was made by ChangeReplies itself.
class RecordingReplyHost : public IChangeReplyHost, public IErrorReports {
public:
    WString root;
    // Holds copies of the request's strings, because a report reaches its request through a
    // pointer that need not last longer than the call. A report without a request is recorded with
    // an empty method and detail.
    struct Report {
        int32_t kind;
        int32_t code;
        WString text;
        WString method;
        WString detail;
    };
    std::vector<Report> reports;
    int postponed = 0;
    int ticks = 0;
    std::vector<LOCAL_TIPS> tips;

    WString MakeLocalPath(const WString& nodePath) override { return LocalPathBelow(root, nodePath); }
    void ReportError(const ErrorReport& r) override {
        reports.push_back({r.kind, r.code, r.text, r.request ? r.request->method : WString(),
                           r.request ? r.request->detail : WString()});
    }
    void PostponeItem(ChangeItem&) override { ++postponed; }
    void RunTimerTick() override { ++ticks; }
    void SendLocalTipsNotice(const LOCAL_TIPS& t) override { tips.push_back(t); }
};

class ChangeRepliesTest : public SyncRootFixture {
protected:
    void SetUp() override {
        SyncRootFixture::SetUp();
        // Set after the base set-up, and before any item is queued, because Queue() asks the host
        // for the item's local path.
        host_.root = root_;
    }

    CloudNode Node(const std::string& path, int32_t type = 0, uint32_t version = 1) {
        CloudNode n;
        n.path = Utf8ToWide(path);
        // Takes what follows the last separator: "\sub\m.txt" gives "m.txt". Without a separator
        // find_last_of returns npos, npos + 1 wraps to 0 and the whole path becomes the name.
        n.name = n.path.substr(n.path.find_last_of(u'\\') + 1);
        n.type = type;
        n.version = version;
        // Three bytes is the length of the "abc" that tests write to disk, so such a file counts
        // as unchanged. Tests that want a changed file write longer content.
        n.size = 3;
        return n;
    }

    // A started item of the queue; returns its request id.
    uint32_t Queue(ChangeExecType exec, const CloudNode& node, const std::string& second = {}) {
        ChangeItem item;
        item.execType = exec;
        item.node = node;
        item.SetLocalPath(host_.MakeLocalPath(node.path));
        // What the second path means depends on the command: the old path for a rename, the
        // destination for a move. For the other commands it stays empty.
        item.SetSecondPath(Utf8ToWide(second));
        item.kind = exec == kExecDelete ? FileEventDel : exec == kExecRename ? FileEventRen : FileEventMod;
        // A request id other than 0 marks the item as started. The counter is raised first, so the
        // ids of a test run 101, 102 and so on.
        item.requestId = ++nextId_;
        queue_.PushBack(item);
        return item.requestId;
    }

    // The defaults of kind and code, both 0, make a successful reply. A refusal needs a kind other
    // than 0, while its code may still be 0.
    ChangeReply Reply(int32_t command, uint32_t seq, int32_t kind = 0, int32_t code = 0) {
        ChangeReply r;
        r.commandId = command;
        r.sequence = seq;
        r.errorKind = kind;
        r.errorCode = code;
        r.method = u"File.op";
        return r;
    }

    // Empties the inbox, so a second call in the same test returns only events that came after the
    // first.
    std::vector<FileEvent> DrainInbox() {
        std::vector<FileEvent> out;
        FileEvent e;
        while (inbox_.Pop(e)) out.push_back(e);
        return out;
    }

    RecordingReplyHost host_;
    SelectiveSyncHolder notSynced_;
    ChangeQueue queue_;
    FileEventInbox inbox_;
    CloudVersionCounter version_;
    // Declared after the objects it works on, so they are built before it and destroyed after it.
    // Keep that order when adding members.
    ChangeReplies replies_{host_, host_, notSynced_, queue_, inbox_, db_, status_, version_, nullptr};
    uint32_t nextId_ = 100;
};

// One reply of each command kind, successful or refused: the row, the status shown, the shell
// being told, the cloud version and whether the item leaves the queue. A delete the service
// answers "not found" is done here but changed nothing there, so the version stays.
TEST_F(ChangeRepliesTest, RepliesUpdateRowStatusAndShell) {
    struct Case {
        const char* label;
        ChangeExecType exec;
        int32_t command;
        int32_t kind, code;
        const char* path;    // node path of the item
        const char* second;  // rename: old path; move: destination
        int32_t folder;
        bool rowBefore;          // a row exists at the item's path (or the old path of a rename)
        const char* rowAfter;    // path that must have a row afterwards (or null)
        const char* noRowAfter;  // path that must have no row afterwards (or null)
        const char* statusPath;
        int32_t status;  // -1: no entry
        int versionDelta;
        bool removed;
    };
    // Codes 3005 for a create and 3001 or 3008 for a delete leave the wanted state in place: the
    // item goes as after a success, with no report, but the version delta is 0. Each case has its
    // own paths, since refused items and saved rows stay for the cases that follow.
    const Case cases[] = {
        {"createDir ok", kExecCreateDir, kCmdCreateDir, 0, 0, "\\d", "", 1, false, "\\d", nullptr, "\\d", 2,
         1, true},
        {"createDir exists", kExecCreateDir, kCmdCreateDir, 10, 3005, "\\e", "", 1, false, "\\e", nullptr,
         "\\e", 2, 0, true},
        {"createDir refused", kExecCreateDir, kCmdCreateDir, 10, 3011, "\\f", "", 1, false, nullptr, "\\f",
         "\\f", 4, 0, false},
        {"delete ok", kExecDelete, kCmdRecycle, 0, 0, "\\g.txt", "", 0, true, nullptr, "\\g.txt", "\\g.txt",
         -1, 1, true},
        {"delete gone", kExecDelete, kCmdRecycle, 10, 3001, "\\h.txt", "", 0, true, nullptr, "\\h.txt",
         "\\h.txt", -1, 0, true},
        {"delete 3008", kExecDelete, kCmdRecycle, 10, 3008, "\\i.txt", "", 0, true, nullptr, "\\i.txt",
         "\\i.txt", -1, 0, true},
        {"delete refused", kExecDelete, kCmdRecycle, 21, 500, "\\j.txt", "", 0, true, "\\j.txt", nullptr,
         "\\j.txt", 4, 0, false},
        {"rename ok", kExecRename, kCmdRename, 0, 0, "\\new.txt", "\\old.txt", 0, true, "\\new.txt",
         "\\old.txt", "\\new.txt", 2, 1, true},
        {"rename refused", kExecRename, kCmdRename, 10, 3011, "\\n2.txt", "\\o2.txt", 0, true, "\\o2.txt",
         "\\n2.txt", "\\n2.txt", 4, 0, false},
        {"move ok", kExecMove, kCmdMove, 0, 0, "\\m.txt", "\\sub\\m.txt", 0, true, "\\sub\\m.txt", "\\m.txt",
         "\\sub\\m.txt", 2, 1, true},
        {"move refused", kExecMove, kCmdMove, 20, 0, "\\p.txt", "\\sub\\p.txt", 0, true, "\\p.txt",
         "\\sub\\p.txt", "\\p.txt", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Forgets the notices of earlier cases, so Notified() below can only be satisfied by this
        // reply.
        ClearShellNotifyRecords();
        // A rename item carries the new path in its node, so its existing row is at the second
        // path. A move item carries the source path in its node, so there the node path is right.
        const std::string rowPath = c.exec == kExecRename ? c.second : c.path;
        if (c.rowBefore) {
            ASSERT_TRUE(db_.SaveEntry(Node(rowPath, c.folder, 4)));
        }
        const CloudNode node = Node(c.path, c.folder, 4);
        const uint32_t seq = Queue(c.exec, node, c.second);
        // A delete starts with status 3 shown, so the -1 expected afterwards proves that the entry
        // was removed and not merely absent from the start.
        if (c.exec == kExecDelete) status_.SetFileStatus(Local(c.path), 3);
        // Baselines are taken after queuing, and the checks compare differences, because queue,
        // version, reports and ticks carry over from one case to the next.
        const size_t queued = queue_.size();
        const int64_t before = version_.Version();
        const size_t reports = host_.reports.size();
        const int ticks = host_.ticks;

        replies_.OnTodoReply(Reply(c.command, seq, c.kind, c.code));

        if (c.rowAfter) {
            EXPECT_TRUE(HasRow(c.rowAfter));
        }
        if (c.noRowAfter) {
            EXPECT_FALSE(HasRow(c.noRowAfter));
        }
        EXPECT_EQ(Status(c.statusPath), c.status);
        EXPECT_TRUE(Notified(c.statusPath));
        EXPECT_EQ(version_.Version() - before, c.versionDelta);
        EXPECT_EQ(queue_.size(), c.removed ? queued - 1 : queued);
        // An item that stays was refused and adds exactly one report; an item that leaves adds
        // none.
        EXPECT_EQ(host_.reports.size(), reports + (c.removed ? 0 : 1));
        // The timer tick runs once for a refused reply too, so the rest of the queue can go on.
        EXPECT_EQ(host_.ticks, ticks + 1);
    }
    // Rows were saved with version 4, so one successful change makes it 5.
    EXPECT_EQ(Row("\\new.txt").version, 5u);     // the rename gives the row a new version
    EXPECT_EQ(Row("\\sub\\m.txt").version, 5u);  // and so does the move
    EXPECT_EQ(Row("\\sub\\m.txt").name, u"m.txt");
}

TEST_F(ChangeRepliesTest, CreateDirTakesTheRepliedVersion) {
    const uint32_t seq = Queue(kExecCreateDir, Node("\\v", 1, 0));
    ChangeReply r = Reply(kCmdCreateDir, seq);
    // The node is queued with version 0, so the 7 in the row can only come from the reply.
    r.hasNewVersion = true;
    r.newVersion = 7;
    replies_.OnTodoReply(r);
    EXPECT_EQ(Row("\\v").version, 7u);
    EXPECT_EQ(Row("\\v").type, 1);
}

TEST_F(ChangeRepliesTest, UnknownSequenceChangesNothing) {
    Queue(kExecDelete, Node("\\a.txt"));
    ASSERT_TRUE(db_.SaveEntry(Node("\\a.txt")));
    // The queued item has id 101, so 9999 matches nothing. Not even the timer tick runs, unlike
    // for a refusal.
    replies_.OnTodoReply(Reply(kCmdRecycle, 9999));
    EXPECT_EQ(queue_.size(), 1u);
    EXPECT_TRUE(HasRow("\\a.txt"));
    EXPECT_EQ(host_.ticks, 0);
    EXPECT_EQ(version_.Version(), 0);
}

// A refused command does not hold the queue: the item is released and sent again later, and
// after the last refusal it leaves with its error shown.
TEST_F(ChangeRepliesTest, RefusedItemIsReleasedThenDropped) {
    const CloudNode node = Node("\\r.txt");
    Queue(kExecDelete, node);
    for (int i = 1; i <= kChangeRefusalLimit; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(queue_.size(), 1u);
        ChangeItem& item = queue_.Items().front();
        // In the first round the item still has the id given by Queue(), so only later rounds can
        // check that the refusal released it.
        EXPECT_FALSE(item.IsStarted() && i > 1);
        item.requestId = 500 + i;  // the executor starts it again
        // The reply must carry the id just assigned: the release sets the id to 0, so a reply to
        // an earlier round would no longer find the item.
        ChangeReply refused = Reply(kCmdRecycle, 500 + i, 21, 0);
        refused.message = u"busy";
        replies_.OnTodoReply(refused);
        EXPECT_EQ(Status("\\r.txt"), 4);
        EXPECT_EQ(host_.reports.back().text, Local("\\r.txt"));
        EXPECT_EQ(host_.reports.back().method, u"File.op");
        EXPECT_EQ(host_.reports.back().detail, u"busy");
        // The last refusal removes the item, so front() may be read only in the rounds before it.
        if (i < kChangeRefusalLimit) {
            EXPECT_EQ(queue_.Items().front().requestId, 0u);
            EXPECT_EQ(replies_.RefusalCount(node.path), i);
        }
    }
    EXPECT_TRUE(queue_.empty());
    // The last refusal drops the item instead of postponing it, but is still reported. With a
    // limit of 3, say, that makes 2 postponements and 3 reports.
    EXPECT_EQ(host_.postponed, kChangeRefusalLimit - 1);
    EXPECT_EQ(host_.reports.size(), static_cast<size_t>(kChangeRefusalLimit));
    // The count is forgotten with the item, so a later change of the same path starts again from
    // zero.
    EXPECT_EQ(replies_.RefusalCount(node.path), 0);
}

// The service did carry out the move, so status and version follow it and the item leaves. With no
// source row there is nothing to carry over, and no row is invented.
TEST_F(ChangeRepliesTest, MoveWithoutSourceRowSavesNothing) {
    replies_.OnTodoReply(Reply(kCmdMove, Queue(kExecMove, Node("\\lost.txt"), "\\sub\\lost.txt")));
    EXPECT_FALSE(HasRow("\\sub\\lost.txt"));
    EXPECT_EQ(Status("\\sub\\lost.txt"), 2);
    EXPECT_EQ(version_.Version(), 1);
    EXPECT_TRUE(queue_.empty());
}

// Old and new path differ only in case. Where paths are compared without case, removing the old
// row after saving the new one would delete the row just written.
TEST_F(ChangeRepliesTest, CaseOnlyRenameKeepsItsRow) {
    ASSERT_TRUE(db_.SaveEntry(Node("\\a.txt", 0, 3)));
    const uint32_t seq = Queue(kExecRename, Node("\\A.txt", 0, 3), "\\a.txt");
    replies_.OnTodoReply(Reply(kCmdRename, seq));
    ASSERT_TRUE(HasRow("\\A.txt"));
    EXPECT_EQ(Row("\\A.txt").path, u"\\A.txt");
    EXPECT_EQ(Row("\\A.txt").version, 4u);
}

TEST_F(ChangeRepliesTest, FolderRenameAndMoveCarryTheRowsBelow) {
    // Names without ".txt" are saved as folders (type 1). "\dirother.txt" begins with the same
    // letters as "\dir" but is not below it, so it must survive every step of this test.
    for (const char* p : {"\\dir\\x.txt", "\\dir\\sub", "\\dir\\sub\\y.txt", "\\dirother.txt"})
        ASSERT_TRUE(db_.SaveEntry(Node(p, std::string(p).find(".txt") == std::string::npos, 9)));
    ASSERT_TRUE(db_.SaveEntry(Node("\\dir", 1, 2)));
    status_.SetFileStatus(Local("\\dir\\x.txt"), 2);
    scratch_.WriteFile("root/top/x.txt", "abc");  // the folder under its new name

    replies_.OnTodoReply(Reply(kCmdRename, Queue(kExecRename, Node("\\top", 1, 2), "\\dir")));
    for (const char* p : {"\\top", "\\top\\x.txt", "\\top\\sub", "\\top\\sub\\y.txt", "\\dirother.txt"})
        EXPECT_TRUE(HasRow(p)) << p;
    for (const char* p : {"\\dir", "\\dir\\x.txt", "\\dir\\sub\\y.txt"}) EXPECT_FALSE(HasRow(p)) << p;
    // Rows below the folder change only their path and keep version 9.
    EXPECT_EQ(Row("\\top\\sub\\y.txt").version, 9u);
    EXPECT_EQ(Status("\\top\\x.txt"), 2);
    EXPECT_EQ(Status("\\top"), 2);

    // The disk is moved before the reply arrives, as for a real move. The parent has to be created
    // first, because a rename does not make missing folders.
    std::filesystem::create_directories(scratch_.Native("root/far"));
    std::filesystem::rename(scratch_.Native("root/top"), scratch_.Native("root/far/top"));
    replies_.OnTodoReply(Reply(kCmdMove, Queue(kExecMove, Node("\\top", 1, 3), "\\far\\top")));
    for (const char* p : {"\\far\\top", "\\far\\top\\x.txt", "\\far\\top\\sub\\y.txt"})
        EXPECT_TRUE(HasRow(p)) << p;
    EXPECT_FALSE(HasRow("\\top\\x.txt"));
    EXPECT_EQ(Row("\\far\\top\\x.txt").version, 9u);
    EXPECT_EQ(Status("\\far\\top\\x.txt"), 2);
    // The old folder path must lose its status entry, not just gain one at the destination.
    EXPECT_EQ(Status("\\top"), -1);

    replies_.OnTodoReply(Reply(kCmdRecycle, Queue(kExecDelete, Node("\\far\\top", 1))));
    for (const char* p : {"\\far\\top", "\\far\\top\\x.txt", "\\far\\top\\sub", "\\far\\top\\sub\\y.txt"})
        EXPECT_FALSE(HasRow(p)) << p;
    EXPECT_TRUE(HasRow("\\dirother.txt"));
}

// Files made inside a folder before the folder reached the server are queued once the folder
// exists there: entries without a row and not already queued become add events.
TEST_F(ChangeRepliesTest, CreatedFolderContentIsScanned) {
    for (const char* f :
         {"root/nf/a.txt", "root/nf/b.txt", "root/nf/deep/c.txt", "root/nf/known.txt", "root/nf/queued.txt"})
        scratch_.WriteFile(f, "abc");
    ASSERT_TRUE(db_.SaveEntry(Node("\\nf\\known.txt")));
    // Filled in by hand and not through Queue(), so it gets no request id and stands for a change
    // still waiting to be sent.
    ChangeItem queued;
    queued.node = Node("\\nf\\queued.txt");
    queued.kind = FileEventMod;
    queue_.PushBack(queued);

    replies_.OnTodoReply(Reply(kCmdCreateDir, Queue(kExecCreateDir, Node("\\nf", 1))));
    std::vector<std::string> added;
    for (const auto& e : DrainInbox()) {
        EXPECT_EQ(e.kind, FileEventAdd);
        added.push_back(WideToUtf8(e.path));
    }
    // A directory listing has no fixed order, so the events are sorted before the comparison.
    std::sort(added.begin(), added.end());
    const std::vector<std::string> expected = {
        scratch_.Native("root/nf/a.txt"), scratch_.Native("root/nf/b.txt"), scratch_.Native("root/nf/deep"),
        scratch_.Native("root/nf/deep/c.txt")};
    EXPECT_EQ(added, expected);
}

// The row says 3 bytes and the file on disk has 14, so the content changed while the rename was
// under way and still has to be uploaded.
TEST_F(ChangeRepliesTest, FileChangedDuringRenameGetsAModEvent) {
    scratch_.WriteFile("root/n.txt", "longer content");
    ASSERT_TRUE(db_.SaveEntry(Node("\\o.txt")));
    replies_.OnTodoReply(Reply(kCmdRename, Queue(kExecRename, Node("\\n.txt"), "\\o.txt")));
    auto events = DrainInbox();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FileEventMod);
    EXPECT_EQ(events[0].path, Local("\\n.txt"));

    // With a mod of the path waiting, that one is refreshed instead.
    ChangeItem waiting;
    waiting.node = Node("\\n2.txt");
    waiting.kind = FileEventMod;
    // A time of 1 is a marker that no real clock value will equal, so the check at the end can see
    // that the item was refreshed.
    waiting.eventTime = 1;
    queue_.PushBack(waiting);
    scratch_.WriteFile("root/n2.txt", "longer content");
    ASSERT_TRUE(db_.SaveEntry(Node("\\o2.txt")));
    replies_.OnTodoReply(Reply(kCmdRename, Queue(kExecRename, Node("\\n2.txt"), "\\o2.txt")));
    // An added event here would have the same file handled twice.
    EXPECT_TRUE(DrainInbox().empty());
    ASSERT_EQ(queue_.size(), 1u);
    EXPECT_NE(queue_.Items().front().eventTime, 1u);
}

TEST_F(ChangeRepliesTest, RenameIntoNotSyncedFolderShowsIgnoredAndDropsFileRows) {
    // The new path is excluded before the reply arrives, so the rename carries the tree into an
    // excluded place.
    notSynced_.AddNotSynced(u"\\skip");
    ASSERT_TRUE(db_.SaveEntry(Node("\\src", 1)));
    ASSERT_TRUE(db_.SaveEntry(Node("\\src\\f.txt")));
    ASSERT_TRUE(db_.SaveEntry(Node("\\src\\inner", 1)));
    replies_.OnTodoReply(Reply(kCmdRename, Queue(kExecRename, Node("\\skip", 1), "\\src")));
    EXPECT_EQ(Status("\\skip"), 1);
    EXPECT_FALSE(HasRow("\\skip\\f.txt"));
    EXPECT_TRUE(HasRow("\\skip\\inner"));  // folder rows stay
}

TEST_F(ChangeRepliesTest, MarkTreeIgnoredAndMissingFolder) {
    scratch_.WriteFile("root/ig/a.txt", "1");
    scratch_.WriteFile("root/ig/s/b.txt", "2");
    // The folder itself gets status 1 but is not counted: the 3 are a.txt, s and s\b.txt.
    EXPECT_EQ(replies_.MarkTreeIgnored(Local("\\ig")), 3);
    for (const char* p : {"\\ig", "\\ig\\a.txt", "\\ig\\s", "\\ig\\s\\b.txt"}) EXPECT_EQ(Status(p), 1) << p;
    EXPECT_EQ(replies_.MarkTreeIgnored(Local("\\absent")), 0);
}

TEST_F(ChangeRepliesTest, LocalTipsAndOwnChangeRecheck) {
    LocalTipFigures figures;
    replies_.SendLocalTips(figures);
    // Figures that are all zero send no notice.
    EXPECT_TRUE(host_.tips.empty());
    figures.downloadedCount = 2;
    figures.deletedCount = 1;
    figures.lastDownloaded = Local("\\d1.txt");
    figures.lastDeleted = Local("\\gone.txt");
    replies_.SendLocalTips(figures);
    ASSERT_EQ(host_.tips.size(), 1u);
    // With both a download and a delete in the figures the deleted file is the one named, by its
    // name without the folder.
    EXPECT_EQ(host_.tips[0].path, u"gone.txt");
    EXPECT_EQ(host_.tips[0].downloadedCount, 2);
    // Sending resets the counts in the caller's figures, so the same changes are not announced
    // twice.
    EXPECT_EQ(figures.downloadedCount + figures.deletedCount, 0);

    // Own changes ask for one look at the cloud once they are done.
    EXPECT_FALSE(version_.TakeRecheck());
    replies_.OnTodoReply(Reply(kCmdCreateDir, Queue(kExecCreateDir, Node("\\c1", 1))));
    replies_.OnTodoReply(Reply(kCmdCreateDir, Queue(kExecCreateDir, Node("\\c2", 1))));
    EXPECT_EQ(version_.Version(), 2);
    EXPECT_TRUE(version_.TakeRecheck());
    // Taking the recheck clears it, so two changes in a row lead to one look at the cloud.
    EXPECT_FALSE(version_.TakeRecheck());
}

}  // namespace
