/*
 * Answers questions about the host: kernel or configured version, architecture, screen size, disk
 * throughput, hardware identifiers and the version record inside an ELF file. The version and
 * screen queries copy their settings out of globals under g_mutex, then let the configured value,
 * the environment and a built-in default compete in a fixed order. The disk sampler keeps its
 * baseline in the object itself, without a lock, so one sampler must not be shared between threads
 * unguarded. The disk and network lookups walk sorted directory listings, which makes their
 * results independent of the order the kernel returns entries in.
 */
#include "platform/sysinfo/sysinfo.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/text/text.h"

namespace {

// Guards the settings below. It is not recursive, so nothing that may call back into these
// functions can run while it is held.
std::mutex g_mutex;
std::string g_osVersion;
// A width of 0 means no size has been set, and GetSystemMetrics then looks at the environment.
int g_screenW = 0, g_screenH = 0;
std::function<bool(int&, int&)> g_screenProvider;

// True means only that the file opened; the text may still be empty, so callers check the content.
// The limit is a stopping point, not an exact cap: it is tested after each append, so the text can
// exceed it by up to 4095 bytes.
bool ReadText(const std::string& path, std::string& out, size_t limit = 65536) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() >= limit) break;
    }
    close(fd);
    return true;
}

// NUL bytes count as blanks here too, so padding after an identifier does not become part of it.
std::string TrimRight(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t' || s.back() == 0))
        s.pop_back();
    return s;
}

// A folder that can't be opened gives an empty list. Names starting with a dot are skipped, which
// drops "." and "..".
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    // ReadTotal's binary search needs this order, and it also decides which disk
    // GetFirstDiskSerial tries first.
    std::sort(out.begin(), out.end());
    return out;
}

bool IsWholeDiskName(const std::string& name) {
    for (const char* skip : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"})
        if (name.rfind(skip, 0) == 0) return false;
    return true;
}

// Reads up to three dot-separated numbers and stops at the first other character:
// "5.15.0-91-generic" gives 5, 15, 0 and "10" gives 10, 0, 0. It fails only when the text does not
// start with a digit, which lets the caller try its next source.
bool ParseVersion(const std::string& text, DWORD v[3]) {
    v[0] = v[1] = v[2] = 0;
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9') return i >= 1;
        unsigned long n = strtoul(p, const_cast<char**>(&p), 10);
        // Clamps instead of truncating: 5000000000 becomes 4294967295 where unsigned long has 64
        // bits.
        v[i] = static_cast<DWORD>(n > 0xFFFFFFFFul ? 0xFFFFFFFFul : n);
        if (*p != '.') return true;
        ++p;
    }
    return true;
}

// Leaves w and h untouched on failure, so the caller's defaults survive. Since %c does not skip
// blanks, "1920 x 1080" is refused, while text after the second number is ignored.
bool ParseSize(const char* s, int& w, int& h) {
    int a = 0, b = 0;
    char sep = 0;
    if (!s || sscanf(s, "%d%c%d", &a, &sep, &b) != 3 || (sep != 'x' && sep != '*' && sep != 'X'))
        return false;
    if (a <= 0 || b <= 0) return false;
    w = a;
    h = b;
    return true;
}

}  // namespace

// ---- OS version ---------------------------------------------------------------------------

void SetOsVersionText(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_osVersion = text;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!info) return FALSE;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        text = g_osVersion;
    }
    DWORD v[3];
    const char* env = getenv("VESK_OS_VERSION");
    // Each source is tried only if the one before it is absent or does not parse, so a malformed
    // configured text falls through to the environment and then to the kernel release. If all fail
    // the version is 0.0.0 and the call still returns TRUE.
    if (text.empty() || !ParseVersion(text, v)) {
        if (!env || !ParseVersion(env, v)) {
            utsname u;
            if (uname(&u) != 0 || !ParseVersion(u.release, v)) v[0] = v[1] = v[2] = 0;
        }
    }
    info->dwMajorVersion = v[0];
    info->dwMinorVersion = v[1];
    info->dwBuildNumber = v[2];
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

// ---- Architecture -------------------------------------------------------------------------

void GetNativeSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    info->wReserved = 0;
    // sysconf returns -1 when it can't tell; the checks below then substitute 4096 bytes and one
    // processor, so callers never see zero for either.
    long page = sysconf(_SC_PAGESIZE), cpus = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
}

BOOL IsWow64Process(void*, BOOL* wow64) {
    if (!wow64) return FALSE;
    *wow64 = FALSE;
    return TRUE;
}

// ---- Screen size --------------------------------------------------------------------------

void SetScreenSize(int width, int height) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Zero or negative values are stored as 0, so SetScreenSize(0, 0) drops the configured size
    // again.
    g_screenW = width > 0 ? width : 0;
    g_screenH = height > 0 ? height : 0;
}

void SetScreenSizeProvider(std::function<bool(int&, int&)> provider) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_screenProvider = std::move(provider);
}

// The provider's answer wins if it succeeds with two positive numbers; otherwise the configured
// size, then the environment, then 1920 x 1080. Other indexes give 0.
int GetSystemMetrics(int index) {
    if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
    int w = 1920, h = 1080;
    std::function<bool(int&, int&)> provider;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied so that it can be called after the lock is released. A provider that itself calls
        // SetScreenSize would otherwise deadlock, and a replacement installed meanwhile can't
        // destroy the one being run.
        provider = g_screenProvider;
        if (g_screenW > 0) {
            w = g_screenW;
            h = g_screenH;
        } else {
            ParseSize(getenv("VESK_SCREEN_SIZE"), w, h);
        }
    }
    int pw = 0, ph = 0;
    if (provider && provider(pw, ph) && pw > 0 && ph > 0) {
        w = pw;
        h = ph;
    }
    return index == SM_CXSCREEN ? w : h;
}

// ---- Disk-busy rate -----------------------------------------------------------------------

DiskBusySampler::DiskBusySampler(std::string diskstats, std::string blockDir)
    : diskstats_(std::move(diskstats)), blockDir_(std::move(blockDir)) {}

// Adds up the sectors moved by the whole disks. False when there are no disks, the statistics
// can't be opened or no line matches, so that a missing source is not taken for a total of zero.
bool DiskBusySampler::ReadTotal(uint64_t& sectors) const {
    std::vector<std::string> disks;
    for (const auto& n : ListDir(blockDir_))
        if (IsWholeDiskName(n)) disks.push_back(n);
    std::string text;
    if (disks.empty() || !ReadText(diskstats_, text, 1 << 20)) return false;
    sectors = 0;
    bool any = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned major = 0, minor = 0;
        char name[64] = {};
        unsigned long long f[7] = {};
        // Ten fields must parse: two device numbers, the name and seven counters. For "8 0 sda 100
        // 5 2000 30 50 3 800 20", f[2] is 2000 and f[6] is 800, adding 2800 sectors.
        if (sscanf(line.c_str(), "%u %u %63s %llu %llu %llu %llu %llu %llu %llu", &major, &minor, name, &f[0],
                   &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]) != 10)
            continue;
        // Partitions have lines of their own but are not entries of the block folder, so skipping
        // them here avoids counting their traffic twice.
        if (!std::binary_search(disks.begin(), disks.end(), std::string(name))) continue;
        sectors += f[2] + f[6];  // sectors read + sectors written
        any = true;
    }
    return any;
}

