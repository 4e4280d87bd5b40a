#include "engine/changes/change_queue.h"

#include "engine/paths/cache_folders.h"
#include "engine/records/file_sync_status.h"

#include <algorithm>

#include <dirent.h>
#include <time.h>
#include <sys/stat.h>

#include "foundation/file/file_helpers.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

const char16_t* DirOrFile(const ChangeItem& item) {
    return item.IsFolder() ? u"dir " : u"file";
}

WString NameOfNodePath(const WString& nodePath) {
    size_t p = nodePath.rfind(u'\\');
    return p == WString::npos ? nodePath : nodePath.substr(p + 1);
}

// The extension with its dot, as written (no case folding); empty when none.
WString RawExtension(const WString& path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == u'/' || path[i] == u'\\') return {};
        if (path[i] == u'.') return path.substr(i);
    }
    return {};
}

bool HasExtension(const WString& path) {
    return !RawExtension(path).empty();
}

}  // namespace

// ---- ChangeNode ----

namespace {

// Whether a field ChangeNode does not hold itself is set. A field added to CloudNode must be
// asked here too.
static_assert(sizeof(CloudNode) == 384, "a new CloudNode field: ChangeNode must keep it");
bool HasOtherFields(const CloudNode& n) {
    const CloudNode none;
    return !n.fileHash.empty() || n.direction != none.direction || !n.nid.empty() || !n.pid.empty() ||
           !n.eid.empty() || !n.zid.empty() || n.nv != none.nv || n.metaRefused != none.metaRefused ||
           n.status != none.status || n.isShare != none.isShare || n.kind != none.kind ||
           !n.shareZid.empty() || !n.owner.empty() || !n.shareName.empty() || n.trailing != none.trailing;
}

}  // namespace

ChangeNode::ChangeNode(const ChangeNode& other)
    : path(other.path),
      size(other.size),
      ctime(other.ctime),
      mtime(other.mtime),
      attribute(other.attribute),
      version(other.version),
      type(other.type),
      name_(other.name_ ? std::make_unique<WString>(*other.name_) : nullptr),
      rest_(other.rest_ ? std::make_unique<CloudNode>(*other.rest_) : nullptr) {}

ChangeNode& ChangeNode::operator=(const ChangeNode& other) {
    if (this != &other) *this = ChangeNode(other);
    return *this;
}

ChangeNode& ChangeNode::operator=(const CloudNode& node) {
    path = node.path;
    size = node.size;
    ctime = node.ctime;
    mtime = node.mtime;
    attribute = node.attribute;
    version = node.version;
    type = node.type;
    SetName(node.name);
    if (HasOtherFields(node)) {
        rest_ = std::make_unique<CloudNode>(node);
        // The held fields live above only.
        rest_->path.clear();
        rest_->name.clear();
    } else {
        rest_.reset();
    }
    return *this;
}

CloudNode ChangeNode::ToCloudNode() const {
    CloudNode node = rest_ ? *rest_ : CloudNode();
    node.path = path;
    node.name = Name();
    node.size = size;
    node.ctime = ctime;
    node.mtime = mtime;
    node.attribute = attribute;
    node.version = version;
    node.type = type;
    return node;
}

WString ChangeNode::Name() const {
    return name_ ? *name_ : NameOfNodePath(path);
}

void ChangeNode::SetPath(const WString& newPath) {
    WString name = Name();
    path = newPath;
    SetName(name);
}

void ChangeNode::SetName(const WString& name) {
    if (name != NameOfNodePath(path))
        name_ = std::make_unique<WString>(name);
    else
        name_.reset();
}

// ---- ChangeQueue ----

namespace {

constexpr uint64_t kHashSeed = 14695981039346656037ull;

// FNV-1a over the code units, A-Z folded as EqualsNoCase folds them.
inline uint64_t HashFolded(uint64_t h, char16_t c) {
    return (h ^ static_cast<uint64_t>(ToLowerAscii(c))) * 1099511628211ull;
}

inline bool IsPathSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The path without trailing separators, as IsSameOrSubPath compares it.
WStringView TrimSeps(WStringView path) {
    while (!path.empty() && IsPathSep(path.back())) path.remove_suffix(1);
    return path;
}

}  // namespace

uint64_t ChangeQueue::PathKey(const WString& nodePath) {
    uint64_t h = kHashSeed;
    for (char16_t c : nodePath) h = HashFolded(h, c);
    return h;
}

