#include "platform/ipc/pipe.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <vector>

#include "platform/ipc/runtime_dir.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/threads/wait_internal.h"

namespace {

// One-byte messages of the connection handshake. The client says what it wants, the
// acceptor answers; a refused peer gets no answer (the connection just closes).
constexpr char kHelloConnect = 'C';
constexpr char kHelloProbe = 'W';
constexpr char kAnswerYes = 'Y';
constexpr char kAnswerBusy = 'B';
constexpr char kAnswerGone = 'N';    // the last instance closed: nobody serves the name
constexpr int kHelloWaitMs = 500;    // acceptor: how long a new peer may take to say hello
constexpr int kAnswerWaitMs = 1000;  // client: how long the acceptor may take to answer
constexpr DWORD kDefaultWaitMs = 50;
// client: how long after a wait said "free" the next connect counts on the kept instance
// (a little less than the acceptor keeps it)
constexpr int kKeptForUsMs = 200;

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll: -1 without a deadline, 0 when passed.
int MsLeft(bool limited, SteadyClock::time_point deadline) {
    if (!limited) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for events on fd; 1 ready, 0 time-out, -1 error (errno).
int PollFd(int fd, short events, int ms, short* revents = nullptr) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (revents) *revents = p.revents;
        return n;
    }
}

bool PeerUid(int fd, uid_t* uid, pid_t* pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (uid) *uid = cred.uid;
    if (pid) *pid = cred.pid;
    return true;
}

bool SendByte(int fd, char c) {
    return ::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

// Receives a one-byte message within ms; the byte, 0 on time-out, -1 on close/error.
int RecvByte(int fd, int ms) {
    if (PollFd(fd, POLLIN, ms) <= 0) return 0;
    char buf[8];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 1) return static_cast<unsigned char>(buf[0]);
    if (n < 0 && errno == ECONNRESET)
        errno = ECONNRESET;
    else
        errno = n == 0 ? EPIPE : (n < 0 ? errno : EPROTO);
    return -1;
}

// A connected socket; closed when the last user lets go, so that a read in one thread
// never sees its descriptor reused after a disconnect in another.
struct Connection {
    explicit Connection(int f) : fd(f) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    const int fd;
};
using ConnPtr = std::shared_ptr<Connection>;

// Ends a connection taken from its pipe object. While another thread still reads or waits
// on it, a shutdown wakes that thread (and tells the peer); otherwise letting go of the
// last reference closes the socket, which tells the peer as well.
void HangUp(ConnPtr c) {
    if (c && c.use_count() > 1) ::shutdown(c->fd, SHUT_RDWR);
}

class PipeObject : public WaitableObject {
public:
    explicit PipeObject(DWORD readMode) : readMode_(readMode) {}

    ConnPtr Conn() {
        std::lock_guard<std::mutex> g(m_);
        return conn_;
    }
    // Sets the connection; the client is told (kAnswerYes) by SendAnswer, which the thread
    // that connected it calls once it has let go of the wait lock (a send wakes the client,
    // which is not to be paid for under that lock), or by our first write, whichever comes
    // first, so that the answer always comes before any write of ours.
    void PublishConn(const ConnPtr& c) {
        std::lock_guard<std::mutex> g(m_);
        conn_ = c;
        answerDue_ = true;
        pending_.clear();
        pendingOff_ = 0;
    }
    void SendAnswer() {
        std::lock_guard<std::mutex> g(m_);
        SendAnswerLocked();
    }
    ConnPtr TakeConn() {
        std::lock_guard<std::mutex> g(m_);
        ConnPtr c = std::move(conn_);
        conn_.reset();
        answerDue_ = false;  // the client sees the connection close unanswered
        pending_.clear();
        pendingOff_ = 0;
        return c;
    }

    // Error code when there is no connection to use.
    virtual DWORD NotConnectedError() const { return ERROR_BROKEN_PIPE; }
    virtual bool IsServer() const = 0;

    bool Closed() const { return closed_.load(); }

    // replyDue: the message is an answer to one just sent, so it is waited for before the
    // first look (which would find nothing).
    BOOL Read(void* buffer, DWORD size, DWORD* read, DWORD timeoutMs, bool replyDue = false);
    BOOL Write(const void* data, DWORD size, DWORD* written, DWORD timeoutMs);

    std::mutex m_;  // connection, pending bytes, read mode
    DWORD readMode_;

protected:
    // Under m_. A client that is gone meanwhile reads as one that hung up right after.
    void SendAnswerLocked() {
        if (!answerDue_) return;
        answerDue_ = false;
        if (conn_) SendByte(conn_->fd, kAnswerYes);
    }

    std::atomic<bool> closed_{false};
    ConnPtr conn_;
    bool answerDue_ = false;     // the client has not been told yet that it is connected
    std::vector<char> pending_;  // the rest of a message longer than the last read
    size_t pendingOff_ = 0;
    std::mutex readM_;  // one reader at a time, so a message is never split between two
};

