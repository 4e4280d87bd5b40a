#include "engine/compare/cloud_compare.h"

#include <algorithm>
#include <set>

namespace {

constexpr uint32_t kAttrReadOnlyHiddenSystem = 0x7;
constexpr uint32_t kAttrMask = 0x1 | 0x2 | 0x4 | 0x10;  // read-only, hidden, system, directory
constexpr uint32_t kAttrReparsePoint = 0x400;

bool Ask(const std::function<bool(const WString&)>& f, const WString& path) {
    return f && f(path);
}

// Whether path is at or below one of the folders (A-Z folded, on component boundaries).
bool AtOrBelowAny(const WString& path, const std::vector<WString>& folders) {
    const WString p = LowerAZ(path);
    for (const WString& f : folders) {
        WString base = LowerAZ(f);
        while (base.size() > 1 && base.back() == u'\\') base.pop_back();
        if (p == base) return true;
        if (base == u"\\") return true;
        if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == u'\\')
            return true;
    }
    return false;
}

bool IsBadPath(const CloudNode& n) {
    return n.path.empty() || n.path == u"\\" || n.path[0] != u'\\';
}

bool LowerEndsWith(WStringView name, WStringView tail) {
    if (name.size() < tail.size()) return false;
    return LowerAZ(name.substr(name.size() - tail.size())) == tail;
}

CompareDecision DecideFolder(const CloudNode& node, const CloudNodeMap& db, CloudNodeMap& local,
                             const CompareEnv& env, bool& dirty) {
    CompareDecision d;  // the caller gives it the node
    if (Ask(env.notSynced, node.path)) {
        d.result = CompareResult::Ignored;
        return d;
    }
    const WString key = LowerAZ(node.path);
    const auto row = db.find(key);
    const bool hasRow = row != db.end();
    const auto disk = local.find(key);
    if (disk == local.end()) {
        dirty = true;
        if (env.offlineDeleteAllowed && hasRow && row->second.version == node.version &&
            Ask(env.protectedFree, node.path)) {
            d.detail = u"Offline delete\r\n";
            d.result = CompareResult::OfflineDelete;
            return d;
        }
        d.restorePath = true;
    } else {
        const CloudNode item = disk->second;
        local.erase(disk);
        if (item.type == 1) {
            d.reparseFolder = (item.attribute & kAttrReparsePoint) != 0;
            d.saveRow = !(hasRow && row->second.type == 1);
            d.result = CompareResult::Same;
            return d;
        }
        d.detail = u"conflict.\r\n";
        d.step = CompareStep::RenameAsideDirVsFile;
    }
    if (node.isShare != 0) {
        d.result = CompareResult::Ignored;  // a shared folder is not created locally
        d.step = CompareStep::None;
        return d;
    }
    if (d.step == CompareStep::None)
        d.step = CompareStep::CreateFolder;
    else
        d.thenCreateFolder = true;
    d.saveRow = true;
    d.result = CompareResult::Same;
    return d;
}

CompareDecision DecideFile(const CloudNode& node, const CloudNodeMap& db, CloudNodeMap& local,
                           const CompareEnv& env) {
    CompareDecision d;  // the caller gives it the node
    const WString key = LowerAZ(node.path);
    const auto rowIt = db.find(key);
    const CloudNode* row = rowIt == db.end() ? nullptr : &rowIt->second;
    CloudNode diskItem;
    bool hasDisk = false;
    if (const auto it = local.find(key); it != local.end()) {
        diskItem = std::move(it->second);
        hasDisk = true;
        local.erase(it);
    }
    const CloudNode* disk = hasDisk ? &diskItem : nullptr;
    const bool fat = env.fat32;

    if (Ask(env.filteredExtension, node.path) || Ask(env.notSynced, node.path)) {
        d.result = CompareResult::Ignored;
        return d;
    }
    if (disk && row) {
        if (CompareTimesEqual(disk->mtime, node.mtime, fat) && disk->size == node.size &&
            row->mtime == node.mtime && row->version == node.version) {
            if ((disk->attribute & kAttrReadOnlyHiddenSystem) &&
                !(node.attribute & kAttrReadOnlyHiddenSystem)) {
                d.detail = u"fix cloud attr bug";
                d.fixAttributes = true;
            }
            d.result = CompareResult::Same;
            return d;
        }
        if ((disk->type == 1) != (row->type == 1)) {
            d.detail = u"down - cloud is new\r\n";
            d.step = CompareStep::RenameAsideDirVsFile;
            d.result = CompareResult::Download;
            return d;
        }
        if (CompareTimesEqual(row->mtime, node.mtime, fat) && row->version == node.version &&
            row->fileHash == node.fileHash) {
            d.detail = u"will be uploaded in next CompareOffline\r\n";
            d.result = CompareResult::LocalNewer;
            return d;
        }
        if (CompareTimesEqual(row->mtime, disk->mtime, fat) && row->size == disk->size) {
            d.detail = u"down - cloud is new\r\n";
            d.result = CompareResult::Download;
            return d;
        }
        if (CompareTimesEqual(disk->mtime, node.mtime, fat) && disk->size == node.size) {
            d.detail = u"same\r\n";
            d.saveRow = true;
            d.result = CompareResult::Same;
            return d;
        }
        d.detail = u"conflict\r\n";
        d.step = CompareStep::RenameAsideBeforeDown;
        d.result = CompareResult::Download;
        return d;
    }
    if (disk) {
        // The download keeps an equal local file and renames a different one aside.
        d.detail = u"down - no db\r\n";
        d.result = CompareResult::Download;
        return d;
    }
    if (env.offlineDeleteAllowed && row && row->mtime == node.mtime && row->version == node.version &&
        Ask(env.protectedFree, node.path)) {
        d.detail = u"Offline delete\r\n";
        d.result = CompareResult::OfflineDelete;
        return d;
    }
    d.detail = u"down - no local\r\n";
    d.result = CompareResult::Download;
    return d;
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
        case CompareResult::Unknown:
        case CompareResult::OfflineDelete:
            break;
    }
    return kFileStatusUnknown;
}

