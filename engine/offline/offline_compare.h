// The offline compare: after a start of sync, every local entry is compared with its
// database row and the new and changed ones are queued for upload; and the offline deletion
// pass, which turns items deleted locally while the client was away (as the cloud compare
// found them) into queued cloud deletions.
//
// A deletion is only queued for a path that is certainly gone: a path that exists again, or
// whose existence cannot be told (a folder on the way cannot be read), is kept. A folder is
// not deleted in the cloud while something below it is to be kept: an item the cloud compare
// re-creates, a running or queued download, a protected folder (taken back into syncing),
// or a folder left out of syncing (it never was on this disk, so deleting its parent would
// take its cloud content with it).
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/changes/change_queue.h"
#include "engine/offline/local_scan.h"
#include "engine/status/status_cache.h"
#include "engine/tasks/task_lists.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"

class CLogFile;
class CSyncDB;
class SelectiveSyncHolder;

// Why an entry is passed on by the first pass.
enum OfflineDecision : int32_t {
    kOfflineNone = 0,
    kOfflineTypeConflict = 1,  // a folder where the database has a file, or the reverse
    kOfflineNew = 2,           // no database row
    kOfflineSize = 3,          // the size changed
    kOfflineTime = 4,          // the modification time changed
};

// Filled by the cloud compare, consumed by ApplyOfflineDeletes; local full paths.
struct OfflineDeleteLists {
    std::vector<WString> restorePaths;    // missing locally, re-created instead of deleted
    std::vector<WString> deletedFolders;  // deleted locally, to be deleted in the cloud
    std::vector<WString> deletedFiles;
    void Clear() {
        restorePaths.clear();
        deletedFolders.clear();
        deletedFiles.clear();
    }
};

// The offline deletion pass over the lists the cloud compare filled.
class IOfflineDeletePass {
public:
    // Queues the offline deletions; the number queued (0 when the sync root is missing).
    virtual int ApplyOfflineDeletes() = 0;

protected:
    ~IOfflineDeletePass() = default;
};

// What the offline compare asks of the rest of the engine. Without a host nothing stops
// it, nothing is filtered, told or renamed aside, and no download is running.
class IOfflineCompareHost {
public:
    // The user's extension filter (with the built-in extensions), on a local path.
    virtual bool IsIgnoredExtension(const WString& path) = 0;
    // Notification 113 for a file above the account's maximum size.
    virtual void NotifyFileTooBig(const WString& localPath, int64_t size) = 0;
    // The conflict rename: 1 when the path is free (renamed aside, or nothing there).
    virtual int BackupConflict(const WString& localPath, const std::string& reason) = 0;
    // Progress entries of queued uploads.
    virtual void AddTaskToList(const TaskItem& entry, int type) = 0;
    // The status snapshot (sent when its interval has passed).
    virtual void SendSpeedSnapshot() = 0;
    // Local paths of the downloads on the download list, running or waiting.
    virtual std::vector<WString> DownloadPaths() = 0;

protected:
    ~IOfflineCompareHost() = default;
};

class OfflineCompare final : public IOfflineDeletePass {
public:
    // queue and intake: where changes go (intake builds the items); status: the file status
    // cache; selective: the not-synced list and the protected set.
    OfflineCompare(CSyncDB& db, CFileStatusCache& status, ChangeQueue& queue, ChangeIntake& intake,
                   SelectiveSyncHolder& selective, CLogFile* log, IOfflineCompareHost* host,
                   const IEngineState* engine);

    // The sync root (local, without a trailing '/'), set at each start of sync.
    void SetSyncRoot(const WString& root);
    const WString& SyncRoot() const { return root_; }
    // The account's maximum file size; 0 or less means 4 TiB.
    void SetMaxFileSize(int64_t bytes) { maxFileSize_ = bytes; }
    // The sync folder lies on a FAT32 volume (times one second apart count as equal).
    void SetFat32(bool on) { fat32_ = on; }

    OfflineDeleteLists& Lists() { return lists_; }

    // Scans the sync root and compares it; the scan's report is kept until the next run.
    void RunCompareOffline();
    // Compares the entries (consumed) with the database and queues the changes.
    void CompareOffline(LocalScanList& entries);
    int ApplyOfflineDeletes() override;

    const LocalScanReport& LastScanReport() const { return report_; }
    bool TimesEqual(int64_t a, int64_t b) const;

private:
    bool IsStop() const { return engine_ && engine_->IsStopEvent(); }
    // listed: the scan listed the node path with exactly this spelling.
    WString LocalPathOf(const WString& nodePath, bool listed = false) const;
    int64_t MaxFileSize() const;
    bool HoldsKeptItem(const WString& folderNode) const;
    void Queue(CloudNode& entry, int32_t decision, const WString& localPath);

    CSyncDB& db_;
    CFileStatusCache& status_;
    ChangeQueue& queue_;
    ChangeIntake& intake_;
    SelectiveSyncHolder& selective_;
    CLogFile* log_;
    IOfflineCompareHost* host_;
    const IEngineState* engine_;
    WString root_;
    int64_t maxFileSize_ = 0;
    bool fat32_ = false;
    OfflineDeleteLists lists_;
    LocalScanReport report_;
};
