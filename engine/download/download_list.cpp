#include "engine/download/download_list.h"

#include <algorithm>

#include "platform/text/text.h"
#include "protocol/transfer/sync_file.h"

namespace {

bool IsAtOrBelow(const WString& path, const WString& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == u'/');
}

}  // namespace

DownloadList::~DownloadList() {
    for (CSyncFile* task : running_) delete task;
}

void DownloadList::Announce(const QueuedDownload& download, int32_t event) {
    lists_.AddTaskToList(CSyncFile::ListEntry(download.node, download.localPath), event);
}

void DownloadList::Queue(CloudNode node, WString localPath) {
    node.direction = 1;
    waiting_.push_back({std::move(node), std::move(localPath)});
    Announce(waiting_.back(), kTaskDownloadCreated);
}

bool DownloadList::TakeRunning(CSyncFile* task) {
    auto it = std::find(running_.begin(), running_.end(), task);
    if (it == running_.end()) return false;
    running_.erase(it);
    return true;
}

CSyncFile* DownloadList::MakeTask(Waiting::iterator it) {
    CSyncFile* task = make_(std::move(*it));
    waiting_.erase(it);
    running_.push_back(task);
    return task;
}

DownloadList::Waiting::iterator DownloadList::Drop(Waiting::iterator it) {
    Announce(*it, kTaskDownloadEnded);
    return waiting_.erase(it);
}

void DownloadList::Clear() {
    std::list<CSyncFile*> tasks;
    tasks.swap(running_);
    for (CSyncFile* task : tasks) delete task;
    while (!waiting_.empty()) Drop(waiting_.begin());
}

void DownloadList::CancelUnder(const WString& localPath) {
    for (auto it = running_.begin(); it != running_.end();) {
        CSyncFile* task = *it;
        if (IsAtOrBelow(task->GetLocalPath(), localPath)) {
            it = running_.erase(it);
            delete task;
        } else {
            ++it;
        }
    }
    for (auto it = waiting_.begin(); it != waiting_.end();)
        it = IsAtOrBelow(it->localPath, localPath) ? Drop(it) : std::next(it);
}

std::vector<WString> DownloadList::LocalPaths() const {
    std::vector<WString> out;
    out.reserve(size());
    for (const CSyncFile* task : running_) out.push_back(task->GetLocalPath());
    for (const QueuedDownload& download : waiting_) out.push_back(download.localPath);
    return out;
}

CSyncFile* DownloadList::Prioritize(const WString& localPath) {
    CSyncFile* wanted = nullptr;
    for (CSyncFile* task : running_)
        if (!task->IsPriority() && EqualsNoCase(task->GetLocalPath(), localPath)) wanted = task;
    auto record = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (EqualsNoCase(it->localPath, localPath)) record = it;
    if (record != waiting_.end()) wanted = MakeTask(record);
    if (!wanted) return nullptr;
    wanted->SetPriority(true);
    std::list<CSyncFile*> first;
    Waiting again;
    for (CSyncFile* task : running_) {
        if (task->IsPriority()) {
            first.push_back(task);
            continue;
        }
        QueuedDownload download{task->GetNode(), task->GetLocalPath()};
        delete task;
        // The task's end took it off the task lists; queued again it is listed anew.
        again.push_back(std::move(download));
        Announce(again.back(), kTaskDownloadCreated);
    }
    running_.swap(first);
    waiting_.splice(waiting_.begin(), again);
    return wanted;
}
