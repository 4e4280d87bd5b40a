#include "platform/session/broker_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/base/error.h"
#include "platform/session/broker_wire.h"

namespace vesk::session {

namespace {

using SteadyClock = std::chrono::steady_clock;

enum class Kind { Event, Mutex, Mapping };

// Names of the session namespace: plain and "Local\" are one; "Global\" is its own.
std::u16string NameKey(WStringView name) {
    static constexpr WStringView kLocal = u"Local\\";
    if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
    return std::u16string(name);
}

struct Object {
    Kind kind = Kind::Event;
    std::u16string key;
    int handles = 0;  // sessions holding it (each counts once)
    // Events.
    bool manual = false;
    bool signaled = false;
    // Mutexes: the owner is a request connection and a thread of its process.
    uint64_t ownerConn = 0;
    int64_t ownerThread = 0;
    bool abandoned = false;
    // Shared memory.
    int memfd = -1;
    int64_t size = 0;
};

struct Connection {
    int fd = -1;
    bool hello = false;
    bool notices = false;
    uint64_t cookie = 0;
    std::set<uint64_t> handles;  // request connections: the objects the process holds
};

class Broker {
public:
    explicit Broker(const BrokerOptions& options) : options_(options) {}

    int Run(int listenFd) {
        listen_ = listenFd;
        auto idleSince = SteadyClock::now();
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({listen_, POLLIN, 0});
            std::vector<uint64_t> ids;
            for (auto& [id, c] : conns_) {
                fds.push_back({c.fd, POLLIN, 0});
                ids.push_back(id);
            }
            int n = ::poll(fds.data(), fds.size(), 500);
            if (n < 0 && errno != EINTR) return 1;
            if (n > 0 && (fds[0].revents & POLLIN) != 0) Accept();
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                auto it = conns_.find(ids[i - 1]);
                if (it == conns_.end()) continue;
                if ((fds[i].revents & POLLIN) == 0 || !Serve(it->first, it->second)) Drop(ids[i - 1]);
            }
            if (!conns_.empty()) {
                idleSince = SteadyClock::now();
            } else if (SteadyClock::now() - idleSince >= std::chrono::milliseconds(options_.idleExitMs)) {
                return 0;
            }
        }
    }

private:
    void Accept() {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!PeerIsSameUser(fd)) {
            ::close(fd);
            return;
        }
        Connection c;
        c.fd = fd;
        conns_.emplace(++lastConn_, std::move(c));
    }

    void Reply(Connection& c, uint32_t status, uint64_t obj = 0, int64_t a = 0, int64_t b = 0, int passFd = -1) {
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::Reply);
        h.status = status;
        h.obj = obj;
        h.a = a;
        h.b = b;
        SendWire(c.fd, h, {}, passFd);
    }

    // Tells every process that holds obj its new state.
    void Notify(uint64_t id, const Object& o) {
        int64_t state = o.kind == Kind::Event ? (o.signaled ? 1 : 0) : (o.ownerConn == 0 ? 1 : 0);
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::State);
        h.obj = id;
        h.a = state;
        std::set<uint64_t> cookies;
        for (auto& [cid, c] : conns_) {
            if (!c.notices && c.handles.count(id) != 0) cookies.insert(c.cookie);
        }
        for (auto& [cid, c] : conns_) {
            if (c.notices && cookies.count(c.cookie) != 0) SendWire(c.fd, h);
        }
    }

    void Hold(Connection& c, uint64_t id) {
        if (c.handles.insert(id).second) ++objects_[id].handles;
    }

    void Unhold(uint64_t connId, Connection& c, uint64_t id) {
        if (c.handles.erase(id) == 0) return;
        auto it = objects_.find(id);
        if (it == objects_.end()) return;
        Object& o = it->second;
        if (o.kind == Kind::Mutex && o.ownerConn == connId) {
            o.ownerConn = 0;
            o.ownerThread = 0;
            o.abandoned = true;
            Notify(id, o);
        }
        if (--o.handles > 0) return;
        if (o.memfd >= 0) ::close(o.memfd);
        names_.erase(o.key);
        objects_.erase(it);
    }

    // Finds or makes the object of a name; status ERROR_INVALID_HANDLE when the name
    // belongs to another kind.
    uint32_t CreateOrOpen(WStringView name, Kind kind, bool create, uint64_t* id, bool* existed) {
        std::u16string key = NameKey(name);
        auto it = names_.find(key);
        if (it != names_.end()) {
            if (objects_[it->second].kind != kind) return ERROR_INVALID_HANDLE;
            *id = it->second;
            *existed = true;
            return ERROR_SUCCESS;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        *id = ++lastObject_;
        Object& o = objects_[*id];
        o.kind = kind;
        o.key = key;
        names_[key] = *id;
        *existed = false;
        return ERROR_SUCCESS;
    }

    bool Serve(uint64_t connId, Connection& c) {
        WireHeader h;
        WString name;
        if (!ReceiveWire(c.fd, h, name, nullptr)) return false;
        const auto type = static_cast<WireType>(h.type);
        if (!c.hello) {
            if (type != WireType::HelloRequests && type != WireType::HelloNotices) return false;
            c.hello = true;
            c.notices = type == WireType::HelloNotices;
            c.cookie = static_cast<uint64_t>(h.a);
            Reply(c, ERROR_SUCCESS);
            return true;
        }
        if (c.notices) return false;  // nothing is asked on a notice connection
        if (name.empty() && (type == WireType::CreateEvent || type == WireType::OpenEvent ||
                             type == WireType::CreateMutex || type == WireType::OpenMutex ||
                             type == WireType::CreateMapping || type == WireType::OpenMapping)) {
            Reply(c, ERROR_INVALID_PARAMETER);
            return true;
        }
        uint64_t id = 0;
        bool existed = false;
        switch (type) {
            case WireType::CreateEvent:
            case WireType::OpenEvent: {
                uint32_t status = CreateOrOpen(name, Kind::Event, type == WireType::CreateEvent, &id, &existed);
                if (status != ERROR_SUCCESS) return Reply(c, status), true;
                Object& o = objects_[id];
                if (!existed) {
                    o.manual = h.a != 0;
                    o.signaled = h.b != 0;
                }
                Hold(c, id);
                Reply(c, ERROR_SUCCESS, id, existed ? 1 : 0, o.signaled ? 1 : 0);
                return true;
            }
            case WireType::CreateMutex:
            case WireType::OpenMutex: {
                uint32_t status = CreateOrOpen(name, Kind::Mutex, type == WireType::CreateMutex, &id, &existed);
                if (status != ERROR_SUCCESS) return Reply(c, status), true;
                Object& o = objects_[id];
                if (!existed && type == WireType::CreateMutex && h.a != 0) {
                    o.ownerConn = connId;
                    o.ownerThread = h.a;
                }
                Hold(c, id);
                Reply(c, ERROR_SUCCESS, id, existed ? 1 : 0, o.ownerConn == 0 ? 1 : 0);
                return true;
            }
            case WireType::CreateMapping:
            case WireType::OpenMapping: {
                if (type == WireType::CreateMapping && h.a <= 0) return Reply(c, ERROR_INVALID_PARAMETER), true;
                uint32_t status = CreateOrOpen(name, Kind::Mapping, type == WireType::CreateMapping, &id, &existed);
                if (status != ERROR_SUCCESS) return Reply(c, status), true;
                Object& o = objects_[id];
                if (!existed) {
                    o.memfd = ::memfd_create("vesk-mapping", MFD_CLOEXEC);
                    if (o.memfd < 0 || ::ftruncate(o.memfd, h.a) != 0) {
                        if (o.memfd >= 0) ::close(o.memfd);
                        names_.erase(o.key);
                        objects_.erase(id);
                        return Reply(c, ERROR_NOT_ENOUGH_MEMORY), true;
                    }
                    o.size = h.a;
                }
                Hold(c, id);
                Reply(c, ERROR_SUCCESS, id, existed ? 1 : 0, o.size, o.memfd);
                return true;
            }
            default: break;
        }
        // The rest name an object this process holds.
        auto it = objects_.find(h.obj);
        if (it == objects_.end() || c.handles.count(h.obj) == 0) return Reply(c, ERROR_INVALID_HANDLE), true;
        Object& o = it->second;
        switch (type) {
            case WireType::SetEvent:
            case WireType::ResetEvent:
                if (o.kind != Kind::Event) return Reply(c, ERROR_INVALID_HANDLE), true;
                o.signaled = type == WireType::SetEvent;
                Reply(c, ERROR_SUCCESS);
                Notify(h.obj, o);
                return true;
            case WireType::Take: {
                int64_t result = kTakeNone;
                if (o.kind == Kind::Event && o.signaled) {
                    result = kTakeTaken;
                    if (!o.manual) {
                        o.signaled = false;
                        Notify(h.obj, o);
                    }
                } else if (o.kind == Kind::Mutex && (o.ownerConn == 0 || (o.ownerConn == connId && o.ownerThread == h.a))) {
                    result = o.abandoned ? kTakeAbandoned : kTakeTaken;
                    o.abandoned = false;
                    bool wasFree = o.ownerConn == 0;
                    o.ownerConn = connId;
                    o.ownerThread = h.a;
                    if (wasFree) Notify(h.obj, o);
                }
                Reply(c, ERROR_SUCCESS, h.obj, result);
                return true;
            }
            case WireType::ReleaseMutex:
                if (o.kind != Kind::Mutex) return Reply(c, ERROR_INVALID_HANDLE), true;
                if (o.ownerConn != connId || o.ownerThread != h.a) return Reply(c, ERROR_NOT_OWNER), true;
                o.ownerConn = 0;
                o.ownerThread = 0;
                Reply(c, ERROR_SUCCESS);
                Notify(h.obj, o);
                return true;
            case WireType::Close:
                Unhold(connId, c, h.obj);
                Reply(c, ERROR_SUCCESS);
                return true;
            default:
                Reply(c, ERROR_INVALID_FUNCTION);
                return true;
        }
    }

    void Drop(uint64_t connId) {
        auto it = conns_.find(connId);
        if (it == conns_.end()) return;
        std::set<uint64_t> held = it->second.handles;
        for (uint64_t id : held) Unhold(connId, it->second, id);
        const bool requests = it->second.hello && !it->second.notices;
        const uint64_t cookie = it->second.cookie;
        ::close(it->second.fd);
        conns_.erase(connId);
        // A process's notices end with its requests.
        if (!requests) return;
        std::vector<uint64_t> notices;
        for (auto& [id, c] : conns_) {
            if (c.notices && c.cookie == cookie) notices.push_back(id);
        }
        for (uint64_t id : notices) Drop(id);
    }

    BrokerOptions options_;
    int listen_ = -1;
    uint64_t lastConn_ = 0;
    uint64_t lastObject_ = 0;
    std::map<uint64_t, Connection> conns_;
    std::map<uint64_t, Object> objects_;
    std::map<std::u16string, uint64_t> names_;
};

}  // namespace

int RunSessionBroker(const BrokerOptions& options) {
    const std::string lockPath = options.runtimeFolder + "/" + kBrokerLockName;
    const std::string socketPath = options.runtimeFolder + "/" + kBrokerSocketName;
    // One broker per folder: the lock is held for the broker's whole life.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) ::close(lock);
        return 1;
    }
    // The lock file names the broker that holds it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock, 0) != 0 || ::write(lock, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        std::fprintf(stderr, "vesk-session: cannot write %s\n", lockPath.c_str());
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "vesk-session: socket path too long: %s\n", socketPath.c_str());
        return 1;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A socket left by a broker that died is ours to replace: we hold the lock.
    ::unlink(socketPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        std::fprintf(stderr, "vesk-session: cannot serve %s: %s\n", socketPath.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        ::close(lock);
        return 1;
    }
    ::chmod(socketPath.c_str(), 0600);
    Broker broker(options);
    int code = broker.Run(fd);
    // The socket goes before the lock, so a new broker never finds ours still listening.
    ::unlink(socketPath.c_str());
    ::close(fd);
    ::close(lock);
    return code;
}

}  // namespace vesk::session
