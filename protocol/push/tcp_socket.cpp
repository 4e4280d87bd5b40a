/*
 * Wraps a platform socket with a connected flag, time-outs applied late and an abort for use from
 * another thread. One thread connects, sends and receives; ApplyTimeouts hands over pending
 * time-outs before a transfer, and Fail records an error and clears the flag. Abort relies on
 * three shared things: the aborted_ flag that connects test, the wake descriptor that a connect
 * waits on, and fdLock_, which guards opening and closing. The big-endian converters and SplitAny
 * stand apart from the socket.
 */
#include "protocol/push/tcp_socket.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

// Appends to out without clearing it. With "," as delimiter, "a,,b," yields "a" and "b".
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
    // unsigned char keeps a byte of 0x80 or more from being sign-extended into the higher bits.
    // The bytes 01 02 give 1 * 256 + 2 = 258.
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}
std::string WriteBigEndian(uint64_t value, int size) {
    std::string out(static_cast<size_t>(size), '\0');
    // Fills from the last byte backwards, lowest bits first: 258 in two bytes becomes 01 02.
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}
}  // namespace

uint16_t BytesToUInt16(std::string_view bytes) {
    return bytes.size() == 2 ? static_cast<uint16_t>(ReadBigEndian(bytes)) : 0;
}
uint32_t BytesToUInt32(std::string_view bytes) {
    return bytes.size() == 4 ? static_cast<uint32_t>(ReadBigEndian(bytes)) : 0;
}
uint64_t BytesToUInt64(std::string_view bytes) {
    return bytes.size() == 8 ? ReadBigEndian(bytes) : 0;
}
std::string UInt16ToBytes(uint16_t value) {
    return WriteBigEndian(value, 2);
}
std::string UInt32ToBytes(uint32_t value) {
    return WriteBigEndian(value, 4);
}

CTcpSocket::CTcpSocket() {
    // Non-blocking, so that Abort's write cannot stall. Without this descriptor a connect could
    // not be interrupted, so Open and ConnectAddress refuse to work when it is missing.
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

void CTcpSocket::MarkFreshSocket() {
    state_ |= kOpen;
    // A fresh socket has no time-outs yet: apply the stored ones before its first use.
    if (receiveTimeout_ != 0) state_ |= kReceivePending;
    if (sendTimeout_ != 0) state_ |= kSendPending;
}

bool CTcpSocket::Open() {
    Close();
    if (wakeFd_ < 0) return Fail(EMFILE);
    state_ |= kOwnsLibrary;
    {
        // The lock's scope ends before Close is called below, because Close takes the same mutex
        // and it is not recursive.
        std::lock_guard<std::mutex> hold(fdLock_);
        if (!socket_.Open()) return Fail(socket_.LastError());
    }
    MarkFreshSocket();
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
        // Name resolution is not given the wake descriptor, so an abort during it takes effect
        // here, before the next attempt.
        if (aborted_.load()) return Fail(ECANCELED);
        if (ConnectAddress(a, port)) return true;
    }
    return false;
}

bool CTcpSocket::ConnectAddress(std::string_view ipv4, uint16_t port) {
    if (!vesk::net::ParseIPv4(ipv4, nullptr)) return Fail(EINVAL);
    Close();
    if (wakeFd_ < 0) return Fail(EMFILE);
    if (aborted_.load()) return Fail(ECANCELED);
    state_ |= kOwnsLibrary;
    // Bounds the seconds so that the product fits an int: at most 2147483 * 1000 = 2147483000. A
    // negative setting becomes 0.
    const int timeoutMs = std::clamp(connectTimeout_, 0, INT_MAX / 1000) * 1000;
    bool ok = false;
    int err = 0;
    {
        // Abort writes the wake descriptor before it takes this lock, so a wait in progress
        // ends at once and the lock is never held long once an abort is under way.
        std::lock_guard<std::mutex> hold(fdLock_);
        ok = socket_.ConnectAddress(ipv4, port, timeoutMs, wakeFd_);
        err = socket_.LastError();
    }
    // An abort may arrive just as the connect succeeds; the new connection is then dropped, not
    // handed out.
    if (ok && aborted_.load()) {
        ok = false;
        err = ECANCELED;
    }
    if (!ok) {
        Close();
        // A failure that left no error code is reported as ECONNABORTED, so that LastError does
        // not read as 0 after it.
        return Fail(err != 0 ? err : ECONNABORTED);
    }
    MarkFreshSocket();
    lastError_.store(0);
    connected_.store(true);
    return true;
}

