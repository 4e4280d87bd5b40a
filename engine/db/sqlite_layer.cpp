/*
 * Wraps SQLite handles in objects that release them on destruction, and reports failures as
 * exceptions. A connection prepares SQL text, and the statement then goes either to a query that
 * owns and finalizes it, or to a compiled statement that lends it to queries which only reset it.
 * A lent query must therefore be gone before its statement is rebound, run again or destroyed.
 * Running a query takes its first step at once, so the query starts on a row or at the end. Error
 * texts are read from the connection right after a failure, since a later call on it may replace
 * them.
 */
#include "engine/db/sqlite_layer.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

int64_t DecimalToInt64(const char* text) {
    if (!text) return 0;
    return AToI64(text);
}

// Being marked as not returning lets functions with a result, such as FieldIndex, end in this call
// without a return statement.
[[noreturn]] void ThrowOwn(const char* detail) {
    throw CppSQLite3Exception(kCppSQLiteError, detail);
}

}  // namespace

// ---- CppSQLite3Exception ---------------------------------------------------------------

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail, bool freeDetail) : code_(code) {
    // The detail is copied into the message before it is freed, so callers may pass SQLite's own
    // short-lived error text. Code 5 with "database is locked" gives "SQLITE_BUSY[5]: database is
    // locked".
    message_ = sqlite3_mprintf("%s[%d]: %s", CodeName(code), code, detail ? detail : "");
    if (freeDetail && detail) sqlite3_free(const_cast<char*>(detail));
    // SQLite's texts are UTF-8 (file names in them included).
    messageW_ = Utf8ToWide(ErrorMessage());
}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other) : code_(other.code_) {
    // Each exception needs its own allocation because the destructor frees it. The "%s" keeps
    // percent signs in the message from being read as format directives.
    message_ = sqlite3_mprintf("%s", other.ErrorMessage());
    messageW_ = other.messageW_;
}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
    // Without this test, assigning an exception to itself would free the text it is about to copy.
    if (this != &other) {
        sqlite3_free(message_);
        code_ = other.code_;
        message_ = sqlite3_mprintf("%s", other.ErrorMessage());
        messageW_ = other.messageW_;
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() {
    sqlite3_free(message_);
}

const char* CppSQLite3Exception::CodeName(int code) {
    // The place in the array is the result code, so the order is fixed: 5 is SQLITE_BUSY, 19 is
    // SQLITE_CONSTRAINT.
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
        "SQLITE_RANGE"};
    if (code >= 0 && code <= 25) return kNames[code];
    if (code == SQLITE_ROW) return "SQLITE_ROW";
    if (code == SQLITE_DONE) return "SQLITE_DONE";
    if (code == kCppSQLiteError) return "CPPSQLITE_ERROR";
    return "UNKNOWN_ERROR";
}

// ---- CppSQLite3Query -------------------------------------------------------------------

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownsStatement)
    : db_(db),
      stmt_(stmt),
      eof_(eof),
      columns_(stmt ? sqlite3_column_count(stmt) : 0),
      owns_(ownsStatement) {}

// The source is left without a statement, so its destructor releases nothing and its checked calls
// throw.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      eof_(other.eof_),
      columns_(other.columns_),
      owns_(other.owns_) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        // An exception leaving this noexcept function would end the program, so an error from the
        // old statement is dropped.
        try {
            ReleaseStatement();
        } catch (...) {
        }
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        eof_ = other.eof_;
        columns_ = other.columns_;
        owns_ = other.owns_;
    }
    return *this;
}

// Errors are swallowed because a destructor must not throw; a caller who wants them calls
// ReleaseStatement first.
CppSQLite3Query::~CppSQLite3Query() {
    try {
        ReleaseStatement();
    } catch (...) {
    }
}

void CppSQLite3Query::CheckStatement() const {
    if (!stmt_) ThrowOwn("Null Virtual Machine pointer");
}

void CppSQLite3Query::CheckColumn(int column) const {
    CheckStatement();
    if (column < 0 || column >= columns_) ThrowOwn("Invalid field index requested");
}

