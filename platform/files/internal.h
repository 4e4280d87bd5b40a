// Pieces shared by the files/*.cpp units; not for use outside platform/files.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include "platform/base/types.h"
#include "platform/time/time.h"

namespace files_internal {

// Converts and checks a wide path for the kernel; on failure sets the last error.
bool ToNative(const char16_t* path, std::string& out);

// Sets the last error from errno for an operation on `path`.
void FailErrno(int err, const std::string& path);

// statx without following a final symbolic link (or following it), by path or descriptor.
bool StatPath(const std::string& path, struct statx& st, bool follow = false);
// An entry of an open folder, not followed when it is a link.
bool StatAt(int dirFd, const char* name, struct statx& st);
bool StatFd(int fd, struct statx& st);
// ToNative, then StatPath (not following a final link); on failure the last error is set.
bool NativeStat(const char16_t* path, std::string& native, struct statx& st);

// Where the stored attribute bits and creation time of an entry live.
struct Target {
    int fd = -1;                 // used when >= 0
    const char* path = nullptr;  // else this path (the entry itself, never followed)
    int dirFd = -1;              // with name: the open folder that holds the entry, whose
    const char* name = nullptr;  // attributes are then read without a walk of the path
    dev_t dev = 0;
    ino_t ino = 0;
    bool isLink = false;
};
Target TargetOf(const std::string& path, const struct statx& st);
Target TargetOf(int fd, const struct statx& st);

// Bits kept outside the permission bits.
inline constexpr DWORD kStoredBits =
    0x1 | 0x2 | 0x4 | 0x20;  // read-only (folders, links), hidden, system, archive

DWORD ReadStoredBits(const Target& t);
bool WriteStoredBits(const Target& t, DWORD bits);
bool ReadStoredCtime(const Target& t, uint64_t& fileTime);
bool WriteStoredCtime(const Target& t, uint64_t fileTime);
// Applies the three times (null / zero / all-ones: unchanged) by descriptor when t.fd >= 0,
// else by path without following a link; false with errno set on failure.
bool ApplyTimes(const Target& t, const FILETIME* creation, const FILETIME* lastAccess,
                const FILETIME* lastWrite);
// The stored bits and creation time together. For an entry named in an open folder one
// listing of its extended attributes tells which of the two it carries, so one without
// either costs one call instead of two; the values are those ReadStoredBits and
// ReadStoredCtime give. `unsupported`: the file system keeps no extended attributes and
// the fallback table holds nothing (so nothing is stored for any entry there).
struct StoredMetadata {
    DWORD bits = 0;
    bool hasCtime = false;
    uint64_t ctime = 0;
    bool unsupported = false;
};
StoredMetadata ReadStoredMetadata(const Target& t);
// Whether anything was ever kept in the fallback table.
bool FallbackTableUsed();
// Drops fallback-table entries of an inode that is going away.
void ForgetInode(dev_t dev, ino_t ino);

// The Windows attribute word of an entry.
DWORD ComputeAttributes(const struct statx& st, DWORD storedBits, const std::string* linkPath);
// Creation time: stored value, else birth time, else modification time.
FILETIME CreationTimeOf(const Target& t, const struct statx& st);
FILETIME CreationTimeOf(const StoredMetadata& m, const struct statx& st);
FILETIME ToFileTime(const struct statx_timestamp& ts);
uint64_t SizeOf(const struct statx& st);

// True when a handle of this layer (in this process or another) holds the file open
// without FILE_SHARE_DELETE. `path` names the entry; it must be a regular file.
bool DeleteDeniedByOpenHandles(const std::string& path, const struct statx& st);

// Copies the stored attributes (and, when asked, the stored creation time) of one entry to
// another descriptor.
void CopyStoredMetadata(const Target& from, int toFd, const struct statx& toSt, bool withCtime);

// Copies the contents of one descriptor to another from the start; false on error (errno).
bool CopyContents(int from, int to);

}  // namespace files_internal
