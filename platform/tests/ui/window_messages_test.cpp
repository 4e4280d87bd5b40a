// Sending and posting across threads, window timers, modal loops.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/tests/ui/window_test_util.h"
#include "platform/threads/sync.h"

using namespace wintest;
using vesk::windows::test::HeadlessSession;
using vesk::windows::test::PumpUntilIdle;

namespace {

class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override { ClearLog(); }
    HeadlessSession session_;
};

// A worker asks the UI thread to repaint a rectangle it owns, with a 500 ms limit, while the
// UI thread is busy. The worker gets ERROR_TIMEOUT after 500 ms of the clock, frees its
// rectangle, and the UI thread still gets the message later with the rectangle intact.
TEST_F(WindowMessages, SendTimeoutFromAWorkerReturnsAndTheMessageArrivesLaterIntact) {
    constexpr UINT kRepaint = 0x2B0F;
    vesk::windows::SetMessageRecordSize(kRepaint, true, sizeof(RECT));
    RECT got{};
    int delivered = 0;
    HWND h = Make(WS_POPUP, 0, 0, 100, 100, nullptr, 0, [&](HWND, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
        if (m != kRepaint) return false;
        got = *reinterpret_cast<const RECT*>(w);
        EXPECT_EQ(l, 1);
        ++delivered;
        *r = 1;
        return true;
    });
    ASSERT_NE(h, nullptr);

    std::atomic<bool> returned{false};
    LRESULT ret = -1;
    DWORD err = 0;
    DWORD_PTR result = 99;
    std::thread worker([&] {
        auto* rect = new RECT{1, 2, 30, 40};
        ret = SendMessageTimeoutW(h, kRepaint, reinterpret_cast<WPARAM>(rect), 1, SMTO_NORMAL, 500, &result);
        err = GetLastError();
        *rect = RECT{-1, -1, -1, -1};
        delete rect;  // a late read of it would be a use after free
        returned = true;
    });
    // The UI thread sees the message waiting but does not serve it.
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    session_.clock().Advance(499);
    EXPECT_FALSE(returned.load());
    session_.clock().Advance(1);
    worker.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(err, ERROR_TIMEOUT);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(delivered, 0);

    PumpUntilIdle();
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(got.left, 1);
    EXPECT_EQ(got.top, 2);
    EXPECT_EQ(got.right, 30);
    EXPECT_EQ(got.bottom, 40);

    // A UI thread that has not looked at its queue for 5 s counts as hung.
    session_.clock().Advance(5000);
    std::thread impatient([&] {
        ret = SendMessageTimeoutW(h, kRepaint, 0, 0, SMTO_ABORTIFHUNG, 60000, &result);
        err = GetLastError();
    });
    impatient.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(err, ERROR_TIMEOUT);
    PumpUntilIdle();
    EXPECT_EQ(delivered, 1);  // nothing was queued
    vesk::windows::SetMessageRecordSize(kRepaint, true, 0);
    DestroyWindow(h);
}

// SMTO_NOTIMEOUTIFNOTHUNG: the limit passes, but the UI thread still looks at its queue, so
// the worker waits on for the answer; once the UI thread has not looked for 5 s it hangs and
// the worker gives up.
TEST_F(WindowMessages, NoTimeOutWhileTheReceiverDoesNotHang) {
    constexpr UINT kAsk = WM_USER + 20;
    int delivered = 0;
    HWND h = Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0, [&](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != kAsk) return false;
        ++delivered;
        *r = 42;
        return true;
    });
    std::atomic<bool> returned{false};
    LRESULT ret = -1;
    DWORD err = 0;
    DWORD_PTR result = 0;
    auto send = [&] {
        ret = SendMessageTimeoutW(h, kAsk, 0, 0, SMTO_NOTIMEOUTIFNOTHUNG, 500, &result);
        err = GetLastError();
        returned = true;
    };
    std::thread patient(send);
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    session_.clock().Advance(1000);  // past the limit, well short of hanging
    for (int i = 0; i < 20 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(returned.load());
    PumpUntilIdle();
    patient.join();
    EXPECT_EQ(ret, TRUE);
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(delivered, 1);

    returned = false;
    std::thread gives_up(send);
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    session_.clock().Advance(6000);  // the UI thread has not looked at its queue since
    gives_up.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(err, ERROR_TIMEOUT);
    PumpUntilIdle();
    EXPECT_EQ(delivered, 2);  // still delivered later
    DestroyWindow(h);
}

