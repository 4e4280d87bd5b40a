#include "engine/executor/change_executor.h"

#include "engine/compare/compare_run.h"
#include "engine/completion/transfer_completion.h"

#include "foundation/config/notify_codes.h"
#include "foundation/file/file_helpers.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/base/handle.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

constexpr uint32_t kSamePathBusyDelayMs = 10000;
constexpr uint32_t kSamePathCancelDelayMs = 2500;
constexpr uint32_t kMoveWindowMs = 500;
constexpr uint32_t kOfflineWaitMs = 2200;

// Elapsed ticks from `from` to `now`, with 32-bit wrapping.
inline bool TickBefore(uint32_t now, uint32_t when) {
    // True when now lies before when. The signed difference stays right across the 32-bit wrap
    // while the two are less than 2^31 ms apart: now 0xFFFFFFF0 and when 0x10 give 0xFFFFFFE0,
    // that is -32, so now is earlier.
    return int32_t(now - when) < 0;
}

// The extension list holds entries each followed by '|', matched without case.
bool ExtensionInList(const WString& path, const WString& list) {
    WString ext = Util::GetFileExtension(path, true);
    if (ext.empty() || list.empty()) return false;
    size_t start = 0;
    while (start < list.size()) {
        size_t bar = list.find(u'|', start);
        if (bar == WString::npos) bar = list.size();
        // Empty entries are skipped and the last one needs no bar: "a||b" is compared as "a", then
        // "b".
        if (bar > start && EqualsNoCase(WStringView(list).substr(start, bar - start), ext)) return true;
        start = bar + 1;
    }
    return false;
}

WString FileNameOf(const WString& nodePath) {
    size_t slash = nodePath.find_last_of(u'\\');
    return slash == WString::npos ? nodePath : nodePath.substr(slash + 1);
}

}  // namespace

