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
#include <map>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <vector>

#include "platform/ipc/runtime_dir.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

namespace {

// One-byte messages of the connection handshake. The client says what it wants, the
// acceptor answers; a refused peer gets no answer (the connection just closes).
constexpr char kHelloConnect = 'C';
constexpr char kHelloProbe = 'W';
constexpr char kAnswerYes = 'Y';
constexpr char kAnswerBusy = 'B';
constexpr int kHelloWaitMs = 500;    // acceptor: how long a new peer may take to say hello
constexpr int kAnswerWaitMs = 1000;  // client: how long the acceptor may take to answer
constexpr DWORD kDefaultWaitMs = 50;

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll: -1 without a deadline, 0 when passed.
int MsLeft(bool limited, SteadyClock::time_point deadline) {
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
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

bool SendByte(int fd, char c) { return ::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }

// Receives a one-byte message within ms; the byte, 0 on time-out, -1 on close/error.
int RecvByte(int fd, int ms) {
    if (PollFd(fd, POLLIN, ms) <= 0) return 0;
    char buf[8];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 1) return static_cast<unsigned char>(buf[0]);
    if (n < 0 && errno == ECONNRESET) errno = ECONNRESET;
    else errno = n == 0 ? EPIPE : (n < 0 ? errno : EPROTO);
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

class PipeObject : public WaitableObject {
public:
    explicit PipeObject(DWORD readMode) : readMode_(readMode) {}

    ConnPtr Conn() {
        std::lock_guard<std::mutex> g(m_);
        return conn_;
    }
    // Sets the connection and tells the client, before any write of ours can reach it.
    bool PublishConn(const ConnPtr& c) {
        std::lock_guard<std::mutex> g(m_);
        if (!SendByte(c->fd, kAnswerYes)) return false;
        conn_ = c;
        pending_.clear();
        pendingOff_ = 0;
        return true;
    }
    ConnPtr TakeConn() {
        std::lock_guard<std::mutex> g(m_);
        ConnPtr c = std::move(conn_);
        conn_.reset();
        pending_.clear();
        pendingOff_ = 0;
        return c;
    }

    // Error code when there is no connection to use.
    virtual DWORD NotConnectedError() const { return ERROR_BROKEN_PIPE; }
    virtual bool IsServer() const = 0;

    bool Closed() const { return closed_.load(); }

    BOOL Read(void* buffer, DWORD size, DWORD* read, DWORD timeoutMs);
    BOOL Write(const void* data, DWORD size, DWORD* written, DWORD timeoutMs);

    std::mutex m_;  // connection, pending bytes, read mode
    DWORD readMode_;

protected:
    std::atomic<bool> closed_{false};
    ConnPtr conn_;
    std::vector<char> pending_;  // the rest of a message longer than the last read
    size_t pendingOff_ = 0;
    std::mutex readM_;  // one reader at a time, so a message is never split between two
};

BOOL PipeObject::Read(void* buffer, DWORD size, DWORD* read, DWORD timeoutMs) {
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
    for (;;) {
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
        // The length of the next message, without taking it.
        const ssize_t len = ::recv(conn->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (len < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            SetLastError(errno == ECONNRESET || errno == EPIPE ? ERROR_BROKEN_PIPE : WinErrorFromErrno(errno));
            return FALSE;
        }
        if (len == 0) {  // end of the connection (empty messages are never sent)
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
    ConnPtr conn = Conn();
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
            SetLastError(closed_.load() ? ERROR_OPERATION_ABORTED
                         : (e == EPIPE || e == ECONNRESET || e == ENOTCONN) ? ERROR_NO_DATA
                         : e == EMSGSIZE ? ERROR_INVALID_PARAMETER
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

enum class InstanceState { Listening, Reserved, Connected, Disconnected, Closed };

class PipeInstance : public PipeObject {
public:
    PipeInstance(std::shared_ptr<Endpoint> ep, DWORD readMode) : PipeObject(readMode), ep_(std::move(ep)) {}
    bool IsSignaled() const override {
        return state_ == InstanceState::Connected || state_ == InstanceState::Closed;
    }
    bool IsServer() const override { return true; }
    DWORD NotConnectedError() const override {
        auto lock = WaitLock();
        return state_ == InstanceState::Connected ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED;
    }
    void OnClose() override;

    std::shared_ptr<Endpoint> ep_;
    InstanceState state_ = InstanceState::Listening;  // under the wait lock
};

class PipeClient : public PipeObject {
public:
    explicit PipeClient(ConnPtr c) : PipeObject(PIPE_READMODE_BYTE) { conn_ = std::move(c); }
    bool IsSignaled() const override { return false; }
    bool IsServer() const override { return false; }
    void OnClose() override {
        closed_.store(true);
        if (ConnPtr c = Conn()) ::shutdown(c->fd, SHUT_RDWR);  // wakes a blocked read
        TakeConn();
    }
};

// Everything this process serves under one socket path.
struct Endpoint {
    std::string path;
    int listenFd = -1;
    int lockFd = -1;
    int wakeFd = -1;
    DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
    std::thread acceptor;
    std::vector<PipeInstance*> instances;  // under the wait lock

    ~Endpoint() {
        if (acceptor.joinable()) acceptor.detach();
    }
    void Serve();
    void HandleNewPeer(int fd);
    void Teardown() {
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t w = ::write(wakeFd, &one, sizeof one);
        }
        if (acceptor.joinable()) acceptor.join();
        if (listenFd >= 0) {
            ::unlink(path.c_str());
            ::close(listenFd);
        }
        if (wakeFd >= 0) ::close(wakeFd);
        if (lockFd >= 0) ::close(lockFd);  // the lock file stays; only the lock goes
        listenFd = wakeFd = lockFd = -1;
    }
};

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

void Endpoint::Serve() {
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) {
            if (p[0].revents & (POLLERR | POLLNVAL)) return;
            continue;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        HandleNewPeer(fd);
    }
}

void Endpoint::HandleNewPeer(int fd) {
    uid_t uid = 0;
    if (!PeerUid(fd, &uid, nullptr) || uid != ::geteuid()) {
        ::close(fd);  // another user: refused without a word
        return;
    }
    const int hello = RecvByte(fd, kHelloWaitMs);
    if (hello == kHelloProbe) {
        bool free = false;
        {
            auto lock = WaitableObject::WaitLock();
            for (PipeInstance* i : instances) free = free || i->state_ == InstanceState::Listening;
        }
        SendByte(fd, free ? kAnswerYes : kAnswerBusy);
        ::close(fd);
        return;
    }
    if (hello != kHelloConnect) {
        ::close(fd);
        return;
    }
    PipeInstance* chosen = nullptr;
    {
        auto lock = WaitableObject::WaitLock();
        for (PipeInstance* i : instances) {
            if (i->state_ == InstanceState::Listening) {
                chosen = i;
                break;
            }
        }
        if (chosen) {
            chosen->state_ = InstanceState::Reserved;
            chosen->AddRef();  // held until it is connected or given back
        }
    }
    if (!chosen) {
        SendByte(fd, kAnswerBusy);
        ::close(fd);
        return;
    }
    // The answer goes out while the connection is published, under the instance's lock:
    // it is the client's first message, and once the client has it the instance is
    // connected.
    auto conn = std::make_shared<Connection>(fd);
    bool answered = false;
    {
        auto lock = WaitableObject::WaitLock();
        if (chosen->state_ == InstanceState::Reserved) {
            answered = chosen->PublishConn(conn);
            chosen->state_ = answered ? InstanceState::Connected : InstanceState::Listening;
        }
    }
    if (!answered) SendByte(fd, kAnswerBusy);  // closed meanwhile
    WaitableObject::WakeAll();
    chosen->Release();
}

void PipeInstance::OnClose() {
    closed_.store(true);
    std::shared_ptr<Endpoint> ep = ep_;
    std::lock_guard<std::mutex> g(EndpointsMutex());
    bool last = false;
    {
        auto lock = WaitLock();
        state_ = InstanceState::Closed;
        auto& list = ep->instances;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        last = list.empty();
    }
    if (ConnPtr c = TakeConn()) ::shutdown(c->fd, SHUT_RDWR);
    WakeAll();
    if (last) {
        auto& map = Endpoints();
        auto it = map.find(ep->path);
        if (it != map.end() && it->second == ep) map.erase(it);
        ep->Teardown();
    }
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
            case ECONNREFUSED: SetLastError(ERROR_FILE_NOT_FOUND); break;
            case EAGAIN: SetLastError(ERROR_PIPE_BUSY); break;  // the acceptor's queue is full
            case EACCES:
            case EPERM: SetLastError(ERROR_ACCESS_DENIED); break;
            default: SetLastErrorFromErrno(e); break;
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

// Says hello and reads the answer: kAnswerYes / kAnswerBusy, or 0 with the last error set.
int Handshake(int fd, char hello) {
    if (!SendByte(fd, hello)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const int answer = RecvByte(fd, kAnswerWaitMs);
    if (answer == kAnswerYes || answer == kAnswerBusy) return answer;
    if (answer == 0) SetLastError(ERROR_PIPE_BUSY);  // no answer in time
    else if (errno == ECONNRESET) SetLastError(ERROR_FILE_NOT_FOUND);  // the server went away
    else SetLastError(ERROR_ACCESS_DENIED);  // closed without an answer: refused
    return 0;
}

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
    ep.listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (ep.listenFd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    ::fchmod(ep.listenFd, 0600);  // the mode the socket file is created with
    if (::bind(ep.listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(ep.path.c_str(), 0600) != 0 || ::listen(ep.listenFd, 64) != 0) {
        SetLastErrorFromErrno(errno);
        ::close(ep.listenFd);
        ep.listenFd = -1;
        return false;
    }
    ep.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (ep.wakeFd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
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

bool IsPipeHandle(HANDLE h) { return HandleAs<PipeObject>(h) != nullptr; }

HANDLE CreateNamedPipeW(const char16_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD /*outBufferSize*/, DWORD /*inBufferSize*/, DWORD /*defaultTimeOut*/,
                        void* /*security*/) {
    if (name == nullptr || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
        (openMode & PIPE_ACCESS_DUPLEX) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = PipeSocketPath(WStringView(name));
    if (path.empty()) return INVALID_HANDLE_VALUE;

    std::lock_guard<std::mutex> g(EndpointsMutex());
    auto& map = Endpoints();
    std::shared_ptr<Endpoint> ep;
    if (auto it = map.find(path); it != map.end()) {
        ep = it->second;
    } else {
        ep = std::make_shared<Endpoint>();
        ep->path = path;
        ep->maxInstances = maxInstances;
        if (!MakeListener(*ep)) {
            const DWORD err = GetLastError();
            ep->Teardown();
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
        Endpoint* raw = ep.get();
        ep->acceptor = std::thread([raw] { raw->Serve(); });
        map[path] = ep;
    }
    auto* inst = new PipeInstance(ep, (pipeMode & PIPE_READMODE_MESSAGE) ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE);
    bool full = false;
    {
        auto lock = WaitableObject::WaitLock();
        full = ep->maxInstances != PIPE_UNLIMITED_INSTANCES && ep->instances.size() >= ep->maxInstances;
        if (!full) ep->instances.push_back(inst);
    }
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
    {
        auto lock = WaitableObject::WaitLock();
        switch (inst->state_) {
            case InstanceState::Closed: SetLastError(ERROR_OPERATION_ABORTED); return FALSE;
            case InstanceState::Connected: SetLastError(ERROR_PIPE_CONNECTED); return FALSE;
            case InstanceState::Disconnected: inst->state_ = InstanceState::Listening; break;
            default: break;
        }
    }
    HANDLE handles[2] = {pipe, wakeEvent};
    const DWORD count = IsValidHandle(wakeEvent) ? 2 : 1;
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) {
        auto lock = WaitableObject::WaitLock();
        if (inst->state_ == InstanceState::Connected) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(r == WAIT_FAILED ? GetLastError() : ERROR_OPERATION_ABORTED);
    return FALSE;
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
    if (ConnPtr c = inst->TakeConn()) ::shutdown(c->fd, SHUT_RDWR);
    WaitableObject::WakeAll();
    return TRUE;
}

HANDLE OpenNamedPipeSocket(const std::string& socketPath) {
    const int fd = ConnectSocket(socketPath);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    const int answer = Handshake(fd, kHelloConnect);
    if (answer != kAnswerYes) {
        if (answer == kAnswerBusy) SetLastError(ERROR_PIPE_BUSY);
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    SetLastError(ERROR_SUCCESS);
    return new PipeClient(std::make_shared<Connection>(fd));
}

HANDLE OpenNamedPipeW(const char16_t* name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = PipeSocketPath(WStringView(name));
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return OpenNamedPipeSocket(path);
}

BOOL WaitNamedPipeW(const char16_t* name, DWORD timeOut) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = PipeSocketPath(WStringView(name));
    if (path.empty()) return FALSE;
    if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) timeOut = kDefaultWaitMs;
    const bool limited = timeOut != NMPWAIT_WAIT_FOREVER;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeOut : 0);
    for (;;) {
        const int fd = ConnectSocket(path);
        if (fd < 0 && GetLastError() != ERROR_PIPE_BUSY) return FALSE;
        if (fd >= 0) {
            const int answer = Handshake(fd, kHelloProbe);
            ::close(fd);
            if (answer == kAnswerYes) {
                SetLastError(ERROR_SUCCESS);
                return TRUE;
            }
            if (answer == 0 && GetLastError() != ERROR_PIPE_BUSY) return FALSE;
        }
        const int left = MsLeft(limited, deadline);
        if (left == 0) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 5 : std::min(left, 5)));
    }
}

BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* /*maxCollectionCount*/, DWORD* /*collectDataTimeout*/) {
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
    return p->Read(out, outSize, read, left);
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

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* pid) { return PeerPid(pipe, pid, false); }
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* pid) { return PeerPid(pipe, pid, true); }
