/*
 * Wires the sync engine's parts together and answers the questions they ask of one another, mostly
 * by passing each call on to the part or to the store manager that owns the answer. A cloud
 * listing enters through NodesHost, which resets the status cache and download list, runs the
 * compare and thereby queues downloads; local changes reach the executor, which starts uploads
 * through ExecutorHost. Both kinds of task end in OnTransferFinished, where the completion takes
 * them off their list and deletes them. The upload list, account record and state are shared by
 * these hosts without locking here, so a task must leave its list before it is deleted. The state
 * also steers control: a cloud check leads on to the offline check only from kStateCheckCloud.
 */
#include "engine/core/engine_core.h"

#include "engine/core/local_store_mgr.h"
#include "engine/core/thread_messages.h"
#include "engine/notify/payloads.h"
#include "engine/records/tips.h"
#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/process/process_helpers.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/upload_task.h"

namespace {

// The settings are copied by value, so a later change in the configuration reaches the executor
// only through another SetSettings call.
ChangeExecutorSettings ExecutorSettingsFromConfig() {
    const SyncTuning& t = GetSyncConfig().tuning;
    ChangeExecutorSettings s;
    s.executeDelay = static_cast<uint32_t>(t.changeExecuteDelay);
    s.executeDelayMin = static_cast<uint32_t>(t.changeExecuteDelayMin);
    s.executeDelayMinCount = static_cast<uint32_t>(t.changeExecuteDelayMinCount);
    s.maxUploadReq = static_cast<uint32_t>(t.maxUploadReq);
    s.maxUploadIoMb = static_cast<uint32_t>(t.maxUploadIoMb);
    s.speedLimitUp = static_cast<uint32_t>(GetSyncConfig().uploadLimit.load());
    s.diskBusySpeedMb = static_cast<uint32_t>(t.diskBusySpeedMb);
    s.calcSpaceInterval = static_cast<uint32_t>(t.calcSpaceInterval);
    s.tempList = t.tempList;
    return s;
}

bool IgnoredExtension(const WString& path) {
    return LocalFiles::IsIgnoredExtension(path, GetSyncConfig().ManualIgnoreList());
}

}  // namespace

// The parts hold references to one another, and the language builds them in the order the class
// declares them, not in the order of this list. Some arguments are already calls on other parts:
// offline.Lists() needs offline built before compare, and compare.Tips() needs compare built
// before completion and pump. Moving a member in the class can therefore break construction.
EngineCore::EngineCore(CLocalStoreMgr& e)
    : engine(e),
      executorHost(e),
      cloudRequests(GetCmdMgr()),
      listingRequests(GetCmdMgr()),
      nodesHost(e),
      db(&EngineLog()),
      intake(changes, e.inbox_, e.statusCache_, &EngineLog(), this, &e.selective_, &e),
      stats(this),
      conflicts(files, db, e.FileErrors(), stats),
      taskLists(&EngineLog(), this, &e),
      transferEnv({e, e, e.FileErrors(), downloads, uploads, uploadSpeed, taskLists, conflicts, db, flusher}),
      offline(db, e.statusCache_, changes, intake, e.selective_, &EngineLog(), this, &e),
      compareSettings(GetSyncConfig()),
      compare(*this, compareSettings, account, files, e, e.FileErrors(), db, e.statusCache_, conflicts,
              e.selective_, offline.Lists(), offline, &EngineLog()),
      executor(changes, intake, e.statusCache_, executorHost, cloudRequests, *this, compare, account, e, e,
               {downloads, uploads, e.inbox_, transferErrors, checkOfflineTick, e.diskBusy_}, e.FileErrors(),
               e.selective_, &EngineLog()),
      completion(*this, e, e.FileErrors(), changes, db, e.statusCache_, cloudVersion, compare.Tips(),
                 transferErrors, &stats, &EngineLog()),
      replies(*this, e.FileErrors(), e.selective_, changes, e.inbox_, db, e.statusCache_, cloudVersion,
              &EngineLog()),
      pump(files, conflicts,
           {GetSyncConfig().tuning.maxDownloadReq, extraDownloadSlots, stats, taskLists, db, e.statusCache_,
            compare.Tips().downloadedCount, uploads, busyDownloads},
           *this, e, e.FileErrors()),
      nodes(nodesHost, listingRequests, account, e, &EngineLog()),
      maintenanceSettings(GetSyncConfig()),
      maintenance({db, maintenanceSettings, e, e, changes, downloads, uploads, &stats, &EngineLog()}) {
    CLocalStoreMgr* self = &e;
    intake.SetOsVersion(GetSyncConfig().osMajorVersion.load(), GetSyncConfig().osBuild.load());
    e.statusCache_.SetHost(this);

    // Of local names that differ only in case, the synced spelling stays synced.
    SetScanSpellingPreference([this](const WString& nodePath) {
        CloudNode row;
        // The comparison is exact. With a row for "\Docs\A.txt", asking about "\Docs\a.txt" gives
        // false, so only the spelling the row holds is preferred.
        return GetDbEntry(nodePath, &row) && row.path == nodePath;
    });
    const CSyncConfig& cfg = GetSyncConfig();
    stats.SetUploadLimit(cfg.uploadLimit.load());
    stats.SetDownloadLimit(cfg.downloadLimit.load());
    db.SetErrorSink([self](int param) { self->ReportDbError(param); });
    files.SetStopCheck([self] { return self->IsStopEvent(); });
    // A flush that ended wakes the engine thread, which then places the file.
    flusher.SetWake([] { PostThreadMessageW(GetCmdMgr().EngineThreadId(), kMsgFilesFlushed, 0, 0); });
    executor.SetSettings(ExecutorSettingsFromConfig());
    nodes.SetPageSize(GetSyncConfig().tuning.getAllNodesPage);
}

