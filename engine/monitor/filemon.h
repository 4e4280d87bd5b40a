// The engine's handler of the directory monitor: turns the watcher's changes below the sync
// folder into FileEvents in the engine's inbox, leaves out the cache folder, and passes the
// watcher's rescan requests on through the inbox.
#pragma once

#include "engine/changes/file_event.h"
#include "engine/monitor/directory_watcher.h"
#include "foundation/log/log_file.h"

class FilemonProc : public CDirectoryChangeHandler {
public:
    // log may be null (nothing is logged).
    FilemonProc(FileEventInbox& inbox, CLogFile* log);
    ~FilemonProc() override;

    // Watches folder and everything below it, leaving out the excluded folder (normally
    // the sync folder's ".Veskcache"). A '/' is appended to both when missing. 0 when
    // watching (also when the folder is already watched: nothing changes), else the
    // watcher's error. The engine calls it whenever it enters watching; it is harmless
    // when the monitor runs.
    DWORD StartMonitor(const WString& folder, const WString& excludedFolder);
    void StopMonitor();
    bool IsRunning(const WString& folder) const { return watcher_.IsFolderWatched(folder); }

    // The excluded prefix is not empty and the path begins with it (case-insensitive).
    bool IsExcluded(const WString& path) const;
    void SetExcludedPrefix(const WString& prefix);

    CDirectoryChangeWatcher& Watcher() { return watcher_; }

    void OnFileAdded(int value, const WString& path) override;
    void OnFileRemoved(int value, const WString& path) override;
    void OnFileRenamed(int value, const WString& oldPath, const WString& newPath) override;
    void OnFileModified(int value, const WString& path) override;
    void OnReadError(int value, DWORD error, const WString& folder) override;
    void OnRescanNeeded(int value, const WString& folder, RescanReason reason) override;
    bool ShouldWatchFolder(const WString& folder) override;

private:
    void Push(FileEventKind kind, const WString& path, const WString& oldPath);

    FileEventInbox& inbox_;
    CLogFile* log_;
    CDirectoryChangeWatcher watcher_;
    mutable std::mutex prefixLock_;
    WString excluded_;
};
