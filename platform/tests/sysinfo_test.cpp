/*
 * Checks that each system fact comes from the right source, and that missing or unusable sources
 * give an empty or zero result. The disk and network tests build a small copy of the system's
 * folders under a scratch root and hand the paths to the calls, so their expected values do not
 * depend on the machine. The operating system version and screen tests work through process-wide
 * settings and environment variables instead, so they clear the variable first and undo their
 * changes at the end. The file version is read back from the running test binary itself.
 */
#include "platform/sysinfo/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/text/text.h"

VESK_FILE_VERSION(1, 2, 3, 4);

namespace fs = std::filesystem;

namespace {

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/vesk-sys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }
    void Write(const std::string& rel, const std::string& text) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream truncates an old file and closes at the end of the statement, so
        // the text is on disk before the code under test opens it.
        std::ofstream(p) << text;
    }
    fs::path root_;
};

TEST(SysInfo, OsVersionIsConfigurableWithTheKernelAsDefault) {
    OSVERSIONINFOW v{};
    unsetenv("VESK_OS_VERSION");
    SetOsVersionText("");
    ASSERT_TRUE(GetVersionExW(&v));
    utsname u;
    uname(&u);
    // The kernel text is cut before its second dot, so a release of 5.15.0-91 gives 5.15 to
    // compare. With one dot only, the search returns npos and the whole text is kept.
    EXPECT_EQ(std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion),
              std::string(u.release).substr(
                  0, std::string(u.release).find('.', std::string(u.release).find('.') + 1)));
    setenv("VESK_OS_VERSION", "10.0.19045", 1);
    GetVersionExW(&v);
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwBuildNumber, 19045u);
    // The variable still says 10.0.19045 here, so reading 6.1 shows that the text set in code
    // wins. Its absent third part gives build 0.
    SetOsVersionText("6.1");
    GetVersionExW(&v);
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    EXPECT_EQ(v.dwBuildNumber, 0u);
    SetOsVersionText("");
    unsetenv("VESK_OS_VERSION");

    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
#if defined(__x86_64__)
    EXPECT_EQ(si.wProcessorArchitecture, 9);
#endif
    EXPECT_GE(si.dwNumberOfProcessors, 1u);
    BOOL wow = TRUE;
    EXPECT_TRUE(IsWow64Process(nullptr, &wow));
    EXPECT_FALSE(wow);
}

TEST(SysInfo, ScreenSizeFromProviderSettingOrEnvironment) {
    unsetenv("VESK_SCREEN_SIZE");
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    setenv("VESK_SCREEN_SIZE", "1366*768", 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1366);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    SetScreenSize(800, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    // The provider outranks both the 800 by 600 setting and the variable, which are still in place
    // when it is asked.
    SetScreenSizeProvider([](int& w, int& h) {
        w = 2560;
        h = 1440;
        return true;
    });
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2560);
    SetScreenSizeProvider(nullptr);
    SetScreenSize(0, 0);
    unsetenv("VESK_SCREEN_SIZE");
}

TEST_F(Scratch, DiskBusyCountsWholeDisksBetweenTwoSamples) {
    // sda1 gets no folder here although it has a line in the statistics. Counting a partition
    // would add its disk's traffic a second time.
    for (const char* d : {"sda", "nvme0n1", "loop0", "dm-0", "zram0"})
        fs::create_directories(root_ / "block" / d);
    auto stats = [&](int sda, int nvme, int other) {
        std::string s;
        auto line = [&](const char* name, int read, int written) {
            s += "   8  0 " + std::string(name) + " 10 0 " + std::to_string(read) + " 5 20 0 " +
                 std::to_string(written) + " 7 0 9 11 0 0 0 0\n";
        };
        line("sda", sda, sda);
        line("sda1", other, other);
        line("nvme0n1", nvme, 0);
        line("loop0", other, other);
        line("dm-0", other, 0);
        line("zram0", 0, other);
        Write("diskstats", s);
    };
    DiskBusySampler s((root_ / "diskstats").string(), (root_ / "block").string());
    stats(1000, 500, 0);
    EXPECT_EQ(s.SampleAt(10000), 0u);  // first sample
    stats(1100, 550, 99999);
    // sda moved 100 sectors each way and nvme0n1 read 50, so 250 sectors of 512 bytes in 2 seconds
    // give 64000 bytes per second. The jump to 99999 on the partition and the virtual devices must
    // not show.
    EXPECT_EQ(s.SampleAt(12000), (200u + 50u) * 512u / 2u);
    stats(1000, 550, 0);  // counters went back (reset): no rate
    EXPECT_EQ(s.SampleAt(13000), 0u);
    // The sample with the lower counters became the new base: 10 sectors read and 10 written since
    // then, over one second.
    stats(1010, 550, 0);
    EXPECT_EQ(s.SampleAt(14000), 20u * 512u);
    fs::remove(root_ / "diskstats");
    EXPECT_EQ(s.SampleAt(15000), 0u);  // failure
    stats(2000, 550, 0);
    EXPECT_EQ(s.SampleAt(16000), 0u);  // first sample again after a failure
    stats(2000 + 100000000, 550, 0);
    // 200 million sectors within one millisecond are far more bytes per second than 32 bits can
    // hold.
    EXPECT_EQ(s.SampleAt(16001), 0xFFFFFFFFu);  // saturates, never wraps

    DiskBusySampler real;
    // Reads the machine's own statistics, whose values are unknown, so the test only asks that the
    // call returns.
    real.Sample();
    SUCCEED();
}