EngineCore::~EngineCore() {
    // The preference captures this, so it is withdrawn before the object goes. The tasks were
    // built with this engine and transferEnv; dropping them in the destructor body deletes them
    // while all members still exist.
    SetScanSpellingPreference({});
    DropTransfersAndChanges();
}

// False while the database is closed or has no such entry; row is then left untouched. Callers
// that only need to know whether the entry exists may pass null.
bool EngineCore::GetDbEntry(const WString& nodePath, CloudNode* row) {
    CloudNode node;
    if (!db.IsOpen() || !db.GetEntry(nodePath, node)) return false;
    if (row) *row = node;
    return true;
}

void EngineCore::ForgetAccount() {
    account = UserDetailRecord();
    accountLoaded = false;
    // Versions are the account's: another one counts from its own.
    heldProbe = HeldProbe();
    resumedAtVersion = 0;
}

// Settles the downloads that were noted through NotePlacement before the engine stopped. A row is
// written only when the local file proves to be the noted version, since the note alone does not
// tell whether the file reached its path.
void EngineCore::RecoverPlacements() {
    if (!db.IsOpen()) return;
    const std::vector<CloudNode> placed = db.TakePlacements();
    for (const CloudNode& node : placed) {
        const WString localPath = files.MakeLocalPath(node.path);
        LocalFileInfo info;
        // The cheap tests run first and in this order: info holds figures of the file only once
        // GetLocalFileInfo has succeeded.
        bool same = !localPath.empty() && node.type != 1 &&
                    GetLocalFileInfo(AddLongPathPrefix(localPath), info) && !info.isDirectory &&
                    info.size == static_cast<uint64_t>(node.size) &&
                    files.TimesEqual(info.lastWriteTime, node.mtime);
        // Equal size and time do not prove equal content. ResolveDownloadConflict accepts a file
        // that matches its row in size and time without hashing it, so a row written for other
        // content would let a download replace that content with no conflict copy. An empty file
        // has nothing to hash, and a hash that could not be taken counts as a mismatch.
        if (same && node.size != 0) {
            const WString hash = files.ComputeFileHash(localPath);
            same = !hash.empty() && EqualsNoCase(hash, node.fileHash);
        }
        if (same) {
            db.SaveEntry(node);
            EngineLog().Log(LOG_ALWAYS, u"[db] download placed before the stop, row written: %s\r\n",
                            node.path);
        } else {
            // The row stays as it was, so the database does not claim a version that is not at the
            // local path.
            EngineLog().Log(LOG_ALWAYS, u"[db] download not placed before the stop: %s\r\n", node.path);
        }
    }
    if (!placed.empty()) db.Checkpoint();
}

