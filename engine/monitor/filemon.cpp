/*
 * Filters directory changes by one path prefix and queues what is left for the engine.
 * StartMonitor sets the prefix before it starts the watcher, so even the first callbacks are
 * filtered. Each change callback then tests the path, logs it and pushes a FileEvent, while read
 * errors and rescan requests skip the filter. The prefix is shared between the setter and the
 * callbacks, under prefixLock_.
 */
#include "engine/monitor/filemon.h"

#include "platform/text/text.h"

namespace {
constexpr size_t kMaxExcludedPrefix = 2047;

// The closing slash keeps a prefix to whole folder names: "/s/c/" does not match "/s/c2/x", while
// "/s/c" would. An empty path stays empty.
WString WithSlash(const WString& path) {
    if (!path.empty() && path.back() != u'/') return path + u"/";
    return path;
}
}  // namespace

FilemonProc::FilemonProc(FileEventInbox& inbox, CLogFile* log) : inbox_(inbox), log_(log) {}

FilemonProc::~FilemonProc() {
    // watcher_ is declared before prefixLock_ and excluded_, so it is destroyed after them.
    // Stopping it here happens while both still exist.
    StopMonitor();
}

DWORD FilemonProc::StartMonitor(const WString& folder, const WString& excludedFolder) {
    WString root = WithSlash(folder);
    WString excluded = WithSlash(excludedFolder);
    if (!root.empty() && watcher_.IsFolderWatched(root)) return 0;
    // "/" would exclude every absolute path, so it is ignored and the earlier prefix stays. An
    // empty folder gives an empty prefix, which excludes nothing.
    if (excluded != u"/") SetExcludedPrefix(excluded);
    DWORD rc = watcher_.WatchDirectory(root, kEngineNotifyFilter, this, true, 0);
    if (rc != 0 && log_)
        log_->Log(LOG_ALWAYS, u"[FILEMON] start failed: %d %s", static_cast<int>(rc), root.c_str());
    return rc;
}

void FilemonProc::StopMonitor() {
    watcher_.StopAll();
}

void FilemonProc::SetExcludedPrefix(const WString& prefix) {
    std::lock_guard<std::mutex> hold(prefixLock_);
    excluded_ = prefix.substr(0, kMaxExcludedPrefix);
}

bool FilemonProc::IsExcluded(const WString& path) const {
    std::lock_guard<std::mutex> hold(prefixLock_);
    return !excluded_.empty() && StartsWithNoCase(path, excluded_);
}

bool FilemonProc::ShouldWatchFolder(const WString& folder) {
    // The slash lets the excluded folder itself match, not just the paths below it.
    return !IsExcluded(WithSlash(folder));
}

void FilemonProc::Push(FileEventKind kind, const WString& path, const WString& oldPath) {
    FileEvent e;
    e.path = path;
    e.oldPath = oldPath;
    e.kind = kind;
    inbox_.Push(e);
}

void FilemonProc::OnFileAdded(int, const WString& path) {
    if (IsExcluded(path)) return;
    if (log_) log_->Log(LOG_MONITOR, u"[FILEMON] (%s) %s\r\n", u"add", path.c_str());
    Push(FileEventAdd, path, {});
}

void FilemonProc::OnFileModified(int, const WString& path) {
    if (IsExcluded(path)) return;
    if (log_) log_->Log(LOG_MONITOR, u"[FILEMON] (%s) %s\r\n", u"mod", path.c_str());
    Push(FileEventMod, path, {});
}

void FilemonProc::OnFileRenamed(int, const WString& oldPath, const WString& newPath) {
    // A rename is judged by its new path, so a move out of the excluded folder is still reported.
    if (IsExcluded(newPath)) return;
    if (log_)
        log_->Log(LOG_MONITOR, u"[FILEMON] (%s) %s ----> %s\r\n", u"ren", oldPath.c_str(), newPath.c_str());
    Push(FileEventRen, newPath, oldPath);
}

void FilemonProc::OnFileRemoved(int, const WString& path) {
    if (IsExcluded(path)) return;
    if (log_) log_->Log(LOG_MONITOR, u"[FILEMON] (%s) %s\r\n", u"del", path.c_str());
    Push(FileEventDel, path, {});
}

void FilemonProc::OnReadError(int, DWORD error, const WString& folder) {
    if (log_)
        log_->Log(LOG_ALWAYS,
                  u"[FILEMON] ERROR. This directory has become unwatched. ReadDirectoryChanges Failed: %d",
                  static_cast<int>(error));
    (void)folder;
}

void FilemonProc::OnRescanNeeded(int, const WString& folder, RescanReason reason) {
    if (log_)
        log_->Log(LOG_ALWAYS, u"[FILEMON] changes may be lost (%d), rescan %s", static_cast<int>(reason),
                  folder.c_str());
    inbox_.RequestRescan(reason);
}
