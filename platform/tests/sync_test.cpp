#include <atomic>
#include <memory>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "platform/base/error.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

namespace {

// Advances a test clock in small steps until `done` turns true (the waiter may start its
// wait at any moment, so one big step could land before it).
void AdvanceUntil(ManualClock& clock, const std::atomic<bool>& done) {
    while (!done.load()) {
        clock.Advance(10);
        std::this_thread::yield();
    }
}

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { SetClockForTesting(&clock_); }
    void TearDown() override { SetClockForTesting(nullptr); }
    ManualClock clock_{1000};
};

}  // namespace

TEST(Events, AutoAndManualReset) {
    HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualEv = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // consumed by the first wait
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_TIMEOUT);
    SetEvent(manualEv);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    ResetEvent(manualEv);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_TIMEOUT);
    // A real time-out of a few milliseconds.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(manualEv, 15), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(15));
    // A waiter on another thread wakes when the event is set.
    HANDLE th =
        CreateThread([&] { return WaitForSingleObject(autoEv, INFINITE) == WAIT_OBJECT_0 ? 7u : 8u; });
    ASSERT_NE(th, nullptr);
    SetEvent(autoEv);
    EXPECT_EQ(WaitForSingleObject(th, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // the waiter consumed it
    for (HANDLE h : {autoEv, manualEv, th}) CloseHandle(h);
}

TEST(Waits, MultipleObjectsAnyAndAll) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE c = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const HANDLE abc[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_OBJECT_0 + 1);  // lowest signalled
    EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_OBJECT_0 + 2);  // b was consumed
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, abc, TRUE, 0), WAIT_TIMEOUT);  // a is not set
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);               // ... and b was kept
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, abc, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // both auto-reset events consumed
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);

    SetLastError(0);
    const HANDLE withBad[] = {a, INVALID_HANDLE_VALUE};
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForMultipleObjects(0, abc, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, abc, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (HANDLE h : abc) CloseHandle(h);
}

TEST_F(ManualClockTest, TimedWaitsFollowTheTestClock) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> done{false};
    DWORD result = 0, waited = 0;
    std::thread waiter([&] {
        const DWORD t0 = GetTickCount();
        result = WaitForSingleObject(ev, 1000);
        waited = GetTickCount() - t0;
        done = true;
    });
    AdvanceUntil(clock_, done);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(waited, 1000u);  // never before the test clock has moved on by the time-out

    // Sleep lasts until the clock moved on by its argument.
    done = false;
    std::thread sleeper([&] {
        const DWORD t0 = GetTickCount();
        Sleep(250);
        waited = GetTickCount() - t0;
        done = true;
    });
    AdvanceUntil(clock_, done);
    sleeper.join();
    EXPECT_GE(waited, 250u);

    // A set event still ends the wait at once.
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    CloseHandle(ev);
}

TEST(Waits, TestClockThatEndsDuringAWaitHandsOverToTheSystemClock) {
    auto clock = std::make_unique<ManualClock>(5000);
    SetClockForTesting(clock.get());
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> started{false};
    std::atomic<DWORD> result{0};
    std::thread waiter([&] {
        started = true;
        result = WaitForSingleObject(ev, 300);
    });
    while (!started.load()) std::this_thread::yield();
    // Give the waiter time to block (it passes either way; blocked is the case that matters).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock->Advance(100);
    clock.reset();  // the rest of the time-out runs on the system clock
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST(Mutexes, RecursiveOwnedAndAbandoned) {
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // the owner may take it again
    DWORD other = 0, otherErr = 0;
    std::thread([&] {
        other = WaitForSingleObject(m, 0);
        otherErr = ReleaseMutex(m) ? 0 : GetLastError();
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_EQ(otherErr, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));

    // A thread that ends while owning the mutex abandons it; the next wait is told so.
    HANDLE th = CreateThread([&] { return WaitForSingleObject(m, 0); });
    WaitForSingleObject(th, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    ReleaseMutex(m);
    CloseHandle(th);
    CloseHandle(m);

    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    {
        CritSecLock outer(cs);
        CritSecLock inner(cs);  // re-entrant
        BOOL elsewhere = TRUE;
        std::thread([&] { elsewhere = TryEnterCriticalSection(&cs); }).join();
        EXPECT_FALSE(elsewhere);
    }
    DeleteCriticalSection(&cs);
}

TEST(NamedObjects, CreateOpenAndLifetime) {
    const char16_t* name = u"Global\\vesk_test_event";
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, name);  // opens the existing one
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // kept its own initial state
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, name), nullptr);  // the name is an event's
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(first);
    CloseHandle(second);
    HANDLE again = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);  // one handle still holds the name
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    CloseHandle(opened);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name), nullptr);  // the last close freed it
}

