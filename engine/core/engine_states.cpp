// The engine's states: the one operation that changes them and its entry work, the user
// requests of the facade, the start-sync sequence, the login chain's first steps, the
// version and heart polls, pushed versions and the resets.
#include <cstdlib>

#include "engine/core/engine_core.h"
#include "engine/core/local_store_mgr.h"
#include "engine/facade/facade_links.h"
#include "engine/notify/error_texts.h"
#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/heap.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/error_kinds.h"

namespace {

constexpr DWORD kLoginRetryMs = 5000;

// Deletes the files (not the folders) directly inside a folder.
void DeleteFilesIn(const WString& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + u"/*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const WString name(data.cFileName);
        if (name == u"." || name == u"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        DeleteFileW((folder + u"/" + name).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Gives 0 to 5800 ms in steps of 100: a remainder of 37 becomes 3700. Callers add it to the
// current tick, which puts a poll stamp into the future; OnTimerNetwork has to cope with such
// stamps.
DWORD RandomOffsetMs() {
    return static_cast<DWORD>(std::rand() % 59) * 100u;
}

}  // namespace

// Returns literals, so the pointer stays valid for good, and an unknown state gives an empty text
// rather than null, which lets callers pass the result straight to a %s.
const char16_t* CLocalStoreMgr::StateName(int32_t state) {
    switch (state) {
        case kStateWaitLogin:
            return u"wait_login";
        case kStateLogining:
            return u"logining";
        case kStateLoginOk:
            return u"login_ok";
        case kStateCheckCloud:
            return u"CheckCloud";
        case kStateCheckOffline:
            return u"CheckOffline";
        case kStateMonitor:
            return u"monitor";
        case kStateOk:
            return u"ok";
        case kStateStop:
            return u"stop";
        default:
            return u"";
    }
}

// The entry work of the new state runs before state_ is stored, so whatever reads the state during
// the switch still sees the old one. The result is what the UI answered to the status, or 0 when
// the state did not change. Code that stores state_ directly bypasses all of this: no entry work,
// no commit and no status.
int CLocalStoreMgr::SetState(int32_t newState) {
    const int32_t old = state_.load();
    // Written even when the state stays the same, so after a repeated request the previous state
    // equals the current one. kRequestStart reads this value to choose between a new login and a
    // new pass.
    previousState_.store(old);
    if (newState == old) return 0;
    EngineLog().Log(LOG_ALWAYS, u"status %d(%s) -> %d(%s)\r\n", old, StateName(old), newState,
                    StateName(newState));
    CSyncConfig& cfg = GetSyncConfig();
    if (cfg.testMode.load()) cfg.WriteTestStatus(newState, StateName(newState));
    EngineCore& c = *core_;
    c.stats.OnStateChange(old, newState);

    switch (newState) {
        case kStateMonitor:
            // A transaction left open is committed first, then a fresh one begins, so the writes
            // of this phase are grouped. Entering ok or stop commits what is still open.
            if (c.db.IsOpen()) {
                if (c.db.InTransaction()) c.db.CommitTransaction();
                c.db.BeginTransaction();
            }
            break;
        case kStateOk: {
            // Idle means nothing moves: the scratch files and the network tasks of the
            // transfers are cleared away, but never under a transfer that still runs, nor
            // while a command is on its way: a request the user made meanwhile (a share
            // link, a password) would otherwise end without an answer.
            if (c.downloads.empty() && c.uploads.empty()) {
                DeleteFilesIn(c.files.GetBlocksDir());
                DeleteFilesIn(c.files.GetFilesDir());
                if (CmdContext::CommandsInFlight() == 0) GetCmdMgr().MainBinding().Set("cancel_all_task", 1);
            }
            if (c.db.IsOpen() && c.db.InTransaction()) c.db.CommitTransaction();
            // The pass that just ended (queues, lists, the compare) left its memory in holes
            // of the heap; the next one (the cloud check that follows uploads) starts afresh.
            if (c.downloads.empty() && c.uploads.empty()) ReleaseFreeHeap();
            // The version is brought to a signed number once, because both lastSeenVersion and the
            // database version are compared with it below. User details are asked for again only
            // when it moved since the last idle entry; ResetTaskLists zeroes lastSeenVersion, so
            // the first idle after a reset with a nonzero version asks as well.
            const int32_t version = static_cast<int32_t>(c.cloudVersion.Version());
            if (version != c.lastSeenVersion) {
                c.lastSeenVersion = version;
                GetCmdMgr().ReqUserDetail(true);
            }
            // A zero or an empty text is not written, so the value saved earlier survives. The
            // four size figures have no such test and are written even when they are zero.
            if (c.account.ms != 0) cfg.SetAccountInt64(u"ms", c.account.ms);
            if (!c.account.mt.empty()) cfg.SetAccountValue(u"mt", c.account.mt);
            cfg.SetAccountInt64(u"total_size", c.account.totalSize);
            cfg.SetAccountInt64(u"used_size", c.account.usedSize);
            cfg.SetAccountInt64(u"e_total_size", c.account.eTotalSize);
            cfg.SetAccountInt64(u"e_used_size", c.account.eUsedSize);
            // A stamp of 0 means that the poll is off, so the lowest bit is forced on: tick 1000
            // becomes 1001. The version poll thus counts its interval from the moment the engine
            // went idle.
            versionPollTick_ = GetTickCount() | 1u;
            // The version number follows the commit of the data above. If the process ends between
            // the two, the database still carries the older number and does not claim a pass it
            // has not recorded.
            if (c.db.IsOpen() && c.db.GetVersion() != version) {
                EngineLog().Log(LOG_ALWAYS, u"DB update ver %u to %u\r\n",
                                static_cast<uint32_t>(c.db.GetVersion()), static_cast<uint32_t>(version));
                c.db.SetVersion(version);
            }
            c.uploadSpeed.Reset();
            if (c.firstSync) {
                c.firstSync = false;
                NotifyUI(kNotifyFirstSyncDone, 0, nullptr);
            }
            EngineLog().Log(LOG_ALWAYS, u"--------- sync finish ----------\r\n");
            c.busyDownloads = 0;
            {
                // Both counters only matter as a sum against the sum at the last idle entry: 3
                // seen and 5 now means that this pass had failures, and a retry is armed. An
                // unchanged sum with a retry still pending leaves the delay as it is.
                const uint32_t failures = c.transferErrors.download.load() + c.transferErrors.upload.load();
                if (failures != c.failuresSeen) {
                    c.failuresSeen = failures;
                    ArmFailureRetry();
                } else if (c.retryTick == 0) {
                    c.retryDelay = 0;  // a clean pass: the next failure starts short again
                }
            }
            break;
        }
        case kStateStop:
            if (c.db.IsOpen() && c.db.InTransaction()) c.db.CommitTransaction();
            break;
        default:
            break;
    }
    // The order matters here: SendStatus derives the public state from state_, so sending first
    // would tell the UI the old state.
    state_.store(newState);
    return SendStatus(kNotifyStatus);
}

// Handles one request to its end on the engine thread when it comes from the message queue;
// RestartSync also calls it directly. Several cases store state_ without SetState because they
// want neither entry work nor a status at that point.
void CLocalStoreMgr::ProcUserRequest(int32_t type) {
    CmdMgr& cmd = GetCmdMgr();
    EngineCore& c = *core_;
    switch (type) {
        case kRequestLogin:
            EngineLog().Log(LOG_ALWAYS, u"ProcUserRequest Login\r\n");
            // The lists go first because ResetTaskLists also clears the login retry stamp and
            // suspends the status cache. RequestLogin then sets a new stamp and Resume wakes the
            // cache again. Clearing loggedOut_ makes wait_login appear as public state 0 instead
            // of logged out.
            ResetTaskLists();
            c.ForgetAccount();
            state_.store(kStateWaitLogin);
            RequestLogin();
            loggedOut_.store(0);
            statusCache_.Resume();
            return;
        case kRequestLogout:
            EngineLog().Log(LOG_ALWAYS, u"ProcUserRequest Logout\r\n");
            // The database closes before the lists and the account are dropped, and the network
            // tasks are cancelled after that. ResetEngine has set loggedOut_ and wait_login by the
            // time the status goes out, so the UI is told of the logout. The status cache stays
            // suspended.
            c.db.Close();
            ResetTaskLists();
            ResetEngine();
            cmd.MainBinding().Set("cancel_all_task", 1);
            StopMonitor();
            cmd.StopMiopWorker();
            SendStatus(kNotifyStatus);
            return;
        case kRequestStart:
            EngineLog().Log(LOG_ALWAYS, u"START SYNC\r\n");
            statusCache_.Resume();
            // A set stop event makes IsStopEvent true, which would cut short work that asks it, so
            // it is reset before the start is tried.
            ResetStopEvent();
            // StartSync accepts login_ok alone, so a start after a stop fails here at first. If
            // the stop came at login_ok or an earlier state, the engine logs in again; otherwise
            // login_ok is put back by hand and the start is tried a second time without a login.
            if (!StartSync()) {
                EngineLog().Log(LOG_ALWAYS, u"Not Login ready, cur stat:%s\r\n", StateName(state_.load()));
                const int32_t previous = previousState_.load();
                if (previous <= kStateLoginOk) {
                    state_.store(kStateWaitLogin);
                    RequestLogin();
                } else {
                    state_.store(kStateLoginOk);
                    // The state was set just above, so what remains as a reason for failing is an
                    // empty sync folder. The engine then enters CheckCloud and asks for the user
                    // details without starting a pass.
                    if (!StartSync()) {
                        SetState(kStateCheckCloud);
                        RequestUserDetail();
                    }
                }
            }
            SendStatus(kNotifyStatus);
            return;
        case kRequestStop: {
            // Both error records are copied for the log line before ResetTaskLists wipes them.
            // SetState runs ahead of the wipe too: it commits the open transaction and leaves the
            // state the engine came from in previousState_ for the next start. Unlike a logout,
            // this keeps the database open.
            const EngineErrorRecord current = CurrentError();
            EngineErrorRecord network;
            {
                std::lock_guard<std::mutex> hold(errorLock_);
                network = networkError_;
            }
            EngineLog().Log(LOG_ALWAYS, u"STOP SYNC,current stat=%d, CriticalErr=%s NormalErr=%s\r\n",
                            state_.load(), current.text, network.text);
            SetState(kStateStop);
            ResetTaskLists();
            cmd.MainBinding().Set("cancel_all_task", 1);
            return;
        }
        case kRequestHeart:
            if (state_.load() == kStateOk) {
                EngineLog().Log(LOG_ALWAYS, u"ProcUserRequest HEART, Comet = %d\r\n", pushFlag_.load());
                // Backdates the stamp so that the poll is due at the next network tick. The extra
                // 1 makes up for the forced low bit: with an interval of 5000 and a tick of
                // 100001, the stamp 95000 becomes 95001 and exactly 5000 ms have passed. With the
                // push channel on, no poll is needed.
                if (!pushFlag_.load()) heartPollTick_ = (GetTickCount() - heartPollInterval_ - 1) | 1u;
            } else {
                EngineLog().Log(LOG_ALWAYS,
                                u"Requeset HEART, but not in LOCAL_STATUS_SYNC_IDLE state, drop it\r\n");
            }
            return;
        case kRequestDefaultEnterprise:
            EngineLog().Log(LOG_ALWAYS, u"ProcUserRequest Get default enterprise\r\n");
            ResetTaskLists();
            c.ForgetAccount();
            state_.store(kStateWaitLogin);
            // Set before the login request goes out and after the old account is forgotten;
            // ResetEngine lowers it again.
            c.defaultEnterprise = true;
            RequestLogin();
            return;
        default:
            EngineLog().Log(LOG_ALWAYS, u"ProcUserRequest unkown type:%d\r\n", type);
            return;
    }
}

// Starts a pass: it hands the root to the parts that need it, starts the monitor, empties the
// transfers and asks the cloud for its listing. When it returns false nothing has been touched, so
// the caller may repair the state and call again.
bool CLocalStoreMgr::StartSync() {
    CSyncConfig& cfg = GetSyncConfig();
    const WString folder = cfg.SyncPath();
    if (state_.load() != kStateLoginOk || folder.empty()) return false;
    EngineCore& c = *core_;
    // Leaving login_ok this early means that a second call fails the test above instead of
    // starting another pass.
    SetState(kStateCheckCloud);

    const WString accountDir = cfg.GetAccountDir(cfg.AccountId(), cfg.EnterpriseId());
    const WString thumbs = PathUtil::Combine(accountDir, u"thumbs");
    CreateDirectoryTree(thumbs, true);
    cfg.SetNodeStoragePath(PathUtil::Combine(accountDir, u"nodes_page.dat"));
    c.nodes.SetAccountFolder(accountDir);

    // Trailing slashes are cut so that later joins and comparisons see one form: /data/sync/
    // becomes /data/sync. A root of a single slash is kept, since cutting it would leave an empty
    // path.
    WString root = folder;
    while (root.size() > 1 && root.back() == u'/') root.pop_back();
    const WString fsName = Util::GetFileSystemName(root);
    EngineLog().Log(LOG_ALWAYS, u"sync dir is [%s] %s\r\n", fsName, root);
    // FAT32 keeps write times in steps of two seconds, so a time read back may differ from the one
    // that was set. The flag goes to the configuration, the file helper and the offline check.
    c.coarseTimes = EqualsNoCase(fsName, u"FAT32");
    cfg.fatFlag.store(c.coarseTimes ? 1 : 0);
    cfg.SetFileSystemName(fsName);
    EngineLog().Log(LOG_ALWAYS, u"thumb dir is [%s] %s\r\n", Util::GetFileSystemName(thumbs), thumbs);

    {
        // SyncRoot() copies this text under the same lock, so a reader can't meet it half written.
        // The parts below receive the local variable and need no lock for it.
        std::lock_guard<std::recursive_mutex> hold(engineLock_);
        syncRoot_ = root;
    }
    statusCache_.SetRoot(root.c_str());
    c.files.SetSyncRoot(root);
    c.files.SetCoarseTimes(c.coarseTimes);
    // Runs after the file helper knows the root and its time precision, and before the monitor
    // starts to watch that root.
    c.RecoverPlacements();
    c.intake.SetSyncRoot(root);
    c.offline.SetSyncRoot(root);
    c.offline.SetFat32(c.coarseTimes);
    FacadeLinks().WriteSyncFolderDesktopIni(root);

    const WString cache = c.files.GetCacheDir();
    // The cache folders are created before StartMonitor is given the cache path, and again on
    // every start in case one was deleted meanwhile.
    CreateDirectoryTree(cache, true);
    CreateDirectoryTree(c.files.GetFilesDir(), true);
    CreateDirectoryTree(c.files.GetBlocksDir(), true);
    Util::SetFileAttributesSafe(cache, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    StartMonitor(root, cache);

    // Whatever an earlier pass left in the queues is dropped before the new listing is requested,
    // so the compare begins from empty lists.
    c.DropTransfersAndChanges();
    c.taskLists.Downloads().Clear();

    EngineLog().Log(LOG_ALWAYS, u"local ver:%u, server ver:%u, begin CompareCloud\r\n",
                    static_cast<uint32_t>(c.db.GetVersion()),
                    static_cast<uint32_t>(c.cloudVersion.Version()));
    // The answer arrives through the message queue of the engine thread, so the history and the
    // selective lists below are loaded before it is handled.
    c.nodes.ReqGetAllNodes(0);

    c.taskLists.SetHistoryPath(PathUtil::Combine(accountDir, u"history.dat"));
    c.taskLists.LoadHistoryOnce();
    selective_.SetFilesFromConfig(cfg);
    selective_.LoadNotSyncDir();
    ApplyVirtualFolderSetting();
    return true;
}

void CLocalStoreMgr::ApplyVirtualFolderSetting() {
    CSyncConfig& cfg = GetSyncConfig();
    ApplyVirtualFolder(cfg.vfolder.load() != 0, cfg.SyncPath(), FacadeLinks().shellFolderShortcut);
}

// The stop records the current state as the previous one, and the start decides by it. From
// wait_login this leads to a new login; from a later state it leads to a new pass with the login
// kept.
void CLocalStoreMgr::RestartSync() {
    EngineLog().Log(LOG_ALWAYS, u"RestartSync\r\n");
    ProcUserRequest(kRequestStop);
    ResetStopEvent();
    ProcUserRequest(kRequestStart);
}

// Two different errors come out of this: a saved credential that does not yield both parts is an
// invalid login, while a missing account id is wrong login data. In both cases the caller sends
// nothing.
bool CLocalStoreMgr::CheckLoginCredential() {
    CSyncConfig& cfg = GetSyncConfig();
    std::string q, t;
    const bool found = Util::FindQTFromPwd(WideToAnsi(cfg.SavedCredential()), q, t);
    if (!found || q.empty() || t.empty()) {
        ReportError({kErrorKindLoginInvalid, 0, {}});
        return false;
    }
    if (cfg.AccountId().empty()) {
        EngineLog().Log(LOG_ALWAYS, u"ProcUserRequest LOGIN, usr/pwd is empty, drop it\r\n");
        ReportError({CmdErrorLoginData, 0, {}});
        return false;
    }
    return true;
}

void CLocalStoreMgr::RequestLogin() {
    if (!CheckLoginCredential()) return;
    // OnTimer repeats the request when the state is still wait_login more than 5000 ms after this
    // stamp. A failed credential check returns above it, so nothing is repeated until someone asks
    // again.
    loginRetryTick_.store(GetTickCount() | 1u);
    core_->configFailed = false;
    GetCmdMgr().ReqGetConfig();
}

void CLocalStoreMgr::SendLogin() {
    if (!CheckLoginCredential()) return;
    // Leaving wait_login also stops the timer's login retry, which looks at that state alone.
    SetState(kStateLogining);
    GetCmdMgr().ReqLogin();
}

void CLocalStoreMgr::RequestUserDetail() {
    GetCmdMgr().ReqUserDetail(false);
}

// Puts the engine back to the state before a login, at the start of the thread and on a logout. It
// stores state_ directly and sends no status, so the test status is written by hand here and a
// caller that wants the UI told must send one.
void CLocalStoreMgr::ResetEngine() {
    state_.store(kStateWaitLogin);
    CSyncConfig& cfg = GetSyncConfig();
    if (cfg.testMode.load()) cfg.WriteTestStatus(kStateWaitLogin, u"wait_login");
    previousState_.store(kStateWaitLogin);
    engineStartTick_ = GetTickCount();
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        currentError_ = EngineErrorRecord();
        networkError_ = EngineErrorRecord();
    }
    if (core_) {
        EngineCore& c = *core_;
        c.ForgetAccount();
        c.lastSeenVersion = 0;
        c.busyDownloads = 0;
        c.defaultEnterprise = false;
        c.compare.ClearReparseFolders();
        // The next sync's quiet period counts its own events only.
        c.intake.ResetAcceptedCount();
    }
    // The setting is in seconds: 60 becomes 60000 ms. An interval of 0 turns the version poll off,
    // as OnTimerNetwork tests for it.
    versionPollInterval_ = static_cast<DWORD>(cfg.tuning.checkVerInterval) * 1000u;
    speedSnapshotInterval_ = 1000;
    speedSnapshotTick_ = GetTickCount();
    protectGate_ = ProtectServerGate();
    lastErrorTick_.store(0);
    loginRetryTick_.store(0);
    // Zero means not armed. Entering ok arms the version poll; the heart poll waits for a request
    // or for a version that arrived while the engine was busy.
    versionPollTick_ = 0;
    heartPollTick_ = 0;
    heartPollInterval_ = 5000;
    cometListingTick_.store(0);
    levelLoginDelay_.store(0);
    levelLoginStart_.store(0);
    loggedOut_.store(1);
    pushFlag_.store(1);
    // A channel lost before the reset (the last run's) must not turn the new run's off.
    pushLost_.store(false);
}

// Drops the running work and both error records without sending a status. It also clears the login
// retry stamp, so it has to run before RequestLogin, not after. The status cache is left
// suspended; the login and start requests resume it.
void CLocalStoreMgr::ResetTaskLists() {
    EngineCore& c = *core_;
    c.DropTransfersAndChanges();
    c.nodes.ForgetSyncPoint();
    statusCache_.Suspend();
    GetSyncConfig().LoadManualIgnoreList();
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        currentError_ = EngineErrorRecord();
        networkError_ = EngineErrorRecord();
    }
    diskBusy_.lastValue.store(0);
    c.extraDownloadSlots.store(0);
    lastErrorTick_.store(0);
    c.lastSeenVersion = 0;
    loginRetryTick_.store(0);
}

// Compares the pushed version with the one held. Outside idle a newer version is put off, in idle
// it starts a cloud check at once, an equal one is ignored, and a lower one makes the engine leave
// the push channel for the version poll.
void CLocalStoreMgr::OnCometVersion(WPARAM value) {
    const uint32_t pushed = static_cast<uint32_t>(value);
    EngineCore& c = *core_;
    const uint32_t local = static_cast<uint32_t>(c.cloudVersion.Version());
    if (state_.load() != kStateOk) {
        EngineLog().Log(LOG_ALWAYS, u"stat=%d, getVersion skip. old=%d, new=%d\r\n", state_.load(),
                        static_cast<int>(local), static_cast<int>(pushed));
        if (local < pushed) {
            // The heart poll works in idle only, so this takes effect once the current pass is
            // over. An offset of 3700 ms and an interval of 5000 ms make it due 8.7 seconds from
            // now at the earliest.
            heartPollTick_ = (GetTickCount() + RandomOffsetMs()) | 1u;
            OnHeldVersion(pushed, u"a change was pushed");
        }
        return;
    }
    if (pushed == local) {
        EngineLog().Log(LOG_CHECKVER, u"[comet] ProComet %u, local %u\r\n", pushed, local);
        return;
    }
    EngineLog().Log(LOG_ALWAYS, u"[comet] ProComet %u, local %u\r\n", pushed, local);
    if (local < pushed) {
        c.cloudVersion.Set(pushed);
        c.account.version = static_cast<int32_t>(pushed);
        SetState(kStateCheckCloud);
        // The listing is not requested here: OnTimer does it when cometIncrInterval has passed
        // since this stamp, provided the state is still login_ok or CheckCloud.
        cometListingTick_.store(GetTickCount() | 1u);
        EngineLog().Log(LOG_ALWAYS, u"local ver:%u, server ver:%u, begin random check allnodes\r\n",
                        static_cast<uint32_t>(c.db.GetVersion()), pushed);
        return;
    }
    if (pushFlag_.load()) {
        EngineLog().Log(LOG_CHECKVER, u"[comet] ProComet failed,Change To GetVersion rand 1m59s.\r\n ");
        versionPollTick_ = (GetTickCount() + RandomOffsetMs()) | 1u;
        pushFlag_.store(0);
        GetCmdMgr().StopMiopWorker();
    }
}

void CLocalStoreMgr::OnTimerNetwork() {
    const int32_t state = state_.load();
    CmdMgr& cmd = GetCmdMgr();
    // The flag is raised by the hook installed in the constructor; the exchange reads and lowers
    // it in one step, so a loss is handled once and one reported right afterwards is not
    // overwritten.
    if (pushLost_.exchange(false)) {
        // The push channel failed: the version poll takes over until a poll answer turns
        // the channel on again.
        EngineLog().Log(LOG_CHECKVER, u"[comet] channel lost, version poll on\r\n");
        pushFlag_.store(0);
        versionPollTick_ = (GetTickCount() + RandomOffsetMs()) | 1u;
    }
    if (state >= kStateLoginOk) {
        if (pushFlag_.load())
            cmd.StartMiopWorker();
        else
            cmd.StopMiopWorker();
    }
    if (state != kStateOk) return;
    const DWORD now = GetTickCount();
    // The signed test keeps a future stamp waiting. With now at 1000 and a stamp of 3700 the
    // unsigned difference is about 4.29 billion, which would pass for an expired interval; as a
    // signed number it is -2700 and the poll waits.
    if (versionPollTick_ != 0 && versionPollInterval_ != 0 &&
        static_cast<int32_t>(now - versionPollTick_) >= 0 && now - versionPollTick_ >= versionPollInterval_) {
        // Cleared before the request, so the following ticks don't send another one. The poll
        // rests until something sets a new stamp.
        versionPollTick_ = 0;
        cmd.ReqGetVersion(0);
    }
    if (heartPollTick_ != 0 && heartPollInterval_ != 0 && static_cast<int32_t>(now - heartPollTick_) >= 0 &&
        now - heartPollTick_ >= heartPollInterval_) {
        heartPollTick_ = 0;
        cmd.ReqGetVersion(1);
    }
}

void CLocalStoreMgr::RequestAllNodesFromComet() {
    core_->nodes.ReqGetAllNodes(1);
}

bool CLocalStoreMgr::HasBlockingError() const {
    return BlockingErrorKind() != 0;
}

// A per-file error does not hold up the rest of the sync, so it counts as no blocking error,
// whatever its kind. The network record is not looked at here.
int CLocalStoreMgr::BlockingErrorKind() const {
    const EngineErrorRecord error = CurrentError();
    const bool blocks = error.kind != 0 && !error.perFile && ErrorBlocksSyncProgress(error.kind, error.code);
    return blocks ? error.kind : 0;
}

WString CLocalStoreMgr::MakeLocalPath(const WString& nodePath) {
    return core_->files.MakeLocalPath(nodePath);
}
