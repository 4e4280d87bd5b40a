// Junction links, the pipe's same-user rule and the disk-busy sampler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/scratch.h"
#include "foundation/thread/disk_busy.h"
#include "foundation/thread/junction.h"
#include "foundation/thread/pipe_security.h"
#include "platform/ipc/pipe.h"
#include "platform/text/format.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;

namespace {

// Checks links on disk, the byte layout of a reparse record, the user check on a pipe's client,
// and a sampler thread that turns disk counters into a rate. The tests that touch files do so in a
// scratch folder of their own. The disk test runs the sampler on its own thread against a written
// counter file and a manual clock, so time passes for it only when the test moves the clock. The
// two threads share one record, which must outlive the sampler; the test therefore signals the
// stop event and waits for the thread before the fixture is torn down.
std::string LinkText(const std::string& p) {
    std::error_code ec;
    return fs::read_symlink(p, ec).string();
}

TEST(Junction, ResultsAndWhatTheyLeave) {
    ScratchFolder dir;
    dir.WriteFile("data/a.txt", "a");
    dir.WriteFile("other/b.txt", "b");
    dir.WriteFile("full/user.txt", "mine");
    dir.WriteFile("plain.txt", "p");
    fs::create_directories(dir.Native("empty"));

    // Made, with the parent folders; a trailing separator of the target is dropped.
    EXPECT_EQ(JUNCTION_OK, CreateJunction(dir.Wide("data") + u"/", dir.Wide("sync/new/link")));
    EXPECT_EQ(dir.Native("data"), LinkText(dir.Native("sync/new/link")));
    EXPECT_EQ("a", dir.ReadFile("sync/new/link/a.txt"));
    // Over an existing link only the link is replaced; the old target keeps its files.
    EXPECT_EQ(JUNCTION_OK, CreateJunction(dir.Wide("other"), dir.Wide("sync/new/link")));
    EXPECT_EQ(dir.Native("other"), LinkText(dir.Native("sync/new/link")));
    EXPECT_EQ("a", dir.ReadFile("data/a.txt"));
    // An empty folder is taken over; a folder with content or a file is refused untouched.
    EXPECT_EQ(JUNCTION_OK, CreateJunction(dir.Wide("data"), dir.Wide("empty")));
    EXPECT_EQ(dir.Native("data"), LinkText(dir.Native("empty")));
    EXPECT_EQ(JUNCTION_CANT_CREATE, CreateJunction(dir.Wide("data"), dir.Wide("full")));
    EXPECT_EQ("mine", dir.ReadFile("full/user.txt"));
    EXPECT_EQ(JUNCTION_CANT_CREATE, CreateJunction(dir.Wide("data"), dir.Wide("plain.txt")));
    EXPECT_EQ("p", dir.ReadFile("plain.txt"));
    // Names that can't be made full paths.
    EXPECT_EQ(JUNCTION_BAD_TARGET, CreateJunction(u"", dir.Wide("x")));
    // A lone surrogate has no valid UTF-8 form, so this target is refused just like the empty one.
    EXPECT_EQ(JUNCTION_BAD_TARGET, CreateJunction(WString(u"/a\xD800"), dir.Wide("x")));
    EXPECT_EQ(JUNCTION_BAD_LINK, CreateJunction(dir.Wide("data"), u""));
    // Both refused targets named this link, so neither call may have created it.
    EXPECT_FALSE(dir.Exists("x"));
    // A place where no link can be made, and nothing is left there.
    EXPECT_EQ(JUNCTION_CANT_SET, CreateJunction(dir.Wide("data"), u"/proc/vesk-junction-test"));
    // symlink_status doesn't follow links, so a leftover link would be seen even if its target
    // were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status("/proc/vesk-junction-test")));
    // A drive root keeps its separator.
    EXPECT_EQ(JUNCTION_OK, CreateJunction(u"/", dir.Wide("rootlink")));
    EXPECT_EQ("/", LinkText(dir.Native("rootlink")));
}

TEST(Junction, FullPathsAndTheReparseRecord) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    WString full;
    ASSERT_TRUE(GetFullPathText(u"a/./b/../c", full));
    // The dot drops out and "b/.." cancels itself, which leaves a/c below the current folder.
    EXPECT_EQ(Utf8ToWide(std::string(cwd) + "/a/c"), full);
    ASSERT_TRUE(GetFullPathText(u"/x/y/", full));
    // The full path keeps its trailing separator; it is JunctionLinkText that strips them, however
    // many there are, except for the root.
    EXPECT_EQ(u"/x/y/", full);
    EXPECT_EQ(u"/x/y", JunctionLinkText(u"/x/y//"));
    EXPECT_EQ(u"/", JunctionLinkText(u"/"));

