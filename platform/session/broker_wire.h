// The wire between the layer in each process and the per-user session broker: one
// SOCK_SEQPACKET message per request, reply or notice, a fixed header and an optional
// UTF-16 name after it; file descriptors (shared memory) travel as SCM_RIGHTS.
//
// A process opens two connections that share a session cookie: "requests" (the layer
// sends, the broker answers each request in order) and "notices" (the broker tells about
// state changes of objects the session holds). Both ends check the peer's uid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    HelloRequests = 1,   // a: cookie
    HelloNotices = 2,    // a: cookie
    CreateEvent = 10,    // a: manual, b: initial; name
    OpenEvent = 11,      // name
    SetEvent = 12,       // obj
    ResetEvent = 13,     // obj
    CreateMutex = 20,    // a: initial owner thread (0: none); name
    OpenMutex = 21,      // name
    Take = 22,           // obj, a: thread
    ReleaseMutex = 23,   // obj, a: thread
    CreateMapping = 30,  // a: size; name; the reply carries the descriptor
    OpenMapping = 31,    // name; the reply carries the descriptor, b: size
    Close = 40,          // obj
    // Windows of the user's processes. Handles are serials the broker hands out in blocks,
    // so it knows the process behind every handle without a table of windows.
    AllocWindows = 50,     // reply a: first serial of a block, b: its length
    PostMessage = 51,      // request, payload: MessageBody; replied once handed on
    SendMessage = 52,      // one-way on the notice connection, payload: MessageBody (call: the sender's id)
    MessageResult = 53,    // one-way on the notice connection: obj: route, a: result, status: error
    QueryWindows = 54,     // request, obj: a window (0: every top-level window of the other processes),
                           // a: 1 for that window's children;
                           // the reply's payload holds the answers of the processes asked
    QueryAnswer = 55,      // one-way on the notice connection: obj: query, payload: window records
    AbandonThread = 56,    // a: a thread that ended; its mutexes come back abandoned
    Introduce = 57,        // obj: a window of another process; the reply carries one end of a
                           // direct connection to that process, a: the process's number
                           // (Deliver and MessageResult then go straight between the two)
    RegisterMessage = 58,  // name, folded to one case; reply a: the number of that message in every
                           // process of the user (RegisterWindowMessageW)
    Reply = 100,           // status: a Windows error code (0: done); obj, a, b per request
    State = 101,           // notice: obj, a: 1 signalled / free, 0 not
    Deliver = 110,         // notice, payload: MessageBody (call: the broker's route when sent)
    Result = 111,          // notice: obj: the sender's call, a: result, status: error
    Ask = 112,             // notice: obj: query, a: a window (0: every top-level window), b: 1 children
    Introduced = 113,      // notice with the other end of a direct connection; a: the peer's number
    ProcessEnded = 114,    // notice: a process of the user ended; payload: the blocks of window
                         // serials it held (uint64 each: (first serial - kFirstSharedSerial) / kSerialBlock)
};

// The first serial the broker hands out, the length of a block, and the end of the
// serials (handles stay below 2^31, so a handle written as a sign-extended 32-bit value
// reads back the same).
inline constexpr uint64_t kFirstSharedSerial = 0x01000000;
inline constexpr uint64_t kSerialBlock = 1024;
inline constexpr uint64_t kSharedSerialEnd = 0x80000000;
inline constexpr char kBrokerSerialName[] = "session.serial";
// The registered message numbers, kept across broker restarts; they are handed out from the
// top of the registered range down (0xFFFF, 0xFFFE, ...), so they stay apart from the
// numbers a process gave out by itself before it joined the session (from 0xC000 up).
inline constexpr char kBrokerMessagesName[] = "session.messages";
inline constexpr uint32_t kFirstSharedMessage = 0xFFFF;
inline constexpr uint32_t kLastSharedMessage = 0xC000;

// Records up to this size travel in the message; larger ones in shared memory passed along.
inline constexpr size_t kMaxInlineRecord = 96 * 1024;
// The largest record a message may carry.
inline constexpr size_t kMaxRecord = 64 * 1024 * 1024;
// The largest packet on the wire.
inline constexpr size_t kMaxPacket = 32 + 64 + kMaxInlineRecord + 64;

// A message from one process to a window of another. The record (WM_COPYDATA's data,
// recordBytes long) follows the body, or is in the descriptor that came along.
struct MessageBody {
    uint64_t call = 0;
    uint64_t hwnd = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;  // WM_COPYDATA: dwData
    uint32_t message = 0;
    uint32_t flags = 0;  // SMTO_*
    uint32_t timeoutMs = 0;
    uint32_t sent = 0;  // 1: the sender waits for the answer
    uint64_t recordBytes = 0;
    uint32_t senderPid = 0;
    uint32_t recordInFd = 0;
};
static_assert(sizeof(MessageBody) == 64, "the message body is 64 bytes on every build");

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

// A message with a byte payload (a record, window records, or a name as UTF-16).
bool SendPacket(int fd, const WireHeader& header, const void* data, size_t bytes, int passFd = -1);
// The same with the payload in two parts (a message body and its record), sent as one
// packet without putting them together first.
bool SendPacket(int fd, const WireHeader& header, const void* first, size_t firstBytes, const void* second,
                size_t secondBytes, int passFd);
// The room one packet is received into, kept by a reader that receives many (a reader
// thread, the broker's loop, a connection's caller under its lock): no packet then costs
// a fresh buffer of the largest size, and the pages it first touches.
class PacketBuffer {
public:
    PacketBuffer();
    char* data() { return data_.get(); }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<char[]> data_;
};

// Receives one packet; false on a closed or broken connection or one shorter than the
// header. A descriptor that came along goes to *passFd (or is closed when it is nullptr).
// Without a buffer of the caller's, the call makes one for itself.
bool ReceivePacket(int fd, WireHeader& header, std::vector<uint8_t>& payload, int* passFd,
                   PacketBuffer* buffer = nullptr);

// What a receive that does not wait found.
enum class Received {
    Packet,   // one packet, as ReceivePacket gives it
    Nothing,  // no packet is there now
    Ended,    // the connection is closed or broken, or the packet was shorter than the header
};
// ReceivePacket without waiting, for a connection that several threads watch: each takes
// whole packets, and one that finds the packet gone to another thread sees Nothing. The
// payload stays where it came, in the buffer after the header (PacketPayload), *payloadBytes
// long.
Received TryReceivePacket(int fd, WireHeader& header, PacketBuffer& buffer, size_t* payloadBytes,
                          int* passFd);
inline const uint8_t* PacketPayload(PacketBuffer& buffer) {
    return reinterpret_cast<const uint8_t*>(buffer.data()) + sizeof(WireHeader);
}

// Closes a descriptor that came along when the scope ends (-1: none).
struct ScopedFd {
    int fd = -1;
    ~ScopedFd();
};

// True when the socket's peer runs under our uid.
bool PeerIsSameUser(int fd);

// The broker's socket path in the runtime folder, empty when the folder is refused.
std::string BrokerSocketPath();

}  // namespace vesk::session
