// The engine's housekeeping, driven by the 100 ms tick and by the database layer's
// corruption message: the periodic commit of the long database transaction, the rebuild
// of a damaged database (at most once in 12 hours per account), and the "tasks.txt" dump
// of the change queue for diagnosis.
//
// The jobs reach the engine only through MaintenanceHost, so they run the same against the
// engine object and against a test double.
#pragma once

#include <cstdint>

#include "engine/changes/change_queue.h"
#include "engine/records/engine_types.h"
#include "platform/base/types.h"
#include "protocol/cmd/error_kinds.h"

// What the jobs need of the engine.
class MaintenanceHost {
public:
    virtual ~MaintenanceHost() = default;

    // ---- database ----
    virtual bool DbInTransaction() = 0;
    // Commits the open transaction; true when it is closed afterwards.
    virtual bool DbCommit() = 0;
    virtual void DbBegin() = 0;
    // Closes the database, deletes its file and creates it anew: true when all of it worked.
    virtual bool DbDeleteFile() = 0;
    virtual bool DbRecreate() = 0;

    // ---- settings ----
    virtual int AutoSaveDbSeconds() = 0;   // "auto_save_db", 0 = off outside the idle state
    virtual int64_t LastRepairTime() = 0;  // account "DBCurrupt", seconds since 1970
    virtual bool SetLastRepairTime(int64_t seconds) = 0;
    virtual int64_t UnixTimeSeconds() = 0;

    // ---- the dump ----
    virtual bool QueueLogOn() = 0;  // log category 9
    virtual WString DataFolder() = 0;
    virtual const ChangeQueue& Changes() = 0;
    virtual size_t RunningDownloads() = 0;
    virtual size_t RunningUploads() = 0;

    // ---- reporting ----
    virtual void Log(const WString& line) = 0;
    virtual void NotifyUser(const WString& text) = 0;  // notification 102
    virtual void RestartSync() = 0;
    virtual void AddStatSample(int32_t kind, int32_t code, int32_t state) = 0;
};

// The ok state commits often and begins no new transaction.
inline constexpr int kEngineStateIdle = kStateOk;
inline constexpr uint32_t kIdleCommitIntervalMs = 5000;
inline constexpr uint32_t kFailedCommitRetryMs = 5000;
inline constexpr uint32_t kTaskDumpIntervalMs = 5000;
inline constexpr int64_t kDbRepairMinSeconds = 43200;
inline constexpr char16_t kTaskDumpFileName[] = u"tasks.txt";
inline constexpr char16_t kDbRepairNotice[] = u"发现同步配置信息异常，正在帮您自动修复";

// The text of "tasks.txt" (without the byte-order mark).
WString FormatTaskDump(const ChangeQueue& changes, size_t runningDownloads, size_t runningUploads);
// Writes text as UTF-16LE with FF FE to path, through a temporary file renamed over it.
bool WriteUtf16FileAtomically(const WString& path, const WString& text);

class MaintenanceJobs {
public:
    // errors: where a database that cannot be read is reported (error kind 36).
    MaintenanceJobs(MaintenanceHost& host, IErrorReports& errors) : host_(host), errors_(errors) {}

    // Tick steps 6 and 7: the database commit, then the dump. `now` is the wrapping tick.
    void OnTick(int state, uint32_t now);
    void CommitDbPeriodically(int state, uint32_t now);
    void DumpTasks(uint32_t now);
    // The database layer's message: 0 = damaged file, 1 = cannot open; others are ignored.
    void OnDbCorrupt(uintptr_t kind, int state);

private:
    struct Timer {
        bool started = false;
        uint32_t last = 0;
        uint32_t interval = 0;  // the interval now in force (shortened after a failed commit)
    };
    // True when the timer's interval has passed at `now` (and restarts it); starts it first.
    static bool Due(Timer& timer, uint32_t now, uint32_t interval);
    // Commits; on failure logs and arms a short retry on the timer.
    bool Commit(Timer& timer, uint32_t now, const char16_t* where);

    MaintenanceHost& host_;
    IErrorReports& errors_;
    Timer idle_;
    Timer other_;
    uint32_t lastDump_ = 0;
};
