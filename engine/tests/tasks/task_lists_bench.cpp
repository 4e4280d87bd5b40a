// The upload list through a run of N small files, as the engine drives it: every file is
// queued, reports progress once and ends; the finished list takes each one. The cost per
// file should not grow with N.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "engine/tasks/task_lists.h"
#include "platform/text/text.h"

namespace {

// The heap in use, the large blocks the allocator maps apart included.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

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
// The heap a queued upload's entry takes (the entry, its text, its share of the index and of
// the folders), as the intake queues every file of a first upload.
void BM_QueuedUploadBytes(benchmark::State& state) {
    const std::vector<TaskItem> items = Items(static_cast<int>(state.range(0)));
    double perEntry = 0;
    for (auto _ : state) {
        TransferTaskLists lists(nullptr, nullptr, nullptr);
        const size_t before = HeapInUse();
        for (const TaskItem& e : items) lists.AddTaskToList(e, TransferTaskLists::kUploadQueued);
        perEntry = static_cast<double>(HeapInUse() - before) / static_cast<double>(items.size());
        state.PauseTiming();
        lists.Uploads().Clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = perEntry;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueuedUploadBytes)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_UploadRun)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
