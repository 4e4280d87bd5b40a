/*
 * Runs the engine on one thread, whose message loop takes command replies, posted errors, user
 * requests and a 100 ms timer from a single queue. DispatchEngineMessage passes each message to
 * its handler and settles who frees the payload, while FreeUnhandledPayload does the same for
 * messages left over at the end. Replies are filtered by server error and state before their
 * registered handler runs; errors end in ReportError, which updates the two records and may send a
 * status. State shared with other threads is atomic or sits behind a small lock of its own, and
 * callbacks into handlers and the UI are made after those locks are released, except for the tick
 * observer.
 */
#include "engine/core/local_store_mgr.h"

#include "engine/core/engine_core.h"
#include "engine/notify/error_report.h"
#include "engine/notify/payloads.h"
#include "engine/notify/status_fill.h"
#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/dll/vesk_public_dll.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/modules/modules.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "runtime/Veskbase/veskbase_interface.h"
#include "protocol/cmd/error_kinds.h"

namespace {

// The stamps and intervals used in OnTimer are checked at this pace, so an expired one is noticed
// up to about a tick late, or later when a handler keeps the thread busy.
constexpr UINT kTickMs = 100;
constexpr DWORD kLoginRetryMs = 5000;

WString ProgramFileName() {
    char16_t buffer[4096] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    // A result equal to the buffer size means that the path was cut off. It is turned into an
    // empty text, so a partial path is not used; a failed call returns 0 and gives the same.
    return WString(buffer, n < 4096 ? n : 0);
}

}  // namespace

// Names the messages whose parameters carry a pointer. A new message of that sort has to be added
// here and given a rule in both DispatchEngineMessage and FreeUnhandledPayload, or its memory is
// lost.
bool IsEnginePayloadMessage(UINT msg) {
    switch (msg) {
        case kMsgCommandReply:
        case kMsgEngineError:
        case kMsgSelectiveSync:
        case kMsgDirList:
        case kMsgFastUpload:
        case kMsgFastDown:
        case kMsgNodeExclusion:
        case kMsgMetaRefused:
            return true;
        default:
            return false;
    }
}

void LogUnknownEngineMessage(UINT msg) {
    EngineLog().Log(LOG_ALWAYS, u"CLocalStoreMgr : unknown msg:%d", static_cast<int>(msg));
}

CLocalStoreMgr::CLocalStoreMgr()
    : selective_(&EngineLog()), statusCache_(&EngineLog()), filemon_(inbox_, &EngineLog()) {
    selectiveSyncEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    diskBusy_.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The stop event starts out set, unlike the other two, so IsStopEvent answers true until a
    // start request resets it. All three are manual-reset events: they stay set for every waiter
    // until someone resets them.
    stopEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The core comes before the reply handlers and the hooks, which may reach for it.
    core_ = std::make_unique<EngineCore>(*this);
    InstallReplyHandlers();
    // The second hook does no more than raise a flag when the channel goes off; OnTimerNetwork
    // acts on it later on the engine thread, where the poll stamps are used.
    GetCmdMgr().SetMiopEngineHooks([this] { return GetPublicState(); },
                                   [this](bool on) {
                                       if (!on) pushLost_.store(true);
                                   });
}

CLocalStoreMgr::~CLocalStoreMgr() {
    // The thread uses the members below: it ends before they go.
    Stop();
    // Run ends this thread itself and clears the handle, so the branch covers a handle that is
    // still left. The wait comes before the events are closed, as the thread works with diskBusy_.
    if (diskBusy_.thread) {
        SetEvent(diskBusy_.stopEvent);
        WaitForSingleObject(diskBusy_.thread, INFINITE);
        CloseHandle(diskBusy_.thread);
        diskBusy_.thread = nullptr;
    }
    if (diskBusy_.stopEvent) CloseHandle(diskBusy_.stopEvent);
    if (stopEvent_) CloseHandle(stopEvent_);
    if (selectiveSyncEvent_) CloseHandle(selectiveSyncEvent_);
    // Released by hand so that the core, which was given a reference to this object, goes while
    // the other members still exist.
    core_.reset();
}

