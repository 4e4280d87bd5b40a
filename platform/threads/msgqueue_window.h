// What the window layer adds to a thread's message queue: messages sent from other
// threads, raw input waiting to be turned into mouse and key messages, windows that wait
// for WM_PAINT, and internal timers. The window layer installs its hooks once; the queue
// calls them on the receiving thread.
//
// Locking: queue state lives under the wait lock (WaitableObject::WaitLock). Hooks marked
// "lock held" run under it and may take the window table's lock, never the other way round:
// the window layer never calls into this header while it holds its own lock.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/threads/msgqueue.h"

namespace platform_msgqueue {

// One message sent to a window of another thread. It travels by value: `record` holds a
// copy of what a pointer parameter named (see vesk::windows::SetMessageRecordSize), and
// the receiver is handed a pointer to that copy, so nothing of the sender is read once
// the sender has stopped waiting.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    int recordParam = 0;          // 0: none, 1: wParam points at `record`, 2: lParam does
    std::vector<uint8_t> record;  // the copied record (or UTF-16 text with its terminator)
    DWORD senderTid = 0;
    // Called on the receiving thread once the message is served (true) or can never be
    // (false: the thread's queue ended first); a sender in another process learns its
    // answer through it.
    void (*answered)(const SentMessage& sm, bool served) = nullptr;
    uint64_t answerTag = 0;  // for `answered`
    // Guarded by the wait lock.
    bool done = false;
    LRESULT result = 0;
};

// A due internal timer is queued as raw input with this message (wParam: the timer id).
inline constexpr UINT WM_SYSTIMER = 0x0118;

struct WindowHooks {
    // Runs a sent message on the receiving thread (no lock held).
    void (*deliverSent)(SentMessage& sm) = nullptr;
    // Turns one raw input record into messages for windows of this thread; the results are
    // handed to QueueCookedInput (no lock held; it may send messages).
    void (*cookInput)(const MSG& raw) = nullptr;
    // Whether a window still exists (lock held). Messages for a window that is gone are
    // dropped when they come up.
    bool (*windowAlive)(HWND hwnd) = nullptr;
    // The thread of a window, 0 when it is gone (no lock held).
    DWORD (*windowThread)(HWND hwnd) = nullptr;
    // The calling thread's queue is about to end: its windows go first (no lock held).
    void (*threadEnding)() = nullptr;
};
void InstallWindowHooks(const WindowHooks& hooks);

// Links to other processes that a thread's message waits (GetMessageW, MsgWait..., a send
// waiting for its answer) and PeekMessageW read by themselves: a message sent from another
// process then reaches the queue of the thread that reads it, and the answer of a send
// reaches its sender, without a thread in between. The session layer installs them once.
struct LinkHooks {
    // The calling thread is about to watch the links: fills at most `max` descriptors and
    // returns how many (no lock held).
    size_t (*watch)(pollfd* fds, size_t max) = nullptr;
    // The same thread after poll, with the entries `watch` filled: reads what the ready ones
    // brought, queueing sent messages and finishing sends (no lock held). Called after
    // every watch, also when nothing is ready.
    void (*service)(const pollfd* fds, size_t count) = nullptr;
    // Whether the process has links now (any thread, no lock held).
    bool (*present)() = nullptr;
};
void InstallLinkHooks(const LinkHooks& hooks);
// A link was added or ended (any thread, no lock held): the waits that watch the links
// take them again. A wait watches the links it was given when it went to sleep, so without
// this a message on a link that came meanwhile would wait for the wait to end by itself.
void LinksChanged();

// Makes the calling thread's queue when it has none.
void EnsureCurrentQueue();

// Hands a sent message to a thread's queue; false with ERROR_INVALID_THREAD_ID when the
// thread has no queue.
bool QueueSentMessage(DWORD threadId, const std::shared_ptr<SentMessage>& sm);
// Waits until the reply is there, serving messages sent to the calling thread meanwhile
// unless `serveSent` is false. `deadlineMs` is a monotonic time of the current clock
// (UINT64_MAX: no limit), taken before the message was queued. True when answered.
// The wait reads the links to other processes itself (see LinkHooks); on a machine with
// several processors it watches the queue and the links for a moment before it sleeps,
// unless `spin` is false (an answer that a thread of this process brings without a trace
// a spin could see, such as the broker's reader).
bool WaitForReply(const std::shared_ptr<SentMessage>& sm, uint64_t deadlineMs, bool serveSent,
                  bool spin = true);
// Whether the calling thread has a timer (hwnd, id) with this procedure: only then may a
// WM_TIMER's lParam be called (a posted WM_TIMER could name any address).
bool IsTimerProc(HWND hwnd, UINT_PTR id, void* proc);
// Whether a thread has neither looked at its queue for 5 seconds nor waits in it.
bool ThreadLooksHung(DWORD threadId);
// Whether a message sent from another thread waits in the calling thread's queue.
bool SentMessagePending();

// Raw input for a thread (hwnd may be nullptr; pt is in screen coordinates).
bool QueueRawInput(DWORD threadId, const MSG& raw);
// Called from the cookInput hook with each message the input turned into.
void QueueCookedInput(const MSG& msg);

// The window waits for WM_PAINT (it is produced while the window is in the set and the
// queue holds nothing else).
void SetPaintPending(DWORD threadId, HWND hwnd, bool pending);

// One-shot internal timer of a window: after `ms` a raw WM_SYSTIMER reaches cookInput.
void SetSystemTimer(DWORD threadId, HWND hwnd, UINT_PTR id, UINT ms);
void KillSystemTimer(DWORD threadId, HWND hwnd, UINT_PTR id);
// Drops every timer, paint request and pending posted message of a window that is gone.
void ForgetWindow(DWORD threadId, HWND hwnd);

// True when the calling thread's queue holds nothing that a PeekMessage would return now
// (sent, posted, input, paint or a due timer).
bool CurrentQueueIdle();

}  // namespace platform_msgqueue
