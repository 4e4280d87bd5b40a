// The recycle bin: the freedesktop.org Trash (files/ and info/*.trashinfo).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/files/paths.h"

using namespace files_internal;

namespace {

// Moves one item into a freedesktop.org trash folder by renaming it, so the item must stay on its
// own file system. MoveToTrashW resolves the path, picks a trash on the item's device, claims a
// free name by creating its .trashinfo record, and then renames the item into files/. The record
// comes first because its exclusive creation is what reserves the name; a later failure removes it
// again. The helpers before it find the data folder, create and check trash folders, and form the
// record's text.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return {};
}

// A relative XDG_DATA_HOME is ignored. An empty result means no home is known, and MoveToTrashW
// then passes over the home trash.
std::string DataHome() {
    const char* d = std::getenv("XDG_DATA_HOME");
    if (d && d[0] == '/') return d;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

// Device of the nearest existing ancestor of `path` (the path itself included).
bool DeviceOfNearest(std::string path, dev_t& dev) {
    // The trash may not exist yet, so the folder it would be created in answers for it.
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        const size_t slash = path.rfind('/');
        // Without the test for "/" the loop would never end, since cutting "/" gives "/" again.
        if (slash == std::string::npos || path == "/") return false;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

// Creates parents before children by recursion, missing parents with 0700. An existing path ends
// the recursion, judged by lstat, so a link to a folder does not count as one.
bool MakeDirs(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), 0700)) return false;
    // EEXIST counts as success because another process may have made the folder since the lstat;
    // UsableOwnTrash looks again at what stands there.
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// A trash folder we may use: a real folder (not a link) owned by us.
bool UsableOwnTrash(const std::string& dir) {
    if (!MakeDirs(dir, 0700)) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::string PercentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, not characters: a blank becomes "%20" and "é" (C3 A9) becomes "%C3%A9". The
    // unsigned type keeps c >> 4 within 0 to 15, the range of the digit table.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Cuts a name to at most `max` bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string& name, size_t max) {
    if (name.size() <= max) return name;
    // name[n] is the first byte cut off. While it is a continuation byte the cut would split a
    // sequence, so n steps back: "aé" (61 C3 A9) with max 2 starts at A9, stops at C3 and gives
    // "a".
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

}  // namespace