uint64_t ChangeQueue::UnderKey(WStringView nodePath) {
    uint64_t h = kHashSeed;
    for (char16_t c : TrimSeps(nodePath)) h = HashFolded(h, c);
    return h;
}

void ChangeQueue::CountUnder(const WString& nodePath, int by) {
    // The path is at or below every prefix that ends where a separator follows, and below the
    // empty one when it begins with a separator.
    const WStringView path = TrimSeps(nodePath);
    uint64_t h = kHashSeed;
    for (size_t k = 0;; ++k) {
        if (k == path.size() || IsPathSep(path[k])) {
            auto it = underCounts_.find(h);
            if (by > 0) {
                if (it == underCounts_.end()) it = underCounts_.emplace(h, 0).first;
                ++it->second;
            } else if (it != underCounts_.end() && --it->second == 0) {
                underCounts_.erase(it);
            }
        }
        if (k == path.size()) break;
        h = HashFolded(h, path[k]);
    }
}

void ChangeQueue::Count(const ChangeItem& item) {
    ++pathCounts_[PathKey(item.node.path)];
    CountUnder(item.node.path, 1);
    if (item.kind == FileEventRen) ++renames_;
}

void ChangeQueue::Uncount(const ChangeItem& item) {
    auto it = pathCounts_.find(PathKey(item.node.path));
    if (it != pathCounts_.end() && --it->second == 0) pathCounts_.erase(it);
    CountUnder(item.node.path, -1);
    if (item.kind == FileEventRen && renames_ > 0) --renames_;
}

namespace {

// A queued item may wait long: its texts keep no spare room.
void Trim(ChangeItem& item) {
    item.localPath.shrink_to_fit();
    item.secondPath.shrink_to_fit();
    item.node.path.shrink_to_fit();
}

}  // namespace

void ChangeQueue::PushBack(ChangeItem item) {
    Trim(item);
    Count(item);
    items_.push_back(std::move(item));
}

void ChangeQueue::PushFront(ChangeItem item) {
    Trim(item);
    Count(item);
    items_.push_front(std::move(item));
}

ChangeQueue::iterator ChangeQueue::Erase(iterator it) {
    Uncount(*it);
    return items_.erase(it);
}

void ChangeQueue::Clear() {
    items_.clear();
    pathCounts_.clear();
    underCounts_.clear();
    renames_ = 0;
}

void ChangeQueue::SetNodePath(iterator it, const WString& nodePath) {
    Uncount(*it);
    it->node.SetPath(nodePath);
    Count(*it);
}

void ChangeQueue::SetKind(iterator it, FileEventKind kind) {
    Uncount(*it);
    it->kind = kind;
    Count(*it);
}

bool ChangeQueue::MayHoldPath(const WString& nodePath) const {
    return pathCounts_.count(PathKey(nodePath)) != 0;
}

bool ChangeQueue::IsOnlyOfPath(const ChangeItem& queued) const {
    const auto it = pathCounts_.find(PathKey(queued.node.path));
    return it != pathCounts_.end() && it->second == 1;
}

bool ChangeQueue::MayHoldUnder(const WString& nodePath) const {
    return underCounts_.count(UnderKey(nodePath)) != 0;
}

bool ChangeQueue::IsRenameInvolving(const WString& nodePath) const {
    if (renames_ == 0) return false;
    for (const ChangeItem& i : items_)
        if (i.kind == FileEventRen &&
            (EqualsNoCase(i.node.path, nodePath) || EqualsNoCase(i.secondPath, nodePath)))
            return true;
    return false;
}

ChangeQueue::iterator ChangeQueue::FindQueuedUpload(const WString& nodePath) {
    if (!MayHoldPath(nodePath)) return items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->requestId == 0 && it->kind == FileEventMod && EqualsNoCase(it->node.path, nodePath))
            return it;
    return items_.end();
}

ChangeQueue::iterator ChangeQueue::FindRunningTask(uint32_t requestId) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->requestId == requestId) return it;
    return items_.end();
}

ChangeQueue::iterator ChangeQueue::FindQueuedItem(const WString& nodePath) {
    if (!MayHoldPath(nodePath)) return items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (EqualsNoCase(it->node.path, nodePath)) return it;
    return items_.end();
}

uint32_t ChangeQueue::QuietPeriodMs(uint32_t acceptedCount, uint32_t delay, uint32_t delayMin,
                                    uint32_t minCount) {
    return acceptedCount > minCount ? delay : delayMin;
}