// ---- The parts' questions ---------------------------------------------------------------

const char16_t* EngineCore::StateName(int state) {
    return CLocalStoreMgr::StateName(state);
}
int EngineCore::MarkTreeIgnored(const WString& localPath) {
    return replies.MarkTreeIgnored(localPath);
}
void EngineCore::DropFileRecordsUnder(const WString& nodePath) {
    replies.DropFileRecordsUnder(nodePath);
}
bool EngineCore::IsIgnoredExtension(const WString& path) {
    return IgnoredExtension(path);
}
void EngineCore::CancelDownloadsUnder(const WString& localPath) {
    downloads.CancelUnder(localPath);
}
// The id is the one StartUpload returned. The task leaves the list before it is deleted, and the
// loop ends there because the erased iterator may not be advanced. An unknown id changes nothing,
// and the completion is not told of the cancelled task.
void EngineCore::CancelUploadTask(uint32_t requestId) {
    for (auto it = uploads.begin(); it != uploads.end(); ++it) {
        if ((*it)->GetTodoSeq() != requestId) continue;
        CSyncFile* task = *it;
        uploads.erase(it);
        delete task;
        return;
    }
}
// Also false when no upload runs for the path, so false does not mean that there is something to
// pause.
bool EngineCore::UploadCannotPause(const WString& nodePath) {
    for (CSyncFile* task : uploads)
        if (EqualsNoCase(task->GetNode().path, nodePath) && !task->CanPause()) return true;
    return false;
}
void EngineCore::AddTaskToList(const TaskItem& entry, int type) {
    taskLists.AddTaskToList(entry, type);
}

WString EngineCore::MakeLocalPath(const WString& nodePath) {
    return engine.MakeLocalPath(nodePath);
}
// Nothing is started here: the item's event time is set kRetryDelayMs ahead of now. The tick count
// has 32 bits and wraps after about 49.7 days, so the sum can come out smaller than the current
// tick.
void EngineCore::PostponeItem(ChangeItem& item) {
    item.eventTime = GetTickCount() + ChangeExecutor::kRetryDelayMs;
}
void EngineCore::RunTimerTick() {
    engine.OnTimer();
}
void EngineCore::SendLocalTipsNotice(const LOCAL_TIPS& tips) {
    engine.NotifyUI(kNotifyLocalTips, sizeof(tips), const_cast<LOCAL_TIPS*>(&tips));
}

// The kind is asked of the task itself, so the pointer must still be alive even when the task has
// already left its list. False tells the completion that someone else took the task off first.
bool EngineCore::TakeRunningTask(CSyncFile* task) {
    if (task->IsDownload()) return downloads.TakeRunning(task);
    auto it = std::find(uploads.begin(), uploads.end(), task);
    if (it == uploads.end()) return false;
    uploads.erase(it);
    return true;
}
// This can run while the task's own DoSync is still on the call stack, because a task reports its
// end from there. A task must not touch its members once OnTransferFinished has returned.
void EngineCore::ReleaseTask(CSyncFile* task) {
    delete task;
}
int EngineCore::ResolveDownloadConflict(const WString& localPath, const CloudNode& node) {
    return conflicts.ResolveDownloadConflict(localPath, node);
}
void EngineCore::NotifyUI(int32_t code, const WString& text) {
    engine.NotifyText(code, text);
}
void EngineCore::PumpDownloads() {
    engine.PumpDownloads();
}
bool EngineCore::PromoteMobileDue() {
    return false;
}
WString EngineCore::PromptExtensions() {
    return GetSyncConfig().tuning.promptList;
}
void EngineCore::MarkPromoteMobileShown() {
    GetSyncConfig().promoteMobile.store(1);
    GetSyncConfig().SetGlobalInt(u"promote_mobile", 1);
}

void EngineCore::NotifyFileTooBig(const WString& localPath, int64_t size) {
    FILEBIG_TIPS tips = BuildFileTooBigTips(localPath, size, account.maxFileSize);
    engine.NotifyUI(kNotifyFileTooBig, sizeof(tips), &tips);
}
int EngineCore::BackupConflict(const WString& localPath, const std::string& reason) {
    return conflicts.BackupConflict(localPath, reason);
}
void EngineCore::SendSpeedSnapshot() {
    engine.SendSpeedSnapshot();
}
std::vector<WString> EngineCore::DownloadPaths() {
    return downloads.LocalPaths();
}

