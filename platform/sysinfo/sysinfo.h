// System facts: OS version (configurable, default from the kernel), architecture, screen
// size (configurable until the window system supplies it), the disk-busy rate, the raw
// sources of the machine identifier, and version numbers embedded in our own binaries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/types.h"

// ---- OS version -------------------------------------------------------------------------

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
};
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// The version text "major.minor[.build]": the one set here, else $VESK_OS_VERSION, else the
// kernel's release from uname. An empty text returns to the default.
void SetOsVersionText(const std::string& text);
// Fills major, minor and build from that text.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// ---- Architecture -----------------------------------------------------------------------

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};
void GetNativeSystemInfo(SYSTEM_INFO* info);
// There is no 32-bit emulation layer: always false (with TRUE returned).
BOOL IsWow64Process(void* process, BOOL* wow64);

// ---- Screen size ------------------------------------------------------------------------

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

// The window system installs a provider; until then the configured size is used: the one
// set here, else $VESK_SCREEN_SIZE ("1920x1080" or "1920*1080"), else 1920 x 1080.
void SetScreenSize(int width, int height);
void SetScreenSizeProvider(std::function<bool(int& width, int& height)> provider);
int GetSystemMetrics(int index);

// ---- Disk-busy rate ---------------------------------------------------------------------

// Bytes per second read and written by whole disks between two samples: 0 on the first
// sample and whenever a sample fails. Whole disks are the entries of the block folder
// other than loop, ram, zram, dm- and md devices.
class DiskBusySampler {
public:
    DiskBusySampler(std::string diskstats = "/proc/diskstats", std::string blockDir = "/sys/block");
    // Takes a sample now (monotonic time).
    uint32_t Sample();
    // Takes a sample with the given time in milliseconds (for tests).
    uint32_t SampleAt(uint64_t nowMs);
    void Reset();

private:
    bool ReadTotal(uint64_t& sectors) const;
    std::string diskstats_, blockDir_;
    bool have_ = false;
    uint64_t lastSectors_ = 0, lastMs_ = 0;
};

// ---- Machine identifier sources ---------------------------------------------------------

// CPUID leaf 0 vendor (EBX, EDX, ECX) and leaf 1 EDX. False without CPUID.
bool GetCpuVendorAndFeatures(std::string& vendor, uint32_t& featureEdx);
// Serial number of the first whole disk (sorted by name): its device serial, the NVMe
// controller's serial, then udev's ID_SERIAL_SHORT; trailing blanks removed. `root`
// prefixes every path (for tests). Empty when none is found.
std::string GetFirstDiskSerial(const std::string& root = std::string());
// The smallest permanent MAC address of a physical interface as 12 upper-case hex digits
// (empty when there is none). Interfaces are physical when they have a device link.
std::string GetSmallestPermanentMac(const std::string& root = std::string());

// ---- Embedded versions ------------------------------------------------------------------

struct VeskFileVersionRecord {
    char magic[8];  // "VESKVER"
    uint32_t major, minor, build, revision;
};

// Embeds "a.b.c.d" into the binary that uses it (once per program or module).
#define VESK_FILE_VERSION(a, b, c, d)                                                 \
    extern "C" __attribute__((section(".vesk_version"), used, visibility("default"))) \
    const VeskFileVersionRecord vesk_file_version = {                                 \
        {'V', 'E', 'S', 'K', 'V', 'E', 'R', 0}, (a), (b), (c), (d)}

// "%d.%d.%d.%d" of the version embedded in an ELF file; empty for other files.
WString GetFileVersionText(const WString& path);
bool GetFileVersion(const WString& path, uint32_t v[4]);
