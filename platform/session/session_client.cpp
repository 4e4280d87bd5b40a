#include "platform/session/session_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/base/error.h"
#include "platform/process/process.h"
#include "platform/session/broker_wire.h"
#include "platform/text/text.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "platform/windows/remote.h"

namespace vesk::session {

namespace {

// How long a new broker may take to listen.
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kStartPoll = std::chrono::milliseconds(5);

int ConnectSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsSameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class RemoteObject;

// Windows across processes (defined below the link).
void ServeDelivery(const uint8_t* payload, size_t size, int fd, uint64_t link);
void StartDirectLink(int fd, uint64_t process);
void SendAnswered(uint64_t call, uint32_t status, int64_t result);
void AnswerAsk(uint64_t query, uint64_t hwnd, bool children);
void FailPendingSends(uint64_t link);
void ParentsEnded(const std::vector<uint8_t>& blocks);

// The process's link to the broker: a request connection (calls are serialised) and a
// notice connection read by a thread of its own.
class Link {
public:
    static Link& Instance() {
        static Link* link = new Link;  // never destroyed: its thread may outlive main
        return *link;
    }

    // Sends a request and reads its reply. A broken link is made again once (a new broker
    // started when none listens) for requests that name no object; *generation tells
    // which broker answered.
    bool Call(WireType type, uint64_t generation, uint64_t obj, int64_t a, int64_t b, WStringView name,
              WireHeader& reply, int* fd, uint64_t* answeredBy) {
        return Exchange(type, generation, obj, a, b, name.data(), name.size() * sizeof(char16_t), -1, reply,
                        fd, answeredBy, nullptr);
    }

    // Call with a byte payload (and a descriptor) both ways.
    bool Exchange(WireType type, uint64_t generation, uint64_t obj, int64_t a, int64_t b, const void* data,
                  size_t bytes, int passFd, WireHeader& reply, int* fd, uint64_t* answeredBy,
                  std::vector<uint8_t>* replyPayload) {
        std::lock_guard<std::mutex> guard(callLock_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (req_ < 0 && !ConnectLocked()) return false;
            // An object of a broker that is gone means nothing to the new one.
            if (generation != 0 && generation != generation_) {
                SetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
            WireHeader h;
            h.type = static_cast<uint32_t>(type);
            h.obj = obj;
            h.a = a;
            h.b = b;
            std::vector<uint8_t> got;
            if (SendPacket(req_, h, data, bytes, passFd) && ReceivePacket(req_, reply, got, fd, &buffer_) &&
                reply.type == static_cast<uint32_t>(WireType::Reply)) {
                if (replyPayload != nullptr) replyPayload->swap(got);
                if (answeredBy != nullptr) *answeredBy = generation_;
                if (reply.status != ERROR_SUCCESS) {
                    SetLastError(reply.status);
                    return false;
                }
                return true;
            }
            DisconnectLocked();
            if (generation != 0) {
                SetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
        }
        SetLastError(ERROR_NOT_CONNECTED);
        return false;
    }

    bool EnsureConnected() {
        std::lock_guard<std::mutex> guard(callLock_);
        return req_ >= 0 || ConnectLocked();
    }

    // The broker now connected to (0: none).
    uint64_t Generation() {
        std::lock_guard<std::mutex> guard(callLock_);
        return req_ >= 0 ? generation_ : 0;
    }

    // Sends on the notice connection (what waits for no reply); connects when needed.
    bool Notice(const WireHeader& h, const void* data, size_t bytes, int passFd) {
        return Notice(h, data, bytes, nullptr, 0, passFd);
    }
    // The same with the payload in two parts.
    bool Notice(const WireHeader& h, const void* first, size_t firstBytes, const void* second,
                size_t secondBytes, int passFd) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            {
                std::lock_guard<std::mutex> guard(noticeLock_);
                if (noticeFd_ >= 0)
                    return SendPacket(noticeFd_, h, first, firstBytes, second, secondBytes, passFd);
            }
            if (attempt == 0 && !EnsureConnected()) return false;
        }
        return false;
    }

    void Register(uint64_t generation, uint64_t obj, RemoteObject* o) {
        std::lock_guard<std::mutex> guard(registryLock_);
        registry_[{generation, obj}] = o;
    }
    void Unregister(uint64_t generation, uint64_t obj, RemoteObject* o) {
        std::lock_guard<std::mutex> guard(registryLock_);
        auto it = registry_.find({generation, obj});
        if (it != registry_.end() && it->second == o) registry_.erase(it);
    }
    // The live proxy of an object with a new reference, or nullptr.
    RemoteObject* Find(uint64_t generation, uint64_t obj);
    // Mapping handles of this process per broker object; the broker counts the process once.
    void HoldMapping(uint64_t generation, uint64_t obj) {
        std::lock_guard<std::mutex> guard(registryLock_);
        ++mappingHolds_[{generation, obj}];
    }
    // True when that was the process's last handle of the mapping.
    bool ReleaseMapping(uint64_t generation, uint64_t obj) {
        std::lock_guard<std::mutex> guard(registryLock_);
        auto it = mappingHolds_.find({generation, obj});
        if (it == mappingHolds_.end() || --it->second > 0) return false;
        mappingHolds_.erase(it);
        return true;
    }
    std::mutex& RegistryLock() { return registryLock_; }

private:
    bool ConnectLocked() {
        std::string path = BrokerSocketPath();
        if (path.empty()) return false;
        int req = ConnectSocket(path);
        if (req < 0) {
            if (!StartBroker()) return false;
            const auto deadline = std::chrono::steady_clock::now() + kStartWait;
            while ((req = ConnectSocket(path)) < 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(kStartPoll);
            }
            if (req < 0) return false;
        }
        int notices = ConnectSocket(path);
        if (notices < 0) {
            ::close(req);
            return false;
        }
        uint64_t cookie = std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32);
        WireHeader hello, reply;
        WString ignored;
        hello.a = static_cast<int64_t>(cookie);
        hello.type = static_cast<uint32_t>(WireType::HelloRequests);
        bool ok = SendWire(req, hello) && ReceiveWire(req, reply, ignored, nullptr);
        hello.type = static_cast<uint32_t>(WireType::HelloNotices);
        ok = ok && SendWire(notices, hello) && ReceiveWire(notices, reply, ignored, nullptr);
        if (!ok) {
            ::close(req);
            ::close(notices);
            return false;
        }
        req_ = req;
        ++generation_;
        const uint64_t generation = generation_;
        {
            std::lock_guard<std::mutex> guard(noticeLock_);
            noticeFd_ = notices;
        }
        std::thread([this, notices, generation] { ReadNotices(notices, generation); }).detach();
        return true;
    }

    void DisconnectLocked() {
        if (req_ >= 0) ::close(req_);
        req_ = -1;
    }

    bool StartBroker() {
        std::string program = BrokerProgramPath();
        if (program.empty()) return false;
        return StartProcessDetached(Utf8ToWide(program), {});
    }

    void ReadNotices(int fd, uint64_t generation);

