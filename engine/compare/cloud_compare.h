// The decisions of the cloud compare, free of disk, database and network: given the cloud
// tree (nodes with node paths), the database rows of the last synced state and a listing of
// the sync folder, what becomes of every item. The engine carries the decisions out
// (creates folders, renames conflicting files aside, saves rows, queues downloads, sets
// statuses) and turns a failed step into result 4.
//
// Two rules keep local data safe beyond the plain table:
//  - a folder that could not be listed is not empty: nothing at or below it is downloaded,
//    deleted offline or deleted because the cloud lost it; it is left for a later pass;
//  - a cloud deletion removes a local file only when it is still exactly what the database
//    recorded, and a folder only when nothing is left in it but names that programs create
//    and remove themselves; when the cloud tree had nodes that hang below a missing parent
//    or in a parent loop, nothing is deleted locally in that pass, since those nodes still
//    exist on the service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/db/row_index.h"
#include "engine/offline/local_scan.h"
#include "engine/records/file_sync_status.h"
#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"
#include "protocol/reply/records.h"

// What the compare decides for one cloud item. It is not a file state: the engine gives the
// local path the status FileStatusAfterCompare names.
enum class CompareResult : uint8_t {
    Unknown = 0,        // below a folder that could not be listed: left alone
    Ignored = 1,        // left out: not synced, a filtered name, a shared folder not made locally
    Same = 2,           // in step (a row may still be saved)
    LocalNewer = 3,     // changed on disk since the row: the offline compare uploads it
    Error = 4,          // given by the engine when a step fails
    Download = 5,       // the cloud's copy comes down
    OfflineDelete = 7,  // gone locally while the client was away: deleted in the cloud
};

// The status of the local path after a result: ignored, synced, up, error or down; unknown
// for a result that sets no status (Unknown, OfflineDelete).
FileSyncStatus FileStatusAfterCompare(CompareResult result);

// What the engine does before the result holds.
enum class CompareStep : uint8_t {
    None,
    CreateFolder,           // create the folder and its parents; result 4 when that fails
    RenameAsideDirVsFile,   // conflict rename "dir_vs_file"; result 4 when it fails
    RenameAsideBeforeDown,  // conflict rename "before_down"; result 4 when it fails
};

struct CompareDecision {
    CloudNode node;
    CompareResult result = CompareResult::Unknown;
    CompareStep step = CompareStep::None;
    bool thenCreateFolder = false;  // after a rename aside: create the folder
    bool saveRow = false;           // save the node as the path's row (after the step)
    bool fixAttributes = false;     // set the local file's attributes to normal
    bool restorePath = false;       // a folder re-created although it was gone locally
    bool reparseFolder = false;     // the local folder is a link or junction: watch it too
    WString detail;
};

// How the engine's helpers answer for a path (node path, "\" separators).
struct CompareEnv {
    bool offlineDeleteAllowed = false;
    bool fat32 = false;                                 // modification times one second apart count as equal
    std::function<bool(const WString&)> notSynced;      // selective sync leaves it out
    std::function<bool(const WString&)> protectedFree;  // offline deletion allowed there
    std::function<bool(const WString&)> filteredExtension;
    std::function<bool(const WString&)> tempOrSystem;  // never reported as a local-only item
};

struct CompareOutcome {
    std::vector<CompareDecision> folders;  // in list order
    std::vector<CompareDecision> files;
    std::vector<CloudNode> badPaths;   // refused: root, empty, not rooted, empty file name
    std::vector<CloudNode> localOnly;  // on disk only: status 3, the offline compare uploads
    CloudNodeMap orphanRows;           // rows whose cloud item is gone, by lower-cased path
    bool dirty = false;                // something to download, upload or delete, or a missing folder
    bool orphanNodesSeen = false;      // the cloud list held paths that do not start at the root
};

// The A-Z fold of the engine's path maps.
WString LowerAZ(WStringView text);
// The list order: by size (unsigned), then by path without regard to case.
bool NodeSizeLess(const CloudNode& a, const CloudNode& b);
// Equal modification times (one second apart allowed on FAT32).
bool CompareTimesEqual(uint32_t a, uint32_t b, bool fat32);

// db: rows by lower-cased path. local: the listing of the sync folder by lower-cased node
// path (type 1 for folders). unreadable: node paths of local folders that could not be
// listed.
CompareOutcome DecideCloudCompare(std::vector<CloudNode> cloud, const CloudNodeMap& db, CloudNodeMap local,
                                  const std::vector<WString>& unreadable, const CompareEnv& env);