bool ChangeQueue::IsQuiet(const ChangeItem& item, uint32_t now, uint32_t delay) {
    // Ticks wrap; the event time may lie in the future when the executor postponed it.
    return static_cast<int32_t>(now - (item.eventTime + delay)) >= 0;
}

// ---- ChangeIntake ----

ChangeIntake::ChangeIntake(ChangeQueue& queue, FileEventInbox& inbox, CFileStatusCache& status, CLogFile* log,
                           IChangeIntakeHost* host, INotSyncedFolders* notSynced, const IEngineState* engine)
    : queue_(queue),
      inbox_(inbox),
      status_(status),
      log_(log),
      host_(host),
      notSynced_(notSynced),
      engine_(engine) {}

void ChangeIntake::SetSyncRoot(const WString& root) {
    root_ = root;
    while (root_.size() > 1 && root_.back() == u'/') root_.pop_back();
}

int ChangeIntake::State() const {
    return engine_ ? engine_->State() : 6;
}

const char16_t* ChangeIntake::StateName(int state) const {
    const char16_t* name = host_ ? host_->StateName(state) : nullptr;
    return name ? name : u"";
}

bool ChangeIntake::IsFilteredExt(const WString& path) const {
    if (path.empty()) return false;
    return host_ ? host_->IsIgnoredExtension(path) : IsIgnoredExtensionInList(path, u"");
}

bool ChangeIntake::IsDirectory(const WString& localPath) const {
    return Util::IsExistingDirectory(localPath);
}

void ChangeIntake::ReadLocal(const WString& localPath, CloudNode& node) const {
    std::string native;
    DWORD err = 0;
    struct stat st;
    if (!WidePathToNative(localPath, native, &err) || stat(native.c_str(), &st) != 0) return;
    node.type = S_ISDIR(st.st_mode) ? 1 : 0;
    node.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    node.mtime = static_cast<uint32_t>(st.st_mtime);
    node.ctime = static_cast<uint32_t>(st.st_ctime);
}

WString ChangeIntake::MakeLocalPath(const WString& nodePath) const {
    WString out;
    if (!RootedLocalPath(root_, nodePath, out)) return {};
    return out;
}

bool ChangeIntake::ToNodePath(const WString& localPath, WString& nodePath) const {
    if (root_.empty()) return false;
    return LocalToNodePath(root_, localPath, nodePath);
}

bool ChangeIntake::IsInSyncPath(const WString& localPath) const {
    if (root_.empty() || localPath.size() <= root_.size()) return false;
    if (!StartsWithNoCase(localPath, root_) || localPath[root_.size()] != u'/') return false;
    // The cache folder and the folders of other sync clients are never synced.
    return !IsCacheFolderPath(WStringView(localPath).substr(root_.size()));
}

