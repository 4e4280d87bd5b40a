// Message throughput of the window system. Goals on the development machine: at least
// 1 000 000 posted-and-dispatched messages per second on one thread, and 100 000
// SendMessageW round trips per second from one thread to a window of another.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/threads/sync.h"
#include "platform/windows/window.h"

namespace {

// Posts per batch: well below the queue's limit of pending messages.
constexpr int kBatch = 1000;
constexpr UINT kPing = WM_APP + 1;

std::atomic<uint64_t> g_handled{0};

LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kPing) {
        g_handled.fetch_add(1, std::memory_order_relaxed);
        return static_cast<LRESULT>(wParam) + 1;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const WCHAR* BenchClass() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CountingProc;
        wc.lpszClassName = u"BenchWnd";
        return RegisterClassW(&wc) != 0;
    }();
    return registered ? u"BenchWnd" : nullptr;
}

HWND MakeWindow() {
    return CreateWindowExW(0, BenchClass(), nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
}

void BM_PostAndDispatch(benchmark::State& state) {
    HWND h = MakeWindow();
    MSG m{};
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) PostMessageW(h, kPing, static_cast<WPARAM>(i), 0);
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    DestroyWindow(h);
}
BENCHMARK(BM_PostAndDispatch);

void BM_CrossThreadSend(benchmark::State& state) {
    std::atomic<HWND> remote{nullptr};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        HWND h = MakeWindow();
        remote = h;
        SetEvent(ready);
        MSG m{};
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(h);
        DestroyCurrentThreadMessageQueue();
    });
    WaitForSingleObject(ready, INFINITE);
    HWND h = remote;
    WPARAM v = 0;
    for (auto _ : state) {
        v = static_cast<WPARAM>(SendMessageW(h, kPing, v, 0));
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    PostThreadMessageW(GetWindowThreadProcessId(h, nullptr), WM_QUIT, 0, 0);
    owner.join();
    CloseHandle(ready);
}
BENCHMARK(BM_CrossThreadSend)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
