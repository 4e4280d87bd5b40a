// Files and folders with the Windows semantics the client branches on.
//
// Wide paths are native Linux paths in UTF-16 ("/home/u/x"); see paths.h for how they are
// checked and converted ('\' is an ordinary character, a leading "\\?\" is dropped, a
// component over 255 bytes gives 206, invalid UTF-16 gives 123; nothing is ever cut).
//
// Share modes: every handle opened here is entered in a process-wide table keyed by device
// and inode, and expresses its access and the access it denies as open-file-description
// locks on reserved bytes far beyond any real data, so processes that use this layer see
// each other's share modes. A conflict answers ERROR_SHARING_VIOLATION (32). Programs that
// do not use the layer are not held off (Linux has no mandatory share modes).
//
// Attributes: read-only comes from the owner's write permission bit for files; for folders
// it is kept with the others, since removing write permission from a folder would stop
// files being created in it. Hidden, system and archive live in the extended attribute
// "user.vesk.attrs" (decimal text of the bits). The creation time lives in
// "user.vesk.ctime" (decimal FILETIME ticks); without it the birth time is reported, and
// without that the modification time. Where a file system refuses user extended attributes
// (or for symbolic links, which cannot carry them), both are kept in an in-process table
// keyed by device and inode instead: they then last as long as the process.
//
// Listings: FindFirstFileW accepts "<folder>/*", "<folder>/*.*", "<folder>/<prefix>*",
// "<folder>/*<suffix>", "<folder>/<prefix>*<suffix>" and an exact name. Only the LAST '*' is
// a wildcard ("*.*" matches everything); any other '*' and every '?' are literal, because
// Linux names may contain them. Matching ignores the case of A-Z, as on Windows. A Linux
// name is at most 255 bytes, so it always fits cFileName (260 units); an entry that would
// not fit (possible only on unusual file systems) is skipped and counted, see
// FindSkippedEntries. An entry whose name on disk is not valid UTF-8 is reported with
// U+FFFD in cFileName and the flag kFindNameNotUtf8 in dwReserved1, so that callers can
// ignore it rather than act on a name that does not round-trip.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/time/time.h"

#ifndef VESK_HAVE_LARGE_INTEGER
#define VESK_HAVE_LARGE_INTEGER 1
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
#endif

inline constexpr DWORD MAX_PATH = 260;

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_EXECUTE = 0x0020;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD FILE_GENERIC_READ = 0x00120089;
inline constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;

// Flags.
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// Seek methods.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Move flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Drive types.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

struct OVERLAPPED;  // not supported: pass nullptr

// ---- Handles ----------------------------------------------------------------------------

// Supported: the five dispositions; GENERIC_*, FILE_*_DATA, DELETE and attribute rights;
// the three share flags; FILE_FLAG_BACKUP_SEMANTICS (needed to open a folder),
// FILE_FLAG_OPEN_REPARSE_POINT (opens a symbolic link itself), FILE_FLAG_SEQUENTIAL_SCAN,
// FILE_FLAG_RANDOM_ACCESS, FILE_FLAG_WRITE_THROUGH, FILE_FLAG_DELETE_ON_CLOSE; the
// read-only, hidden, system and archive attributes of a newly created file.
// Errors: CREATE_NEW on an existing entry 80; a missing file 2, a missing folder on the way
// 3; a folder without FILE_FLAG_BACKUP_SEMANTICS 5; write access to a read-only file 5;
// TRUNCATE_EXISTING without write access 87; FILE_FLAG_OVERLAPPED 50; share conflict 32.
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with last error 183.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// `overlapped` must be nullptr. Reading at the end gives TRUE with 0 bytes.
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
// Writes everything unless an error stops it (112 for a full disk).
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD SetFilePointer(HANDLE h, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
DWORD GetFileSize(HANDLE h, DWORD* sizeHigh);
BOOL FlushFileBuffers(HANDLE h);
// Starts writing the given range of a file to disk without waiting for it (length 0: to
// the end), so that a later FlushFileBuffers has less left to do. Durability still comes
// only from FlushFileBuffers.
BOOL StartFileWriteBack(HANDLE h, uint64_t offset, uint64_t length);
// Makes what was written to the file so far durable on a background thread and returns at
// once, so that the FlushFileBuffers that ends a long run of writes waits only for the last
// of them. A flush of the same file that is still waiting takes this one's place.
BOOL StartFileFlush(HANDLE h);
BOOL SetEndOfFile(HANDLE h);
// A null pointer, an all-zero or an all-ones FILETIME leaves that time unchanged. The
// creation time is stored as described above; last write and last access go to the inode.
BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info);

// The native descriptor behind a file handle (-1 when h is not one); stays owned by h.
int FileHandleDescriptor(HANDLE h);

// ---- Attributes and times by path -----------------------------------------------------

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Symbolic links are reported themselves (0x400, plus 0x10 when they point at a folder),
// never followed, like reparse points on Windows. 0x80 when no other bit is set.
DWORD GetFileAttributesW(const char16_t* path);
BOOL GetFileAttributesExW(const char16_t* path, GET_FILEEX_INFO_LEVELS level, void* info);
// Read-only, hidden, system and archive are kept; others are ignored. FILE_ATTRIBUTE_NORMAL
// (or 0) clears them all.
BOOL SetFileAttributesW(const char16_t* path, DWORD attributes);
// Sets the times of a file or folder by path (null / zero / all-ones: unchanged), the
// creation time together with the others in one call.
BOOL SetFileTimesW(const char16_t* path, const FILETIME* creation, const FILETIME* lastAccess,
                   const FILETIME* lastWrite);

