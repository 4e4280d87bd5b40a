// The file status cache: the sync state of every local path the engine has touched, read by
// the status pipe threads and the facade, written by the engine thread; and the notification
// of the file manager when a state changes, limited per second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "foundation/log/log_file.h"
#include "platform/base/types.h"
#include "platform/threads/sync.h"

// Counts the file-manager notifications per second. Ticks come from GetTickCount(), so a
// test clock drives it.
class ShellNotifyCounter {
public:
    ShellNotifyCounter();
    ~ShellNotifyCounter();
    ShellNotifyCounter(const ShellNotifyCounter&) = delete;
    ShellNotifyCounter& operator=(const ShellNotifyCounter&) = delete;

    // Rolls the second over when due, then counts `count` more.
    void Add(uint32_t count);
    // Below 1 means no limit.
    void SetLimit(int limit);
    uint32_t Limit() const;
    // Rolls over, then answers whether the current second is above the limit; when it is,
    // the skipped count grows. Always false without a limit.
    bool CheckAndSkip();
    uint32_t Current() const;
    uint32_t Skipped() const;
    uint64_t Total() const;

private:
    void AddLocked(uint32_t count);

    uint32_t lastTick_ = 0;
    uint32_t previous_ = 0;
    uint32_t current_ = 0;
    uint32_t limit_ = 0;
    uint32_t carried_ = 0;
    uint32_t skipped_ = 0;
    uint64_t total_ = 0;
    mutable CRITICAL_SECTION lock_;
};

// What the cache asks of the rest of the engine. Without a host only the built-in
// ".%%%;.---;.___;" are filtered, the file manager is always told and no error task is added.
class IStatusCacheHost {
public:
    // The user's extension filter (with the built-in extensions). Any thread.
    virtual bool IsIgnoredExtension(const WString& path) = 0;
    // [global] "notify_exlporer".
    virtual bool NotifyExplorerEnabled() = 0;
    // Called for each path set to state 4 (err), after the cache's lock is released.
    virtual void AddErrorTask(const WString& path) = 0;

protected:
    ~IStatusCacheHost() = default;
};

// Where a part sets the state shown for a path (folder 0 for a file).
class IFileStatuses {
public:
    virtual void SetFileStatus(const WString& path, int32_t status, int32_t folder) = 0;

protected:
    ~IFileStatuses() = default;
};

// The extension filter: the path's extension (with its dot, lower-cased, followed by ';')
// is in the manual ignore list followed by ".%%%;.---;.___;".
bool IsIgnoredExtensionInList(WStringView path, WStringView manualIgnoreList);

// States are FileSyncStatus values (0 unknow ... 6 pause), passed as int32_t.
class CFileStatusCache : public IFileStatuses {
public:
    explicit CFileStatusCache(CLogFile* log = nullptr, IStatusCacheHost* host = nullptr);
    virtual ~CFileStatusCache();
    CFileStatusCache(const CFileStatusCache&) = delete;
    CFileStatusCache& operator=(const CFileStatusCache&) = delete;

    void SetHost(IStatusCacheHost* host) { host_ = host; }  // before other threads use the cache

    // The state shown for a path; a synced folder shows the first pending or failed state
    // below it. Safe from any thread.
    int32_t GetFileStatus(const WString& path);
    void SetFileStatus(const WString& path, int32_t status, int32_t folder = 0) override;
    void DelFileStatus(const WString& path);
    void RenameFileStatus(const WString& oldPath, const WString& newPath);
    void Clear();

    // A null root changes nothing.
    void SetRoot(const char16_t* root);
    WString GetRoot() const;
    // True when the root is empty or the path is not the root or below it (case-insensitive).
    bool IsOutsideRoot(const WString& path) const;

    void Suspend() { suspended_.store(true); }
    void Resume() { suspended_.store(false); }
    bool IsSuspended() const { return suspended_.load(); }

    ShellNotifyCounter& NotifyCounter() { return counter_; }
    void SetNotifyLimit(int limit) { counter_.SetLimit(limit); }

    // The counter check around NotifyShellChange.
    void NotifyIfAllowed(const WString& path, int32_t status);
    // Tells the file manager that the path and its folders up to (not including) the root
    // changed.
    void NotifyShellChange(const WString& path);

