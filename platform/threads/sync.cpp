#include "platform/threads/sync.h"

#include <condition_variable>
#include <map>
#include <string>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <pthread.h>

#include <openssl/crypto.h>

#include "platform/base/error.h"
#include "platform/crash/crash.h"
#include "platform/threads/msgqueue.h"
#include "platform/threads/wait_internal.h"
#include "platform/time/time.h"

namespace {

std::mutex& WaitMutex() {
    static std::mutex m;
    return m;
}

// A thread asleep in a wait, with what it waits for: only a change of one of those wakes
// it (or a change every waiter must see, such as the clock moving). A wait that watches
// descriptors sleeps in poll and is woken through `wakeFd` instead of the condition.
struct Sleeper {
    std::condition_variable cv;
    const void* keys[MAXIMUM_WAIT_OBJECTS + 2];
    size_t count = 0;
    int wakeFd = -1;
    // True from the last check under the lock until poll returned: only then does a wake-up
    // need the descriptor (afterwards the thread checks again under the lock by itself).
    std::atomic<bool> polling{false};
    bool WaitsFor(const void* key) const {
        for (size_t i = 0; i < count; ++i)
            if (keys[i] == key) return true;
        return false;
    }
};

// Under the wait lock.
std::vector<Sleeper*>& Sleepers() {
    static auto* list = new std::vector<Sleeper*>;
    return *list;
}

// Puts a sleeper on the list for its lifetime (wait lock held at both ends).
class SleeperEntry {
public:
    explicit SleeperEntry(Sleeper& s) : s_(s) { Sleepers().push_back(&s); }
    ~SleeperEntry() {
        auto& list = Sleepers();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == &s_) {
                list[i] = list.back();
                list.pop_back();
                break;
            }
    }
    SleeperEntry(const SleeperEntry&) = delete;
    SleeperEntry& operator=(const SleeperEntry&) = delete;

private:
    Sleeper& s_;
};

// Wakes the sleepers waiting for key, every sleeper when key is null. Wait lock held (so a
// sleeper's descriptor is open: its thread is inside the wait).
void WakeSleepers(const void* key) {
    for (Sleeper* s : Sleepers()) {
        if (key != nullptr && !s->WaitsFor(key)) continue;
        if (s->wakeFd < 0) {
            s->cv.notify_one();
        } else if (s->polling.load()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(s->wakeFd, &one, sizeof one);
        }
    }
}

// Wake-up descriptors of waits in poll, kept for the next such wait (under the wait lock).
// A descriptor goes back only after its sleeper left the list, so no wake-up reaches it
// while it is kept; one written just before may wake its next wait once for nothing.
std::vector<int>& SpareWakeFds() {
    static auto* spare = new std::vector<int>;
    return *spare;
}

// A wake-up descriptor for a sleeper for as long as it exists (wait lock held at both ends);
// -1 when none could be had (the sleeper then uses its condition).
class WakeFdLease {
public:
    WakeFdLease(Sleeper& s, bool wanted) : s_(s) {
        if (!wanted) return;
        auto& spare = SpareWakeFds();
        if (spare.empty()) {
            s_.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        } else {
            s_.wakeFd = spare.back();
            spare.pop_back();
        }
    }
    ~WakeFdLease() {
        if (s_.wakeFd >= 0) SpareWakeFds().push_back(s_.wakeFd);
    }
    WakeFdLease(const WakeFdLease&) = delete;
    WakeFdLease& operator=(const WakeFdLease&) = delete;

private:
    Sleeper& s_;
};

// Sleeps in poll on the wake-up descriptor and the descriptors of `extra` for at most `ms`,
// with the lock released; the descriptors are serviced before the lock is taken again.
void SleepWatching(Sleeper& sleeper, std::unique_lock<std::mutex>& lock,
                   const platform_wait::ExtraCondition& extra, uint64_t ms) {
    sleeper.polling.store(true);
    lock.unlock();
    pollfd fds[platform_wait::kMaxWatchedFds + 1];
    fds[0] = pollfd{sleeper.wakeFd, POLLIN, 0};
    const size_t n = extra.watch(fds + 1, platform_wait::kMaxWatchedFds);
    const int r = ::poll(fds, n + 1, static_cast<int>(std::min<uint64_t>(ms, 1000)));
    sleeper.polling.store(false);
    if (r > 0 && fds[0].revents != 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t got = ::read(sleeper.wakeFd, &count, sizeof count);
    }
    if (r < 0)
        for (size_t i = 1; i <= n; ++i) fds[i].revents = 0;
    extra.service(fds + 1, n);
    lock.lock();
}

