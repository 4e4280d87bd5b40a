// The engine's download list: the download tasks that have been made (started, or made and
// waiting to start), and behind them the downloads the compare queued that have no task yet.
// A queued download is a small record, the node and its local path; its task is made when the
// pump starts it. A first sync of many files so holds one record per file, and a task only
// for the few files on the network at a time.
//
// Invariants: a queued download counts as a download in progress (size, empty) and is on the
// task lists from the moment it is queued until it is dropped or its task ends, exactly as a
// task is. Records are never priority; a download the user asks for first gets its task at
// once.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

class CSyncFile;
class ITransferHost;

// A download the compare decided and no task carries yet: what its task needs to start.
struct QueuedDownload {
    CloudNode node;     // direction 1
    WString localPath;  // where the engine decided the file goes
};

class DownloadList {
public:
    // Makes the task of a queued download, which is on the task lists already.
    using TaskMaker = std::function<CSyncFile*(QueuedDownload&& download)>;
    using Waiting = std::list<QueuedDownload>;

    // lists: where queued downloads are announced (as their tasks would announce themselves).
    DownloadList(ITransferHost& lists, TaskMaker make) : lists_(lists), make_(std::move(make)) {}
    // Deletes the tasks left (their ends are announced); records go silently.
    ~DownloadList();
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    // Every download in progress: tasks and queued records.
    size_t size() const { return running_.size() + waiting_.size(); }
    bool empty() const { return running_.empty() && waiting_.empty(); }

    // Queues a download behind every other and announces it to the task lists.
    void Queue(CloudNode node, WString localPath);

    // The tasks made, in the order they were made. The pump, the replies and the ends of
    // tasks work on it.
    std::list<CSyncFile*>& Running() { return running_; }
    const std::list<CSyncFile*>& Running() const { return running_; }
    // Takes an ended task off the list; false when it is not on it.
    bool TakeRunning(CSyncFile* task);

    // The queued records, first to start first.
    Waiting& Queued() { return waiting_; }
    const Waiting& Queued() const { return waiting_; }
    // Makes the record's task and appends it to the running tasks; the record goes.
    CSyncFile* MakeTask(Waiting::iterator it);
    // Drops a record that will not be downloaded (its end is announced); the next record.
    Waiting::iterator Drop(Waiting::iterator it);

    // Ends every download: the tasks are deleted, the records dropped, in list order.
    void Clear();
    // Ends the downloads of that local path and of everything below it.
    void CancelUnder(const WString& localPath);
    // The local paths of every download, the tasks' first.
    std::vector<WString> LocalPaths() const;

    // The download of that local path (without regard to case; the last one when several)
    // goes first: it is marked priority (a record gets its task now), and every other task
    // not marked is ended and queued again, in order, before the records, to resume from
    // what is on disk when it starts again. Null when no download of that path waits
    // unmarked: nothing changes then.
    CSyncFile* Prioritize(const WString& localPath);

private:
    void Announce(const QueuedDownload& download, int32_t event);

    ITransferHost& lists_;
    TaskMaker make_;
    std::list<CSyncFile*> running_;
    Waiting waiting_;
};
