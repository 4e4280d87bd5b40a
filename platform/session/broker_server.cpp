/*
 * Serves named events, mutexes and shared memory, registered message numbers and blocks of window
 * serials to the processes of a session, and carries messages and window queries between them. One
 * thread does it all: Run polls the sockets and Serve handles one packet at a time, so the shared
 * maps need no lock. A process uses a request connection for its questions and a notice connection
 * for state changes, deliveries and results; a common cookie ties the two. Losing the request
 * connection counts as the end of the process and releases what it held. RunSessionBroker takes
 * the folder's lock before it touches the socket.
 */
#include "platform/session/broker_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

// Set when an object is made and not changed later. The three kinds share one set of names, so a
// name in use by one kind cannot be opened as another.
enum class Kind { Event, Mutex, Mapping };

// Names of the session namespace: plain and "Local\" are one; "Global\" is its own.
std::u16string NameKey(WStringView name) {
    static constexpr WStringView kLocal = u"Local\\";
    // "Local\Foo" and "Foo" both give the key "Foo", while "Global\Foo" keeps its prefix. The
    // comparison is exact, so "local\Foo" is a different name.
    if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
    return std::u16string(name);
}

// One record serves all kinds; the fields of the other kinds keep their defaults. It lives until
// the last connection holding it lets go.
struct Object {
    Kind kind = Kind::Event;
    std::u16string key;
    int handles = 0;  // sessions holding it (each counts once)
    // Events.
    bool manual = false;
    // For an event that is not manual, a successful Take clears this again.
    bool signaled = false;
    // Mutexes: the owner is a request connection and a thread of its process.
    uint64_t ownerConn = 0;
    // A thread number has meaning only together with ownerConn, since two processes may use the
    // same number.
    int64_t ownerThread = 0;
    // Set when the owner vanished without releasing; the next successful Take reports it once and
    // clears it.
    bool abandoned = false;
    // Shared memory.
    int memfd = -1;
    int64_t size = 0;
};

// One accepted socket. Before hello it may send nothing but a hello; afterwards notices decides
// which set of packets it may send.
struct Connection {
    int fd = -1;
    bool hello = false;
    bool notices = false;
    // Chosen by the client and sent in its hello. Routes, queries and serial blocks name a process
    // by this value rather than by a connection.
    uint64_t cookie = 0;
    std::set<uint64_t> handles;  // request connections: the objects the process holds
};

// A sent message on its way: who waits for the answer, and who owes it.
struct Route {
    uint64_t senderCookie = 0;
    // The sender's own call number, kept here because the forwarded body carries the route's
    // number in its place.
    uint64_t senderCall = 0;
    // A result is accepted from this process alone.
    uint64_t targetCookie = 0;
};

// A question about windows put to other processes; answered once every one asked has
// answered or ended.
struct Query {
    // Becomes 0 when the asker's connection is dropped; connection numbers start at 1, so no
    // connection is then found to answer.
    uint64_t requesterConn = 0;
    bool single = false;
    // Shrinks as answers come or processes end; FinishQuery replies once it is empty.
    std::set<uint64_t> waiting;  // cookies
    std::vector<uint8_t> answers;
};

class Broker {
public:
    explicit Broker(const BrokerOptions& options) : options_(options) {
        serialPath_ = options_.runtimeFolder + "/" + kBrokerSerialName;
        // Serials go on from where an earlier broker stopped, so no handle is handed out twice.
        nextSerial_ = kFirstSharedSerial;
        if (FILE* f = std::fopen(serialPath_.c_str(), "r")) {
            unsigned long long stored = 0;
            if (std::fscanf(f, "%llu", &stored) == 1 && stored > nextSerial_ && stored < kSharedSerialEnd) {
                // Rounds up to a multiple of the block size: if a block were 100 serials, 250
                // would become 300 and 300 would stay. A stored number outside the range is
                // ignored and the start value kept.
                nextSerial_ = (stored + kSerialBlock - 1) / kSerialBlock * kSerialBlock;
            }
            std::fclose(f);
        }
        LoadMessages();
    }

