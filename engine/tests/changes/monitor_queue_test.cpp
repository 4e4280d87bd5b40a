// Real file operations through the directory monitor into the change queue.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/records/file_sync_status.h"
#include "engine/changes/change_queue.h"
#include "engine/monitor/filemon.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "engine/tests/changes/queue_lines.h"

namespace fs = std::filesystem;

namespace {

// Drives real file operations under a scratch root and lets the monitor, the inbox and the intake
// turn them into queue items. The members are constructed in declaration order, so inbox_, status_
// and queue_ must stay above intake_ and mon_, which are built from them.
class MonitorQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.Native("root");
        fs::create_directories(root_);
        // This folder lies beside the root, not in it, so a rename between the two crosses the
        // border of the monitored tree.
        fs::create_directories(scratch_.Native("outside"));
        WString wroot = Utf8ToWide(root_);
        status_.SetRoot(wroot.c_str());
        intake_.SetSyncRoot(wroot);
        // Zero means the monitor started. A fatal failure here makes gtest skip the test body,
        // while TearDown still runs.
        ASSERT_EQ(0u, mon_.StartMonitor(wroot, wroot + u"/.Veskcache"));
    }
    void TearDown() override { mon_.StopMonitor(); }

    std::vector<std::string> Queue() const { return QueueLines(queue_); }
    // Drains the inbox into the queue until the marker file shows up in it.
    void Barrier() {
        // The counter gives each call its own name, zz-marker0 and then zz-marker1, so a late
        // event of an earlier marker cannot end this wait.
        std::string name = "zz-marker" + std::to_string(markers_++);
        scratch_.WriteFile("root/" + name, "m");
        WString node = u"\\" + Utf8ToWide(name);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            intake_.DrainFileEvents();
            if (queue_.FindQueuedItem(node) != queue_.end()) break;
            // The assert only returns from Barrier; the calling test goes on and its own checks
            // then fail as well.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "marker " << name;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The marker leaves the queue so that it does not stand between the items.
        queue_.Erase(queue_.FindQueuedItem(node));
        // The upload item must be erased before this removal, or the loop below would find that
        // old item at once and the delete event would turn up later among the tested items.
        fs::remove(scratch_.Native("root/" + name));
        auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            intake_.DrainFileEvents();
            auto it = queue_.FindQueuedItem(node);
            if (it != queue_.end()) {
                queue_.Erase(it);
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), gone) << "marker removal " << name;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Both paths are relative to the scratch folder. This overload of rename throws on failure, so
    // a move that did not happen ends the test.
    void Move(const std::string& from, const std::string& to) {
        fs::rename(scratch_.Native(from), scratch_.Native(to));
    }

    ScratchFolder scratch_;
    std::string root_;
    FileEventInbox inbox_;
    CFileStatusCache status_;
    ChangeQueue queue_;
    ChangeIntake intake_{queue_, inbox_, status_, nullptr, {}};
    FilemonProc mon_{inbox_, nullptr};
    int markers_ = 0;
};

TEST_F(MonitorQueueTest, ScriptOfFileOperationsYieldsQueueItems) {
    {
        int fd = ::open((root_ + "/a.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Each byte is a write call of its own, which gives the monitor many chances to report the
        // same file.
        for (int i = 0; i < 300; ++i) ASSERT_EQ(1, ::write(fd, "x", 1));
        ::close(fd);
    }
    Barrier();
    EXPECT_EQ(std::vector<std::string>{"mod file \\a.txt"}, Queue()) << "the writes merge into the one item";
    EXPECT_EQ(kFileStatusUp, status_.GetFileStatus(Utf8ToWide(root_ + "/a.txt")));

    // The barrier above has already queued the upload of a.txt, so the rename is appended behind
    // it as new path, then old path.
    Move("root/a.txt", "root/b.txt");
    fs::create_directories(root_ + "/sub");
    Barrier();
    // A move to another folder is expected as a delete of the old path and an upload of the new
    // one, not as a rename item.
    Move("root/b.txt", "root/sub/b.txt");
    Barrier();
    EXPECT_EQ((std::vector<std::string>{"mod file \\a.txt", "ren file \\b.txt<\\a.txt", "mod dir \\sub",
                                        "del file \\b.txt", "mod file \\sub\\b.txt"}),
              Queue());

    fs::remove(root_ + "/sub/b.txt");
    Barrier();
    EXPECT_EQ((std::vector<std::string>{"mod file \\a.txt", "ren file \\b.txt<\\a.txt", "mod dir \\sub",
                                        "del file \\b.txt", "del file \\sub\\b.txt"}),
              Queue())
        << "the delete takes the queued upload of the file away";

    // A folder moved in with content, then moved out again: one delete of the folder stays.
    queue_.Clear();
    scratch_.WriteFile("outside/in/x.txt", "x");
    scratch_.WriteFile("outside/in/deep/y.txt", "y");
    // The files were written outside the root, so this one rename has to bring in four items: two
    // folders and two files.
    Move("outside/in", "root/in");
    Barrier();
    auto items = Queue();
    EXPECT_EQ(4u, items.size());
    EXPECT_EQ("mod dir \\in", items.at(0));
    // Only the folder itself has a fixed place, at the front; its content may follow in any order.
    for (const char* want : {"mod file \\in\\x.txt", "mod dir \\in\\deep", "mod file \\in\\deep\\y.txt"})
        EXPECT_NE(items.end(), std::find(items.begin(), items.end(), want)) << want;
    Move("root/in", "outside/back");
    Barrier();
    // The four queued uploads are gone, and the delete prints as "file" because the item is not
    // flagged as a folder.
    EXPECT_EQ(std::vector<std::string>{"del file \\in"}, Queue());

    // Nothing of the cache folder reaches the queue.
    queue_.Clear();
    fs::create_directories(root_ + "/.Veskcache/files");
    scratch_.WriteFile("root/.Veskcache/files/part", "p");
    // The marker is created after the cache file, so once it has come through, an empty queue
    // means filtered rather than not yet reported.
    Barrier();
    EXPECT_TRUE(Queue().empty());
}

}  // namespace
