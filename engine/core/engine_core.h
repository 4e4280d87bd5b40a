// The engine's working parts and the hosts through which they reach the engine object:
// the database, the change queue and its executor, the transfer lists and their tasks,
// the download pump, the conflict resolver, the node storage, the cloud and offline
// compares, the housekeeping jobs, the task lists and the statistics. The engine object
// owns one EngineCore; everything in it runs on the engine thread unless a member says
// otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "engine/changes/change_queue.h"
#include "engine/compare/compare_run.h"
#include "engine/completion/transfer_completion.h"
#include "engine/conflict/conflict.h"
#include "engine/db/sync_db.h"
#include "engine/download/download_list.h"
#include "engine/download/download_pump.h"
#include "engine/download/file_flusher.h"
#include "engine/download/local_files.h"
#include "engine/executor/change_executor.h"
#include "engine/maintenance/maintenance_jobs.h"
#include "engine/nodes/node_storage.h"
#include "engine/offline/offline_compare.h"
#include "engine/replies/change_replies.h"
#include "engine/stats/sync_stat_collector.h"
#include "engine/tasks/speed_meter.h"
#include "engine/tasks/task_lists.h"
#include "protocol/transfer/block_map.h"
#include "protocol/transfer/sync_file.h"
#include "protocol/transfer/transfer_env.h"

class CLocalStoreMgr;
class CmdMgr;

// One adapter per interface: several interfaces share operation names with other meanings.
class ExecutorHost final : public ChangeExecutorHost {
public:
    explicit ExecutorHost(CLocalStoreMgr& e) : e_(e) {}
    void RunOfflineCompare() override;
    void TellSkippedNames();
    void RunIdleWork(bool first) override;
    void CheckCloudOnce() override;
    std::vector<WString> CheckUploadTasks() override;
    void Notify(int id, const WString& text) override;
    bool FirstDeleteTipsShown() override;
    void SetFirstDeleteTipsShown(const WString& nodePath) override;
    uint32_t StartUpload(const CloudNode& node, const WString& localPath, bool priority) override;
    std::vector<WString> PrioritizeUpload(const WString& nodePath, bool pauseOthers) override;

private:
    CLocalStoreMgr& e_;
};

// The executor's cloud commands, over the command manager.
class CmdMgrRequests final : public ICloudRequests {
public:
    explicit CmdMgrRequests(CmdMgr& cmd) : cmd_(cmd) {}
    uint32_t ReqCreateDir(const CloudNode& node) override;
    uint32_t ReqDelete(const WString& nodePath, int folder) override;
    uint32_t ReqRename(const WString& oldPath, const WString& newName, int folder) override;
    uint32_t ReqMove(const WString& nodePath, const WString& destFolder, int folder) override;
    uint32_t ReqSpaceDetail() override;

private:
    CmdMgr& cmd_;
};

// The node storage's listing requests, over the command manager.
class CmdMgrListings final : public IListingRequests {
public:
    explicit CmdMgrListings(CmdMgr& cmd) : cmd_(cmd) {}
    bool ReqGetBgsp() override;
    bool ReqGetGlobalNodes(const WString& bgsp, const WString& gsp, const WString& spnid,
                           uint32_t count) override;
    bool ReqGetIncrGlobal(const WString& gsp, const WString& spnid, uint32_t count, uint32_t fromComet,
                          int32_t userVersion) override;

private:
    CmdMgr& cmd_;
};

class NodesHost final : public INodeStorageHost {
public:
    explicit NodesHost(CLocalStoreMgr& e) : e_(e) {}
    void ReportError(const ErrorReport& report) override;
    void AddStatSample(int32_t kind, int32_t code, int32_t state) override;
    void SetState(int32_t state) override;
    void ApplySelectiveSync(std::vector<EngineSelectiveItem> items) override;
    void PrepareCompare() override;
    void CompareCloud(CloudPathList& list) override;
    void CompareCloudTree(CloudPathRefs& refs) override;

private:
    void CompareNodes(std::vector<const PackedNode*> nodes, bool incomplete,
                      const std::vector<WString>& refusedNames);
    CLocalStoreMgr& e_;
};

