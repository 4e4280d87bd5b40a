// The network library: HTTP(S) tasks on libcurl's multi interface, run by a few worker
// threads per manager (lanes), each with its own multi handle and connections, so that the
// TLS and the reply bodies of parallel transfers do not queue behind one thread. Tasks are
// configured on the caller's thread, started with Start/Send, given to a lane in turn, and
// report every failed attempt and their end through IHttpTaskCallback on their lane's thread.
// A lane's thread starts with the first task given to it, and a further lane is opened only
// when every open one has a task in hand: a manager that sends one request at a time (the
// statistics, the thumbnails, the connection test) keeps two threads, not one per lane.
#include "runtime/VeskNetUL/http_interface.h"
#include "runtime/VeskNetUL/net_util.h"
#include "platform/net/netstate.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesknet {
namespace {

using Clock = std::chrono::steady_clock;

// A reply body above this size ends the attempt (error 8) instead of filling memory.
constexpr uint64_t kMaxReplyBytes = 256ull * 1024 * 1024;
constexpr int kDefaultTimeoutS = 60;
constexpr int kDefaultRetryDelayMs = 3000;
constexpr int kDefaultRetryDelayNextMs = 100;
constexpr size_t kMaxHeaderValue = 64 * 1024;

std::once_flag g_curlInit;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

class Manager;
struct Core;

// One shared budget per direction over all tasks of a manager (token bucket in bytes).
struct Budget {
    std::atomic<int> limitKBs{0};
    std::mutex mu;
    double tokens = 0;         // under mu
    int64_t lastRefillMs = 0;  // under mu

    bool Limited() const { return limitKBs.load(std::memory_order_relaxed) > 0; }
    // Takes n bytes; false when the budget is spent and the transfer must pause.
    bool Take(size_t n) {
        std::lock_guard<std::mutex> lock(mu);
        if (tokens <= 0) return false;
        tokens -= static_cast<double>(n);
        return true;
    }
    bool HasTokens() {
        std::lock_guard<std::mutex> lock(mu);
        return tokens > 0;
    }
    void Refill(int64_t now) {
        std::lock_guard<std::mutex> lock(mu);
        int kbs = limitKBs.load(std::memory_order_relaxed);
        if (kbs <= 0) {
            tokens = 0;
            lastRefillMs = now;
            return;
        }
        double rate = kbs * 1024.0;  // bytes per second
        if (lastRefillMs == 0) lastRefillMs = now;
        tokens += rate * static_cast<double>(now - lastRefillMs) / 1000.0;
        lastRefillMs = now;
        double cap = std::max(rate * 0.05, 4096.0);
        if (tokens > cap) tokens = cap;
    }
};

// Bytes per second over the last measuring window (0.4 s): short enough that the transfer
// windows of a task follow the speed within its first second.
struct Meter {
    static constexpr int64_t kWindowMs = 400;
    std::atomic<uint64_t> bytes{0};
    std::atomic<int> lastRateKBs{0};
    std::mutex mu;
    uint64_t windowBytes = 0;  // under mu
    int64_t windowStart = 0;   // under mu

    void Tick(int64_t now) {
        std::unique_lock<std::mutex> lock(mu, std::try_to_lock);
        if (!lock.owns_lock()) return;  // another lane is measuring
        if (windowStart == 0) {
            windowStart = now;
            windowBytes = bytes.load();
            return;
        }
        int64_t elapsed = now - windowStart;
        if (elapsed < kWindowMs) return;
        uint64_t b = bytes.load();
        uint64_t perSec = (b - windowBytes) * 1000 / static_cast<uint64_t>(elapsed);
        lastRateKBs.store(static_cast<int>(std::min<uint64_t>(perSec / 1024, INT32_MAX)));
        windowBytes = b;
        windowStart = now;
    }
};

// The system's bundle of certificates is read into a store on the first look-up that what
// the store holds cannot answer for sure: a chain that ends at a certificate of the extra CA
// file (the service's own) never needs it, and reading it costs about half a megabyte of
// heap and the time of a whole handshake on loopback. The system's folder of hashed
// certificates answers by itself, one certificate at a time, as before. A look-up runs
// outside the store's lock and the certificates go in under it, so verifications on other
// lanes go on meanwhile; once the bundle is in, every answer is the one the whole store gives.
class SystemBundle {
public:
    // Makes `store` read the bundle when a look-up first misses.
    static void Attach(X509_STORE* store) {
        X509_STORE_set_ex_data(store, Index(), new SystemBundle());
        X509_STORE_set_get_issuer(store, GetIssuer);
        X509_STORE_set_lookup_certs(store, LookupCerts);
    }

private:
    std::once_flag once_;
    std::atomic<bool> read_{false};

    static int Index() {
        static const int index = X509_STORE_get_ex_new_index(
            0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
                delete static_cast<SystemBundle*>(ptr);
            });
        return index;
    }

    // The bundle's state for the store `ctx` verifies against; null for another store.
    static SystemBundle* Of(X509_STORE_CTX* ctx) {
        X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
        return store ? static_cast<SystemBundle*>(X509_STORE_get_ex_data(store, Index())) : nullptr;
    }

    // Reads the bundle into the store once; false when there was nothing left to read.
    static bool ReadOnce(X509_STORE_CTX* ctx) {
        SystemBundle* self = Of(ctx);
        if (!self || self->read_.load()) return false;
        bool read = false;
        std::call_once(self->once_, [&] {
            read = true;
            const char* env = std::getenv(X509_get_default_cert_file_env());
            if (BIO* bio = BIO_new_file(env && *env ? env : X509_get_default_cert_file(), "r")) {
                X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
                if (STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr)) {
                    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
                        const X509_INFO* info = sk_X509_INFO_value(infos, i);
                        if (info->x509) X509_STORE_add_cert(store, info->x509);
                        if (info->crl) X509_STORE_add_crl(store, info->crl);
                    }
                    sk_X509_INFO_pop_free(infos, X509_INFO_free);
                }
                BIO_free(bio);
            }
            self->read_.store(true);
        });
        return read;
    }

    // Whether `issuer` is in its time and signed `cert`: an issuer of the same name from
    // the extra CA file may be another one than the bundle's.
    static bool Sure(X509* cert, X509* issuer) {
        if (X509_cmp_current_time(X509_get0_notBefore(issuer)) >= 0 ||
            X509_cmp_current_time(X509_get0_notAfter(issuer)) <= 0)
            return false;
        EVP_PKEY* key = X509_get0_pubkey(issuer);
        return key && X509_verify(cert, key) == 1;
    }

    // The verification's own errors stay as they were; reading the bundle and checking a
    // signature leave theirs.
    static int GetIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
        int found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
        SystemBundle* self = Of(ctx);
        if (found != 1 && found != 0) return found;
        if (!self || self->read_.load()) return found;
        ERR_set_mark();
        if (found == 0 || !Sure(cert, *issuer)) {
            if (ReadOnce(ctx)) {
                if (found == 1) X509_free(*issuer);
                *issuer = nullptr;
                found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
            }
        }
        ERR_pop_to_mark();
        return found;
    }

    // Every certificate of a name: only the whole store can say that.
    static STACK_OF(X509) * LookupCerts(X509_STORE_CTX* ctx, const X509_NAME* name) {
        ERR_set_mark();
        ReadOnce(ctx);
        ERR_pop_to_mark();
        return X509_STORE_CTX_get1_certs(ctx, name);
    }
};