// ---- Stop event ---------------------------------------------------------------------------

bool CLocalStoreMgr::IsStopEvent() const {
    // Without an event nobody could stop the work, so a missing handle counts as stopped. The wait
    // of 0 ms below only looks at the event and does not reset it.
    if (!stopEvent_) {
        EngineLog().Log(LOG_ALWAYS, u"IsStopEvent failed");
        return true;
    }
    return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

void CLocalStoreMgr::SetStopEvent() {
    if (stopEvent_) SetEvent(stopEvent_);
}

void CLocalStoreMgr::ResetStopEvent() {
    if (stopEvent_) ResetEvent(stopEvent_);
}

// ---- State --------------------------------------------------------------------------------

int32_t CLocalStoreMgr::GetPublicState() const {
    // Maps the inner states to the numbers the UI knows. The offline check and the monitor share
    // 5, and wait_login is either logged out or 0, depending on loggedOut_. Errors are not
    // considered here; FillStatus puts them on top.
    switch (state_.load()) {
        case kStateWaitLogin:
            return loggedOut_.load() ? kPublicLoggedOut : 0;
        case kStateLogining:
            return 0;
        case kStateLoginOk:
            return 1;
        case kStateCheckCloud:
            return 4;
        case kStateCheckOffline:
        case kStateMonitor:
            return 5;
        case kStateOk:
            return 6;
        case kStateStop:
            return kPublicStopped;
        default:
            return 0;
    }
}

WString CLocalStoreMgr::SyncRoot() const {
    std::lock_guard<std::recursive_mutex> hold(engineLock_);
    return syncRoot_;
}

int32_t CLocalStoreMgr::ExplorerNotifyLimit() const {
    std::lock_guard<std::recursive_mutex> hold(engineLock_);
    return explorerNotifyLimit_;
}

void CLocalStoreMgr::ArmLevelLogin(DWORD delayMs, DWORD startTick) {
    // OnTimer reads the delay first and needs both values nonzero. With the delay stored last, a
    // tick that sees the new delay also sees the start that belongs to it.
    levelLoginStart_.store(startTick);
    levelLoginDelay_.store(delayMs);
}

void CLocalStoreMgr::SetTickObserver(std::function<void(TickStep)> observer) {
    std::lock_guard<std::mutex> hold(observerLock_);
    tickObserver_ = std::move(observer);
}

// The observer runs with observerLock_ held, so it can't be replaced in the middle of a call. It
// must not call SetTickObserver itself, since this mutex can't be locked twice by one thread.
void CLocalStoreMgr::Observe(TickStep step) {
    std::lock_guard<std::mutex> hold(observerLock_);
    if (tickObserver_) tickObserver_(step);
}

FileSyncStatus CLocalStoreMgr::GetFileStatus(const WString& path) {
    return static_cast<FileSyncStatus>(statusCache_.GetFileStatus(path));
}

// ---- Replies and errors -------------------------------------------------------------------

void CLocalStoreMgr::SetReplyHandler(int32_t command, ReplyHandler handler) {
    std::lock_guard<std::mutex> hold(handlerLock_);
    // An empty handler removes the entry, and replies to that command are then ignored.
    if (handler)
        replyHandlers_[command] = std::move(handler);
    else
        replyHandlers_.erase(command);
}

void CLocalStoreMgr::SetTransferOwner(SequenceOwner owner) {
    std::lock_guard<std::mutex> hold(handlerLock_);
    transferOwner_ = std::move(owner);
}

// The owner function is copied and called outside the lock, so it may use the handler functions
// itself. With no owner set, every sequence counts as owned.
bool CLocalStoreMgr::TransferOwnsSequence(uint32_t sequence) {
    SequenceOwner owner;
    {
        std::lock_guard<std::mutex> hold(handlerLock_);
        owner = transferOwner_;
    }
    return !owner || owner(sequence);
}

// Blocks the engine thread, and with it the message loop, for as long as the gate waits. The gate
// is given the stop event to ask meanwhile.
void CLocalStoreMgr::ProtectServerWait() {
    protectGate_.Wait([this] { return IsStopEvent(); });
}

void CLocalStoreMgr::ReloginAfterTokenExpiry() {
    EngineLog().Log(LOG_ALWAYS, u"[resp] token expired... relogin\r\n");
    ProtectServerWait();
    // Both states are set to wait_login so that RestartSync ends in a login: its stop copies
    // wait_login into previousState_, and its start then takes the login branch instead of
    // resuming a pass with the expired token.
    state_.store(kStateWaitLogin);
    previousState_.store(kStateWaitLogin);
    RestartSync();
}

// Decides how far a reply gets: protection of the server first, then the stopped state, then the
// general error policy, and last the handler of its command. The context is only borrowed;
// DispatchEngineMessage deletes it after the return, whichever way this ends.
void CLocalStoreMgr::OnCommandReply(CmdContext* context) {
    if (!context) return;
    CmdMgr& cmd = GetCmdMgr();
    cmd.CheckReply(*context);
    if (core_) {
        int speedDown = 0, speedUp = 0;
        cmd.MainBinding().Query("speed_down", &speedDown);
        cmd.MainBinding().Query("speed_up", &speedUp);
        const HttpTaskResult& result = context->Result();
        // Taken before any filtering, so replies that are dropped further down count in the
        // statistics too.
        core_->stats.AddCommandSample(context->command, result.durationMs, static_cast<uint32_t>(speedDown),
                                      static_cast<uint32_t>(speedUp), AnsiToWide(result.serverAddr));
    }
    if (context->serverErrno == kErrnoProtectServer) {
        // A reply that is not from a transfer counts as owned. For a transfer reply the transfer
        // code is asked whether it still knows the sequence, and the answer goes into the choice
        // of the step.
        const bool owned =
            !IsTransferReplyCommand(context->command) || TransferOwnsSequence(context->sequence);
        const ProtectStep step = ProtectServerStep(context->command, context->retry, owned);
        if (step != ProtectStep::kDrop && core_)
            core_->stats.AddErrorSample(42, context->serverErrno, state_.load(), nullptr);
        switch (step) {
            case ProtectStep::kDrop:
                return;
            case ProtectStep::kWaitThenResend:
                ProtectServerWait();
                // A resent command is finished here, as a new reply will come for it. If resending
                // fails, this reply goes on through the checks below like any other.
                if (cmd.Resend(*context)) return;
                break;
            case ProtectStep::kWaitThenHandler:
                ProtectServerWait();
                break;
            case ProtectStep::kHandler:
                break;
        }
    }
    // While stopped only the replies the user waits for go on.
    if (state_.load() == kStateStop && !ReplyGoesOnWhenStopped(context->command)) return;

    const ServerErrnoAction action =
        ServerErrnoPolicy(context->command, context->errorClass, context->serverErrno);
    if (action.step == ServerErrnoAction::kRelogin) {
        ReloginAfterTokenExpiry();
        return;
    }
    if (action.step == ServerErrnoAction::kReport) {
        CmdErrorInfo info;
        if (action.withPathInfo) {
            // The path helps to name the file in the error text; fpaths is tried first and fname
            // when that is empty. The info object lives on this stack frame, which is enough
            // because ReportError uses it during the call.
            info.detail = context->requestParams.GetParam(u"fpaths");
            if (info.detail.empty()) info.detail = context->requestParams.GetParam(u"fname");
        }
        ReportError({action.kind, action.code, action.withMessage ? context->serverMessage : WString(),
                     action.withPathInfo ? &info : nullptr});
        return;
    }
    // The handler is copied under the lock and called after it, so a handler may register or
    // remove handlers without blocking itself.
    ReplyHandler handler;
    {
        std::lock_guard<std::mutex> hold(handlerLock_);
        auto it = replyHandlers_.find(context->command);
        if (it != replyHandlers_.end()) handler = it->second;
    }
    if (handler) handler(*context);
}

// The way for code on other threads: the report is queued and comes back as kMsgEngineError, so
// ReportError then runs on the engine thread and can show it.
bool CLocalStoreMgr::PostError(const ErrorReport& report) {
    return PostEngineError(GetThreadId(), report.kind, report.code, report.text, report.request);
}

// Records an error and, on the engine thread, tells the UI. From another thread the record, the
// log line and the sample are still made, but no status or popup is sent.
void CLocalStoreMgr::ReportError(const ErrorReport& report) {
    const int32_t kind = report.kind;
    const int32_t code = report.code;
    const WString& text = report.text;
    const CmdErrorInfo* info = report.request;
    // Everything the rules need is gathered before errorLock_ is taken. SyncRoot() takes
    // engineLock_, so calling it inside would hold two locks at once.
    ErrorReportEnv env;
    env.texts.maxFileSize = core_ ? core_->account.maxFileSize : 0;
    env.texts.syncRoot = SyncRoot();
    env.sslOn = GetSyncConfig().ssl.load() != 0;
    // Gives -1 when the value can't be queried, which keeps an unknown connection apart from a
    // real answer of 0.
    env.networkConnect = [] {
        int value = -1;
        if (!GetCmdMgr().MainBinding().Query("network_connect", &value)) return -1;
        return value;
    };
    ErrorReportOutcome outcome;
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        outcome = ApplyErrorReport(currentError_, networkError_, kind, code, text, info, env);
        // Only a report that went into the current record may change its per-file mark. A network
        // error leaves the mark of the older record alone.
        if (!outcome.networkRecord) currentError_.perFile = reportingFileError_;
        if (kind != 0) lastErrorTick_.store(GetTickCount());
    }
    if (kind != 0) EngineLog().Log(LOG_ALWAYS, u"[error] kind %d code %d %s\r\n", kind, code, text);
    if (outcome.takeSample && core_) core_->stats.AddErrorSample(kind, code, state_.load(), info);
    // The lock is free by now, which SendStatus needs, because it takes errorLock_ again to copy
    // the records.
    if (!outcome.sendStatus || GetCurrentThreadId() != GetThreadId()) return;
    SendStatus(kNotifyStatus);
    switch (outcome.popup.code) {
        case kNotifyMessage:
            NotifyText(kNotifyMessage, outcome.popup.text);
            break;
        case kNotifyFileTooBig: {
            FILEBIG_TIPS tips =
                BuildFileTooBigTips(outcome.popup.filePath, 0, core_ ? core_->account.maxFileSize : 0);
            NotifyUI(kNotifyFileTooBig, sizeof(tips), &tips);
            break;
        }
        case kNotifySpaceFull:
            NotifyUI(kNotifySpaceFull, 0, nullptr);
            break;
        default:
            break;
    }
}

