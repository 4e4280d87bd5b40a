/*
 * Keeps the sync state of files and folders in one SQLite file, with rows keyed by a hash of the
 * lower-cased path, beside a name/value table for the data version and a table of downloads being
 * moved into place. Open, or CreateDB for a damaged file, must succeed before rows can be kept;
 * row calls then take a cached statement from Statement, bind it, run it, and turn a database
 * exception into a log line, a possible report to the sink and a neutral result. Writes made after
 * BeginTransaction stay pending until CommitTransaction, Checkpoint or Close. A download passes
 * through NotePlacement, the move and SavePlacedEntry, and TakePlacements hands over what was
 * interrupted.
 */
#include "engine/db/sync_db.h"

#include <locale.h>
#include <sqlite3.h>
#include <wctype.h>

#include <algorithm>
#include <string>

#include "foundation/crypto/hash.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

// Nothing here makes a name unique, so SetVersion has to look for its row before it chooses
// between update and insert.
constexpr char kSqlCreateGlobal[] = "CREATE TABLE global (name TEXT, value TEXT);";
// The statements below fill only server_path, path_hash, name and the local_ columns up to
// local_attrs, without local_blocklist; the rest stay null in rows inserted here. path_hash is
// unique, so a second insert for the same path fails instead of making a duplicate.
constexpr char kSqlCreateJournal[] =
    "CREATE TABLE file_journal (id INTEGER PRIMARY KEY AUTOINCREMENT, server_path TEXT NOT NULL, "
    "path_hash TEXT UNIQUE NOT NULL, name TEXT NOT NULL, parent_path TEXT, local_ver INTEGER, "
    "local_fj_hash TEXT, local_blocklist TEXT, local_size INTEGER, local_mtime INTEGER, local_ctime INTEGER, "
    "local_dir INTEGER, local_attrs TEXT, pending_details TEXT, extra TEXT, updated_fj_hash TEXT, "
    "updated_blocklist TEXT, updated_url INTEGER, updated_size INTEGER, updated_dir INTEGER, "
    "updated_attrs TEXT, local_ns INTEGER, updated_ns INTEGER);"
    "CREATE INDEX idx_path ON file_journal (path_hash);"
    "CREATE INDEX idx_hash ON file_journal (local_fj_hash);";
constexpr char kSqlJournalWal[] = "PRAGMA journal_mode=WAL;";
constexpr char kSqlSyncNormal[] = "PRAGMA synchronous=NORMAL;";
// The connection's page cache, in KiB (SQLite's own default is 2000). The rows are read and
// written one path at a time, through the indexes on path_hash, so the cache mostly serves
// the upper pages of the trees; the leaf pages come again from the system's file cache.
constexpr char kSqlCacheSize[] = "PRAGMA cache_size=-512;";
// A plain begin is deferred in SQLite: it takes no lock yet, so a busy file shows up at the first
// read or write after it, or at the commit.
constexpr char kSqlBegin[] = "begin;";
constexpr char kSqlCommit[] = "commit;";
constexpr char kSqlSelectVer[] = "select * from global where name = ?;";
constexpr char kSqlUpdateVer[] = "update global set value = ? where name = ?;";
constexpr char kSqlInsertVer[] = "insert into global (name, value) values (?, ?);";
constexpr char kSqlSelectGlobals[] = "select * from global;";
constexpr char kSqlTotalSize[] = "select sum(local_size) as all_size from file_journal;";
constexpr char kSqlGetEntry[] = "select * from file_journal where path_hash = ?;";
// Copies of one content share a hash, so several rows can match; the order and the limit make the
// answer the one with the smallest local_ctime.
constexpr char kSqlGetByHash[] =
    "select * from file_journal where local_fj_hash = ? order by local_ctime asc limit 1;";
// The key is the last parameter here but the third in the insert, and size, version and hash
// change places too, so each text needs its own list of binds in SaveEntry. Columns not named keep
// their values.
constexpr char kSqlUpdateEntry[] =
    "update file_journal set name = ?, server_path = ?, local_size = ?, local_ver = ?, local_ctime = ?, "
    "local_mtime = ?, local_attrs = ?, local_fj_hash = ?, local_dir = ? where path_hash = ?;";
constexpr char kSqlInsertEntry[] =
    "insert into file_journal (name, server_path, path_hash, local_ver, local_fj_hash, local_size, "
    "local_mtime, local_ctime, local_attrs, local_dir) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kSqlDeleteEntry[] = "delete from file_journal where path_hash = ?;";