// Tries whether the file can be read now. For extensions in tempList the open does not share
// writing, so it is refused while another program holds the file open for writing. On failure the
// last error is left for the caller, and ExecuteUpload decides by it.
bool CanOpenForUpload(const WString& longPath, const WString& tempList) {
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    if (!ExtensionInList(longPath, tempList)) share |= FILE_SHARE_WRITE;
    HANDLE h = CreateFileW(longPath.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // CloseHandle may change the last error, so the value is carried over it.
    DWORD saved = GetLastError();
    CloseHandle(h);
    SetLastError(saved);
    return true;
}

// log may be null, so each use tests it first.
ChangeExecutor::ChangeExecutor(ChangeQueue& queue, ChangeIntake& intake, CFileStatusCache& status,
                               ChangeExecutorHost& host, ICloudRequests& requests, IExecutorRows& rows,
                               const ICloudCheckState& cloudCheck, const UserDetailRecord& account,
                               const IEngineState& engine, IEngineStateControl& control,
                               const ExecutorReads& reads, IErrorReports& errors,
                               const INotSyncedFolders& notSynced, CLogFile* log,
                               ChangeExecutorSettings settings)
    : queue_(queue),
      intake_(intake),
      status_(status),
      host_(host),
      requests_(requests),
      rows_(rows),
      cloudCheck_(cloudCheck),
      account_(account),
      engine_(engine),
      control_(control),
      reads_(reads),
      errors_(errors),
      notSynced_(notSynced),
      log_(log),
      settings_(std::move(settings)) {}

// The tick count wraps after about 49.7 days, so compare times by their difference and not
// directly.
uint32_t ChangeExecutor::Now() const {
    return GetTickCount();
}

// Does one pass over the queue and returns when nothing more can start now. States other than 4, 5
// and 6 do nothing. State 6 is set when queue and transfers are empty and no error blocks;
// otherwise the pass sets 5.
void ChangeExecutor::RunChangeQueue() {
    int state = engine_.State();
    if (state == 4) {
        // While the cloud check is dirty the offline compare is held back until 2200 ms after
        // checkOfflineTick: at 1500 ms the call returns, at 2200 ms it goes on.
        if (cloudCheck_.CloudCheckDirty() && Now() - reads_.checkOfflineTick < kOfflineWaitMs) return;
        host_.RunOfflineCompare();
        control_.SetState(5);
        state = 5;
    }
    if (state != 5 && state != 6) return;
    // Runs before the idle test, in state 6 as well, so that uploads the host gives back are
    // rescheduled even when nothing else happens.
    CheckUploadTasks();
    if (queue_.empty() && reads_.downloads.empty() && reads_.uploads.empty() &&
        control_.BlockingErrorKind() == 0) {
        control_.SetState(6);
        // state still holds the value from before SetState, so this block runs once on the change
        // to idle and not on each idle pass.
        if (state != 6) {
            // The quiet period counts the events since the engine was last idle.
            intake_.ResetAcceptedCount();
            host_.RunIdleWork(!idleSeen_);
            idleSeen_ = true;
            // Requests sent since the last idle time lead to a single cloud check, however many
            // there were.
            if (ownChangesSent_) {
                ownChangesSent_ = false;
                host_.CheckCloudOnce();
            }
        }
        return;
    }
    control_.SetState(5);
    if (settings_.calcSpaceInterval != 0) {
        uint32_t now = Now();
        // The interval is in seconds: 60 means 60000 ms. The first pass only notes the time; the
        // first request goes out a full interval later.
        if (!spaceRefreshed_ || now - lastSpaceTick_ >= settings_.calcSpaceInterval * 1000u) {
            if (spaceRefreshed_) requests_.ReqSpaceDetail();
            spaceRefreshed_ = true;
            lastSpaceTick_ = now;
        }
    }
    for (;;) {
        auto p = TodoStep();
        if (p == queue_.end()) return;
        if (reads_.inbox.Size() != 0) {
            if (log_) log_->Log(LOG_ALWAYS, u"[TODO] monitor have data, skip todo");
            return;
        }
        TodoResult r = ExecuteTodo(p);
        if (r == kTodoStarted) ownChangesSent_ = true;
        ApplyResult(p, r);
    }
}

void ChangeExecutor::ApplyResult(ChangeQueue::iterator item, TodoResult result) {
    switch (result) {
        case kTodoStarted:
            break;
        case kTodoRetry:
            item->eventTime = Now() + kRetryDelayMs;
            break;
        case kTodoIgnore:
            // The status is written before the erase, because the path is read from the item.
            status_.SetFileStatus(item->LocalPath(), 1, item->node.type);
            queue_.Erase(item);
            break;
        case kTodoForget:
            status_.DelFileStatus(item->LocalPath());
            queue_.Erase(item);
            break;
    }
}

// Walks the queue from the front and returns the first item that may run now, or end() when there
// is none. It also returns end() after steps that changed the queue, since the flags gathered on
// the way no longer fit it; the next call starts afresh. While walking it sets each item's
// execType and counts the started ones, and finish stores that count on every way out.
ChangeQueue::iterator ChangeExecutor::TodoStep() {
    const uint32_t now = Now();
    const uint64_t byteLimit = ByteLimit();
    uint64_t startedBytes = 0;
    bool allDeletes = true;
    bool ordered = false;
    uint32_t running = 0;
    auto finish = [&](ChangeQueue::iterator it) {
        running_ = running;
        return it;
    };
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        ChangeItem& item = *it;
        // Counted upload errors raise the cap: with 2 errors and a speed limit of 50 it is 2 + 3 =
        // 5, with no limit set it is 2 + maxUploadReq.
        uint32_t errors = reads_.transferErrors.upload.load();
        uint32_t cap = (settings_.speedLimitUp >= 1 && settings_.speedLimitUp <= 100)
                           ? errors + 3
                           : errors + settings_.maxUploadReq;
        if (running >= cap) break;
        int critical = control_.BlockingErrorKind();
        // Only started uploads count here, and the test comes before the next item is looked at,
        // so one file larger than the limit can still start alone. With a limit of 100 MB, 60 and
        // 50 MB under way stop the walk, exactly 100 MB do not. Blocking error kinds 15 and 45
        // lift this limit.
        if (startedBytes > byteLimit && critical != 15 && critical != 45) break;

        if (item.kind == FileEventMod) {
            item.execType = item.IsFolder() ? kExecCreateDir : kExecUpload;
        } else if (item.kind == FileEventRen) {
            item.execType = kExecRename;
        } else if (item.kind == FileEventDel) {
            // A move found on an earlier pass must stay one: its matching Mod item is already
            // erased, so a plain delete would lose the new place of the file.
            if (item.execType != kExecMove) item.execType = kExecDelete;
        } else {
            if (log_) log_->Log(LOG_ALWAYS, u"[Todo] unknown type %d", int(item.kind));
            break;
        }
        if (item.execType != kExecDelete) allDeletes = false;
        if (item.execType != kExecUpload) ordered = true;
        // Uploads may run side by side, and so may deletes. A folder creation, rename or move
        // starts only at the front and holds back everything behind it until it is gone, because
        // later changes may depend on its path. In upload, upload, rename, upload, the first two
        // can run; the rename and the last upload wait.
        if (ordered && (!allDeletes || item.execType != kExecDelete)) {
            if (it != queue_.begin() || item.IsStarted()) break;
        }
        if (item.IsStarted()) {
            ++running;
            if (item.execType == kExecUpload) startedBytes += uint64_t(item.node.size);
            continue;
        }
        uint32_t delay =
            ChangeQueue::QuietPeriodMs(intake_.AcceptedCount(), settings_.executeDelay,
                                       settings_.executeDelayMin, settings_.executeDelayMinCount);
        // An item that is not quiet yet is passed over, not waited for, so a later upload or
        // delete may start first.
        if (!ChangeQueue::IsQuiet(item, now, delay)) continue;

        if (item.execType == kExecRename) {
            CloudNode row;
            // SecondPath is the old path of a rename. Without a database row for it there is
            // nothing known to rename in the cloud, so the item becomes a creation or upload at
            // the new path.
            if (!rows_.GetDbEntry(item.SecondPath(), &row)) {
                if (log_)
                    log_->Log(LOG_ALWAYS, u"[EVENT] rename file. db no record(%s), change to add(%s).",
                              item.SecondPath(), item.node.Path());
                status_.DelFileStatus(item.LocalPath());
                queue_.SetKind(it, FileEventMod);
                item.execType = item.IsFolder() ? kExecCreateDir : kExecUpload;
                auto next = std::next(it);
                // The next item may already announce the same path; then it alone is kept, so the
                // file is not sent twice. The iterator is gone after the erase, which ends the
                // walk.
                if (next != queue_.end() && next->kind == item.kind && next->node.type == item.node.type &&
                    next->LocalPath() == item.LocalPath()) {
                    if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] combine next mod %s", item.node.Path());
                    queue_.Erase(it);
                    return finish(queue_.end());
                }
            } else {
                // The database row replaces the whole node, so the new path and name are saved
                // first and put back.
                WString path = item.node.Path(), name = item.node.Name();
                item.node = row;
                item.node.AssignPath(path);
                item.node.SetName(name);
            }
        }

        // The first item of the path; the item itself when no other has the path.
        auto first = queue_.IsOnlyOfPath(item) ? it : queue_.FindQueuedItem(item.node.Path());
        // An older change of the same path goes first. If the intake could cancel it, this item
        // waits 2500 ms more; if it could not, the item is looked at again 10 seconds from now and
        // the walk goes on.
        if (first != queue_.end() && first != it) {
            if (intake_.CancelOlderSamePath(item, first)) {
                item.eventTime += kSamePathCancelDelayMs;
                return finish(queue_.end());
            }
            if (log_) log_->Log(LOG_ALWAYS, u"[Todo] same path event running, %s, wait...", item.LocalPath());
            item.eventTime = now + kSamePathBusyDelayMs;
            continue;
        }

        if (item.execType == kExecUpload || item.execType == kExecCreateDir) {
            WString parent = GetParentDirectory(item.node.Path());
            // A parent folder that exists on disk but has no row must be created first, so an item
            // for it is put at the front. Its own parent is tested the same way when it is picked:
            // for "\a\b\c.txt" first "\a\b" and then "\a" are pushed, and "\a" runs first. If the
            // folder is not on disk, the item goes on as it is.
            if (!parent.empty() && parent != u"\\" && !rows_.GetDbEntry(parent, nullptr)) {
                WString localParent = intake_.MakeLocalPath(parent);
                if (IsDirectoryLong(localParent)) {
                    FileEvent ev;
                    ev.path = localParent;
                    ev.kind = FileEventMod;
                    ChangeItem dir;
                    if (intake_.FromEvent(ev, dir, true)) {
                        status_.SetFileStatus(localParent, 3, 1);
                        queue_.PushFront(std::move(dir));
                        if (log_) log_->Log(LOG_ALWAYS, u"[Todo] add CreateDir for %s", item.node.Path());
                        return finish(queue_.end());
                    }
                }
            }
        }

        if (item.execType == kExecDelete) {
            auto n = std::next(it);
            CloudNode row;
            // A delete followed directly by a Mod of the same file name elsewhere is taken for a
            // move, which saves the upload. The Mod must come less than 500 ms after the delete:
            // 10000 and 10300 qualify, 10000 and 10500 do not. The old path must have a row and
            // the new one none.
            if (n != queue_.end() && n->kind == FileEventMod &&
                TickBefore(n->eventTime, item.eventTime + kMoveWindowMs) &&
                FileNameOf(n->node.Path()) == FileNameOf(item.node.Path()) &&
                !n->node.PathIsNoCase(item.node.Path()) && rows_.GetDbEntry(item.node.Path(), &row) &&
                !rows_.GetDbEntry(n->node.Path(), nullptr)) {
                LocalFileInfo info;
                // The file at the new place must match the old row in size and type, and a file
                // also in its write time; the time of a folder is not compared.
                if (GetLocalFileInfo(n->LocalPath(), info) && int64_t(info.size) == row.size &&
                    info.isDirectory == row.type &&
                    (info.isDirectory != 0 || uint32_t(info.lastWriteTime) == row.mtime)) {
                    item.node.type = info.isDirectory;
                    item.execType = kExecMove;
                    // For a move SecondPath is the new path, the reverse of a rename, where it is
                    // the old one. The Mod is erased because the move covers it.
                    item.SetSecondPath(n->node.Path());
                    if (log_)
                        log_->Log(LOG_ALWAYS, u"[Event] (Move) %s-->%s", item.node.Path(), n->node.Path());
                    queue_.Erase(n);
                }
            }
        }
        return finish(it);
    }
    return finish(queue_.end());
}

