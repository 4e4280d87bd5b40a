#include "engine/status/status_cache.h"

#include "engine/paths/cache_folders.h"
#include "engine/records/file_sync_status.h"

#include <errno.h>
#include <sys/stat.h>

#include <vector>

#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/files/paths.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

constexpr char16_t kBuiltInIgnoredExtensions[] = u".%%%;.---;.___;";

// The names the log shows for the states.
const char16_t* StatusName(int32_t status) {
    static const char16_t* const kNames[] = {u"unknow", u"ignore", u"synced", u"up",
                                             u"err",    u"down",   u"pause"};
    return status >= 0 && status <= 6 ? kNames[status] : u"undefined";
}

// Equal once A-Z are folded.
bool SameKey(WStringView a, WStringView b) {
    return EqualsNoCase(a, b);
}

// Whether the two spellings name two files that both exist (case siblings), rather than
// one item spelt two ways or a spelling that is gone.
bool DistinctExistingFiles(const WString& a, const WString& b) {
    std::string na, nb;
    struct stat sa, sb;
    if (!WidePathToNative(a, na, nullptr) || !WidePathToNative(b, nb, nullptr)) return false;
    if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
    return sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino;
}

// A path's prefix for the entries below it.
WString Below(WStringView path) {
    WString prefix(path);
    prefix += u'/';
    return prefix;
}

// The path begins with the prefix, A-Z folded.
bool StartsWithKey(WStringView s, WStringView prefix) {
    return StartsWithNoCase(s, prefix);
}

}  // namespace

bool IsIgnoredExtensionInList(WStringView path, WStringView manualIgnoreList) {
    WString list(manualIgnoreList);
    if (!list.empty() && list.back() != u';') list += u";";
    list += kBuiltInIgnoredExtensions;
    return Util::IsExtensionInList(path, ToLowerAscii(list));
}

// ---- ShellNotifyCounter ----

ShellNotifyCounter::ShellNotifyCounter() {
    InitializeCriticalSection(&lock_);
    lastTick_ = GetTickCount();
}

ShellNotifyCounter::~ShellNotifyCounter() {
    DeleteCriticalSection(&lock_);
}

void ShellNotifyCounter::AddLocked(uint32_t count) {
    uint32_t now = GetTickCount();
    if (now - lastTick_ > 999 || now < lastTick_) {
        previous_ = current_ < carried_ ? current_ : current_ - carried_;
        carried_ = (limit_ != 0 && limit_ < current_) ? current_ - limit_ : 0;
        current_ = carried_;
        lastTick_ = now;
    }
    current_ += count;
    total_ += count;
}

void ShellNotifyCounter::Add(uint32_t count) {
    CritSecLock hold(lock_);
    AddLocked(count);
}

void ShellNotifyCounter::SetLimit(int limit) {
    CritSecLock hold(lock_);
    limit_ = limit < 1 ? 0 : static_cast<uint32_t>(limit);
}

uint32_t ShellNotifyCounter::Limit() const {
    CritSecLock hold(lock_);
    return limit_;
}

bool ShellNotifyCounter::CheckAndSkip() {
    CritSecLock hold(lock_);
    if (limit_ == 0) return false;
    AddLocked(0);
    if (current_ > limit_) {
        ++skipped_;
        return true;
    }
    return false;
}

uint32_t ShellNotifyCounter::Current() const {
    CritSecLock hold(lock_);
    return current_;
}

uint32_t ShellNotifyCounter::Skipped() const {
    CritSecLock hold(lock_);
    return skipped_;
}

uint64_t ShellNotifyCounter::Total() const {
    CritSecLock hold(lock_);
    return total_;
}

// ---- CFileStatusCache ----

