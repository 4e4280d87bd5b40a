// The local change queue: the events of the inbox are filtered, merged per path and queued
// as ChangeItems in execution order; the executor picks them after their quiet period.
//
// ChangeQueue holds the items and answers the lookups over them. ChangeIntake is the
// intake (EventQueueAdd and its filters and merges); what it needs of the rest of the
// engine (state, database rows, selective sync, running transfers, task lists) comes
// through IChangeIntakeHost, so the engine object can own it. Both are engine-thread only;
// only the inbox is shared with other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/changes/file_event.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "engine/tasks/task_lists.h"
#include "foundation/log/log_file.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"

enum ChangeExecType : int32_t {
    kExecNone = 0,
    kExecCreateDir = 1,
    kExecRename = 2,
    kExecDelete = 3,
    kExecUpload = 4,
    kExecMove = 6,
};

// What a queued change keeps of its node: the fields the queue, the executor and the replies
// read and write. The name is kept only where it is not the path's last component, and the
// other fields of a node assigned to it (a database row, for a rename or a delete) only when
// one of them is set: a new file's change holds its path and a few figures.
class ChangeNode {
public:
    WString path;  // relative to the root ("\a\b")
    int64_t size = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t attribute = 0;
    uint32_t version = 0;
    int32_t type = 0;  // 1 folder, 0 file

    ChangeNode() = default;
    ChangeNode(const ChangeNode& other);
    ChangeNode(ChangeNode&&) noexcept = default;
    ChangeNode& operator=(const ChangeNode& other);
    ChangeNode& operator=(ChangeNode&&) noexcept = default;
    // Takes every field of the node.
    explicit ChangeNode(const CloudNode& node) { *this = node; }
    ChangeNode& operator=(const CloudNode& node);

    // The whole node, as it was assigned with the changes made since.
    CloudNode ToCloudNode() const;
    operator CloudNode() const { return ToCloudNode(); }

    // The node's name: the one set, else the last component of the path.
    WString Name() const;
    void SetName(const WString& name);
    // Another path, the name kept.
    void SetPath(const WString& newPath);

private:
    std::unique_ptr<WString> name_;    // only when it is not the path's last component
    std::unique_ptr<CloudNode> rest_;  // the fields not held above, when one of them is set
};

struct ChangeItem {
    WString localPath;                  // full local path
    WString secondPath;                 // rename: the old node path; move: the destination node path
    FileEventKind kind = FileEventMod;  // 1, 2 or 3 (an add is kept as a mod)
    uint32_t eventTime = 0;             // tick of the latest merged event
    ChangeExecType execType = kExecNone;
    ChangeNode node;
    uint32_t requestId = 0;  // 0 while not started
    int32_t priority = 0;

    bool IsStarted() const { return requestId != 0; }
    bool IsFolder() const { return node.type == 1; }
};

// Items are added, removed and renamed through the queue, so that it knows how many of them
// hold each node path; the other fields may be changed in place.
class ChangeQueue {
public:
    using List = std::list<ChangeItem>;
    using iterator = List::iterator;
    using const_iterator = List::const_iterator;

    List& Items() { return items_; }
    const List& Items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    void PushBack(ChangeItem item);
    void PushFront(ChangeItem item);
    iterator Erase(iterator it);
    void Clear();
    // Gives a queued item another node path or kind.
    void SetNodePath(iterator it, const WString& nodePath);
    void SetKind(iterator it, FileEventKind kind);

    // False when no queued item has the node path (no case): a search for it can stop at
    // once. True does not promise one.
    bool MayHoldPath(const WString& nodePath) const;
    // The queued item is the only one of its node path (no case).
    bool IsOnlyOfPath(const ChangeItem& queued) const;
    // False when no queued item is at or below the node path (as IsSameOrSubPath).
    bool MayHoldUnder(const WString& nodePath) const;

    // A queued rename has the node path as its node path or its old path (no case).
    bool IsRenameInvolving(const WString& nodePath) const;
    // The first not-started mod of the node path (no case), or end().
    iterator FindQueuedUpload(const WString& nodePath);
    // The first item with this request id, or end().
    iterator FindRunningTask(uint32_t requestId);
    // The first item of the node path (no case), or end().
    iterator FindQueuedItem(const WString& nodePath);

    // The executor's quiet period: the long delay once more than minCount events were
    // accepted, else the short one.
    static uint32_t QuietPeriodMs(uint32_t acceptedCount, uint32_t delay = 2000, uint32_t delayMin = 300,
                                  uint32_t minCount = 3);
    // The item's quiet period has passed at tick `now` (wrapping ticks).
    static bool IsQuiet(const ChangeItem& item, uint32_t now, uint32_t delay);

private:
    static uint64_t PathKey(const WString& nodePath);
    static uint64_t UnderKey(WStringView nodePath);
    void Count(const ChangeItem& item);
    void Uncount(const ChangeItem& item);
    // Adds `by` to the count of each folder the path is at or below, and of the path itself.
    void CountUnder(const WString& nodePath, int by);

    List items_;
    // Queued items by a hash of their node path with A-Z folded. Different paths may share a
    // hash, so only "none" and "one" are exact answers.
    std::unordered_map<uint64_t, uint32_t> pathCounts_;
    // The same for the items at or below each path.
    std::unordered_map<uint64_t, uint32_t> underCounts_;
    size_t renames_ = 0;  // queued items of kind rename
};

