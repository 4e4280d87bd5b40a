#include "foundation/thread/thread_base.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

#include "platform/threads/msgqueue.h"
#include "platform/time/time.h"

// ---- thread ------------------------------------------------------------------------------

thread::thread() {
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

thread::~thread() {
    if (stopEvent_) CloseHandle(stopEvent_);
    if (thread_) CloseHandle(thread_);
}

HANDLE thread::Start() {
    if (thread_ && WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0)
        throw std::logic_error("last thread not stopped, now startanother thread at one thread obj");
    if (thread_) CloseHandle(thread_);
    thread_ = nullptr;
    ResetEvent(stopEvent_);
    DWORD id = 0;
    thread_ = CreateThread(
        [this]() -> DWORD {
            ThreadSrand(GetTickCount() + GetCurrentThreadId());
            Run();
            return 0;
        },
        &id);
    threadId_ = id;
    return thread_;
}

void thread::SignalStop() {
    if (!thread_) throw std::logic_error("try to stop a unstart thread");
    SetEvent(stopEvent_);
}

void thread::StopAndWait() {
    if (!thread_) return;
    SignalStop();
    WaitForSingleObject(thread_, INFINITE);
}

bool thread::IsStopped() const {
    return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
}

// ---- CMyThread ---------------------------------------------------------------------------
//
// Suspension: the owner sends the thread a signal whose handler acknowledges and then
// sleeps in sigsuspend until the suspension count is back at 0; a second signal wakes it.
// The wake signal is blocked while the handler runs and only let through by sigsuspend, so
// a resume that comes early is never lost.

struct CMyThread::Native {
    std::mutex lock;  // held while signalling, so the thread cannot end in between
    pthread_t tid{};
    bool alive = false;
    std::atomic<int> suspendCount{0};
    sem_t ack;
    Native() { sem_init(&ack, 0, 0); }
    ~Native() { sem_destroy(&ack); }
};

namespace {

thread_local CMyThread::Native* t_native = nullptr;

int SuspendSignal() {
    return SIGRTMIN + 6;
}
int ResumeSignal() {
    return SIGRTMIN + 7;
}

void OnSuspendSignal(int) {
    const int saved = errno;
    CMyThread::Native* n = t_native;
    if (n) {
        sem_post(&n->ack);
        sigset_t mask;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        sigdelset(&mask, ResumeSignal());
        while (n->suspendCount.load() > 0) sigsuspend(&mask);
    }
    errno = saved;
}

void OnResumeSignal(int) {}

void InstallSuspendHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa = {};
        sa.sa_handler = OnResumeSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(ResumeSignal(), &sa, nullptr);
        sa.sa_handler = OnSuspendSignal;
        sigaddset(&sa.sa_mask, ResumeSignal());
        sigaction(SuspendSignal(), &sa, nullptr);
    });
}

}  // namespace

CMyThread::CMyThread() : native_(new Native) {}

CMyThread::~CMyThread() {
    CMyThread::Stop();
    delete native_;
}

DWORD CMyThread::Entry(CMyThread* self) {
    self->threadId_ = GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> g(self->native_->lock);
        self->native_->tid = pthread_self();
        self->native_->alive = true;
    }
    t_native = self->native_;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
    ThreadSrand(GetCurrentThreadId() + GetTickCount());
    self->Run();
    {
        std::lock_guard<std::mutex> g(self->native_->lock);
        self->native_->alive = false;
    }
    t_native = nullptr;
    return 0;
}

int CMyThread::Start() {
    if (running_.load()) return 1;
    running_ = 1;
    InstallSuspendHandlers();
    DWORD id = 0;
    thread_ = CreateThread([this]() { return Entry(this); }, &id);
    if (!thread_) return 0;
    threadId_ = id;
    return 1;
}

int CMyThread::Stop() {
    if (!running_.load()) return 1;
    running_ = 0;
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return 1;
}

int CMyThread::Suspend() {
    if (!running_.load()) return 1;
    std::unique_lock<std::mutex> g(native_->lock);
    if (!native_->alive || native_->suspendCount.fetch_add(1) != 0) return 1;
    const pthread_t tid = native_->tid;
    if (pthread_equal(tid, pthread_self())) {
        // The thread suspends itself: the signal is handled before pthread_kill returns,
        // that is once another thread has resumed it; the lock must be free for that.
        g.unlock();
        if (pthread_kill(tid, SuspendSignal()) == 0) {
            while (sem_wait(&native_->ack) != 0 && errno == EINTR) {
            }
        }
        return 1;
    }
    if (pthread_kill(tid, SuspendSignal()) == 0) {
        while (sem_wait(&native_->ack) != 0 && errno == EINTR) {
        }
    }
    return 1;
}

int CMyThread::SuspendCount() const {
    return native_->suspendCount.load();
}

int CMyThread::Resume() {
    std::lock_guard<std::mutex> g(native_->lock);
    if (native_->suspendCount.load() == 0) return 1;
    if (native_->suspendCount.fetch_sub(1) == 1 && native_->alive) pthread_kill(native_->tid, ResumeSignal());
    return 1;
}
