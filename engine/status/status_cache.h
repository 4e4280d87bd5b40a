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
    // A path as the map holds it, 24 bytes and at most one block of its own: the text after
    // the root when the path begins with the root's exact spelling ("rooted"), else the whole
    // path; one byte a letter when every letter is below 256; texts up to kInline bytes
    // inside the key. The key's order and equality are those of the whole path.
    class PathKey {
    public:
        PathKey(WStringView path, WStringView root, int32_t status);
        ~PathKey();
        PathKey(PathKey&& other) noexcept;
        PathKey& operator=(PathKey&& other) noexcept;
        PathKey(const PathKey&) = delete;
        PathKey& operator=(const PathKey&) = delete;

        bool Rooted() const { return (meta_ & kRooted) != 0; }
        bool Narrow() const { return (meta_ & kNarrow) != 0; }
        size_t Size() const { return meta_ & kSizeMask; }
        const unsigned char* Bytes() const {
            return Size() * (Narrow() ? 1 : 2) <= kInline ? inline_ : heap_;
        }
        // The whole path, given the root it was made with.
        WString Spelling(WStringView root) const;

        mutable int32_t status;

    private:
        static constexpr size_t kInline = 16;
        static constexpr uint32_t kRooted = 1u << 31, kNarrow = 1u << 30, kSizeMask = kNarrow - 1;
        uint32_t meta_ = 0;
        union {
            unsigned char inline_[kInline];
            unsigned char* heap_;
        };
    };
    static_assert(sizeof(void*) != 8 || sizeof(PathKey) == 24, "a key is three words");
    // A path as the comparisons read it: the root's text (rooted keys only) followed by the
    // key's own letters.
    struct PathView {
        WStringView head;
        const unsigned char* bytes;
        size_t size;
        bool narrow;
    };
    // Orders paths with A-Z folded: one entry per path whatever its case, held under the
    // spelling it was set with. Reads the root of rooted keys from the cache.
    struct FoldedLess {
        using is_transparent = void;
        const WString* root;
        PathView View(const PathKey& key) const;
        bool Less(const PathView& a, const PathView& b) const;
        bool operator()(const PathKey& a, const PathKey& b) const { return Less(View(a), View(b)); }
        bool operator()(const PathKey& a, const PathView& b) const { return Less(View(a), b); }
        bool operator()(const PathView& a, const PathKey& b) const { return Less(a, View(b)); }
    };
    // The keys in order, in blocks of up to kBlock kept sorted, each block one allocation:
    // about 26 bytes a path where a tree node of its own took 64. An insert into a full
    // block first hands a key to a neighbour with room and splits only when neither has
    // any (a key past the block's end or before its start starts a block alone, so that
    // paths added in order fill their blocks); a block left with few keys joins a neighbour. Iterators
    // are positions: any insert or erase other than the erase that returns one makes them
    // stale.
    class Map {
    public:
        static constexpr size_t kBlock = 64;
        class const_iterator {
        public:
            const_iterator() = default;
            const PathKey& operator*() const { return (*map_->blocks_[block_])[slot_]; }
            const PathKey* operator->() const { return &**this; }
            const_iterator& operator++() {
                if (++slot_ == map_->blocks_[block_]->size()) {
                    ++block_;
                    slot_ = 0;
                }
                return *this;
            }
            bool operator==(const const_iterator& o) const { return block_ == o.block_ && slot_ == o.slot_; }
            bool operator!=(const const_iterator& o) const { return !(*this == o); }

        private:
            friend class Map;
            const_iterator(const Map* map, size_t block, size_t slot)
                : map_(map), block_(block), slot_(slot) {}
            const Map* map_ = nullptr;
            size_t block_ = 0;
            size_t slot_ = 0;
        };

        explicit Map(FoldedLess less) : less_(less) {}
        const FoldedLess& key_comp() const { return less_; }
        const_iterator begin() const { return {this, 0, 0}; }
        const_iterator end() const { return {this, blocks_.size(), 0}; }
        size_t size() const { return size_; }
        void clear();
        // Either key type of the comparison.
        template <class K>
        const_iterator lower_bound(const K& key) const;
        template <class K>
        const_iterator find(const K& key) const {
            const_iterator it = lower_bound(key);
            return it != end() && !less_(key, *it) ? it : end();
        }
        // Adds a key no entry is equal to.
        void insert(PathKey&& key);
        // Gives the entry another key equal to its own (the order holds).
        void replace(const_iterator it, PathKey&& key);
        // The entry after the erased one.
        const_iterator erase(const_iterator it);

    private:
        using Block = std::vector<PathKey>;
        std::unique_ptr<Block> NewBlock() const;
        FoldedLess less_;
        std::vector<std::unique_ptr<Block>> blocks_;
        size_t size_ = 0;
    };
    // The view of a path asked for (lock held): rooted when it begins with the root's exact
    // spelling, so that it meets rooted keys past the root's letters.
    PathView ViewOf(WStringView path) const;
    PathKey MakeKey(WStringView path, int32_t status) const { return PathKey(path, root_, status); }
    WString SpellingOf(const PathKey& key) const { return key.Spelling(root_); }
    Map::const_iterator FindLocked(WStringView path) const;
    // The first entry at or after the path, A-Z folded (lock held).
    Map::const_iterator LowerBoundLocked(WStringView path) const;
    // Whether the entry's path begins with the prefix, A-Z folded.
    bool KeyStartsWith(const PathKey& key, WStringView prefix) const;
    // Whether the entry's path is spelt exactly so.
    bool KeyIsSpelt(const PathKey& key, WStringView path) const;
    // Gives the entry another spelling (lock held).
    void Respell(Map::const_iterator it, const WString& spelling);
    // Drops the siblings at or below the path, A-Z folded (lock held).
    void DropSiblingsLocked(const WString& path);
    bool IsOutsideRootLocked(const WString& path) const;
    bool IsIgnoredExtension(const WString& path) const;

    CLogFile* log_;
    IStatusCacheHost* host_;
    ShellNotifyCounter counter_;
    mutable CRITICAL_SECTION lock_;
    WString root_;
    Map map_{FoldedLess{&root_}};
    // Paths that differ from an entry's spelling only in letter case: two files here, of
    // which the service can hold one, so each keeps its own state (by exact path).
    std::map<WString, int32_t> siblings_;
    std::atomic<bool> suspended_{false};
};
