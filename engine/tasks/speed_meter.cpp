/*
 * Books byte counts under the current 100 ms tick and works out a rate from the buckets still
 * inside the window. Add does the whole job in one pass: it drops stale buckets, books the bytes,
 * then sums. GetSpeed is an Add of nothing that reads the span_ and recent_ left by that pass.
 * Methods call one another with lock_ held, which a critical section allows on one thread.
 */
#include "engine/tasks/speed_meter.h"

#include <cstring>

#include "platform/time/time.h"

SpeedMeter::SpeedMeter() {
    InitializeCriticalSection(&lock_);
}
SpeedMeter::~SpeedMeter() {
    DeleteCriticalSection(&lock_);
}

void SpeedMeter::SetWindow(int seconds) {
    if (seconds < 1 || seconds > 63) seconds = 5;
    CritSecLock hold(lock_);
    if (seconds != window_) {
        window_ = seconds;
        Reset();
    }
}

int SpeedMeter::Window() const {
    CritSecLock hold(lock_);
    return window_;
}

void SpeedMeter::Reset() {
    CritSecLock hold(lock_);
    std::memset(buckets_, 0, sizeof buckets_);
    total_ = 0;
    span_ = 0;
    recent_ = 0;
}

int64_t SpeedMeter::TotalBytes() const {
    CritSecLock hold(lock_);
    return total_;
}

int64_t SpeedMeter::Add(int32_t count, bool excludeCurrent) {
    CritSecLock hold(lock_);
    total_ += count;
    const uint32_t now = GetTickCount() / 100;
    recent_ = 0;
    const uint32_t n = static_cast<uint32_t>(window_) * 10;
    bool found = false;
    uint32_t oldest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Bucket& b = buckets_[i];
        const uint32_t t = b.time;
        // A bucket ahead of the clock, as after a wrap of GetTickCount(), can't be aged, so it is
        // emptied.
        if (t > now) {
            b = {0, 0};
        } else if (t != 0 && now - t > n) {
            b = {0, 0};
        } else if (t != 0 && t != now && now - t < 11) {
            recent_ += b.bytes;
        }
        if (b.time == now) {
            b.bytes += static_cast<uint32_t>(count);
            found = true;
        }
        if (b.time < buckets_[oldest].time) oldest = i;
    }
    if (!found && (count != 0 || now - buckets_[oldest].time > n))
        buckets_[oldest] = {now, static_cast<uint32_t>(count)};

    int64_t sum = 0;
    uint32_t oldestUsed = now;
    for (uint32_t i = 0; i < n; ++i) {
        const Bucket& b = buckets_[i];
        if (b.time == 0) continue;
        if (b.time < oldestUsed) oldestUsed = b.time;
        if (excludeCurrent && b.time == now) continue;
        sum += b.bytes;
    }
    uint32_t span = now - oldestUsed;
    // The unfinished tick is left out of the span as it is out of the sum.
    if (excludeCurrent) span = span > 0 ? span - 1 : 0;
    span_ = span;
    return sum;
}

uint32_t SpeedMeter::GetSpeed() {
    CritSecLock hold(lock_);
    const int64_t sum = Add(0, true);
    if (span_ == 0 || sum <= 0) return 0;
    // Ticks are tenths of a second: 50000 bytes over a span of 25 give 20000.
    uint32_t speed = static_cast<uint32_t>(static_cast<uint64_t>(sum) * 10 / span_);
    if (window_ > 1 && recent_ > speed && span_ <= 48) speed = recent_;
    return speed;
}
