// Download throughput of 512 KiB bodies over loopback: the network library (one task per
// body, reports on its own thread) against plain libcurl doing the same requests on reused
// handles. Plain HTTP and HTTPS, one and four requests in flight, without and with gzip
// acceptance (the same request headers on both sides).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <mutex>

#include "runtime/tests/netlib_support.h"

using namespace netlib_test;

namespace {

constexpr size_t kBody = 512 * 1024;

// A keep-alive server that answers every GET /block with the same 512 KiB.
class BlockServer {
public:
    explicit BlockServer(TestCert* cert) {
        if (cert)
            server_ = std::make_unique<httplib::SSLServer>(cert->cert, cert->key);
        else
            server_ = std::make_unique<httplib::Server>();
        body_.resize(kBody);
        for (size_t i = 0; i < kBody; ++i) body_[i] = static_cast<char>(i * 131 + 7);
        server_->Get("/block", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        server_->set_keep_alive_max_count(1000000);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        url_ = std::string(cert ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/block";
    }
    ~BlockServer() {
        server_->stop();
        thread_.join();
    }
    const std::string& url() const { return url_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string body_;
    std::string url_;
    int port_ = 0;
};

struct Fixture {
    ScratchDir dir;
    std::unique_ptr<TestCert> cert = MakeCert(dir.path(), "bench", {"localhost"}, {"127.0.0.1"});
    BlockServer http{nullptr};
    BlockServer https{cert.get()};
};

Fixture& Shared() {
    static Fixture* f = new Fixture();
    return *f;
}

// Bodies per measured round; the window says how many are in flight at once. Both sides
// keep their window full across rounds, so a round boundary never leaves the connection idle
// and the measurement is the steady download rate.
constexpr int kRound = 32;

// Keeps a window of tasks in flight: each final report releases its task and starts the next
// one from the report itself, as a transfer that refills its window does. The benchmark
// thread only waits for the count of finished bodies, so waking it up costs no transfer time.
class Pump : public IHttpTaskCallback {
public:
    Pump(IHttpManager* manager, std::string url, bool gzip)
        : manager_(manager), url_(std::move(url)), gzip_(gzip) {}

    void Open(int window) {
        for (int i = 0; i < window; ++i) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                inFlight_++;
            }
            StartOne();
        }
    }
    // Waits until another round of bodies has been received.
    void Round() {
        std::unique_lock<std::mutex> lock(mu_);
        goal_ += kRound;
        cv_.wait(lock, [&] { return done_ >= goal_ || closing_; });
    }
    // Stops refilling and waits for the tasks in flight.
    void Close() {
        std::unique_lock<std::mutex> lock(mu_);
        closing_ = true;
        cv_.wait(lock, [&] { return inFlight_ == 0; });
    }
    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* r) override {
        if (r->kind != kHttpResultCompleted && r->kind != kHttpResultFailed) return;
        bool ok = r->kind == kHttpResultCompleted && r->httpStatus == 200 && r->dataLength == kBody;
        task->Release();
        bool more;
        {
            // Notified under the lock: Close may return, and the pump go, as soon as it is free.
            std::lock_guard<std::mutex> lock(mu_);
            if (!ok) failed_++;
            done_++;
            more = !closing_;
            if (!more) inFlight_--;  // else the next task takes over this one's place
            if (done_ == goal_ || inFlight_ == 0) cv_.notify_all();
        }
        if (more) StartOne();
    }
    int failed() {
        std::lock_guard<std::mutex> lock(mu_);
        return failed_;
    }

private:
    // Fills a place already counted in flight.
    void StartOne() {
        IHttpTask* t = manager_->CreateTask();
        if (t) {
            t->SetCallback(this);
            t->SetIntOption("retry", 0);
            t->SetIntOption("ungzip", gzip_ ? 1 : 0);
            if (t->Start(kHttpKindGet, url_.c_str())) return;
            t->Release();
        }
        std::lock_guard<std::mutex> lock(mu_);
        failed_++;
        inFlight_--;
        closing_ = true;
        cv_.notify_all();
    }
    IHttpManager* manager_;
    std::string url_;
    bool gzip_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool closing_ = false;
    int64_t goal_ = 0, done_ = 0;
    int inFlight_ = 0, failed_ = 0;
};

void NetLibDownload(benchmark::State& state, bool tls) {
    Fixture& f = Shared();
    const std::string& url = tls ? f.https.url() : f.http.url();
    const int window = static_cast<int>(state.range(0));
    const bool gzip = state.range(1) != 0;
    NetLibrary lib;
    if (!lib.ok()) {
        state.SkipWithError("VeskNetUL.dll not found (set VESK_BIN_DIR to its folder)");
        return;
    }
    IHttpManager* manager = lib.NewManager();
    manager->SetText("ca_file", f.cert->pemPath.c_str());
    {
        Pump pump(manager, url, gzip);
        pump.Open(window);
        pump.Round();  // connections (and TLS sessions) are made outside the measurement
        for (auto _ : state) pump.Round();
        pump.Close();
        if (pump.failed()) state.SkipWithError("a download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRound * kBody);
    lib.FreeManager(manager);
}

size_t Collect(char* ptr, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(ptr, size * n);
    return size * n;
}

// The same with plain libcurl on one thread: a multi handle with window easy handles, each
// re-added as soon as it is done. A body buffer is cleared and reused, as the library reuses
// the buffers of ended tasks.
void CurlDownload(benchmark::State& state, bool tls) {
    Fixture& f = Shared();
    const std::string& url = tls ? f.https.url() : f.http.url();
    const int window = static_cast<int>(state.range(0));
    const bool gzip = state.range(1) != 0;
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles(window);
    std::vector<std::string> bodies(window);
    for (int i = 0; i < window; ++i) {
        handles[i] = curl_easy_init();
        curl_easy_setopt(handles[i], CURLOPT_URL, url.c_str());
        curl_easy_setopt(handles[i], CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(handles[i], CURLOPT_WRITEDATA, &bodies[i]);
        curl_easy_setopt(handles[i], CURLOPT_PRIVATE, &bodies[i]);
        curl_easy_setopt(handles[i], CURLOPT_CAINFO, f.cert->pemPath.c_str());
        curl_easy_setopt(handles[i], CURLOPT_NOSIGNAL, 1L);
        if (gzip) curl_easy_setopt(handles[i], CURLOPT_ACCEPT_ENCODING, "");
        curl_multi_add_handle(multi, handles[i]);
    }
    size_t bad = 0;
    int64_t done = 0, goal = 0;  // bodies beyond a round count for the next one
    auto round = [&] {
        goal += kRound;
        while (done < goal) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
                if (m->msg != CURLMSG_DONE) continue;
                std::string* body = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&body));
                if (m->data.result != CURLE_OK || body->size() != kBody) bad++;
                CURL* h = m->easy_handle;
                curl_multi_remove_handle(multi, h);
                done++;
                body->clear();
                curl_multi_add_handle(multi, h);
            }
            if (done < goal) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    };
    round();  // connections (and TLS sessions) are made outside the measurement
    for (auto _ : state) round();
    if (bad) state.SkipWithError("a download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRound * kBody);
    for (CURL* h : handles) {
        curl_multi_remove_handle(multi, h);
        curl_easy_cleanup(h);
    }
    curl_multi_cleanup(multi);
}

void BM_NetLib_Http(benchmark::State& s) {
    NetLibDownload(s, false);
}
void BM_Curl_Http(benchmark::State& s) {
    CurlDownload(s, false);
}
void BM_NetLib_Https(benchmark::State& s) {
    NetLibDownload(s, true);
}
void BM_Curl_Https(benchmark::State& s) {
    CurlDownload(s, true);
}

// Arguments: requests in flight, gzip acceptance.
// The CPU time is that of the whole process (the library's worker and the servers included).
#define VESK_DOWNLOAD_ARGS \
    ArgsProduct({{1, 4}, {0, 1}})->ArgNames({"window", "gzip"})->UseRealTime()->MeasureProcessCPUTime()
BENCHMARK(BM_Curl_Http)->VESK_DOWNLOAD_ARGS;
BENCHMARK(BM_NetLib_Http)->VESK_DOWNLOAD_ARGS;
BENCHMARK(BM_Curl_Https)->VESK_DOWNLOAD_ARGS;
BENCHMARK(BM_NetLib_Https)->VESK_DOWNLOAD_ARGS;

}  // namespace

BENCHMARK_MAIN();