constexpr char kSqlAllEntries[] = "select * from file_journal;";
constexpr char kSqlCountEntries[] = "select count(*) from file_journal;";
constexpr char kSqlListPaths[] = "select server_path from file_journal;";
// Downloads about to be moved into place: a row here outlives a kill between the move and
// the commit of the file's own row, so the next start can tell a finished download from a
// new local file.
constexpr char kSqlCreatePlacing[] =
    "CREATE TABLE IF NOT EXISTS file_placing (path_hash TEXT UNIQUE NOT NULL, server_path TEXT NOT NULL, "
    "name TEXT, local_ver INTEGER, local_fj_hash TEXT, local_size INTEGER, local_mtime INTEGER, "
    "local_ctime INTEGER, local_attrs TEXT, local_dir INTEGER);";
// A path noted twice keeps only its latest record, since path_hash is unique and the older row is
// replaced. The parameters stand in the same order as in kSqlInsertEntry.
constexpr char kSqlInsertPlacing[] =
    "insert or replace into file_placing (name, server_path, path_hash, local_ver, local_fj_hash, "
    "local_size, "
    "local_mtime, local_ctime, local_attrs, local_dir) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kSqlDeletePlacing[] = "delete from file_placing where path_hash = ?;";
constexpr char kSqlAllPlacing[] = "select * from file_placing;";
constexpr char kSqlClearPlacing[] = "delete from file_placing;";

// Must stay lower-case: LoadGlobalsOrThrow lower-cases the stored name before comparing it with
// this one.
constexpr char kVerName[] = "ver";

// These are the codes on which Open throws the file away and builds a new one. Adding a code here
// makes Open delete rows in that case too, so a passing state such as a busy file must not be
// listed.
bool IsDamagedCode(int code) {
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Made once and kept for the life of the process, without touching the process-wide locale. Null
// when neither locale is installed; PathHashLower then falls back to A-Z only.
locale_t UnicodeCtype() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

WString Utf8Text(const char* text) {
    return text ? Utf8ToWide(text) : WString();
}

// The columns a row is read from, found once per query.
struct RowColumns {
    int path, name, size, ctime, mtime, attrs, ver, hash, dir;
    // Found by name because the queries use "select *" and file_journal and file_placing order
    // their columns differently. Both tables have all of these names, which lets FillNode serve
    // both.
    explicit RowColumns(const CppSQLite3Query& q)
        : path(q.FieldIndex("server_path")),
          name(q.FieldIndex("name")),
          size(q.FieldIndex("local_size")),
          ctime(q.FieldIndex("local_ctime")),
          mtime(q.FieldIndex("local_mtime")),
          attrs(q.FieldIndex("local_attrs")),
          ver(q.FieldIndex("local_ver")),
          hash(q.FieldIndex("local_fj_hash")),
          dir(q.FieldIndex("local_dir")) {}
};

// Fills the node fields the database keeps; the other fields stay at their defaults.
// Null numbers read as 0, null texts as empty.
void FillNode(const CppSQLite3Query& q, const RowColumns& c, CloudNode& node) {
    // Starts from a fresh node so that a reused one carries nothing over from an earlier row.
    node = CloudNode();
    node.path = Utf8Text(q.FieldText(c.path));
    node.name = Utf8Text(q.FieldText(c.name));
    node.size = q.FieldInt64(c.size, 0);
    // Read as 64 bits and then narrowed: an unsigned value such as 3000000000 is stored as a
    // positive number beyond the signed 32-bit range and comes back unchanged this way.
    node.ctime = static_cast<uint32_t>(q.FieldInt64(c.ctime, 0));
    node.mtime = static_cast<uint32_t>(q.FieldInt64(c.mtime, 0));
    node.attribute = static_cast<uint32_t>(q.FieldInt64(c.attrs, 0));
    node.version = static_cast<uint32_t>(q.FieldInt64(c.ver, 0));
    node.fileHash = Utf8Text(q.FieldText(c.hash));
    node.type = static_cast<int32_t>(q.FieldInt64(c.dir, 0));
}

// The connection's page cache held to kib KiB while this lives (the pages beyond it are given
// back at once), then set as it was.
class CacheLimit {
public:
    // The former size is read before the new one is set, or the destructor would restore the small
    // cache. A failure here throws to the caller, and the destructor then does not run.
    CacheLimit(CppSQLite3DB& db, int kib) : db_(db), was_(db.RunScalarQuery("PRAGMA cache_size;")) {
        // SQLite takes a negative cache_size as KiB and a positive one as pages, so 128 becomes
        // -128. The saved value goes back with its own sign and needs no conversion.
        Set(-kib);
    }
    ~CacheLimit() {
        try {
            Set(was_);
        } catch (const CppSQLite3Exception&) {
            // The connection keeps the small cache: slower, never wrong.
        }
    }
    CacheLimit(const CacheLimit&) = delete;
    CacheLimit& operator=(const CacheLimit&) = delete;

private:
    void Set(int size) { db_.RunStatement(("PRAGMA cache_size=" + std::to_string(size) + ";").c_str()); }

    CppSQLite3DB& db_;
    const int was_;
};

// The page cache while all rows are read once (a table scan keeps only the pages on its way
// down pinned).
constexpr int kLoadCacheKiB = 128;

}  // namespace

