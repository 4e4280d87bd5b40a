/*
 * Drives the maintenance jobs through OnTick and OnDbCorrupt and checks three duties: the periodic
 * database commit, the tasks.txt dump and the rebuild of a corrupt database. FakeHost stands
 * behind the interfaces the jobs call and records what they ask, while Ticker puts a manual clock
 * in place so that minutes of engine time pass at once. Where it matters what reaches the disk,
 * RealDb supplies an SQLite file and CountingDb counts the calls on their way to it. Each test
 * declares the host first, then the jobs, then the Ticker, because each one refers to the one
 * before it and must be destroyed earlier.
 */
#include "engine/maintenance/maintenance_jobs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "engine/db/sync_db.h"
#include "engine/stats/sync_stat_collector.h"
#include "foundation/config/notify_codes.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/transfer/sync_file.h"
#include "tests/support/scratch.h"
#include "tests/support/test_log.h"

namespace {

// Records what the jobs ask of the database, the settings and the engine; the database
// side keeps a transaction flag the way the database wrapper does (a failed commit leaves it
// open). The jobs log into a file of the fake's own and take their samples into a collector.
class FakeHost : public IMaintainedDb,
                 public IMaintenanceSettings,
                 public MaintenanceHost,
                 public IErrorReports,
                 public ITransferHost {
public:
    // Starts true so that the first commit that falls due has something to commit.
    bool inTransaction = true;
    int commitFailures = 0;  // the next N commits fail
    int commits = 0;
    int failedCommits = 0;
    int begins = 0;
    int autoSave = 300;
    int64_t lastRepair = 0;
    bool deleteOk = true;
    bool recreateOk = true;
    int deletes = 0;
    WString dbPath = u"/acct/filecache.db";
    std::vector<WString> opened;
    WString folder;
    ChangeQueue queue;
    DownloadList downloads{*this, nullptr};  // only counted: queued records, no task is made
    int listEvents = 0;                      // what the queued downloads announced to the task lists
    std::list<CSyncFile*> uploads;
    std::vector<std::pair<int, WString>> notices;  // code, text
    int restarts = 0;
    std::vector<int> errors;
    SyncStatCollector stats;
    ScratchFolder logFolder;
    CLogFile log;

    // Checked here because LogCount reads this file: without it the log assertions would fail for
    // the wrong reason.
    FakeHost() { EXPECT_TRUE(OpenTestLog(log, logFolder.Wide("jobs.log"))); }

    // The parts, with another database when given.
    MaintenanceParts Parts(IMaintainedDb* db = nullptr) {
        // A given database replaces only the first part. Settings, notices, error reports and
        // restarts still land in this fake, so a test on a real database can go on reading them
        // here.
        return {db ? *db : *this, *this, *this, *this, queue, downloads, uploads, &stats, &log};
    }
    // Log lines that hold `part`.
    int LogCount(const WString& part) const {
        const WString text = LogFileText(log);
        int n = 0;
        // The search goes on behind each match, so overlapping matches count once. `part` must not
        // be empty, or the position would not move and the loop would not end.
        for (size_t at = text.find(part); at != WString::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

    bool InTransaction() const override { return inTransaction; }
    // A failure is used up per call and leaves the transaction flag alone, so the jobs still find
    // a transaction open at the retry. Failures go to their own counter, which keeps `commits` to
    // successes.
    bool CommitOpen() override {
        if (commitFailures > 0) {
            --commitFailures;
            ++failedCommits;
            return false;
        }
        ++commits;
        inTransaction = false;
        return true;
    }
    void BeginIfOpen() override {
        ++begins;
        inTransaction = true;
    }
    bool DeleteFiles() override {
        ++deletes;
        return deleteOk;
    }
    int Open(const WString& path) override {
        // The path is recorded even when the open is set to fail, so an empty list proves that no
        // open was tried. The result follows the real database, where 1 means opened.
        opened.push_back(path);
        return recreateOk ? 1 : 0;
    }
    int AutoSaveDbSeconds() override { return autoSave; }
    int64_t LastRepairTime() override { return lastRepair; }
    bool SetLastRepairTime(int64_t s) override {
        lastRepair = s;
        return true;
    }
    WString DataFolder() override { return folder; }
    WString DbFilePath() override { return dbPath; }
    int NotifyText(int code, const WString& text) override {
        notices.emplace_back(code, text);
        return 0;
    }
    void RestartSync() override { ++restarts; }
    // Only the kind is kept; the tests compare this list to tell a reported failure from a silent
    // one.
    void ReportError(const ErrorReport& r) override { errors.push_back(r.kind); }
    void AddTaskToList(const TaskItem&, int32_t) override { ++listEvents; }
    void OnTransferFinished(CSyncFile*, int32_t, int32_t, const WString&) override { ++listEvents; }
};

// Drives the jobs on the test clock in 100 ms steps, as the engine's timer does.
struct Ticker {
    ManualClock clock;
    MaintenanceJobs& jobs;
    // The test clock is global: the Ticker made last decides what GetTickCount returns, and
    // destroying any Ticker takes the test clock away. An earlier Ticker must therefore not be run
    // once a later one exists.
    Ticker(MaintenanceJobs& j, uint64_t start) : clock(start), jobs(j) { SetClockForTesting(&clock); }
    ~Ticker() { SetClockForTesting(nullptr); }
    void Run(int state, uint64_t ms) {
        // The clock moves before the tick, so Run(state, 100) gives one tick at start + 100. A
        // time that is no multiple of 100 is rounded up: 150 ms gives two ticks.
        for (uint64_t t = 0; t < ms; t += 100) {
            clock.Advance(100);
            jobs.OnTick(state, GetTickCount());
        }
    }
};

TEST(MaintenanceCommit, IdleCommitsEveryFiveSecondsWithoutNewTransaction) {
    FakeHost host;
    MaintenanceJobs jobs(host.Parts());
    Ticker ticker(jobs, 1000);
    ticker.Run(kEngineStateIdle, 100);  // first tick starts the timer
    // The timer started at tick 1100 and this run ends at 6100, a difference of exactly 5000. The
    // next step, 6200, is the first one past the limit.
    ticker.Run(kEngineStateIdle, 5000);
    EXPECT_EQ(host.commits, 0) << "exactly 5000 ms is not yet more than 5000";
    ticker.Run(kEngineStateIdle, 100);
    EXPECT_EQ(host.commits, 1);
    EXPECT_EQ(host.begins, 0);
    EXPECT_FALSE(host.inTransaction);
    // Nothing open: the timer keeps running but commits nothing.
    ticker.Run(kEngineStateIdle, 20000);
    EXPECT_EQ(host.commits, 1);
    host.inTransaction = true;
    // In 100 ms steps an interval of "more than 5000" lasts 5100 ms, so this run is long enough
    // for one commit wherever the running timer stands, and too short for two.
    ticker.Run(kEngineStateIdle, 5100);
    EXPECT_EQ(host.commits, 2);
}

TEST(MaintenanceCommit, OtherStatesCommitAtAutoSaveAndBeginAgain) {
    struct Case {
        int state;
        int autoSave;
        uint64_t runMs;
        int commits;
    };
    // An interval has to be exceeded, so 10 s lasts 10100 ms on this clock. In the third case the
    // commits fall at 10100, 20200 and 30300 ms after the first tick, three within 30400.
    const Case cases[] = {
        {5, 300, 300000, 0},  // first tick + 300 s is not more than 300 s
        {5, 300, 300100, 1},
        {3, 10, 30400, 3},
        {0, 0, 600000, 0},  // auto save off: only the idle state commits
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.autoSave = c.autoSave;
        MaintenanceJobs jobs(host.Parts());
        Ticker ticker(jobs, 50000);
        // One tick that only starts the timer, so that runMs below counts from the timer's start.
        ticker.Run(c.state, 100);
        ticker.Run(c.state, c.runMs);
        EXPECT_EQ(host.commits, c.commits) << "state " << c.state << " auto_save_db " << c.autoSave;
        // Outside the idle state each commit is followed by a begin. With no commit there is no
        // begin either, and the first transaction simply stays open.
        EXPECT_EQ(host.begins, c.commits);
        EXPECT_TRUE(host.inTransaction);
    }
}

TEST(MaintenanceCommit, TimersAreIndependentPerBranch) {
    FakeHost host;
    host.autoSave = 10;
    MaintenanceJobs jobs(host.Parts());
    Ticker ticker(jobs, 1000);
    ticker.Run(5, 100);                  // starts the other-states timer
    // The idle timer starts at 1200 and fires at 6300; its next turn, 11400, lies beyond this
    // run's end at 10100.
    ticker.Run(kEngineStateIdle, 9000);  // starts the idle timer; commits once after 5 s
    EXPECT_EQ(host.commits, 1);
    EXPECT_EQ(host.begins, 0);
    // The idle commit left nothing open, so the flag is set by hand to give the other branch
    // something to commit.
    host.inTransaction = true;
    ticker.Run(5, 1100);  // other-states timer: 10.2 s since its start
    // Tick 11200 is 10100 ms after the other timer's start at 1100. Had the idle ticks or the idle
    // commit restarted that timer, this commit would not have come yet.
    EXPECT_EQ(host.commits, 2);
    EXPECT_EQ(host.begins, 1);
}

TEST(MaintenanceCommit, TickWrapAround) {
    FakeHost host;
    host.autoSave = 10;
    MaintenanceJobs jobs(host.Parts());
    // Start 3 s before the 32-bit tick count wraps.
    Ticker ticker(jobs, (uint64_t{1} << 32) - 3000);
    ticker.Run(kEngineStateIdle, 100);
    // The timer starts 2900 ms before the wrap and the run ends at tick value 2100 after it. That
    // must count as 5000 ms elapsed, neither a huge nor a negative time.
    ticker.Run(kEngineStateIdle, 5000);
    EXPECT_EQ(host.commits, 0);
    ticker.Run(kEngineStateIdle, 100);
    EXPECT_EQ(host.commits, 1);

    FakeHost other;
    other.autoSave = 10;
    MaintenanceJobs jobs2(other.Parts());
    // The same for the auto save timer: started 400 ms before the wrap, it has run 10000 ms at
    // tick value 9600 and fires at 9700. This Ticker's clock replaces the first one's, which is
    // not run again.
    Ticker ticker2(jobs2, (uint64_t{1} << 32) - 500);
    ticker2.Run(4, 100);
    ticker2.Run(4, 10000);
    EXPECT_EQ(other.commits, 0);
    ticker2.Run(4, 100);
    EXPECT_EQ(other.commits, 1);
    EXPECT_EQ(other.begins, 1);
}

TEST(MaintenanceCommit, FailedCommitIsLoggedAndRetriedSoon) {
    FakeHost host;
    host.autoSave = 300;
    // Two failures, so that a retry fails as well and the short interval has to hold for more than
    // one round.
    host.commitFailures = 2;
    MaintenanceJobs jobs(host.Parts());
    Ticker ticker(jobs, 1000);
    ticker.Run(5, 100);
    ticker.Run(5, 300100);
    EXPECT_EQ(host.failedCommits, 1);
    EXPECT_EQ(host.begins, 0) << "no begin over a transaction still open";
    EXPECT_EQ(host.LogCount(u"[db] periodic commit failed (auto save), retry in 5000 ms"), 1);
    ticker.Run(5, 5100);  // retried after 5 s, not after another 300 s
    EXPECT_EQ(host.failedCommits, 2);
    // The second failure is retried after 5 s too. Only this success begins the next transaction.
    ticker.Run(5, 5100);
    EXPECT_EQ(host.commits, 1);
    EXPECT_EQ(host.begins, 1);
    // Back to the normal interval after the success.
    ticker.Run(5, 200000);
    EXPECT_EQ(host.commits, 1);
    // Together with the 200000 ms above this makes 300100 ms since the successful commit, the
    // first tick past the normal 300 s.
    ticker.Run(5, 100100);
    EXPECT_EQ(host.commits, 2);

    // In the idle state a failed commit is retried too.
    FakeHost idle;
    idle.commitFailures = 1;
    MaintenanceJobs idleJobs(idle.Parts());
    Ticker idleTicker(idleJobs, 1000);
    // The first tick, at 100 ms, starts the timer, and the failing commit comes at 5200 ms, the
    // last tick of this run.
    idleTicker.Run(kEngineStateIdle, 5200);
    EXPECT_EQ(idle.failedCommits, 1);
    idleTicker.Run(kEngineStateIdle, 5100);
    EXPECT_EQ(idle.commits, 1);
    EXPECT_EQ(idle.begins, 0);
}

// Rows written inside the long transaction reach the file only through the periodic commit.
// The jobs work on the real database; the commits and begins are counted on the way.
class CountingDb : public IMaintainedDb {
public:
    // Keeps a reference and owns nothing: the wrapped database must outlive this object.
    explicit CountingDb(CSyncDB& db) : db_(db) {}
    int commits = 0;
    int begins = 0;
    bool InTransaction() const override { return db_.InTransaction(); }
    bool CommitOpen() override {
        // Counted before the call, so failed attempts are included, unlike in FakeHost.
        ++commits;
        return db_.CommitOpen();
    }
    void BeginIfOpen() override {
        ++begins;
        db_.BeginIfOpen();
    }
    bool DeleteFiles() override { return db_.DeleteFiles(); }
    int Open(const WString& path) override { return db_.Open(path); }

private:
    CSyncDB& db_;
};

// A real database at the account's path in a scratch folder, with its log.
struct RealDb {
    // The order of the members matters: the database is given the log's address, and both have
    // their files in the scratch folder. Members are destroyed in reverse, so the database goes
    // first and the folder last.
    ScratchFolder scratch;
    CLogFile log;
    CSyncDB db{&log};

    bool Open() {
        // SQLite creates a missing file but not a missing folder.
        std::filesystem::create_directories(scratch.Native("acct"));
        return OpenTestLog(log, scratch.Wide("sync.log")) && db.Open(scratch.Wide("acct/filecache.db")) == 1;
    }
};

// A separate connection sees committed rows only, which shows what the periodic commit has really
// written. The result is -1 when the file cannot be opened or the query fails, so that a failure
// is not taken for an empty table.
int CountRowsFromAnotherConnection(const std::string& file) {
    sqlite3* other = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(other, "select count(*) from file_journal;", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        // Finalizing a null statement does nothing, so a failed prepare may come through here. It
        // has to happen before the close, which refuses while a statement is left.
        sqlite3_finalize(st);
    }
    // Needed after a failed open as well, since SQLite usually hands out a connection even then.
    sqlite3_close(other);
    return rows;
}

TEST(MaintenanceCommit, RealDatabaseRowsVisibleAfterTheCommit) {
    RealDb real;
    ASSERT_TRUE(real.Open());
    ScratchFolder& scratch = real.scratch;
    CSyncDB& db = real.db;
    FakeHost host;
    CountingDb counted(db);
    host.autoSave = 10;
    // The commits go to the real database, while the auto save interval still comes from the fake.
    MaintenanceJobs jobs(host.Parts(&counted));
    Ticker ticker(jobs, 1000);

    db.BeginTransaction();
    CloudNode n;
    n.path = u"\\a.txt";
    n.name = u"a.txt";
    n.size = 1;
    n.fileHash = u"0123456789abcdef0123456789abcdef01234567";
    ASSERT_TRUE(db.SaveEntry(n));
    const std::string file = scratch.Native("acct/filecache.db");
    // The first tick of this run starts the timer, so only 9900 ms have passed at its end. The 200
    // ms below reach 10000, not yet enough, and then 10100.
    ticker.Run(5, 10000);
    EXPECT_EQ(CountRowsFromAnotherConnection(file), 0);
    ticker.Run(5, 200);
    EXPECT_EQ(CountRowsFromAnotherConnection(file), 1);
    EXPECT_TRUE(db.InTransaction()) << "a new transaction follows the commit outside the idle state";

    n.path = u"\\b.txt";
    n.name = u"b.txt";
    // This row is written inside the transaction that the job began after its commit.
    ASSERT_TRUE(db.SaveEntry(n));
    // One tick starts the idle timer and 5100 ms more make it fire.
    ticker.Run(kEngineStateIdle, 5200);
    EXPECT_EQ(CountRowsFromAnotherConnection(file), 2);
    EXPECT_FALSE(db.InTransaction()) << "the idle commit begins nothing";
    db.Close();
}

TEST(MaintenanceCommit, RealDatabaseBusyCommitIsRetried) {
    RealDb real;
    // Without a wait, a commit that meets a lock fails at once instead of holding up the test.
    real.db.SetBusyWait(0);
    ASSERT_TRUE(real.Open());
    ScratchFolder& scratch = real.scratch;
    CSyncDB& db = real.db;
    // The first open made the file and its tables. It is closed again because SQLite can leave the
    // write-ahead log only when no other connection uses the file.
    db.Close();
    FakeHost host;
    CountingDb counted(db);
    host.autoSave = 10;
    MaintenanceJobs jobs(host.Parts(&counted));
    Ticker ticker(jobs, 1000);
    const std::string file = scratch.Native("acct/filecache.db");

    // A commit waits for readers only with a rollback journal: the file is given one back,
    // and another connection in the middle of a read holds its shared lock (which also keeps
    // the file from switching to the write-ahead log when it is opened again).
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "select name from sqlite_master;", -1, &st, nullptr), SQLITE_OK);
    // Stopping at a row, with the statement neither reset nor finalized, keeps the read going and
    // with it the shared lock.
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    ASSERT_EQ(db.Open(scratch.Wide("acct/filecache.db")), 1);

    db.BeginTransaction();
    CloudNode n;
    n.path = u"\\a.txt";
    n.name = u"a.txt";
    n.fileHash = u"0123456789abcdef0123456789abcdef01234567";
    ASSERT_TRUE(db.SaveEntry(n));

    // The commit falls due on the last tick of this run and meets the reader's lock.
    ticker.Run(5, 10200);
    EXPECT_TRUE(db.InTransaction()) << "the busy commit left the transaction open";
    EXPECT_EQ(counted.begins, 0);
    EXPECT_EQ(host.LogCount(u"periodic commit failed"), 1);

    // Ends the read and so releases the lock; the retry 5 s later can go through.
    sqlite3_finalize(st);
    sqlite3_close(reader);
    ticker.Run(5, 5100);
    EXPECT_EQ(CountRowsFromAnotherConnection(file), 1);
    EXPECT_EQ(counted.begins, 1);
    EXPECT_TRUE(db.InTransaction());
    db.Close();
}

// Builds a queued change for an entry directly under the root: the path is a backslash and the
// name.
ChangeItem Item(uint32_t req, FileEventKind kind, uint32_t tick, const WString& name) {
    ChangeItem item;
    item.requestId = req;
    item.kind = kind;
    item.eventTime = tick;
    item.node.SetName(name);
    item.node.AssignPath(u"\\" + name);
    return item;
}

TEST(MaintenanceDump, TasksFileIsByteExact) {
    ScratchFolder scratch;
    FakeHost host;
    host.folder = scratch.Wide("data");
    std::filesystem::create_directories(scratch.Native("data"));
    // The largest 32-bit tick shows that the dump prints it unsigned, and the name that text
    // outside ASCII is kept.
    host.queue.PushBack(Item(0, FileEventMod, 4294967295u, u"报告.docx"));
    host.queue.PushBack(Item(17, FileEventRen, 12345, u"b"));
    host.queue.PushBack(Item(3, FileEventDel, 7, u"c d"));
    host.downloads.Queue(CloudNode{}, u"/root/a");
    host.downloads.Queue(CloudNode{}, u"/root/b");
    // A null entry is enough, because only the number of uploads goes into the dump.
    host.uploads.assign(1, nullptr);
    MaintenanceJobs jobs(host.Parts());
    Ticker ticker(jobs, 1000);

    ticker.Run(2, 10000);
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("data/tasks.txt"))) << "queue log off";

    host.log.SetEnabledCategories({LOG_QUEUE});
    // One tick after the category is switched on the file is there: the 5 s spacing counts between
    // dumps and does not delay the first.
    ticker.Run(2, 100);
    const std::u16string expected =
        u"changes: 3, down:2, up:1\r\n"
        u"--------------changes-----------------\r\n"
        u"req:0, type:1(mod), tick:4294967295, 报告.docx\r\n"
        u"req:17, type:2(ren), tick:12345, b\r\n"
        u"req:3, type:3(del), tick:7, c d\r\n"
        u"--------------end-----------------\r\n";
    EXPECT_EQ(ReadFileBytes(scratch.Native("data/tasks.txt")), Utf16LeBytes(expected, true));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("data/tasks.txt.tmp")));

    // Replaced at most every 5 s.
    host.queue.Clear();
    ticker.Run(2, 5000);
    EXPECT_EQ(ReadFileBytes(scratch.Native("data/tasks.txt")), Utf16LeBytes(expected, true));
    ticker.Run(2, 100);
    // The new text is shorter than the old one, so comparing the whole file also proves that no
    // tail of the old dump remains.
    EXPECT_EQ(ReadFileBytes(scratch.Native("data/tasks.txt")),
              Utf16LeBytes(u"changes: 0, down:2, up:1\r\n--------------changes-----------------\r\n"
                           u"--------------end-----------------\r\n",
                           true));
}

