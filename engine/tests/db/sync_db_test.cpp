/*
 * Tests the local sync database through its public calls and, beside them, through a second plain
 * SQLite connection that shows what has really reached the file. The fixture gives each test a
 * scratch folder, a log file and a list of the error codes the database reports, so a test can
 * check the return value, the log text and the report of one failure together. The tests go from
 * the stored schema and path hashing through saving, lookup and long transactions to damaged,
 * locked, unopenable and read-only files. Where a file is changed from outside, the order of
 * closing, changing and reopening is part of the test.
 */
#include "engine/db/sync_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// A second, independent connection to look at the file as another program would.
class RawDb {
public:
    // sqlite3_open creates the file when it does not exist, but not its folder, so the folder has
    // to be there first.
    explicit RawDb(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
    // Closing ends whatever this connection still holds on the file, which is why the tests keep a
    // RawDb in a block of its own when the database under test has to go on afterwards.
    ~RawDb() { sqlite3_close(db_); }
    // Returns SQLite's result code unchecked, so the caller decides whether a failure matters. The
    // text may hold several statements separated by semicolons.
    int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    // Returns every value as text, so the number 42 comes back as "42" and NULL as "<null>". A
    // statement that does not compile fails the test and gives no rows; a step that fails simply
    // ends the loop, so an empty result can also mean an error.
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // SQLite converts numbers to text here, and the pointer is good only until the
                // next step, so the value is copied into the row at once.
                const auto* t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// Members are destroyed in reverse order of declaration, so db_ goes before log_, which it points
// to, and log_ goes before the scratch folder it was opened in.
class SyncDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        logPath_ = scratch_.Wide("sync.log");
        LogFileOptions o;
        o.path = logPath_.c_str();
        ASSERT_TRUE(log_.Open(o));
        db_.SetLog(&log_);
        // Each reported code is appended, so a test can check how many reports came as well as
        // which; tests that provoke several clear the list in between.
        db_.SetErrorSink([this](int p) { reports_.push_back(p); });
    }
    std::string DbFile() const { return scratch_.Native("acct/filecache.db"); }
    WString DbPath() const { return scratch_.Wide("acct/filecache.db"); }
    // Reads the log as UTF-16 with the low byte first, starting after the first two bytes: 0x87
    // 0x65 becomes 0x6587. A file of fewer than four bytes gives an empty text, and an odd last
    // byte is left out.
    WString LogText() const {
        const std::string bytes = scratch_.ReadFile("sync.log");
        WString text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint8_t>(bytes[i + 1]) << 8));
        return text;
    }
    bool LogHas(const char16_t* text) const { return LogText().find(text) != WString::npos; }

    // A type other than 0 makes a folder, which gets an empty hash. Folders still carry the size
    // 4096, and the sum of sizes in LookupsSumsAndLists counts it.
    static CloudNode Node(const WString& path, const WString& name, int type = 0) {
        CloudNode n;
        n.path = path;
        n.name = name;
        n.type = type;
        n.size = 4096;
        n.ctime = 1600000000;
        n.mtime = 1600000100;
        n.attribute = 0x20;
        n.version = 3;
        n.fileHash = type ? WString() : WString(u"0123456789abcdef0123456789abcdef01234567");
        return n;
    }

    ScratchFolder scratch_;
    WString logPath_;
    CLogFile log_;
    CSyncDB db_;
    std::vector<int> reports_;
};

// The fixed digests pin the hash itself, since rows already stored are found by it: a change in
// folding or encoding would lose them. Folding goes beyond A-Z, as the accented and Greek pair
// shows, while a trailing space and the kind of slash keep paths apart.
TEST(PathHashTest, LowerCasedUtf8Md5WithoutTrimming) {
    EXPECT_EQ(PathHash(u"\\A\\B.txt"), u"66f8b2bcbc7d3cc9ebd262296a531580");
    EXPECT_EQ(PathHash(u"\\文档\\报告 Ä.DOC"), u"141f28a5148c0fbc6e474d7ce1f5f867");
    EXPECT_EQ(PathHash(u"\\ÀÉÎ\\Ω"), PathHash(u"\\àéî\\ω"));
    EXPECT_NE(PathHash(u"\\a "), PathHash(u"\\a"));
    EXPECT_NE(PathHash(u"\\a\\b"), PathHash(u"\\a/b"));
    // A lone surrogate is kept, not dropped or replaced by a letter of another row.
    EXPECT_NE(PathHash(WString(u"\\x") + char16_t(0xD800)), PathHash(u"\\x"));
}

