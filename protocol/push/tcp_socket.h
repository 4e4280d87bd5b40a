// CTcpSocket: the plain TCP client of the push channel and of its server list, with the
// byte helpers and the text splitter of the package format. The descriptor, the connect
// with its time-out, sends and receives are those of the platform socket
// (vesk::net::TcpSocket); this class adds the connected flag, the deferred time-outs and
// the abort from another thread.
//
// The connected flag is set at construction and after a successful connect; any failed
// send, failed receive, failed time-out setting, failed connect, a receive that finds the
// connection closed by the peer and a successful shutdown clear it. Receive and send
// time-outs are stored and applied just before the next receive or send, only when they
// changed. Abort() may be called from another thread: it ends a connect in progress and a
// blocked receive at once, and every later connect on the object fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket.h"

// Appends the non-empty pieces of text between any of the delimiter characters, in order.
void SplitAny(std::string_view text, std::string_view delimiters, std::vector<std::string>& out);

// Big-endian integers of the package format; a text of another length than 2, 4 or 8 bytes
// reads as 0.
uint16_t BytesToUInt16(std::string_view bytes);
uint32_t BytesToUInt32(std::string_view bytes);
uint64_t BytesToUInt64(std::string_view bytes);
std::string UInt16ToBytes(uint16_t value);
std::string UInt32ToBytes(uint32_t value);

class CTcpSocket {
public:
    CTcpSocket();
    ~CTcpSocket();  // Close
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // A fresh IPv4 stream socket; a socket left from an earlier attempt is closed first.
    bool Open();
    // Resolves the name for IPv4 and tries its addresses in order, each with the connect
    // time-out. A resolution failure keeps its EAI_* code in ResolveError().
    bool ConnectHost(const std::string& host, uint16_t port);
    // A dotted IPv4 address only (a host name fails before any attempt): non-blocking
    // connect, a wait up to the connect time-out, then back to blocking.
    bool ConnectAddress(std::string_view ipv4, uint16_t port);

    // Seconds; 0 = no limit for receive and send.
    void SetConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    void SetReceiveTimeout(int seconds);
    void SetSendTimeout(int seconds);

    // Sends all bytes; false (connected flag cleared) when any part fails. Fails at once
    // when not connected.
    bool Send(const void* bytes, size_t length);
    // One receive call: bytes received (at most size), 0 when the peer closed, negative on
    // error (a receive time-out is an error); -1 at once when not connected.
    long Receive(void* buffer, size_t size);

    // Shuts both directions down; on success the connected flag is cleared.
    bool Shutdown();
    // From any thread: ends a connect in progress or a blocked receive, and refuses every
    // later connect on this object.
    void Abort();
    void Close();

    bool IsConnected() const { return connected_.load(); }
    // The errno value of the last failing call.
    int LastError() const { return lastError_.load(); }
    int ResolveError() const { return resolveError_; }
    // How often a time-out was handed to the system (for the one-application rule).
    int TimeoutApplications() const { return timeoutApplications_; }

private:
    enum : uint32_t { kOwnsLibrary = 1, kOpen = 2, kReceivePending = 4, kSendPending = 8 };

    bool Fail(int err);
    bool ApplyTimeouts();
    void MarkFreshSocket();

    // Guards opening and closing the descriptor against Abort's shutdown, so that an abort
    // never reaches a descriptor number that was closed and given out again.
    std::mutex fdLock_;
    vesk::net::TcpSocket socket_;
    int wakeFd_ = -1;  // eventfd written by Abort: ends a connect wait at once
    std::atomic<bool> aborted_{false};
    std::atomic<bool> connected_{true};
    std::atomic<int> lastError_{0};
    int resolveError_ = 0;
    int connectTimeout_ = 300;
    int receiveTimeout_ = 0;
    int sendTimeout_ = 0;
    uint32_t state_ = kOwnsLibrary;
    int timeoutApplications_ = 0;
};