bool CFileStatusCache::FoldedLess::operator()(WStringView a, WStringView b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = ToLowerAscii(a[i]), y = ToLowerAscii(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

void CFileStatusCache::Respell(Map::iterator it, const WString& spelling) {
    if (it->first == spelling) return;
    auto node = map_.extract(it);
    node.key() = spelling;
    map_.insert(std::move(node));
}

CFileStatusCache::CFileStatusCache(CLogFile* log, IStatusCacheHost* host) : log_(log), host_(host) {
    InitializeCriticalSection(&lock_);
}

CFileStatusCache::~CFileStatusCache() {
    {
        CritSecLock hold(lock_);
        map_.clear();
    }
    DeleteCriticalSection(&lock_);
}

bool CFileStatusCache::IsIgnoredExtension(const WString& path) const {
    if (host_) return host_->IsIgnoredExtension(path);
    return IsIgnoredExtensionInList(path, u"");
}

bool CFileStatusCache::IsOutsideRootLocked(const WString& path) const {
    if (root_.empty()) return true;
    if (!StartsWithNoCase(path, root_)) return true;
    // On a component boundary: "/s/root2" is not inside "/s/root".
    if (path.size() == root_.size() || root_.back() == u'/') return false;
    return path[root_.size()] != u'/';
}

bool CFileStatusCache::IsOutsideRoot(const WString& path) const {
    CritSecLock hold(lock_);
    return IsOutsideRootLocked(path);
}

void CFileStatusCache::SetRoot(const char16_t* root) {
    if (!root) return;
    CritSecLock hold(lock_);
    root_ = root;
}

WString CFileStatusCache::GetRoot() const {
    CritSecLock hold(lock_);
    return root_;
}

int32_t CFileStatusCache::GetFileStatus(const WString& path) {
    if (suspended_.load()) return kFileStatusUnknown;
    if (IsOutsideRoot(path)) return kFileStatusUnknown;
    if (IsCacheFolderPath(path)) return kFileStatusIgnore;
    if (IsIgnoredExtension(path) && Util::IsExistingFile(path)) return kFileStatusIgnore;

    CritSecLock hold(lock_);
    if (!siblings_.empty()) {
        const auto sibling = siblings_.find(path);
        if (sibling != siblings_.end()) return sibling->second;
    }
    auto it = map_.find(path);
    if (it == map_.end()) return kFileStatusUnknown;
    int32_t status = it->second.status;
    if (status == kFileStatusSynced) {
        // Paths that begin with path + "/" form one run of the map; paths such as "a-x" sort
        // before it and are stepped over by starting at the run.
        const WString prefix = Below(path);
        for (auto b = map_.lower_bound(prefix); b != map_.end() && StartsWithKey(b->first, prefix); ++b) {
            int32_t s = b->second.status;
            if (s == kFileStatusUp || s == kFileStatusDown || s == kFileStatusError) {
                status = s;
                break;
            }
        }
    }
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: GetFileStatus [%s] [%s]", StatusName(status), path.c_str());
    return status;
}

void CFileStatusCache::SetFileStatus(const WString& path, int32_t status, int32_t folder) {
    if (log_ && log_->IsCategoryEnabled(LOG_SHELL))
        log_->Log(LOG_SHELL, u"[Shell]: SetFileStatus: [%s] %s", StatusName(status), path.c_str());
    {
        CritSecLock hold(lock_);
        auto it = map_.find(path);
        if (it == map_.end()) {
            map_.emplace(path, Entry{status, folder});
            siblings_.erase(path);
        } else if (it->first.empty() || it->first == path || !DistinctExistingFiles(it->first, path)) {
            it->second = Entry{status, folder};
            Respell(it, path);
            siblings_.erase(path);
        } else {
            siblings_[path] = status;
        }
    }
    NotifyIfAllowed(path, status);
    if (status == kFileStatusError && host_) host_->AddErrorTask(path);
}

void CFileStatusCache::DelFileStatus(const WString& path) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: DelFileStatus: %s", path.c_str());
    {
        CritSecLock hold(lock_);
        // A case sibling goes alone; the entry of the other spelling stays.
        if (siblings_.erase(path) == 0) {
            auto it = map_.find(path);
            if (it == map_.end()) return;
            // Of a case pair, the other spelling takes the entry over.
            auto sibling = siblings_.begin();
            while (sibling != siblings_.end() && !SameKey(sibling->first, path)) ++sibling;
            if (sibling != siblings_.end()) {
                it->second = Entry{sibling->second, 0};
                Respell(it, sibling->first);
                siblings_.erase(sibling);
            } else {
                map_.erase(it);
                DropSiblingsLocked(path);
                const WString prefix = Below(path);
                auto b = map_.lower_bound(prefix);
                while (b != map_.end() && StartsWithKey(b->first, prefix)) b = map_.erase(b);
            }
        }
    }
    NotifyIfAllowed(path, kFileStatusUnknown);
}

void CFileStatusCache::RenameFileStatus(const WString& oldPath, const WString& newPath) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: RenameFileStatus :%s->%s", oldPath.c_str(), newPath.c_str());
    const WString prefix = Below(oldPath);
    const bool newIsFolder = Util::IsExistingDirectory(newPath);
    CritSecLock hold(lock_);
    if (siblings_.erase(oldPath) != 0) return;  // the other spelling keeps its entry
    DropSiblingsLocked(oldPath);
    if (newIsFolder) {
        // The entries below move under the new path, spelt as it is from there on.
        std::vector<Map::node_type> moved;
        auto b = map_.lower_bound(prefix);
        while (b != map_.end() && StartsWithKey(b->first, prefix)) {
            auto next = std::next(b);
            moved.push_back(map_.extract(b));
            moved.back().key() = newPath + moved.back().key().substr(oldPath.size());
            b = next;
        }
        for (auto& node : moved) {
            auto it = map_.find(node.key());
            if (it != map_.end()) map_.erase(it);
            map_.insert(std::move(node));
        }
    } else {
        map_.erase(oldPath);
    }
}