// Works unit by unit, so the length never changes. With a Unicode locale both "A" and "Ä" are
// lowered, without one only "A". Stored keys are built from this result, so a change to the
// mapping would leave existing rows unreachable under their paths.
WString PathHashLower(WStringView path) {
    WString out(path);
    const locale_t loc = UnicodeCtype();
    for (char16_t& c : out) {
        // Half of a surrogate pair is no character by itself, so characters above U+FFFF keep
        // their case.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (!loc) {
            c = ToLowerAscii(c);
            continue;
        }
        const wint_t lower = towlower_l(static_cast<wint_t>(c), loc);
        // A mapping that does not fit in one UTF-16 unit is dropped and the unit stays as it was.
        if (lower <= 0xFFFF) c = static_cast<char16_t>(lower);
    }
    return out;
}

// The 16 digest bytes become 32 hex digits. "Docs\A.txt" and "docs\a.TXT" get the same key and
// therefore share one row, while "docs" and "docs\" get different ones.
WString PathHash(WStringView path) {
    const std::string utf8 = WideToUtf8(PathHashLower(path));
    const Md5Bytes digest = Md5Buffer(utf8.data(), utf8.size());
    return HexLower(digest.data(), digest.size());
}

// An empty folder gives an empty path, which Open refuses. "/home/u/acc//" gives
// "/home/u/acc/filecache.db".
WString SyncDbFilePath(const WString& accountFolder) {
    if (accountFolder.empty()) return WString();
    WString path = accountFolder;
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    // The loop above leaves at least one character, so the root "/" arrives here as it is and must
    // not get a second slash.
    if (path.back() != u'/') path += u'/';
    return path + kSyncDbFileName;
}

CSyncDB::CSyncDB(CLogFile* log, ErrorSink sink) : log_(log), sink_(std::move(sink)) {}

// Close may commit, log and call the sink, so the log and whatever the sink refers to must outlive
// this object.
CSyncDB::~CSyncDB() {
    Close();
}

CLogFile& CSyncDB::Log() const {
    return log_ ? *log_ : EngineLog();
}

void CSyncDB::LogSql(const CppSQLite3Exception& e, const char* sql) const {
    Log().Log(LOG_ALWAYS, u"%s \r\nSQL: %s", e.ErrorMessageW(), Utf8ToWide(sql));
}

void CSyncDB::LogDash(const CppSQLite3Exception& e, const char* sql) const {
    Log().Log(LOG_ALWAYS, u"%s ---- %s", e.ErrorMessageW(), Utf8ToWide(sql));
}

// Other codes, such as busy or a full disk, end in the log only. The sink runs inside the failing
// call, before that call returns to its own caller.
void CSyncDB::ReportError(int code) {
    if (!sink_) return;
    if (IsDamagedCode(code)) {
        sink_(kSyncDbCorrupt);
    } else if (code == SQLITE_CANTOPEN) {
        sink_(kSyncDbCantOpen);
    }
}

// The map compares pointers, not text, so callers must pass the kSql constants themselves. The
// reference stays valid until statements_ is cleared. One text has one statement, so asking for it
// again while its query is still being stepped restarts that query.
CppSQLite3Statement& CSyncDB::Statement(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, db_.Compile(sql)).first;
    // SQLite refuses to bind to a statement that has been stepped and not reset, and an earlier
    // caller may have stopped after its first row.
    it->second.Reset();
    return it->second;
}