    std::mutex callLock_;
    std::mutex noticeLock_;
    int noticeFd_ = -1;  // under noticeLock_; closed by its reader
    int req_ = -1;
    PacketBuffer buffer_;  // for replies, under callLock_
    uint64_t generation_ = 0;
    std::mutex registryLock_;
    std::map<std::pair<uint64_t, uint64_t>, RemoteObject*> registry_;
    std::map<std::pair<uint64_t, uint64_t>, int> mappingHolds_;
};

// A process's proxy of one broker object. The broker counts the process once; this
// object counts the process's handles and gives the broker's up with the last.
class RemoteObject : public WaitableObject {
public:
    RemoteObject(uint64_t generation, uint64_t obj) : generation_(generation), obj_(obj) {}
    void OnClose() override {
        bool last;
        {
            std::lock_guard<std::mutex> guard(Link::Instance().RegistryLock());
            last = --handles_ == 0;
        }
        if (!last) return;
        Link::Instance().Unregister(generation_, obj_, this);
        WireHeader reply;
        Link::Instance().Call(WireType::Close, generation_, obj_, 0, 0, {}, reply, nullptr, nullptr);
    }
    // The broker's word on the object's state (under no lock; waiters re-check).
    virtual void OnState(bool signaledOrFree) = 0;

    uint64_t generation_;
    uint64_t obj_;
    int handles_ = 1;  // guarded by the registry lock
};

RemoteObject* Link::Find(uint64_t generation, uint64_t obj) {
    std::lock_guard<std::mutex> guard(registryLock_);
    auto it = registry_.find({generation, obj});
    if (it == registry_.end()) return nullptr;
    it->second->AddRef();
    ++it->second->handles_;
    return it->second;
}

void Link::ReadNotices(int fd, uint64_t generation) {
    PacketBuffer buffer;
    std::vector<uint8_t> payload;
    for (;;) {
        WireHeader h;
        int passed = -1;
        if (!ReceivePacket(fd, h, payload, &passed, &buffer)) break;
        const auto type = static_cast<WireType>(h.type);
        if (type == WireType::Deliver) {
            ServeDelivery(payload.data(), payload.size(), passed, 0);
            continue;
        }
        if (type == WireType::Introduced) {
            if (passed >= 0) StartDirectLink(passed, static_cast<uint64_t>(h.a));
            continue;
        }
        if (passed >= 0) ::close(passed);
        if (type == WireType::Result) {
            SendAnswered(h.obj, h.status, h.a);
            continue;
        }
        if (type == WireType::Ask) {
            AnswerAsk(h.obj, static_cast<uint64_t>(h.a), h.b == 1);
            continue;
        }
        if (type == WireType::ProcessEnded) {
            ParentsEnded(payload);
            continue;
        }
        if (type != WireType::State) continue;
        RemoteObject* o = nullptr;
        {
            std::lock_guard<std::mutex> guard(registryLock_);
            auto it = registry_.find({generation, h.obj});
            if (it != registry_.end()) {
                o = it->second;
                o->AddRef();
            }
        }
        if (o == nullptr) continue;
        o->OnState(h.a != 0);
        o->WakeWaiters();
        o->Release();
    }
    {
        std::lock_guard<std::mutex> guard(noticeLock_);
        if (noticeFd_ == fd) noticeFd_ = -1;
    }
    ::close(fd);
    // Sends waiting for an answer through this broker get none.
    FailPendingSends(0);
}

class RemoteEvent : public RemoteObject {
public:
    RemoteEvent(uint64_t generation, uint64_t obj, bool signaled)
        : RemoteObject(generation, obj), signaled_(signaled) {}
    bool IsSignaled() const override { return signaled_.load(); }
    Take TryTake() override {
        WireHeader reply;
        if (!Link::Instance().Call(WireType::Take, generation_, obj_, 0, 0, {}, reply, nullptr, nullptr)) {
            signaled_.store(false);
            return Take::None;
        }
        // Another process was faster: the notice of the reset is on its way.
        if (reply.a == kTakeNone) signaled_.store(false);
        return reply.a == kTakeNone ? Take::None : Take::Taken;
    }
    void OnState(bool signaled) override { signaled_.store(signaled); }
    BOOL SetState(bool signaled) {
        WireHeader reply;
        if (!Link::Instance().Call(signaled ? WireType::SetEvent : WireType::ResetEvent, generation_, obj_, 0,
                                   0, {}, reply, nullptr, nullptr)) {
            return FALSE;
        }
        {
            auto lock = WaitLock();
            signaled_.store(signaled);
        }
        if (signaled) WakeWaiters();
        return TRUE;
    }

private:
    std::atomic<bool> signaled_;
};

class RemoteMutex;

// The shared mutexes the calling thread owns: when the thread ends, the broker gives them
// to the next taker as abandoned.
struct OwnedRemoteMutexes {
    std::vector<RemoteMutex*> list;  // each with a reference
    ~OwnedRemoteMutexes();
};
thread_local OwnedRemoteMutexes t_ownedRemote;

class RemoteMutex : public RemoteObject {
public:
    RemoteMutex(uint64_t generation, uint64_t obj, bool free) : RemoteObject(generation, obj), free_(free) {}
    bool IsSignaled() const override { return owner_ == GetCurrentThreadId() || free_.load(); }
    Take TryTake() override {
        const DWORD me = GetCurrentThreadId();
        if (owner_ == me) {
            ++count_;
            return Take::Taken;
        }
        WireHeader reply;
        if (!Link::Instance().Call(WireType::Take, generation_, obj_, me, 0, {}, reply, nullptr, nullptr) ||
            reply.a == kTakeNone) {
            free_.store(false);
            return Take::None;
        }
        owner_ = me;  // TryTake runs under the wait lock
        count_ = 1;
        free_.store(false);
        Track();
        return reply.a == kTakeAbandoned ? Take::Abandoned : Take::Taken;
    }
    void OnState(bool free) override { free_.store(free); }
    // Taken at creation (initial owner).
    void OwnedBy(DWORD thread) {
        owner_ = thread;
        count_ = 1;
        Track();
    }
    // The owning thread ends: the proxy forgets it (the broker is told once for all).
    bool Forget(DWORD thread) {
        auto lock = WaitLock();
        if (owner_ != thread) return false;
        owner_ = 0;
        count_ = 0;
        return true;
    }
    BOOL Release() {
        DWORD me = GetCurrentThreadId();
        bool last;
        {
            auto lock = WaitLock();
            if (owner_ != me) {
                SetLastError(ERROR_NOT_OWNER);
                return FALSE;
            }
            last = --count_ == 0;
            if (last) owner_ = 0;
        }
        if (!last) return TRUE;
        Untrack();
        WireHeader reply;
        if (!Link::Instance().Call(WireType::ReleaseMutex, generation_, obj_, me, 0, {}, reply, nullptr,
                                   nullptr)) {
            return FALSE;
        }
        WakeWaiters();
        return TRUE;
    }

private:
    void Track() {
        AddRef();
        t_ownedRemote.list.push_back(this);
    }
    void Untrack() {
        auto& list = t_ownedRemote.list;
        auto it = std::find(list.begin(), list.end(), this);
        if (it == list.end()) return;
        list.erase(it);
        WaitableObject::Release();
    }