void CppSQLite3Query::NextRow() {
    CheckStatement();
    // Stepping a finished statement again could restart the query from its first row, so the end
    // is final.
    if (eof_) return;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        eof_ = true;
    } else if (rc != SQLITE_ROW) {
        // A lent statement is only reset, as its CppSQLite3Statement will finalize it. Both calls
        // normally return the failed step's error again; rc stands in when they return 0.
        const int code = owns_ ? sqlite3_finalize(stmt_) : sqlite3_reset(stmt_);
        // Keeps the destructor from finalizing the same statement twice.
        if (owns_) stmt_ = nullptr;
        eof_ = true;
        throw CppSQLite3Exception(code ? code : rc, sqlite3_errmsg(db_));
    }
}

// The match is case-sensitive, and when two columns share a name the first one wins.
int CppSQLite3Query::FieldIndex(const char* name) const {
    CheckStatement();
    if (name) {
        for (int i = 0; i < columns_; ++i) {
            const char* n = sqlite3_column_name(stmt_, i);
            if (n && std::strcmp(n, name) == 0) return i;
        }
    }
    ThrowOwn("Invalid field name requested");
}

// The pointer belongs to SQLite and is valid only until the next step, reset or finalize, so text
// needed longer must be copied, as FieldString does.
const char* CppSQLite3Query::FieldText(int column) const {
    CheckColumn(column);
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
}

