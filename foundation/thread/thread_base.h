// Thread bases: `thread`, a worker with a stop event that its body waits on; `CMyThread`,
// a worker with a message queue that runs while its running flag is set; `mutex`, a
// critical section that locked holders derive from.
#pragma once

#include <atomic>
#include <stdexcept>

#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/threads/sync.h"

// A worker-thread base with a manual-reset stop event. A derived Run waits on the stop
// event (it alone decides how often) and returns once it is set. The destructor neither
// stops nor waits for a running worker: the owner stops it first.
class thread {
public:
    thread();
    virtual ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts a new worker; std::logic_error while a previous worker has not ended.
    // Returns the thread handle (owned by the object).
    HANDLE Start();
    // Sets the stop event; std::logic_error when no worker was ever started.
    void SignalStop();
    // When a worker was started: SignalStop, then waits for it without a time limit.
    void StopAndWait();
    // True when no worker was started or the worker has ended.
    bool IsStopped() const;

    DWORD ThreadId() const { return threadId_; }
    HANDLE StopEvent() const { return stopEvent_; }

protected:
    virtual void Run() = 0;

private:
    HANDLE stopEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
};

// A thread base whose thread has a message queue from its first moment (so posts to it
// succeed once it runs) and runs Run while the running flag is set.
class CMyThread {
public:
    CMyThread();
    // Stops the thread first. A derived class whose Run uses its own members stops the
    // thread in its own destructor, before those members go.
    virtual ~CMyThread();
    CMyThread(const CMyThread&) = delete;
    CMyThread& operator=(const CMyThread&) = delete;

    // 1 when running already (no second thread) or when a thread was created; 0 when the
    // thread could not be created (the running flag stays set).
    virtual int Start();
    // Clears the running flag, waits for the thread without a time limit and forgets it; 1.
    virtual int Stop();
    // Suspends the running thread where it stands (returns once it is held) and lets it go
    // again; 1. Suspensions count, as on Windows: each Suspend needs one Resume.
    virtual int Suspend();
    virtual int Resume();
    virtual void Run() = 0;

    DWORD GetThreadId() const { return threadId_.load(); }
    bool IsRunning() const { return running_.load() != 0; }
    // Suspensions not yet resumed.
    int SuspendCount() const;

    struct Native;  // the native thread behind the object (suspension)

private:
    static DWORD Entry(CMyThread* self);

    std::atomic<DWORD> threadId_{0};
    HANDLE thread_ = nullptr;
    std::atomic<int> running_{0};
    Native* native_;
};

// A critical section with a virtual destructor; locked holders derive from it.
class mutex {
public:
    mutex() { InitializeCriticalSection(&cs_); }
    virtual ~mutex() { DeleteCriticalSection(&cs_); }
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void Lock() { EnterCriticalSection(&cs_); }
    void Unlock() { LeaveCriticalSection(&cs_); }
    bool TryLock() { return TryEnterCriticalSection(&cs_) != 0; }
    CRITICAL_SECTION& Section() { return cs_; }

private:
    CRITICAL_SECTION cs_;
};