    int Run(int listenFd) {
        listen_ = listenFd;
        auto idleSince = SteadyClock::now();
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({listen_, POLLIN, 0});
            // The ids run parallel to fds, shifted by one for the listening socket: fds[i] belongs
            // to ids[i - 1].
            std::vector<uint64_t> ids;
            for (auto& [id, c] : conns_) {
                fds.push_back({c.fd, POLLIN, 0});
                ids.push_back(id);
            }
            // The timeout wakes the loop twice a second without traffic, so that the idle time
            // below is still checked.
            int n = ::poll(fds.data(), fds.size(), 500);
            // An interrupted poll is no failure: revents are still the zeros set above, so the
            // round passes without serving anyone.
            if (n < 0 && errno != EINTR) return 1;
            if (n > 0 && (fds[0].revents & POLLIN) != 0) Accept();
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                // Looked up anew because dropping one connection can drop others of the same
                // process earlier in this round.
                auto it = conns_.find(ids[i - 1]);
                if (it == conns_.end()) continue;
                // Data is served even when a hang-up is reported with it, so packets queued before
                // the peer closed are still handled, one per round. A hang-up or error without
                // data ends the connection.
                if ((fds[i].revents & POLLIN) == 0 || !Serve(it->first, it->second)) Drop(ids[i - 1]);
            }
            if (!conns_.empty()) {
                // The idle time counts from the last round that still had a connection, and from
                // the start of Run for a broker nobody has joined.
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
        // Numbers start at 1 and are not reused, which lets 0 mean "no connection" in a mutex's
        // owner and in a query. The new socket is polled from the next round on.
        conns_.emplace(++lastConn_, std::move(c));
    }

