#include "engine/nodes/node_storage.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/db/sync_db.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

bool IsRootParent(PackedText pid) {
    return pid.empty() || (pid.size() == 1 && pid[0] == u'0');
}

// A-Z folded, as the engine's path maps compare.
bool EqualsNoCaseAZ(PackedText a, PackedText b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Names at the top of the sync folder that the client keeps for itself: its cache folder and
// the folder's own desktop.ini. A cloud item of such a name is never taken in.
bool IsReservedRootName(WStringView name) {
    return EqualsNoCaseAZ(name, u".Veskcache") || EqualsNoCaseAZ(name, u"desktop.ini");
}

bool IsSysLibPath(PackedText path) {
    const WStringView lib(kSysLibFolder);
    if (path.size() < lib.size() || !EqualsNoCaseAZ(path.substr(0, lib.size()), lib)) return false;
    return path.size() == lib.size() || path[lib.size()] == u'\\';
}

// How a node's path came out.
enum class PathState { Pending, Rooted, Orphan, Refused };

}  // namespace

namespace {

// The list form of the references: each record unpacked out of the tree.
CloudPathList CopyOfRefs(const CloudPathRefs& refs) {
    CloudPathList list;
    list.nodes.reserve(refs.nodes.size());
    for (const PackedNode* n : refs.nodes) list.nodes.push_back(n->Unpack());
    list.orphanSeen = refs.orphanSeen;
    list.duplicateSeen = refs.duplicateSeen;
    list.refused = refs.refused;
    list.refusedNames = refs.refusedNames;
    return list;
}

}  // namespace

CloudPathList BuildCloudPathList(PackedTree& tree, CLogFile* log) {
    return CopyOfRefs(BuildCloudPathRefs(tree, log));
}

void INodeStorageHost::CompareCloudTree(CloudPathRefs& refs) {
    CloudPathList list = CopyOfRefs(refs);
    CompareCloud(list);
}