// The hash of a text's A-Z fold, for tables keyed by folded path.
uint64_t FoldedPathHash(PackedText text);

// The sync folder's listing ordered by A-Z folded node path, with a hash table of that order
// for lookups (about 9 bytes an entry in all). Of entries whose paths fold alike the one
// listed last counts (as a map filled in listing order keeps it). The list must outlive the
// index.
class LocalIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    explicit LocalIndex(const LocalScanList& list);

    const LocalScanList& List() const { return list_; }
    size_t size() const { return order_.size(); }
    // The list index of the k-th entry in key order.
    size_t At(size_t k) const { return order_[k]; }
    // The k of the entry whose path folds as key does; npos when there is none.
    size_t Find(WStringView key) const;

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    size_t Slot(uint64_t hash) const {
        return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
    }

    const LocalScanList& list_;
    std::vector<uint32_t> order_;
    std::vector<uint32_t> slots_;  // positions in order_, kEmpty where none
};

// The nodes of a cloud list by A-Z folded path, in a hash table of list indices (8 to 16 bytes
// a node): of nodes whose paths fold alike the first in the list is entered, and the later
// ones with a path are named by Later(). The list must outlive it and stay as it is.
class FoldedPathTable {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    FoldedPathTable() = default;
    explicit FoldedPathTable(const std::vector<const PackedNode*>& cloud);

    // The list index of the node whose path folds as key does; npos when there is none.
    size_t Find(PackedText key) const;
    // List indices (ascending) of the nodes left out for an earlier node of their folded path
    // (nodes without a path are never left out).
    const std::vector<uint32_t>& Later() const { return later_; }

private:
    const std::vector<const PackedNode*>* cloud_ = nullptr;
    std::vector<uint32_t> slots_;  // list indices, kEmpty where none
    std::vector<uint32_t> later_;
    static constexpr uint32_t kEmpty = UINT32_MAX;
};

// The database rows as the engine's compare holds them: matched with the cloud list as they
// are read. A row whose path folds as a cloud node's does keeps only what the decisions ask
// of it about that node (its modification time and size, whether it is a folder, whether its
// version and content hash are the node's): 9 bytes a node, no text. A row of no cloud path
// is kept whole in Orphans(). Of rows whose paths fold alike the one added last counts (as in
// RowIndex). The list is to hold one node a folded path (the compare leaves the others out
// first); of nodes that share one, the first in the list is matched. The list must outlive
// this and stay as it is.
class CloudRows {
public:
    explicit CloudRows(const std::vector<const PackedNode*>& cloud);
    // With the table of the list made already (over the list as it is now).
    CloudRows(const std::vector<const PackedNode*>& cloud, FoldedPathTable paths);

    void Add(const RowFields& row);
    // After the last row: sorts the orphans and gives the table of paths back.
    void Seal();

    // Rows kept (one a folded path): matched and orphans.
    size_t size() const { return matched_ + orphans_.size(); }
    // Whether the node at that list index has a row.
    bool Has(size_t node) const { return !flags_.empty() && (flags_[node] & kRow) != 0; }
    bool Folder(size_t node) const { return (flags_[node] & kFolder) != 0; }
    bool SameVersion(size_t node) const { return (flags_[node] & kSameVersion) != 0; }
    bool SameHash(size_t node) const { return (flags_[node] & kSameHash) != 0; }
    uint32_t Mtime(size_t node) const { return mtime_[node]; }
    int64_t Size(size_t node) const;
    // The rows of no cloud path, sealed.
    const RowIndex& Orphans() const { return orphans_; }

private:
    static constexpr uint8_t kRow = 1, kFolder = 2, kSameVersion = 4, kSameHash = 8, kBigSize = 16;

    const std::vector<const PackedNode*>& cloud_;
    FoldedPathTable paths_;  // until Seal
    // By list index, allocated with the first matched row.
    std::vector<uint8_t> flags_;
    std::vector<uint32_t> mtime_, size_;
    std::vector<std::pair<uint32_t, int64_t>> bigSizes_;  // a size past 32 bits, by list index
    size_t matched_ = 0;
    RowIndex orphans_;
};