// Throws on failure and leaves the handling to Open and CreateDB. Also used for a file that does
// not exist yet.
void CSyncDB::OpenConnection() {
    // Set before the file is opened so that the first statements on it already wait for a busy
    // file.
    db_.SetBusyWait(busyMs_);
    db_.OpenFile(path_);
    // A commit appends to the write-ahead log instead of writing the file twice through a
    // rollback journal, and leaves the flush of the disk to the log's checkpoints: a
    // committed row outlives a kill or crash of the program all the same (it is in the
    // system's cache), and the file stays whole however the program ends. A file that
    // cannot switch (read-only, held by another program) keeps its journal and works on.
    try {
        db_.RunStatement(kSqlJournalWal);
    } catch (const CppSQLite3Exception& e) {
        // SQLite reads the file only when a statement needs it, so damage may first show here. It
        // must reach Open, which rebuilds the file; swallowed, it would pass for a mere failure to
        // switch the journal.
        if (IsDamagedCode(e.ErrorCode())) throw;
        LogSql(e, kSqlJournalWal);
    }
    db_.RunStatement(kSqlSyncNormal);
    db_.RunStatement(kSqlCacheSize);
}

int CSyncDB::Open(const WString& path) {
    // Stored before anything can fail, so that CreateDB and DeleteFiles know the file even after
    // an unsuccessful Open.
    path_ = path;
    // Commits and closes the previous database first; this also sets the version back to 0 before
    // the new file's is loaded.
    Close();
    if (path_.empty()) {
        // SQLite would open a private temporary database and every row would be lost.
        Log().Log(LOG_ALWAYS, u"Open : %s", u"no database path");
        if (sink_) sink_(kSyncDbCantOpen);
        return 0;
    }
    try {
        // A missing file is created by SQLite; its folders are ours to make.
        if (!LongPathExists(path_)) CreateDirectoryTreeLongPath(path_, false);
        OpenConnection();
        // Each table is checked separately, so a file whose creation stopped after "global" gets
        // its journal table now and keeps its version.
        if (db_.HasTable("global")) {
            LoadGlobalsOrThrow();
        } else {
            BuildTableOrThrow(0);
        }
        if (!db_.HasTable("file_journal")) BuildTableOrThrow(1);
        BuildPlacingTable();
    } catch (const CppSQLite3Exception& e) {
        Log().Log(LOG_ALWAYS, u"Open : %s", e.ErrorMessageW());
        if (IsDamagedCode(e.ErrorCode())) {
            const int result = CreateDB();
            open_ = db_.IsOpen() ? 1 : 0;
            return result;
        }
        // Busy, locked, unreadable or read-only: the rows stay; the engine shows the error.
        statements_.clear();
        db_.CloseFile();
        open_ = 0;
        if (sink_) sink_(kSyncDbCantOpen);
        return 0;
    }
    open_ = 1;
    return 1;
}

int CSyncDB::CreateDB() {
    // The file must not be held open while it is deleted, and no cached statement may point to the
    // old connection.
    Close();
    if (path_.empty()) {
        Log().Log(LOG_ALWAYS, u"CreateDB : %s", u"no database path");
        return 0;
    }
    try {
        // The empty suffix is the database itself. The others go with it because SQLite could
        // apply a leftover journal or write-ahead log to the new file of the same name.
        for (const char16_t* suffix : {u"", u"-journal", u"-wal", u"-shm"}) {
            const WString file = path_ + suffix;
            if (!LongPathExists(file)) continue;
            // Clears attributes such as read-only that could block the deletion.
            SetFileAttributesLongPath(file, FILE_ATTRIBUTE_NORMAL);
            DeleteFileLong(file);
        }
        CreateDirectoryTreeLongPath(path_, false);
        OpenConnection();
        // The create statements have no "if not exists", so a file that survived the deletion with
        // its tables fails here instead of passing for an empty new one.
        if (BuildTable(0) != 1) return 0;
        if (BuildTable(1) != 1) return 0;
        BuildPlacingTable();
        open_ = 1;
        return 1;
    } catch (const CppSQLite3Exception& e) {
        Log().Log(LOG_ALWAYS, u"CreateDB : %s", e.ErrorMessageW());
        ReportError(e.ErrorCode());
        return 0;
    }
}

// The throwing form lets Open see the error code and tell damage from other failures; BuildTable
// wraps it for callers that need only 1 or 0.
void CSyncDB::BuildTableOrThrow(int which) {
    if (which == 0) {
        db_.RunStatement(kSqlCreateGlobal);
    } else if (which == 1) {
        db_.RunStatement(kSqlCreateJournal);
    } else {
        throw CppSQLite3Exception(kCppSQLiteError, "Invalid table requested");
    }
}

