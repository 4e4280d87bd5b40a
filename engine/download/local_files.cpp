/*
 * Maps paths between the cloud's node form and the local disk, decides which local paths take part
 * in the sync, and does small jobs on single files: hashing, creating empty ones, setting times.
 * The mappings and the inside tests work from root_; with no root set, the mappings return empty
 * and the tests return false. The file jobs take a local path, add the long-path prefix themselves
 * and keep no handle open after they return.
 */
#include "engine/download/local_files.h"

#include <memory>
#include <mutex>

#include "engine/paths/cache_folders.h"
#include "engine/status/status_cache.h"
#include "foundation/crypto/hash.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

// Must not be smaller than kHashPieceSize, the most that one read asks for: 0x80400 is 525312,
// 1024 more than the 524288 of a piece.
constexpr size_t kHashBufferSize = 0x80400;

// Splits the 64-bit tick count into the two halves of a FILETIME: ticks of 0x0000000500000007 give
// low 7 and high 5. The seconds must fit in an int32_t, since they are narrowed first.
FILETIME ToFileTime(int64_t seconds) {
    const uint64_t ticks = UnixTimeToFileTime64(static_cast<int32_t>(seconds));
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace

bool LocalFiles::TimesEqual(int64_t a, int64_t b) const {
    if (a == b) return true;
    // With coarse times 100 matches 101 and 101 matches 102, but 100 does not match 102, so this
    // test is no base for sorting or grouping.
    return coarseTimes_ && (a - b == 1 || b - a == 1);
}

WString LocalFiles::MakeLocalPath(const WString& nodePath) const {
    return MakePath(nodePath, false);
}

WString LocalFiles::MakeListedLocalPath(const WString& nodePath) const {
    return MakePath(nodePath, true);
}

// Both public mappings end here and differ only in the rooted function that checks the names. With
// no root the result is empty without a log line. Callers must test for empty before using the
// result as a file name.
WString LocalFiles::MakePath(const WString& nodePath, bool listed) const {
    if (root_.empty()) return {};
    WString out;
    DWORD error = 0;
    if (!(listed ? RootedListedPath(root_, nodePath, out, &error)
                 : RootedLocalPath(root_, nodePath, out, &error))) {
        EngineLog().Log(LOG_ALWAYS, u"[local] node path refused (%d): %s\r\n", static_cast<int>(error),
                        nodePath);
        return {};
    }
    return out;
}

WString LocalFiles::ToRelativePath(const WString& localPath) const {
    WString out;
    if (root_.empty() || !LocalToNodePath(root_, localPath, out)) return {};
    return out;
}

bool LocalFiles::IsInsideRoot(const WString& localPath) const {
    return !root_.empty() && IsPathInsideRoot(root_, localPath);
}

WString LocalFiles::GetCacheDir() const {
    return Util::CombinePath(root_, u".Veskcache");
}
WString LocalFiles::GetBlocksDir() const {
    return Util::CombinePath(GetCacheDir(), u"blocks");
}
WString LocalFiles::GetFilesDir() const {
    return Util::CombinePath(GetCacheDir(), u"files");
}

bool LocalFiles::IsSyncablePath(const WString& localPath) const {
    if (root_.empty() || !IsPathInsideRoot(root_, localPath)) return false;
    // The cache folder lies below the sync root, so being inside the root is not enough; without
    // this test the engine's own cache files would count as user files.
    if (IsPathInsideRoot(GetCacheDir(), localPath)) return false;
    return !IsCacheFolderPath(localPath);
}

bool LocalFiles::IsIgnoredExtension(const WString& path, const WString& manualIgnoreList) {
    return IsIgnoredExtensionInList(path, manualIgnoreList);
}

// Appends the 40 hex digits of each piece to text and hashes that text at the end. A file of
// 1300000 bytes is read as 524288, 524288 and 251424 bytes, giving 120 digits; the next read gets
// 0 bytes and ends the loop. A zero-length file skips the loop and yields the hash of an empty
// text, not an empty result.
WString LocalFiles::ComputeFileHash(const WString& path) const {
    const WString longPath = AddLongPathPrefix(path);
    const DWORD access = GENERIC_READ;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileW(longPath.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return {};
    }
    const uint64_t total = static_cast<uint64_t>(size.QuadPart);
    std::string text;
    uint64_t offset = 0;
    bool failed = false;
    if (total > 0) {
        // One buffer for the whole process; the engine thread is its only user, the lock
        // only keeps a second caller from sharing it.
        static std::mutex bufferLock;
        static std::unique_ptr<uint8_t[]> buffer;
        std::lock_guard<std::mutex> guard(bufferLock);
        if (!buffer) buffer.reset(new uint8_t[kHashBufferSize]);
        if (!StopRequested()) {
            for (;;) {
                if (file == INVALID_HANDLE_VALUE) {
                    file = CreateFileW(longPath.c_str(), access, share, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
                    if (file == INVALID_HANDLE_VALUE) {
                        failed = true;
                        break;
                    }
                }
                // A reopened file starts at position 0, so each piece sets its place from offset.
                LARGE_INTEGER at{};
                at.QuadPart = static_cast<LONGLONG>(offset);
                DWORD got = 0;
                if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
                    !ReadFile(file, buffer.get(), kHashPieceSize, &got, nullptr) || got == 0)
                    break;
                text += WideToAnsi(HashHex(buffer.get(), got, HASH_SHA1));
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
                offset += got;
                // A stop seen after the last piece leaves offset equal to total, so that finished
                // hash is still returned.
                if (StopRequested()) break;
            }
        }
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // A loop ended early by a failed read or a stop shows only here, as an offset other than
    // total.
    if (failed || offset != total) return {};
    return HashHex(text.data(), text.size(), HASH_SHA1);
}

bool LocalFiles::CreateEmptyFile(const WString& path, int64_t creationTime, int64_t modificationTime,
                                 int& errorKind) const {
    const WString longPath = AddLongPathPrefix(path);
    CreateDirectoryTreeLongPath(path, false);
    const DWORD attrs = GetFileAttributesW(longPath.c_str());
    // CREATE_ALWAYS is refused on a read-only file, so the attribute has to go first.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file =
        CreateFileW(longPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Taken before logging, which could change the last error.
        const DWORD err = GetLastError();
        EngineLog().Log(LOG_ALWAYS, u"[local] create file zero %s failed, err:%d\r\n", path,
                        static_cast<int>(err));
        // errorKind is read as well as written: 206 brought in by the caller turns what would be
        // 33 into 34, so it must hold a defined value on entry. On success it is left alone.
        if (err == ERROR_PATH_NOT_FOUND)
            errorKind = 31;
        else if (err == ERROR_FILE_NOT_FOUND)
            errorKind = 23;
        else if (err == ERROR_FILENAME_EXCED_RANGE ||
                 errorKind == static_cast<int>(ERROR_FILENAME_EXCED_RANGE))
            errorKind = 34;
        else
            errorKind = 33;
        return false;
    }
    const FILETIME created = ToFileTime(creationTime);
    const FILETIME written = ToFileTime(modificationTime);
    SetFileTime(file, &created, nullptr, &written);
    CloseHandle(file);
    return true;
}

bool LocalFiles::SetFileTimes(const WString& path, int64_t creationTime, int64_t modificationTime) const {
    const WString longPath = AddLongPathPrefix(path);
    // Read before anything is changed, so that the original attributes can be put back after the
    // retry below clears them.
    const DWORD attrs = GetFileAttributesW(longPath.c_str());
    bool cleared = false;
    HANDLE file = CreateFileW(longPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Any failed open leads here, not just one caused by the read-only attribute; if the cause
        // was another, the second open fails too and the attributes are restored.
        SetFileAttributesW(longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        cleared = true;
        file = CreateFileW(longPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD err = GetLastError();
            if (attrs != INVALID_FILE_ATTRIBUTES)
                Util::SetFileAttributesSafe(path, MaskFileAttributes(attrs));
            // Restoring the attributes can overwrite the last error; the caller should see the one
            // from the failed open.
            SetLastError(err);
            return false;
        }
    }
    const FILETIME created = ToFileTime(creationTime);
    const FILETIME written = ToFileTime(modificationTime);
    const BOOL ok = SetFileTime(file, &created, nullptr, &written);
    CloseHandle(file);
    // Put back only when this call cleared them, and after the handle used for writing the times
    // is closed.
    if (cleared && attrs != INVALID_FILE_ATTRIBUTES)
        Util::SetFileAttributesSafe(path, MaskFileAttributes(attrs));
    return ok != FALSE;
}
