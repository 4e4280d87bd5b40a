// The account's local database "filecache.db": one row per synced file or folder as it was
// when local and cloud last agreed, plus the data version in table "global".
//
// CSyncDB is used from the engine thread only and never throws: every failure is caught,
// logged with the statement ("<message> \r\nSQL: <statement>") and read as "no row", 0 or
// what was gathered so far. A database that is really damaged (SQLite reports it corrupt
// or not a database) or cannot be opened is reported through the error sink, which the
// engine wires to its stop event and its database-error message:
//   sink(kSyncDbCorrupt)  - rebuild it (the engine decides when),
//   sink(kSyncDbCantOpen) - leave the file alone and show the error.
// Open rebuilds the file only when it is damaged; a busy, locked, unreadable or read-only
// file keeps its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/db/row_index.h"
#include "engine/db/sqlite_layer.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/transfer/transfer_env.h"

class CLogFile;

inline constexpr char16_t kSyncDbFileName[] = u"filecache.db";

// "<account folder>/filecache.db".
WString SyncDbFilePath(const WString& accountFolder);

// Parameters of the database-error report.
inline constexpr int kSyncDbCorrupt = 0;
inline constexpr int kSyncDbCantOpen = 1;

// The row key of a path: lower-case hex MD5 of the UTF-8 bytes of the path lower-cased
// character by character (Unicode simple lower-case mapping of each UTF-16 unit, the way
// the Windows per-character lower-casing maps them; surrogates stay as they are). No
// trimming and no separator folding.
WString PathHash(WStringView path);
// The per-character lower-casing PathHash uses.
WString PathHashLower(WStringView path);

// The database as the housekeeping jobs keep it: the long transaction, and the file itself
// when it is damaged. CSyncDB is the one implementation; the jobs' tests give a double.
class IMaintainedDb {
public:
    virtual bool InTransaction() const = 0;
    // Commits the open transaction; true when none is open afterwards (always without a
    // database).
    virtual bool CommitOpen() = 0;
    // Begins a transaction when the database is open.
    virtual void BeginIfOpen() = 0;
    // Closes the database and deletes its file with the journals: true when the file is gone
    // (false without a stored path).
    virtual bool DeleteFiles() = 0;
    virtual int Open(const WString& path) = 0;

protected:
    ~IMaintainedDb() = default;
};

class CSyncDB : public IMaintainedDb, public IPlacementRecords {
public:
    using ErrorSink = std::function<void(int param)>;

    // log: where failures go (the engine log when null). sink: see above; may be empty.
    explicit CSyncDB(CLogFile* log = nullptr, ErrorSink sink = {});
    virtual ~CSyncDB();
    CSyncDB(const CSyncDB&) = delete;
    CSyncDB& operator=(const CSyncDB&) = delete;

    void SetLog(CLogFile* log) { log_ = log; }
    void SetErrorSink(ErrorSink sink) { sink_ = std::move(sink); }
    // Busy time-out of the connections opened from now on (60000 ms by default).
    void SetBusyWait(int ms) { busyMs_ = ms; }

    // 1 when the database at path is open with both tables. A damaged file is rebuilt
    // empty (the result is then CreateDB's); any other failure reports kSyncDbCantOpen,
    // keeps the file and gives 0.
    int Open(const WString& path) override;
    // Deletes the file at the stored path (with its journal) and builds both tables; 1 on
    // success.
    int CreateDB();
    // 0 = global, 1 = file_journal with its indexes; 1 on success.
    int BuildTable(int which);
    // Commits an open transaction and closes the connection.
    void Close();
    bool IsOpen() const { return open_ != 0; }

    void BeginTransaction();
    int CommitTransaction();
    bool InTransaction() const override { return inTransaction_; }
    bool CommitOpen() override;
    void BeginIfOpen() override;
    bool DeleteFiles() override;
    // Makes the rows written so far durable and goes on in a new transaction. Called once a
    // transfer or a change on the service is done, so that a kill of the process can never
    // leave the file on disk (or the service changed) without its row. True when what was
    // written is durable.
    bool Checkpoint();

    // Downloads between their move into place and their row: NotePlacement records the node
    // durably (a checkpoint) just before its file is moved to its local path; EndPlacement
    // drops the record together with the row written after the move (same checkpoint). What
    // is still recorded at the next start was moved or not: TakePlacements hands the records
    // over and clears them.
    bool NotePlacement(const CloudNode& node) override;
    // True when a record of that path was there.
    bool EndPlacement(const WString& path);
    // Writes the row of a download just put in place and ends its placement record. The
    // commit is made now only when no committed placement record covers the file; with one
    // it goes with the next checkpoint or commit (one commit per download instead of two),
    // since a kill before it leaves the record, from which the next start writes the row.
    void SavePlacedEntry(const CloudNode& node) override;
    std::vector<CloudNode> TakePlacements();

    void SetVersion(int32_t version);
    int32_t GetVersion() const { return version_; }
    void LoadGlobals();
    int64_t GetTotalLocalSize();

    int GetEntry(const WString& path, CloudNode& out);
    // The oldest-created row with that content hash; 0 for an empty hash.
    int GetEntryByHash(const WString& fileHash, CloudNode& out);
    // Updates the row of the node's path or inserts one; true when written.
    bool SaveEntry(const CloudNode& node);
    int DeleteEntry(const WString& path);
    // Clears the map, then every row under its lower-cased (A-Z) server_path; 1 on success.
    int LoadAllEntries(CloudNodeMap& out);
    // The same rows into the compact index (cleared first, sealed after); 1 on success.
    int LoadRowIndex(RowIndex& out);
    // Hands every row to add in table order, with the page cache held small while they are
    // read (reserve, when given, first gets the number of rows); 1 on success, 0 when the read
    // failed (the rows read before were handed over).
    int ReadAllRows(const std::function<void(const RowFields&)>& add,
                    const std::function<void(size_t)>& reserve = {});
    // Appends every server_path, or those below the folder prefix (case-insensitive).
    void ListPaths(std::vector<WString>& out, const WString& prefix);
    WString GetPath() const { return path_; }
    // Hands SQLITE_CORRUPT / SQLITE_NOTADB and SQLITE_CANTOPEN to the sink.
    void ReportError(int code);

    // The connection, for tests and maintenance tools.
    CppSQLite3DB& Connection() { return db_; }

private:
    CLogFile& Log() const;
    void LogSql(const CppSQLite3Exception& e, const char* sql) const;
    void LogDash(const CppSQLite3Exception& e, const char* sql) const;
    void BuildTableOrThrow(int which);
    void LoadGlobalsOrThrow();
    void OpenConnection();
    void BuildPlacingTable();
    // The statement of that text, compiled once per connection and ready to bind.
    CppSQLite3Statement& Statement(const char* sql);

    CppSQLite3DB db_;
    std::map<const char*, CppSQLite3Statement> statements_;  // keyed by the constant texts
    WString path_;
    int32_t version_ = 0;
    int32_t open_ = 0;
    DWORD transactionTick_ = 0;
    bool inTransaction_ = false;
    bool placing_ = false;        // the table of downloads being placed exists
    bool placingUnsure_ = false;  // a placement record is written but its commit failed
    int busyMs_ = 60000;
    CLogFile* log_ = nullptr;
    ErrorSink sink_;
};
