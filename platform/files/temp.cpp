/*
 * Finds or makes a temporary folder that only the current user can enter, and hands out .tmp names
 * in it or in a folder the caller gives. The folder is chosen afresh on each request under one
 * mutex: first below XDG_RUNTIME_DIR, then under a fixed per-user name below TMPDIR or /tmp, and
 * last as a mkdtemp folder remembered for the life of the process. File names carry a random
 * number in hex, and exclusive creation decides whether a name was free. Failures leave their code
 * in the last error.
 */
#include "platform/files/temp.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

std::mutex& TempMutex() {
    static std::mutex m;
    return m;
}

// Folders made by mkdtemp after the usual name was taken, by parent.
std::string& FallbackFolder() {
    static std::string folder;
    return folder;
}

// A real folder owned by us with no group/other bits; one of ours with wider bits is
// narrowed. errno tells why not.
bool MakeOrCheckPrivate(const std::string& path, bool create) {
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The checks and the fchmod below go through this descriptor, so they concern one and the same
    // folder even if the name is changed meanwhile. O_NOFOLLOW refuses a link in the last
    // component.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // The mask takes in the setgid and sticky bits too: a folder that inherited setgid from its
    // parent has 02700 and is brought back to 0700.
    if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ok && errno == 0) errno = EACCES;
    return ok;
}

bool ParentUsable(const std::string& parent) {
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Choose() {
    const char* xdg = ::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        // Trailing slashes must go before the lstat, which would follow a link named with a '/' at
        // its end. The runtime folder itself is never narrowed: if it is not ours or has group or
        // other bits, the choice moves on to TMPDIR.
        std::string base(xdg);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        struct stat st {};
        if (::lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0) {
            const std::string folder = base + "/vesk-tmp";
            errno = 0;
            if (MakeOrCheckPrivate(folder, true)) return folder;
        }
    }
    std::string parent = "/tmp";
    const char* tmpdir = ::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/' && ParentUsable(tmpdir)) parent = tmpdir;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::string uid = std::to_string(::geteuid());
    const std::string folder = (parent == "/" ? "" : parent) + "/vesk-tmp-" + uid;
    errno = 0;
    if (MakeOrCheckPrivate(folder, true)) return folder;
    // The name is taken by someone else (or is no folder): use a fresh one of our own.
    std::string& fallback = FallbackFolder();
    // The remembered folder serves only while it belongs to the present parent and uid, so a
    // changed TMPDIR leads to a new one. With create false, a folder that has since been removed
    // is not made again under its old name; mkdtemp picks another.
    if (!fallback.empty() && fallback.rfind(folder + "-", 0) == 0 && MakeOrCheckPrivate(fallback, false)) {
        return fallback;
    }
    std::string tmpl = folder + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    fallback = tmpl;
    return fallback;
}

uint64_t Random64() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        v = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
            (static_cast<uint64_t>(::getpid()) << 40);
    }
    return v;
}

// Pads with zeros to minDigits but never cuts: 0x1A gives "1A" for 1 and "000000000000001A" for
// 16.
WString Hex(uint64_t v, int minDigits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", minDigits, static_cast<unsigned long long>(v));
    return AsciiToWide(buf);
}

// Creates the file exclusively; errno on failure.
bool CreateExclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::string PrivateTempFolder() {
    // Choose reads and writes the remembered fallback folder, so it must run under this lock. The
    // mutex is not recursive; nothing called from Choose may come back here.
    std::lock_guard<std::mutex> guard(TempMutex());
    const std::string folder = Choose();
    if (folder.empty()) {
        SetLastErrorFromErrno(errno ? errno : EACCES);
        return {};
    }
    return folder;
}

DWORD GetTempPathW(DWORD size, WCHAR* buffer) {
    const std::string folder = PrivateTempFolder();
    if (folder.empty()) return 0;
    const WString w = Utf8ToWide(folder) + u"/";
    // The two results count differently: for "/tmp/vesk-tmp-1000/" a short buffer gets 20, the
    // size needed with the terminator, and success gives 19, the length without it.
    if (buffer == nullptr || size < w.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<DWORD>(w.size() + 1);
    }
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(w.size());
}

UINT GetTempFileNameW(const WCHAR* folder, const WCHAR* prefix, UINT unique, WCHAR* out) {
    if (folder == nullptr || out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WString base(folder, WStrLen(folder));
    if (base.empty()) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    if (base.back() != u'/') base.push_back(u'/');
    WString pre = prefix ? WString(prefix, WStrLen(prefix)) : WString();
    // The cut comes before the '/' test, so "abc/d" passes as "abc" while "a/b" is refused.
    if (pre.size() > 3) pre.resize(3);
    if (pre.find(u'/') != WString::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    auto form = [&](UINT n) { return base + pre + Hex(n, 1) + u".tmp"; };
    auto fits = [&](const WString& name) {
        // The out buffer comes without a size, so a name is held to MAX_PATH units with its
        // terminator.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        return true;
    };
    // A number given by the caller only forms the name: no file is created and the folder is not
    // looked at. The low 16 bits count, so 0x12345 with prefix "ab" ends in "ab2345.tmp".
    if (unique != 0) {
        const UINT n = unique & 0xFFFF;
        const WString name = form(n);
        if (!fits(name)) return 0;
        std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        SetLastError(ERROR_SUCCESS);
        return n;
    }
    std::string nativeFolder;
    DWORD err = 0;
    if (!WidePathToNative(base, nativeFolder, &err)) {
        SetLastError(err);
        return 0;
    }
    struct stat st {};
    if (::stat(nativeFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    UINT n = static_cast<UINT>(Random64() % 0xFFFF) + 1;
    // Starts at a random number in 1..65535 and steps with wrap-around (65534, 65535, 1, 2), so
    // each number is tried once before giving up. 0 is left out because it is the failure result.
    for (UINT tries = 0; tries < 0xFFFF; ++tries, n = n % 0xFFFF + 1) {
        const WString name = form(n);
        if (!fits(name)) return 0;
        std::string native;
        if (!WidePathToNative(name, native, &err)) {
            SetLastError(err);
            return 0;
        }
        if (CreateExclusive(native)) {
            std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
            SetLastError(ERROR_SUCCESS);
            return n;
        }
        if (errno != EEXIST) {
            SetLastErrorFromErrno(errno, native.c_str());
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

WString CreatePrivateTempFile(const WString& prefix) {
    if (prefix.find(u'/') != WString::npos || prefix.find(u'\0') != WString::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    const std::string folder = PrivateTempFolder();
    if (folder.empty()) return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const WString name = Utf8ToWide(folder) + u"/" + prefix + Hex(Random64(), 16) + u".tmp";
        std::string native;
        DWORD err = 0;
        if (!WidePathToNative(name, native, &err)) {
            SetLastError(err);
            return {};
        }
        if (CreateExclusive(native)) {
            SetLastError(ERROR_SUCCESS);
            return name;
        }
        // Only a taken name is worth another try; any other error would meet the next name as
        // well.
        if (errno != EEXIST) {
            SetLastErrorFromErrno(errno, native.c_str());
            return {};
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return {};
}