int CSyncDB::BuildTable(int which) {
    if (which != 0 && which != 1) return 0;
    try {
        BuildTableOrThrow(which);
        return 1;
    } catch (const CppSQLite3Exception& e) {
        Log().Log(LOG_ALWAYS, u"BuildTable : %s", e.ErrorMessageW());
        return 0;
    }
}

void CSyncDB::BuildPlacingTable() {
    // A file without it (read-only, or from a build without it) keeps working; only the
    // record of downloads in progress is missing then.
    try {
        // With "if not exists" this can run at each open, and a file that has the table keeps its
        // records.
        db_.RunStatement(kSqlCreatePlacing);
        // While this flag is false, NotePlacement, EndPlacement and TakePlacements do nothing, and
        // SavePlacedEntry commits each row at once.
        placing_ = true;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlCreatePlacing);
        placing_ = false;
    }
}

// False means that the record is not known to be on disk, either because it was not written or
// because its commit did not go through.
bool CSyncDB::NotePlacement(const CloudNode& node) {
    if (!open_ || !placing_) return false;
    try {
        CppSQLite3Statement& st = Statement(kSqlInsertPlacing);
        st.Bind(1, WStringView(node.name));
        st.Bind(2, WStringView(node.path));
        st.Bind(3, WStringView(PathHash(node.path)));
        st.Bind(4, static_cast<int64_t>(node.version));
        st.Bind(5, WStringView(node.fileHash));
        st.Bind(6, node.size);
        st.Bind(7, static_cast<int64_t>(node.mtime));
        st.Bind(8, static_cast<int64_t>(node.ctime));
        st.Bind(9, static_cast<int64_t>(node.attribute));
        st.Bind(10, node.type);
        st.ExecDML();
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlInsertPlacing);
        ReportError(e.ErrorCode());
        return false;
    }
    if (Checkpoint()) return true;
    // The record sits in a transaction that is still open, so a kill would lose it.
    // SavePlacedEntry reads this flag and then does not rely on the record.
    placingUnsure_ = true;
    return false;
}

bool CSyncDB::EndPlacement(const WString& path) {
    if (!open_ || !placing_) return false;
    try {
        CppSQLite3Statement& st = Statement(kSqlDeletePlacing);
        st.Bind(1, WStringView(PathHash(path)));
        // The count of deleted rows is 0 when no record was there, which tells SavePlacedEntry
        // that nothing covers the file.
        return st.ExecDML() > 0;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlDeletePlacing);
        ReportError(e.ErrorCode());
    }
    return false;
}

void CSyncDB::SavePlacedEntry(const CloudNode& node) {
    if (!open_) return;
    SaveEntry(node);
    // EndPlacement stands first so that it runs whatever the flag says; the other way round, &&
    // would skip it and leave the record behind. Example: with a committed record, covered is true
    // and the commit waits; with no record, or one whose commit failed, Checkpoint commits now.
    const bool covered = EndPlacement(node.path) && !placingUnsure_;
    if (!covered) Checkpoint();
}

// Reads first and clears after, in two separate steps, so a record is never deleted before it has
// been read.
std::vector<CloudNode> CSyncDB::TakePlacements() {
    std::vector<CloudNode> out;
    if (!open_ || !placing_) return out;
    try {
        CppSQLite3Statement& st = Statement(kSqlAllPlacing);
        CppSQLite3Query q = st.ExecQuery();
        const RowColumns columns(q);
        for (; !q.Eof(); q.NextRow()) {
            CloudNode node;
            FillNode(q, columns, node);
            out.push_back(std::move(node));
        }
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlAllPlacing);
        ReportError(e.ErrorCode());
        // Returns before the delete below, so after a failed read the records are still there for
        // another call.
        return {};
    }
    try {
        // If this fails the records are returned all the same and stay in the table, so a later
        // call can hand over the same ones again.
        db_.RunStatement(kSqlClearPlacing);
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlClearPlacing);
        ReportError(e.ErrorCode());
    }
    return out;
}

void CSyncDB::Close() {
    if (inTransaction_) CommitTransaction();
    // Cleared even when the commit failed: SQLite rolls an open transaction back when its
    // connection closes, so none can remain.
    inTransaction_ = false;
    transactionTick_ = 0;
    statements_.clear();
    db_.CloseFile();
    open_ = 0;
    // The version belongs to the file: the next file opened (another account's, or one
    // made anew) must not show this one's.
    version_ = 0;
}

