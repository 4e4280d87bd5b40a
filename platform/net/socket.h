// A small TCP client socket (IPv4): connect with a time-out, one-call send and receive
// with time-outs in milliseconds, and a shutdown that another thread may call to end a
// receive that is blocked. Errors are errno values, kept as the object's last error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::net {

// Parses a dotted IPv4 address ("a.b.c.d", nothing else); false for a host name.
bool ParseIPv4(std::string_view text, uint32_t* networkOrder);

// Resolves a host name (or a dotted address) to its IPv4 addresses, in resolver order,
// as dotted texts. Returns 0 or the getaddrinfo error code (EAI_*).
int ResolveIPv4(const std::string& host, std::vector<std::string>& addresses);

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Creates a fresh IPv4 stream socket; a socket left from an earlier attempt is closed.
    bool Open();

    // Connects to a dotted IPv4 address without any name resolution: non-blocking connect,
    // a wait for writability up to timeoutMs, then back to blocking. A host name fails
    // with EINVAL before any attempt; a time-out fails with ETIMEDOUT. With a cancelFd
    // (not -1) the wait also ends, failing with ECANCELED, once that descriptor is
    // readable: another thread abandons the attempt by writing to it (an eventfd, a pipe).
    bool ConnectAddress(std::string_view ipv4, uint16_t port, int timeoutMs, int cancelFd = -1);

    // Resolves the name for IPv4 and tries each address in order, each with timeoutMs.
    // A resolution failure leaves its EAI_* code in ResolveError() and errno EHOSTUNREACH.
    bool ConnectHost(const std::string& host, uint16_t port, int timeoutMs, int cancelFd = -1);

    // SO_RCVTIMEO / SO_SNDTIMEO; 0 means no limit.
    bool SetReceiveTimeout(int ms);
    bool SetSendTimeout(int ms);

    // One send call (MSG_NOSIGNAL): bytes taken, or -1.
    long Send(const void* data, size_t length);
    // Sends everything, in as many calls as it takes; false on error.
    bool SendAll(const void* data, size_t length);
    // One receive call: bytes received (at most size), 0 when the peer closed or the
    // socket was shut down, -1 on error (a receive time-out gives -1 with EAGAIN).
    long Receive(void* buffer, size_t size);

    // Shuts both directions down. Safe from another thread while Receive blocks: that
    // receive returns at once. The descriptor stays open until Close.
    bool Shutdown();
    void Close();

    bool IsOpen() const { return fd_.load() >= 0; }
    int LastError() const { return lastError_.load(); }
    bool TimedOut() const;  // the last failure was a send/receive/connect time-out
    int ResolveError() const { return resolveError_; }
    int Descriptor() const { return fd_.load(); }

private:
    bool Fail(int err);

    std::atomic<int> fd_{-1};
    std::atomic<int> lastError_{0};
    int resolveError_ = 0;
};

}  // namespace vesk::net
