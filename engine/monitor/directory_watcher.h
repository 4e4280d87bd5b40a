// Watching folder trees for changes. One watcher thread serves every watched folder; for
// each it keeps an inotify instance with a watch on every folder of the tree, follows
// folders that are created or moved in (and reports what it finds in them), and hands
// every change, as a full local path, to the folder's handler on the watcher thread.
//
// What a handler hears:
// - a file or folder created or moved in from outside the tree: added;
// - removed, or moved out of the tree: removed;
// - written, resized, times or attributes changed: modified (a burst of writes to one
//   path is reported once);
// - renamed within one folder: renamed (old path, new path);
// - moved to another folder of the tree: removed (old path), then added (new path).
// When changes may have been lost (the kernel queue overflowed, not every folder could
// be watched, the watch failed and was set up again) the handler is told so through
// OnRescanNeeded; nothing is dropped silently. A failed watch is set up again on its own
// (retried every second while the folder cannot be watched) until it is stopped.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/changes/file_event.h"
#include "platform/base/types.h"

// Change-notification filter bits (as the engine passes them).
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x01;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x02;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x04;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x08;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
inline constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x40;
inline constexpr DWORD kEngineNotifyFilter = 0x5B;

class CDirectoryChangeWatcher;

// Receives the changes of the folders it watches, on the watcher thread. Calls must be
// short; the handler must outlive its watches (stop them before destroying it).
class CDirectoryChangeHandler {
public:
    virtual ~CDirectoryChangeHandler() = default;
    virtual void OnFileAdded(int value, const WString& path) { (void)value, (void)path; }
    virtual void OnFileRemoved(int value, const WString& path) { (void)value, (void)path; }
    virtual void OnFileRenamed(int value, const WString& oldPath, const WString& newPath) {
        (void)value, (void)oldPath, (void)newPath;
    }
    virtual void OnFileModified(int value, const WString& path) { (void)value, (void)path; }
    // The watch failed (error code: a system error); it is being set up again.
    virtual void OnReadError(int value, DWORD error, const WString& folder) {
        (void)value, (void)error, (void)folder;
    }
    virtual void OnWatchStarted(int value, DWORD error, const WString& folder) {
        (void)value, (void)error, (void)folder;
    }
    virtual void OnWatchStopped(int value, const WString& folder) { (void)value, (void)folder; }
    // Changes below the folder may have been missed: the owner must rescan it.
    virtual void OnRescanNeeded(int value, const WString& folder, RescanReason reason) {
        (void)value, (void)folder, (void)reason;
    }
    // Whether a subfolder (full path ending with '/') gets a watch; its own entry is still
    // reported by its parent's watch.
    virtual bool ShouldWatchFolder(const WString& folder) {
        (void)folder;
        return true;
    }
};

// Replaceable system calls, for tests that need the kernel to fail or overflow.
struct WatcherTestHooks {
    // inotify_add_watch; returns the watch descriptor or -1 with errno set.
    std::function<int(int fd, const char* path, uint32_t mask)> addWatch;
    // read() of the inotify descriptor; may hand back records of its own making.
    std::function<ssize_t(int fd, void* buffer, size_t size)> read;
    // How long a tree that hit the watch limit waits before trying again.
    uint32_t watchLimitRetryMs = 30000;
};

class CDirectoryChangeWatcher {
public:
    CDirectoryChangeWatcher();
    virtual ~CDirectoryChangeWatcher();
    CDirectoryChangeWatcher(const CDirectoryChangeWatcher&) = delete;
    CDirectoryChangeWatcher& operator=(const CDirectoryChangeWatcher&) = delete;

    // 0 when watching; 87 for an empty folder, filter 0 or no handler, 161 when the folder
    // is not an existing folder, else the system error of setting up the watch. A folder
    // that is already watched is stopped first.
    DWORD WatchDirectory(const WString& folder, DWORD filter, CDirectoryChangeHandler* handler, bool subtree,
                         int value);
    // Compared without regard to case; false when not watched. No handler call for the
    // folder happens after these return.
    bool StopWatchingFolder(const WString& folder);
    bool StopWatchingForHandler(CDirectoryChangeHandler* handler);
    // Stops every watch and ends the thread; false when no thread ran.
    bool StopAll();
    bool IsFolderWatched(const WString& folder) const;

    // Set before the first watch.
    void SetTestHooks(WatcherTestHooks hooks);

    struct Record;  // one watched folder (internal)

protected:
    virtual void OnThreadBegin() {}
    virtual void OnThreadEnd() {}

private:
    void ThreadMain();
    // Removes records matching pred and waits until the thread has let go of them.
    bool RemoveWhere(const std::function<bool(const Record&)>& pred);
    void WakeThread();

    WatcherTestHooks hooks_;
    mutable std::mutex lock_;
    std::condition_variable acked_;
    std::vector<std::shared_ptr<Record>> records_;
    uint64_t generation_ = 0;      // raised by every change of records_
    uint64_t seenGeneration_ = 0;  // the generation the thread works with
    bool quit_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
    std::thread::id threadId_;
};
