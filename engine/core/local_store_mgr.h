// CLocalStoreMgr: the engine object and its thread "sync". The thread runs a message loop
// (every queued message dispatched, then a 10 ms sleep) with a 100 ms tick. Payloads of
// the messages are freed here after handling; a message the engine does not know is logged
// and dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "engine/changes/file_event.h"
#include "engine/core/thread_messages.h"
#include "engine/maintenance/maintenance_jobs.h"
#include "engine/monitor/filemon.h"
#include "engine/records/engine_types.h"
#include "engine/records/file_sync_status.h"
#include "engine/records/sync_status_info.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "foundation/config/notify_codes.h"
#include "foundation/thread/disk_busy.h"
#include "foundation/thread/thread_base.h"
#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_policy.h"
#include "protocol/cmd/engine_messages.h"
#include "protocol/cmd/error_kinds.h"

struct EngineCore;
class CSyncFile;

// The engine's record of a shown error.
struct EngineErrorRecord {
    int32_t kind = 0;
    WString text;
    int32_t code = 0;
    WString detail;
    bool perFile = false;  // about one file: shown, but it holds nothing else back
};

class CLocalStoreMgr;

// The errors about one file or folder (its transfer, its command, its local step): each is
// shown like any other, but the engine goes on with the rest, except for a full cloud and
// the account's own errors.
class FileErrorReports final : public IErrorReports {
public:
    explicit FileErrorReports(CLocalStoreMgr& engine) : engine_(engine) {}
    void ReportError(const ErrorReport& report) override;

private:
    CLocalStoreMgr& engine_;
};

// Steps of the 100 ms tick, in the order they run.
enum class TickStep {
    DrainFileEvents,
    ChangeExecutor,
    Network,
    LoginRetry,
    CommitDb,
    DumpTasks,
    SpeedSnapshot,
    CometListing,
    LevelLogin,
    ApiSpeedTest,
};