TEST(MaintenanceDump, UnwritableFolderIsSkipped) {
    ScratchFolder scratch;
    FakeHost host;
    host.log.SetEnabledCategories({LOG_QUEUE});
    host.folder = scratch.Wide("missing/folder");
    MaintenanceJobs jobs(host.Parts());
    Ticker ticker(jobs, 1000);
    // Longer than the 5 s spacing, so a failed dump is also followed by further ticks without
    // harm.
    ticker.Run(2, 6000);
    // Looks at the upper folder, which shows that the job creates no part of a missing path.
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("missing")));
}

TEST(MaintenanceRepair, RebuildAtMostOnceInTwelveHours) {
    FakeHost host;
    MaintenanceJobs jobs(host.Parts());
    // Nothing is ticked here; the Ticker only puts its clock in place, whose Unix time the repair
    // limit is measured with.
    Ticker ticker(jobs, 1000);  // the clock's Unix time: 1704164645.006 s
    ManualClock& clock = ticker.clock;
    jobs.OnDbCorrupt(0, 5);
    EXPECT_EQ(host.deletes, 1);
    EXPECT_EQ(host.opened, (std::vector<WString>{host.dbPath})) << "made anew at the account's path";
    // Stored in whole seconds: the .006 is dropped.
    EXPECT_EQ(host.lastRepair, 1704164645);
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0], std::make_pair(int(kNotifyMessage), WString(kDbRepairNotice)));
    EXPECT_EQ(host.restarts, 1);
    const SyncStatCollector::Figures f = host.stats.GetFigures();
    // A successful rebuild is entered in the statistics, with the second argument of OnDbCorrupt,
    // 5, as the state. It is not sent as an error report, which is why `errors` stays empty below.
    EXPECT_EQ((std::vector<int>{static_cast<int>(f.errorCount), f.errorKind, f.errorCode, f.errorState}),
              (std::vector<int>{1, 36, 1, 5}));
    EXPECT_EQ(host.LogCount(u"[DB corrupt] ReBuild sucess\r\n"), 1);
    EXPECT_TRUE(host.errors.empty());

    clock.SetUnixTimeMs(clock.UnixTimeMs() + 43200000);  // exactly 12 h later is still too soon
    jobs.OnDbCorrupt(0, 5);
    EXPECT_EQ(host.deletes, 1);
    EXPECT_EQ(host.errors, (std::vector<int>{36}));
    EXPECT_EQ(host.LogCount(u"[DB corrupt] ReBuild failed\r\n"), 1);

    // 43201 s after the first repair is enough. This also proves that the refused attempt did not
    // store its own time, or the 12 hours would have started again.
    clock.SetUnixTimeMs(clock.UnixTimeMs() + 1000);
    jobs.OnDbCorrupt(0, 5);
    EXPECT_EQ(host.deletes, 2);
    EXPECT_EQ(host.restarts, 2);
    EXPECT_EQ(host.lastRepair, 1704164645 + 43201);
}