TEST_F(SyncDbTest, NewFileGetsTheStoredSchema) {
    // The folder is given with a trailing slash here and without one below; both must lead to the
    // same file.
    EXPECT_EQ(SyncDbFilePath(scratch_.Wide("acct/")), DbPath());
    EXPECT_EQ(db_.Open(SyncDbFilePath(u"")), 0);  // no path: refused, not a temporary database
    EXPECT_EQ(reports_, std::vector<int>{kSyncDbCantOpen});
    ASSERT_EQ(db_.Open(SyncDbFilePath(scratch_.Wide("acct"))),
              1);  // "acct" does not exist yet  // the folder "acct" does not exist yet
    db_.Close();
    RawDb raw(DbFile());
    using Col = std::vector<std::string>;  // name, type, notnull, pk
    // The flags are compared as text because Rows returns text. Only server_path, path_hash and
    // name refuse NULL, and id alone is the primary key.
    const std::vector<Col> journal = {{"id", "INTEGER", "0", "1"},
                                      {"server_path", "TEXT", "1", "0"},
                                      {"path_hash", "TEXT", "1", "0"},
                                      {"name", "TEXT", "1", "0"},
                                      {"parent_path", "TEXT", "0", "0"},
                                      {"local_ver", "INTEGER", "0", "0"},
                                      {"local_fj_hash", "TEXT", "0", "0"},
                                      {"local_blocklist", "TEXT", "0", "0"},
                                      {"local_size", "INTEGER", "0", "0"},
                                      {"local_mtime", "INTEGER", "0", "0"},
                                      {"local_ctime", "INTEGER", "0", "0"},
                                      {"local_dir", "INTEGER", "0", "0"},
                                      {"local_attrs", "TEXT", "0", "0"},
                                      {"pending_details", "TEXT", "0", "0"},
                                      {"extra", "TEXT", "0", "0"},
                                      {"updated_fj_hash", "TEXT", "0", "0"},
                                      {"updated_blocklist", "TEXT", "0", "0"},
                                      {"updated_url", "INTEGER", "0", "0"},
                                      {"updated_size", "INTEGER", "0", "0"},
                                      {"updated_dir", "INTEGER", "0", "0"},
                                      {"updated_attrs", "TEXT", "0", "0"},
                                      {"local_ns", "INTEGER", "0", "0"},
                                      {"updated_ns", "INTEGER", "0", "0"}};
    EXPECT_EQ(
        raw.Rows("select name, type, \"notnull\", pk from pragma_table_info('file_journal') order by cid"),
        journal);
    // Nothing in this table keeps names unique, so it is SetVersion that must update the existing
    // row instead of adding a second one.
    EXPECT_EQ(raw.Rows("select name, type, \"notnull\", pk from pragma_table_info('global') order by cid"),
              (std::vector<Col>{{"name", "TEXT", "0", "0"}, {"value", "TEXT", "0", "0"}}));
    // id is AUTOINCREMENT (SQLite then keeps sqlite_sequence); path_hash is UNIQUE. Beside
    // them, the record of downloads being moved into place (readers of the two tables
    // above never see it).
    EXPECT_EQ(raw.Rows("select name from sqlite_master where type='table' order by name"),
              (std::vector<Col>{{"file_journal"}, {"file_placing"}, {"global"}, {"sqlite_sequence"}}));
    // Origin "c" marks an index made by CREATE INDEX and "u" one made by a UNIQUE constraint.
    // path_hash therefore appears twice, once plain and once unique, and ordering by index name
    // puts SQLite's own sqlite_autoindex name last.
    EXPECT_EQ(
        raw.Rows("select il.\"unique\", il.origin, ii.name from pragma_index_list('file_journal') il, "
                 "pragma_index_info(il.name) ii order by il.name"),
        (std::vector<Col>{{"0", "c", "local_fj_hash"}, {"0", "c", "path_hash"}, {"1", "u", "path_hash"}}));
    // The index behind a UNIQUE constraint has no SQL text in sqlite_master, so this condition
    // leaves just the two named ones.
    EXPECT_EQ(
        raw.Rows(
            "select name, tbl_name from sqlite_master where type='index' and sql is not null order by name"),
        (std::vector<Col>{{"idx_hash", "file_journal"}, {"idx_path", "file_journal"}}));
}