// Marks errors met while handling single files, so that BlockingErrorKind lets the other files go
// on. A full cloud or a bad login concerns the whole account and stays unmarked even when a file
// brought it up. The flag is lowered after the call, so that a direct report later is not taken
// for a file's.
void FileErrorReports::ReportError(const ErrorReport& report) {
    const bool accountWide = report.kind == CmdErrorCloudFull || report.kind == CmdErrorLoginData ||
                             report.kind == kErrorKindLoginInvalid;
    engine_.reportingFileError_ = !accountWide;
    engine_.ReportError(report);
    engine_.reportingFileError_ = false;
}

void CLocalStoreMgr::ClearErrors() {
    bool shown = false;
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        // Remembers whether there was anything to clear, so that clearing two empty records sends
        // no needless status.
        shown = currentError_.kind != 0 || networkError_.kind != 0;
        currentError_ = EngineErrorRecord();
        networkError_ = EngineErrorRecord();
    }
    if (shown && GetCurrentThreadId() == GetThreadId()) SendStatus(kNotifyStatus);
}

EngineErrorRecord CLocalStoreMgr::CurrentError() const {
    std::lock_guard<std::mutex> hold(errorLock_);
    return currentError_;
}

// Starts from the last status that was sent, which holds the progress and space figures, and
// replaces the parts that can be read fresh without the engine thread: state, error and account. A
// current error overrides the state with kPublicError.
void CLocalStoreMgr::FillStatus(SyncStatusInfo& info) const {
    {
        std::lock_guard<std::mutex> hold(statusLock_);
        info = lastStatus_;
    }
    info.state = GetPublicState();
    const EngineErrorRecord error = CurrentError();
    info.errorKind = error.kind;
    info.errorText = error.text;
    info.errorCode = error.code;
    info.errorDetail = error.detail;
    if (error.kind != 0) info.state = kPublicError;
    const CSyncConfig& cfg = GetSyncConfig();
    info.enterpriseId = cfg.EnterpriseId();
    info.accountId = cfg.AccountId();
}