TEST(MaintenanceRepair, FailuresAndOtherKinds) {
    {
        // Each block has its own host, so counts and repair time start fresh. No test clock is
        // set, and a last repair time of 0 lies much more than 12 hours back on the system clock.
        FakeHost host;
        host.deleteOk = false;
        MaintenanceJobs jobs(host.Parts());
        jobs.OnDbCorrupt(0, 3);
        EXPECT_TRUE(host.opened.empty()) << "nothing is opened over a file that was not deleted";
        EXPECT_EQ(host.lastRepair, 0);
        EXPECT_EQ(host.restarts, 0);
        EXPECT_EQ(host.errors, (std::vector<int>{36}));
    }
    {
        FakeHost host;
        host.recreateOk = false;
        MaintenanceJobs jobs(host.Parts());
        jobs.OnDbCorrupt(0, 3);
        // The files are gone but no new database was opened. The time is not stored, so the 12
        // hour limit does not hold back another attempt.
        EXPECT_EQ(host.lastRepair, 0);
        EXPECT_EQ(host.errors, (std::vector<int>{36}));
    }
    {
        FakeHost host;
        MaintenanceJobs jobs(host.Parts());
        jobs.OnDbCorrupt(1, 3);  // cannot open: never deletes
        EXPECT_EQ(host.deletes, 0);
        EXPECT_EQ(host.LogCount(u"[DB corrupt]"), 1);
        EXPECT_EQ(host.LogCount(u"[DB corrupt] open DB failed\r\n"), 1);
        EXPECT_EQ(host.errors, (std::vector<int>{36}));
        // An unknown kind is neither logged nor reported: both counts below stay as the call
        // before left them.
        jobs.OnDbCorrupt(7, 3);  // ignored
        EXPECT_EQ(host.LogCount(u"[DB corrupt]"), 1);
        EXPECT_EQ(host.errors.size(), 1u);
    }
}