bool EngineCore::NotifyExplorerEnabled() {
    return GetSyncConfig().IsNotifyExplorerEnabled();
}
void EngineCore::AddErrorTask(const WString& path) {
    taskLists.AddErrorTask(path);
}

int EngineCore::SendStat(const Json::Value& record, int sendFlag) {
    return GetCmdMgr().SendStat(record, sendFlag);
}
StatHeaderInfo EngineCore::StatHeader() {
    return StatHeaderFromConfig(GetSyncConfig());
}
void EngineCore::SetUploadSpeedFigure(int32_t kbps) {
    taskLists.SetLastUploadSpeed(kbps);
}

void EngineCore::SendSnapshot(const SyncDetailSnapshot& snapshot) {
    engine.NotifyUI(kNotifyTaskLists, sizeof(snapshot), const_cast<SyncDetailSnapshot*>(&snapshot));
}
// A stored 0 cannot be told from the default: after StoreFigure(key, 0), ReadFigure(key, 5)
// returns 5.
int64_t EngineCore::ReadFigure(const WString& key, int64_t def) {
    const int64_t v = GetSyncConfig().GetAccountInt64(key);
    return v ? v : def;
}
void EngineCore::StoreFigure(const WString& key, int64_t value) {
    GetSyncConfig().SetAccountInt64(key, value);
}

// Only the node is moved out of the queue entry, so its local path is still valid in the same
// argument list. The caller receives a plain pointer and with it the duty to see the task deleted.
CSyncFile* EngineCore::MakeDownloadTask(QueuedDownload&& download) {
    return new CSyncDownloadFile(*this, transferEnv, blocks, std::move(download.node), files.GetSyncRoot(),
                                 download.localPath, true);
}

// The transfers are dropped without passing through the completion, so they leave no statistics,
// rows or error reports. Between the loop and clear() the upload list holds deleted pointers;
// nothing that reads it may come in between.
void EngineCore::DropTransfersAndChanges() {
    downloads.Clear();
    for (CSyncFile* task : uploads) delete task;
    uploads.clear();
    changes.Clear();
}

// ---- ExecutorHost --------------------------------------------------------------------------

void ExecutorHost::RunOfflineCompare() {
    // The cloud's deletions are applied first, so the local scan works on the tree as it is after
    // them. The skipped names come last because they are read from the report of that scan.
    EngineCore& c = *e_.core_;
    c.compare.ApplyCloudDeletions(c.cloudVersion.Version());
    c.offline.RunCompareOffline();
    TellSkippedNames();
}

// The names left out by the scan are more than a log line: the user sees which files stay
// here unsynced, and why.
void ExecutorHost::TellSkippedNames() {
    EngineCore& c = *e_.core_;
    std::vector<EngineCore::NamedItem> items;
    // Symbolic links are left out without a message. For the others the full path is the key, so
    // two files of the same name in different folders are both told, though the user sees just the
    // file name.
    for (const LocalScanIgnored& item : c.offline.LastScanReport().ignored)
        if (item.reason != LocalScanSkip::SymbolicLink)
            items.emplace_back(item.localPath, Util::GetFileName(item.localPath));
    if (const int told =
            c.TellNamesOnce(c.skippedNamesTold, items, u"以下文件的名称不能同步到云盘，已留在本地，未同步："))
        EngineLog().Log(LOG_ALWAYS, u"[CompareOffline] %d names left out, told the user\r\n", told);
}

// Tells the names that are not yet in told and adds them to it, so repeated scans do not repeat
// the message. Returns how many were new; with 0 no message is sent.
int EngineCore::TellNamesOnce(std::set<WString>& told, const std::vector<NamedItem>& items,
                              const WString& lead) {
    constexpr int kListed = 5;
    WString names;
    int fresh = 0;
    for (const auto& [path, shown] : items) {
        WString key = path;
        // Only the letters A to Z are folded for the key. Paths that differ in the case of other
        // letters count as different items.
        for (auto& ch : key)
            if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
        if (!told.insert(key).second) continue;
        // The counter goes on past the listed names, so the closing line gives the total and not
        // the remainder: 7 new names show 5 of them followed by the figure 7.
        if (fresh++ < kListed) names += u"\r\n" + shown;
    }
    if (fresh == 0) return 0;
    WString text = lead + names;
    if (fresh > kListed) text += FormatW(u"\r\n等 %d 个文件", fresh);
    engine.NotifyText(kNotifyMessage, text);
    return fresh;
}

