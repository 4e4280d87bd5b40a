#include "engine/completion/transfer_completion.h"

#include "foundation/file/file_helpers.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/transfer_env.h"
#include "protocol/transfer/upload_task.h"
#include "engine/records/file_sync_status.h"

namespace {

WString LowerKey(const WString& text) {
    WString out = text;
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

}  // namespace

TransferCompletion::TransferCompletion(ITransferCompletionHost& host, const IEngineState& engine,
                                       IErrorReports& reports, ChangeQueue& queue, CSyncDB& db,
                                       CFileStatusCache& status, CloudVersionCounter& version,
                                       LocalTipFigures& tips, TransferErrorCounters& errors,
                                       SyncStatCollector* stats, CLogFile* log)
    : host_(host),
      engine_(engine),
      reports_(reports),
      queue_(queue),
      db_(db),
      status_(status),
      version_(version),
      tips_(tips),
      errors_(errors),
      stats_(stats),
      log_(log) {}

void TransferCompletion::OnTransferFinished(CSyncFile* task, int32_t kind, int32_t code,
                                            const WString& text) {
    if (!task) return;
    if (task->IsDownload()) {
        DownloadFinished(task, kind, code);
        host_.ReleaseTask(task);
        host_.PumpDownloads();
    } else {
        UploadFinished(task, kind, code, text);
        host_.ReleaseTask(task);
    }
}

void TransferCompletion::DownloadFinished(CSyncFile* task, int32_t kind, int32_t code) {
    if (!host_.TakeRunningTask(task)) return;
    const CloudNode node = task->GetNode();
    const WString localPath = task->GetLocalPath();
    if (kind == CmdErrorOk) {
        if (stats_) {
            const auto* download = dynamic_cast<const CSyncDownloadFile*>(task);
            stats_->AddDownloadDone(static_cast<uint64_t>(node.size),
                                    download ? download->LocallyReusedBytes() : 0, false);
        }
        ++tips_.downloadedCount;
        // The row first, then the end of the record of its move into place.
        db_.SavePlacedEntry(node);
        status_.SetFileStatus(localPath, kFileStatusSynced, node.type == 1 ? 1 : 0);
        return;
    }
    db_.EndPlacement(node.path);
    if (kind == CmdErrorLogic && code == kErrnoNotFound) {
        DownloadGoneOnServer(localPath, node);
        return;
    }
    if (kind == kErrorKindStopped) {
        if (stats_) stats_->AddErrorSample(kind, code, engine_.State(), nullptr);
        return;
    }
    if (kind == kTransferLeftAside) {
        // The service will not give this file: the task has told the user; nothing is
        // recorded as synced.
        if (log_) log_->Log(LOG_ALWAYS, u"[download] refused by the service (%d): %s", code, localPath);
        status_.SetFileStatus(localPath, kFileStatusError);
        errors_.download.fetch_add(1);
        return;
    }
    status_.SetFileStatus(localPath, kFileStatusError);
    errors_.download.fetch_add(1);
    reports_.ReportError({kind, code, localPath});
}

void TransferCompletion::DownloadGoneOnServer(const WString& localPath, const CloudNode& node) {
    if (!host_.ResolveDownloadConflict(localPath, node)) {
        status_.SetFileStatus(localPath, kFileStatusError);
        reports_.ReportError({CmdErrorFileUsing, kErrnoNotFound, localPath});
        errors_.download.fetch_add(1);
        return;
    }
    DWORD error = 0;
    bool deleted = false;
    if (node.type != 1 && Util::IsExistingDirectory(localPath)) {
        // The file is gone on the server, but a folder stands at its path here: that folder is
        // not what was downloaded and is never deleted in its place.
        error = ERROR_DIRECTORY;
    } else {
        deleted = Util::DeletePermanently(localPath, &error);
    }
    if (!deleted && error != ERROR_DIRECTORY) {
        deleted = DeleteFileLong(localPath);
        if (!deleted && GetLastError() != 0) error = GetLastError();
    }
    if (deleted) {
        status_.DelFileStatus(localPath);
        db_.DeleteEntry(node.path);
        return;
    }
    status_.SetFileStatus(localPath, kFileStatusError);
    reports_.ReportError({kErrorKindLocalDelete, static_cast<int32_t>(error), localPath});
    errors_.download.fetch_add(1);
}

void TransferCompletion::UploadFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text) {
    if (!host_.TakeRunningTask(task)) return;
    CloudNode node = task->GetNode();
    if (host_.PromoteMobileDue() && Util::IsExtensionInList(node.path, host_.PromptExtensions())) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Tips] need promote mobile");
        host_.MarkPromoteMobileShown();
    }
    if (stats_) {
        const auto* upload = dynamic_cast<const CSyncUploadFile*>(task);
        stats_->AddUploadDone(static_cast<uint64_t>(node.size), upload ? upload->BytesAlreadyStored() : 0,
                              upload ? upload->BytesSent() : 0, task->IsDoneAtOnce());
    }
    if (kind == CmdErrorOk) {
        node.version = static_cast<uint32_t>(task->GetNewVersion());
        version_.Advance();
        db_.SaveEntry(node);
        db_.Checkpoint();
    }
    auto it = queue_.FindRunningTask(task->GetTodoSeq());
    if (task->GetTodoSeq() == 0 || it == queue_.end()) return;
    ChangeItem& item = *it;
    const int32_t folder = node.type == 1 ? 1 : 0;
    if (kind == CmdErrorOk) {
        status_.SetFileStatus(item.LocalPath(), kFileStatusSynced, folder);
        if (item.priority) {
            if (log_) log_->Log(LOG_ALWAYS, u"[Tips]: Priority Upload OK:%s", item.node.Path());
            host_.NotifyUI(kNoticePriorityUploadDone, u"您刚才优先上传的文件已上传完成。");
        }
    } else if (kind == kTransferLeftAside) {
        // Refused by the service for good (the task has told the user): no row, no version.
        if (log_) log_->Log(LOG_ALWAYS, u"[upload] refused by the service (%d): %s", code, item.LocalPath());
        errors_.upload.fetch_add(1);
        status_.SetFileStatus(item.LocalPath(), kFileStatusError, folder);
    } else {
        const WString& shown = code == kErrnoServiceMessage ? text : item.LocalPath();
        // The local change is still to be sent: the item waits for another start, a bounded
        // number of times.
        const WString key = LowerKey(item.node.Path());
        const int32_t count = ++uploadFailures_[key];
        // 4406: the service no longer knows the upload, as after a commit that went through
        // but whose reply was lost. The next start finds out (the content is then already in
        // place); only an upload that keeps failing so is shown as an error.
        if (kind == CmdErrorLogic && code == kErrnoUploadUnknown && count < kUploadFailureLimit) {
            if (log_)
                log_->Log(LOG_ALWAYS, u"[upload] the service does not know the upload (4406), again: %s",
                          item.node.Path());
        } else {
            errors_.upload.fetch_add(1);
            reports_.ReportError({kind, code, shown});
            status_.SetFileStatus(item.LocalPath(), kFileStatusError, folder);
        }
        item.requestId = 0;
        if (count < kUploadFailureLimit) {
            host_.PostponeItem(item);
            return;
        }
        if (log_) log_->Log(LOG_ALWAYS, u"[upload] failed %d times, dropped: %s", count, item.node.Path());
    }
    uploadFailures_.erase(LowerKey(item.node.Path()));
    queue_.Erase(it);
}

int32_t TransferCompletion::UploadFailures(const WString& nodePath) const {
    const auto it = uploadFailures_.find(LowerKey(nodePath));
    return it == uploadFailures_.end() ? 0 : it->second;
}
