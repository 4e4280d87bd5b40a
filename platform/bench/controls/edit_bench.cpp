// Typing into an edit: 10 000 characters into one box, each a WM_CHAR, with the window
// painted every 100 characters as a user's typing would be. The cost per character must not
// grow with the text already typed: the rate for 10 000 characters stays at the rate for
// 1 000. Goal: at least 50 000 characters per second.
#include <benchmark/benchmark.h>

#include "platform/controls/edit.h"
#include "platform/windows/paint_state.h"
#include "platform/windows/test_driver.h"

namespace {

// Characters between two paints.
constexpr int kPaintEvery = 100;

void BM_TypeIntoEdit(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    const int count = static_cast<int>(state.range(0));
    const bool multi = state.range(1) != 0;
    HWND host = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr,
                                nullptr, nullptr);
    HWND edit = CreateWindowExW(
        0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | (multi ? ES_MULTILINE : 0), 10,
        10, 300, multi ? 150 : 24, host, nullptr, nullptr, nullptr);
    SendMessageW(edit, EM_LIMITTEXT, 0, 0);
    SetFocus(edit);
    const WStringView text = u"Vesk云盘 sync folder 同步文件夹 ";
    for (auto _ : state) {
        SetWindowTextW(edit, u"");
        for (int i = 0; i < count; ++i) {
            WCHAR c = text[static_cast<size_t>(i) % text.size()];
            if (multi && i % 60 == 59) c = u'\r';
            SendMessageW(edit, WM_CHAR, c, 1);
            if (i % kPaintEvery == 0) UpdateWindow(host);
        }
        UpdateWindow(host);
        benchmark::DoNotOptimize(GetWindowTextLengthW(edit));
    }
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    DestroyWindow(host);
}

BENCHMARK(BM_TypeIntoEdit)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