void ExecutorHost::RunIdleWork(bool first) {
    EngineCore& c = *e_.core_;
    if (first) e_.NotifyUI(kNotifyRefreshingViews, 0, nullptr);
    c.replies.SendLocalTips(c.compare.Tips());
    c.taskLists.Uploads().Clear();
    c.taskLists.Downloads().Clear();
    c.blocks.Reset();
    // A folder taken back into syncing is protected from offline deletion only until its
    // content has come down; from this idle on, a file deleted under it is a deletion again.
    e_.selective_.ClearProtected();
    CSyncConfig& cfg = GetSyncConfig();
    // The mark is written only while it is still 0, which spares a settings write on later idle
    // runs.
    if (cfg.GetAccountInt(u"last_sync_ok", 0) == 0) cfg.SetAccountInt(u"last_sync_ok", 1);
    e_.NotifyUI(kNotifySyncFinished, 0, nullptr);
    c.taskLists.SaveHistory();
}

void ExecutorHost::CheckCloudOnce() {
    EngineCore& c = *e_.core_;
    if (!c.cloudVersion.TakeRecheck()) return;
    // A check like any other: what it finds (cloud deletions too) is applied in this pass,
    // through the offline check, not left for some later listing.
    e_.SetState(kStateCheckCloud);
    // The state must be set before the request. EnterCheckOffline and the deletion branch of
    // NodesHost::SetState act only from kStateCheckCloud; in another state the check's findings
    // would not lead on to the offline check.
    c.nodes.ReqGetAllNodes(0);
}

// Drives the idle uploads one step and removes those whose local file has failed. Returns the node
// paths of the removed tasks, since the tasks themselves are gone by then.
std::vector<WString> ExecutorHost::CheckUploadTasks() {
    EngineCore& c = *e_.core_;
    std::vector<WString> dropped;
    bool anyPriority = false;
    // Settled once for the whole pass. With a priority task A and an ordinary task B only A is
    // driven, and B waits for a later call even if A ends during this one; B is still checked for
    // a local file error.
    for (CSyncFile* task : c.uploads) anyPriority = anyPriority || task->IsPriority();
    // DoSync can end a task, which erases it from the upload list and would break an iterator over
    // that list. The pass therefore walks a copy of the pointers.
    std::vector<CSyncFile*> snapshot(c.uploads.begin(), c.uploads.end());
    for (CSyncFile* task : snapshot) {
        auto* upload = static_cast<CSyncUploadFile*>(task);
        // A pointer in the copy may belong to a task that an earlier step deleted. It is compared
        // by value against the live list before anything is read through it.
        if (std::find(c.uploads.begin(), c.uploads.end(), task) == c.uploads.end()) continue;
        if (task->IsIdle() && !task->IsFinished() && (!anyPriority || task->IsPriority())) upload->DoSync();
        // DoSync may have finished (and deleted) the task.
        if (std::find(c.uploads.begin(), c.uploads.end(), task) == c.uploads.end()) continue;
        if (upload->HasLocalFileError()) {
            EngineLog().Log(LOG_ALWAYS, u"[upload][%u] Del DirtyTask", upload->LogNumber());
            c.uploads.remove(task);
            // The path is taken before the delete, as it lives in the task.
            dropped.push_back(task->GetNode().path);
            delete task;
        }
    }
    return dropped;
}

