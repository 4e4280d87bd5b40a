#include "platform/threads/msgqueue.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/threads/sync.h"
#include "platform/threads/wait_internal.h"
#include "platform/time/time.h"

using platform_msgqueue::SentMessage;

namespace {

// Windows refuses posts beyond this many pending messages per queue.
constexpr size_t kMaxPosted = 10000;

struct Timer {
    UINT elapse;
    DWORD start;  // tick at which the current period began
    void* proc;
};

using TimerKey = std::pair<HWND, UINT_PTR>;

struct Queue {
    DWORD tid;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<MSG> posted;
    std::deque<MSG> rawInput;     // input not yet turned into messages
    std::deque<MSG> cookedInput;  // input messages ready to be received
    std::vector<HWND> paint;      // windows waiting for WM_PAINT, in request order
    std::map<TimerKey, Timer> timers;
    std::map<TimerKey, Timer> systemTimers;  // one-shot; they become raw WM_SYSTIMER input
    bool quit = false;
    int quitCode = 0;
    uint64_t lastPollMs = 0;  // when the thread last looked at its queue
    bool idle = false;        // blocked in GetMessageW, waiting for something to come
};

// A thread that has not looked at its queue for this long, and is not waiting in it,
// counts as hung (SMTO_ABORTIFHUNG), as on Windows.
constexpr uint64_t kHungMs = 5000;

// All queue state is guarded by the wait lock, so that waits can test it directly.
// Never destroyed: threads the process does not join (the session link's readers) may
// still post while static objects are being destroyed at exit.
std::map<DWORD, Queue*>& Queues() {
    static auto* queues = new std::map<DWORD, Queue*>();
    return *queues;
}

UINT_PTR g_nextTimerId = 0x7FFF0000;  // ids handed out for thread timers set with id 0

// Grows with every change a receiver may be waiting for (a post, a sent message, an
// answer, input). A receiver about to sleep watches it for a short while first: a reply
// across threads then costs no sleep and wake-up of the waiting thread.
std::atomic<uint64_t> g_epoch{0};
// How long a receiver spins before it sleeps: about the cost of one sleep and wake-up.
constexpr auto kSpin = std::chrono::microseconds(20);

// Wakes the thread waiting for key: its queue, or a message it sent.
void Changed(const void* key) {
    g_epoch.fetch_add(1, std::memory_order_release);
    WaitableObject::Wake(key);
}

// Whether the process may run on more than one processor: a spin waits for another thread
// to run meanwhile, which on a single one only delays it.
bool SeveralProcessors() {
    static const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return several;
}

// Spins until the epoch moves away from `seen` (true) or the spin time is over (false).
bool SpinForChange(uint64_t seen) {
    if (!SeveralProcessors()) return false;
    const auto end = std::chrono::steady_clock::now() + kSpin;
    do {
        for (int i = 0; i < 64; ++i) {
            if (g_epoch.load(std::memory_order_acquire) != seen) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
platform_msgqueue::WindowHooks g_hooks;  // written under the wait lock
// The installed hooks for readers outside the lock: published once, whole.
std::atomic<const platform_msgqueue::WindowHooks*> g_published{nullptr};

platform_msgqueue::WindowHooks CurrentHooks() {
    const auto* h = g_published.load(std::memory_order_acquire);
    return h != nullptr ? *h : platform_msgqueue::WindowHooks{};
}

// The links to other processes, once installed.
std::atomic<const platform_msgqueue::LinkHooks*> g_links{nullptr};

// Lets a message wait read the links itself.
void WatchLinks(platform_wait::ExtraCondition& extra) {
    if (const auto* links = g_links.load(std::memory_order_acquire)) {
        extra.watch = links->watch;
        extra.service = links->service;
    }
}

// Reads what the links hold now, without waiting.
void ReadLinksNow() {
    const auto* links = g_links.load(std::memory_order_acquire);
    if (links == nullptr || !links->present()) return;
    pollfd fds[platform_wait::kMaxWatchedFds];
    const size_t n = links->watch(fds, platform_wait::kMaxWatchedFds);
    if (n > 0 && ::poll(fds, n, 0) < 0)
        for (size_t i = 0; i < n; ++i) fds[i].revents = 0;
    links->service(fds, n);
}

// SpinForChange that also watches the links: true as soon as one has something (it is read
// then) or the epoch moved.
bool SpinWatching(uint64_t seen) {
    const auto* links = g_links.load(std::memory_order_acquire);
    if (links == nullptr || !links->present()) return SpinForChange(seen);
    if (!SeveralProcessors()) return false;
    pollfd fds[platform_wait::kMaxWatchedFds];
    const size_t n = links->watch(fds, platform_wait::kMaxWatchedFds);
    bool changed = false;
    const auto end = std::chrono::steady_clock::now() + kSpin;
    do {
        if (g_epoch.load(std::memory_order_acquire) != seen) {
            changed = true;
            break;
        }
        const int r = ::poll(fds, n, 0);
        if (r != 0) {
            if (r < 0)
                for (size_t i = 0; i < n; ++i) fds[i].revents = 0;
            changed = r > 0;
            break;
        }
    } while (std::chrono::steady_clock::now() < end);
    links->service(fds, n);
    return changed;
}

struct QueueHolder {
    Queue* q = nullptr;
    ~QueueHolder() {
        if (q != nullptr) DestroyCurrentThreadMessageQueue();
    }
};
thread_local QueueHolder t_queue;

// Lock held.
Queue* CurrentQueue(bool create) {
    if (t_queue.q == nullptr && create) {
        auto* q = new Queue();
        q->tid = GetCurrentThreadId();
        q->lastPollMs = CurrentClock().MonotonicMs();
        Queues()[q->tid] = q;
        t_queue.q = q;
    }
    return t_queue.q;
}

// The calling thread's queue (made if need be) as the key its waits are woken by.
const void* OwnQueueKey() {
    auto lock = WaitableObject::WaitLock();
    return CurrentQueue(true);
}

Queue* FindQueue(DWORD tid) {
    auto it = Queues().find(tid);
    return it == Queues().end() ? nullptr : it->second;
}

bool InRange(UINT m, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (m >= lo && m <= hi);
}

// hwnd filter: nullptr takes everything of the thread, (HWND)-1 thread messages only.
bool MatchesWindow(HWND msgHwnd, HWND filter) {
    if (filter == nullptr) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return msgHwnd == nullptr;
    return msgHwnd == filter;
}

bool TimerDue(const Timer& t, DWORD now) {
    return static_cast<DWORD>(now - t.start) >= t.elapse;
}

bool Alive(HWND hwnd) {
    return hwnd == nullptr || g_hooks.windowAlive == nullptr || g_hooks.windowAlive(hwnd);
}

// Takes the first matching message of a list, dropping messages of windows that are gone.
bool TakeFrom(std::deque<MSG>& list, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
    for (auto it = list.begin(); it != list.end();) {
        if (!Alive(it->hwnd)) {
            it = list.erase(it);
            continue;
        }
        if (MatchesWindow(it->hwnd, hwnd) && InRange(it->message, lo, hi)) {
            if (out != nullptr) *out = *it;
            if (remove) list.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

// Posted messages, input ready to be received, WM_QUIT. Lock held.
bool TakeHigh(Queue* q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, DWORD wakeMask) {
    if ((wakeMask & QS_POSTMESSAGE) && TakeFrom(q->posted, out, hwnd, lo, hi, remove)) return true;
    if ((wakeMask & QS_INPUT) && TakeFrom(q->cookedInput, out, hwnd, lo, hi, remove)) return true;
    if ((wakeMask & QS_POSTMESSAGE) && q->quit) {
        if (out != nullptr)
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) q->quit = false;
        return true;
    }
    return false;
}

constexpr UINT WM_PAINT_MSG = 0x000F;

// WM_PAINT for a waiting window, then WM_TIMER. Lock held.
bool TakeLow(Queue* q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, DWORD wakeMask) {
    const DWORD now = GetTickCount();
    if ((wakeMask & QS_PAINT) && InRange(WM_PAINT_MSG, lo, hi)) {
        for (auto it = q->paint.begin(); it != q->paint.end();) {
            if (!Alive(*it)) {
                it = q->paint.erase(it);
                continue;
            }
            // The window stays in the set until its update region is validated.
            if (MatchesWindow(*it, hwnd)) {
                if (out != nullptr) *out = MSG{*it, WM_PAINT_MSG, 0, 0, now, {0, 0}};
                return true;
            }
            ++it;
        }
    }
    if ((wakeMask & QS_TIMER) && InRange(WM_TIMER, lo, hi)) {
        for (auto& [key, t] : q->timers) {
            if (!MatchesWindow(key.first, hwnd) || !TimerDue(t, now)) continue;
            // One WM_TIMER stands for all periods that passed: the next period starts now.
            if (out != nullptr)
                *out = MSG{key.first,
                           WM_TIMER,
                           static_cast<WPARAM>(key.second),
                           static_cast<LPARAM>(reinterpret_cast<intptr_t>(t.proc)),
                           now,
                           {0, 0}};
            if (remove) t.start = now;
            return true;
        }
    }
    return false;
}

// Moves due internal timers into the raw input. Lock held.
void ExpireSystemTimers(Queue* q) {
    if (q->systemTimers.empty()) return;
    const DWORD now = GetTickCount();
    for (auto it = q->systemTimers.begin(); it != q->systemTimers.end();) {
        if (TimerDue(it->second, now)) {
            q->rawInput.push_back(MSG{it->first.first,
                                      platform_msgqueue::WM_SYSTIMER,
                                      static_cast<WPARAM>(it->first.second),
                                      0,
                                      now,
                                      {0, 0}});
            it = q->systemTimers.erase(it);
        } else {
            ++it;
        }
    }
}

// Raw input is turned into messages only for a receive that may take any window's input.
bool RawInputUsable(Queue* q, HWND hwnd, DWORD wakeMask) {
    return (wakeMask & QS_INPUT) && hwnd == nullptr && !q->rawInput.empty() && g_hooks.cookInput != nullptr;
}

// Whether anything is there for the filter (no removal). Lock held.
bool Ready(Queue* q, HWND hwnd, UINT lo, UINT hi, DWORD wakeMask) {
    ExpireSystemTimers(q);
    if ((wakeMask & QS_SENDMESSAGE) && !q->sent.empty()) return true;
    if (RawInputUsable(q, hwnd, wakeMask)) return true;
    return TakeHigh(q, nullptr, hwnd, lo, hi, false, wakeMask) ||
           TakeLow(q, nullptr, hwnd, lo, hi, false, wakeMask);
}

// Monotonic time at which the first timer of the queue falls due. Lock held.
uint64_t NextTimerDue(Queue* q) {
    uint64_t best = UINT64_MAX;
    const uint64_t nowMs = CurrentClock().MonotonicMs();
    const DWORD now = static_cast<DWORD>(nowMs);
    auto scan = [&](const std::map<TimerKey, Timer>& timers) {
        for (const auto& [key, t] : timers) {
            const DWORD passed = now - t.start;
            const uint64_t due = passed >= t.elapse ? nowMs : nowMs + (t.elapse - passed);
            best = std::min(best, due);
        }
    };
    scan(q->timers);
    scan(q->systemTimers);
    return best;
}

void Complete(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
    {
        auto lock = WaitableObject::WaitLock();
        sm->result = result;
        sm->done = true;
    }
    Changed(sm.get());
}

void Deliver(const std::shared_ptr<SentMessage>& sm) {
    const auto deliver = CurrentHooks().deliverSent;
    if (deliver != nullptr) {
        deliver(*sm);  // the hook stores the result in sm->result
        if (sm->answered != nullptr) sm->answered(*sm, true);
        Complete(sm, sm->result);
    } else {
        if (sm->answered != nullptr) sm->answered(*sm, false);
        Complete(sm, 0);
    }
}

// One step of a receive: serves one sent message, or turns one raw input record into
// messages, or takes a message. Returns 1 when a message was taken, 0 when something was
// served (try again), -1 when nothing is there.
int ReceiveStep(MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, DWORD wakeMask) {
    std::shared_ptr<SentMessage> sm;
    MSG raw{};
    bool haveRaw = false;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = CurrentQueue(true);
        q->lastPollMs = CurrentClock().MonotonicMs();
        ExpireSystemTimers(q);
        if ((wakeMask & QS_SENDMESSAGE) && !q->sent.empty()) {
            sm = q->sent.front();
            q->sent.pop_front();
        } else if (TakeHigh(q, out, hwnd, lo, hi, remove, wakeMask)) {
            return 1;
        } else if (RawInputUsable(q, hwnd, wakeMask)) {
            raw = q->rawInput.front();
            q->rawInput.pop_front();
            haveRaw = true;
        } else if (TakeLow(q, out, hwnd, lo, hi, remove, wakeMask)) {
            return 1;
        } else {
            return -1;
        }
    }
    if (sm) {
        Deliver(sm);
    } else if (haveRaw) {
        CurrentHooks().cookInput(raw);
    }
    return 0;
}

void SetIdle(bool idle) {
    auto lock = WaitableObject::WaitLock();
    Queue* q = CurrentQueue(true);
    q->idle = idle;
    q->lastPollMs = CurrentClock().MonotonicMs();
}

BOOL Post(DWORD threadId, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = FindQueue(threadId);
        if (q == nullptr) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (q->posted.size() >= kMaxPosted) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        q->posted.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}});
        key = q;
    }
    Changed(key);
    return TRUE;
}

}  // namespace

