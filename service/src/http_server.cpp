/*
 * Serves HTTP/1.x over plain TCP or TLS, with one acceptor thread and a detached thread per
 * connection. Bind opens the socket, Start launches AcceptLoop, and an accepted socket goes to
 * Serve, which cuts requests out of Conn's buffer, hands them to the handler and writes the
 * HttpOut back until the connection has to close. mu_ guards open_ and running_, through which
 * Stop wakes the connection threads and waits for them. ParseMultipart stands apart from that loop
 * and splits a form body into named parts.
 */
#include "service/src/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/src/util.h"

namespace vesk::service {

// Names match without regard to case and the first match wins. An absent header and one with an
// empty value both give an empty string, so callers cannot tell them apart.
std::string RawRequest::Header(const std::string& name) const {
    std::string want = ToLowerAscii(name);
    for (const auto& h : headers)
        if (ToLowerAscii(h.first) == want) return h.second;
    return {};
}

// ---------------------------------------------------------------- multipart

static std::string Attribute(const std::string& disposition, const std::string& key) {
    // name="value" (quoted) or name=value, in a Content-Disposition line.
    size_t p = 0;
    // Only the search runs on the lower-case copy; values are cut from the original text and keep
    // their case. The key itself has to be passed in lower case.
    std::string lower = ToLowerAscii(disposition);
    while ((p = lower.find(key + "=", p)) != std::string::npos) {
        // The key must start a word. Looking for "name" in "form-data; filename=..." first hits
        // the tail of "filename=", where the character before is 'e', so the search moves on.
        if (p > 0 && lower[p - 1] != ' ' && lower[p - 1] != ';') {
            p += key.size();
            continue;
        }
        size_t v = p + key.size() + 1;
        if (v < disposition.size() && disposition[v] == '"') {
            size_t e = disposition.find('"', v + 1);
            // A quote that is never closed counts as no value.
            if (e == std::string::npos) return {};
            return disposition.substr(v + 1, e - v - 1);
        }
        size_t e = disposition.find(';', v);
        return Trim(disposition.substr(v, e == std::string::npos ? std::string::npos : e - v));
    }
    return {};
}

// Returns true only once the closing boundary is reached. On false, out may already hold the parts
// read before the error, so a caller should not rely on it then. When two parts share a name, the
// later one replaces the earlier.
bool ParseMultipart(const std::string& body, const std::string& contentType,
                    std::map<std::string, FilePart>* out) {
    std::string boundary = Attribute(contentType, "boundary");
    if (boundary.empty() || boundary.size() > 200) return false;
    const std::string dash = "--" + boundary;
    // Text before the first boundary is skipped.
    size_t p = body.find(dash);
    if (p == std::string::npos) return false;
    while (true) {
        p += dash.size();
        // p stands just behind a boundary here: "--" marks the last one, a line break means
        // another part follows.
        if (body.compare(p, 2, "--") == 0) return true;  // closing boundary
        if (body.compare(p, 2, "\r\n") != 0) return false;
        p += 2;
        size_t headEnd = body.find("\r\n\r\n", p);
        if (headEnd == std::string::npos) return false;
        std::string name, filename;
        bool haveFile = false;
        for (const auto& line : Split(body.substr(p, headEnd - p), '\n')) {
            std::string l = Trim(line);
            if (ToLowerAscii(l).rfind("content-disposition:", 0) == 0) {
                name = Attribute(l, "name");
                filename = Attribute(l, "filename");
                // The presence of the attribute decides, not its value: filename="" still marks a
                // file, while a plain field keeps an empty filename.
                haveFile = ToLowerAscii(l).find("filename=") != std::string::npos;
            }
        }
        size_t dataStart = headEnd + 4;
        // The line break before a boundary belongs to the boundary, so it is searched for together
        // with it and stays out of the part's content. Line breaks inside the content are kept.
        size_t next = body.find("\r\n" + dash, dataStart);
        if (next == std::string::npos) return false;
        if (!name.empty()) {
            FilePart part{body.substr(dataStart, next - dataStart), filename};
            if (haveFile && part.filename.empty())
                part.filename.assign(1, ' ');  // a file part without a name is still a file
            (*out)[name] = std::move(part);
        }
        // Skips that line break so that p is on the dashes, where the top of the loop expects it.
        p = next + 2;
    }
}

// ---------------------------------------------------------------- connection

struct HttpServer::Conn {
    // Borrowed: Serve frees the SSL object and closes the socket, Conn does neither.
    int fd = -1;
    SSL* ssl = nullptr;
    std::string in;  // bytes read and not used yet