void ExecutorHost::Notify(int id, const WString& text) {
    if (id == 113) {
        // The too-big tip carries the file's size and the limit, as the offline compare's does.
        LocalFileInfo info;
        // For this id the text is the local path. A file that can no longer be read is still told,
        // with size 0.
        const int64_t size = GetLocalFileInfo(text, info) ? static_cast<int64_t>(info.size) : 0;
        FILEBIG_TIPS tips = BuildFileTooBigTips(text, size, e_.core_->account.maxFileSize);
        e_.NotifyUI(kNotifyFileTooBig, sizeof(tips), &tips);
        return;
    }
    e_.NotifyText(id, text);
}
bool ExecutorHost::FirstDeleteTipsShown() {
    return GetSyncConfig().firstDeleteTipShown.load() != 0;
}
void ExecutorHost::SetFirstDeleteTipsShown(const WString& nodePath) {
    CSyncConfig& cfg = GetSyncConfig();
    // The flag in memory is set first and is the one FirstDeleteTipsShown reads, so the tip is not
    // repeated in this run even when storing the setting fails.
    cfg.firstDeleteTipShown.store(1);
    if (!cfg.SetAccountInt(u"first_delete_tips", 1))
        EngineLog().Log(LOG_ALWAYS, u"[Tips] first_delete_tips not stored in the account settings");
    LOCAL_TIPS tips;
    tips.deletedCount = 1;
    // The tip shows the last part of the path: "\Docs\a.txt" has its last backslash at 5 and gives
    // "a.txt". A path without a backslash is taken whole.
    tips.path =
        nodePath.substr(nodePath.find_last_of(u'\\') == WString::npos ? 0 : nodePath.find_last_of(u'\\') + 1);
    e_.NotifyUI(kNotifyFirstLocalDelete, sizeof(tips), &tips);
}

// ---- CmdMgrRequests ------------------------------------------------------------------------

uint32_t CmdMgrRequests::ReqCreateDir(const CloudNode& node) {
    return cmd_.ReqCreateDir(node.path, node.ctime, node.mtime, node.attribute);
}
uint32_t CmdMgrRequests::ReqDelete(const WString& nodePath, int folder) {
    return cmd_.ReqDelete(nodePath, folder != 0);
}
uint32_t CmdMgrRequests::ReqRename(const WString& oldPath, const WString& newName, int folder) {
    return cmd_.ReqRename(oldPath, newName, folder != 0);
}
uint32_t CmdMgrRequests::ReqMove(const WString& nodePath, const WString& destFolder, int folder) {
    return cmd_.ReqMove(nodePath, destFolder, folder != 0);
}
uint32_t CmdMgrRequests::ReqSpaceDetail() {
    return cmd_.ReqUserDetail(true);
}

// ---- CmdMgrListings ------------------------------------------------------------------------

bool CmdMgrListings::ReqGetBgsp() {
    // The listings need only know whether the request was made: 0 from the command manager becomes
    // false, other values true, and the value itself is not kept.
    return cmd_.ReqGetBgsp() != 0;
}
bool CmdMgrListings::ReqGetGlobalNodes(const WString& bgsp, const WString& gsp, const WString& spnid,
                                       uint32_t count) {
    return cmd_.ReqGetGlobalNodes(bgsp, gsp, spnid, count) != 0;
}
bool CmdMgrListings::ReqGetIncrGlobal(const WString& gsp, const WString& spnid, uint32_t count,
                                      uint32_t fromComet, int32_t userVersion) {
    // The signed version is passed on as unsigned, so -1 would go out as 4294967295.
    return cmd_.ReqGetIncrGlobal(gsp, spnid, count, fromComet != 0, static_cast<uint32_t>(userVersion)) != 0;
}

// ---- ExecutorHost (upload tasks) -----------------------------------------------------------

uint32_t ExecutorHost::StartUpload(const CloudNode& node, const WString& localPath, bool priority) {
    EngineCore& c = *e_.core_;
    // The upload list owns the task from push_back on. It is only listed here; CheckUploadTasks
    // drives it with DoSync, and CancelUploadTask finds it by the id returned.
    auto* task = new CSyncUploadFile(c, c.transferEnv, node, localPath);
    const uint32_t id = GetCmdMgr().NextSequence();
    task->SetTodoSeq(id);
    task->SetPriority(priority);
    c.uploads.push_back(task);
    return id;
}