TEST_F(SyncDbTest, FileWithOnlyGlobalGetsJournalAndKeepsVersion) {
    // The placeholder brings the folder into being, since the raw connection below can create only
    // the file.
    scratch_.WriteFile("acct/.keep", "");
    {
        RawDb raw(DbFile());
        // The row is named VER here while SetVersion stores ver, so reading the version must not
        // depend on the case of the name.
        ASSERT_EQ(
            raw.Exec("create table global (name TEXT, value TEXT); insert into global values ('VER', '42');"),
            SQLITE_OK);
    }
    ASSERT_EQ(db_.Open(DbPath()), 1);
    EXPECT_EQ(db_.GetVersion(), 42);
    EXPECT_TRUE(db_.Connection().HasTable("file_journal"));
    // Adding a missing table is ordinary work on open, not a sign of damage.
    EXPECT_TRUE(reports_.empty());
}

TEST_F(SyncDbTest, NameWithQuotesAndChineseRoundTrips) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    // The single quote and the DROP TABLE text would break or change a statement built by pasting
    // values into it; the name comes back whole only if it is bound as a value.
    const WString name = u"it's \"引号\" 文件'); DROP TABLE file_journal;--.txt";
    CloudNode n = Node(u"\\目录 A\\" + name, name);
    // Larger than 4294967295, so a size cut to 32 bits anywhere on the way would show.
    n.size = 5000000000LL;
    n.ctime = 4000000000u;  // past 2038: kept as an unsigned 32-bit number
    n.nid = u"ignored";
    ASSERT_TRUE(db_.SaveEntry(n));

    CloudNode back;
    // The lookup spells the folder with a small "a" and still finds the row, but the path returned
    // is the one that was saved.
    ASSERT_EQ(db_.GetEntry(u"\\目录 a\\" + name, back), 1);
    EXPECT_EQ(back.path, n.path);
    EXPECT_EQ(back.name, name);
    EXPECT_EQ(back.size, n.size);
    EXPECT_EQ(back.ctime, n.ctime);
    EXPECT_EQ(back.mtime, n.mtime);
    EXPECT_EQ(back.attribute, n.attribute);
    EXPECT_EQ(back.version, n.version);
    EXPECT_EQ(back.fileHash, n.fileHash);
    EXPECT_EQ(back.type, 0);
    EXPECT_TRUE(back.nid.empty());  // not a database field
    // The table has no column for kind; a row read back carries 2.
    EXPECT_EQ(back.kind, 2);

    db_.Close();
    RawDb raw(DbFile());
    // local_attrs is a TEXT column, so attribute 0x20 is stored as the text "32". SaveEntry leaves
    // parent_path NULL.
    EXPECT_EQ(
        raw.Rows("select server_path, name, path_hash, typeof(local_attrs), local_attrs, parent_path from "
                 "file_journal"),
        (std::vector<std::vector<std::string>>{
            {WideToUtf8(n.path), WideToUtf8(name), WideToUtf8(PathHash(n.path)), "text", "32", "<null>"}}));
}

TEST_F(SyncDbTest, PathsDifferingInCaseShareOneRow) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    ASSERT_TRUE(db_.SaveEntry(Node(u"\\Dir\\File.TXT", u"File.TXT")));
    CloudNode second = Node(u"\\dir\\file.txt", u"file.txt");
    second.version = 9;
    // Both spellings have the same path hash, so this save replaces the first row, and path, name
    // and version all become those of the second.
    ASSERT_TRUE(db_.SaveEntry(second));
    CloudNodeMap all;
    ASSERT_EQ(db_.LoadAllEntries(all), 1);
    ASSERT_EQ(all.size(), 1u);
    // The map key is the lower-cased path, which here happens to equal the saved spelling as well.
    EXPECT_EQ(all.begin()->first, u"\\dir\\file.txt");
    EXPECT_EQ(all.begin()->second.path, u"\\dir\\file.txt");
    EXPECT_EQ(all.begin()->second.version, 9u);
    // The result tells whether a row went: 1 the first time, 0 once nothing matches.
    EXPECT_EQ(db_.DeleteEntry(u"\\DIR\\FILE.txt"), 1);
    EXPECT_EQ(db_.DeleteEntry(u"\\DIR\\FILE.txt"), 0);
    CloudNode scratch;
    EXPECT_EQ(db_.GetEntry(u"\\dir\\file.txt", scratch), 0);
}

