#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/threads/msgqueue.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

namespace {

class QueueClockTest : public ::testing::Test {
protected:
    void SetUp() override { SetClockForTesting(&clock_); }
    void TearDown() override {
        SetClockForTesting(nullptr);
        DestroyCurrentThreadMessageQueue();  // each test starts without a queue
    }
    // Starts just below the 32-bit wrap, so that timers cross it.
    ManualClock clock_{0xFFFFFF00u};
};

int CountTimerMessages(UINT_PTR id) {
    int n = 0;
    MSG m{};
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_TIMER && m.wParam == id) ++n;
    }
    return n;
}

}  // namespace

TEST(ThreadQueue, PostFailsUntilTheFirstPeekAndAfterTheThreadEnds) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<MSG> got;
    DWORD tid = 0;
    HANDLE th = CreateThread(
        [&] {
            WaitForSingleObject(go, INFINITE);
            MSG m{};
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
            SetEvent(ready);
            while (GetMessageW(&m, nullptr, 0, 0) > 0) got.push_back(m);
            return static_cast<DWORD>(m.wParam);
        },
        &tid);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER + 1, 1, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(ThreadHasMessageQueue(tid));
    SetEvent(go);
    WaitForSingleObject(ready, INFINITE);
    EXPECT_TRUE(ThreadHasMessageQueue(tid));
    const WPARAM bigW = 0xFEDCBA9876543210ULL;
    const LPARAM bigL = INT64_MIN + 5;
    EXPECT_TRUE(PostThreadMessageW(tid, WM_USER + 2, bigW, bigL));
    EXPECT_TRUE(PostThreadMessageW(tid, WM_APP, 3, 4));
    EXPECT_TRUE(PostThreadMessageW(tid, WM_QUIT, 42, 0));
    EXPECT_EQ(WaitForSingleObject(th, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, 42u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_USER + 2u);
    EXPECT_EQ(got[0].wParam, bigW);
    EXPECT_EQ(got[0].lParam, bigL);
    EXPECT_EQ(got[1].message, WM_APP);
    // The queue went away with its thread.
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    for (HANDLE h : {go, ready, th}) CloseHandle(h);
}

TEST(ThreadQueue, OrderFiltersAndQuit) {
    MSG m{};
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    const DWORD me = GetCurrentThreadId();
    PostQuitMessage(3);
    PostThreadMessageW(me, WM_USER + 1, 0, 0);
    PostThreadMessageW(me, WM_USER + 5, 0, 0);
    PostThreadMessageW(me, WM_USER + 2, 0, 0);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 9, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 5u);  // first in the range, left in place
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 5u);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 2u);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);  // the quit comes after posted messages
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(ev);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostThreadMessageW(me, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);  // not in the mask
    CloseHandle(ev);
    DestroyCurrentThreadMessageQueue();
    EXPECT_FALSE(ThreadHasMessageQueue(me));
}

TEST_F(QueueClockTest, TimerIsCoalescedAndCrossesTheTickWrap) {
    const UINT_PTR id = SetTimer(nullptr, 0, 100, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(SetTimer(nullptr, 77, 50, nullptr), 77u);
    EXPECT_TRUE(KillTimer(nullptr, 77));
    EXPECT_FALSE(KillTimer(nullptr, 77));
    EXPECT_EQ(CountTimerMessages(id), 0);
    clock_.Advance(99);
    EXPECT_EQ(CountTimerMessages(id), 0);
    clock_.Advance(1);  // the tick count wraps here: 0xFFFFFF64 .. 0x00000000
    EXPECT_EQ(CountTimerMessages(id), 1);
    clock_.Advance(1000);  // ten periods pass with nobody reading the queue
    EXPECT_EQ(CountTimerMessages(id), 1);
    EXPECT_EQ(CountTimerMessages(id), 0);
    clock_.Advance(100);
    // Posted messages come before the timer.
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(CountTimerMessages(id), 1);  // PM_NOREMOVE left it pending
    EXPECT_TRUE(KillTimer(nullptr, id));
    clock_.Advance(500);
    EXPECT_EQ(CountTimerMessages(id), 0);
}

TEST_F(QueueClockTest, BlockedGetMessageWakesForTheTimer) {
    std::atomic<bool> done{false};
    MSG got{};
    DWORD setAt = 0, gotAt = 0;
    std::thread loop([&] {
        setAt = GetTickCount();
        SetTimer(nullptr, 5, 300, nullptr);
        GetMessageW(&got, nullptr, 0, 0);
        gotAt = GetTickCount();
        done = true;
    });
    while (!done.load()) {
        clock_.Advance(10);
        std::this_thread::yield();
    }
    loop.join();
    EXPECT_EQ(got.message, WM_TIMER);
    EXPECT_EQ(got.wParam, 5u);
    EXPECT_GE(gotAt - setAt, 300u);
}
