// Thread bases: misuse of `thread`, restarts with a clear stop event, CMyThread's queue,
// single start, stop without a start, and suspension.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/thread/thread_base.h"
#include "platform/base/error.h"
#include "platform/threads/msgqueue.h"
#include "tests/support/wait.h"

namespace {

// Checks how two thread bases start, stop, restart and suspend, and how a lock base behaves when
// its owner locks it again. Workers derived from `thread` wait on a stop event, while those
// derived from CMyThread poll IsRunning. The workers report through atomics, and the tests wait
// for those values before taking the next step, so the checks don't depend on how fast a thread
// gets going.
class StopWorker : public thread {
public:
    std::atomic<int> runs{0};
    std::atomic<int> sawStopAtStart{0};

protected:
    void Run() override {
        // A zero timeout only looks at the event, so a stop request left over from the previous
        // run would be counted here.
        if (WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0) sawStopAtStart++;
        // Raised after the check above, so once a test sees the new count, sawStopAtStart is
        // settled for that run.
        runs++;
        while (WaitForSingleObject(StopEvent(), 60000) == WAIT_TIMEOUT) {
        }
    }
};

// Returns the message of a logic_error, or a fixed text if nothing was thrown, so a missing
// exception shows up as a plain mismatch. Exceptions of other types pass through.
std::string LogicErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(ThreadBase, MisuseThrowsWithItsMessages) {
    StopWorker w;
    EXPECT_TRUE(w.IsStopped());
    EXPECT_EQ("try to stop a unstart thread", LogicErrorOf([&] { w.SignalStop(); }));
    w.StopAndWait();  // never started: returns at once

    ASSERT_NE(nullptr, w.Start());
    ASSERT_TRUE(WaitUntil([&] { return w.runs.load() == 1; }));
    EXPECT_FALSE(w.IsStopped());
    EXPECT_EQ("last thread not stopped, now startanother thread at one thread obj",
              LogicErrorOf([&] { w.Start(); }));
    w.StopAndWait();
    EXPECT_TRUE(w.IsStopped());
    w.SignalStop();  // may be repeated after a start

    // A restarted worker never sees the earlier stop request.
    ASSERT_NE(nullptr, w.Start());
    EXPECT_TRUE(WaitUntil([&] { return w.runs.load() == 2; }));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(w.StopEvent(), 0));
    w.StopAndWait();
    EXPECT_EQ(0, w.sawStopAtStart.load());
}

class QueueWorker : public CMyThread {
public:
    // Stops the thread while the members Run uses still exist, even when a failed ASSERT leaves
    // the test early.
    ~QueueWorker() override { Stop(); }
    std::atomic<int> entries{0};
    std::atomic<UINT> lastMessage{0};
    std::atomic<uint64_t> spins{0};

    void Run() override {
        entries++;
        while (IsRunning()) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) lastMessage = m.message;
            // Grows only while the thread really runs, which is how the suspension test tells a
            // held thread from a running one.
            spins++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

TEST(MyThread, StartOnceQueueAndStop) {
    QueueWorker w;
    EXPECT_EQ(1, w.Stop());  // never started
    // Zero is no thread's id, so the post is refused.
    EXPECT_FALSE(PostThreadMessageW(0, 0x2413, 0, 0));
    EXPECT_EQ(1, w.Start());
    EXPECT_EQ(1, w.Start());  // running: no second thread
    // Waits for the queue as well as for entry: it appears only with the thread's first message
    // call, and a post before that could fail.
    ASSERT_TRUE(WaitUntil([&] { return w.entries.load() == 1 && ThreadHasMessageQueue(w.GetThreadId()); }));
    EXPECT_TRUE(PostThreadMessageW(w.GetThreadId(), 0x2413, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return w.lastMessage.load() == 0x2413; }));
    EXPECT_EQ(1, w.Stop());
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(1, w.entries.load());
}

TEST(MyThread, SuspendHoldsTheThreadUntilResumed) {
    QueueWorker w;
    ASSERT_EQ(1, w.Start());
    ASSERT_TRUE(WaitUntil([&] { return w.spins.load() > 10; }));
    EXPECT_EQ(1, w.Suspend());
    EXPECT_EQ(1, w.Suspend());  // suspensions count
    const uint64_t held = w.spins.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At 200 microseconds or more a turn, 50 ms leave room for up to 250 turns, so an unchanged
    // count means the thread is held. It also requires that the thread had already stopped when
    // Suspend returned.
    EXPECT_EQ(held, w.spins.load());
    EXPECT_EQ(1, w.Resume());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held, w.spins.load());  // one Resume is still owed
    EXPECT_EQ(1, w.Resume());
    EXPECT_TRUE(WaitUntil([&] { return w.spins.load() > held + 5; }));
    EXPECT_EQ(1, w.Resume());  // nothing to resume
    EXPECT_EQ(1, w.Stop());
}

class SelfSuspender : public CMyThread {
public:
    ~SelfSuspender() override { Stop(); }
    std::atomic<int> stage{0};
    void Run() override {
        stage = 1;
        Suspend();  // held here until the owner resumes it
        stage = 2;
        while (IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(MyThread, AThreadMaySuspendItself) {
    SelfSuspender w;
    ASSERT_EQ(1, w.Start());
    // The count may be visible just before the thread is really held; the sleep that follows gives
    // a Suspend that fails to hold time to reach stage 2.
    ASSERT_TRUE(WaitUntil([&] { return w.SuspendCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, w.stage.load());
    EXPECT_EQ(1, w.Resume());
    EXPECT_TRUE(WaitUntil([&] { return w.stage.load() == 2; }));
    EXPECT_EQ(1, w.Stop());
}

struct LockedList : mutex {
    int value = 0;
};

TEST(MutexBase, DerivedHoldersLockReentrantly) {
    LockedList l;
    l.Lock();
    l.Lock();
    ++l.value;
    // Two locks less one unlock leave one, so the list is still owned by this thread.
    l.Unlock();
    // The attempt must come from another thread, as the owner itself would be let in again.
    std::thread other([&] { EXPECT_FALSE(l.TryLock()); });
    other.join();
    l.Unlock();
    std::thread again([&] {
        EXPECT_TRUE(l.TryLock());
        l.Unlock();
    });
    again.join();
    EXPECT_EQ(1, l.value);
}

}  // namespace
