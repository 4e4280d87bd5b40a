/*
 * Checks how addresses registered for a server command turn into the addrtype suffix of a request,
 * and how recent failures push addresses back in a list. The fixture puts a hand-driven clock in
 * place before each test, so the failure windows pass without waiting. Entries go in through
 * AddAddress and AddBackupList; the same entries decide the suffix, whether an address is known
 * and, through that, which failure window applies to it.
 */
#include "protocol/servers/server_addr_registry.h"

#include <gtest/gtest.h>

#include "platform/time/time.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { SetClockForTesting(&clock_); }
    // The global clock points into the fixture, so it is taken out before clock_ is destroyed.
    void TearDown() override { SetClockForTesting(nullptr); }
    ManualClock clock_{1000000};
    ServerAddrRegistry registry_;
};

TEST_F(RegistryTest, SuffixComesFromTheCommandsOwnTable) {
    registry_.AddAddress(u"1.1.1.1", u"p", 30);
    registry_.AddAddress(u"2.2.2.2", u"d", 30);
    registry_.AddAddress(u"", u"p", 30);
    registry_.AddAddress(u"3.3.3.3", u"P", 40);
    registry_.AddBackupList(u"a,b,,c", 40);
    // Command 1 shares its table with 32, and 5 with 73: g and h are found under the other number
    // below. Commands 30 and 40 do not see each other's entries.
    registry_.AddBackupList(u"g", 1);
    registry_.AddAddress(u"h", u"p", 5);

    const struct {
        const char16_t* address;
        int32_t command;
        const char* suffix;
    } cases[] = {
        {u"1.1.1.1", 30, "&addrtype=p"},
        {u"1.1.1.1", 32, ""},
        {u"1.1.1.1", 40, ""},
        {u"2.2.2.2", 30, ""},
        {u"3.3.3.3", 40, ""},
        {u"a", 40, "&addrtype=b"},
        {u"b", 40, "&addrtype=b"},
        {u"c", 40, "&addrtype=b"},
        {u"", 40, ""},
        {u"b", 30, ""},
        {u"g", 32, "&addrtype=b"},
        {u"g", 1, "&addrtype=b"},
        {u"h", 73, "&addrtype=p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry_.AddrTypeSuffix(c.address, c.command), c.suffix) << c.command;

    EXPECT_TRUE(registry_.IsKnownAddress(u"1.1.1.1"));
    EXPECT_TRUE(registry_.IsKnownAddress(u"a"));
    EXPECT_TRUE(registry_.IsKnownAddress(u"g"));
    // An address of kind d, or of kind P in upper case, does not become known.
    EXPECT_FALSE(registry_.IsKnownAddress(u"2.2.2.2"));
    EXPECT_FALSE(registry_.IsKnownAddress(u"3.3.3.3"));
}

TEST_F(RegistryTest, PAddressAfterBackupListWins) {
    registry_.AddBackupList(u"x,y", 30);
    registry_.AddAddress(u"x", u"p", 30);
    EXPECT_EQ(registry_.AddrTypeSuffix(u"x", 30), "&addrtype=p");
    EXPECT_EQ(registry_.AddrTypeSuffix(u"y", 30), "&addrtype=b");
}

TEST_F(RegistryTest, RecentFailuresGoLastWithinTheirWindow) {
    std::vector<WString> list = {u"u1", u"k1", u"u2", u"k2"};
    registry_.ReorderByFailures(list);  // no failures: untouched
    EXPECT_EQ(list, (std::vector<WString>{u"u1", u"k1", u"u2", u"k2"}));

    registry_.AddBackupList(u"k1,k2", 1);
    registry_.RecordFailure(u"u1");
    registry_.RecordFailure(u"k1");
    const struct {
        uint64_t advance;  // since the failures
        std::vector<WString> expected;
    } steps[] = {
        {0, {u"u2", u"k2", u"u1", u"k1"}},
        {299999, {u"u2", u"k2", u"u1", u"k1"}},
        {300000, {u"u1", u"u2", u"k2", u"k1"}},  // short window over for the unknown address
        {1799999, {u"u1", u"u2", u"k2", u"k1"}},
        {1800000, {u"u1", u"k1", u"u2", u"k2"}},  // long window over for the known one
    };
    uint64_t at = 0;
    for (const auto& step : steps) {
        // advance counts from the failures, so the clock moves by the difference; the steps must
        // ascend or the unsigned subtraction wraps.
        clock_.Advance(step.advance - at);
        at = step.advance;
        std::vector<WString> l = {u"u1", u"k1", u"u2", u"k2"};
        registry_.ReorderByFailures(l);
        EXPECT_EQ(l, step.expected) << step.advance;
    }
}

TEST_F(RegistryTest, WindowsAreSettableAndSurviveTheTickWrap) {
    registry_.SetWindows(1000, 5000);
    EXPECT_EQ(registry_.ShortWindow(), 1000u);
    EXPECT_EQ(registry_.LongWindow(), 5000u);
    // 600 ms after 0xFFFFFF00 the low 32 bits read 344. The unsigned difference is still 600,
    // below the short window of 1000, so s stays last; 400 ms more make it 1000, where the window
    // ends.
    clock_.SetMonotonicMs(0xFFFFFF00ull);  // 256 ms before the 32-bit tick wraps
    registry_.RecordFailure(u"s");
    clock_.Advance(600);  // the tick has wrapped to a small value
    std::vector<WString> list = {u"s", u"t"};
    registry_.ReorderByFailures(list);
    EXPECT_EQ(list, (std::vector<WString>{u"t", u"s"}));
    clock_.Advance(400);
    list = {u"s", u"t"};
    registry_.ReorderByFailures(list);
    EXPECT_EQ(list, (std::vector<WString>{u"s", u"t"}));
}

}  // namespace
