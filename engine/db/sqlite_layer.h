// A thin object layer over the SQLite C interface: a connection, compiled statements with
// bound parameters, forward-only queries, whole-table results and one exception type.
// Every SQL text and file name handed to SQLite is UTF-8; the wide overloads convert.
// Every failure throws CppSQLite3Exception; nothing here logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

struct sqlite3;
struct sqlite3_stmt;

// The layer's own error code, next to SQLite's result codes.
inline constexpr int kCppSQLiteError = 1000;

class CppSQLite3Exception {
public:
    // detail may be null. When freeDetail is set, detail was allocated by SQLite and is
    // released once the message has been formatted.
    CppSQLite3Exception(int code, const char* detail, bool freeDetail = false);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    ~CppSQLite3Exception();

    int ErrorCode() const { return code_; }
    // "<code name>[<code>]: <detail>".
    const char* ErrorMessage() const { return message_ ? message_ : ""; }
    const WString& ErrorMessageW() const { return messageW_; }

    // SQLite's name of a result code, "CPPSQLITE_ERROR" for 1000, else "UNKNOWN_ERROR".
    static const char* CodeName(int code);

private:
    int code_ = 0;
    char* message_ = nullptr;  // from sqlite3_mprintf
    WString messageW_;
};

// Rows of a query, read forward. Owns its statement when it came from RunQuery; a query
// of a CppSQLite3Statement only resets that statement when it goes.
class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownsStatement);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();

    bool Eof() const { return eof_; }
    void NextRow();
    int FieldCount() const { return columns_; }
    // Column index by exact name; throws "Invalid field name requested".
    int FieldIndex(const char* name) const;
    // Null when the value is SQL NULL.
    const char* FieldText(int column) const;
    bool FieldIsNull(int column) const;
    int32_t FieldInt(int column, int32_t nullValue = 0) const;
    int64_t FieldInt64(int column, int64_t nullValue = 0) const;
    std::string FieldString(int column, const char* nullValue = "") const;
    // Finalizes an owned statement; throws when SQLite reports an error.
    void ReleaseStatement();

private:
    void CheckStatement() const;
    void CheckColumn(int column) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool eof_ = true;
    int columns_ = 0;
    bool owns_ = false;
};

// The results of sqlite3_get_table: every row in memory, addressed by row and column name.
class CppSQLite3Table {
public:
    CppSQLite3Table() = default;
    CppSQLite3Table(char** results, int rows, int columns);
    CppSQLite3Table(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table& operator=(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table(const CppSQLite3Table&) = delete;
    CppSQLite3Table& operator=(const CppSQLite3Table&) = delete;
    ~CppSQLite3Table();

    int RowCount() const;
    int ColumnCount() const;
    void SelectRow(int row);
    // Column index by exact name; throws "Invalid field name requested".
    int FieldIndex(const char* name) const;
    // The current row's text of that column; null for SQL NULL.
    const char* FieldText(const char* name) const;
    const char* FieldText(int column) const;
    bool FieldIsNull(const char* name) const { return FieldText(name) == nullptr; }
    int32_t FieldInt(const char* name, int32_t nullValue = 0) const;
    int64_t FieldInt64(const char* name, int64_t nullValue = 0) const;
    std::string FieldString(const char* name, const char* nullValue = "") const;

private:
    void CheckResults() const;

    int columns_ = 0;
    int rows_ = 0;
    int current_ = 0;
    char** results_ = nullptr;
};

// A compiled statement with '?' placeholders numbered from 1.
class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    ~CppSQLite3Statement();

    void Bind(int index, std::string_view utf8);
    void Bind(int index, WStringView text);  // stored as UTF-8
    void Bind(int index, const char* utf8) { Bind(index, std::string_view(utf8 ? utf8 : "")); }
    void Bind(int index, const char16_t* text) { Bind(index, WStringView(text ? text : u"")); }
    void Bind(int index, int32_t value);
    void Bind(int index, int64_t value);
    void BindNull(int index);

    // Runs a statement that returns no rows; the number of rows it changed.
    int ExecDML();
    // Runs the statement and gives its first row (or the end).
    CppSQLite3Query ExecQuery();
    // Ready to run again; bindings are cleared.
    void Reset();
    void Finalize();

private:
    void CheckStatement() const;
    void CheckBind(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class CppSQLite3DB {
public:
    CppSQLite3DB();
    ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    void OpenFile(const WString& path);
    void OpenFile(const char* utf8Path);
    void CloseFile();
    bool IsOpen() const { return db_ != nullptr; }
    void SetBusyWait(int ms);

    // sqlite3_exec of a statement without parameters; the number of rows changed.
    int RunStatement(const char* sql);
    CppSQLite3Query RunQuery(const char* sql);
    // The integer of the first column of the first row; "Invalid scalar query" when none.
    int RunScalarQuery(const char* sql);
    CppSQLite3Table RunTableQuery(const char* sql);
    CppSQLite3Statement Compile(const char* sql);
    // Whether a table of that name exists (the name is a bound parameter).
    bool HasTable(const char* name);
    // False outside an explicit transaction (SQLite's autocommit mode).
    bool InTransaction() const;
    sqlite3* Handle() const { return db_; }

private:
    void CheckDB() const;
    sqlite3_stmt* Prepare(const char* sql);

    sqlite3* db_ = nullptr;
    int busyMs_ = 60000;
};