    std::atomic<bool> free_;
    DWORD owner_ = 0;     // under the wait lock
    unsigned count_ = 0;  // under the wait lock
};

OwnedRemoteMutexes::~OwnedRemoteMutexes() {
    if (list.empty()) return;
    const DWORD me = GetCurrentThreadId();
    uint64_t generation = 0;
    for (RemoteMutex* m : list) {
        if (m->Forget(me)) generation = m->generation_;
    }
    if (generation != 0) {
        WireHeader reply;
        Link::Instance().Call(WireType::AbandonThread, generation, 0, me, 0, {}, reply, nullptr, nullptr);
    }
    for (RemoteMutex* m : list) m->WaitableObject::Release();
    list.clear();
}

class BrokerProvider : public NamedObjectProvider {
public:
    HANDLE CreateEvent(bool manualReset, bool initialState, WStringView name, bool* existed) override {
        return Make<RemoteEvent>(WireType::CreateEvent, manualReset, initialState, name, existed);
    }
    HANDLE OpenEvent(WStringView name) override {
        bool existed = false;
        return Make<RemoteEvent>(WireType::OpenEvent, 0, 0, name, &existed);
    }
    HANDLE CreateMutex(bool initialOwner, WStringView name, bool* existed) override {
        return Make<RemoteMutex>(WireType::CreateMutex, initialOwner ? GetCurrentThreadId() : 0, 0, name,
                                 existed);
    }
    HANDLE OpenMutex(WStringView name) override {
        bool existed = false;
        return Make<RemoteMutex>(WireType::OpenMutex, 0, 0, name, &existed);
    }
    BOOL SetEventState(HANDLE h, bool signaled) override {
        auto* e = HandleAs<RemoteEvent>(h);
        if (e == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return e->SetState(signaled);
    }
    BOOL ReleaseMutexOf(HANDLE h) override {
        auto* m = HandleAs<RemoteMutex>(h);
        if (m == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return m->Release();
    }

private:
    template <class T>
    HANDLE Make(WireType type, int64_t a, int64_t b, WStringView name, bool* existed) {
        if (name.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        WireHeader reply;
        uint64_t generation = 0;
        Link& link = Link::Instance();
        if (!link.Call(type, 0, 0, a, b, name, reply, nullptr, &generation)) return nullptr;
        *existed = reply.a != 0;
        if (RemoteObject* known = link.Find(generation, reply.obj)) {
            if (dynamic_cast<T*>(known) != nullptr) return known;
            known->OnClose();
            known->Release();
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        T* object = new T(generation, reply.obj, reply.b != 0);
        if constexpr (std::is_same_v<T, RemoteMutex>) {
            if (type == WireType::CreateMutex && a != 0 && !*existed) object->OwnedBy(static_cast<DWORD>(a));
        }
        link.Register(generation, reply.obj, object);
        return object;
    }
};

// ---- shared memory ------------------------------------------------------------------------

class MappingObject : public KernelObject {
public:
    MappingObject(int fd, uint64_t size, uint64_t generation = 0, uint64_t obj = 0)
        : fd_(fd), size_(size), generation_(generation), obj_(obj) {
        if (obj_ != 0) Link::Instance().HoldMapping(generation_, obj_);
    }
    ~MappingObject() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Views keep their memory; the name goes with the last handle of the last process.
    void OnClose() override {
        if (obj_ == 0 || !Link::Instance().ReleaseMapping(generation_, obj_)) return;
        WireHeader reply;
        Link::Instance().Call(WireType::Close, generation_, obj_, 0, 0, {}, reply, nullptr, nullptr);
    }
    int fd_;
    uint64_t size_;
    uint64_t generation_;
    uint64_t obj_;
};

std::mutex g_viewsLock;
std::map<const void*, size_t>& Views() {
    static std::map<const void*, size_t> views;
    return views;
}

// Named mappings of a process that does not use the broker.
std::mutex g_localMappingsLock;
std::map<std::u16string, std::pair<int, uint64_t>>& LocalMappings() {
    static std::map<std::u16string, std::pair<int, uint64_t>> names;
    return names;
}

std::atomic<bool> g_useBroker{false};

// ---- windows across processes ----------------------------------------------------------------

using vesk::windows::RemoteWindowInfo;

// A window record on the wire: the fixed part, then the class name and the title (UTF-16).
struct WindowRecordFixed {
    uint64_t hwnd;
    uint64_t parent;
    uint32_t pid, tid, style, visible;
    int32_t left, top, right, bottom;
    uint32_t classUnits, titleUnits;
};
static_assert(sizeof(WindowRecordFixed) == 56, "the window record is 56 bytes on every build");
constexpr uint32_t kMaxRecordText = 32767;

void EncodeWindow(const RemoteWindowInfo& w, std::vector<uint8_t>* out) {
    WindowRecordFixed f{};
    f.hwnd = reinterpret_cast<uintptr_t>(w.hwnd);
    f.parent = reinterpret_cast<uintptr_t>(w.parent);
    f.pid = w.pid;
    f.tid = w.tid;
    f.style = w.style;
    f.visible = w.visible ? 1 : 0;
    f.left = w.rect.left;
    f.top = w.rect.top;
    f.right = w.rect.right;
    f.bottom = w.rect.bottom;
    const WStringView cls = WStringView(w.className).substr(0, kMaxRecordText);
    const WStringView title = WStringView(w.title).substr(0, kMaxRecordText);
    f.classUnits = static_cast<uint32_t>(cls.size());
    f.titleUnits = static_cast<uint32_t>(title.size());
    const size_t at = out->size();
    out->resize(at + sizeof f + (cls.size() + title.size()) * 2);
    std::memcpy(out->data() + at, &f, sizeof f);
    std::memcpy(out->data() + at + sizeof f, cls.data(), cls.size() * 2);
    std::memcpy(out->data() + at + sizeof f + cls.size() * 2, title.data(), title.size() * 2);
}

// The records of an answer; a record that does not fit ends the list.
std::vector<RemoteWindowInfo> DecodeWindows(const std::vector<uint8_t>& in) {
    std::vector<RemoteWindowInfo> out;
    size_t at = 0;
    while (in.size() - at >= sizeof(WindowRecordFixed)) {
        WindowRecordFixed f;
        std::memcpy(&f, in.data() + at, sizeof f);
        if (f.classUnits > kMaxRecordText || f.titleUnits > kMaxRecordText) break;
        const size_t text = (static_cast<size_t>(f.classUnits) + f.titleUnits) * 2;
        if (in.size() - at - sizeof f < text) break;
        // Only handles the broker hands out name windows of other processes.
        if (f.hwnd < kFirstSharedSerial || f.hwnd >= kSharedSerialEnd) break;
        RemoteWindowInfo w;
        w.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(f.hwnd));
        w.parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(f.parent));
        w.pid = f.pid;
        w.tid = f.tid;
        w.style = f.style;
        w.visible = f.visible != 0;
        w.rect = RECT{f.left, f.top, f.right, f.bottom};
        const uint8_t* p = in.data() + at + sizeof f;
        w.className.resize(f.classUnits);
        w.title.resize(f.titleUnits);
        std::memcpy(w.className.data(), p, f.classUnits * 2);
        std::memcpy(w.title.data(), p + f.classUnits * 2, f.titleUnits * 2);
        out.push_back(std::move(w));
        at += sizeof f + text;
    }
    return out;
}

// A send of this process waiting for its answer.
struct PendingSend {
    std::shared_ptr<platform_msgqueue::SentMessage> sm = std::make_shared<platform_msgqueue::SentMessage>();
    DWORD status = 0;   // under the wait lock
    uint64_t link = 0;  // the direct connection it went on (0: the broker)
};
std::mutex g_sendsLock;
uint64_t g_lastCall = 0;
std::map<uint64_t, std::shared_ptr<PendingSend>>& PendingSends() {
    static auto* sends = new std::map<uint64_t, std::shared_ptr<PendingSend>>;
    return *sends;
}

void Finish(const std::shared_ptr<PendingSend>& p, DWORD status, LRESULT result) {
    {
        auto lock = WaitableObject::WaitLock();
        p->status = status;
        p->sm->result = result;
        p->sm->done = true;
    }
    WaitableObject::Wake(p->sm.get());
}

void SendAnswered(uint64_t call, uint32_t status, int64_t result) {
    std::shared_ptr<PendingSend> p;
    {
        std::lock_guard<std::mutex> guard(g_sendsLock);
        auto it = PendingSends().find(call);
        if (it == PendingSends().end()) return;  // the sender stopped waiting
        p = it->second;
        PendingSends().erase(it);
    }
    Finish(p, status, static_cast<LRESULT>(result));
}

void FailPendingSends(uint64_t link) {
    std::vector<std::shared_ptr<PendingSend>> failed;
    {
        std::lock_guard<std::mutex> guard(g_sendsLock);
        for (auto it = PendingSends().begin(); it != PendingSends().end();) {
            if (it->second->link != link) {
                ++it;
                continue;
            }
            failed.push_back(it->second);
            it = PendingSends().erase(it);
        }
    }
    for (auto& p : failed) Finish(p, ERROR_INVALID_WINDOW_HANDLE, 0);
}

// ---- direct connections between two processes ----------------------------------------------
// Once the broker has introduced two processes, messages between their windows go straight
// from one to the other. A connection ends with either process; sends waiting on it fail.
// A process sends only on connections it asked for (one per process it sends to: one that
// two of its threads asked for at once is closed again by the later), and keeps every
// connection another process asked for until that process closes it, answering on it what
// came on it. So no connection a sender keeps is ever closed by the other side while that
// side lives, however the two introductions cross.

// Set VESK_SESSION_DIRECT=0 to route every message through the broker.
bool DirectLinksEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("VESK_SESSION_DIRECT");
        return v == nullptr || std::string(v) != "0";
    }();
    return enabled;
}

struct DirectLink {
    int fd = -1;  // open as long as anyone holds the link (a thread may be polling it)
    uint64_t id = 0;
    uint64_t process = 0;
    std::mutex writeLock;
    std::atomic<bool> ended{false};
    ~DirectLink() {
        if (fd >= 0) ::close(fd);
    }
};

// An answer tag: the link in the top 16 bits, the call or route below.
constexpr int kLinkShift = 48;
constexpr uint64_t kRouteMask = (uint64_t{1} << kLinkShift) - 1;

struct DirectLinks {
    std::mutex lock;
    uint64_t last = 0;
    std::map<uint64_t, std::shared_ptr<DirectLink>> byId;
    std::map<uint64_t, uint64_t> byProcess;  // the broker's number of a process -> the link we asked for
    std::map<uint64_t, uint64_t> byBlock;    // block of window serials -> link
    std::atomic<size_t> count{0};            // byId.size(), for a look without the lock
    std::atomic<uint64_t> version{0};        // grows with every link added or ended
};
DirectLinks& Links() {
    static auto* links = new DirectLinks;
    return *links;
}

std::shared_ptr<DirectLink> FindLink(uint64_t id) {
    std::lock_guard<std::mutex> guard(Links().lock);
    auto it = Links().byId.find(id);
    return it == Links().byId.end() ? nullptr : it->second;
}

// The links in the order of their ids: the first kWatchedLinks are the ones a waiting
// thread watches (a wait watches a bounded number of descriptors); the keeper watches the
// rest at all times.
constexpr size_t kWatchedLinks = 255;
void SnapshotLinks(std::vector<std::shared_ptr<DirectLink>>* out, size_t max) {
    out->clear();
    std::lock_guard<std::mutex> guard(Links().lock);
    for (const auto& [id, link] : Links().byId) {
        if (out->size() == max) break;
        out->push_back(link);
    }
}

// Sends a packet whose payload is `first` and then `second`.
bool SendOnLink(DirectLink& link, const WireHeader& h, const void* first, size_t firstBytes,
                const void* second, size_t secondBytes, int passFd) {
    std::lock_guard<std::mutex> guard(link.writeLock);
    return SendPacket(link.fd, h, first, firstBytes, second, secondBytes, passFd);
}

// Nobody is left behind on the links. Threads that wait for messages (GetMessageW, a send
// waiting for its answer) read the links themselves; while none does, the keeper, a thread
// of the process, reads them: messages for windows of busy threads are then queued (and a
// hung one refused), window-system operations that need no window thread are answered,
// and an ended link is seen. It leaves the links to the waiting threads as soon as one
// watches them; it then looks again kStandbyMs after a watcher stopped (at most once per
// kStandbyMs while messages flow, never while the threads sleep in their waits), so a
// process whose threads pump messages costs it no wake-up per message.
class LinkKeeper {
public:
    static LinkKeeper& Get() {
        static auto* keeper = new LinkKeeper;  // never destroyed: its thread may outlive main
        return *keeper;
    }

