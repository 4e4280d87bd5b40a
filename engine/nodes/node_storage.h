// NodeStorage: the engine's copy of the whole cloud tree of the account, keyed by node id,
// with the sync point ("gsp") up to which it is current and the bookkeeping of the listing
// in progress.
//
// Without a sync point the next listing first tries the saved snapshot; failing that it
// starts a full listing (Incr.getBgsp, then pages of Incr.getGlobalNodes, then one
// Incr.getIncrGlobal from the base point). With a sync point every listing asks for the
// changes since it (Incr.getIncrGlobal pages, collected and applied once at the last page),
// saves the snapshot and hands the tree, as a list of nodes with full paths, to the cloud
// compare. Engine thread only.
//
// The service's tree is not trusted: names that cannot be a local name, parent chains that
// loop or end at a missing node, and siblings whose names differ only in case never reach
// the compare with a path that could leave the sync root or collide with another node.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/nodes/node_snapshot.h"
#include "engine/nodes/packed_tree.h"
#include "engine/records/engine_types.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"

class CLogFile;

// Error kind shown for a failed listing, and the statistics sample kinds.
inline constexpr int32_t kListingErrorKind = 14;
inline constexpr int32_t kStatSampleOrphan = 38;
inline constexpr int32_t kStatSampleDuplicatePath = 39;
inline constexpr int32_t kStatSampleSyncPointTooOld = 41;
// Server error of an incremental listing whose start point the service no longer keeps.
inline constexpr int32_t kErrSyncPointTooOld = 3203;
inline constexpr int32_t kDefaultNodePageSize = 2000;
inline constexpr char16_t kSysLibFolder[] = u"\\.Vesksyslib";

// The tree turned into a list of nodes with paths.
struct CloudPathList {
    std::vector<CloudNode> nodes;  // in node-id order, each with its path set
    bool orphanSeen = false;       // a parent chain ended at a missing node or looped
    bool duplicateSeen = false;    // two nodes had one path (case ignored)
    size_t refused = 0;            // nodes left out for a bad name, a loop or a clash
    // The paths ("\\folder\\name") of the nodes left out for their own name (a bad or
    // forbidden name, one the client keeps, a case clash); what lies below them is not listed.
    std::vector<WString> refusedNames;
};

// The same list as references to the tree's own packed records (each with its path set):
// what a compare reads without a second copy of the tree. Valid while the tree is not
// changed.
struct CloudPathRefs {
    std::vector<const PackedNode*> nodes;  // in node-id order
    bool orphanSeen = false;
    bool duplicateSeen = false;
    size_t refused = 0;
    std::vector<WString> refusedNames;
};

// The three listing requests; false when nothing was sent.
class IListingRequests {
public:
    virtual ~IListingRequests() = default;
    virtual bool ReqGetBgsp() = 0;
    virtual bool ReqGetGlobalNodes(const WString& bgsp, const WString& gsp, const WString& spnid,
                                   uint32_t count) = 0;
    virtual bool ReqGetIncrGlobal(const WString& gsp, const WString& spnid, uint32_t count,
                                  uint32_t fromComet, int32_t userVersion) = 0;
};

// What the node storage asks of the engine: its error report, statistics collector, state
// machine, selective sync, status cache, task lists and cloud compare.
class INodeStorageHost {
public:
    virtual ~INodeStorageHost() = default;
    virtual void ReportError(const ErrorReport& report) = 0;  // a failed listing, with the service's message
    virtual void AddStatSample(int32_t kind, int32_t code, int32_t state) = 0;
    virtual void SetState(int32_t state) = 0;
    // Newly shared folders: exclude them from the sync (action 0, force 1).
    virtual void ApplySelectiveSync(std::vector<EngineSelectiveItem> items) = 0;
    // Before a compare: clear the file status cache and the download, upload and error lists.
    virtual void PrepareCompare() = 0;
    // The cloud compare over nodes with full node paths ("\A\b.txt"). When the list says
    // an orphan or a loop was seen, the tree is incomplete: nodes missing from it still
    // exist on the service, so their rows must not delete local files.
    virtual void CompareCloud(CloudPathList& list) = 0;
    // The same compare over the tree's nodes in place. By default the nodes are copied into
    // a list for CompareCloud.
    virtual void CompareCloudTree(CloudPathRefs& refs);
};