// The certificates a connection trusts: the system's store plus the extra CA file. Built
// once and shared by every connection until the file or the setting changes. Shared by the
// lanes; each attempt holds a reference of its own, so a rebuilt store never frees one in use.
class TrustStore {
public:
    ~TrustStore() { Drop(); }

    // A reference to the store for `caFile` (empty: the system's certificates only), for
    // the caller to free; null when none can be made.
    X509_STORE* Acquire(const std::string& caFile) {
        std::lock_guard<std::mutex> lock(mu_);
        X509_STORE* store = For(caFile);
        if (store) X509_STORE_up_ref(store);
        return store;
    }

private:
    X509_STORE* For(const std::string& caFile) {
        struct stat st {};
        const bool exists = !caFile.empty() && ::stat(caFile.c_str(), &st) == 0;
        const FileStamp stamp{exists, static_cast<int64_t>(st.st_size),
                              static_cast<int64_t>(st.st_mtim.tv_sec),
                              static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ino)};
        if (store_ && caFile == path_ && stamp == stamp_) return store_;
        Drop();
        store_ = X509_STORE_new();
        if (!store_) return nullptr;
        // The system's places as X509_STORE_set_default_paths has them, but for its bundle,
        // which is read on the first miss.
        if (X509_LOOKUP* dir = X509_STORE_add_lookup(store_, X509_LOOKUP_hash_dir()))
            X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
        if (X509_LOOKUP* uri = X509_STORE_add_lookup(store_, X509_LOOKUP_store()))
            X509_LOOKUP_add_store(uri, nullptr);
        SystemBundle::Attach(store_);
        if (BIO* bio = caFile.empty() ? nullptr : BIO_new_file(caFile.c_str(), "r")) {
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                X509_STORE_add_cert(store_, cert);  // a duplicate is harmless
                X509_free(cert);
            }
            BIO_free(bio);
        }
        ERR_clear_error();
        path_ = caFile;
        stamp_ = stamp;
        return store_;
    }

    struct FileStamp {
        bool exists = false;
        int64_t size = 0, sec = 0, nsec = 0;
        uint64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    void Drop() {
        if (store_) X509_STORE_free(store_);
        store_ = nullptr;
        path_.clear();
    }
    std::mutex mu_;
    X509_STORE* store_ = nullptr;  // under mu_, as the rest
    std::string path_;
    FileStamp stamp_;
};

class Task;

// One worker thread's share of a manager: its multi handle and the tasks started on it.
// Everything but the handle is guarded by the core's mutex.
struct Lane {
    CURLM* multi = nullptr;
    std::deque<Task*> incoming;  // started, not yet picked up (each holds a reference)
    uint64_t cancelDone = 0;     // generation this lane's worker has carried out
    std::thread::id workerId;
    size_t tasks = 0;  // given to this lane and not yet retired, under the core's mutex
    // Set when the worker gave itself work (a task started or released from a report); it
    // then looks again before it waits. Under the core's mutex.
    bool selfWake = false;

    void Wake() {
        // the core's mutex must be held
        if (std::this_thread::get_id() == workerId) {
            selfWake = true;
            return;
        }
        if (multi) curl_multi_wakeup(multi);
    }
};

// State shared by the manager and its tasks; tasks keep it alive, so a task released after
// HttpUninit touches nothing freed.
struct Core {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    std::vector<std::unique_ptr<Lane>> lanes;  // fixed once the manager is made
    size_t openLanes = 0;                      // under mu: lanes [0, openLanes) have their thread
    size_t nextLane = 0;                       // under mu: the lane of the next started task
    // Starts the thread of lanes[openLanes] (the manager's, given at its making); mu held.
    std::function<void(Lane*)> startWorker;
    uint64_t cancelRequested = 0;  // generation asked for by cancel_all/delete_all
    std::atomic<int> taskCount{0};
    std::atomic<bool> noProxy{false};
    std::atomic<uint64_t> maxReplyBytes{kMaxReplyBytes};
    std::string extraCaFile;          // guarded by mu
    uint64_t settingsGeneration = 1;  // guarded by mu; counts changes of extraCaFile and proxy
    vesk::net::ProxySettings proxy;   // guarded by mu
    Budget down, up;
    Meter downMeter, upMeter;
    TrustStore trust;

    void WakeAll() {
        // mu must be held
        for (auto& lane : lanes) lane->Wake();
    }
    // The lane for a new task, its thread started if it had none: the first one under a speed
    // limit, else the open lanes in turn, and a new one when each open lane has a task in
    // hand. Two lanes are taken in turn from the start, so that no caller can come to rely on
    // one thread's order of reports. mu must be held.
    Lane* PickLane(bool limited) {
        size_t want = 0;
        if (!limited) {
            bool allBusy = true;
            for (size_t i = 0; i < openLanes; ++i) allBusy = allBusy && lanes[i]->tasks > 0;
            const size_t open =
                std::min(lanes.size(), std::max<size_t>({openLanes + (allBusy ? 1 : 0), openLanes, 2}));
            want = allBusy && open > openLanes ? openLanes : nextLane % open;
            nextLane++;
        }
        while (openLanes <= want) startWorker(lanes[openLanes++].get());
        return lanes[want].get();
    }
    bool OnWorkerThread() const {
        const std::thread::id self = std::this_thread::get_id();
        for (const auto& lane : lanes)
            if (lane->workerId == self) return true;
        return false;
    }

    // Reply buffers of ended tasks, kept for the next big replies: big blocks handed back to
    // the system and taken again cost a page fault per page. Only replies of kSpareMin and
    // more take one, and only one that holds them (a smaller one is never grown: that would
    // double it); a buffer no reply took for kSpareIdleMs
    // goes back to the system (a listing's pages come in a burst, the small replies after
    // them have no use for their buffers).
    struct Spare {
        std::string body;
        int64_t keptMs = 0;
    };
    std::mutex poolMu;
    std::vector<Spare> spareBodies;
    std::atomic<size_t> spareBytes{0};
    static constexpr size_t kSpareMin = 64 * 1024, kSpareMax = 2 * 1024 * 1024;
    static constexpr size_t kSpareTotal = 8 * 1024 * 1024;
    static constexpr int64_t kSpareIdleMs = 1000;