    // Starts the thread with the first link.
    void Start() {
        std::call_once(started_, [this] { std::thread([this] { Run(); }).detach(); });
    }
    // A link was added or ended.
    void LinksChanged() { Signal(changed_); }
    void StartedWatching() { watchers_.fetch_add(1); }
    // The last thread that watched stops: in kStandbyMs the keeper looks whether one
    // watches again (the timer runs from the first of a series of stops, so it is set
    // once per kStandbyMs at most).
    void StoppedWatching() {
        if (watchers_.fetch_sub(1) != 1 || armed_.exchange(true)) return;
        itimerspec t{};
        t.it_value.tv_nsec = kStandbyMs * 1000000L;
        ::timerfd_settime(timer_, 0, &t, nullptr);
    }

private:
    // How long the links may go unwatched by any waiting thread before the keeper reads
    // them: a thread that leaves its wait for longer (a long message, work between
    // messages) leaves what comes meanwhile to the keeper.
    static constexpr long kStandbyMs = 20;

    LinkKeeper()
        : changed_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

    static void Signal(int fd) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    static void Drain(int fd) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
    }

    void Run();

    std::once_flag started_;
    const int changed_;
    const int timer_;
    std::atomic<int> watchers_{0};  // threads watching the links in a wait now
    std::atomic<bool> armed_{false};
};

void EndLink(const std::shared_ptr<DirectLink>& link);

