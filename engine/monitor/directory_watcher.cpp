/*
 * Turns the inotify events of watched folder trees into calls on their handlers, all driven by one
 * background thread. WatchDirectory builds a Record and walks its tree on the caller's thread,
 * then publishes it in records_ under lock_, raises generation_ and wakes the thread through an
 * eventfd. ThreadMain copies the list, acknowledges the generation it has taken over, and polls
 * the inotify descriptors of its records. Events pass through handleEvent into a record's staged
 * list, where repeats are merged and moves are paired, and Flush delivers them in order. Once
 * published, a record's watch maps and staged changes belong to the thread alone, so they need no
 * lock.
 */
#include "engine/monitor/directory_watcher.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <unordered_map>

#include "platform/base/error.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

namespace {

// IN_ONLYDIR makes the call fail if the path has stopped being a folder by the time it is watched,
// and IN_EXCL_UNLINK silences entries that are already unlinked but still open somewhere.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                IN_ONLYDIR | IN_DONT_FOLLOW;
// A moved-out record waits this long for its moved-in partner once the queue is empty.
constexpr uint64_t kMovePairGraceMs = 20;
// Staged changes go out when no new change came for this long, or when the oldest has
// waited this long, so that a burst of writes is reported once.
constexpr uint64_t kQuietFlushMs = 30;
constexpr uint64_t kMaxHoldMs = 250;
// Tested once per pass of the thread's loop, after reading, so a single long read may stage more
// than this before the flush.
constexpr size_t kMaxStaged = 4096;
// Pause between attempts to set up a failed watch again.
constexpr uint64_t kRearmRetryMs = 1000;
constexpr size_t kReadBufferSize = 65536;

// Uses the steady clock, so a change of the system time cannot stretch or cut short a deadline.
// The values only have meaning against each other.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The root is the empty path, so its children get no leading slash: "" and "a" give "a", while "a"
// and "b" give "a/b".
std::string JoinRel(const std::string& rel, const std::string& name) {
    return rel.empty() ? name : rel + "/" + name;
}

// The slash test keeps siblings with a common prefix apart: "ab" is not below "a", but "a/b" is.
bool IsSameOrBelow(const std::string& path, const std::string& base) {
    return path == base ||
           (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

// Gives "a/b" for "a/b/c" and the empty root path for "c". Two equal results mean that a move
// stayed within one folder.
std::string ParentOf(const std::string& rel) {
    size_t p = rel.rfind('/');
    return p == std::string::npos ? std::string() : rel.substr(0, p);
}

// Brings "/x" and "/x/" to the same form, so that stored and requested folders can be compared. An
// empty path stays empty.
WString EnsureSlash(const WString& folder) {
    if (!folder.empty() && folder.back() != u'/') return folder + u"/";
    return folder;
}

}  // namespace

struct CDirectoryChangeWatcher::Record {
    CDirectoryChangeHandler* handler = nullptr;
    WString folder;       // as requested
    WString folderSlash;  // with a trailing '/'
    std::string root;     // native, without a trailing '/'
    DWORD filter = 0;
    bool subtree = true;
    int value = 0;

    // Owned by the watcher thread once the record is handed over.
    int fd = -1;
    // The inverse of pathWd. Events arrive with a watch number and look up the path here, while
    // moves and drops search by path, so both maps must change together.
    std::unordered_map<int, std::string> wdPath;  // watch -> folder relative to the root
    std::unordered_map<std::string, int> pathWd;
    int rootWd = -1;
    bool started = false;
    bool broken = false;  // no working watch; retry at retryAt
    uint64_t retryAt = 0;
    bool limited = false;  // some folders have no watch (limit reached)
    uint64_t limitRetryAt = 0;

    // A moved-out entry waiting for its moved-in partner, matched by the cookie that inotify gives
    // both halves. One slot is enough because handleEvent settles it before it takes up an event
    // that is not the partner.
    struct Held {
        uint32_t cookie;
        std::string rel;
        bool isDir;
        uint64_t deadline;  // 0 while the queue may still hold the partner
    };
    std::optional<Held> held;

    // For a rename, rel is the new path and oldRel the old one. A cancelled entry is marked dead
    // instead of being erased, because latestAddMod holds indexes into the list and erasing would
    // shift them.
    struct Staged {
        FileEventKind kind;
        std::string rel;
        std::string oldRel;
        bool dead = false;
        bool found = false;  // an add found by walking a new folder
    };
    std::vector<Staged> staged;
    std::unordered_map<std::string, size_t> latestAddMod;  // path whose last staged change is add/mod
    uint64_t firstStaged = 0;
    uint64_t lastStaged = 0;

    // Closing the descriptor also ends every watch of the instance, so they need not be removed
    // one by one.
    ~Record() {
        if (fd >= 0) close(fd);
    }

    // Modifications pass if any of the four content or attribute bits is set, other changes if
    // either name bit is. With kEngineNotifyFilter, 0x5B, both groups pass.
    bool Delivers(FileEventKind kind) const {
        if (kind == FileEventMod)
            return (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION)) != 0;
        return (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) != 0;
    }

    // Queues a change unless the filter excludes it or the path already has a pending add or
    // modify. Creating "a" and writing it three times therefore stages one add. A removal or
    // rename clears that memory, so create, delete, create stages all three. A skipped repeat
    // leaves lastStaged alone and does not extend the wait.
    void Stage(FileEventKind kind, const std::string& rel, const std::string& oldRel = {}) {
        if (!Delivers(kind)) return;
        if (kind == FileEventAdd || kind == FileEventMod) {
            if (latestAddMod.count(rel)) return;  // already reported since its last rename or removal
        } else {
            latestAddMod.erase(rel);
            if (!oldRel.empty()) latestAddMod.erase(oldRel);
        }
        uint64_t now = NowMs();
        if (staged.empty()) firstStaged = now;
        lastStaged = now;
        staged.push_back({kind, rel, oldRel});
        if (kind == FileEventAdd || kind == FileEventMod) latestAddMod[rel] = staged.size() - 1;
    }

    WString Full(const std::string& rel) const {
        return rel.empty() ? folderSlash : folderSlash + Utf8ToWide(rel);
    }

    // Takes the list away before calling the handler, together with the indexes that point into
    // it. The next change then finds an empty list and starts a new firstStaged. Paths are turned
    // into full ones only here.
    void Flush() {
        std::vector<Staged> out;
        out.swap(staged);
        latestAddMod.clear();
        for (const Staged& s : out) {
            if (s.dead) continue;
            switch (s.kind) {
                case FileEventAdd:
                    handler->OnFileAdded(value, Full(s.rel));
                    break;
                case FileEventMod:
                    handler->OnFileModified(value, Full(s.rel));
                    break;
                case FileEventRen:
                    handler->OnFileRenamed(value, Full(s.oldRel), Full(s.rel));
                    break;
                case FileEventDel:
                    handler->OnFileRemoved(value, Full(s.rel));
                    break;
            }
        }
    }

    void ForgetWatch(int wd) {
        auto it = wdPath.find(wd);
        if (it == wdPath.end()) return;
        auto back = pathWd.find(it->second);
        // The path may already belong to a newer watch, if the folder was deleted and created
        // again before the old watch's end was read. Only an entry that still names this watch is
        // erased.
        if (back != pathWd.end() && back->second == wd) pathWd.erase(back);
        wdPath.erase(it);
    }

    // Drops the watches of a folder and everything below it (moved out of the tree).
    void DropWatchesUnder(const std::string& rel) {
        // Collected first, because ForgetWatch erases from the map being walked. The IN_IGNORED
        // event that each removal causes later finds no entry in wdPath and is passed over.
        std::vector<int> gone;
        for (const auto& [path, wd] : pathWd)
            if (IsSameOrBelow(path, rel)) gone.push_back(wd);
        for (int wd : gone) {
            inotify_rm_watch(fd, wd);
            ForgetWatch(wd);
        }
    }

    // A folder of the tree moved: its watches stay, their paths change.
    void MoveWatches(const std::string& from, const std::string& to) {
        // An inotify watch follows the folder itself and not its name, so only the maps need
        // changing. Moving "a" to "b/c" turns "a/x" into "b/c" plus "/x". The list is built first
        // because the loop changes pathWd.
        std::vector<std::pair<std::string, int>> moved;
        for (const auto& [path, wd] : pathWd)
            if (IsSameOrBelow(path, from)) moved.emplace_back(path, wd);
        for (auto& [path, wd] : moved) {
            pathWd.erase(path);
            std::string now = to + path.substr(from.size());
            pathWd[now] = wd;
            wdPath[wd] = now;
        }
    }
};

CDirectoryChangeWatcher::CDirectoryChangeWatcher() {
    hooks_.addWatch = [](int fd, const char* path, uint32_t mask) {
        return inotify_add_watch(fd, path, mask);
    };
    hooks_.read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); };
}