TEST_F(SyncDbTest, LookupsSumsAndLists) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    // SQL's sum over no rows is NULL, which has to come out as 0.
    EXPECT_EQ(db_.GetTotalLocalSize(), 0);
    CloudNode a = Node(u"\\A\\x", u"x");
    // Each size is beyond a signed 32-bit number and the two together are beyond an unsigned one,
    // so the total needs 64 bits throughout.
    a.size = 3000000000LL;
    a.ctime = 300;
    CloudNode b = Node(u"\\a\\y", u"y");
    b.size = 3000000000LL;
    b.ctime = 100;  // oldest with the shared hash
    CloudNode c = Node(u"\\AB\\z", u"z");
    c.fileHash = u"ffff";
    c.size = 1;
    for (const CloudNode& n : {a, b, c, Node(u"\\A", u"A", 1), Node(u"\\AB", u"AB", 1)})
        ASSERT_TRUE(db_.SaveEntry(n));
    // The three files make 3000000000 + 3000000000 + 1, and the two folders add 4096 each:
    // 6000008193.
    EXPECT_EQ(db_.GetTotalLocalSize(), 6000000001LL + 2 * 4096);

    CloudNode found;
    ASSERT_EQ(db_.GetEntryByHash(a.fileHash, found), 1);
    // Two rows share the hash; the one with creation time 100 comes before the one with 300.
    EXPECT_EQ(found.path, u"\\a\\y");
    // Folders carry an empty hash; an empty hash finds nothing.
    EXPECT_EQ(db_.GetEntryByHash(u"", found), 0);
    EXPECT_EQ(db_.GetEntryByHash(u"nope", found), 0);

    struct Case {
        const char16_t* prefix;
        std::vector<WString> paths;
    };
    for (const Case& k : {Case{u"\\A", {u"\\A\\x", u"\\a\\y"}}, Case{u"\\a\\", {u"\\A\\x", u"\\a\\y"}},
                          Case{u"\\AB", {u"\\AB\\z"}}, Case{u"\\Q", {}},
                          Case{u"", {u"\\A\\x", u"\\a\\y", u"\\AB\\z", u"\\A", u"\\AB"}}}) {
        std::vector<WString> out;
        db_.ListPaths(out, k.prefix);
        // Both lists are sorted because the order of ListPaths is not part of what is tested.
        std::sort(out.begin(), out.end());
        std::vector<WString> want = k.paths;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(out, want) << WideToUtf8(k.prefix);
    }
}

TEST_F(SyncDbTest, VersionIsInsertedUpdatedAndCachedEvenWhenTheWriteFails) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    db_.SetVersion(5);
    db_.SetVersion(6);
    {
        RawDb raw(DbFile());
        // Two calls leave one row holding the later value, which shows insert first and update
        // after.
        EXPECT_EQ(raw.Rows("select name, value from global"),
                  (std::vector<std::vector<std::string>>{{"ver", "6"}}));
    }
    db_.Close();
    CSyncDB reopened(&log_);
    ASSERT_EQ(reopened.Open(DbPath()), 1);
    // This object starts with no cached version of its own, so the 6 comes from the file.
    EXPECT_EQ(reopened.GetVersion(), 6);
    reopened.Close();
    reopened.SetVersion(9);  // closed: the write fails, the cache changes
    EXPECT_EQ(reopened.GetVersion(), 9);
    // The logged statement is the select that looks for an existing version row, so the write
    // already fails at that step.
    EXPECT_TRUE(LogHas(u"Database not open ---- select * from global where name = ?;"));
}

// With no database open the lookups return 0 before any statement is tried, so unlike SetVersion
// on a closed database they leave no line in the log.
TEST_F(SyncDbTest, GetEntryBeforeOpenTouchesNothing) {
    CloudNode n;
    EXPECT_EQ(db_.GetEntry(u"\\a", n), 0);
    EXPECT_EQ(db_.GetEntryByHash(u"abc", n), 0);
    EXPECT_EQ(LogText(), u"");
}

