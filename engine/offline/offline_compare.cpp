#include "engine/offline/offline_compare.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/compare/cloud_compare.h"
#include "engine/conflict/conflict.h"
#include "engine/db/sync_db.h"
#include "engine/records/file_sync_status.h"
#include "engine/selective/selective_sync.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

constexpr int64_t kDefaultMaxFileSize = 4398046511104LL;  // 4 TiB
constexpr int kUploadTaskType = 3;
constexpr size_t kBulkRowsFrom = 2000;

enum class Presence { Absent, Present, Unknown };

// Whether an item is at the path, without following a final symbolic link. Only a missing
// item or a missing folder on the way counts as absent; anything else (a folder on the way
// that cannot be searched, an I/O error) cannot tell.
Presence PresenceOf(const WString& path, int* errorOut) {
    std::string native;
    DWORD error = 0;
    if (!WidePathToNative(path, native, &error)) {
        *errorOut = static_cast<int>(error);
        return Presence::Unknown;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) == 0) return Presence::Present;
    *errorOut = errno;
    return (errno == ENOENT || errno == ENOTDIR) ? Presence::Absent : Presence::Unknown;
}

// A local path as a key: A-Z lower-cased, without trailing separators.
WString Key(const WString& path) {
    WString key = ToLowerAscii(path);
    while (key.size() > 1 && key.back() == u'/') key.pop_back();
    return key;
}

// The key of the folder above; empty above the top.
WString ParentKey(const WString& key) {
    const size_t slash = key.rfind(u'/');
    if (slash == WString::npos || slash == 0) return {};
    return key.substr(0, slash);
}

const char16_t* DecisionText(int32_t decision) {
    switch (decision) {
        case kOfflineNew:
            return u"new";
        case kOfflineSize:
            return u"size";
        case kOfflineTime:
            return u"time";
        default:
            return u"";
    }
}

}  // namespace

OfflineCompare::OfflineCompare(CSyncDB& db, CFileStatusCache& status, ChangeQueue& queue,
                               ChangeIntake& intake, SelectiveSyncHolder& selective, CLogFile* log,
                               IOfflineCompareHost* host, const IEngineState* engine)
    : db_(db),
      status_(status),
      queue_(queue),
      intake_(intake),
      selective_(selective),
      log_(log),
      host_(host),
      engine_(engine) {}

void OfflineCompare::SetSyncRoot(const WString& root) {
    root_ = root;
    while (root_.size() > 1 && root_.back() == u'/') root_.pop_back();
}

int64_t OfflineCompare::MaxFileSize() const {
    return maxFileSize_ > 0 ? maxFileSize_ : kDefaultMaxFileSize;
}

bool OfflineCompare::TimesEqual(int64_t a, int64_t b) const {
    if (a == b) return true;
    return fat32_ && (a - b == 1 || b - a == 1);
}

WString OfflineCompare::LocalPathOf(const WString& nodePath, bool listed) const {
    WString out;
    if (!(listed ? RootedListedPath(root_, nodePath, out) : RootedLocalPath(root_, nodePath, out))) return {};
    return out;
}

void OfflineCompare::RunCompareOffline() {
    const DWORD start = GetTickCount();
    LocalScanList entries;
    report_ = LocalScanReport{};
    ScanLocalTree(entries, root_, root_, &report_, log_);
    for (const LocalScanIgnored& ignored : report_.ignored)
        status_.SetFileStatus(ignored.localPath, kFileStatusIgnore, ignored.folder);
    if (log_)
        log_->Log(LOG_ALWAYS, u"[CompareOffline] local files %d, compare start... [%dms]",
                  static_cast<int>(entries.size()), static_cast<int>(GetTickCount() - start));
    CompareOffline(entries);
    if (log_)
        log_->Log(LOG_ALWAYS, u"[CompareOffline] finish,%dms", static_cast<int>(GetTickCount() - start));
}

