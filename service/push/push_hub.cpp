/*
 * Runs one poll loop on its own thread that serves two listeners: push connections, whose requests
 * are held until a notice for their account arrives or the hold time ends, and a small HTTP
 * endpoint that tells clients where the push port is. Other threads hand notices over through a
 * mutex-guarded queue and wake the loop with an eventfd; the loop alone touches connections. Each
 * pass dispatches notices, reads, accepts, dispatches again, checks timers and writes. A closed
 * connection is just marked dead and stays in the list until the end of the pass, so references to
 * it remain valid.
 */
#include "service/push/push_hub.h"

#include "service/push/push_package.h"
#include "service/push/stats_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace vesk::service::push {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxParamBytes = 4096;     // a request's parameter text
constexpr std::size_t kMaxRequestBody = 65536;   // requests carry no body; a little is tolerated and skipped
constexpr std::size_t kMaxListRequest = 8192;    // the list request line and headers
constexpr std::size_t kMaxOutput = 4u << 20;     // unsent bytes before a client is dropped
constexpr std::size_t kMaxPendingNotices = 256;  // per connection; the oldest go first
constexpr auto kIdleTimeout = std::chrono::hours(1);  // a push connection with no request

enum class Kind { Push, List };

// One accepted socket and its state. Input waits in "in" until a request is complete; replies wait
// in "out" until the socket takes them.
struct Conn {
    int fd = -1;
    Kind kind = Kind::Push;
    std::string peer;
    std::string in;
    std::string out;
    bool closeAfterWrite = false;
    bool dead = false;
    Clock::time_point accepted;
    Clock::time_point lastRequest;
    // When the first bytes of the package now in "in" arrived; the stall limit counts from here.
    Clock::time_point packageStart;
    // push state
    std::string account;
    bool subscribed = false;
    // Until its first request a connection names no account; the notices made meanwhile
    // (from acceptSeq on) are kept for it and handed over when it names one.
    bool fresh = false;
    // Number of the first notice dispatched after the accept, compared with SequencedNotice::seq.
    uint64_t acceptSeq = 0;
    // A request is waiting for its answer; holdUntil has a meaning only while this is set.
    bool holding = false;
    bool keep = true;
    Clock::time_point holdUntil;
    // Message id and JSON text of notices not yet put into a reply.
    std::deque<std::pair<uint64_t, std::string>> pending;
};

struct Notice {
    std::string user;
    std::string json;
};

struct SequencedNotice {
    uint64_t seq = 0;
    Notice notice;
};

// Returns a non-blocking listening socket that the caller must close, or -1 with the reason in
// err. Port 0 lets the kernel choose, and boundPort receives the real number. Host names are not
// looked up.
int OpenListener(const std::string& host, int port, int* boundPort, std::string* err) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        if (err) *err = "bind host \"" + host + "\" is not a dotted IPv4 address";
        return -1;
    }
    // The cast to 16 bits above would turn 65536 into 0, meaning "choose any port", so the range
    // is checked before bind.
    if (port < 0 || port > 65535) {
        if (err) *err = "port " + std::to_string(port) + " is out of range";
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (err) *err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted service bind its port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 128) != 0) {
        // The message reads errno before close, which could change it.
        if (err) *err = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *boundPort = ntohs(addr.sin_port);
    return fd;
}

std::string HttpReply(int status, const char* reason, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: text/plain\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

}  // namespace

// State behind PushHub, grouped by who may touch it. The loop's group belongs to the loop thread
// from its launch in Start until the join in Stop.
struct PushHub::Impl {
    PushHub* owner = nullptr;
    Options options;
    std::string advertised;
    int pushFd = -1;
    int listFd = -1;
    int wakeFd = -1;
    int pushPort = 0;
    int listPort = 0;
    std::thread loop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    StatsStore stats;

    // Shared with callers on other threads.
    mutable std::mutex mu;
    std::vector<Notice> notices;
    // Subscribed connections per account. Entries are erased at zero, so finding a key means that
    // somebody listens.
    std::map<std::string, int> subscribers;
    int freshConnections = 0;  // push connections that have not sent a request yet