// What a transfer task asks besides its end and its list entries: the parts that hold the
// answers, with the small conversions between the task's terms and theirs.
class TransferEnv final : public ITransferEnv {
public:
    struct Parts {
        CLocalStoreMgr& engine;  // the user notices and the speed snapshot
        const IEngineState& state;
        IErrorReports& errors;
        const DownloadList& downloads;
        const std::list<CSyncFile*>& uploads;
        SpeedMeter& uploadSpeed;
        TransferTaskLists& taskLists;
        ConflictResolver& conflicts;
        IPlacementRecords& placements;
        FileFlusher& flusher;
    };
    explicit TransferEnv(const Parts& parts) : p_(parts) {}
    bool IsStopEvent() override;
    void NotifyFileError(int32_t serverErrno, const WString& message, int32_t download,
                         const WString& path) override;
    int RunningTasks(int32_t direction) override;
    void AddUploadBytes(uint64_t bytes) override;
    void OnHashProgress() override;
    void AddAlreadyStored(uint64_t bytes) override;
    void ReportError(const ErrorReport& report) override;
    bool ResolveDownloadConflict(const WString& localPath, const CloudNode& item) override;
    void NotePlacement(const CloudNode& item) override;
    bool FlushLater(const WString& path, std::function<void(bool flushed)> flushed) override;

private:
    Parts p_;
};

