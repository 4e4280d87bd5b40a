// The tick's steps and the message handlers that hand their work to the engine's parts:
// the change queue and its executor, the download pump, the housekeeping, the status
// snapshot, the listings, the priority transfers and the task lists.
#include <algorithm>

#include "engine/core/engine_core.h"
#include "engine/core/local_store_mgr.h"
#include "engine/notify/status_fill.h"
#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/nettest/direct_test.h"

void CLocalStoreMgr::DrainFileEvents() {
    EngineCore& c = *core_;
    c.intake.DrainFileEvents();
    if (!inbox_.IsRescanRequested()) return;
    const int32_t state = state_.load();
    if (state != kStateMonitor && state != kStateOk) return;
    // The monitor lost events (its buffer overflowed or a watch failed): the folder is
    // compared with the database again, so no local change is missed.
    const RescanReason reason = inbox_.TakeRescanRequest();
    EngineLog().Log(LOG_ALWAYS, u"[FILEMON] rescan requested (%d)\r\n", static_cast<int>(reason));
    c.offline.RunCompareOffline();
}

void CLocalStoreMgr::RunChangeExecutorStep() {
    if (!core_->db.IsOpen()) return;
    core_->executor.RunChangeQueue();
}

void CLocalStoreMgr::CommitDbPeriodically() {
    core_->maintenance.CommitDbPeriodically(state_.load(), GetTickCount());
}

void CLocalStoreMgr::DumpTasks() {
    core_->maintenance.DumpTasks(GetTickCount());
}

void CLocalStoreMgr::SendSpeedSnapshot(bool force) {
    const DWORD now = GetTickCount();
    if (!force && !SpeedSnapshotDue(state_.load(), speedSnapshotInterval_, speedSnapshotTick_, now)) return;
    speedSnapshotTick_ = now;
    SendStatus(kNotifyProgress);
}

void CLocalStoreMgr::PumpDownloads() {
    EngineCore& c = *core_;
    c.busyDownloads = c.pump.Pump(c.downloads);
}

void CLocalStoreMgr::RequestLevelLogin() {
    GetCmdMgr().ReqLevelLogin();
}
void CLocalStoreMgr::FinishApiSpeedTest() {
    GetCmdMgr().ApiSpeedTestFinish();
}
// The connection check: proxy or not, the direct and proxy requests, the DNS-cross flag.
void CLocalStoreMgr::RunDnsCheck() {
    GetCmdMgr().DirectTest().CheckConnection();
}

void CLocalStoreMgr::ApplySelectiveSync(SelectiveSyncRequest* request) {
    const bool syncFolderSet = !GetSyncConfig().SyncPath().empty();
    const SelectiveSyncOutcome outcome = selective_.ApplyItems(
        request->items.data(), request->count, request->items.size(), syncFolderSet, state_.load());
    if (outcome.restart) RestartSync();
}

void CLocalStoreMgr::SendDirListRequest(const DirListRequest& request) {
    if (request.folderFlag)
        GetCmdMgr().ReqGetDirList(request.cloudPath);
    else
        GetCmdMgr().ReqGetNodeList(request.cloudPath);
}

void CLocalStoreMgr::RequestHttpsTest() {
    GetCmdMgr().ReqHttpsTest();
}

void CLocalStoreMgr::FastUploadPath(const WString& path) {
    core_->executor.FastUpload(path);
}

void CLocalStoreMgr::FastDownPath(const WString& path) {
    // The file asked for goes first: it is marked priority, and every other download task is
    // stopped and queued again behind it (it resumes from the part already on disk), so that
    // the pump starts nothing else until it is done. Nothing of that path waits: the other
    // downloads go on undisturbed.
    CSyncFile* wanted = core_->downloads.Prioritize(path);
    if (!wanted) return;
    EngineLog().Log(LOG_ALWAYS, u"[FastDown] %s\r\n", wanted->GetNode().path);
    PumpDownloads();
}

void CLocalStoreMgr::SendTaskLists(WPARAM value) {
    core_->taskLists.SendTaskList(static_cast<int>(value));
}
void CLocalStoreMgr::ClearFinishedTaskFigures() {
    core_->taskLists.ClearFinishedTasks();
}
void CLocalStoreMgr::ReportDbError(int param) {
    SetStopEvent();
    PostThreadMessageW(GetThreadId(), kMsgDbCorrupt, static_cast<WPARAM>(param), 0);
}

void CLocalStoreMgr::OnDbCorrupt(WPARAM kind) {
    core_->maintenance.OnDbCorrupt(kind, state_.load());
}

void CLocalStoreMgr::SwitchNodeExclusion(const WString& cloudPath, LPARAM action) {
    PackedNode* node = core_->nodes.FindNode(cloudPath);
    PackedNodeNumbers numbers = node ? node->Numbers() : PackedNodeNumbers();
    const SelectiveSyncOutcome outcome = selective_.ApplyNodeExclusion(
        cloudPath, static_cast<int32_t>(action), node ? &numbers.isShare : nullptr,
        !GetSyncConfig().SyncPath().empty(), state_.load());
    if (node && numbers.isShare != node->Numbers().isShare) node->SetNumbers(numbers);
    if (outcome.restart) RestartSync();
}

uint32_t CLocalStoreMgr::AcceptedEventCount() const {
    return core_ ? core_->intake.AcceptedCount() : 0;
}

