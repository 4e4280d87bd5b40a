// Attributes and times: the permission bits, the "user.vesk.*" extended attributes and the
// in-process fallback table for file systems (and symbolic links) without them.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/files/paths.h"

namespace files_internal {
namespace {

// Both attributes hold plain decimal text, written with std::to_string and read back by ParseU64.
constexpr const char* kAttrsName = "user.vesk.attrs";
constexpr const char* kCtimeName = "user.vesk.ctime";
constexpr int64_t kEpochTicks = 116444736000000000LL;  // 1970-01-01 in FILETIME ticks

// While set, XGet and XSet report Unsupported, so values go to and come from the fallback table
// and those already stored on disk are not seen.
std::atomic<bool> g_xattrDisabled{false};

// A file's values where attributes cannot be stored. hasCtime tells a kept creation time from an
// entry made only for its bits.
struct Fallback {
    DWORD bits = 0;
    bool hasCtime = false;
    uint64_t ctime = 0;
};
// Guards the table; hold it from the lookup to the last use of the entry, since ForgetInode may
// erase it.
std::mutex g_fallbackMutex;
// Set once anything enters the table: until then an attribute a file system lacks has no
// value kept for it here either.
std::atomic<bool> g_fallbackUsed{false};
// Keyed by device and inode, so hard links to a file share one entry and a rename keeps it. The
// map is never deleted, so code that runs during process exit can still use it.
std::map<std::pair<dev_t, ino_t>, Fallback>& FallbackTable() {
    static auto* table = new std::map<std::pair<dev_t, ino_t>, Fallback>();
    return *table;
}

// Unsupported sends the callers to the fallback table. Absent is a definite answer from the file
// system, and Error is neither: readers treat it as no value, writers report it.
enum class XResult { Ok, Absent, Unsupported, Error };

bool IsUnsupported(int err, const Target& t) {
    // Linux refuses user attributes on symbolic links with EPERM. On any other entry EPERM is a
    // real refusal and must not be hidden by the table.
    return err == ENOTSUP || err == EOPNOTSUPP || (err == EPERM && t.isLink);
}

// Reads an attribute of the entry `entry` of the open folder dirFd (not followed); -1 with
// ENOSYS where the kernel cannot (before Linux 6.13) or the build does not know the call, and
// with EPERM where a system call filter refuses calls it does not know.
ssize_t GetXattrAt(int dirFd, const char* entry, const char* name, char* buf, size_t size) {
#if defined(__x86_64__) || defined(__aarch64__)
    // Remembers ENOSYS, so the call is tried in vain only until the first thread has noted it.
    // Relaxed order is enough: a thread that misses the flag merely makes one more failing call.
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        constexpr long kGetXattrAt = 464;
        // The argument block the kernel expects, 16 bytes long; its size is passed along, so
        // fields must not be added or reordered.
        struct {
            uint64_t value;
            uint32_t size;
            uint32_t flags;
        } args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
        const long n = ::syscall(kGetXattrAt, dirFd, entry, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args);
        if (n >= 0 || errno != ENOSYS) return n;
        missing.store(true, std::memory_order_relaxed);
    }
#else
    (void)dirFd, (void)entry, (void)name, (void)buf, (void)size;
#endif
    errno = ENOSYS;
    return -1;
}

// Lists the attribute names of the entry `entry` of the open folder dirFd (not followed);
// -1 with ENOSYS where the kernel or the build cannot, as GetXattrAt.
ssize_t ListXattrAt(int dirFd, const char* entry, char* buf, size_t size) {
#if defined(__x86_64__) || defined(__aarch64__)
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        constexpr long kListXattrAt = 465;
        const long n = ::syscall(kListXattrAt, dirFd, entry, AT_SYMLINK_NOFOLLOW, buf, size);
        if (n >= 0 || errno != ENOSYS) return n;
        missing.store(true, std::memory_order_relaxed);
    }
#else
    (void)dirFd, (void)entry, (void)buf, (void)size;
#endif
    errno = ENOSYS;
    return -1;
}

// Whether the list of names (each ended by a zero byte) holds `name`.
bool ListHolds(const char* list, size_t size, const char* name) {
    const size_t len = std::strlen(name);
    for (size_t i = 0; i < size;) {
        const char* at = list + i;
        // Bounded by what is left of the list, so a last name without its zero byte is not read
        // past the end. Comparing lengths first keeps "user.vesk.attrs2" from matching
        // "user.vesk.attrs", which is 15 bytes and moves i on by 16.
        const size_t n = ::strnlen(at, size - i);
        if (n == len && std::memcmp(at, name, len) == 0) return true;
        i += n + 1;
    }
    return false;
}

