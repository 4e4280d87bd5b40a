/*
 * Compares the cloud list with the stored rows and the local listing, and turns each usable cloud
 * node into a decision such as same, download or offline delete. One template, Decider, holds the
 * logic; small adapter classes let it run over packed records, plain maps or rows already matched
 * to nodes. Its calls go in a fixed order: Begin, all folders, all files, End. Cloud nodes claim
 * local entries on the way, so End can report the unclaimed ones as local only.
 * DecideCloudDeletions then judges the rows that no cloud path matched.
 */
#include "engine/compare/cloud_compare.h"

#include <algorithm>
#include <set>

namespace {

// Tested as a group: DecideFile only asks whether any of these bits is set, not which one.
constexpr uint32_t kAttrReadOnlyHiddenSystem = 0x7;
// DecideCloudCompare cuts the cloud attributes down to these bits, so 0x421 becomes 0x1.
constexpr uint32_t kAttrMask = 0x1 | 0x2 | 0x4 | 0x10;  // read-only, hidden, system, directory
constexpr uint32_t kAttrReparsePoint = 0x400;

// A callback that is not set answers no. Without protectedFree, for example, no offline delete is
// ever decided.
bool Ask(const std::function<bool(const WString&)>& f, const WString& path) {
    return f && f(path);
}

// Whether path is at or below one of the folders (A-Z folded, on component boundaries).
bool AtOrBelowAny(WStringView path, const std::vector<WString>& folders) {
    // Folding keeps the length of a text, so sizes and offsets can be compared on the folded
    // copies.
    const WString p = LowerAZ(path);
    for (const WString& f : folders) {
        WString base = LowerAZ(f);
        while (base.size() > 1 && base.back() == u'\\') base.pop_back();
        if (p == base) return true;
        // The loop above leaves a lone backslash in place, and as the root it covers every path.
        if (base == u"\\") return true;
        // The character after the prefix must be a backslash: "\doc" covers "\doc\a" but not
        // "\docs".
        if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == u'\\')
            return true;
    }
    return false;
}

// What the decisions read of a cloud node, in place (the hash of a packed node in the facts).
struct NodeFacts {
    WStringView path;
    WStringView name;
    FileHashText fileHash;
    int64_t size = 0;
    uint32_t mtime = 0;
    uint32_t attribute = 0;
    uint32_t version = 0;
    uint32_t isShare = 0;
    int32_t type = 0;
};

// The cloud list as the decisions read it: whole nodes or packed records. Facts and WidePath
// give UTF-16 views that may live in the list's scratch buffers: valid until the next call.
class WholeNodes {
public:
    // Keeps a reference to the vector, which must outlive this object; the views it returns point
    // into the nodes themselves.
    explicit WholeNodes(const std::vector<const CloudNode*>& nodes) : nodes_(nodes) {}
    size_t size() const { return nodes_.size(); }
    WStringView Path(size_t i) const { return nodes_[i]->path; }
    WStringView WidePath(size_t i) const { return nodes_[i]->path; }
    int64_t Size(size_t i) const { return nodes_[i]->size; }
    int32_t Type(size_t i) const { return nodes_[i]->type; }
    NodeFacts Facts(size_t i) const {
        const CloudNode& n = *nodes_[i];
        return {n.path,    n.name, FileHashText(n.fileHash), n.size, n.mtime, n.attribute, n.version,
                n.isShare, n.type};
    }

private:
    const std::vector<const CloudNode*>& nodes_;
};

// Adapter for packed records. Path returns the packed text without touching the scratch buffers,
// so a sort can hold two paths at once; WidePath and Facts both may write path_, so a view from
// one does not survive a call to the other.
class PackedNodes {
public:
    explicit PackedNodes(const std::vector<const PackedNode*>& nodes) : nodes_(nodes) {}
    size_t size() const { return nodes_.size(); }
    PackedText Path(size_t i) const { return nodes_[i]->Path(); }
    WStringView WidePath(size_t i) const { return nodes_[i]->Path().Widen(path_); }
    int64_t Size(size_t i) const { return nodes_[i]->Size(); }
    int32_t Type(size_t i) const { return nodes_[i]->Type(); }
    NodeFacts Facts(size_t i) const {
        using T = PackedNode::Text;
        const PackedNode& n = *nodes_[i];
        PackedText texts[PackedNode::kTexts];
        // All texts are fetched in one call, then only the path and the name are widened, each
        // into its own buffer so that both views hold together.
        n.GetAll(texts);
        const PackedNodeNumbers& k = n.Numbers();
        return {texts[static_cast<size_t>(T::Path)].Widen(path_),
                texts[static_cast<size_t>(T::Name)].Widen(name_),
                n.FileHash(),
                k.size,
                k.mtime,
                k.attribute,
                k.version,
                k.isShare,
                k.type};
    }

private:
    const std::vector<const PackedNode*>& nodes_;
    // One-byte texts widened, reused from node to node.
    mutable WString path_, name_;
};

// Refuses an empty path, the bare root and a path without a leading backslash; "\a" is the
// shortest kind that passes.
bool IsBadPath(WStringView path) {
    return path.empty() || path == u"\\" || path[0] != u'\\';
}

// Folds only the name, so the tail must be passed in lower case. The size test comes first because
// the subtraction below would wrap for a name shorter than the tail.
bool LowerEndsWith(WStringView name, WStringView tail) {
    if (name.size() < tail.size()) return false;
    return LowerAZ(name.substr(name.size() - tail.size())) == tail;
}

// What the decisions read of a row (whether it is a folder, whether its version and content
// hash are the node's, its time and size) and of a local entry.
struct RowFacts {
    bool folder = false;
    bool sameVersion = false;
    bool sameHash = false;
    uint32_t mtime = 0;
    int64_t size = 0;
};
struct DiskFacts {
    bool folder = false;
    uint32_t attribute = 0;
    uint32_t mtime = 0;
    int64_t size = 0;
};