// ---- named objects kept in this process --------------------------------------------------

class NamedWaitable;

struct NameEntry {
    NamedWaitable* object;
    int handles;
};

std::mutex g_namesMutex;
std::map<std::u16string, NameEntry>& Names() {
    static std::map<std::u16string, NameEntry> names;
    return names;
}
std::atomic<NamedObjectProvider*> g_provider{nullptr};

// A waitable that may carry a name. The table keeps one reference while any handle to
// the name is open; closing the last handle frees the name.
class NamedWaitable : public WaitableObject {
public:
    void OnClose() override {
        if (name_.empty()) return;
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(g_namesMutex);
            auto it = Names().find(name_);
            if (it != Names().end() && it->second.object == this && --it->second.handles == 0) {
                Names().erase(it);
                last = true;
            }
        }
        if (last) Release();  // the table's reference; the caller's goes after this
    }
    std::u16string name_;
};

class EventObject : public NamedWaitable {
public:
    EventObject(bool manual, bool signaled) : manual_(manual), signaled_(signaled) {}
    ~EventObject() override {
        if (notifyFd_ >= 0) ::close(notifyFd_);
    }
    bool IsSignaled() const override { return signaled_; }
    void Consume() override {
        if (!manual_) Set(false);
    }
    // Changes the state; the descriptor of NotifyFd follows it (lock held).
    void Set(bool signaled) {
        signaled_ = signaled;
        if (notifyFd_ < 0) return;
        uint64_t v = 1;
        [[maybe_unused]] ssize_t n =
            signaled ? ::write(notifyFd_, &v, sizeof v) : ::read(notifyFd_, &v, sizeof v);
    }
    bool manual_;
    bool signaled_;
    int notifyFd_ = -1;  // readable while signalled; made by EventNotifyFd, under the wait lock
};

class MutexObject : public NamedWaitable {
public:
    bool IsSignaled() const override { return owner_ == 0 || owner_ == GetCurrentThreadId(); }
    void Consume() override;
    bool WasAbandoned() const override { return abandoned_; }
    DWORD owner_ = 0;
    unsigned count_ = 0;
    bool abandoned_ = false;
};

// Mutexes the calling thread owns, with a reference each; abandoned at thread end.
struct OwnedMutexes {
    std::vector<MutexObject*> list;
    ~OwnedMutexes() { platform_wait::AbandonOwnedMutexes(); }
};
thread_local OwnedMutexes t_owned;

void MutexObject::Consume() {
    if (owner_ == 0) {
        owner_ = GetCurrentThreadId();
        count_ = 0;
        AddRef();
        t_owned.list.push_back(this);
    }
    ++count_;
    abandoned_ = false;
}

class ThreadObject : public WaitableObject {
public:
    bool IsSignaled() const override { return done_; }
    bool started_ = false;
    bool done_ = false;
    DWORD tid_ = 0;
    DWORD exitCode_ = STILL_ACTIVE;
};

// Looks up or creates a named object; returns it with a new reference for the caller.
template <class T, class Make>
HANDLE CreateNamed(const char16_t* name, Make make, bool* existed) {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    auto it = Names().find(name);
    if (it != Names().end()) {
        T* t = dynamic_cast<T*>(it->second.object);
        if (t == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
            return nullptr;
        }
        t->AddRef();
        ++it->second.handles;
        *existed = true;
        return t;
    }
    T* t = make();
    t->name_ = name;
    t->AddRef();  // the table's reference
    Names().emplace(t->name_, NameEntry{t, 1});
    *existed = false;
    return t;
}

