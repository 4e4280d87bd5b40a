// The wire between the layer in each process and the per-user session broker: one
// SOCK_SEQPACKET message per request, reply or notice, a fixed header and an optional
// UTF-16 name after it; file descriptors (shared memory) travel as SCM_RIGHTS.
//
// A process opens two connections that share a session cookie: "requests" (the layer
// sends, the broker answers each request in order) and "notices" (the broker tells about
// state changes of objects the session holds). Both ends check the peer's uid.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

namespace vesk::session {

// The socket and the start lock in the user's runtime folder.
inline constexpr char kBrokerSocketName[] = "session.broker";
inline constexpr char kBrokerLockName[] = "session.lock";
// The broker program, beside the client's programs.
inline constexpr char kBrokerProgramName[] = "vesk-session";
// The longest name a request may carry, in UTF-16 units.
inline constexpr size_t kMaxObjectNameUnits = 32767;
// The largest message.
inline constexpr size_t kMaxWireMessage = 32 + kMaxObjectNameUnits * 2;

enum class WireType : uint32_t {
    HelloRequests = 1,  // a: cookie
    HelloNotices = 2,   // a: cookie
    CreateEvent = 10,   // a: manual, b: initial; name
    OpenEvent = 11,     // name
    SetEvent = 12,      // obj
    ResetEvent = 13,    // obj
    CreateMutex = 20,   // a: initial owner thread (0: none); name
    OpenMutex = 21,     // name
    Take = 22,          // obj, a: thread
    ReleaseMutex = 23,  // obj, a: thread
    CreateMapping = 30, // a: size; name; the reply carries the descriptor
    OpenMapping = 31,   // name; the reply carries the descriptor, b: size
    Close = 40,         // obj
    Reply = 100,        // status: a Windows error code (0: done); obj, a, b per request
    State = 101,        // notice: obj, a: 1 signalled / free, 0 not
};

// Results in Reply.a.
inline constexpr int64_t kTakeNone = 0;
inline constexpr int64_t kTakeTaken = 1;
inline constexpr int64_t kTakeAbandoned = 2;

struct WireHeader {
    uint32_t type = 0;
    uint32_t status = 0;
    uint64_t obj = 0;
    int64_t a = 0;
    int64_t b = 0;
};
static_assert(sizeof(WireHeader) == 32, "the header is 32 bytes on every build");

// Sends one message (header, name, optional descriptor); false on a broken connection.
bool SendWire(int fd, const WireHeader& header, WStringView name = {}, int passFd = -1);
// Receives one message; false on a closed or broken connection or a malformed message
// (shorter than the header, or a name of an odd byte count). *passFd gets a descriptor
// that came along (or -1); pass nullptr to refuse any.
bool ReceiveWire(int fd, WireHeader& header, WString& name, int* passFd);

// True when the socket's peer runs under our uid.
bool PeerIsSameUser(int fd);

// The broker's socket path in the runtime folder, empty when the folder is refused.
std::string BrokerSocketPath();

}  // namespace vesk::session
