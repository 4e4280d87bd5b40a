/*
 * Handles one IPv4 TCP client connection at a time through a descriptor kept in an atomic, with -1
 * for none. ConnectHost resolves a name and hands the addresses one by one to ConnectAddress,
 * which opens a fresh socket and waits for the connection; Send, SendAll and Receive then use the
 * blocking descriptor. Failures pass through Fail, which records the value that LastError and
 * TimedOut read. Time-outs belong to the descriptor, so they are set after connecting, because a
 * new connect replaces the socket.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vesk::net {

bool ParseIPv4(std::string_view text, uint32_t* networkOrder) {
    // Exactly four decimal parts of 1-3 digits, each 0-255; inet_pton alone would do,
    // but it needs a terminated string.
    if (text.empty() || text.size() > 15) return false;
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        uint32_t part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
            if (++digits > 3) return false;
        }
        if (digits == 0 || part > 255) return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    if (networkOrder) *networkOrder = htonl(value);
    return true;
}

int ResolveIPv4(const std::string& host, std::vector<std::string>& addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return rc;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
        // The resolver may list an address more than once; a repeat would make ConnectHost spend a
        // further time-out on the same peer.
        bool seen = false;
        for (const auto& a : addresses) seen = seen || a == text;
        if (!seen) addresses.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return addresses.empty() ? EAI_NONAME : 0;
}

TcpSocket::~TcpSocket() {
    Close();
}

// Returns false so that callers can record an error and leave in one statement. errno is set again
// because a Close made on the way out may have changed it.
bool TcpSocket::Fail(int err) {
    lastError_.store(err);
    errno = err;
    return false;
}

// A successful Send or Receive does not clear the last error, so this is meaningful only straight
// after a failed call. An expired send or receive limit shows up as EAGAIN or EWOULDBLOCK, a
// connect one as ETIMEDOUT.
bool TcpSocket::TimedOut() const {
    const int e = lastError_.load();
    return e == ETIMEDOUT || e == EAGAIN || e == EWOULDBLOCK;
}

bool TcpSocket::Open() {
    Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Fail(errno);
    fd_.store(fd);
    lastError_.store(0);
    return true;
}

bool TcpSocket::ConnectAddress(std::string_view ipv4, uint16_t port, int timeoutMs, int cancelFd) {
    uint32_t addr = 0;
    if (!ParseIPv4(ipv4, &addr)) return Fail(EINVAL);
    if (!Open()) return false;
    const int fd = fd_.load();

    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        const int e = errno;
        Close();
        return Fail(e);
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = addr;
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
        err = errno;
        // An interrupted connect goes on in the background like one in progress, so both are
        // waited for instead of calling connect again.
        if (err == EINPROGRESS || err == EINTR) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
            // Preset result for both ways of running out of time: the deadline found passed, or
            // poll returning 0. A signal restarts the poll with just the time left.
            err = ETIMEDOUT;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left < 0) break;
                pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
                const int n = ::poll(p, cancelFd >= 0 ? 2 : 1, static_cast<int>(left));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    err = errno;
                    break;
                }
                if (n == 0) break;  // time-out
                // Cancellation is looked at first, so it wins even when the connection completed
                // in the same poll.
                if (cancelFd >= 0 && p[1].revents != 0) {
                    err = ECANCELED;
                    break;
                }
                // Writability only says that the attempt is over; SO_ERROR tells whether it
                // succeeded (0) or why it failed, such as ECONNREFUSED.
                int soerr = 0;
                socklen_t len = sizeof soerr;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
                err = soerr;
                break;
            }
        }
    }
    if (err == 0 && ::fcntl(fd, F_SETFL, flags) < 0) err = errno;
    if (err != 0) {
        Close();
        return Fail(err);
    }
    lastError_.store(0);
    return true;
}

bool TcpSocket::ConnectHost(const std::string& host, uint16_t port, int timeoutMs, int cancelFd) {
    std::vector<std::string> addresses;
    resolveError_ = ResolveIPv4(host, addresses);
    if (resolveError_ != 0) return Fail(EHOSTUNREACH);
    for (const auto& a : addresses) {
        if (ConnectAddress(a, port, timeoutMs, cancelFd)) return true;
    }
    return false;
}

namespace {
// 1500 ms becomes 1 second and 500000 microseconds; zero or a negative value leaves both at 0,
// which means no limit.
bool SetTimeout(int fd, int option, int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    }
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}
}  // namespace

bool TcpSocket::SetReceiveTimeout(int ms) {
    const int fd = fd_.load();
    if (fd < 0) return Fail(EBADF);
    return SetTimeout(fd, SO_RCVTIMEO, ms) || Fail(errno);
}

bool TcpSocket::SetSendTimeout(int ms) {
    const int fd = fd_.load();
    if (fd < 0) return Fail(EBADF);
    return SetTimeout(fd, SO_SNDTIMEO, ms) || Fail(errno);
}

long TcpSocket::Send(const void* data, size_t length) {
    const int fd = fd_.load();
    if (fd < 0) {
        Fail(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        Fail(errno);
        return -1;
    }
}

bool TcpSocket::SendAll(const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const long n = Send(p, length);
        // A zero result would repeat for ever, so it becomes EPIPE; on -1 Send has already
        // recorded the error. If 600 of 1000 bytes are taken, the next pass sends the remaining
        // 400 from p + 600.
        if (n <= 0) return n == 0 ? Fail(EPIPE) : false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

long TcpSocket::Receive(void* buffer, size_t size) {
    const int fd = fd_.load();
    if (fd < 0) {
        Fail(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        Fail(errno);
        return -1;
    }
}

bool TcpSocket::Shutdown() {
    const int fd = fd_.load();
    if (fd < 0) return Fail(EBADF);
    if (::shutdown(fd, SHUT_RDWR) != 0) return Fail(errno);
    return true;
}

void TcpSocket::Close() {
    // Swapping in -1 first gives the descriptor to one caller alone, so repeated or simultaneous
    // Close calls cannot close the same number twice.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace vesk::net