BOOL PathFileExistsW(const char16_t* path);
BOOL PathIsDirectoryW(const char16_t* path);

// ---- Folders, delete, move, copy --------------------------------------------------------

// An existing entry gives 183; a missing parent 3.
BOOL CreateDirectoryW(const char16_t* path, void* security);
// A non-empty folder gives 145. A symbolic link is removed itself, never its target.
BOOL RemoveDirectoryW(const char16_t* path);
// A folder gives 5; a read-only file gives 5 (as on Windows; clear the attribute first);
// a file opened elsewhere without FILE_SHARE_DELETE gives 32. A symbolic link is removed
// itself.
BOOL DeleteFileW(const char16_t* path);
// Without MOVEFILE_REPLACE_EXISTING an existing target gives 183 (atomically: the kernel
// refuses to replace). With it a file target is replaced (a read-only one gives 5, a folder
// 5). Another file system gives 17 unless MOVEFILE_COPY_ALLOWED is set and the source is a
// file, which is then copied (times kept) and deleted. A source opened elsewhere without
// FILE_SHARE_DELETE gives 32.
BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags);
// MoveFileExW without flags: no replace, and 17 across file systems.
BOOL MoveFileW(const char16_t* from, const char16_t* to);
// Copies content, the last-write and last-access times, the read-only bit and the hidden,
// system and archive attributes; the copy gets a new creation time, as on Windows. An
// existing target with failIfExists gives 80. A failed copy leaves no partial target.
BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL failIfExists);

// Deletes a file, a symbolic link or a whole folder tree. Symbolic links inside are
// removed themselves; their targets are never entered. Read-only entries are deleted.
// On failure the first error is the last error; as much as possible is deleted.
BOOL DeleteTreeW(const char16_t* path);

// There are no 8.3 aliases on Linux: both give the path unchanged (the length without the
// terminator, or the size needed including it when the buffer is too small).
DWORD GetLongPathNameW(const char16_t* shortPath, char16_t* buffer, DWORD size);
DWORD GetShortPathNameW(const char16_t* longPath, char16_t* buffer, DWORD size);

// ---- Listings -----------------------------------------------------------------------------

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;  // IO_REPARSE_TAG_SYMLINK for a symbolic link
    DWORD dwReserved1;  // layer flags, below
    char16_t cFileName[MAX_PATH];
    char16_t cAlternateFileName[14];
};
inline constexpr DWORD kFindNameNotUtf8 = 0x1;

// "." and ".." come first when the pattern matches them (not for "/"). A missing folder
// gives 3, a folder without a matching entry 2, a folder that cannot be read 5.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES (18) after the last entry.
BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE h);
// Entries the listing left out because their names do not fit cFileName.
size_t FindSkippedEntries(HANDLE h);

// ---- Volumes and drives -------------------------------------------------------------------

BOOL GetDiskFreeSpaceExW(const char16_t* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
// File-system name from statfs: "NTFS" (ntfs3, ntfs or fuseblk), "FAT32" (vfat/msdos),
// "Network" (NFS, SMB, CIFS, sshfs), else the kernel's name of the mount ("ext4", "tmpfs").
// The volume name is empty. A path that does not exist gives ERROR_PATH_NOT_FOUND (3).
// Buffers too small give ERROR_INSUFFICIENT_BUFFER; nothing is cut.
BOOL GetVolumeInformationW(const char16_t* rootPath, char16_t* volumeName, DWORD volumeNameSize,
                           DWORD* serial, DWORD* maxComponentLength, DWORD* fsFlags, char16_t* fsName,
                           DWORD fsNameSize);
WString GetFileSystemNameOf(WStringView path, DWORD* error = nullptr);

// The type of the drive (mount) holding the path.
UINT GetDriveTypeW(const char16_t* path);

// A mount point of real storage (block device or network), reported as a drive.
struct DriveInfo {
    WString mountPoint;  // "/", "/media/u/USB"
    WString fileSystem;  // as GetVolumeInformationW names it
    UINT type = DRIVE_UNKNOWN;
    ULONGLONG totalBytes = 0;
    ULONGLONG freeBytes = 0;  // free to the caller
};
// In /proc/self/mounts order; pseudo file systems (proc, sysfs, cgroup, ...) are left out.
std::vector<DriveInfo> ListDrives();

// ---- Recycle bin --------------------------------------------------------------------------

// Moves a file, link or folder to the freedesktop.org Trash of its own file system (the
// home trash under $XDG_DATA_HOME/Trash when on the same device, else "<top>/.Trash/<uid>"
// or "<top>/.Trash-<uid>"), writing the info/<name>.trashinfo record desktops use to
// restore it. Never copies and never deletes: when no trash on the same file system can be
// used the call fails and the item stays. On success *trashedPath (when given) names the
// item inside the trash's files/ folder.
BOOL MoveToTrashW(const char16_t* path, WString* trashedPath = nullptr);

// ---- Testing ------------------------------------------------------------------------------

// Makes the layer behave as on a file system that refuses user extended attributes.
void SetExtendedAttributesDisabledForTesting(bool disabled);
// Makes the layer behave as on a file system that keeps no byte-range locks (some network
// mounts): files still open, and share modes then hold within the process only.
void SetFileLocksDisabledForTesting(bool disabled);
