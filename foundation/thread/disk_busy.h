// The disk-busy sampler: a thread of the engine that reads the disks' throughput once a
// second while enabled, so that the engine can hold back its own disk work.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/handle.h"
#include "platform/base/types.h"

struct DiskBusyRecord {
    HANDLE stopEvent = nullptr;  // manual reset; set to end the sampler
    HANDLE thread = nullptr;
    std::atomic<LONG> enabled{0};      // set and cleared by the engine
    std::atomic<DWORD> lastValue{0};   // disk bytes per second (low 32 bits); 0 when unknown
    std::atomic<uint32_t> samples{0};  // ticks taken while enabled
    // Where the counters come from.
    std::string diskstats = "/proc/diskstats";
    std::string blockDir = "/sys/block";
};

// The sampler thread's loop: every 1000 ms (until the stop event is set) takes a sample
// while enabled; 0 during the first second after enabling, whenever disabled, and when
// the counters are missing or fail.
DWORD DiskBusyMonitor(DiskBusyRecord* record);