namespace {

bool IsAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

// Equal once A-Z are folded (an ASCII entry name against any UTF-8 name: bytes of 0x80 and
// above never fold, so a non-ASCII name never equals an ASCII one).
bool SameAsciiFolded(const char* entry, const std::string& name) {
    size_t i = 0;
    for (; entry[i] && i < name.size(); ++i) {
        char a = entry[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return entry[i] == 0 && i == name.size();
}

// FNV-1a over UTF-16 code units, once with A-Z folded and once as they are.
struct NameHashes {
    uint64_t folded = kHashSeed;
    uint64_t exact = kHashSeed;
    void Add(char16_t c) {
        folded = HashFolded(folded, c);
        exact = (exact ^ static_cast<uint64_t>(c)) * 1099511628211ull;
    }
};

NameHashes HashName(WStringView name) {
    NameHashes h;
    for (char16_t c : name) h.Add(c);
    return h;
}

NameHashes HashEntryName(const char* entry) {
    if (IsAscii(entry)) {
        NameHashes h;
        for (const char* c = entry; *c; ++c) h.Add(static_cast<char16_t>(static_cast<unsigned char>(*c)));
        return h;
    }
    return HashName(Utf8ToWide(entry));
}

constexpr size_t kMaxFolderNames = 4096;   // folders whose names are kept
constexpr size_t kMaxNamesKept = 1 << 20;  // names kept over all folders

int64_t Ns(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool ChangeIntake::MayHaveCaseSibling(const std::string& folder, const WString& name) const {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return true;
    auto it = folderNames_.find(folder);
    if (it == folderNames_.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino ||
        it->second.mtimeNs != Ns(st.st_mtim) || it->second.ctimeNs != Ns(st.st_ctim)) {
        if (it != folderNames_.end()) folderNames_.erase(it);
        // A folder changed so lately that another change may still leave its times as they
        // are is read each time.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (Ns(now) - Ns(st.st_mtim) < settleNs_ || Ns(now) - Ns(st.st_ctim) < settleNs_) return true;
        FolderNames names;
        names.dev = st.st_dev;
        names.ino = st.st_ino;
        names.mtimeNs = Ns(st.st_mtim);
        names.ctimeNs = Ns(st.st_ctim);
        DIR* dir = opendir(folder.c_str());
        if (!dir) return true;
        while (const dirent* e = readdir(dir)) {
            const NameHashes h = HashEntryName(e->d_name);
            names.names.emplace_back(h.folded, h.exact);
        }
        closedir(dir);
        // Read again: a change while it was listed leaves the listing unkept.
        struct stat again;
        if (::stat(folder.c_str(), &again) != 0 || Ns(again.st_mtim) != names.mtimeNs ||
            Ns(again.st_ctim) != names.ctimeNs)
            return true;
        std::sort(names.names.begin(), names.names.end());
        size_t kept = names.names.size();
        for (const auto& [path, f] : folderNames_) kept += f.names.size();
        if (folderNames_.size() >= kMaxFolderNames || kept > kMaxNamesKept) folderNames_.clear();
        it = folderNames_.emplace(folder, std::move(names)).first;
    }
    const NameHashes h = HashName(name);
    const auto& list = it->second.names;
    auto first = std::lower_bound(list.begin(), list.end(), std::make_pair(h.folded, uint64_t{0}));
    size_t same = 0;
    bool itself = false;
    for (auto e = first; e != list.end() && e->first == h.folded; ++e) {
        ++same;
        itself = itself || e->second == h.exact;
    }
    // None folds as the name does, or only the name itself.
    return !(same == 0 || (same == 1 && itself));
}

bool ChangeIntake::IsCaseVariant(const WString& localPath) const {
    if (!IsInSyncPath(localPath)) return false;
    WString folder = root_;
    size_t start = root_.size() + 1;
    while (start < localPath.size()) {
        size_t end = localPath.find(u'/', start);
        if (end == WString::npos) end = localPath.size();
        const WString name = localPath.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        const WString folded = ToLowerAscii(name);
        std::string native;
        if (!WidePathToNative(folder, native, nullptr)) return false;
        // The UTF-8 form of the name, for the entries that are plain ASCII: those are
        // compared on their bytes (A-Z folded), without a conversion per entry of what may
        // be a large folder; any other entry is converted and compared as UTF-16.
        const std::string nativeName = WideToUtf8(name);
        if (!MayHaveCaseSibling(native, name)) {
            folder += u"/" + name;
            continue;
        }
        // The spelling the database holds is the synced one and stays: a name of that very
        // spelling is never the variant, and its folder is not listed for it (a downloaded
        // file's folder was listed already when it was put in place).
        WString nodePath;
        CloudNode row;
        const bool hasRow =
            ToNodePath(folder + u"/" + name, nodePath) && host_ && host_->GetDbEntry(nodePath, &row);
        if (hasRow && row.path == nodePath) {
            folder += u"/" + name;
            continue;
        }
        if (DIR* dir = opendir(native.c_str())) {
            bool sibling = false, smaller = false;
            while (const dirent* e = readdir(dir)) {
                if (IsAscii(e->d_name)) {
                    if (!SameAsciiFolded(e->d_name, nativeName) || nativeName == e->d_name) continue;
                }
                const WString other = Utf8ToWide(e->d_name);
                if (other != name && ToLowerAscii(other) == folded) {
                    sibling = true;
                    if (other < name) smaller = true;
                }
            }
            closedir(dir);
            // With a row of another spelling this one is the variant; without a row the
            // ordinal-smallest stays, as in the local scan.
            if (sibling && (hasRow || smaller)) return true;
        }
        folder += u"/" + name;
    }
    return false;
}

bool ChangeIntake::IsUploadPathFree(const WString& nodePath) const {
    return !(host_ && host_->UploadCannotPause(nodePath));
}

void ChangeIntake::DrainFileEvents() {
    FileEvent e;
    while (inbox_.Pop(e)) EventQueueAdd(e);
}

bool ChangeIntake::FromEvent(FileEvent& event, ChangeItem& item, bool isFolder) {
    ExpandShortPathName(event.path);
    if (!event.oldPath.empty()) ExpandShortPathName(event.oldPath);
    item.eventTime = GetTickCount();
    item.kind = event.kind;
    item.localPath = event.path;
    if (!event.oldPath.empty() && !ToNodePath(event.oldPath, item.secondPath)) return false;
    if (item.kind == FileEventAdd) item.kind = FileEventMod;
    if (!ToNodePath(event.path, item.node.path)) return false;
    item.node.type = isFolder ? 1 : 0;
    item.node.SetName(NameOfNodePath(item.node.path));
    return true;
}

bool ChangeIntake::IsSaveDeletePattern(const FileEvent& event) {
    if (event.kind != FileEventDel || !HasExtension(event.path)) return false;
    FileEvent next;
    if (!inbox_.Peek(next)) return false;
    const WString marker = event.path + u"~RF";
    if (next.path.compare(0, marker.size(), marker) == 0 && next.path.size() >= marker.size() &&
        EqualsNoCase(RawExtension(next.path), u".TMP")) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Event] skip Offices Save delete Event [%s]", event.path);
        return true;
    }
    int state = State();
    if ((state == 3 || state == 4) && next.kind == FileEventAdd && EqualsNoCase(next.path, event.path) &&
        osMajorVersion_ >= 10 && osBuild_ >= 16299) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Event] skip win10 Save delete Event [%s]", next.path);
        return true;
    }
    return false;
}

