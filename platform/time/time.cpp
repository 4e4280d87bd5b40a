/*
 * Reads the current time from one process-wide clock and converts between Unix time, FILETIME
 * ticks and calendar fields. Callers go through CurrentClock, which picks the installed test clock
 * or the system one, so tick counts, calendar reads and sleeps all follow the same source.
 * Changing or moving a test clock wakes the waiting threads after the new time is in place.
 * Calendar conversions meet in signed milliseconds since 1970 and round down, so dates before 1970
 * keep non-negative time-of-day fields; local time comes from the C library's time zone.
 */
#include "platform/time/time.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/base/error.h"
#include "platform/threads/sync.h"

namespace {

class SystemClock : public Clock {
public:
    uint64_t MonotonicMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    }
    int64_t UnixTimeMs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // tv_nsec is never negative, so times before 1970 round down too: one millisecond before
        // the epoch is tv_sec -1 with 999000000 ns, giving -1000 + 999 = -1.
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

SystemClock g_systemClock;
// Null means g_systemClock is in use. The pointer is not owned; whoever installed the clock keeps
// it alive.
std::atomic<Clock*> g_clock{nullptr};

constexpr uint64_t kTicksPerSecond = 10000000ULL;  // FILETIME units
constexpr uint64_t kTicksPerMs = 10000ULL;

// C++ division rounds towards zero, which would put times just before 1970 on the wrong day.
// FloorDiv(-1, 1000) first gets 0, sees a remainder and differing signs, and returns -1. The
// divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the previous year and a leap day
    // falls at the very end of the year.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0, 1 January gives 1532 / 5 = 306, 29 February
    // gives 365. Adding -3 to the unsigned month relies on wrap-around, which is well defined.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 the era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year; the year moves on by one at the end
// for January and February.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 0 has doe 135080: (135080 - 92 + 3 - 0)
    // / 365 = 369, hence March-based year 1969, and 1970 after the January correction.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Milliseconds since 1970 -> calendar fields (UTC).
void FillFromUnixMs(int64_t ms, SYSTEMTIME* st) {
    const int64_t days = FloorDiv(ms, 86400000);
    // Always 0 to 86399999 because the days were rounded down: -1 ms is day -1 with 86399999 left,
    // which reads 23:59:59.999 on 1969-12-31.
    const int64_t rem = ms - days * 86400000;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive: day 0 gives 4
    // (Thursday), day -1 gives 3.
    st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st->wHour = static_cast<WORD>(rem / 3600000);
    st->wMinute = static_cast<WORD>(rem / 60000 % 60);
    st->wSecond = static_cast<WORD>(rem / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(rem % 1000);
}

// wDayOfWeek is not checked, as the conversions from SYSTEMTIME derive nothing from it. The month
// test must stay ahead of DaysInMonth, and the lower year limit keeps FILETIME results from going
// below zero.
bool ValidSystemTime(const SYSTEMTIME& st) {
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 &&
           st.wSecond < 60 && st.wMilliseconds < 1000;
}

int64_t UnixMsFromSystemTime(const SYSTEMTIME& st) {
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    return ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000 + st.wSecond * 1000 + st.wMilliseconds;
}

// Returns false with `st` untouched when the C library cannot convert the time; callers choose
// between an error and a fallback.
bool LocalFromUnixMs(int64_t ms, SYSTEMTIME* st) {
    const time_t secs = static_cast<time_t>(FloorDiv(ms, 1000));
    tm t{};
    if (localtime_r(&secs, &t) == nullptr) return false;
    st->wYear = static_cast<WORD>(t.tm_year + 1900);
    st->wMonth = static_cast<WORD>(t.tm_mon + 1);
    st->wDay = static_cast<WORD>(t.tm_mday);
    st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st->wHour = static_cast<WORD>(t.tm_hour);
    st->wMinute = static_cast<WORD>(t.tm_min);
    st->wSecond = static_cast<WORD>(t.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ms - FloorDiv(ms, 1000) * 1000);
    return true;
}

}  // namespace

struct ManualClock::State {
    std::mutex m;
    uint64_t mono;
    int64_t unix;
};

ManualClock::ManualClock(uint64_t monotonicMs, int64_t unixTimeMs)
    : state_(new State{{}, monotonicMs, unixTimeMs}) {}

ManualClock::~ManualClock() {
    // Uninstalls itself before the state goes, so later calls to CurrentClock do not reach a
    // destroyed object.
    if (g_clock.load() == this) SetClockForTesting(nullptr);
    delete state_;
}

uint64_t ManualClock::MonotonicMs() {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->mono;
}

int64_t ManualClock::UnixTimeMs() {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->unix;
}

// Moves both times by the same amount. The lock is released before the notification, so a woken
// thread can read this clock at once.
void ManualClock::Advance(uint64_t ms) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->mono += ms;
        state_->unix += static_cast<int64_t>(ms);
    }
    NotifyClockAdvanced();
}