// What the intake asks of the rest of the engine. Without a host the engine counts as ok
// (6), the built-in extensions are the only filter and every other question is answered "no".
class IChangeIntakeHost {
public:
    virtual const char16_t* StateName(int state) = 0;  // for log lines
    // The database row of a node path.
    virtual bool GetDbEntry(const WString& nodePath, CloudNode* row) = 0;
    // Marks the tree of a local path ignored; the number of entries marked.
    virtual int MarkTreeIgnored(const WString& localPath) = 0;
    virtual void DropFileRecordsUnder(const WString& nodePath) = 0;
    // The user's extension filter (with the built-in extensions).
    virtual bool IsIgnoredExtension(const WString& path) = 0;
    // Running transfers.
    virtual void CancelDownloadsUnder(const WString& localPath) = 0;
    virtual void CancelUploadTask(uint32_t requestId) = 0;
    virtual bool UploadCannotPause(const WString& nodePath) = 0;  // a running upload of it cannot pause
    // Progress entries of queued uploads (task type 3).
    virtual void AddTaskToList(const TaskItem& entry, int type) = 0;

protected:
    ~IChangeIntakeHost() = default;
};

class ChangeIntake {
public:
    // host, notSynced and engine may be null (see IChangeIntakeHost).
    ChangeIntake(ChangeQueue& queue, FileEventInbox& inbox, CFileStatusCache& status, CLogFile* log,
                 IChangeIntakeHost* host = nullptr, INotSyncedFolders* notSynced = nullptr,
                 const IEngineState* engine = nullptr);

    // The system version, for the save-by-replace pattern of newer systems.
    void SetOsVersion(int major, int build) {
        osMajorVersion_ = major;
        osBuild_ = build;
    }
    // The sync folder (set at each start of sync).
    void SetSyncRoot(const WString& root);
    const WString& SyncRoot() const { return root_; }

    // Pops every waiting event and passes it to EventQueueAdd.
    void DrainFileEvents();
    // Filters, merges and queues one event; its paths may be rewritten.
    void EventQueueAdd(FileEvent& event);
    // Fills a new item from an event; false when the path has no node form.
    bool FromEvent(FileEvent& event, ChangeItem& item, bool isFolder);

    bool CancelForDelete(const ChangeItem& item);
    bool CancelOlderSamePath(const ChangeItem& item, ChangeQueue::iterator older);
    bool IsOfficeRenamePattern(const ChangeItem& item, const ChangeItem& next);
    bool IsUploadPathFree(const WString& nodePath) const;

    // Events that passed the selective-sync filter since the last reset (entering ok).
    uint32_t AcceptedCount() const { return accepted_.load(); }
    void ResetAcceptedCount() { accepted_.store(0); }

    // Node path <-> local path under the sync root.
    WString MakeLocalPath(const WString& nodePath) const;
    bool ToNodePath(const WString& localPath, WString& nodePath) const;
    // Below the root, and not in a cache folder.
    bool IsInSyncPath(const WString& localPath) const;
    // True when a component of the local path (below the sync root) has a sibling on disk
    // that differs from it only in case and comes first in ordinal order: the local scan
    // keeps that sibling, so this path stays local.
    bool IsCaseVariant(const WString& localPath) const;
    // How long after its last change a folder's names are kept for that check (a change
    // within the file system's time step may leave a folder's times as they were).
    void SetFolderSettleTime(int64_t ns) { settleNs_ = ns; }

private:
    // What the case check knows of a folder's names, as of a listing the folder has not
    // changed since: the A-Z folded hash of each name with the hash of the name itself,
    // ordered by the first.
    struct FolderNames {
        uint64_t dev = 0, ino = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        std::vector<std::pair<uint64_t, uint64_t>> names;
    };
    // False when no entry of the folder other than the name itself differs from it only in
    // case; true when one may (the folder must be read then).
    bool MayHaveCaseSibling(const std::string& folder, const WString& name) const;

    int State() const;
    const char16_t* StateName(int state) const;
    bool IsFilteredExt(const WString& path) const;
    bool IsSaveDeletePattern(const FileEvent& event);
    bool SelectSyncFilter(FileEvent& event, ChangeItem& item);
    bool FilterExtFilter(FileEvent& event, ChangeItem& item);
    void MarkUpPending(ChangeItem& item, const FileEvent& event);
    bool RenameChainMerge(const FileEvent& event, ChangeItem& item);
    void TurnIntoDeleteOfOld(const FileEvent& event, ChangeItem& item);
    bool IsDirectory(const WString& localPath) const;
    void ReadLocal(const WString& localPath, CloudNode& node) const;

    ChangeQueue& queue_;
    FileEventInbox& inbox_;
    CFileStatusCache& status_;
    CLogFile* log_;
    IChangeIntakeHost* host_;
    INotSyncedFolders* notSynced_;
    const IEngineState* engine_;
    int osMajorVersion_ = 0;
    int osBuild_ = 0;
    WString root_;  // without a trailing '/'
    std::atomic<uint32_t> accepted_{0};
    // By the folder's native path; dropped whole when it grows past a bound.
    mutable std::unordered_map<std::string, FolderNames> folderNames_;
    int64_t settleNs_ = 2'000'000'000;
};
