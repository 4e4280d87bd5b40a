// Volumes and drives: free space, file-system names from statfs and the mount table,
// mount points reported as drives.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

using namespace files_internal;

namespace {

// Answers questions about volumes from two sources: statfs and statvfs for sizes, ids and flags,
// and /proc/self/mountinfo for type, device and mount point. ReadMounts parses the table afresh on
// each call, so nothing is cached between calls. FindMount picks the row for a path, and
// NameOfType and TypeOfMount turn a row into a name or a drive class. When no row is found, the
// name comes from the statfs magic number instead. ListDrives walks the same table and keeps the
// rows that stand for storage.
struct Mount {
    uint64_t id = 0;
    dev_t dev = 0;
    // The folder inside the file system that appears at point; "/" when the whole file system is
    // mounted.
    std::string root;
    std::string point;
    std::string type;
    std::string source;
    bool readOnly = false;
};

// Undoes the octal escapes of the mount table ("\040" for a blank).
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A first digit of 0 to 3 keeps the value within one byte: "\040" gives 0 * 64 + 4 * 8 + 0
        // = 32, a blank. A backslash with fewer than three characters after it is copied as it
        // stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A row reads like "41 28 8:17 / /mnt/usb rw shared:5 - ext4 /dev/sdb1 rw": id 41, a parent id
// that is dropped, device 8:17, root, point and options, then type and source after the dash. Rows
// that do not parse are skipped, and a table that cannot be opened gives an empty list.
std::vector<Mount> ReadMounts() {
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Mount m;
        std::string majmin, options, field;
        if (!(ls >> m.id >> field >> majmin >> m.root >> m.point >> options)) continue;
        // The number of optional fields varies and may be zero; the lone "-" marks their end.
        while (ls >> field && field != "-") {
        }
        std::string superOptions;
        if (!(ls >> m.type >> m.source)) continue;
        ls >> superOptions;
        unsigned major = 0, minor = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) == 2) m.dev = makedev(major, minor);
        // Unescaping has to wait until the row is split, since a decoded blank in a path would be
        // taken for a field boundary.
        m.root = Unescape(m.root);
        m.point = Unescape(m.point);
        m.source = Unescape(m.source);
        m.readOnly = options.rfind("ro", 0) == 0 && (options.size() == 2 || options[2] == ',');
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// The mount holding an existing path: by mount id when the kernel reports it, else the last
// mount of the same device.
bool FindMount(const std::string& path, Mount& out) {
    struct statx st {};
    // Without AT_SYMLINK_NOFOLLOW a link is followed, so the mount found is that of its target.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) return false;
    const std::vector<Mount> mounts = ReadMounts();
    // The kernel sets this bit only when it filled in the id. The id is preferred because one
    // device can be mounted in several places.
    if (st.stx_mask & STATX_MNT_ID) {
        for (const Mount& m : mounts) {
            if (m.id == st.stx_mnt_id) {
                out = m;
                return true;
            }
        }
    }
    const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    bool found = false;
    for (const Mount& m : mounts) {
        if (m.dev == dev) {
            // The loop runs on after a match, so a later mount of the device replaces an earlier
            // one.
            out = m;
            found = true;
        }
    }
    return found;
}

// Shared by NameOfType, TypeOfMount and ListDrives: a type added here is named "Network", becomes
// DRIVE_REMOTE and passes the storage test at once.
bool IsNetworkType(const std::string& t) {
    return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse.sshfs" ||
           t == "9p" || t == "afs" || t == "ceph" || t == "fuse.rclone" || t == "davfs" || t == "fuse.davfs2";
}

// Types without a case keep the kernel's name, such as "ext4". GetVolumeInformationW compares the
// result with "FAT32", so a change of that spelling also changes its flags.
std::string NameOfType(const std::string& t) {
    if (t == "ntfs" || t == "ntfs3" || t == "fuseblk") return "NTFS";
    if (t == "vfat" || t == "msdos") return "FAT32";
    if (IsNetworkType(t)) return "Network";
    return t;
}