// The rebuild on the real database: the damaged file and its journals go, and an empty
// database is open at the account's path afterwards.
TEST(MaintenanceRepair, RealDatabaseIsDeletedAndMadeAnew) {
    RealDb real;
    ASSERT_TRUE(real.Open());
    ScratchFolder& scratch = real.scratch;
    CSyncDB& db = real.db;
    CloudNode n;
    n.path = u"\\a.txt";
    n.name = u"a.txt";
    n.fileHash = u"0123456789abcdef0123456789abcdef01234567";
    // Gives the old file a row, so that finding none afterwards shows a new database and not the
    // old one.
    ASSERT_TRUE(db.SaveEntry(n));
    { std::ofstream(scratch.Native("acct/filecache.db-journal")) << "left over"; }

    FakeHost host;
    // The rebuild opens the path the host names, and the fake's default lies outside the scratch
    // folder.
    host.dbPath = scratch.Wide("acct/filecache.db");
    MaintenanceJobs jobs(host.Parts(&db));
    jobs.OnDbCorrupt(0, 5);
    EXPECT_EQ(host.restarts, 1);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("acct/filecache.db-journal")));
    // 0 and not -1: the file exists again and has its table, but no rows.
    EXPECT_EQ(CountRowsFromAnotherConnection(scratch.Native("acct/filecache.db")), 0);
    db.Close();

    // A database never opened has no file to delete: the rebuild fails and is reported.
    CSyncDB never(&real.log);
    FakeHost other;
    MaintenanceJobs otherJobs(other.Parts(&never));
    otherJobs.OnDbCorrupt(0, 5);
    EXPECT_EQ(other.restarts, 0);
    EXPECT_EQ(other.errors, (std::vector<int>{36}));
    EXPECT_TRUE(never.CommitOpen()) << "no transaction is open without a database";
}

}  // namespace