// Builds the paths of every node of the tree (also setting each tree record's path, repacked
// only when it changed; a node
// that gets no usable path keeps an empty one). A node is left out, with a log line, when
// its name or one of its ancestors' names is not a valid local name (empty, ".", "..", a
// separator, ':' or NUL), is a name Windows forbids (as CheckLocalName tells: such names are
// synced on neither side), is one the client keeps for itself at the top of the sync folder
// (".Veskcache", "desktop.ini"), when its parent chain loops, or when it or an ancestor loses a
// case-only clash with a sibling (the sibling with the smaller node id wins). A node whose
// chain ends at a missing parent keeps a path without a leading "\" (the compare refuses
// it). Nodes at or below "\.Vesksyslib" are left out silently.
CloudPathList BuildCloudPathList(PackedTree& tree, CLogFile* log = nullptr);
// The same, the records referred to instead of copied.
CloudPathRefs BuildCloudPathRefs(PackedTree& tree, CLogFile* log = nullptr);

class NodeStorage {
public:
    // account: the record of the last user detail (an incremental listing from the sync
    // point sends its version).
    NodeStorage(INodeStorageHost& host, IListingRequests& requests, const UserDetailRecord& account,
                const IEngineState& engine, CLogFile* log = nullptr);

    // The account folder that holds "nodes_page.dat" (set when a sync starts).
    void SetAccountFolder(const WString& folder) { snapshot_.SetFolder(folder); }
    const CNodeSnapshot& Snapshot() const { return snapshot_; }
    // Nodes per listing page (values below 1 become 2000).
    void SetPageSize(int32_t size) { pageSize_ = size < 1 ? kDefaultNodePageSize : size; }
    uint32_t PageSize() const { return static_cast<uint32_t>(pageSize_); }
    // Where the once-per-run use of the too-old recovery is recorded (a process-wide flag
    // unless replaced).
    void SetRecoveryFlag(bool* used) { recoveryUsed_ = used ? used : &ProcessRecoveryFlag(); }
    static bool& ProcessRecoveryFlag();

    // Loads the snapshot into the tree and the sync point; true when loaded.
    bool LoadNodeStorage();
    // Starts a listing (fromComet 1 when the push channel asked for it).
    void ReqGetAllNodes(uint32_t fromComet);
    // The replies. record is null for a failed reply, which carries code and message.
    // count and fromComet are the request's parameters.
    void OnGetBgspReply(const BgspRecord* record, int32_t code, const WString& message);
    void OnGetGlobalNodesReply(const NodeListRecord* record, int32_t code, uint32_t count);
    void OnGetIncrGlobalReply(const NodeListRecord* record, int32_t code, const WString& message,
                              uint32_t count, uint32_t fromComet);
    // Builds the path list and runs the cloud compare.
    void CompareNodeTree();
    // Version and reserved words 0, tree emptied.
    void Reset();
    // After the task lists are reset at logout: the next listing starts from the snapshot
    // and its result is saved and compared even when it brings no change.
    void ForgetSyncPoint();

    const PackedTree& Tree() const { return tree_; }
    // The tree record whose path equals the given node path (case-insensitive), or null.
    PackedNode* FindNode(const WString& path);
    const WString& SyncPoint() const { return syncPoint_; }
    int32_t Version() const { return version_; }
    int32_t PageCounter() const { return pageCounter_; }
    const PackedTree& Pending() const { return pending_; }
    // Whether the next incremental result is saved and compared even without a change.
    bool SaveFailed() const { return saveFailed_ != 0; }
    // 0 while the cloud compare runs, 1 otherwise.
    int32_t CompareFlag() const { return compareFlag_; }

private:
    CLogFile& Log() const;

    INodeStorageHost& host_;
    IListingRequests& requests_;
    const UserDetailRecord& account_;
    const IEngineState& engine_;
    CLogFile* log_ = nullptr;
    CNodeSnapshot snapshot_;
    bool* recoveryUsed_ = nullptr;
    int32_t pageSize_ = kDefaultNodePageSize;

    int32_t version_ = 0;
    uint32_t reserved_[3] = {0, 0, 0};
    PackedTree tree_;
    WString syncPoint_;
    int32_t startVersion_ = 0;
    uint32_t listingReserved_[2] = {0, 0};
    int32_t pageCounter_ = 0;
    int32_t receivedCount_ = 0;
    PackedTree pending_;
    // Also set from the start and by a full listing: the first listing result of a run and
    // every new tree are saved and compared, so that a first sync or a restart with no
    // cloud change still reconciles the folder.
    int32_t saveFailed_ = 1;
    int32_t compareFlag_ = 1;
};