TEST_F(Scratch, DiskSerialSources) {
    // Device serial with trailing blanks; nvme0n1 sorts first but answers only through udev.
    Write("sys/block/sda/device/serial", "  WD-WCC123  \n");
    // There is no serial file for this disk. The device number 259:0 leads to the udev record
    // b259:0, which is written further down; until then the search moves on to sda.
    Write("sys/block/nvme0n1/dev", "259:0\n");
    fs::create_directories(root_ / "sys/block/loop0");
    // loop0 sorts before both real disks and has a serial, so it would be returned if virtual
    // devices were not skipped.
    Write("sys/block/loop0/device/serial", "LOOPSERIAL");
    EXPECT_EQ(GetFirstDiskSerial(root_.string()), "  WD-WCC123");
    Write("run/udev/data/b259:0",
          "S:disk/by-id/x\nE:ID_SERIAL=Samsung_X\nE:ID_SERIAL_SHORT=S4EWNX0R  \nG:systemd\n");
    EXPECT_EQ(GetFirstDiskSerial(root_.string()), "S4EWNX0R");
    // The controller's own serial is preferred to the udev record, which still exists at this
    // point.
    Write("sys/class/nvme/nvme0/serial", "NVME-CTRL-7\n");
    EXPECT_EQ(GetFirstDiskSerial(root_.string()), "NVME-CTRL-7");
    EXPECT_EQ(GetFirstDiskSerial((root_ / "none").string()), "");
}

TEST_F(Scratch, SmallestMacOfPhysicalInterfaces) {
    auto iface = [&](const std::string& name, const std::string& mac, bool physical) {
        Write("sys/class/net/" + name + "/address", mac + "\n");
        if (physical) fs::create_directories(root_ / "sys/class/net" / name / "device");
    };
    iface("eth0", "52:54:00:12:34:56", true);
    iface("wlan0", "a4:5e:60:00:00:01", true);
    iface("lo", "00:00:00:00:00:00", false);
    // 02:42 would be the smallest address of all, but without a device folder the interface does
    // not count as physical.
    iface("docker0", "02:42:00:00:00:01", false);
    // This one has a device folder, so only its all-zero address can rule it out.
    iface("eth9", "00:00:00:00:00:00", true);
    EXPECT_EQ(GetSmallestPermanentMac(root_.string()), "525400123456");
    iface("eth1", "1c:1b:0d:aa:bb:cc", true);
    EXPECT_EQ(GetSmallestPermanentMac(root_.string()), "1C1B0DAABBCC");
    EXPECT_EQ(GetSmallestPermanentMac((root_ / "none").string()), "");

    std::string vendor;
    uint32_t edx = 0;
#if defined(__x86_64__)
    ASSERT_TRUE(GetCpuVendorAndFeatures(vendor, edx));
    EXPECT_EQ(vendor.size(), 12u);
    EXPECT_NE(edx, 0u);
#endif
}

TEST_F(Scratch, VersionEmbeddedInOurBinaries) {
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(GetFileVersionText(Utf8ToWide(self.string())), u"1.2.3.4");
    EXPECT_EQ(GetFileVersionText(u"/nonexistent"), u"");
    Write("text.exe", "MZ not really");
    EXPECT_EQ(GetFileVersionText(Utf8ToWide((root_ / "text.exe").string())), u"");
    // A cut copy of ourselves has no readable section table.
    {
        // The first 8192 bytes keep the file header intact, so the reader gets as far as looking
        // for a table that now lies past the end.
        std::ifstream in(self, std::ios::binary);
        std::string head(8192, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(root_ / "cut.exe", std::ios::binary) << head;
    }
    EXPECT_EQ(GetFileVersionText(Utf8ToWide((root_ / "cut.exe").string())), u"");
}

}  // namespace
