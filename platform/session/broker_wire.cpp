/*
 * Moves packets over a Unix socket, each a fixed header followed by raw bytes, with at most one
 * descriptor sent alongside. All sends end in the gathering SendPacket, which makes one sendmsg
 * call per packet, and all receives end in Receive, which takes one recvmsg as one whole packet,
 * so the socket has to keep message boundaries. The wire functions add names on top, as UTF-16
 * units with a length limit. A received descriptor belongs to the caller who asked for it and is
 * closed here otherwise.
 */
#include "platform/session/broker_wire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ipc/runtime_dir.h"

namespace vesk::session {

bool SendWire(int fd, const WireHeader& header, WStringView name, int passFd) {
    if (name.size() > kMaxObjectNameUnits) return false;
    return SendPacket(fd, header, name.data(), name.size() * sizeof(char16_t), passFd);
}

bool SendPacket(int fd, const WireHeader& header, const void* data, size_t bytes, int passFd) {
    return SendPacket(fd, header, data, bytes, nullptr, 0, passFd);
}

// The kernel duplicates passFd into the message, so the sender still owns its copy and closes it.
// A negative passFd sends no descriptor.
bool SendPacket(int fd, const WireHeader& header, const void* first, size_t firstBytes, const void* second,
                size_t secondBytes, int passFd) {
    const size_t bytes = firstBytes + secondBytes;
    // Each part is checked alone because the sum can wrap: 1 plus SIZE_MAX gives 0, which would
    // pass the last test.
    if (firstBytes > kMaxPacket || secondBytes > kMaxPacket || bytes > kMaxPacket - sizeof header)
        return false;
    iovec parts[3];
    size_t count = 0;
    parts[count++] = iovec{const_cast<WireHeader*>(&header), sizeof header};
    if (firstBytes != 0) parts[count++] = iovec{const_cast<void*>(first), firstBytes};
    if (secondBytes != 0) parts[count++] = iovec{const_cast<void*>(second), secondBytes};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that could end
        // the process.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == sizeof header + bytes;
        if (errno != EINTR) return false;
    }
}

bool ReceiveWire(int fd, WireHeader& header, WString& name, int* passFd) {
    std::vector<uint8_t> payload;
    // Taken locally even when the caller wants no descriptor, so that a rejected name can still
    // close it.
    int received = -1;
    if (passFd != nullptr) *passFd = -1;
    if (!ReceivePacket(fd, header, payload, &received)) return false;
    // The name must be whole 16-bit units: 6 bytes make 3 units, 7 bytes are refused.
    if (payload.size() % 2 != 0 || payload.size() > kMaxObjectNameUnits * 2) {
        if (received >= 0) ::close(received);
        return false;
    }
    name.resize(payload.size() / 2);
    if (!payload.empty()) std::memcpy(name.data(), payload.data(), payload.size());
    if (received >= 0) {
        if (passFd == nullptr) {
            ::close(received);
        } else {
            *passFd = received;
        }
    }
    return true;
}

PacketBuffer::PacketBuffer() : size_(std::max(kMaxPacket, kMaxWireMessage)), data_(new char[size_]) {}

namespace {

// Receives one packet into the buffer; the payload is copied out to *payload when one is
// given, and its length goes to *payloadBytes.
Received Receive(int fd, WireHeader& header, std::vector<uint8_t>* payload, size_t* payloadBytes, int* passFd,
                 PacketBuffer& buffer, int flags) {
    if (passFd != nullptr) *passFd = -1;
    iovec part{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // Close-on-exec is set as the descriptor arrives, leaving no gap in which another thread's
        // fork and exec could inherit it.
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    // Reached when the call or the socket is non-blocking and no packet waits; the connection is
    // still usable, unlike after Ended.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::Nothing;
    // A descriptor that came along is ours to close unless the caller takes it.
    int received = -1;
    if (n >= 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                std::memcpy(&received, CMSG_DATA(c), sizeof(int));
            }
        }
    }
    auto fail = [&] {
        if (received >= 0) ::close(received);
        return Received::Ended;
    };
    // Zero means the peer closed. A cut-off payload or control message is refused whole, never
    // handed on in part.
    if (n <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return fail();
    if (static_cast<size_t>(n) < sizeof header) return fail();
    std::memcpy(&header, buffer.data(), sizeof header);
    if (payload != nullptr) payload->assign(buffer.data() + sizeof header, buffer.data() + n);
    if (payloadBytes != nullptr) *payloadBytes = static_cast<size_t>(n) - sizeof header;
    if (received >= 0) {
        if (passFd == nullptr) {
            ::close(received);
        } else {
            *passFd = received;
        }
    }
    return Received::Packet;
}

}  // namespace

// Waits for a packet on a blocking socket. Nothing and Ended both come back as false; a caller who
// must tell them apart uses TryReceivePacket.
bool ReceivePacket(int fd, WireHeader& header, std::vector<uint8_t>& payload, int* passFd,
                   PacketBuffer* buffer) {
    std::unique_ptr<PacketBuffer> own;
    if (buffer == nullptr) {
        own = std::make_unique<PacketBuffer>();
        buffer = own.get();
    }
    return Receive(fd, header, &payload, nullptr, passFd, *buffer, 0) == Received::Packet;
}

// The payload is not copied: it stays in the buffer just after the header, until the next receive
// overwrites it.
Received TryReceivePacket(int fd, WireHeader& header, PacketBuffer& buffer, size_t* payloadBytes,
                          int* passFd) {
    return Receive(fd, header, nullptr, payloadBytes, passFd, buffer, MSG_DONTWAIT);
}

ScopedFd::~ScopedFd() {
    if (fd >= 0) ::close(fd);
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Credentials that cannot be read count as a different user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

std::string BrokerSocketPath() {
    std::string folder = vesk::ipc::UserRuntimeFolder();
    // An empty result means there is no runtime folder, so callers check for it before connecting
    // or binding.
    if (folder.empty()) return {};
    return folder + "/" + kBrokerSocketName;
}

}  // namespace vesk::session