// The rows and the listing as the decisions see them: positions found by key, a local
// entry taken when a cloud item claims it (what is never taken is on disk only).
class CompactRows {
public:
    explicit CompactRows(const RowIndex& rows) : rows_(rows) {}
    size_t size() const { return rows_.size(); }
    size_t Find(WStringView key) const { return rows_.Find(key); }
    // The row of the node at that list index.
    size_t FindFor(size_t, const NodeFacts& node) const { return rows_.Find(node.path); }
    // Version and hash are compared here against the node, so the decision code sees only yes or
    // no and needs no row texts.
    RowFacts Facts(size_t i, const NodeFacts& node) const {
        return {rows_.Type(i) == 1, rows_.Version(i) == node.version,
                rows_.FileHash(i).view() == node.fileHash.view(), rows_.Mtime(i), rows_.Size(i)};
    }
    // The rows of no cloud path.
    template <class Cloud>
    void Orphans(const Cloud& cloud, std::vector<size_t>& out) const {
        // Marks every row that some cloud path finds, then lists the rest in row order. Two nodes
        // with the same folded path mark the same row, which does no harm.
        std::vector<bool> matched(rows_.size(), false);
        for (size_t i = 0; i < cloud.size(); ++i)
            if (const size_t at = Find(cloud.WidePath(i)); at != RowIndex::npos) matched[at] = true;
        for (size_t i = 0; i < matched.size(); ++i)
            if (!matched[i]) out.push_back(i);
    }

private:
    const RowIndex& rows_;
};

// Adapter for the indexed listing. A position k counts within the index, and At turns it into a
// position in the scan list. The taken flags start false and are never reset, so one object serves
// one compare.
class CompactDisk {
public:
    explicit CompactDisk(const LocalIndex& local) : local_(local), taken_(local.size(), false) {}
    size_t size() const { return local_.size(); }
    size_t Find(WStringView key) const {
        const size_t k = local_.Find(key);
        // A taken entry is reported as missing. If two cloud nodes fold to the same path, the
        // first one claims the entry and the second is decided as if nothing were on disk.
        return k == LocalIndex::npos || taken_[k] ? kNone : k;
    }
    void Take(size_t k) { taken_[k] = true; }
    bool Taken(size_t k) const { return taken_[k]; }
    DiskFacts Facts(size_t k) const {
        const LocalScanList& l = local_.List();
        const size_t i = local_.At(k);
        return {l.IsFolder(i), l.Attribute(i), l.Mtime(i), l.Size(i)};
    }
    WString Path(size_t k) const { return local_.List().Path(local_.At(k)).ToWString(); }
    // Whether the entry's path is spelt exactly as the given one.
    bool SpeltAs(size_t k, WStringView path) const {
        return local_.List().Path(local_.At(k)) == PackedText(path);
    }

    static constexpr size_t kNone = LocalIndex::npos;

private:
    const LocalIndex& local_;
    std::vector<bool> taken_;
};

// The same over maps keyed by A-Z lower-cased paths.
class MapRows {
public:
    // Stores pointers to the map's items in map order, which gives each item a numeric position.
    // The map must stay alive and unchanged while they are used.
    explicit MapRows(const CloudNodeMap& map) {
        items_.reserve(map.size());
        for (const auto& item : map) items_.push_back(&item);
    }
    size_t size() const { return items_.size(); }
    size_t Find(WStringView key) const {
        // The binary search works only while the map's key order agrees with CompareFoldedAZ,
        // which is why the keys have to be lower-cased already. The key searched for may be in any
        // A-Z case.
        const auto it = std::lower_bound(items_.begin(), items_.end(), key, [](const Item* a, WStringView k) {
            return CompareFoldedAZ(a->first, k) < 0;
        });
        if (it == items_.end() || CompareFoldedAZ((*it)->first, key) != 0) return RowIndex::npos;
        return static_cast<size_t>(it - items_.begin());
    }
    size_t FindFor(size_t, const NodeFacts& node) const { return Find(node.path); }
    RowFacts Facts(size_t i, const NodeFacts& node) const {
        const CloudNode& r = items_[i]->second;
        return {r.type == 1, r.version == node.version, WStringView(r.fileHash) == node.fileHash.view(),
                r.mtime, r.size};
    }
    template <class Cloud>
    void Orphans(const Cloud& cloud, std::vector<size_t>& out) const {
        std::vector<bool> matched(size(), false);
        for (size_t i = 0; i < cloud.size(); ++i)
            if (const size_t at = Find(cloud.WidePath(i)); at != RowIndex::npos) matched[at] = true;
        for (size_t i = 0; i < matched.size(); ++i)
            if (!matched[i]) out.push_back(i);
    }
    const std::pair<const WString, CloudNode>& At(size_t i) const { return *items_[i]; }

private:
    using Item = std::pair<const WString, CloudNode>;
    std::vector<const Item*> items_;
};

// Uses MapRows for lookup and adds the taken flags, so a claimed entry disappears from Find just
// as in CompactDisk. Facts, Path and Node still work on a taken position.
class MapDisk {
public:
    explicit MapDisk(const CloudNodeMap& map) : rows_(map), taken_(map.size(), false) {}
    size_t size() const { return rows_.size(); }
    size_t Find(WStringView key) const {
        const size_t k = rows_.Find(key);
        return k == RowIndex::npos || taken_[k] ? kNone : k;
    }
    void Take(size_t k) { taken_[k] = true; }
    bool Taken(size_t k) const { return taken_[k]; }
    DiskFacts Facts(size_t k) const {
        const CloudNode& n = rows_.At(k).second;
        return {n.type == 1, n.attribute, n.mtime, n.size};
    }
    WString Path(size_t k) const { return rows_.At(k).second.path; }
    // Compares with the path stored in the node, because the map key has lost its original case.
    bool SpeltAs(size_t k, WStringView path) const { return WStringView(rows_.At(k).second.path) == path; }
    const CloudNode& Node(size_t k) const { return rows_.At(k).second; }