namespace platform_msgqueue {

void InstallWindowHooks(const WindowHooks& hooks) {
    // Installed once per process (the window layer does it on first use); the copy that
    // readers see is never changed afterwards.
    static WindowHooks* published = new WindowHooks(hooks);
    auto lock = WaitableObject::WaitLock();
    g_hooks = *published;
    g_published.store(published, std::memory_order_release);
}

void InstallLinkHooks(const LinkHooks& hooks) {
    static LinkHooks* published = new LinkHooks(hooks);
    g_links.store(published, std::memory_order_release);
}

void LinksChanged() {
    platform_wait::WakeWatchingWaits();
}

void EnsureCurrentQueue() {
    auto lock = WaitableObject::WaitLock();
    CurrentQueue(true);
}

bool QueueSentMessage(DWORD threadId, const std::shared_ptr<SentMessage>& sm) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = FindQueue(threadId);
        if (q == nullptr) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return false;
        }
        q->sent.push_back(sm);
        key = q;
    }
    Changed(key);
    return true;
}

bool WaitForReply(const std::shared_ptr<SentMessage>& sm, uint64_t deadlineMs, bool serveSent, bool spin) {
    uint64_t seen = g_epoch.load(std::memory_order_acquire);
    for (;;) {
        std::shared_ptr<SentMessage> incoming;
        {
            auto lock = WaitableObject::WaitLock();
            if (sm->done) return true;
            Queue* q = CurrentQueue(true);
            if (serveSent && !q->sent.empty()) {
                incoming = q->sent.front();
                q->sent.pop_front();
            }
        }
        if (incoming) {
            Deliver(incoming);
            continue;
        }
        if (deadlineMs != UINT64_MAX && CurrentClock().MonotonicMs() >= deadlineMs) {
            auto lock = WaitableObject::WaitLock();
            return sm->done;
        }
        if (spin && SpinWatching(seen)) {
            seen = g_epoch.load(std::memory_order_acquire);
            continue;
        }
        // The deadline is absolute, so a clock that moves between readings is never missed.
        platform_wait::ExtraCondition extra;
        extra.keys[0] = OwnQueueKey();
        extra.keys[1] = sm.get();
        extra.ready = [&] {
            return sm->done || (serveSent && !CurrentQueue(true)->sent.empty()) ||
                   (deadlineMs != UINT64_MAX && CurrentClock().MonotonicMs() >= deadlineMs);
        };
        extra.nextDue = [deadlineMs] { return deadlineMs; };
        WatchLinks(extra);
        if (platform_wait::Wait(0, nullptr, false, INFINITE, &extra) == WAIT_FAILED) return false;
    }
}