    void DropIdleSparesLocked(int64_t now) {
        for (auto it = spareBodies.begin(); it != spareBodies.end();) {
            if (now - it->keptMs < kSpareIdleMs) {
                ++it;
                continue;
            }
            spareBytes -= it->body.capacity();
            it = spareBodies.erase(it);
        }
    }
    void GiveBody(std::string&& body) {
        const bool keep = body.capacity() >= kSpareMin && body.capacity() <= kSpareMax;
        if (!keep && spareBytes.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard<std::mutex> lock(poolMu);
        const int64_t now = NowMs();
        DropIdleSparesLocked(now);
        if (!keep || spareBytes + body.capacity() > kSpareTotal) return;
        body.clear();
        spareBytes += body.capacity();
        spareBodies.push_back(Spare{std::move(body), now});
    }
    // Swaps the smallest spare buffer of at least `want` bytes into body. When no spare holds
    // that much, the largest one goes back to the system instead: the new body takes its
    // place (replies that grow page by page would otherwise leave one spare per page).
    void TakeBody(std::string& body, size_t want) {
        std::lock_guard<std::mutex> lock(poolMu);
        DropIdleSparesLocked(NowMs());
        size_t best = spareBodies.size(), largest = spareBodies.size();
        for (size_t i = 0; i < spareBodies.size(); ++i) {
            const size_t capacity = spareBodies[i].body.capacity();
            if (capacity >= want &&
                (best == spareBodies.size() || capacity < spareBodies[best].body.capacity()))
                best = i;
            if (largest == spareBodies.size() || capacity > spareBodies[largest].body.capacity()) largest = i;
        }
        if (best == spareBodies.size() && largest != spareBodies.size()) {
            spareBytes -= spareBodies[largest].body.capacity();
            spareBodies.erase(spareBodies.begin() + static_cast<std::ptrdiff_t>(largest));
            return;
        }
        if (best == spareBodies.size() || spareBodies[best].body.capacity() <= body.capacity()) return;
        spareBytes -= spareBodies[best].body.capacity();
        body.swap(spareBodies[best].body);
        spareBodies.erase(spareBodies.begin() + static_cast<std::ptrdiff_t>(best));
    }
};

struct FilePart {
    std::string field;
    std::string bytes;
    std::string fileName;
    std::string contentType;
};

struct PartReader {
    Task* task;
    const std::string* data;
    size_t offset;
};

std::atomic<int> g_nextTaskId{1};

class Task final : public IHttpTask {
public:
    explicit Task(std::shared_ptr<Core> core) : core_(std::move(core)), id_(g_nextTaskId.fetch_add(1)) {
        noProxy_ = core_->noProxy.load();
    }

    // ---- IHttpTask ----
    void SetCallback(IHttpTaskCallback* callback) override {
        std::lock_guard<std::mutex> lock(mu_);
        callback_ = callback;
    }
    int Start(int kind, const char* url) override { return Begin(kind, url); }
    int Send(int kind, const char* url) override { return Begin(kind, url); }
    int StartW(int kind, const char16_t* url) override {
        if (!url) return 0;
        return Begin(kind, Utf16ToUtf8(url).c_str());
    }

    void Release() override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            callback_ = nullptr;
            released_ = true;
        }
        // Wait for a report in progress on the lane's thread, unless this is that thread.
        if (std::this_thread::get_id() != LaneWorker()) {
            std::lock_guard<std::recursive_mutex> cb(cbMu_);
        }
        RequestCancel();
        Unref();
    }

    int AddHeader(const char* name, const char* value) override {
        if (!name || !value) return 0;
        return PushHeader(name, value);
    }
    int AddHeaderW(const char* name, const char16_t* value) override {
        if (!name || !value) return 0;
        return PushHeader(name, Utf16ToUtf8(value));
    }
    int AddFormField(const char* name, const char* value) override {
        if (!name || !value) return 0;
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        fields_.emplace_back(name, value);
        return 1;
    }
    int AddFormFieldW(const char16_t* name, const char16_t* value) override {
        if (!name || !value) return 0;
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        fields_.emplace_back(Utf16ToUtf8(name), Utf16ToUtf8(value));
        return 1;
    }
    int AddFormFile(const char* field, const void* bytes, uint32_t count, const char* fileName,
                    const char* contentType) override {
        if (!field || (!bytes && count)) return 0;
        return PushFile(field, bytes, count, fileName ? fileName : "", contentType ? contentType : "");
    }
    int AddFormFileW(const char16_t* field, const void* bytes, uint32_t count, const char16_t* fileName,
                     const char16_t* contentType) override {
        if (!field || (!bytes && count)) return 0;
        return PushFile(Utf16ToUtf8(field), bytes, count, fileName ? Utf16ToUtf8(fileName) : "",
                        contentType ? Utf16ToUtf8(contentType) : "");
    }

    int SetStringOption(const char* name, const char* value) override {
        if (!name || !value) return 0;
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        std::string n = name;
        if (n == "retry_url") {
            if (!*value) return 0;
            retryUrls_.emplace_back(value);
            return 1;
        }
        if (n == "ungzip") {
            ungzip_ = std::strcmp(value, "0") != 0;
            return 1;
        }
        return 0;
    }

    int SetIntOption(const char* name, int value) override {
        if (!name) return 0;
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        std::string n = name;
        if (n == "timeout")
            timeoutS_ = value > 0 ? value : kDefaultTimeoutS;
        else if (n == "retry")
            retry_ = value < 0 ? -1 : value;
        else if (n == "retry_delay")
            retryDelayMs_ = std::max(0, value);
        else if (n == "retry_delay_next")
            retryDelayNextMs_ = std::max(0, value);
        else if (n == "redirect_mode")
            redirectMode_ = value;
        else if (n == "retry_url_count")
            retryUrlCount_ = std::max(0, value);
        else if (n == "ungzip")
            ungzip_ = value != 0;
        else
            return 0;
        return 1;
    }

    int Cancel() override {
        RequestCancel();
        return 1;
    }

    int GetHeaderA(const char* name, char* buffer, uint32_t* capacity, int index) override {
        std::string value;
        if (!FindHeader(name, index, &value)) return 0;
        if (capacity) {
            if (buffer && *capacity > 0) {
                size_t n = std::min<size_t>(value.size(), *capacity - 1);
                std::memcpy(buffer, value.data(), n);
                buffer[n] = 0;
            }
            *capacity = static_cast<uint32_t>(value.size());
        }
        return 1;
    }

    int GetHeaderW(const char* name, char16_t* buffer, uint32_t* capacity, int index) override {
        std::string value;
        if (!FindHeader(name, index, &value)) return 0;
        std::u16string wide = Utf8ToUtf16(value);
        if (capacity) {
            if (buffer && *capacity > 0) {
                size_t n = std::min<size_t>(wide.size(), *capacity - 1);
                std::memcpy(buffer, wide.data(), n * sizeof(char16_t));
                buffer[n] = 0;
            }
            *capacity = static_cast<uint32_t>(wide.size());
        }
        return 1;
    }

    int GetId() override { return id_; }

    const HttpTaskResult* GetResult() override {
        std::lock_guard<std::mutex> lock(mu_);
        return hasFinal_ ? &final_ : nullptr;
    }

    // ---- used by the worker ----
    void AddRef() { refs_.fetch_add(1); }
    void Unref() {
        if (refs_.fetch_sub(1) == 1) delete this;
    }

    // Called by the worker for a task taken from the incoming queue.
    void Setup() {
        std::lock_guard<std::mutex> lock(mu_);
        urls_.clear();
        urls_.push_back(url_);
        size_t extra = retryUrls_.size();
        if (retryUrlCount_ > 0) extra = std::min<size_t>(extra, static_cast<size_t>(retryUrlCount_));
        for (size_t i = 0; i < extra; ++i) urls_.push_back(retryUrls_[i]);
        if (retry_ < 0)
            maxRetries_ = std::max<int>(2, static_cast<int>(urls_.size()) - 1);
        else
            maxRetries_ = retry_;
        startMs_ = NowMs();
    }

    std::shared_ptr<Core> core_;
    const int id_;
    Lane* lane_ = nullptr;  // set once at the start (under the core's mutex)

    std::mutex mu_;              // configuration, reply headers, callback pointer
    std::recursive_mutex cbMu_;  // held while a report is delivered
    std::atomic<int> refs_{1};
    std::atomic<bool> cancel_{false};
    IHttpTaskCallback* callback_ = nullptr;
    bool released_ = false;
    bool started_ = false;
    uint64_t sendGeneration_ = 0;
    bool noProxy_ = false;
    bool counted_ = false;  // in the manager's task count (set at the start, cleared by the worker)

    // configuration (fixed once started)
    int kind_ = 0;
    std::string url_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::vector<FilePart> files_;
    std::vector<std::string> retryUrls_;
    int timeoutS_ = kDefaultTimeoutS;
    int retry_ = -1;
    int retryDelayMs_ = kDefaultRetryDelayMs;
    int retryDelayNextMs_ = kDefaultRetryDelayNextMs;
    int redirectMode_ = 0;
    int retryUrlCount_ = 0;
    bool ungzip_ = true;

    // run state (worker thread only, except replyHeaders_ under mu_)
    std::vector<std::string> urls_;
    int maxRetries_ = 0;
    int attempt_ = 0;  // attempts made
    int64_t startMs_ = 0;
    int64_t nextAttemptMs_ = 0;
    int64_t attemptStartMs_ = 0;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    curl_slist* connectTo_ = nullptr;
    curl_mime* mime_ = nullptr;
    X509_STORE* trustRef_ = nullptr;  // the attempt's reference to the certificates it trusts
    std::string postBody_;
    std::deque<PartReader> readers_;
    PartReader bodyReader_{nullptr, nullptr, 0};
    std::string body_;
    bool oversized_ = false;
    bool pausedRecv_ = false;
    bool pausedSend_ = false;
    std::string attemptUrl_;
    std::vector<std::pair<std::string, std::string>> replyHeaders_;  // under mu_
    // The final report as GetResult gives it (under mu_; written once, before delivery).
    bool hasFinal_ = false;
    HttpTaskResult final_{};
    std::string finalUrl_, finalText_, finalDetail_;
    std::vector<std::pair<std::string, std::string>> pendingHeaders_;  // being received
    char errorBuffer_[CURL_ERROR_SIZE] = {};

