// The change intake: filters, merge rules and the states in which events are queued; the
// queue lookups and the quiet period.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/changes/change_queue.h"
#include "engine/records/file_sync_status.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "engine/tests/changes/queue_lines.h"
#include "foundation/util/convert.h"

namespace fs = std::filesystem;

namespace {

// Feeds file events through an inbox into a change intake, drains them in one call, and compares
// the resulting queue lines, cached file statuses and recorded callbacks with expected ones. One
// fixture plays the host, the not-synced list and the engine state, so a test sets its fields
// first and then calls Feed, and the intake reads them through the callbacks while draining. The
// later tests drive the queue directly: a plain walk or a parallel std::list gives the reference
// answer for its counted lookups, through inserts, erases, moves and renames. The last ones check
// that queued items and their nodes keep their contents when copied, moved, reassigned or
// re-rooted.
struct Ev {
    FileEventKind kind;
    std::string path;  // relative to the root, '/' separated; "!x" = outside the root
    // Left empty for anything but a rename; Feed then leaves the event's oldPath unset.
    std::string old;
};

// The engine and the not-synced list as the intake sees them, with what it asked for.
class IntakeFixture : public IChangeIntakeHost, public INotSyncedFolders, public IEngineState {
public:
    // The intake works on these very objects, which is why a test can read queue_ and status_
    // after a drain. They are declared before intake_, so they are built before it and destroyed
    // after it. The fixture passes itself three times, once for each interface it implements, so
    // it must stay at one address while the intake lives.
    IntakeFixture() : intake_(queue_, inbox_, status_, nullptr, this, this, this) {
        root_ = scratch_.Wide("root");
        fs::create_directories(scratch_.Native("root"));
        status_.SetRoot(root_.c_str());
        intake_.SetSyncRoot(root_);
        Relink();
    }

    // The version fields reach the intake through this call. The constructor has already handed
    // over zeros, so a setup that changes osMajor_ or osBuild_ has to call it again.
    void Relink() { intake_.SetOsVersion(osMajor_, osBuild_); }

    int32_t State() const override { return state_; }
    bool IsStopEvent() const override { return false; }
    const char16_t* StateName(int) override { return nullptr; }
    // Looks up by the same A-Z fold that Row uses for its keys, so "\A.TXT" finds the row of
    // "\a.txt". A null row asks just whether an entry exists.
    bool GetDbEntry(const WString& p, CloudNode* row) override {
        auto it = rows_.find(ToLowerAscii(p));
        if (it == rows_.end()) return false;
        if (row) *row = it->second;
        return true;
    }
    // Writes the ignore status for the given path itself and nothing below it, which is enough for
    // a case to read it back with Status.
    int MarkTreeIgnored(const WString& local) override {
        status_.SetFileStatus(local, kFileStatusIgnore, 1);
        return 1;
    }
    void DropFileRecordsUnder(const WString&) override {}
    bool IsIgnoredExtension(const WString& p) override { return IsIgnoredExtensionInList(p, extList_); }
    // The cancel callbacks record their arguments instead of acting, so a test can compare the
    // whole vector and also notice an extra call.
    void CancelDownloadsUnder(const WString& p) override { cancelledDownloads_.push_back(p); }
    void CancelUploadTask(uint32_t id) override { cancelledUploads_.push_back(id); }
    // The match is exact, unlike the folded lookups here: an entry must have the spelling of the
    // node path the intake asks about.
    bool UploadCannotPause(const WString& p) override { return busyUploads_.count(p) > 0; }
    void AddTaskToList(const TaskItem& e, int type) override { progress_.emplace_back(e.node.path, type); }

    // The prefix must end at a component boundary. With base "\Excl", "\excl\a.txt" passes because
    // a separator stands at index 5, while "\Exclude" has a 'u' there and fails. The base itself
    // counts as below.
    static bool Below(WStringView p, WStringView base) {
        return p.size() >= base.size() && EqualsNoCase(p.substr(0, base.size()), base) &&
               (p.size() == base.size() || p[base.size()] == u'\\');
    }
    bool IsNotSynced(WStringView p) const override {
        for (auto& e : excluded_)
            if (Below(p, e)) return true;
        return false;
    }
    // Needs the listed folder itself: with "\Excl" listed, "\Excl\a.txt" is not synced but is not
    // listed.
    bool IsListed(WStringView p) const override {
        for (auto& e : excluded_)
            if (EqualsNoCase(p, e)) return true;
        return false;
    }
    // The arguments are swapped against IsNotSynced: this asks whether a listed folder lies at or
    // below p. With "\P\Ex" listed, "\P" contains an excluded folder although it is not excluded
    // itself.
    bool ContainsNotSynced(WStringView p) const override {
        for (auto& e : excluded_)
            if (Below(e, p)) return true;
        return false;
    }
    // Records the call and leaves excluded_ as it was, so later events in the same test still see
    // the old list.
    void RenameNotSynced(const WString& o, const WString& n) override { renamedExcluded_.emplace_back(o, n); }

    // Builds local paths with '/', whereas rows and the not-synced list use node paths with a
    // leading backslash. "!root2/a.txt" lands beside the root and shares its leading text, which
    // is what the sibling case needs.
    WString Local(const std::string& rel) const {
        if (!rel.empty() && rel[0] == '!') return scratch_.Wide(rel.substr(1));
        return root_ + u"/" + Utf8ToWide(rel);
    }
    // The key is folded while the node keeps the spelling given. The version 7 is a marker: a
    // queued item that shows it must have taken its node from this row.
    void Row(const std::string& node, bool folder = false) {
        CloudNode n;
        n.path = Utf8ToWide(node);
        n.type = folder ? 1 : 0;
        n.version = 7;
        rows_[ToLowerAscii(n.path)] = n;
    }
    // Pushes the whole batch before the single drain, so rules that judge one event by a later
    // one, such as a delete followed by an add, have both in the inbox. A second call meets the
    // queue left by the first.
    void Feed(const std::vector<Ev>& events) {
        for (const Ev& e : events) {
            FileEvent f;
            f.kind = e.kind;
            f.path = Local(e.path);
            if (!e.old.empty()) f.oldPath = Local(e.old);
            inbox_.Push(f);
        }
        intake_.DrainFileEvents();
    }
    // "kind dir|file node-path[<second-path]"
    std::vector<std::string> Queue() const { return QueueLines(queue_); }
    // Turns a missing entry into -1, so a case can tell "never given a status" from a stored
    // status of 0.
    int32_t Status(const std::string& rel) const {
        int32_t s = 0;
        return status_.PeekEntry(Local(rel), &s) ? s : -1;
    }