    static constexpr size_t kNone = RowIndex::npos;

private:
    MapRows rows_;
    std::vector<bool> taken_;
};

// The rows matched with the cloud list: a node's row is at its list index.
class MatchedRows {
public:
    explicit MatchedRows(const CloudRows& rows) : rows_(rows) {}
    // The row was tied to its node when it was added, so no path lookup is needed and the list
    // index itself is the row position.
    size_t FindFor(size_t index, const NodeFacts&) const { return rows_.Has(index) ? index : RowIndex::npos; }
    RowFacts Facts(size_t i, const NodeFacts&) const {
        return {rows_.Folder(i), rows_.SameVersion(i), rows_.SameHash(i), rows_.Mtime(i), rows_.Size(i)};
    }
    template <class Cloud>
    void Orphans(const Cloud&, std::vector<size_t>& out) const {
        // These positions count within the separate orphan list of the CloudRows object; unlike
        // those from FindFor, they are not cloud list indices.
        for (size_t i = 0; i < rows_.Orphans().size(); ++i) out.push_back(i);
    }

private:
    const CloudRows& rows_;
};

// Decides one folder node. It expects d freshly reset with its index set. A result of Same can
// still carry work: the step, thenCreateFolder and saveRow tell the caller what has to be done to
// make it true.
template <class Rows, class Disk>
void DecideFolder(const NodeFacts& node, const Rows& rows, Disk& disk, const CompareEnv& env, bool& dirty,
                  CompactDecision& d) {
    const WString path(node.path);
    // This return comes before the local entry is taken, so an entry of an ignored folder remains
    // unclaimed and End can still list it as local only.
    if (Ask(env.notSynced, path)) {
        d.result = CompareResult::Ignored;
        return;
    }
    const size_t rowAt = rows.FindFor(d.index, node);
    const bool hasRow = rowAt != RowIndex::npos;
    const RowFacts row = hasRow ? rows.Facts(rowAt, node) : RowFacts{};
    const size_t diskAt = disk.Find(node.path);
    if (diskAt == Disk::kNone) {
        dirty = true;
        // A row at the node's version shows the folder was known in its present cloud state, so
        // its absence is read as a local deletion. With the row at version 6 and the node at 7,
        // the folder is created again instead.
        if (env.offlineDeleteAllowed && hasRow && row.sameVersion && Ask(env.protectedFree, path)) {
            d.detail = u"Offline delete\r\n";
            d.result = CompareResult::OfflineDelete;
            return;
        }
        d.restorePath = true;
    } else {
        const DiskFacts item = disk.Facts(diskAt);
        // Claiming the entry keeps it out of the local-only list, whichever way the rest of the
        // decision goes.
        disk.Take(diskAt);
        d.listedAsSpelt = disk.SpeltAs(diskAt, node.path);
        if (item.folder) {
            d.reparseFolder = (item.attribute & kAttrReparsePoint) != 0;
            // The row is written only when it is missing or describes something other than a
            // folder; an existing folder row is left as it is, even at another version.
            d.saveRow = !(hasRow && row.folder);
            d.result = CompareResult::Same;
            return;
        }
        // Something that is not a folder holds the path. It has to be renamed aside before the
        // folder can be created.
        d.detail = u"conflict.\r\n";
        d.step = CompareStep::RenameAsideDirVsFile;
    }
    // Tested after the disk lookup, so a shared folder that already exists locally has returned as
    // Same above. Resetting the step also cancels the rename of a file in its place.
    if (node.isShare != 0) {
        d.result = CompareResult::Ignored;  // a shared folder is not created locally
        d.step = CompareStep::None;
        return;
    }
    // An empty step means the path is free and creation is the only step. Otherwise the rename has
    // to run first, and the flag asks for the creation after it.
    if (d.step == CompareStep::None)
        d.step = CompareStep::CreateFolder;
    else
        d.thenCreateFolder = true;
    d.saveRow = true;
    d.result = CompareResult::Same;
}