bool IsTimerProc(HWND hwnd, UINT_PTR id, void* proc) {
    auto lock = WaitableObject::WaitLock();
    Queue* q = CurrentQueue(false);
    if (q == nullptr || proc == nullptr) return false;
    auto it = q->timers.find({hwnd, id});
    return it != q->timers.end() && it->second.proc == proc;
}

bool ThreadLooksHung(DWORD threadId) {
    auto lock = WaitableObject::WaitLock();
    Queue* q = FindQueue(threadId);
    if (q == nullptr || q->idle) return false;
    return CurrentClock().MonotonicMs() - q->lastPollMs >= kHungMs;
}

bool SentMessagePending() {
    auto lock = WaitableObject::WaitLock();
    Queue* q = CurrentQueue(false);
    return q != nullptr && !q->sent.empty();
}

bool QueueRawInput(DWORD threadId, const MSG& raw) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = FindQueue(threadId);
        if (q == nullptr) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return false;
        }
        q->rawInput.push_back(raw);
        key = q;
    }
    Changed(key);
    return true;
}

void QueueCookedInput(const MSG& msg) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = CurrentQueue(true);
        q->cookedInput.push_back(msg);
        key = q;
    }
    Changed(key);
}

void SetPaintPending(DWORD threadId, HWND hwnd, bool pending) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = FindQueue(threadId);
        if (q == nullptr) return;
        auto it = std::find(q->paint.begin(), q->paint.end(), hwnd);
        if (pending && it == q->paint.end()) q->paint.push_back(hwnd);
        if (!pending && it != q->paint.end()) q->paint.erase(it);
        key = q;
    }
    if (pending) Changed(key);
}

