#include "protocol/push/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net/socket.h"

void SplitAny(std::string_view text, std::string_view delimiters, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of(delimiters, start);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) out.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
}

namespace {
uint64_t ReadBigEndian(std::string_view bytes) {
    uint64_t v = 0;
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}
std::string WriteBigEndian(uint64_t value, int size) {
    std::string out(static_cast<size_t>(size), '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}
}  // namespace

uint16_t BytesToUInt16(std::string_view bytes) { return bytes.size() == 2 ? static_cast<uint16_t>(ReadBigEndian(bytes)) : 0; }
uint32_t BytesToUInt32(std::string_view bytes) { return bytes.size() == 4 ? static_cast<uint32_t>(ReadBigEndian(bytes)) : 0; }
uint64_t BytesToUInt64(std::string_view bytes) { return bytes.size() == 8 ? ReadBigEndian(bytes) : 0; }
std::string UInt16ToBytes(uint16_t value) { return WriteBigEndian(value, 2); }
std::string UInt32ToBytes(uint32_t value) { return WriteBigEndian(value, 4); }

CTcpSocket::CTcpSocket() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        connected_.store(false);
        lastError_.store(errno);
        state_ = 0;
    }
}

CTcpSocket::~CTcpSocket() {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool CTcpSocket::Fail(int err) {
    lastError_.store(err);
    connected_.store(false);
    errno = err;
    return false;
}

bool CTcpSocket::Open() {
    Close();
    if (wakeFd_ < 0) return Fail(EMFILE);
    state_ |= kOwnsLibrary;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Fail(errno);
    {
        std::lock_guard<std::mutex> hold(fdLock_);
        fd_.store(fd);
    }
    state_ |= kOpen;
    // A fresh socket has no time-outs yet: apply the stored ones before its first use.
    if (receiveTimeout_ != 0) state_ |= kReceivePending;
    if (sendTimeout_ != 0) state_ |= kSendPending;
    // Abort sets its flag before it looks at the descriptor, so either it shuts this
    // socket down or this check sees the flag.
    if (aborted_.load()) {
        Close();
        return Fail(ECANCELED);
    }
    return true;
}

bool CTcpSocket::ConnectHost(const std::string& host, uint16_t port) {
    std::vector<std::string> addresses;
    resolveError_ = vesk::net::ResolveIPv4(host, addresses);
    if (resolveError_ != 0) return Fail(EHOSTUNREACH);
    for (const auto& a : addresses) {
        if (aborted_.load()) return Fail(ECANCELED);
        if (ConnectAddress(a, port)) return true;
    }
    return false;
}

bool CTcpSocket::ConnectAddress(std::string_view ipv4, uint16_t port) {
    uint32_t addr = 0;
    if (!vesk::net::ParseIPv4(ipv4, &addr)) return Fail(EINVAL);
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
        if (err == EINPROGRESS || err == EINTR) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeout_ < 0 ? 0 : connectTimeout_);
            err = ETIMEDOUT;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (left < 0) break;
                pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
                const int n = ::poll(p, 2, static_cast<int>(left));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    err = errno;
                    break;
                }
                if (n == 0) break;  // time-out
                if (p[1].revents != 0 || aborted_.load()) {
                    err = ECANCELED;
                    break;
                }
                int soerr = 0;
                socklen_t len = sizeof soerr;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
                err = soerr;
                break;
            }
        }
    }
    if (err == 0 && aborted_.load()) err = ECANCELED;
    if (err == 0 && ::fcntl(fd, F_SETFL, flags) < 0) err = errno;
    if (err != 0) {
        Close();
        return Fail(err);
    }
    lastError_.store(0);
    connected_.store(true);
    return true;
}

void CTcpSocket::SetReceiveTimeout(int seconds) {
    if (seconds == receiveTimeout_) return;
    receiveTimeout_ = seconds;
    state_ |= kReceivePending;
}

void CTcpSocket::SetSendTimeout(int seconds) {
    if (seconds == sendTimeout_) return;
    sendTimeout_ = seconds;
    state_ |= kSendPending;
}

bool CTcpSocket::ApplyTimeouts() {
    const int fd = fd_.load();
    auto apply = [&](int option, int seconds) {
        timeval tv{};
        tv.tv_sec = seconds > 0 ? seconds : 0;
        ++timeoutApplications_;
        return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
    };
    if (state_ & kReceivePending) {
        if (!apply(SO_RCVTIMEO, receiveTimeout_)) return Fail(errno);
        state_ &= ~kReceivePending;
    }
    if (state_ & kSendPending) {
        if (!apply(SO_SNDTIMEO, sendTimeout_)) return Fail(errno);
        state_ &= ~kSendPending;
    }
    return true;
}

bool CTcpSocket::Send(const void* bytes, size_t length) {
    if (!connected_.load() || fd_.load() < 0) return Fail(ENOTCONN);
    if (!ApplyTimeouts()) return false;
    const auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = ::send(fd_.load(), p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(n == 0 ? EPIPE : errno);
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

long CTcpSocket::Receive(void* buffer, size_t size) {
    if (!connected_.load() || fd_.load() < 0) {
        Fail(ENOTCONN);
        return -1;
    }
    if (!ApplyTimeouts()) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd_.load(), buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail(errno);
            return -1;
        }
        // The peer closed (or the socket was shut down): nothing more can come on it.
        if (n == 0 && size > 0) connected_.store(false);
        return static_cast<long>(n);
    }
}

bool CTcpSocket::Shutdown() {
    std::lock_guard<std::mutex> hold(fdLock_);
    const int fd = fd_.load();
    if (fd < 0) return Fail(ENOTCONN);
    if (::shutdown(fd, SHUT_RDWR) != 0) return Fail(errno);
    connected_.store(false);
    return true;
}

void CTcpSocket::Abort() {
    aborted_.store(true);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
    }
    std::lock_guard<std::mutex> hold(fdLock_);
    const int fd = fd_.load();
    if (fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0) connected_.store(false);
}

void CTcpSocket::Close() {
    std::lock_guard<std::mutex> hold(fdLock_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
        connected_.store(false);
    }
    state_ &= ~static_cast<uint32_t>(kOpen);
}