    // Owned by the loop thread.
    std::list<Conn> conns;
    uint64_t nextMessageId = 1;
    uint64_t noticeSeq = 0;              // dispatched notices, counted
    std::deque<SequencedNotice> recent;  // kept while a fresh connection may want them
    // The default value lies in the past, so accepting is not paused at the start.
    Clock::time_point acceptPausedUntil;

    // The log callback also runs on the loop thread, so it must cope with calls from there.
    void Log(const std::string& line) {
        if (owner->log) owner->log("[push] " + line);
    }

    // Ends the loop's poll early. Several wakes before the loop reads the eventfd add up to one
    // readable event.
    void Wake() {
        uint64_t one = 1;
        if (wakeFd >= 0) {
            ssize_t n = write(wakeFd, &one, sizeof(one));
            (void)n;
        }
    }

    // Binds the connection to an account, or moves it to another one, keeping the counts in step.
    // The lock spans both the fresh count and the subscriber entry: if it were dropped between
    // them, NotifySpaceChanged could find neither and discard a notice meant for this client.
    void Subscribe(Conn& c, const std::string& account) {
        std::lock_guard<std::mutex> lock(mu);
        if (c.fresh) {
            c.fresh = false;
            --freshConnections;
            // Hands over what was dispatched between the accept and this first request, when the
            // account was still unknown.
            for (const SequencedNotice& n : recent)
                if (n.seq >= c.acceptSeq && n.notice.user == account) AddPending(c, n.notice.json);
        }
        if (c.subscribed) {
            // Clients name their account in each request, so a repeat must not count the
            // connection twice.
            if (c.account == account) return;
            if (--subscribers[c.account] <= 0) subscribers.erase(c.account);
        }
        c.account = account;
        c.subscribed = true;
        ++subscribers[account];
    }

    void Unsubscribe(Conn& c) {
        if (!c.subscribed) return;
        std::lock_guard<std::mutex> lock(mu);
        if (--subscribers[c.account] <= 0) subscribers.erase(c.account);
        c.subscribed = false;
    }

    // Closes the socket and takes the connection out of both counts, but leaves the Conn in the
    // list, since callers are iterating over it. Repeated calls do nothing. It locks mu itself, so
    // it must not be called with mu held. An empty reason means an ordinary end and logs nothing.
    void Kill(Conn& c, const std::string& why) {
        if (c.dead) return;
        if (!why.empty()) Log("closing " + c.peer + ": " + why);
        Unsubscribe(c);
        if (c.fresh) {
            std::lock_guard<std::mutex> lock(mu);
            c.fresh = false;
            --freshConnections;
        }
        close(c.fd);
        c.fd = -1;
        c.dead = true;
    }

