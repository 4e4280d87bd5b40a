// The directory monitor against real file operations in a scratch folder.
#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/monitor/filemon.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// One event in comparable form. Paths are cut to the watched root so that expectations don't
// depend on where the scratch folder lies, and equality covers oldPath too, so a plain add has to
// be expected with an empty one.
struct Seen {
    FileEventKind kind;
    std::string path;     // relative to the watched root
    std::string oldPath;  // relative, for renames
    bool operator==(const Seen& o) const { return kind == o.kind && path == o.path && oldPath == o.oldPath; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << WideToUtf8(FileEventKindName(s.kind)) << " " << s.path;
    if (!s.oldPath.empty()) os << " <- " << s.oldPath;
    return os;
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.Native("root");
        fs::create_directories(root_);
        // A sibling of the watched root: tests move folders across the border of the watched tree
        // through it and point links at it.
        fs::create_directories(scratch_.Native("outside"));
    }
    // Also runs after a test that has stopped the monitor itself, so StopMonitor has to accept a
    // second call.
    void TearDown() override { mon_.StopMonitor(); }

    // The second argument is the cache folder, whose contents the monitor leaves out; it need not
    // exist yet when the watch starts. Zero means success.
    DWORD Start() { return mon_.StartMonitor(Utf8ToWide(root_), Utf8ToWide(root_ + "/.Veskcache")); }

    // A path that is not below the root keeps its full form behind a "!", so it matches no
    // expected relative path and stands out in a failure. With root /t/root, /t/root/sub/b.txt
    // gives sub/b.txt, while /t/root itself gives !/t/root because the prefix ends in a slash.
    std::string Rel(const WString& full) const {
        std::string p = WideToUtf8(full);
        std::string prefix = root_ + "/";
        return p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : "!" + p;
    }