TEST_F(SyncDbTest, LongTransactionCommitsOnceAndOnClose) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    db_.BeginTransaction();
    // The second begin does not nest: it is logged and otherwise ignored, so the single commit
    // below ends the transaction.
    db_.BeginTransaction();
    EXPECT_TRUE(db_.InTransaction());
    EXPECT_TRUE(LogHas(u"[db] Transaction Begin\r\n"));
    EXPECT_TRUE(LogHas(u"[db] Transaction Begin (already!)\r\n"));
    ASSERT_TRUE(db_.SaveEntry(Node(u"\\one", u"one")));
    {
        RawDb raw(DbFile());  // the other connection does not see the row yet
        // The empty() check comes first because indexing [0][0] into a result without rows would
        // be undefined.
        EXPECT_TRUE(raw.Rows("select count(*) from file_journal").empty() ||
                    raw.Rows("select count(*) from file_journal")[0][0] == "0");
    }
    db_.CommitTransaction();
    EXPECT_FALSE(db_.InTransaction());
    EXPECT_TRUE(LogHas(u"[db] Transaction Commit. commit-begin = "));
    {
        RawDb raw(DbFile());
        EXPECT_EQ(raw.Rows("select count(*) from file_journal")[0][0], "1");
    }
    db_.BeginTransaction();
    ASSERT_TRUE(db_.SaveEntry(Node(u"\\two", u"two")));
    // Close must commit what is pending; otherwise the count below would still be 1.
    db_.Close();
    RawDb raw(DbFile());
    EXPECT_EQ(raw.Rows("select count(*) from file_journal")[0][0], "2");
}

// A download's row needs no commit of its own while the committed record of its placement
// covers it: a kill before the next commit leaves the record, which the next start reads
// back. Without a record the row is committed at once.
TEST_F(SyncDbTest, APlacedDownloadsRowCommitsWithTheNextPlacement) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    db_.BeginTransaction();
    // Opens a fresh connection for each question, so it sees committed data only. Taking [0][0]
    // relies on the queries being aggregates without GROUP BY, which give exactly one row even
    // over an empty table.
    auto seen = [this](const std::string& sql) {
        RawDb raw(DbFile());
        return raw.Rows(sql)[0][0];
    };
    const std::string rows = "select count(*) from file_journal";
    const std::string records = "select group_concat(server_path) from file_placing";
    ASSERT_TRUE(db_.NotePlacement(Node(u"\\a.bin", u"a.bin")));
    EXPECT_EQ(seen(records), "\\a.bin");
    db_.SavePlacedEntry(Node(u"\\a.bin", u"a.bin"));
    EXPECT_EQ(seen(rows), "0");           // not committed yet...
    EXPECT_EQ(seen(records), "\\a.bin");  // ...but the record covers the file
    // One commit carries both changes: the row of \a.bin becomes visible and the record moves on
    // to \b.bin. Were the record replaced before that row was committed, a kill in between would
    // leave the file with neither.
    ASSERT_TRUE(db_.NotePlacement(Node(u"\\b.bin", u"b.bin")));
    EXPECT_EQ(seen(rows), "1");  // went with the next record
    EXPECT_EQ(seen(records), "\\b.bin");

    // A row with no record of its placement is committed at once.
    db_.SavePlacedEntry(Node(u"\\unrecorded.bin", u"unrecorded.bin"));
    EXPECT_EQ(seen(rows), "2");
    EXPECT_TRUE(db_.InTransaction());

    // What a kill now leaves: the record of the last file placed, for the next start.
    db_.SavePlacedEntry(Node(u"\\b.bin", u"b.bin"));
    // The row of \b.bin is still pending, since its record was committed by the second
    // NotePlacement.
    EXPECT_EQ(seen(rows), "2");
    EXPECT_EQ(seen(records), "\\b.bin");
    db_.CommitTransaction();
    // group_concat over no rows is NULL: the final commit removes the record along with making the
    // third row visible, as the row no longer needs cover.
    EXPECT_EQ(seen(records), "<null>");
    EXPECT_EQ(seen(rows), "3");
}