    // Accepts until accept4 has no more to give; the listeners are non-blocking, so the last call
    // returns instead of waiting.
    void Accept(int listener, Kind kind) {
        for (;;) {
            sockaddr_in addr{};
            socklen_t len = sizeof(addr);
            int fd =
                accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: stop accepting for a moment instead of spinning on poll.
                    Log(std::string("accept: ") + std::strerror(errno));
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(200);
                }
                return;  // EAGAIN or a transient error; poll tells again
            }
            // Accepting and closing takes the client out of the backlog, where poll would keep
            // reporting it. Connections that died in this pass still count until the sweep.
            if (static_cast<int>(conns.size()) >= options.maxConnections) {
                Log("too many connections; refusing one");
                close(fd);
                continue;
            }
            char text[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
            Conn c;
            c.fd = fd;
            c.kind = kind;
            c.peer = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
            c.accepted = c.lastRequest = Clock::now();
            if (kind == Kind::Push) {
                c.fresh = true;
                // With 7 notices dispatched this becomes 8: notice 7 is older than the connection,
                // notice 8 is kept for it.
                c.acceptSeq = noticeSeq + 1;
                std::lock_guard<std::mutex> lock(mu);
                ++freshConnections;
            }
            int one = 1;
            // Sends small packages at once instead of letting the kernel hold them back to merge
            // them.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            conns.push_back(std::move(c));
        }
    }

    // Ids come from one counter for the whole hub, so the same notice has a different id on each
    // connection but ids rise within one.
    void AddPending(Conn& c, const std::string& json) {
        c.pending.emplace_back(nextMessageId++, json);
        while (c.pending.size() > kMaxPendingNotices) c.pending.pop_front();
    }

    // Only buffers; WriteTo does the sending. It may kill the connection when too much is unsent,
    // so check c.dead before using the socket afterwards.
    void Queue(Conn& c, const std::string& bytes) {
        c.out += bytes;
        if (c.out.size() > kMaxOutput) Kill(c, "client does not read");
    }

    // Puts all pending notices into one reply package and ends the hold; with none pending the
    // package is empty. The next notice then waits for the client's next request.
    void Answer(Conn& c) {
        std::vector<std::pair<uint64_t, std::string>> records(c.pending.begin(), c.pending.end());
        c.pending.clear();
        c.holding = false;
        Queue(c, EncodeReplyPackage(records));
        // A request without keep gets this one answer, and WriteTo closes the connection once it
        // is sent.
        if (!c.keep) c.closeAfterWrite = true;
    }

    // Checks the request, subscribes the connection, then either answers at once or starts a hold.
    // A request that comes while another is held replaces its deadline, and one answer serves
    // both.
    void HandlePushRequest(Conn& c, const std::string& params) {
        PushRequest req;
        std::string err;
        if (!ParsePushRequest(params, &req, &err)) {
            Kill(c, err);
            return;
        }
        // Runs before Subscribe, so a refused account is never given the notices kept for it.
        if (owner->validate && !owner->validate(req.accountId, req.deviceType)) {
            Kill(c, "user \"" + req.accountId + "\" refused");
            return;
        }
        if (!c.subscribed || c.account != req.accountId)
            Log("subscribed " + c.peer + " user " + req.accountId + ":" + req.deviceType);
        // Must precede the pending test below, because a first request may receive kept notices
        // here and should then be answered at once.
        Subscribe(c, req.accountId);
        c.keep = req.keep;
        c.lastRequest = Clock::now();
        // A request for 300 seconds with a maximum of 60 is held for 60. A negative maximum counts
        // as 0, which means an immediate answer.
        int hold = std::min(req.holdSeconds, std::max(options.maxHoldSeconds, 0));
        c.holdUntil = c.lastRequest + std::chrono::seconds(hold);
        c.holding = true;
        if (!c.pending.empty() || hold == 0) Answer(c);
    }

    // Takes complete packages off the front of the input: a header, p bytes of parameters, then l
    // bytes that are skipped. One receive may bring part of a package or several, so it loops and
    // leaves an unfinished rest for the next read.
    void ProcessPushInput(Conn& c) {
        while (!c.dead && c.in.size() >= kPackageHeaderSize) {
            PackageHeader h = DecodePackageHeader(reinterpret_cast<const unsigned char*>(c.in.data()));
            // Checked as soon as the header is there, so a large announced size cannot make the
            // buffer grow while waiting for it.
            if (h.p > kMaxParamBytes || h.l > kMaxRequestBody) {
                Kill(c, "package too large (p " + std::to_string(h.p) + ", l " + std::to_string(h.l) + ")");
                return;
            }
            // With p 40 and l 10 the package is the header plus 50 bytes, of which the first 40
            // become params.
            std::size_t total = kPackageHeaderSize + h.p + h.l;
            if (c.in.size() < total) return;
            std::string params = c.in.substr(kPackageHeaderSize, h.p);
            c.in.erase(0, total);
            // The bytes left belong to the next package, whose stall time starts now and not with
            // the one just removed.
            if (!c.in.empty()) c.packageStart = Clock::now();
            HandlePushRequest(c, params);
        }
    }

    // Waits for the blank line that ends the headers, then judges the request line alone. Each
    // connection gets one answer and is closed after it.
    void ProcessListInput(Conn& c) {
        std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() > kMaxListRequest) {
                Queue(c, HttpReply(431, "Request Header Fields Too Large", ""));
                c.closeAfterWrite = true;
            }
            return;
        }
        std::string line = c.in.substr(0, c.in.find("\r\n"));
        c.in.clear();
        c.closeAfterWrite = true;
        // "GET /list/get?x=1 HTTP/1.1" splits at its first two spaces into method GET and target
        // /list/get?x=1, whose path is /list/get.
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
            Queue(c, HttpReply(400, "Bad Request", ""));
            return;
        }
        std::string method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string path = target.substr(0, target.find('?'));
        if (path != "/list/get") {
            Queue(c, HttpReply(404, "Not Found", ""));
            return;
        }
        // Tested after the path, so a POST to an unknown path gets 404 and not 405.
        if (method != "GET") {
            Queue(c, HttpReply(405, "Method Not Allowed", ""));
            return;
        }
        Log("server list to " + c.peer);
        // One send: the client takes only what arrives together with the header block.
        Queue(c, HttpReply(200, "OK", advertised + ":" + std::to_string(pushPort) + "\n"));
    }

    // Reads until the socket is empty, handing each piece to the parser for its kind of
    // connection.
    void ReadFrom(Conn& c) {
        char buf[16384];
        for (;;) {
            ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
            if (n > 0) {
                // Input was empty, so these bytes begin a new package and start its stall time.
                if (c.in.empty()) c.packageStart = Clock::now();
                if (c.closeAfterWrite) continue;  // answered already; the rest is ignored
                c.in.append(buf, static_cast<std::size_t>(n));
                if (c.kind == Kind::Push)
                    ProcessPushInput(c);
                else
                    ProcessListInput(c);
                // Parsing may have killed the connection, and its descriptor is then closed.
                if (c.dead) return;
                continue;
            }
            if (n == 0) {
                Kill(c, "");
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            Kill(c, std::string("receive: ") + std::strerror(errno));
            return;
        }
    }

    // Sends until the buffer is empty or the socket is full. In the second case the rest stays in
    // c.out, and Run asks poll for POLLOUT to continue.
    void WriteTo(Conn& c) {
        while (!c.out.empty()) {
            ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            Kill(c, std::string("send: ") + std::strerror(errno));
            return;
        }
        if (c.closeAfterWrite) {
            shutdown(c.fd, SHUT_WR);
            Kill(c, "");
        }
    }

    // Moves queued notices to the connections of their accounts, then answers the held requests
    // that now have something to say.
    void DispatchNotices() {
        std::vector<Notice> batch;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Swapping keeps the lock short; callers of NotifySpaceChanged do not wait for the
            // delivery below.
            batch.swap(notices);
        }
        uint64_t oldestFresh = 0;  // the smallest acceptSeq of a fresh connection, 0 = none
        for (const Conn& c : conns)
            if (!c.dead && c.fresh && (oldestFresh == 0 || c.acceptSeq < oldestFresh))
                oldestFresh = c.acceptSeq;
        for (Notice& n : batch) {
            // Counts each notice, delivered or not, since acceptSeq marks a position in this
            // count.
            ++noticeSeq;
            for (Conn& c : conns) {
                if (c.dead || c.kind != Kind::Push || !c.subscribed || c.account != n.user) continue;
                AddPending(c, n.json);
            }
            // The text may be moved here because the loop above has already copied it for each
            // subscriber.
            if (oldestFresh != 0) recent.push_back({noticeSeq, std::move(n)});
        }
        // With fresh connections at acceptSeq 8 and 12, notices up to 7 can go. Without any,
        // everything goes, and past 1024 entries the oldest go regardless.
        while (!recent.empty() && (oldestFresh == 0 || recent.front().seq < oldestFresh ||
                                   recent.size() > 4 * kMaxPendingNotices))
            recent.pop_front();
        // A separate loop after the whole batch, so three notices for one account leave in one
        // package.
        for (Conn& c : conns)
            if (!c.dead && c.holding && !c.pending.empty()) Answer(c);
    }

    void CheckTimers(Clock::time_point now) {
        // At least one second, even if the option is zero or negative.
        const auto stall = std::chrono::seconds(std::max(options.stallTimeoutSeconds, 1));
        for (Conn& c : conns) {
            if (c.dead) continue;
            if (c.kind == Kind::List) {
                // Measured from the accept, so the limit covers the request and the sending of its
                // answer.
                if (now - c.accepted > stall) Kill(c, "list request timed out");
                continue;
            }
            if (!c.in.empty() && now - c.packageStart > stall) {
                Kill(c, "incomplete package");
            } else if (c.holding && now >= c.holdUntil) {
                Answer(c);  // the hold ran out: an empty package
            } else if (!c.holding && c.out.empty() && now - c.lastRequest > kIdleTimeout) {
                // Reached only when no request is held and no output is waiting.
                Kill(c, "idle");
            }
        }
    }

    // Sleeps until the nearest hold deadline, but at most a second, so the stall and idle limits
    // are checked about that often.
    int NextTimeoutMs(Clock::time_point now) const {
        auto next = now + std::chrono::seconds(1);
        for (const Conn& c : conns)
            if (!c.dead && c.holding && c.holdUntil < next) next = c.holdUntil;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        // A deadline already past gives 0; a negative value would make poll wait without limit.
        return static_cast<int>(std::max<int64_t>(ms, 0));
    }

    void Run() {
        std::vector<pollfd> fds;
        std::vector<Conn*> owners;
        while (!stopping.load()) {
            fds.clear();
            owners.clear();
            // The first three slots are fixed, so connection i sits at fds[i + 3].
            fds.push_back({wakeFd, POLLIN, 0});
            const bool accepting = Clock::now() >= acceptPausedUntil;
            // poll ignores negative descriptors, which keeps the listeners silent during a pause
            // without shifting the slots.
            fds.push_back({accepting ? pushFd : -1, POLLIN, 0});
            fds.push_back({accepting ? listFd : -1, POLLIN, 0});
            for (Conn& c : conns) {
                short events = POLLIN;
                // Asked for only with output waiting; an idle socket is nearly always writable,
                // and poll would then return at once each time.
                if (!c.out.empty()) events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                // The pointers hold for the whole pass: list nodes do not move, new ones go to the
                // end, and removal waits until the sweep.
                owners.push_back(&c);
            }
            int rc = poll(fds.data(), fds.size(), NextTimeoutMs(Clock::now()));
            if (rc < 0 && errno != EINTR) {
                Log(std::string("poll: ") + std::strerror(errno));
                break;
            }
            if (stopping.load()) break;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                // Resets the eventfd counter; otherwise poll would report it again at once.
                ssize_t n = read(wakeFd, &count, sizeof(count));
                (void)n;
            }
            // Notices made before the requests read below reach their connections first, so
            // that a request answers with every change made before it was sent.
            DispatchNotices();
            for (std::size_t i = 0; i < owners.size(); ++i) {
                Conn& c = *owners[i];
                short re = fds[i + 3].revents;
                // The first dispatch or an earlier step may have killed this connection since poll
                // returned.
                if (c.dead || re == 0) continue;
                if (re & (POLLIN | POLLHUP | POLLERR)) ReadFrom(c);
                if (!c.dead && (re & POLLOUT)) WriteTo(c);
            }
            if (fds[1].revents & POLLIN) Accept(pushFd, Kind::Push);
            if (fds[2].revents & POLLIN) Accept(listFd, Kind::List);
            // Picks up notices that arrived while requests were being read, so they need not wait
            // for another pass.
            DispatchNotices();
            CheckTimers(Clock::now());
            // Answers made above go out now when the socket takes them.
            for (Conn& c : conns)
                if (!c.dead && !c.out.empty()) WriteTo(c);
            // Dead connections are removed here, after the last use of the owners pointers; the
            // next pass rebuilds them.
            conns.remove_if([](const Conn& c) { return c.dead; });
        }
        for (Conn& c : conns) Kill(c, "");
        conns.clear();
    }

    // Shared by Stop and a failed Start. Descriptors go back to -1, so a second call closes
    // nothing twice. The loop thread must not be running.
    void CloseAll() {
        if (pushFd >= 0) close(pushFd);
        if (listFd >= 0) close(listFd);
        if (wakeFd >= 0) close(wakeFd);
        pushFd = listFd = wakeFd = -1;
        stats.Close();
    }
};

