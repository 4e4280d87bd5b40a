// Status-pipe requests per second: clients that each open a connection, ask for the
// overlay state of a path and close, as the file-manager extensions do, against the five
// server threads answering from an in-memory map of 100 000 paths.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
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

// The kernel's time counters of the cores this process may run on, summed: time run
// (user, nice, system, irq, softirq), idle (with I/O wait) and stolen by the hypervisor.
// A rate read while the host takes much of its cores' time says nothing about the code, so
// the share stolen is shown next to it, and the time run per request.
struct CoreTimes {
    uint64_t run = 0, idle = 0, steal = 0;
};

CoreTimes ReadCoreTimes() {
    CoreTimes t;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return t;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream in(line.substr(3));
        int cpu = -1;
        uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        if (!in || cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mine)) continue;
        t.run += user + nice + system + irq + softirq;
        t.idle += idle + iowait;
        t.steal += steal;
    }
    return t;
}

// Sets "steal%" (percent of the cores' time the hypervisor took during the run), "idle%"
// (percent left unused) and "core_us/req" from the first thread, the one that reads the
// counters.
void ReportCoreTimes(benchmark::State& state, const CoreTimes& before) {
    if (state.thread_index() != 0) return;
    const CoreTimes after = ReadCoreTimes();
    const double run = static_cast<double>(after.run - before.run);
    const double idle = static_cast<double>(after.idle - before.idle);
    const double steal = static_cast<double>(after.steal - before.steal);
    const double all = run + idle + steal;
    if (all <= 0) return;
    state.counters["steal%"] = 100.0 * steal / all;
    state.counters["idle%"] = 100.0 * idle / all;
    // The cores' time run (by anyone, this benchmark above all) per request, which the
    // hypervisor's share does not change: the figure to compare code by on a loaded host.
    const long tick = sysconf(_SC_CLK_TCK);
    if (tick > 0)
        state.counters["core_us/req"] =
            benchmark::Counter(run * 1e6 / static_cast<double>(tick), benchmark::Counter::kAvgIterations);
}

void BM_StatusPipeRequests(benchmark::State& state) {
    int64_t failed = 0;
    int i = static_cast<int>(state.thread_index()) * 7919;
    const CoreTimes before = state.thread_index() == 0 ? ReadCoreTimes() : CoreTimes{};
    for (auto _ : state) {
        const WString& path = (*g_paths)[static_cast<size_t>(i++ % kPaths)];
        const int32_t answer = status_pipe_test::AskState(FSCOMMOND_GET_FILE, path);
        if (answer < 0) ++failed;
        benchmark::DoNotOptimize(answer);
    }
    ReportCoreTimes(state, before);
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
    const CoreTimes before = state.thread_index() == 0 ? ReadCoreTimes() : CoreTimes{};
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
    ReportCoreTimes(state, before);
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