    // The stored entry of a path, without the roll-up; false when none (for diagnostics).
    bool PeekEntry(const WString& path, int32_t* status) const;
    size_t EntryCount() const;

private:
    // The entries in the A-Z folded order of their paths, one per path whatever its case,
    // held under the spelling last set. They sit in blocks of up to kBlock, each block one
    // run of bytes: an entry is the number of letters it shares with the path before it
    // (none for a block's first), the number of its own letters, its state and those letters
    // (one byte a letter below 128), so that the paths of one folder cost little more than
    // their last letters. An entry added to a block with room goes in among its bytes; a
    // full block is split; a state that keeps its width is written in place. A cursor is a
    // position with the entry's path and state read out; a change other than through it
    // makes other cursors stale.
    //
    // A search compares the path with few letters of each entry: the letters it is known to
    // share with both ends of the range left (A-Z folded) are not compared again, and an
    // entry that shares more letters with the one before it than the path does lies on the
    // same side of the path as that one.
    class Map {
    public:
        static constexpr size_t kBlock = 64;
        struct Cursor {
            size_t block = 0;
            size_t slot = 0;
            size_t offset = 0;  // where the entry begins in the block's bytes
            size_t shared = 0;  // letters it shares with the entry before it
            size_t state = 0;   // where its state is
            size_t next = 0;    // where the entry after it begins
            WString path;
            int32_t status = 0;
        };

        size_t size() const { return size_; }
        void clear();
        bool AtEnd(const Cursor& c) const { return c.block >= blocks_.size(); }
        // The first entry not below the path, A-Z folded; *equal tells whether it is the
        // path's own.
        Cursor Search(WStringView path, bool* equal) const;
        // The first entry not below the path, A-Z folded.
        Cursor LowerBound(WStringView path) const;
        // The entry of the path, A-Z folded, or the end.
        Cursor Find(WStringView path) const;
        void Next(Cursor& c) const;
        // Adds an entry; no entry may be equal to it.
        void Insert(WStringView path, int32_t status);
        // Adds an entry before the cursor Search gave for the path (no entry equal to it);
        // other cursors are stale after it.
        void InsertAt(const Cursor& c, WStringView path, int32_t status);
        // Gives the entry another state and spelling, equal A-Z folded.
        void Update(Cursor& c, WStringView path, int32_t status);
        // Drops the entry; the cursor moves to the one after it.
        void Erase(Cursor& c);

    private:
        struct Block {
            std::vector<unsigned char> bytes;
            WString last;  // the path of its last entry
            size_t count = 0;
        };
        struct Entry {
            WString path;
            int32_t status;
        };
        // Reads the entry at c.offset; c.path holds the path before it.
        void Read(Cursor& c) const;
        // Moves the cursor onto c.slot of c.block, reading from the block's start.
        void Seek(Cursor& c) const;
        // Adds an entry to a block with room, before the cursor's entry or at the end.
        void AddToBlock(size_t block, const Cursor& c, bool atEnd, WStringView path, int32_t status);
        // A block of the one entry, put at that place of the blocks.
        void StartBlock(size_t block, WStringView path, int32_t status);
        // Splits a full block in two halves of its entries and the path added at the slot.
        void SplitWith(size_t block, size_t slot, WStringView path, int32_t status);
        std::vector<Entry> Unpack(size_t block) const;
        static void Pack(Block& block, const std::vector<Entry>& entries, size_t from, size_t to);
        // One entry's bytes, sharing `shared` letters with the path before it.
        static void Encode(std::vector<unsigned char>& out, size_t shared, WStringView path, int32_t status);
        // Puts the bytes in place of [from, to) of the block's bytes, moving the rest within
        // the block's room when it allows.
        static void Splice(Block& block, size_t from, size_t to, const std::vector<unsigned char>& bytes);
        // The bytes a change encodes, kept from one change to the next for their room.
        std::vector<unsigned char> scratch_;
        std::vector<std::unique_ptr<Block>> blocks_;
        size_t size_ = 0;
    };
    // Drops the siblings at or below the path, A-Z folded (lock held).
    void DropSiblingsLocked(const WString& path);
    bool IsOutsideRootLocked(const WString& path) const;
    bool IsIgnoredExtension(const WString& path) const;

    CLogFile* log_;
    IStatusCacheHost* host_;
    ShellNotifyCounter counter_;
    mutable CRITICAL_SECTION lock_;
    WString root_;
    Map map_;
    // Paths that differ from an entry's spelling only in letter case: two files here, of
    // which the service can hold one, so each keeps its own state (by exact path).
    std::map<WString, int32_t> siblings_;
    std::atomic<bool> suspended_{false};
};