BOOL PipeObject::Read(void* buffer, DWORD size, DWORD* read, DWORD timeoutMs, bool replyDue) {
    if (read) *read = 0;
    std::lock_guard<std::mutex> reading(readM_);
    ConnPtr conn;
    {
        std::lock_guard<std::mutex> g(m_);
        if (pendingOff_ < pending_.size()) {
            const size_t left = pending_.size() - pendingOff_;
            const size_t n = std::min<size_t>(left, size);
            if (n) std::memcpy(buffer, pending_.data() + pendingOff_, n);
            pendingOff_ += n;
            if (read) *read = static_cast<DWORD>(n);
            if (pendingOff_ >= pending_.size()) {
                pending_.clear();
                pendingOff_ = 0;
                return TRUE;
            }
            if (readMode_ == PIPE_READMODE_MESSAGE) {
                SetLastError(ERROR_MORE_DATA);
                return FALSE;
            }
            return TRUE;
        }
        conn = conn_;
    }
    if (closed_.load()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    if (!conn) {
        SetLastError(NotConnectedError());
        return FALSE;
    }
    const bool limited = timeoutMs != INFINITE;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    // A message that is there already is taken without a wait first.
    for (bool waited = replyDue;; waited = true) {
        if (waited) {
            const int ready = PollFd(conn->fd, POLLIN, MsLeft(limited, deadline));
            if (closed_.load()) {
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            if (ready == 0) {
                SetLastError(WAIT_TIMEOUT_ERROR);
                return FALSE;
            }
            if (ready < 0) {
                SetLastErrorFromErrno(errno);
                return FALSE;
            }
        }
        // The length of the next message, without taking it.
        const ssize_t len = ::recv(conn->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (len < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            SetLastError(errno == ECONNRESET || errno == EPIPE ? ERROR_BROKEN_PIPE
                                                               : WinErrorFromErrno(errno));
            return FALSE;
        }
        // End of the connection (empty messages are never sent). Only after a wait: a look
        // without one may find the queue empty and then the peer's end, although the peer
        // sent its message before it went.
        if (len == 0 && !waited) continue;
        if (len == 0) {
            SetLastError(closed_.load() ? ERROR_OPERATION_ABORTED : ERROR_BROKEN_PIPE);
            return FALSE;
        }
        if (static_cast<size_t>(len) <= size) {
            const ssize_t n = ::recv(conn->fd, buffer, size, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                SetLastErrorFromErrno(errno);
                return FALSE;
            }
            if (read) *read = static_cast<DWORD>(n);
            return TRUE;
        }
        std::vector<char> whole(static_cast<size_t>(len));
        const ssize_t n = ::recv(conn->fd, whole.data(), whole.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        whole.resize(static_cast<size_t>(n));
        const size_t first = std::min<size_t>(whole.size(), size);
        if (first) std::memcpy(buffer, whole.data(), first);
        if (read) *read = static_cast<DWORD>(first);
        std::lock_guard<std::mutex> g(m_);
        if (conn_ != conn) {  // disconnected meanwhile: the rest belongs to nobody
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        pending_ = std::move(whole);
        pendingOff_ = first;
        if (pendingOff_ >= pending_.size()) {
            pending_.clear();
            pendingOff_ = 0;
            return TRUE;
        }
        if (readMode_ == PIPE_READMODE_MESSAGE) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        return TRUE;
    }
}

BOOL PipeObject::Write(const void* data, DWORD size, DWORD* written, DWORD timeoutMs) {
    if (written) *written = 0;
    if (closed_.load()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    ConnPtr conn;
    {
        std::lock_guard<std::mutex> g(m_);
        SendAnswerLocked();  // the client hears it is connected before it hears from us
        conn = conn_;
    }
    if (!conn) {
        SetLastError(IsServer() ? NotConnectedError() : ERROR_NO_DATA);
        return FALSE;
    }
    if (size == 0) return TRUE;
    const bool limited = timeoutMs != INFINITE;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        const ssize_t n = ::send(conn->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            if (written) *written = static_cast<DWORD>(n);
            return TRUE;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int e = errno;
            SetLastError(closed_.load()                                     ? ERROR_OPERATION_ABORTED
                         : (e == EPIPE || e == ECONNRESET || e == ENOTCONN) ? ERROR_NO_DATA
                         : e == EMSGSIZE                                    ? ERROR_INVALID_PARAMETER
                                                                            : WinErrorFromErrno(e));
            return FALSE;
        }
        // The socket buffer is full: wait until it drains (or the time is up).
        const int ms = MsLeft(limited, deadline);
        if (ms == 0) {
            SetLastError(WAIT_TIMEOUT_ERROR);
            return FALSE;
        }
        short rev = 0;
        const int ready = PollFd(conn->fd, POLLOUT, ms < 0 ? 100 : std::min(ms, 100), &rev);
        if (closed_.load()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        if (ready > 0 && (rev & (POLLHUP | POLLERR))) {
            SetLastError(ERROR_NO_DATA);
            return FALSE;
        }
    }
}

struct Endpoint;

enum class InstanceState { Listening, Connected, Disconnected, Closed };

class PipeInstance : public PipeObject {
public:
    PipeInstance(std::shared_ptr<Endpoint> ep, DWORD readMode) : PipeObject(readMode), ep_(std::move(ep)) {}
    // Tells the thread that takes connections for this instance in ConnectNamedPipe (it
    // waits in epoll) that the instance is connected or closed; under the wait lock. That
    // thread itself needs no telling.
    void Nudge() const {
        if (nudgeFd_ < 0 || nudgeOwner_ == std::this_thread::get_id()) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(nudgeFd_, &one, sizeof one);
    }
    bool IsSignaled() const override {
        return state_ == InstanceState::Connected || state_ == InstanceState::Closed;
    }
    bool IsServer() const override { return true; }
    DWORD NotConnectedError() const override {
        auto lock = WaitLock();
        return state_ == InstanceState::Connected ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED;
    }
    void OnClose() override;

    // Listening and not kept for a waiter other than token (a lapsed keep counts as free).
    bool FreeFor(uint64_t token, SteadyClock::time_point now) const {
        return state_ == InstanceState::Listening &&
               (keptFor_ == 0 || keptFor_ == token || keptUntil_ <= now);
    }
    // Connected, but the client has already hung up: the server is about to let it go.
    bool ClientGone() {
        ConnPtr c = Conn();
        short rev = 0;
        return c && PollFd(c->fd, POLLRDHUP, 0, &rev) > 0 && (rev & (POLLRDHUP | POLLHUP | POLLERR));
    }

    std::shared_ptr<Endpoint> ep_;
    // Under the wait lock.
    int nudgeFd_ = -1;  // of the thread taking connections for it, while it does
    std::thread::id nudgeOwner_;
    InstanceState state_ = InstanceState::Listening;
    int connectWaiters_ = 0;  // threads in ConnectNamedPipe or WaitForPipeInstances
    uint64_t keptFor_ = 0;    // a waiter that was told this instance is free may have it first
    SteadyClock::time_point keptUntil_{};
    // The thread that took connections for it last (its wait set), so that new clients are
    // spread over the threads by how many clients each one has.
    const void* owner_ = nullptr;
    SteadyClock::time_point connectedAt_{};  // when the current client was connected
};

class PipeClient : public PipeObject {
public:
    explicit PipeClient(ConnPtr c) : PipeObject(PIPE_READMODE_BYTE) { conn_ = std::move(c); }
    bool IsSignaled() const override { return false; }
    bool IsServer() const override { return false; }
    void OnClose() override {
        closed_.store(true);
        HangUp(TakeConn());  // wakes a blocked read
    }
};

// A connection taken from the listening socket, with its hello once that has come.
struct Accepted {
    ConnPtr conn;
    char hello[16];
    ssize_t len = -1;  // bytes of the hello; 0: the peer hung up; -1: nothing yet

    // Takes the hello when it is there (without waiting).
    void ReadHello() {
        len = ::recv(conn->fd, hello, sizeof hello, MSG_DONTWAIT);
        if (len < 0 && errno != EAGAIN && errno != EINTR) len = 0;  // broken: as if it hung up
    }
};

// Takes one pending connection from the listening socket, and its hello when that came with
// it (the usual case: no round through poll then); false when none is left. A peer of
// another uid is closed without a word.
bool AcceptPeer(int listenFd, Accepted* out) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return false;
        uid_t uid = 0;
        if (!PeerUid(fd, &uid, nullptr) || uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        out->conn = std::make_shared<Connection>(fd);
        out->ReadHello();
        return true;
    }
}

// A peer the acceptor has not answered yet.
struct Waiter {
    ConnPtr conn;
    bool probe = false;  // only asks whether an instance is free
    uint64_t token = 0;  // the waiter's own number (0: none)
    SteadyClock::time_point deadline;
};

// Everything this process serves under one socket path.
//
// An instance whose client has hung up, one that is disconnected, and one closed a moment
// ago (a server thread replaces it with a new one) are passing between two clients, not
// taken. A client that finds no instance listening while some are passing waits for the
// next one to listen, for up to kPassingWaitMs; only when every instance is taken by a
// connected client does it hear "busy" at once. A waiter told that an instance is free
// has it kept for kKeepMs so that its next connect does not lose it to a newcomer.
struct Endpoint {
    static constexpr int kPassingWaitMs = 500;
    static constexpr int kKeepMs = 250;

    std::string path;
    ConnPtr listener;   // the listening socket; a server thread taking connections holds it too
    int listenFd = -1;  // listener's descriptor, for the acceptor
    int acceptEp = -1;  // the acceptor's watch on the listening socket (an epoll set)
    int lockFd = -1;
    int wakeFd = -1;
    DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
    std::thread acceptor;
    // Under the wait lock.
    std::vector<PipeInstance*> instances;
    std::deque<Waiter> waiters;                    // in the order they came
    std::vector<ConnPtr> handed;                   // accepted by a server thread before their hello came
    int inPlace = 0;                               // server threads taking connections themselves
    bool acceptorWatches = true;                   // the acceptor is woken by new connections
    std::deque<SteadyClock::time_point> closedAt;  // instances closed and not replaced yet

    ~Endpoint() {
        if (acceptor.joinable()) acceptor.detach();
    }
    void Serve(std::shared_ptr<Endpoint> self);
    void Kick() const {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFd, &one, sizeof one);
    }
    // The listening socket closes when the last server thread that took it lets go.
    void CloseFds() {
        if (listenFd >= 0) ::unlink(path.c_str());
        listener.reset();
        if (acceptEp >= 0) ::close(acceptEp);
        if (wakeFd >= 0) ::close(wakeFd);
        if (lockFd >= 0) ::close(lockFd);  // the lock file stays; only the lock goes
        listenFd = acceptEp = wakeFd = lockFd = -1;
    }
    // Whether new connections wake the acceptor: while no server thread takes them itself,
    // and once to take those a leaving server thread found waiting. Changed in place, without
    // waking the acceptor for it (a connection already waiting does wake it).
    void WatchForAcceptor(bool on) {
        if (on == acceptorWatches || acceptEp < 0) return;
        epoll_event e{};
        e.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
        e.data.fd = listenFd;
        if (::epoll_ctl(acceptEp, EPOLL_CTL_MOD, listenFd, &e) == 0) acceptorWatches = on;
    }

    // The rest is called with the wait lock held.
    // Returns the instance a client was connected to, if any: one kept for it, else (with
    // ownFirst) a free one of the calling thread `self` (the wait set of a server thread that
    // takes connections itself), else a free one of the thread with the fewest clients,
    // threads waiting for clients before busy ones.
    PipeInstance* Hello(const ConnPtr& c, const char* msg, ssize_t len, const void* self = nullptr,
                        bool ownFirst = false);
    PipeInstance* Choose(uint64_t token, const void* self, bool ownFirst, SteadyClock::time_point now);
    // Connects c to inst; the client is answered by SendDueAnswers once the lock is let go.
    static void Attach(PipeInstance* inst, const ConnPtr& c);
    // inst listens now: the first waiter gets it. True when a client was connected.
    bool Offer(PipeInstance* inst);
    // Instances passing between clients, less the peers already waiting for them.
    size_t PassingSlots(SteadyClock::time_point now);
    void ExpireClosed(SteadyClock::time_point now) {
        while (!closedAt.empty() && closedAt.front() + std::chrono::milliseconds(kPassingWaitMs) <= now)
            closedAt.pop_front();
    }
    // The answer for a peer that gets no instance: busy, or nobody serves the name.
    char NoInstanceAnswer() const;
};

// Instances this thread connected under the wait lock whose clients are still to be told
// (each referenced until then).
thread_local std::vector<PipeInstance*> t_dueAnswers;

void Endpoint::Attach(PipeInstance* inst, const ConnPtr& c) {
    inst->PublishConn(c);
    inst->state_ = InstanceState::Connected;
    inst->keptFor_ = 0;
    inst->connectedAt_ = SteadyClock::now();
    inst->Nudge();
    inst->AddRef();
    t_dueAnswers.push_back(inst);
}

// Tells the clients connected under the wait lock, which this thread has let go of now.
void SendDueAnswers() {
    if (t_dueAnswers.empty()) return;
    std::vector<PipeInstance*> due;
    due.swap(t_dueAnswers);
    for (PipeInstance* inst : due) {
        inst->SendAnswer();
        inst->Release();
    }
    due.clear();
    if (t_dueAnswers.empty()) t_dueAnswers.swap(due);  // keeps the capacity
}

// The endpoints by socket path. Never destroyed, so no acceptor thread is torn down by
// static destruction while the process exits.
std::mutex& EndpointsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, std::shared_ptr<Endpoint>>& Endpoints() {
    static auto* map = new std::map<std::string, std::shared_ptr<Endpoint>>;
    return *map;
}

char Endpoint::NoInstanceAnswer() const {
    return instances.empty() && closedAt.empty() ? kAnswerGone : kAnswerBusy;
}

size_t Endpoint::PassingSlots(SteadyClock::time_point now) {
    ExpireClosed(now);
    size_t passing = closedAt.size();
    for (PipeInstance* i : instances) {
        if (i->state_ == InstanceState::Disconnected ||
            (i->state_ == InstanceState::Listening && !i->FreeFor(0, now)))
            ++passing;
    }
    // Asking the sockets costs a call each: only as far as the answer depends on it.
    for (auto it = instances.begin(); passing <= waiters.size() && it != instances.end(); ++it)
        if ((*it)->state_ == InstanceState::Connected && (*it)->ClientGone()) ++passing;
    return passing > waiters.size() ? passing - waiters.size() : 0;
}

bool Endpoint::Offer(PipeInstance* inst) {
    const auto now = SteadyClock::now();
    bool kept = false;
    while (inst->FreeFor(0, now) && !waiters.empty()) {
        // In the order they came, so that no waiter waits for ever.
        Waiter w = std::move(waiters.front());
        waiters.pop_front();
        if (!w.probe) {
            Attach(inst, w.conn);
            return true;
        }
        if (SendByte(w.conn->fd, kAnswerYes) && w.token != 0) {
            inst->keptFor_ = w.token;
            inst->keptUntil_ = now + std::chrono::milliseconds(kKeepMs);
            kept = true;
        }
    }
    // The acceptor hands the instance to the next waiter when the keep lapses (with nobody
    // waiting, a lapsed keep is simply free).
    if (kept && !waiters.empty()) Kick();
    return false;
}

// Parses a hello: "C" [token, 8 bytes] or "W" [wait in ms, 4 bytes [token, 8 bytes]].
PipeInstance* Endpoint::Choose(uint64_t token, const void* self, bool ownFirst, SteadyClock::time_point now) {
    if (token != 0)
        for (PipeInstance* i : instances)
            if (i->state_ == InstanceState::Listening && i->keptFor_ == token && i->keptUntil_ > now)
                return i;
    if (ownFirst && self != nullptr)
        for (PipeInstance* i : instances)
            if (i->owner_ == self && i->FreeFor(0, now)) return i;  // served without a hand-over
    // Clients per thread (an instance no thread has waited on counts as its own thread).
    struct Load {
        const void* owner;
        int clients;
    };
    constexpr size_t kTracked = 32;
    Load loads[kTracked];
    size_t tracked = 0;
    auto ownerOf = [](const PipeInstance* i) { return i->owner_ ? i->owner_ : static_cast<const void*>(i); };
    auto clientsOf = [&](const void* owner) {
        for (size_t k = 0; k < tracked; ++k)
            if (loads[k].owner == owner) return loads[k].clients;
        return 0;
    };
    for (PipeInstance* i : instances) {
        if (i->state_ != InstanceState::Connected) continue;
        const void* owner = ownerOf(i);
        size_t k = 0;
        while (k < tracked && loads[k].owner != owner) ++k;
        if (k == tracked) {
            if (tracked == kTracked) continue;  // more threads than that: the rest count as idle
            loads[tracked++] = {owner, 0};
        }
        ++loads[k].clients;
    }
    PipeInstance* best = nullptr;
    int bestCost = 0;
    for (PipeInstance* i : instances) {
        if (!i->FreeFor(0, now)) continue;
        const void* owner = ownerOf(i);
        // A thread waiting for clients now serves at once; the caller itself is about to be busy.
        const bool waiting = i->nudgeFd_ >= 0 && owner != self;
        const int cost = 2 * clientsOf(owner) + (waiting ? 0 : 1);
        if (best == nullptr || cost < bestCost) best = i, bestCost = cost;
    }
    return best;
}

PipeInstance* Endpoint::Hello(const ConnPtr& c, const char* msg, ssize_t len, const void* self,
                              bool ownFirst) {
    if (msg[0] != kHelloConnect && msg[0] != kHelloProbe)
        return nullptr;  // not a hello: dropped without an answer
    const bool probe = msg[0] == kHelloProbe;
    uint32_t waitMs = 0;
    uint64_t token = 0;
    const char* tokenAt = nullptr;
    if (probe && (len == 5 || len == 13)) {
        std::memcpy(&waitMs, msg + 1, 4);
        if (len == 13) tokenAt = msg + 5;
    } else if (!probe && len == 9) {
        tokenAt = msg + 1;
    } else if (len != 1) {
        return nullptr;
    }
    if (tokenAt) std::memcpy(&token, tokenAt, 8);
    const auto now = SteadyClock::now();
    PipeInstance* chosen = Choose(token, self, ownFirst, now);
    if (probe) {
        if (chosen || waitMs == 0) {
            SendByte(c->fd, chosen ? kAnswerYes : NoInstanceAnswer());
            if (chosen && token != 0) {
                chosen->keptFor_ = token;
                chosen->keptUntil_ = now + std::chrono::milliseconds(kKeepMs);
            }
            return nullptr;
        }
        waiters.push_back({c, true, token, now + std::chrono::milliseconds(waitMs)});
        return nullptr;
    }
    if (chosen) {
        Attach(chosen, c);
        return chosen;
    }
    if (PassingSlots(now) > 0) {
        waiters.push_back({c, false, token, now + std::chrono::milliseconds(kPassingWaitMs)});
        return nullptr;
    }
    SendByte(c->fd, NoInstanceAnswer());
    return nullptr;
}

void Endpoint::Serve(std::shared_ptr<Endpoint> self) {
    struct Greeting {
        ConnPtr conn;
        SteadyClock::time_point deadline;
    };
    std::vector<Greeting> greeting;  // accepted peers that have not said hello yet
    std::vector<ConnPtr> watched;    // waiters, to notice one that hangs up
    std::vector<pollfd> fds;
    for (;;) {
        auto now = SteadyClock::now();
        auto next = SteadyClock::time_point::max();
        watched.clear();
        {
            auto lock = WaitableObject::WaitLock();
            for (ConnPtr& c : handed)
                greeting.push_back({std::move(c), now + std::chrono::milliseconds(kHelloWaitMs)});
            handed.clear();
            for (const Waiter& w : waiters) {
                watched.push_back(w.conn);
                next = std::min(next, w.deadline);
            }
            for (PipeInstance* i : instances)
                if (i->keptFor_ != 0 && i->state_ == InstanceState::Listening)
                    next = std::min(next, i->keptUntil_);
            if (instances.empty() && !closedAt.empty())
                next = std::min(next, closedAt.back() + std::chrono::milliseconds(kPassingWaitMs));
        }
        for (const Greeting& g : greeting) next = std::min(next, g.deadline);
        // While server threads take new connections themselves, they are the ones woken for
        // them, and the acceptor's watch on the socket is off (see WatchForAcceptor).
        fds.assign({{acceptEp, POLLIN, 0}, {wakeFd, POLLIN, 0}});
        for (const Greeting& g : greeting) fds.push_back({g.conn->fd, POLLIN, 0});
        for (const ConnPtr& c : watched) fds.push_back({c->fd, POLLRDHUP, 0});
        int ms = -1;
        if (next != SteadyClock::time_point::max())
            ms = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        const int n = ::poll(fds.data(), fds.size(), ms);
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents) {
            uint64_t v = 0;
            [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
        }
        now = SteadyClock::now();
        // Waiters that hung up (those that came after the poll are looked at next time).
        std::vector<const Connection*> hungUp;
        for (size_t j = 0; j < watched.size(); ++j)
            if (fds[2 + greeting.size() + j].revents & (POLLRDHUP | POLLHUP | POLLERR))
                hungUp.push_back(watched[j].get());
        std::vector<Accepted> hellos;  // peers with a message read (or gone)
        for (size_t i = 0; i < greeting.size(); ++i) {
            if (fds[2 + i].revents) {
                Accepted a;
                a.conn = std::move(greeting[i].conn);
                a.ReadHello();
                if (a.len >= 0) hellos.push_back(std::move(a));
            }
        }
        std::erase_if(greeting, [&](const Greeting& g) {
            return !g.conn || g.deadline <= now;  // answered (or broken), or silent too long
        });
        const bool accepting = fds[0].revents != 0;
        if (accepting) {
            for (int k = 0; k < 64; ++k) {
                Accepted a;
                if (!AcceptPeer(listenFd, &a)) break;
                if (a.len >= 0)
                    hellos.push_back(std::move(a));
                else
                    greeting.push_back({std::move(a.conn), now + std::chrono::milliseconds(kHelloWaitMs)});
            }
        }
        std::vector<const WaitableObject*> connected;  // instances whose ConnectNamedPipe ends
        bool done = false;
        ConnPtr listening;  // the socket, when the endpoint ends
        {
            std::lock_guard<std::mutex> endpoints(EndpointsMutex());  // before the wait lock, as in OnClose
            auto lock = WaitableObject::WaitLock();
            // Taken what was waiting: the watch stays on only while no server thread takes
            // connections itself.
            if (accepting) WatchForAcceptor(inPlace == 0);
            for (const Accepted& a : hellos)
                if (a.len > 0)
                    if (PipeInstance* inst = Hello(a.conn, a.hello, a.len)) connected.push_back(inst);
            // Waiters that hung up or whose time is up; instances whose keep lapsed.
            ExpireClosed(now);
            std::erase_if(waiters, [&](const Waiter& w) {
                if (std::find(hungUp.begin(), hungUp.end(), w.conn.get()) != hungUp.end()) return true;
                if (w.deadline > now) return false;
                SendByte(w.conn->fd, NoInstanceAnswer());
                return true;
            });
            for (PipeInstance* i : instances) {
                if (i->keptFor_ != 0 && i->keptUntil_ <= now) {
                    i->keptFor_ = 0;
                    if (Offer(i)) connected.push_back(i);
                }
            }
            if (instances.empty() && closedAt.empty()) {
                // The last instance is gone for good: nobody serves the name any more.
                for (const Waiter& w : waiters) SendByte(w.conn->fd, kAnswerGone);
                waiters.clear();
                auto& map = Endpoints();
                auto it = map.find(path);
                if (it != map.end() && it->second == self) map.erase(it);
                listening = std::move(listener);  // a server thread may still hold it
                CloseFds();                       // under the lock: a leaving server thread may watch
                done = true;
            }
        }
        SendDueAnswers();
        for (const WaitableObject* inst : connected) WaitableObject::Wake(inst);
        if (done) return;  // the last reference (self) goes with this thread
    }
}

void PipeInstance::OnClose() {
    closed_.store(true);
    std::shared_ptr<Endpoint> ep = ep_;
    bool waiting = false;
    {
        auto lock = WaitLock();
        waiting = connectWaiters_ > 0;
        state_ = InstanceState::Closed;
        auto& list = ep->instances;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        ep->closedAt.push_back(SteadyClock::now());  // a server thread may be replacing it
        if (list.empty()) ep->Kick();                // the acceptor ends the endpoint unless one comes
        if (waiting) Nudge();                        // a ConnectNamedPipe in another thread ends
    }
    HangUp(TakeConn());
    if (waiting) WakeWaiters();
}

// "\\.\pipe\" in UTF-16.
constexpr char16_t kPrefix[] = u"\\\\.\\pipe\\";
constexpr size_t kPrefixLen = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;

std::string EncodePipeName(WStringView rest) {
    const std::string utf8 = ToLowerAscii(std::string_view(WideToUtf8(rest)));
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : utf8) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Connects a client socket to path; the descriptor, or -1 with the last error set.
int ConnectSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        SetLastError(path.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        switch (e) {
            case ENOENT:
            case ECONNREFUSED:
                SetLastError(ERROR_FILE_NOT_FOUND);
                break;
            case EAGAIN:
                SetLastError(ERROR_PIPE_BUSY);
                break;  // the acceptor's queue is full
            case EACCES:
            case EPERM:
                SetLastError(ERROR_ACCESS_DENIED);
                break;
            default:
                SetLastErrorFromErrno(e);
                break;
        }
        return -1;
    }
    // The server must run under our own uid.
    uid_t uid = 0;
    if (!PeerUid(fd, &uid, nullptr) || uid != ::geteuid()) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

// Says hello (a message of len bytes) and reads the answer within answerMs: kAnswerYes /
// kAnswerBusy, or 0 with the last error set.
int Handshake(int fd, const char* hello, size_t len, int answerMs) {
    if (::send(fd, hello, len, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(len)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const int answer = RecvByte(fd, answerMs);
    if (answer == kAnswerYes || answer == kAnswerBusy) return answer;
    if (answer == 0)
        SetLastError(ERROR_PIPE_BUSY);  // no answer in time
    else if (answer == kAnswerGone || errno == ECONNRESET)
        SetLastError(ERROR_FILE_NOT_FOUND);  // the server went away
    else
        SetLastError(ERROR_ACCESS_DENIED);  // closed without an answer: refused
    return 0;
}

// A waiter's number, so that the instance it was told is free is kept for its next connect;
// one per thread, as a wait and the connect after it run in one thread.
uint64_t ThreadToken() {
    thread_local const uint64_t token = [] {
        std::random_device rd;
        const uint64_t t = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        return t == 0 ? 1 : t;
    }();
    return token;
}

// The pipe this thread was last told is free, until when the instance is kept for it.
struct KeptInstance {
    std::string path;
    SteadyClock::time_point until{};
};
thread_local KeptInstance t_kept;

PipeObject* AsPipe(HANDLE h) {
    auto* p = HandleAs<PipeObject>(h);
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

PipeInstance* AsInstance(HANDLE h) {
    auto* p = HandleAs<PipeInstance>(h);
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

// Holds a reference for the duration of a call, so a CloseHandle in another thread
// cannot free the object underneath it.
struct Hold {
    explicit Hold(KernelObject* o) : o_(o) {
        if (o_) o_->AddRef();
    }
    ~Hold() {
        if (o_) o_->Release();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    KernelObject* o_;
};

bool MakeListener(Endpoint& ep) {
    const std::string lockPath = ep.path + ".lock";
    ep.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (ep.lockFd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (::flock(ep.lockFd, LOCK_EX | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : WinErrorFromErrno(errno));
        return false;  // another process serves this name
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (ep.path.size() >= sizeof addr.sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(addr.sun_path, ep.path.c_str(), ep.path.size() + 1);
    ::unlink(ep.path.c_str());  // a socket left by a process that ended (we hold the lock)
    ep.listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ep.listenFd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    ::fchmod(ep.listenFd, 0600);  // the mode the socket file is created with
    if (::bind(ep.listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(ep.path.c_str(), 0600) != 0 || ::listen(ep.listenFd, 256) != 0) {
        SetLastErrorFromErrno(errno);
        ::close(ep.listenFd);
        ep.listenFd = -1;
        return false;
    }
    ep.listener = std::make_shared<Connection>(ep.listenFd);
    ep.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    ep.acceptEp = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = ep.listenFd;
    if (ep.wakeFd < 0 || ep.acceptEp < 0 || ::epoll_ctl(ep.acceptEp, EPOLL_CTL_ADD, ep.listenFd, &e) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// What a thread taking connections in ConnectNamedPipe or WaitForPipeInstances waits on,
// kept from one call to the next so that a call sets nothing up: an epoll set with the
// listening socket it took last (exclusive: one waiting thread is woken per connection),
// its own nudge descriptor, the wake event it was given last (a copy of its descriptor,
// and a reference, so that neither the event nor the descriptor's number can change while
// it is in the set), the connections whose requests it waits for, and peers still to say
// hello.
class InPlaceSet {
public:
    InPlaceSet() = default;
    InPlaceSet(const InPlaceSet&) = delete;
    InPlaceSet& operator=(const InPlaceSet&) = delete;
    ~InPlaceSet() {
        Forget();
        if (nudgeFd_ >= 0) ::close(nudgeFd_);
        if (epfd_ >= 0) ::close(epfd_);
    }
    // Watches listener (none: not the socket) and event (optional, with its descriptor);
    // false when the set cannot be had (the caller then waits the usual way).
    bool Watch(const ConnPtr& listener, KernelObject* event, int eventFd) {
        if (epfd_ < 0) {
            epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
            nudgeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (epfd_ < 0 || nudgeFd_ < 0 || !Add(nudgeFd_, EPOLLIN)) return Broken();
        }
        if (listener != listener_) {
            if (listener_) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, listener_->fd, nullptr);
            listener_.reset();
            if (listener && !Add(listener->fd, EPOLLIN | EPOLLEXCLUSIVE)) return Broken();
            listener_ = listener;
        }
        if (event != event_) {
            DropEvent();
            if (event != nullptr) {
                eventFd_ = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
                if (eventFd_ < 0 || !Add(eventFd_, EPOLLIN)) return Broken();
                event->AddRef();
                event_ = event;
            }
        }
        return true;
    }
    // Watches these connections for a message or a hang-up, and no others; false when one
    // could not be added. Each is reported once per arming (one-shot): one that was reported
    // is armed again when a later call still wants it. The references are weak, so that a
    // disconnect closes the socket at once, which takes it out of the set by itself.
    bool WatchConns(const std::vector<ConnPtr>& wanted) {
        std::erase_if(conns_, [&](const Watched& w) {
            const ConnPtr c = w.conn.lock();
            if (!c) return true;  // closed, and so out of the set already
            if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) return false;
            ::epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, nullptr);
            return true;
        });
        for (const ConnPtr& c : wanted) {
            auto it = std::find_if(conns_.begin(), conns_.end(),
                                   [&](const Watched& w) { return w.conn.lock() == c; });
            if (it == conns_.end()) {
                if (!Add(c->fd, kConnEvents)) return false;
                conns_.push_back({c, c->fd, true, false});
            } else if (!it->armed && !it->reported) {
                epoll_event e{};
                e.events = kConnEvents;
                e.data.fd = c->fd;
                if (::epoll_ctl(epfd_, EPOLL_CTL_MOD, c->fd, &e) != 0) return false;
                it->armed = true;
            }
        }
        return true;
    }
    // epoll reported fd: its message or hang-up is there to be handed out, and its watch is
    // off until WatchConns arms it again.
    void Fired(int fd) {
        for (Watched& w : conns_) {
            if (w.fd != fd) continue;
            w.armed = false;
            w.reported = true;
        }
    }
    // True (once) when epoll reported c and it has not been handed out since. Compared by
    // owner: the weak reference keeps c's control block, so no other connection can match.
    bool TakeReported(const ConnPtr& c) {
        for (Watched& w : conns_) {
            if (!w.reported || w.conn.owner_before(c) || c.owner_before(w.conn)) continue;
            w.reported = false;
            return true;
        }
        return false;
    }
    // True when Watch(listener, event, ...) would change nothing.
    bool Watches(const ConnPtr& listener, const KernelObject* event) const {
        return epfd_ >= 0 && listener == listener_ && event == event_;
    }
    const KernelObject* Event() const { return event_; }
    int Epoll() const { return epfd_; }
    int NudgeFd() const { return nudgeFd_; }
    int ListenFd() const { return listener_ ? listener_->fd : -1; }
    int EventFd() const { return eventFd_; }
    // Empties the nudge descriptor (after epoll said it was readable).
    void TakeNudge() const {
        uint64_t v = 0;
        [[maybe_unused]] ssize_t r = ::read(nudgeFd_, &v, sizeof v);
    }
    // Accepted peers whose hello has not come yet, watched by this thread until it comes,
    // they hang up or their time is up; those left when a wait ends go to the acceptor.
    struct Greeting {
        ConnPtr conn;
        SteadyClock::time_point deadline;
    };
    bool AddGreeting(ConnPtr c, SteadyClock::time_point deadline) {
        if (!Add(c->fd, EPOLLIN | EPOLLRDHUP)) return false;
        greetings_.push_back({std::move(c), deadline});
        return true;
    }
    const std::vector<Greeting>& Greetings() const { return greetings_; }
    ConnPtr TakeGreeting(size_t i) {
        ConnPtr c = std::move(greetings_[i].conn);
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, c->fd, nullptr);
        greetings_.erase(greetings_.begin() + static_cast<std::ptrdiff_t>(i));
        return c;
    }
    // Scratch of one wait, kept so that a wait allocates nothing in the usual case.
    std::vector<ConnPtr> wanted;
    DWORD next = 0;  // where the next look for a ready instance starts
    std::vector<const WaitableObject*> offered;

private:
    bool Add(int fd, uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        return ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &e) == 0;
    }
    void DropEvent() {
        if (eventFd_ >= 0) ::close(eventFd_);  // leaves the set with it
        eventFd_ = -1;
        if (event_) event_->Release();
        event_ = nullptr;
    }
    // Lets go of the socket, the event and the connections (the socket closes once the
    // endpoint lets go too).
    void Forget() {
        DropEvent();
        if (listener_ && epfd_ >= 0) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, listener_->fd, nullptr);
        listener_.reset();
        for (const Watched& w : conns_)
            if (epfd_ >= 0 && !w.conn.expired()) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, nullptr);
        conns_.clear();
        for (const Greeting& g : greetings_)
            if (epfd_ >= 0) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, g.conn->fd, nullptr);
        greetings_.clear();
    }
    // Starts again from nothing on the next call.
    bool Broken() {
        const int e = errno;
        Forget();
        if (nudgeFd_ >= 0) ::close(nudgeFd_);
        if (epfd_ >= 0) ::close(epfd_);
        nudgeFd_ = epfd_ = -1;
        SetLastErrorFromErrno(e);
        return false;
    }

    int epfd_ = -1;
    int nudgeFd_ = -1;
    ConnPtr listener_;
    KernelObject* event_ = nullptr;
    int eventFd_ = -1;
    static constexpr uint32_t kConnEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    struct Watched {
        std::weak_ptr<Connection> conn;
        int fd;
        bool armed;     // not reported since it was added or armed again
        bool reported;  // reported and not handed out yet
    };
    std::vector<Watched> conns_;
    std::vector<Greeting> greetings_;
};

// A thread waiting on its instances takes new connections itself, so that a client whose
// hello came with its connection is answered and served by this thread without a hand-over
// through the acceptor. Of the threads waiting so, one is woken per connection; it takes
// every connection waiting then (its own instance gets the first, the others go to the
// threads with the fewest clients) and never waits for a hello: a peer whose hello has not
// come yet is watched with the rest, and left to the acceptor when the wait ends, as are
// probes and busy answers.
//
// forRequests false (ConnectNamedPipe, one instance): the wait ends when the instance is
// connected or closed, as WaitForMultipleObjects({pipe, wakeEvent}) would. forRequests
// true (WaitForPipeInstances): disconnected instances listen again, and the wait ends for
// the first instance (in turn) that is closed, whose client's message or hang-up can be
// read, or whose client has been connected for idleLimitMs. *result: WAIT_OBJECT_0 +
// index, WAIT_OBJECT_0 + count for the event, WAIT_TIMEOUT. False when the descriptors
// for it could not be had, or another thread takes connections for one of the instances
// already (ERROR_BUSY): the caller waits the usual way.
bool WaitInPlace(PipeInstance* const* insts, DWORD count, bool forRequests, HANDLE wakeEvent, DWORD timeoutMs,
                 DWORD idleLimitMs, DWORD* result) {
    thread_local InPlaceSet set;
    const bool withEvent = IsValidHandle(wakeEvent);
    KernelObject* const event = withEvent ? static_cast<KernelObject*>(wakeEvent) : nullptr;
    // The set holds the event it watched last (and with it its descriptor): only another
    // event's descriptor is asked for.
    const int notifyFd = !withEvent             ? -1
                         : event == set.Event() ? set.EventFd()
                                                : platform_wait::EventNotifyFd(wakeEvent);
    if (withEvent && notifyFd < 0) return false;
    const std::shared_ptr<Endpoint> ep = insts[0]->ep_;
    const void* self = &set;
    bool leftWaiting = false;  // connections this thread was woken for may still wait
    // Under the wait lock: the instances are this thread's to take connections for, or no
    // longer.
    auto enlist = [&] {
        for (DWORD k = 0; k < count; ++k) {
            PipeInstance* inst = insts[k];
            inst->nudgeFd_ = set.NudgeFd();
            inst->nudgeOwner_ = std::this_thread::get_id();
            inst->owner_ = self;
            if (!forRequests) continue;
            ++inst->connectWaiters_;
            if (inst->state_ == InstanceState::Disconnected) {
                inst->state_ = InstanceState::Listening;
                ep->Offer(inst);  // a client waiting for an instance takes it at once
            }
        }
        if (ep->inPlace++ == 0) ep->WatchForAcceptor(false);  // the acceptor leaves the socket to us
    };
    auto delist = [&] {
        // The acceptor watches the socket again, or takes once what this thread was woken for
        // and left (the other threads are not woken for it). A connection that came while
        // this thread was not waiting woke another one.
        if (--ep->inPlace == 0 || leftWaiting) ep->WatchForAcceptor(true);
        for (DWORD k = 0; k < count; ++k) {
            insts[k]->nudgeFd_ = -1;
            if (forRequests) --insts[k]->connectWaiters_;
        }
    };
    ConnPtr listener;
    bool enlisted = false;
    {
        auto lock = WaitableObject::WaitLock();
        for (DWORD k = 0; k < count; ++k) {
            if (insts[k]->nudgeFd_ >= 0) {
                SetLastError(ERROR_BUSY);
                return false;
            }
        }
        if (!forRequests && (insts[0]->state_ != InstanceState::Listening || !ep->listener)) return false;
        listener = ep->listener;
        // As the last time (the usual case): nothing to set up, so one look at the lock does.
        if (set.Watches(listener, event)) {
            enlist();
            enlisted = true;
        }
    }
    if (!enlisted) {
        if (!set.Watch(listener, event, notifyFd)) return false;
        auto lock = WaitableObject::WaitLock();
        enlist();
    }
    enlisted = true;
    SendDueAnswers();  // clients that waited for an instance to listen again
    const int listenFd = set.ListenFd();
    const int eventFd = set.EventFd();
    std::vector<const WaitableObject*>& offered = set.offered;  // instances handed to other threads
    const bool limited = timeoutMs != INFINITE;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    bool handled = false;
    for (;;) {
        DWORD ready = count;
        set.wanted.clear();
        auto idleBy = SteadyClock::time_point::max();  // the next client to run out of time
        {
            auto lock = WaitableObject::WaitLock();
            const auto now = SteadyClock::now();
            for (DWORD j = 0; j < count && ready == count; ++j) {
                const DWORD k = (set.next + j) % count;
                PipeInstance* inst = insts[k];
                if (inst->state_ == InstanceState::Closed) {
                    ready = k;
                } else if (inst->state_ == InstanceState::Connected) {
                    const auto idleUntil = idleLimitMs == INFINITE
                                               ? SteadyClock::time_point::max()
                                               : inst->connectedAt_ + std::chrono::milliseconds(idleLimitMs);
                    if (!forRequests || idleUntil <= now) {
                        ready = k;
                    } else if (ConnPtr c = inst->Conn()) {
                        if (set.TakeReported(c)) {
                            ready = k;  // its message or hang-up is there
                        } else {
                            set.wanted.push_back(std::move(c));
                            idleBy = std::min(idleBy, idleUntil);
                        }
                    }
                }
            }
            if (ready != count) {
                delist();
                enlisted = false;
            }
        }
        if (ready != count) {
            *result = WAIT_OBJECT_0 + ready;
            set.next = ready + 1;
            handled = true;
            break;
        }
        if (!set.WatchConns(set.wanted)) {
            SetLastErrorFromErrno(errno);
            break;
        }
        // A peer that does not say hello in time is dropped, as the acceptor drops it.
        bool greetLimit = false;
        auto greetBy = SteadyClock::time_point::max();
        for (const auto& g : set.Greetings()) greetBy = std::min(greetBy, g.deadline), greetLimit = true;
        int ms = MsLeft(limited, deadline);
        for (const auto by : {greetBy, idleBy}) {
            if (by == SteadyClock::time_point::max()) continue;
            const int byMs = MsLeft(true, by) + 1;  // not a moment early
            ms = ms < 0 ? byMs : std::min(ms, byMs);
        }
        epoll_event events[16];
        const int n = ::epoll_wait(set.Epoll(), events, 16, ms);
        if (n < 0 && errno != EINTR) {
            SetLastErrorFromErrno(errno);
            break;
        }
        // The event's descriptor stays readable while it is signalled; the nudge is taken.
        bool listen = false;
        bool signalled = false;
        bool greeted = false;  // a peer waiting to say hello said it, hung up, or ran out of time
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listenFd) {
                listen = true;
            } else if (fd == eventFd) {
                signalled = true;
            } else if (fd == set.NudgeFd()) {
                set.TakeNudge();
            } else if (std::any_of(set.Greetings().begin(), set.Greetings().end(),
                                   [fd](const auto& g) { return g.conn->fd == fd; })) {
                greeted = true;
            } else {
                set.Fired(fd);  // handed out in turn by the next look
            }
        }
        if (signalled && WaitForSingleObject(wakeEvent, 0) == WAIT_OBJECT_0) {
            *result = WAIT_OBJECT_0 + count;
            handled = true;
            leftWaiting = listen;
            break;
        }
        if (n == 0 && limited && MsLeft(true, deadline) == 0) {
            *result = WAIT_TIMEOUT;
            handled = true;
            break;
        }
        const auto now = SteadyClock::now();
        if (!listen && !greeted && !(greetLimit && greetBy <= now)) continue;
        // Everything that waits is taken: this thread's own client first, then the others
        // are answered or handed to their instances, so that none is left for a thread that
        // was not woken for it. A peer whose hello has not come yet is watched, not waited for.
        bool ownConnected = false;
        bool forAcceptor = false;
        offered.clear();
        auto answer = [&](Accepted& a) {
            {
                auto lock = WaitableObject::WaitLock();
                const size_t waiting = ep->waiters.size();
                PipeInstance* got = ep->Hello(a.conn, a.hello, a.len, self, !ownConnected);
                if (got != nullptr && got->owner_ == self)
                    ownConnected = true;  // this thread sees it next time round
                else if (got != nullptr)
                    offered.push_back(got);
                // The acceptor watches waiters.
                forAcceptor = forAcceptor || ep->waiters.size() > waiting;
            }
            SendDueAnswers();  // the client goes on at once, not after the others taken now
        };
        for (size_t g = 0; g < set.Greetings().size();) {
            Accepted a;
            a.conn = set.Greetings()[g].conn;
            a.ReadHello();
            if (a.len < 0 && set.Greetings()[g].deadline > now) {
                ++g;  // nothing yet
                continue;
            }
            set.TakeGreeting(g);
            if (a.len > 0) answer(a);  // else it hung up or kept silent too long: dropped
        }
        leftWaiting = listen;  // until the socket has none left
        for (int k = 0; listen && k < 16; ++k) {
            Accepted a;
            if (!AcceptPeer(listenFd, &a)) {
                leftWaiting = false;
                break;
            }
            if (a.len > 0) {
                answer(a);
            } else if (a.len < 0 && !set.AddGreeting(a.conn, now + std::chrono::milliseconds(kHelloWaitMs))) {
                auto lock = WaitableObject::WaitLock();
                ep->handed.push_back(a.conn);  // the acceptor waits for its hello
                forAcceptor = true;
            }
        }
        SendDueAnswers();
        if (forAcceptor) ep->Kick();
        for (const WaitableObject* other : offered) WaitableObject::Wake(other);
    }
    // Peers still to say hello go to the acceptor, which takes the late hellos while this
    // thread is busy.
    if (!set.Greetings().empty()) {
        {
            auto lock = WaitableObject::WaitLock();
            while (!set.Greetings().empty()) ep->handed.push_back(set.TakeGreeting(0));
        }
        ep->Kick();
    }
    if (enlisted) {
        auto lock = WaitableObject::WaitLock();
        delist();
    }
    set.wanted.clear();  // no reference stays, so that a disconnect closes the socket
    return handled;
}

bool AcceptInPlace(PipeInstance* inst, HANDLE wakeEvent, DWORD* result) {
    return WaitInPlace(&inst, 1, false, wakeEvent, INFINITE, INFINITE, result);
}

}  // namespace

bool IsPipeName(WStringView name) {
    return name.size() > kPrefixLen && StartsWithNoCase(name, WStringView(kPrefix, kPrefixLen));
}

std::string PipeSocketPath(WStringView name) {
    if (!IsPipeName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    const std::string folder = vesk::ipc::UserRuntimeFolder();
    if (folder.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    std::string path = folder + "/pipe." + EncodePipeName(name.substr(kPrefixLen));
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        // Too long for a socket address: a digest of the name stands in.
        const std::string key = EncodePipeName(name.substr(kPrefixLen));
        unsigned char md[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) {
            hex += digits[md[i] >> 4];
            hex += digits[md[i] & 15];
        }
        path = folder + "/pipe.#" + hex;
        if (path.size() >= sizeof(sockaddr_un::sun_path)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return {};
        }
    }
    return path;
}

bool IsPipeHandle(HANDLE h) {
    return HandleAs<PipeObject>(h) != nullptr;
}

namespace {

// The socket path of the pipe name this thread used last, while the settings the runtime
// folder is chosen by (XDG_RUNTIME_DIR, HOME) stay as they were, so that a client's next
// connect and a server thread's next instance do not check the folder again. A client
// that meets no server or a foreign one there looks again with fresh=true; a server makes
// a new socket only after a fresh check.
const std::string* SocketPathOf(WStringView name, bool fresh) {
    struct Last {
        std::string xdg, home;
        bool hasXdg = false, hasHome = false;
        WString name;
        std::string path;
    };
    thread_local Last last;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const char* home = std::getenv("HOME");
    auto same = [](const char* now, bool had, const std::string& then) {
        return now == nullptr ? !had : had && then == now;
    };
    if (!fresh && !last.path.empty() && same(xdg, last.hasXdg, last.xdg) &&
        same(home, last.hasHome, last.home) && WStringView(last.name) == name)
        return &last.path;
    std::string path = PipeSocketPath(name);
    if (path.empty()) {
        last.path.clear();
        return nullptr;
    }
    last.hasXdg = xdg != nullptr;
    last.xdg = xdg ? xdg : "";
    last.hasHome = home != nullptr;
    last.home = home ? home : "";
    last.name.assign(name.data(), name.size());
    last.path = std::move(path);
    return &last.path;
}

}  // namespace

HANDLE CreateNamedPipeW(const char16_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD /*outBufferSize*/, DWORD /*inBufferSize*/, DWORD /*defaultTimeOut*/,
                        void* /*security*/) {
    if (name == nullptr || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
        (openMode & PIPE_ACCESS_DUPLEX) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string* known = SocketPathOf(WStringView(name), false);
    if (known == nullptr) return INVALID_HANDLE_VALUE;
    std::string path = *known;

    std::lock_guard<std::mutex> g(EndpointsMutex());
    auto& map = Endpoints();
    std::shared_ptr<Endpoint> ep;
    auto it = map.find(path);
    if (it == map.end()) {
        // A new socket: only in a folder checked just now.
        known = SocketPathOf(WStringView(name), true);
        if (known == nullptr) return INVALID_HANDLE_VALUE;
        path = *known;
        it = map.find(path);
    }
    if (it != map.end()) {
        ep = it->second;
    } else {
        ep = std::make_shared<Endpoint>();
        ep->path = path;
        ep->maxInstances = maxInstances;
        if (!MakeListener(*ep)) {
            const DWORD err = GetLastError();
            ep->CloseFds();
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
        ep->acceptor = std::thread([ep] { ep->Serve(ep); });
        map[path] = ep;
    }
    auto* inst =
        new PipeInstance(ep, (pipeMode & PIPE_READMODE_MESSAGE) ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE);
    bool full = false;
    {
        auto lock = WaitableObject::WaitLock();
        full = ep->maxInstances != PIPE_UNLIMITED_INSTANCES && ep->instances.size() >= ep->maxInstances;
        if (!full) {
            ep->instances.push_back(inst);
            if (!ep->closedAt.empty()) ep->closedAt.pop_front();  // it replaces one closed before
            ep->Offer(inst);
        }
    }
    // A client that was waiting is connected already; nobody waits on a new handle yet.
    SendDueAnswers();
    if (full) {
        inst->Release();  // never published; the endpoint keeps its other instances
        SetLastError(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return inst;
}

BOOL ConnectNamedPipe(HANDLE pipe, HANDLE wakeEvent) {
    PipeInstance* inst = AsInstance(pipe);
    if (!inst) return FALSE;
    Hold hold(inst);
    bool connected = false;
    {
        auto lock = WaitableObject::WaitLock();
        switch (inst->state_) {
            case InstanceState::Closed:
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            case InstanceState::Connected:
                SetLastError(ERROR_PIPE_CONNECTED);
                return FALSE;
            case InstanceState::Disconnected:
                inst->state_ = InstanceState::Listening;
                // A client waiting for an instance to listen takes this one at once.
                connected = inst->ep_->Offer(inst);
                break;
            default:
                break;
        }
        if (!connected) ++inst->connectWaiters_;
    }
    if (connected) {
        SendDueAnswers();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    DWORD r = WAIT_FAILED;
    if (!AcceptInPlace(inst, wakeEvent, &r)) {
        HANDLE handles[2] = {pipe, wakeEvent};
        const DWORD count = IsValidHandle(wakeEvent) ? 2 : 1;
        r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    }
    {
        auto lock = WaitableObject::WaitLock();
        --inst->connectWaiters_;
        if (r == WAIT_OBJECT_0 && inst->state_ == InstanceState::Connected) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(r == WAIT_FAILED ? GetLastError() : ERROR_OPERATION_ABORTED);
    return FALSE;
}

DWORD WaitForPipeInstances(const HANDLE* pipes, DWORD count, HANDLE wakeEvent, DWORD timeoutMs,
                           DWORD idleLimitMs) {
    if (pipes == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS - 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    PipeInstance* insts[MAXIMUM_WAIT_OBJECTS];
    for (DWORD k = 0; k < count; ++k) {
        insts[k] = AsInstance(pipes[k]);
        if (!insts[k]) return WAIT_FAILED;
        bool repeated = false;
        for (DWORD j = 0; j < k; ++j) repeated = repeated || insts[j] == insts[k];
        if (repeated || insts[k]->ep_ != insts[0]->ep_) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    // References for the duration of the call, as Hold does for one.
    for (DWORD k = 0; k < count; ++k) insts[k]->AddRef();
    DWORD r = WAIT_FAILED;
    if (!WaitInPlace(insts, count, true, wakeEvent, timeoutMs, idleLimitMs, &r)) r = WAIT_FAILED;
    const DWORD error = GetLastError();
    for (DWORD k = 0; k < count; ++k) insts[k]->Release();
    SetLastError(r == WAIT_FAILED ? error : ERROR_SUCCESS);
    return r;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    PipeInstance* inst = AsInstance(pipe);
    if (!inst) return FALSE;
    Hold hold(inst);
    {
        auto lock = WaitableObject::WaitLock();
        if (inst->state_ == InstanceState::Closed) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (inst->state_ == InstanceState::Connected) inst->state_ = InstanceState::Disconnected;
    }
    // Nothing to wake: a disconnected instance is not signalled.
    HangUp(inst->TakeConn());
    return TRUE;
}

HANDLE OpenNamedPipeSocket(const std::string& socketPath) {
    const int fd = ConnectSocket(socketPath);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    char hello[9] = {kHelloConnect};
    size_t len = 1;
    if (t_kept.path == socketPath && t_kept.until > SteadyClock::now()) {
        const uint64_t token = ThreadToken();
        std::memcpy(hello + 1, &token, 8);
        len = 9;
    }
    t_kept = {};
    const int answer = Handshake(fd, hello, len, kAnswerWaitMs);
    if (answer != kAnswerYes) {
        if (answer == kAnswerBusy) SetLastError(ERROR_PIPE_BUSY);
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // The socket stays non-blocking: every read and write waits in poll with its own limit.
    SetLastError(ERROR_SUCCESS);
    return new PipeClient(std::make_shared<Connection>(fd));
}

HANDLE OpenNamedPipeW(const char16_t* name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string* path = SocketPathOf(WStringView(name), false);
    if (path == nullptr) return INVALID_HANDLE_VALUE;
    HANDLE h = OpenNamedPipeSocket(*path);
    if (h == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_ACCESS_DENIED)) {
        // Nobody there, or not ours: the folder may have moved since it was last checked.
        const std::string before = *path;
        path = SocketPathOf(WStringView(name), true);
        if (path == nullptr) return INVALID_HANDLE_VALUE;
        if (*path != before) h = OpenNamedPipeSocket(*path);
    }
    return h;
}

BOOL WaitNamedPipeW(const char16_t* name, DWORD timeOut) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string* known = SocketPathOf(WStringView(name), false);
    if (known == nullptr) return FALSE;
    std::string path = *known;
    bool checked = false;  // the folder was looked at again after a failed connect
    if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) timeOut = kDefaultWaitMs;
    const bool limited = timeOut != NMPWAIT_WAIT_FOREVER;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeOut : 0);
    // The acceptor answers as soon as an instance listens, or "busy" when the wait is over.
    constexpr int kSliceMs = 10000;  // one probe's wait when there is no limit
    for (;;) {
        const int left = MsLeft(limited, deadline);
        const int fd = ConnectSocket(path);
        if (fd < 0 && GetLastError() != ERROR_PIPE_BUSY) {
            const DWORD error = GetLastError();
            if (checked || (error != ERROR_FILE_NOT_FOUND && error != ERROR_ACCESS_DENIED)) return FALSE;
            checked = true;
            known = SocketPathOf(WStringView(name), true);
            if (known == nullptr) return FALSE;
            if (*known == path) {
                SetLastError(error);
                return FALSE;
            }
            path = *known;
            continue;
        }
        if (fd >= 0) {
            const uint32_t waitMs = static_cast<uint32_t>(left < 0 ? kSliceMs : left);
            const uint64_t token = ThreadToken();
            char hello[13] = {kHelloProbe};
            std::memcpy(hello + 1, &waitMs, 4);
            std::memcpy(hello + 5, &token, 8);
            const int answer = Handshake(fd, hello, sizeof hello, static_cast<int>(waitMs) + kAnswerWaitMs);
            ::close(fd);
            if (answer == kAnswerYes) {
                t_kept = {path, SteadyClock::now() + std::chrono::milliseconds(kKeptForUsMs)};
                SetLastError(ERROR_SUCCESS);
                return TRUE;
            }
            if (answer == 0 && GetLastError() != ERROR_PIPE_BUSY) return FALSE;
        } else {
            // The acceptor's queue is full: look again in a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 1 : std::min(left, 1)));
        }
        if (MsLeft(limited, deadline) == 0) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
    }
}

BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* /*maxCollectionCount*/,
                             DWORD* /*collectDataTimeout*/) {
    PipeObject* p = AsPipe(pipe);
    if (!p) return FALSE;
    if (mode) {
        if (*mode & PIPE_NOWAIT) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        std::lock_guard<std::mutex> g(p->m_);
        p->readMode_ = (*mode & PIPE_READMODE_MESSAGE) ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE;
    }
    return TRUE;
}

BOOL ReadPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* read, DWORD timeoutMs) {
    PipeObject* p = AsPipe(pipe);
    if (!p) return FALSE;
    if (buffer == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Hold hold(p);
    return p->Read(buffer, size, read, timeoutMs);
}

BOOL WritePipe(HANDLE pipe, const void* data, DWORD size, DWORD* written, DWORD timeoutMs) {
    PipeObject* p = AsPipe(pipe);
    if (!p) return FALSE;
    if (data == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Hold hold(p);
    return p->Write(data, size, written, timeoutMs);
}

BOOL TransactNamedPipe(HANDLE pipe, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* read,
                       DWORD timeoutMs) {
    if (read) *read = 0;
    PipeObject* p = AsPipe(pipe);
    if (!p) return FALSE;
    Hold hold(p);
    const bool limited = timeoutMs != INFINITE;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    DWORD written = 0;
    if (!p->Write(in, inSize, &written, timeoutMs)) return FALSE;
    if (written != inSize) {
        SetLastError(ERROR_NO_DATA);
        return FALSE;
    }
    DWORD left = INFINITE;
    if (limited) {
        left = static_cast<DWORD>(MsLeft(true, deadline));
        if (left == 0) left = 1;  // the write used the time up: one last look for the reply
    }
    return p->Read(out, outSize, read, left, true);
}

BOOL FlushPipeBuffers(HANDLE pipe) {
    PipeObject* p = AsPipe(pipe);
    if (!p) return FALSE;
    Hold hold(p);
    for (;;) {
        if (p->Closed()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        ConnPtr conn = p->Conn();
        if (!conn) {
            SetLastError(p->NotConnectedError());
            return FALSE;
        }
        int queued = 0;
        if (::ioctl(conn->fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return TRUE;
        short rev = 0;
        if (PollFd(conn->fd, 0, 0, &rev) > 0 && (rev & (POLLHUP | POLLERR))) return TRUE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {
BOOL PeerPid(HANDLE pipe, ULONG* pid, bool wantServer) {
    PipeObject* p = AsPipe(pipe);
    if (!p || pid == nullptr) {
        if (p) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Hold hold(p);
    if (p->IsServer() == wantServer) {
        *pid = static_cast<ULONG>(::getpid());
        return TRUE;
    }
    ConnPtr conn = p->Conn();
    pid_t peer = 0;
    if (!conn || !PeerUid(conn->fd, nullptr, &peer)) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return FALSE;
    }
    *pid = static_cast<ULONG>(peer);
    return TRUE;
}
}  // namespace

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* pid) {
    return PeerPid(pipe, pid, false);
}
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* pid) {
    return PeerPid(pipe, pid, true);
}