WString LowerAZ(WStringView text) {
    WString out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

bool NodeSizeLess(const CloudNode& a, const CloudNode& b) {
    const uint64_t sa = static_cast<uint64_t>(a.size), sb = static_cast<uint64_t>(b.size);
    if (sa != sb) return sa < sb;
    return LowerAZ(a.path) < LowerAZ(b.path);
}

bool CompareTimesEqual(uint32_t a, uint32_t b, bool fat32) {
    if (a == b) return true;
    return fat32 && (a > b ? a - b : b - a) <= 1;
}

CompareOutcome DecideCloudCompare(std::vector<CloudNode> cloud, const CloudNodeMap& db, CloudNodeMap local,
                                  const std::vector<WString>& unreadable, const CompareEnv& env) {
    CompareOutcome out;
    // The list order (NodeSizeLess) on keys made once: folding both paths in every
    // comparison of the sort cost more than the decisions.
    struct Order {
        uint64_t size;
        WString key;  // lower-cased path
        size_t index;
    };
    std::vector<Order> order;
    order.reserve(cloud.size());
    for (size_t i = 0; i < cloud.size(); ++i)
        order.push_back({static_cast<uint64_t>(cloud[i].size), LowerAZ(cloud[i].path), i});
    std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        if (a.size != b.size) return a.size < b.size;
        return a.key < b.key;
    });

    // Rows of no cloud path are the orphans; only they are copied.
    {
        std::vector<WStringView> keys;
        keys.reserve(order.size());
        for (const Order& o : order) keys.push_back(o.key);
        std::sort(keys.begin(), keys.end());
        for (const auto& [key, row] : db)
            if (!std::binary_search(keys.begin(), keys.end(), WStringView(key)))
                out.orphanRows.emplace(key, row);
    }

    size_t folderCount = 0;
    for (CloudNode& n : cloud) {
        n.attribute &= kAttrMask;
        if (n.type == 1) ++folderCount;
    }
    // Every node ends in one of the lists: sized once, not grown by doubling.
    out.folders.reserve(folderCount);
    out.files.reserve(cloud.size() - folderCount);

    // A node below a folder that could not be listed is left alone: it is neither missing
    // on disk nor a disk-only item, and its row is not an orphan.
    auto unknown = [&](CloudNode& n, const WString& key) {
        if (!AtOrBelowAny(n.path, unreadable)) return false;
        local.erase(key);
        CompareDecision d;
        const bool folder = n.type == 1;
        d.node = std::move(n);
        d.result = CompareResult::Unknown;
        (folder ? out.folders : out.files).push_back(std::move(d));
        return true;
    };

    // Each node moves into its decision (or the bad paths): the outcome holds the one copy.
    for (const Order& o : order) {
        CloudNode& n = cloud[o.index];
        if (n.type != 1) continue;
        if (IsBadPath(n)) {
            if (!n.path.empty() && n.path[0] != u'\\') out.orphanNodesSeen = true;
            out.badPaths.push_back(std::move(n));
            continue;
        }
        if (unknown(n, o.key)) continue;
        CompareDecision d = DecideFolder(n, db, local, env, out.dirty);
        d.node = std::move(n);
        out.folders.push_back(std::move(d));
    }
    for (const Order& o : order) {
        CloudNode& n = cloud[o.index];
        if (n.type == 1) continue;
        if (IsBadPath(n) || n.name.empty()) {
            if (!n.path.empty() && n.path[0] != u'\\') out.orphanNodesSeen = true;
            out.badPaths.push_back(std::move(n));
            continue;
        }
        if (unknown(n, o.key)) continue;
        CompareDecision d = DecideFile(n, db, local, env);
        d.node = std::move(n);
        if (d.result == CompareResult::LocalNewer || d.result == CompareResult::Download ||
            d.result == CompareResult::OfflineDelete)
            out.dirty = true;
        out.files.push_back(std::move(d));
    }
    for (const auto& [key, item] : local) {
        if (Ask(env.tempOrSystem, item.path) || Ask(env.filteredExtension, item.path)) continue;
        out.localOnly.push_back(item);
    }
    return out;
}

