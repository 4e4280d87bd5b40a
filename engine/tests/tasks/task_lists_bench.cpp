// The upload list through a run of N small files, as the engine drives it: every file is
// queued, reports progress once and ends; the finished list takes each one. The cost per
// file should not grow with N.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/tasks/task_lists.h"
#include "platform/text/text.h"

namespace {

std::vector<TaskItem> Items(int n) {
    std::vector<TaskItem> items(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TaskItem& e = items[static_cast<size_t>(i)];
        e.node.path =
            Utf8ToWide("/sync/folder " + std::to_string(i / 100) + "/file " + std::to_string(i) + ".txt");
        e.node.name = Utf8ToWide("file " + std::to_string(i) + ".txt");
        e.node.size = 4096;
    }
    return items;
}

void BM_UploadRun(benchmark::State& state) {
    const std::vector<TaskItem> items = Items(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TransferTaskLists lists(nullptr, nullptr, nullptr);
        for (const TaskItem& e : items) lists.AddTaskToList(e, TransferTaskLists::kUploadQueued);
        for (TaskItem e : items) {
            e.percent = 50;
            lists.AddTaskToList(e, TransferTaskLists::kUploadProgress);
            e.percent = 100;
            lists.AddTaskToList(e, TransferTaskLists::kUploadEnded);
        }
        benchmark::DoNotOptimize(lists.Uploads().GetPercent());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UploadRun)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
