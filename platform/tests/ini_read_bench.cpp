// Settings reads per second: the four account values a transfer reply looks at (two
// integers, two strings) from a settings file of 40 keys, while the file was just written
// and once it has been unchanged for a while.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 40;

// A settings file in a folder of its own, removed at the end.
struct Settings {
    fs::path dir = fs::temp_directory_path() / ("vesk_ini_bench_" + std::to_string(::getpid()));
    WString file;
    Settings();
    ~Settings() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Settings::Settings() {
    fs::create_directories(dir);
    const fs::path path = dir / "account.ini";
    std::u16string text = u"[user]\r\n";
    for (int i = 0; i < kKeys; ++i)
        text += u"setting_" + AsciiToWide(std::to_string(i)) + u"=" + AsciiToWide(std::to_string(i * 7919)) +
                u"\r\n";
    text += u"speed_limit_tip_key=\r\nspeed_limit_tip_url=\r\n";
    WriteFileBytes(path, Utf16LeBytes(text, true));
    file = Utf8ToWide(path.string());
}

void ReadReplySettings(benchmark::State& state, const WString& file) {
    std::vector<WCHAR> buf(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetPrivateProfileIntW(u"user", u"speed_limit_up_temp", 0, file.c_str()));
        benchmark::DoNotOptimize(GetPrivateProfileIntW(u"user", u"speed_limit_down_temp", 0, file.c_str()));
        benchmark::DoNotOptimize(
            GetPrivateProfileStringW(u"user", u"speed_limit_tip_key", u"", buf.data(), 1024, file.c_str()));
        benchmark::DoNotOptimize(
            GetPrivateProfileStringW(u"user", u"speed_limit_tip_url", u"", buf.data(), 1024, file.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReplySettingsJustWritten(benchmark::State& state) {
    const Settings settings;
    ReadReplySettings(state, settings.file);
}

void BM_ReplySettingsUnchanged(benchmark::State& state) {
    const Settings settings;
    // Longer than a file's stamp takes to settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    ReadReplySettings(state, settings.file);
}

// Each run is short: the file written at its start stays fresh throughout.
BENCHMARK(BM_ReplySettingsJustWritten)->MinTime(0.5);
BENCHMARK(BM_ReplySettingsUnchanged)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