PushHub::PushHub() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

PushHub::~PushHub() {
    // The loop thread has to be joined before impl_ goes, because it works on that object.
    Stop();
}

// Opens the statistics store, both listeners and the eventfd, then launches the loop. A failed
// step skips the later ones and leaves wakeFd at -1, so the one test of wakeFd catches them all
// and CloseAll undoes what was opened.
bool PushHub::Start(const Options& options, std::string* err) {
    Impl& d = *impl_;
    if (d.running) {
        if (err) *err = "already started";
        return false;
    }
    if (options.dataDir.empty()) {
        if (err) *err = "no data folder";
        return false;
    }
    d.options = options;
    d.advertised = !options.advertiseHost.empty()  ? options.advertiseHost
                   : options.bindHost == "0.0.0.0" ? std::string("127.0.0.1")
                                                   : options.bindHost;
    if (!d.stats.Open(options.dataDir + "/pstat.db", err)) return false;
    d.pushFd = OpenListener(options.bindHost, options.pushPort, &d.pushPort, err);
    if (d.pushFd >= 0) d.listFd = OpenListener(options.bindHost, options.listPort, &d.listPort, err);
    if (d.listFd >= 0) {
        d.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (d.wakeFd < 0 && err) *err = std::string("eventfd: ") + std::strerror(errno);
    }
    if (d.wakeFd < 0) {
        d.CloseAll();
        return false;
    }
    // Cleared before the thread starts, so the hub can be started again after a Stop.
    d.stopping = false;
    // Ids start at the wall-clock milliseconds times 1000, so a restarted hub goes on above its
    // earlier ids, provided the clock did not go back and fewer than 1000 ids per millisecond were
    // used on average.
    d.nextMessageId = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()) *
                      1000;
    d.loop = std::thread([&d] { d.Run(); });
    d.running = true;
    d.Log("push port " + std::to_string(d.pushPort) + ", list port " + std::to_string(d.listPort));
    return true;
}

