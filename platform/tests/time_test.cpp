/*
 * Checks the time layer in two ways: tick counts, wall-clock time and local time run against a
 * manual clock, while conversions between Unix time, FILETIME and SYSTEMTIME are compared with
 * fixed values. The fixture installs its clock and pins the process-wide TZ to UTC before each of
 * its tests, then undoes both. The conversion table uses plain TEST because its inputs are all
 * literals.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/text/format.h"
#include "platform/time/time.h"

namespace {

class TimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied before SetTz runs, since setenv may invalidate the pointer from getenv; hadTz_
        // keeps an unset TZ distinct from an empty one.
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        SetTz("UTC");
        SetClockForTesting(&clock_);
    }
    void TearDown() override {
        // Detach the clock first: clock_ is a member and dies with the fixture.
        SetClockForTesting(nullptr);
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void SetTz(const char* tz) {
        setenv("TZ", tz, 1);
        // Changing the environment alone need not reach the C library's cached zone; tzset rereads
        // it.
        tzset();
    }
    // Starts 16 ms short of the 32-bit wrap.
    ManualClock clock_{0xFFFFFFF0u};
    std::string savedTz_;
    bool hadTz_ = false;
};

}  // namespace

TEST_F(TimeTest, TickCountWrapsAt32Bits) {
    const DWORD before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFFF0u);
    clock_.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount() - before, 0x20u);  // unsigned difference across the wrap
    EXPECT_EQ(GetTickCount64(), 0x100000010ULL);
    EXPECT_EQ(UnixTimeNow(), 1704164645LL);
    // Wall time moves with the ticks: 6 ms + 32 ms stays within the same second.
    EXPECT_EQ(UnixTimeNowMs(), 1704164645006LL + 0x20);
}

TEST_F(TimeTest, LogPrefixFromLocalTime) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    const auto prefix = FormatW(u"[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", st.wYear, st.wMonth, st.wDay,
                                st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    EXPECT_EQ(prefix, u"[2024-01-02 03:04:05.006] ");
    EXPECT_EQ(st.wDayOfWeek, 2);  // a Tuesday
    // POSIX offsets count west of Greenwich, so -8 means UTC+8 and 03:04 becomes 11:04.
    SetTz("CST-8");
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 11);
    SYSTEMTIME utc{};
    ASSERT_TRUE(LocalTimeToSystemTime(&st, &utc));
    EXPECT_EQ(utc.wHour, 3);
    EXPECT_EQ(utc.wMilliseconds, 6);
    SYSTEMTIME back{};
    ASSERT_TRUE(SystemTimeToLocalTime(&utc, &back));
    EXPECT_EQ(back.wHour, 11);
    FILETIME ft = UnixTimeToFileTime(0), local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    EXPECT_EQ(FileTimeToU64(local) - FileTimeToU64(ft), 8ULL * 3600 * 10000000);
}

TEST(FileTime, ConversionsTable) {
    EXPECT_EQ(FileTimeToU64(UnixTimeToFileTime(0)), 116444736000000000ULL);
    EXPECT_EQ(FileTimeToUnixTime(U64ToFileTime(116444736000000000ULL)), 0);
    EXPECT_EQ(FileTimeToUnixTime(U64ToFileTime(116444736000000000ULL - 1)), -1);       // floor
    // Five seconds before 1601 clamps to zero rather than wrapping to a huge unsigned value.
    EXPECT_EQ(FileTimeToU64(UnixTimeToFileTime(-kFileTimeUnixEpochSeconds - 5)), 0u);  // before 1601
    const FILETIME ft = U64ToFileTime(0x01D0A1B2C3D4E5F6ULL);
    EXPECT_EQ(ft.dwHighDateTime, 0x01D0A1B2u);
    EXPECT_EQ(ft.dwLowDateTime, 0xC3D4E5F6u);

    int64_t s = 0, ns = 0;
    FileTimeToUnixTimeNs(UnixTimeNsToFileTime(1704164645, 123456789), &s, &ns);
    EXPECT_EQ(s, 1704164645);
    EXPECT_EQ(ns, 123456700);  // 100 ns units
    // 10 s less 1 ns is 9.999999999 s, floored to a whole 100 ns tick.
    FileTimeToUnixTimeNs(UnixTimeNsToFileTime(10, -1), &s, &ns);
    EXPECT_EQ(s, 9);
    EXPECT_EQ(ns, 999999900);

    // The third field is the weekday; 0 is wrong for this Tuesday, yet the conversion succeeds and
    // the way back yields 2.
    const SYSTEMTIME st{2024, 1, 0, 2, 3, 4, 5, 6};
    FILETIME f{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &f));
    EXPECT_EQ(FileTimeToU64(f), (1704164645006ULL + kFileTimeUnixEpochSeconds * 1000ULL) * 10000ULL);
    SYSTEMTIME r{};
    ASSERT_TRUE(FileTimeToSystemTime(&f, &r));
    EXPECT_EQ(r.wYear, 2024);
    EXPECT_EQ(r.wMonth, 1);
    EXPECT_EQ(r.wDay, 2);
    EXPECT_EQ(r.wDayOfWeek, 2);
    EXPECT_EQ(r.wSecond, 5);
    EXPECT_EQ(r.wMilliseconds, 6);
    const FILETIME zero{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &r));
    EXPECT_EQ(r.wYear, 1601);
    EXPECT_EQ(r.wDayOfWeek, 1);  // 1601-01-01 was a Monday

    // One fault per row: 29 February in a common year, month 13, hour 24, a year before 1601, 1000
    // ms.
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0},   {2024, 1, 0, 1, 24, 0, 0, 0},
        {1600, 1, 0, 1, 0, 0, 0, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& b : bad) EXPECT_FALSE(SystemTimeToFileTime(&b, &f)) << b.wYear << "-" << b.wMonth;
    const SYSTEMTIME leap{2024, 2, 0, 29, 23, 59, 59, 999};
    ASSERT_TRUE(SystemTimeToFileTime(&leap, &f));
    ASSERT_TRUE(FileTimeToSystemTime(&f, &r));
    EXPECT_EQ(r.wMonth, 2);
    EXPECT_EQ(r.wDay, 29);
    EXPECT_EQ(r.wMilliseconds, 999);
    // The top bit is set, so the value would be negative as a signed 64-bit count.
    const FILETIME huge = U64ToFileTime(0x8000000000000000ULL);
    EXPECT_FALSE(FileTimeToSystemTime(&huge, &r));
}
