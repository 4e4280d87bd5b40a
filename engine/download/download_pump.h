// The download start pump: starts the queued download tasks within the configured limit,
// priority tasks first, and finishes without any network traffic the files of size 0 and
// the files whose content is already on disk. When no transfer is left it lets the engine
// move on to the offline check.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <list>

#include "engine/records/engine_types.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"

class CSyncFile;
class ConflictResolver;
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
    virtual void TakeStatSample(CSyncFile* task) = 0;
    virtual void UpdateProgressLists(CSyncFile* task) = 0;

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

    // One run over the running download list (in order). Returns the busy count.
    int32_t Pump(std::list<CSyncFile*>& downloads);

private:
    // True when the task was finished here and taken off the list.
    bool FinishEmptyFile(CSyncFile* task, const WString& path);
    bool FinishSameLocalFile(CSyncFile* task, const WString& path);
    bool FinishFromLocalCopy(CSyncFile* task, const WString& path);
    void Drop(CSyncFile* task);

    LocalFiles& files_;
    ConflictResolver& conflicts_;
    IDownloadPumpHost& host_;
    const IEngineState& engine_;
    IErrorReports& errors_;
};
