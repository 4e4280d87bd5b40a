// The engine's bookkeeping when a download or upload task ends: running lists, statistics,
// database row, file status, the user's error report and the next downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "engine/records/engine_types.h"
#include "engine/changes/change_queue.h"
#include "engine/db/sync_db.h"
#include "engine/replies/change_replies.h"
#include "engine/stats/sync_stat_collector.h"
#include "engine/status/status_cache.h"
#include "foundation/log/log_file.h"
#include "platform/base/types.h"
#include "protocol/transfer/sync_file.h"
#include "protocol/cmd/error_kinds.h"

inline constexpr int32_t kNoticePriorityUploadDone = 102;
// A failed upload is started again this many times in all before its item leaves the queue.
inline constexpr int32_t kUploadFailureLimit = 3;

// Error counters of the transfers (read by other threads).
struct TransferErrorCounters {
    std::atomic<uint32_t> download{0};
    std::atomic<uint32_t> upload{0};
};

// The engine as the transfer completion sees it.
class ITransferCompletionHost {
public:
    // Takes the task off its running list; false when it is not there (cancelled meanwhile).
    virtual bool TakeRunningTask(CSyncFile* task) = 0;
    // Deletes the task.
    virtual void ReleaseTask(CSyncFile* task) = 0;
    // Nonzero when the downloaded file may replace what is at the local path.
    virtual int ResolveDownloadConflict(const WString& localPath, const CloudNode& node) = 0;
    virtual void NotifyUI(int32_t code, const WString& text) = 0;
    virtual void PumpDownloads() = 0;
    // The once-per-installation mobile tip: due while not shown and the engine allows it.
    virtual bool PromoteMobileDue() = 0;
    virtual WString PromptExtensions() = 0;
    // Sets the flag and its shown mark and stores "promote_mobile" = 1.
    virtual void MarkPromoteMobileShown() = 0;
    // Starts the item again after the executor's postponement (its request id is already 0).
    virtual void PostponeItem(ChangeItem& item) = 0;

protected:
    ~ITransferCompletionHost() = default;
};

class TransferCompletion {
public:
    // reports: where the errors about the transfers' files go.
    TransferCompletion(ITransferCompletionHost& host, const IEngineState& engine, IErrorReports& reports,
                       ChangeQueue& queue, CSyncDB& db, CFileStatusCache& status,
                       CloudVersionCounter& version, LocalTipFigures& tips, TransferErrorCounters& errors,
                       SyncStatCollector* stats, CLogFile* log);

    // The task's end (kind 0 success); the task is released here in every case.
    void OnTransferFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text);

    // Failed uploads counted for a node path (0 when none).
    int32_t UploadFailures(const WString& nodePath) const;

private:
    void DownloadFinished(CSyncFile* task, int32_t kind, int32_t code);
    void UploadFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text);
    void DownloadGoneOnServer(const WString& localPath, const CloudNode& node);

    ITransferCompletionHost& host_;
    const IEngineState& engine_;
    IErrorReports& reports_;
    ChangeQueue& queue_;
    CSyncDB& db_;
    CFileStatusCache& status_;
    CloudVersionCounter& version_;
    LocalTipFigures& tips_;
    TransferErrorCounters& errors_;
    SyncStatCollector* stats_;
    CLogFile* log_;
    std::map<WString, int32_t> uploadFailures_;  // lower-cased node path -> failed uploads so far
};