// A decision in compact form: the cloud node stays in the cloud list, the detail is one of
// the fixed texts. An outcome holds one for every item (the engine's run takes them one at a
// time from CloudCompareStream instead).
struct CompactDecision {
    uint32_t index = 0;  // of the node in the cloud list
    CompareResult result = CompareResult::Unknown;
    CompareStep step = CompareStep::None;
    bool thenCreateFolder : 1 = false;
    bool saveRow : 1 = false;
    bool fixAttributes : 1 = false;
    bool restorePath : 1 = false;
    bool reparseFolder : 1 = false;
    // The scan listed the node's path with exactly its spelling, every component.
    bool listedAsSpelt : 1 = false;
    const char16_t* detail = u"";
};
static_assert(sizeof(CompactDecision) <= 16);

struct CompactOutcome {
    std::vector<CompactDecision> folders;  // in list order
    std::vector<CompactDecision> files;
    std::vector<uint32_t> badPaths;  // cloud list indices, folders first
    std::vector<size_t> localOnly;   // LocalIndex positions (key order)
    std::vector<size_t> orphanRows;  // RowIndex positions (key order)
    bool dirty = false;
    bool orphanNodesSeen = false;
};

// DecideCloudCompare over the compact forms of the rows and the listing, and over the cloud
// nodes where they are (the decisions name them by their index in cloud; attribute words
// need not be reduced first).
CompactOutcome DecideCloudCompareCompact(const std::vector<const CloudNode*>& cloud, const RowIndex& rows,
                                         const LocalIndex& local, const std::vector<WString>& unreadable,
                                         const CompareEnv& env);
// The same over packed records, read in place.
CompactOutcome DecideCloudCompareCompact(const std::vector<const PackedNode*>& cloud, const RowIndex& rows,
                                         const LocalIndex& local, const std::vector<WString>& unreadable,
                                         const CompareEnv& env);

// The same decisions over packed records handed out one at a time, in the order
// DecideCloudCompareCompact lists them, so that no list of them is held: Begin first (the
// orphan rows and refused paths of the outcome), then NextFolder until false, NextFile until
// false, then End (the items on disk only, dirty). The cloud list, rows, listing, unreadable
// folders and env must outlive it; the views a decision reads are taken as it is made.
class CloudCompareStream {
public:
    // The orphan rows it gives are positions in rows.Orphans().
    CloudCompareStream(const std::vector<const PackedNode*>& cloud, const CloudRows& rows,
                       const LocalIndex& local, const std::vector<WString>& unreadable,
                       const CompareEnv& env);
    ~CloudCompareStream();
    CloudCompareStream(const CloudCompareStream&) = delete;
    CloudCompareStream& operator=(const CloudCompareStream&) = delete;

    // Fills out's orphanRows, badPaths and orphanNodesSeen.
    void Begin(CompactOutcome& out);
    bool NextFolder(CompactDecision& d);
    bool NextFile(CompactDecision& d);
    // Fills out's localOnly and dirty.
    void End(CompactOutcome& out);

private:
    struct Core;
    std::unique_ptr<Core> core_;
};

// Test mode's consistency check: whether the listing of the sync folder (temporary and
// system names dropped) differs from the cloud list in count, paths (case ignored), folder
// flags, or for files modification time or size.
bool LocalTreeDiffers(std::vector<CloudNode> cloud, std::vector<CloudNode> local, const CompareEnv& env);

enum class DeletionAction {
    DeleteLocal,   // delete the local item, then the row (the row stays when the delete fails)
    EraseRowOnly,  // the local item differs from the row, or is gone: only the row goes
    Keep,          // neither: not synced, filtered, below an unreadable folder, or a broken tree
};

struct DeletionDecision {
    WString path;  // the row's path
    bool folder = false;
    DeletionAction action = DeletionAction::Keep;
    WString why;
};

// Names that programs create and remove themselves ("~$x", "~tmp…", "….tmp", "Thumbs.db",
// "desktop.ini"): a folder that holds only these may go with a cloud deletion.
bool IsDisposableTempName(WStringView name);

// The deletions for the rows the cloud lost, files first (in key order), then folders
// (inner before outer). cloudVersion below dbVersion deletes nothing locally.
std::vector<DeletionDecision> DecideCloudDeletions(const CloudNodeMap& orphanRows, const CloudNodeMap& local,
                                                   const std::vector<WString>& unreadable, int32_t dbVersion,
                                                   int32_t cloudVersion, bool orphanNodesSeen,
                                                   const CompareEnv& env);