    // Answers on the request connection. passFd is lent for the send and stays the broker's: a
    // mapping's memfd is sent again to later openers. The result of the send is not looked at;
    // poll reports a closed peer.
    void Reply(Connection& c, uint32_t status, uint64_t obj = 0, int64_t a = 0, int64_t b = 0,
               int passFd = -1) {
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
        // 1 means a Take could succeed: an event that is signaled or a mutex without an owner.
        int64_t state = o.kind == Kind::Event ? (o.signaled ? 1 : 0) : (o.ownerConn == 0 ? 1 : 0);
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::State);
        h.obj = id;
        h.a = state;
        // Two passes are needed because handles are recorded on request connections while the news
        // goes out on notice connections; the cookies lead from one to the other. The process that
        // caused the change is told too, if it holds the object.
        std::set<uint64_t> cookies;
        for (auto& [cid, c] : conns_) {
            if (!c.notices && c.handles.count(id) != 0) cookies.insert(c.cookie);
        }
        for (auto& [cid, c] : conns_) {
            if (c.notices && cookies.count(c.cookie) != 0) SendWire(c.fd, h);
        }
    }

    void Hold(Connection& c, uint64_t id) {
        // A process that opens the same name twice still counts once, so a single Close gives the
        // object up; counting its own handles is left to the client.
        if (c.handles.insert(id).second) ++objects_[id].handles;
    }

    // Takes one holder away and destroys the object with its last one, so a reference to the
    // object must not be used after this call.
    void Unhold(uint64_t connId, Connection& c, uint64_t id) {
        if (c.handles.erase(id) == 0) return;
        auto it = objects_.find(id);
        if (it == objects_.end()) return;
        Object& o = it->second;
        // A holder leaving while it owns the mutex makes it abandoned. The handle is already
        // erased from c, so Notify reaches the remaining holders and not the one that leaves.
        if (o.kind == Kind::Mutex && o.ownerConn == connId) {
            o.ownerConn = 0;
            o.ownerThread = 0;
            o.abandoned = true;
            Notify(id, o);
        }
        if (--o.handles > 0) return;
        // This closes the broker's descriptor only; a process that was sent one keeps its own, and
        // the memory lives on until the last descriptor and mapping are gone.
        if (o.memfd >= 0) ::close(o.memfd);
        // The name must go before the object, as the key is read from it. A later create of this
        // name starts with a fresh object.
        names_.erase(o.key);
        objects_.erase(it);
    }

    // Finds or makes the object of a name; status ERROR_INVALID_HANDLE when the name
    // belongs to another kind.
    uint32_t CreateOrOpen(WStringView name, Kind kind, bool create, uint64_t* id, bool* existed) {
        std::u16string key = NameKey(name);
        auto it = names_.find(key);
        if (it != names_.end()) {
            // objects_ has an entry for each id in names_, so this lookup does not create one.
            if (objects_[it->second].kind != kind) return ERROR_INVALID_HANDLE;
            *id = it->second;
            *existed = true;
            return ERROR_SUCCESS;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        *id = ++lastObject_;
        // Makes the object with no holders. The caller must go on to Hold it or remove it again,
        // since Unhold is what normally frees an object.
        Object& o = objects_[*id];
        o.kind = kind;
        o.key = key;
        names_[key] = *id;
        *existed = false;
        return ERROR_SUCCESS;
    }

    // Handles one packet. False makes Run drop the connection, which is kept for broken packets
    // and broken order; an ordinary failure is a Reply with an error and true. Nothing below
    // erases a connection, so c stays valid throughout.
    bool Serve(uint64_t connId, Connection& c) {
        WireHeader h;
        std::vector<uint8_t> payload;
        int passed = -1;
        if (!ReceivePacket(c.fd, h, payload, &passed, &buffer_)) return false;
        const auto type = static_cast<WireType>(h.type);
        // Only a message's record may come with a descriptor.
        ScopedFd guard{passed};
        if (passed >= 0 && type != WireType::SendMessage && type != WireType::PostMessage) return false;
        // Notice connections branch off here, so all that follows deals with request connections
        // or ones that have not said hello.
        if (c.hello && c.notices) return ServeNotice(c, type, h, payload, passed);
        // A post's payload is a message body, not a name, so it must be handled before the checks
        // on a name's length below.
        if (c.hello && type == WireType::PostMessage) return ForwardPost(c, payload, passed), true;
        if (c.hello && type == WireType::QueryWindows) return StartQuery(connId, c, h), true;
        if (c.hello && type == WireType::AllocWindows) return AllocWindows(c), true;
        if (c.hello && type == WireType::AbandonThread) return AbandonThread(connId, c, h.a), true;
        if (c.hello && type == WireType::Introduce) return Introduce(connId, c, h.obj), true;
        // A name travels as UTF-16 units of two bytes, so an odd length is malformed. It is copied
        // with memcpy because the payload has no promised alignment.
        if (payload.size() % 2 != 0 || payload.size() > kMaxObjectNameUnits * 2) return false;
        WString name(payload.size() / 2, u'\0');
        if (!payload.empty()) std::memcpy(name.data(), payload.data(), payload.size());
        if (!c.hello) {
            // The first packet decides which half of the process this connection is; anything else
            // ends it.
            if (type != WireType::HelloRequests && type != WireType::HelloNotices) return false;
            c.hello = true;
            c.notices = type == WireType::HelloNotices;
            c.cookie = static_cast<uint64_t>(h.a);
            Reply(c, ERROR_SUCCESS);
            return true;
        }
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
                uint32_t status =
                    CreateOrOpen(name, Kind::Event, type == WireType::CreateEvent, &id, &existed);
                if (status != ERROR_SUCCESS) return Reply(c, status), true;
                Object& o = objects_[id];
                // The initial state counts for a new event only. Someone who creates an existing
                // name gets it as it is, and the reply's a is 1 to say so.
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
                uint32_t status =
                    CreateOrOpen(name, Kind::Mutex, type == WireType::CreateMutex, &id, &existed);
                if (status != ERROR_SUCCESS) return Reply(c, status), true;
                Object& o = objects_[id];
                // h.a is the thread that wants to own the new mutex, 0 for none. An existing mutex
                // is not taken here even when asked for; its reply shows whether it is free.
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
                // Refused before CreateOrOpen, so a bad size leaves no object or name behind.
                if (type == WireType::CreateMapping && h.a <= 0)
                    return Reply(c, ERROR_INVALID_PARAMETER), true;
                uint32_t status =
                    CreateOrOpen(name, Kind::Mapping, type == WireType::CreateMapping, &id, &existed);
                if (status != ERROR_SUCCESS) return Reply(c, status), true;
                Object& o = objects_[id];
                if (!existed) {
                    o.memfd = ::memfd_create("vesk-mapping", MFD_CLOEXEC);
                    // A new memfd is empty; ftruncate gives it its length and it reads as zeros.
                    if (o.memfd < 0 || ::ftruncate(o.memfd, h.a) != 0) {
                        if (o.memfd >= 0) ::close(o.memfd);
                        // Nobody holds the object yet, so Unhold would not clean it up; the name
                        // and the object are removed by hand.
                        names_.erase(o.key);
                        objects_.erase(id);
                        return Reply(c, ERROR_NOT_ENOUGH_MEMORY), true;
                    }
                    o.size = h.a;
                }
                Hold(c, id);
                // The size comes from the object, not from the request: asking for 4096 bytes
                // under a name made with 65536 answers 65536.
                Reply(c, ERROR_SUCCESS, id, existed ? 1 : 0, o.size, o.memfd);
                return true;
            }
            case WireType::RegisterMessage: {
                if (name.empty() || name.size() > 255) return Reply(c, ERROR_INVALID_PARAMETER), true;
                // The name is used as sent, without NameKey: a "Local\" prefix is part of a
                // message's name.
                const uint32_t number = RegisterMessage(name);
                if (number == 0) return Reply(c, ERROR_NOT_ENOUGH_MEMORY), true;
                Reply(c, ERROR_SUCCESS, 0, static_cast<int64_t>(number));
                return true;
            }
            default:
                break;
        }
        // The rest name an object this process holds.
        auto it = objects_.find(h.obj);
        // Knowing a number is not enough: an object this connection has not opened is answered
        // like one that does not exist.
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
                // Take does not block. kTakeNone goes back at once, and a later State notice with
                // 1 tells the process that asking again is worthwhile.
                int64_t result = kTakeNone;
                if (o.kind == Kind::Event && o.signaled) {
                    result = kTakeTaken;
                    // An event that is not manual lets one taker through: after one SetEvent the
                    // first Take gets kTakeTaken and the next kTakeNone. A manual event stays
                    // signaled for all until ResetEvent.
                    if (!o.manual) {
                        o.signaled = false;
                        Notify(h.obj, o);
                    }
                } else if (o.kind == Kind::Mutex &&
                           (o.ownerConn == 0 || (o.ownerConn == connId && o.ownerThread == h.a))) {
                    result = o.abandoned ? kTakeAbandoned : kTakeTaken;
                    o.abandoned = false;
                    // A repeated Take by the owning thread succeeds but changes nothing for
                    // others, so they are not told. No depth is kept: one ReleaseMutex frees the
                    // mutex however often it was taken.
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
                // Both parts must match: another thread of the same process, or an equal thread
                // number in another process, is not the owner.
                if (o.ownerConn != connId || o.ownerThread != h.a) return Reply(c, ERROR_NOT_OWNER), true;
                o.ownerConn = 0;
                o.ownerThread = 0;
                Reply(c, ERROR_SUCCESS);
                Notify(h.obj, o);
                return true;
            case WireType::Close:
                // The object may be gone after this, so o must not be read any more.
                Unhold(connId, c, h.obj);
                Reply(c, ERROR_SUCCESS);
                return true;
            default:
                Reply(c, ERROR_INVALID_FUNCTION);
                return true;
        }
    }

    // ---- registered message numbers --------------------------------------------------------

    // One line per name: the number in hex, a space, the name's UTF-16 units in hex.
    void LoadMessages() {
        messagesPath_ = options_.runtimeFolder + "/" + kBrokerMessagesName;
        FILE* f = std::fopen(messagesPath_.c_str(), "r");
        if (f == nullptr) return;
        // Holds the longest line written here: at most 8 digits, a space, 255 units of 4 digits
        // and the newline, 1030 characters in all.
        char line[1100];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned number = 0;
            int used = 0;
            // Numbers are handed out downwards, so kLastSharedMessage is the lower bound and
            // kFirstSharedMessage the upper one. sscanf does not count %n, hence the comparison
            // with 1.
            if (std::sscanf(line, "%x %n", &number, &used) != 1 || number < kLastSharedMessage ||
                number > kFirstSharedMessage) {
                continue;  // a damaged line names nothing
            }
            std::u16string name;
            const char* p = line + used;
            unsigned unit = 0;
            int n = 0;
            // Takes four digits at a time, so "00410042" reads as "AB"; the end of the line or a
            // shorter group stops it.
            while (std::sscanf(p, "%4x%n", &unit, &n) == 1 && n == 4) {
                name.push_back(static_cast<char16_t>(unit));
                p += n;
            }
            // The first line for a name wins; a later duplicate does not change its number.
            if (name.empty() || messageNumbers_.count(name) != 0) continue;
            messageNumbers_[name] = number;
            // Going on below the lowest number read keeps a number from being given to two names:
            // after 100 and 98 the next is 97.
            nextMessage_ = std::min(nextMessage_, number - 1);
        }
        std::fclose(f);
    }

    // Answers the same number to every process that registers the same name, and 0 when the name
    // does not fit or the numbers are used up.
    uint32_t RegisterMessage(const std::u16string& name) {
        auto it = messageNumbers_.find(name);
        if (it != messageNumbers_.end()) return it->second;
        // Atom names are at most 255 units; the stored line is bounded by that.
        if (name.empty() || name.size() > 255 || nextMessage_ < kLastSharedMessage) return 0;
        const uint32_t number = nextMessage_--;
        messageNumbers_[name] = number;
        // Appending the line lets a later broker in this folder give the name the same number. If
        // the file cannot be opened, the number still holds while this broker runs.
        if (FILE* f = std::fopen(messagesPath_.c_str(), "a")) {
            std::fprintf(f, "%x ", number);
            for (char16_t u : name) std::fprintf(f, "%04x", static_cast<unsigned>(u));
            std::fprintf(f, "\n");
            std::fclose(f);
        }
        return number;
    }

    // ---- windows and messages ------------------------------------------------------------

    Connection* NoticesOf(uint64_t cookie) {
        // The pointer goes into the map's node, so it stays valid until that very connection is
        // dropped.
        for (auto& [id, c] : conns_)
            if (c.hello && c.notices && c.cookie == cookie) return &c;
        return nullptr;
    }

    // The process whose block holds a handle (0: none).
    uint64_t OwnerOf(uint64_t hwnd) const {
        if (hwnd < kFirstSharedSerial || hwnd >= kSharedSerialEnd) return 0;
        // If a block were 100 serials, the handle 250 above the first would lie in block 2. Blocks
        // are not taken from a process that ended, so callers also ask NoticesOf whether the owner
        // is still there.
        auto it = blocks_.find((hwnd - kFirstSharedSerial) / kSerialBlock);
        return it == blocks_.end() ? 0 : it->second;
    }

    // Hands a process a whole block of serials, so it can number its windows without asking for
    // each one.
    void AllocWindows(Connection& c) {
        if (nextSerial_ + kSerialBlock > kSharedSerialEnd) return Reply(c, ERROR_NOT_ENOUGH_MEMORY);
        const uint64_t first = nextSerial_;
        nextSerial_ += kSerialBlock;
        blocks_[(first - kFirstSharedSerial) / kSerialBlock] = c.cookie;
        // The file gets the next unused serial before the reply goes out, so that a broker started
        // later begins beyond this block.
        if (FILE* f = std::fopen(serialPath_.c_str(), "w")) {
            std::fprintf(f, "%llu\n", static_cast<unsigned long long>(nextSerial_));
            std::fclose(f);
        }
        Reply(c, ERROR_SUCCESS, 0, static_cast<int64_t>(first), static_cast<int64_t>(kSerialBlock));
    }

    // A message body with its record inline or in a descriptor; false when malformed.
    static bool ReadBody(const std::vector<uint8_t>& payload, int fd, MessageBody* body) {
        // The length is tested before the copy, and recordBytes is bounded before it is used in a
        // sum. The record then has to be in one place: in a descriptor with nothing after the
        // body, or inline with exactly the stated length and no descriptor.
        if (payload.size() < sizeof(MessageBody)) return false;
        std::memcpy(body, payload.data(), sizeof(MessageBody));
        if (body->recordBytes > kMaxRecord) return false;
        if (body->recordInFd != 0) return fd >= 0 && payload.size() == sizeof(MessageBody);
        return fd < 0 && payload.size() == sizeof(MessageBody) + body->recordBytes;
    }

    void Answer(uint64_t cookie, uint64_t call, uint32_t status, int64_t result) {
        // Results go out on the notice connection, since a sender does not get a Reply. When the
        // process has none any more, the result is dropped.
        Connection* n = NoticesOf(cookie);
        if (n == nullptr) return;
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::Result);
        h.obj = call;
        h.status = status;
        h.a = result;
        SendWire(n->fd, h);
    }

    void ForwardPost(Connection& c, std::vector<uint8_t>& payload, int fd) {
        MessageBody body;
        if (!ReadBody(payload, fd, &body)) return Reply(c, ERROR_INVALID_PARAMETER);
        const uint64_t owner = OwnerOf(body.hwnd);
        // The broker carries messages between processes only, so a window of the caller's own is
        // refused just like one without a living owner.
        Connection* target = owner != 0 && owner != c.cookie ? NoticesOf(owner) : nullptr;
        if (target == nullptr) return Reply(c, ERROR_INVALID_WINDOW_HANDLE);
        // Set here whatever the poster wrote, so the receiver can rely on it. A post owes no
        // result, so no route is made for it.
        body.sent = 0;
        std::memcpy(payload.data(), &body, sizeof body);
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::Deliver);
        SendPacket(target->fd, h, payload.data(), payload.size(), fd);
        Reply(c, ERROR_SUCCESS);
    }

    void ForwardSend(Connection& c, std::vector<uint8_t>& payload, int fd) {
        MessageBody body;
        if (!ReadBody(payload, fd, &body)) return;  // the sender's wait runs out
        const uint64_t owner = OwnerOf(body.hwnd);
        Connection* target = owner != 0 && owner != c.cookie ? NoticesOf(owner) : nullptr;
        if (target == nullptr) return Answer(c.cookie, body.call, ERROR_INVALID_WINDOW_HANDLE, 0);
        const uint64_t route = ++lastRoute_;
        // The sender's call number is saved before the route's number replaces it in the body. Two
        // senders may both use call 7; as routes 1 and 2 their results stay apart.
        routes_[route] = Route{c.cookie, body.call, owner};
        body.call = route;
        body.sent = 1;
        std::memcpy(payload.data(), &body, sizeof body);
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::Deliver);
        if (!SendPacket(target->fd, h, payload.data(), payload.size(), fd)) {
            routes_.erase(route);
            Answer(c.cookie, body.call, ERROR_INVALID_WINDOW_HANDLE, 0);
        }
    }

    void StartQuery(uint64_t connId, Connection& c, const WireHeader& request) {
        Query q;
        q.requesterConn = connId;
        // A window in obj puts the question to its owner alone; 0 puts it to all other processes
        // that have a notice connection.
        q.single = request.obj != 0;
        if (q.single) {
            const uint64_t owner = OwnerOf(request.obj);
            if (owner != 0 && owner != c.cookie && NoticesOf(owner) != nullptr) q.waiting.insert(owner);
            if (q.waiting.empty()) return Reply(c, ERROR_INVALID_WINDOW_HANDLE);
        } else {
            for (auto& [id, other] : conns_)
                if (other.hello && other.notices && other.cookie != c.cookie) q.waiting.insert(other.cookie);
        }
        const uint64_t id = ++lastQuery_;
        WireHeader ask;
        ask.type = static_cast<uint32_t>(WireType::Ask);
        ask.obj = id;
        ask.a = static_cast<int64_t>(request.obj);
        ask.b = request.a;  // 1: the window's children rather than the window
        // The cookies come from connections found just above, so NoticesOf finds each of them.
        // Sending before the query is stored is fine, as no answer is read until this call has
        // returned.
        for (uint64_t cookie : q.waiting) SendWire(NoticesOf(cookie)->fd, ask);
        queries_[id] = std::move(q);
        // With nobody to ask, this replies at once with success and no bytes; otherwise it does
        // nothing yet.
        FinishQuery(id);
    }

    void FinishQuery(uint64_t id) {
        auto it = queries_.find(id);
        // Safe to call after any change to waiting: it acts only when the last awaited process is
        // gone from the set.
        if (it == queries_.end() || !it->second.waiting.empty()) return;
        auto conn = conns_.find(it->second.requesterConn);
        if (conn != conns_.end()) {
            WireHeader h;
            h.type = static_cast<uint32_t>(WireType::Reply);
            // When one window was asked about, no bytes at all mean that its owner does not know
            // it; for a question to everybody an empty answer is a good one.
            h.status =
                it->second.single && it->second.answers.empty() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_SUCCESS;
            SendPacket(conn->second.fd, h, it->second.answers.data(), it->second.answers.size());
        }
        queries_.erase(it);
    }

    // What comes on a notice connection: answers, and sends (which wait for no reply).
    bool ServeNotice(Connection& c, WireType type, const WireHeader& h, std::vector<uint8_t>& payload,
                     int fd) {
        switch (type) {
            case WireType::SendMessage:
                ForwardSend(c, payload, fd);
                return true;
            case WireType::MessageResult: {
                auto it = routes_.find(h.obj);
                if (it == routes_.end() || it->second.targetCookie != c.cookie)
                    return true;  // late or not its own
                // The answer is sent before the erase because it reads the route through the
                // iterator.
                Answer(it->second.senderCookie, it->second.senderCall, h.status, h.a);
                routes_.erase(it);
                return true;
            }
            case WireType::QueryAnswer: {
                auto it = queries_.find(h.obj);
                // Nothing is erased for a process that was not asked or has already answered, so
                // one answer per process counts.
                if (it == queries_.end() || it->second.waiting.erase(c.cookie) == 0) return true;
                // An answer no bigger than a packet; the whole reply must fit one too.
                if (it->second.answers.size() + payload.size() <= kMaxPacket - sizeof(WireHeader)) {
                    it->second.answers.insert(it->second.answers.end(), payload.begin(), payload.end());
                }
                FinishQuery(h.obj);
                return true;
            }
            default:
                return false;  // nothing else is asked on a notice connection
        }
    }

    // A process ended: what it was asked is answered by no one, what it owed is lost.
    void ForgetProcess(uint64_t cookie) {
        for (auto it = routes_.begin(); it != routes_.end();) {
            // Senders waiting on the ended process get an error now. Routes it had itself opened
            // are just removed, and a result that still comes for one is ignored.
            if (it->second.targetCookie == cookie)
                Answer(it->second.senderCookie, it->second.senderCall, ERROR_INVALID_WINDOW_HANDLE, 0);
            if (it->second.targetCookie == cookie || it->second.senderCookie == cookie) {
                it = routes_.erase(it);
            } else {
                ++it;
            }
        }
        // The ids are collected first because FinishQuery erases from queries_, which would
        // invalidate the loop walking it.
        std::vector<uint64_t> touched;
        for (auto& [id, q] : queries_)
            if (q.waiting.erase(cookie) != 0) touched.push_back(id);
        for (uint64_t id : touched) FinishQuery(id);
    }

    // The other processes learn which window serials a process that ended held, so windows
    // they placed into its windows go too.
    void TellProcessEnded(uint64_t cookie) {
        std::vector<uint64_t> held;
        for (const auto& [block, owner] : blocks_)
            if (owner == cookie) held.push_back(block);
        const size_t room = (kMaxPacket - sizeof(WireHeader)) / sizeof(uint64_t);
        if (held.empty()) return;
        // The list is cut to what one packet holds.
        if (held.size() > room) held.resize(room);
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::ProcessEnded);
        for (auto& [id, c] : conns_) {
            // The ended process's own notice connection is still in the map at this point, so it
            // has to be passed over.
            if (c.hello && c.notices && c.cookie != cookie)
                SendPacket(c.fd, h, held.data(), held.size() * sizeof(uint64_t));
        }
    }

    // Two processes get a connection of their own for messages between their windows; the
    // broker made it, so both ends run under the broker's uid.
    void Introduce(uint64_t connId, Connection& c, uint64_t hwnd) {
        const uint64_t owner = OwnerOf(hwnd);
        Connection* target = owner != 0 && owner != c.cookie ? NoticesOf(owner) : nullptr;
        // Each side is told the other's request connection number, the asker in its Reply and the
        // owner in the Introduced notice, so both can name their peer.
        uint64_t ownerConn = 0;
        for (auto& [id, other] : conns_)
            if (other.hello && !other.notices && other.cookie == owner) ownerConn = id;
        if (target == nullptr || ownerConn == 0) return Reply(c, ERROR_INVALID_WINDOW_HANDLE);
        int pair[2];
        // SOCK_SEQPACKET keeps packet bounds, as on the broker's own socket.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return Reply(c, ERROR_NOT_ENOUGH_MEMORY);
        WireHeader h;
        h.type = static_cast<uint32_t>(WireType::Introduced);
        h.a = static_cast<int64_t>(connId);
        // The owner gets its end first; if that fails, the asker is refused rather than left with
        // an end nobody serves. The broker then closes its copies, so that one side closing is
        // seen by the other.
        if (SendWire(target->fd, h, {}, pair[1])) {
            Reply(c, ERROR_SUCCESS, 0, static_cast<int64_t>(ownerConn), 0, pair[0]);
        } else {
            Reply(c, ERROR_INVALID_WINDOW_HANDLE);
        }
        ::close(pair[0]);
        ::close(pair[1]);
    }

    // A thread that ended gives up the mutexes it owned: they come back abandoned.
    void AbandonThread(uint64_t connId, Connection& c, int64_t thread) {
        for (auto& [id, o] : objects_) {
            // The connection is compared too, so an equal thread number in another process loses
            // nothing. The process keeps its handles; only ownership ends.
            if (o.kind != Kind::Mutex || o.ownerConn != connId || o.ownerThread != thread) continue;
            o.ownerConn = 0;
            o.ownerThread = 0;
            o.abandoned = true;
            Notify(id, o);
        }
        Reply(c, ERROR_SUCCESS);
    }

    // Ends a connection, and for a request connection the whole process. The order matters:
    // objects are released while the connection still exists, and the other processes are told
    // before the notice connections go.
    void Drop(uint64_t connId) {
        auto it = conns_.find(connId);
        if (it == conns_.end()) return;
        // A copy, because Unhold erases from the connection's own set while the loop runs.
        std::set<uint64_t> held = it->second.handles;
        for (uint64_t id : held) Unhold(connId, it->second, id);
        // These are read before the erase below, which destroys the connection.
        const bool requests = it->second.hello && !it->second.notices;
        const uint64_t cookie = it->second.cookie;
        ::close(it->second.fd);
        conns_.erase(connId);
        for (auto& [id, q] : queries_)
            if (q.requesterConn == connId) q.requesterConn = 0;
        // A process's notices end with its requests.
        if (!requests) return;
        ForgetProcess(cookie);
        TellProcessEnded(cookie);
        // Collected first because Drop erases from conns_. The inner calls handle notice
        // connections and return early above, so the recursion goes one level deep.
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
    // One buffer serves all connections, as one packet is received at a time.
    PacketBuffer buffer_;
    std::map<uint64_t, Object> objects_;
    std::map<std::u16string, uint64_t> names_;
    std::string serialPath_;
    std::string messagesPath_;
    std::map<std::u16string, uint32_t> messageNumbers_;
    // Counts down; registration stops once it is below kLastSharedMessage.
    uint32_t nextMessage_ = kFirstSharedMessage;
    uint64_t nextSerial_ = kFirstSharedSerial;
    // Entries stay after their process ends, which lets TellProcessEnded list them and keeps an
    // old handle from being taken for another process's.
    std::map<uint64_t, uint64_t> blocks_;  // block of serials -> cookie of its process
    uint64_t lastRoute_ = 0;
    std::map<uint64_t, Route> routes_;
    uint64_t lastQuery_ = 0;
    std::map<uint64_t, Query> queries_;
};

}  // namespace