XResult XGet(const Target& t, const char* name, std::string& out) {
    // A link without a descriptor goes straight to the table, with no system call.
    if (g_xattrDisabled.load() || (t.isLink && t.fd < 0)) return XResult::Unsupported;
    // Enough for our values, which have at most 20 digits. A longer one fails with ERANGE and ends
    // as Error.
    char buf[64];
    ssize_t n = -1;
    // Makes the test below choose the older calls when GetXattrAt is not tried at all.
    errno = ENOSYS;
    if (t.fd < 0 && t.dirFd >= 0 && t.name) n = GetXattrAt(t.dirFd, t.name, name, buf, sizeof buf);
    // Falls back only when the call itself is not available; an answer such as ENODATA stands. The
    // fallback uses t.path, so a target with dirFd and name needs its path as well.
    if (n < 0 && (errno == ENOSYS || errno == EPERM))
        n = t.fd >= 0 ? ::fgetxattr(t.fd, name, buf, sizeof buf) : ::lgetxattr(t.path, name, buf, sizeof buf);
    if (n >= 0) {
        out.assign(buf, static_cast<size_t>(n));
        return XResult::Ok;
    }
    if (errno == ENODATA) return XResult::Absent;
    if (IsUnsupported(errno, t)) return XResult::Unsupported;
    return XResult::Error;
}

int XSetOnce(const Target& t, const char* name, const std::string& value) {
    // An empty value means removal, and removing what is not there counts as success.
    if (value.empty()) {
        const int rc = t.fd >= 0 ? ::fremovexattr(t.fd, name) : ::lremovexattr(t.path, name);
        return rc != 0 && errno == ENODATA ? 0 : rc;
    }
    return t.fd >= 0 ? ::fsetxattr(t.fd, name, value.data(), value.size(), 0)
                     : ::lsetxattr(t.path, name, value.data(), value.size(), 0);
}

XResult XSet(const Target& t, const char* name, const std::string& value) {
    if (g_xattrDisabled.load() || (t.isLink && t.fd < 0)) return XResult::Unsupported;
    int rc = XSetOnce(t, name, value);
    if (rc != 0 && errno == EACCES && !t.isLink) {
        // User attributes need write permission, which a read-only file of ours lacks; on
        // Windows the attributes and times of a read-only file can still be changed.
        struct stat st {};
        const bool got = t.fd >= 0 ? ::fstat(t.fd, &st) == 0 : ::stat(t.path, &st) == 0;
        // Adding the write bit helps only where it is missing, and needs ownership. A refusal with
        // another cause is reported as it is.
        if (got && st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0) {
            // Example: a file of mode 0444 becomes 0644, the attribute is set, and the mode goes
            // back to 0444, whether or not the second try worked.
            const mode_t mode = st.st_mode & 07777;
            const bool opened =
                t.fd >= 0 ? ::fchmod(t.fd, mode | S_IWUSR) == 0 : ::chmod(t.path, mode | S_IWUSR) == 0;
            if (opened) {
                rc = XSetOnce(t, name, value);
                // Restoring the mode may overwrite errno, which the checks below and the callers'
                // FailErrno still need.
                const int err = errno;
                if (t.fd >= 0) {
                    ::fchmod(t.fd, mode);
                } else {
                    ::chmod(t.path, mode);
                }
                errno = err;
            } else {
                // Reports the refusal of the attribute, not the reason the mode could not be
                // changed.
                errno = EACCES;
            }
        } else {
            errno = EACCES;
        }
    }
    if (rc == 0) return XResult::Ok;
    if (IsUnsupported(errno, t)) return XResult::Unsupported;
    return XResult::Error;
}

bool ParseU64(const std::string& s, uint64_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be digits. "12x" returns false but has already put 12 into v, so
    // callers must look at the result before using the value.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

}  // namespace

bool ToNative(const char16_t* path, std::string& out) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD code = ERROR_SUCCESS;
    // The failure code is stored as the thread's last error here, so callers only return their own
    // failure value.
    if (!WidePathToNative(WStringView(path), out, &code)) {
        SetLastError(code);
        return false;
    }
    return true;
}

