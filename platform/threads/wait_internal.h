// Shared wait loop of the thread layer: waits on waitable objects and, optionally, on one
// more condition (the calling thread's message queue). Internal to platform/threads.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/threads/sync.h"

namespace platform_wait {

struct ExtraCondition {
    // Both are called with the wait lock held.
    std::function<bool()> ready;        // true ends the wait with WAIT_OBJECT_0 + count
    std::function<uint64_t()> nextDue;  // monotonic ms when `ready` may turn true by itself
                                        // (UINT64_MAX: only a wake-up can change it)
    // What may turn `ready` true, for WaitableObject::Wake (a message queue, a sent
    // message); the wait sleeps until one of them, one of its objects or WakeAll wakes it.
    const void* keys[2] = {nullptr, nullptr};
    // Descriptors the sleep watches as well (the links to other processes), for a wait that
    // reads them itself instead of being woken by a thread that does. Both are called
    // without the lock: `watch` fills at most `max` entries before each sleep and returns
    // how many; `service` gets them back after the sleep, whatever ended it (an entry may
    // show nothing), and reads what they brought; the wait then checks again.
    size_t (*watch)(pollfd* fds, size_t max) = nullptr;
    void (*service)(const pollfd* fds, size_t count) = nullptr;
};

// The most descriptors one wait watches besides its wake-up.
inline constexpr size_t kMaxWatchedFds = 256;

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms, const ExtraCondition* extra);

// Wakes every wait that sleeps watching descriptors, so that each asks `watch` for them
// again (the set changed: a descriptor one of them should watch is new). A wait that is
// between its check and its sleep asks after this call anyway.
void WakeWatchingWaits();

// A descriptor that is readable while the event is signalled, for a thread that waits in
// poll on descriptors as well; the event owns it and keeps it in step (a reader must not
// drain it). The event itself is taken with a wait. -1 when h is not an event of this
// process or no descriptor could be had.
int EventNotifyFd(HANDLE event);

// Marks mutexes still owned by the calling thread as abandoned (at thread end).
void AbandonOwnedMutexes();

}  // namespace platform_wait