// Decides one file node by comparing cloud, row and disk. The tests run from full agreement to
// full conflict, and each relies on the earlier ones having failed, so their order matters.
template <class Rows, class Disk>
void DecideFile(const NodeFacts& node, const Rows& rows, Disk& disk, const CompareEnv& env,
                CompactDecision& d) {
    const WString path(node.path);
    const size_t rowAt = rows.FindFor(d.index, node);
    const bool hasRow = rowAt != RowIndex::npos;
    const RowFacts row = hasRow ? rows.Facts(rowAt, node) : RowFacts{};
    DiskFacts item;
    const size_t diskAt = disk.Find(node.path);
    const bool hasDisk = diskAt != Disk::kNone;
    // The entry is claimed before the filters are asked, so a file ignored below does not turn up
    // again as local only.
    if (hasDisk) {
        item = disk.Facts(diskAt);
        disk.Take(diskAt);
        d.listedAsSpelt = disk.SpeltAs(diskAt, node.path);
    }
    const bool fat = env.fat32;

    if (Ask(env.filteredExtension, path) || Ask(env.notSynced, path)) {
        d.result = CompareResult::Ignored;
        return;
    }
    if (hasDisk && hasRow) {
        // Only the disk time gets the FAT tolerance here; the row has to carry the node's exact
        // time as well as its version.
        if (CompareTimesEqual(item.mtime, node.mtime, fat) && item.size == node.size &&
            row.mtime == node.mtime && row.sameVersion) {
            // Set only when the local file has one of the three bits and the node has none. Local
            // 0x1 against node 0x20 is flagged; local 0x1 against node 0x2 is not.
            if ((item.attribute & kAttrReadOnlyHiddenSystem) &&
                !(node.attribute & kAttrReadOnlyHiddenSystem)) {
                d.detail = u"fix cloud attr bug";
                d.fixAttributes = true;
            }
            d.result = CompareResult::Same;
            return;
        }
        // The disk and the row disagree on whether this is a folder, so times and sizes say
        // nothing useful. The local item is moved aside before the download.
        if (item.folder != row.folder) {
            d.detail = u"down - cloud is new\r\n";
            d.step = CompareStep::RenameAsideDirVsFile;
            d.result = CompareResult::Download;
            return;
        }
        // The row still agrees with the cloud, so the difference is taken to be a local change.
        // With row and node at time 100, version 3 and one hash, and the disk at 160, the result
        // is LocalNewer.
        if (CompareTimesEqual(row.mtime, node.mtime, fat) && row.sameVersion && row.sameHash) {
            d.detail = u"will be uploaded in next CompareOffline\r\n";
            d.result = CompareResult::LocalNewer;
            return;
        }
        // The disk is still as the row recorded it, so the change came from the cloud and the
        // local file can be replaced without being set aside. Example: row and disk at 100, node
        // at 160, equal row and disk sizes.
        if (CompareTimesEqual(row.mtime, item.mtime, fat) && row.size == item.size) {
            d.detail = u"down - cloud is new\r\n";
            d.result = CompareResult::Download;
            return;
        }
        // Only the row is out of date: disk and cloud already agree in time and size. Saving the
        // row is enough, and nothing is transferred.
        if (CompareTimesEqual(item.mtime, node.mtime, fat) && item.size == node.size) {
            d.detail = u"same\r\n";
            d.saveRow = true;
            d.result = CompareResult::Same;
            return;
        }
        // No two sides agree well enough to pick one, for example row 100, disk 130 and node 160.
        // The local file is renamed aside so that the download does not overwrite it.
        d.detail = u"conflict\r\n";
        d.step = CompareStep::RenameAsideBeforeDown;
        d.result = CompareResult::Download;
        return;
    }
    if (hasDisk) {
        // The download keeps an equal local file and renames a different one aside.
        d.detail = u"down - no db\r\n";
        d.result = CompareResult::Download;
        return;
    }
    // Nothing is on disk from here on. The absence counts as a deletion only if the row has the
    // node's exact time and version; a file changed in the cloud since then is downloaded again.
    if (env.offlineDeleteAllowed && hasRow && row.mtime == node.mtime && row.sameVersion &&
        Ask(env.protectedFree, path)) {
        d.detail = u"Offline delete\r\n";
        d.result = CompareResult::OfflineDelete;
        return;
    }
    d.detail = u"down - no local\r\n";
    d.result = CompareResult::Download;
}

// The decisions over the cloud list one at a time, in the order an outcome lists them:
// every folder (list order), then every file, and what is on disk only after the last file.
// Begin gives what must be known before the first decision is carried out: the rows of no
// cloud path and the refused paths.
template <class Cloud, class Rows, class Disk>
class Decider {
public:
    // Everything is held by reference, so the lists, the adapters and the environment must outlive
    // the decider. Until Begin has filled the order, NextFolder and NextFile return false.
    Decider(const Cloud& cloud, const Rows& rows, Disk& disk, const std::vector<WString>& unreadable,
            const CompareEnv& env)
        : cloud_(cloud), rows_(rows), disk_(disk), unreadable_(unreadable), env_(env) {}

    void Begin(CompactOutcome& out) {
        // The list order (NodeSizeLess): by size, then by the folded path, compared in place;
        // the list index parts equal keys as a stable sort would, in place.
        order_.resize(cloud_.size());
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
        std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
            // Compared as unsigned, so a negative size sorts after all others: -1 becomes the
            // largest 64-bit value.
            const uint64_t sa = static_cast<uint64_t>(cloud_.Size(a)),
                           sb = static_cast<uint64_t>(cloud_.Size(b));
            if (sa != sb) return sa < sb;
            const int c = CompareTextFoldedAZ(cloud_.Path(a), cloud_.Path(b));
            // Falling back to the list index makes the order total, so std::sort gives one fixed
            // result even for equal sizes and paths.
            return c != 0 ? c < 0 : a < b;
        });

        // Rows of no cloud path are the orphans.
        rows_.Orphans(cloud_, out.orphanRows);

        // The refused paths, folders first.
        for (const bool folders : {true, false}) {
            for (const uint32_t index : order_) {
                if ((cloud_.Type(index) == 1) != folders) continue;
                const NodeFacts n = cloud_.Facts(index);
                if (!Bad(n)) continue;
                // Only a non-empty path without a leading backslash, such as "doc\a", marks the
                // tree as incomplete. An empty path, the bare root or a file without a name is
                // refused without setting this.
                if (!n.path.empty() && n.path[0] != u'\\') out.orphanNodesSeen = true;
                out.badPaths.push_back(index);
            }
        }
    }

    // The next folder's decision, then the next file's; false after the last one.
    bool NextFolder(CompactDecision& d) { return Next(true, d); }
    bool NextFile(CompactDecision& d) { return Next(false, d); }

    // After the last file: what no cloud item claimed, by its position on disk.
    void End(CompactOutcome& out) {
        // The order is no longer needed, and its memory is released before the list of local items
        // grows. NextFolder and NextFile return false from now on.
        order_.clear();
        order_.shrink_to_fit();
        // Must run after the last file: an entry whose node has not been decided yet would still
        // be untaken and be listed here.
        for (size_t k = 0; k < disk_.size(); ++k) {
            if (disk_.Taken(k)) continue;
            const WString path = disk_.Path(k);
            if (Ask(env_.tempOrSystem, path) || Ask(env_.filteredExtension, path)) continue;
            out.localOnly.push_back(k);
        }
        // Copied at the end because any decision before this point may still have set it.
        out.dirty = dirty_;
    }

