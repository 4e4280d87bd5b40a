#include "engine/download/file_flusher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/scratch.h"

namespace {

// Runs the follow-ups until `count` have run (or a generous while has passed).
size_t RunUntil(FileFlusher& flusher, size_t count) {
    size_t ran = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran < count && std::chrono::steady_clock::now() < end) {
        ran += flusher.RunFollowUps();
        if (ran < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ran;
}

// Every file handed over is flushed, a missing one is reported as not flushed, and each
// follow-up runs once, on the thread that runs them, never on a flushing thread.
TEST(FileFlusher, FollowUpsRunOnTheCallerOncePerFileWithTheOutcome) {
    ScratchFolder scratch("vesk-flush");
    FileFlusher flusher(2);
    std::atomic<int> wakes{0};
    flusher.SetWake([&] { ++wakes; });
    constexpr int kFiles = 20;
    std::vector<int> outcome(kFiles + 1, -1);
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    for (int i = 0; i <= kFiles; ++i) {
        // The last one does not exist.
        const std::string name = "f" + std::to_string(i);
        if (i < kFiles) std::ofstream(scratch.Native(name)) << "content " << i;
        ASSERT_TRUE(flusher.Flush(scratch.Wide(name), [&, i](bool flushed) {
            EXPECT_EQ(outcome[i], -1) << "twice: " << i;
            outcome[i] = flushed ? 1 : 0;
            if (std::this_thread::get_id() != caller) elsewhere = true;
        }));
    }
    EXPECT_EQ(RunUntil(flusher, kFiles + 1), static_cast<size_t>(kFiles + 1));
    EXPECT_FALSE(elsewhere);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(outcome[i], 1) << i;
    EXPECT_EQ(outcome[kFiles], 0);
    EXPECT_EQ(wakes.load(), kFiles + 1);
    EXPECT_EQ(flusher.Pending(), 0u);
    EXPECT_EQ(flusher.RunFollowUps(), 0u);
}

// A follow-up may hand over the next file; once stopped no file is taken (its writer then
// flushes it itself) and no follow-up runs.
TEST(FileFlusher, FollowUpQueuesAnotherAndStopTakesNoMore) {
    ScratchFolder scratch("vesk-flush");
    std::ofstream(scratch.Native("a")) << "a";
    std::ofstream(scratch.Native("b")) << "b";
    FileFlusher flusher(1);
    std::vector<std::string> ran;
    ASSERT_TRUE(flusher.Flush(scratch.Wide("a"), [&](bool flushed) {
        ran.push_back(flushed ? "a" : "a failed");
        EXPECT_TRUE(flusher.Flush(scratch.Wide("b"), [&](bool f) { ran.push_back(f ? "b" : "b failed"); }));
    }));
    EXPECT_EQ(RunUntil(flusher, 2), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

    flusher.Stop();
    bool late = false;
    EXPECT_FALSE(flusher.Flush(scratch.Wide("a"), [&](bool) { late = true; }));
    EXPECT_EQ(flusher.RunFollowUps(), 0u);
    EXPECT_FALSE(late);
    EXPECT_EQ(flusher.Pending(), 0u);
}

}  // namespace