TEST_F(SyncDbTest, EveryOperationFailsCleanlyAndLogsItsStatement) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    ASSERT_TRUE(db_.SaveEntry(Node(u"\\kept", u"kept")));
    {
        RawDb raw(DbFile());
        // Dropping the table through the other connection makes each later statement fail with a
        // plain SQL error while the file itself stays sound.
        ASSERT_EQ(raw.Exec("drop table file_journal;"), SQLITE_OK);
    }
    CloudNode n;
    CloudNodeMap all;
    // A leftover entry shows that LoadAllEntries empties the map even when it fails, whereas
    // ListPaths below leaves the caller's list as it was.
    all[u"stale"] = CloudNode();
    std::vector<WString> paths{u"\\before"};
    EXPECT_EQ(db_.GetEntry(u"\\kept", n), 0);
    EXPECT_EQ(db_.GetEntryByHash(u"0123", n), 0);
    EXPECT_FALSE(db_.SaveEntry(Node(u"\\new", u"new")));
    EXPECT_EQ(db_.DeleteEntry(u"\\kept"), 0);
    EXPECT_EQ(db_.LoadAllEntries(all), 0);
    EXPECT_TRUE(all.empty());
    db_.ListPaths(paths, u"");
    EXPECT_EQ(paths, std::vector<WString>{u"\\before"});
    EXPECT_EQ(db_.GetTotalLocalSize(), 0);
    const WString log = LogText();
    // Failures are logged in two shapes, with the statement after "SQL: " or after " ---- ",
    // depending on the operation, and the bound values stay as question marks.
    for (const char16_t* line :
         {u"SQLITE_ERROR[1]: no such table: file_journal \r\nSQL: select * from file_journal where path_hash "
          u"= ?;",
          u"\r\nSQL: select * from file_journal where local_fj_hash = ? order by local_ctime asc limit 1;",
          u"\r\nSQL: insert into file_journal (name, server_path, path_hash,",
          u"\r\nSQL: delete from file_journal where path_hash = ?;", u"\r\nSQL: select * from file_journal;",
          u" ---- select server_path from file_journal;",
          u" ---- select sum(local_size) as all_size from file_journal;"})
        EXPECT_NE(log.find(line), WString::npos) << WideToUtf8(line);
    // Bound values never reach the statement text.
    EXPECT_EQ(log.find(u"\\kept"), WString::npos);
    EXPECT_TRUE(reports_.empty());  // not a damaged file
}

// Ways a file can be damaged; each is found at open and rebuilt into a working empty
// database.
TEST_F(SyncDbTest, DamagedFilesAreRebuiltWithoutACrash) {
    struct Damage {
        const char* name;
        void (*apply)(const std::string& path);
    };
    // Lambdas without captures convert to the plain function pointers that Damage holds.
    const Damage damages[] = {
        {"random bytes",
         [](const std::string& path) {
             // The fixed seed gives the same bytes on every run, so a failure can be repeated.
             std::mt19937 rng(7);
             std::string bytes(16384, '\0');
             for (char& c : bytes) c = static_cast<char>(rng());
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"text file",
         [](const std::string& path) { std::ofstream(path, std::ios::trunc) << "not a database\n"; }},
        {"valid header, garbage pages",
         [](const std::string& path) {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             std::string all((std::istreambuf_iterator<char>(f)), {});
             // The first 100 bytes are SQLite's file header and stay intact, so the damage shows
             // only when pages are read. At i = 100 the byte becomes 0xA5 ^ 0x64 = 0xC1.
             for (size_t i = 100; i < all.size(); ++i) all[i] = static_cast<char>(0xA5 ^ i);
             f.seekp(0);
             f.write(all.data(), static_cast<std::streamsize>(all.size()));
         }},
    };
    size_t rebuilt = 0;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        {
            // This connection is gone before the damage is written. Its row proves the rebuild
            // later: an empty map can only mean that the old contents were replaced.
            CSyncDB first(&log_);
            ASSERT_EQ(first.Open(DbPath()), 1);
            ASSERT_TRUE(first.SaveEntry(Node(u"\\a", u"a")));
        }
        d.apply(DbFile());
        reports_.clear();
        ASSERT_EQ(db_.Open(DbPath()), 1);
        CloudNodeMap all;
        EXPECT_EQ(db_.LoadAllEntries(all), 1);
        EXPECT_TRUE(all.empty());
        EXPECT_TRUE(db_.SaveEntry(Node(u"\\b", u"b")));
        CloudNode back;
        EXPECT_EQ(db_.GetEntry(u"\\b", back), 1);
        db_.Close();
        // The log runs on through all rounds, so the count of "Open : " lines must be 1, 2 and 3:
        // one for each rebuild and none for the undamaged opens.
        const WString log = LogText();
        size_t opens = 0;
        for (size_t at = log.find(u"Open : "); at != WString::npos; at = log.find(u"Open : ", at + 1))
            ++opens;
        EXPECT_EQ(opens, ++rebuilt);
    }
}