void SetSystemTimer(DWORD threadId, HWND hwnd, UINT_PTR id, UINT ms) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = FindQueue(threadId);
        if (q == nullptr) return;
        q->systemTimers[{hwnd, id}] = Timer{ms, GetTickCount(), nullptr};
        key = q;
    }
    Changed(key);
}

void KillSystemTimer(DWORD threadId, HWND hwnd, UINT_PTR id) {
    auto lock = WaitableObject::WaitLock();
    if (Queue* q = FindQueue(threadId)) q->systemTimers.erase({hwnd, id});
}

void ForgetWindow(DWORD threadId, HWND hwnd) {
    auto lock = WaitableObject::WaitLock();
    Queue* q = FindQueue(threadId);
    if (q == nullptr) return;
    auto dropTimers = [hwnd](std::map<TimerKey, Timer>& timers) {
        for (auto it = timers.begin(); it != timers.end();)
            it = it->first.first == hwnd ? timers.erase(it) : std::next(it);
    };
    dropTimers(q->timers);
    dropTimers(q->systemTimers);
    q->paint.erase(std::remove(q->paint.begin(), q->paint.end(), hwnd), q->paint.end());
    auto dropMessages = [hwnd](std::deque<MSG>& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
                   list.end());
    };
    dropMessages(q->posted);
    dropMessages(q->cookedInput);
    dropMessages(q->rawInput);
}

