// A tiny TCP server on 127.0.0.1 for the push tests: each accepted connection runs the
// test's script on its own thread. Destruction shuts every connection down (a script
// blocked in a receive returns) and joins the threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pushtest {

// Writes the low n bytes of v, most significant first: BigEndian(258, 2) gives 01 02. Higher bytes
// are dropped, and n must be at most 8 because a shift of 64 or more is undefined.
inline std::string BigEndian(uint64_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

inline std::string Record(uint64_t id, const std::string& content) {
    return BigEndian(id, 8) + BigEndian(content.size(), 4) + content;
}

// The 8-byte header holds v in 2 bytes, the parameter length in 2 and the body length in 4;
// parameters come before the body. RecvPackage splits the same layout: Package("hi") is 00 03 00
// 00 00 00 00 02 and then the two letters.
inline std::string Package(const std::string& body, const std::string& params = {}, uint16_t v = 3) {
    return BigEndian(v, 2) + BigEndian(params.size(), 2) + BigEndian(body.size(), 4) + params + body;
}

// The eid goes in as it is, so it must not need JSON escaping. Notice("acme", 7) gives
// {"t":200,"e":"acme","v":7}.
inline std::string Notice(const std::string& eid, int64_t version, int type = 200) {
    return "{\"t\":" + std::to_string(type) + ",\"e\":\"" + eid + "\",\"v\":" + std::to_string(version) + "}";
}

// Receives exactly n bytes within timeoutMs; false on close, error or time-out.
inline bool RecvExactly(int fd, size_t n, std::string& out, int timeoutMs = 20000) {
    out.clear();
    // One deadline covers the whole read, so a peer that trickles bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        // Asking for no more than is still missing leaves the bytes of a following message in the
        // socket.
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) return false;
        out.append(buf, static_cast<size_t>(got));
    }
    return true;
}

// Reads one request package (header and parameter text); its bytes in *raw.
inline bool RecvPackage(int fd, std::string* raw = nullptr, int timeoutMs = 20000) {
    std::string head, rest;
    if (!RecvExactly(fd, 8, head, timeoutMs)) return false;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
    // signed.
    const size_t p = (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
    const size_t l = (static_cast<size_t>(static_cast<unsigned char>(head[4])) << 24) |
                     (static_cast<size_t>(static_cast<unsigned char>(head[5])) << 16) |
                     (static_cast<size_t>(static_cast<unsigned char>(head[6])) << 8) |
                     static_cast<unsigned char>(head[7]);
    if (!RecvExactly(fd, p + l, rest, timeoutMs)) return false;
    if (raw) *raw = head + rest;
    return true;
}

// Reads up to the end of an HTTP request head.
inline bool RecvHead(int fd, std::string& head, int timeoutMs = 20000) {
    head.clear();
    std::string one;
    // Reading one byte at a time stops exactly after the blank line, so a request body stays in
    // the socket for the script to read.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!RecvExactly(fd, 1, one, timeoutMs)) return false;
        head += one;
    }
    return true;
}

// send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a write
// to a closed connection into a false result instead of a SIGPIPE that would end the test process.
inline bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// True when the peer closes (or resets) within timeoutMs without sending anything more.
inline bool PeerCloses(int fd, int timeoutMs = 20000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A port on 127.0.0.1 where nothing listens.
inline int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// One acceptor thread hands each connection to a worker thread of its own. The server keeps the
// descriptors in fds_ and open until its destructor, so a connection's index is its position there
// and its descriptor number is not given to a later connection.
class ScriptServer {
public:
    // The script gets the connection and its number (from 0); the server closes the
    // connection when the script returns.
    using Script = std::function<void(int fd, int index)>;

    explicit ScriptServer(Script script) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    // The order matters: the acceptor ends first so that no connection is added later, then
    // shutdown wakes blocked scripts, the workers are joined, and only then are the descriptors
    // closed, when no script can use them.
    ~ScriptServer() {
        stop_.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        // The lock is released by now, since a script still running may call Connections and would
        // wait for it for good.
        for (auto& t : workers_) t.join();
        for (int fd : fds_) ::close(fd);
        ::close(listen_);
        ::close(wake_);
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    int Connections() const {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<int>(fds_.size());
    }
    bool WaitConnections(int n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                 [&] { return static_cast<int>(fds_.size()) >= n; });
    }
    bool Stopping() const { return stop_.load(); }

private:
    void AcceptLoop() {
        while (!stop_.load()) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // wake_ is not read here, so once written it stays readable; the stop flag is set
            // before that write, and the loop then ends at its condition.
            if (::poll(p, 2, -1) <= 0 || p[1].revents) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Held until the worker is stored, so the index and the two vectors stay in step for
            // other threads.
            std::lock_guard<std::mutex> hold(lock_);
            const int index = static_cast<int>(fds_.size());
            fds_.push_back(fd);
            workers_.emplace_back([this, fd, index] {
                script_(fd, index);
                ::shutdown(fd, SHUT_RDWR);
            });
            changed_.notify_all();
        }
    }

    // Called from several worker threads at once when connections overlap, so state it captures
    // needs its own locking.
    Script script_;
    int listen_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> fds_;
    std::vector<std::thread> workers_;
};

// A listener whose accept queue is full, so that a further connect hangs unanswered.
class FullListener {
public:
    FullListener() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 0) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // With a backlog of 0 Linux still queues one finished connection; three attempts fill that
        // place and leave the others pending. The sockets are non-blocking so that these do not
        // hold up the constructor.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the handshakes settle
    }
    ~FullListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(listen_);
    }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listen_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace pushtest