void CTcpSocket::SetReceiveTimeout(int seconds) {
    // Setting the same value again marks nothing as pending, so repeated polls with one time-out
    // cost no extra system call.
    if (seconds == receiveTimeout_) return;
    receiveTimeout_ = seconds;
    state_ |= kReceivePending;
}

void CTcpSocket::SetSendTimeout(int seconds) {
    if (seconds == sendTimeout_) return;
    sendTimeout_ = seconds;
    state_ |= kSendPending;
}

// Applies both kinds of time-out, whichever of Send and Receive comes first. A pending bit is
// cleared after success, so a setting that failed stays pending.
bool CTcpSocket::ApplyTimeouts() {
    auto ms = [](int seconds) { return std::clamp(seconds, 0, INT_MAX / 1000) * 1000; };
    if (state_ & kReceivePending) {
        ++timeoutApplications_;
        if (!socket_.SetReceiveTimeout(ms(receiveTimeout_))) return Fail(socket_.LastError());
        state_ &= ~kReceivePending;
    }
    if (state_ & kSendPending) {
        ++timeoutApplications_;
        if (!socket_.SetSendTimeout(ms(sendTimeout_))) return Fail(socket_.LastError());
        state_ &= ~kSendPending;
    }
    return true;
}

bool CTcpSocket::Send(const void* bytes, size_t length) {
    // The flag is true from construction, before a descriptor exists, so the descriptor is tested
    // as well.
    if (!connected_.load() || !socket_.IsOpen()) return Fail(ENOTCONN);
    if (!ApplyTimeouts()) return false;
    if (!socket_.SendAll(bytes, length)) return Fail(socket_.LastError());
    return true;
}

long CTcpSocket::Receive(void* buffer, size_t size) {
    if (!connected_.load() || !socket_.IsOpen()) {
        Fail(ENOTCONN);
        return -1;
    }
    if (!ApplyTimeouts()) return -1;
    // Runs without fdLock_: Abort needs that lock for the shutdown that ends a blocked receive,
    // and would otherwise wait for the receive itself.
    const long n = socket_.Receive(buffer, size);
    if (n < 0) {
        Fail(socket_.LastError());
        return -1;
    }
    // The peer closed (or the socket was shut down): nothing more can come on it.
    if (n == 0 && size > 0) connected_.store(false);
    return n;
}

bool CTcpSocket::Shutdown() {
    std::lock_guard<std::mutex> hold(fdLock_);
    if (!socket_.IsOpen()) return Fail(ENOTCONN);
    if (!socket_.Shutdown()) return Fail(socket_.LastError());
    connected_.store(false);
    return true;
}

// Shuts the socket down but leaves closing to the thread that uses it, which may still be inside a
// receive. aborted_ is not reset anywhere, so a new connection needs a new object.
void CTcpSocket::Abort() {
    aborted_.store(true);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
    }
    std::lock_guard<std::mutex> hold(fdLock_);
    if (socket_.IsOpen() && socket_.Shutdown()) connected_.store(false);
}

// May be called repeatedly. The time-outs and their pending bits survive for the next socket of
// this object.
void CTcpSocket::Close() {
    std::lock_guard<std::mutex> hold(fdLock_);
    if (socket_.IsOpen()) {
        socket_.Close();
        connected_.store(false);
    }
    state_ &= ~static_cast<uint32_t>(kOpen);
}