    // Reads more bytes into `in`; false on close, error or time-out.
    bool Fill() {
        char buf[65536];
        if (ssl) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return false;
            in.append(buf, (size_t)n);
            return true;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // An interrupted read reports success without adding bytes. Callers therefore loop on what
        // the buffer holds and must not assume that it grew.
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        in.append(buf, (size_t)n);
        return true;
    }
    bool Write(const char* p, size_t n) {
        while (n > 0) {
            if (ssl) {
                // SSL_write takes an int length, so large bodies go out in pieces of at most 1
                // MiB.
                int w = SSL_write(ssl, p, (int)std::min<size_t>(n, 1 << 20));
                if (w <= 0) return false;
                p += w;
                n -= (size_t)w;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise
                // SIGPIPE would by default end the process.
                ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                p += w;
                n -= (size_t)w;
            }
        }
        return true;
    }
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
};

// Codes not listed get the phrase "Status", so whatever number a handler sets still gives a
// complete status line.
static const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 514:
            return "Error";
        default:
            return "Status";
    }
}

// Builds the status line and headers up to and including the empty line. The length is passed by
// the caller and the body is not added here.
static std::string Head(const HttpOut& out, size_t length, bool keep) {
    std::string h = "HTTP/1.1 " + std::to_string(out.status) + " " + Reason(out.status) + "\r\n";
    bool haveDate = false;
    for (const auto& kv : out.headers) {
        std::string k = kv.first, v = kv.second;
        // A line break inside a header would start a new header line or end the head early, so
        // "a\r\nb" becomes "a", two spaces, "b".
        for (std::string* s : {&k, &v})
            for (char& c : *s)
                if (c == '\r' || c == '\n') c = ' ';
        // A handler may set its own Date; the current time is added only when it has not.
        if (ToLowerAscii(k) == "date") haveDate = true;
        h += k + ": " + v + "\r\n";
    }
    if (!haveDate) h += "Date: " + HttpDate(NowSeconds()) + "\r\n";
    if (!out.contentType.empty()) h += "Content-Type: " + out.contentType + "\r\n";
    h += "Content-Length: " + std::to_string(length) + "\r\n";
    h += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    h += "\r\n";
    return h;
}

HttpServer::HttpServer(Handler handler, std::function<bool(int64_t)> sleeper)
    : handler_(std::move(handler)), sleeper_(std::move(sleeper)) {}

// Connection threads use this object, so it must not go away before Stop has seen them all finish.
HttpServer::~HttpServer() {
    Stop();
}