std::string NameOfMagic(long magic) {
    // The mask drops the sign extension a 64-bit long may carry, so a value with its top bit set,
    // such as 0xFF534D42, still meets its case.
    switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
        case 0xEF53:
            return "ext4";
        case 0x01021994:
            return "tmpfs";
        case 0x9123683E:
            return "btrfs";
        case 0x58465342:
            return "xfs";
        case 0x4d44:
            return "FAT32";
        case 0x7366746e:
            return "NTFS";
        case 0x2011BAB0:
            return "exfat";
        case 0x6969:
        case 0x517B:
        case 0xFF534D42:
        case 0xFE534D42:
            return "Network";
        default:
            return "Unknown";
    }
}

std::string FileSystemName(const std::string& path, const struct statfs& sf) {
    Mount m;
    if (FindMount(path, m) && !m.type.empty()) return NameOfType(m.type);
    return NameOfMagic(static_cast<long>(sf.f_type));
}

// Resolves links such as those under /dev/mapper to the real node and looks that up in sysfs. A
// failed lookup counts as not removable.
bool IsRemovableDevice(const std::string& source) {
    if (source.rfind("/dev/", 0) != 0) return false;
    char resolved[PATH_MAX];
    if (!::realpath(source.c_str(), resolved)) return false;
    const std::string dev = std::string(resolved).substr(5);
    char sys[PATH_MAX];
    if (!::realpath(("/sys/class/block/" + dev).c_str(), sys)) return false;
    // A partition has no "removable" file of its own; its disk has. For ".../block/sdb/sdb1" the
    // walk moves up to ".../block/sdb" and takes the value there. It ends once the path no longer
    // lies below a "block" folder.
    for (std::string dir = sys; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        std::ifstream f(dir + "/removable");
        int v = 0;
        if (f >> v) return v == 1;
        if (dir.find("/block/") == std::string::npos) break;
    }
    return false;
}

// The order decides. Optical media are tested before IsRemovableDevice, since their drives usually
// report themselves as removable too. The test for "/" makes a root without a /dev/ source, such
// as an overlay, a fixed drive.
UINT TypeOfMount(const Mount& m) {
    if (IsNetworkType(m.type)) return DRIVE_REMOTE;
    if (m.type == "tmpfs" || m.type == "ramfs") return DRIVE_RAMDISK;
    if (m.type == "iso9660" || m.type == "udf") return DRIVE_CDROM;
    if (IsRemovableDevice(m.source)) return DRIVE_REMOVABLE;
    if (m.source.rfind("/dev/", 0) == 0 || m.point == "/") return DRIVE_FIXED;
    return DRIVE_UNKNOWN;
}

// A null buffer means the text is not wanted and counts as success. The size includes the NUL:
// "ext4" needs 5, and with 4 nothing is written.
bool CopyOut(const WString& text, char16_t* buffer, DWORD size) {
    if (!buffer) return true;
    if (size <= text.size()) return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(const char16_t* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    std::string p;
    if (!ToNative(path, p)) return FALSE;
    struct statvfs sv {};
    if (::statvfs(p.c_str(), &sv) != 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno, p.c_str()));
        return FALSE;
    }
    // The block counts are in units of f_frsize; f_bsize serves when that is zero. 1000 blocks of
    // 4096 make 4096000 bytes.
    const ULONGLONG unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, so this can be less than
    // totalFree. The cast comes before the product to keep it in 64 bits.
    if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(sv.f_bavail) * unit;
    if (total) total->QuadPart = static_cast<ULONGLONG>(sv.f_blocks) * unit;
    if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(sv.f_bfree) * unit;
    return TRUE;
}

// The outcome goes to error when it is given, ERROR_SUCCESS included; an empty name marks failure.
WString GetFileSystemNameOf(WStringView path, DWORD* error) {
    std::string p;
    DWORD code = ERROR_SUCCESS;
    if (!WidePathToNative(path, p, &code)) {
        if (error) *error = code;
        return {};
    }
    struct statfs sf {};
    if (::statfs(p.c_str(), &sf) != 0) {
        if (error)
            *error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : WinErrorFromErrno(errno, p.c_str());
        return {};
    }
    if (error) *error = ERROR_SUCCESS;
    return AsciiToWide(FileSystemName(p, sf));
}

