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
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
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

// A text in one allocation of its exact size, one byte a unit when every unit is below 256;
// empty without one.
class CompactText {
public:
    CompactText() = default;
    explicit CompactText(WStringView text) { Assign(text); }
    CompactText(const CompactText& other) { CopyFrom(other); }
    CompactText(CompactText&&) noexcept = default;
    CompactText& operator=(const CompactText& other);
    CompactText& operator=(CompactText&&) noexcept = default;

    void Assign(WStringView text);
    size_t size() const { return data_ ? Header() >> 1 : 0; }
    bool empty() const { return !data_; }
    WString Text() const;
    // The text as a view: the units themselves when they are two bytes each, else a copy in
    // `room` (which must then be given).
    WStringView View(WString* room) const;
    // Calls f with each unit in order.
    template <class F>
    void ForEachUnit(F f) const {
        const size_t n = size();
        if (n == 0) return;
        if (IsNarrow()) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data_.get() + sizeof(uint32_t));
            for (size_t i = 0; i < n; ++i) f(static_cast<char16_t>(p[i]));
        } else {
            const char* p = data_.get() + sizeof(uint32_t);
            for (size_t i = 0; i < n; ++i) {
                char16_t c;
                std::memcpy(&c, p + 2 * i, sizeof c);
                f(c);
            }
        }
    }

private:
    uint32_t Header() const {
        uint32_t h;
        std::memcpy(&h, data_.get(), sizeof h);
        return h;
    }
    bool IsNarrow() const { return (Header() & 1) != 0; }
    void CopyFrom(const CompactText& other);

    // The length << 1 | narrow, then the units.
    std::unique_ptr<char[]> data_;
};

// What a queued change keeps of its node: the fields the queue, the executor and the replies
// read and write. The name is kept only where it is not the path's last component, and the
// other fields of a node assigned to it (a database row, for a rename or a delete) only when
// one of them is set: a new file's change holds its path and a few figures.
class ChangeNode {
    // The texts come first and the small fields last, so that the node ends in free bytes a
    // ChangeItem fills with small fields of its own.
    CompactText path_;
    // The fields not held below, when one of them is set (the path stays empty there, and so
    // does the name unless nameSet_).
    std::unique_ptr<CloudNode> rest_;

public:
    int64_t size = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t attribute = 0;
    uint32_t version = 0;
    int32_t type = 0;  // 1 folder, 0 file

private:
    bool nameSet_ = false;  // the name is rest_->name (it is not the path's last component)

public:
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

    // The path relative to the root ("\a\b").
    WString Path() const { return path_.Text(); }
    // The path as a view (see CompactText::View).
    WStringView PathView(WString* room) const { return path_.View(room); }
    size_t PathSize() const { return path_.size(); }
    bool PathIs(WStringView path) const;
    bool PathIsNoCase(WStringView path) const;
    // The path replaced; the name stays as it is set (or not).
    void AssignPath(WStringView path) { path_.Assign(path); }
    template <class F>
    void ForEachPathUnit(F f) const {
        path_.ForEachUnit(f);
    }

    // The node's name: the one set, else the last component of the path.
    WString Name() const;
    void SetName(const WString& name);
    // Another path, the name kept.
    void SetPath(const WString& newPath);
};

// A queued change. Its local path is nearly always the sync root joined with the node path in
// local form: while it is queued it is then not kept but made from the queue's root when asked
// for (an item copied or moved out of the queue holds it again).
struct ChangeItem {
    // The node first: the kinds and the priority take the free bytes at its end.
    [[no_unique_address]] ChangeNode node;
    FileEventKind kind : 8 = FileEventMod;  // 1, 2 or 3 (an add is kept as a mod)
    ChangeExecType execType : 8 = kExecNone;
    int32_t priority : 8 = 0;  // 1: an upload the user asked for first
    uint32_t eventTime = 0;    // tick of the latest merged event
    uint32_t requestId = 0;    // 0 while not started

    ChangeItem() = default;
    ~ChangeItem();
    ChangeItem(const ChangeItem& other);
    ChangeItem(ChangeItem&& other) noexcept;
    ChangeItem& operator=(const ChangeItem& other);
    ChangeItem& operator=(ChangeItem&& other) noexcept;

    // The full local path.
    WString LocalPath() const;
    void SetLocalPath(WString localPath);
    // A rename: the old node path; a move: the destination node path; else empty.
    const WString& SecondPath() const;
    void SetSecondPath(WString secondPath);

    bool IsStarted() const { return requestId != 0; }
    bool IsFolder() const { return node.type == 1; }

private:
    friend class ChangeQueue;
    struct Texts {
        WString local;                  // when it is not made from the root
        WString second;                 // see SecondPath
        const WString* root = nullptr;  // the queue's root, when the local path is made from it
    };
    Texts* TextsHeld() const;
    // The root the local path is made from, or null.
    const WString* Root() const;
    Texts& EnsureTexts();
    // Texts with neither path give way to the root alone (or nothing).
    void Normalize();
    // The local path is made from the root from now on (the queue checked it is its form).
    void MakeFromRoot(const WString* root);
    // Holds the local path itself again (no longer made from the root).
    void KeepLocalPath();
    void TrimTexts();

    // Null; a Texts this item owns; or, with the low bit set, the root its local path is made
    // from when there are no texts to hold (a queued new file).
    uintptr_t word_ = 0;
};
static_assert(sizeof(ChangeItem) == 64,
              "a queued change is eight words: its small fields sit in its node's last one");

