// The engine's steps whose work lives in the state machine, the change queue and its
// executor, the transfers and task lists, the database maintenance, the node storage, the
// selective sync, the directory monitor and the network tests. The message loop and the
// tick call them here; each part fills its step as it joins the engine.
#include "engine/core/local_store_mgr.h"
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"

void CLocalStoreMgr::ResetEngine() {
    state_.store(kStateWaitLogin);
    previousState_.store(kStateWaitLogin);
    loggedOut_.store(1);
    loginRetryTick_.store(0);
    cometListingTick_.store(0);
    levelLoginDelay_.store(0);
    levelLoginStart_.store(0);
}

void CLocalStoreMgr::ProcUserRequest(int32_t type) {
    EngineLog().Log(LOG_DEBUG, u"[UserRequest] type=%d state=%d", type, state_.load());
    SetPublicStateFromRequest(type);
}

// The states a request leaves the engine in before the state machine's own entry work.
void CLocalStoreMgr::SetPublicStateFromRequest(int32_t type) {
    switch (type) {
        case kRequestLogin: loggedOut_.store(0); break;
        case kRequestLogout:
            previousState_.store(state_.load());
            state_.store(kStateWaitLogin);
            loggedOut_.store(1);
            break;
        case kRequestStop:
            previousState_.store(state_.load());
            state_.store(kStateStop);
            break;
        default: break;
    }
}

void CLocalStoreMgr::DrainFileEvents() {}
void CLocalStoreMgr::RunChangeExecutorStep() {}
void CLocalStoreMgr::OnTimerNetwork() {}
void CLocalStoreMgr::RequestLogin() {}
void CLocalStoreMgr::CommitDbPeriodically() {}
void CLocalStoreMgr::DumpTasks() {}
void CLocalStoreMgr::SendSpeedSnapshot() {}
void CLocalStoreMgr::RequestAllNodesFromComet() {}
void CLocalStoreMgr::RequestLevelLogin() {}
void CLocalStoreMgr::FinishApiSpeedTest() {}
void CLocalStoreMgr::RunDnsCheck() {}
void CLocalStoreMgr::ApplySelectiveSync(SelectiveSyncRequest* request) {
    const bool syncFolderSet = !GetSyncConfig().SyncPath().empty();
    const SelectiveSyncOutcome outcome =
        selective_.ApplyItems(request->items.data(), request->count, request->items.size(), syncFolderSet, state_.load());
    if (outcome.restart) RestartSync();
}
void CLocalStoreMgr::SendDirListRequest(const DirListRequest&) {}
void CLocalStoreMgr::RequestHttpsTest() {}
void CLocalStoreMgr::FastUploadPath(const WString&) {}
void CLocalStoreMgr::FastDownPath(const WString&) {}
void CLocalStoreMgr::SendTaskLists(WPARAM) {}
void CLocalStoreMgr::ClearFinishedTaskFigures() {}
void CLocalStoreMgr::OnDbCorrupt(WPARAM) {}
void CLocalStoreMgr::OnCometVersion(WPARAM) {}
void CLocalStoreMgr::SwitchNodeExclusion(const WString&, LPARAM) {}
void CLocalStoreMgr::StartMonitor(const WString& folder, const WString& excludedPrefix) {
    if (filemon_.IsRunning(folder)) return;
    filemon_.StartMonitor(folder, excludedPrefix);
}

void CLocalStoreMgr::StopMonitor() { filemon_.StopMonitor(); }
void CLocalStoreMgr::MarkMetaRefused(uint32_t, CmdContext*) {}
void CLocalStoreMgr::ReleaseTaskLists() {}
void CLocalStoreMgr::RestartSync() {}