uint32_t DiskBusySampler::Sample() {
    timespec ts;
    // The monotonic clock keeps changes to the wall clock from distorting the interval.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return SampleAt(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

uint32_t DiskBusySampler::SampleAt(uint64_t nowMs) {
    uint64_t sectors = 0;
    if (!ReadTotal(sectors)) {
        // Drops the baseline, so the next good sample only starts a new one instead of averaging
        // across the gap.
        have_ = false;
        return 0;
    }
    bool first = !have_;
    uint64_t prevSectors = lastSectors_, prevMs = lastMs_;
    if (!first && nowMs == prevMs) return 0;  // no time has passed: keep the older sample
    have_ = true;
    lastSectors_ = sectors;
    lastMs_ = nowMs;
    // Reached after the new baseline is stored. A clock or counter that went backwards, for
    // instance because a disk was removed, costs one reading of 0 and the next sample is measured
    // normally.
    if (first || nowMs < prevMs || sectors < prevSectors) return 0;
    // Bytes per second, saturated rather than wrapped so a very busy disk never reads idle.
    unsigned __int128 rate =
        static_cast<unsigned __int128>(sectors - prevSectors) * 512u * 1000u / (nowMs - prevMs);
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

void DiskBusySampler::Reset() {
    // The old numbers may stay, as SampleAt uses them only while have_ is set.
    have_ = false;
}

// ---- Machine identifier sources -----------------------------------------------------------

bool GetCpuVendorAndFeatures(std::string& vendor, uint32_t& featureEdx) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    char v[13];
    // The 12 vendor characters are spread over three registers in the order EBX, EDX, ECX; the
    // thirteenth byte ends the string.
    memcpy(v, &b, 4);
    memcpy(v + 4, &d, 4);
    memcpy(v + 8, &c, 4);
    v[12] = 0;
    vendor = v;
    // The vendor is already written if this fails, so callers must go by the return value.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    featureEdx = d;
    return true;
#else
    (void)vendor;
    (void)featureEdx;
    return false;
#endif
}

// Tries every source for one disk before going on to the next, so a disk early in the order with
// only a udev entry wins over a later one with a device serial. Results are cut to 99 characters.
std::string GetFirstDiskSerial(const std::string& root) {
    std::string block = root + "/sys/block";
    for (const auto& disk : ListDir(block)) {
        if (!IsWholeDiskName(disk)) continue;
        std::string serial;
        if (ReadText(block + "/" + disk + "/device/serial", serial, 4096)) {
            serial = TrimRight(serial);
            if (!serial.empty()) return serial.substr(0, 99);
        }
        if (disk.rfind("nvme", 0) == 0) {
            // nvme<ctrl>n<ns>: the controller holds the serial.
            size_t n = disk.find('n', 4);
            std::string ctrl = disk.substr(0, n);
            if (ReadText(root + "/sys/class/nvme/" + ctrl + "/serial", serial, 4096)) {
                serial = TrimRight(serial);
                if (!serial.empty()) return serial.substr(0, 99);
            }
        }
        std::string dev;
        if (ReadText(block + "/" + disk + "/dev", dev, 64)) {
            std::string data;
            // The dev file holds "major:minor" and a newline, so "8:0" leads to the udev record
            // "b8:0".
            if (ReadText(root + "/run/udev/data/b" + TrimRight(dev), data)) {
                const std::string key = "E:ID_SERIAL_SHORT=";
                size_t p = data.find(key);
                // The key must start a line, so that a longer property name ending in the same
                // text does not match.
                if (p != std::string::npos && (p == 0 || data[p - 1] == '\n')) {
                    size_t e = data.find('\n', p);
                    serial = TrimRight(
                        data.substr(p + key.size(), e == std::string::npos ? e : e - p - key.size()));
                    if (!serial.empty()) return serial.substr(0, 99);
                }
            }
        }
    }
    return std::string();
}

namespace {

// Parses "aa:bb:cc:dd:ee:ff" into 12 upper-case hex digits; false for all zeros or bad text.
bool MacText(const std::string& s, std::string& out) {
    unsigned b[6];
    if (sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    char buf[13];
    snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    out = buf;
    return out != "000000000000";
}

bool PermanentMac(const std::string& ifname, std::string& out) {
    // The name must leave room for a terminator, which the zeroed ifreq supplies after the copy.
    if (ifname.size() >= IFNAMSIZ) return false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    // The request header followed by room for the address.
    alignas(ethtool_perm_addr) unsigned char raw[sizeof(ethtool_perm_addr) + 32];
    memset(raw, 0, sizeof raw);
    auto* req = reinterpret_cast<ethtool_perm_addr*>(raw);
    req->cmd = ETHTOOL_GPERMADDR;
    // On input this is the room after the header; the driver overwrites it with the real address
    // length, which is why the check after the ioctl compares it with 6.
    req->size = 32;
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    ifr.ifr_data = reinterpret_cast<char*>(raw);
    bool ok = ioctl(s, SIOCETHTOOL, &ifr) == 0 && req->size == 6;
    const unsigned char* a = raw + sizeof(ethtool_perm_addr);
    close(s);
    if (!ok) return false;
    char buf[13];
    snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    out = buf;
    // An all-zero address means the driver has none to report, so the caller falls back to the
    // address file.
    return out != "000000000000";
}

}  // namespace

std::string GetSmallestPermanentMac(const std::string& root) {
    std::string net = root + "/sys/class/net", best;
    for (const auto& ifname : ListDir(net)) {
        struct stat st;
        if (stat((net + "/" + ifname + "/device").c_str(), &st) != 0) continue;  // virtual interface
        std::string mac, text;
        // The ioctl asks the running kernel, which knows nothing of a folder tree under root, so
        // it is used only without a prefix. Otherwise, or when it fails, the interface's address
        // file is read.
        bool ok = root.empty() && PermanentMac(ifname, mac);
        if (!ok && ReadText(net + "/" + ifname + "/address", text, 256)) ok = MacText(TrimRight(text), mac);
        // All candidates are 12 upper-case hex digits, so comparing text gives the numeric order.
        if (ok && (best.empty() || mac < best)) best = mac;
    }
    return best;
}

// ---- Embedded versions --------------------------------------------------------------------

bool GetFileVersion(const WString& path, uint32_t v[4]) {
    int fd = open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    struct stat st;
    Elf64_Ehdr eh;
    // Every header field is checked against the file size before use. The table offset is tested
    // first, so that subtracting it from the size below can't wrap.
    if (fstat(fd, &st) == 0 && pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
        memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
        eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum > 0 && eh.e_shstrndx < eh.e_shnum &&
        eh.e_shoff < static_cast<uint64_t>(st.st_size) &&
        static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) <=
            static_cast<uint64_t>(st.st_size) - eh.e_shoff) {
        std::vector<Elf64_Shdr> sh(eh.e_shnum);
        size_t bytes = sh.size() * sizeof(Elf64_Shdr);
        if (pread(fd, sh.data(), bytes, static_cast<off_t>(eh.e_shoff)) == static_cast<ssize_t>(bytes)) {
            const Elf64_Shdr& strs = sh[eh.e_shstrndx];
            if (strs.sh_size > 0 && strs.sh_size <= (1u << 20) &&
                strs.sh_offset <= static_cast<uint64_t>(st.st_size) &&
                strs.sh_size <= static_cast<uint64_t>(st.st_size) - strs.sh_offset) {
                std::string names(strs.sh_size, '\0');
                if (pread(fd, names.data(), names.size(), static_cast<off_t>(strs.sh_offset)) ==
                    static_cast<ssize_t>(names.size())) {
                    // Forces a terminator, so that strcmp stays inside the buffer for any sh_name
                    // that passed the range check.
                    names.back() = 0;
                    for (const auto& s : sh) {
                        if (s.sh_name >= names.size() ||
                            strcmp(names.c_str() + s.sh_name, ".vesk_version") != 0)
                            continue;
                        VeskFileVersionRecord rec;
                        // The section's offset needs no check of its own: pread past the end
                        // returns fewer bytes than a record and the match fails.
                        if (s.sh_type == SHT_PROGBITS && s.sh_size >= sizeof rec &&
                            pread(fd, &rec, sizeof rec, static_cast<off_t>(s.sh_offset)) ==
                                static_cast<ssize_t>(sizeof rec) &&
                            memcmp(rec.magic, "VESKVER", 8) == 0) {
                            v[0] = rec.major;
                            v[1] = rec.minor;
                            v[2] = rec.build;
                            v[3] = rec.revision;
                            found = true;
                        }
                        // Only the first section of that name counts, even if its record is
                        // refused.
                        break;
                    }
                }
            }
        }
    }
    close(fd);
    return found;
}

WString GetFileVersionText(const WString& path) {
    uint32_t v[4];
    if (!GetFileVersion(path, v)) return WString();
    // Four numbers of up to ten digits, three dots and the terminator need 44 bytes.
    char buf[64];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return AsciiToWide(buf);
}
