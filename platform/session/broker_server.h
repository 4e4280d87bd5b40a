// The per-user session broker: one process per user (per runtime folder) that keeps the
// named kernel objects the user's processes share (events, mutexes, shared memory) and
// routes messages between their windows, started on demand by the layer and ending when
// no process has been connected for a while.
//
// Windows: the broker hands out window serials in blocks (kept going across brokers in
// the runtime folder, so a handle is never handed out twice) and knows which process
// holds each block. It forwards posts and sends to that process and the answer back to
// the sender, or introduces the two processes (a socket pair, one end to each) so that
// their sends go straight; questions about windows go to the processes that own them and
// come back gathered. A process that ends fails the sends waiting on it.
//
// Invariants: an object lives while any process holds a handle to it; a process that
// ends, however it ends, loses its handles at once, and the mutexes it owned come back
// abandoned to the next taker. Every peer runs under the broker's own uid; any other is
// refused before it is read.
//
// Threading: one thread, one poll loop; requests are answered in the order they came.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::session {

struct BrokerOptions {
    std::string runtimeFolder;  // where the socket and the start lock live
    // How long the broker stays up without any connection.
    uint32_t idleExitMs = 10000;
};

// Runs the broker until it has been idle for idleExitMs. Returns 0, or 1 when another
// broker already serves the folder or the socket cannot be made (with a line on stderr).
int RunSessionBroker(const BrokerOptions& options);

}  // namespace vesk::session
