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

WString Key(WStringView path) {
    return ToLowerAscii(path);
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

// A key's prefix for the entries below it.
WString Below(const WString& key) {
    return key + u"/";
}

bool StartsWith(const WString& s, const WString& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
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
    WString key = Key(path);
    auto it = map_.find(key);
    if (it == map_.end()) return kFileStatusUnknown;
    int32_t status = it->second.status;
    if (status == kFileStatusSynced) {
        // Keys that begin with key + "/" form one run of the map; keys such as "a-x" sort
        // before it and are stepped over by starting at the run.
        const WString prefix = Below(key);
        for (auto b = map_.lower_bound(prefix); b != map_.end() && StartsWith(b->first, prefix); ++b) {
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
        Entry& entry = map_[Key(path)];
        if (entry.spelling.empty() || entry.spelling == path ||
            !DistinctExistingFiles(entry.spelling, path)) {
            entry = Entry{status, folder, path};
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
        const WString key = Key(path);
        // A case sibling goes alone; the entry of the other spelling stays.
        if (siblings_.erase(path) == 0) {
            auto it = map_.find(key);
            if (it == map_.end()) return;
            // Of a case pair, the other spelling takes the entry over.
            auto sibling = siblings_.begin();
            while (sibling != siblings_.end() && Key(sibling->first) != key) ++sibling;
            if (sibling != siblings_.end()) {
                it->second = Entry{sibling->second, 0, sibling->first};
                siblings_.erase(sibling);
            } else {
                map_.erase(it);
                DropSiblingsLocked(key);
                const WString prefix = Below(key);
                auto b = map_.lower_bound(prefix);
                while (b != map_.end() && StartsWith(b->first, prefix)) b = map_.erase(b);
            }
        }
    }
    NotifyIfAllowed(path, kFileStatusUnknown);
}

void CFileStatusCache::RenameFileStatus(const WString& oldPath, const WString& newPath) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: RenameFileStatus :%s->%s", oldPath.c_str(), newPath.c_str());
    const WString oldKey = Key(oldPath);
    const WString prefix = Below(oldKey);
    const WString newKey = Key(newPath);
    const bool newIsFolder = Util::IsExistingDirectory(newPath);
    CritSecLock hold(lock_);
    if (siblings_.erase(oldPath) != 0) return;  // the other spelling keeps its entry
    DropSiblingsLocked(oldKey);
    if (newIsFolder) {
        std::vector<std::pair<WString, Entry>> moved;
        auto b = map_.lower_bound(prefix);
        while (b != map_.end() && StartsWith(b->first, prefix)) {
            moved.emplace_back(newKey + b->first.substr(oldKey.size()), b->second);
            b = map_.erase(b);
        }
        for (auto& [k, e] : moved) map_[k] = e;
    } else {
        map_.erase(oldKey);
    }
}

void CFileStatusCache::Clear() {
    CritSecLock hold(lock_);
    map_.clear();
    siblings_.clear();
}

void CFileStatusCache::DropSiblingsLocked(const WString& key) {
    const WString prefix = Below(key);
    for (auto it = siblings_.begin(); it != siblings_.end();) {
        const WString k = Key(it->first);
        it = (k == key || StartsWith(k, prefix)) ? siblings_.erase(it) : std::next(it);
    }
}

bool CFileStatusCache::PeekEntry(const WString& path, int32_t* status) const {
    CritSecLock hold(lock_);
    auto it = map_.find(Key(path));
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