class CLocalStoreMgr : public CMyThread,
                       public IEngineState,
                       public IEngineStateControl,
                       public IErrorReports,
                       public MaintenanceHost {
    friend class FileErrorReports;
    friend class ExecutorHost;
    friend class NodesHost;
    friend class TransferEnv;
    friend struct EngineCore;

public:
    CLocalStoreMgr();
    ~CLocalStoreMgr() override;

    void Run() override;

    // ---- Stop event (set by logout and stop, reset by start) ----
    bool IsStopEvent() const override;
    void SetStopEvent();
    void ResetStopEvent();

    // The database is damaged (kSyncDbCorrupt) or cannot be opened (kSyncDbCantOpen): the
    // stop event is set first, so that long passes end early, then the engine thread is
    // told (message 0x2428), which rebuilds or shows the error. Any thread.
    void ReportDbError(int param);

    // ---- State ----
    int32_t State() const override { return state_.load(); }
    int32_t GetPublicState() const;
    // Moves to a state with its entry work and notification 100; 0 when nothing changed.
    int SetState(int32_t newState) override;
    static const char16_t* StateName(int32_t state);
    // The start-sync sequence: false unless logged in (state 2) with a sync folder set.
    bool StartSync();
    void RestartSync() override;
    bool CheckLoginCredential();
    void RequestLogin();
    void SendLogin();
    void ResetTaskLists();

    // ---- Notifications ----
    int NotifyUI(int code, int size, void* data);
    // A notification whose payload is a text.
    int NotifyText(int code, const WString& text) override;
    // Notification 100 (or 103) with a fresh status snapshot.
    int SendStatus(int code = kNotifyStatus);
    void SendSpeedSnapshot(bool force = false);

    // ---- Sync paths and transfers (engine thread) ----
    WString MakeLocalPath(const WString& nodePath);
    void PumpDownloads();
    // The current error holds the engine back (not a per-file error).
    bool HasBlockingError() const;
    int BlockingErrorKind() const override;  // of that error; 0 when none holds it back
    // Schedules the check of a pass whose transfers or listing failed.
    void ArmFailureRetry();
    // While that check waits: the version asks, and what their answers (or a pushed
    // version) tell of the service.
    void ProbeWhileHeld();
    void OnHeldVersion(uint32_t version, const char16_t* how);
    // The speed limit figures of the statistics records (any thread).
    void SetStatLimit(bool upload, int32_t kbps);

    // ---- Replies ----
    // Handlers of command replies by command id, run on the engine thread after the reply
    // was parsed into the context.
    using ReplyHandler = std::function<void(CmdContext&)>;
    void SetReplyHandler(int32_t command, ReplyHandler handler);
    // Classifies and parses the reply, applies the server errnos of the whole client
    // (server protection, token expiry, forced upgrade, wrong password, service messages),
    // then runs the command's handler.
    void OnCommandReply(CmdContext* context);
    // Whether a running transfer task waits for that sequence number; the transfers install
    // the check (without one every transfer reply counts as owned).
    using SequenceOwner = std::function<bool(uint32_t)>;
    void SetTransferOwner(SequenceOwner owner);
    bool TransferOwnsSequence(uint32_t sequence);
    // Every sixth server-protection reply blocks the engine thread up to 60 s (a stop
    // request ends it).
    void ProtectServerWait();
    // The login token expired: wait as for server protection, back to wait_login, restart.
    void ReloginAfterTokenExpiry();

    // ---- Errors ----
    // Posts an error report to the engine thread (any thread).
    bool PostError(const ErrorReport& report);
    void ReportError(const ErrorReport& report) override;
    // Where the errors about one file or folder go.
    IErrorReports& FileErrors() { return fileErrors_; }
    EngineErrorRecord CurrentError() const;
    // Forgets both shown errors (the status notification follows when one was shown).
    void ClearErrors();

    // ---- Status ----
    void FillStatus(SyncStatusInfo& info) const;
    // Not-synced folders of the selective sync, readable from any thread.
    int32_t NotSyncDirCount() const { return selective_.Count(); }
    // The local events taken in since the engine was last idle or reset.
    uint32_t AcceptedEventCount() const;
    // Registers or removes the sync folder's shell shortcut as the "vfolder" setting says.
    void ApplyVirtualFolderSetting();
    // The is_share word of the cloud tree's node of the path; -1 when the tree has none.
    int32_t NodeShareWord(const WString& cloudPath) const;
    // Set by the engine after each selective-sync message, also for an empty request.
    HANDLE SelectiveSyncEvent() const { return selectiveSyncEvent_; }
    // The number of the last selective-sync request handled (see SelectiveSyncRequest).
    uint32_t SelectiveSyncDone() const { return selectiveDone_.load(); }
    WString SyncRoot() const;

    // ---- Explorer notification limit (engine lock) ----
    int32_t ExplorerNotifyLimit() const;

    // ---- Parts shared with other threads ----
    // File events pushed by the monitor and the facade, drained by the tick.
    FileEventInbox& Inbox() { return inbox_; }
    FileSyncStatus GetFileStatus(const WString& path);
    WString GetStatusCacheRoot() const { return statusCache_.GetRoot(); }
    // Whether the directory monitor watches the folder.
    bool IsWatching(const WString& folder) const { return filemon_.IsRunning(folder); }

    // The device line of the engine log, once per thread start.
    void LogDeviceInfo();

    // Observes the tick's steps as they run (for diagnostics; null to stop).
    void SetTickObserver(std::function<void(TickStep)> observer);
    uint32_t TickCount() const { return ticks_.load(); }

    // Login retry and delayed second-level login arming (set by the login handlers).
    void ArmLoginRetry(DWORD tick) { loginRetryTick_.store(tick); }
    void ArmLevelLogin(DWORD delayMs, DWORD startTick);

private:
    void DispatchEngineMessage(const MSG& msg);
    void FreeUnhandledPayload(const MSG& msg);
    void OnTimer();
    void Observe(TickStep step);
    void OnEnableMonitor(bool on);
    void OnDirListRequest(const DirListRequest& request);

    // ---- The engine's steps (engine_states.cpp, reply_handlers.cpp, pending_work.cpp) ----
    void ResetEngine();
    void ProcUserRequest(int32_t type);
    void DrainFileEvents();
    void RunChangeExecutorStep();
    void OnTimerNetwork();
    void CommitDbPeriodically();
    void DumpTasks();
    void RequestAllNodesFromComet();
    void RetryFailedPass();
    void InstallReplyHandlers();
    void RequestUserDetail();
    void ApplyUserDetail(const UserDetailRecord& record);
    void OnGetConfigReply(CmdContext& context);
    void OnLoginReply(CmdContext& context);
    void OnUserDetailReply(CmdContext& context);
    void OnUserSpaceReply(CmdContext& context);
    void OnVersionReply(CmdContext& context);
    void OnNodeListReply(CmdContext& context);
    void OnListingReply(CmdContext& context);
    void OnTodoReply(CmdContext& context);
    void OnDownloadReply(CmdContext& context);
    void OnUploadReply(CmdContext& context);
    void OnHttpsTestReply(CmdContext& context);
    void OnShareCreateReply(CmdContext& context);
    void OnShareCancelReply(CmdContext& context);
    void OnSharePasswordReply(CmdContext& context);
    void OnSendLinkReply(CmdContext& context);
    void OnEnterpriseListReply(CmdContext& context);
    void OnJumpUrlReply(CmdContext& context);
    void OnOverdueReply(CmdContext& context);
    void OnShareExpireReply(CmdContext& context);
    void OnNoticeListReply(CmdContext& context);
    CSyncFile* FindTaskBySequence(std::list<CSyncFile*>& list, uint32_t sequence);
    void RequestLevelLogin();
    void FinishApiSpeedTest();
    void RunDnsCheck();
    void ApplySelectiveSync(SelectiveSyncRequest* request);
    void SendDirListRequest(const DirListRequest& request);
    void RequestHttpsTest();
    void FastUploadPath(const WString& path);
    void FastDownPath(const WString& path);
    void SendTaskLists(WPARAM value);
    void ClearFinishedTaskFigures();
    void OnDbCorrupt(WPARAM cannotOpen);
    void OnCometVersion(WPARAM version);
    void SwitchNodeExclusion(const WString& cloudPath, LPARAM action);
    void StartMonitor(const WString& folder, const WString& excludedPrefix);
    void StopMonitor();
    void MarkMetaRefused(uint32_t sequence, CmdContext* context);
    void ReleaseTaskLists();

    // Shown errors.
    mutable std::mutex errorLock_;
    EngineErrorRecord currentError_;
    EngineErrorRecord networkError_;
    std::atomic<DWORD> lastErrorTick_{0};
    bool reportingFileError_ = false;  // engine thread: set around a per-file report
    FileErrorReports fileErrors_{*this};

    // Selective sync.
    HANDLE selectiveSyncEvent_ = nullptr;
    SelectiveSyncHolder selective_;
    std::atomic<uint32_t> selectiveDone_{0};

    // Explorer notification limit, count and window (engine lock).
    mutable std::recursive_mutex engineLock_;
    int32_t explorerNotifyLimit_ = 0;
    int32_t explorerNotifyCount_ = 0;
    DWORD explorerNotifyWindow_ = 0;

    // States.
    std::atomic<int32_t> state_{kStateWaitLogin};
    std::atomic<int32_t> previousState_{kStateWaitLogin};
    std::atomic<int32_t> loggedOut_{1};
    std::unique_ptr<EngineCore> core_;
    // The last status snapshot the engine sent, for readers on other threads.
    mutable std::mutex statusLock_;
    SyncStatusInfo lastStatus_;

    // Tick timers of the state machine (engine thread).
    DWORD versionPollTick_ = 0;
    DWORD versionPollInterval_ = 30000;
    DWORD heartPollTick_ = 0;
    DWORD heartPollInterval_ = 5000;
    DWORD speedSnapshotTick_ = 0;
    DWORD speedSnapshotInterval_ = 1000;
    DWORD engineStartTick_ = 0;
    std::atomic<int32_t> pushFlag_{1};
    std::atomic<bool> pushLost_{false};  // set by the push worker when its channel failed

    WString syncRoot_;  // engine lock

    // Tick timers (0 = disarmed).
    std::atomic<DWORD> loginRetryTick_{0};
    std::atomic<DWORD> cometListingTick_{0};
    std::atomic<DWORD> levelLoginDelay_{0};
    std::atomic<DWORD> levelLoginStart_{0};
    std::atomic<uint32_t> ticks_{0};
    UINT_PTR timerId_ = 0;

    FileEventInbox inbox_;
    CFileStatusCache statusCache_;
    FilemonProc filemon_;

    // Disk-busy sampler.
    DiskBusyRecord diskBusy_;

    // Stop event: manual reset, created signalled.
    HANDLE stopEvent_ = nullptr;

    std::mutex handlerLock_;
    std::map<int32_t, ReplyHandler> replyHandlers_;
    SequenceOwner transferOwner_;    // handlerLock_
    ProtectServerGate protectGate_;  // engine thread
    std::mutex observerLock_;
    std::function<void(TickStep)> tickObserver_;
};

// The program's engine object.
CLocalStoreMgr& GetLocalStoreMgr();

// Posts a message with a heap payload to the engine thread. Only the engine's own ids with
// a payload are accepted; for any other id the post is refused and logged. On every failure
// the payload is freed here.
template <class T>
BOOL PostToEngine(UINT msg, std::unique_ptr<T> payload, bool inWParam, UINT_PTR other = 0);
bool IsEnginePayloadMessage(UINT msg);
void LogUnknownEngineMessage(UINT msg);

template <class T>
BOOL PostToEngine(UINT msg, std::unique_ptr<T> payload, bool inWParam, UINT_PTR other) {
    if (!IsEnginePayloadMessage(msg)) {
        LogUnknownEngineMessage(msg);
        return FALSE;
    }
    return PostOwnedMessage(GetLocalStoreMgr().GetThreadId(), msg, std::move(payload), inWParam, other);
}