// Sets monotonic time alone and may also move it backwards; calendar time stays where it was.
void ManualClock::SetMonotonicMs(uint64_t ms) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->mono = ms;
    }
    NotifyClockAdvanced();
}

void ManualClock::SetUnixTimeMs(int64_t ms) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->unix = ms;
    }
    NotifyClockAdvanced();
}

void SetClockForTesting(Clock* clock) {
    // Must come before the wake-up, or a waiter could check its deadline against the old clock and
    // go back to sleep.
    g_clock.store(clock);
    NotifyClockAdvanced();  // waiters re-read their deadlines against the new clock
}

Clock& CurrentClock() {
    // A single load, so the null test and the dereference see the same pointer even if another
    // thread swaps the clock in between.
    Clock* c = g_clock.load();
    return c != nullptr ? *c : g_systemClock;
}

bool ClockIsManual() {
    return g_clock.load() != nullptr;
}

void NotifyClockAdvanced() {
    WaitableObject::WakeAll();
}

DWORD GetTickCount() {
    // The cast keeps the low 32 bits: 4294967301 ms reads as 5. Unsigned subtraction of two counts
    // still gives the right interval across one wrap.
    return static_cast<DWORD>(CurrentClock().MonotonicMs());
}

ULONGLONG GetTickCount64() {
    return CurrentClock().MonotonicMs();
}