// Sends the request for one picked item. A request id of 0 means nothing was started and leads to
// a retry; any other id is stored in the item so that a later failure can be matched to it.
TodoResult ChangeExecutor::ExecuteTodo(ChangeQueue::iterator p) {
    ChangeItem& item = *p;
    switch (item.execType) {
        case kExecCreateDir: {
            LocalFileInfo info;
            if (!GetLocalFileInfo(item.LocalPath(), info)) {
                if (log_)
                    log_->Log(LOG_ALWAYS, u"[req] skip create dir. local not found %s", item.node.Path());
                return kTodoForget;
            }
            // Times and attributes are read again just before sending, since the folder may have
            // changed while it waited.
            item.node.ctime = uint32_t(info.creationTime);
            item.node.mtime = uint32_t(info.lastWriteTime);
            item.node.attribute = info.attributes;
            uint32_t id = requests_.ReqCreateDir(item.node);
            if (id == 0) return kTodoRetry;
            item.requestId = id;
            return kTodoStarted;
        }
        case kExecDelete: {
            // The root itself is "\", one character long, so this keeps a delete of the whole
            // cloud tree from being sent.
            if (item.node.PathSize() < 2) {
                if (log_) log_->Log(LOG_ALWAYS, u"[req] delete invalid dir[%s] skip it", item.node.Path());
                return kTodoForget;
            }
            CloudNode row;
            if (!rows_.GetDbEntry(item.node.Path(), &row)) {
                if (log_) log_->Log(LOG_ALWAYS, u"[req] delete no db record [%s] skip it", item.node.Path());
                return kTodoForget;
            }
            // The row supplies the rest of the node, while the path keeps the spelling of the
            // queued event.
            WString path = item.node.Path();
            item.node = row;
            item.node.SetPath(path);
            // The deleted folder holds folders that were chosen not to be synced here, so the user
            // is told that they can be restored from the web recycle bin. The delete is still
            // sent.
            if (notSynced_.ContainsNotSynced(item.node.Path())) {
                rows_.DropFileRecordsUnder(item.node.Path());
                WString text = u"删除的 " + item.node.Path() +
                               u" 目录下包含有本地选择性不同步目录，\n如需恢复请到网页版回收站";
                if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync] %s", text);
                host_.Notify(kNotifyMessage, text);
            }
            if (!host_.FirstDeleteTipsShown()) {
                if (log_) log_->Log(LOG_ALWAYS, u"[Tips] need del tips");
                host_.SetFirstDeleteTipsShown(item.node.Path());
            }
            uint32_t id = requests_.ReqDelete(item.node.Path(), item.node.type);
            if (id == 0) return kTodoRetry;
            item.requestId = id;
            return kTodoStarted;
        }
        case kExecRename: {
            auto next = std::next(p);
            // The pattern is judged from this rename and the item right behind it; when it fits,
            // the rename is dropped and the item behind it stays queued.
            if (next != queue_.end() && intake_.IsOfficeRenamePattern(item, *next)) {
                if (log_) log_->Log(LOG_ALWAYS, u"[req] OFFICE mode. skip rename to [%s]", item.node.Path());
                return kTodoForget;
            }
            uint32_t id = requests_.ReqRename(item.SecondPath(), item.node.Name(), item.node.type);
            if (id == 0) return kTodoRetry;
            item.requestId = id;
            return kTodoStarted;
        }
        case kExecMove: {
            size_t slash = item.SecondPath().find_last_of(u'\\');
            WString dest = slash == WString::npos ? WString(u"\\") : item.SecondPath().substr(0, slash + 1);
            uint32_t id = requests_.ReqMove(item.node.Path(), dest, item.node.type);
            if (id == 0) return kTodoRetry;
            item.requestId = id;
            return kTodoStarted;
        }
        case kExecUpload:
            return ExecuteUpload(item);
        default:
            if (log_) log_->Log(LOG_ALWAYS, u"[req] unknown exec type %d", int(item.execType));
            return kTodoIgnore;
    }
}

