// The engine's housekeeping, driven by the 100 ms tick and by the database layer's
// corruption message: the periodic commit of the long database transaction, the rebuild
// of a damaged database (at most once in 12 hours per account), and the "tasks.txt" dump
// of the change queue for diagnosis.
//
// The jobs keep the database through IMaintainedDb and read their settings through
// IMaintenanceSettings; the restart and the notice are the engine object's own
// (MaintenanceHost, which it implements). They run the same against the engine's parts and
// against test doubles.
#pragma once

#include <cstdint>
#include <list>

#include "engine/changes/change_queue.h"
#include "engine/db/sync_db.h"
#include "engine/download/download_list.h"
#include "engine/records/engine_types.h"
#include "platform/base/types.h"
#include "protocol/cmd/error_kinds.h"

class CLogFile;
class CSyncConfig;
class CSyncFile;
class SyncStatCollector;

// The settings the jobs read, and the repair time they store.
class IMaintenanceSettings {
public:
    virtual int AutoSaveDbSeconds() = 0;   // "auto_save_db", 0 = off outside the idle state
    virtual int64_t LastRepairTime() = 0;  // account "DBCurrupt", seconds since 1970
    virtual bool SetLastRepairTime(int64_t seconds) = 0;
    virtual WString DataFolder() = 0;  // where "tasks.txt" goes
    virtual WString DbFilePath() = 0;  // where a rebuilt database goes: the account's filecache.db

protected:
    ~IMaintenanceSettings() = default;
};

// The settings from the program's settings store.
class ConfigMaintenanceSettings final : public IMaintenanceSettings {
public:
    explicit ConfigMaintenanceSettings(CSyncConfig& config) : config_(config) {}
    int AutoSaveDbSeconds() override;
    int64_t LastRepairTime() override;
    bool SetLastRepairTime(int64_t seconds) override;
    WString DataFolder() override;
    WString DbFilePath() override;

private:
    CSyncConfig& config_;
};

// What only the engine object can do for the jobs.
class MaintenanceHost {
public:
    // A notification whose payload is a text (the rebuild sends 102).
    virtual int NotifyText(int code, const WString& text) = 0;
    virtual void RestartSync() = 0;

protected:
    ~MaintenanceHost() = default;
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

// The parts the jobs work on. The change queue and the running transfer lists are read
// for the dump only; stats (may be null) takes the rebuild's sample; log: the engine log
// when null (its queue category turns the dump on).
struct MaintenanceParts {
    IMaintainedDb& db;
    IMaintenanceSettings& settings;
    MaintenanceHost& host;
    IErrorReports& errors;  // where a database that cannot be read is reported (error kind 36)
    const ChangeQueue& changes;
    const DownloadList& downloads;  // queued ones included
    const std::list<CSyncFile*>& uploads;
    SyncStatCollector* stats = nullptr;
    CLogFile* log = nullptr;
};

class MaintenanceJobs {
public:
    explicit MaintenanceJobs(const MaintenanceParts& parts) : p_(parts) {}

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
    CLogFile& Log() const;

    MaintenanceParts p_;
    Timer idle_;
    Timer other_;
    uint32_t lastDump_ = 0;
};