// Called by the owner before Start and again by AcceptLoop when it reopens the port. A null ctx
// means plain HTTP. On failure err is filled and listenFd_ is -1.
bool HttpServer::Bind(const std::string& host, int port, SSL_CTX* ctx, std::string* err) {
    ctx_ = ctx;
    host_ = host;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        *err = "socket failed";
        return false;
    }
    int one = 1;
    // Lets the same port be bound again while old connections on it are still in TIME_WAIT, which
    // matters when AcceptLoop reopens it.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || bind(listenFd_, (sockaddr*)&a, sizeof a) != 0 ||
        listen(listenFd_, 128) != 0) {
        *err = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(errno);
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof a;
    // With port 0 the system picks the port. Reading it back into port_ gives the real number, and
    // a later reopening uses that same port.
    getsockname(listenFd_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    return true;
}

void HttpServer::Start() {
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Runs once; a second call returns at once, even if the first is still waiting. The wait has no
// time limit, so a handler or sleeper that does not return holds it up.
void HttpServer::Stop() {
    if (stopping_.exchange(true)) return;
    // The acceptor ends first: after that no connection can be added to open_, and no other thread
    // touches listenFd_.
    if (acceptor_.joinable()) acceptor_.join();
    std::unique_lock<std::mutex> l(mu_);
    // Shutting a socket down wakes a thread blocked in a read or write on it. The descriptor stays
    // open, since its own thread closes it.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    // Waiting releases mu_, which the connection threads need to sign off.
    cv_.wait(l, [this] { return running_ == 0; });
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

// Wakes at least every 100 ms to look at stopping_ and refusing_. While refusing_ returns true the
// listening socket is closed, so new clients are turned away by the system.
void HttpServer::AcceptLoop() {
    while (!stopping_) {
        if (refusing_) {
            const bool refuse = refusing_();
            if (refuse && listenFd_ >= 0) {
                close(listenFd_);
                listenFd_ = -1;
                // The connections kept open end too: an outage reaches every client at once.
                std::lock_guard<std::mutex> l(mu_);
                for (int fd : open_) shutdown(fd, SHUT_RDWR);
            } else if (!refuse && listenFd_ < 0) {
                std::string err;
                // A failed Bind leaves listenFd_ at -1, so the next turn tries again.
                if (!Bind(host_, port_, ctx_, &err))
                    fprintf(stderr, "vesk-service: listening again: %s\n", err.c_str());
            }
        }
        // poll ignores a negative descriptor, so with the listener closed this is just a 100 ms
        // pause.
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(listenFd_, (sockaddr*)&peer, &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        {
            std::lock_guard<std::mutex> l(mu_);
            // At the connection limit a new socket is closed without an answer.
            if (running_ >= kMaxConnections || stopping_) {
                close(fd);
                continue;
            }
            // Counted before its thread starts, so Stop also waits for a thread that has not run
            // yet.
            ++running_;
            open_.insert(fd);
        }
        std::thread([this, fd, who = std::string(ip)] { Serve(fd, who); }).detach();
    }
}

// Owns fd and closes it at the end. Leaving the request loop always leads to the cleanup below it,
// so error paths use break and not return.
void HttpServer::Serve(int fd, std::string peer) {
    // Set before the first read, so the limit also covers the peek and the TLS handshake. A read
    // that times out makes Fill return false.
    timeval tv{kIdleSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Conn c;
    c.fd = fd;
    bool ok = true;
    // The TLS port also answers a plain request for the speed probe: the client's probe URLs
    // are "http://" + an API address, and here the API address is this port. Nothing else
    // is served in the clear on it.
    bool plainOnTls = false;
    if (ctx_) {
        unsigned char first = 0;
        ssize_t n;
        // MSG_PEEK leaves the byte in the socket for whoever reads next. A TLS handshake starts
        // with byte 0x16, an HTTP method with a capital letter, so one byte tells them apart.
        do n = recv(fd, &first, 1, MSG_PEEK);
        while (n < 0 && errno == EINTR);
        plainOnTls = n == 1 && first >= 'A' && first <= 'Z';
        if (!plainOnTls) {
            c.ssl = SSL_new(ctx_);
            ok = n == 1 && c.ssl && SSL_set_fd(c.ssl, fd) == 1 && SSL_accept(c.ssl) == 1;
        }
    }
    while (ok && !stopping_) {
        // The request head.
        size_t headEnd;
        // The second test catches a head that is complete but too long: the buffer is then over
        // the limit as well, so the 431 below follows directly.
        while ((headEnd = c.in.find("\r\n\r\n")) == std::string::npos || headEnd > kMaxHead) {
            if (c.in.size() > kMaxHead) {
                HttpOut e;
                e.status = 431;
                e.contentType = "text/plain";
                c.Write(Head(e, 0, false));
                ok = false;
                break;
            }
            if (!c.Fill()) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        std::string head = c.in.substr(0, headEnd);
        // Bytes behind the head stay in the buffer; they are the body or already the next request
        // on this connection.
        c.in.erase(0, headEnd + 4);
        RawRequest req;
        req.remoteAddr = peer;
        req.https = c.ssl != nullptr;
        auto lines = Split(head, '\n');
        std::vector<std::string> first =
            lines.empty() ? std::vector<std::string>() : Split(Trim(lines[0]), ' ');
        bool bad = first.size() != 3;
        if (!bad) {
            req.method = first[0];
            req.target = first[1];
            req.version = first[2];
            // Without a '?' find gives npos, and the path is the whole target.
            req.path = req.target.substr(0, req.target.find('?'));
            for (size_t i = 1; i < lines.size(); ++i) {
                std::string l = lines[i];
                if (!l.empty() && l.back() == '\r') l.pop_back();
                size_t colon = l.find(':');
                if (colon == std::string::npos || colon == 0) {
                    bad = true;
                    break;
                }
                req.headers.emplace_back(Trim(l.substr(0, colon)), Trim(l.substr(colon + 1)));
            }
        }
        // HTTP/1.1 stays open unless the client says close, HTTP/1.0 closes unless it says
        // keep-alive, and other versions close.
        bool keep = !bad && req.version == "HTTP/1.1" && ToLowerAscii(req.Header("Connection")) != "close";
        if (!bad && req.version == "HTTP/1.0") keep = ToLowerAscii(req.Header("Connection")) == "keep-alive";
        // Always announces a close, so callers leave the loop after it.
        auto fail = [&](int status) {
            HttpOut e;
            e.status = status;
            e.contentType = "text/plain";
            e.body = std::to_string(status) + " " + Reason(status) + "\n";
            c.Write(Head(e, e.body.size(), false) + e.body);
        };
        if (!bad && plainOnTls && !(req.method == "GET" && req.path == kPlainPathOnTls)) bad = true;
        if (bad) {
            fail(400);
            break;
        }
        // The body: a length, or chunks.
        std::string te = ToLowerAscii(req.Header("Transfer-Encoding"));
        std::string cl = req.Header("Content-Length");
        int64_t length = 0;
        if (!cl.empty() && (!ParseInt64(cl, &length) || length < 0)) {
            fail(400);
            break;
        }
        // Such a client waits for this line before it sends the body. A length over the limit gets
        // no go-ahead and is answered with 413 below.
        if (ToLowerAscii(req.Header("Expect")) == "100-continue" && (size_t)length <= kMaxBody)
            c.Write(std::string("HTTP/1.1 100 Continue\r\n\r\n"));
        if (te.find("chunked") != std::string::npos) {
            bool done = false, broken = false;
            while (!done && !broken) {
                size_t eol;
                while ((eol = c.in.find("\r\n")) == std::string::npos)
                    if (c.in.size() > 1024 || !c.Fill()) {
                        broken = true;
                        break;
                    }
                if (broken) break;
                // The size is hexadecimal and may carry an extension after ';': "1a;x=1" is cut to
                // "1a", which is 26 bytes.
                std::string sizeText = c.in.substr(0, c.in.find_first_of(";\r"));
                char* end = nullptr;
                unsigned long long n = strtoull(sizeText.c_str(), &end, 16);
                if (sizeText.empty() || *end != '\0' || req.body.size() + n > kMaxBody) {
                    broken = true;
                    break;
                }
                c.in.erase(0, eol + 2);
                // The 2 is the line break after the data. For "5\r\nhello\r\n" the size line is
                // gone, 7 bytes are awaited, 5 go to the body and all 7 leave the buffer.
                while (c.in.size() < n + 2)
                    if (!c.Fill()) {
                        broken = true;
                        break;
                    }
                if (broken) break;
                if (n == 0) {
                    // Trailers end with an empty line.
                    while (c.in.find("\r\n") == std::string::npos)
                        if (!c.Fill()) break;
                    size_t t = c.in.find("\r\n\r\n");
                    if (c.in.compare(0, 2, "\r\n") == 0)
                        c.in.erase(0, 2);
                    else if (t != std::string::npos)
                        c.in.erase(0, t + 4);
                    done = true;
                } else {
                    req.body.append(c.in, 0, (size_t)n);
                    c.in.erase(0, (size_t)n + 2);
                }
            }
            if (broken) {
                fail(req.body.size() > kMaxBody ? 413 : 400);
                break;
            }
        } else if (length > 0) {
            if ((size_t)length > kMaxBody) {
                // Answer first, then take in what the client still sends so that it reads the answer.
                fail(413);
                int64_t left = length - (int64_t)c.in.size();
                c.in.clear();
                // Only a rest below 64 MiB is read and thrown away; with more left the connection
                // closes directly.
                while (left > 0 && left < (int64_t)64 << 20 && c.Fill()) {
                    left -= (int64_t)c.in.size();
                    c.in.clear();
                }
                break;
            }
            c.in.reserve((size_t)length);
            while (c.in.size() < (size_t)length)
                if (!c.Fill()) {
                    ok = false;
                    break;
                }
            if (!ok) break;
            // More bytes than the length mean the next request has already arrived; those must
            // stay in the buffer.
            if (c.in.size() == (size_t)length) {
                req.body.swap(c.in);  // the whole rest is the body: no copy
                c.in.clear();
            } else {
                req.body = c.in.substr(0, (size_t)length);
                c.in.erase(0, (size_t)length);
            }
        }

        HttpOut out;
        try {
            out = handler_(req);
        } catch (...) {
            // A handler that throws (it should not) answers 500 without details; the server goes on.
            out = HttpOut();
            out.status = 500;
            out.contentType = "text/plain";
            out.body = "internal error\n";
        }
        if (out.noAnswer) {
            // Nothing at all for the hold time, then the connection closes.
            sleeper_(out.holdMs);
            break;
        }
        if (out.dropAfter >= 0) {
            size_t cut = (size_t)std::min<int64_t>(out.dropAfter, (int64_t)out.body.size());
            // The head announces the full length although only cut bytes follow, so the client
            // sees a body that breaks off.
            c.Write(Head(out, out.body.size(), true));
            c.Write(out.body.data(), cut);
            break;
        }
        // A big body goes out by itself after the head instead of being copied behind it.
        const std::string answerHead = Head(out, out.body.size(), keep);
        const bool sent = out.body.size() > 65536 ? c.Write(answerHead) && c.Write(out.body)
                                                  : c.Write(answerHead + out.body);
        if (!sent || !keep) break;
    }
    if (c.ssl) {
        // No TLS close notice is sent when ok is false, as after a failed handshake or a read that
        // ended early.
        if (ok) SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    c.in.clear();
    // The last touch of this object: Stop() may return as soon as the lock is released.
    std::lock_guard<std::mutex> l(mu_);
    // Erased before the close and under the lock: the system may reuse the number at once, and
    // Stop would otherwise shut down a foreign socket.
    open_.erase(fd);
    close(fd);
    --running_;
    cv_.notify_all();
}

}  // namespace vesk::service
