// The cloud compare as the engine runs it: after each cloud listing, CompareCloud takes the
// cloud tree (nodes with node paths), the database rows and a scan of the sync folder,
// lets DecideCloudCompare decide every item and carries the decisions out: creates
// folders, renames conflicting local files aside, saves rows, queues downloads, sets the
// statuses and fills the offline deletion lists. The rows whose cloud item is gone stay in
// the database map (the orphans) until ApplyCloudDeletions, which runs later in state 4,
// applies them to the disk.
//
// Local data is never lost to a compare:
//  - every local path comes from the sync folder's files (MakeLocalPath), which refuse names
//    that could leave the sync root, and is checked to lie inside the root once more here;
//  - nothing is created, downloaded, renamed or deleted at or below a local folder that
//    could not be listed, or below a symbolic link (whose target lies anywhere);
//  - a cloud deletion removes a local file only while it is still exactly what its row
//    records, and a folder only when it holds nothing but names that programs create and
//    remove themselves; a folder that could not be emptied that way stays;
//  - a compare that was stopped midway knows no orphans: ApplyCloudDeletions then deletes
//    nothing, since a row not yet matched with the cloud list is not known to be gone.
//
// Step 11 (the offline deletion pass, then the download pump through the host) is done at
// the end of a compare that ran to its end; a stopped compare calls neither.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/records/engine_types.h"
#include "engine/compare/cloud_compare.h"
#include "engine/replies/change_replies.h"
#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"

class CFileStatusCache;
class CLogFile;
class CSyncConfig;
class CSyncDB;
class IOfflineDeletePass;
class LocalFiles;
class ConflictResolver;
class SelectiveSyncHolder;
struct OfflineDeleteLists;

// The settings the compare reads, and the test mode's consistency mark.
class ICompareSettings {
public:
    // Offline deletions are allowed for this account and start of sync.
    virtual bool OfflineDeleteAllowed() = 0;
    // Test mode ("test_mod") and its consistency mark.
    virtual bool IsTestMode() = 0;
    virtual void MarkTestChanged() = 0;
    // The user's extension filter (see LocalFiles::IsIgnoredExtension; the built-in
    // extensions are filtered besides).
    virtual WString ManualIgnoreList() = 0;

protected:
    ~ICompareSettings() = default;
};

// The settings from the program's settings store.
class ConfigCompareSettings final : public ICompareSettings {
public:
    explicit ConfigCompareSettings(CSyncConfig& config) : config_(config) {}
    bool OfflineDeleteAllowed() override;
    bool IsTestMode() override;
    void MarkTestChanged() override;
    WString ManualIgnoreList() override;

private:
    CSyncConfig& config_;
};

// What belongs to the engine object.
class ICompareRunHost {
public:
    // A speed snapshot now, due or not.
    virtual void SendSpeedSnapshotNow() = 0;
    // A download of the node as the cloud tree holds it (its record shared, not copied) with
    // that attribute word and direction 1 to the local path, appended to the running download
    // list.
    virtual void QueueDownload(const PackedNode& node, uint32_t attribute, const WString& localPath) = 0;

    virtual void StopMonitor() = 0;
    virtual void StartMonitor(const WString& folder, const WString& excluded) = 0;
    // A watch of its own for a linked local folder, with no excluded folder; a folder that
    // is watched already is left alone.
    virtual void WatchReparseFolder(const WString& folder) = 0;
    virtual void RefreshExplorerViews(const WString& folder) = 0;

    // Step 11, after the offline deletion pass over the lists.
    virtual void PumpDownloads() = 0;

protected:
    ~ICompareRunHost() = default;
};

// Whether the last cloud check asked for the wait before the offline check (the change
// executor reads it in state 4).
class ICloudCheckState {
public:
    virtual bool CloudCheckDirty() const = 0;

protected:
    ~ICloudCheckState() = default;
};