CloudPathRefs BuildCloudPathRefs(PackedTree& tree, CLogFile* log) {
    CLogFile& out = log ? *log : EngineLog();
    CloudPathRefs result;
    // The records by position (in node-id order); ids, parents and names are read in place.
    std::vector<PackedNode*> nodes;
    nodes.reserve(tree.size());
    for (PackedNode& n : tree) nodes.push_back(&n);
    const size_t count = nodes.size();
    auto idOf = [&](size_t i) { return nodes[i]->Nid(); };
    auto pidOf = [&](size_t i) { return nodes[i]->Pid(); };
    auto nameOf = [&](size_t i) { return nodes[i]->Name(); };
    // The position of a node id; count when no node has it. Siblings ask for the same parent
    // one after another: the last answer is kept (by a copy of its id, as records change).
    WString lastId;
    size_t lastPosition = count;
    auto positionOf = [&](PackedText id) {
        if (lastPosition != count && id == PackedText(lastId)) return lastPosition;
        const auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                                         [](const PackedNode* n, PackedText k) { return n->Nid() < k; });
        const size_t at =
            it != nodes.end() && (*it)->Nid() == id ? static_cast<size_t>(it - nodes.begin()) : count;
        if (at != count) {
            lastId.clear();
            id.AppendTo(lastId);
            lastPosition = at;
        }
        return at;
    };

    // Case-only clashes among siblings: per parent and folded name, the first node id in
    // key order keeps the name. The fold is the database key's, so two names that would
    // share one row never both reach the compare.
    WString nameScratch;  // a one-byte name widened, reused
    auto clashKey = [&](size_t i) {
        const PackedText pid = pidOf(i);
        WString key = IsRootParent(pid) ? WString(u"0") : pid.ToWString();
        key += u'\0';
        key += PathHashLower(nameOf(i).Widen(nameScratch));
        return key;
    };
    // The keys' hashes with their positions, sorted: a node loses when an earlier position
    // has the same key (hashes only narrow the search; the keys themselves decide).
    std::vector<std::pair<size_t, size_t>> clashHashes;
    clashHashes.reserve(count);
    const std::hash<WString> hashKey;
    for (size_t i = 0; i < count; ++i) clashHashes.emplace_back(hashKey(clashKey(i)), i);
    std::sort(clashHashes.begin(), clashHashes.end());
    auto losesClash = [&](size_t i) {
        const WString key = clashKey(i);
        const size_t h = hashKey(key);
        for (auto it = std::lower_bound(clashHashes.begin(), clashHashes.end(), std::make_pair(h, size_t{0}));
             it != clashHashes.end() && it->first == h && it->second < i; ++it) {
            if (clashKey(it->second) == key) return true;
        }
        return false;
    };

    // A node's path is written into its record as soon as it is resolved: the walks below
    // read a resolved parent's path from there, so no second copy of every path is held.
    std::vector<PathState> info(count, PathState::Pending);
    std::vector<size_t> chain;
    std::unordered_set<size_t> onChain;

    for (size_t first = 0; first < count; ++first) {
        if (info[first] != PathState::Pending) continue;
        // Walk up to the root, a node already resolved, a missing parent or a loop.
        chain.clear();
        onChain.clear();
        size_t cur = first;
        PathState end = PathState::Rooted;
        WString base;  // the path of the node the walk stopped at (its children go below it)
        while (true) {
            if (info[cur] != PathState::Pending) {
                end = info[cur];
                base.clear();
                if (end != PathState::Refused) nodes[cur]->Path().AppendTo(base);
                break;
            }
            if (!onChain.insert(cur).second) {
                out.Log(LOG_ALWAYS, u"[NodeStorage] parent loop at nid:%s\r\n", idOf(cur).ToWString());
                result.orphanSeen = true;
                end = PathState::Refused;
                break;
            }
            chain.push_back(cur);
            const PackedText pid = pidOf(cur);
            if (IsRootParent(pid)) {
                end = PathState::Rooted;
                base.clear();
                break;
            }
            const size_t parent = positionOf(pid);
            if (parent == count) {
                end = PathState::Orphan;
                base.clear();
                break;
            }
            cur = parent;
        }
        // Resolve the chain from the top down.
        auto refuseName = [&](WStringView name) {
            result.refusedNames.push_back(
                (end == PathState::Orphan && base.empty()) ? WString(name) : base + u"\\" + WString(name));
        };
        for (size_t k = chain.size(); k-- > 0;) {
            const size_t ci = chain[k];
            const PackedText cid = idOf(ci);
            const WString name = nameOf(ci).ToWString();
            const PackedText pid = pidOf(ci);
            PathState& state = info[ci];
            if (end == PathState::Refused) {
                state = PathState::Refused;
                continue;
            }
            if (CheckNodeName(name) != ERROR_SUCCESS) {
                out.Log(LOG_ALWAYS, u"[NodeStorage] refused node name:%s nid:%s pid:%s\r\n", name,
                        cid.ToWString(), pid.ToWString());
                refuseName(name);
                end = PathState::Refused;
                state = PathState::Refused;
                continue;
            }
            // The same rule as for local names: what Windows forbids is synced on neither
            // side, so such an item stays on the service, untouched, and nothing local of
            // that name is ever compared with it.
            if (CheckLocalName(name) != LocalNameProblem::None) {
                out.Log(LOG_ALWAYS, u"[NodeStorage] name Windows forbids, not synced:%s nid:%s\r\n", name,
                        cid.ToWString());
                refuseName(name);
                end = PathState::Refused;
                state = PathState::Refused;
                continue;
            }
            if (IsRootParent(pid) && IsReservedRootName(name)) {
                out.Log(LOG_ALWAYS,
                        u"[NodeStorage] name the client keeps for itself, not synced:%s nid:%s\r\n", name,
                        cid.ToWString());
                refuseName(name);
                end = PathState::Refused;
                state = PathState::Refused;
                continue;
            }
            if (losesClash(ci)) {
                out.Log(LOG_ALWAYS,
                        u"[NodeStorage] name differs only in case from a sibling, not synced:%s nid:%s\r\n",
                        name, cid.ToWString());
                refuseName(name);
                result.duplicateSeen = true;
                end = PathState::Refused;
                state = PathState::Refused;
                continue;
            }
            // The first node below a missing parent starts the path without a leading "\".
            if (end == PathState::Orphan && base.empty())
                base = name;
            else
                base = base + u"\\" + name;
            state = end;
            if (nodes[ci]->Path() != base) nodes[ci]->SetText(PackedNode::Text::Path, base);
        }
    }
    clashHashes = {};

    result.nodes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PackedNode& node = *nodes[i];
        const PathState state = info[i];
        if (state == PathState::Refused) {
            if (!node.Path().empty()) node.SetText(PackedNode::Text::Path, {});
            ++result.refused;
            continue;
        }
        if (state == PathState::Orphan) result.orphanSeen = true;
        if (state == PathState::Rooted && IsSysLibPath(node.Path())) continue;
        result.nodes.push_back(&node);
    }
    return result;
}

// ---- NodeStorage ---------------------------------------------------------------------

NodeStorage::NodeStorage(INodeStorageHost& host, IListingRequests& requests, const UserDetailRecord& account,
                         const IEngineState& engine, CLogFile* log)
    : host_(host),
      requests_(requests),
      account_(account),
      engine_(engine),
      log_(log),
      snapshot_({}, log),
      recoveryUsed_(&ProcessRecoveryFlag()) {}

bool& NodeStorage::ProcessRecoveryFlag() {
    static bool used = false;
    return used;
}