bool LocalTreeDiffers(std::vector<CloudNode> cloud, std::vector<CloudNode> local, const CompareEnv& env) {
    local.erase(std::remove_if(local.begin(), local.end(),
                               [&](const CloudNode& n) { return Ask(env.tempOrSystem, n.path); }),
                local.end());
    if (cloud.size() != local.size()) return true;
    std::stable_sort(cloud.begin(), cloud.end(), NodeSizeLess);
    std::stable_sort(local.begin(), local.end(), NodeSizeLess);
    for (size_t i = 0; i < cloud.size(); ++i) {
        const CloudNode& c = cloud[i];
        const CloudNode& l = local[i];
        if (LowerAZ(c.path) != LowerAZ(l.path) || (c.type == 1) != (l.type == 1)) return true;
        if (c.type != 1 && (c.mtime != l.mtime || c.size != l.size)) return true;
    }
    return false;
}

bool IsDisposableTempName(WStringView name) {
    if (name.empty()) return false;
    const WString lower = LowerAZ(name);
    if (lower.rfind(u"~$", 0) == 0 || lower.rfind(u"~tmp", 0) == 0) return true;
    if (LowerEndsWith(name, u".tmp") && name.size() > 4) return true;
    return lower == u"thumbs.db" || lower == u"desktop.ini";
}

std::vector<DeletionDecision> DecideCloudDeletions(const CloudNodeMap& orphanRows, const CloudNodeMap& local,
                                                   const std::vector<WString>& unreadable, int32_t dbVersion,
                                                   int32_t cloudVersion, bool orphanNodesSeen,
                                                   const CompareEnv& env) {
    std::vector<DeletionDecision> out;
    std::set<WString> goneLocally;  // lower-cased paths this pass deletes
    const bool versionOk = cloudVersion >= dbVersion;

    for (const auto& [key, row] : orphanRows) {
        if (row.type == 1) continue;
        DeletionDecision d{row.path, false, DeletionAction::Keep, {}};
        if (Ask(env.notSynced, row.path) || Ask(env.filteredExtension, row.path)) continue;
        if (AtOrBelowAny(row.path, unreadable)) {
            d.why = u"below a folder that could not be listed";
        } else if (orphanNodesSeen) {
            d.why = u"the cloud tree is incomplete";
        } else {
            const auto it = local.find(key);
            const bool same = it != local.end() && it->second.size == row.size && versionOk &&
                              CompareTimesEqual(it->second.mtime, row.mtime, env.fat32) &&
                              (it->second.type == 1) == (row.type == 1);
            d.action = same ? DeletionAction::DeleteLocal : DeletionAction::EraseRowOnly;
            if (same) goneLocally.insert(key);
        }
        out.push_back(d);
    }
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
        const WString prefix = key + u"\\";
        for (auto below = local.lower_bound(prefix); below != local.end(); ++below) {
            if (below->first.compare(0, prefix.size(), prefix) != 0) break;
            if (goneLocally.count(below->first)) continue;
            if (IsDisposableTempName(below->second.name)) continue;
            hasSubItems = true;
            break;
        }
        if (disk != local.end() && disk->second.type == 1 && !hasSubItems && versionOk &&
            !AtOrBelowAny(row.path, unreadable)) {
            d.action = DeletionAction::DeleteLocal;
            goneLocally.insert(key);
        } else {
            d.action = DeletionAction::EraseRowOnly;
            if (hasSubItems) d.why = u"have sub item";
        }
        out.push_back(d);
    }
    return out;
}
