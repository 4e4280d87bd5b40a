// Upload and download throughput of one 256 MiB file over loopback: the transfer tasks
// against the local cloud service (HTTPS, and plain HTTP with encrypted blocks), with
// compression off in both directions, next to plain libcurl moving the same bytes in one
// request to a minimal server over the same scheme with the service's certificate. The
// last table gives each task figure as a share of plain libcurl's, from the medians of five
// runs each (a single run on a shared machine swings by a third). Like with like is the
// HTTPS row (both sides pay TLS); over plain HTTP the tasks also encrypt every block. The
// tasks write the downloaded file and make it durable before it is moved into place; plain
// libcurl only counts the bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <vector>

#include "protocol/tests/transfer/transfer_service_env.h"

using namespace transfer_service;

namespace {

constexpr size_t kFileSize = 256u * 1024 * 1024;

class BenchEnv : public ServiceTransferEnv {
public:
    void TestBody() override {}
    const std::string& Data() const { return data_; }
    const std::string& Root() const { return root_; }
    std::string Scratch(const std::string& name) { return scratch_.Native(name); }
};

BenchEnv* current = nullptr;
int scheme = -1;

// Stops the running service (its destructor ends the process).
void DropEnv() {
    if (!current) return;
    current->StopAll();
    delete current;
    current = nullptr;
    scheme = -1;
}

// One service and login per scheme for the whole run.
BenchEnv* Env(bool https) {
    if (current && scheme == (https ? 1 : 0)) return current;
    DropEnv();
    current = new BenchEnv();
    scheme = https ? 1 : 0;
    // Compression off in both directions: the service offers no compressed blocks.
    current->serviceArgs_ = {"--compress", "0"};
    current->StartAll(https);
    // Compression off: no body is ever small enough to be packed.
    GetSyncConfig().tuning.zipMinSize = INT_MAX;
    if (!current->Login()) {
        fprintf(stderr, "login failed: %s\n", current->loginError_.c_str());
        return nullptr;
    }
    return current;
}

void ClientUpload(benchmark::State& state) {
    const bool https = state.range(0) != 0;
    BenchEnv* env = Env(https);
    if (!env) return state.SkipWithError("no service");
    // New content in every run: content the service already holds would go up without a block.
    static uint32_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string content = Pattern(kFileSize, seed);
        const std::string name = "up" + std::to_string(seed++) + ".bin";
        // The file is on disk before the upload begins, as plain libcurl's bytes are in
        // memory before its request: the timed part reads, hashes and sends it.
        env->WriteLocal(name, content);
        state.ResumeTiming();
        const auto r = env->UploadLocal(name, content.size());
        if (r.kind != 0) {
            const std::string why = "upload failed: kind " + std::to_string(r.kind) + " code " + std::to_string(r.code) +
                                    " sent " + std::to_string(r.sent);
            return state.SkipWithError(why.c_str());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void ClientDownload(benchmark::State& state) {
    const bool https = state.range(0) != 0;
    BenchEnv* env = Env(https);
    if (!env) return state.SkipWithError("no service");
    static uint32_t seed = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string content = Pattern(kFileSize, seed);
        const std::string name = "down" + std::to_string(seed++) + ".bin";
        const CloudNode node = env->Put(name, content);
        const std::string into = env->Scratch("into" + std::to_string(seed));
        state.ResumeTiming();
        if (env->Download(node, into) != 0) return state.SkipWithError("download failed");
        state.PauseTiming();
        const bool same = ReadAll(into + "/Docs/" + name) == content;
        std::filesystem::remove_all(into);
        state.ResumeTiming();
        if (!same) return state.SkipWithError("downloaded bytes differ");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// A server that hands out the bytes on GET and takes (and drops) them on POST.
class PlainServer {
public:
    PlainServer(bool https, const std::string& dataFolder, const std::string& bytes) : bytes_(bytes) {
        if (https)
            server_ = std::make_unique<httplib::SSLServer>((dataFolder + "/cert.pem").c_str(), (dataFolder + "/key.pem").c_str());
        else
            server_ = std::make_unique<httplib::Server>();
        server_->set_payload_max_length(kFileSize * 2);
        server_->Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(bytes_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(bytes_.data() + offset, std::min<size_t>(length, 1 << 20));
                                     });
        });
        server_->Post("/file", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            size_t total = 0;
            reader([&](const char*, size_t length) {
                total += length;
                return true;
            });
            res.set_content(std::to_string(total), "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        url_ = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/file";
    }
    ~PlainServer() {
        server_->stop();
        thread_.join();
    }
    const std::string& Url() const { return url_; }

private:
    const std::string& bytes_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string url_;
    int port_ = 0;
};

size_t CountBytes(char*, size_t size, size_t count, void* total) {
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

void Curl(benchmark::State& state, bool upload) {
    const bool https = state.range(0) != 0;
    BenchEnv* env = Env(https);
    if (!env) return state.SkipWithError("no service");
    const std::string bytes = Pattern(kFileSize, 7);
    PlainServer server(https, env->Data(), bytes);
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        size_t received = 0;
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, server.Url().c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_CAINFO, (env->Data() + "/cert.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBytes);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        if (upload) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        }
        const CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK || (!upload && received != kFileSize)) {
            curl_easy_cleanup(curl);
            return state.SkipWithError(curl_easy_strerror(rc));
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void CurlUpload(benchmark::State& state) { Curl(state, true); }
void CurlDownload(benchmark::State& state) { Curl(state, false); }

// Argument: 1 HTTPS, 0 plain HTTP (the tasks then encrypt every block).
constexpr int kRuns = 5;
BENCHMARK(ClientUpload)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlUpload)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClientDownload)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlDownload)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then each task figure next to plain libcurl over the same scheme
// (medians of the runs).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.real_accumulated_time <= 0 || run.run_type != Run::RT_Iteration) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            samples_[run.run_name.str()].push_back(static_cast<double>(kFileSize) / seconds / 1e6);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto& [name, rates] : samples_) {
            std::sort(rates.begin(), rates.end());
            rates_[name] = rates[rates.size() / 2];
        }
        std::printf("\n%-10s %-9s %12s %12s %8s   (medians of %d runs)\n", "direction", "scheme", "tasks MB/s",
                    "curl MB/s", "ratio", kRuns);
        for (const char* direction : {"Upload", "Download"}) {
            for (int https : {1, 0}) {
                const std::string suffix = "/" + std::to_string(https) + "/iterations:1/repeats:" +
                                           std::to_string(kRuns) + "/real_time";
                const auto client = rates_.find(std::string("Client") + direction + suffix);
                const auto curl = rates_.find(std::string("Curl") + direction + suffix);
                if (client == rates_.end() || curl == rates_.end()) continue;
                std::printf("%-10s %-9s %12.1f %12.1f %7.1f%%\n", direction,
                            https ? "https" : "http+aes", client->second, curl->second,
                            100.0 * client->second / curl->second);
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, std::vector<double>> samples_;  // run name -> MB/s (10^6 bytes) of each run
    std::map<std::string, double> rates_;                 // run name -> median MB/s
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    DropEnv();
    curl_global_cleanup();
    return 0;
}