    // Takes events until pred holds for the collected list (or ten seconds pass).
    bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& pred) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            FileEvent e;
            // The inbox is emptied before pred is asked, and pred gets the whole list since the
            // last clear, not just the new events. An event taken by an earlier wait can therefore
            // satisfy a later one unless the test clears seen_ in between.
            while (inbox_.Pop(e))
                seen_.push_back({e.kind, Rel(e.path), e.oldPath.empty() ? "" : Rel(e.oldPath)});
            if (pred(seen_)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool WaitForEvent(const Seen& want) {
        return WaitFor(
            [&](const std::vector<Seen>& v) { return std::find(v.begin(), v.end(), want) != v.end(); });
    }
    // Polls only the rescan request and pops no events, so those stay in the inbox for the next
    // WaitFor. A request with another reason is passed over and the wait goes on.
    bool WaitForRescan(RescanReason want) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            RescanReason r = inbox_.TakeRescanRequest();
            if (r == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // A marker change: once it is seen, everything done before it has been reported.
    void Barrier() {
        // The running number gives each barrier its own file name (marker0, marker1, ...), so a
        // marker still in seen_ from an earlier barrier can't end this one too early.
        std::string name = "marker" + std::to_string(markers_++);
        scratch_.WriteFile("root/" + name, "m");
        // A failed ASSERT leaves only this helper; the calling test runs on with whatever seen_
        // holds.
        ASSERT_TRUE(WaitForEvent({FileEventAdd, name, ""})) << "marker " << name;
    }
    // Counts events of any kind that name the path as new or old. A rename from a.txt to b.txt
    // counts once for each of the two names.
    size_t Count(const std::string& path) const {
        size_t n = 0;
        for (const Seen& s : seen_) n += s.path == path || s.oldPath == path;
        return n;
    }
    void Write(const std::string& rel, const std::string& bytes) { scratch_.WriteFile("root/" + rel, bytes); }
    // Both paths start at the scratch folder, not at the watched root as in Write, so callers
    // spell out "root/..." or "outside/...".
    void Move(const std::string& from, const std::string& to) {
        fs::rename(scratch_.Native(from), scratch_.Native(to));
    }

    ScratchFolder scratch_;
    std::string root_;
    FileEventInbox inbox_;
    // Declared after inbox_ because it reports into it: members are destroyed in reverse order, so
    // the monitor goes first.
    FilemonProc mon_{inbox_, nullptr};
    std::vector<Seen> seen_;
    int markers_ = 0;
};

TEST_F(MonitorTest, FileOperationsScriptYieldsTheEngineEvents) {
    ASSERT_EQ(0u, Start());

    // Many small writes: one add, the writes reported as very few modifications.
    {
        int fd = ::open((root_ + "/a.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // The file stays open and grows one byte at a time, giving 400 separate modifications
        // after a single create.
        for (int i = 0; i < 400; ++i) ASSERT_EQ(1, ::write(fd, "x", 1));
        ::close(fd);
    }
    Barrier();
    // Looking at the front checks order as well: the add has to come before any modification of
    // the file.
    EXPECT_EQ((Seen{FileEventAdd, "a.txt", ""}), seen_.front());
    size_t writes = 0;
    for (const Seen& s : seen_) writes += s.kind == FileEventMod && s.path == "a.txt";
    EXPECT_LE(writes, 20u) << "a burst of writes is reported a few times, not per write";

    // Rename within one folder: one rename, new path first, old second.
    seen_.clear();
    Move("root/a.txt", "root/b.txt");
    Barrier();
    EXPECT_EQ((Seen{FileEventRen, "b.txt", "a.txt"}), seen_.front());
    // Count looks at both names, so one means that the old name occurs in the rename alone,
    // without an extra removal or modification.
    EXPECT_EQ(1u, Count("a.txt"));

    // Move between folders: removed, then added.
    seen_.clear();
    fs::create_directories(root_ + "/sub");
    Move("root/b.txt", "root/sub/b.txt");
    Barrier();
    // The folder is made immediately before the move, yet its own add has to come first and the
    // file's add last, so a consumer knows the parent before the child.
    std::vector<Seen> expect = {
        {FileEventAdd, "sub", ""}, {FileEventDel, "b.txt", ""}, {FileEventAdd, "sub/b.txt", ""}};
    // Guards the range below, which takes three elements from the list.
    ASSERT_GE(seen_.size(), 3u);
    EXPECT_EQ(expect, std::vector<Seen>(seen_.begin(), seen_.begin() + 3));

    // Delete.
    seen_.clear();
    fs::remove(root_ + "/sub/b.txt");
    Barrier();
    EXPECT_EQ((Seen{FileEventDel, "sub/b.txt", ""}), seen_.front());

    // A folder with content moved in: the folder and every entry in it are added, and later
    // changes deep inside it are seen.
    seen_.clear();
    // Built outside the watch, so the contents cause no events of their own. The later move is a
    // single rename, and the monitor has to list the folder itself to report x.txt, deep and
    // y.txt.
    scratch_.WriteFile("outside/in/x.txt", "x");
    scratch_.WriteFile("outside/in/deep/y.txt", "y");
    Move("outside/in", "root/in");
    ASSERT_TRUE(WaitFor([&](const std::vector<Seen>&) {
        return Count("in") && Count("in/x.txt") && Count("in/deep") && Count("in/deep/y.txt");
    }));
    EXPECT_EQ((Seen{FileEventAdd, "in", ""}), seen_.front());
    for (const Seen& s : seen_) EXPECT_EQ(FileEventAdd, s.kind) << s;
    seen_.clear();
    Write("in/deep/z.txt", "z");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, "in/deep/z.txt", ""}));

    // A folder renamed in place keeps its watches under the new name.
    seen_.clear();
    // An inotify watch follows the folder itself and not its path, so the monitor has to give its
    // watches the new path; otherwise w.txt would be reported below "in".
    Move("root/in", "root/in2");
    ASSERT_TRUE(WaitForEvent({FileEventRen, "in2", "in"}));
    Write("in2/deep/w.txt", "w");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, "in2/deep/w.txt", ""}));

    // A folder moved out: one removal, and nothing more is heard from it.
    seen_.clear();
    Move("root/in2", "outside/gone");
    ASSERT_TRUE(WaitForEvent({FileEventDel, "in2", ""}));
    // The moved folder is still the same inode, so a watch left on it or on deep would report this
    // write.
    scratch_.WriteFile("outside/gone/deep/later.txt", "l");
    Barrier();
    for (const Seen& s : seen_) EXPECT_EQ(std::string::npos, s.path.find("later")) << s;

    // The cache folder: its own entry is reported, nothing inside it.
    seen_.clear();
    fs::create_directories(root_ + "/.Veskcache/files");
    scratch_.WriteFile("root/.Veskcache/files/part", "p");
    Barrier();
    EXPECT_EQ(1u, Count(".Veskcache"));
    // The slash at the end of the search text lets the folder's own entry pass and catches only
    // what lies inside it.
    for (const Seen& s : seen_) EXPECT_EQ(std::string::npos, s.path.find(".Veskcache/")) << s;
    // The whole script has to be covered by events alone, without falling back to a rescan.
    EXPECT_FALSE(inbox_.IsRescanRequested());
}