void FailErrno(int err, const std::string& path) {
    SetLastErrorFromErrno(err, path.c_str());
}

bool StatPath(const std::string& path, struct statx& st, bool follow) {
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_STATX_SYNC_AS_STAT;
    // The creation time is a request only; stx_mask tells whether the file system supplied it. On
    // failure errno is left for the caller.
    return ::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

bool StatAt(int dirFd, const char* name, struct statx& st) {
    return ::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                   &st) == 0;
}

bool StatFd(int fd, struct statx& st) {
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself.
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

// Sets the last error on either failure and leaves the native path in `native`, which callers need
// for TargetOf and later messages.
bool NativeStat(const char16_t* path, std::string& native, struct statx& st) {
    if (!ToNative(path, native)) return false;
    if (!StatPath(native, st)) {
        FailErrno(errno, native);
        return false;
    }
    return true;
}

Target TargetOf(const std::string& path, const struct statx& st) {
    Target t;
    // The target borrows the string's buffer: the path must outlive it and stay unchanged, so do
    // not pass a temporary.
    t.path = path.c_str();
    t.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    t.ino = st.stx_ino;
    t.isLink = S_ISLNK(st.stx_mode);
    return t;
}

Target TargetOf(int fd, const struct statx& st) {
    Target t;
    // The descriptor is borrowed too; nothing here closes it.
    t.fd = fd;
    t.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    t.ino = st.stx_ino;
    t.isLink = S_ISLNK(st.stx_mode);
    return t;
}

DWORD ReadStoredBits(const Target& t) {
    std::string v;
    switch (XGet(t, kAttrsName, v)) {
        case XResult::Ok: {
            uint64_t bits = 0;
            // Text that is not a number counts as no bits, and the mask drops bits this layer does
            // not store.
            return ParseU64(v, bits) ? static_cast<DWORD>(bits) & kStoredBits : 0;
        }
        case XResult::Unsupported: {
            std::lock_guard<std::mutex> lock(g_fallbackMutex);
            auto it = FallbackTable().find({t.dev, t.ino});
            return it == FallbackTable().end() ? 0 : it->second.bits;
        }
        default:
            return 0;
    }
}

bool WriteStoredBits(const Target& t, DWORD bits) {
    bits &= kStoredBits;
    // Zero bits remove the attribute instead of storing "0", so a file with nothing special
    // carries none.
    switch (XSet(t, kAttrsName, bits ? std::to_string(bits) : std::string())) {
        case XResult::Ok:
            return true;
        case XResult::Unsupported: {
            std::lock_guard<std::mutex> lock(g_fallbackMutex);
            FallbackTable()[{t.dev, t.ino}].bits = bits;
            // Set while the lock is held. From then on ReadStoredMetadata no longer takes its
            // short way, which would miss the table.
            g_fallbackUsed.store(true);
            return true;
        }
        default:
            return false;
    }
}

bool ReadStoredCtime(const Target& t, uint64_t& fileTime) {
    std::string v;
    switch (XGet(t, kCtimeName, v)) {
        case XResult::Ok:
            return ParseU64(v, fileTime);
        case XResult::Unsupported: {
            std::lock_guard<std::mutex> lock(g_fallbackMutex);
            auto it = FallbackTable().find({t.dev, t.ino});
            if (it == FallbackTable().end() || !it->second.hasCtime) return false;
            fileTime = it->second.ctime;
            return true;
        }
        default:
            return false;
    }
}

bool WriteStoredCtime(const Target& t, uint64_t fileTime) {
    switch (XSet(t, kCtimeName, std::to_string(fileTime))) {
        case XResult::Ok:
            return true;
        case XResult::Unsupported: {
            std::lock_guard<std::mutex> lock(g_fallbackMutex);
            auto& e = FallbackTable()[{t.dev, t.ino}];
            g_fallbackUsed.store(true);
            e.hasCtime = true;
            e.ctime = fileTime;
            return true;
        }
        default:
            return false;
    }
}

StoredMetadata ReadStoredMetadata(const Target& t) {
    StoredMetadata m;
    bool bits = true, ctime = true;
    // One listing can replace two reads, as files with neither name are then done. It is used only
    // while the table is empty and enabled attributes are the sole source of values.
    if (t.fd < 0 && t.dirFd >= 0 && t.name && !t.isLink && !g_xattrDisabled.load() &&
        !g_fallbackUsed.load()) {
        // Room for the names this layer writes beside a few of other programs; a longer
        // list is read name by name.
        char list[512];
        const ssize_t n = ListXattrAt(t.dirFd, t.name, list, sizeof list);
        if (n >= 0) {
            bits = ListHolds(list, static_cast<size_t>(n), kAttrsName);
            ctime = ListHolds(list, static_cast<size_t>(n), kCtimeName);
        } else if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            // No attributes on this file system, and the table holds nothing either.
            m.unsupported = true;
            return m;
        }
    }
    // Both flags are still true when the listing was not tried or failed otherwise, for example
    // with ERANGE for a long list; each value is then read by itself.
    if (bits) m.bits = ReadStoredBits(t);
    if (ctime) m.hasCtime = ReadStoredCtime(t, m.ctime);
    return m;
}

