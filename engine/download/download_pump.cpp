#include "engine/download/download_pump.h"

#include "engine/conflict/conflict.h"
#include "engine/download/download_list.h"
#include "engine/download/local_files.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/sync_file.h"

bool DownloadPump::FinishEmptyFile(const CloudNode& node, const WString& path) {
    EngineLog().Log(LOG_ALWAYS, u"[download] file zero %s", path);
    // A local file that changed is renamed aside first; when that fails it stays as it is
    // and nothing is written.
    if (conflicts_.ResolveDownloadConflict(path, node) == 0) {
        SetStatus(path, kStatusFailed);
        return true;
    }
    if (!LongPathExists(path)) ++parts_.downloadedCount;
    int kind = CmdErrorFileUsing;
    parts_.placements.NotePlacement(node);
    if (files_.CreateEmptyFile(path, node.ctime, node.mtime, kind)) {
        Placed(node, path);
    } else {
        errors_.ReportError({kind, 0, path});
        SetStatus(path, kStatusFailed);
    }
    return true;
}

bool DownloadPump::FinishSameLocalFile(const CloudNode& node, const WString& path) {
    LocalFileInfo info;
    if (!GetLocalFileInfo(AddLongPathPrefix(path), info) || info.isDirectory ||
        info.size != static_cast<uint64_t>(node.size))
        return false;
    const WString hash = files_.ComputeFileHash(path);
    if (hash.empty() || !EqualsNoCase(hash, node.fileHash)) return false;
    bool timesSet = true;
    parts_.placements.NotePlacement(node);
    if (static_cast<uint32_t>(info.creationTime) != node.ctime ||
        !files_.TimesEqual(info.lastWriteTime, node.mtime))
        timesSet = files_.SetFileTimes(path, node.ctime, node.mtime);
    EngineLog().Log(LOG_ALWAYS, u"[download] local file same %s", path);
    if (!timesSet) {
        errors_.ReportError({CmdErrorFileUsing, 0, path});
        SetStatus(path, kStatusFailed);
    } else {
        Placed(node, path);
    }
    return true;
}

bool DownloadPump::FinishFromLocalCopy(const CloudNode& node, const WString& path) {
    // The record of the placement is written only once a local copy is found: most files
    // have none, and the record costs a commit.
    if (conflicts_.CopySameHashFile(node, [&] { parts_.placements.NotePlacement(node); }) != 1) return false;
    ++parts_.downloadedCount;
    Placed(node, path);
    return true;
}

void DownloadPump::Placed(const CloudNode& node, const WString& path) {
    parts_.placements.SavePlacedEntry(node);
    SetStatus(path, kStatusSynced);
    parts_.finished.AddFinishedDownload(path, node);
}

DownloadPump::Outcome DownloadPump::FinishHere(const CloudNode& node, const WString& path) {
    // The path the compare decided through the node path map; a download without one never
    // reaches the disk.
    if (path.empty()) {
        EngineLog().Log(LOG_ALWAYS, u"[download] node path refused %s", node.path);
        TakeStatSample(node);
        return Outcome::Refused;
    }
    const bool finished = node.size == 0 ? FinishEmptyFile(node, path)
                                         : FinishSameLocalFile(node, path) || FinishFromLocalCopy(node, path);
    if (!finished) return Outcome::Network;
    TakeStatSample(node);
    return Outcome::Finished;
}

int32_t DownloadPump::Pump(DownloadList& downloads) {
    if (pumping_) {
        again_ = true;
        return 0;
    }
    pumping_ = true;
    int32_t busy = 0;
    do {
        again_ = false;
        busy = PumpOnce(downloads);
    } while (again_ && host_.IsRunning());
    pumping_ = false;
    return busy;
}

int32_t DownloadPump::PumpOnce(DownloadList& downloads) {
    std::list<CSyncFile*>& running = downloads.Running();
    // The tasks are searched only while some task is marked: a walk over a long list on
    // every finished file would cost more than the files. Queued records are never marked.
    bool priorityMode = false;
    if (CSyncFile::AnyPriorityTask())
        for (CSyncFile* task : running)
            if (task->IsPriority()) priorityMode = true;

    int32_t busy = 0;
    int32_t flushing = 0;
    bool full = false;
    // The tasks made: started ones count, one made but not started yet (marked first, or
    // held back by a stop) starts now. Only the task being started can go meanwhile: the
    // nested run its end asks for waits for this one. A task whose file is being flushed
    // has no request in flight and leaves its place to the next download, up to as many
    // such tasks as the limit.
    for (auto it = running.begin(); it != running.end();) {
        if (!host_.IsRunning()) return busy;
        CSyncFile* task = *it;
        if (const auto* download = dynamic_cast<const CSyncDownloadFile*>(task);
            download && download->IsFlushing() && ++flushing <= Limit()) {
            ++it;
            continue;
        }
        if (busy >= Limit()) {
            full = true;
            break;
        }
        host_.SendSpeedSnapshotIfDue();
        if (!task->IsIdle() || (priorityMode && !task->IsPriority())) {
            ++busy;
            ++it;
            continue;
        }
        const Outcome outcome = FinishHere(task->GetNode(), task->GetLocalPath());
        if (outcome != Outcome::Network) {
            it = running.erase(it);
            delete task;
            continue;
        }
        const auto next = std::next(it);
        if (!engine_.IsStopEvent()) {
            host_.StartDownload(task);
            ++busy;
        }
        it = next;
    }

    // The records, first queued first: each gets its task when it goes to the network. The
    // gaps the records taken out leave are closed first (no position is held yet).
    downloads.Compact();
    for (DownloadList::Position at = downloads.FirstQueued(); !full && at != downloads.End();) {
        if (!host_.IsRunning()) return busy;
        if (busy >= Limit()) break;
        host_.SendSpeedSnapshotIfDue();
        if (priorityMode) {
            // They wait behind the marked task, counted as busy as the tasks are.
            ++busy;
            at = downloads.NextQueued(at);
            continue;
        }
        QueuedDownload download = downloads.Unpacked(at);
        const Outcome outcome = FinishHere(download.node, download.localPath);
        if (outcome != Outcome::Network) {
            at = downloads.Drop(at);
            continue;
        }
        // A stop lets nothing new start: the record stays queued as it is.
        if (engine_.IsStopEvent()) {
            at = downloads.NextQueued(at);
            continue;
        }
        // The start may change the list; the position of the record after it holds.
        host_.StartDownload(downloads.MakeTask(at, std::move(download)));
        ++busy;
        at = downloads.NextQueued(at);
    }
    if (downloads.empty() && parts_.uploads.empty() && !host_.HasCurrentError()) host_.EnterCheckOffline();
    parts_.busyDownloads = busy;
    return busy;
}