// Rooms link packets are received into, kept for the next reader (threads come and go, and
// a thread may read a link as it ends).
class PacketBuffers {
public:
    std::unique_ptr<PacketBuffer> Take() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                std::unique_ptr<PacketBuffer> b = std::move(spare_.back());
                spare_.pop_back();
                return b;
            }
        }
        return std::make_unique<PacketBuffer>();
    }
    void GiveBack(std::unique_ptr<PacketBuffer> b) {
        std::lock_guard<std::mutex> guard(lock_);
        spare_.push_back(std::move(b));
    }
    static PacketBuffers& Get() {
        static auto* buffers = new PacketBuffers;
        return *buffers;
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<PacketBuffer>> spare_;
};

// Reads one packet of a link, if one is there, and serves it: a message for a window of
// this process is checked and queued to the window's thread (answered here when it needs
// no thread), an answer finishes its send. Any thread; several may read one link.
void ReadLink(const std::shared_ptr<DirectLink>& link) {
    if (link->ended.load()) return;
    WireHeader h;
    size_t bytes = 0;
    int passed = -1;
    std::unique_ptr<PacketBuffer> buffer = PacketBuffers::Get().Take();
    const Received got = TryReceivePacket(link->fd, h, *buffer, &bytes, &passed);
    const auto type = static_cast<WireType>(h.type);
    if (got == Received::Packet && type == WireType::Deliver) {
        ServeDelivery(PacketPayload(*buffer), bytes, passed, link->id);
    } else if (passed >= 0) {
        ::close(passed);
    }
    PacketBuffers::Get().GiveBack(std::move(buffer));
    if (got == Received::Ended) return EndLink(link);
    if (got == Received::Packet && type == WireType::MessageResult) SendAnswered(h.obj, h.status, h.a);
}

void LinkKeeper::Run() {
    std::vector<std::shared_ptr<DirectLink>> links;
    std::vector<pollfd> fds;
    uint64_t seen = ~uint64_t{0};
    for (;;) {
        if (const uint64_t now = Links().version.load(); now != seen) {
            seen = now;
            SnapshotLinks(&links, SIZE_MAX);
        }
        // Cleared before the watchers are counted, as StoppedWatching counts before it
        // looks at the timer: one of the two sees the other, so no stop goes unnoticed.
        armed_.store(false);
        const bool unattended = watchers_.load() == 0;
        fds.assign({pollfd{changed_, POLLIN, 0}, pollfd{timer_, POLLIN, 0}});
        const size_t first = unattended ? 0 : std::min(links.size(), kWatchedLinks);
        for (size_t i = first; i < links.size(); ++i) fds.push_back(pollfd{links[i]->fd, POLLIN, 0});
        // Without its timer or its signal (none could be made) the keeper looks on its own.
        const int timeout = timer_ < 0 || changed_ < 0 ? static_cast<int>(kStandbyMs) : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents != 0) Drain(changed_);
        if (fds[1].revents != 0) Drain(timer_);
        // Of the links polled, not those a thread that began to watch meanwhile reads itself.
        const size_t from =
            std::max(first, watchers_.load() == 0 ? 0 : std::min(links.size(), kWatchedLinks));
        for (size_t i = from; i < links.size(); ++i)
            if (fds[2 + i - first].revents != 0) ReadLink(links[i]);
    }
}

// A link ended (the other process, or a packet that made no sense): it is forgotten, its
// sends fail, and the other side sees the end at once.
void EndLink(const std::shared_ptr<DirectLink>& link) {
    if (link->ended.exchange(true)) return;
    ::shutdown(link->fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> guard(Links().lock);
        DirectLinks& links = Links();
        links.byId.erase(link->id);
        auto p = links.byProcess.find(link->process);
        if (p != links.byProcess.end() && p->second == link->id) links.byProcess.erase(p);
        for (auto it = links.byBlock.begin(); it != links.byBlock.end();) {
            it = it->second == link->id ? links.byBlock.erase(it) : std::next(it);
        }
        links.count.store(links.byId.size());
        links.version.fetch_add(1);
    }
    FailPendingSends(link->id);
    LinkKeeper::Get().LinksChanged();
    platform_msgqueue::LinksChanged();
}

// ---- the links as a thread's message wait watches them -----------------------------------

// The links the calling thread's current wait watches, in the order of its descriptors,
// from WatchLinks to ServiceLinks (a plain pointer: a thread may wait as it ends, after its
// thread-local objects are gone).
thread_local std::vector<std::shared_ptr<DirectLink>>* t_watched = nullptr;

size_t WatchLinks(pollfd* fds, size_t max) {
    auto links = std::make_unique<std::vector<std::shared_ptr<DirectLink>>>();
    SnapshotLinks(links.get(), std::min(max, kWatchedLinks));
    if (links->empty()) return 0;
    for (size_t i = 0; i < links->size(); ++i) fds[i] = pollfd{(*links)[i]->fd, POLLIN, 0};
    LinkKeeper::Get().StartedWatching();
    t_watched = links.release();
    return t_watched->size();
}

void ServiceLinks(const pollfd* fds, size_t count) {
    // Serving a packet may lead this thread into another wait: the list is taken first.
    std::unique_ptr<std::vector<std::shared_ptr<DirectLink>>> links(t_watched);
    t_watched = nullptr;
    if (!links) return;
    LinkKeeper::Get().StoppedWatching();
    for (size_t i = 0; i < count && i < links->size(); ++i)
        if (fds[i].revents != 0) ReadLink((*links)[i]);
}

bool LinksPresent() {
    return Links().count.load() != 0;
}

// Takes the descriptor of a connection to a process; returns the link's id. One we asked
// for (`ours`) is closed again when we have one to that process, whose id is returned.
uint64_t AddLink(int fd, uint64_t process, bool ours) {
    auto link = std::make_shared<DirectLink>();
    {
        std::lock_guard<std::mutex> guard(Links().lock);
        if (ours) {
            auto known = Links().byProcess.find(process);
            if (known != Links().byProcess.end()) {
                ::close(fd);
                return known->second;
            }
        }
        link->fd = fd;
        link->id = ++Links().last;
        link->process = process;
        Links().byId[link->id] = link;
        if (ours) Links().byProcess[process] = link->id;
        Links().count.store(Links().byId.size());
        Links().version.fetch_add(1);
    }
    LinkKeeper::Get().Start();
    LinkKeeper::Get().LinksChanged();
    // A thread asleep in its message wait watches the links it had then, and the keeper
    // leaves the first kWatchedLinks to it: it is woken to take this one too (a message
    // on it would otherwise wait for that wait's next turn).
    platform_msgqueue::LinksChanged();
    return link->id;
}

void StartDirectLink(int fd, uint64_t process) {
    AddLink(fd, process, false);
}

