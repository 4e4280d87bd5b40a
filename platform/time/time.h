// Time: the 32-bit wrapping tick count, local and UTC calendar time with milliseconds,
// FILETIME and Unix-time conversions, and one injectable clock for tests.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 100-ns intervals since 1601-01-01 UTC, split in two halves as on Windows.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Source of time for the whole process. The default reads CLOCK_MONOTONIC and
// CLOCK_REALTIME; tests install a ManualClock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t MonotonicMs() = 0;  // milliseconds since an arbitrary start
    virtual int64_t UnixTimeMs() = 0;    // milliseconds since 1970-01-01 UTC
};

// A clock that moves only when told to. Waits with time-outs in the thread layer follow
// it: advancing the clock wakes waiters whose time-out has passed.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t monotonicMs = 0, int64_t unixTimeMs = 1704164645006LL);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    uint64_t MonotonicMs() override;
    int64_t UnixTimeMs() override;
    void Advance(uint64_t ms);
    void SetMonotonicMs(uint64_t ms);
    void SetUnixTimeMs(int64_t ms);

private:
    struct State;
    State* state_;
};

// Installs a clock for the process (nullptr restores the system clock). The caller keeps
// ownership and must keep it alive while installed.
void SetClockForTesting(Clock* clock);
Clock& CurrentClock();
// True while a ManualClock (or another test clock) is installed.
bool ClockIsManual();
// Called by ManualClock when it moves, so that timed waits re-check their deadlines.
void NotifyClockAdvanced();

DWORD GetTickCount();  // wraps every 2^32 ms
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);  // real sleep, or clock-following under a ManualClock

void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
int64_t UnixTimeNow();  // seconds, like time(nullptr), from the current clock
int64_t UnixTimeNowMs();

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// UTC <-> local through the process's time zone (localtime_r / timegm).
BOOL SystemTimeToLocalTime(const SYSTEMTIME* utc, SYSTEMTIME* local);
BOOL LocalTimeToSystemTime(const SYSTEMTIME* local, SYSTEMTIME* utc);
BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local);

inline constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600LL;
uint64_t FileTimeToU64(const FILETIME& ft);
FILETIME U64ToFileTime(uint64_t v);
FILETIME UnixTimeToFileTime(int64_t unixSeconds);
int64_t FileTimeToUnixTime(const FILETIME& ft);  // seconds, floor
FILETIME UnixTimeNsToFileTime(int64_t seconds, int64_t nanoseconds);
void FileTimeToUnixTimeNs(const FILETIME& ft, int64_t* seconds, int64_t* nanoseconds);