CDirectoryChangeWatcher::~CDirectoryChangeWatcher() {
    StopAll();
}

// An empty function leaves the current call in place, but the retry time is taken over in any
// case. The thread copies the hooks only when it sees a new generation.
void CDirectoryChangeWatcher::SetTestHooks(WatcherTestHooks hooks) {
    std::lock_guard<std::mutex> hold(lock_);
    if (hooks.addWatch) hooks_.addWatch = std::move(hooks.addWatch);
    if (hooks.read) hooks_.read = std::move(hooks.read);
    hooks_.watchLimitRetryMs = hooks.watchLimitRetryMs;
}

namespace {

// Result of walking a tree to add watches.
enum class WalkResult { Ok, RootFailed, Limited };

// Shared by the first set-up, new folders, overflow, re-arming and the retry after the watch
// limit. Walking a tree that is already watched is allowed and fills in the folders that have no
// watch.
struct TreeWalker {
    const WatcherTestHooks& hooks;

    // Adds watches for rel and (with subtree) every folder below it. With synthesize, every
    // entry found below rel is staged as added. Returns the root watch's errno in *rootErr.
    WalkResult Walk(CDirectoryChangeWatcher::Record& r, const std::string& rel, bool synthesize,
                    int* rootErr) {
        // An explicit stack instead of recursion, so the depth of the tree does not use up the
        // thread's stack.
        std::vector<std::string> stack{rel};
        WalkResult result = WalkResult::Ok;
        while (!stack.empty()) {
            std::string dir = std::move(stack.back());
            stack.pop_back();
            std::string native = dir.empty() ? r.root : r.root + "/" + dir;
            bool isRootWatch = dir.empty();
            // A refusal skips the whole branch below the folder, not just its own watch. The root
            // is never asked about.
            if (!isRootWatch && !r.handler->ShouldWatchFolder(r.Full(dir) + u"/")) {
                continue;
            }
            bool watched = false;
            // Once the limit is hit no further watch is tried in this walk, but with synthesize
            // the walk goes on so that the remaining entries are still reported.
            if (result != WalkResult::Limited) {
                // The root may be a link to the folder; links below it are never followed.
                uint32_t mask =
                    isRootWatch ? (kWatchMask & ~static_cast<uint32_t>(IN_DONT_FOLLOW)) : kWatchMask;
                // The watch is set before the folder is listed. An entry created in between then
                // shows up in the listing, as an event, or both, and Stage merges the double; the
                // other order could miss it.
                int wd = hooks.addWatch(r.fd, native.c_str(), mask);
                if (wd < 0) {
                    int err = errno;
                    if (isRootWatch) {
                        if (rootErr) *rootErr = err;
                        return WalkResult::RootFailed;
                    }
                    if (err == ENOSPC) result = WalkResult::Limited;
                    // Other failures: the folder went away or cannot be read; its parent
                    // still reports its entry.
                } else {
                    // The kernel returns the existing number for a folder that is already watched
                    // in this instance. If the folder was known under another path, that path is
                    // dropped here, so a later DropWatchesUnder of the old place does not remove
                    // the watch.
                    auto old = r.wdPath.find(wd);
                    if (old != r.wdPath.end()) r.pathWd.erase(old->second);
                    r.wdPath[wd] = dir;
                    r.pathWd[dir] = wd;
                    if (isRootWatch) r.rootWd = wd;
                    watched = true;
                }
            }
            // Walk the entries: even without a watch, new content must be reported.
            if (!watched && !synthesize) {
                // Nothing to report and no watch of its own, so the folders below are not visited
                // either.
                continue;
            }
            DIR* d = opendir(native.c_str());
            if (!d) {
                continue;
            }
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                std::string child = JoinRel(dir, name);
                bool isDir = false;
                if (e->d_type == DT_DIR) {
                    isDir = true;
                } else if (e->d_type == DT_UNKNOWN) {
                    // Some file systems do not give the entry type. lstat is used so that a link
                    // to a folder does not count as a folder and is not walked.
                    struct stat st;
                    std::string full = native + "/" + name;
                    isDir = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (synthesize) {
                    // Stage may drop the entry as a repeat or because of the filter. Without the
                    // size check, the found mark would then land on an unrelated change.
                    size_t before = r.staged.size();
                    r.Stage(FileEventAdd, child);
                    if (r.staged.size() > before) r.staged.back().found = true;
                }
                // The child's own entry is staged before its content is visited, so a handler
                // hears of a folder before what lies in it.
                if (isDir && r.subtree) stack.push_back(child);
            }
            closedir(d);
        }
        return result;
    }
};

}  // namespace