// The direct connection to the process of a window, made on first use (nullptr: through
// the broker).
std::shared_ptr<DirectLink> LinkFor(HWND hwnd) {
    const uint64_t value = reinterpret_cast<uintptr_t>(hwnd);
    if (!DirectLinksEnabled() || value < kFirstSharedSerial || value >= kSharedSerialEnd) return nullptr;
    const uint64_t block = (value - kFirstSharedSerial) / kSerialBlock;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(Links().lock);
        auto it = Links().byBlock.find(block);
        if (it != Links().byBlock.end()) id = it->second;
    }
    if (id == 0) {
        WireHeader reply;
        int fd = -1;
        if (!Link::Instance().Exchange(WireType::Introduce, 0, value, 0, 0, nullptr, 0, -1, reply, &fd,
                                       nullptr, nullptr) ||
            fd < 0) {
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        id = AddLink(fd, static_cast<uint64_t>(reply.a), true);
        std::lock_guard<std::mutex> guard(Links().lock);
        if (Links().byId.count(id) == 0) return nullptr;
        Links().byBlock[block] = id;
    }
    return FindLink(id);
}

void AnswerAsk(uint64_t query, uint64_t hwnd, bool children) {
    std::vector<uint8_t> out;
    if (hwnd == 0 || children) {
        const HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
        for (const RemoteWindowInfo& w :
             hwnd == 0 ? vesk::windows::LocalTopLevelWindows() : vesk::windows::LocalChildWindows(parent)) {
            std::vector<uint8_t> one;
            EncodeWindow(w, &one);
            if (out.size() + one.size() > kMaxPacket - sizeof(WireHeader)) break;
            out.insert(out.end(), one.begin(), one.end());
        }
    } else {
        RemoteWindowInfo w;
        if (vesk::windows::DescribeLocalWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd)), &w))
            EncodeWindow(w, &out);
    }
    WireHeader h;
    h.type = static_cast<uint32_t>(WireType::QueryAnswer);
    h.obj = query;
    Link::Instance().Notice(h, out.data(), out.size(), -1);
}

// Windows of this process placed into windows of a process that ended are checked.
void ParentsEnded(const std::vector<uint8_t>& payload) {
    std::set<uint64_t> blocks;
    for (size_t at = 0; at + sizeof(uint64_t) <= payload.size(); at += sizeof(uint64_t)) {
        uint64_t block;
        std::memcpy(&block, payload.data() + at, sizeof block);
        blocks.insert(block);
    }
    if (blocks.empty()) return;
    vesk::windows::CheckForeignParents(
        [](HWND parent, const void* context) {
            const uint64_t value = reinterpret_cast<uintptr_t>(parent);
            return value >= kFirstSharedSerial && value < kSharedSerialEnd &&
                   static_cast<const std::set<uint64_t>*>(context)->count((value - kFirstSharedSerial) /
                                                                          kSerialBlock) != 0;
        },
        &blocks);
}

// Answers a message on the way it came: tag is the link and the route or call.
void AnswerSend(uint64_t tag, DWORD status, LRESULT result) {
    WireHeader h;
    h.type = static_cast<uint32_t>(WireType::MessageResult);
    h.obj = tag & kRouteMask;
    h.status = status;
    h.a = static_cast<int64_t>(result);
    if (const uint64_t link = tag >> kLinkShift; link != 0) {
        if (auto l = FindLink(link)) SendOnLink(*l, h, nullptr, 0, nullptr, 0, -1);
        return;
    }
    Link::Instance().Notice(h, nullptr, 0, -1);
}

// The answer of a message from another process, from the thread that served it.
void Answered(const platform_msgqueue::SentMessage& sm, bool served) {
    AnswerSend(sm.answerTag, served ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE, sm.result);
}

// A message from another process: checked, then posted or queued to the window's thread
// as a message sent from another thread, which answers it when served. Runs on whichever
// thread read it (the window's own thread, a waiting sender, the keeper, the broker's
// reader). Nothing of it is read before its size is known to be right.
void ServeDelivery(const uint8_t* payload, size_t size, int fd, uint64_t link) {
    ScopedFd guard{fd};
    MessageBody b;
    if (size < sizeof(MessageBody)) return;
    std::memcpy(&b, payload, sizeof b);
    const uint64_t tag = (b.call & kRouteMask) | (link << kLinkShift);
    auto refuse = [&](DWORD status) {
        if (b.sent != 0) AnswerSend(tag, status, 0);
    };
    if (b.recordBytes > kMaxRecord) return refuse(ERROR_INVALID_PARAMETER);
    // The record: in the packet after the body, or read from the shared memory that came along.
    const uint8_t* record = payload + sizeof b;
    const size_t recordBytes = static_cast<size_t>(b.recordBytes);
    std::vector<uint8_t> fromMemory;
    if (b.recordInFd != 0) {
        struct stat st {};
        if (fd < 0 || size != sizeof b || ::fstat(fd, &st) != 0 ||
            static_cast<uint64_t>(st.st_size) < b.recordBytes) {
            return refuse(ERROR_INVALID_PARAMETER);
        }
        fromMemory.resize(recordBytes);
        if (recordBytes != 0 &&
            ::pread(fd, fromMemory.data(), recordBytes, 0) != static_cast<ssize_t>(recordBytes)) {
            return refuse(ERROR_INVALID_PARAMETER);
        }
        record = fromMemory.data();
    } else if (size != sizeof b + b.recordBytes) {
        return refuse(ERROR_INVALID_PARAMETER);
    }
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(b.hwnd));
    if (!IsWindow(hwnd) || hwnd == GetDesktopWindow()) return refuse(ERROR_INVALID_WINDOW_HANDLE);
    // What another window system tells about windows placed across processes: posted,
    // without a record, served here.
    if (b.message == vesk::windows::kRemoteWindowNoticeMessage) {
        if (b.sent != 0 || recordBytes != 0) return refuse(ERROR_INVALID_PARAMETER);
        vesk::windows::ServeWindowNotice(hwnd, static_cast<WPARAM>(b.wParam),
                                         reinterpret_cast<HWND>(static_cast<uintptr_t>(b.lParam)));
        return;
    }
    // The window system's own operations (moves, showing, parents) carry a record of
    // their exact size and are answered; they reach no window procedure.
    const bool operation = b.message == vesk::windows::kRemoteWindowOpMessage;
    if (operation && (b.sent == 0 || recordBytes != sizeof(vesk::windows::RemoteWindowOp))) {
        return refuse(ERROR_INVALID_PARAMETER);
    }
    if (operation) {
        // A new child from another process needs no thread of the parent's: answered here.
        vesk::windows::RemoteWindowOp op;
        std::memcpy(&op, record, sizeof op);
        if (op.kind == vesk::windows::RemoteWindowOp::kAdopt) {
            const bool adopted = vesk::windows::AdoptForeignChild(
                hwnd, reinterpret_cast<HWND>(static_cast<uintptr_t>(op.other)));
            return AnswerSend(tag, ERROR_SUCCESS, adopted ? 1 : 0);
        }
    }
    // Data only: a record belongs to WM_COPYDATA alone, and a message whose parameters
    // would be pointers of the sender does not cross.
    if (!operation &&
        ((b.message != WM_COPYDATA && recordBytes != 0) || vesk::windows::PointsIntoSender(b.message) ||
         !vesk::windows::AdmitsRemoteMessage(hwnd, b.message))) {
        return refuse(ERROR_ACCESS_DENIED);
    }
    if (b.sent == 0) {
        if (b.message != WM_COPYDATA)
            PostMessageW(hwnd, b.message, static_cast<WPARAM>(b.wParam), static_cast<LPARAM>(b.lParam));
        return;
    }
    const DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
    if (tid == 0) return refuse(ERROR_INVALID_WINDOW_HANDLE);
    if ((b.flags & SMTO_ABORTIFHUNG) != 0 && platform_msgqueue::ThreadLooksHung(tid))
        return refuse(ERROR_TIMEOUT);
    auto sm = std::make_shared<platform_msgqueue::SentMessage>();
    sm->hwnd = hwnd;
    sm->message = b.message;
    sm->wParam = static_cast<WPARAM>(b.wParam);
    sm->lParam = static_cast<LPARAM>(b.lParam);
    if (b.message == WM_COPYDATA) {
        // The layout the window layer hands over: the structure's fields, then the data.
        const COPYDATASTRUCT copy{static_cast<ULONG_PTR>(b.lParam), static_cast<DWORD>(recordBytes), nullptr};
        sm->record.resize(sizeof copy + recordBytes);
        std::memcpy(sm->record.data(), &copy, sizeof copy);
        if (recordBytes != 0) std::memcpy(sm->record.data() + sizeof copy, record, recordBytes);
        sm->recordParam = 2;
    } else if (operation) {
        sm->record.assign(record, record + recordBytes);
        sm->recordParam = 2;
    }
    sm->answered = &Answered;
    sm->answerTag = tag;
    if (!platform_msgqueue::QueueSentMessage(tid, sm)) refuse(ERROR_INVALID_WINDOW_HANDLE);
}