TEST(Threads, IdsNamesAndRand) {
    DWORD reported = 0, inside = 0;
    HANDLE th = CreateThread(
        [&] {
            inside = GetCurrentThreadId();
            return 0u;
        },
        &reported);
    WaitForSingleObject(th, INFINITE);
    EXPECT_EQ(reported, inside);
    EXPECT_EQ(GetThreadId(th), inside);
    EXPECT_NE(inside, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    CloseHandle(th);

    std::string name;
    std::thread([&] {
        SetCurrentThreadName("a-thread-name-longer-than-15");
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    }).join();
    EXPECT_EQ(name, "a-thread-name-l");

    // The generator of the original run time: the sequence after the default seed 1.
    ThreadSrand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    int other = -1;
    for (int i = 0; i < 5; ++i) {
        if (i == 2)
            std::thread([&] {
                ThreadSrand(99);
                other = ThreadRand();
            }).join();  // its own state
        EXPECT_EQ(ThreadRand(), expected[i]);
    }
    EXPECT_GE(other, 0);
    EXPECT_LE(other, VESK_RAND_MAX);
    std::atomic<LONG> v{5};
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 6), 6);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 6), 9);
    EXPECT_EQ(InterlockedExchange(&v, 2), 9);
}

// What the crypto library allocated on threads that count, and has not freed yet.
std::mutex g_cryptoLock;
std::set<void*> g_cryptoLive;
thread_local bool t_counting = false;

void* CountingMalloc(size_t n, const char*, int) {
    void* p = malloc(n);
    if (p && t_counting) {
        std::lock_guard<std::mutex> hold(g_cryptoLock);
        g_cryptoLive.insert(p);
    }
    return p;
}
void CountingFree(void* p, const char*, int) {
    {
        std::lock_guard<std::mutex> hold(g_cryptoLock);
        g_cryptoLive.erase(p);
    }
    free(p);
}
void* CountingRealloc(void* p, size_t n, const char* file, int line) {
    if (!p) return CountingMalloc(n, file, line);
    void* q = realloc(p, n);
    if (q) {
        std::lock_guard<std::mutex> hold(g_cryptoLock);
        if (g_cryptoLive.erase(p)) g_cryptoLive.insert(q);
    }
    return q;
}

TEST(Threads, TheCryptoLibrarysThreadStateIsGoneWhenTheHandleIsSignalled) {
    // In a child of its own: the library takes allocation functions only before its first use.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The thread's end is held after the handle is signalled until the check is done:
        // this key is made before the library's own, so its destructor runs first.
        static std::atomic<bool> checked{false};
        pthread_key_t hold;
        if (pthread_key_create(&hold, [](void*) {
                while (!checked.load()) usleep(1000);
            }) != 0)
            _exit(5);
        if (!CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree)) _exit(3);
        // The library's process-wide tables (error texts) are made here, not on the thread.
        ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        ERR_clear_error();
        HANDLE th = CreateThread([hold] {
            pthread_setspecific(hold, &checked);
            t_counting = true;
            ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);  // makes the thread's error queue
            ERR_clear_error();
            return 0u;
        });
        if (!th || WaitForSingleObject(th, INFINITE) != WAIT_OBJECT_0) _exit(4);
        size_t left = 0;
        {
            std::lock_guard<std::mutex> lock(g_cryptoLock);
            left = g_cryptoLive.size();
        }
        checked = true;
        _exit(left == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the thread's allocations were still there";
}