// SQLite does not nest transactions, so a second call is only logged and the first transaction,
// with its start time, goes on.
void CSyncDB::BeginTransaction() {
    if (inTransaction_) {
        Log().Log(LOG_ALWAYS, u"[db] Transaction Begin (already!)\r\n");
        return;
    }
    Log().Log(LOG_ALWAYS, u"[db] Transaction Begin\r\n");
    try {
        db_.RunStatement(kSqlBegin);
        transactionTick_ = GetTickCount();
        // Set only after the statement has succeeded, so a failed begin leaves the flag false and
        // later writes commit one by one.
        inTransaction_ = true;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlBegin);
        ReportError(e.ErrorCode());
    }
}

int CSyncDB::CommitTransaction() {
    // The subtraction is unsigned, so it holds across the wrap of the tick counter: a start at
    // 4294967290 and an end at 10 give 16 ms.
    const double seconds = inTransaction_ ? (GetTickCount() - transactionTick_) / 1000.0 : 0.0;
    Log().Log(LOG_ALWAYS, u"[db] Transaction Commit. commit-begin = %.1f s\r\n", seconds);
    int changes = 0;
    try {
        changes = db_.RunStatement(kSqlCommit);
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlCommit);
        ReportError(e.ErrorCode());
    }
    // A commit that failed on a busy file leaves the transaction open in SQLite.
    inTransaction_ = db_.InTransaction();
    if (!inTransaction_) {
        transactionTick_ = 0;
        // With the transaction over, no placement record is waiting for its commit any more.
        placingUnsure_ = false;
    }
    return changes;
}

bool CSyncDB::CommitOpen() {
    if (!IsOpen()) return true;
    CommitTransaction();
    return !inTransaction_;
}

void CSyncDB::BeginIfOpen() {
    if (IsOpen()) BeginTransaction();
}

bool CSyncDB::DeleteFiles() {
    const WString path = path_;
    Close();
    if (path.empty()) return false;
    for (const char16_t* suffix : {u"", u"-journal", u"-wal", u"-shm"}) DeleteFileW((path + suffix).c_str());
    // Judged by the database file alone, and a file that was not there to begin with counts as
    // gone too.
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// This is a commit followed by a new begin, not SQLite's own checkpoint of the write-ahead log.
// CommitTransaction does the same commit but leaves no transaction open.
bool CSyncDB::Checkpoint() {
    // Outside a transaction every statement is durable by itself.
    if (!open_ || !inTransaction_) return open_ != 0;
    try {
        db_.RunStatement(kSqlCommit);
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlCommit);
        ReportError(e.ErrorCode());
    }
    // Asks SQLite instead of trusting the outcome of the statement, because a commit can fail and
    // leave the transaction open.
    inTransaction_ = db_.InTransaction();
    // A busy file keeps the transaction open: the next checkpoint or commit tries again.
    if (inTransaction_) return false;
    placingUnsure_ = false;
    try {
        db_.RunStatement(kSqlBegin);
        transactionTick_ = GetTickCount();
        inTransaction_ = true;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlBegin);
        ReportError(e.ErrorCode());
    }
    // Still true when only the new begin failed: the earlier rows are committed, and later
    // statements then commit by themselves.
    return true;
}

void CSyncDB::SetVersion(int32_t version) {
    // The value in memory changes first, so GetVersion gives the new version even when the write
    // below fails.
    version_ = version;
    // Follows the statement in use, so that the log names the one that failed.
    const char* sql = kSqlSelectVer;
    try {
        bool exists = false;
        {
            CppSQLite3Statement& st = Statement(sql);
            st.Bind(1, kVerName);
            // Only the presence of a row matters. The query object ends with this statement,
            // before the table is written.
            exists = !st.ExecQuery().Eof();
        }
        sql = exists ? kSqlUpdateVer : kSqlInsertVer;
        CppSQLite3Statement& st = Statement(sql);
        if (exists) {
            st.Bind(1, version);
            st.Bind(2, kVerName);
        } else {
            st.Bind(1, kVerName);
            st.Bind(2, version);
        }
        st.ExecDML();
    } catch (const CppSQLite3Exception& e) {
        LogDash(e, sql);
        ReportError(e.ErrorCode());
    }
}