// Items are added, removed and renamed through the queue, so that it knows how many of them
// hold each node path; the other fields may be changed in place. The items live in slots of a
// few large blocks linked by index: an iterator stays valid until its own item is erased.
class ChangeQueue {
    struct Slot {
        ChangeItem item;
        uint32_t prev = kNone;
        uint32_t next = kNone;
    };

public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = ChangeItem;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const ChangeItem*, ChangeItem*>;
        using reference = std::conditional_t<Const, const ChangeItem&, ChangeItem&>;
        using Queue = std::conditional_t<Const, const ChangeQueue, ChangeQueue>;

        Iter() = default;
        Iter(Queue* queue, uint32_t at) : queue_(queue), at_(at) {}
        // An iterator converts to its const form.
        template <bool C = Const, typename = std::enable_if_t<C>>
        Iter(const Iter<false>& other) : queue_(other.queue_), at_(other.at_) {}

        reference operator*() const { return queue_->SlotAt(at_).item; }
        pointer operator->() const { return &queue_->SlotAt(at_).item; }
        Iter& operator++() {
            at_ = queue_->SlotAt(at_).next;
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        Iter& operator--() {
            at_ = at_ == kNone ? queue_->tail_ : queue_->SlotAt(at_).prev;
            return *this;
        }
        Iter operator--(int) {
            Iter old = *this;
            --*this;
            return old;
        }
        friend bool operator==(const Iter& a, const Iter& b) {
            return a.at_ == b.at_ && a.queue_ == b.queue_;
        }

    private:
        friend class ChangeQueue;
        friend class Iter<true>;
        Queue* queue_ = nullptr;
        uint32_t at_ = kNone;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    ChangeQueue() = default;
    ChangeQueue(const ChangeQueue&) = delete;  // the items point at root_
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    // The items in execution order (the queue is its own range).
    ChangeQueue& Items() { return *this; }
    const ChangeQueue& Items() const { return *this; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() { return {this, head_}; }
    iterator end() { return {this, kNone}; }
    const_iterator begin() const { return {this, head_}; }
    const_iterator end() const { return {this, kNone}; }
    ChangeItem& front() { return SlotAt(head_).item; }
    ChangeItem& back() { return SlotAt(tail_).item; }
    const ChangeItem& front() const { return SlotAt(head_).item; }
    const ChangeItem& back() const { return SlotAt(tail_).item; }

    void PushBack(ChangeItem item);
    void PushFront(ChangeItem item);
    iterator Erase(iterator it);
    // Moves the item to just before `to` (end(): to the back); every iterator stays valid.
    void MoveBefore(iterator to, iterator it);
    void Clear();
    // Gives a queued item another node path or kind.
    void SetNodePath(iterator it, const WString& nodePath);
    void SetKind(iterator it, FileEventKind kind);
    // The sync root the local paths of queued items are made from (without a trailing '/').
    void SetRoot(const WString& root);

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
    // Slots per block.
    static constexpr uint32_t kSlotsPerBlock = 512;

    // Queued items by a hash of their node path with A-Z folded (path), and the items at or
    // below each path (under): an open-addressed table of 8-byte entries, the hash folded to 32
    // bits and both counts in one word. Different paths may share a key, so only "none" and
    // "one" are exact answers.
    class PathCounts {
    public:
        struct Counts {
            uint32_t path = 0;
            uint32_t under = 0;
        };
        // The counts of the key (both 0 when it has no entry).
        Counts Find(uint64_t hash) const;
        // Adds to the key's counts; an entry whose counts both reach 0 is removed.
        void Add(uint64_t hash, int path, int under);
        void Clear();

    private:
        // The path count in the low 8 bits, the under count above; kSpilled when either does not
        // fit there (a path queued hundreds of times, a folder with millions of items below it),
        // and spilled_ holds them.
        struct Entry {
            uint32_t key;  // 0: a free entry
            uint32_t counts;
        };
        static constexpr uint32_t kSpilled = 0xFFFFFFFFu;
        static uint32_t KeyOf(uint64_t hash);
        size_t SlotOf(uint32_t key) const;
        Counts CountsOf(const Entry& e) const;
        void Grow();
        void RemoveAt(size_t at);

        std::unique_ptr<Entry[]> entries_;
        size_t capacity_ = 0;  // a power of 2, or 0
        size_t used_ = 0;
        int shift_ = 64;
        std::unordered_map<uint32_t, Counts> spilled_;
    };

    Slot& SlotAt(uint32_t at) { return blocks_[at / kSlotsPerBlock][at % kSlotsPerBlock]; }
    const Slot& SlotAt(uint32_t at) const { return blocks_[at / kSlotsPerBlock][at % kSlotsPerBlock]; }
    // A free slot holding the item (not linked yet).
    uint32_t Place(ChangeItem&& item);
    void Unlink(uint32_t at);
    void LinkBefore(uint32_t to, uint32_t at);

    static uint64_t PathKey(const WString& nodePath);
    static uint64_t PathKey(const ChangeNode& node);
    static uint64_t UnderKey(WStringView nodePath);
    void Count(const ChangeItem& item);
    void Uncount(const ChangeItem& item);
    // Adds `by` to the count of each folder the path is at or below, and of the path itself.
    void CountUnder(WStringView nodePath, int by);
    // Lets the item's local path be made from the root when it is the root's form.
    void Compact(ChangeItem& item) const;

    std::vector<std::unique_ptr<Slot[]>> blocks_;
    uint32_t head_ = kNone;
    uint32_t tail_ = kNone;
    uint32_t free_ = kNone;  // free slots, linked by next
    uint32_t slots_ = 0;     // slots handed out of the blocks so far
    size_t size_ = 0;
    PathCounts counts_;
    size_t renames_ = 0;  // queued items of kind rename
    WString root_;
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