private:
    // A folder may have an empty name, a file may not.
    static bool Bad(const NodeFacts& n) { return IsBadPath(n.path) || (n.type != 1 && n.name.empty()); }

    // Both passes walk the same order with a cursor of their own, skipping nodes of the other
    // kind. Refused nodes are skipped too, as Begin has already listed them.
    bool Next(bool folders, CompactDecision& d) {
        size_t& at = folders ? folderAt_ : fileAt_;
        for (; at < order_.size(); ++at) {
            const uint32_t index = order_[at];
            if ((cloud_.Type(index) == 1) != folders) continue;
            const NodeFacts n = cloud_.Facts(index);
            if (Bad(n)) continue;
            // The return below bypasses the loop's own increment, so the cursor moves on here;
            // otherwise the same node would be decided forever.
            ++at;
            // The caller may pass the same object each time, so flags of the previous node have to
            // be cleared. The index is set next because the row lookup may depend on it.
            d = CompactDecision();
            d.index = index;
            // A node below a folder that could not be listed is left alone: it is neither
            // missing on disk nor a disk-only item, and its row is not an orphan.
            if (AtOrBelowAny(n.path, unreadable_)) {
                if (const size_t k = disk_.Find(n.path); k != Disk::kNone) disk_.Take(k);
                d.result = CompareResult::Unknown;
                return true;
            }
            if (folders) {
                DecideFolder(n, rows_, disk_, env_, dirty_, d);
            } else {
                DecideFile(n, rows_, disk_, env_, d);
                // Folder decisions set the flag themselves when the folder is missing on disk; for
                // files it follows from the result. A file that is Same leaves it alone, even when
                // its row has to be saved.
                if (d.result == CompareResult::LocalNewer || d.result == CompareResult::Download ||
                    d.result == CompareResult::OfflineDelete)
                    dirty_ = true;
            }
            return true;
        }
        return false;
    }

    const Cloud& cloud_;
    const Rows& rows_;
    Disk& disk_;
    const std::vector<WString>& unreadable_;
    const CompareEnv& env_;
    std::vector<uint32_t> order_;  // cloud list indices in list order
    // Positions in order_, not cloud list indices.
    size_t folderAt_ = 0, fileAt_ = 0;
    bool dirty_ = false;
};

// Runs a decider from start to end and collects all decisions in memory. CloudCompareStream drives
// the same decider but hands out one decision at a time.
template <class Cloud, class Rows, class Disk>
CompactOutcome DecideCore(const Cloud& cloud, const Rows& rows, Disk& disk,
                          const std::vector<WString>& unreadable, const CompareEnv& env) {
    CompactOutcome out;
    Decider<Cloud, Rows, Disk> decider(cloud, rows, disk, unreadable, env);
    decider.Begin(out);
    CompactDecision d;
    while (decider.NextFolder(d)) out.folders.push_back(d);
    while (decider.NextFile(d)) out.files.push_back(d);
    decider.End(out);
    return out;
}

}  // namespace

FileSyncStatus FileStatusAfterCompare(CompareResult result) {
    switch (result) {
        case CompareResult::Ignored:
            return kFileStatusIgnore;
        case CompareResult::Same:
            return kFileStatusSynced;
        case CompareResult::LocalNewer:
            return kFileStatusUp;
        case CompareResult::Error:
            return kFileStatusError;
        case CompareResult::Download:
            return kFileStatusDown;
        // An offline delete has no status of its own here and shares the unknown one.
        case CompareResult::Unknown:
        case CompareResult::OfflineDelete:
            break;
    }
    return kFileStatusUnknown;
}

// Changes only the 26 ASCII capitals, whatever the locale; a letter such as "Ä" stays as it is.
// FoldedPathHash folds in the same way.
WString LowerAZ(WStringView text) {
    WString out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

// Orders by unsigned size first and folded path second. Nodes with equal size and folded path
// compare as equal, so callers that care about their order need a stable sort.
bool NodeSizeLess(const CloudNode& a, const CloudNode& b) {
    const uint64_t sa = static_cast<uint64_t>(a.size), sb = static_cast<uint64_t>(b.size);
    if (sa != sb) return sa < sb;
    return LowerAZ(a.path) < LowerAZ(b.path);
}

bool CompareTimesEqual(uint32_t a, uint32_t b, bool fat32) {
    if (a == b) return true;
    // Subtracts the smaller from the larger so the unsigned result cannot wrap. On FAT32, 100 and
    // 101 count as equal, 100 and 102 do not.
    return fat32 && (a > b ? a - b : b - a) <= 1;
}

// Builds a sorted list of positions into the listing, without duplicates, and a hash table over
// it. The listing is only referenced, so it must outlive the index and keep its order.
LocalIndex::LocalIndex(const LocalScanList& list) : list_(list) {
    order_.resize(list.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
    // Must be stable: entries with one folded path have to keep their listing order for the step
    // below to find the last one.
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
        return CompareTextFoldedAZ(list.Path(a), list.Path(b)) < 0;
    });
    // Of a run of one folded path the entry listed last stays (it is last in the run).
    size_t kept = 0;
    for (size_t k = 0; k < order_.size(); ++k) {
        if (k + 1 < order_.size() && CompareTextFoldedAZ(list.Path(order_[k]), list.Path(order_[k + 1])) == 0)
            continue;
        // Compacts in place; kept never passes k, so no position is overwritten before it is read.
        // With "\A" listed at 3 and "\a" at 9, position 9 remains.
        order_[kept++] = order_[k];
    }
    order_.resize(kept);
    order_.shrink_to_fit();
    // A binary search over a large listing misses the cache at nearly every step; the table
    // finds an entry in one or two probes. Filled to four fifths at most.
    if (order_.empty()) return;
    // 100 entries get 126 slots. The extra one guarantees an empty slot for every size, and a
    // failed search needs that to stop.
    slots_.assign(order_.size() + order_.size() / 4 + 1, kEmpty);
    for (size_t k = 0; k < order_.size(); ++k) {
        // Linear probing: on a collision the next slot is tried, wrapping at the end. The slot
        // stores k, the position in the sorted order, not the position in the listing.
        size_t at = Slot(FoldedPathHash(list.Path(order_[k])));
        while (slots_[at] != kEmpty) at = at + 1 == slots_.size() ? 0 : at + 1;
        slots_[at] = static_cast<uint32_t>(k);
    }
}