bool CurrentQueueIdle() {
    auto lock = WaitableObject::WaitLock();
    return !Ready(CurrentQueue(true), nullptr, 0, 0, QS_ALLINPUT | QS_SENDMESSAGE);
}

}  // namespace platform_msgqueue

void DestroyCurrentThreadMessageQueue() {
    void (*ending)() = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        if (t_queue.q == nullptr) return;
        ending = g_hooks.threadEnding;
    }
    if (ending != nullptr) ending();
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = t_queue.q;
        if (q == nullptr) return;
        t_queue.q = nullptr;
        auto it = Queues().find(q->tid);
        if (it != Queues().end() && it->second == q) Queues().erase(it);
        // Senders still waiting get 0: the thread will never answer them.
        for (auto& sm : q->sent) {
            sm->result = 0;
            sm->done = true;
        }
        unanswered.swap(q->sent);
        delete q;
    }
    for (auto& sm : unanswered) {
        if (sm->answered != nullptr) sm->answered(*sm, false);
        Changed(sm.get());
    }
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Post(threadId, nullptr, msg, wParam, lParam);
}

BOOL PostMessageToThreadQueue(DWORD threadId, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Post(threadId, hwnd, msg, wParam, lParam);
}

bool ThreadHasMessageQueue(DWORD threadId) {
    auto lock = WaitableObject::WaitLock();
    return FindQueue(threadId) != nullptr;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Messages sent from other processes come before posted ones.
    ReadLinksNow();
    for (;;) {
        const int r = ReceiveStep(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0,
                                  QS_ALLINPUT | QS_SENDMESSAGE);
        if (r > 0) return TRUE;
        if (r < 0) return FALSE;
    }
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DWORD mask = QS_ALLINPUT | QS_SENDMESSAGE;
    platform_wait::ExtraCondition extra;
    extra.ready = [&] { return Ready(CurrentQueue(true), hwnd, filterMin, filterMax, mask); };
    extra.nextDue = [] { return NextTimerDue(CurrentQueue(true)); };
    extra.keys[0] = OwnQueueKey();
    WatchLinks(extra);
    bool spun = false;
    // Messages sent from other processes come before posted ones: the links are read on
    // entry (a wait reads them itself, and what a served message brought is found by the
    // next wait).
    ReadLinksNow();
    for (;;) {
        const uint64_t seen = g_epoch.load(std::memory_order_acquire);
        const int r = ReceiveStep(msg, hwnd, filterMin, filterMax, true, mask);
        if (r > 0) return msg->message == WM_QUIT ? 0 : 1;
        if (r == 0) {
            spun = false;
            continue;
        }
        // Nothing there: watch for a moment, then sleep (once per empty spell).
        if (!spun) {
            spun = true;
            if (SpinWatching(seen)) continue;
        }
        SetIdle(true);
        const DWORD w = platform_wait::Wait(0, nullptr, false, INFINITE, &extra);
        SetIdle(false);
        if (w == WAIT_FAILED) return -1;
        spun = false;
    }
}