int CLocalStoreMgr::NotifyUI(int code, int size, void* data) {
    return GetSyncConfig().NotifyUI(code, size, data);
}

int CLocalStoreMgr::NotifyText(int code, const WString& text) {
    WString copy = text;  // the payload is writable for the receiver during the call
    return NotifyUI(code, static_cast<int>(TextPayloadSize(&copy)), copy.data());
}

// Collects the figures into one status, keeps a copy for FillStatus and hands it to the UI. It
// reads the core's lists and account without a lock, so it belongs on the engine thread, and
// ReportError and ClearErrors check for that before they call it.
int CLocalStoreMgr::SendStatus(int code) {
    EngineCore& c = *core_;
    StatusInputs in;
    in.publicState = GetPublicState();
    auto figures = [](const TaskList& list) {
        ProgressListFigures f;
        f.entries = static_cast<int32_t>(list.Count());
        f.totalBytes = static_cast<int64_t>(list.GetTotalBytes());
        f.percent = list.GetPercent();
        return f;
    };
    in.downloads = figures(c.taskLists.Downloads());
    in.uploads = figures(c.taskLists.Uploads());
    int value = 0;
    // A speed is taken over only when the query succeeds; otherwise the field keeps its initial
    // value.
    if (GetCmdMgr().MainBinding().Query("speed_down", &value)) in.speedDownKBs = static_cast<uint32_t>(value);
    value = 0;
    if (GetCmdMgr().MainBinding().Query("speed_up", &value)) in.speedUpKBs = static_cast<uint32_t>(value);
    in.ownUploadBytesPerSec = c.uploadSpeed.GetSpeed();
    in.busyDownloads = c.busyDownloads;
    in.compareDone = c.compareDone;
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        in.currentError =
            StatusError{currentError_.kind, currentError_.text, currentError_.code, currentError_.detail};
        in.networkError =
            StatusError{networkError_.kind, networkError_.text, networkError_.code, networkError_.detail};
    }
    // Works on a copy, so the figures that are completed from the saved configuration are shown
    // without becoming part of the live account record.
    UserDetailRecord account = c.account;
    CompleteSpaceFigures(account,
                         [](const char* key) { return GetSyncConfig().GetAccountInt64(AnsiToWide(key)); });
    in.account = &account;
    SyncStatusInfo info = BuildStatusInfo(in);
    const CSyncConfig& cfg = GetSyncConfig();
    info.enterpriseId = cfg.EnterpriseId();
    info.accountId = cfg.AccountId();
    {
        // The copy is stored and the lock released before the UI is called, so a receiver that
        // asks for the status during the notification gets the new one and does not block.
        std::lock_guard<std::mutex> hold(statusLock_);
        lastStatus_ = info;
    }
    return NotifyUI(code, static_cast<int>(sizeof(info)), &info);
}