// Returns a position in the sorted order, or npos. An empty listing has no slots and is answered
// first, and otherwise the probe ends at a match or an empty slot.
size_t LocalIndex::Find(WStringView key) const {
    if (slots_.empty()) return npos;
    for (size_t at = Slot(FoldedPathHash(key));; at = at + 1 == slots_.size() ? 0 : at + 1) {
        const uint32_t k = slots_[at];
        if (k == kEmpty) return npos;
        if (CompareTextFoldedAZ(list_.Path(order_[k]), key) == 0) return k;
    }
}

// Hashes every node's path to its cloud list index. The table keeps a pointer to the vector, which
// must stay in place and unchanged while lookups are made.
FoldedPathTable::FoldedPathTable(const std::vector<const PackedNode*>& cloud) : cloud_(&cloud) {
    // The size is a power of two and at least twice the node count, so a mask can replace the
    // division and at least half of the slots stay empty. 100 nodes get 256 slots.
    size_t size = 16;
    while (size < cloud.size() * 2) size *= 2;
    slots_.assign(size, kEmpty);
    const size_t mask = size - 1;
    for (size_t i = 0; i < cloud.size(); ++i) {
        const PackedText path = cloud[i]->Path();
        for (size_t at = FoldedPathHash(path) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == kEmpty) {
                slots_[at] = static_cast<uint32_t>(i);
                break;
            }
            // The first node with a path keeps the slot, unlike in LocalIndex, where the last one
            // wins. Further nodes with that path are noted in later_, except those whose path is
            // empty.
            if (CompareTextFoldedAZ(cloud[slots_[at]]->Path(), path) == 0) {
                if (!path.empty()) later_.push_back(static_cast<uint32_t>(i));
                break;
            }
        }
    }
}

// Two texts that differ only in A-Z case must hash alike, since both tables compare folded. This
// is FNV-1a taken over whole UTF-16 units instead of bytes.
uint64_t FoldedPathHash(PackedText text) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        h = (h ^ c) * 1099511628211ull;
    }
    // Multiplication carries only upwards, so the low bits would never see the high ones. Mixing
    // them down matters because FoldedPathTable selects a slot from the low bits alone.
    return h ^ (h >> 29);
}

size_t FoldedPathTable::Find(PackedText key) const {
    if (slots_.empty()) return npos;
    const size_t mask = slots_.size() - 1;
    for (size_t at = FoldedPathHash(key) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == kEmpty) return npos;
        if (CompareTextFoldedAZ((*cloud_)[slots_[at]]->Path(), key) == 0) return slots_[at];
    }
}

// The table has to be built over this same cloud list, because the index it finds is used directly
// on cloud_.
CloudRows::CloudRows(const std::vector<const PackedNode*>& cloud, FoldedPathTable paths)
    : cloud_(cloud), paths_(std::move(paths)) {}

CloudRows::CloudRows(const std::vector<const PackedNode*>& cloud) : cloud_(cloud), paths_(cloud) {}

// Ties one stored row to its cloud node, keeping only flags, time and size, or files it as an
// orphan. A second row for the same node replaces the first.
void CloudRows::Add(const RowFields& row) {
    const size_t at = paths_.Find(row.path);
    if (at == FoldedPathTable::npos) {
        orphans_.Add(row);
        return;
    }
    const size_t node = at;
    // The per-node arrays are allocated at the first match, so a set of rows that matches nothing
    // costs no memory for them.
    if (flags_.empty()) {
        flags_.assign(cloud_.size(), 0);
        mtime_.assign(cloud_.size(), 0);
        size_.assign(cloud_.size(), 0);
    }
    // Counts nodes that have a row, not rows, so a repeated row is not counted twice.
    if (!(flags_[node] & kRow)) ++matched_;
    const PackedNode& n = *cloud_[node];
    uint8_t flags = kRow;
    if (row.type == 1) flags |= kFolder;
    if (row.version == n.Numbers().version) flags |= kSameVersion;
    if (row.fileHash == n.FileHash().view()) flags |= kSameHash;
    mtime_[node] = row.mtime;
    // Sizes are kept in 32 bits to save memory. A negative size or one above 4294967295, such as
    // 5368709120, goes into a side list and is marked with a flag.
    if (row.size >= 0 && row.size <= int64_t{UINT32_MAX}) {
        size_[node] = static_cast<uint32_t>(row.size);
    } else {
        flags |= kBigSize;
        bigSizes_.emplace_back(node, row.size);
    }
    // The flags are replaced, not merged. If a big size is followed by a small one for the same
    // node, the big-size bit is gone and the old side entry is no longer consulted.
    flags_[node] = flags;
}

