#include "platform/session/session_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/base/error.h"
#include "platform/process/process.h"
#include "platform/session/broker_wire.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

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
            WString ignored;
            if (SendWire(req_, h, name) && ReceiveWire(req_, reply, ignored, fd) &&
                reply.type == static_cast<uint32_t>(WireType::Reply)) {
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
    int req_ = -1;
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
    for (;;) {
        WireHeader h;
        WString ignored;
        if (!ReceiveWire(fd, h, ignored, nullptr)) break;
        if (h.type != static_cast<uint32_t>(WireType::State)) continue;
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
        o->Release();
        WaitableObject::WakeAll();
    }
    ::close(fd);
}

class RemoteEvent : public RemoteObject {
public:
    RemoteEvent(uint64_t generation, uint64_t obj, bool signaled) : RemoteObject(generation, obj), signaled_(signaled) {}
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
        if (!Link::Instance().Call(signaled ? WireType::SetEvent : WireType::ResetEvent, generation_, obj_, 0, 0, {},
                                   reply, nullptr, nullptr)) {
            return FALSE;
        }
        {
            auto lock = WaitLock();
            signaled_.store(signaled);
        }
        if (signaled) WakeAll();
        return TRUE;
    }

private:
    std::atomic<bool> signaled_;
};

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
        owner_ = me;
        count_ = 1;
        free_.store(false);
        return reply.a == kTakeAbandoned ? Take::Abandoned : Take::Taken;
    }
    void OnState(bool free) override { free_.store(free); }
    // Taken at creation (initial owner).
    void OwnedBy(DWORD thread) {
        owner_ = thread;
        count_ = 1;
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
        WireHeader reply;
        if (!Link::Instance().Call(WireType::ReleaseMutex, generation_, obj_, me, 0, {}, reply, nullptr, nullptr)) {
            return FALSE;
        }
        WakeAll();
        return TRUE;
    }

private:
    std::atomic<bool> free_;
    DWORD owner_ = 0;     // under the wait lock
    unsigned count_ = 0;  // under the wait lock
};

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
        return Make<RemoteMutex>(WireType::CreateMutex, initialOwner ? GetCurrentThreadId() : 0, 0, name, existed);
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

}  // namespace

std::string BrokerProgramPath() {
    auto usable = [](const std::string& path) {
        struct stat st{};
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
    static BrokerProvider provider;
    SetNamedObjectProvider(&provider);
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
    if (file != INVALID_HANDLE_VALUE || size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool named = name != nullptr && *name != 0;
    if (named && vesk::session::g_useBroker.load()) {
        WireHeader reply;
        int fd = -1;
        uint64_t generation = 0;
        if (!Link::Instance().Call(WireType::CreateMapping, 0, 0, static_cast<int64_t>(size), 0, name, reply, &fd,
                                   &generation)) {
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
        if (!Link::Instance().Call(WireType::OpenMapping, 0, 0, 0, 0, name, reply, &fd, &generation)) return nullptr;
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