    const WString name = u"\\??\\E:\\data";
    const std::vector<uint8_t> b = BuildJunctionReparseBuffer(name);
    const size_t nameBytes = name.size() * 2;
    // The name has 11 units, so 22 bytes, and the record 42: 8 of header, 8 for four 16-bit
    // offsets and lengths, the name, and two terminators of 2 bytes each.
    ASSERT_EQ(nameBytes + 20, b.size());
    auto u16 = [&](size_t at) { return b[at] | b[at + 1] << 8; };
    EXPECT_EQ(0xA0000003u, static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24));
    // The length leaves out the 8 header bytes: 22 + 12 = 34 = 42 - 8.
    EXPECT_EQ(nameBytes + 12, static_cast<size_t>(u16(4)));
    EXPECT_EQ(0, u16(6));
    EXPECT_EQ(0, u16(8));
    EXPECT_EQ(nameBytes, static_cast<size_t>(u16(10)));
    // The print name starts behind the first name and its terminator, at 22 + 2 = 24, counted from
    // byte 16.
    EXPECT_EQ(nameBytes + 2, static_cast<size_t>(u16(12)));
    EXPECT_EQ(0, u16(14));
    EXPECT_EQ(u'\\', u16(16));
    EXPECT_EQ(u'a', u16(16 + nameBytes - 2));
    EXPECT_EQ(0, u16(16 + nameBytes));      // terminator
    EXPECT_EQ(0, u16(16 + nameBytes + 2));  // empty print name
}

TEST(PipeSecurity, SameUserOnly) {
    LogonSessionSecurity* sec = nullptr;
    ASSERT_TRUE(BuildLogonSessionSecurity(&sec));
    EXPECT_EQ(geteuid(), sec->uid);
    EXPECT_EQ(FormatW(u"D:(A;OICI;GA;;;S-1-22-1-%u)", static_cast<unsigned>(geteuid())), sec->sddl);
    EXPECT_TRUE(sec->Allows(geteuid()));
    EXPECT_FALSE(sec->Allows(geteuid() + 1));
    // Preset to a value that the later comparison would catch if the call reported success without
    // writing the id.
    uid_t uid = 12345;
    EXPECT_FALSE(GetProcessUid(0, uid));
    ASSERT_TRUE(GetProcessUid(GetCurrentProcessId(), uid));
    EXPECT_EQ(geteuid(), uid);

    ScratchFolder dir;  // the pipe's socket goes to the user's runtime folder
    // The process id in the name keeps test runs at the same time off each other's pipe.
    const WString name =
        FormatW(u"\\\\.\\pipe\\vesk-found-sec-%u", static_cast<unsigned>(GetCurrentProcessId()));
    HANDLE server =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, sec);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    EXPECT_FALSE(IsPipeClientAllowed(*sec, server));  // nobody connected yet
    HANDLE client = nullptr;
    // The client connects from a second thread because ConnectNamedPipe holds this one until
    // somebody comes. The join also makes the handle written there safe to read here.
    std::thread t([&] { client = OpenNamedPipeW(name.c_str()); });
    ConnectNamedPipe(server);
    t.join();
    ASSERT_NE(INVALID_HANDLE_VALUE, client);
    EXPECT_TRUE(IsPipeClientAllowed(*sec, server));
    CloseHandle(client);
    CloseHandle(server);
    FreeLogonSessionSecurity(sec);
}

