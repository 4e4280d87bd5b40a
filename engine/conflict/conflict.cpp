#include "engine/conflict/conflict.h"

#include "engine/db/sync_db.h"
#include "engine/download/local_files.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

constexpr char16_t kMarkerStart[] = u"(冲突时的文件备份";
constexpr size_t kMarkerStartLength = 9;  // "(冲突时的文件备份"
constexpr size_t kMarkerDateLength = 19;  // "YYYY-MM-DD HH-MM-SS"
constexpr size_t kMarkerLength = kMarkerStartLength + kMarkerDateLength + 1;
// Tries of a conflict name that another entry took between choosing and renaming.
constexpr int kRenameTries = 8;
// The copy no longer matches what was checked (source changed, content differs,
// destination changed meanwhile).
constexpr DWORD kCopyChanged = 13;

bool ReadAttributes(const WString& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
}

bool SameState(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    return a.nFileSizeLow == b.nFileSizeLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

}  // namespace

int ConflictResolver::BackupConflict(const WString& localPath, const std::string& reason) {
    stats_.AddConflict(Util::GetFileExtension(localPath, false), reason);
    // Only an entry strictly inside the sync root is ever moved.
    if (!files_.IsInsideRoot(localPath) || files_.ToRelativePath(localPath) == u"\\") {
        EngineLog().Log(LOG_ALWAYS, u"[Conflict] path outside the sync folder refused %s\r\n", localPath);
        errors_.ReportError({CmdErrorFileUsing, 0, localPath});
        return 0;
    }
    if (!LongPathExists(localPath)) {
        EngineLog().Log(LOG_ALWAYS, u"[Conflict] src not exists %s\r\n", localPath);
        return 1;
    }
    DeleteOldConflictCopies(localPath);

    const WString from = AddLongPathPrefix(localPath);
    DWORD error = 0;
    for (int attempt = 0; attempt < kRenameTries; ++attempt) {
        const WString newName = MakeConflictBackupName(localPath);
        EngineLog().Log(LOG_ALWAYS, u"[Conflict] rename %s -> %s\r\n", localPath, newName);
        // Never replaces: a name taken meanwhile gives 183 and the next free name is tried.
        if (MoveFileW(from.c_str(), AddLongPathPrefix(newName).c_str())) {
            Util::SetFileAttributesSafe(newName, 0);
            return 1;
        }
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    EngineLog().Log(LOG_ALWAYS, u"[Conflict] rename failed, error %d\r\n", static_cast<int>(error));
    errors_.ReportError({CmdErrorFileUsing, 0, localPath});
    return 0;
}

int ConflictResolver::DeleteOldConflictCopies(const WString& localPath) {
    const WString folder = Util::GetDirectoryPart(localPath);
    const WString name = GetFileNamePart(localPath);
    const WString extension = Util::GetFileExtension(localPath, false);
    const size_t dot = name.rfind(u'.');
    const WString base = dot == WString::npos ? name : name.substr(0, dot);
    const WString prefix = base + kMarkerStart;

    // Only the last '*' of a pattern is a wildcard in the file layer, so the base name
    // matches literally even when it holds '*' or '?'.
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(AddLongPathPrefix(folder + prefix + u"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (fd.dwReserved1 & kFindNameNotUtf8) continue;
        const WString found = fd.cFileName;
        if (found.size() != name.size() + kMarkerLength) continue;
        // The prefix is checked here as well, character for character.
        if (!StartsWithNoCase(found, prefix)) continue;
        if (!EqualsNoCase(Util::GetFileExtension(found, false), extension)) continue;
        const WStringView date =
            WStringView(found).substr(base.size() + kMarkerStartLength, kMarkerDateLength);
        if (!Util::IsNumberText(date)) continue;
        if (found[base.size() + kMarkerStartLength + kMarkerDateLength] != u')') continue;
        const WString full = Util::CombinePath(folder, found);
        // The Trash only: an older copy is never deleted for good.
        if (Util::RecycleDelete(full))
            EngineLog().Log(LOG_ALWAYS, u"[Conflict] Delete Pri Conflict %s", full);
        else
            EngineLog().Log(LOG_ALWAYS, u"[Conflict] Delete Conflict failed %s", full);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return 1;
}

int ConflictResolver::ResolveDownloadConflict(const WString& localPath, const CloudNode& node) {
    if (!files_.IsInsideRoot(localPath) || files_.ToRelativePath(localPath) == u"\\") {
        EngineLog().Log(LOG_ALWAYS, u"[ResolveDownloadConflict] path outside the sync folder refused %s\r\n",
                        localPath);
        return 0;
    }
    // An entry that differs from the path only in letter case is the same item for the
    // service: it is the one examined.
    WString path = localPath;
    const WString relative = files_.ToRelativePath(localPath);
    if (!relative.empty()) {
        const WString resolved = files_.MakeLocalPath(relative);
        if (!resolved.empty()) path = resolved;
    }
    if (!LongPathExists(path)) return 1;
    LocalFileInfo info;
    if (!GetLocalFileInfo(AddLongPathPrefix(path), info)) {
        EngineLog().Log(LOG_ALWAYS, u"[ResolveDownloadConflict] cannot read %s\r\n", path);
        return 0;
    }
    const bool cloudFolder = node.type == 1;
    if (info.isDirectory) return cloudFolder ? 1 : BackupConflict(path, kConflictDirVsFile);
    if (cloudFolder) return BackupConflict(path, kConflictDirVsFile);

    CloudNode row;
    if (db_.GetEntry(node.path, row) == 1 && files_.TimesEqual(row.mtime, info.lastWriteTime) &&
        static_cast<uint64_t>(row.size) == info.size)
        return 1;  // the synced version: its content is on the service
    if (info.size == static_cast<uint64_t>(node.size)) {
        if (info.size == 0) return 1;  // both empty
        EngineLog().Log(LOG_ALWAYS, u"[ResolveDownloadConflict] hashing %s\r\n", AddLongPathPrefix(path));
        const WString hash = files_.ComputeFileHash(path);
        // A hash that could not be taken never counts as a match.
        if (!hash.empty() && EqualsNoCase(hash, node.fileHash)) return 1;
    }
    return BackupConflict(path, kConflictAfterDown);
}

int ConflictResolver::CopySameHashFile(const CloudNode& node, const std::function<void()>& beforePlacing) {
    if (node.size == 0) {
        const WString destination = files_.MakeLocalPath(node.path);
        if (destination.empty()) return 0;
        if (beforePlacing) beforePlacing();
        // A changed local file is kept aside before the empty cloud version takes its place.
        if (ResolveDownloadConflict(destination, node) == 0) {
            EngineLog().Log(LOG_ALWAYS, u"same hash exist and find local. resolve conflict failed: %s",
                            destination);
            return 0;
        }
        int kind = 33;
        return files_.CreateEmptyFile(destination, node.ctime, node.mtime, kind) ? 1 : 0;
    }
    // The row is looked up first: most files have no local copy, and the local path of the
    // destination costs a listing of its folder.
    CloudNode row;
    if (db_.GetEntryByHash(node.fileHash, row) != 1 || row.size != node.size || row.type == 1) return 0;
    const WString destination = files_.MakeLocalPath(node.path);
    if (destination.empty()) return 0;
    const WString source = files_.MakeLocalPath(row.path);
    if (source.empty() || EqualsNoCase(source, destination)) return 0;
    LocalFileInfo info;
    if (!GetLocalFileInfo(AddLongPathPrefix(source), info) || info.isDirectory ||
        !files_.TimesEqual(row.mtime, info.lastWriteTime) || info.size != static_cast<uint64_t>(row.size))
        return 0;
    if (beforePlacing) beforePlacing();
    if (ResolveDownloadConflict(destination, node) == 0) {
        EngineLog().Log(LOG_ALWAYS, u"same hash exist and find local. resolve conflict failed: %s",
                        destination);
        return 0;
    }
    Destination expected;
    LocalFileInfo now;
    if (GetLocalFileInfo(AddLongPathPrefix(destination), now)) {
        expected.existed = true;
        expected.size = now.size;
        expected.lastWriteTime = now.lastWriteTime;
    }
    const DWORD copy = CopyLocalFile(source, destination, node.fileHash, &expected);
    // The node's times go on the destination only when it now holds the node's content.
    const bool times = copy == 0 && files_.SetFileTimes(destination, node.ctime, node.mtime);
    if (copy == 0 && times) {
        EngineLog().Log(LOG_ALWAYS, u"same hash exist. copy %s -> %s", row.path, node.path);
        return 1;
    }
    EngineLog().Log(LOG_ALWAYS, u"same hash exist. copy failed[%d/%d] %s -> %s\r\n", static_cast<int>(copy),
                    times ? 1 : 0, row.path, node.path);
    return 0;
}

DWORD ConflictResolver::CopyLocalFile(const WString& source, const WString& destination,
                                      const WString& expectedHash, const Destination* expected) {
    const WString from = AddLongPathPrefix(source);
    const WString to = AddLongPathPrefix(destination);
    CreateDirectoryTreeLongPath(destination, false);

    const WString temporary = AddLongPathPrefix(Util::CombinePath(
        files_.GetFilesDir(),
        FormatW(u"%s_%d.tmp", Util::GetFileName(destination), static_cast<int>(GetTickCount()))));
    CreateDirectoryTreeLongPath(temporary, false);

    auto fail = [&](DWORD error) -> DWORD {
        if (PathFileExistsW(temporary.c_str())) {
            SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(temporary.c_str());
        }
        return error == 0 ? 1 : error;
    };

    WIN32_FILE_ATTRIBUTE_DATA before{};
    if (!ReadAttributes(from, before)) return fail(GetLastError());
    if (!CopyFileW(from.c_str(), temporary.c_str(), FALSE)) return fail(GetLastError());
    if (afterCopy_) afterCopy_();

    // The source must still be what was copied, and the copy must hold the cloud content.
    WIN32_FILE_ATTRIBUTE_DATA after{};
    if (!ReadAttributes(from, after) || !SameState(before, after)) {
        EngineLog().Log(LOG_ALWAYS, u"[local] copy source changed meanwhile %s\r\n", source);
        return fail(kCopyChanged);
    }
    if (!expectedHash.empty()) {
        const WString hash = files_.ComputeFileHash(temporary);
        if (hash.empty() || !EqualsNoCase(hash, expectedHash)) {
            EngineLog().Log(LOG_ALWAYS, u"[local] copy content differs %s\r\n", source);
            return fail(kCopyChanged);
        }
    }

    BOOL moved = FALSE;
    if (expected && !expected->existed) {
        // Nothing was there: nothing may be replaced.
        moved = MoveFileW(temporary.c_str(), to.c_str());
    } else {
        if (expected) {
            LocalFileInfo now;
            if (!GetLocalFileInfo(to, now) || now.isDirectory || now.size != expected->size ||
                now.lastWriteTime != expected->lastWriteTime) {
                EngineLog().Log(LOG_ALWAYS, u"[local] copy destination changed meanwhile %s\r\n",
                                destination);
                return fail(kCopyChanged);
            }
        }
        SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
        moved = MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    if (!moved) return fail(GetLastError());

    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        SetFileTime(file, &after.ftCreationTime, &after.ftLastAccessTime, &after.ftLastWriteTime);
        CloseHandle(file);
    }
    Util::SetFileAttributesSafe(destination, MaskFileAttributes(after.dwFileAttributes));
    return 0;
}