// Marks the path's uploads in a first pass, so that the second pass does not remove them. A paused
// upload is not suspended: its task is deleted, and the returned paths are all that is left for
// starting it again. Tasks that already have priority or cannot pause stay.
std::vector<WString> ExecutorHost::PrioritizeUpload(const WString& nodePath, bool pauseOthers) {
    EngineCore& c = *e_.core_;
    std::vector<WString> paused;
    for (CSyncFile* task : c.uploads)
        if (EqualsNoCase(task->GetNode().path, nodePath)) task->SetPriority(true);
    if (!pauseOthers) return paused;
    for (auto it = c.uploads.begin(); it != c.uploads.end();) {
        CSyncFile* task = *it;
        if (!task->IsPriority() && task->CanPause()) {
            paused.push_back(task->GetNode().path);
            // erase returns the next valid position, so the loop advances only in the other
            // branch.
            it = c.uploads.erase(it);
            delete task;
        } else {
            ++it;
        }
    }
    return paused;
}

// ---- the download pump's questions --------------------------------------------------------

bool EngineCore::IsRunning() {
    return engine.IsRunning();
}
void EngineCore::SendSpeedSnapshotIfDue() {
    engine.SendSpeedSnapshot();
}
void EngineCore::StartDownload(CSyncFile* task) {
    // The cast is unchecked and relies on the task being one that MakeDownloadTask built.
    static_cast<CSyncDownloadFile*>(task)->Start();
}
bool EngineCore::HasCurrentError() {
    return engine.HasBlockingError();
}
void EngineCore::EnterCheckOffline() {
    // Later pump runs (after a download the user asked for, say) leave the monitoring states
    // alone.
    if (engine.State() != kStateCheckCloud) return;
    // Set ahead of the state, so the offline check never stands with the tick of an earlier one.
    // The executor was handed this same field at construction.
    checkOfflineTick = GetTickCount();
    engine.SetState(kStateCheckOffline);
}

// ---- NodesHost -----------------------------------------------------------------------------

void NodesHost::ReportError(const ErrorReport& report) {
    // Besides the report, a failed listing arms the engine's retry.
    e_.ReportError(report);
    e_.ArmFailureRetry();
}
void NodesHost::AddStatSample(int32_t kind, int32_t code, int32_t state) {
    e_.core_->stats.AddErrorSample(kind, code, state, nullptr);
}
void NodesHost::SetState(int32_t state) {
    // A listing that brought nothing new ends the check; transfers or changes that are
    // still under way keep the engine monitoring until they are done.
    EngineCore& c = *e_.core_;
    if (state == kStateOk && e_.State() == kStateCheckCloud && c.compare.DeletionsPending()) {
        // An earlier compare of this pass found cloud deletions that are not applied yet:
        // the offline check applies them now.
        c.checkOfflineTick = GetTickCount();
        state = kStateCheckOffline;
    }
    // The state is tested again after the branch above: once it has become kStateCheckOffline this
    // test fails, so pending cloud deletions win over running transfers. States other than
    // kStateOk pass through both tests unchanged.
    if (state == kStateOk && (!c.downloads.empty() || !c.uploads.empty() || !c.changes.empty()))
        state = kStateMonitor;
    e_.SetState(state);
}
void NodesHost::ApplySelectiveSync(std::vector<EngineSelectiveItem> items) {
    const bool folderSet = !GetSyncConfig().SyncPath().empty();
    e_.selective_.ApplyItems(items.data(), static_cast<int32_t>(items.size()), items.size(), folderSet,
                             e_.State());
}
// The compare queues its downloads anew, so those left from an earlier listing are dropped first.
// Uploads and pending local changes are not touched.
void NodesHost::PrepareCompare() {
    EngineCore& c = *e_.core_;
    e_.statusCache_.Clear();
    c.downloads.Clear();
    c.taskLists.Downloads().Clear();
    c.taskLists.Errors().Clear();
}
void NodesHost::CompareCloud(CloudPathList& list) {
    std::vector<PackedNode> packed;
    packed.reserve(list.nodes.size());
    for (const CloudNode& n : list.nodes) packed.emplace_back(n);
    list.nodes.clear();
    // The unpacked nodes are released before the compare starts, so that a large listing is not
    // held in memory twice while it runs.
    list.nodes.shrink_to_fit();
    std::vector<const PackedNode*> nodes;
    nodes.reserve(packed.size());
    // The pointers are taken only after packed is complete, since growing a vector moves its
    // elements. They are valid until this method returns, so the compare must not keep them.
    for (const PackedNode& n : packed) nodes.push_back(&n);
    CompareNodes(std::move(nodes), list.orphanSeen, list.refusedNames);
}
void NodesHost::CompareCloudTree(CloudPathRefs& refs) {
    // The pointers are moved out of refs, but the nodes belong to someone else and must stay alive
    // and in place for the whole call.
    CompareNodes(std::move(refs.nodes), refs.orphanSeen, refs.refusedNames);
}
void NodesHost::CompareNodes(std::vector<const PackedNode*> nodes, bool incomplete,
                             const std::vector<WString>& refusedNames) {
    EngineCore& c = *e_.core_;
    c.compareDone = true;
    c.compare.CompareCloud(std::move(nodes), incomplete);
    // What the service holds under a name this computer cannot (or must not) use stays
    // there; the user sees which items, not only the engine log.
    std::vector<EngineCore::NamedItem> items;
    // The full cloud path serves both as key and as shown text, because there is no local file
    // through which the user could find the item.
    for (const WString& path : refusedNames) items.emplace_back(path, path);
    if (const int told = c.TellNamesOnce(c.refusedNamesTold, items,
                                         u"以下云端文件的名称不能在本机使用，留在云端，未下载："))
        EngineLog().Log(LOG_ALWAYS, u"[CompareCloud] %d cloud names left out, told the user\r\n", told);
}