// Checks the file in steps and starts the upload only after the last one. A file that is gone is
// forgotten, one that cannot go up as it is gets ignored, and a passing obstacle leads to a retry.
TodoResult ChangeExecutor::ExecuteUpload(ChangeItem& item) {
    WString longPath = item.LocalPath();
    EnsureLongPathPrefix(longPath);
    if (!PathFileExistsW(longPath.c_str())) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"upload, long path file not exist %s, skip it, err:%d, origin:%s",
                      longPath, int(GetLastError()), item.LocalPath());
        return kTodoForget;
    }
    if (IsTempOrSystemFile(item.LocalPath())) {
        // Ignored, and shown so: forgetting the item must not take its state away.
        if (log_) log_->Log(999, u"[skip]: skip temp file %s", item.node.Path());
        return kTodoIgnore;
    }
    LocalFileInfo info;
    if (!GetLocalFileInfo(item.LocalPath(), info)) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[req] upload, but not find %s, skip it, err:%d", item.LocalPath(),
                      int(GetLastError()));
        return kTodoRetry;
    }
    const int64_t size = int64_t(info.size);
    const int64_t maxSize = account_.maxFileSize;
    // A maximum of 0 or less means no limit.
    if (maxSize > 0 && size > maxSize) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[req] upload, but too big %s, filesize:%I64d, maxsize:%I64d",
                      item.LocalPath(), size, maxSize);
        host_.Notify(kNotifyFileTooBig, item.LocalPath());
        return kTodoIgnore;
    }
    const int64_t efree = account_.eTotalSize - account_.eUsedSize;
    // Both space tests apply only when the difference is positive, so an account with 0 total and
    // 0 used enterprise space is not refused here. With 100 total, 90 used and a size of 20, the
    // 10 left are too few and the error is reported.
    if (efree > 0 && efree < size) {
        if (log_)
            log_->Log(LOG_ALWAYS,
                      u"[req] upload, enterprise space not enough %s, filesize:%I64d, e_free_size:%I64d",
                      item.LocalPath(), size, efree);
        errors_.ReportError({CmdErrorCloudFull, 0, item.LocalPath()});
        return kTodoIgnore;
    }
    const int64_t ufree = account_.totalSize - account_.usedSize;
    if (ufree > 0 && ufree < size) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[req] upload, user space not enough %s, filesize:%I64d, free_size:%I64d",
                      item.LocalPath(), size, ufree);
        errors_.ReportError({CmdErrorCloudFull, 0, item.LocalPath()});
        return kTodoIgnore;
    }
    item.node.type = info.isDirectory;
    item.node.size = size;
    item.node.ctime = uint32_t(info.creationTime);
    item.node.mtime = uint32_t(info.lastWriteTime);
    item.node.attribute = info.attributes;

    // Computed in 64 bits so that a large setting cannot wrap: 50 gives 52428800, while 4096 gives
    // 2^32, which no 32-bit reading can exceed and which therefore turns the test off. Only files
    // larger than ByteLimit are delayed; smaller ones go up on a busy disk too.
    uint64_t busyLimit = uint64_t(settings_.diskBusySpeedMb) * 1048576ull;
    uint32_t busy = reads_.diskBusy.enabled.load() ? reads_.diskBusy.lastValue.load() : 0;
    if (busyLimit <= 0xFFFFFFFFull && busy > busyLimit && uint64_t(size) > ByteLimit()) {
        if (log_) log_->Log(8, u"Disk Busy(%d K), delay... ", int(busy / 1024));
        return kTodoRetry;
    }
    if (!CanOpenForUpload(longPath, settings_.tempList)) {
        // Read before logging, which could change it. 206 (name too long) and 123 (invalid name)
        // will not go away by waiting, so they are reported and the item dropped; other errors,
        // such as a file in use, are tried again.
        DWORD err = GetLastError();
        if (log_) log_->Log(LOG_ALWAYS, u"[req] upload, create file failed %s, err:%d", longPath, int(err));
        if (err == 206 || err == 123) {
            errors_.ReportError({CmdErrorNameTooLong, 0, item.LocalPath()});
            return kTodoIgnore;
        }
        status_.SetFileStatus(item.LocalPath(), 3, item.node.type);
        return kTodoRetry;
    }
    // Set before the start, so the status is in place even when StartUpload returns 0 and the item
    // waits for a retry.
    status_.SetFileStatus(item.LocalPath(), 3, item.node.type);
    uint32_t id = host_.StartUpload(item.node, item.LocalPath(), item.priority != 0);
    if (id == 0) return kTodoRetry;
    item.requestId = id;
    if (log_) log_->Log(LOG_ALWAYS, u"[req] upload filesize=%I64d, %s", size, item.node.Path());
    return kTodoStarted;
}