TEST_F(SyncDbTest, DamageFoundDuringWorkIsReportedAsCorrupt) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(db_.SaveEntry(Node(FormatW(u"\\f%d", i), FormatW(u"f%d", i))));
    // The rows reach the file itself at a checkpoint of the write-ahead log.
    ASSERT_EQ(RawDb(DbFile()).Exec("PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
    {
        // Keep the header (with a new change counter) and scramble every page after it.
        std::fstream f(DbFile(), std::ios::in | std::ios::out | std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), {});
        ASSERT_GT(all.size(), 4096u);
        // Offsets 24 to 27 hold the header's change counter with the high byte first, so byte 27
        // is its lowest byte.
        all[27] = static_cast<char>(all[27] + 1);
        for (size_t i = 100; i < all.size(); ++i) all[i] = static_cast<char>(0x5A ^ (i * 7));
        f.seekp(0);
        f.write(all.data(), static_cast<std::streamsize>(all.size()));
    }
    // db_ has been open the whole time, so the damage is met by a statement and not by the check
    // at open.
    EXPECT_FALSE(db_.SaveEntry(Node(u"\\late", u"late")));
    ASSERT_FALSE(reports_.empty());
    // One failing operation may report more than once, so the test fixes the kind of report and
    // not the number.
    for (int p : reports_) EXPECT_EQ(p, kSyncDbCorrupt);
    EXPECT_TRUE(LogHas(u"\r\nSQL: "));
    // What the engine does on that report: close, delete, open again.
    db_.Close();
    // CreateDB takes no path, so it works on the one given to Open earlier.
    ASSERT_EQ(db_.CreateDB(), 1);
    CloudNodeMap all;
    EXPECT_EQ(db_.LoadAllEntries(all), 1);
    EXPECT_TRUE(all.empty());
}

TEST_F(SyncDbTest, LockedDatabaseKeepsItsRowsAndReportsCannotOpen) {
    ASSERT_EQ(db_.Open(DbPath()), 1);
    ASSERT_TRUE(db_.SaveEntry(Node(u"\\precious", u"precious")));
    db_.Close();
    {
        // A file with a rollback journal (one from before the write-ahead log, or one that
        // could not switch), held by another program.
        RawDb holder(DbFile());
        // With a rollback journal an exclusive transaction shuts out readers too; with a
        // write-ahead log they could still get in and Open might succeed.
        ASSERT_EQ(holder.Exec("PRAGMA journal_mode=DELETE;"), SQLITE_OK);
        ASSERT_EQ(holder.Exec("begin exclusive;"), SQLITE_OK);
        // A short wait lets Open give up quickly, as the holder keeps the lock for the whole
        // block.
        db_.SetBusyWait(100);
        EXPECT_EQ(db_.Open(DbPath()), 0);
        // ReportError passes nothing on for SQLITE_BUSY, so this report comes from the failed open
        // as a whole. It must not be the corrupt one, because the engine answers that by deleting
        // the file.
        EXPECT_EQ(reports_, std::vector<int>{kSyncDbCantOpen});
        EXPECT_TRUE(LogHas(u"SQLITE_BUSY[5]"));
        CloudNode n;
        EXPECT_EQ(db_.GetEntry(u"\\precious", n), 0);
        holder.Exec("rollback;");
    }
    ASSERT_EQ(db_.Open(DbPath()), 1);
    CloudNode n;
    // The row is still there, which shows the failed open did not take a locked file for a damaged
    // one and rebuild it.
    EXPECT_EQ(db_.GetEntry(u"\\precious", n), 1);
}

TEST_F(SyncDbTest, UnopenablePathIsReportedNotDeleted) {
    scratch_.WriteFile("acct/filecache.db/inside", "user data");  // a folder where the file should be
    EXPECT_EQ(db_.Open(DbPath()), 0);
    EXPECT_EQ(reports_, std::vector<int>{kSyncDbCantOpen});
    // Rebuilding a damaged file means deleting it; a path that cannot be opened at all must be
    // left alone, with whatever lies there.
    EXPECT_EQ(scratch_.ReadFile("acct/filecache.db/inside"), "user data");
    CloudNode n;
    EXPECT_EQ(db_.GetEntry(u"\\a", n), 0);
    EXPECT_FALSE(db_.SaveEntry(Node(u"\\a", u"a")));
}

TEST_F(SyncDbTest, ErrorReportsByResultCode) {
    // Only the two codes that speak of the file's contents count as corrupt. A lock, a full disk,
    // a read error or missing write permission can pass with the rows intact, so they must not
    // trigger the deletion that follows a corrupt report.
    const std::pair<int, std::vector<int>> cases[] = {{SQLITE_CORRUPT, {kSyncDbCorrupt}},
                                                      {SQLITE_NOTADB, {kSyncDbCorrupt}},
                                                      {SQLITE_CANTOPEN, {kSyncDbCantOpen}},
                                                      {SQLITE_BUSY, {}},
                                                      {SQLITE_IOERR, {}},
                                                      {SQLITE_READONLY, {}},
                                                      {SQLITE_FULL, {}},
                                                      {kCppSQLiteError, {}}};
    for (const auto& [code, want] : cases) {
        reports_.clear();
        db_.ReportError(code);
        EXPECT_EQ(reports_, want) << code;
    }
    EXPECT_EQ(LogText(), u"");  // the report itself writes no line
}