// The engine core answers the parts whose questions reach across it (running transfers,
// rows, task lists, the settings store, the engine's paths and timer) itself.
struct EngineCore final : IChangeIntakeHost,
                          ICompareRunHost,
                          IExecutorRows,
                          IChangeReplyHost,
                          ITransferCompletionHost,
                          IOfflineCompareHost,
                          IStatusCacheHost,
                          ISyncStatHost,
                          ITaskListHost,
                          IDownloadPumpHost,
                          ITransferHost {
    explicit EngineCore(CLocalStoreMgr& engine);
    ~EngineCore();

    // IChangeIntakeHost (with IsIgnoredExtension and AddTaskToList of the offline compare and
    // the transfer tasks;
    // GetDbEntry and DropFileRecordsUnder answer the executor too)
    const char16_t* StateName(int state) override;
    // The database row of a node path (the row keeps its own spelling); false without one.
    bool GetDbEntry(const WString& nodePath, CloudNode* row) override;
    int MarkTreeIgnored(const WString& localPath) override;
    void DropFileRecordsUnder(const WString& nodePath) override;
    bool IsIgnoredExtension(const WString& path) override;
    void CancelDownloadsUnder(const WString& localPath) override;
    void CancelUploadTask(uint32_t requestId) override;
    bool UploadCannotPause(const WString& nodePath) override;
    void AddTaskToList(const TaskItem& entry, int type) override;
    // IChangeReplyHost (PostponeItem answers the transfer completion too)
    WString MakeLocalPath(const WString& nodePath) override;
    void PostponeItem(ChangeItem& item) override;
    void RunTimerTick() override;
    void SendLocalTipsNotice(const LOCAL_TIPS& tips) override;
    // ITransferCompletionHost
    bool TakeRunningTask(CSyncFile* task) override;
    void ReleaseTask(CSyncFile* task) override;
    int ResolveDownloadConflict(const WString& localPath, const CloudNode& node) override;
    void NotifyUI(int32_t code, const WString& text) override;
    void PumpDownloads() override;
    bool PromoteMobileDue() override;
    WString PromptExtensions() override;
    void MarkPromoteMobileShown() override;
    // ICompareRunHost (PumpDownloads answers the transfer completion too)
    void SendSpeedSnapshotNow() override;
    void QueueDownload(const PackedNode& node, uint32_t attribute, const WString& localPath) override;
    void StopMonitor() override;
    void StartMonitor(const WString& folder, const WString& excluded) override;
    void WatchReparseFolder(const WString& folder) override;
    void RefreshExplorerViews(const WString& folder) override;
    // IOfflineCompareHost
    void NotifyFileTooBig(const WString& localPath, int64_t size) override;
    int BackupConflict(const WString& localPath, const std::string& reason) override;
    void SendSpeedSnapshot() override;
    std::vector<WString> DownloadPaths() override;
    // IStatusCacheHost
    bool NotifyExplorerEnabled() override;
    void AddErrorTask(const WString& path) override;
    // ISyncStatHost
    int SendStat(const Json::Value& record, int sendFlag) override;
    StatHeaderInfo StatHeader() override;
    void SetUploadSpeedFigure(int32_t kbps) override;
    // ITaskListHost
    void SendSnapshot(const SyncDetailSnapshot& snapshot) override;
    int64_t ReadFigure(const WString& key, int64_t def) override;
    void StoreFigure(const WString& key, int64_t value) override;

    // ITransferHost (AddTaskToList above): the end of a task goes to the transfer completion.
    void OnTransferFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text) override;
    // IDownloadPumpHost
    bool IsRunning() override;
    void SendSpeedSnapshotIfDue() override;
    void StartDownload(CSyncFile* task) override;
    bool HasCurrentError() override;
    // Only the compare's own phase moves on to the offline check.
    void EnterCheckOffline() override;

    // Ends every running transfer task and empties both lists and the change queue.
    void DropTransfersAndChanges();
    // The task of a queued download (listed already), for the pump to start.
    CSyncFile* MakeDownloadTask(QueuedDownload&& download);
    // Forgets the account record until the next user detail.
    void ForgetAccount();
    // Downloads a kill caught between their move into place and their row: a file that
    // holds exactly the recorded node gets its row, any other record is dropped (the
    // compare then meets the file, or its absence, as usual). Needs the sync root.
    void RecoverPlacements();

    CLocalStoreMgr& engine;
    ExecutorHost executorHost;
    CmdMgrRequests cloudRequests;
    CmdMgrListings listingRequests;
    NodesHost nodesHost;

    CSyncDB db;
    ChangeQueue changes;
    ChangeIntake intake;
    LocalFiles files;
    SyncStatCollector stats;
    ConflictResolver conflicts;
    BlockMap blocks;
    // Flushes finished downloads away from the engine thread; the follow-ups run on it.
    FileFlusher flusher;
    // Download tasks and queued downloads (the pump makes a queued one's task and starts it).
    DownloadList downloads{*this, [this](QueuedDownload&& d) { return MakeDownloadTask(std::move(d)); }};
    std::list<CSyncFile*> uploads;  // running upload tasks
    TransferTaskLists taskLists;
    SpeedMeter uploadSpeed;
    TransferEnv transferEnv;  // the transfer tasks' questions, over the parts above
    CloudVersionCounter cloudVersion;
    TransferErrorCounters transferErrors;
    OfflineCompare offline;
    ConfigCompareSettings compareSettings;
    CloudCompareRun compare;  // its tip figures are the engine's (the transfers count into them)
    ChangeExecutor executor;
    TransferCompletion completion;
    ChangeReplies replies;
    DownloadPump pump;
    NodeStorage nodes;
    ConfigMaintenanceSettings maintenanceSettings;
    MaintenanceJobs maintenance;

    // The account record of the logged-in account (last user detail).
    UserDetailRecord account;
    bool accountLoaded = false;  // a detail arrived since the login (the first opens the database)
    int32_t lastSeenVersion = 0;
    bool firstSync = true;
    uint32_t checkOfflineTick = 0;
    int32_t busyDownloads = 0;
    std::atomic<int32_t> extraDownloadSlots{0};
    bool coarseTimes = false;
    bool configFailed = false;
    bool defaultEnterprise = false;
    bool compareDone = false;

    // A pass that left files failed (or a listing that failed) is checked again after a
    // delay that doubles while the failures go on: nothing the service refused for a
    // moment stays missing until some other change comes.
    uint32_t failuresSeen = 0;
    uint32_t retryTick = 0;   // 0: nothing to check again
    uint32_t retryDelay = 0;  // the delay now in force
    // While a check waits its turn, the service is asked for its version now and then: a
    // newer version, or an answer after unanswered asks, brings the check forward.
    struct HeldProbe {
        uint32_t sentTick = 0;  // 0: none asked during this wait
        bool answered = false;
        bool failed = false;  // an ask of this wait went unanswered
    } heldProbe;
    uint32_t resumedAtVersion = 0;  // the newest version that brought a check forward

    // Local names the scan left out because the service cannot hold them: the user is told
    // of each once per program run (lower-cased local paths).
    std::set<WString> skippedNamesTold;
    // Cloud items left out for their names (lower-cased node paths), told once per run too.
    std::set<WString> refusedNamesTold;
    // Tells the user, in one notice 102, of the items not yet told among `items` (path, the
    // text shown for it; at most five listed); the number told (0 when all were before).
    using NamedItem = std::pair<WString, WString>;
    int TellNamesOnce(std::set<WString>& told, const std::vector<NamedItem>& items, const WString& lead);
};