int32_t CLocalStoreMgr::NodeShareWord(const WString& cloudPath) const {
    const PackedNode* node = core_ ? core_->nodes.FindNode(cloudPath) : nullptr;
    return node ? static_cast<int32_t>(node->Numbers().isShare) : -1;
}

void CLocalStoreMgr::StartMonitor(const WString& folder, const WString& excludedPrefix) {
    if (filemon_.IsRunning(folder)) return;
    filemon_.StartMonitor(folder, excludedPrefix);
}

void CLocalStoreMgr::StopMonitor() {
    filemon_.StopMonitor();
}

void CLocalStoreMgr::ReleaseTaskLists() {
    if (!core_) return;
    EngineCore& c = *core_;
    c.DropTransfersAndChanges();
    if (c.db.IsOpen()) {
        if (c.db.InTransaction()) c.db.CommitTransaction();
        c.db.Close();
    }
}

namespace {
constexpr uint32_t kFirstRetryMs = 10000;
constexpr uint32_t kLastRetryMs = 300000;
constexpr uint32_t kHeldProbeMs = 5000;
}  // namespace

void CLocalStoreMgr::ArmFailureRetry() {
    EngineCore& c = *core_;
    c.retryDelay = c.retryDelay == 0 ? kFirstRetryMs : std::min(c.retryDelay * 2, kLastRetryMs);
    // Not "| 1": an even tick made one after the tick itself, so the check was due at once.
    const DWORD now = GetTickCount();
    c.retryTick = now ? now : 1u;
    EngineLog().Log(LOG_ALWAYS, u"[retry] check again in %u s\r\n", c.retryDelay / 1000);
}

// The check of a held engine waits for its schedule, which grows to minutes; the service
// coming back or changing ends the wait sooner. The engine's idle polls and the push channel
// do not run meanwhile, so the service is asked for its version every few seconds.
void CLocalStoreMgr::ProbeWhileHeld() {
    EngineCore& c = *core_;
    EngineCore::HeldProbe& probe = c.heldProbe;
    const int32_t state = state_.load();
    if (c.retryTick == 0 || (state != kStateMonitor && state != kStateCheckCloud)) {
        probe = EngineCore::HeldProbe();
        return;
    }
    const DWORD now = GetTickCount();
    if (probe.sentTick != 0 && now - probe.sentTick < kHeldProbeMs) return;
    if (probe.sentTick != 0 && !probe.answered) probe.failed = true;
    probe.sentTick = now | 1u;
    probe.answered = false;
    GetCmdMgr().ReqGetVersion(0);
}

void CLocalStoreMgr::OnHeldVersion(uint32_t version, const char16_t* how) {
    EngineCore& c = *core_;
    if (c.retryTick == 0) return;
    EngineCore::HeldProbe& probe = c.heldProbe;
    probe.answered = true;
    const char16_t* why = nullptr;
    if (version > std::max(static_cast<uint32_t>(c.cloudVersion.Version()), c.resumedAtVersion)) {
        // Once per version: a listing that keeps failing waits for its schedule again.
        c.resumedAtVersion = version;
        why = how;
    } else if (probe.failed) {
        probe.failed = false;
        why = u"the service answers again";
    }
    if (!why) return;
    EngineLog().Log(LOG_ALWAYS, u"[retry] checking again now: %s (version %u)\r\n", why, version);
    // Due at once: the next tick carries it out under the usual conditions.
    const DWORD due = GetTickCount() - c.retryDelay;
    c.retryTick = due ? due : 1u;
}

void CLocalStoreMgr::SetStatLimit(bool upload, int32_t kbps) {
    if (!core_) return;
    if (upload)
        core_->stats.SetUploadLimit(kbps);
    else
        core_->stats.SetDownloadLimit(kbps);
}

void CLocalStoreMgr::RetryFailedPass() {
    EngineCore& c = *core_;
    ProbeWhileHeld();
    const int32_t state = state_.load();
    // An error that is not about one file (space full, the service unreachable) keeps the
    // engine from idle, and so from the version checks. Once the work it stopped is over,
    // the error is checked again on the same growing schedule instead of holding the
    // engine in monitoring until a restart.
    const bool held = state == kStateMonitor && HasBlockingError();
    if (held && c.retryTick == 0) {
        c.failuresSeen = c.transferErrors.download.load() + c.transferErrors.upload.load();
        ArmFailureRetry();
    }
    if (c.retryTick == 0 || (state != kStateOk && state != kStateCheckCloud && !held)) return;
    if (GetTickCount() - c.retryTick < c.retryDelay) return;
    // A listing in flight or downloads still running: their end decides.
    if (state == kStateCheckCloud && !c.downloads.empty()) return;
    if (held && (!c.downloads.empty() || !c.uploads.empty())) return;
    if (held && !c.changes.empty()) {
        // Changes still wait their turn: they go on once the error is out of their way, and
        // a refusal brings it back.
        c.retryTick = 0;
        EngineLog().Log(LOG_ALWAYS, u"[retry] the error held the queue: going on with it\r\n");
        ClearErrors();
        return;
    }
    c.retryTick = 0;
    EngineLog().Log(LOG_ALWAYS, u"[retry] the last pass left failures: listing and comparing again\r\n");
    ClearErrors();
    c.nodes.ForgetSyncPoint();
    if (state != kStateCheckCloud) SetState(kStateCheckCloud);
    c.nodes.ReqGetAllNodes(0);
}