private:
    ~Task() { core_->GiveBody(std::move(body_)); }
    friend class Manager;
    friend class Worker;

    int Begin(int kind, const char* url) {
        if (!url || kind < 0 || kind > 2) return 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (started_ || released_) return 0;
            started_ = true;
            kind_ = kind;
            url_ = url;
        }
        std::lock_guard<std::mutex> lock(core_->mu);
        if (core_->closed || core_->lanes.empty()) return 0;
        sendGeneration_ = core_->cancelRequested;
        AddRef();
        counted_ = true;
        core_->taskCount.fetch_add(1);
        // Under a speed limit every new task runs on the first lane: its transfers then take
        // turns at the shared budget within one multi handle. (Spread over lanes, an upload
        // paused before its first byte was seen never to be read again after the resume.)
        const bool limited = core_->down.Limited() || core_->up.Limited();
        lane_ = core_->PickLane(limited);
        lane_->tasks++;
        lane_->incoming.push_back(this);
        lane_->Wake();
        return id_;
    }

    std::thread::id LaneWorker() {
        std::lock_guard<std::mutex> lock(core_->mu);
        return lane_ ? lane_->workerId : std::thread::id();
    }

    void RequestCancel() {
        cancel_.store(true);
        std::lock_guard<std::mutex> lock(core_->mu);
        if (lane_) lane_->Wake();
    }

    int PushHeader(const std::string& name, const std::string& value) {
        // A header must not smuggle further lines into the request.
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos || value.size() > kMaxHeaderValue)
            return 0;
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        headers_.emplace_back(name, value);
        return 1;
    }

    int PushFile(std::string field, const void* bytes, uint32_t count, std::string fileName,
                 std::string type) {
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        FilePart part;
        part.field = std::move(field);
        if (count) part.bytes.assign(static_cast<const char*>(bytes), count);
        part.fileName = std::move(fileName);
        part.contentType = std::move(type);
        files_.push_back(std::move(part));
        return 1;
    }

    bool FindHeader(const char* name, int index, std::string* out) {
        if (!name) return false;
        std::lock_guard<std::mutex> lock(mu_);
        int seen = 0;
        for (const auto& [n, v] : replyHeaders_) {
            if (EqualsNoCaseAscii(n, name)) {
                if (seen++ == index) {
                    *out = v;
                    return true;
                }
            }
        }
        return false;
    }
};

// ---- libcurl callbacks ----