class CloudCompareRun final : public ICloudCheckState {
public:
    // lists: the offline deletion lists the offline compare consumes in its pass
    // (offlineDeletes). log: the engine log when null.
    // errors: where the errors about local paths go.
    // account: the record of the last user detail; its largest file (0: no limit) keeps a
    // larger local-only file local, shown as ignored.
    // files: the sync folder's files (its root and the local paths of node paths); on FAT32
    // (coarse times) modification times one second apart count as equal.
    CloudCompareRun(ICompareRunHost& host, ICompareSettings& settings, const UserDetailRecord& account,
                    const LocalFiles& files, const IEngineState& engine, IErrorReports& errors, CSyncDB& db,
                    CFileStatusCache& status, ConflictResolver& conflicts, SelectiveSyncHolder& selective,
                    OfflineDeleteLists& lists, IOfflineDeletePass& offlineDeletes, CLogFile* log = nullptr);
    CloudCompareRun(const CloudCompareRun&) = delete;
    CloudCompareRun& operator=(const CloudCompareRun&) = delete;

    // The compare over the cloud list (nodes with node paths), which it uses up: the list is
    // left empty. treeIncomplete: the tree had nodes below a missing parent or in a
    // parent loop, so nodes missing from the list may still exist: no local deletion then.
    void CompareCloud(std::vector<CloudNode>& list, bool treeIncomplete = false);
    // The same over packed records kept elsewhere (the engine's cloud tree), which the
    // compare reads in place, unpacking one node at a time to carry its decision out; they
    // must stay in place until it returns.
    void CompareCloud(std::vector<const PackedNode*> nodes, bool treeIncomplete);
    // Applies the orphans of the last compare to the disk and deletes their rows; then the
    // directory monitor (stopped meanwhile) runs again and linked folders get their watch.
    void ApplyCloudDeletions(int64_t cloudVersion);
    // Whether the local folder holds anything that must not go with a cloud deletion:
    // an entry that is not a disposable temporary file, a folder, an entry the local scan
    // leaves out (link, forbidden name, ...) or a folder that could not be listed.
    bool HasSubItems(const WString& localFolder);

    bool CloudCheckDirty() const override { return cloudCheckDirty_; }
    // The last compare found rows whose cloud item is gone, not yet applied.
    bool DeletionsPending() const { return !dbMap_.empty(); }
    // The rows whose cloud item is gone, by lower-cased node path.
    const CloudNodeMap& Orphans() const { return dbMap_; }
    // Counts, last paths and the tip items of the executables this compare downloads.
    LocalTipFigures& Tips() { return tips_; }
    const LocalTipFigures& Tips() const { return tips_; }
    // The engine reset.
    void ClearReparseFolders() { reparseFolders_.clear(); }

private:
    CLogFile& Log() const;
    CompareEnv Env();
    // The local path of a node path, inside the sync root; empty (logged) otherwise.
    // listed: the scan listed the node path with exactly this spelling.
    WString LocalPathOf(const WString& nodePath, const WString& root, bool listed = false);
    bool Stopped() { return engine_.IsStopEvent(); }
    // detail: the decision's text, to which the step adds what failed.
    CompareResult CarryOutFolder(const CompactDecision& d, const CloudNode& node, WString& detail,
                                 const WString& local);
    CompareResult CarryOutFile(const CompactDecision& d, const CloudNode& node, WString& detail,
                               const WString& local);
    bool CreateFolder(const CloudNode& node, WString& detail, const WString& local);
    void AddTipItem(const CloudNode& node);
    // Deletes a local file, or a folder holding only disposable names; false with the error.
    bool DeleteLocal(const WString& local, bool folder, DWORD& error);

    ICompareRunHost& host_;
    ICompareSettings& settings_;
    const UserDetailRecord& account_;
    const LocalFiles& files_;
    const IEngineState& engine_;
    IErrorReports& errors_;
    CSyncDB& db_;
    CFileStatusCache& status_;
    ConflictResolver& conflicts_;
    SelectiveSyncHolder& selective_;
    OfflineDeleteLists& lists_;
    IOfflineDeletePass& offlineDeletes_;
    CLogFile* log_;

    CloudNodeMap dbMap_;
    bool treeIncomplete_ = false;
    bool cloudCheckDirty_ = false;
    std::map<WString, int> reparseFolders_;
    LocalTipFigures tips_;
};

// The tip item of an executable about to be downloaded.
SyncItemRecord MakeDownloadTipItem(const CloudNode& node);
// Whether the local path's extension (lower-cased, with its dot) is ".exe", ".dll", ".bat",
// ".cmd" or ".msi".
bool IsExecutableExtension(const WString& localPath);