// To be called once after the last Add: it gives up the path table that Add needs and sorts the
// side list that Size searches.
void CloudRows::Seal() {
    orphans_.Seal();
    paths_ = FoldedPathTable();
    // Of sizes given twice for one node the later counts.
    std::stable_sort(bigSizes_.begin(), bigSizes_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < bigSizes_.size(); ++i) {
        // The stable sort kept the order of arrival within a node, so skipping all but the last
        // entry of a run leaves the newest size.
        if (i + 1 < bigSizes_.size() && bigSizes_[i + 1].first == bigSizes_[i].first) continue;
        bigSizes_[kept++] = bigSizes_[i];
    }
    bigSizes_.resize(kept);
}

// Valid only for a node that has a row, since the arrays do not exist before the first match. Big
// sizes need Seal to have run, because the search expects a sorted list.
int64_t CloudRows::Size(size_t node) const {
    if (!(flags_[node] & kBigSize)) return size_[node];
    const auto it = std::lower_bound(bigSizes_.begin(), bigSizes_.end(), node,
                                     [](const auto& a, size_t n) { return a.first < n; });
    return it != bigSizes_.end() && it->first == node ? it->second : 0;
}

CompactOutcome DecideCloudCompareCompact(const std::vector<const CloudNode*>& cloud, const RowIndex& rows,
                                         const LocalIndex& local, const std::vector<WString>& unreadable,
                                         const CompareEnv& env) {
    // The positions in the outcome refer to the arguments: decisions to the cloud list, orphan
    // rows to rows, and local-only items to local. The caller needs all three to read it.
    CompactRows r(rows);
    CompactDisk disk(local);
    return DecideCore(WholeNodes(cloud), r, disk, unreadable, env);
}

CompactOutcome DecideCloudCompareCompact(const std::vector<const PackedNode*>& cloud, const RowIndex& rows,
                                         const LocalIndex& local, const std::vector<WString>& unreadable,
                                         const CompareEnv& env) {
    CompactRows r(rows);
    CompactDisk disk(local);
    return DecideCore(PackedNodes(cloud), r, disk, unreadable, env);
}

// Holds the adapters and the decider together, so that they live as long as the stream. The
// vectors and indexes passed in are still the caller's to keep alive.
struct CloudCompareStream::Core {
    Core(const std::vector<const PackedNode*>& cloud, const CloudRows& rows, const LocalIndex& local,
         const std::vector<WString>& unreadable, const CompareEnv& env)
        : nodes(cloud), r(rows), disk(local), decider(nodes, r, disk, unreadable, env) {}
    // Members are initialised in this order. The decider takes references to the three before it,
    // so it has to stay last.
    PackedNodes nodes;
    MatchedRows r;
    CompactDisk disk;
    Decider<PackedNodes, MatchedRows, CompactDisk> decider;
};

CloudCompareStream::CloudCompareStream(const std::vector<const PackedNode*>& cloud, const CloudRows& rows,
                                       const LocalIndex& local, const std::vector<WString>& unreadable,
                                       const CompareEnv& env)
    : core_(std::make_unique<Core>(cloud, rows, local, unreadable, env)) {}
// Defined here, where Core is a complete type, because unique_ptr needs that to delete it.
CloudCompareStream::~CloudCompareStream() = default;
void CloudCompareStream::Begin(CompactOutcome& out) {
    core_->decider.Begin(out);
}
bool CloudCompareStream::NextFolder(CompactDecision& d) {
    return core_->decider.NextFolder(d);
}
bool CloudCompareStream::NextFile(CompactDecision& d) {
    return core_->decider.NextFile(d);
}
void CloudCompareStream::End(CompactOutcome& out) {
    core_->decider.End(out);
}

// Runs the same decisions over maps and returns whole nodes instead of positions. The cloud list
// and the local map are taken by value: nodes are moved out of the first, and the second must live
// until its items have been copied.
CompareOutcome DecideCloudCompare(std::vector<CloudNode> cloud, const CloudNodeMap& db, CloudNodeMap local,
                                  const std::vector<WString>& unreadable, const CompareEnv& env) {
    const MapRows rows(db);
    MapDisk disk(local);
    std::vector<const CloudNode*> refs;
    refs.reserve(cloud.size());
    for (CloudNode& n : cloud) {
        n.attribute &= kAttrMask;
        // These pointers stay valid because the vector does not grow after this point.
        refs.push_back(&n);
    }
    CompactOutcome c = DecideCore(WholeNodes(refs), rows, disk, unreadable, env);
    CompareOutcome out;
    auto expand = [&](std::vector<CompactDecision>& from, std::vector<CompareDecision>& to) {
        to.reserve(from.size());
        for (const CompactDecision& cd : from) {
            CompareDecision d;
            // Moving is safe for the later steps because each cloud index occurs once, either in
            // one decision or among the refused paths.
            d.node = std::move(cloud[cd.index]);
            d.result = cd.result;
            d.step = cd.step;
            d.thenCreateFolder = cd.thenCreateFolder;
            d.saveRow = cd.saveRow;
            d.fixAttributes = cd.fixAttributes;
            d.restorePath = cd.restorePath;
            d.reparseFolder = cd.reparseFolder;
            d.detail = cd.detail;
            to.push_back(std::move(d));
        }
    };
    expand(c.folders, out.folders);
    expand(c.files, out.files);
    for (uint32_t i : c.badPaths) out.badPaths.push_back(std::move(cloud[i]));
    for (size_t k : c.localOnly) out.localOnly.push_back(disk.Node(k));
    for (size_t i : c.orphanRows) out.orphanRows.emplace(rows.At(i).first, rows.At(i).second);
    out.dirty = c.dirty;
    out.orphanNodesSeen = c.orphanNodesSeen;
    return out;
}

