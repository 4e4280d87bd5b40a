// Conflict copies and download conflicts.
//
// A local file that changed since it was last synced is never overwritten by a cloud
// version: it is renamed aside in its own folder under the dated conflict name, and the
// cloud version then takes its path. Every download asks ResolveDownloadConflict just
// before it writes a local path. CopySameHashFile satisfies a download from a local file
// that already holds the same content.
//
// Nothing here replaces or deletes a local file whose content is not known to be on the
// service: a rename never replaces an existing entry, older conflict copies only ever go to
// the Trash, and a local copy replaces its destination only when the destination is still
// the version that was found safe to replace.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"

class CSyncDB;
class LocalFiles;

// Conflict reasons, recorded with the statistics.
inline constexpr char kConflictBeforeDown[] = "before_down";
inline constexpr char kConflictAfterDown[] = "after_down";
inline constexpr char kConflictDirVsFile[] = "dir_vs_file";

// Where the conflicts are counted (the statistics collector).
class IConflictStats {
public:
    // A conflict for the statistics (extension without the dot, reason).
    virtual void AddConflict(const WString& extension, const std::string& reason) = 0;

protected:
    ~IConflictStats() = default;
};

class ConflictResolver {
public:
    // errors: where the errors about local paths go.
    ConflictResolver(LocalFiles& files, CSyncDB& db, IErrorReports& errors, IConflictStats& stats)
        : files_(files), db_(db), errors_(errors), stats_(stats) {}

    // Renames the local item aside under the conflict name. 1 when the path is free for the
    // cloud item (renamed, or nothing there), 0 when the item stays where it is.
    int BackupConflict(const WString& localPath, const std::string& reason);
    // Sends earlier conflict copies of the file to the Trash. 1 when candidates were listed.
    int DeleteOldConflictCopies(const WString& localPath);
    // 1 when a download may write the local path (nothing there, the synced version, the
    // same content, or renamed aside), 0 when it must not.
    int ResolveDownloadConflict(const WString& localPath, const CloudNode& node);
    // 1 when the node's local path now holds the cloud content, taken from another local
    // file with the same content hash (or created empty for a node of size 0), else 0.
    // beforePlacing (when given) runs once a source is found, before the local path changes.
    int CopySameHashFile(const CloudNode& node, const std::function<void()>& beforePlacing = {});

    // What the destination held when it was found safe to replace; a copy moves into place
    // only while it still holds that.
    struct Destination {
        bool existed = false;
        uint64_t size = 0;
        int32_t lastWriteTime = 0;
    };
    // Copies source to destination through a temporary file in the engine's files folder.
    // With an expected hash the temporary copy must hash to it; the source must not change
    // while it is copied. 0 on success, else a Windows error code (1 when none was set).
    DWORD CopyLocalFile(const WString& source, const WString& destination, const WString& expectedHash = {},
                        const Destination* expected = nullptr);

    // Called between the copy and its checks (tests change the source there).
    void SetAfterCopyHookForTesting(std::function<void()> hook) { afterCopy_ = std::move(hook); }

private:
    LocalFiles& files_;
    CSyncDB& db_;
    IErrorReports& errors_;
    IConflictStats& stats_;
    std::function<void()> afterCopy_;
};
