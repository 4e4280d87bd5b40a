/*
 * Settles the queued change that a service reply belongs to and brings the database rows, the file
 * statuses and the cloud version count into line with it. OnTodoReply turns certain refusals into
 * successes, finds the running item by its sequence and passes it to ApplyRefusal or ApplySuccess.
 * A finished item leaves the queue, while a refused one stays until its path reaches the refusal
 * limit. Differences found on disk after a success are not queued directly but go back through the
 * inbox as file events. Database rows are corrected before a folder is scanned, because the scan
 * takes whatever has no row for new.
 */
#include "engine/replies/change_replies.h"

#include <vector>

#include "engine/offline/local_scan.h"
#include "platform/files/paths.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "engine/records/file_sync_status.h"

namespace {

// Folds ASCII letters only, so paths that differ in the case of other letters keep separate
// refusal counts.
WString LowerAZ(const WString& text) {
    WString out = text;
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

WString LastComponent(const WString& path) {
    // Accepts both separators; a path that ends in one gives an empty name.
    const size_t cut = path.find_last_of(u"\\/");
    return cut == WString::npos ? path : path.substr(cut + 1);
}

// The node path of an entry found below a folder (entry paths begin with "\").
WString JoinNodePath(const WString& folder, const WString& relative) {
    // The relative path must not be empty, as its first character is taken to be the separator:
    // "\docs" and "\a.txt" give "\docs\a.txt", and for "\docs\" the second separator is dropped.
    if (folder.empty() || folder == u"\\") return relative;
    if (folder.back() == u'\\') return folder + relative.substr(1);
    return folder + relative;
}

}  // namespace

const char16_t* ChangeExecTypeName(int32_t execType) {
    switch (execType) {
        case kExecCreateDir:
            return u"CreateDir";
        case kExecRename:
            return u"Rename";
        case kExecDelete:
            return u"Delete";
        case kExecUpload:
            return u"Upload";
        case kExecMove:
            return u"Move";
        default:
            return u"Unknown";
    }
}

ChangeReplies::ChangeReplies(IChangeReplyHost& host, IErrorReports& errors,
                             const INotSyncedFolders& notSynced, ChangeQueue& queue, FileEventInbox& inbox,
                             CSyncDB& db, CFileStatusCache& status, CloudVersionCounter& version,
                             CLogFile* log)
    : host_(host),
      errors_(errors),
      notSynced_(notSynced),
      queue_(queue),
      inbox_(inbox),
      db_(db),
      status_(status),
      version_(version),
      log_(log) {}

int32_t ChangeReplies::RefusalCount(const WString& nodePath) const {
    const auto it = refusals_.find(LowerAZ(nodePath));
    return it == refusals_.end() ? 0 : it->second;
}

void ChangeReplies::OnTodoReply(const ChangeReply& given) {
    // The copy lets errorKind be rewritten; that field alone decides below between refusal and
    // success.
    ChangeReply reply = given;
    if (reply.commandId == kCmdRecycle &&
        (reply.errorCode == kErrnoNotFound || reply.errorCode == kErrnoBadName ||
         reply.errorCode == kErrnoNotFolder)) {
        // Nothing left to delete: done here, but the service did not change (the code stays,
        // so the version count does not move).
        reply.errorKind = 0;
    } else if (reply.commandId == kCmdCreateDir && reply.errorCode == 3005) {
        // The code 3005 stays in errorCode, where ApplySuccess reads it to leave the version count
        // alone.
        reply.errorKind = 0;
    }

    // Sequence 0 is turned away whatever the lookup finds, because ApplyRefusal gives released
    // items the request id 0.
    auto it = queue_.FindRunningTask(reply.sequence);
    if (reply.sequence == 0 || it == queue_.end()) {
        if (log_)
            log_->Log(LOG_RESPONSE, u"[resp] unknown id(%u), %s, %s", reply.sequence, reply.describe,
                      reply.errorText);
        return;
    }

    if (reply.errorKind != 0) {
        ApplyRefusal(it, reply);
    } else {
        ChangeItem& item = *it;
        if (log_)
            log_->Log(LOG_RESPONSE, u"[resp] success, type:%d(%s) %s", static_cast<int>(item.execType),
                      ChangeExecTypeName(item.execType), item.node.Path());
        // The item is a reference into the queue, so everything that reads it, the refusal key
        // included, must come before the erase.
        ApplySuccess(item, reply);
        db_.Checkpoint();  // the service changed: the rows that say so must outlive a kill
        refusals_.erase(LowerAZ(item.node.Path()));
        queue_.Erase(it);
    }
    host_.RunTimerTick();
}

// A refused command: the user hears of it and the path shows the error. The item is released
// so that it does not hold up the changes behind it; it is sent again after the executor's
// postponement, and after the last allowed refusal it leaves the queue with its error status.
void ChangeReplies::ApplyRefusal(ChangeQueue::iterator it, const ChangeReply& reply) {
    ChangeItem& item = *it;
    if (log_)
        log_->Log(LOG_RESPONSE, u"[resp] error(%d), type:%d(%s) %s", reply.errorCode,
                  static_cast<int>(item.execType), ChangeExecTypeName(item.execType), item.node.Path());
    CmdErrorInfo info;
    info.method = reply.method;
    info.serverAddr = reply.serverAddr;
    info.detail = reply.message.empty() ? reply.rawText : reply.message;
    // Taken before the item can be erased further down.
    const WString local = host_.MakeLocalPath(item.node.Path());
    errors_.ReportError({reply.errorKind, reply.errorCode, local, &info});
    status_.SetFileStatus(item.LocalPath(), kFileStatusError, item.IsFolder() ? 1 : 0);

    const WString key = LowerAZ(item.node.Path());
    // A path seen for the first time starts at 0, so its first refusal counts as 1 and the drop
    // comes exactly at kChangeRefusalLimit.
    const int32_t count = ++refusals_[key];
    item.requestId = 0;
    if (count >= kChangeRefusalLimit) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Todo] refused %d times, dropped: %s", count, item.node.Path());
        // Forgetting the count gives a later change of the same path the full number of tries
        // again. The item must not be touched once it is erased.
        refusals_.erase(key);
        queue_.Erase(it);
        return;
    }
    host_.PostponeItem(item);
}