DWORD CDirectoryChangeWatcher::WatchDirectory(const WString& folder, DWORD filter,
                                              CDirectoryChangeHandler* handler, bool subtree, int value) {
    if (folder.empty() || filter == 0 || !handler) return ERROR_INVALID_PARAMETER;
    std::string native;
    DWORD err = 0;
    if (!WidePathToNative(folder, native, &err)) return ERROR_BAD_PATHNAME;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_BAD_PATHNAME;

    // Waits until the thread has let go of the old record, so the earlier handler has had its
    // OnWatchStopped before the new watch is set up.
    if (IsFolderWatched(folder)) StopWatchingFolder(folder);

    auto rec = std::make_shared<Record>();
    rec->handler = handler;
    rec->folder = folder;
    rec->folderSlash = EnsureSlash(folder);
    rec->root = native;
    rec->filter = filter;
    rec->subtree = subtree;
    rec->value = value;
    rec->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (rec->fd < 0) return WinErrorFromErrno(errno);

    WatcherTestHooks hooks;
    {
        // Copied so that the walk, which may take long on a big tree, runs without lock_ held.
        std::lock_guard<std::mutex> hold(lock_);
        hooks = hooks_;
    }
    int rootErr = 0;
    // Runs on the caller's thread before the watcher thread knows the record, so a root failure
    // can be returned directly, and ShouldWatchFolder is called from here too. Content that
    // already exists is not reported.
    WalkResult walked = TreeWalker{hooks}.Walk(*rec, std::string(), false, &rootErr);
    if (walked == WalkResult::RootFailed) return WinErrorFromErrno(rootErr, native.c_str());
    if (walked == WalkResult::Limited) {
        rec->limited = true;
        rec->limitRetryAt = NowMs() + hooks.watchLimitRetryMs;
    }

    std::unique_lock<std::mutex> hold(lock_);
    if (wakeFd_ < 0) {
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) return WinErrorFromErrno(errno);
    }
    // The thread starts with the first watch, and again with the first one after StopAll, which is
    // why quit_ is reset.
    if (!thread_.joinable()) {
        quit_ = false;
        try {
            thread_ = std::thread([this] { ThreadMain(); });
        } catch (...) {
            return 164;  // no more threads
        }
        threadId_ = thread_.get_id();
    }
    records_.push_back(rec);
    uint64_t gen = ++generation_;
    WakeThread();
    // Returns only after the thread has taken over the record and OnWatchStarted has run. A
    // handler calling from the watcher thread must not wait, as it would be waiting for itself.
    if (std::this_thread::get_id() != threadId_)
        acked_.wait(hold, [&] { return seenGeneration_ >= gen || quit_; });
    return 0;
}