int RunSessionBroker(const BrokerOptions& options) {
    const std::string lockPath = options.runtimeFolder + "/" + kBrokerLockName;
    const std::string socketPath = options.runtimeFolder + "/" + kBrokerSocketName;
    // One broker per folder: the lock is held for the broker's whole life.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_NB makes a second broker for the folder give up at once with 1 instead of waiting for
    // the first to end.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) ::close(lock);
        return 1;
    }
    // The lock file names the broker that holds it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Cut to nothing first, or a shorter number would leave the tail of a longer one: "99" over
    // "12345" would be followed by a line "45". A failure is only reported, since the lock and not
    // the text keeps others out.
    if (::ftruncate(lock, 0) != 0 ||
        ::write(lock, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        std::fprintf(stderr, "vesk-session: cannot write %s\n", lockPath.c_str());
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit into sun_path, hence >= rather than >.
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
    // Built under the lock, because the constructor reads the serial and message files that
    // another broker could otherwise still be changing.
    Broker broker(options);
    // Returns 0 after the idle time and 1 when poll fails; both ways lead through the same
    // clean-up.
    int code = broker.Run(fd);
    // The socket goes before the lock, so a new broker never finds ours still listening.
    ::unlink(socketPath.c_str());
    ::close(fd);
    ::close(lock);
    return code;
}

}  // namespace vesk::session