CLogFile& NodeStorage::Log() const {
    return log_ ? *log_ : EngineLog();
}

PackedNode* NodeStorage::FindNode(const WString& path) {
    WString scratch;  // a one-byte path widened, reused
    for (PackedNode& node : tree_) {
        const PackedText p = node.Path();
        if (!p.empty() && EqualsNoCase(p.Widen(scratch), path)) return &node;
    }
    return nullptr;
}

void NodeStorage::Reset() {
    version_ = 0;
    reserved_[0] = reserved_[1] = reserved_[2] = 0;
    tree_.clear();
}

void NodeStorage::ForgetSyncPoint() {
    syncPoint_.clear();
    saveFailed_ = 1;
}

bool NodeStorage::LoadNodeStorage() {
    if (!snapshot_.Exists()) {
        syncPoint_.clear();
        return false;
    }
    const DWORD start = GetTickCount();
    WString loaded;
    if (snapshot_.Load(loaded, tree_)) {
        syncPoint_ = loaded;
        Log().Log(LOG_ALWAYS, u"[NodeStorage] load gsp:%s count:%d cost:%dms\r\n", syncPoint_,
                  static_cast<int>(tree_.size()), static_cast<int>(GetTickCount() - start));
        return true;
    }
    Log().Log(LOG_ALWAYS, u"[NodeStorage] load FAILED cost:%dms\r\n",
              static_cast<int>(GetTickCount() - start));
    syncPoint_.clear();
    return false;
}

void NodeStorage::ReqGetAllNodes(uint32_t fromComet) {
    if (syncPoint_.empty()) LoadNodeStorage();
    Log().Log(LOG_ALWAYS, u"ReqGetAllNodes [ver:%d] [bgsp:%s] [nodes:%d] \r\n", version_, syncPoint_,
              static_cast<int>(tree_.size()));
    bool sent;
    if (syncPoint_.empty()) {
        sent = requests_.ReqGetBgsp();
    } else {
        startVersion_ = 0;
        listingReserved_[0] = listingReserved_[1] = 0;
        pageCounter_ = 0;
        receivedCount_ = 0;
        pending_.clear();
        sent = requests_.ReqGetIncrGlobal(syncPoint_, {}, PageSize(), fromComet, account_.version);
    }
    if (!sent) Log().Log(LOG_ALWAYS, u"[NodeStorage] listing request not sent\r\n");
}

void NodeStorage::OnGetBgspReply(const BgspRecord* record, int32_t code, const WString& message) {
    if (!record) {
        host_.ReportError({kListingErrorKind, code, message});
        return;
    }
    Reset();
    version_ = record->ver;
    syncPoint_ = record->bgsp;
    // A new tree is saved and compared even when the closing incremental listing brings no
    // change.
    saveFailed_ = 1;
    requests_.ReqGetGlobalNodes(syncPoint_, syncPoint_, {}, PageSize());
}

void NodeStorage::OnGetGlobalNodesReply(const NodeListRecord* record, int32_t code, uint32_t count) {
    if (engine_.State() != kStateCheckCloud) return;
    if (!record) {
        host_.ReportError({kListingErrorKind, code, {}});
        return;
    }
    // The page's map is in id order already: the records merge in one pass.
    std::vector<PackedNode> page;
    page.reserve(record->nodes.size());
    for (const auto& entry : record->nodes) page.emplace_back(entry.second);
    tree_.Merge(std::move(page));
    // Repeated node ids on a page collapse in the record's map; the page still counts as
    // full when the service says it returned a full page, so that no node is cut off.
    const size_t returned = std::max(record->nodes.size(), static_cast<size_t>(std::max(record->retnum, 0)));
    if (returned < count || record->gsp.empty()) {
        if (version_ != record->ver)
            Log().Log(LOG_ALWAYS, u"version update %d -> %d\r\n", version_, record->ver);
        requests_.ReqGetIncrGlobal(syncPoint_, {}, PageSize(), 0, record->ver);
        return;
    }
    ++pageCounter_;
    requests_.ReqGetGlobalNodes(syncPoint_, record->gsp, record->spnid, count);
}