TEST_F(SyncDbTest, ReadOnlyFileKeepsItsRowsAndRefusesWrites) {
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the super-user";
    ASSERT_EQ(db_.Open(DbPath()), 1);
    ASSERT_TRUE(db_.SaveEntry(Node(u"\\kept", u"kept")));
    db_.Close();
    ASSERT_EQ(chmod(DbFile().c_str(), 0444), 0);
    // Open succeeds although nothing can be written, and the existing rows stay readable; only the
    // save is refused, without a report.
    ASSERT_EQ(db_.Open(DbPath()), 1);
    EXPECT_FALSE(db_.SaveEntry(Node(u"\\new", u"new")));
    EXPECT_TRUE(LogHas(u"SQLITE_READONLY[8]"));
    CloudNode n;
    EXPECT_EQ(db_.GetEntry(u"\\kept", n), 1);
    EXPECT_TRUE(reports_.empty());
    chmod(DbFile().c_str(), 0644);
}

TEST(CppSQLite3Test, ExceptionTextsAndCodeNames) {
    EXPECT_STREQ(CppSQLite3Exception::CodeName(0), "SQLITE_OK");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(11), "SQLITE_CORRUPT");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(25), "SQLITE_RANGE");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(100), "SQLITE_ROW");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(101), "SQLITE_DONE");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(1000), "CPPSQLITE_ERROR");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(77), "UNKNOWN_ERROR");
    CppSQLite3Exception e(1000, "Invalid scalar query");
    const CppSQLite3Exception copy = e;
    EXPECT_STREQ(copy.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    EXPECT_EQ(copy.ErrorMessageW(), u"CPPSQLITE_ERROR[1000]: Invalid scalar query");

    CppSQLite3DB db;
    try {
        db.RunStatement("select 1;");
        ADD_FAILURE();
    } catch (const CppSQLite3Exception& x) {
        // The wrapper's own errors use code 1000, so they cannot be mistaken for a result code of
        // SQLite.
        EXPECT_STREQ(x.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    }
    db.OpenFile(":memory:");
    EXPECT_EQ(db.RunScalarQuery("select 41 + 1;"), 42);
    // A scalar query without a row throws instead of giving 0, so a caller can tell a missing
    // value from a zero.
    EXPECT_THROW(db.RunScalarQuery("select 1 where 0;"), CppSQLite3Exception);
    db.RunStatement("create table t (a TEXT, b INTEGER); insert into t values ('x', 1), (NULL, 2);");
    CppSQLite3Table t = db.RunTableQuery("select * from t order by b;");
    EXPECT_EQ(t.RowCount(), 2);
    // Rows count from 0, so with two rows 1 is the last and 2 throws below. Ordered by b, row 1 is
    // the one whose a is NULL, and reading it as a string gives the caller's default.
    t.SelectRow(1);
    EXPECT_TRUE(t.FieldIsNull("a"));
    EXPECT_EQ(t.FieldString("a", "dflt"), "dflt");
    EXPECT_EQ(t.FieldInt64("b"), 2);
    EXPECT_THROW(t.FieldText("A"), CppSQLite3Exception);  // names match exactly
    EXPECT_THROW(t.SelectRow(2), CppSQLite3Exception);
    CppSQLite3Query q = db.RunQuery("select a from t order by b;");
    EXPECT_STREQ(q.FieldText(0), "x");
    // The query has one column, so index 1 is already out of range.
    EXPECT_THROW(q.FieldText(1), CppSQLite3Exception);
    EXPECT_TRUE(db.HasTable("t"));
    // Pasted into a quoted comparison, this name would make the condition true for every table;
    // bound as a value it matches none.
    EXPECT_FALSE(db.HasTable("t' or '1'='1"));
    try {
        db.RunStatement("select * from missing;");
        ADD_FAILURE();
    } catch (const CppSQLite3Exception& x) {
        EXPECT_EQ(x.ErrorCode(), SQLITE_ERROR);
        EXPECT_STREQ(x.ErrorMessage(), "SQLITE_ERROR[1]: no such table: missing");
    }
}

}  // namespace
