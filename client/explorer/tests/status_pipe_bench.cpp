// Status-pipe requests per second: clients that each open a connection, ask for the
// overlay state of a path and close, as the file-manager extensions do, against the five
// server threads answering from an in-memory map of 100 000 paths.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/explorer/status_pipe.h"
#include "client/explorer/tests/status_pipe_test_client.h"
#include "platform/text/text.h"

namespace {

constexpr int kPaths = 100000;

class MapStatusSource : public IStatusSource {
public:
    MapStatusSource() {
        for (int i = 0; i < kPaths; ++i) {
            const WString path = Path(i);
            states_[path] = i % 7;
        }
    }
    static WString Path(int i) {
        return Utf8ToWide("/home/ming/vesk/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) +
                          ".txt");
    }
    int32_t GetFileStatus(const WString& path) override {
        std::lock_guard<std::mutex> g(m_);
        auto it = states_.find(path);
        return it == states_.end() ? 0 : it->second;
    }
    WString GetStatusCacheRoot() override {
        std::lock_guard<std::mutex> g(m_);
        return u"/home/ming/vesk";
    }

private:
    std::mutex m_;
    std::map<WString, int32_t> states_;
};

std::vector<WString>* g_paths = nullptr;

void BM_StatusPipeRequests(benchmark::State& state) {
    int64_t failed = 0;
    int i = static_cast<int>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const WString& path = (*g_paths)[static_cast<size_t>(i++ % kPaths)];
        const int32_t answer = status_pipe_test::AskState(FSCOMMOND_GET_FILE, path);
        if (answer < 0) ++failed;
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] =
        benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_StatusPipeRequests)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

// As the extensions connect: on "busy" one wait of 30 ms and one more try, then the
// question fails (there, a failure starts a back-off that refuses every question of the
// process while questions keep coming, so each one here matters). Counts the failed
// connects ("busy": still busy or the wait ran out; "other": any other error).
void BM_StatusPipeOneRetry(benchmark::State& state) {
    int64_t busy = 0, other = 0;
    int i = static_cast<int>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const WString& path = (*g_paths)[static_cast<size_t>(i++ % kPaths)];
        HANDLE h = OpenNamedPipeW(kStatusPipeName);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
            WaitNamedPipeW(kStatusPipeName, 30))
            h = OpenNamedPipeW(kStatusPipeName);
        if (h == INVALID_HANDLE_VALUE) {
            (GetLastError() == ERROR_PIPE_BUSY || GetLastError() == ERROR_SEM_TIMEOUT ? busy : other)++;
            continue;
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
        const status_pipe_test::Bytes request = status_pipe_test::Request(FSCOMMOND_GET_FILE, path);
        uint8_t reply[kFileStatMessageSize];
        DWORD read = 0;
        if (!TransactNamedPipe(h, request.data(), kFileStatMessageSize, reply, sizeof reply, &read, 1000))
            ++other;
        CloseHandle(h);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["busy"] = benchmark::Counter(static_cast<double>(busy), benchmark::Counter::kAvgThreads);
    state.counters["other"] = benchmark::Counter(static_cast<double>(other), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_StatusPipeOneRetry)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // A runtime folder of our own, so that a client running on this machine is not met.
    std::string run = (std::filesystem::temp_directory_path() / "vesk-pipebench-XXXXXX").string();
    if (!mkdtemp(run.data())) return 1;
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);

    MapStatusSource source;
    std::vector<WString> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) paths.push_back(MapStatusSource::Path(i));
    g_paths = &paths;

    int result = 0;
    {
        sync_stat_objects_manager server;
        server.SetStatusSource(&source);
        server.Start();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        server.StopAll();
    }
    std::error_code ec;
    std::filesystem::remove_all(run, ec);
    return result;
}