TEST_F(MonitorTest, StartArgumentsAndRepeatedStart) {
    scratch_.WriteFile("afile", "f");
    CDirectoryChangeWatcher w;
    CDirectoryChangeHandler h;
    // A path that is not an existing folder gives 161; a zero filter, an empty path or a null
    // handler gives 87.
    EXPECT_EQ(161u, w.WatchDirectory(scratch_.Wide("afile"), kEngineNotifyFilter, &h, true, 0));
    EXPECT_EQ(161u, w.WatchDirectory(scratch_.Wide("missing"), kEngineNotifyFilter, &h, true, 0));
    EXPECT_EQ(87u, w.WatchDirectory(scratch_.Wide("root"), 0, &h, true, 0));
    EXPECT_EQ(87u, w.WatchDirectory(u"", kEngineNotifyFilter, &h, true, 0));
    EXPECT_EQ(87u, w.WatchDirectory(scratch_.Wide("root"), kEngineNotifyFilter, nullptr, true, 0));
    // None of the calls above started a watch, so there is nothing to stop.
    EXPECT_FALSE(w.StopAll());

    ASSERT_EQ(0u, Start());
    ASSERT_EQ(0u, Start());
    Write("once.txt", "1");
    Barrier();
    EXPECT_EQ(1u, Count("once.txt")) << "a second start leaves one watch";

    // Stop, then start again: the monitor works after a stop.
    mon_.StopMonitor();
    EXPECT_FALSE(mon_.IsRunning(Utf8ToWide(root_)));
    Write("while-stopped.txt", "s");
    ASSERT_EQ(0u, Start());
    // Clears only what was already collected. Events still in the inbox are taken by the barrier,
    // so a report of while-stopped.txt would be counted wherever it came from.
    seen_.clear();
    Barrier();
    EXPECT_EQ(0u, Count("while-stopped.txt"));
}

TEST_F(MonitorTest, StopDuringAStormOfChanges) {
    ASSERT_EQ(0u, Start());
    std::atomic<bool> run{true};
    std::thread writer([&] {
        for (int i = 0; run; ++i) {
            // Fifty names are used over and over, so the storm goes on without filling the folder.
            std::string p = root_ + "/storm" + std::to_string(i % 50);
            if (FILE* f = std::fopen(p.c_str(), "w")) {
                std::fputs("s", f);
                std::fclose(f);
            }
            std::remove(p.c_str());
        }
    });
    // Makes sure that events are flowing before the stop is tried.
    ASSERT_TRUE(WaitFor([](const std::vector<Seen>& v) { return v.size() > 100; }));
    mon_.StopMonitor();  // returns although changes keep coming
    EXPECT_FALSE(mon_.IsRunning(Utf8ToWide(root_)));
    // Taken while the writer is still busy and compared after it has ended, so that an event
    // delivered late has time to show up.
    size_t after = inbox_.Size();
    run = false;
    writer.join();
    EXPECT_EQ(after, inbox_.Size()) << "nothing is reported after the stop returned";
}

TEST_F(MonitorTest, RootReachedThroughALinkAndLinksBelowIt) {
    fs::create_directories(scratch_.Native("target/inner"));
    fs::create_directory_symlink(scratch_.Native("target"), scratch_.Native("linkroot"));
    fs::create_directory_symlink(scratch_.Native("outside"), root_ + "/linked");
    FileEventInbox inbox;
    FilemonProc mon(inbox, nullptr);
    ASSERT_EQ(0u, mon.StartMonitor(scratch_.Wide("linkroot"), scratch_.Wide("linkroot/.Veskcache")));
    // Written through the real path, but the event has to carry the path given to StartMonitor,
    // which goes through the link.
    scratch_.WriteFile("target/inner/new.txt", "n");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        FileEvent e;
        while (inbox.Pop(e)) seen = seen || e.path == scratch_.Wide("linkroot/inner/new.txt");
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(seen);
    mon.StopMonitor();

    // A link inside the tree is an entry, not a folder to watch.
    ASSERT_EQ(0u, Start());
    scratch_.WriteFile("outside/through-link.txt", "t");
    Barrier();
    EXPECT_EQ(0u, Count("linked/through-link.txt"));
}