void ChangeReplies::ApplySuccess(ChangeItem& item, const ChangeReply& reply) {
    const int32_t folder = item.IsFolder() ? 1 : 0;
    switch (item.execType) {
        case kExecCreateDir: {
            // Without a version in the reply the new folder's row starts at 1.
            item.node.version = reply.hasNewVersion ? reply.newVersion : 1;
            db_.SaveEntry(item.node);
            status_.SetFileStatus(host_.MakeLocalPath(item.node.Path()), kFileStatusSynced, 1);
            if (reply.errorCode != 3005) version_.Advance();
            // Picks up what already lies in the folder on disk but has no row yet.
            ScanNewFolderEntries(item.node.Path());
            break;
        }
        case kExecRename: {
            // For a rename the node carries the new path and the second path is the old one; a
            // move has them the other way round.
            const WString oldPath = item.SecondPath();
            const WString& newPath = item.node.Path();
            // The entries move first, so the status set below is the one that stays.
            status_.RenameFileStatus(host_.MakeLocalPath(oldPath), item.LocalPath());
            if (notSynced_.IsNotSynced(newPath)) {
                status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, folder);
                // Must run while the old row still exists, since DropFileRecordsUnder returns at
                // once when it finds none. Folder rows below survive and are moved to the new path
                // further down.
                if (folder) DropFileRecordsUnder(oldPath);
            } else {
                status_.SetFileStatus(item.LocalPath(), kFileStatusSynced, folder);
            }
            // Raised before the save, so that the stored row carries the new version.
            item.node.version += 1;
            version_.Advance();
            // The old row goes before the new one is saved: a rename of letter case only gives
            // both the same key.
            db_.DeleteEntry(oldPath);
            db_.SaveEntry(item.node);
            if (folder) {
                // The rows below must have their new paths before the scan; otherwise each item
                // under the renamed folder would look new and be sent in as an add event.
                FixRenamedFolderRows(oldPath, newPath);
                ScanNewFolderEntries(newPath);
            } else {
                CheckRenamedFileChanged(item);
            }
            break;
        }
        case kExecDelete: {
            status_.DelFileStatus(item.LocalPath());
            db_.DeleteEntry(item.node.Path());
            // A deletion that counted as done only because nothing was left to delete still
            // carries its error code, so the version stays put.
            if (reply.errorCode == 0) version_.Advance();
            if (folder) FixDeletedFolderRows(item.node.Path());
            break;
        }
        case kExecMove: {
            version_.Advance();
            // Here the node path is the source and the second path the target.
            const WString& source = item.node.Path();
            const WString& target = item.SecondPath();
            CloudNode row;
            // The stored row is carried over rather than the item's node, so its other fields
            // survive the move. Without a row the statuses and the rows below are still put right.
            if (db_.GetEntry(source, row) == 1) {
                row.path = target;
                row.name = LastComponent(target);
                row.version += 1;
                db_.DeleteEntry(source);
                db_.SaveEntry(row);
            } else if (log_) {
                log_->Log(LOG_ALWAYS, u"[Move Error] DB Not Found %s", item.LocalPath());
            }
            const WString targetLocal = host_.MakeLocalPath(target);
            if (folder) {
                FixMovedFolderRows(source, target);
                // Carries the statuses over to the target first; the folder's own entry is then
                // set to synced below, which must come last to stay.
                status_.RenameFileStatus(item.LocalPath(), targetLocal);
                ScanNewFolderEntries(target);
            }
            status_.DelFileStatus(item.LocalPath());
            status_.SetFileStatus(targetLocal, kFileStatusSynced, folder);
            break;
        }
        default:
            if (log_)
                log_->Log(LOG_RESPONSE, u"[resp], unknow exec_type:%d", static_cast<int>(item.execType));
            break;
    }
}