void OfflineCompare::CompareOffline(LocalScanList& entries) {
    // The entries to queue: their index and decision (kOffline*), in scan order.
    struct Kept {
        uint32_t index;
        uint8_t decision;
    };
    static_assert(sizeof(Kept) == 8);
    std::vector<Kept> kept;
    auto keep = [&](size_t i, int32_t decision) {
        kept.push_back({static_cast<uint32_t>(i), static_cast<uint8_t>(decision)});
    };
    // For a large folder all rows are read in one stepped query and matched with the entries
    // (by A-Z folded path) as they are read: an entry keeps one byte of what its row says (of
    // rows whose paths fold alike, the one read last counts), no row is held. A path missing
    // from them is still asked for on its own (rows match without regard to case beyond A-Z
    // too).
    enum : uint8_t { kRowSeen = 1, kRowFolder = 2, kRowSameSize = 4, kRowSameTime = 8 };
    std::vector<uint8_t> facts;
    // The row's time of an entry whose time differs, for its log line (few entries).
    std::unordered_map<uint32_t, uint32_t> rowTimes;
    auto factsOf = [&](size_t i, int32_t type, int64_t rowSize, uint32_t rowMtime) {
        const bool sameSize = rowSize == entries.Size(i);
        const bool sameTime = TimesEqual(entries.Mtime(i), rowMtime);
        if (type != 1 && sameSize && !sameTime)
            rowTimes[static_cast<uint32_t>(i)] = rowMtime;
        else
            rowTimes.erase(static_cast<uint32_t>(i));
        return static_cast<uint8_t>(kRowSeen | (type == 1 ? kRowFolder : 0) | (sameSize ? kRowSameSize : 0) |
                                    (sameTime ? kRowSameTime : 0));
    };
    if (entries.size() >= kBulkRowsFrom) {
        const LocalIndex byPath(entries);
        facts.assign(entries.size(), 0);
        const int read = db_.ReadAllRows([&](const RowFields& row) {
            const size_t k = byPath.Find(row.path);
            if (k == LocalIndex::npos) return;
            const size_t i = byPath.At(k);
            facts[i] = factsOf(i, row.type, row.size, row.mtime);
        });
        if (read != 1) {
            facts.clear();
            rowTimes.clear();
        }
    }
    CloudNode one;
    // What the row of entry i says, in facts' form; 0 when it has none.
    auto rowFacts = [&](size_t i, const WString& nodePath) -> uint8_t {
        if (!facts.empty() && facts[i]) return facts[i];
        if (db_.GetEntry(nodePath, one) != 1) return 0;
        return factsOf(i, one.type, one.size, one.mtime);
    };
    WString path;  // of the entry in hand (its room is reused)
    for (size_t i = 0; i < entries.size(); ++i) {
        if (IsStop()) {
            entries.clear();
            return;
        }
        path.clear();
        entries.Path(i).AppendTo(path);
        const bool folder = entries.IsFolder(i);
        const int64_t size = entries.Size(i);
        const uint32_t mtime = entries.Mtime(i);
        const WString local = LocalPathOf(path, true);
        if (local.empty()) continue;  // no local form: the scan already left such names out
        if (!folder && IsTempOrSystemFile(path)) {
            status_.SetFileStatus(local, kFileStatusIgnore, 0);
            if (log_) log_->Log(LOG_DEBUG, u"[CompareOffline] skip file: %s", path);
            continue;
        }
        if (selective_.IsNotSynced(path)) {
            status_.SetFileStatus(local, kFileStatusIgnore, folder ? 1 : 0);
            continue;
        }
        if (!folder && host_ && host_->IsIgnoredExtension(local)) {
            status_.DelFileStatus(local);
            if (log_) log_->Log(LOG_ALLNODES, u"[FilterExt] skip file: %s", path);
            continue;
        }
        if (!folder && size > MaxFileSize()) {
            status_.SetFileStatus(local, kFileStatusIgnore, 0);
            if (host_) host_->NotifyFileTooBig(local, size);
            if (log_) log_->Log(LOG_ALWAYS, u"[CompareOffline] ignore big file: %s", path);
            continue;
        }
        const uint8_t row = rowFacts(i, path);
        if (!row) {
            keep(i, kOfflineNew);
            continue;
        }
        if (((row & kRowFolder) != 0) != folder) {
            if (log_) log_->Log(LOG_ALWAYS, u"[CompareOffline] conflict: %s", path);
            keep(i, kOfflineTypeConflict);
            continue;
        }
        if (folder) continue;
        if (!(row & kRowSameSize)) {
            if (log_) log_->Log(LOG_ALWAYS, u"[CompareOffline] modify filesize: %s", path);
            keep(i, kOfflineSize);
            continue;
        }
        if (row & kRowSameTime) continue;
        if (log_)
            log_->Log(LOG_ALWAYS, u"[CompareOffline] modify time: %s[%d/%d]", path, static_cast<int>(mtime),
                      static_cast<int>(rowTimes[static_cast<uint32_t>(i)]));
        keep(i, kOfflineTime);
    }

    facts = {};
    rowTimes = {};
    kept.shrink_to_fit();
    int count = 0;
    for (const Kept& k : kept) {
        if (++count % 100 == 0 && host_) host_->SendSpeedSnapshot();
        if (IsStop()) break;
        // The entries before this one are done with: their room goes back while the queue
        // fills.
        entries.ReleaseBefore(k.index);
        CloudNode e = entries.Node(k.index);
        const WString local = LocalPathOf(e.path);
        int32_t decision = k.decision;
        if (decision == kOfflineTypeConflict) {
            const int freed = host_ ? host_->BackupConflict(local, kConflictDirVsFile) : 0;
            decision = freed ? kOfflineNew : kOfflineNone;
            if (!freed) {
                if (log_) log_->Log(LOG_ALWAYS, u"[CompareOffline] conflict rename failed, kept: %s", e.path);
                continue;
            }
        }
        Queue(e, decision, local);
    }
    entries.clear();
}