void CSyncDB::LoadGlobalsOrThrow() {
    CppSQLite3Statement& st = Statement(kSqlSelectGlobals);
    CppSQLite3Query q = st.ExecQuery();
    const int nameCol = q.FieldIndex("name");
    const int valueCol = q.FieldIndex("value");
    for (; !q.Eof(); q.NextRow()) {
        const char* name = q.FieldText(nameCol);
        // Without a matching row version_ keeps its value, which is 0 after Close; with several,
        // the last one read wins. The value column is text, so "7" is read as the number 7.
        if (name && ToLowerAscii(std::string_view(name)) == kVerName) version_ = q.FieldInt(valueCol, 0);
    }
}

void CSyncDB::LoadGlobals() {
    try {
        LoadGlobalsOrThrow();
    } catch (const CppSQLite3Exception& e) {
        LogDash(e, kSqlSelectGlobals);
        ReportError(e.ErrorCode());
    }
}

int64_t CSyncDB::GetTotalLocalSize() {
    try {
        CppSQLite3Statement& st = Statement(kSqlTotalSize);
        CppSQLite3Query q = st.ExecQuery();
        if (q.Eof()) return 0;
        // The sum over an empty table is one row holding null, which the default turns into 0.
        return q.FieldInt64(q.FieldIndex("all_size"), 0);
    } catch (const CppSQLite3Exception& e) {
        LogDash(e, kSqlTotalSize);
        ReportError(e.ErrorCode());
        return 0;
    }
}

int CSyncDB::GetEntry(const WString& path, CloudNode& out) {
    if (!open_) return 0;
    try {
        CppSQLite3Statement& st = Statement(kSqlGetEntry);
        st.Bind(1, WStringView(PathHash(path)));
        CppSQLite3Query q = st.ExecQuery();
        // The key is unique, so there is at most one row. Without one, out is left as the caller
        // passed it.
        if (q.Eof()) return 0;
        FillNode(q, RowColumns(q), out);
        return 1;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlGetEntry);
        ReportError(e.ErrorCode());
        return 0;
    }
}

int CSyncDB::GetEntryByHash(const WString& fileHash, CloudNode& out) {
    // Folders carry no hash: an empty one must not match them.
    if (!open_ || fileHash.empty()) return 0;
    try {
        CppSQLite3Statement& st = Statement(kSqlGetByHash);
        st.Bind(1, WStringView(fileHash));
        CppSQLite3Query q = st.ExecQuery();
        if (q.Eof()) return 0;
        FillNode(q, RowColumns(q), out);
        return 1;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlGetByHash);
        ReportError(e.ErrorCode());
        return 0;
    }
}

// Looks the row up first, then updates or inserts it. A path that differs only in case finds the
// same row, whose server_path and name take the new spelling.
bool CSyncDB::SaveEntry(const CloudNode& node) {
    const WString key = PathHash(node.path);
    CloudNode scratch;
    // A failed lookup also counts as "no row". The insert chosen then cannot create a duplicate:
    // the unique key rejects it and the call returns false.
    const bool exists = GetEntry(node.path, scratch) == 1;
    const char* sql = exists ? kSqlUpdateEntry : kSqlInsertEntry;
    try {
        CppSQLite3Statement& st = Statement(sql);
        const int64_t attrs = node.attribute;
        if (exists) {
            st.Bind(1, WStringView(node.name));
            st.Bind(2, WStringView(node.path));
            st.Bind(3, node.size);
            st.Bind(4, static_cast<int64_t>(node.version));
            st.Bind(5, static_cast<int64_t>(node.ctime));
            st.Bind(6, static_cast<int64_t>(node.mtime));
            st.Bind(7, attrs);
            st.Bind(8, WStringView(node.fileHash));
            st.Bind(9, node.type);
            st.Bind(10, WStringView(key));
        } else {
            st.Bind(1, WStringView(node.name));
            st.Bind(2, WStringView(node.path));
            st.Bind(3, WStringView(key));
            st.Bind(4, static_cast<int64_t>(node.version));
            st.Bind(5, WStringView(node.fileHash));
            st.Bind(6, node.size);
            st.Bind(7, static_cast<int64_t>(node.mtime));
            st.Bind(8, static_cast<int64_t>(node.ctime));
            st.Bind(9, attrs);
            st.Bind(10, node.type);
        }
        st.ExecDML();
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, sql);
        ReportError(e.ErrorCode());
        return false;
    }
}