void ChangeIntake::TurnIntoDeleteOfOld(const FileEvent& event, ChangeItem& item) {
    item.kind = FileEventDel;
    item.node.path = item.secondPath;
    item.node.SetName(NameOfNodePath(item.node.path));
    item.localPath = event.oldPath;
    item.secondPath.clear();
}

bool ChangeIntake::SelectSyncFilter(FileEvent& event, ChangeItem& item) {
    auto notSynced = [&](const WString& p) { return !p.empty() && notSynced_ && notSynced_->IsNotSynced(p); };
    if (!notSynced(item.node.path) && !notSynced(item.secondPath)) return false;
    auto listed = [&](const WString& p) { return notSynced_ && notSynced_->IsListed(p); };
    auto drop = [&](const WString& p) {
        if (host_) host_->DropFileRecordsUnder(p);
    };
    auto markIgnored = [&](const WString& local) { return host_ ? host_->MarkTreeIgnored(local) : 0; };
    switch (event.kind) {
        case FileEventAdd:
        case FileEventMod:
            if (item.IsFolder()) {
                int n = markIgnored(item.localPath);
                if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync]: IngoreEnumDir:%d %s", n, item.node.path);
            } else {
                status_.SetFileStatus(item.localPath, kFileStatusIgnore, 0);
            }
            return true;
        case FileEventRen: {
            status_.RenameFileStatus(event.oldPath, event.path);
            bool newListed = listed(item.node.path);
            bool oldListed = listed(item.secondPath);
            if (newListed && oldListed) {
                drop(item.node.path);
                drop(item.secondPath);
                status_.SetFileStatus(event.path, kFileStatusIgnore, item.node.type);
                return true;
            }
            if (newListed) {
                drop(item.node.path);
                const WString newLocal = item.localPath;
                TurnIntoDeleteOfOld(event, item);
                status_.DelFileStatus(event.oldPath);
                markIgnored(newLocal);
                if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync]: Change to Del %s", item.localPath);
                return false;
            }
            if (oldListed) {
                drop(item.node.path);
                status_.SetFileStatus(item.localPath, kFileStatusIgnore, item.node.type);
                return false;
            }
            drop(item.node.path);
            drop(item.secondPath);
            if (notSynced_) notSynced_->RenameNotSynced(item.secondPath, item.node.path);
            status_.SetFileStatus(item.localPath, kFileStatusIgnore, item.node.type);
            return true;
        }
        case FileEventDel:
            status_.DelFileStatus(item.localPath);
            drop(item.node.path);
            return true;
        default:
            return false;
    }
}