void OfflineCompare::Queue(CloudNode& entry, int32_t decision, const WString& localPath) {
    const bool folder = entry.type == 1;
    FileEvent event{localPath, WString(), FileEventMod};
    ChangeItem item;
    if (!intake_.FromEvent(event, item, folder)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[CompareOffline] no node form, skipped: %s", localPath);
        return;
    }
    item.node = entry;
    status_.SetFileStatus(localPath, kFileStatusUp, folder ? 1 : 0);
    if (!folder) {
        TaskItem progress;
        progress.node = entry;
        progress.node.path = localPath;
        progress.speed = 0;
        progress.percent = 0;
        progress.flag = 1;
        if (log_) log_->Log(LOG_SHELL, u"[progress] Add Upload:%s", localPath);
        if (host_) host_->AddTaskToList(progress, kUploadTaskType);
    }
    queue_.PushBack(std::move(item));
    if (log_)
        log_->Log(LOG_ALWAYS, u"[CompareOffline] [Queue:%u] [%s] %s", static_cast<unsigned>(queue_.size()),
                  DecisionText(decision), entry.path);
}

bool OfflineCompare::HoldsKeptItem(const WString& folderNode) const {
    if (folderNode.empty()) return true;
    if (!selective_.IsProtectedFree(folderNode)) return true;
    if (selective_.ContainsNotSynced(folderNode)) return true;
    for (const WString& p : selective_.Protected()) {
        if (IsSameOrSubPath(folderNode, p)) return true;
    }
    return false;
}

