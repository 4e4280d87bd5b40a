// The change executor: after its quiet period each queued change is started as a folder
// creation, rename, move or delete command, or as an upload task, within the upload caps.
// Everything runs on the engine thread; the commands go out through ICloudRequests, the
// upload limits are read from the account record, the engine's state is moved through
// IEngineStateControl, the running transfers, the inbox and the counters are read as they
// stand (ExecutorReads), the rest of the engine comes through ChangeExecutorHost.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "engine/records/engine_types.h"
#include "engine/changes/change_queue.h"
#include "engine/download/download_list.h"
#include "engine/status/status_cache.h"
#include "foundation/log/log_file.h"
#include "foundation/thread/disk_busy.h"
#include "platform/base/types.h"
#include "protocol/cmd/error_kinds.h"
#include "protocol/reply/records.h"

// Results of ExecuteTodo.
enum TodoResult : int32_t {
    kTodoStarted = 0,  // the item stays, marked with its request id
    kTodoRetry = 1,    // the item waits 15 s more
    kTodoIgnore = 2,   // status 1 for the local path, the item is dropped
    kTodoForget = 3,   // the status entry is removed, the item is dropped
};

struct ChangeExecutorSettings {
    uint32_t executeDelay = 2000;       // change_execute_delay
    uint32_t executeDelayMin = 300;     // change_execute_delay_min
    uint32_t executeDelayMinCount = 3;  // change_execute_delay_mincount
    uint32_t maxUploadReq = 10;         // max_upload_req
    uint32_t maxUploadIoMb = 16;        // max_upload_io_mb
    uint32_t speedLimitUp = 0;          // speed_limit_up, KB/s
    uint32_t diskBusySpeedMb = 15;      // disk_busy_speed_mb
    uint32_t calcSpaceInterval = 60;    // calc_space_interval, s
    WString tempList;                   // temp_list: extensions opened without write sharing
};

class CSyncFile;
class ICloudCheckState;
struct TransferErrorCounters;

// The cloud commands a queued change starts. Each returns the sequence number of the
// request (0 when none could be taken); folder is the node type (0 file, else folder).
class ICloudRequests {
public:
    virtual ~ICloudRequests() = default;
    virtual uint32_t ReqCreateDir(const CloudNode& node) = 0;
    virtual uint32_t ReqDelete(const WString& nodePath, int folder) = 0;
    virtual uint32_t ReqRename(const WString& oldPath, const WString& newName, int folder) = 0;
    virtual uint32_t ReqMove(const WString& nodePath, const WString& destFolder, int folder) = 0;
    // Asks for the account record again, for its free space.
    virtual uint32_t ReqSpaceDetail() = 0;
};

// The database rows the executor reads by node path, and the drop of the records under one.
class IExecutorRows {
public:
    // The row of a node path (the row keeps its own spelling); false without one. row may
    // be null.
    virtual bool GetDbEntry(const WString& nodePath, CloudNode* row) = 0;
    // Drops the rows and records under a node path (a deleted folder that holds a folder
    // left out of the sync).
    virtual void DropFileRecordsUnder(const WString& nodePath) = 0;

protected:
    ~IExecutorRows() = default;
};

// The engine's parts the executor reads as they stand; they belong to the engine core and
// outlive the executor.
struct ExecutorReads {
    const DownloadList& downloads;  // the downloads in progress, queued ones included (counted only)
    const std::list<CSyncFile*>& uploads;
    const FileEventInbox& inbox;  // events the monitor pushed that the intake has not taken
    const TransferErrorCounters& transferErrors;
    // When state 4 began (the cloud check may ask for a 2200 ms wait from then).
    const uint32_t& checkOfflineTick;
    const DiskBusyRecord& diskBusy;  // the disks' throughput while the sampler is on
};

// What the executor asks of the engine. Requests return the sequence number of the
// request (0 when none could be taken).
class ChangeExecutorHost {
public:
    virtual ~ChangeExecutorHost() = default;
    // ApplyCloudDeletions followed by the offline compare.
    virtual void RunOfflineCompare() = 0;
    // The idle work on entering state 6 (first: the first idle of this program run).
    virtual void RunIdleWork(bool first) = 0;
    // One incremental cloud listing, so that a change another client made while our own
    // changes went up is not hidden by the version count our replies advanced.
    virtual void CheckCloudOnce() = 0;
    // Starts the upload tasks that have not started and drops those whose local file
    // failed; the node paths of the dropped tasks are returned.
    virtual std::vector<WString> CheckUploadTasks() = 0;

