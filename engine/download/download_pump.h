// The download start pump: starts the queued downloads within the configured limit,
// priority tasks first, and finishes without any network traffic the files of size 0 and
// the files whose content is already on disk. A queued download gets its task only when it
// goes to the network. When no transfer is left it lets the engine move on to the offline
// check.
//
// Engine thread only. A task may end while it starts, and its end runs the pump again: that
// nested run only marks that another run is due, which the outer run then makes.
#pragma once

#include <cstdint>
#include <list>

#include "engine/records/engine_types.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"

class CSyncFile;
class ConflictResolver;
class DownloadList;
class LocalFiles;

// What the pump needs of the engine.
class IDownloadPumpHost {
public:
    // False once the engine thread is stopping: the pump returns at once.
    virtual bool IsRunning() = 0;
    // "max_download_req" (5 unless configured).
    virtual int32_t MaxDownloadRequests() = 0;
    // Extra slots granted while the disk is idle (read atomically).
    virtual int32_t ExtraDownloadSlots() = 0;
    virtual void SendSpeedSnapshotIfDue() = 0;

    virtual void StartDownload(CSyncFile* task) = 0;
    // Deletes a task the pump took off the running download list.
    virtual void DestroyTask(CSyncFile* task) = 0;
    // A download that ended without going to the network (done at once, or refused).
    virtual void TakeStatSample(const CloudNode& node) = 0;
    // A download done at once: listed with the finished ones.
    virtual void UpdateProgressLists(const WString& localPath, const CloudNode& node) = 0;

    // Records durably that the node's file is about to be put in place (the record outlives
    // a kill before the row); SaveNode writes the row and ends the record.
    virtual void NotePlacement(const CloudNode& node) = 0;
    virtual void SaveNode(const CloudNode& node) = 0;
    virtual void SetFileStatus(const WString& localPath, int32_t status) = 0;
    virtual void CountDownloadedFile() = 0;

    virtual bool UploadsEmpty() = 0;
    virtual bool HasCurrentError() = 0;
    // No transfer left and no error: note the tick and move to the offline check.
    virtual void EnterCheckOffline() = 0;
    virtual void SetBusyDownloads(int32_t count) = 0;

protected:
    ~IDownloadPumpHost() = default;
};

inline constexpr int32_t kStatusSynced = 2;
inline constexpr int32_t kStatusFailed = 4;

class DownloadPump {
public:
    // errors: where the errors about the downloads' local files go.
    // engine: its stop event (a stop or logout request) lets no new download start.
    DownloadPump(LocalFiles& files, ConflictResolver& conflicts, IDownloadPumpHost& host,
                 const IEngineState& engine, IErrorReports& errors)
        : files_(files), conflicts_(conflicts), host_(host), engine_(engine), errors_(errors) {}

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
    int32_t Limit() { return host_.MaxDownloadRequests() + host_.ExtraDownloadSlots(); }

    LocalFiles& files_;
    ConflictResolver& conflicts_;
    IDownloadPumpHost& host_;
    const IEngineState& engine_;
    IErrorReports& errors_;
    bool pumping_ = false;  // a run is under way
    bool again_ = false;    // a nested run was asked for meanwhile
};