// Catches an edit made around the rename, by comparing the creation time and size on disk with
// those in the item. A file that can't be read is left alone.
void ChangeReplies::CheckRenamedFileChanged(const ChangeItem& item) {
    CloudNode local;
    if (!ReadLocalEntry(item.LocalPath(), local)) return;
    if (local.ctime == item.node.ctime && local.size == item.node.size) return;
    // A waiting modification of the same path takes the change in by a fresh event time, which
    // avoids a second event. A started one doesn't count, so a new event is pushed then.
    for (auto& other : queue_) {
        if (!other.IsStarted() && other.kind == FileEventMod && other.node.PathIs(item.node.Path())) {
            other.eventTime = GetTickCount();
            if (log_)
                log_->Log(LOG_ALWAYS, u"[Todo] rename detect file attr change, combine old event: %s",
                          item.node.Path());
            return;
        }
    }
    if (log_)
        log_->Log(LOG_ALWAYS, u"[Todo] rename detect file attr change, add a mod event: %s",
                  item.node.Path());
    FileEvent event;
    event.path = item.LocalPath();
    event.kind = FileEventMod;
    inbox_.Push(event);
}

// Swaps the folder prefix in each listed row: from "\a" to "\b", the path "\a\c\d.txt" loses its
// first 2 characters and becomes "\b\c\d.txt". Both folders must be given without a trailing
// separator. Only the path changes, as the last component and the version stay the same.
void ChangeReplies::FixFolderRows(const WString& oldFolder, const WString& newFolder, bool move) {
    std::vector<WString> paths;
    db_.ListPaths(paths, oldFolder);
    if (paths.empty()) return;
    if (log_)
        log_->Log(LOG_ALWAYS,
                  move ? u"[DB_CONSIST] Move dir. fixing sub items %d"
                       : u"[DB_CONSIST] rename dir. fixing sub items %d",
                  static_cast<int>(paths.size()));
    for (const WString& path : paths) {
        CloudNode row;
        if (db_.GetEntry(path, row) != 1) continue;
        const WString newPath = newFolder + path.substr(oldFolder.size());
        if (move && log_)
            log_->Log(LOG_ALWAYS, u"[DB_CONSIST] Move dir ... fix sub item %s to %s", path, newPath);
        row.path = newPath;
        // Deleted before the save, because after a change of letter case alone both paths may
        // share one key and the new row would be lost.
        db_.DeleteEntry(path);
        db_.SaveEntry(row);
    }
    if (log_) log_->Log(LOG_ALWAYS, u"[DB_CONSIST] finish");
}

void ChangeReplies::FixRenamedFolderRows(const WString& oldFolder, const WString& newFolder) {
    FixFolderRows(oldFolder, newFolder, false);
}

void ChangeReplies::FixMovedFolderRows(const WString& oldFolder, const WString& newFolder) {
    FixFolderRows(oldFolder, newFolder, true);
}

