// A tiny HTTP/1.1 server on 127.0.0.1 for the statistics and thumbnail tests: each request
// (head and Content-Length body) is recorded and answered with the raw bytes the test's
// handler gives; the connection is closed after each answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace looptest {

// Plays the server side of HTTP for tests, on one background thread that takes connections one
// after another. The thread polls the listening socket together with an eventfd, reads a head and
// body into a request, passes it to the handler, stores it and only then sends the handler's
// bytes. Test threads look at the stored requests through copies made under the mutex, or sleep on
// the condition variable until enough have come in. Destruction signals the eventfd and joins the
// thread, so a request being served is finished first.
struct Request {
    std::string method, target, head, body;
    // Matches without regard to case by lowering copies of both head and name. The CRLF before the
    // name and the colon after it keep "Length" from matching inside "Content-Length". A missing
    // header gives an empty string, a repeated one its first value.
    std::string Header(const std::string& name) const {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n";
        for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key += ":";
        const size_t at = lower.find(key);
        if (at == std::string::npos) return {};
        size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ') ++from;
        // The value is cut from the original head, not the lowered copy, so its letter case
        // survives.
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

inline std::string Response(int status, const std::string& body, const std::string& reason = "X") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class Server {
public:
    using Handler = std::function<std::string(const Request&)>;

    explicit Server(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, so the kernel picks a free one at bind; getsockname reads
        // it back for Port().
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("loopback listener");
        port_ = ntohs(addr.sin_port);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        // Started last, because Loop() uses both descriptors at once.
        thread_ = std::thread([this] { Loop(); });
    }
    ~Server() {
        // An eventfd takes writes of exactly 8 bytes; a nonzero count makes it readable and ends
        // the endless poll in Loop().
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        // The join must come before the closes, as the thread may still be polling these
        // descriptors.
        thread_.join();
        ::close(fd_);
        ::close(wake_);
    }
    int Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }
    // Counts all requests since the server started, not since the last call. Returns false when
    // the timeout passes first.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
    }

private:
    void Loop() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            // Looked at before the listener, so waiting connections do not delay the shutdown.
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }
    // Appends whatever one recv delivers, up to 16384 bytes. Returns false after 20 seconds of
    // silence, when the peer has closed, or on an error; Serve() then drops the connection
    // unrecorded.
    bool Recv(int c, std::string& into) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        char buf[16384];
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) return false;
        into.append(buf, static_cast<size_t>(got));
        return true;
    }
    void Serve(int c) {
        std::string data;
        size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos)
            if (!Recv(c, data)) return;
        Request r;
        // Keeps the first CRLF of the blank line, so the last header also ends in the CRLF that
        // Header() searches for.
        r.head = data.substr(0, end + 2);
        const size_t sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
        r.method = r.head.substr(0, sp1);
        r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string length = r.Header("Content-Length");
        const size_t want = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
        // The reads for the head may already have brought in part of the body; the loop below
        // fetches the rest.
        r.body = data.substr(end + 4);
        while (r.body.size() < want)
            if (!Recv(c, r.body)) return;
        // Called without mu_ held, so a handler may use Requests(), but this request is not in the
        // list yet.
        const std::string answer = handler_(r);
        {
            // Stored before the answer goes out, so a client that has its answer will find its
            // request in Requests().
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(r);
        }
        cv_.notify_all();
        size_t sent = 0;
        while (sent < answer.size()) {
            // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client
            // that hung up into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
    }

    Handler handler_;
    int fd_ = -1, wake_ = -1, port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
};

}  // namespace looptest