size_t OnWrite(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* task = static_cast<Task*>(userdata);
    size_t n = size * nmemb;
    Core& core = *task->core_;
    if (core.down.Limited() && !core.down.Take(n)) {
        task->pausedRecv_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const uint64_t maxBytes = core.maxReplyBytes.load(std::memory_order_relaxed);
    if (task->body_.size() + n > maxBytes) {
        task->oversized_ = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    if (task->body_.empty()) {
        // One buffer for an announced body instead of growing piece by piece: a kept one that
        // holds a big body, else one of exactly its size (reserve would double a smaller one).
        curl_off_t announced = -1;
        curl_easy_getinfo(task->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        const bool known = announced > 0 && static_cast<uint64_t>(announced) <= maxBytes;
        const size_t want = known ? static_cast<size_t>(announced) : Core::kSpareMin;
        if (task->body_.capacity() < want) {
            if (want >= Core::kSpareMin) core.TakeBody(task->body_, want);
            if (known && task->body_.capacity() < want) {
                std::string exact;
                exact.reserve(want);
                task->body_.swap(exact);
                core.GiveBody(std::move(exact));
            }
        }
    }
    task->body_.append(ptr, n);
    core.downMeter.bytes.fetch_add(n, std::memory_order_relaxed);
    return n;
}

size_t OnHeader(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* task = static_cast<Task*>(userdata);
    size_t n = size * nmemb;
    std::string line(ptr, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (a redirect or an interim answer): forget earlier headers.
        task->pendingHeaders_.clear();
        return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return n;
    std::string name = line.substr(0, colon);
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? std::string() : line.substr(start);
    if (task->pendingHeaders_.size() < 512)
        task->pendingHeaders_.emplace_back(std::move(name), std::move(value));
    return n;
}

size_t ReadPart(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* reader = static_cast<PartReader*>(arg);
    Task* task = reader->task;
    Core& core = *task->core_;
    size_t room = size * nitems;
    size_t left = reader->data->size() - reader->offset;
    size_t n = std::min(room, left);
    if (n == 0) return 0;
    if (core.up.Limited() && !core.up.Take(n)) {
        task->pausedSend_ = true;
        return CURL_READFUNC_PAUSE;
    }
    std::memcpy(buffer, reader->data->data() + reader->offset, n);
    reader->offset += n;
    core.upMeter.bytes.fetch_add(n, std::memory_order_relaxed);
    return n;
}

int SeekPart(void* arg, curl_off_t offset, int origin) {
    auto* reader = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->data->size())
        return CURL_SEEKFUNC_CANTSEEK;
    reader->offset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

CURLcode OnSslContext(CURL*, void* sslctx, void* userdata) {
    // The connection verifies against the shared store (the context takes a reference).
    auto* store = static_cast<X509_STORE*>(userdata);
    if (store) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), store);
    return CURLE_OK;
}

// "VeskNetUL.ini" beside the library: [proxy] file=<proxy settings file>; empty: environment.
std::string ReadProxyFileSetting() {
    return ReadIniValue(ModuleFolder() + "VeskNetUL.ini", "proxy", "file");
}

std::string ReadExtraCaSetting() {
    if (const char* env = std::getenv("VESK_NET_CA_FILE"); env && *env) return env;
    // "VeskNetUL.ini" beside the library: [ssl] ca_file=<path>
    std::string iniPath = ModuleFolder() + "VeskNetUL.ini";
    return ReadIniValue(iniPath, "ssl", "ca_file");
}

int MapCurlError(CURLcode code, CURL* easy, bool oversized, const char* detail) {
    long osErr = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
    switch (code) {
        case CURLE_OK:
            return kNetErrNone;
        case CURLE_OPERATION_TIMEDOUT: {
            // No connection was ever made: the address itself is dead. A reused keep-alive
            // connection has no connect time of its own, but the request went out on it.
            curl_off_t connected = 0;
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            return connected > 0 || pretransfer > 0 ? kNetErrTimeout : kNetErrConnectTimedOut;
        }
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kNetErrNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kNetErrCannotConnect;
        case CURLE_URL_MALFORMAT:
            return kNetErrInvalidUrl;
        case CURLE_PARTIAL_FILE:
            return kNetErrIoIncomplete;
        case CURLE_GOT_NOTHING:
            return kNetErrConnectionAborted;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return osErr == ECONNRESET ? kNetErrConnectionReset : kNetErrConnectionAborted;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_RANGE_ERROR:
            return kNetErrInvalidServerResponse;
        case CURLE_TOO_MANY_REDIRECTS:
            return kNetErrRedirectFailed;
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
            if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
                return kNetErrCertDateInvalid;
            // libcurl checks the name itself after the chain verified; its message tells.
            if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
                std::strstr(detail, "subject name") || std::strstr(detail, "host name"))
                return kNetErrCertNameInvalid;
            return kNetErrInvalidCa;
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return kNetErrSecureChannel;
        case CURLE_WRITE_ERROR:
            return oversized ? kNetErrOutOfMemory : kNetErrInternal;
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_OUT_OF_MEMORY:
            return kNetErrOutOfMemory;
        case CURLE_ABORTED_BY_CALLBACK:
            return kNetErrCancelled;
        default:
            return kNetErrInternal;
    }
}

bool Retryable(int netError) {
    return netError != kNetErrInvalidUrl && netError != kNetErrBadScheme && netError != kNetErrCancelled;
}

// ---- the manager and its workers ----

class Worker;

class Manager final : public IHttpManager {
public:
    Manager();
    ~Manager();
    IHttpTask* CreateTask() override {
        {
            std::lock_guard<std::mutex> lock(core_->mu);
            if (core_->closed) return nullptr;
        }
        return new Task(core_);
    }

    int GetTaskCount() override { return core_->taskCount.load(); }

    int Set(const char* name, int value) override {
        if (!name) return 0;
        std::string n = name;
        if (n == "speed_limit_down")
            core_->down.limitKBs.store(std::max(0, value));
        else if (n == "speed_limit_up")
            core_->up.limitKBs.store(std::max(0, value));
        else if (n == "direct_noproxy")
            core_->noProxy.store(value != 0);
        else if (n == "max_reply_bytes")
            core_->maxReplyBytes.store(value > 0 ? static_cast<uint64_t>(value) : kMaxReplyBytes);
        else if (n == "cancel_all_task" || n == "delete_all_task") {
            if (value == 0) return 1;
            std::unique_lock<std::mutex> lock(core_->mu);
            uint64_t gen = ++core_->cancelRequested;
            core_->WakeAll();
            // delete_all_task returns once every ended task has made its last report.
            if (n == "delete_all_task" && !core_->OnWorkerThread()) {
                core_->cv.wait(lock, [&] {
                    if (core_->closed) return true;
                    for (size_t i = 0; i < core_->openLanes; ++i)
                        if (core_->lanes[i]->cancelDone < gen) return false;
                    return true;
                });
            }
        } else {
            return 0;
        }
        std::lock_guard<std::mutex> lock(core_->mu);
        core_->WakeAll();
        return 1;
    }

    int SetText(const char* name, const char* value) override {
        if (!name || !value) return 0;
        if (std::strcmp(name, "ca_file") == 0) {
            std::lock_guard<std::mutex> lock(core_->mu);
            core_->extraCaFile = value;
            core_->settingsGeneration++;
            return 1;
        }
        if (std::strcmp(name, "proxy_file") == 0) {
            // Proxy settings from this file (empty: from the environment) for tasks from now on.
            vesk::net::ProxySettings settings;
            if (!vesk::net::ReadProxySettings(settings, value)) return 0;
            std::lock_guard<std::mutex> lock(core_->mu);
            core_->proxy = settings;
            core_->settingsGeneration++;
            return 1;
        }
        return 0;
    }

    int Query(const char* name, int* value) override {
        if (!name || !value) return 0;
        std::string n = name;
        if (n == "network_connect")
            *value = InternetGetConnectedState(nullptr, 0) ? 1 : 0;
        else if (n == "speed_down")
            *value = core_->downMeter.lastRateKBs.load();
        else if (n == "speed_up")
            *value = core_->upMeter.lastRateKBs.load();
        else if (n == "kept_reply_bytes")
            *value = static_cast<int>(std::min<size_t>(core_->spareBytes.load(), INT32_MAX));
        else
            return 0;
        return 1;
    }

private:
    std::shared_ptr<Core> core_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

// The thread of one lane and what only it touches.
class Worker {
public:
    Worker(std::shared_ptr<Core> core, Lane* lane) : core_(std::move(core)), lane_(lane) {
        thread_ = std::thread([this] { Run(); });
    }
    void Join() {
        if (!thread_.joinable()) return;
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();
        else
            thread_.join();
    }

private:
    std::shared_ptr<Core> core_;
    Lane* lane_;
    std::thread thread_;
    std::vector<Task*> waiting_;  // between attempts
    std::vector<Task*> active_;   // easy handle in the multi
    static constexpr size_t kSpareHandles = 16;
    std::vector<CURL*> spareHandles_;  // reset handles for later attempts
    std::string caFile_;               // copy of the extra CA file setting
    uint64_t settingsGeneration_ = 0;  // of the copies in caFile_ and proxy_
    vesk::net::ProxySettings proxy_;   // copy of the proxy settings

    void Run() {
        {
            std::lock_guard<std::mutex> lock(core_->mu);
            lane_->workerId = std::this_thread::get_id();
        }
        core_->cv.notify_all();
        for (;;) {
            std::vector<Task*> fresh;
            uint64_t cancelGen = 0;
            bool closed = false;
            {
                std::lock_guard<std::mutex> lock(core_->mu);
                fresh.assign(lane_->incoming.begin(), lane_->incoming.end());
                lane_->incoming.clear();
                cancelGen = core_->cancelRequested;
                closed = core_->closed;
                lane_->selfWake = false;
                if (settingsGeneration_ != core_->settingsGeneration) {
                    settingsGeneration_ = core_->settingsGeneration;
                    caFile_ = core_->extraCaFile;
                    proxy_ = core_->proxy;
                }
            }
            for (Task* t : fresh) {
                t->Setup();
                t->nextAttemptMs_ = 0;
                waiting_.push_back(t);
            }
            if (closed) {
                EndAll([](Task*) { return true; });
                for (CURL* e : spareHandles_) curl_easy_cleanup(e);
                spareHandles_.clear();
                break;
            }
            if (cancelGen != lastCancelGen_) {
                EndAll([cancelGen](Task* t) { return t->sendGeneration_ < cancelGen; });
                lastCancelGen_ = cancelGen;
                {
                    std::lock_guard<std::mutex> lock(core_->mu);
                    lane_->cancelDone = cancelGen;
                }
                core_->cv.notify_all();
            }
            EndCancelled();

            int64_t now = NowMs();
            StartDue(now);
            core_->down.Refill(now);
            core_->up.Refill(now);
            Unpause();

            int running = 0;
            curl_multi_perform(lane_->multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(lane_->multi, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Task* task = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&task));
                CURLcode code = msg->data.result;
                if (task) FinishAttempt(task, code);
            }
            now = NowMs();
            core_->downMeter.Tick(now);
            core_->upMeter.Tick(now);

            int timeout = active_.empty() && waiting_.empty() ? 1000 : 250;
            for (Task* t : waiting_) {
                int64_t wait = t->nextAttemptMs_ - now;
                timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, timeout));
            }
            if (AnyPaused()) timeout = std::min(timeout, 5);
            if (SelfWoken()) timeout = 0;
            if (timeout > 0) curl_multi_poll(lane_->multi, nullptr, 0, timeout, nullptr);
        }
    }

    uint64_t lastCancelGen_ = 0;

    bool SelfWoken() {
        std::lock_guard<std::mutex> lock(core_->mu);
        return lane_->selfWake;
    }

    bool AnyPaused() const {
        for (Task* t : active_)
            if (t->pausedRecv_ || t->pausedSend_) return true;
        return false;
    }

    void Unpause() {
        // Resume paused transfers while the budget lasts, starting where the last round
        // stopped so that parallel tasks share it evenly.
        if (active_.empty()) return;
        size_t n = active_.size();
        for (size_t k = 0; k < n; ++k) {
            Task* t = active_[(unpauseCursor_ + k) % n];
            bool recv = t->pausedRecv_ && (!core_->down.Limited() || core_->down.HasTokens());
            bool send = t->pausedSend_ && (!core_->up.Limited() || core_->up.HasTokens());
            if (!recv && !send) continue;
            if (recv) t->pausedRecv_ = false;
            if (send) t->pausedSend_ = false;
            int mask = CURLPAUSE_CONT;
            if (t->pausedRecv_) mask |= CURLPAUSE_RECV;
            if (t->pausedSend_) mask |= CURLPAUSE_SEND;
            curl_easy_pause(t->easy_, mask);
        }
        unpauseCursor_ = (unpauseCursor_ + 1) % n;
    }
    size_t unpauseCursor_ = 0;

    template <typename Pred>
    void EndAll(Pred pred) {
        std::vector<Task*> ending;
        for (auto it = active_.begin(); it != active_.end();) {
            if (pred(*it)) {
                Detach(*it);
                ending.push_back(*it);
                it = active_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (pred(*it)) {
                ending.push_back(*it);
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        for (Task* t : ending) EndCancelledTask(t);
    }

    void EndCancelled() {
        EndAll([](Task* t) { return t->cancel_.load(); });
    }

    void EndCancelledTask(Task* t) {
        HttpTaskResult r = BaseResult(t);
        r.kind = kHttpResultFailed;
        r.netError = kNetErrCancelled;
        r.noResend = 1;
        r.attempt = std::max(1, t->attempt_);
        r.retries = r.attempt - 1;
        r.url = t->attemptUrl_.empty() ? t->url_.c_str() : t->attemptUrl_.c_str();
        r.errorText = "cancelled";
        Deliver(t, r);
        Retire(t);
    }

    // A task leaves the count before its final report, so that whoever hears the report
    // sees it gone.
    void Uncount(Task* t) {
        if (!t->counted_) return;
        t->counted_ = false;
        {
            std::lock_guard<std::mutex> lock(core_->mu);
            lane_->tasks--;
        }
        core_->taskCount.fetch_sub(1);
    }

    void Retire(Task* t) {
        Uncount(t);
        t->Unref();
    }

    void Detach(Task* t) {
        if (t->easy_) {
            curl_multi_remove_handle(lane_->multi, t->easy_);
            // Handles are kept for later attempts: a reset one keeps its buffers.
            if (spareHandles_.size() < kSpareHandles) {
                curl_easy_reset(t->easy_);
                spareHandles_.push_back(t->easy_);
            } else {
                curl_easy_cleanup(t->easy_);
            }
            t->easy_ = nullptr;
        }
        curl_slist_free_all(t->headerList_);
        t->headerList_ = nullptr;
        curl_slist_free_all(t->connectTo_);
        t->connectTo_ = nullptr;
        if (t->trustRef_) X509_STORE_free(t->trustRef_);
        t->trustRef_ = nullptr;
        if (t->mime_) curl_mime_free(t->mime_);
        t->mime_ = nullptr;
        t->readers_.clear();
        t->pausedRecv_ = t->pausedSend_ = false;
    }

    HttpTaskResult BaseResult(Task* t) {
        HttpTaskResult r{};
        r.size = sizeof(HttpTaskResult);
        r.data = reinterpret_cast<const uint8_t*>(t->body_.c_str());
        r.errorText = "";
        r.errorDetail = "";
        r.url = t->url_.c_str();
        r.taskId = t->id_;
        r.contentLength = -1;
        return r;
    }

    void Deliver(Task* t, const HttpTaskResult& r) {
        if (r.kind == kHttpResultCompleted || r.kind == kHttpResultFailed) Uncount(t);
        std::lock_guard<std::recursive_mutex> cb(t->cbMu_);
        IHttpTaskCallback* callback;
        {
            std::lock_guard<std::mutex> lock(t->mu_);
            callback = t->callback_;
            if ((r.kind == kHttpResultCompleted || r.kind == kHttpResultFailed) && !t->hasFinal_) {
                t->finalUrl_ = r.url ? r.url : "";
                t->finalText_ = r.errorText ? r.errorText : "";
                t->finalDetail_ = r.errorDetail ? r.errorDetail : "";
                t->final_ = r;
                t->final_.url = t->finalUrl_.c_str();
                t->final_.errorText = t->finalText_.c_str();
                t->final_.errorDetail = t->finalDetail_.c_str();
                t->hasFinal_ = true;
            }
        }
        if (callback) callback->OnTaskComplete(t, &r);
    }

    void StartDue(int64_t now) {
        // Taken out first: a failed setup may put its task back into the waiting list.
        std::vector<Task*> due;
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if ((*it)->nextAttemptMs_ > now) {
                ++it;
                continue;
            }
            due.push_back(*it);
            it = waiting_.erase(it);
        }
        for (Task* t : due)
            if (BeginAttempt(t)) active_.push_back(t);
    }

    // Prepares and adds the easy handle of the next attempt. On a setup failure the attempt
    // is finished at once.
    bool BeginAttempt(Task* t) {
        const std::string& url = t->urls_[static_cast<size_t>(t->attempt_) % t->urls_.size()];
        t->attemptUrl_ = url;
        t->body_.clear();
        t->oversized_ = false;
        t->pendingHeaders_.clear();
        t->errorBuffer_[0] = 0;
        t->attemptStartMs_ = NowMs();

        UrlParts parts;
        if (!ParseUrl(url, &parts)) {
            FailSetup(t, kNetErrInvalidUrl, "invalid URL");
            return false;
        }
        if (parts.scheme != "http" && parts.scheme != "https") {
            FailSetup(t, kNetErrBadScheme, "unsupported scheme");
            return false;
        }

        CURL* e = nullptr;
        if (!spareHandles_.empty()) {
            e = spareHandles_.back();
            spareHandles_.pop_back();
        } else {
            e = curl_easy_init();
        }
        if (!e) {
            FailSetup(t, kNetErrOutOfMemory, "no handle");
            return false;
        }
        t->easy_ = e;
        curl_easy_setopt(e, CURLOPT_PRIVATE, t);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer_);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(t->timeoutS_));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(t->timeoutS_, 30)));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(core_->maxReplyBytes.load()));
        if (t->ungzip_) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        if (t->redirectMode_ == 1) {
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
            // Never follow an HTTPS request down to plain HTTP.
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                             parts.scheme == "https" ? "https" : "http,https");
        }
        // The proxy of the platform's settings, unless this URL bypasses it or the task was
        // made while "direct_noproxy" was on. An empty proxy text means direct.
        std::string proxy = vesk::net::ProxyForUrl(proxy_, url, t->noProxy_);
        if (!proxy.empty()) proxy = "http://" + proxy;
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (X509_STORE* store = core_->trust.Acquire(caFile_)) {
            t->trustRef_ = store;
            // libcurl reads no certificate file of its own for each connection; the shared
            // store holds the system's certificates and the extra ones.
            curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store);
        }

        // Headers. When the attempt goes to an IP address while the "Host" header names the
        // primary host, the request is addressed to the primary host and connected to the IP,
        // so the Host header, SNI and the certificate check all use the primary host.
        std::string effectiveUrl = url;
        std::string hostHeader;
        for (const auto& [n, v] : t->headers_)
            if (EqualsNoCaseAscii(n, "Host")) hostHeader = v;
        if (!hostHeader.empty() && IsIpLiteral(parts.host)) {
            std::string hostName = HostWithoutPort(hostHeader);
            if (!hostName.empty() && !IsIpLiteral(hostName) && !EqualsNoCaseAscii(hostName, parts.host)) {
                effectiveUrl = ReplaceUrlHost(url, parts, hostName);
                std::string ip = parts.host;
                if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
                std::string mapping =
                    hostName + ":" + std::to_string(parts.port) + ":" + ip + ":" + std::to_string(parts.port);
                t->connectTo_ = curl_slist_append(nullptr, mapping.c_str());
                curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectTo_);
            }
        }
        curl_easy_setopt(e, CURLOPT_URL, effectiveUrl.c_str());
        curl_slist* list = nullptr;
        for (const auto& [n, v] : t->headers_) {
            std::string line = v.empty() ? n + ";" : n + ": " + v;
            list = curl_slist_append(list, line.c_str());
        }
        list = curl_slist_append(list, "Expect:");
        t->headerList_ = list;
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

        // Body.
        if (t->kind_ == kHttpKindForm) {
            t->postBody_ = EncodeForm(t->fields_);
            t->bodyReader_ = PartReader{t, &t->postBody_, 0};
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->postBody_.size()));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadPart);
            curl_easy_setopt(e, CURLOPT_READDATA, &t->bodyReader_);
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekPart);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, &t->bodyReader_);
            if (!HasHeader(t, "Content-Type"))
                t->headerList_ =
                    curl_slist_append(t->headerList_, "Content-Type: application/x-www-form-urlencoded");
        } else if (t->kind_ == kHttpKindMultipart) {
            curl_mime* mime = curl_mime_init(e);
            t->mime_ = mime;
            for (const FilePart& f : t->files_) {
                curl_mimepart* part = curl_mime_addpart(mime);
                curl_mime_name(part, f.field.c_str());
                t->readers_.push_back(PartReader{t, &f.bytes, 0});
                curl_mime_data_cb(part, static_cast<curl_off_t>(f.bytes.size()), ReadPart, SeekPart, nullptr,
                                  &t->readers_.back());
                if (!f.fileName.empty()) curl_mime_filename(part, f.fileName.c_str());
                if (!f.contentType.empty()) curl_mime_type(part, f.contentType.c_str());
            }
            for (const auto& [n, v] : t->fields_) {
                curl_mimepart* part = curl_mime_addpart(mime);
                curl_mime_name(part, n.c_str());
                curl_mime_data(part, v.data(), v.size());
            }
            curl_easy_setopt(e, CURLOPT_MIMEPOST, mime);
        }

        if (curl_multi_add_handle(lane_->multi, e) != CURLM_OK) {
            Detach(t);
            FailSetup(t, kNetErrInternal, "cannot add handle");
            return false;
        }
        return true;
    }

    static bool HasHeader(Task* t, const char* name) {
        for (const auto& [n, v] : t->headers_)
            if (EqualsNoCaseAscii(n, name)) return true;
        return false;
    }

    // An attempt that could not even be set up (a malformed URL, say). Trying the same URL
    // again would not help, so the task goes on only when it has other URLs to try.
    void FailSetup(Task* t, int netError, const char* text) {
        t->attempt_++;
        HttpTaskResult r = BaseResult(t);
        bool more = !t->cancel_.load() && t->urls_.size() > 1 && t->attempt_ <= t->maxRetries_;
        r.kind = more ? kHttpResultAttempt : kHttpResultFailed;
        r.netError = netError;
        r.errorText = text;
        r.url = t->attemptUrl_.c_str();
        r.attempt = t->attempt_;
        r.retries = t->attempt_ - 1;
        Deliver(t, r);
        AfterReport(t, r.kind);
    }

    // After a report: a task that tries again waits for its next attempt; otherwise it ends.
    void AfterReport(Task* t, int kind) {
        bool released;
        {
            std::lock_guard<std::mutex> lock(t->mu_);
            released = t->released_;
        }
        if (kind == kHttpResultAttempt && !released && !t->cancel_.load()) {
            size_t n = t->urls_.size();
            bool newRound = static_cast<size_t>(t->attempt_) % n == 0;
            t->nextAttemptMs_ = NowMs() + (newRound ? t->retryDelayMs_ : t->retryDelayNextMs_);
            waiting_.push_back(t);
            return;
        }
        if (kind == kHttpResultAttempt && !released) {
            // Cancelled during the report: it ends with a cancel report.
            EndCancelledTask(t);
            return;
        }
        Retire(t);
    }

    void FinishAttempt(Task* t, CURLcode code) {
        CURL* e = t->easy_;
        t->attempt_++;
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        char* ip = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip);
        curl_off_t contentLength = -1;
        curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
        int netError = MapCurlError(code, e, t->oversized_, t->errorBuffer_);
        std::string detail = t->errorBuffer_;
        std::string ipText = ip ? ip : "";
        Detach(t);
        active_.erase(std::find(active_.begin(), active_.end(), t));

        {
            std::lock_guard<std::mutex> lock(t->mu_);
            t->replyHeaders_ = std::move(t->pendingHeaders_);
        }
        t->pendingHeaders_.clear();
        if (netError != kNetErrNone) {
            // No HTTP answer: never hand over a part of a body.
            t->body_.clear();
            status = 0;
        }

        bool cancelled = t->cancel_.load();
        bool failed = netError != kNetErrNone;
        bool retryable = !cancelled && (failed ? Retryable(netError) : status >= 400);
        bool more = retryable && t->attempt_ <= t->maxRetries_;

        HttpTaskResult r = BaseResult(t);
        r.httpStatus = static_cast<int32_t>(status);
        r.netError = netError;
        r.dataLength = t->body_.size();
        r.errorText = failed ? curl_easy_strerror(code) : "";
        r.errorDetail = detail.c_str();
        int64_t now = NowMs();
        r.durationMs = static_cast<uint32_t>(std::max<int64_t>(0, now - t->attemptStartMs_));
        std::snprintf(r.serverAddr, sizeof(r.serverAddr), "%s", ipText.c_str());
        r.url = t->attemptUrl_.c_str();
        r.attempt = t->attempt_;
        r.retries = t->attempt_ - 1;
        r.contentLength = contentLength;
        if (cancelled) {
            r.kind = kHttpResultFailed;
            r.netError = kNetErrCancelled;
            r.noResend = 1;
        } else if (more) {
            r.kind = kHttpResultAttempt;
        } else {
            r.kind = failed ? kHttpResultFailed : kHttpResultCompleted;
        }
        Deliver(t, r);
        AfterReport(t, r.kind);
    }
};

