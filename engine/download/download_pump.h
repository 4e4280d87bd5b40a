// The download start pump: starts the queued downloads within the configured limit,
// priority tasks first, and finishes without any network traffic the files of size 0 and
// the files whose content is already on disk. A queued download gets its task only when it
// goes to the network. When no transfer is left it lets the engine move on to the offline
// check.
//
// Engine thread only. A task may end while it starts, and its end runs the pump again: that
// nested run only marks that another run is due, which the outer run then makes.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "engine/records/engine_types.h"
#include "engine/stats/sync_stat_collector.h"
#include "engine/status/status_cache.h"
#include "engine/tasks/task_lists.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"
#include "protocol/transfer/transfer_env.h"

class CSyncFile;
class ConflictResolver;
class DownloadList;
class LocalFiles;

// What the pump needs of the engine's own logic.
class IDownloadPumpHost {
public:
    // False once the engine thread is stopping: the pump returns at once.
    virtual bool IsRunning() = 0;
    virtual void SendSpeedSnapshotIfDue() = 0;
    // Starts a download task (its end may run the pump again, within this call).
    virtual void StartDownload(CSyncFile* task) = 0;
    virtual bool HasCurrentError() = 0;
    // No transfer left and no error: note the tick and move to the offline check.
    virtual void EnterCheckOffline() = 0;

protected:
    ~IDownloadPumpHost() = default;
};

// The parts the pump reads and writes.
struct DownloadPumpParts {
    const int32_t& maxRequests;              // "max_download_req" (5 unless configured)
    const std::atomic<int32_t>& extraSlots;  // granted while the disk is idle (any thread)
    // A download that ended without going to the network (done at once, or refused).
    IDownloadStats& stats;
    IFinishedDownloads& finished;  // a download done at once
    // Noted just before the file is put in place; the row written after.
    IPlacementRecords& placements;
    IFileStatuses& statuses;
    int32_t& downloadedCount;  // the compare's tip counter of files downloaded
    const std::list<CSyncFile*>& uploads;
    int32_t& busyDownloads;  // the busy count of the last run
};
inline constexpr int32_t kStatusSynced = 2;
inline constexpr int32_t kStatusFailed = 4;

class DownloadPump {
public:
    // errors: where the errors about the downloads' local files go.
    // engine: its stop event (a stop or logout request) lets no new download start.
    DownloadPump(LocalFiles& files, ConflictResolver& conflicts, const DownloadPumpParts& parts,
                 IDownloadPumpHost& host, const IEngineState& engine, IErrorReports& errors)
        : files_(files),
          conflicts_(conflicts),
          parts_(parts),
          host_(host),
          engine_(engine),
          errors_(errors) {}

    // One run over the download list: the tasks made, then the queued records, in order.
    // Returns the busy count.
    int32_t Pump(DownloadList& downloads);

private:
    enum class Outcome {
        Refused,   // no local path: never reaches the disk; the download is dropped
        Finished,  // done (or failed) here, without the network; the download is dropped
        Network,   // to be fetched
    };
    // What a download not started yet comes to before the network.
    Outcome FinishHere(const CloudNode& node, const WString& path);
    // The download's file was finished here (synced or failed); false when it must be
    // fetched.
    bool FinishEmptyFile(const CloudNode& node, const WString& path);
    bool FinishSameLocalFile(const CloudNode& node, const WString& path);
    bool FinishFromLocalCopy(const CloudNode& node, const WString& path);
    int32_t PumpOnce(DownloadList& downloads);
    int32_t Limit() const { return parts_.maxRequests + parts_.extraSlots.load(); }
    // A file that is in place: its row, its status and its line in the finished list.
    void Placed(const CloudNode& node, const WString& path);
    void SetStatus(const WString& path, int32_t status) { parts_.statuses.SetFileStatus(path, status, 0); }
    // A download that ended without going to the network.
    void TakeStatSample(const CloudNode& node) {
        parts_.stats.AddDownloadDone(static_cast<uint64_t>(node.size), static_cast<uint64_t>(node.size),
                                     true);
    }

    LocalFiles& files_;
    ConflictResolver& conflicts_;
    DownloadPumpParts parts_;
    IDownloadPumpHost& host_;
    const IEngineState& engine_;
    IErrorReports& errors_;
    bool pumping_ = false;  // a run is under way
    bool again_ = false;    // a nested run was asked for meanwhile
};