// ---- Thread -------------------------------------------------------------------------------

void CLocalStoreMgr::LogDeviceInfo() {
    CSyncConfig& cfg = GetSyncConfig();
    std::string deviceId = cfg.DeviceId();
    WString machineText2 = cfg.MachineText2();
    // The library is loaded only if one of the two texts is missing from the configuration; saved
    // texts are kept as they are.
    if (deviceId.empty() || machineText2.empty()) EnsureVeskBaseDllLoaded();
    if (deviceId.empty()) deviceId = WideToAnsi(ReadVeskDeviceText(kClsidVeskDeviceId));
    if (machineText2.empty()) machineText2 = ReadVeskDeviceText(kClsidVeskDeviceName);
    cfg.osMajorVersion.store(Util::GetOsMajorVersion());
    cfg.osBuild.store(Util::GetOsBuildNumber());

    const WString netVersion = Util::GetFileVersion(GetCmdMgr().LibraryPath());
    const WString programVersion = Util::GetFileVersion(ProgramFileName());
    std::string clientVersion = cfg.ProgramVersion();
    // The version of the running program file wins over the configured one, which serves when the
    // file carries none.
    if (!programVersion.empty()) clientVersion = WideToAnsi(programVersion);
    cfg.SetDeviceTexts(machineText2, deviceId, cfg.DeviceName(), cfg.InstallId(), clientVersion,
                       cfg.OsVersionText(), cfg.IeVersion());
    EngineLog().Log(LOG_ALWAYS, u"DLL[%s] DEV[%s %s] os%s ie%s %s m2:%s %s", netVersion,
                    AnsiToWide(cfg.DeviceType()), AnsiToWide(clientVersion), cfg.OsVersionText(),
                    AnsiToWide(cfg.IeVersion()), AnsiToWide(deviceId), machineText2, cfg.DeviceName());
}

