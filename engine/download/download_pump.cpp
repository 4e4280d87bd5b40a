#include "engine/download/download_pump.h"

#include "engine/conflict/conflict.h"
#include "engine/download/local_files.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "protocol/transfer/sync_file.h"

void DownloadPump::Drop(CSyncFile* task) {
    host_.TakeStatSample(task);
    host_.DestroyTask(task);
}

bool DownloadPump::FinishEmptyFile(CSyncFile* task, const WString& path) {
    const CloudNode& node = task->GetNode();
    EngineLog().Log(LOG_ALWAYS, u"[download][%u] file zero %s", task->GetTodoSeq(), path);
    // A local file that changed is renamed aside first; when that fails it stays as it is
    // and nothing is written.
    if (conflicts_.ResolveDownloadConflict(path, node) == 0) {
        host_.SetFileStatus(path, kStatusFailed);
        Drop(task);
        return true;
    }
    if (!LongPathExists(path)) host_.CountDownloadedFile();
    int kind = CmdErrorFileUsing;
    host_.NotePlacement(node);
    if (files_.CreateEmptyFile(path, node.ctime, node.mtime, kind)) {
        host_.SaveNode(node);
        host_.SetFileStatus(path, kStatusSynced);
        host_.UpdateProgressLists(task);
    } else {
        errors_.ReportError({kind, 0, path});
        host_.SetFileStatus(path, kStatusFailed);
    }
    Drop(task);
    return true;
}

bool DownloadPump::FinishSameLocalFile(CSyncFile* task, const WString& path) {
    const CloudNode& node = task->GetNode();
    LocalFileInfo info;
    if (!GetLocalFileInfo(AddLongPathPrefix(path), info) || info.isDirectory ||
        info.size != static_cast<uint64_t>(node.size))
        return false;
    const WString hash = files_.ComputeFileHash(path);
    if (hash.empty() || !EqualsNoCase(hash, node.fileHash)) return false;
    bool timesSet = true;
    host_.NotePlacement(node);
    if (static_cast<uint32_t>(info.creationTime) != node.ctime ||
        !files_.TimesEqual(info.lastWriteTime, node.mtime))
        timesSet = files_.SetFileTimes(path, node.ctime, node.mtime);
    EngineLog().Log(LOG_ALWAYS, u"[download][%u] local file same %s", task->GetTodoSeq(), path);
    if (!timesSet) {
        errors_.ReportError({CmdErrorFileUsing, 0, path});
        host_.SetFileStatus(path, kStatusFailed);
    } else {
        host_.SaveNode(node);
        host_.SetFileStatus(path, kStatusSynced);
        host_.UpdateProgressLists(task);
    }
    Drop(task);
    return true;
}

bool DownloadPump::FinishFromLocalCopy(CSyncFile* task, const WString& path) {
    // The record of the placement is written only once a local copy is found: most files
    // have none, and the record costs a commit.
    if (conflicts_.CopySameHashFile(task->GetNode(), [&] { host_.NotePlacement(task->GetNode()); }) != 1)
        return false;
    host_.CountDownloadedFile();
    host_.SaveNode(task->GetNode());
    host_.SetFileStatus(path, kStatusSynced);
    host_.UpdateProgressLists(task);
    Drop(task);
    return true;
}

int32_t DownloadPump::Pump(std::list<CSyncFile*>& downloads) {
    // The list is searched only while some task is marked: a walk over a long list on every
    // finished file would cost more than the files.
    bool priorityMode = false;
    if (CSyncFile::AnyPriorityTask())
        for (CSyncFile* task : downloads)
            if (task->IsPriority()) priorityMode = true;

    int32_t busy = 0;
    for (auto it = downloads.begin(); it != downloads.end();) {
        if (!host_.IsRunning()) return busy;
        if (busy >= host_.MaxDownloadRequests() + host_.ExtraDownloadSlots()) break;
        host_.SendSpeedSnapshotIfDue();
        CSyncFile* task = *it;
        if (!task->IsIdle() || (priorityMode && !task->IsPriority())) {
            ++busy;
            ++it;
            continue;
        }
        const CloudNode& node = task->GetNode();
        // The path the compare decided through the node path map; a task without one never
        // reaches the disk.
        const WString path = task->GetLocalPath();
        if (path.empty()) {
            EngineLog().Log(LOG_ALWAYS, u"[download][%u] node path refused %s", task->GetTodoSeq(),
                            node.path);
            it = downloads.erase(it);
            Drop(task);
            continue;
        }
        bool finished;
        if (node.size == 0)
            finished = FinishEmptyFile(task, path);
        else
            finished = FinishSameLocalFile(task, path) || FinishFromLocalCopy(task, path);
        if (finished) {
            it = downloads.erase(it);
            continue;
        }
        if (!engine_.IsStopEvent()) {
            host_.StartDownload(task);
            ++busy;
        }
        ++it;
    }
    if (downloads.empty() && host_.UploadsEmpty() && !host_.HasCurrentError()) host_.EnterCheckOffline();
    host_.SetBusyDownloads(busy);
    return busy;
}