// On success the item is gone from its old place and trashedPath, which may be null, holds the new
// one. On failure trashedPath is not written.
BOOL MoveToTrashW(const char16_t* path, WString* trashedPath) {
    std::string p;
    if (!ToNative(path, p)) return FALSE;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        FailErrno(errno, p);
        return FALSE;
    }
    // An item held open elsewhere without FILE_SHARE_DELETE stays, as a delete would.
    if (S_ISREG(st.st_mode)) {
        struct statx sx {};
        if (StatPath(p, sx) && DeleteDeniedByOpenHandles(p, sx)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    // Absolute form: the real parent folder and the entry's own name (a link stays a link).
    const size_t slash = p.rfind('/');
    // "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b".
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::string parentIn =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : p.substr(0, slash));
    // The root folder leaves an empty base; "." and ".." are not an entry's own name, so none of
    // them can be renamed into the trash.
    if (base.empty() || base == "." || base == "..") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char resolved[PATH_MAX];
    if (!::realpath(parentIn.c_str(), resolved)) {
        FailErrno(errno, p);
        return FALSE;
    }
    const std::string parent = resolved;
    const std::string absolute = (parent == "/" ? std::string() : parent) + "/" + base;

    // Choose the trash on the item's own file system.
    std::string trash;
    std::string topdir;  // empty for the home trash (absolute Path=)
    const std::string dataHome = DataHome();
    dev_t homeDev = 0;
    if (!dataHome.empty() && DeviceOfNearest(dataHome + "/Trash", homeDev) && homeDev == st.st_dev) {
        trash = dataHome + "/Trash";
        // An unusable home trash is not replaced by a top-level one: trash stays empty and the
        // check below ends the call.
        if (!UsableOwnTrash(trash)) trash.clear();
    } else {
        // Climbs while the folder above is on the item's device. For /mnt/usb/a/b with /mnt on
        // another device, top goes from /mnt/usb/a to /mnt/usb and stops there.
        std::string top = parent;
        for (;;) {
            if (top == "/") break;
            const size_t s = top.rfind('/');
            const std::string up = s == 0 ? std::string("/") : top.substr(0, s);
            struct stat ust {};
            if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
            top = up;
        }
        const std::string uid = std::to_string(::getuid());
        const std::string shared = (top == "/" ? std::string() : top) + "/.Trash";
        struct stat sst {};
        // The shared .Trash counts only as a real folder with the sticky bit. For user 1000 that
        // gives "/mnt/usb/.Trash/1000", otherwise "/mnt/usb/.Trash-1000".
        if (::lstat(shared.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode) && (sst.st_mode & S_ISVTX) &&
            UsableOwnTrash(shared + "/" + uid)) {
            trash = shared + "/" + uid;
        } else if (UsableOwnTrash((top == "/" ? std::string() : top) + "/.Trash-" + uid)) {
            trash = (top == "/" ? std::string() : top) + "/.Trash-" + uid;
        }
        topdir = top;
    }
    struct stat tst {};
    if (trash.empty() || !UsableOwnTrash(trash + "/files") || !UsableOwnTrash(trash + "/info") ||
        ::stat((trash + "/files").c_str(), &tst) != 0 || tst.st_dev != st.st_dev) {
        SetLastError(ERROR_NOT_SAME_DEVICE);  // no trash on this file system: keep the item
        return FALSE;
    }

    // The home trash records the absolute path, a top-level trash one relative to its top folder:
    // /mnt/usb/a/b becomes "a/b".
    std::string recorded = absolute;
    if (!topdir.empty() && topdir != "/")
        recorded = absolute.substr(topdir.size() + 1);
    else if (topdir == "/")
        recorded = absolute.substr(1);
    char date[32];
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info =
        "[Trash Info]\nPath=" + PercentEncode(recorded) + "\nDeletionDate=" + date + "\n";

    // The longest suffix is ".99999", six bytes, so eight leave two to spare before ".trashinfo".
    const size_t room = kMaxNameBytes - std::string(".trashinfo").size() - 8;  // room for ".<n>"
    const std::string stem = CutName(base, room);
    for (int n = 1; n < 100000; ++n) {
        // The first try is the plain name; a clash on "a.txt" leads to "a.txt.2".
        const std::string name = n == 1 ? stem : stem + "." + std::to_string(n);
        const std::string infoPath = trash + "/info/" + name + ".trashinfo";
        const std::string filePath = trash + "/files/" + name;
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            FailErrno(errno, infoPath);
            return FALSE;
        }
        struct stat fst {};
        if (::lstat(filePath.c_str(), &fst) == 0) {  // an orphan without its record: leave it
            ::close(fd);
            ::unlink(infoPath.c_str());
            continue;
        }
        // A short write counts as failure. The fsync puts the record on disk before the item
        // moves.
        const bool written =
            ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            const int err = errno;
            ::unlink(infoPath.c_str());
            FailErrno(err ? err : EIO, infoPath);
            return FALSE;
        }
        // RENAME_NOREPLACE refuses a name taken since the lstat. EINVAL can mean that the file
        // system does not support the flag, so a plain rename is tried.
        if (::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, filePath.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || ::rename(absolute.c_str(), filePath.c_str()) != 0)) {
            // Saved first because unlink may overwrite errno.
            const int err = errno;
            ::unlink(infoPath.c_str());
            if (err == EEXIST) continue;
            SetLastError(err == EXDEV ? ERROR_NOT_SAME_DEVICE : WinErrorFromErrno(err, absolute.c_str()));
            return FALSE;
        }
        if (trashedPath) *trashedPath = NativePathToWide(filePath);
        return TRUE;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
}