// Lanes: enough for the TLS of parallel block transfers to spread over the cores, never
// fewer than two, so that no caller can come to rely on one thread's order of reports.
size_t LaneCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 2, 4);
}

Manager::Manager() : core_(std::make_shared<Core>()) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    core_->extraCaFile = ReadExtraCaSetting();
    vesk::net::ReadProxySettings(core_->proxy, ReadProxyFileSetting());
    for (size_t i = 0; i < LaneCount(); ++i) {
        auto lane = std::make_unique<Lane>();
        lane->multi = curl_multi_init();
        if (!lane->multi) break;
        curl_multi_setopt(lane->multi, CURLMOPT_MAXCONNECTS, 32L);
        core_->lanes.push_back(std::move(lane));
    }
    // Workers are only made under the core's mutex, which the destructor holds when it
    // closes the core: no worker starts after that.
    core_->startWorker = [this](Lane* lane) { workers_.push_back(std::make_unique<Worker>(core_, lane)); };
}

Manager::~Manager() {
    {
        std::lock_guard<std::mutex> lock(core_->mu);
        core_->closed = true;
        core_->WakeAll();
    }
    for (auto& worker : workers_) worker->Join();
    workers_.clear();
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->startWorker = nullptr;
    for (auto& lane : core_->lanes) {
        curl_multi_cleanup(lane->multi);
        lane->multi = nullptr;
    }
}

}  // namespace
}  // namespace vesknet

extern "C" {

__attribute__((visibility("default"))) IHttpManager* HttpInit() {
    return new vesknet::Manager();
}

__attribute__((visibility("default"))) void HttpUninit(IHttpManager* manager) {
    delete static_cast<vesknet::Manager*>(manager);
}

__attribute__((visibility("default"))) int zlib_uncompress(unsigned char* dest, unsigned long* destLen,
                                                           const unsigned char* source,
                                                           unsigned long sourceLen) {
    return uncompress(dest, destLen, source, sourceLen);
}

__attribute__((visibility("default"))) int zlib_compress(unsigned char* dest, unsigned long* destLen,
                                                         const unsigned char* source,
                                                         unsigned long sourceLen) {
    return compress(dest, destLen, source, sourceLen);
}

__attribute__((visibility("default"))) unsigned long zlib_compressBound(unsigned long sourceLen) {
    return compressBound(sourceLen);
}

}  // extern "C"
