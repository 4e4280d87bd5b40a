// What the engine is transferring, what has finished and what failed: four task lists with
// byte totals and overall percent, the routing of transfer events into them, the history
// of finished transfers ("history.dat") with the account's finished-task figures, and the
// snapshot the user interface asks for (notification 108).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/records/engine_types.h"
#include "engine/records/sync_item_record.h"
#include "foundation/log/log_file.h"
#include "platform/base/types.h"
#include "platform/threads/sync.h"
#include "protocol/reply/records.h"
#include "protocol/transfer/task_item.h"

// Payload of notification 108.
struct SyncDetailSnapshot {
    std::vector<SyncItemRecord> records;
    int32_t entries = 0;
    int32_t total = 0;
    int32_t page = 0;
    int32_t haveCount = 0;
    int64_t haveSize = 0;
    int32_t savedTime = 0;
};

inline constexpr size_t kTaskListCap = 0x168;      // records per snapshot, history lines
inline constexpr size_t kFinishedListCap = 0x169;  // finished entries held
inline constexpr int kNotifyTaskList = 108;

// One list; every operation holds the list's (re-entrant) lock, so the interface thread may
// read totals while the engine thread changes the list.
class TaskList {
public:
    explicit TaskList(CLogFile* log = nullptr);
    ~TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    void Clear();
    size_t Count() const;
    uint64_t GetTotalBytes() const;
    uint64_t GetDoneBytes() const;
    int32_t GetPercent() const;
    uint64_t GetRemainingBytes() const;
    // A copy of the entry of exactly this path.
    bool Find(const WString& path, TaskItem* out = nullptr) const;
    void AddEntry(TaskItem entry);
    void AddOrUpdate(const TaskItem& entry);
    void Remove(const TaskItem& entry);
    void AddFinished(TaskItem entry);
    void Recompute();
    void FillRecords(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const;
    void FillRecordsNewest(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const;
    void FillRecordsTail(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const;
    std::vector<TaskItem> Entries() const;

private:
    // What the list keeps of an entry: the fields its records, totals and lookups read, in
    // 16 bytes, and its text in the text of its block. A transfer's whole node is not kept
    // (a queued download list holds every file of a first sync). The path is held as its
    // folder, shared by every entry in it, and its last component; the name is kept apart
    // only where it is not the path's file name. The size and the small fields are held
    // narrow, the time as its distance from the time of its block; an entry with a value that
    // does not fit, or a speed (a transfer under way), keeps them all in wide_ instead.
    struct Held {
        uint32_t text = 0;            // where its text begins in the block's text
        uint32_t folder = kNoFolder;  // kNoFolder: a path without "/"; kGone: no entry
        uint64_t size : 36 = 0;
        uint64_t time : 14 = 0;  // less the block's time base
        uint64_t percent : 7 = 0;
        uint64_t direction : 2 = 0;
        uint64_t metaRefused : 2 = 0;
        uint64_t flag : 2 = 1;
        uint64_t wide : 1 = 0;
    };
    static_assert(sizeof(Held) == 16, "an entry is two words");
    // The fields an entry may hold narrow, at their full width.
    struct Fields {
        int64_t size = 0;
        uint32_t speed = 0;
        int32_t direction = 0;
        int32_t metaRefused = 0;
        int32_t percent = 0;
        int32_t reserved = 0;
        int32_t flag = 1;
        int64_t time = 0;
    };
    // An entry's text as its block holds it: the last component and the name of its own,
    // one byte a letter when every letter of both is below 256.
    struct Text {
        const unsigned char* bytes = nullptr;  // the leaf, then the name
        size_t leafLength = 0;
        size_t nameLength = 0;
        bool ownName = false;
        bool narrow = true;
        size_t encoded = 0;  // bytes it takes in the block, with its lengths
        char16_t Letter(size_t i) const {
            if (narrow) return bytes[i];
            char16_t c;
            std::memcpy(&c, bytes + 2 * i, 2);
            return c;
        }
        // Whether the name is the leaf's file name, or the name of its own.
        bool IsFileName(WStringView name) const;
        bool IsName(WStringView name) const;
        WString Leaf() const { return Letters(0, leafLength); }
        WString Name() const { return Letters(leafLength, nameLength); }
        WString Letters(size_t from, size_t n) const;
    };
    static constexpr uint32_t kNoFolder = 0xFFFFFFFF;
    static constexpr uint32_t kGone = 0xFFFFFFFE;
    // Where an entry sits: positions grow with every entry added and are never reused, so
    // that of two entries of one path the one added first has the lower position.
    using Position = uint64_t;
    static constexpr Position kNoPosition = ~Position{0};
    static constexpr uint32_t kFree = 0xFFFFFFFF;
    // Entries in blocks of kBlockEntries by position, each with the text of its entries; a
    // block goes when no position in it is held any more.
    static constexpr size_t kBlockEntries = 256;
    struct Block {
        Held held[kBlockEntries];
        std::vector<unsigned char> text;
        size_t dead = 0;  // bytes of text no entry reads
        // The time narrow entries are held from: that of the first entry given its fields,
        // less half the span a narrow time covers.
        int64_t timeBase = 0;
        bool timeBaseSet = false;
    };

    Block& BlockOf(Position at) const {
        return *blocks_[static_cast<size_t>(at / kBlockEntries - firstBlock_)];
    }
    Held& At(Position at) { return BlockOf(at).held[at % kBlockEntries]; }
    const Held& At(Position at) const { return BlockOf(at).held[at % kBlockEntries]; }
    Position End() const { return end_; }
    Position NextLive(Position from) const;
    Text TextOf(Position at) const;
    // Writes the entry's text at the end of its block's text.
    void PutText(Position at, WStringView leaf, WStringView name, bool ownName);
    // Holds a new entry at End() (its text not yet set).
    Held& Append();
    Fields FieldsOf(Position at) const;
    void SetFields(Position at, const Fields& fields);
    // The fields of a narrow entry of a block.
    static Fields NarrowFields(const Held& held, const Block& block);
    // Writes every text of the block anew, without the dead ones.
    void RepackText(Position inBlock);

    // The path of an entry: its folder, "/" and its last component.
    WString PathOf(Position at) const;
    WString NameOf(Position at) const;
    bool HasPath(Position at, WStringView path) const;
    size_t HashOf(Position at) const;
    uint32_t AddFolder(WStringView folder);
    void DropFolder(uint32_t folder);

    // The index: an open-addressed table of positions by the hash of the path.
    Position FindFirst(WStringView path) const;
    void IndexAdd(Position at);
    Position Indexed(size_t bucket) const { return origin_ + index_[bucket]; }
    // At most four fifths of the buckets are used: a list of every file of a large first sync
    // takes a table of about its own size instead of twice it.
    static bool IndexHolds(size_t entries, size_t buckets) { return entries * 5 <= buckets * 4; }
    void IndexRemove(Position at);
    void Reindex(size_t buckets);
    // Closes the gaps removed entries left, when they are many.
    void Compact();

    void Hold(TaskItem&& entry);
    TaskItem ToItem(Position at) const;
    SyncItemRecord ToRecord(Position at, int32_t kind) const;
    void RemoveAt(Position at);
    // What an entry adds to the progress sum (bytes times percent).
    static __int128 Progress(int64_t size, int32_t percent) { return static_cast<__int128>(size) * percent; }

    CLogFile* log_;
    mutable CRITICAL_SECTION lock_;
    std::deque<std::unique_ptr<Block>> blocks_;  // the blocks of base_ to end_, in order
    Position firstBlock_ = 0;                    // the number of blocks_.front()
    Position base_ = 0;                          // the first position that may be held
    Position end_ = 0;                           // past the last position held
    size_t count_ = 0;                           // entries held
    std::unordered_map<Position, Fields> wide_;  // the fields of the wide entries
    // Positions less origin_ (kFree for a free bucket); a power of two in size. The origin
    // moves up before an entry's offset would reach kFree.
    std::vector<uint32_t> index_;
    Position origin_ = 0;
    // The folders of the paths, each with the number of entries in it.
    struct Folder {
        const WString* path = nullptr;  // the key in folderIds_
        size_t users = 0;
        uint64_t hash = 0;  // the path hash fed the folder and "/"
    };
    std::vector<Folder> folders_;
    std::vector<uint32_t> freeFolders_;
    struct FolderHash {
        using is_transparent = void;
        size_t operator()(WStringView folder) const { return std::hash<WStringView>{}(folder); }
    };
    std::unordered_map<WString, uint32_t, FolderHash, std::equal_to<>> folderIds_;
    __int128 progress_ = 0;  // the sum of Progress over the entries
    uint64_t total_ = 0;
    int32_t percent_ = 0;
    uint64_t done_ = 0;
};

// What the lists ask of the rest of the engine. Without a host nothing is sent, stored or
// read, and the engine counts as running.
class ITaskListHost {
public:
    // Sends notification 108 with the snapshot (valid during the call only).
    virtual void SendSnapshot(const SyncDetailSnapshot& snapshot) = 0;
    // Account settings: read a figure (with its default) and store one.
    virtual int64_t ReadFigure(const WString& key, int64_t def) = 0;
    virtual void StoreFigure(const WString& key, int64_t value) = 0;

protected:
    ~ITaskListHost() = default;
};

// Where a download done without the network is listed with the finished ones.
class IFinishedDownloads {
public:
    virtual void AddFinishedDownload(const WString& localPath, const CloudNode& download) = 0;

protected:
    ~IFinishedDownloads() = default;
};

// The four lists of the engine and the finished-task bookkeeping. Engine thread, except the
// lists' own read operations.
class TransferTaskLists final : public IFinishedDownloads {
public:
    enum TaskType : int {
        kDownloadStarted = 0,
        kDownloadEnded = 1,
        kDownloadProgress = 2,
        kUploadQueued = 3,
        kUploadEnded = 4,
        kUploadProgress = 5,
    };

    // engine (may be null): in state 7 (stop) the ends of transfers leave the lists alone; while
    // its stop event is set no snapshot is sent.
    TransferTaskLists(CLogFile* log, ITaskListHost* host, const IEngineState* engine);

    TaskList& Downloads() { return downloads_; }
    TaskList& Uploads() { return uploads_; }
    TaskList& Finished() { return finished_; }
    TaskList& Errors() { return errors_; }

    void AddTaskToList(TaskItem entry, int type);
    void AddFinishedTask(const TaskItem& entry);
    void AddFinishedDownload(const WString& localPath, const CloudNode& download) override;
    void AddErrorTask(const WString& localPath);

    // The history file of the account ("history.dat" in the account folder).
    void SetHistoryPath(const WString& path) { historyPath_ = path; }
    const WString& HistoryPath() const { return historyPath_; }
    // Loads the history; LoadHistoryOnce does it at most once per program run.
    void LoadHistory();
    void LoadHistoryOnce();
    void SaveHistory();
    void SendTaskList(int page);
    void ClearFinishedTasks();

    // Raised by the upload code when the service already holds a file.
    void AddPendingHave(int64_t bytes, int32_t count = 1);
    void SetLastUploadSpeed(int32_t kbps) { lastUploadSpeed_ = kbps; }
    int64_t PendingSavedSeconds() const;

    // The account figures in memory.
    int32_t finishTaskCount() const { return finishCount_; }
    int32_t finishTaskHaveCount() const { return haveCount_; }
    int64_t finishTaskHaveSize() const { return haveSize_; }
    int32_t finishTaskSaveTime() const { return saveTime_; }
    int32_t finishTaskLastUploadSpeed() const { return lastUploadSpeed_; }

private:
    void StoreFigures();

    CLogFile* log_;
    ITaskListHost* host_;
    const IEngineState* engine_;
    TaskList downloads_;
    TaskList uploads_;
    TaskList finished_;
    TaskList errors_;
    WString historyPath_;
    bool historyLoaded_ = false;
    int32_t finishCount_ = 0;
    int32_t haveCount_ = 0;
    int64_t haveSize_ = 0;
    int32_t saveTime_ = 0;
    int32_t lastUploadSpeed_ = 200;
    int64_t pendingHaveBytes_ = 0;
    int32_t pendingHaveCount_ = 0;
};

// Figure keys of the account settings.
inline constexpr char16_t kFigureFinishCount[] = u"finish_task_count";
inline constexpr char16_t kFigureHaveCount[] = u"finish_task_have_count";
inline constexpr char16_t kFigureHaveSize[] = u"finish_task_have_size";
inline constexpr char16_t kFigureSaveTime[] = u"finish_task_save_time";
inline constexpr char16_t kFigureLastUploadSpeed[] = u"finish_task_last_uspeed";
inline constexpr char16_t kHistoryFileName[] = u"history.dat";