void ChangeReplies::FixDeletedFolderRows(const WString& folder) {
    std::vector<WString> paths;
    db_.ListPaths(paths, folder);
    if (paths.empty()) return;
    if (log_)
        log_->Log(LOG_ALWAYS, u"[DB_CONSIST] delete dir. fixing sub items %d",
                  static_cast<int>(paths.size()));
    for (const WString& path : paths) db_.DeleteEntry(path);
    if (log_) log_->Log(LOG_ALWAYS, u"[DB_CONSIST] finish");
}

void ChangeReplies::DropFileRecordsUnder(const WString& path) {
    CloudNode row;
    if (db_.GetEntry(path, row) != 1) return;
    // The deletes that follow share one transaction; one already open is used, and this method
    // doesn't end it.
    if (!db_.InTransaction()) db_.BeginTransaction();
    // Type 1 is a folder; for a file its own row is all there is to drop.
    if (row.type != 1) {
        db_.DeleteEntry(path);
        return;
    }
    std::vector<WString> paths;
    db_.ListPaths(paths, path);
    for (const WString& below : paths) {
        CloudNode entry;
        // Folder rows are kept, so the tree structure stays known while the files in it are
        // forgotten.
        if (db_.GetEntry(below, entry) == 1 && entry.type != 1) db_.DeleteEntry(below);
    }
}

// Sends an add event for each entry on disk that has neither a row nor a queued modification, and
// returns how many were sent. Entries without a local path for the folder can't be looked for,
// which gives 0.
int ChangeReplies::ScanNewFolderEntries(const WString& folder) {
    const WString local = host_.MakeLocalPath(folder);
    if (local.empty()) return 0;
    std::vector<CloudNode> entries;
    // The folder serves as the scan root too, so the entry paths are relative to it and need
    // JoinNodePath to become node paths.
    ScanLocalTree(entries, local, local, nullptr, log_);
    int pushed = 0;
    for (const CloudNode& entry : entries) {
        const WString path = JoinNodePath(folder, entry.path);
        CloudNode row;
        if (db_.GetEntry(path, row) == 1) continue;
        bool queued = false;
        // A quick test that spares most paths the walk through the whole queue; started items
        // count here as well.
        if (queue_.MayHoldPath(path))
            for (const auto& item : queue_)
                if (item.kind == FileEventMod && item.node.PathIs(path)) {
                    queued = true;
                    break;
                }
        if (queued) continue;
        if (log_) log_->Log(LOG_ALWAYS, u"[Todo] dir change. detect new file, add a mod event: %s", path);
        FileEvent event;
        event.path = host_.MakeLocalPath(path);
        event.kind = FileEventAdd;
        inbox_.Push(event);
        ++pushed;
    }
    return pushed;
}

// Sets the ignore status on the folder and what lies below it, without touching the database. The
// result counts the entries found below, not the folder itself, and is 0 when the folder can't be
// read.
int ChangeReplies::MarkTreeIgnored(const WString& localFolder) {
    CloudNode self;
    if (!ReadLocalEntry(localFolder, self)) return 0;
    std::vector<CloudNode> entries;
    ScanLocalTree(entries, localFolder, localFolder, nullptr, log_);
    for (const CloudNode& entry : entries) {
        WString path;
        // An entry whose local path can't be built is passed over but still counted in the result.
        if (RootedLocalPath(localFolder, entry.path, path))
            status_.SetFileStatus(path, kFileStatusIgnore, entry.type == 1 ? 1 : 0);
    }
    status_.SetFileStatus(localFolder, kFileStatusIgnore, 1);
    return static_cast<int>(entries.size());
}

void ChangeReplies::SendLocalTips(LocalTipFigures& figures) {
    if (figures.downloadedCount == 0 && figures.deletedCount == 0) return;
    LOCAL_TIPS tips;
    tips.deletedCount = figures.deletedCount;
    tips.downloadedCount = figures.downloadedCount;
    // A deletion takes precedence: with 2 downloads and 1 deletion the tip names the last deleted
    // item.
    tips.path = LastComponent(figures.deletedCount != 0 ? figures.lastDeleted : figures.lastDownloaded);
    tips.items = figures.items;
    tips.items.reserve(figures.items.size() + 1);
    if (log_)
        log_->Log(LOG_ALWAYS, u"[LocalTips]: download:%d[%s], del :%d[%s]", figures.downloadedCount,
                  figures.lastDownloaded, figures.deletedCount, figures.lastDeleted);
    host_.SendLocalTipsNotice(tips);
    // With both counts back at 0, the next call returns early unless something new has happened.
    figures.downloadedCount = 0;
    figures.deletedCount = 0;
}
