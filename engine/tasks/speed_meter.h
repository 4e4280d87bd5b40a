// The engine's upload speed: bytes counted into 100 ms buckets over a window of seconds.
// Ticks come from GetTickCount(), so a test clock drives it.
#pragma once

#include <cstdint>

#include "platform/threads/sync.h"

class SpeedMeter {
public:
    SpeedMeter();
    ~SpeedMeter();
    SpeedMeter(const SpeedMeter&) = delete;
    SpeedMeter& operator=(const SpeedMeter&) = delete;

    // Seconds 1-63; other values become 5. A changed window resets the meter.
    void SetWindow(int seconds);
    int Window() const;
    void Reset();
    void AddBytes(int32_t count) { Add(count, true); }
    // Bytes per second.
    uint32_t GetSpeed();
    int64_t TotalBytes() const;

    // Counts `count` into the current bucket; returns the bytes within the window (without
    // the current bucket when asked).
    int64_t Add(int32_t count, bool excludeCurrent);

private:
    struct Bucket {
        uint32_t time;  // 100 ms ticks; 0 = unused
        uint32_t bytes;
    };
    int64_t total_ = 0;
    Bucket buckets_[1024] = {};
    uint32_t span_ = 0;
    uint32_t recent_ = 0;
    int window_ = 5;
    mutable CRITICAL_SECTION lock_;
};
