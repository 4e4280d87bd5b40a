// Threads and synchronisation with Windows semantics: recursive critical sections,
// manual- and auto-reset events, mutexes, waits with time-outs on one or several objects,
// threads as waitable handles, interlocked operations, thread names and a per-thread rand.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/base/handle.h"
#include "platform/base/types.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Re-entrant, as Windows critical sections are.
struct CRITICAL_SECTION {
    std::recursive_mutex m;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);

class CritSecLock {
public:
    explicit CritSecLock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~CritSecLock() { LeaveCriticalSection(&cs_); }
    CritSecLock(const CritSecLock&) = delete;
    CritSecLock& operator=(const CritSecLock&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

// Base of every object a wait can name. A subclass says when it is signalled and what a
// satisfied wait consumes (an auto-reset event resets, a mutex is taken). All waitables
// share one process-wide wait lock, which keeps multi-object waits simple; each waiting
// thread sleeps on a condition of its own, woken only by a change of what it waits for.
// A subclass changes its state under WaitLock() and then calls WakeWaiters().
class WaitableObject : public KernelObject {
public:
    // All are called with the wait lock held.
    virtual bool IsSignaled() const = 0;
    virtual void Consume() {}                            // a satisfied wait on this object takes effect
    virtual bool WasAbandoned() const { return false; }  // a mutex whose owner ended

    // What a satisfied wait took.
    enum class Take {
        None,       // nothing after all: another process took it first
        Taken,      // the object (an auto-reset event reset, a mutex owned)
        Abandoned,  // a mutex whose last owner ended without releasing it
    };
    // Takes the object after IsSignaled said true. Objects shared with other processes
    // decide here, for every process of the user at once; the others just Consume.
    virtual Take TryTake() {
        const bool abandoned = WasAbandoned();
        Consume();
        return abandoned ? Take::Abandoned : Take::Taken;
    }

    static std::unique_lock<std::mutex> WaitLock();
    // Wakes the threads waiting on this object to re-check (after a change of its state;
    // lock not held). A waiter sleeps until one of its own objects says so.
    void WakeWaiters() const { Wake(static_cast<const WaitableObject*>(this)); }
    // The same for any key a wait names (an object, or a message queue's key).
    static void Wake(const void* key);
    // Wakes every waiter to re-check (a change each one must see, such as the clock moving).
    static void WakeAll();
};

// Events. `name` is for named objects shared between processes (served by the session
// broker when the IPC layer provides it); nullptr for an unnamed event.
// Creating a name that exists opens it and sets ERROR_ALREADY_EXISTS; opening a name
// nobody created fails with ERROR_FILE_NOT_FOUND.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const char16_t* name);
HANDLE OpenEventW(DWORD access, BOOL inherit, const char16_t* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// In-process mutex (owned by a thread, recursive, abandoned when its thread ends).
HANDLE CreateMutexW(void* security, BOOL initialOwner, const char16_t* name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, const char16_t* name);
BOOL ReleaseMutex(HANDLE h);

inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// Named objects are kept in this process unless a provider is installed (the IPC layer
// installs one that shares them with the user's other processes). The provider returns
// WaitableObject handles; `existed` tells whether the name was already there.
class NamedObjectProvider {
public:
    virtual ~NamedObjectProvider() = default;
    virtual HANDLE CreateEvent(bool manualReset, bool initialState, WStringView name, bool* existed) = 0;
    virtual HANDLE OpenEvent(WStringView name) = 0;
    virtual HANDLE CreateMutex(bool initialOwner, WStringView name, bool* existed) = 0;
    virtual HANDLE OpenMutex(WStringView name) = 0;
    // SetEvent/ResetEvent/ReleaseMutex on a handle the provider made.
    virtual BOOL SetEventState(HANDLE h, bool signaled) = 0;
    virtual BOOL ReleaseMutexOf(HANDLE h) = 0;
};
void SetNamedObjectProvider(NamedObjectProvider* provider);

DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

// Threads. The handle is signalled when the function returns; its result is the exit code.
HANDLE CreateThread(std::function<DWORD()> fn, DWORD* threadId = nullptr);
BOOL GetExitCodeThread(HANDLE h, DWORD* code);
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE h);
DWORD GetCurrentProcessId();
// Names the calling thread (at most 15 bytes reach the kernel).
void SetCurrentThreadName(const char* name);
// Lowers the calling thread's priority (nice +5); errors ignored.
void SetCurrentThreadBelowNormal();

inline constexpr DWORD STILL_ACTIVE = 259;

// Interlocked operations over std::atomic.
inline LONG InterlockedIncrement(std::atomic<LONG>* v) {
    return v->fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(std::atomic<LONG>* v) {
    return v->fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(std::atomic<LONG>* v, LONG n) {
    return v->exchange(n);
}
inline LONG InterlockedCompareExchange(std::atomic<LONG>* v, LONG n, LONG cmp) {
    v->compare_exchange_strong(cmp, n);
    return cmp;
}

// Per-thread rand/srand with MSVC's generator and range 0..32767 (RAND_MAX 0x7FFF).
inline constexpr int VESK_RAND_MAX = 0x7FFF;
void ThreadSrand(unsigned seed);
int ThreadRand();