bool FallbackTableUsed() {
    return g_fallbackUsed.load();
}

void ForgetInode(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    // The system reuses inode numbers. Without this, a new file could inherit the bits and
    // creation time of a deleted one.
    FallbackTable().erase({dev, ino});
}

DWORD ComputeAttributes(const struct statx& st, DWORD stored, const std::string* linkPath) {
    // The read-only bit is left out here because its source depends on the kind of entry: stored
    // for folders and links, the owner's write permission for the rest. A file of mode 0444 stored
    // as hidden gives 0x3, while a folder of mode 0555 is not read-only.
    DWORD a = stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (S_ISDIR(st.stx_mode)) {
        a |= FILE_ATTRIBUTE_DIRECTORY | (stored & FILE_ATTRIBUTE_READONLY);
    } else if (S_ISLNK(st.stx_mode)) {
        a |= FILE_ATTRIBUTE_REPARSE_POINT | (stored & FILE_ATTRIBUTE_READONLY);
        // stat follows the link, so a link to a folder is also marked as a folder. A dangling
        // link, or a null linkPath, adds nothing.
        struct stat target {};
        if (linkPath && ::stat(linkPath->c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            a |= FILE_ATTRIBUTE_DIRECTORY;
    } else if ((st.stx_mode & S_IWUSR) == 0) {
        a |= FILE_ATTRIBUTE_READONLY;
    }
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it stands in for an empty set.
    return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

FILETIME ToFileTime(const struct statx_timestamp& ts) {
    // Counts 100 ns ticks from 1601 and drops the remainder: 1 s and 500 ns after 1970 is
    // 116444736010000005. Times before 1601 become 0.
    const int64_t ticks = kEpochTicks + static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
    const uint64_t v = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

FILETIME CreationTimeOf(const Target& t, const struct statx& st) {
    // A time set through this layer wins over the file system's birth time, which Linux offers no
    // call to change. Where neither is known, the last write time stands in.
    uint64_t stored = 0;
    if (ReadStoredCtime(t, stored))
        return FILETIME{static_cast<DWORD>(stored & 0xFFFFFFFFu), static_cast<DWORD>(stored >> 32)};
    if ((st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0))
        return ToFileTime(st.stx_btime);
    return ToFileTime(st.stx_mtime);
}

// The same order of choice for metadata already read, without another attribute read.
FILETIME CreationTimeOf(const StoredMetadata& m, const struct statx& st) {
    if (m.hasCtime)
        return FILETIME{static_cast<DWORD>(m.ctime & 0xFFFFFFFFu), static_cast<DWORD>(m.ctime >> 32)};
    if ((st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0))
        return ToFileTime(st.stx_btime);
    return ToFileTime(st.stx_mtime);
}

uint64_t SizeOf(const struct statx& st) {
    return S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
}

void CopyStoredMetadata(const Target& from, int toFd, const struct statx& toSt, bool withCtime) {
    const Target to = TargetOf(toFd, toSt);
    const DWORD bits = ReadStoredBits(from);
    // Copies on a best-effort basis: results are ignored, and zero bits are not written, so bits
    // already on the target stay.
    if (bits) WriteStoredBits(to, bits);
    uint64_t ct = 0;
    if (withCtime && ReadStoredCtime(from, ct)) WriteStoredCtime(to, ct);
}

namespace {

bool IsOmitted(const FILETIME* ft) {
    // Null, all zeros and all ones each mean "leave this time as it is".
    return ft == nullptr || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
           (ft->dwLowDateTime == 0xFFFFFFFFu && ft->dwHighDateTime == 0xFFFFFFFFu);
}

uint64_t Ticks(const FILETIME* ft) {
    return (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

struct timespec ToTimespec(const FILETIME* ft) {
    struct timespec ts {};
    if (IsOmitted(ft)) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    const int64_t rel = static_cast<int64_t>(Ticks(ft)) - kEpochTicks;
    int64_t sec = rel / 10000000LL;
    int64_t rem = rel % 10000000LL;
    // Division rounds toward zero, but tv_nsec may not be negative. Half a second before 1970,
    // -5000000 ticks, gives sec 0 and rem -5000000, which becomes sec -1 and 500000000 ns.
    if (rem < 0) {
        rem += 10000000LL;
        sec -= 1;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

}  // namespace

bool ApplyTimes(const Target& t, const FILETIME* creation, const FILETIME* lastAccess,
                const FILETIME* lastWrite) {
    // futimens and utimensat take the access time first, then the write time.
    const struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    if (times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) {
        const int rc =
            t.fd >= 0 ? ::futimens(t.fd, times) : ::utimensat(AT_FDCWD, t.path, times, AT_SYMLINK_NOFOLLOW);
        if (rc != 0) return false;
    }
    // Done last, so if it fails the other two times have already changed. On false, errno holds
    // the cause for the caller.
    if (!IsOmitted(creation) && !WriteStoredCtime(t, Ticks(creation))) return false;
    return true;
}

}  // namespace files_internal

using namespace files_internal;

void SetExtendedAttributesDisabledForTesting(bool disabled) {
    g_xattrDisabled.store(disabled);
}

DWORD GetFileAttributesW(const char16_t* path) {
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return INVALID_FILE_ATTRIBUTES;
    return ComputeAttributes(st, ReadStoredBits(TargetOf(p, st)), &p);
}

BOOL GetFileAttributesExW(const char16_t* path, GET_FILEEX_INFO_LEVELS level, void* info) {
    if (level != GetFileExInfoStandard || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return FALSE;
    const Target t = TargetOf(p, st);
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    d->dwFileAttributes = ComputeAttributes(st, ReadStoredBits(t), &p);
    d->ftCreationTime = CreationTimeOf(t, st);
    d->ftLastAccessTime = ToFileTime(st.stx_atime);
    d->ftLastWriteTime = ToFileTime(st.stx_mtime);
    const uint64_t size = SizeOf(st);
    // A size of 5368709120 bytes (5 GiB) is split into high 1 and low 1073741824.
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    return TRUE;
}

BOOL SetFileAttributesW(const char16_t* path, DWORD attributes) {
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return FALSE;
    const Target t = TargetOf(p, st);
    // The new set replaces the old one: a stored bit that is not passed is cleared.
    DWORD stored = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (S_ISREG(st.stx_mode)) {
        mode_t mode = st.stx_mode & 07777;
        // Read-only takes the write permission from everyone, but clearing it gives it back to the
        // owner alone: 0664 becomes 0444 and then 0644.
        const mode_t wanted =
            readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
        if (wanted != mode && ::chmod(p.c_str(), wanted) != 0) {
            FailErrno(errno, p);
            return FALSE;
        }
    } else if (readOnly) {
        stored |= FILE_ATTRIBUTE_READONLY;  // folders and links keep it beside the others
    }
    // The file may have just become read-only, so the attribute write can be refused; the retry in
    // XSet covers that case.
    if (!WriteStoredBits(t, stored)) {
        FailErrno(errno, p);
        return FALSE;
    }
    return TRUE;
}

BOOL SetFileTimesW(const char16_t* path, const FILETIME* creation, const FILETIME* lastAccess,
                   const FILETIME* lastWrite) {
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return FALSE;
    if (!ApplyTimes(TargetOf(p, st), creation, lastAccess, lastWrite)) {
        FailErrno(errno, p);
        return FALSE;
    }
    return TRUE;
}

BOOL PathFileExistsW(const char16_t* path) {
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return FALSE;
    return TRUE;
}

BOOL PathIsDirectoryW(const char16_t* path) {
    std::string p;
    if (!ToNative(path, p)) return FALSE;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder and a dangling link fails.
    if (::stat(p.c_str(), &st) != 0) {
        FailErrno(errno, p);
        return FALSE;
    }
    return S_ISDIR(st.st_mode) ? TRUE : FALSE;
}