void PushHub::Stop() {
    Impl& d = *impl_;
    if (!d.running) return;
    // Set before the wake; a loop woken first could see the old value and go back to sleep.
    d.stopping = true;
    d.Wake();
    if (d.loop.joinable()) d.loop.join();
    // Follows the join, as the loop polls these descriptors until it ends.
    d.CloseAll();
    {
        std::lock_guard<std::mutex> lock(d.mu);
        d.notices.clear();
        d.subscribers.clear();
        d.freshConnections = 0;
    }
    // Loop-owned, but the thread has ended, so no lock is needed.
    d.recent.clear();
    d.running = false;
}

int PushHub::PushPort() const {
    return impl_->pushPort;
}
int PushHub::ListPort() const {
    return impl_->listPort;
}

// Queues a notice for the loop and returns without waiting for delivery. It may be called from
// threads other than the loop's.
void PushHub::NotifySpaceChanged(const std::string& userId, const std::string& enterpriseId,
                                 int64_t version) {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        // Nobody listens for this account, and no new connection may name it.
        if (!d.running || (!d.subscribers.count(userId) && d.freshConnections == 0)) return;
        d.notices.push_back({userId, ChangeNoticeJson(enterpriseId, version)});
        // Limits the backlog if the loop falls behind: with 100 connections allowed, the oldest
        // notice goes once there are more than 102400.
        if (d.notices.size() > 4 * kMaxPendingNotices * static_cast<std::size_t>(d.options.maxConnections))
            d.notices.erase(d.notices.begin());
    }
    d.Wake();
}

// While this is above zero, NotifySpaceChanged queues notices for accounts without a subscriber
// too.
int PushHub::FreshConnectionCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->freshConnections;
}

int PushHub::ConnectionCount(const std::string& userId) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Uses find so that asking about an unknown account adds no zero entry to the map.
    auto it = impl_->subscribers.find(userId);
    return it == impl_->subscribers.end() ? 0 : it->second;
}

// Works on the calling thread and does not pass through the loop. The store is open only between
// Start and Stop.
bool PushHub::StoreStatsUpload(const std::string& body, std::string* err) {
    return impl_->stats.StoreUpload(body, err);
}

bool PushHub::ReadStats(std::vector<StatsRecord>* out, std::string* err, int limit) const {
    return impl_->stats.Read(out, err, limit);
}

}  // namespace vesk::service::push