bool ChangeIntake::FilterExtFilter(FileEvent& event, ChangeItem& item) {
    if (item.IsFolder()) return false;
    bool newFiltered = IsFilteredExt(item.node.path);
    bool oldFiltered = IsFilteredExt(item.secondPath);
    if (!newFiltered && !oldFiltered) return false;
    auto drop = [&](const WString& p) {
        if (host_) host_->DropFileRecordsUnder(p);
    };
    switch (event.kind) {
        case FileEventAdd:
        case FileEventMod:
            return true;
        case FileEventDel:
            status_.DelFileStatus(item.localPath);
            drop(item.node.path);
            return true;
        case FileEventRen: {
            WString oldExt = RawExtension(event.oldPath);
            if (oldExt == u".xlsx") return false;
            status_.RenameFileStatus(event.oldPath, event.path);
            if (oldExt == u".xls") return false;
            if (newFiltered && oldFiltered) {
                drop(item.secondPath);
                drop(item.node.path);
                status_.DelFileStatus(event.path);
                return true;
            }
            if (newFiltered) {
                drop(item.node.path);
                const WString newLocal = item.localPath;
                TurnIntoDeleteOfOld(event, item);
                status_.DelFileStatus(event.oldPath);
                if (host_) host_->MarkTreeIgnored(newLocal);
                if (log_) log_->Log(LOG_ALWAYS, u"[FilterExt Rename]: Change to Del %s", item.localPath);
                return false;
            }
            drop(item.secondPath);
            status_.DelFileStatus(item.localPath);
            return false;
        }
        default:
            return false;
    }
}

void ChangeIntake::MarkUpPending(ChangeItem& item, const FileEvent& event) {
    if (IsTempOrSystemFile(item.localPath)) return;
    if (status_.GetFileStatus(item.localPath) != kFileStatusUnknown) return;
    if (event.kind == FileEventRen && !event.oldPath.empty() &&
        status_.GetFileStatus(event.oldPath) != kFileStatusSynced) {
        status_.RenameFileStatus(event.oldPath, event.path);
        if (item.IsFolder()) status_.DelFileStatus(event.oldPath);
    }
    status_.SetFileStatus(item.localPath, kFileStatusUp, item.node.type);
    if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] new uping %s", item.localPath);
}

// A rename whose source was never synced continues a queued rename: that item now renames
// the first name of the chain to the newest one, or disappears when the chain returned to
// its start. True when the event was absorbed.
bool ChangeIntake::RenameChainMerge(const FileEvent& event, ChangeItem& item) {
    if (!queue_.MayHoldPath(item.secondPath)) return false;
    for (auto t = queue_.begin(); t != queue_.end(); ++t) {
        if (t->IsStarted() || t->node.type != item.node.type || t->kind != FileEventRen ||
            !EqualsNoCase(t->node.path, item.secondPath))
            continue;
        bool laterDelete = false;
        for (auto l = std::next(t); l != queue_.end() && !laterDelete; ++l)
            laterDelete = l->kind == FileEventDel && l->node.path == item.node.path;
        if (laterDelete) continue;

        t->eventTime = GetTickCount();
        queue_.SetNodePath(t, item.node.path);
        t->node.SetName(item.node.Name());
        t->localPath = MakeLocalPath(item.node.path);
        const WString oldLocal = MakeLocalPath(item.secondPath);
        if (EqualsNoCase(t->node.path, t->secondPath)) {
            if (log_)
                log_->Log(LOG_ALWAYS, u"[EVENT] %d(%s), erase ring %s -> %s", static_cast<int>(event.kind),
                          FileEventKindName(event.kind), t->secondPath, t->node.path);
            bool listed = notSynced_ && notSynced_->IsListed(t->node.path);
            status_.SetFileStatus(t->localPath, listed ? kFileStatusIgnore : kFileStatusSynced, t->node.type);
            status_.DelFileStatus(oldLocal);
            queue_.Erase(t);
            return true;
        }
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT] %d(%s), combine result %s -> %s", static_cast<int>(event.kind),
                      FileEventKindName(event.kind), t->secondPath, t->node.path);
        if (!IsFilteredExt(t->node.path) && !IsFilteredExt(t->secondPath)) {
            status_.SetFileStatus(t->localPath, kFileStatusUp, t->node.type);
            return true;
        }
        status_.SetFileStatus(t->localPath, kFileStatusIgnore, t->node.type);
        status_.DelFileStatus(oldLocal);
        queue_.Erase(t);
        return true;
    }
    return false;
}