bool CppSQLite3Query::FieldIsNull(int column) const {
    CheckColumn(column);
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int32_t CppSQLite3Query::FieldInt(int column, int32_t nullValue) const {
    const char* t = FieldText(column);
    // The value is read as 64 bits and then narrowed; a column that may exceed 32 bits needs
    // FieldInt64.
    return t ? static_cast<int32_t>(DecimalToInt64(t)) : nullValue;
}

int64_t CppSQLite3Query::FieldInt64(int column, int64_t nullValue) const {
    const char* t = FieldText(column);
    return t ? DecimalToInt64(t) : nullValue;
}

std::string CppSQLite3Query::FieldString(int column, const char* nullValue) const {
    const char* t = FieldText(column);
    return t ? std::string(t) : std::string(nullValue ? nullValue : "");
}

void CppSQLite3Query::ReleaseStatement() {
    if (!stmt_) return;
    // The member is cleared before the finalize call, so a throw leaves nothing to release twice
    // and a second call does nothing.
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    if (owns_) {
        if (sqlite3_finalize(stmt) != SQLITE_OK)
            throw CppSQLite3Exception(sqlite3_errcode(db_), sqlite3_errmsg(db_));
    } else {
        // The result is ignored because a reset only repeats the last step's error, which was
        // thrown when that step failed.
        sqlite3_reset(stmt);
    }
}

// ---- CppSQLite3Table -------------------------------------------------------------------

CppSQLite3Table::CppSQLite3Table(char** results, int rows, int columns)
    : columns_(columns), rows_(rows), results_(results) {}

CppSQLite3Table::CppSQLite3Table(CppSQLite3Table&& other) noexcept
    : columns_(other.columns_),
      rows_(other.rows_),
      current_(other.current_),
      results_(std::exchange(other.results_, nullptr)) {}

CppSQLite3Table& CppSQLite3Table::operator=(CppSQLite3Table&& other) noexcept {
    if (this != &other) {
        // The old results are freed before the new pointer replaces the only reference to them.
        if (results_) sqlite3_free_table(results_);
        columns_ = other.columns_;
        rows_ = other.rows_;
        current_ = other.current_;
        results_ = std::exchange(other.results_, nullptr);
    }
    return *this;
}

CppSQLite3Table::~CppSQLite3Table() {
    if (results_) sqlite3_free_table(results_);
}

void CppSQLite3Table::CheckResults() const {
    if (!results_) ThrowOwn("Null Results pointer");
}

int CppSQLite3Table::RowCount() const {
    CheckResults();
    return rows_;
}

int CppSQLite3Table::ColumnCount() const {
    CheckResults();
    return columns_;
}

void CppSQLite3Table::SelectRow(int row) {
    CheckResults();
    // A table without rows refuses every index. A refused call leaves the current row as it was.
    if (row < 0 || row > rows_ - 1) ThrowOwn("Invalid row index requested");
    current_ = row;
}

int CppSQLite3Table::FieldIndex(const char* name) const {
    CheckResults();
    if (name) {
        // The first columns_ entries of the array are the column names, so no row has to be
        // selected for this.
        for (int i = 0; i < columns_; ++i) {
            if (results_[i] && std::strcmp(results_[i], name) == 0) return i;
        }
    }
    ThrowOwn("Invalid field name requested");
}

const char* CppSQLite3Table::FieldText(int column) const {
    CheckResults();
    if (column < 0 || column >= columns_) ThrowOwn("Invalid field index requested");
    // The current row starts at 0 even when there are no rows, and reading it then would go past
    // the column names.
    if (rows_ <= 0) ThrowOwn("Invalid row index requested");
    // Row 0 of the array holds the column names.
    return results_[(current_ + 1) * columns_ + column];
}

const char* CppSQLite3Table::FieldText(const char* name) const {
    return FieldText(FieldIndex(name));
}

int32_t CppSQLite3Table::FieldInt(const char* name, int32_t nullValue) const {
    const char* t = FieldText(name);
    return t ? static_cast<int32_t>(DecimalToInt64(t)) : nullValue;
}

int64_t CppSQLite3Table::FieldInt64(const char* name, int64_t nullValue) const {
    const char* t = FieldText(name);
    return t ? DecimalToInt64(t) : nullValue;
}

std::string CppSQLite3Table::FieldString(const char* name, const char* nullValue) const {
    const char* t = FieldText(name);
    return t ? std::string(t) : std::string(nullValue ? nullValue : "");
}

// ---- CppSQLite3Statement ---------------------------------------------------------------

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// A default-built statement fails the first test; a finalized or moved-from one keeps its
// connection and fails the second.
void CppSQLite3Statement::CheckStatement() const {
    if (!db_) ThrowOwn("Database not open");
    if (!stmt_) ThrowOwn("Null Virtual Machine pointer");
}

// SQLite refuses to bind to a statement that has been stepped and not reset, so a query still
// alive on it makes the next bind throw.
void CppSQLite3Statement::CheckBind(int rc) const {
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::Bind(int index, std::string_view utf8) {
    CheckStatement();
    // SQLITE_TRANSIENT makes SQLite copy the text before returning. The wide overload depends on
    // that, as its UTF-8 string is a temporary. A view with a null data pointer binds SQL NULL,
    // not an empty text.
    CheckBind(sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void CppSQLite3Statement::Bind(int index, WStringView text) {
    Bind(index, std::string_view(WideToUtf8(text)));
}

void CppSQLite3Statement::Bind(int index, int32_t value) {
    CheckStatement();
    CheckBind(sqlite3_bind_int(stmt_, index, value));
}

void CppSQLite3Statement::Bind(int index, int64_t value) {
    CheckStatement();
    CheckBind(sqlite3_bind_int64(stmt_, index, value));
}

void CppSQLite3Statement::BindNull(int index) {
    CheckStatement();
    CheckBind(sqlite3_bind_null(stmt_, index));
}

int CppSQLite3Statement::ExecDML() {
    CheckStatement();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        // After a statement other than INSERT, UPDATE or DELETE this is still the count of the
        // last such statement on the connection.
        const int changes = sqlite3_changes(db_);
        // A reset keeps the bound values, so the statement can run again with only the changed
        // parameters bound anew.
        sqlite3_reset(stmt_);
        return changes;
    }
    const int code = sqlite3_reset(stmt_);
    throw CppSQLite3Exception(code ? code : rc, sqlite3_errmsg(db_));
}

CppSQLite3Query CppSQLite3Statement::ExecQuery() {
    CheckStatement();
    const int rc = sqlite3_step(stmt_);
    // The last argument marks the statement as lent: the query resets it when it goes, so this
    // object must outlive the query.
    if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt_, true, false);
    if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt_, false, false);
    const int code = sqlite3_reset(stmt_);
    throw CppSQLite3Exception(code ? code : rc, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::Reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    // SQLite's reset leaves bindings alone, so they are cleared separately; a parameter not bound
    // again then reads as NULL.
    sqlite3_clear_bindings(stmt_);
}

void CppSQLite3Statement::Finalize() {
    if (!stmt_) return;
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    // Finalizing returns the error of the statement's last run, if it failed; the destructor
    // ignores that result, while this call throws it.
    if (sqlite3_finalize(stmt) != SQLITE_OK)
        throw CppSQLite3Exception(sqlite3_errcode(db_), sqlite3_errmsg(db_));
}

// ---- CppSQLite3DB ----------------------------------------------------------------------

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB() {
    CloseFile();
}

void CppSQLite3DB::OpenFile(const WString& path) {
    // The converted string is a temporary that lives until the inner call returns, which is long
    // enough for its pointer.
    OpenFile(WideToUtf8(path).c_str());
}

void CppSQLite3DB::OpenFile(const char* utf8Path) {
    // The former connection goes first, and db_ is set only after success, so a failed open leaves
    // the object closed.
    CloseFile();
    sqlite3* db = nullptr;
    // A null path is passed as an empty name, for which SQLite opens a temporary database; there
    // is then no file to restrict below.
    const int rc = sqlite3_open(utf8Path ? utf8Path : "", &db);
    if (rc != SQLITE_OK) {
        // A failed open still gives a handle that carries the message; it must be closed.
        CppSQLite3Exception error(rc, db ? sqlite3_errmsg(db) : "out of memory");
        // Closed only after the exception has copied the message, which lives in the handle.
        sqlite3_close(db);
        throw error;
    }
    db_ = db;
    // The library creates the file itself; inside a private folder it is the user's alone
    // (its journal files take the same mode).
    if (utf8Path) RestrictToOwner(utf8Path);
    // The timeout belongs to the connection, so each newly opened one has to be given it again.
    SetBusyWait(busyMs_);
}

void CppSQLite3DB::CloseFile() {
    if (db_) {
        // Statements are owned by their objects; a connection still busy is closed once
        // they are gone (close_v2 defers).
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void CppSQLite3DB::SetBusyWait(int ms) {
    // Remembered even while closed, so a wait set before opening takes effect on the next open.
    busyMs_ = ms;
    if (db_) sqlite3_busy_timeout(db_, busyMs_);
}

void CppSQLite3DB::CheckDB() const {
    if (!db_) ThrowOwn("Database not open");
}

int CppSQLite3DB::RunStatement(const char* sql) {
    CheckDB();
    char* error = nullptr;
    // The text may hold several statements separated by semicolons; they run in turn until one
    // fails, and those already done are not undone by the failure itself.
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    // The error text was allocated by SQLite, so the exception is told to free it.
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, error, true);
    return sqlite3_changes(db_);
}

sqlite3_stmt* CppSQLite3DB::Prepare(const char* sql) {
    CheckDB();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled; anything after it is ignored.
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
    if (!stmt) ThrowOwn("Null Virtual Machine pointer");  // an empty statement text
    return stmt;
}

CppSQLite3Query CppSQLite3DB::RunQuery(const char* sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    const int rc = sqlite3_step(stmt);
    // The query owns the statement from here on and finalizes it, even when it has no rows.
    if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false, true);
    const int code = sqlite3_finalize(stmt);
    throw CppSQLite3Exception(code ? code : rc, sqlite3_errmsg(db_));
}

int CppSQLite3DB::RunScalarQuery(const char* sql) {
    CppSQLite3Query q = RunQuery(sql);
    if (q.Eof() || q.FieldCount() < 1) ThrowOwn("Invalid scalar query");
    // An SQL NULL comes back as 0, as aggregates such as max give over an empty table.
    return q.FieldInt(0);
}

CppSQLite3Table CppSQLite3DB::RunTableQuery(const char* sql) {
    CheckDB();
    char** results = nullptr;
    int rows = 0;
    int columns = 0;
    char* error = nullptr;
    const int rc = sqlite3_get_table(db_, sql, &results, &rows, &columns, &error);
    if (rc != SQLITE_OK) {
        if (results) sqlite3_free_table(results);
        throw CppSQLite3Exception(rc, error, true);
    }
    // The table object takes over the array, which has to be released with sqlite3_free_table.
    return CppSQLite3Table(results, rows, columns);
}

CppSQLite3Statement CppSQLite3DB::Compile(const char* sql) {
    return CppSQLite3Statement(db_, Prepare(sql));
}

bool CppSQLite3DB::HasTable(const char* name) {
    // The comparison is case-sensitive, so the name has to be given as it was written when the
    // table was created.
    CppSQLite3Statement st = Compile("select count(*) from sqlite_master where type='table' and name=?;");
    st.Bind(1, std::string_view(name ? name : ""));
    // Declared after the statement, so it is destroyed first and resets a statement that still
    // exists.
    CppSQLite3Query q = st.ExecQuery();
    if (q.Eof() || q.FieldCount() < 1) ThrowOwn("Invalid scalar query");
    return q.FieldInt(0) > 0;
}

bool CppSQLite3DB::InTransaction() const {
    // SQLite can roll a transaction back by itself after some errors, so this tells whether one is
    // still open after a failure. A closed connection gives false.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}