template <class T>
HANDLE OpenNamed(const char16_t* name) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_namesMutex);
    auto it = Names().find(name);
    if (it == Names().end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    T* t = dynamic_cast<T*>(it->second.object);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    t->AddRef();
    ++it->second.handles;
    return t;
}

thread_local unsigned t_randSeed = 1;
thread_local DWORD t_threadId = 0;

}  // namespace

// ---- critical sections ------------------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* cs) {
    cs->m.lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    cs->m.unlock();
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return cs->m.try_lock() ? TRUE : FALSE;
}

// ---- wait machinery ---------------------------------------------------------------------

std::unique_lock<std::mutex> WaitableObject::WaitLock() {
    return std::unique_lock<std::mutex>(WaitMutex());
}

void WaitableObject::WakeAll() {
    // Under the lock, so this wake-up comes after any waiter's last check and a change made
    // outside the lock (a clock moving) is never missed.
    std::lock_guard<std::mutex> lock(WaitMutex());
    WakeSleepers(nullptr);
}

void WaitableObject::Wake(const void* key) {
    if (key == nullptr) return;
    std::lock_guard<std::mutex> lock(WaitMutex());
    WakeSleepers(key);
}

namespace platform_wait {

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms, const ExtraCondition* extra) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr) ||
        (count == 0 && extra == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitableObject* objs[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objs[i] = IsValidHandle(handles[i]) ? dynamic_cast<WaitableObject*>(handles[i]) : nullptr;
        if (objs[i] == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        for (DWORD k = 0; k < i; ++k) {
            if (waitAll && objs[k] == objs[i]) {  // the same object twice in a wait-all
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }
    // Hold a reference to each object while waiting, so that a CloseHandle on another
    // thread cannot free it under us.
    for (DWORD i = 0; i < count; ++i) objs[i]->AddRef();

    Sleeper sleeper;
    for (DWORD i = 0; i < count; ++i) sleeper.keys[sleeper.count++] = objs[i];
    if (extra != nullptr)
        for (const void* key : extra->keys)
            if (key != nullptr) sleeper.keys[sleeper.count++] = key;
    const bool watching = extra != nullptr && extra->watch != nullptr && extra->service != nullptr;
    DWORD result = WAIT_TIMEOUT;
    {
        std::unique_lock<std::mutex> lock(WaitMutex());
        WakeFdLease wakeFd(sleeper, watching);
        SleeperEntry asleep(sleeper);
        Clock* base = &CurrentClock();
        uint64_t start = base->MonotonicMs();
        uint64_t lastSeen = start;  // the latest reading of `base`
        uint64_t budget = ms;       // ms left, measured from `start` on `base`
        for (;;) {
            bool done = false;
            if (waitAll && count > 0) {
                bool all = true;
                for (DWORD i = 0; i < count && all; ++i) all = objs[i]->IsSignaled();
                // With a message condition, wait-all also needs the message.
                if (all && extra != nullptr) all = extra->ready();
                if (all) {
                    // An object shared with other processes may be taken by one of them
                    // between the check and here; the others are taken all the same.
                    result = WAIT_OBJECT_0;
                    for (DWORD i = 0; i < count; ++i) {
                        const WaitableObject::Take take = objs[i]->TryTake();
                        if (take == WaitableObject::Take::Abandoned && result == WAIT_OBJECT_0) {
                            result = WAIT_ABANDONED_0 + i;
                        }
                    }
                    done = true;
                }
            } else {
                for (DWORD i = 0; i < count; ++i) {
                    if (!objs[i]->IsSignaled()) continue;
                    const WaitableObject::Take take = objs[i]->TryTake();
                    if (take == WaitableObject::Take::None) continue;
                    result =
                        take == WaitableObject::Take::Abandoned ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
                    done = true;
                    break;
                }
            }
            if (!done && extra != nullptr && !waitAll && extra->ready()) {
                result = WAIT_OBJECT_0 + count;
                done = true;
            }
            if (done) break;

            Clock* now_clock = &CurrentClock();
            uint64_t now = now_clock->MonotonicMs();
            if (now_clock != base) {
                // The clock was swapped: keep what was left. The old clock may be gone
                // already (a test clock ends with its test), so only its last reading counts.
                if (ms != INFINITE) {
                    const uint64_t used = lastSeen - start;
                    budget = used >= budget ? 0 : budget - used;
                }
                base = now_clock;
                start = now;
            }
            lastSeen = now;
            const uint64_t elapsed = now - start;
            if (ms != INFINITE && elapsed >= budget) {
                result = WAIT_TIMEOUT;
                break;
            }
            uint64_t wait = ms == INFINITE ? UINT64_MAX : budget - elapsed;
            if (extra != nullptr && extra->nextDue) {
                const uint64_t due = extra->nextDue();
                if (due != UINT64_MAX) wait = std::min<uint64_t>(wait, due > now ? due - now : 1);
            }
            if (sleeper.wakeFd >= 0) {
                SleepWatching(sleeper, lock, *extra, ClockIsManual() ? 50 : wait);
            } else if (ClockIsManual()) {
                // A test clock moves only through Advance, which wakes us; the short real
                // time-out is a safety net only.
                sleeper.cv.wait_for(lock, std::chrono::milliseconds(50));
            } else {
                sleeper.cv.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(wait, 1000)));
            }
        }
    }
    for (DWORD i = 0; i < count; ++i) objs[i]->Release();
    return result;
}

int EventNotifyFd(HANDLE h) {
    auto* e = HandleAs<EventObject>(h);
    if (e == nullptr) return -1;
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (e->notifyFd_ < 0) {
        e->notifyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        e->Set(e->signaled_);
    }
    return e->notifyFd_;
}

void AbandonOwnedMutexes() {
    std::vector<MutexObject*> owned;
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        owned.swap(t_owned.list);
        for (MutexObject* m : owned) {
            if (m->owner_ == GetCurrentThreadId()) {
                m->owner_ = 0;
                m->count_ = 0;
                m->abandoned_ = true;
            }
        }
    }
    for (MutexObject* m : owned) {
        m->WakeWaiters();
        m->Release();
    }
}