// A send across threads that is answered in time copies an in-out record back, and the
// sender serves sends made to it while it waits (no dead-lock).
TEST_F(WindowMessages, CrossThreadSendServesNestedSendsAndCopiesBack) {
    constexpr UINT kAsk = WM_USER + 10;
    constexpr UINT kBack = WM_USER + 11;
    vesk::windows::SetMessageRecordSize(kAsk, false, sizeof(POINT));
    HWND ui = Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0, [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
        if (m != kBack) return false;
        *r = static_cast<LRESULT>(w) * 10;
        return true;
    });
    std::atomic<HWND> remote{nullptr};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        HWND w = Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0, [ui](HWND, UINT m, WPARAM, LPARAM l, LRESULT* r) {
            if (m != kAsk) return false;
            auto* p = reinterpret_cast<POINT*>(l);
            p->x += 1;
            *r = SendMessageW(ui, kBack, 4, 0) + 2;  // back to the waiting thread
            return true;
        });
        remote = w;
        SetEvent(ready);
        MSG m{};
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(w);
        DestroyCurrentThreadMessageQueue();
    });
    WaitForSingleObject(ready, INFINITE);
    POINT p{5, 6};
    EXPECT_EQ(SendMessageW(remote, kAsk, 0, reinterpret_cast<LPARAM>(&p)), 42);
    EXPECT_EQ(p.x, 6);
    EXPECT_TRUE(SetWindowTextW(remote, u"from another thread"));
    WCHAR text[64];
    EXPECT_EQ(GetWindowTextW(remote, text, 64), 19);
    EXPECT_EQ(WString(text), u"from another thread");
    // SetTimer on another thread's window is refused.
    EXPECT_EQ(SetTimer(remote, 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    PostThreadMessageW(GetWindowThreadProcessId(remote, nullptr), WM_QUIT, 0, 0);
    worker.join();
    CloseHandle(ready);
    vesk::windows::SetMessageRecordSize(kAsk, false, 0);
    DestroyWindow(ui);
}

TEST_F(WindowMessages, PostsFromManyThreadsArriveOncePerSenderInOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<int> next(kThreads, 0);
    int total = 0;
    bool ordered = true;
    HWND h = Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0, [&](HWND, UINT m, WPARAM w, LPARAM l, LRESULT*) {
        if (m != WM_APP) return false;
        if (static_cast<int>(l) != next[w]) ordered = false;
        next[w] = static_cast<int>(l) + 1;
        ++total;
        return true;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([h, t] {
            for (int i = 0; i < kEach; ++i) PostMessageW(h, WM_APP, static_cast<WPARAM>(t), i);
        });
    MSG m{};
    while (total < kThreads * kEach && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    for (auto& w : workers) w.join();
    EXPECT_EQ(total, kThreads * kEach);
    EXPECT_TRUE(ordered);
    DestroyWindow(h);
}

TEST_F(WindowMessages, WindowTimerFollowsTheClockIsCoalescedAndEndsWithItsWindow) {
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(SetTimer(h, 4097, 100, nullptr), 4097u);
    auto timers = [] {
        int n = 0;
        for (const Seen& s : Messages(WM_TIMER)) n += s.wParam == 4097 ? 1 : 0;
        return n;
    };
    session_.clock().Advance(99);
    PumpUntilIdle();
    EXPECT_EQ(timers(), 0);
    session_.clock().Advance(1);
    PumpUntilIdle();
    EXPECT_EQ(timers(), 1);
    session_.clock().Advance(1000);  // ten periods pass: one WM_TIMER
    PumpUntilIdle();
    EXPECT_EQ(timers(), 2);
    // Setting it again restarts the period.
    session_.clock().Advance(60);
    SetTimer(h, 4097, 100, nullptr);
    session_.clock().Advance(60);
    PumpUntilIdle();
    EXPECT_EQ(timers(), 2);
    session_.clock().Advance(40);
    PumpUntilIdle();
    EXPECT_EQ(timers(), 3);
    // A timer procedure is called for a real timer, never for a posted WM_TIMER.
    static int procCalls;
    procCalls = 0;
    TIMERPROC proc = [](HWND, UINT, UINT_PTR, DWORD) { ++procCalls; };
    SetTimer(h, 5, 10, reinterpret_cast<void*>(proc));
    PostMessageW(h, WM_TIMER, 6, reinterpret_cast<LPARAM>(proc));
    session_.clock().Advance(10);
    PumpUntilIdle();
    EXPECT_EQ(procCalls, 1);
    DestroyWindow(h);
    EXPECT_FALSE(KillTimer(h, 4097));  // went with the window
    EXPECT_EQ(SetTimer(h, 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The primitives of a modal loop: the owner is disabled (its input dropped) while a nested
// loop runs inside one of its messages; the dialog closes from inside the loop.
TEST_F(WindowMessages, NestedModalLoopWithADisabledOwner) {
    constexpr UINT kRunModal = WM_USER + 20;
    int ownerClicks = 0;
    int dialogClicks = 0;
    HWND owner = Make(WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr, 0,
                      [&](HWND self, UINT m, WPARAM, LPARAM, LRESULT*) {
                          if (m == WM_LBUTTONDOWN) ++ownerClicks;
                          if (m != kRunModal) return false;
                          HWND dialog = Make(WS_POPUP | WS_VISIBLE, 500, 0, 100, 100, self, 0,
                                             [&](HWND d, UINT dm, WPARAM, LPARAM, LRESULT*) {
                                                 if (dm == WM_LBUTTONDOWN) {
                                                     ++dialogClicks;
                                                     PostMessageW(d, WM_CLOSE, 0, 0);
                                                 }
                                                 return false;
                                             });
                          EnableWindow(self, FALSE);
                          vesk::windows::test::Click(50, 50);   // on the disabled owner: dropped
                          vesk::windows::test::Click(550, 50);  // on the dialog: it closes itself
                          MSG msg{};
                          while (IsWindow(dialog) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
                              TranslateMessage(&msg);
                              DispatchMessageW(&msg);
                          }
                          EnableWindow(self, TRUE);
                          return true;
                      });
    PostMessageW(owner, kRunModal, 0, 0);
    PumpUntilIdle();
    EXPECT_EQ(ownerClicks, 0);
    EXPECT_EQ(dialogClicks, 1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    vesk::windows::test::Click(50, 50);
    PumpUntilIdle();
    EXPECT_EQ(ownerClicks, 1);
    DestroyWindow(owner);
}

TEST_F(WindowMessages, QuitEndsGetMessageAfterPostedMessages) {
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    PostMessageW(h, WM_USER, 0, 0);
    PostQuitMessage(3);
    MSG m{};
    EXPECT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 3u);
    // Pointer-carrying system messages cannot be posted.
    EXPECT_FALSE(PostMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
    DestroyWindow(h);
}

// The receive order: sent messages (served inside the call), posted, input, WM_PAINT
// only when nothing else is there, then WM_TIMER.
TEST_F(WindowMessages, ReceiveOrderIsSentPostedInputPaintTimer) {
    constexpr UINT kSent = WM_USER + 30;
    constexpr UINT kPosted = WM_USER + 31;
    HWND h = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    vesk::windows::test::PumpUntilIdle();
    SetTimer(h, 7, 50, nullptr);
    session_.clock().Advance(50);
    InvalidateRect(h, nullptr, FALSE);
    vesk::windows::test::Move(10, 10);
    PostMessageW(h, kPosted, 0, 0);
    std::thread worker([h] { SendMessageW(h, kSent, 0, 0); });
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    ClearLog();
    vesk::windows::test::PumpUntilIdle();
    worker.join();
    std::vector<UINT> got;
    for (auto& [idx, m] : Sequence({h}, false))
        if (m == kSent || m == kPosted || m == WM_MOUSEMOVE || m == WM_PAINT || m == WM_TIMER)
            got.push_back(m);
    EXPECT_EQ(got, (std::vector<UINT>{kSent, kPosted, WM_MOUSEMOVE, WM_PAINT, WM_TIMER}));
    DestroyWindow(h);
}

// A thread that ends takes its windows with it; a handle of them names nothing after.
TEST_F(WindowMessages, WindowsGoWithTheirThread) {
    std::atomic<HWND> left{nullptr};
    std::thread worker([&] { left = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10); });
    worker.join();
    ASSERT_NE(left.load(), nullptr);
    EXPECT_FALSE(IsWindow(left));
    EXPECT_EQ(Messages(WM_NCDESTROY).size(), 1u);
    EXPECT_FALSE(PostMessageW(left, WM_USER, 0, 0));
}

}  // namespace