// ---- the transfer tasks --------------------------------------------------------------------

void EngineCore::OnTransferFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text) {
    completion.OnTransferFinished(task, kind, code, text);
}

bool TransferEnv::IsStopEvent() {
    return p_.state.IsStopEvent();
}
void TransferEnv::NotifyFileError(int32_t serverErrno, const WString& message, int32_t download,
                                  const WString& path) {
    FileErrorNotice notice = BuildFileErrorNotice(serverErrno, message, download != 0, path);
    p_.engine.NotifyUI(kNotifyTransferRefused, sizeof(notice), &notice);
}
int TransferEnv::RunningTasks(int32_t direction) {
    // The count is the size of the list, and a direction other than kTransferDownload is taken as
    // upload.
    return static_cast<int>(direction == kTransferDownload ? p_.downloads.size() : p_.uploads.size());
}
void TransferEnv::AddUploadBytes(uint64_t bytes) {
    // The speed counter takes a signed 32-bit number. 3000000000 bytes would turn into -1294967296
    // without the cap and are counted as 2147483647 instead.
    p_.uploadSpeed.AddBytes(static_cast<int32_t>(std::min<uint64_t>(bytes, 0x7fffffff)));
}
void TransferEnv::OnHashProgress() {
    p_.engine.SendSpeedSnapshot();
}
void TransferEnv::AddAlreadyStored(uint64_t bytes) {
    p_.taskLists.AddPendingHave(static_cast<int64_t>(bytes));
}
void TransferEnv::ReportError(const ErrorReport& report) {
    p_.errors.ReportError(report);
}
bool TransferEnv::ResolveDownloadConflict(const WString& localPath, const CloudNode& item) {
    return p_.conflicts.ResolveDownloadConflict(localPath, item) != 0;
}
void TransferEnv::NotePlacement(const CloudNode& item) {
    // The note goes to the database, where RecoverPlacements picks it up if the engine stops
    // before the row is written.
    p_.placements.NotePlacement(item);
}
bool TransferEnv::FlushLater(const WString& path, std::function<void(bool flushed)> flushed) {
    return p_.flusher.Flush(path, std::move(flushed));
}

// ---- EngineCore: what the cloud compare asks of the engine -------------------------------

void EngineCore::SendSpeedSnapshotNow() {
    engine.SendSpeedSnapshot(true);
}
void EngineCore::QueueDownload(const PackedNode& node, uint32_t attribute, const WString& localPath) {
    // The download only joins the queue here; its task is built separately by MakeDownloadTask.
    downloads.Queue(node, attribute, localPath, files.GetSyncRoot());
}
void EngineCore::StopMonitor() {
    engine.StopMonitor();
}
void EngineCore::StartMonitor(const WString& folder, const WString& excluded) {
    engine.StartMonitor(folder, excluded);
}
void EngineCore::WatchReparseFolder(const WString& folder) {
    engine.StartMonitor(folder, WString());
}
void EngineCore::RefreshExplorerViews(const WString& folder) {
    RefreshExplorerWindowsShowing(folder);
}