BOOL GetVolumeInformationW(const char16_t* rootPath, char16_t* volumeName, DWORD volumeNameSize,
                           DWORD* serial, DWORD* maxComponentLength, DWORD* fsFlags, char16_t* fsName,
                           DWORD fsNameSize) {
    std::string p;
    if (!ToNative(rootPath, p)) return FALSE;
    struct statfs sf {};
    if (::statfs(p.c_str(), &sf) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : WinErrorFromErrno(errno, p.c_str()));
        return FALSE;
    }
    const WString name = AsciiToWide(FileSystemName(p, sf));
    // The label is reported as empty, yet a non-null volumeName still needs room for the NUL, so
    // size 0 fails. The numeric results are written only after both texts fit.
    if (!CopyOut(WString(), volumeName, volumeNameSize) || !CopyOut(name, fsName, fsNameSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    int fsid[2];
    static_assert(sizeof(sf.f_fsid) == sizeof(fsid));
    // The C library does not expose the members of f_fsid under a portable name, so its bytes are
    // copied; the assertion guards the size.
    std::memcpy(fsid, &sf.f_fsid, sizeof fsid);
    // Folds the two halves into 32 bits: 0x12 and 0x30 give 0x22.
    if (serial) *serial = static_cast<DWORD>(fsid[0]) ^ static_cast<DWORD>(fsid[1]);
    if (maxComponentLength) *maxComponentLength = static_cast<DWORD>(sf.f_namelen);
    if (fsFlags) {
        DWORD f = 0x1 | 0x2 | 0x4;        // case-sensitive search, case-preserved names, Unicode on disk
        if (name != u"FAT32") f |= 0x80;  // reparse points (symbolic links)
        // A read-only FAT32 volume ends up with 0x7 | 0x80000 = 0x80007.
        if (sf.f_flags & ST_RDONLY) f |= 0x80000;
        *fsFlags = f;
    }
    return TRUE;
}

// The path need not be a root: an existing path gives the type of the mount that holds it. A path
// that cannot be converted or has no mount gives DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(const char16_t* path) {
    std::string p;
    if (!ToNative(path, p)) return DRIVE_NO_ROOT_DIR;
    Mount m;
    if (!FindMount(p, m)) return DRIVE_NO_ROOT_DIR;
    return TypeOfMount(m);
}

std::vector<DriveInfo> ListDrives() {
    static const char* const kPseudo[] = {
        "proc",        "sysfs",          "devtmpfs", "devpts",     "cgroup",      "cgroup2",
        "mqueue",      "debugfs",        "tracefs",  "securityfs", "pstore",      "bpf",
        "autofs",      "configfs",       "fusectl",  "hugetlbfs",  "binfmt_misc", "efivarfs",
        "nsfs",        "rpc_pipefs",     "squashfs", "tmpfs",      "ramfs",       "overlay",
        "fuse.portal", "fuse.gvfsd-fuse"};
    std::vector<DriveInfo> drives;
    for (const Mount& m : ReadMounts()) {
        bool pseudo = false;
        for (const char* t : kPseudo) pseudo = pseudo || m.type == t;
        const bool storage = m.source.rfind("/dev/", 0) == 0 || IsNetworkType(m.type) || m.point == "/";
        // The root mount is exempt from the type list, so an overlay root is still a candidate. A
        // squashfs image on a loop device has a /dev/ source and is dropped by the list alone. A
        // root other than "/" means just part of a file system is mounted there, as with a bind
        // mount of a folder.
        if ((pseudo && m.point != "/") || !storage || m.root != "/") continue;
        struct stat st {};
        // A mount point can also be a single file, or out of reach for this user; neither is
        // listed.
        if (::stat(m.point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        DriveInfo d;
        d.mountPoint = Utf8ToWide(m.point);
        d.fileSystem = AsciiToWide(NameOfType(m.type));
        d.type = TypeOfMount(m);
        struct statvfs sv {};
        // A drive whose sizes cannot be read is still listed, with the byte counts left untouched.
        if (::statvfs(m.point.c_str(), &sv) == 0) {
            const ULONGLONG unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
            d.totalBytes = static_cast<ULONGLONG>(sv.f_blocks) * unit;
            d.freeBytes = static_cast<ULONGLONG>(sv.f_bavail) * unit;
        }
        drives.push_back(std::move(d));
    }
    return drives;
}