void Sleep(DWORD ms) {
    if (!ClockIsManual()) {
        if (ms == 0) {
            std::this_thread::yield();
            return;
        }
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // nanosleep writes the remaining time back into `ts`, so a signal resumes the rest of the
        // sleep instead of restarting it.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    // Under a test clock a sleep lasts until the clock has moved on by `ms`.
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    // Nothing else has this event's handle to signal it, so the wait ends through its time-out,
    // which follows the installed clock.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, ms);
    CloseHandle(never);
}

void GetLocalTime(SYSTEMTIME* st) {
    if (st == nullptr) return;
    const int64_t ms = CurrentClock().UnixTimeMs();
    // Falls back to UTC fields when the local conversion fails, so `st` is filled either way.
    if (!LocalFromUnixMs(ms, st)) FillFromUnixMs(ms, st);
}

void GetSystemTime(SYSTEMTIME* st) {
    if (st != nullptr) FillFromUnixMs(CurrentClock().UnixTimeMs(), st);
}

int64_t UnixTimeNow() {
    return FloorDiv(CurrentClock().UnixTimeMs(), 1000);
}

int64_t UnixTimeNowMs() {
    return CurrentClock().UnixTimeMs();
}

uint64_t FileTimeToU64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME U64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (ft == nullptr || st == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t v = FileTimeToU64(*ft);
    // Values with the top bit set are refused; below that, the millisecond count fits a signed
    // 64-bit integer.
    if (v >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Ticks below a millisecond are dropped. A FILETIME of 0 becomes -11644473600000 ms, which is
    // 1601-01-01 00:00.
    const int64_t ms = static_cast<int64_t>(v / kTicksPerMs) - kFileTimeUnixEpochSeconds * 1000;
    FillFromUnixMs(ms, st);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (st == nullptr || ft == nullptr || !ValidSystemTime(*st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Not negative, since validation starts at 1601, so the unsigned cast keeps the value:
    // 1970-01-01 gives 11644473600000 ms, or 116444736000000000 ticks.
    const int64_t ms = UnixMsFromSystemTime(*st) + kFileTimeUnixEpochSeconds * 1000;
    *ft = U64ToFileTime(static_cast<uint64_t>(ms) * kTicksPerMs);
    return TRUE;
}

BOOL SystemTimeToLocalTime(const SYSTEMTIME* utc, SYSTEMTIME* local) {
    if (utc == nullptr || local == nullptr || !ValidSystemTime(*utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The input is reduced to milliseconds before `local` is written, so both pointers may name
    // the same structure.
    if (!LocalFromUnixMs(UnixMsFromSystemTime(*utc), local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL LocalTimeToSystemTime(const SYSTEMTIME* local, SYSTEMTIME* utc) {
    if (local == nullptr || utc == nullptr || !ValidSystemTime(*local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tm t{};
    t.tm_year = local->wYear - 1900;
    t.tm_mon = local->wMonth - 1;
    t.tm_mday = local->wDay;
    t.tm_hour = local->wHour;
    t.tm_min = local->wMinute;
    t.tm_sec = local->wSecond;
    // Lets mktime decide from the zone's rules whether daylight saving time applies.
    t.tm_isdst = -1;
    errno = 0;
    const time_t secs = mktime(&t);
    // -1 is also the valid result for 1969-12-31 23:59:59 UTC, so errno, cleared beforehand, tells
    // a failure from that second.
    if (secs == static_cast<time_t>(-1) && errno != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FillFromUnixMs(static_cast<int64_t>(secs) * 1000 + local->wMilliseconds, utc);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local) {
    if (ft == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t v = FileTimeToU64(*ft);
    const time_t secs =
        static_cast<time_t>(static_cast<int64_t>(v / kTicksPerSecond) - kFileTimeUnixEpochSeconds);
    tm t{};
    if (localtime_r(&secs, &t) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Adds the zone's offset at that very moment, so summer and winter times shift differently; an
    // offset of 3600 s adds 36000000000 ticks. Fractions of a second survive, and a result before
    // 1601 becomes 0.
    const int64_t shifted =
        static_cast<int64_t>(v) + static_cast<int64_t>(t.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
    *local = U64ToFileTime(shifted < 0 ? 0 : static_cast<uint64_t>(shifted));
    return TRUE;
}

FILETIME UnixTimeToFileTime(int64_t unixSeconds) {
    return UnixTimeNsToFileTime(unixSeconds, 0);
}

int64_t FileTimeToUnixTime(const FILETIME& ft) {
    // Divides before moving the epoch, while the value is unsigned, so the result rounds down: one
    // tick before 1970 gives 11644473599 - 11644473600 = -1.
    return static_cast<int64_t>(FileTimeToU64(ft) / kTicksPerSecond) - kFileTimeUnixEpochSeconds;
}

FILETIME UnixTimeNsToFileTime(int64_t seconds, int64_t nanoseconds) {
    // Normalise the nanoseconds, then clamp to what a FILETIME can hold (1601 onwards).
    seconds += FloorDiv(nanoseconds, 1000000000);
    // Leaves 0 to 999999999, with the whole seconds already carried: (5, -1) becomes (4,
    // 999999999).
    nanoseconds -= FloorDiv(nanoseconds, 1000000000) * 1000000000;
    const int64_t since1601 = seconds + kFileTimeUnixEpochSeconds;
    if (since1601 < 0) return FILETIME{0, 0};
    // The - 1 leaves room for the fraction added below, so the largest accepted second plus
    // 9999999 ticks still fits in 64 bits.
    if (static_cast<uint64_t>(since1601) > (UINT64_MAX / kTicksPerSecond) - 1)
        return U64ToFileTime(UINT64_MAX);
    return U64ToFileTime(static_cast<uint64_t>(since1601) * kTicksPerSecond +
                         static_cast<uint64_t>(nanoseconds) / 100);
}

// Either output may be null. Nanoseconds count forward from the rounded-down second, also before
// 1970: one tick before the epoch gives -1 and 999999900.
void FileTimeToUnixTimeNs(const FILETIME& ft, int64_t* seconds, int64_t* nanoseconds) {
    const uint64_t v = FileTimeToU64(ft);
    if (seconds != nullptr) *seconds = static_cast<int64_t>(v / kTicksPerSecond) - kFileTimeUnixEpochSeconds;
    if (nanoseconds != nullptr) *nanoseconds = static_cast<int64_t>(v % kTicksPerSecond) * 100;
}
