#include "platform/threads/msgqueue.h"

#include <deque>
#include <map>
#include <utility>

#include "platform/base/error.h"
#include "platform/threads/sync.h"
#include "platform/threads/wait_internal.h"
#include "platform/time/time.h"

namespace {

// Windows refuses posts beyond this many pending messages per queue.
constexpr size_t kMaxPosted = 10000;

struct Timer {
    UINT elapse;
    DWORD start;  // tick at which the current period began
    void* proc;
};

struct Queue {
    DWORD tid;
    std::deque<MSG> posted;
    std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
    bool quit = false;
    int quitCode = 0;
};

// All queue state is guarded by the wait lock, so that waits can test it directly.
std::map<DWORD, Queue*>& Queues() {
    static std::map<DWORD, Queue*> queues;
    return queues;
}

UINT_PTR g_nextTimerId = 0x7FFF0000;  // ids handed out for thread timers set with id 0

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
        Queues()[q->tid] = q;
        t_queue.q = q;
    }
    return t_queue.q;
}

Queue* FindQueue(DWORD tid) {
    auto it = Queues().find(tid);
    return it == Queues().end() ? nullptr : it->second;
}

bool InRange(UINT m, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (m >= lo && m <= hi); }

// hwnd filter: nullptr takes everything of the thread, (HWND)-1 thread messages only.
bool MatchesWindow(HWND msgHwnd, HWND filter) {
    if (filter == nullptr) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return msgHwnd == nullptr;
    return msgHwnd == filter;
}

bool TimerDue(const Timer& t, DWORD now) { return static_cast<DWORD>(now - t.start) >= t.elapse; }

// Finds the next message for the filter; removes it (or restarts the timer) when asked.
// Lock held.
bool Take(Queue* q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, DWORD wakeMask) {
    const DWORD now = GetTickCount();
    if (wakeMask & QS_POSTMESSAGE) {
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (MatchesWindow(it->hwnd, hwnd) && InRange(it->message, lo, hi)) {
                if (out != nullptr) *out = *it;
                if (remove) q->posted.erase(it);
                return true;
            }
        }
        if (q->quit) {
            if (out != nullptr) *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, now, {0, 0}};
            if (remove) q->quit = false;
            return true;
        }
    }
    if ((wakeMask & QS_TIMER) && InRange(WM_TIMER, lo, hi)) {
        for (auto& [key, t] : q->timers) {
            if (!MatchesWindow(key.first, hwnd) || !TimerDue(t, now)) continue;
            // One WM_TIMER stands for all periods that passed: the next period starts now.
            if (out != nullptr)
                *out = MSG{key.first, WM_TIMER, static_cast<WPARAM>(key.second),
                           static_cast<LPARAM>(reinterpret_cast<intptr_t>(t.proc)), now, {0, 0}};
            if (remove) t.start = now;
            return true;
        }
    }
    return false;
}

// Monotonic time at which the first timer of the queue falls due. Lock held.
uint64_t NextTimerDue(Queue* q) {
    uint64_t best = UINT64_MAX;
    const uint64_t nowMs = CurrentClock().MonotonicMs();
    const DWORD now = static_cast<DWORD>(nowMs);
    for (const auto& [key, t] : q->timers) {
        const DWORD passed = now - t.start;
        const uint64_t due = passed >= t.elapse ? nowMs : nowMs + (t.elapse - passed);
        best = std::min(best, due);
    }
    return best;
}

BOOL Post(DWORD threadId, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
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
    }
    WaitableObject::WakeAll();
    return TRUE;
}

}  // namespace

void DestroyCurrentThreadMessageQueue() {
    auto lock = WaitableObject::WaitLock();
    Queue* q = t_queue.q;
    if (q == nullptr) return;
    t_queue.q = nullptr;
    auto it = Queues().find(q->tid);
    if (it != Queues().end() && it->second == q) Queues().erase(it);
    delete q;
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
    auto lock = WaitableObject::WaitLock();
    Queue* q = CurrentQueue(true);
    return Take(q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, QS_ALLINPUT) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    platform_wait::ExtraCondition extra;
    extra.ready = [&] { return Take(CurrentQueue(true), nullptr, hwnd, filterMin, filterMax, false, QS_ALLINPUT); };
    extra.nextDue = [] { return NextTimerDue(CurrentQueue(true)); };
    for (;;) {
        {
            auto lock = WaitableObject::WaitLock();
            if (Take(CurrentQueue(true), msg, hwnd, filterMin, filterMax, true, QS_ALLINPUT))
                return msg->message == WM_QUIT ? 0 : 1;
        }
        if (platform_wait::Wait(0, nullptr, false, INFINITE, &extra) == WAIT_FAILED) return -1;
    }
}

void PostQuitMessage(int exitCode) {
    {
        auto lock = WaitableObject::WaitLock();
        Queue* q = CurrentQueue(true);
        q->quit = true;
        q->quitCode = exitCode;
    }
    WaitableObject::WakeAll();
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
    {
        auto lock = WaitableObject::WaitLock();
        CurrentQueue(true);
    }
    platform_wait::ExtraCondition extra;
    extra.ready = [wakeMask] { return Take(CurrentQueue(true), nullptr, nullptr, 0, 0, false, wakeMask); };
    if (wakeMask & QS_TIMER) extra.nextDue = [] { return NextTimerDue(CurrentQueue(true)); };
    return platform_wait::Wait(count, handles, waitAll != FALSE, ms, &extra);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void* timerProc) {
    // Windows raises elapse times below 10 ms to 10 ms.
    if (elapseMs < 10) elapseMs = 10;
    if (elapseMs > 0x7FFFFFFF) elapseMs = 0x7FFFFFFF;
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
    }
    WaitableObject::WakeAll();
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