// The thread from start to end: reset, publish the thread id, start the helpers, loop until
// stopped, then take everything down in the opposite direction. State is reset before the id is
// published, so a reply can't be posted here before the engine is in its starting state.
void CLocalStoreMgr::Run() {
    Util::SetThreadName("sync");
    ResetEngine();
    GetCmdMgr().SetEngineThreadId(GetCurrentThreadId());
    LogDeviceInfo();

    int32_t limit = GetSyncConfig().tuning.explorerNotifyLimit;
    // Zero and negative settings become one value, 0. The count and window start over only when
    // the limit differs from the one in force.
    if (limit < 1) limit = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(engineLock_);
        if (limit != explorerNotifyLimit_) {
            explorerNotifyLimit_ = limit;
            explorerNotifyCount_ = 0;
            explorerNotifyWindow_ = 0;
        }
    }
    statusCache_.SetNotifyLimit(limit);

    // An earlier run left this event set when it ended its monitor thread; without the reset the
    // new thread would find it set from the start.
    ResetEvent(diskBusy_.stopEvent);
    diskBusy_.thread = CreateThread([this]() -> DWORD { return DiskBusyMonitor(&diskBusy_); });

    RunDnsCheck();
    // Without a window the timer posts WM_TIMER to this thread's queue, and the system picks the
    // id, which has to be kept for KillTimer.
    timerId_ = SetTimer(nullptr, 0, kTickMs, nullptr);

    MSG msg;
    while (IsRunning()) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchEngineMessage(msg);
        // At most 10 ms idle; a reply that arrives meanwhile is handled at once, so a
        // transfer's next block request never waits out the pause.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        // Flushes are announced by a message; one whose message was lost waits no longer.
        if (core_) core_->flusher.RunFollowUps();
    }

    KillTimer(nullptr, timerId_);
    timerId_ = 0;
    // What is still queued is never handled: its payloads are freed here.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) FreeUnhandledPayload(msg);
    // The network tasks are deleted and the command layer closed before the monitor, the disk
    // thread and the lists go, so fewer replies arrive during the rest of the shutdown.
    GetCmdMgr().MainBinding().Set("delete_all_task", 1);
    GetCmdMgr().Uninit();
    StopMonitor();
    if (diskBusy_.thread) {
        SetEvent(diskBusy_.stopEvent);
        WaitForSingleObject(diskBusy_.thread, INFINITE);
        CloseHandle(diskBusy_.thread);
        diskBusy_.thread = nullptr;
    }
    GetCmdMgr().StopMiopWorker();
    ReleaseTaskLists();
    // The open transaction is committed now, not when the process ends; a new run opens the
    // database of the account it signs in to.
    core_->db.Close();
    // Replies that end after this point find no queue and free themselves.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) FreeUnhandledPayload(msg);
    // Withdrawn last, after the queue was emptied for the second time.
    GetCmdMgr().SetEngineThreadId(0);
}