// Removes the row of this one path; rows of files below a folder stay. The result is the number of
// rows deleted, so 0 means either no such row or a failure.
int CSyncDB::DeleteEntry(const WString& path) {
    try {
        CppSQLite3Statement& st = Statement(kSqlDeleteEntry);
        st.Bind(1, WStringView(PathHash(path)));
        return st.ExecDML();
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlDeleteEntry);
        ReportError(e.ErrorCode());
        return 0;
    }
}

int CSyncDB::LoadAllEntries(CloudNodeMap& out) {
    out.clear();
    try {
        // Stepped rather than one table result, so that a large table is never held twice.
        CppSQLite3Statement& st = Statement(kSqlAllEntries);
        CppSQLite3Query q = st.ExecQuery();
        const RowColumns columns(q);
        for (; !q.Eof(); q.NextRow()) {
            CloudNode node;
            FillNode(q, columns, node);
            // Lowers only A-Z, unlike PathHashLower, so lookups in the map must build their keys
            // the same way. The key is taken before the node is moved from.
            WString key = ToLowerAscii(node.path);
            out[std::move(key)] = std::move(node);
        }
        return 1;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlAllEntries);
        ReportError(e.ErrorCode());
        return 0;
    }
}

int CSyncDB::LoadRowIndex(RowIndex& out) {
    out.clear();
    const int ok =
        ReadAllRows([&](const RowFields& row) { out.Add(row); }, [&](size_t rows) { out.reserve(rows); });
    // Runs after a failed read as well, so the index is sealed with the rows gathered up to then;
    // only the return value tells that it may be incomplete.
    out.Seal();
    return ok;
}

int CSyncDB::ReadAllRows(const std::function<void(const RowFields&)>& add,
                         const std::function<void(size_t)>& reserve) {
    try {
        // One read over every page: the connection's page cache would only fill with pages
        // read once, beside the rows being held, so it is kept small for the read (and its
        // pages given back) and set as it was after.
        const CacheLimit small(db_, kLoadCacheKiB);
        // A negative count would turn into a huge size_t, so it is raised to 0 first.
        if (reserve) reserve(static_cast<size_t>(std::max(0, db_.RunScalarQuery(kSqlCountEntries))));
        CppSQLite3Statement& st = Statement(kSqlAllEntries);
        CppSQLite3Query q = st.ExecQuery();
        const RowColumns c(q);
        // These strings are overwritten by the next row, so add must not keep references into
        // them.
        WString path, name, hash;
        for (; !q.Eof(); q.NextRow()) {
            path = Utf8Text(q.FieldText(c.path));
            name = Utf8Text(q.FieldText(c.name));
            hash = Utf8Text(q.FieldText(c.hash));
            RowFields row;
            row.path = path;
            row.name = name;
            row.fileHash = hash;
            row.size = q.FieldInt64(c.size, 0);
            row.ctime = static_cast<uint32_t>(q.FieldInt64(c.ctime, 0));
            row.mtime = static_cast<uint32_t>(q.FieldInt64(c.mtime, 0));
            row.attribute = static_cast<uint32_t>(q.FieldInt64(c.attrs, 0));
            row.version = static_cast<uint32_t>(q.FieldInt64(c.ver, 0));
            row.type = static_cast<int32_t>(q.FieldInt64(c.dir, 0));
            // The scan is still open here. If add started another read of all rows through this
            // object, it would reset the very statement being stepped.
            add(row);
        }
        return 1;
    } catch (const CppSQLite3Exception& e) {
        LogSql(e, kSqlAllEntries);
        ReportError(e.ErrorCode());
        return 0;
    }
}

// Adds to out without clearing it, and on a failure the paths found so far stay in it.
void CSyncDB::ListPaths(std::vector<WString>& out, const WString& prefix) {
    WString folder = prefix;
    // The closing separator keeps siblings out: "docs" becomes "docs\", which matches "docs\a.txt"
    // but neither "docs2\b.txt" nor the row of "docs" itself.
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    try {
        CppSQLite3Statement& st = Statement(kSqlListPaths);
        for (CppSQLite3Query q = st.ExecQuery(); !q.Eof(); q.NextRow()) {
            WString path = Utf8Text(q.FieldText(0));
            if (folder.empty() || StartsWithNoCase(path, folder)) out.push_back(std::move(path));
        }
    } catch (const CppSQLite3Exception& e) {
        LogDash(e, kSqlListPaths);
        ReportError(e.ErrorCode());
    }
}