    virtual void Notify(int id, const WString& text) = 0;  // notifications 102 and 113
    virtual bool FirstDeleteTipsShown() = 0;
    // Stores the first-delete tip as shown (in memory and in the per-account settings) and
    // sends notification 112 naming the deleted item's file name.
    virtual void SetFirstDeleteTipsShown(const WString& nodePath) = 0;

    // Upload tasks.
    // Creates and starts an upload task for the node and puts it on the upload list;
    // the sequence number is the task's id (0 when it could not start).
    virtual uint32_t StartUpload(const CloudNode& node, const WString& localPath, bool priority) = 0;
    // Marks the running upload of the node path priority; when pauseOthers, every other
    // task that may pause is taken off the upload list. The node paths taken off are returned.
    virtual std::vector<WString> PrioritizeUpload(const WString& nodePath, bool pauseOthers) = 0;
};

// True when the file can be opened for reading with the sharing a writer would allow:
// files with an extension in tempList must not be open for writing by anyone.
bool CanOpenForUpload(const WString& longPath, const WString& tempList);

class ChangeExecutor {
public:
    // errors: where the errors about the queued items go (a local path each). account: the
    // logged-in account's record (its file size limit and free space; 0 or less: no limit),
    // read at each upload, so it must outlive the executor. cloudCheck: whether the cloud
    // check asked for the wait in state 4. engine and control are the engine object.
    ChangeExecutor(ChangeQueue& queue, ChangeIntake& intake, CFileStatusCache& status,
                   ChangeExecutorHost& host, ICloudRequests& requests, IExecutorRows& rows,
                   const ICloudCheckState& cloudCheck, const UserDetailRecord& account,
                   const IEngineState& engine, IEngineStateControl& control, const ExecutorReads& reads,
                   IErrorReports& errors, const INotSyncedFolders& notSynced, CLogFile* log,
                   ChangeExecutorSettings settings = {});

    void SetSettings(const ChangeExecutorSettings& settings) { settings_ = settings; }
    const ChangeExecutorSettings& Settings() const { return settings_; }

    // Once per engine tick, after the inbox was drained.
    void RunChangeQueue();
    // The next item that may start, or end().
    ChangeQueue::iterator TodoStep();
    TodoResult ExecuteTodo(ChangeQueue::iterator item);
    // Applies an ExecuteTodo result to the item (it may be removed).
    void ApplyResult(ChangeQueue::iterator item, TodoResult result);
    void CheckUploadTasks();
    // A priority upload of one local file: its queued item goes to the front, or just behind
    // the last rename or delete before it; other uploads make way.
    void FastUpload(const WString& localPath);

    // A request that failed or was refused: the item stays queued and is tried again later,
    // so that it neither blocks the items behind it nor gets lost.
    bool OnRequestFailed(uint32_t requestId);

    uint64_t ByteLimit() const { return uint64_t(settings_.maxUploadIoMb) * 1048576ull; }

    static constexpr uint32_t kRetryDelayMs = 15000;

private:
    TodoResult ExecuteUpload(ChangeItem& item);
    uint32_t Now() const;

    ChangeQueue& queue_;
    ChangeIntake& intake_;
    CFileStatusCache& status_;
    ChangeExecutorHost& host_;
    ICloudRequests& requests_;
    IExecutorRows& rows_;
    const ICloudCheckState& cloudCheck_;
    const UserDetailRecord& account_;
    const IEngineState& engine_;
    IEngineStateControl& control_;
    const ExecutorReads reads_;
    IErrorReports& errors_;
    const INotSyncedFolders& notSynced_;
    CLogFile* log_;
    ChangeExecutorSettings settings_;
    uint32_t running_ = 0;
    bool idleSeen_ = false;
    bool ownChangesSent_ = false;  // a command or upload started since the last idle
    bool spaceRefreshed_ = false;
    uint32_t lastSpaceTick_ = 0;
};