void PostQuitMessage(int exitCode) {
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = CurrentQueue(true);
        q->quit = true;
        q->quitCode = exitCode;
        key = q;
    }
    Changed(key);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
    platform_wait::ExtraCondition extra;
    extra.keys[0] = OwnQueueKey();
    extra.ready = [wakeMask] { return Ready(CurrentQueue(true), nullptr, 0, 0, wakeMask); };
    if (wakeMask & QS_TIMER) extra.nextDue = [] { return NextTimerDue(CurrentQueue(true)); };
    WatchLinks(extra);
    return platform_wait::Wait(count, handles, waitAll != FALSE, ms, &extra);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void* timerProc) {
    const auto windowThread = CurrentHooks().windowThread;
    if (hwnd != nullptr && windowThread != nullptr) {
        const DWORD tid = windowThread(hwnd);
        if (tid == 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // Windows raises elapse times below 10 ms to 10 ms.
    if (elapseMs < 10) elapseMs = 10;
    if (elapseMs > 0x7FFFFFFF) elapseMs = 0x7FFFFFFF;
    const void* key = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = CurrentQueue(true);
        if (id == 0) {
            do {
                id = ++g_nextTimerId;
            } while (id == 0 || q->timers.count({hwnd, id}) != 0);
        }
        // Setting an existing timer again replaces it and restarts its period.
        q->timers[{hwnd, id}] = Timer{elapseMs, GetTickCount(), timerProc};
        key = q;
    }
    Changed(key);
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto lock = WaitableObject::WaitLock();
    // The timer normally lives in the caller's queue; a window timer may be killed from
    // another thread, so look further when it is not there.
    Queue* own = CurrentQueue(false);
    if (own != nullptr && own->timers.erase({hwnd, id}) != 0) return TRUE;
    if (hwnd != nullptr) {
        for (auto& [tid, q] : Queues())
            if (q->timers.erase({hwnd, id}) != 0) return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