// The record of a message in shared memory, when it is too big to travel in the message.
int RecordInMemory(const void* data, size_t bytes) {
    int fd = ::memfd_create("vesk-record", MFD_CLOEXEC);
    if (fd < 0) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return fd;
}

class BrokerWindows : public vesk::windows::RemoteWindows {
public:
    uint64_t TakeSerial() override {
        std::lock_guard<std::mutex> guard(lock_);
        Link& link = Link::Instance();
        if (next_ == end_ || generation_ != link.Generation()) {
            WireHeader reply;
            uint64_t generation = 0;
            if (!link.Exchange(WireType::AllocWindows, 0, 0, 0, 0, nullptr, 0, -1, reply, nullptr,
                               &generation, nullptr) ||
                reply.a < static_cast<int64_t>(kFirstSharedSerial) || reply.b <= 0 ||
                reply.a + reply.b > static_cast<int64_t>(kSharedSerialEnd)) {
                return 0;
            }
            next_ = static_cast<uint64_t>(reply.a);
            end_ = next_ + static_cast<uint64_t>(reply.b);
            generation_ = generation;
            std::lock_guard<std::mutex> blocks(blocksLock_);
            ownBlocks_.emplace_back(next_, end_);
        }
        return next_++;
    }

    bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        MessageBody body = Body(hwnd, msg, wParam, lParam);
        WireHeader reply;
        return Link::Instance().Exchange(WireType::PostMessage, 0, 0, 0, 0, &body, sizeof body, -1, reply,
                                         nullptr, nullptr, nullptr);
    }

    bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
              LRESULT* result) override {
        if (vesk::windows::PointsIntoSender(msg) || (msg == WM_COPYDATA && lParam == 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        MessageBody body = Body(hwnd, msg, wParam, lParam);
        const void* record = nullptr;
        if (msg == vesk::windows::kRemoteWindowOpMessage) {
            if (lParam == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            body.lParam = 0;
            body.recordBytes = sizeof(vesk::windows::RemoteWindowOp);
            record = reinterpret_cast<const void*>(lParam);
        } else if (msg == WM_COPYDATA) {
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (copy->cbData > kMaxRecord || (copy->cbData != 0 && copy->lpData == nullptr)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            body.lParam = static_cast<int64_t>(copy->dwData);
            body.recordBytes = copy->cbData;
            record = copy->lpData;
        }
        body.flags = flags;
        body.timeoutMs = timeoutMs;
        body.sent = 1;
        auto pending = std::make_shared<PendingSend>();
        const std::shared_ptr<DirectLink> link = LinkFor(hwnd);
        pending->link = link != nullptr ? link->id : 0;
        {
            std::lock_guard<std::mutex> guard(g_sendsLock);
            body.call = ++g_lastCall & kRouteMask;
            PendingSends()[body.call] = pending;
        }
        // The record is copied before the send is on its way (into the packet as it is
        // sent, or into shared memory): a sender that stops waiting leaves nothing behind
        // that the receiver could read.
        int fd = -1;
        size_t inlineBytes = 0;
        if (body.recordBytes > kMaxInlineRecord) {
            fd = RecordInMemory(record, body.recordBytes);
            body.recordInFd = 1;
        } else {
            inlineBytes = static_cast<size_t>(body.recordBytes);
        }
        WireHeader h;
        h.type = static_cast<uint32_t>(link != nullptr ? WireType::Deliver : WireType::SendMessage);
        const uint64_t deadline =
            timeoutMs == INFINITE ? UINT64_MAX : CurrentClock().MonotonicMs() + timeoutMs;
        const bool ready = body.recordInFd == 0 || fd >= 0;
        const bool queued =
            ready &&
            (link != nullptr ? SendOnLink(*link, h, &body, sizeof body, record, inlineBytes, fd)
                             : Link::Instance().Notice(h, &body, sizeof body, record, inlineBytes, fd));
        if (fd >= 0) ::close(fd);
        // A link that takes no packet is broken: the next send asks for a new one.
        if (ready && !queued && link != nullptr) EndLink(link);
        // An answer on the direct link is read by this thread, and worth watching for before
        // sleeping; one through the broker comes by the broker's reader.
        const bool answered =
            queued && platform_msgqueue::WaitForReply(pending->sm, deadline, (flags & SMTO_BLOCK) == 0,
                                                      link != nullptr);
        {
            std::lock_guard<std::mutex> guard(g_sendsLock);
            PendingSends().erase(body.call);
        }
        if (!queued) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (!answered) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        DWORD status;
        {
            auto lock = WaitableObject::WaitLock();
            status = pending->status;
        }
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return false;
        }
        *result = pending->sm->result;
        return true;
    }

    std::vector<RemoteWindowInfo> TopLevelWindows() override {
        WireHeader reply;
        std::vector<uint8_t> answers;
        if (!Link::Instance().Exchange(WireType::QueryWindows, 0, 0, 0, 0, nullptr, 0, -1, reply, nullptr,
                                       nullptr, &answers)) {
            return {};
        }
        return DecodeWindows(answers);
    }

    bool Describe(HWND hwnd, RemoteWindowInfo* info) override {
        WireHeader reply;
        std::vector<uint8_t> answers;
        if (!Link::Instance().Exchange(WireType::QueryWindows, 0, reinterpret_cast<uintptr_t>(hwnd), 0, 0,
                                       nullptr, 0, -1, reply, nullptr, nullptr, &answers)) {
            return false;
        }
        std::vector<RemoteWindowInfo> found = DecodeWindows(answers);
        if (found.empty() || found.front().hwnd != hwnd) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        *info = std::move(found.front());
        return true;
    }

    bool IsOwnHandle(HWND hwnd) override {
        const auto value = reinterpret_cast<uintptr_t>(hwnd);
        std::lock_guard<std::mutex> guard(blocksLock_);
        for (const auto& [first, end] : ownBlocks_)
            if (value >= first && value < end) return true;
        return false;
    }

    UINT RegisterMessage(const WString& foldedName) override {
        WireHeader reply;
        if (!Link::Instance().Exchange(WireType::RegisterMessage, 0, 0, 0, 0, foldedName.data(),
                                       foldedName.size() * sizeof(char16_t), -1, reply, nullptr, nullptr,
                                       nullptr) ||
            reply.a < static_cast<int64_t>(kLastSharedMessage) ||
            reply.a > static_cast<int64_t>(kFirstSharedMessage)) {
            return 0;
        }
        return static_cast<UINT>(reply.a);
    }

    std::vector<RemoteWindowInfo> ChildWindows(HWND parent) override {
        WireHeader reply;
        std::vector<uint8_t> answers;
        if (!Link::Instance().Exchange(WireType::QueryWindows, 0, reinterpret_cast<uintptr_t>(parent), 1, 0,
                                       nullptr, 0, -1, reply, nullptr, nullptr, &answers)) {
            return {};
        }
        std::vector<RemoteWindowInfo> children = DecodeWindows(answers);
        // Children placed there from other processes (this one included) come as bare
        // handles: their own processes describe them, and one that left is passed over.
        std::vector<RemoteWindowInfo> out;
        for (RemoteWindowInfo& c : children) {
            if (c.pid != 0) {
                out.push_back(std::move(c));
                continue;
            }
            RemoteWindowInfo info;
            const bool known = vesk::windows::DescribeLocalWindow(c.hwnd, &info) ||
                               (!IsOwnHandle(c.hwnd) && Describe(c.hwnd, &info));
            if (known && info.parent == parent) out.push_back(std::move(info));
        }
        return out;
    }

private:
    static MessageBody Body(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        MessageBody body;
        body.hwnd = reinterpret_cast<uintptr_t>(hwnd);
        body.message = msg;
        body.wParam = wParam;
        body.lParam = lParam;
        body.senderPid = GetCurrentProcessId();
        return body;
    }

    std::mutex lock_;
    uint64_t next_ = 0;
    uint64_t end_ = 0;
    uint64_t generation_ = 0;
    std::mutex blocksLock_;
    std::vector<std::pair<uint64_t, uint64_t>> ownBlocks_;  // [first, end) of each block handed to us
};

}  // namespace

std::string BrokerProgramPath() {
    auto usable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
               (st.st_mode & 0022) == 0;
    };
    if (const char* dir = std::getenv("VESK_BIN_DIR"); dir != nullptr && *dir != 0) {
        std::string path = std::string(dir) + "/" + kBrokerProgramName;
        if (usable(path)) return path;
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string exe(self, static_cast<size_t>(n));
    std::string path = exe.substr(0, exe.rfind('/') + 1) + kBrokerProgramName;
    return usable(path) ? path : std::string();
}

bool UseSessionBroker() {
    static std::mutex once;
    std::lock_guard<std::mutex> guard(once);
    if (g_useBroker.load()) return true;
    if (!Link::Instance().EnsureConnected()) return false;
    // Both live to the end of the process: static destructors of the program and threads
    // of the layer may still call through them.
    static auto* provider = new BrokerProvider;
    SetNamedObjectProvider(provider);
    static auto* windows = new BrokerWindows;
    vesk::windows::SetRemoteWindows(windows);
    if (DirectLinksEnabled()) {
        platform_msgqueue::LinkHooks hooks;
        hooks.watch = &WatchLinks;
        hooks.service = &ServiceLinks;
        hooks.present = &LinksPresent;
        platform_msgqueue::InstallLinkHooks(hooks);
    }
    g_useBroker.store(true);
    return true;
}

}  // namespace vesk::session