void ChangeIntake::EventQueueAdd(FileEvent& event) {
    const int kind = event.kind;
    if (!IsInSyncPath(event.path)) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT]: not in sync path, skip %d(%s) %s", kind, FileEventKindName(kind),
                      event.path);
        return;
    }
    const int state = State();
    if (state == 7 || state == 0) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT]: state:%d(%s), skip %d(%s)", state, StateName(state), kind,
                      FileEventKindName(kind));
        return;
    }

    ChangeItem item;
    if (!FromEvent(event, item, IsDirectory(event.path))) {
        // A name that has no node form (a '\' inside a name) can never be uploaded.
        if (kind != FileEventDel) status_.SetFileStatus(event.path, kFileStatusIgnore, 0);
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT]: name not allowed, skip %d(%s) %s", kind, FileEventKindName(kind),
                      event.path);
        return;
    }
    if (kind != FileEventDel) {
        // Names a Windows client cannot hold are never uploaded, nor anything below a
        // folder with such a name.
        bool allowed = true;
        size_t start = 0;
        const WString& path = item.node.path;
        while (allowed && start < path.size()) {
            size_t end = path.find(u'\\', start);
            if (end == WString::npos) end = path.size();
            if (end > start && CheckLocalName(path.substr(start, end - start)) != LocalNameProblem::None)
                allowed = false;
            start = end + 1;
        }
        if (!allowed) {
            status_.SetFileStatus(item.localPath, kFileStatusIgnore, item.node.type);
            if (log_)
                log_->Log(LOG_ALWAYS, u"[EVENT]: name not allowed, skip %d(%s) %s", kind,
                          FileEventKindName(kind), item.localPath);
            return;
        }
        // The service does not tell names apart by case: a sibling that differs only in case
        // would land on the kept one's cloud item.
        if (IsCaseVariant(item.localPath)) {
            status_.SetFileStatus(item.localPath, kFileStatusIgnore, item.node.type);
            if (log_)
                log_->Log(LOG_ALWAYS, u"[EVENT]: differs from a sibling only in case, skip %d(%s) %s", kind,
                          FileEventKindName(kind), item.localPath);
            return;
        }
    }

    if (item.IsFolder() && kind == FileEventMod) {
        if (log_) log_->Log(LOG_DEBUG, u"[FILEMON] skip dir modify %s", item.node.path);
        return;
    }
    if (SelectSyncFilter(event, item)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync]: Ignore %s", item.localPath);
        return;
    }
    accepted_.fetch_add(1);
    if (IsSaveDeletePattern(event)) return;

    if (state >= 1 && state <= 4) {
        if (item.kind != FileEventDel) {
            if (log_)
                log_->Log(LOG_MONITOR, u"[EVENT]: state:%d(%s), skip %d(%s)", state, StateName(state),
                          static_cast<int>(item.kind), FileEventKindName(item.kind));
            MarkUpPending(item, event);
            return;
        }
        if (host_) host_->CancelDownloadsUnder(item.localPath);
    }

    if (IsTempOrSystemFile(item.localPath) && !item.IsFolder()) {
        CloudNode row;
        bool hasRow = host_ && host_->GetDbEntry(item.node.path, &row);
        if (!(hasRow && row.type == 1)) {
            status_.SetFileStatus(item.localPath, kFileStatusIgnore, 0);
            if (log_) log_->Log(LOG_DEBUG, u"[skip]: skip temp file %s", item.node.path);
            return;
        }
    }

    if (item.kind == FileEventRen && !item.secondPath.empty()) {
        if (notSynced_ && notSynced_->ContainsNotSynced(item.secondPath))
            notSynced_->RenameNotSynced(item.secondPath, item.node.path);
        status_.RenameFileStatus(event.oldPath, event.path);
        CloudNode row;
        if (host_ && host_->GetDbEntry(item.secondPath, &row)) {
            WString path = item.node.path, name = item.node.Name();
            item.node = row;
            item.node.path = path;
            item.node.SetName(name);
        } else if (RenameChainMerge(event, item)) {
            return;
        }
    }

    if (!queue_.empty()) {
        ChangeItem& last = queue_.Items().back();
        if (!last.IsStarted() && last.kind == item.kind && last.node.type == item.node.type &&
            EqualsNoCase(last.node.path, item.node.path)) {
            last.eventTime = GetTickCount();
            return;
        }
    }

    if (item.kind == FileEventDel) {
        CancelForDelete(item);
        // The leading deletes at or below the path merge into this one; the walk ends once
        // none is left.
        for (auto it = queue_.begin(); it != queue_.end() && !it->IsStarted() && it->kind == FileEventDel &&
                                       queue_.MayHoldUnder(item.node.path);) {
            if (IsSameOrSubPath(item.node.path, it->node.path)) {
                if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] combine delete %s", it->node.path);
                it = queue_.Erase(it);
            } else {
                ++it;
            }
        }
    }

    // A mod of a path no queued item has merges with none.
    if (item.kind == FileEventMod && queue_.MayHoldPath(item.node.path)) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->kind == FileEventRen || it->kind == FileEventDel) break;
            if (!it->IsStarted() && it->kind == FileEventMod && it->node.path == item.node.path) {
                if (log_)
                    log_->Log(LOG_ALWAYS, u"[EVENT] [Queue:%u] %d(%s), combine(Loop) %s. old is %d(%s)",
                              static_cast<unsigned>(queue_.size()), static_cast<int>(item.kind),
                              FileEventKindName(item.kind), item.node.path, static_cast<int>(it->kind),
                              FileEventKindName(it->kind));
                *it = item;
                return;
            }
        }
    }

    if (FilterExtFilter(event, item)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[FilterExt]: Ignore %s", item.localPath);
        return;
    }

    status_.SetFileStatus(item.localPath, kFileStatusUp, item.node.type);

    if (!item.IsFolder() && item.kind != FileEventDel) {
        TaskItem entry;
        ReadLocal(item.localPath, entry.node);
        entry.node.path = item.localPath;
        entry.node.name = Util::GetFileName(item.localPath);
        if (log_) log_->Log(LOG_SHELL, u"[progress] Add Upload:%s", item.localPath);
        if (host_) host_->AddTaskToList(entry, TransferTaskLists::kUploadQueued);
    }

    queue_.PushBack(item);
    const ChangeItem& added = queue_.Items().back();
    if (log_) {
        if (!added.secondPath.empty() && added.kind == FileEventRen)
            log_->Log(LOG_ALWAYS, u"[EVENT] [Queue:%u] %d(%s), %s, %s ----> %s",
                      static_cast<unsigned>(queue_.size()), static_cast<int>(added.kind),
                      FileEventKindName(added.kind), DirOrFile(added), added.secondPath, added.node.path);
        else
            log_->Log(LOG_ALWAYS, u"[EVENT] [Queue:%u] %d(%s), %s, %s", static_cast<unsigned>(queue_.size()),
                      static_cast<int>(added.kind), FileEventKindName(added.kind), DirOrFile(added),
                      added.node.path);
    }
}