void ChangeExecutor::CheckUploadTasks() {
    for (const WString& nodePath : host_.CheckUploadTasks()) {
        auto it = queue_.FindQueuedItem(nodePath);
        // The first queued item of the path may be another kind of change by now; only an upload
        // is detached from its request and postponed.
        if (it != queue_.end() && it->execType == kExecUpload) {
            it->requestId = 0;
            it->eventTime = Now() + kRetryDelayMs;
        }
    }
}

// Moves the item of one file as far forward as its order allows: to the front, or right behind the
// last rename or delete before it. With upload A, delete B, upload C, upload D, a call for D gives
// A, B, D, C.
void ChangeExecutor::FastUpload(const WString& localPath) {
    WString rel;
    if (!intake_.ToNodePath(localPath, rel)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[FastUpload] Not Found in change");
        return;
    }
    bool barrier = false;
    bool found = false;
    auto insertAt = queue_.begin();
    auto& items = queue_.Items();
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->kind == FileEventRen || it->kind == FileEventDel) {
            barrier = true;
            insertAt = std::next(it);
        }
        if (it->node.PathIsNoCase(rel)) {
            it->priority = 1;
            found = true;
            auto to = barrier ? insertAt : items.begin();
            if (to != it) queue_.MoveBefore(to, it);
            break;
        }
    }
    // The host is asked even when the queue has no such item, and is told whether no rename or
    // delete stood in the way. Uploads it paused lose their request id but keep their event time,
    // so no retry delay is added for them.
    for (const WString& paused : host_.PrioritizeUpload(rel, !barrier)) {
        auto q = queue_.FindQueuedItem(paused);
        if (q != queue_.end() && q->execType == kExecUpload) q->requestId = 0;
    }
    if (found) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Tips]: Priority Upload[%d]:%s", int(barrier), rel);
        host_.Notify(kNotifyMessage, u"正在上传您要优先上传的文件");
    } else if (log_) {
        log_->Log(LOG_ALWAYS, u"[FastUpload] Not Found in change");
    }
}

// Puts the item of a failed request back for a later try. Returns false when the id belongs to no
// running item of this queue, so the caller can tell that the failure was not handled here; 0 is
// refused first because it marks an item without a request.
bool ChangeExecutor::OnRequestFailed(uint32_t requestId) {
    if (requestId == 0) return false;
    auto it = queue_.FindRunningTask(requestId);
    if (it == queue_.end()) return false;
    it->requestId = 0;
    it->eventTime = Now() + kRetryDelayMs;
    return true;
}
