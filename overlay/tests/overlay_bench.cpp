// IsMemberOf calls per second: the overlay module loaded as the file manager loads it
// (through the registry and its class factories), each thread with its own four handlers
// asking for every path until one claims it, against the client's five pipe server threads
// answering from an in-memory map of 100 000 paths.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/explorer/status_pipe.h"
#include "platform/com/loader.h"
#include "platform/com/module.h"
#include "platform/com/shell_interfaces.h"
#include "platform/modules/modules.h"
#include "platform/text/text.h"

namespace {

constexpr int kPaths = 100000;
const CLSID kHandlers[] = {
    {0x39BCBD41, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}},
    {0x39BCBD42, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}},
    {0x39BCBD43, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}},
    {0x39BCBD44, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}},
};

WString PathOf(int i) {
    return Utf8ToWide("/home/ming/vesk/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) +
                      ".txt");
}

class MapStatusSource : public IStatusSource {
public:
    MapStatusSource() {
        for (int i = 0; i < kPaths; ++i) states_[PathOf(i)] = i % 7;
    }
    int32_t GetFileStatus(const WString& path) override {
        answered.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> g(m_);
        auto it = states_.find(path);
        return it == states_.end() ? 0 : it->second;
    }
    WString GetStatusCacheRoot() override { return u"/home/ming/vesk"; }

    std::atomic<int64_t> answered{0};  // questions the server answered

private:
    std::mutex m_;
    std::map<WString, int32_t> states_;
};

std::vector<WString>* g_paths = nullptr;
MapStatusSource* g_source = nullptr;

void BM_IsMemberOf(benchmark::State& state) {
    // Apartment-threaded handlers: this thread's own.
    std::vector<ComPtr<IShellIconOverlayIdentifier>> handlers;
    for (const CLSID& clsid : kHandlers) {
        ComPtr<IShellIconOverlayIdentifier> h;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                    h.PutVoid()))) {
            state.SkipWithError("the overlay module is not loadable");
            return;
        }
        // As the file manager does once per handler.
        WCHAR icon[260];
        int index = 0, priority = 0;
        DWORD flags = 0;
        h->GetOverlayInfo(icon, 260, &index, &flags);
        h->GetPriority(&priority);
        handlers.push_back(h);
    }
    int64_t calls = 0, claimed = 0;
    const int64_t answeredBefore = g_source->answered.load();
    int i = static_cast<int>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const WString& path = (*g_paths)[static_cast<size_t>(i++ % kPaths)];
        for (const auto& h : handlers) {
            ++calls;
            if (h->IsMemberOf(path.c_str(), 0) == S_OK) {
                ++claimed;
                break;
            }
        }
    }
    state.SetItemsProcessed(calls);
    // Calls the server answered (the rest failed in the module, most of them refused at
    // once while its back-off lasts), per second over all threads.
    if (state.thread_index() == 0) {
        state.counters["answered"] = benchmark::Counter(
            static_cast<double>(g_source->answered.load() - answeredBefore), benchmark::Counter::kIsRate);
    }
    state.counters["claimed"] =
        benchmark::Counter(static_cast<double>(claimed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_IsMemberOf)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // A registry and a runtime folder of our own, so that nothing of this machine is met.
    std::string root = (std::filesystem::temp_directory_path() / "vesk-overlaybench-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("VESK_REGISTRY_MACHINE_DIR", (root + "/machine").c_str(), 1);
    std::filesystem::create_directories(root + "/run");
    chmod((root + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);

    const char* bin = std::getenv("VESK_BIN_DIR");
    const std::string module =
        std::string(bin != nullptr ? bin : VESK_DEFAULT_BIN_DIR) + "/Veskoverlay64.dll";
    HMODULE m = LoadLibraryW(Utf8ToWide(module).c_str());
    auto reg = m ? reinterpret_cast<DllRegisterServerFn>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
    if (reg == nullptr || FAILED(reg())) {
        std::fprintf(stderr, "cannot register %s\n", module.c_str());
        return 1;
    }

    MapStatusSource source;
    g_source = &source;
    std::vector<WString> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) paths.push_back(PathOf(i));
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
    std::filesystem::remove_all(root, ec);
    return result;
}