using vesk::session::Link;
using vesk::session::WireHeader;
using vesk::session::WireType;

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                          const char16_t* name) {
    const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (file != INVALID_HANDLE_VALUE || size == 0 ||
        (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool named = name != nullptr && *name != 0;
    if (named && vesk::session::g_useBroker.load()) {
        WireHeader reply;
        int fd = -1;
        uint64_t generation = 0;
        if (!Link::Instance().Call(WireType::CreateMapping, 0, 0, static_cast<int64_t>(size), 0, name, reply,
                                   &fd, &generation)) {
            return nullptr;
        }
        if (fd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        auto* m = new vesk::session::MappingObject(fd, static_cast<uint64_t>(reply.b), generation, reply.obj);
        SetLastError(reply.a != 0 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return m;
    }
    std::unique_lock<std::mutex> lock(vesk::session::g_localMappingsLock, std::defer_lock);
    if (named) {
        lock.lock();
        auto& names = vesk::session::LocalMappings();
        auto it = names.find(name);
        if (it != names.end()) {
            int fd = ::fcntl(it->second.first, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            SetLastError(ERROR_ALREADY_EXISTS);
            return new vesk::session::MappingObject(fd, it->second.second);
        }
    }
    int fd = ::memfd_create("vesk-mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (named) {
        int keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (keep >= 0) vesk::session::LocalMappings()[name] = {keep, size};
    }
    SetLastError(ERROR_SUCCESS);
    return new vesk::session::MappingObject(fd, size);
}

HANDLE OpenFileMappingW(DWORD, BOOL, const char16_t* name) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (vesk::session::g_useBroker.load()) {
        WireHeader reply;
        int fd = -1;
        uint64_t generation = 0;
        if (!Link::Instance().Call(WireType::OpenMapping, 0, 0, 0, 0, name, reply, &fd, &generation))
            return nullptr;
        if (fd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return new vesk::session::MappingObject(fd, static_cast<uint64_t>(reply.b), generation, reply.obj);
    }
    std::lock_guard<std::mutex> lock(vesk::session::g_localMappingsLock);
    auto& names = vesk::session::LocalMappings();
    auto it = names.find(name);
    if (it == names.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    int fd = ::fcntl(it->second.first, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return new vesk::session::MappingObject(fd, it->second.second);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
    auto* m = HandleAs<vesk::session::MappingObject>(mapping);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (offset % static_cast<uint64_t>(page) != 0 || offset >= m->size_ || bytes > m->size_ - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes == 0) bytes = static_cast<size_t>(m->size_ - offset);
    const int prot = (access & FILE_MAP_WRITE) != 0 ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = ::mmap(nullptr, bytes, prot, MAP_SHARED, m->fd_, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(vesk::session::g_viewsLock);
    vesk::session::Views()[view] = bytes;
    return view;
}

BOOL UnmapViewOfFile(const void* base) {
    size_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(vesk::session::g_viewsLock);
        auto it = vesk::session::Views().find(base);
        if (it == vesk::session::Views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        bytes = it->second;
        vesk::session::Views().erase(it);
    }
    ::munmap(const_cast<void*>(base), bytes);
    return TRUE;
}