bool ChangeIntake::CancelForDelete(const ChangeItem& item) {
    if (queue_.IsRenameInvolving(item.node.path)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] upload cancel failed(renaming) %s", item.node.path);
        return false;
    }
    // Nothing queued at or below the path: nothing to cancel.
    if (!queue_.MayHoldUnder(item.node.path)) return true;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (!IsSameOrSubPath(item.node.path, it->node.path)) {
            ++it;
            continue;
        }
        if (it->IsStarted() && (it->IsFolder() || !IsUploadPathFree(it->node.path))) {
            ++it;
            continue;
        }
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT] %s cancel. delete event %s", FileEventKindName(it->kind),
                      it->node.path);
        if (it->requestId != 0 && host_) host_->CancelUploadTask(it->requestId);
        it = queue_.Erase(it);
    }
    return true;
}

bool ChangeIntake::CancelOlderSamePath(const ChangeItem& item, ChangeQueue::iterator older) {
    if (!IsUploadPathFree(item.node.path)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] upload cancel failed(commiting) %s", item.node.path);
        return false;
    }
    if (queue_.IsRenameInvolving(item.node.path)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] upload cancel failed(renaming) %s", item.node.path);
        return false;
    }
    if (older->requestId != 0 && host_) host_->CancelUploadTask(older->requestId);
    queue_.Erase(older);
    return true;
}

bool ChangeIntake::IsOfficeRenamePattern(const ChangeItem& item, const ChangeItem& next) {
    if (item.IsFolder() || next.IsFolder()) return false;
    if (Util::PathExists(item.localPath)) return false;
    WString secondLocal = MakeLocalPath(item.secondPath);
    if (secondLocal.empty() || !Util::PathExists(secondLocal)) return false;
    if (static_cast<int32_t>(next.eventTime - item.eventTime) >= 2000) return false;
    if (next.kind != FileEventRen || !EqualsNoCase(next.node.path, item.secondPath)) return false;
    CloudNode row;
    return !(host_ && host_->GetDbEntry(next.secondPath, &row));
}