// Called with lock_ held.
void CDirectoryChangeWatcher::WakeThread() {
    // The eventfd keeps its count until it is read, so a wake-up sent while the thread is busy
    // makes its next poll return at once.
    uint64_t one = 1;
    if (wakeFd_ >= 0) {
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }
}

// Erasing here gives up only the list's share of a record. The thread's own copy keeps it alive
// until the handler has been told.
bool CDirectoryChangeWatcher::RemoveWhere(const std::function<bool(const Record&)>& pred) {
    std::unique_lock<std::mutex> hold(lock_);
    bool removed = false;
    for (size_t i = 0; i < records_.size();) {
        if (pred(*records_[i])) {
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        } else {
            ++i;
        }
    }
    if (!removed) return false;
    uint64_t gen = ++generation_;
    WakeThread();
    // Handler calls in progress must finish before this returns, so a caller must not hold a lock
    // that its handler needs.
    if (thread_.joinable() && std::this_thread::get_id() != threadId_)
        acked_.wait(hold, [&] { return seenGeneration_ >= gen || quit_; });
    return true;
}

bool CDirectoryChangeWatcher::StopWatchingFolder(const WString& folder) {
    WString want = EnsureSlash(folder);
    return RemoveWhere([&](const Record& r) { return EqualsNoCase(r.folderSlash, want); });
}