    // Comes before root_, whose value the constructor derives from it.
    ScratchFolder scratch_;
    WString root_;
    FileEventInbox inbox_;
    CFileStatusCache status_;
    ChangeQueue queue_;
    ChangeIntake intake_;
    // The state the engine reports. The cases use 1 for logging in, 3 and 4 for checking and 7 for
    // stopped; 6 is where changes are queued normally.
    int state_ = 6;
    int osMajor_ = 0, osBuild_ = 0;
    // Keyed by the lowercased node path, so fill it through Row; a key with capitals A-Z would not
    // be found.
    std::map<WString, CloudNode> rows_;
    std::vector<WString> excluded_;
    WString extList_;
    std::set<WString> busyUploads_;
    std::vector<std::pair<WString, WString>> renamedExcluded_;
    std::vector<WString> cancelledDownloads_;
    std::vector<uint32_t> cancelledUploads_;
    std::vector<std::pair<WString, int>> progress_;
};

// One row of the table. The setup runs on a fresh fixture before the events are fed. The queue is
// compared whole and in order, while statuses names just the paths worth checking, so an empty
// list there checks nothing.
struct MergeCase {
    const char* name;
    std::function<void(IntakeFixture&)> setup;
    std::vector<Ev> events;
    std::vector<std::string> queue;
    std::vector<std::pair<std::string, int32_t>> statuses;  // -1: no entry
};

TEST(ChangeIntakeTest, MergeAndFilterRules) {
    auto none = [](IntakeFixture&) {};
    const MergeCase cases[] = {
        {"an add is queued as a mod",
         none,
         {{FileEventAdd, "a.txt", ""}},
         {"mod file \\a.txt"},
         {{"a.txt", 3}}},
        {"a folder's modification is dropped, its addition kept",
         [](IntakeFixture& f) { fs::create_directories(f.scratch_.Native("root/d")); },
         {{FileEventMod, "d", ""}, {FileEventAdd, "d", ""}},
         {"mod dir \\d"},
         {}},
        {"a rename chain collapses into one rename",
         [](IntakeFixture& f) { f.Row("\\a.txt"); },
         {{FileEventRen, "b.txt", "a.txt"}, {FileEventRen, "c.txt", "b.txt"}},
         {"ren file \\c.txt<\\a.txt"},
         {{"c.txt", 3}}},
        {"a rename ring disappears and the first name is synced again",
         [](IntakeFixture& f) { f.Row("\\a.txt"); },
         {{FileEventRen, "b.txt", "a.txt"}, {FileEventRen, "a.txt", "b.txt"}},
         {},
         {{"a.txt", 2}, {"b.txt", -1}}},
        {"a folder delete clears the leading deletes below it even when a rename holds the folder",
         [](IntakeFixture& f) { f.Row("\\e", true); },
         {{FileEventDel, "d/x", ""}, {FileEventRen, "d", "e"}, {FileEventDel, "d", ""}},
         {"ren dir \\d<\\e", "del file \\d"},
         {}},
        {"a delete cancels what is queued below it",
         none,
         {{FileEventAdd, "d/x.txt", ""}, {FileEventAdd, "keep.txt", ""}, {FileEventDel, "d", ""}},
         {"mod file \\keep.txt", "del file \\d"},
         {}},
        {"a second mod replaces the queued one in place; an equal last event only refreshes",
         none,
         {{FileEventAdd, "f.txt", ""},
          {FileEventAdd, "g.txt", ""},
          {FileEventMod, "f.txt", ""},
          {FileEventMod, "g.txt", ""}},
         {"mod file \\f.txt", "mod file \\g.txt"},
         {}},
        {"a mod does not merge past a delete",
         none,
         {{FileEventDel, "x.txt", ""},
          {FileEventAdd, "f.txt", ""},
          {FileEventAdd, "g.txt", ""},
          {FileEventMod, "f.txt", ""}},
         {"del file \\x.txt", "mod file \\f.txt", "mod file \\g.txt", "mod file \\f.txt"},
         {}},
        {"while logging in a change is only marked pending",
         [](IntakeFixture& f) { f.state_ = 1; },
         {{FileEventAdd, "f.txt", ""}},
         {},
         {{"f.txt", 3}}},
        {"while checking a delete is still queued",
         [](IntakeFixture& f) { f.state_ = 3; },
         {{FileEventDel, "gone.txt", ""}},
         {"del file \\gone.txt"},
         {}},
        {"a delete followed by an add of the path is a save on newer systems during the check",
         [](IntakeFixture& f) {
             // In the checking state with build 16299 the delete and the add of one path are taken
             // together as a save: neither is queued and the file is marked pending.
             f.state_ = 3;
             f.osMajor_ = 10;
             f.osBuild_ = 16299;
             // Without this the intake would still hold the zeros from the constructor and the
             // case would test an unknown system.
             f.Relink();
         },
         {{FileEventDel, "doc.txt", ""}, {FileEventAdd, "doc.txt", ""}},
         {},
         {{"doc.txt", 3}}},
        {"the same on an older build is a delete",
         [](IntakeFixture& f) {
             // Differs from the case above in the build number alone. Here the pair is not joined,
             // so the delete is queued, and the add leaves no line because the engine is still
             // checking.
             f.state_ = 3;
             f.osMajor_ = 10;
             f.osBuild_ = 15063;
             f.Relink();
         },
         {{FileEventDel, "doc.txt", ""}, {FileEventAdd, "doc.txt", ""}},
         {"del file \\doc.txt"},
         {}},
        {"an office save drops the delete",
         none,
         {{FileEventDel, "doc.docx", ""}, {FileEventAdd, "doc.docx~RF1a2b.TMP", ""}},
         {},
         {{"doc.docx~RF1a2b.TMP", 1}}},
        {"a rename to a filtered extension deletes the old name",
         [](IntakeFixture& f) {
             // The list is given with a closing semicolon here and without one in the added-file
             // case, so both forms have to match ".bak".
             f.extList_ = u".bak;";
             // The row makes the old name a synced file, so there is something to delete in the
             // cloud once the new name is filtered out.
             f.Row("\\r.txt");
         },
         {{FileEventRen, "r.bak", "r.txt"}},
         {"del file \\r.txt"},
         {{"r.txt", 3}, {"r.bak", 1}}},
        {"a rename from .xlsx stays a rename",
         [](IntakeFixture& f) {
             // Same filter and same new extension as the case above; the old extension alone turns
             // the outcome from a delete into a rename.
             f.extList_ = u".bak;";
             f.Row("\\book.xlsx");
         },
         {{FileEventRen, "book.bak", "book.xlsx"}},
         {"ren file \\book.bak<\\book.xlsx"},
         {}},
        {"an added file of a filtered extension is not queued",
         [](IntakeFixture& f) { f.extList_ = u".bak"; },
         {{FileEventAdd, "x.bak", ""}},
         {},
         {{"x.bak", -1}}},
        {"outside the sync folder nothing happens", none, {{FileEventAdd, "!elsewhere/a.txt", ""}}, {}, {}},
        {"a sibling folder that starts like the root is outside",
         none,
         {{FileEventAdd, "!root2/a.txt", ""}},
         {},
         {}},
        {"the cache folder is outside",
         none,
         {{FileEventAdd, ".Veskcache", ""}, {FileEventAdd, ".VESKCACHE/f", ""}},
         {},
         {}},
        {"temporary files are ignored", none, {{FileEventAdd, "~$doc.docx", ""}}, {}, {{"~$doc.docx", 1}}},
        {"changes below a not-synced folder are ignored",
         [](IntakeFixture& f) { f.excluded_ = {u"\\Excl"}; },
         {{FileEventAdd, "Excl/a.txt", ""}},
         {},
         {{"Excl/a.txt", 1}}},
        {"renaming a folder to a not-synced name deletes it in the cloud",
         [](IntakeFixture& f) {
             f.excluded_ = {u"\\Excl"};
             // The old folder is gone from disk by the time of the event, so the "dir" in the
             // expected line has to come from this row's type.
             f.Row("\\Old", true);
             // The new name exists on disk as a folder, as it would after a real rename.
             fs::create_directories(f.scratch_.Native("root/Excl"));
         },
         {{FileEventRen, "Excl", "Old"}},
         {"del dir \\Old"},
         {{"Excl", 1}}},
        {"a name a Windows client cannot hold is ignored",
         none,
         {{FileEventAdd, "a:b.txt", ""}},
         {},
         {{"a:b.txt", 1}}},
        {"stopped: nothing is queued",
         [](IntakeFixture& f) { f.state_ = 7; },
         {{FileEventAdd, "a.txt", ""}, {FileEventDel, "b.txt", ""}},
         {},
         {}},
    };
    // Each case gets its own fixture, so no queued item, row or status carries over. The checks
    // use EXPECT, so one failing case does not hide the ones after it, and the name in the message
    // tells them apart.
    for (const MergeCase& c : cases) {
        IntakeFixture f;
        c.setup(f);
        f.Feed(c.events);
        EXPECT_EQ(c.queue, f.Queue()) << c.name;
        for (auto& [path, want] : c.statuses) EXPECT_EQ(want, f.Status(path)) << c.name << ": " << path;
    }
}

// One fixture runs through all the steps, so the queue and the recorded vectors build up from step
// to step and the order of the steps matters.
TEST(ChangeIntakeTest, SideEffectsOfTheIntake) {
    IntakeFixture f;
    f.scratch_.WriteFile("root/up.txt", "12345");
    f.Feed({{FileEventAdd, "up.txt", ""}});
    ASSERT_EQ(1u, f.progress_.size());
    // The transfer list entry carries the local path in node.path, not the node path with
    // backslashes that the queue shows.
    EXPECT_EQ(f.Local("up.txt"), f.progress_[0].first);
    EXPECT_EQ(TransferTaskLists::kUploadQueued, f.progress_[0].second);
    EXPECT_EQ(1u, f.intake_.AcceptedCount());

    // The delete of a folder while checking cancels the downloads below it.
    f.state_ = 4;
    f.Feed({{FileEventDel, "d", ""}});
    // Compares the whole vector: one request for the folder itself, and none from the add before
    // it.
    EXPECT_EQ(std::vector<WString>{f.Local("d")}, f.cancelledDownloads_);

    // A started upload below a deleted folder is cancelled, unless it can no longer pause.
    f.state_ = 6;
    // Drops what the earlier steps queued, so that begin() below is the item of s/a.txt.
    f.queue_.Clear();
    f.Feed({{FileEventAdd, "s/a.txt", ""}, {FileEventAdd, "s/b.txt", ""}});
    auto it = f.queue_.begin();
    // A nonzero request id marks an item as started. The two ids differ so that the cancel record
    // shows which upload was stopped.
    it->requestId = 11;
    (++it)->requestId = 12;
    // Spelled exactly as the queued node path, since the fixture compares these without folding
    // case.
    f.busyUploads_.insert(u"\\s\\b.txt");
    f.Feed({{FileEventDel, "s", ""}});
    // The upload of a.txt leaves the queue and its id 11 is cancelled. The one of b.txt stays, and
    // the delete is queued behind it, so the upload comes first in the order.
    EXPECT_EQ((std::vector<std::string>{"mod file \\s\\b.txt", "del file \\s"}), f.Queue());
    EXPECT_EQ(std::vector<uint32_t>{11}, f.cancelledUploads_);

    // A rename of an excluded folder's parent carries the list along.
    f.excluded_ = {u"\\P\\Ex"};
    // A folder row for the old name lets the rename be taken as that of a known folder; its
    // version is checked at the end.
    f.Row("\\P", true);
    fs::create_directories(f.scratch_.Native("root/Q"));
    f.Feed({{FileEventRen, "Q", "P"}});
    ASSERT_EQ(1u, f.renamedExcluded_.size());
    // The callback gets the two names of the renamed parent, not those of the excluded folder
    // below it.
    EXPECT_EQ(u"\\P", f.renamedExcluded_[0].first);
    EXPECT_EQ(u"\\Q", f.renamedExcluded_[0].second);
    EXPECT_EQ(7u, f.queue_.Items().back().node.version) << "the rename carries the database row";
}

// Needs a file system that tells case apart: "Doc.txt" and "doc.txt" must be able to exist side by
// side, or the rows below would create one file instead of two.
TEST(ChangeIntakeTest, CaseVariantsOnDisk) {
    // A path is a case variant when a component has an A-Z-only case sibling that the local
    // scan keeps instead: the one the database holds, else the ordinal-smallest.
    const struct {
        std::vector<std::string> files;  // relative, created before the ask
        std::vector<std::string> rows;   // node paths with a row
        std::string path;
        // Without a row the smaller code unit wins: 'D' (0x44) sorts before 'd' (0x64), so
        // "doc.txt" is the variant. A row for "\doc.txt" turns that round. Siblings are judged
        // within their own folder, which is why "Sub/a.txt" is not affected by "sub/A.txt".
        bool variant;
    } cases[] = {
        {{"Doc.txt", "doc.txt"}, {}, "doc.txt", true},
        {{"Doc.txt", "doc.txt"}, {}, "Doc.txt", false},
        {{"Doc.txt", "doc.txt"}, {"\\doc.txt"}, "Doc.txt", true},
        {{"Doc.txt", "doc.txt"}, {"\\doc.txt"}, "doc.txt", false},
        {{"doc.txt", "doc.txt.bak", "DOC.TX", "do.txt"}, {}, "doc.txt", false},
        {{"Sub/a.txt", "sub/a.txt"}, {}, "sub/a.txt", true},
        {{"Sub/a.txt", "sub/A.txt", "sub/a.txt"}, {}, "Sub/a.txt", false},
        {{"sub/A.txt", "sub/a.txt"}, {}, "sub/a.txt", true},
        {{"\xc3\x84.txt", "\xc3\xa4.txt"}, {}, "\xc3\xa4.txt", false},  // no fold beyond A-Z
        {{"\xc3\xa4X.txt", "\xc3\xa4x.txt"}, {}, "\xc3\xa4x.txt", true},
        {{"ax.txt", "\xc3\xa4x.txt"}, {}, "\xc3\xa4x.txt", false},
    };
    // Asked at once (the folders changed just now and are read each time), and again once
    // they have settled, when the names of a folder are kept between asks.
    std::vector<std::unique_ptr<IntakeFixture>> rigs;
    for (const auto& c : cases) {
        // Held by pointer because the intake keeps pointers to its fixture: the vector may move
        // its elements as it grows, but the fixtures stay put and live on for the second round.
        auto& f = *rigs.emplace_back(std::make_unique<IntakeFixture>());
        for (const std::string& file : c.files) {
            const fs::path p = fs::path(f.scratch_.Native("root")) / file;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "x";
        }
        for (const std::string& row : c.rows) f.Row(row);
        EXPECT_EQ(f.intake_.IsCaseVariant(f.Local(c.path)), c.variant) << c.path << " among " << c.files[0];
        // Set after the first ask, so that ask runs with the intake's initial settle time and the
        // later round with this one.
        f.intake_.SetFolderSettleTime(20'000'000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asks twice per fixture: the first ask may read the folder and keep its names, and the second
    // must give the same answer from what was kept.
    for (size_t i = 0; i < rigs.size(); ++i)
        for (int ask = 0; ask < 2; ++ask)
            EXPECT_EQ(rigs[i]->intake_.IsCaseVariant(rigs[i]->Local(cases[i].path)), cases[i].variant)
                << cases[i].path << " among " << cases[i].files[0] << ", settled";

    // A sibling that comes after the folder's names were kept is seen at the next ask.
    IntakeFixture f;
    f.intake_.SetFolderSettleTime(20'000'000);
    const fs::path sub = fs::path(f.scratch_.Native("root")) / "Sub";
    fs::create_directories(sub);
    std::ofstream(sub / "doc.txt") << "x";
    // Lets the folder settle, so that the next ask is one that may keep the names it reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(f.intake_.IsCaseVariant(f.Local("Sub/doc.txt")));
    // Changes the folder after its names were kept. The ask right after it must see the new
    // sibling, and the one after another wait must still agree.
    std::ofstream(sub / "Doc.txt") << "x";
    EXPECT_TRUE(f.intake_.IsCaseVariant(f.Local("Sub/doc.txt")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(f.intake_.IsCaseVariant(f.Local("Sub/doc.txt")));
    fs::remove(sub / "Doc.txt");
    // A removal has to be noticed like an addition: with the capital spelling gone, "doc.txt" is
    // the one the scan keeps again.
    EXPECT_FALSE(f.intake_.IsCaseVariant(f.Local("Sub/doc.txt")));
    // And a sibling of a folder on the way.
    fs::create_directories(fs::path(f.scratch_.Native("root")) / "sub");
    // The file x.txt does not exist in either folder. The answer comes from the folder component
    // alone: "Sub" sorts before "sub", so anything under "sub" is a variant.
    EXPECT_TRUE(f.intake_.IsCaseVariant(f.Local("sub/x.txt")));
}

TEST(ChangeQueueTest, LookupsAndOlderItems) {
    IntakeFixture f;
    f.Row("\\r.txt");
    f.Feed({{FileEventAdd, "a.txt", ""}, {FileEventAdd, "b.txt", ""}, {FileEventRen, "s.txt", "r.txt"}});
    ChangeQueue& q = f.queue_;
    // From here the first item counts as started: FindQueuedUpload passes over it, while
    // FindRunningTask finds it by this id and FindQueuedItem still finds it by path.
    q.begin()->requestId = 5;
    EXPECT_EQ(q.end(), q.FindQueuedUpload(u"\\A.TXT")) << "a started item is not a queued upload";
    EXPECT_EQ(u"\\b.txt", q.FindQueuedUpload(u"\\B.txt")->node.Path());
    EXPECT_EQ(u"\\a.txt", q.FindRunningTask(5)->node.Path());
    EXPECT_EQ(q.end(), q.FindRunningTask(6));
    EXPECT_EQ(u"\\a.txt", q.FindQueuedItem(u"\\a.TXT")->node.Path());
    EXPECT_TRUE(q.IsRenameInvolving(u"\\R.txt")) << "the old path counts";
    EXPECT_TRUE(q.IsRenameInvolving(u"\\s.txt"));
    EXPECT_FALSE(q.IsRenameInvolving(u"\\a.txt"));

    // This item is not in the queue. It stands for the newer change, and the iterator passed with
    // it names the queued item of the same path that it would replace.
    ChangeItem newer;
    newer.node.AssignPath(u"\\a.txt");
    f.busyUploads_.insert(u"\\a.txt");
    EXPECT_FALSE(f.intake_.CancelOlderSamePath(newer, q.begin())) << "a committing upload stays";
    f.busyUploads_.clear();
    ChangeItem renamed;
    renamed.node.AssignPath(u"\\s.txt");
    EXPECT_FALSE(f.intake_.CancelOlderSamePath(renamed, std::prev(q.end()))) << "a rename holds the path";
    EXPECT_TRUE(f.intake_.CancelOlderSamePath(newer, q.begin()));
    // Exactly one id: the two refused calls above cancelled nothing, and the accepted one
    // cancelled the upload and took its item out, leaving two of the three.
    EXPECT_EQ(std::vector<uint32_t>{5}, f.cancelledUploads_);
    EXPECT_EQ(2u, q.size());
}

// The queue counts the items of each path so that a search for a path it does not hold ends
// at once; every way in, out or to another name must keep that count, or a later event of the
// path would miss its queued item (and go up twice).
TEST(ChangeQueueTest, PathCountsFollowTheItems) {
    auto item = [](const char16_t* path) {
        ChangeItem i;
        i.node.AssignPath(path);
        return i;
    };
    ChangeQueue q;
    // What a plain walk of the items says, against the counted answers.
    auto check = [&](const char* step) {
        // Asks in two spellings of a.txt, so the counts have to fold case as the reference walk
        // does, and for paths that are absent at a given step.
        for (const char16_t* p : {u"\\a.txt", u"\\A.TXT", u"\\b.txt", u"\\c.txt", u"\\d.txt", u"\\e.txt"}) {
            const WString path = p;
            size_t n = 0;
            auto first = q.end();
            for (auto it = q.begin(); it != q.end(); ++it)
                if (it->node.PathIsNoCase(path) && n++ == 0) first = it;
            // The answer must equal the walk exactly, although the name says "may": a stale count
            // left behind by an erase fails here as much as a lost one.
            EXPECT_EQ(n != 0, q.MayHoldPath(path)) << step << " " << WideToUtf8(path);
            EXPECT_EQ(first, q.FindQueuedItem(path)) << step << " " << WideToUtf8(path);
            if (first != q.end()) {
                EXPECT_EQ(n == 1, q.IsOnlyOfPath(*first)) << step << " " << WideToUtf8(path);
            }
        }
        // Covers the root written as nothing and as one separator, folders with a closing
        // separator of either kind, and near misses such as "\a.tx", which shares text with
        // "\a.txt" but no component.
        for (const char16_t* p : {u"", u"\\", u"\\d", u"\\D\\", u"\\d/", u"\\d\\x.txt", u"\\d\\x", u"\\e.txt",
                                  u"\\a.txt\\", u"\\a.tx"}) {
            bool under = false, renamed = false;
            for (const ChangeItem& i : q.Items()) {
                under = under || IsSameOrSubPath(p, i.node.Path());
                renamed = renamed || (i.kind == FileEventRen &&
                                      (i.node.PathIsNoCase(p) || EqualsNoCase(i.SecondPath(), p)));
            }
            EXPECT_EQ(under, q.MayHoldUnder(p)) << step << " under " << WideToUtf8(p);
            EXPECT_EQ(renamed, q.IsRenameInvolving(p)) << step << " rename " << WideToUtf8(p);
        }
    };
    check("empty");
    q.PushBack(item(u"\\a.txt"));
    q.PushBack(item(u"\\b.txt"));
    check("two pushed");
    // The variant folds to the same path, so a.txt now counts two: the lookup must return the new
    // front item, and neither item is the only one of its path.
    q.PushFront(item(u"\\A.txt"));
    check("a case variant in front");
    q.Erase(q.begin());
    check("the variant erased");
    // The path is changed through the queue because the count has to move from a.txt to c.txt;
    // setting it on the node directly would leave the count under the old name.
    q.SetNodePath(q.begin(), u"\\c.txt");
    check("a renamed to c");
    q.PushBack(item(u"\\c.txt"));
    q.Erase(std::next(q.begin()));
    check("b erased, a second c");
    // A move leaves the counts alone but changes which of the two c items comes first, and that is
    // the one FindQueuedItem has to return.
    q.MoveBefore(q.begin(), std::prev(q.end()));
    check("the second c moved to the front");
    q.Clear();
    check("cleared");
    q.PushBack(item(u"\\d.txt"));
    check("pushed after the clear");
    // Sits beside "\d.txt", which does not lie below "\d". It is this item alone that makes the
    // folder "\d" hold something.
    q.PushBack(item(u"\\d\\x.txt"));
    q.PushBack(item(u"\\e.txt"));
    // The kind is set through the queue as well, since IsRenameInvolving has to follow a change in
    // either direction.
    q.SetKind(std::prev(q.end()), FileEventRen);
    check("a file in a folder, and a rename");
    q.SetKind(std::prev(q.end()), FileEventMod);
    check("the rename turned into a mod");
    // Takes out "\d\x.txt", so "\d" must turn empty again although "\d.txt" is still queued.
    q.Erase(std::next(q.begin()));
    check("the file in the folder erased");
}

// A long run of pushes, erases, moves and renames: the order, each kept iterator and the counted
// answers stay those of a plain list walk while the slots are reused and the count table grows,
// shifts its entries on removal and shrinks back with the queue.
TEST(ChangeQueueTest, ManyItemsKeepOrderHandlesAndCounts) {
    ChangeQueue q;
    // Pairs an id with the iterator obtained at the insert. The iterator must go on naming that
    // item through the changes made to others.
    struct Held {
        uint32_t id;
        ChangeQueue::iterator it;
    };
    std::list<Held> model;
    // A fixed seed makes each run take the same steps, so a reported step number can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        return (seed >> 8) % bound;
    };
    auto pathOf = [&](uint32_t n) {
        // Folders shared by many items, and case variants of the same path.
        std::string p = "\\d" + std::to_string(n % 13) + "\\f" + std::to_string(n % 397) + ".txt";
        if (n % 5 == 0) p[1] = 'D';
        return Utf8ToWide(p);
    };
    uint32_t ids = 0;
    // A failed ASSERT leaves this lambda, not the test, so the loop goes on after it. The lambda
    // has to return void for ASSERT to compile.
    auto check = [&](int step) {
        ASSERT_EQ(q.size(), model.size()) << step;
        auto it = q.begin();
        for (const Held& h : model) {
            ASSERT_TRUE(it == h.it) << step;
            ASSERT_EQ(it->requestId, h.id) << step;
            ++it;
        }
        ASSERT_TRUE(it == q.end()) << step;
        // Samples 60 of the possible paths, since each one costs a full walk of the queue.
        for (uint32_t n = 0; n < 420; n += 7) {
            const WString path = pathOf(n);
            size_t count = 0;
            bool under = false;
            // Cuts before the second separator: "\d5\f18.txt" gives "\d5".
            const WString folder = path.substr(0, path.find(u'\\', 1));
            for (const ChangeItem& i : q.Items()) {
                count += i.node.PathIsNoCase(path) ? 1 : 0;
                under = under || IsSameOrSubPath(folder, i.node.Path());
            }
            ASSERT_EQ(count != 0, q.MayHoldPath(path)) << step << " " << WideToUtf8(path);
            ASSERT_EQ(under, q.MayHoldUnder(folder)) << step << " " << WideToUtf8(folder);
            const auto first = q.FindQueuedItem(path);
            // With no match the iterator is end() and must not be dereferenced.
            if (count != 0) {
                ASSERT_EQ(count == 1, q.IsOnlyOfPath(*first)) << step;
            }
        }
    };
    for (int step = 0; step < 30000; ++step) {
        // Out of 100 draws 45 insert, 40 erase, 8 move and 7 rename, so the queue grows by about 5
        // items per 100 steps, or some 450 between two full drains.
        const uint32_t op = next(100);
        // An empty model forces an insert; the other branches draw an index below its size, and a
        // bound of zero would divide by zero.
        if (op < 45 || model.empty()) {
            ChangeItem item;
            item.requestId = ++ids;
            item.node.AssignPath(pathOf(next(2000)));
            if (op % 2 == 0) {
                q.PushBack(std::move(item));
                model.push_back({ids, std::prev(q.end())});
            } else {
                q.PushFront(std::move(item));
                model.push_front({ids, q.begin()});
            }
        } else {
            auto m = std::next(model.begin(), next(static_cast<uint32_t>(model.size())));
            if (op < 85) {
                // The queue goes first, because erasing the model entry ends the life of the
                // iterator stored in it.
                q.Erase(m->it);
                model.erase(m);
            } else if (op < 93) {
                // The target may be the moved item itself. std::list leaves the order alone in
                // that case, so MoveBefore has to do the same.
                auto to = std::next(model.begin(), next(static_cast<uint32_t>(model.size())));
                q.MoveBefore(to->it, m->it);
                model.splice(to, model, m);
            } else {
                // The model needs no change: it holds ids and iterators, and the check reads the
                // paths from the items themselves.
                q.SetNodePath(m->it, pathOf(next(2000)));
            }
        }
        // Now and then the queue drains whole, as it does when the uploads are done.
        if (step % 9000 == 8999) {
            while (!model.empty()) {
                q.Erase(model.back().it);
                model.pop_back();
            }
        }
        // Checks at intervals because a check is costly, and also right after each drain, when the
        // queue must answer as an empty one.
        if (step % 1500 == 0 || step % 9000 == 8999) check(step);
    }
    check(-1);
}

// Counts past what an entry holds in its word (a path queued hundreds of times) are held aside
// and come back as they fall: every answer follows the count across the bound both ways.
TEST(ChangeQueueTest, LargeCountsOfOnePath) {
    ChangeQueue q;
    const WString path = u"\\s\\same.txt";
    auto expect = [&](size_t n) {
        EXPECT_EQ(n != 0, q.MayHoldPath(path)) << n;
        EXPECT_EQ(n != 0, q.MayHoldUnder(u"\\s")) << n;
        EXPECT_EQ(n != 0, q.MayHoldUnder(u"")) << n;
        if (n != 0) {
            EXPECT_EQ(n == 1, q.IsOnlyOfPath(q.front())) << n;
        }
    };
    for (size_t n = 1; n <= 600; ++n) {
        ChangeItem item;
        item.node.AssignPath(path);
        q.PushBack(std::move(item));
        // Counts from 253 to 257 are each checked, to catch a slip at the bound; elsewhere every
        // fiftieth is enough.
        if (n % 50 == 0 || (n >= 253 && n <= 257)) expect(n);
    }
    // The decrement happens in the condition, so the body sees 599 first and 0 last, which is the
    // number of items left after its erase.
    for (size_t n = 600; n-- > 0;) {
        q.Erase(q.begin());
        // The last few counts are checked too: at 1 the item becomes the only one of its path, and
        // at 0 the path and its folder must be gone.
        if (n % 50 == 0 || (n >= 253 && n <= 257) || n <= 2) expect(n);
    }
}

// The local path a queued item gives is the one it was queued with, whether it is kept or made
// from the root: a later rename, a new root or a copy taken out of the queue does not change it.
TEST(ChangeQueueTest, LocalPathsStayAsQueued) {
    ChangeQueue q;
    // Set before the pushes, so the items below can be matched against the root as they enter the
    // queue.
    q.SetRoot(u"/r/Sync");
    auto item = [](const char16_t* local, const char16_t* node, const char16_t* second) {
        ChangeItem i;
        i.SetLocalPath(local);
        i.node.AssignPath(node);
        i.SetSecondPath(second);
        return i;
    };
    q.PushBack(item(u"/r/Sync/a/b.txt", u"\\a\\b.txt", u""));    // the root's form
    // Has the node path of the item above but another case in the folder, so building the local
    // path from root and node path would give the wrong spelling.
    q.PushBack(item(u"/r/Sync/A/b.txt", u"\\a\\b.txt", u""));    // another spelling
    q.PushBack(item(u"/r/Sync/n.txt", u"\\n.txt", u"\\o.txt"));  // a rename
    q.PushBack(item(u"/elsewhere/x.txt", u"\\x.txt", u""));      // not below the root
    q.PushBack(item(u"/r/Sync/\u00e4\U0001F600.txt", u"\\\u00e4\U0001F600.txt", u""));
    // The non-ASCII entry is the UTF-8 form of the two characters pushed above, the second of
    // which takes a surrogate pair in UTF-16.
    const std::vector<std::string> queued{"/r/Sync/a/b.txt", "/r/Sync/A/b.txt", "/r/Sync/n.txt",
                                          "/elsewhere/x.txt", "/r/Sync/\xc3\xa4\xf0\x9f\x98\x80.txt"};
    auto locals = [&] {
        std::vector<std::string> out;
        for (const ChangeItem& i : q.Items()) out.push_back(WideToUtf8(i.LocalPath()));
        return out;
    };
    EXPECT_EQ(locals(), queued);
    EXPECT_EQ(WideToUtf8(std::next(q.begin(), 2)->SecondPath()), "\\o.txt");
    EXPECT_TRUE(q.begin()->SecondPath().empty());

    q.SetNodePath(q.begin(), u"\\c.txt");
    EXPECT_EQ(locals(), queued) << "a new node path through the queue";
    q.SetRoot(u"/s");
    EXPECT_EQ(locals(), queued) << "a new root";
    // Now items of two roots share the queue, and each must give the path of the root it was
    // queued under.
    q.PushBack(item(u"/s/z.txt", u"\\z.txt", u""));
    EXPECT_EQ(WideToUtf8(q.back().LocalPath()), "/s/z.txt");

    // Three ways out of the queue: copy, assignment and move. The queue is then cleared and given
    // a third root, so a path still borrowed from either would show up as wrong.
    const ChangeItem copied = q.front();
    ChangeItem assigned;
    assigned = q.back();
    ChangeItem moved = std::move(*std::prev(q.end()));
    // Changes the node path after the move: a local path built from it later would read
    // "other.txt" instead of "z.txt".
    moved.node.AssignPath(u"\\other.txt");
    q.Clear();
    q.SetRoot(u"/t");
    EXPECT_EQ(WideToUtf8(copied.LocalPath()), "/r/Sync/a/b.txt");
    EXPECT_EQ(WideToUtf8(assigned.LocalPath()), "/s/z.txt");
    EXPECT_EQ(WideToUtf8(moved.LocalPath()), "/s/z.txt") << "the moved item holds its own local path";
}

// A rename that continues a queued rename gives the queued item the newest name: the item is
// found under that name and no longer under the one it had.
TEST(ChangeQueueTest, RenameChainMovesTheItemToItsNewName) {
    IntakeFixture f;
    f.Row("\\r.txt");
    f.Feed({{FileEventRen, "s.txt", "r.txt"}, {FileEventRen, "t.txt", "s.txt"}});
    ASSERT_EQ(std::vector<std::string>{"ren file \\t.txt<\\r.txt"}, f.Queue());
    EXPECT_EQ(f.queue_.begin(), f.queue_.FindQueuedItem(u"\\T.txt"));
    EXPECT_EQ(f.queue_.end(), f.queue_.FindQueuedItem(u"\\s.txt"));
    // Fails if the merge counted the new name twice or left the item out of the count.
    EXPECT_TRUE(f.queue_.IsOnlyOfPath(f.queue_.Items().front()));
}

TEST(ChangeQueueTest, OfficeRenamePattern) {
    IntakeFixture f;
    f.scratch_.WriteFile("root/doc.docx", "new content");
    // The first rename moves doc.docx away to gone.tmp, which no longer exists; the second brings
    // x.tmp in as DOC.docx. Together they replace the document, and the names match without regard
    // to case.
    ChangeItem item;
    item.kind = FileEventRen;
    item.SetLocalPath(f.Local("gone.tmp"));  // no longer there
    item.node.AssignPath(u"\\gone.tmp");
    item.SetSecondPath(u"\\doc.docx");  // there
    item.eventTime = 1000;
    ChangeItem next;
    next.kind = FileEventRen;
    next.node.AssignPath(u"\\DOC.docx");
    next.SetSecondPath(u"\\x.tmp");
    // 1999 ms after the first event, the last value that still counts; 3000 makes it 2000 and is
    // refused.
    next.eventTime = 2999;
    EXPECT_TRUE(f.intake_.IsOfficeRenamePattern(item, next));
    next.eventTime = 3000;
    EXPECT_FALSE(f.intake_.IsOfficeRenamePattern(item, next)) << "2000 ms apart";
    // Back inside the time window, so that the refusal below can come from the row alone.
    next.eventTime = 1500;
    f.Row("\\x.tmp");
    EXPECT_FALSE(f.intake_.IsOfficeRenamePattern(item, next)) << "the source of the second rename was synced";
    // Each condition is put right before the next is broken, so every refusal has a single cause.
    f.rows_.clear();
    next.kind = FileEventMod;
    EXPECT_FALSE(f.intake_.IsOfficeRenamePattern(item, next));
    next.kind = FileEventRen;
    f.scratch_.WriteFile("root/gone.tmp", "x");
    EXPECT_FALSE(f.intake_.IsOfficeRenamePattern(item, next)) << "the first item's file still exists";
}

TEST(ChangeQueueTest, QuietPeriodOnTheTestClock) {
    // Starts 256 ms before the wrap. After 299 and 1 more the tick reads 44, and only an unsigned
    // 32-bit difference still gives the 300 ms that have passed.
    ManualClock clock(0xFFFFFF00u);  // close to the wrap of the 32-bit tick
    SetClockForTesting(&clock);
    {
        // The inner scope destroys the fixture while the test clock is still installed.
        IntakeFixture f;
        f.Feed({{FileEventAdd, "a.txt", ""}});
        const ChangeItem& item = f.queue_.Items().front();
        uint32_t delay = ChangeQueue::QuietPeriodMs(f.intake_.AcceptedCount());
        EXPECT_EQ(300u, delay);
        EXPECT_FALSE(ChangeQueue::IsQuiet(item, GetTickCount(), delay));
        clock.Advance(299);
        EXPECT_FALSE(ChangeQueue::IsQuiet(item, GetTickCount(), delay));
        clock.Advance(1);
        EXPECT_TRUE(ChangeQueue::IsQuiet(item, GetTickCount(), delay)) << "across the wrap of the tick";

        // More than three accepted events choose the long delay; a new event restarts it.
        f.Feed({{FileEventMod, "a.txt", ""}, {FileEventMod, "a.txt", ""}, {FileEventMod, "a.txt", ""}});
        // One accepted event before and three now make four. Events merged into the item already
        // queued count as well.
        EXPECT_EQ(2000u, ChangeQueue::QuietPeriodMs(f.intake_.AcceptedCount()));
        // Takes the front item anew instead of using the reference from above, because a merged
        // event may replace the queued item.
        EXPECT_FALSE(ChangeQueue::IsQuiet(f.queue_.Items().front(), GetTickCount(), 2000));
        clock.Advance(2000);
        EXPECT_TRUE(ChangeQueue::IsQuiet(f.queue_.Items().front(), GetTickCount(), 2000));
        f.intake_.ResetAcceptedCount();
        EXPECT_EQ(300u, ChangeQueue::QuietPeriodMs(f.intake_.AcceptedCount()));
    }
    // Takes the test clock out before it goes out of scope, so that no later test reads a
    // destroyed object.
    SetClockForTesting(nullptr);
}

}  // namespace

// A queued change keeps only part of its node in place: what it hands on (the database row of
// a rename, the node of an upload) must still be the whole node, with the changes made since.
// The item's kinds and priority share the last word of its node: no way of giving the node
// new contents touches them, and no way of copying the item loses them.
TEST(ChangeNodeTest, AssigningTheNodeKeepsTheItemsOwnFields) {
    CloudNode row;
    row.path = u"\\a\\b.txt";
    row.name = u"other name";
    row.type = 1;
    row.nid = u"7";
    ChangeNode named;
    named = row;
    ChangeItem item;
    // Values other than the defaults, so a field that was reset or overwritten is noticed; the
    // event time has all its bits set.
    item.kind = FileEventRen;
    item.execType = kExecMove;
    item.priority = 1;
    item.eventTime = 0xFFFFFFFFu;
    item.requestId = 42;
    auto expectKept = [](const ChangeItem& i, const char* step) {
        EXPECT_EQ(FileEventRen, i.kind) << step;
        EXPECT_EQ(kExecMove, i.execType) << step;
        EXPECT_EQ(1, i.priority) << step;
        EXPECT_EQ(0xFFFFFFFFu, i.eventTime) << step;
        EXPECT_EQ(42u, i.requestId) << step;
    };
    item.node = row;
    expectKept(item, "a whole node");
    item.node = named;
    expectKept(item, "a copy of a node");
    // The node moved in is empty and has a last word of its own; copying it along with the rest
    // would wipe the item's kinds and priority.
    item.node = ChangeNode();
    expectKept(item, "an empty node moved in");
    item.node = std::move(named);
    expectKept(item, "a node moved in");
    item.node.SetName(u"x");
    item.node.SetPath(u"\\c");
    // A negative type must come back as -1 and must not spill its sign bits into the fields beside
    // it.
    item.node.type = -1;
    expectKept(item, "the node changed in place");
    EXPECT_EQ(-1, item.node.type);
    ChangeItem copy = item;
    expectKept(copy, "the item copied");
    ChangeQueue q;
    q.PushBack(std::move(copy));
    q.PushBack(item);
    q.MoveBefore(q.begin(), std::prev(q.end()));
    // Covers an item moved into the queue and one copied in, after one of them changed place.
    for (const ChangeItem& i : q) expectKept(i, "queued");
    ChangeItem out = std::move(q.front());
    expectKept(out, "moved out of the queue");
    EXPECT_EQ(u"x", out.node.Name());
}

TEST(ChangeNodeTest, GivesBackTheWholeNode) {
    CloudNode row;
    row.path = u"\\Docs\\Report.txt";
    row.name = u"Report.txt";
    row.size = 77;
    row.ctime = 5;
    row.mtime = 6;
    row.attribute = 32;
    row.version = 9;
    row.fileHash = u"ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    row.direction = 1;
    row.nid = u"1234567890";
    row.pid = u"987";
    row.eid = u"acme";
    row.zid = u"100001";
    row.nv = 41;
    row.metaRefused = 1;
    row.status = 3;
    row.isShare = 1;
    row.kind = 4;
    row.shareZid = u"200002";
    row.owner = u"someone";
    row.shareName = u"shared docs";
    row.trailing = 8;
    // Compares field by field, so a field added to CloudNode has to be added here and to the row
    // above, or losing it would go unnoticed.
    const auto same = [](const CloudNode& a, const CloudNode& b) {
        return a.path == b.path && a.name == b.name && a.size == b.size && a.ctime == b.ctime &&
               a.mtime == b.mtime && a.attribute == b.attribute && a.version == b.version &&
               a.fileHash == b.fileHash && a.type == b.type && a.direction == b.direction && a.nid == b.nid &&
               a.pid == b.pid && a.eid == b.eid && a.zid == b.zid && a.nv == b.nv &&
               a.metaRefused == b.metaRefused && a.status == b.status && a.isShare == b.isShare &&
               a.kind == b.kind && a.shareZid == b.shareZid && a.owner == b.owner &&
               a.shareName == b.shareName && a.trailing == b.trailing;
    };

    ChangeItem item;
    item.node = row;
    EXPECT_TRUE(same(item.node, row));
    // Copies are deep: changing one leaves the other as it was.
    ChangeItem copy = item;
    copy.node.version += 1;
    EXPECT_TRUE(same(item.node, row));
    // The copy reads 9 + 1 = 10 while the original still equals the row, so the two do not share
    // storage.
    EXPECT_EQ(copy.node.ToCloudNode().version, 10u);
    EXPECT_EQ(copy.node.ToCloudNode().nid, row.nid);

    // The path is held one byte a unit only when every unit fits: units of 128..255, of two
    // bytes and surrogate pairs come back as they went in, compare exactly and fold A-Z only.
    for (const WString& path : {WString(u"\\d1\\f1.dat"), WString(u"\\caf\u00e9\\\u00ff"),
                                WString(u"\\\u0100\\x"), WString(u"\\\U0001F600.txt"), WString(u"\\")}) {
        ChangeNode node;
        node.AssignPath(path);
        // The checks run on a copy, so they cover the way the path is stored as well as how that
        // form is copied.
        const ChangeNode copied = node;
        EXPECT_EQ(copied.Path(), path);
        EXPECT_EQ(copied.PathSize(), path.size());
        EXPECT_TRUE(copied.PathIs(path));
        EXPECT_FALSE(copied.PathIs(path + u"x"));
        // Adds 0x100 to the last unit: 't' (0x74) becomes 0x174, which has the same low byte. A
        // comparison that cuts units down to a byte would take the two as equal.
        EXPECT_FALSE(
            copied.PathIs(path.substr(0, path.size() - 1) + static_cast<char16_t>(path.back() + 0x100)))
            << "a unit that differs above the low byte";
        // Only A-Z changes here, so the accented letter in the second path keeps its case on both
        // sides.
        EXPECT_TRUE(copied.PathIsNoCase(ToUpperAscii(path)));
        EXPECT_EQ(copied.ToCloudNode().path, path);
    }

    // The name: the one set stays, whether or not it is the path's last component, and a
    // new path keeps it (a delete that took the row of another spelling).
    struct {
        const char16_t* path;
        const char16_t* name;
        const char16_t* newPath;  // given with SetPath
        // The name expected after SetPath. It equals the name before it in each row, even where
        // the new path ends in another spelling or the name is empty.
        const char16_t* after;
    } cases[] = {
        {u"\\a\\b.txt", u"b.txt", u"\\a\\B.TXT", u"b.txt"},
        {u"\\a\\b.txt", u"B.txt", u"\\a\\b.txt", u"B.txt"},
        {u"\\a\\b.txt", u"", u"\\c", u""},
        {u"\\", u"", u"\\x", u""},
    };
    for (const auto& c : cases) {
        CloudNode n;
        n.path = c.path;
        n.name = c.name;
        ChangeNode node(n);
        EXPECT_EQ(node.Name(), c.name) << WideToUtf8(c.path);
        EXPECT_EQ(node.ToCloudNode().name, c.name) << WideToUtf8(c.path);
        node.SetPath(c.newPath);
        EXPECT_EQ(node.Path(), c.newPath);
        EXPECT_EQ(node.Name(), c.after) << WideToUtf8(c.path) << " -> " << WideToUtf8(c.newPath);
    }

    // A plain node assigned over a row leaves none of the row's other fields behind.
    CloudNode plain;
    plain.path = u"\\new.txt";
    plain.name = u"new.txt";
    // The node still holds the full row with its share fields and ids, so whatever the assignment
    // fails to reset shows up in the comparison.
    item.node = plain;
    EXPECT_TRUE(same(item.node, plain));
}