void CFileStatusCache::Clear() {
    CritSecLock hold(lock_);
    map_.clear();
    siblings_.clear();
}

void CFileStatusCache::DropSiblingsLocked(const WString& path) {
    const WString prefix = Below(path);
    for (auto it = siblings_.begin(); it != siblings_.end();)
        it = (SameKey(it->first, path) || StartsWithKey(it->first, prefix)) ? siblings_.erase(it)
                                                                            : std::next(it);
}

bool CFileStatusCache::PeekEntry(const WString& path, int32_t* status) const {
    CritSecLock hold(lock_);
    auto it = map_.find(path);
    if (it == map_.end()) return false;
    if (status) *status = it->second.status;
    return true;
}

size_t CFileStatusCache::EntryCount() const {
    CritSecLock hold(lock_);
    return map_.size();
}

void CFileStatusCache::NotifyIfAllowed(const WString& path, int32_t status) {
    (void)status;
    if (counter_.CheckAndSkip()) {
        if (log_) log_->Log(LOG_SHELL, u"[Shell] limit. skip notify: %s", path.c_str());
        return;
    }
    if (host_ && !host_->NotifyExplorerEnabled()) return;
    NotifyShellChange(path);
    counter_.Add(1);
}

void CFileStatusCache::NotifyShellChange(const WString& path) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell] SHChangeNotify: %s", path.c_str());
    std::string native;
    DWORD err = 0;
    struct stat st;
    int rc = -1;
    int statErr = ENOENT;
    if (WidePathToNative(path, native, &err)) {
        rc = stat(native.c_str(), &st);
        statErr = rc == 0 ? 0 : errno;
    }
    if (rc != 0 && (statErr == ENOENT || statErr == ENOTDIR)) {
        SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, path.c_str(), nullptr);
    } else if (rc == 0 && S_ISDIR(st.st_mode)) {
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, path.c_str(), nullptr);
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, path.c_str(), nullptr);
    } else {
        SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path.c_str(), nullptr);
        SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path.c_str(), nullptr);
    }
    WString root = GetRoot();
    WString trimmedRoot = root;
    while (trimmedRoot.size() > 1 && trimmedRoot.back() == u'/') trimmedRoot.pop_back();
    if (trimmedRoot.empty()) return;
    for (WString parent = GetParentDirectory(path);
         parent.size() > trimmedRoot.size() && StartsWithNoCase(parent, trimmedRoot);
         parent = GetParentDirectory(parent)) {
        if (log_) log_->Log(LOG_SHELL, u"[Shell] SHChangeNotify: %s", parent.c_str());
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, parent.c_str(), nullptr);
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, parent.c_str(), nullptr);
    }
}
