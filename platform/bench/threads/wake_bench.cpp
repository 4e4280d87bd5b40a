// Two threads hand a turn back and forth (through events, or through a posted message and
// an event) while `idle` other threads wait on events of their own, as the server threads
// of a pipe do. A wake-up should reach only the thread concerned: neither the rate nor the
// CPU per round trip should depend on the idle threads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <vector>

#include "platform/threads/msgqueue.h"
#include "platform/threads/sync.h"

namespace {

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Threads that wait on an event each until they are told to end.
class IdleWaiters {
public:
    explicit IdleWaiters(int n) {
        for (int i = 0; i < n; ++i) {
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            events_.push_back(e);
            threads_.push_back(CreateThread([this, e] {
                while (!stop_.load()) WaitForSingleObject(e, INFINITE);
                return DWORD{0};
            }));
        }
    }
    ~IdleWaiters() {
        stop_.store(true);
        for (HANDLE e : events_) SetEvent(e);
        for (HANDLE t : threads_) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        for (HANDLE e : events_) CloseHandle(e);
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<HANDLE> events_;
    std::vector<HANDLE> threads_;
};

void Report(benchmark::State& state, double cpuStart) {
    state.SetItemsProcessed(state.iterations());
    state.counters["cpu_us_per_op"] = (ProcessCpuSeconds() - cpuStart) * 1e6 /
                                      static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

void BM_EventRoundTrip(benchmark::State& state) {
    IdleWaiters idle(static_cast<int>(state.range(0)));
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    HANDLE peer = CreateThread([&] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) SetEvent(pong);
        return DWORD{0};
    });
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    Report(state, cpu);
    stop.store(true);
    SetEvent(ping);
    WaitForSingleObject(peer, INFINITE);
    CloseHandle(peer);
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_EventRoundTrip)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();

void BM_PostAndAnswer(benchmark::State& state) {
    IdleWaiters idle(static_cast<int>(state.range(0)));
    HANDLE answer = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;
    HANDLE worker = CreateThread(
        [&] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            SetEvent(ready);
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) SetEvent(answer);
            return DWORD{0};
        },
        &tid);
    WaitForSingleObject(ready, INFINITE);
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        PostThreadMessageW(tid, WM_APP, 0, 0);
        WaitForSingleObject(answer, INFINITE);
    }
    Report(state, cpu);
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    CloseHandle(answer);
    CloseHandle(ready);
}
BENCHMARK(BM_PostAndAnswer)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