int OfflineCompare::ApplyOfflineDeletes() {
    if (root_.empty() || !PathFileExistsW(root_.c_str())) {
        if (log_) log_->Log(LOG_ALWAYS, u"Root Path NotExists!");
        return 0;
    }
    const DWORD start = GetTickCount();
    const int folderCount = static_cast<int>(lists_.deletedFolders.size());
    const int fileCount = static_cast<int>(lists_.deletedFiles.size());

    // Deleted folders by their A-Z lower-cased path; each key keeps every spelling given.
    std::map<WString, std::vector<WString>> folders;
    for (const WString& d : lists_.deletedFolders) folders[Key(d)].push_back(d);

    // A folder that still holds something to keep is not deleted: drop the path's own entry
    // and those of all its folders.
    auto keepAround = [&](const WString& p) {
        for (WString key = Key(p); !key.empty(); key = ParentKey(key)) {
            auto it = folders.find(key);
            if (it == folders.end()) continue;
            for (const WString& d : it->second) status_.SetFileStatus(d, kFileStatusSynced, 1);
            folders.erase(it);
        }
    };
    for (const WString& r : lists_.restorePaths) keepAround(r);
    // Only a deleted folder can be kept by a download below it: the paths of a long download
    // list are not copied when there is none.
    if (host_ && !folders.empty()) {
        for (const WString& p : host_->DownloadPaths()) keepAround(p);
    }
    for (auto it = folders.begin(); it != folders.end();) {
        WString node;
        if (!LocalToNodePath(root_, it->second.front(), node) || HoldsKeptItem(node)) {
            for (const WString& d : it->second) {
                if (log_) log_->Log(LOG_ALWAYS, u"[Offline Del] keep folder %s", d);
                status_.SetFileStatus(d, kFileStatusSynced, 1);
            }
            it = folders.erase(it);
        } else {
            ++it;
        }
    }
    // Whether a remaining deleted folder is the path itself (withSelf) or lies above it.
    auto underDeleted = [&](const WString& path, bool withSelf) {
        WString key = Key(path);
        if (!withSelf) key = ParentKey(key);
        for (; !key.empty(); key = ParentKey(key)) {
            if (folders.count(key)) return true;
        }
        return false;
    };

    std::set<WString> paths;  // ordered by UTF-16 code units
    for (const WString& f : lists_.deletedFiles) {
        WString node;
        if (!LocalToNodePath(root_, f, node) || node == u"\\" || !selective_.IsProtectedFree(node) ||
            selective_.IsNotSynced(node)) {
            if (log_) log_->Log(LOG_ALWAYS, u"[Offline Del] keep file %s", f);
            continue;
        }
        if (!underDeleted(f, true)) paths.insert(f);  // files below a deleted folder go with it
    }
    for (const auto& [key, spellings] : folders) {
        if (underDeleted(spellings.front(), false)) continue;  // only the topmost folders remain
        for (const WString& d : spellings) paths.insert(d);
    }

    int queued = 0;
    for (const WString& path : paths) {
        int error = 0;
        const Presence presence = PresenceOf(path, &error);
        if (presence == Presence::Absent) {
            FileEvent event{path, WString(), FileEventDel};
            ChangeItem item;
            if (!intake_.FromEvent(event, item, false)) {
                if (log_) log_->Log(LOG_ALWAYS, u"[Offline Del] no node form, skipped: %s", path);
                continue;
            }
            queue_.PushBack(std::move(item));
            ++queued;
        } else if (presence == Presence::Present) {
            WString expanded = path;
            ExpandShortPathName(expanded);
            if (EqualsNoCase(expanded, path) && log_)
                log_->Log(LOG_ALWAYS, u"[Offline Del] Dir Exists %s!", path);
        } else if (log_) {
            log_->Log(LOG_ALWAYS, u"[Offline Del] cannot tell whether %s exists (error %d), kept", path,
                      error);
        }
    }
    lists_.Clear();
    if (log_)
        log_->Log(LOG_ALWAYS, u"[Offline Del]Dir:%d,file:%d,ret=%d,time:%d", folderCount, fileCount, queued,
                  static_cast<int>(GetTickCount() - start));
    return queued;
}
