// Messages between two processes through the session broker: SendMessageW round trips per
// second to a window of another process (goal: at least 20 000/s), and WM_COPYDATA
// throughput with 64 KiB records. The peer is the window peer of the tests folder; the
// broker comes from $VESK_BIN_DIR (or beside this program). cpu_us_per_op counts the
// processor time of both processes per call.
//
// Figures (Release; a virtual machine shared with other builds, so the load average is
// given; 2 s per benchmark): sends go on the direct connection between the two processes
// (VESK_SESSION_DIRECT=0 routes them through the broker).
//   `taskset -c 6,7`, before the sender stopped spinning in vain for the answer and the
//     readers kept their buffer (load 24-28): 10 100-10 200 round trips/s, through the broker
//     4 500/s; 69 MB/s
//   after (load 36-39): 15 200-15 800 round trips/s; 190-280 MB/s
// Then each call passed four threads (sender, the receiver's connection reader and window
// thread, the sender's reader). Now the window thread and the waiting sender read the
// connection themselves, and on several processors watch it for a moment before sleeping
// (load 5-13; before -> after, two runs each):
//                      round trips/s            64 KiB WM_COPYDATA MB/s   cpu us per round trip
//   `taskset -c 3`     25.8-26.3k -> 61-69k     460-490 -> 550-610         38 -> 15-16
//   `taskset -c 2,3`   11.1-12.4k -> 95-104k    250-260 -> 220-310         87-93 -> 17-19
//   `taskset -c 0-3`    9.5-11.1k -> 114-117k   200-210 -> 240-290         83-86 -> 17
// Waking a sleeping thread on another processor is what costs most on this machine; the
// record's copies and its hash in the peer are most of the WM_COPYDATA time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/session/session_client.h"
#include "platform/windows/window.h"

namespace {

constexpr UINT kEcho = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 9;

struct PeerProcess {
    pid_t pid = -1;
    HWND hwnd = nullptr;

    bool Start() {
        char self[4096];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        const auto dir = std::filesystem::path(std::string(self, n > 0 ? n : 0)).parent_path();
        std::string program = (dir.parent_path() / "tests" / "platform_helper_session_window_peer").string();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::execl(program.c_str(), program.c_str(), "serve", "VeskBenchPeer", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char line[128] = {};
        size_t got = 0;
        while (got < sizeof line - 1) {
            ssize_t r = ::read(fds[0], line + got, 1);
            if (r <= 0 || line[got] == '\n') break;
            ++got;
        }
        ::close(fds[0]);
        unsigned long long value = 0;
        if (std::sscanf(line, "ready %llx", &value) != 1) return false;
        hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
        return true;
    }
    ~PeerProcess() {
        if (pid <= 0) return;
        if (hwnd != nullptr) PostMessageW(hwnd, kQuit, 0, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// Processor seconds used so far by this process and by the peer (its /proc record counts
// clock ticks): what a round trip costs whatever else the machine runs.
double CpuSeconds(pid_t peer) {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    double seconds = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::ifstream stat("/proc/" + std::to_string(peer) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the program's name (which may hold spaces): utime and stime are the
    // 12th and 13th of them.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return seconds;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    return seconds + static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void ReportCpu(benchmark::State& state, double start, pid_t peer) {
    state.counters["cpu_us_per_op"] =
        (CpuSeconds(peer) - start) * 1e6 / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

// Ends with the program (its destructor tells the peer to quit).
PeerProcess& Peer() {
    static PeerProcess peer;
    static const bool started = vesk::session::UseSessionBroker() && peer.Start();
    if (!started) peer.hwnd = nullptr;
    return peer;
}

void BM_CrossProcessSendRoundTrip(benchmark::State& state) {
    HWND peer = Peer().hwnd;
    if (peer == nullptr) {
        state.SkipWithError("no peer process (broker or helper missing)");
        return;
    }
    const double cpu = CpuSeconds(Peer().pid);
    WPARAM i = 0;
    for (auto _ : state) {
        if (SendMessageW(peer, kEcho, i, 0) != static_cast<LRESULT>(i + 1)) {
            state.SkipWithError("wrong answer");
            break;
        }
        ++i;
    }
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ReportCpu(state, cpu, Peer().pid);
}
BENCHMARK(BM_CrossProcessSendRoundTrip)->UseRealTime();

void BM_CrossProcessCopyData64K(benchmark::State& state) {
    HWND peer = Peer().hwnd;
    if (peer == nullptr) {
        state.SkipWithError("no peer process (broker or helper missing)");
        return;
    }
    std::vector<uint8_t> record(64 * 1024);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
    COPYDATASTRUCT copy{1, static_cast<DWORD>(record.size()), record.data()};
    const double cpu = CpuSeconds(Peer().pid);
    for (auto _ : state) {
        if (SendMessageW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) == 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.size()));
    ReportCpu(state, cpu, Peer().pid);
}
BENCHMARK(BM_CrossProcessCopyData64K)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