// Tells whether two trees differ, without consulting any rows. Temporary and system items are
// dropped from the local side only, so such an item in the cloud list counts as a difference.
bool LocalTreeDiffers(std::vector<CloudNode> cloud, std::vector<CloudNode> local, const CompareEnv& env) {
    local.erase(std::remove_if(local.begin(), local.end(),
                               [&](const CloudNode& n) { return Ask(env.tempOrSystem, n.path); }),
                local.end());
    if (cloud.size() != local.size()) return true;
    // Sorting both sides by one rule lets them be compared pair by pair. An item whose size
    // differs shifts the pairing, and the mismatch is found there.
    std::stable_sort(cloud.begin(), cloud.end(), NodeSizeLess);
    std::stable_sort(local.begin(), local.end(), NodeSizeLess);
    for (size_t i = 0; i < cloud.size(); ++i) {
        const CloudNode& c = cloud[i];
        const CloudNode& l = local[i];
        if (LowerAZ(c.path) != LowerAZ(l.path) || (c.type == 1) != (l.type == 1)) return true;
        // Times must match exactly, with no FAT tolerance. For folders, only path and kind are
        // compared directly.
        if (c.type != 1 && (c.mtime != l.mtime || c.size != l.size)) return true;
    }
    return false;
}

// Names that do not keep a folder from being deleted in DecideCloudDeletions. The comparison
// ignores A-Z case.
bool IsDisposableTempName(WStringView name) {
    if (name.empty()) return false;
    const WString lower = LowerAZ(name);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (lower.rfind(u"~$", 0) == 0 || lower.rfind(u"~tmp", 0) == 0) return true;
    // Something must precede the ending: "a.tmp" qualifies, ".tmp" alone does not.
    if (LowerEndsWith(name, u".tmp") && name.size() > 4) return true;
    return lower == u"thumbs.db" || lower == u"desktop.ini";
}

// Decides what happens to rows whose path is gone from the cloud: delete the local item, erase
// only the row, or keep both. Files come first, then folders from the inside out, so the result
// lists a folder after the items it contains.
std::vector<DeletionDecision> DecideCloudDeletions(const CloudNodeMap& orphanRows, const CloudNodeMap& local,
                                                   const std::vector<WString>& unreadable, int32_t dbVersion,
                                                   int32_t cloudVersion, bool orphanNodesSeen,
                                                   const CompareEnv& env) {
    std::vector<DeletionDecision> out;
    std::set<WString> goneLocally;  // lower-cased paths this pass deletes
    // If the cloud version is behind the stored one, its list cannot prove a deletion; local items
    // then stay and at most the rows are erased.
    const bool versionOk = cloudVersion >= dbVersion;

    for (const auto& [key, row] : orphanRows) {
        if (row.type == 1) continue;
        DeletionDecision d{row.path, false, DeletionAction::Keep, {}};
        // Such rows get no decision at all, not even Keep.
        if (Ask(env.notSynced, row.path) || Ask(env.filteredExtension, row.path)) continue;
        if (AtOrBelowAny(row.path, unreadable)) {
            d.why = u"below a folder that could not be listed";
        } else if (orphanNodesSeen) {
            d.why = u"the cloud tree is incomplete";
        } else {
            const auto it = local.find(key);
            // The local file may go only if it is still what the row recorded. With the row at
            // size 10 and the file at size 12, only the row is erased and the changed file stays.
            const bool same = it != local.end() && it->second.size == row.size && versionOk &&
                              CompareTimesEqual(it->second.mtime, row.mtime, env.fat32) &&
                              (it->second.type == 1) == (row.type == 1);
            d.action = same ? DeletionAction::DeleteLocal : DeletionAction::EraseRowOnly;
            if (same) goneLocally.insert(key);
        }
        out.push_back(d);
    }
    // A child's key is its parent's key plus more text, so it sorts later. Walking backwards
    // decides "\a\b" before "\a", and the parent can then see that the child goes.
    for (auto it = orphanRows.rbegin(); it != orphanRows.rend(); ++it) {
        const auto& [key, row] = *it;
        if (row.type != 1) continue;
        if (Ask(env.notSynced, row.path)) continue;
        DeletionDecision d{row.path, true, DeletionAction::Keep, {}};
        if (AtOrBelowAny(row.path, unreadable)) {
            d.why = u"below a folder that could not be listed";
            out.push_back(d);
            continue;
        }
        if (orphanNodesSeen) {
            d.why = u"the cloud tree is incomplete";
            out.push_back(d);
            continue;
        }
        const auto disk = local.find(key);
        bool hasSubItems = false;
        // The trailing backslash keeps a sibling out: "\a\" is a prefix of "\a\x" but not of
        // "\ab".
        const WString prefix = key + u"\\";
        for (auto below = local.lower_bound(prefix); below != local.end(); ++below) {
            // Keys with one prefix stand together in the ordered map, so the first key without it
            // ends the search.
            if (below->first.compare(0, prefix.size(), prefix) != 0) break;
            // Items this pass already deletes do not count as content, and neither do disposable
            // temporary names. One other item is enough to keep the folder.
            if (goneLocally.count(below->first)) continue;
            if (IsDisposableTempName(below->second.name)) continue;
            hasSubItems = true;
            break;
        }
        if (disk != local.end() && disk->second.type == 1 && !hasSubItems && versionOk &&
            !AtOrBelowAny(row.path, unreadable)) {
            d.action = DeletionAction::DeleteLocal;
            // Recorded so that the parent, which comes later in this loop, no longer counts this
            // folder as content.
            goneLocally.insert(key);
        } else {
            // The folder stays on disk if it holds other items, is not a folder there or the cloud
            // version is behind. For a folder already missing, erasing the row is all that is left
            // to do.
            d.action = DeletionAction::EraseRowOnly;
            if (hasSubItems) d.why = u"have sub item";
        }
        out.push_back(d);
    }
    return out;
}
