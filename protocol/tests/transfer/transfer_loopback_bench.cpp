// Upload and download throughput of one 256 MiB file over loopback: the transfer tasks
// against the local cloud service (HTTPS, and plain HTTP with encrypted blocks), with
// compression off in both directions, next to plain libcurl moving the same bytes in one
// request to a minimal server over the same scheme with the service's certificate.
//
// Plain libcurl is measured twice. "net" moves the bytes from memory and drops them on
// arrival: the network alone. "file" moves a file: the upload reads it and the server writes
// the body into a file it makes durable before it answers; the download writes a file and
// makes it durable at the end. The tasks keep the same promise (the service makes every
// block durable before it answers the commit; a downloaded file is durable before it is
// moved into place), so "file" is like with like, while "net" leaves the disk out of the
// baseline only. To leave it out of both sides, run with TMPDIR=/dev/shm: the scratch
// folders, the service's store among them, then live in memory.
//
// The last table gives each task figure as a share of both, from the medians of five runs
// each (a single run on a shared machine swings by a third). Like with like is the HTTPS
// row (both sides pay TLS); over plain HTTP the tasks also encrypt every block.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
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

    // The file the download runs fetch, put on this service once.
    bool downloadPut = false;
    CloudNode downloadNode;
    std::string downloadContent;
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
    std::string content;  // outside the loop: a buffer of 256 MiB is given back while paused
    for (auto _ : state) {
        state.PauseTiming();
        content = Pattern(kFileSize, seed);
        const std::string name = "up" + std::to_string(seed++) + ".bin";
        // The file is on disk before the upload begins, as plain libcurl's bytes are in
        // memory before its request: the timed part reads, hashes and sends it.
        env->WriteLocal(name, content);
        state.ResumeTiming();
        const auto r = env->UploadLocal(name, content.size());
        if (r.kind != 0) {
            const std::string why = "upload failed: kind " + std::to_string(r.kind) + " code " +
                                    std::to_string(r.code) + " sent " + std::to_string(r.sent);
            return state.SkipWithError(why.c_str());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// True when the file at `path` holds exactly `content`, read a megabyte at a time.
bool HoldsExactly(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> piece(1 << 20);
    size_t at = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = read(fd, piece.data(), piece.size());
        if (n <= 0) {
            same = same && n == 0 && at == content.size();
            break;
        }
        const size_t got = static_cast<size_t>(n);
        if (at + got > content.size() || std::memcmp(piece.data(), content.data() + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    close(fd);
    return same;
}

void ClientDownload(benchmark::State& state) {
    const bool https = state.range(0) != 0;
    BenchEnv* env = Env(https);
    if (!env) return state.SkipWithError("no service");
    // One file on the service for every run of a scheme, as plain libcurl's server sends the
    // same bytes every time: each run downloads it into a new folder. Putting a new file
    // before each run would churn a gigabyte of memory between the timed parts (the pattern,
    // the put's copies, the service's store), and on a virtual machine that hands freed
    // memory back to its host the next run then pays for fetching fresh pages back, which
    // plain libcurl's runs do not.
    if (!env->downloadPut) {
        env->downloadContent = Pattern(kFileSize, 1000);
        env->downloadNode = env->Put("down.bin", env->downloadContent);
        env->downloadPut = true;
    }
    const CloudNode& node = env->downloadNode;
    const std::string& content = env->downloadContent;
    static int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string into = env->Scratch("into" + std::to_string(++round));
        state.ResumeTiming();
        if (env->Download(node, into) != 0) return state.SkipWithError("download failed");
        state.PauseTiming();
        const bool same = HoldsExactly(into + "/Docs/" + WideToUtf8(node.name), content);
        std::filesystem::remove_all(into);
        state.ResumeTiming();
        if (!same) return state.SkipWithError("downloaded bytes differ");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Writes all of `length` bytes; false on an error.
bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A server that hands out the bytes on GET and takes them on POST: "/file" drops them,
// "/keep" writes them into a new file of `keepFolder` made durable before the answer.
class PlainServer {
public:
    PlainServer(bool https, const std::string& dataFolder, const std::string& bytes,
                const std::string& keepFolder)
        : bytes_(bytes), keepFolder_(keepFolder) {
        if (https)
            server_ = std::make_unique<httplib::SSLServer>((dataFolder + "/cert.pem").c_str(),
                                                           (dataFolder + "/key.pem").c_str());
        else
            server_ = std::make_unique<httplib::Server>();
        server_->set_payload_max_length(kFileSize * 2);
        server_->Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(bytes_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(bytes_.data() + offset,
                                                           std::min<size_t>(length, 1 << 20));
                                     });
        });
        server_->Post("/file", [](const httplib::Request&, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
            size_t total = 0;
            reader([&](const char*, size_t length) {
                total += length;
                return true;
            });
            res.set_content(std::to_string(total), "text/plain");
        });
        server_->Post("/keep", [this](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
            const std::string path = keepFolder_ + "/kept" + std::to_string(++kept_);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            size_t total = 0;
            bool ok = fd >= 0;
            reader([&](const char* bytes, size_t length) {
                total += length;
                ok = ok && WriteAll(fd, bytes, length);
                return ok;
            });
            ok = ok && fsync(fd) == 0;
            if (fd >= 0) close(fd);
            res.status = ok ? 200 : 500;
            res.set_content(std::to_string(total), "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        url_ = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    ~PlainServer() {
        server_->stop();
        thread_.join();
    }
    const std::string& Url() const { return url_; }

private:
    const std::string& bytes_;
    const std::string keepFolder_;
    std::atomic<int> kept_{0};
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string url_;
    int port_ = 0;
};

struct Sink {
    size_t received = 0;
    int fd = -1;  // the file the bytes go into, or none
    bool failed = false;
};

size_t Receive(char* bytes, size_t size, size_t count, void* sink) {
    auto* s = static_cast<Sink*>(sink);
    s->received += size * count;
    if (s->fd >= 0 && !WriteAll(s->fd, bytes, size * count)) s->failed = true;
    return size * count;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* fd) {
    const ssize_t n = read(*static_cast<int*>(fd), buffer, size * count);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

// Arguments: scheme (1 HTTPS, 0 plain HTTP) and whether the bytes come from or go into a
// durable file (1) or from and into memory (0).
void Curl(benchmark::State& state, bool upload) {
    const bool https = state.range(0) != 0;
    const bool file = state.range(1) != 0;
    BenchEnv* env = Env(https);
    if (!env) return state.SkipWithError("no service");
    const std::string bytes = Pattern(kFileSize, 7);
    const std::string folder = env->Scratch("curl");
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/source.bin";
    if (upload && file) {
        // On disk before the upload begins, as the tasks' file is.
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
        if (fd >= 0) close(fd);
        if (!written) return state.SkipWithError("cannot write the source file");
    }
    PlainServer server(https, env->Data(), bytes, folder);
    CURL* curl = curl_easy_init();
    int round = 0;
    for (auto _ : state) {
        Sink sink;
        const std::string into = folder + "/into" + std::to_string(++round);
        int source_fd = -1;
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, (server.Url() + (upload && file ? "/keep" : "/file")).c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_CAINFO, (env->Data() + "/cert.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);  // bytes reach the sink in big pieces
        if (upload) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
            if (file) {
                source_fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFromFile);
                curl_easy_setopt(curl, CURLOPT_READDATA, &source_fd);
            } else {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
            }
        } else if (file) {
            sink.fd = open(into.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (sink.fd < 0) {
                curl_easy_cleanup(curl);
                return state.SkipWithError("cannot create the file to download into");
            }
        }
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (sink.fd >= 0 && fsync(sink.fd) != 0) sink.failed = true;
        if (sink.fd >= 0) close(sink.fd);
        if (source_fd >= 0) close(source_fd);
        state.PauseTiming();
        std::filesystem::remove(into);
        std::filesystem::remove(folder + "/kept" + std::to_string(round));
        state.ResumeTiming();
        if (rc != CURLE_OK || status != 200 || sink.failed || (!upload && sink.received != kFileSize)) {
            curl_easy_cleanup(curl);
            return state.SkipWithError(rc != CURLE_OK ? curl_easy_strerror(rc) : "transfer failed");
        }
    }
    curl_easy_cleanup(curl);
    std::filesystem::remove_all(folder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void CurlUpload(benchmark::State& state) {
    Curl(state, true);
}
void CurlDownload(benchmark::State& state) {
    Curl(state, false);
}

// The tasks' argument: 1 HTTPS, 0 plain HTTP (the tasks then encrypt every block).
constexpr int kRuns = 5;
void Runs(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(ClientUpload)->Arg(1)->Arg(0)->Apply(Runs);
BENCHMARK(CurlUpload)->ArgsProduct({{1, 0}, {0, 1}})->Apply(Runs);
BENCHMARK(ClientDownload)->Arg(1)->Arg(0)->Apply(Runs);
BENCHMARK(CurlDownload)->ArgsProduct({{1, 0}, {0, 1}})->Apply(Runs);

// The console table, then each task figure next to plain libcurl over the same scheme
// (medians of the runs).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.real_accumulated_time <= 0 || run.run_type != Run::RT_Iteration)
                continue;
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
        struct statfs place {};
        const bool memory = statfs(std::filesystem::temp_directory_path().c_str(), &place) == 0 &&
                            place.f_type == TMPFS_MAGIC;
        std::printf("\nFiles of both sides in %s (%s).", std::filesystem::temp_directory_path().c_str(),
                    memory ? "memory: no disk in the way" : "on disk; TMPDIR=/dev/shm takes the disk out");
        std::printf("\n%-10s %-9s %10s %12s %12s %10s %10s   (medians of %d runs)\n", "direction", "scheme",
                    "tasks MB/s", "curl file", "curl net", "of file", "of net", kRuns);
        const std::string runs = "/iterations:1/repeats:" + std::to_string(kRuns) + "/real_time";
        for (const char* direction : {"Upload", "Download"}) {
            for (int https : {1, 0}) {
                const std::string scheme = "/" + std::to_string(https);
                const auto client = rates_.find(std::string("Client") + direction + scheme + runs);
                const auto file = rates_.find(std::string("Curl") + direction + scheme + "/1" + runs);
                const auto net = rates_.find(std::string("Curl") + direction + scheme + "/0" + runs);
                if (client == rates_.end() || file == rates_.end() || net == rates_.end()) continue;
                std::printf("%-10s %-9s %10.1f %12.1f %12.1f %9.1f%% %9.1f%%\n", direction,
                            https ? "https" : "http+aes", client->second, file->second, net->second,
                            100.0 * client->second / file->second, 100.0 * client->second / net->second);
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