void NodeStorage::OnGetIncrGlobalReply(const NodeListRecord* record, int32_t code, const WString& message,
                                       uint32_t count, uint32_t fromComet) {
    if (!record) {
        if (code == kErrSyncPointTooOld && !*recoveryUsed_) {
            *recoveryUsed_ = true;
            Log().Log(LOG_ALWAYS, u"[NodeStorage] sync point %s too old, listing all nodes again\r\n",
                      syncPoint_);
            // The whole set goes, so that no page of it can outlive its manifest.
            snapshot_.Delete();
            syncPoint_.clear();
            ReqGetAllNodes(0);
            host_.AddStatSample(kStatSampleSyncPointTooOld, 0, engine_.State());
            return;
        }
        host_.ReportError({kListingErrorKind, code, message});
        return;
    }
    {
        std::vector<PackedNode> page;
        page.reserve(record->nodes.size());
        for (const auto& [id, node] : record->nodes) {
            const PackedNode* held = pending_.Find(id);
            if (held && held->Numbers().nv > node.nv) continue;
            page.emplace_back(node);
        }
        pending_.Merge(std::move(page));
    }
    if (pageCounter_ == 0) startVersion_ = record->ver;
    receivedCount_ += record->retnum;

    if (!(record->retnum < static_cast<int64_t>(count) || record->gsp.empty())) {
        ++pageCounter_;
        requests_.ReqGetIncrGlobal(record->gsp, record->spnid, count, fromComet, account_.version);
        return;
    }

    // The changes move into the tree: the tree is the one copy while it is saved and
    // compared. Both are in id order: one pass merges them.
    std::vector<WString> shared;
    const size_t changes = pending_.size();
    {
        std::vector<PackedNode> held = tree_.Release();
        std::vector<PackedNode> changed = pending_.Release();
        std::vector<PackedNode> merged;
        merged.reserve(held.size() + changed.size());
        size_t i = 0;
        for (PackedNode& node : changed) {
            const PackedText id = node.Nid();
            while (i < held.size() && held[i].Nid() < id) merged.push_back(std::move(held[i++]));
            const bool inTree = i < held.size() && held[i].Nid() == id;
            const PackedNodeNumbers& numbers = node.Numbers();
            if (numbers.status != 0) {
                if (inTree) {
                    Log().Log(LOG_ALWAYS, u"Incr delete:%d name:%s", numbers.status, node.Name().ToWString());
                    held[i++] = PackedNode();
                }
                continue;
            }
            if (numbers.isShare != 0) shared.push_back(id.ToWString());
            if (inTree) held[i++] = PackedNode();
            merged.push_back(std::move(node));
        }
        while (i < held.size()) merged.push_back(std::move(held[i++]));
        held = {};
        changed = {};
        tree_.Adopt(std::move(merged));
    }
    if (startVersion_ != record->ver)
        Log().Log(LOG_ALWAYS, u"version update incr %d -> %d\r\n", startVersion_, record->ver);
    syncPoint_ = record->gsp;
    Log().Log(LOG_ALWAYS, u"Incr diff[serv Incr:%d]\r\n", static_cast<int>(changes));

    if (saveFailed_ || changes != 0) {
        saveFailed_ = 0;
        const DWORD start = GetTickCount();
        if (snapshot_.Save(syncPoint_, tree_)) {
            Log().Log(LOG_ALWAYS, u"[NodeStorage] save gsp:%s count:%d, cost %d ms\r\n", syncPoint_,
                      static_cast<int>(tree_.size()), static_cast<int>(GetTickCount() - start));
        } else {
            syncPoint_.clear();
            saveFailed_ = 1;
            Log().Log(LOG_ALWAYS, u"[NodeStorage] save FAILED gsp:%s count:%d, cost %d ms\r\n", syncPoint_,
                      static_cast<int>(tree_.size()), static_cast<int>(GetTickCount() - start));
        }
        CompareNodeTree();
    } else {
        Log().Log(LOG_ALWAYS, u"[resp] Get Local Incr,counts[server:%d/local:%d] [ver:%d/%d]\r\n",
                  record->total, static_cast<int>(tree_.size()), record->ver, startVersion_);
        host_.SetState(kStateOk);
    }
    pending_.clear();

    if (!shared.empty()) {
        std::vector<EngineSelectiveItem> items;
        for (const WString& id : shared) {
            const PackedNode* node = tree_.Find(id);
            // A shared folder that got no usable path (refused name, loop, clash) is not
            // synced anyway.
            if (!node || node->Path().empty() || node->Path()[0] != u'\\') continue;
            items.push_back({node->Path().ToWString(), 0, 1});
        }
        if (!items.empty()) host_.ApplySelectiveSync(std::move(items));
    }
}

void NodeStorage::CompareNodeTree() {
    const DWORD start = GetTickCount();
    host_.PrepareCompare();
    CloudPathRefs list = BuildCloudPathRefs(tree_, log_);
    if (list.duplicateSeen) host_.AddStatSample(kStatSampleDuplicatePath, 0, engine_.State());
    Log().Log(LOG_ALWAYS, u"nodes tree %d convert list %d, cost %dms", static_cast<int>(tree_.size()),
              static_cast<int>(list.nodes.size()), static_cast<int>(GetTickCount() - start));
    compareFlag_ = 0;
    host_.CompareCloudTree(list);
    compareFlag_ = 1;
    if (list.orphanSeen) host_.AddStatSample(kStatSampleOrphan, 0, engine_.State());
}