TEST_F(MonitorTest, LongNamesAreNotCut) {
    ASSERT_EQ(0u, Start());
    std::string deep;
    // Three folders of 120 characters with their slashes make 363, and the file name adds 200: a
    // relative path of 563 characters, although each single name stays short enough for the file
    // system.
    for (int i = 0; i < 3; ++i) deep += std::string(120, char('a' + i)) + "/";
    fs::create_directories(root_ + "/" + deep);
    std::string name = deep + std::string(200, 'z');
    Write(name, "n");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, name, ""}));
}

TEST_F(MonitorTest, OverflowIsReportedAndWatchingGoesOn) {
    std::atomic<bool> inject{false};
    WatcherTestHooks hooks;
    hooks.read = [&](int fd, void* buffer, size_t size) -> ssize_t {
        ssize_t n = ::read(fd, buffer, size);
        // exchange clears the flag as it reads it, so one arming gives one overflow record, and it
        // is attached only to a read that returned data.
        if (n > 0 && inject.exchange(false)) {
            // The kernel's overflow record follows what was read.
            inotify_event ov{};
            // The kernel marks an overflow with descriptor -1, as it belongs to no single watch.
            // The record has no name, so its header alone is complete.
            ov.wd = -1;
            ov.mask = IN_Q_OVERFLOW;
            if (static_cast<size_t>(n) + sizeof ov <= size) {
                std::memcpy(static_cast<char*>(buffer) + n, &ov, sizeof ov);
                n += sizeof ov;
            }
        }
        return n;
    };
    mon_.Watcher().SetTestHooks(hooks);
    ASSERT_EQ(0u, Start());
    inject = true;
    Write("trigger.txt", "t");
    ASSERT_TRUE(WaitForRescan(RescanReason::Overflow));
    Write("after.txt", "a");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, "after.txt", ""}));
}

TEST_F(MonitorTest, WatchLimitIsReportedAndRetried) {
    fs::create_directories(root_ + "/limited/inner");
    std::atomic<bool> refuse{true};
    WatcherTestHooks hooks;
    hooks.addWatch = [&](int fd, const char* path, uint32_t mask) -> int {
        // Matches limited and limited/inner alike while the root is still accepted, so the start
        // succeeds with part of the tree unwatched.
        if (refuse && std::strstr(path, "limited")) {
            errno = ENOSPC;
            return -1;
        }
        return inotify_add_watch(fd, path, mask);
    };
    // A short retry interval, so that the second report arrives well within the ten seconds of the
    // wait.
    hooks.watchLimitRetryMs = 50;
    mon_.Watcher().SetTestHooks(hooks);
    ASSERT_EQ(0u, Start());
    ASSERT_TRUE(WaitForRescan(RescanReason::WatchLimit));
    refuse = false;
    // Once the retry succeeds, the rescan is asked for again and the folder is watched.
    ASSERT_TRUE(WaitForRescan(RescanReason::WatchLimit));
    Write("limited/inner/now.txt", "n");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, "limited/inner/now.txt", ""}));
}

TEST_F(MonitorTest, ReadErrorRestartsTheWatch) {
    std::atomic<int> failReads{0};
    WatcherTestHooks hooks;
    hooks.read = [&](int fd, void* buffer, size_t size) -> ssize_t {
        if (failReads > 0) {
            --failReads;
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, size);
    };
    mon_.Watcher().SetTestHooks(hooks);
    ASSERT_EQ(0u, Start());
    failReads = 1;
    // Its only task is to make the monitor read; whether it is reported itself is left open, as
    // the rescan covers it.
    Write("lost.txt", "l");
    ASSERT_TRUE(WaitForRescan(RescanReason::ReadError));
    EXPECT_TRUE(mon_.IsRunning(Utf8ToWide(root_)));
    Write("found.txt", "f");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, "found.txt", ""}));
}

TEST_F(MonitorTest, RemovedRootIsWatchedAgainWhenItReturns) {
    ASSERT_EQ(0u, Start());
    // The old watch goes along with the renamed folder. The new folder at the same path is a
    // different one, so the monitor has to notice the loss and set up a fresh watch.
    fs::rename(root_, scratch_.Native("root-away"));
    fs::create_directories(root_);
    ASSERT_TRUE(WaitForRescan(RescanReason::ReadError));
    Write("back.txt", "b");
    ASSERT_TRUE(WaitForEvent({FileEventAdd, "back.txt", ""}));
}

}  // namespace
