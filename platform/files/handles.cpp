// File handles: CreateFileW with dispositions and share modes, and the handle operations.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/files/paths.h"

using namespace files_internal;

namespace {

// Puts Windows file handles on top of Linux descriptors. CreateFileW checks the request, opens the
// descriptor, reads the file's identity from it and, for a regular file, calls EnterShare, which
// compares the new handle with the in-process table and the lock bytes before existing content may
// be truncated. The resulting FileObject is what the later operations look up, mainly through
// AsFile, and they report failure through the last error. CloseNow leaves the table and drops the
// locks by closing the descriptors. g_shareMutex guards the table; BackgroundFlusher has its own
// mutex and descriptors, so a flush under way does not prolong a handle's share locks.
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

// Reserved lock bytes, far beyond any real data. A handle holds a shared lock on the
// "access" byte of every kind of access it has, and on the "deny" byte of every kind it does
// not share; an open conflicts when another description holds the opposite byte.
constexpr off_t kLockBase = 0x7FFF000000000000LL;
// The values are offsets from kLockBase and form the protocol between processes: renumbering them
// would make old and new programs misread each other's locks. A reader that shares only reading
// locks bytes 0, 4 and 5 and tests bytes 3, 1 and 2.
enum LockByte { kAccRead = 0, kAccWrite, kAccDelete, kDenyRead, kDenyWrite, kDenyDelete };

// FILE_GENERIC_READ (0x00120089) counts through its FILE_READ_DATA bit (0x1). FILE_READ_ATTRIBUTES
// alone (0x80) does not, so a handle that only queries attributes stays out of sharing.
bool WantsRead(DWORD a) {
    return (a & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE)) != 0;
}
bool WantsWrite(DWORD a) {
    return (a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}
// GENERIC_WRITE does not imply delete access; it has to be asked for with DELETE or GENERIC_ALL.
bool WantsDelete(DWORD a) {
    return (a & (DELETE | GENERIC_ALL)) != 0;
}

std::atomic<bool> g_locksDisabled{false};

// Uses F_OFD_SETLK, whose locks belong to the open file description and not to the process, so two
// handles in one process stay distinct and closing an unrelated descriptor of the same file
// releases nothing. A shared lock needs a descriptor open for reading.
bool SetLockByte(int fd, int byte, short type) {
    // Unlocking still goes through when locks are disabled, so bytes taken before the switch can
    // be released.
    if (g_locksDisabled.load() && type != F_UNLCK) {
        errno = ENOLCK;
        return false;
    }
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock on the byte.
bool OtherHoldsByte(int fd, int byte) {
    struct flock fl {};
    // Asking about a write lock makes the kernel report shared locks too, since those conflict
    // with it. Locks of fd's own description never conflict, so a handle does not see itself. If
    // the query fails, the byte counts as free.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

class FileObject;
std::mutex g_shareMutex;
std::map<std::pair<dev_t, ino_t>, std::vector<FileObject*>>& ShareTable() {
    // Allocated once and never freed, so handles closed during static destruction at exit still
    // find the table.
    static auto* table = new std::map<std::pair<dev_t, ino_t>, std::vector<FileObject*>>();
    return *table;
}

// One open handle. fd is -1 before the open succeeds and again after closing; the other functions
// take that as "not a usable handle". dev and ino are the key in ShareTable and must not change
// while registered is true.
class FileObject : public KernelObject {
public:
    int fd = -1;
    int lockFd = -1;  // descriptor carrying the share locks (fd itself or a second one)
    // Set for a symbolic link opened as itself with O_PATH. Such a descriptor carries no data
    // access, so reading, writing and flushing are refused, and times and attributes go by path.
    bool pathOnly = false;
    bool registered = false;
    bool deleteOnClose = false;
    DWORD access = 0;
    DWORD share = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;

    ~FileObject() override { CloseNow(); }
    // Closing the handle and destroying the object both end in CloseNow; whichever comes second
    // finds fd at -1 and does nothing.
    void OnClose() override { CloseNow(); }

    void CloseNow() {
        // Lock order is closeMutex_ first, then g_shareMutex. Code that holds g_shareMutex must
        // not close or delete a FileObject, or it would deadlock on g_shareMutex.
        std::lock_guard<std::mutex> lock(closeMutex_);
        if (fd < 0) return;
        // Leaves the table while fd is still open. An open descriptor keeps the inode number from
        // being reused, so the key cannot meanwhile come to mean a different file.
        if (registered) {
            std::lock_guard<std::mutex> shareLock(g_shareMutex);
            auto it = ShareTable().find({dev, ino});
            if (it != ShareTable().end()) {
                std::erase(it->second, this);
                if (it->second.empty()) ShareTable().erase(it);
            }
            registered = false;
        }
        if (deleteOnClose) {
            // The path may have been renamed or replaced since the open, so it is removed only if
            // it still names the same device and inode. This too relies on fd being open, which
            // rules out a recycled inode number.
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino &&
                ::unlink(path.c_str()) == 0) {
                ForgetInode(dev, ino);
            }
        }
        // When both are the same descriptor it must be closed once only: after the first close
        // another thread may already have been given that number. Closing also releases the share
        // locks, so they need no explicit unlock.
        if (lockFd >= 0 && lockFd != fd) ::close(lockFd);
        ::close(fd);
        fd = -1;
        lockFd = -1;
    }

private:
    std::mutex closeMutex_;
};

FileObject* AsFile(HANDLE h) {
    auto* f = HandleAs<FileObject>(h);
    if (f == nullptr || f->fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return f;
}

// Takes the share locks of a new handle and checks them against everyone else's, in this
// process (the table) and in other processes (the lock bytes). Each side sets its bytes
// before it tests the other side's, so of two racing opens at least one sees the other.
bool EnterShare(FileObject* f) {
    // A handle without data or delete access takes no part in sharing, as on Windows.
    if (!WantsRead(f->access) && !WantsWrite(f->access) && !WantsDelete(f->access)) return true;
    // Held over the comparison, the lock bytes and the insertion, so that two opens in this
    // process cannot both pass the check before either is in the list.
    std::lock_guard<std::mutex> lock(g_shareMutex);
    // operator[] creates an empty list for a file not yet in the table. The failure path further
    // down therefore erases the entry if it is still empty; otherwise refused opens would leave
    // entries behind.
    auto& list = ShareTable()[{f->dev, f->ino}];
    for (FileObject* o : list) {
        // Sharing is tested in both directions: existing access against what the new handle
        // shares, then the new access against what the existing handle shares. If a reader opened
        // with FILE_SHARE_READ only, a later GENERIC_WRITE open clashes on the fifth line, even if
        // it shares everything itself.
        const bool clash = (WantsRead(o->access) && !(f->share & FILE_SHARE_READ)) ||
                           (WantsWrite(o->access) && !(f->share & FILE_SHARE_WRITE)) ||
                           (WantsDelete(o->access) && !(f->share & FILE_SHARE_DELETE)) ||
                           (WantsRead(f->access) && !(o->share & FILE_SHARE_READ)) ||
                           (WantsWrite(f->access) && !(o->share & FILE_SHARE_WRITE)) ||
                           (WantsDelete(f->access) && !(o->share & FILE_SHARE_DELETE));
        if (clash) {
            if (list.empty()) ShareTable().erase({f->dev, f->ino});
            return false;
        }
    }
    if (f->lockFd >= 0) {
        // Pairs the byte this handle locks with the opposite byte it then looks for. Having write
        // access locks kAccWrite and looks for kDenyWrite; not sharing writing locks kDenyWrite
        // and looks for kAccWrite.
        const struct {
            bool on;
            int mine;
            int theirs;
        } rules[] = {
            {WantsRead(f->access), kAccRead, kDenyRead},
            {WantsWrite(f->access), kAccWrite, kDenyWrite},
            {WantsDelete(f->access), kAccDelete, kDenyDelete},
            {!(f->share & FILE_SHARE_READ), kDenyRead, kAccRead},
            {!(f->share & FILE_SHARE_WRITE), kDenyWrite, kAccWrite},
            {!(f->share & FILE_SHARE_DELETE), kDenyDelete, kAccDelete},
        };
        // Nobody takes write locks on these bytes, so a shared lock fails only where the
        // file system keeps no locks (ENOLCK on some network mounts): share modes then hold
        // within the process only, and the file can still be opened.
        bool locked = true;
        // Must finish before the testing loop starts. If setting and testing were mixed, two
        // processes could each test before the other had set its byte, and both would be let in.
        for (const auto& r : rules) {
            if (r.on && !SetLockByte(f->lockFd, r.mine, F_RDLCK)) locked = false;
        }
        bool ok = true;
        for (const auto& r : rules) {
            if (locked && ok && r.on && OtherHoldsByte(f->lockFd, r.theirs)) ok = false;
        }
        // A partial set of locks would show other processes only some of this handle's modes, so
        // the ones that did succeed are taken back. ok is still true here, and the open goes on
        // with the table alone.
        if (!locked) {
            for (const auto& r : rules) {
                if (r.on) SetLockByte(f->lockFd, r.mine, F_UNLCK);
            }
        }
        // The refused handle withdraws its bytes at once, so that it does not turn away other
        // opens until its descriptor is closed.
        if (!ok) {
            for (const auto& r : rules) {
                if (r.on) SetLockByte(f->lockFd, r.mine, F_UNLCK);
            }
            if (list.empty()) ShareTable().erase({f->dev, f->ino});
            return false;
        }
    }
    list.push_back(f);
    f->registered = true;
    return true;
}

}  // namespace

namespace files_internal {

// Tells whether some open handle withholds FILE_SHARE_DELETE. The table is asked first, which also
// covers handles without lock bytes; then the kDenyDelete byte shows handles of other processes.
// st must describe the entry at path, because its device and inode are the table key.
bool DeleteDeniedByOpenHandles(const std::string& path, const struct statx& st) {
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    {
        std::lock_guard<std::mutex> lock(g_shareMutex);
        auto it = ShareTable().find({dev, static_cast<ino_t>(st.stx_ino)});
        if (it != ShareTable().end()) {
            for (FileObject* o : it->second) {
                if (!(o->share & FILE_SHARE_DELETE)) return true;
            }
        }
    }
    // O_NONBLOCK keeps a named pipe from blocking the call, and O_NOFOLLOW keeps a link's target
    // from being tested in its place. If the file cannot be opened, the lock bytes cannot be read
    // and the answer is "not denied".
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool denied = OtherHoldsByte(fd, kDenyDelete);
    ::close(fd);
    return denied;
}

}  // namespace files_internal

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* /*security*/, DWORD disposition,
                   DWORD flags, HANDLE /*templateFile*/) {
    std::string p;
    if (!ToNative(path, p)) return INVALID_HANDLE_VALUE;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const bool rd = WantsRead(access);
    const bool wr = WantsWrite(access);
    if (disposition == TRUNCATE_EXISTING && !wr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool backup = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    const bool noFollow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;

    struct statx st {};
    // With FILE_FLAG_OPEN_REPARSE_POINT the link itself is examined, otherwise its target. A link
    // whose target is missing therefore counts as not existing when links are followed.
    bool exists = StatPath(p, st, !noFollow);
    if (!exists && errno != ENOENT) {
        FailErrno(errno, p);
        return INVALID_HANDLE_VALUE;
    }
    if (exists) {
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        if (S_ISDIR(st.stx_mode) &&
            (!backup || wr || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode) && !S_ISLNK(st.stx_mode) && (rd || wr)) {
            SetLastError(ERROR_ACCESS_DENIED);  // a pipe, socket or device
            return INVALID_HANDLE_VALUE;
        }
        // Checked here and not left to open(2), because root may write to a file without the
        // owner's write bit, and the read-only attribute would then have no effect.
        if (S_ISREG(st.stx_mode) && wr && (st.stx_mode & S_IWUSR) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);  // the read-only attribute
            return INVALID_HANDLE_VALUE;
        }
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        FailErrno(ENOENT, p);
        return INVALID_HANDLE_VALUE;
    }

    // Never wait in open(2): a named pipe put in place of a file would block it for good.
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    oflags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    // Append mode applies only if appending is the sole write right. With FILE_APPEND_DATA alone
    // every write lands at the end; together with FILE_WRITE_DATA or GENERIC_WRITE the file
    // pointer decides, so O_APPEND would put data in the wrong place.
    if ((access & FILE_APPEND_DATA) && !(access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
        oflags |= O_APPEND;
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    if (noFollow) oflags |= O_NOFOLLOW;
    // The mode counts for later opens only, so a file created read-only can still be written
    // through the handle that created it.
    const mode_t mode = CreationMode(p, (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);

    auto obj = new FileObject();
    obj->access = access;
    obj->share = share;
    obj->path = p;
    bool created = false;
    int fd = -1;
    // O_PATH is what lets the link itself be opened: a plain open with O_NOFOLLOW fails with ELOOP
    // on a symbolic link.
    if (exists && noFollow && S_ISLNK(st.stx_mode)) {
        fd = ::open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        obj->pathOnly = true;
    } else if (exists && S_ISDIR(st.stx_mode)) {
        fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (disposition == CREATE_NEW) {
        fd = ::open(p.c_str(), oflags | O_CREAT | O_EXCL, mode);
        created = fd >= 0;
    } else {
        // Tries a plain open, then an exclusive create, so that `created` is true only when this
        // call made the file; the cleanup, the stored attributes and the last error depend on it.
        // EEXIST means the name appeared in between, and the loop starts again. The limit is
        // needed because a dangling link gives ENOENT and then EEXIST on each round; after three
        // rounds the call fails with ERROR_FILE_EXISTS.
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
            fd = ::open(p.c_str(), oflags);
            if (fd >= 0 || errno != ENOENT || disposition == OPEN_EXISTING ||
                disposition == TRUNCATE_EXISTING)
                break;
            fd = ::open(p.c_str(), oflags | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    // A caller that wants neither to read nor to write data needs no read permission on the file.
    // O_PATH opens without it.
    if (fd < 0 && !wr && !rd && errno == EACCES) fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved first because deleting the object can make system calls that change it.
        const int err = errno;
        delete obj;
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (err == EISDIR) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            FailErrno(err, p);
        }
        return INVALID_HANDLE_VALUE;
    }
    obj->fd = fd;
    // Reads the state again, now from the descriptor. The path may have been replaced since
    // StatPath, and the checks and the share key below must describe what was really opened.
    if (!StatFd(fd, st)) {
        const int err = errno;
        delete obj;
        FailErrno(err, p);
        return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(st.stx_mode) && !backup) {
        delete obj;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Pipes, sockets and devices have no place in a Windows file system: no data access.
    if (!obj->pathOnly && !S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode) && (rd || wr)) {
        if (created) ::unlink(p.c_str());
        delete obj;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK was wanted only to keep open(2) from waiting; a regular file goes back to
    // ordinary blocking mode.
    if (S_ISREG(st.stx_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    obj->dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    obj->ino = st.stx_ino;

    // Only regular files enter the share table and carry lock bytes; handles to folders and links
    // do not.
    if (S_ISREG(st.stx_mode)) {
        if ((oflags & O_ACCMODE) != O_WRONLY) {
            obj->lockFd = fd;
        } else {
            // A write-only descriptor cannot take shared locks, so a second one is opened for
            // reading through /proc. That reaches the same inode even if the path has been renamed
            // meanwhile.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            obj->lockFd =
                ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);  // -1: no cross-process locks
        }
        if (!EnterShare(obj)) {
            if (created) ::unlink(p.c_str());
            delete obj;
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        // Truncation waits until EnterShare has accepted the handle. O_TRUNC in the open would
        // already have emptied a file whose other handles deny writing.
        if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
            ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            delete obj;
            FailErrno(err, p);
            return INVALID_HANDLE_VALUE;
        }
        if (flags & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (flags & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }
    // The read-only attribute is left out because the creation mode has already expressed it.
    const DWORD newBits = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (created) {
        ForgetInode(obj->dev, obj->ino);  // a reused inode starts clean
        if (newBits) WriteStoredBits(TargetOf(fd, st), newBits);
    } else if (newBits && exists && disposition == CREATE_ALWAYS) {
        // Replacing an existing file adds the requested bits to the stored ones and clears none: a
        // hidden file recreated with the archive attribute ends up with both.
        WriteStoredBits(TargetOf(fd, st), ReadStoredBits(TargetOf(fd, st)) | newBits);
    }
    // Set only once nothing can fail any more, so that deleting the object on an error path above
    // never removes the file.
    obj->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // A file that was seen at first but vanished and was created anew by this call reports
    // success, not 183.
    SetLastError(exists && !created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return obj;
}

int FileHandleDescriptor(HANDLE h) {
    auto* f = HandleAs<FileObject>(h);
    return f ? f->fd : -1;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    if (read) *read = 0;
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (overlapped || (toRead && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!WantsRead(f->access) || f->pathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    auto* out = static_cast<char*>(buffer);
    // Repeats short reads until the buffer is full or the file ends. Asking for 100 bytes with 60
    // left reads 60, then 0, and returns TRUE with 60. On an error after some data, *read still
    // tells how many bytes arrived.
    while (done < toRead) {
        const ssize_t n = ::read(f->fd, out + done, toRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read) *read = done;
            FailErrno(errno == EISDIR ? EACCES : errno, f->path);
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (read) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
    if (written) *written = 0;
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (overlapped || (toWrite && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!WantsWrite(f->access) || f->pathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    const auto* in = static_cast<const char*>(buffer);
    // write(2) may take only part of the data, so the rest is offered again. After a failure
    // *written holds what was accepted, and the file pointer has moved by that much.
    while (done < toWrite) {
        const ssize_t n = ::write(f->fd, in + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written) *written = done;
            FailErrno(errno, f->path);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    const int whence = method == FILE_BEGIN     ? SEEK_SET
                       : method == FILE_CURRENT ? SEEK_CUR
                       : method == FILE_END     ? SEEK_END
                                                : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const off_t pos = ::lseek(f->fd, static_cast<off_t>(distance.QuadPart), whence);
    if (pos < 0) {
        // lseek answers EINVAL for a position before the start of the file, which Windows callers
        // expect as 131. The file pointer stays where it was.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : WinErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition) newPosition->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distanceLow, LONG* distanceHigh, DWORD method) {
    LARGE_INTEGER d{};
    if (distanceHigh) {
        // The low half goes through uint32_t so that its sign bit does not spread over the high
        // half. High 1 and low 0x10 give 0x100000010; high -1 and low -16 give -16.
        d.QuadPart =
            static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                  static_cast<uint32_t>(distanceLow));
    } else {
        // Without a high half the distance is a signed 32-bit value, so -16 moves back 16 bytes.
        d.QuadPart = distanceLow;
    }
    LARGE_INTEGER pos{};
    if (!SetFilePointerEx(h, d, &pos, method)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos.QuadPart) >> 32);
    // 0xFFFFFFFF is also a valid low half of a position, so callers tell success from failure by
    // the last error, which must be cleared here.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(pos.QuadPart) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    struct statx st {};
    if (!StatFd(f->fd, st)) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    if (size) size->QuadPart = static_cast<LONGLONG>(SizeOf(st));
    return TRUE;
}

DWORD GetFileSize(HANDLE h, DWORD* sizeHigh) {
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(s.QuadPart) >> 32);
    // A size of 0x1FFFFFFFF returns 0xFFFFFFFF, the same value as INVALID_FILE_SIZE; the cleared
    // last error marks it as a real size.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(s.QuadPart) & 0xFFFFFFFFu);
}

BOOL FlushFileBuffers(HANDLE h) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (f->pathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::fsync(f->fd) != 0) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    return TRUE;
}

BOOL StartFileWriteBack(HANDLE h, uint64_t offset, uint64_t length) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (f->pathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // SYNC_FILE_RANGE_WRITE alone submits dirty pages without waiting for them and writes no
    // metadata, so it cannot stand in for fsync. An offset or length beyond the signed range turns
    // negative in the cast and is refused.
    if (::sync_file_range(f->fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The thread behind StartFileFlush. It syncs a descriptor of its own for each file, opened
// anew through /proc: a duplicate would share the open file and with it the share locks,
// which would then outlive the handle's close and refuse a rename of the file.
class BackgroundFlusher {
public:
    // stop_ is set under the mutex so that the waiting thread cannot miss it between testing and
    // sleeping. Descriptors left in the queue are closed only after the join, when Run can no
    // longer touch the queue.
    ~BackgroundFlusher() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        for (const Item& item : queue_) ::close(item.fd);
    }

    bool Queue(int fd, dev_t dev, ino_t ino) {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return false;
        // One waiting flush covers later requests for the same file, because a sync acts on the
        // inode and not on one descriptor's writes: three calls before the thread gets to it cost
        // one sync.
        if (!pending_.insert({dev, ino}).second) return true;  // one is already waiting
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int copy = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (copy < 0) {
            // Without this the file would count as waiting for good, and later requests would
            // return true with nothing queued.
            pending_.erase({dev, ino});
            return false;
        }
        queue_.push_back(Item{copy, dev, ino});
        // The thread starts with the first queued file, so a program that never asks for a flush
        // has none.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        cv_.notify_one();
        return true;
    }

private:
    struct Item {
        int fd;
        dev_t dev;
        ino_t ino;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            // The file leaves pending_ before its sync begins, so a request made during the sync
            // is queued again and covers writes the running sync may miss. The mutex is released
            // meanwhile, so Queue does not wait for the disk.
            const Item item = queue_.front();
            queue_.pop_front();
            // Writes from now on need a flush of their own.
            pending_.erase({item.dev, item.ino});
            lock.unlock();
            ::fdatasync(item.fd);
            ::close(item.fd);
            lock.lock();
        }
    }

    // Guards queue_, pending_, stop_ and the starting of thread_.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    // Files in queue_ whose sync has not begun, keyed like the share table.
    std::set<std::pair<dev_t, ino_t>> pending_;
    std::thread thread_;
    bool stop_ = false;
};

BackgroundFlusher& Flusher() {
    // Built on first use and destroyed at exit, where the destructor waits for a sync in progress.
    static BackgroundFlusher flusher;
    return flusher;
}

}  // namespace

BOOL StartFileFlush(HANDLE h) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (f->pathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!Flusher().Queue(f->fd, f->dev, f->ino)) {
        FailErrno(errno != 0 ? errno : EBADF, f->path);
        return FALSE;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE h) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (!WantsWrite(f->access) || f->pathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The current file pointer becomes the new size, so callers move it first. A position beyond
    // the end extends the file with zeros.
    const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    struct statx st {};
    if (!StatFd(f->fd, st)) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    // An O_PATH descriptor cannot be used for extended attributes, so a link is addressed by its
    // path. SetFileTime and GetFileInformationByHandle choose in the same way.
    const Target t = f->pathOnly ? TargetOf(f->path, st) : TargetOf(f->fd, st);
    if (creation) *creation = CreationTimeOf(t, st);
    if (lastAccess) *lastAccess = ToFileTime(st.stx_atime);
    if (lastWrite) *lastWrite = ToFileTime(st.stx_mtime);
    return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    struct statx st {};
    if (!StatFd(f->fd, st)) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    const Target t = f->pathOnly ? TargetOf(f->path, st) : TargetOf(f->fd, st);
    if (!ApplyTimes(t, creation, lastAccess, lastWrite)) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    FileObject* f = AsFile(h);
    if (!f) return FALSE;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct statx st {};
    if (!StatFd(f->fd, st)) {
        FailErrno(errno, f->path);
        return FALSE;
    }
    const Target t = f->pathOnly ? TargetOf(f->path, st) : TargetOf(f->fd, st);
    info->dwFileAttributes = ComputeAttributes(st, ReadStoredBits(t), &f->path);
    info->ftCreationTime = CreationTimeOf(t, st);
    info->ftLastAccessTime = ToFileTime(st.stx_atime);
    info->ftLastWriteTime = ToFileTime(st.stx_mtime);
    // The volume number and the two index halves together identify a file. Inode 0x100000002 is
    // reported as high 1 and low 2, so comparing only the low half could take two files for one.
    info->dwVolumeSerialNumber = static_cast<DWORD>(makedev(st.stx_dev_major, st.stx_dev_minor));
    const uint64_t size = SizeOf(st);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    info->nNumberOfLinks = st.stx_nlink;
    info->nFileIndexHigh = static_cast<DWORD>(st.stx_ino >> 32);
    info->nFileIndexLow = static_cast<DWORD>(st.stx_ino & 0xFFFFFFFFu);
    return TRUE;
}

void SetFileLocksDisabledForTesting(bool disabled) {
    // Affects locks requested from now on; handles already open keep the bytes they hold.
    g_locksDisabled.store(disabled);
}