void WakeWatchingWaits() {
    std::lock_guard<std::mutex> lock(WaitMutex());
    for (Sleeper* s : Sleepers()) {
        if (s->wakeFd < 0 || !s->polling.load()) continue;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(s->wakeFd, &one, sizeof one);
    }
}

}  // namespace platform_wait

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    return platform_wait::Wait(1, &h, false, ms, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return platform_wait::Wait(count, handles, waitAll != FALSE, ms, nullptr);
}

// ---- events and mutexes -----------------------------------------------------------------

void SetNamedObjectProvider(NamedObjectProvider* provider) {
    g_provider.store(provider);
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const char16_t* name) {
    const bool manual = manualReset != FALSE, initial = initialState != FALSE;
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_SUCCESS);
        return new EventObject(manual, initial);
    }
    bool existed = false;
    HANDLE h;
    if (NamedObjectProvider* p = g_provider.load()) {
        h = p->CreateEvent(manual, initial, name, &existed);
    } else {
        h = CreateNamed<EventObject>(
            name, [&] { return new EventObject(manual, initial); }, &existed);
    }
    if (h != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEventW(DWORD, BOOL, const char16_t* name) {
    if (NamedObjectProvider* p = g_provider.load()) return name != nullptr ? p->OpenEvent(name) : nullptr;
    return OpenNamed<EventObject>(name);
}

BOOL SetEvent(HANDLE h) {
    auto* e = HandleAs<EventObject>(h);
    if (e == nullptr) {
        if (NamedObjectProvider* p = g_provider.load(); p != nullptr && IsValidHandle(h))
            return p->SetEventState(h, true);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        e->Set(true);
    }
    e->WakeWaiters();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    auto* e = HandleAs<EventObject>(h);
    if (e == nullptr) {
        if (NamedObjectProvider* p = g_provider.load(); p != nullptr && IsValidHandle(h))
            return p->SetEventState(h, false);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    e->Set(false);
    return TRUE;
}

HANDLE CreateMutexW(void*, BOOL initialOwner, const char16_t* name) {
    bool existed = false;
    HANDLE h;
    if (name == nullptr || *name == 0) {
        h = new MutexObject();
    } else if (NamedObjectProvider* p = g_provider.load()) {
        h = p->CreateMutex(initialOwner != FALSE, name, &existed);
        if (h != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    } else {
        h = CreateNamed<MutexObject>(
            name, [] { return new MutexObject(); }, &existed);
    }
    if (h == nullptr) return nullptr;
    if (initialOwner && !existed) {
        std::lock_guard<std::mutex> lock(WaitMutex());
        static_cast<MutexObject*>(h)->Consume();
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexW(DWORD, BOOL, const char16_t* name) {
    if (NamedObjectProvider* p = g_provider.load()) return name != nullptr ? p->OpenMutex(name) : nullptr;
    return OpenNamed<MutexObject>(name);
}

BOOL ReleaseMutex(HANDLE h) {
    auto* m = HandleAs<MutexObject>(h);
    if (m == nullptr) {
        if (NamedObjectProvider* p = g_provider.load(); p != nullptr && IsValidHandle(h))
            return p->ReleaseMutexOf(h);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        if (m->owner_ != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--m->count_ == 0) {
            m->owner_ = 0;
            auto& list = t_owned.list;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == m) {
                    list.erase(it);
                    freed = true;
                    break;
                }
            }
        }
    }
    if (freed) {
        m->WakeWaiters();
        m->Release();  // the owner's reference
    }
    return TRUE;
}

// ---- threads ----------------------------------------------------------------------------

HANDLE CreateThread(std::function<DWORD()> fn, DWORD* threadId) {
    auto* t = new ThreadObject();
    t->AddRef();  // the running thread's reference
    try {
        std::thread([t, fn = std::move(fn)]() mutable {
            PrepareThreadForCrashSignals();
            {
                std::lock_guard<std::mutex> lock(WaitMutex());
                t->tid_ = GetCurrentThreadId();
                t->started_ = true;
            }
            t->WakeWaiters();
            const DWORD code = fn ? fn() : 0;
            fn = nullptr;  // drop captured state before the handle is signalled
            platform_wait::AbandonOwnedMutexes();
            DestroyCurrentThreadMessageQueue();
            // The crypto library's state of this thread (its error queue) goes now, not in
            // the thread's exit after the handle is signalled: a process that waits for the
            // thread and exits at once would otherwise lose it to its own exit cleanup.
            OPENSSL_thread_stop();
            {
                std::lock_guard<std::mutex> lock(WaitMutex());
                t->exitCode_ = code;
                t->done_ = true;
            }
            t->WakeWaiters();
            t->Release();
        }).detach();
    } catch (const std::system_error&) {
        t->Release();
        t->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(WaitMutex());
    Sleeper sleeper;
    sleeper.keys[sleeper.count++] = static_cast<WaitableObject*>(t);
    SleeperEntry asleep(sleeper);
    sleeper.cv.wait(lock, [t] { return t->started_; });
    if (threadId != nullptr) *threadId = t->tid_;
    return t;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
    auto* t = HandleAs<ThreadObject>(h);
    if (t == nullptr || code == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    *code = t->exitCode_;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
    return t_threadId;
}

DWORD GetThreadId(HANDLE h) {
    auto* t = HandleAs<ThreadObject>(h);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    return t->tid_;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

void SetCurrentThreadName(const char* name) {
    if (name == nullptr) return;
    char shortName[16];
    size_t n = 0;
    while (n < 15 && name[n] != 0) {
        shortName[n] = name[n];
        ++n;
    }
    shortName[n] = 0;
    pthread_setname_np(pthread_self(), shortName);
}

void SetCurrentThreadBelowNormal() {
    const id_t tid = static_cast<id_t>(GetCurrentThreadId());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, tid, std::min(now + 5, 19));
}

void ThreadSrand(unsigned seed) {
    t_randSeed = seed;
}

int ThreadRand() {
    t_randSeed = t_randSeed * 214013u + 2531011u;
    return static_cast<int>((t_randSeed >> 16) & 0x7FFF);
}