bool CDirectoryChangeWatcher::StopWatchingForHandler(CDirectoryChangeHandler* handler) {
    return RemoveWhere([&](const Record& r) { return r.handler == handler; });
}

bool CDirectoryChangeWatcher::IsFolderWatched(const WString& folder) const {
    WString want = EnsureSlash(folder);
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& r : records_)
        if (EqualsNoCase(r->folderSlash, want)) return true;
    return false;
}

bool CDirectoryChangeWatcher::StopAll() {
    std::unique_lock<std::mutex> hold(lock_);
    if (!thread_.joinable()) {
        records_.clear();
        return false;
    }
    // Joining from the watcher thread would wait for itself.
    if (std::this_thread::get_id() == threadId_) return false;  // a handler cannot end its own thread
    records_.clear();
    ++generation_;
    quit_ = true;
    WakeThread();
    // The thread needs lock_ to see quit_, so joining with it held would never end.
    hold.unlock();
    thread_.join();
    hold.lock();
    thread_ = std::thread();
    threadId_ = std::thread::id();
    // Closed only after the join, because the thread polls this descriptor without the lock.
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    // The thread leaves its loop on quit_ without signalling, so callers still waiting for a
    // generation are released from here.
    acked_.notify_all();
    return true;
}

// Each pass takes over list changes, polls, reads the descriptors that are ready, and then handles
// whatever has come due. The lambdas work on the thread's own copies of the hooks and on the
// shared read buffer.
void CDirectoryChangeWatcher::ThreadMain() {
    SetCurrentThreadName("MonitorDirector");
    OnThreadBegin();
    std::vector<std::shared_ptr<Record>> active;
    uint64_t seen = 0;
    WatcherTestHooks hooks;
    // The spare bytes let the start move forward to an address aligned for inotify_event, as the
    // records are read in place.
    std::vector<char> bufferStore(kReadBufferSize + alignof(inotify_event));
    char* buffer = bufferStore.data();
    while (reinterpret_cast<uintptr_t>(buffer) % alignof(inotify_event)) ++buffer;

    // Replaces the inotify instance, since the old watch numbers mean nothing in a new one. On
    // failure the record stays without a descriptor until retryAt. On success the handler is asked
    // to rescan, because changes made between the two instances were not seen.
    auto rearm = [&](Record& r) {
        // Deliver what was seen before the failure, then start over with a new instance.
        r.held.reset();
        r.Flush();
        if (r.fd >= 0) close(r.fd);
        r.wdPath.clear();
        r.pathWd.clear();
        r.rootWd = -1;
        r.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        int rootErr = 0;
        WalkResult w =
            r.fd < 0 ? WalkResult::RootFailed : TreeWalker{hooks}.Walk(r, std::string(), false, &rootErr);
        if (w == WalkResult::RootFailed) {
            if (r.fd >= 0) close(r.fd);
            r.fd = -1;
            r.broken = true;
            r.retryAt = NowMs() + kRearmRetryMs;
            return;
        }
        r.broken = false;
        r.limited = w == WalkResult::Limited;
        if (r.limited) r.limitRetryAt = NowMs() + hooks.watchLimitRetryMs;
        r.handler->OnRescanNeeded(r.value, r.folder,
                                  r.limited ? RescanReason::WatchLimit : RescanReason::ReadError);
    };

    // The error is reported before the pending changes go out and the new set-up is tried.
    auto fail = [&](Record& r, DWORD error) {
        r.handler->OnReadError(r.value, error, r.folder);
        rearm(r);
    };

    // Gives up waiting for a partner and reports the held entry as removed. Does nothing when no
    // entry is held.
    auto flushHeld = [&](Record& r) {
        if (!r.held) return;
        Record::Held h = *r.held;
        r.held.reset();
        // Moved into a folder that had no watch yet: the walk of that folder found the entry
        // before its removal here was known. Report the removal first, so that the pair
        // still reads as a move.
        std::string name = h.rel.substr(h.rel.rfind('/') == std::string::npos ? 0 : h.rel.rfind('/') + 1);
        std::string movedTo;
        // Searched from the newest backwards for an add, found by a walk, with the same last name.
        // If "a/f" was held and the walk found "new/f", that add is cancelled and staged again
        // after the removal of "a/f".
        for (size_t i = r.staged.size(); i-- > 0;) {
            Record::Staged& s = r.staged[i];
            if (s.dead || !s.found || s.kind != FileEventAdd) continue;
            size_t slash = s.rel.rfind('/');
            if ((slash == std::string::npos ? s.rel : s.rel.substr(slash + 1)) == name) {
                s.dead = true;
                r.latestAddMod.erase(s.rel);
                movedTo = s.rel;
                break;
            }
        }
        r.Stage(FileEventDel, h.rel);
        if (!movedTo.empty()) r.Stage(FileEventAdd, movedTo);
        // The folder is no longer at this path; without this, changes inside it would go on being
        // reported under the old one.
        if (h.isDir) r.DropWatchesUnder(h.rel);
    };

    // Turns one inotify event into staged changes. Returns false when the record was set up again,
    // since the rest of the buffer then belongs to the closed instance.
    auto handleEvent = [&](Record& r, const inotify_event& ev) -> bool {
        // Tested before the lookup because an overflow event belongs to no watch and carries the
        // number -1.
        if (ev.mask & IN_Q_OVERFLOW) {
            flushHeld(r);
            r.Flush();
            r.handler->OnRescanNeeded(r.value, r.folder, RescanReason::Overflow);
            // Folders created meanwhile may have no watch yet.
            int ignored = 0;
            if (TreeWalker{hooks}.Walk(r, std::string(), false, &ignored) == WalkResult::Limited &&
                !r.limited) {
                r.limited = true;
                r.limitRetryAt = NowMs() + hooks.watchLimitRetryMs;
                r.handler->OnRescanNeeded(r.value, r.folder, RescanReason::WatchLimit);
            }
            return true;
        }
        auto it = r.wdPath.find(ev.wd);
        // Late events of a watch that was already dropped end here.
        if (it == r.wdPath.end()) return true;
        std::string dirRel = it->second;
        // The kernel's last event for a watch, sent after its folder was deleted or the watch was
        // removed. For the root it means the whole tree has to be set up again.
        if (ev.mask & IN_IGNORED) {
            bool root = ev.wd == r.rootWd;
            r.ForgetWatch(ev.wd);
            if (root) {
                fail(r, ERROR_FILE_NOT_FOUND);
                return false;
            }
            return true;
        }
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            if (ev.wd == r.rootWd) {
                fail(r, ERROR_FILE_NOT_FOUND);
                return false;
            }
            return true;  // the parent's watch reports the entry
        }
        if (ev.len == 0 || ev.name[0] == 0) return true;  // the watched folder itself
        std::string rel = JoinRel(dirRel, ev.name);
        bool isDir = (ev.mask & IN_ISDIR) != 0;

        // Settled before the new event is staged, so the removal keeps its place ahead of later
        // changes.
        if (r.held && !((ev.mask & IN_MOVED_TO) && ev.cookie == r.held->cookie)) flushHeld(r);

        if (ev.mask & IN_MOVED_FROM) {
            r.held = Record::Held{ev.cookie, rel, isDir, 0};
        } else if (ev.mask & IN_MOVED_TO) {
            // An entry still held at this point has the same cookie, since another one would have
            // been flushed above.
            if (r.held) {
                Record::Held h = *r.held;
                r.held.reset();
                // "d/a" to "d/b" is staged as one rename, while "d/a" to "e/a" becomes a removal
                // followed by an add.
                if (ParentOf(h.rel) == ParentOf(rel)) {
                    r.Stage(FileEventRen, rel, h.rel);
                } else {
                    // An add of the destination found by walking a new folder must not come
                    // before the removal: the pair is what makes the change a move.
                    auto early = r.latestAddMod.find(rel);
                    if (early != r.latestAddMod.end()) {
                        r.staged[early->second].dead = true;
                        r.latestAddMod.erase(early);
                    }
                    r.Stage(FileEventDel, h.rel);
                    r.Stage(FileEventAdd, rel);
                }
                if (isDir) {
                    // Must come before the maps are moved: otherwise the replaced folder's watch
                    // would stay in wdPath under the same path as the moved one.
                    r.DropWatchesUnder(rel);  // a folder replaced by the move
                    r.MoveWatches(h.rel, rel);
                }
            } else {
                // No partner is held, so the entry came from outside the tree, or its first half
                // was already reported as a removal.
                r.Stage(FileEventAdd, rel);
                if (isDir && r.subtree) {
                    int ignored = 0;
                    if (TreeWalker{hooks}.Walk(r, rel, true, &ignored) == WalkResult::Limited && !r.limited) {
                        r.limited = true;
                        r.limitRetryAt = NowMs() + hooks.watchLimitRetryMs;
                        r.handler->OnRescanNeeded(r.value, r.folder, RescanReason::WatchLimit);
                    }
                }
            }
        } else if (ev.mask & IN_CREATE) {
            // Staged ahead of the walk so that the folder comes before its content. The walk is
            // needed because, with "a/b" created in quick succession, "b" may exist before "a" has
            // a watch and then causes no event.
            r.Stage(FileEventAdd, rel);
            if (isDir && r.subtree) {
                int ignored = 0;
                if (TreeWalker{hooks}.Walk(r, rel, true, &ignored) == WalkResult::Limited && !r.limited) {
                    r.limited = true;
                    r.limitRetryAt = NowMs() + hooks.watchLimitRetryMs;
                    r.handler->OnRescanNeeded(r.value, r.folder, RescanReason::WatchLimit);
                }
            }
        } else if (ev.mask & IN_DELETE) {
            // The watch of a deleted folder is not touched here; its own IN_IGNORED event clears
            // the maps.
            r.Stage(FileEventDel, rel);
        } else if (ev.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
            r.Stage(FileEventMod, rel);
        }
        return true;
    };

    // Reads until the queue is empty and handles every complete event in the buffer.
    auto readRecord = [&](Record& r) {
        for (;;) {
            ssize_t n = hooks.read(r.fd, buffer, kReadBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                fail(r, WinErrorFromErrno(errno));
                return;
            }
            if (n == 0) break;
            size_t off = 0;
            while (off + sizeof(inotify_event) <= static_cast<size_t>(n)) {
                const inotify_event* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                // Events vary in length: a 16-byte header followed by len bytes of padded name, so
                // a len of 16 puts the next event 32 bytes further on.
                size_t size = sizeof(inotify_event) + ev->len;
                if (off + size > static_cast<size_t>(n)) break;
                if (!handleEvent(r, *ev)) return;  // the watch was set up again
                off += size;
            }
        }
        // The grace time starts only now that the queue is empty. While more events could be read,
        // the partner might still have been among them.
        if (r.held && r.held->deadline == 0) r.held->deadline = NowMs() + kMovePairGraceMs;
    };

    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (quit_) break;
            // Compares counters instead of lists, so several changes made since the last pass are
            // taken over together.
            if (seen != generation_) {
                std::vector<std::shared_ptr<Record>> next = records_;
                hooks = hooks_;
                seen = generation_;
                // Records that left: tell their handlers (outside nothing else touches them).
                std::vector<std::shared_ptr<Record>> gone;
                for (auto& r : active) {
                    bool kept = false;
                    for (auto& n : next) kept = kept || n == r;
                    if (!kept) gone.push_back(r);
                }
                active = std::move(next);
                // Handlers run without lock_, so they can call back into the watcher, for example
                // to start or stop a watch.
                hold.unlock();
                for (auto& r : gone)
                    if (r->started) r->handler->OnWatchStopped(r->value, r->folder);
                // Releases the removed records, which closes their descriptors, before waiting
                // callers are told.
                gone.clear();
                for (auto& r : active) {
                    if (!r->started) {
                        r->started = true;
                        r->handler->OnWatchStarted(r->value, 0, r->folder);
                        if (r->limited)
                            r->handler->OnRescanNeeded(r->value, r->folder, RescanReason::WatchLimit);
                    }
                }
                hold.lock();
                // Acknowledges the generation that was copied, not the current one. generation_
                // may have risen while the lock was free, and those callers must wait for the next
                // pass.
                seenGeneration_ = seen;
                acked_.notify_all();
                if (quit_) break;
            }
        }

        std::vector<pollfd> fds;
        // Slot 0 is the wake-up descriptor and record i has slot i + 1. The active list is
        // replaced only at the top of the loop, so the slots match until the results have been
        // read.
        fds.push_back({wakeFd_, POLLIN, 0});
        uint64_t now = NowMs();
        int64_t timeout = -1;
        // Keeps the shortest wait. A time already past gives 0, and -1 remains when nothing is
        // due, so that poll waits without limit.
        auto consider = [&](uint64_t at) {
            int64_t wait = at > now ? static_cast<int64_t>(at - now) : 0;
            if (timeout < 0 || wait < timeout) timeout = wait;
        };
        for (auto& r : active) {
            // poll ignores a negative descriptor, so a broken record keeps its slot without being
            // watched.
            fds.push_back({r->fd, static_cast<short>(r->fd >= 0 ? POLLIN : 0), 0});
            if (r->held && r->held->deadline) consider(r->held->deadline);
            // With changes first staged at 800 and last at 1000, the flush is due at 1030. If the
            // last came at 1040, the hold limit wins and it is due at 1050.
            if (!r->staged.empty())
                consider(std::min(r->lastStaged + kQuietFlushMs, r->firstStaged + kMaxHoldMs));
            if (r->broken) consider(r->retryAt);
            if (r->limited) consider(r->limitRetryAt);
        }
        int pr = poll(fds.data(), fds.size(), static_cast<int>(timeout));
        if (pr < 0 && errno != EINTR) {
            // Should not happen; do not spin.
            ::usleep(10000);
        }
        // Reading resets the count; otherwise every later poll would return immediately.
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            ssize_t n = ::read(wakeFd_, &v, sizeof v);
            (void)n;
        }
        for (size_t i = 0; i < active.size(); ++i) {
            Record& r = *active[i];
            short rev = fds[i + 1].revents;
            if (r.fd < 0) continue;
            if (rev & (POLLERR | POLLNVAL)) {
                fail(r, ERROR_CANTREAD);
            } else if (rev & POLLIN) {
                readRecord(r);
            }
        }
        // Taken afresh, since reading and handler calls may have used up some time.
        now = NowMs();
        for (auto& rp : active) {
            Record& r = *rp;
            if (r.held && r.held->deadline && now >= r.held->deadline) flushHeld(r);
            if (!r.staged.empty() && (now >= r.lastStaged + kQuietFlushMs ||
                                      now >= r.firstStaged + kMaxHoldMs || r.staged.size() >= kMaxStaged))
                r.Flush();
            if (r.broken && now >= r.retryAt) rearm(r);
            if (r.limited && !r.broken && now >= r.limitRetryAt) {
                int ignored = 0;
                WalkResult w = TreeWalker{hooks}.Walk(r, std::string(), false, &ignored);
                if (w == WalkResult::Limited) {
                    r.limitRetryAt = now + hooks.watchLimitRetryMs;
                } else if (w == WalkResult::Ok) {
                    // The folders that had no watch now have one, but what changed in them before
                    // is unknown, hence the rescan.
                    r.limited = false;
                    r.handler->OnRescanNeeded(r.value, r.folder, RescanReason::WatchLimit);
                } else {
                    fail(r, ERROR_FILE_NOT_FOUND);
                }
            }
        }
    }
    // After quit_, the handlers of the records still active hear of the stop here, before the join
    // in StopAll returns.
    for (auto& r : active)
        if (r->started) r->handler->OnWatchStopped(r->value, r->folder);
    active.clear();
    OnThreadEnd();
}
