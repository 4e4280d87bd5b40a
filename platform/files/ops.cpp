// Folders, delete, move, copy, recursive delete and listings.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

using namespace files_internal;

namespace {

// statx reports the device as two separate numbers; makedev joins them into the dev_t that
// ForgetInode and the entry comparisons use with the inode number.
dev_t DevOf(const struct statx& st) {
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

// Inode numbers are unique only within one file system, so the device has to match as well.
bool SameEntry(const struct statx& a, const struct statx& b) {
    return DevOf(a) == DevOf(b) && a.stx_ino == b.stx_ino;
}

// Copies a regular file through the handle layer (share modes apply). keepCtime carries the
// stored creation time along (used for a move across file systems).
BOOL CopyRegular(const char16_t* from, const char16_t* to, bool failIfExists, bool keepCtime) {
    // All three share modes are granted, so this open does not itself shut out others that read,
    // write or delete the source during the copy.
    HANDLE src = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src == INVALID_HANDLE_VALUE) return FALSE;
    const int sfd = FileHandleDescriptor(src);
    struct statx sst {};
    if (!StatFd(sfd, sst)) {
        // The error is taken before CloseHandle and set again after it, so closing cannot replace
        // the cause the caller sees. The other failure exits here do the same.
        const DWORD e = WinErrorFromErrno(errno);
        CloseHandle(src);
        SetLastError(e);
        return FALSE;
    }
    // Share mode 0 asks for sole use of the target while it is being filled. CREATE_NEW refuses an
    // existing file, CREATE_ALWAYS empties it.
    HANDLE dst = CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (dst == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        CloseHandle(src);
        // A refused CREATE_NEW is reported as ERROR_FILE_EXISTS; other errors pass through
        // unchanged.
        SetLastError(e == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : e);
        return FALSE;
    }
    const int dfd = FileHandleDescriptor(dst);
    std::string toNative;
    ToNative(to, toNative);
    bool ok = CopyContents(sfd, dfd);
    int err = ok ? 0 : errno;
    if (ok) {
        // Times come from the stat taken before the first read, so the access time is the one from
        // before this copy. They are set only after the contents, because each write would move
        // the modification time again.
        const struct timespec times[2] = {
            {static_cast<time_t>(sst.stx_atime.tv_sec), static_cast<long>(sst.stx_atime.tv_nsec)},
            {static_cast<time_t>(sst.stx_mtime.tv_sec), static_cast<long>(sst.stx_mtime.tv_nsec)}};
        struct statx dst_st {};
        if (::futimens(dfd, times) != 0 || !StatFd(dfd, dst_st)) {
            ok = false;
            err = errno;
        } else {
            CopyStoredMetadata(TargetOf(sfd, sst), dfd, dst_st, keepCtime);
            // The write bits go last, after contents, times and stored metadata are in place. Only
            // the owner's write bit of the source counts: if it is clear, a target created as 0644
            // becomes 0444 (0644 & ~0222).
            if ((sst.stx_mode & S_IWUSR) == 0)
                ::fchmod(dfd, dst_st.stx_mode & 07777 & ~static_cast<mode_t>(0222));
        }
    }
    // Both handles are closed before the unlink below, which drops the partly written target when
    // any step failed. err was saved earlier, so neither the closing nor the unlink can change it.
    CloseHandle(dst);
    CloseHandle(src);
    if (!ok) {
        ::unlink(toNative.c_str());
        SetLastErrorFromErrno(err, toNative.c_str());
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Removes `name` below dirfd; folders recursively without following links. Records the
// first errno in firstErr and goes on with the rest.
void RemoveAt(int dirfd, const char* name, int& firstErr) {
    struct statx st {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) {
        // An entry that is already gone counts as removed, so ENOENT is not recorded here or at
        // the unlinkat calls below.
        if (errno != ENOENT && !firstErr) firstErr = errno;
        return;
    }
    if (S_ISDIR(st.stx_mode)) {
        int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder its owner may not read or search cannot be listed. The owner bits are added and
        // the open is tried once more.
        if (fd < 0 && errno == EACCES && ::fchmodat(dirfd, name, (st.stx_mode & 07777) | S_IRWXU, 0) == 0) {
            fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            if (!firstErr) firstErr = errno;
            return;
        }
        // Opening needs only read permission, but removing children needs write and search
        // permission too. A folder with mode 0555 opens at once and becomes 0755 here.
        if ((st.stx_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.stx_mode & 07777) | S_IRWXU);
        std::vector<std::string> names;
        // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate is
        // spent on the listing, while fd stays open for removing the children relative to it.
        const int listFd = ::dup(fd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0) ::close(listFd);
            if (!firstErr) firstErr = errno;
            ::close(fd);
            return;
        }
        // All names are collected before anything is removed, since deleting entries during a
        // readdir walk leaves it unspecified what the walk still returns.
        while (dirent* e = ::readdir(dir)) {
            const std::string_view n(e->d_name);
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(dir);
        for (const std::string& n : names) RemoveAt(fd, n.c_str(), firstErr);
        ::close(fd);
        // If a child could not be removed, this fails with ENOTEMPTY, but firstErr already holds
        // the child's own error and keeps it.
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) {
            if (errno != ENOENT && !firstErr) firstErr = errno;
            return;
        }
    } else if (::unlinkat(dirfd, name, 0) != 0) {
        if (errno != ENOENT && !firstErr) firstErr = errno;
        return;
    }
    // Reached only when this call removed the entry; the failure paths return earlier, so the
    // table entries of something still present are kept.
    ForgetInode(DevOf(st), st.stx_ino);
}

// One listed name: its bytes in `native` and its wide form in `wide` of the listing, each
// ended by a zero.
struct ListedName {
    // Offsets rather than pointers, because both text buffers may move in memory while names are
    // still being added.
    size_t native = 0;
    size_t wide = 0;
    uint32_t nativeLength = 0;  // a name is at most 255 bytes on Linux, 4 GB anywhere
    uint32_t wideLength = 0;
    bool notUtf8 = false;
};

// State of one listing. FindFirstFileW reads all names up front, filters and sorts them; FillNext
// then looks up the details of one entry per call. Names added to the folder later do not appear,
// and names removed meanwhile are skipped.
class FindObject : public KernelObject {
public:
    ~FindObject() override {
        if (dirFd >= 0) ::close(dirFd);
    }
    std::string folder;  // with a final '/'
    int dirFd = -1;      // the folder, open: entries are looked up in it, not from the root
    std::string native;  // every name's bytes, each followed by a zero
    WString wide;        // every name converted once, each followed by a zero
    std::vector<ListedName> names;
    // Index of the next name to try. It moves past skipped names as well, so it is not the number
    // of records returned.
    size_t next = 0;
    // Counts only names too long for a record; entries that vanished are not counted.
    // FindSkippedEntries returns it.
    size_t skipped = 0;
    std::string full;  // the path of the entry being filled (its room is reused)
    // A file system that keeps no extended attributes: its entries are not asked for them.
    bool noAttributes = false;
    dev_t noAttributesDev = 0;

    // The pointer is good only until the next Add, which may reallocate the buffer. FindFirstFileW
    // finishes adding before FillNext takes pointers.
    const char* NativeName(const ListedName& n) const { return native.data() + n.native; }
    WStringView WideName(const ListedName& n) const {
        return WStringView(wide.data() + n.wide, n.wideLength);
    }

    // Appends one name to both buffers and records where it lies. scratch is the caller's, so its
    // memory can be reused from one name to the next.
    void Add(std::string_view n, WString& scratch) {
        ListedName e;
        e.native = native.size();
        e.nativeLength = static_cast<uint32_t>(n.size());
        native.append(n).push_back('\0');
        e.wide = wide.size();
        bool ascii = true;
        // Pure ASCII has the same values in UTF-16, so such names are widened unit by unit without
        // the converter.
        for (const char c : n) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            const size_t at = wide.size();
            wide.resize(at + n.size());
            std::copy(n.begin(), n.end(), wide.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // A name that is not valid UTF-8 still gets a readable wide form and is marked. File
            // lookups use its original bytes, so the entry is found even if the wide form cannot
            // be turned back.
            if (!Utf8ToWideStrict(n, scratch)) {
                scratch = Utf8ToWide(n);
                e.notUtf8 = true;
            }
            wide.append(scratch);
        }
        // Measured before the closing zero is added, so the length leaves it out.
        e.wideLength = static_cast<uint32_t>(wide.size() - e.wide);
        wide.push_back(u'\0');
        names.push_back(e);
    }
};

// A name filter that ignores case, in one of three forms: everything, one whole name, or a prefix
// and a suffix around a star.
struct Mask {
    bool all = false;
    bool exact = false;
    WString prefix, suffix, whole;

    explicit Mask(WStringView m) {
        // "*.*" means every name, including those without a dot; split at its star it would demand
        // a dot followed by a literal tail.
        if (m == u"*" || m == u"*.*") {
            all = true;
            return;
        }
        // For "a*.txt" the prefix is "a" and the suffix ".txt". Either may be empty: "*.txt" has
        // no prefix, "a*" no suffix.
        const size_t star = m.rfind(u'*');
        if (star == WStringView::npos) {
            exact = true;
            whole = WString(m);
            return;
        }
        prefix = WString(m.substr(0, star));
        suffix = WString(m.substr(star + 1));
    }
    bool Matches(WStringView name) const {
        if (all) return true;
        if (exact) return EqualsNoCase(name, whole);
        // The length test keeps prefix and suffix from sharing characters. With "ab*ba", the name
        // "aba" starts and ends correctly but has 3 units where 4 are needed, so it does not
        // match; "abba" does.
        return name.size() >= prefix.size() + suffix.size() && StartsWithNoCase(name, prefix) &&
               EndsWithNoCase(name, suffix);
    }
};

// Fills the record for names[next...], skipping entries that vanished or do not fit.
bool FillNext(FindObject* f, WIN32_FIND_DATAW* data) {
    while (f->next < f->names.size()) {
        // The index advances before any test, so each continue below moves on to the following
        // name and the loop ends.
        const ListedName& n = f->names[f->next++];
        // The name and its closing zero must fit in MAX_PATH units, so the longest accepted length
        // is MAX_PATH - 1.
        if (n.wideLength >= MAX_PATH) {
            ++f->skipped;
            continue;
        }
        const char* name = f->NativeName(n);
        struct statx st {};
        if (!StatAt(f->dirFd, name, st)) continue;  // gone since the listing started
        f->full.assign(f->folder).append(name, n.nativeLength);
        Target t = TargetOf(f->full, st);
        // With the open folder and the bare name set, the stored metadata is read without walking
        // the full path. name points into the listing's buffer, which no longer changes at this
        // point.
        t.dirFd = f->dirFd;
        t.name = name;
        StoredMetadata stored;
        // The note that attributes are unsupported holds for one device only, so an entry on
        // another file system, such as a mount point, is asked again. Once the fallback table has
        // been used, every entry is asked, since a value may be kept there.
        if (!f->noAttributes || t.dev != f->noAttributesDev || FallbackTableUsed()) {
            stored = ReadStoredMetadata(t);
            if (stored.unsupported) {
                f->noAttributes = true;
                f->noAttributesDev = t.dev;
            }
        }
        *data = WIN32_FIND_DATAW{};
        data->dwFileAttributes = ComputeAttributes(st, stored.bits, nullptr);
        // A link to a folder reads as one, its target looked up from the open folder too.
        struct stat target {};
        // With flags 0 fstatat follows the link. A broken link makes it fail, and the entry is
        // then listed without the folder bit.
        if (S_ISLNK(st.stx_mode) && ::fstatat(f->dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            data->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
        data->ftCreationTime = CreationTimeOf(stored, st);
        data->ftLastAccessTime = ToFileTime(st.stx_atime);
        data->ftLastWriteTime = ToFileTime(st.stx_mtime);
        const uint64_t size = SizeOf(st);
        // A size of 5 GiB, 0x140000000, is split into high 1 and low 0x40000000.
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        data->dwReserved0 = S_ISLNK(st.stx_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
        data->dwReserved1 = n.notUtf8 ? kFindNameNotUtf8 : 0;
        const WStringView wide = f->WideName(n);
        std::copy(wide.begin(), wide.end(), data->cFileName);
        data->cFileName[wide.size()] = 0;
        return true;
    }
    return false;
}

}  // namespace

namespace files_internal {

// Only the source is rewound; data lands at the target's current position. The kernel is asked to
// copy first, and a read/write loop takes over where that is not possible.
bool CopyContents(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0) return false;
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions. That is why
        // repeated calls continue, and why the plain loop can take over midway without losing or
        // repeating data.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors can mean that this pair of files does not suit copy_file_range, for example
        // EBADF for a target opened for appending. If a descriptor is really bad, the plain loop
        // meets the error again and reports it.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            break;
        return false;
    }
    // Plain copy from wherever copy_file_range stopped.
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        ssize_t off = 0;
        // write may accept fewer bytes than offered, so the rest of the block is sent again from
        // off until all n are out.
        while (off < n) {
            const ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            off += w;
        }
    }
}

}  // namespace files_internal

BOOL CreateDirectoryW(const char16_t* path, void* /*security*/) {
    std::string p;
    if (!ToNative(path, p)) return FALSE;
    if (::mkdir(p.c_str(), CreationMode(p, 0777)) != 0) {
        // For mkdir, ENOENT means that a parent folder is missing, which callers expect as
        // ERROR_PATH_NOT_FOUND.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno, p.c_str()));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(const char16_t* path) {
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return FALSE;
    // A link is removed itself and its target is left alone. rmdir would refuse it, hence unlink.
    if (S_ISLNK(st.stx_mode)) {
        if (::unlink(p.c_str()) != 0) {
            FailErrno(errno, p);
            return FALSE;
        }
        ForgetInode(DevOf(st), st.stx_ino);
        return TRUE;
    }
    if (!S_ISDIR(st.stx_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (::rmdir(p.c_str()) != 0) {
        // A folder that is not empty may be reported as EEXIST or ENOTEMPTY; both are brought to
        // one errno before the conversion.
        FailErrno(errno == EEXIST ? ENOTEMPTY : errno, p);
        return FALSE;
    }
    ForgetInode(DevOf(st), st.stx_ino);
    return TRUE;
}

BOOL DeleteFileW(const char16_t* path) {
    std::string p;
    struct statx st {};
    if (!NativeStat(path, p, st)) return FALSE;
    if (S_ISDIR(st.stx_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (S_ISREG(st.stx_mode)) {
        // unlink checks the permissions of the folder, not of the file, so a read-only file has to
        // be refused here explicitly.
        if ((st.stx_mode & S_IWUSR) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (DeleteDeniedByOpenHandles(p, st)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    if (::unlink(p.c_str()) != 0) {
        FailErrno(errno, p);
        return FALSE;
    }
    // The link count was read before the unlink, so 1 means that the last name is gone. With 2 or
    // more, the inode lives on under another name and must keep its stored data.
    if (st.stx_nlink <= 1) ForgetInode(DevOf(st), st.stx_ino);
    return TRUE;
}

BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) {
    std::string src, dst;
    if (!ToNative(from, src) || !ToNative(to, dst)) return FALSE;
    struct statx sst {};
    if (!StatPath(src, sst)) {
        FailErrno(errno, src);
        return FALSE;
    }
    if (S_ISREG(sst.stx_mode) && DeleteDeniedByOpenHandles(src, sst)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    struct statx dst_st {};
    // A failed stat here is not an error; it just means there is no target to protect or to
    // forget.
    const bool targetExists = StatPath(dst, dst_st);
    const bool sameEntry = targetExists && SameEntry(sst, dst_st);  // e.g. a change of case only
    int rc;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        // When both paths name the same entry, the checks for a replaced target are left out,
        // because nothing is going to be overwritten.
        if (targetExists && !sameEntry) {
            if (S_ISDIR(dst_st.stx_mode) || (S_ISREG(dst_st.stx_mode) && (dst_st.stx_mode & S_IWUSR) == 0)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (S_ISREG(dst_st.stx_mode) && DeleteDeniedByOpenHandles(dst, dst_st)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            }
        }
        rc = ::rename(src.c_str(), dst.c_str());
    } else {
        // For a change of case the target name already resolves to the source itself, so
        // RENAME_NOREPLACE would fail with EEXIST. Plain rename is used for that case.
        rc = sameEntry ? ::rename(src.c_str(), dst.c_str())
                       : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // The file system cannot refuse atomically: a hard link does for files.
            if (!S_ISDIR(sst.stx_mode) && ::link(src.c_str(), dst.c_str()) == 0) {
                rc = ::unlink(src.c_str());
            } else if (errno == EEXIST || StatPath(dst, dst_st)) {
                // Whether link found the target or the stat did, the errno becomes EEXIST, which
                // the code below turns into ERROR_ALREADY_EXISTS.
                errno = EEXIST;
                rc = -1;
            } else {
                // Used for folders, which cannot be hard linked, and for files where link failed,
                // once the stat has found no target.
                rc = ::rename(src.c_str(), dst.c_str());
            }
        }
    }
    if (rc == 0) {
        // dst_st was read before the rename and describes the file that was replaced. Its stored
        // data is dropped only if that was its last name.
        if (targetExists && !sameEntry && dst_st.stx_nlink <= 1) ForgetInode(DevOf(dst_st), dst_st.stx_ino);
        return TRUE;
    }
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // rename cannot cross file systems. A regular file may be copied and then deleted if the
    // caller allows it; folders and links are refused.
    if (err == EXDEV) {
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.stx_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        if (targetExists && !(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // The replace flag is inverted into failIfExists, so a target that appeared after the stat
        // is still refused. The stored creation time travels along, because a move keeps it where
        // a plain copy does not. CopyRegular has set the last error on failure.
        if (!CopyRegular(from, to, !(flags & MOVEFILE_REPLACE_EXISTING), true)) return FALSE;
        if (::unlink(src.c_str()) != 0) {
            // Keep exactly one copy: undo the copy and report why the move failed.
            const int uerr = errno;
            ::unlink(dst.c_str());
            FailErrno(uerr, src);
            return FALSE;
        }
        ForgetInode(DevOf(sst), sst.stx_ino);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (err == ENOENT) {
        // ENOENT does not tell which path was missing. If the source is still there, the fault
        // lies with the target path, so the error is reported for dst.
        FailErrno(ENOENT, StatPath(src, sst) ? dst : src);
        return FALSE;
    }
    FailErrno(err, dst);
    return FALSE;
}

BOOL MoveFileW(const char16_t* from, const char16_t* to) {
    return MoveFileExW(from, to, 0);
}

BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL failIfExists) {
    std::string src, dst;
    if (!ToNative(from, src) || !ToNative(to, dst)) return FALSE;
    // Unlike the statx checks used for move and delete, stat follows links, so a link to a regular
    // file passes and a link to a folder is refused.
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) {
        FailErrno(errno, src);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return CopyRegular(from, to, failIfExists != FALSE, false);
}

BOOL DeleteTreeW(const char16_t* path) {
    std::string p;
    struct statx st {};
    // RemoveAt treats a missing entry as done, so this check is what makes a path that does not
    // exist fail.
    if (!NativeStat(path, p, st)) return FALSE;
    int firstErr = 0;
    RemoveAt(AT_FDCWD, p.c_str(), firstErr);
    // Removal goes on after an error, so on failure part of the tree may already be gone; the
    // first error met is the one reported.
    if (firstErr) {
        FailErrno(firstErr, p);
        return FALSE;
    }
    return TRUE;
}

namespace {
// Gives back the input path unchanged once the entry is known to exist; 0 means failure.
DWORD SamePathName(const char16_t* in, char16_t* buffer, DWORD size) {
    std::string p;
    struct statx st {};
    if (!NativeStat(in, p, st)) return 0;
    const size_t len = WStrLen(in);
    // Two kinds of result: the length without the zero on success, or the needed size with the
    // zero when the buffer is too small. For "a/b.txt" (7 units) a size of 7 returns 8 and writes
    // nothing, while a size of 8 copies and returns 7.
    if (buffer == nullptr || size <= len) return static_cast<DWORD>(len + 1);
    // Input and buffer may be the same memory; the text is then already in place.
    if (buffer != in) std::copy(in, in + len, buffer);
    buffer[len] = 0;
    return static_cast<DWORD>(len);
}
}  // namespace

// No separate short names are kept here, so this and GetShortPathNameW give the same answer.
DWORD GetLongPathNameW(const char16_t* shortPath, char16_t* buffer, DWORD size) {
    return SamePathName(shortPath, buffer, size);
}
DWORD GetShortPathNameW(const char16_t* longPath, char16_t* buffer, DWORD size) {
    return SamePathName(longPath, buffer, size);
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const WStringView wp(pattern);
    const size_t slash = wp.rfind(u'/');
    const WStringView maskText = slash == WStringView::npos ? wp : wp.substr(slash + 1);
    const WString folderWide =
        slash == WStringView::npos ? WString(u".") : WString(wp.substr(0, slash == 0 ? 1 : slash));
    std::string folder;
    if (!ToNative(folderWide.c_str(), folder)) return INVALID_HANDLE_VALUE;
    // A pattern that ends in a slash names no entry to look for.
    if (maskText.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::string check;
        if (!ToNative(pattern, check)) return INVALID_HANDLE_VALUE;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Two descriptors for one folder: closedir ends the duplicate after the names are read, while
    // dirFd passes to the FindObject, which looks entries up through it and closes it in its
    // destructor.
    const int listFd = dirFd >= 0 ? ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        // errno is saved before the closes, which could overwrite it.
        const int err = errno;
        if (listFd >= 0) ::close(listFd);
        if (dirFd >= 0) ::close(dirFd);
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : WinErrorFromErrno(err, folder.c_str()));
        return INVALID_HANDLE_VALUE;
    }
    const Mask mask(maskText);
    auto* f = new FindObject();
    f->dirFd = dirFd;
    f->folder = folder == "/" ? folder : folder + "/";
    bool dot = false, dotdot = false;
    WString scratch;
    // Room for a folder of a few dozen entries before the buffers grow.
    f->native.reserve(1024);
    f->wide.reserve(1024);
    f->names.reserve(32);
    while (dirent* e = ::readdir(dir)) {
        const std::string_view n(e->d_name);
        if (n == ".") {
            // The two dot entries are only noted here, so that they can be placed first after the
            // sort. The root folder does not list them.
            dot = folder != "/" && mask.Matches(u".");
            continue;
        }
        if (n == "..") {
            dotdot = folder != "/" && mask.Matches(u"..");
            continue;
        }
        f->Add(n, scratch);
        // The name is added first because the mask is tested against its wide form, which Add
        // produces.
        if (!mask.Matches(f->WideName(f->names.back()))) f->names.pop_back();  // its text stays unused
    }
    ::closedir(dir);
    // By the wide name (ordinal), then by the bytes (two names that are not UTF-8 may read
    // alike).
    std::sort(f->names.begin(), f->names.end(), [f](const ListedName& a, const ListedName& b) {
        const int c = f->WideName(a).compare(f->WideName(b));
        if (c != 0) return c < 0;
        return std::string_view(f->NativeName(a), a.nativeLength) <
               std::string_view(f->NativeName(b), b.nativeLength);
    });
    if (dot || dotdot) {
        const size_t listed = f->names.size();
        if (dot) f->Add(".", scratch);
        if (dotdot) f->Add("..", scratch);
        // The dot entries were appended after the sorted names; rotating brings them to the front.
        // With three names, a b c . .. becomes . .. a b c.
        std::rotate(f->names.begin(), f->names.begin() + static_cast<std::ptrdiff_t>(listed), f->names.end());
    }
    // Nothing matched, or no match could be filled in. Deleting the object also closes the folder
    // descriptor.
    if (!FillNext(f, data)) {
        delete f;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return f;
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
    auto* f = HandleAs<FindObject>(h);
    if (!f || !data) {
        // A bad handle is reported before a null record when both are wrong.
        SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!FillNext(f, data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    // The type check refuses a handle of another kind, which CloseHandle alone would not tell
    // apart from a listing.
    if (!HandleAs<FindObject>(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(h);
}

// The count grows as FindNextFileW passes long names, so it is complete only once the listing has
// ended. An invalid handle gives 0.
size_t FindSkippedEntries(HANDLE h) {
    auto* f = HandleAs<FindObject>(h);
    return f ? f->skipped : 0;
}