class DiskBusy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.Native("block/sda"));
        rec_.diskstats = dir_.Native("diskstats");
        rec_.blockDir = dir_.Native("block");
        // Manual reset and initially unset: once set, the stop request stays visible however often
        // the sampler looks.
        rec_.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Must be installed before the sampler starts, since its waits are meant to run on this
        // clock.
        SetClockForTesting(&clock_);
    }
    void TearDown() override {
        SetClockForTesting(nullptr);
        CloseHandle(rec_.stopEvent);
    }
    // Writes one line in the layout of /proc/diskstats, where the third and seventh numbers after
    // the disk name are the sectors read and written. Both are running totals, so a rate comes
    // from the difference between two calls.
    void Sectors(unsigned long long read, unsigned long long written) {
        dir_.WriteFile("diskstats", "   8       0 sda 10 0 " + std::to_string(read) + " 5 20 0 " +
                                        std::to_string(written) + " 7 0 9 11 0 0 0 0\n");
    }
    // Moves the clock a second at a time until the sampler has taken `count` samples;
    // returns the seconds that passed.
    int AdvanceUntilSamples(uint32_t count) {
        int seconds = 0;
        while (rec_.samples.load() < count && seconds < 50) {
            clock_.Advance(1000);
            ++seconds;
            // Gives the sampler up to 1.5 real seconds to react before the clock moves again;
            // without the pause the clock would run ahead and the returned seconds would be too
            // many.
            WaitUntil([&] { return rec_.samples.load() >= count; }, std::chrono::milliseconds(1500));
        }
        return seconds;
    }
    ScratchFolder dir_;
    ManualClock clock_{100000};
    DiskBusyRecord rec_;
};

TEST_F(DiskBusy, RateOfBytesPerSecondZeroWhenFirstDisabledOrMissing) {
    Sectors(1000, 1000);
    rec_.enabled = 1;
    HANDLE h = CreateThread([&] { return DiskBusyMonitor(&rec_); });
    ASSERT_GT(AdvanceUntilSamples(1), 0);
    EXPECT_EQ(0u, rec_.lastValue.load());  // a rate needs two samples
    Sectors(2000, 2048);                   // 2048 more sectors
    const int secs = AdvanceUntilSamples(2);
    ASSERT_GT(secs, 0);
    // 2048 sectors of 512 bytes are 1048576 bytes; spread over 4 seconds, for example, that is
    // 262144. The division drops the remainder.
    EXPECT_EQ(2048u * 512u / static_cast<unsigned>(secs), rec_.lastValue.load());

    rec_.enabled = 0;
    clock_.Advance(1000);
    EXPECT_TRUE(WaitUntil([&] { return rec_.lastValue.load() == 0; }));
    // A planted value shows that the sampler keeps writing zero while disabled, not just once on
    // the change. The clock moves inside the poll because the sampler needs time to pass for its
    // next turn.
    rec_.lastValue = 7;
    EXPECT_TRUE(WaitUntil([&] {
        clock_.Advance(1000);
        return rec_.lastValue.load() == 0;
    }));
    // Far above the earlier totals, so a rate measured against the counters from before the pause
    // would not be zero.
    Sectors(9000, 9000);
    rec_.enabled = 1;
    // A result above zero also proves that the count was still below 3, so turns taken while
    // disabled are not counted as samples.
    ASSERT_GT(AdvanceUntilSamples(3), 0);
    EXPECT_EQ(0u, rec_.lastValue.load());  // first sample after enabling again
    fs::remove(dir_.Native("diskstats"));
    // A missing counter file still counts as a sample, with the value zero.
    ASSERT_GT(AdvanceUntilSamples(4), 0);
    EXPECT_EQ(0u, rec_.lastValue.load());

    SetEvent(rec_.stopEvent);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, INFINITE));
    CloseHandle(h);
}

}  // namespace