// Must mirror the ownership rules of DispatchEngineMessage: replies and errors carry their object
// in lParam, the other payloads in wParam, and the paths are arrays that need delete[].
void CLocalStoreMgr::FreeUnhandledPayload(const MSG& msg) {
    switch (msg.message) {
        case kMsgCommandReply:
            delete reinterpret_cast<CmdContext*>(msg.lParam);
            break;
        case kMsgEngineError:
            delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
            break;
        case kMsgSelectiveSync: {
            auto* request = reinterpret_cast<SelectiveSyncRequest*>(msg.wParam);
            // Someone may be waiting for this request. Its number is marked as done and the event
            // set even though nothing was applied, so the waiter does not hang when the engine
            // ends.
            if (request && request->sequence) selectiveDone_.store(request->sequence);
            delete request;
            SetEvent(selectiveSyncEvent_);
            break;
        } break;
        case kMsgDirList:
            delete reinterpret_cast<DirListRequest*>(msg.wParam);
            break;
        case kMsgFastUpload:
        case kMsgFastDown:
        case kMsgNodeExclusion:
            delete[] reinterpret_cast<char16_t*>(msg.wParam);
            break;
        default:
            break;  // 0x2439 leaves the context with its task
    }
}

// Each pointer payload is taken over here and freed once its handler returns, so handlers must
// copy what they want to keep.
void CLocalStoreMgr::DispatchEngineMessage(const MSG& msg) {
    switch (msg.message) {
        case 0:
            return;
        case kMsgFilesFlushed:
            if (core_) core_->flusher.RunFollowUps();
            return;
        case WM_TIMER:
            OnTimer();
            return;
        case kMsgCommandReply: {
            auto* context = reinterpret_cast<CmdContext*>(msg.lParam);
            OnCommandReply(context);
            delete context;
            return;
        }
        case kMsgEngineError: {
            std::unique_ptr<EngineErrorReport> report(reinterpret_cast<EngineErrorReport*>(msg.lParam));
            if (report)
                ReportError(
                    {report->kind, report->code, report->text, report->hasInfo ? &report->info : nullptr});
            return;
        }
        case kMsgUserRequest:
            ProcUserRequest(static_cast<int32_t>(msg.wParam));
            return;
        case kMsgSelectiveSync: {
            auto* request = reinterpret_cast<SelectiveSyncRequest*>(msg.wParam);
            if (request) ApplySelectiveSync(request);
            // The number is stored before the event is set, so a waiter that wakes up already
            // finds its request done. A null request still sets the event.
            if (request && request->sequence) selectiveDone_.store(request->sequence);
            delete request;
            SetEvent(selectiveSyncEvent_);
            return;
        }
        case kMsgDirList: {
            std::unique_ptr<DirListRequest> request(reinterpret_cast<DirListRequest*>(msg.wParam));
            if (request) OnDirListRequest(*request);
            return;
        }
        case kMsgHttpsTest:
            RequestHttpsTest();
            return;
        case kMsgFastUpload:
        case kMsgFastDown: {
            std::unique_ptr<char16_t[]> path(reinterpret_cast<char16_t*>(msg.wParam));
            if (!path) return;
            if (msg.message == kMsgFastUpload)
                FastUploadPath(WString(path.get()));
            else
                FastDownPath(WString(path.get()));
            return;
        }
        case kMsgTaskList:
            SendTaskLists(msg.wParam);
            return;
        case kMsgClearFinished:
            ClearFinishedTaskFigures();
            return;
        case kMsgDbCorrupt:
            OnDbCorrupt(msg.wParam);
            return;
        case kMsgCometVersion:
            OnCometVersion(msg.wParam);
            return;
        case kMsgNodeExclusion: {
            std::unique_ptr<char16_t[]> path(reinterpret_cast<char16_t*>(msg.wParam));
            if (path) SwitchNodeExclusion(WString(path.get()), msg.lParam);
            return;
        }
        case kMsgEnableMonitor:
            // Only the low byte of the parameter counts: 1 switches the monitor on, 0x100 switches
            // it off.
            OnEnableMonitor((msg.wParam & 0xFF) != 0);
            return;
        case kMsgMetaRefused:
            // The context is passed on but not deleted, since it stays with its task.
            MarkMetaRefused(static_cast<uint32_t>(msg.wParam), reinterpret_cast<CmdContext*>(msg.lParam));
            return;
        default:
            LogUnknownEngineMessage(msg.message);
            return;
    }
}

void CLocalStoreMgr::OnDirListRequest(const DirListRequest& request) {
    if (request.folderFlag) EngineLog().Log(LOG_ALWAYS, u"[req] GetDirList %s", request.cloudPath);
    SendDirListRequest(request);
}

void CLocalStoreMgr::OnEnableMonitor(bool on) {
    if (!on) {
        StopMonitor();
        return;
    }
    const WString folder = GetSyncConfig().SyncPath();
    // Watching is not started for a folder that is unset or gone; turning the monitor off above
    // needs no such check. The empty test also protects the back() call below.
    if (folder.empty() || !PathIsDirectoryW(folder.c_str())) return;
    WString cache = folder;
    // Adds the separator only where it is missing, so /data/sync and /data/sync/ both give
    // /data/sync/.Veskcache.
    if (cache.back() != u'/') cache += u'/';
    cache += u".Veskcache";
    StartMonitor(folder, cache);
}

// One tick of the engine, with its steps in a fixed order. Steps may change the state, so the
// later ones load state_ again instead of trusting the value read at the top.
void CLocalStoreMgr::OnTimer() {
    ticks_.fetch_add(1);
    Observe(TickStep::DrainFileEvents);
    // Comes before the stop test, so file events are taken from the inbox even while the sync is
    // stopped and don't pile up.
    DrainFileEvents();
    const int32_t state = state_.load();
    if (state == kStateStop) return;

    Observe(TickStep::ChangeExecutor);
    RunChangeExecutorStep();
    Observe(TickStep::Network);
    OnTimerNetwork();

    // The stamp of a login sent in this very millisecond is now | 1, one ahead of now: the
    // difference is taken signed, so such a stamp counts as just sent, not as 49 days old.
    const DWORD retry = loginRetryTick_.load();
    const DWORD now = GetTickCount();
    if (state_.load() == kStateWaitLogin && retry != 0 &&
        static_cast<int32_t>(now - retry) > static_cast<int32_t>(kLoginRetryMs)) {
        // Cleared before RequestLogin, which sets a new stamp. If the credential check fails
        // there, the stamp stays 0 and the retries end.
        loginRetryTick_.store(0);
        Observe(TickStep::LoginRetry);
        RequestLogin();
    }
    Observe(TickStep::CommitDb);
    CommitDbPeriodically();
    Observe(TickStep::DumpTasks);
    DumpTasks();
    Observe(TickStep::SpeedSnapshot);
    SendSpeedSnapshot();
    RetryFailedPass();

    // A stamp set by a push is used only in login_ok or CheckCloud. In other states it is left
    // alone and looked at again on later ticks.
    const int32_t s = state_.load();
    const DWORD comet = cometListingTick_.load();
    if ((s == kStateLoginOk || s == kStateCheckCloud) && comet != 0 &&
        static_cast<int32_t>(GetTickCount() - comet) > GetSyncConfig().tuning.cometIncrInterval) {
        cometListingTick_.store(0);
        Observe(TickStep::CometListing);
        RequestAllNodesFromComet();
    }
    const DWORD delay = levelLoginDelay_.load();
    const DWORD start = levelLoginStart_.load();
    if (delay != 0 && start != 0 &&
        static_cast<int32_t>(GetTickCount() - start) > static_cast<int32_t>(delay)) {
        // Both values are cleared before the request, so it fires once per ArmLevelLogin. A start
        // tick of 0 counts as not armed.
        levelLoginDelay_.store(0);
        levelLoginStart_.store(0);
        Observe(TickStep::LevelLogin);
        RequestLevelLogin();
    }
    Observe(TickStep::ApiSpeedTest);
    FinishApiSpeedTest();
}

// The engine is built on the first call, and the language guarantees one construction even if
// threads race for it. It is destroyed at process exit, where the destructor stops the thread.
CLocalStoreMgr& GetLocalStoreMgr() {
    static CLocalStoreMgr engine;
    return engine;
}
