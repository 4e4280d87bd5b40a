/*
 * Carries out one cloud compare on disk, database and status cache, then the local deletions that
 * follow from it. CompareCloud leaves duplicate paths out, matches the rows with the cloud list,
 * scans the sync folder and takes decisions one by one from the stream, folders before files. Rows
 * the cloud lost wait in dbMap_ for ApplyCloudDeletions, which has to run after the compare and
 * reads the disk afresh before it deletes. treeIncomplete_ and reparseFolders_ travel the same
 * way. A compare that is stopped leaves dbMap_ empty, so the deletion pass then has nothing to act
 * on.
 */
#include "engine/compare/compare_run.h"

#include <algorithm>
#include <limits>
#include <set>

#include "engine/conflict/conflict.h"
#include "engine/db/sync_db.h"
#include "engine/download/local_files.h"
#include "engine/offline/local_scan.h"
#include "engine/offline/offline_compare.h"
#include "engine/selective/selective_sync.h"
#include "engine/status/status_cache.h"
#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/format.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/cmd/error_kinds.h"

namespace {

constexpr DWORD kAttrNormal = 0x80;
// The Windows reparse point bit. Symbolic links and junctions carry it, but other kinds of reparse
// point do too, so a test of this bit alone is wider than a test for links.
constexpr DWORD kAttrReparse = 0x400;

int32_t FolderFlag(const CloudNode& n) {
    return n.type == 1 ? 1 : 0;
}

// The decimal value of a text; 0 when it is empty or not a plain number.
int64_t DecimalOrZero(const WString& text) {
    // The int64 range needs at most 19 digits and a sign, so 20 characters are enough for a plain
    // value. Longer texts give 0, even when the surplus is only leading zeros.
    if (text.empty() || text.size() > 20) return 0;
    size_t i = 0;
    const bool negative = text[0] == u'-';
    if (negative) i = 1;
    if (i == text.size()) return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return 0;
        const uint64_t digit = static_cast<uint64_t>(text[i] - u'0');
        // The overflow test comes before the multiplication, because an unsigned value would wrap
        // silently. For "18446744073709551616" the last digit is 6 and value is
        // 1844674407370955161, one above the bound (max - 6) / 10, so the result is 0.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    // The magnitude is held to the int64 maximum for both signs, so the negation cannot overflow.
    // It also means that "-9223372036854775808", whose magnitude is one above that maximum, gives
    // 0.
    if (negative)
        return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? 0
                   : -static_cast<int64_t>(value);
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                              : static_cast<int64_t>(value);
}

// Whether a folder between the root and the path (neither included) is a link: anything
// done at the path would then happen wherever the link points.
bool LinkOnTheWay(const WString& root, const WString& local) {
    if (local.size() <= root.size()) return false;
    // Tests the prefix before each separator beyond the root. With root "/s" and local
    // "/s/a/b/c.txt" it looks at "/s/a" and "/s/a/b", but not at "/s" or at the file itself.
    for (size_t i = root.size() + 1; i < local.size(); ++i) {
        if (local[i] != u'/') continue;
        const DWORD a = GetFileAttributesW(local.substr(0, i).c_str());
        // A prefix whose attributes cannot be read is passed over, so a folder that is gone does
        // not count as a link.
        if (a != INVALID_FILE_ATTRIBUTES && (a & kAttrReparse)) return true;
    }
    return false;
}

// Empty when the local path has no node path; the two loops of UnknownNodePaths treat that case
// differently.
WString NodePathOfLocal(const WString& root, const WString& local) {
    WString node;
    if (!LocalToNodePath(root, local, node)) return {};
    return node;
}

// The node paths whose local contents the scan could not tell: folders it could not list
// and links (never followed; what lies behind them is not part of the sync folder).
std::vector<WString> UnknownNodePaths(const WString& root, const LocalScanReport& report) {
    std::vector<WString> out;
    for (const LocalScanUnreadable& u : report.unreadable) {
        const WString node = NodePathOfLocal(root, u.localPath);
        // An unreadable folder that cannot be named as a node path is entered as the root. That
        // holds the whole tree back for this pass, where dropping the entry would let its contents
        // pass for missing.
        out.push_back(node.empty() ? WString(u"\\") : node);
    }
    for (const LocalScanIgnored& i : report.ignored) {
        // Of the refused entries only links make a place unknown. The others are still shown as
        // ignored by CompareCloud, which walks the same report.
        if (i.reason != LocalScanSkip::SymbolicLink) continue;
        const WString node = NodePathOfLocal(root, i.localPath);
        if (!node.empty()) out.push_back(node);
    }
    return out;
}

// The node as the compare decides and records it: its attribute word reduced to read-only,
// hidden, system and directory.
CloudNode AsCompared(const CloudNode& node) {
    CloudNode n = node;
    n.attribute = MaskFileAttributes(n.attribute);
    return n;
}

}  // namespace

bool IsExecutableExtension(const WString& localPath) {
    const WString ext = Util::GetFileExtension(localPath, true);
    return ext == u".exe" || ext == u".dll" || ext == u".bat" || ext == u".cmd" || ext == u".msi";
}

// The node's nid and eid are texts while the record holds numbers, so an id that is empty or not a
// plain decimal number ends up as 0.
SyncItemRecord MakeDownloadTipItem(const CloudNode& node) {
    SyncItemRecord r;
    r.path = node.path;
    r.name = node.name;
    r.kind = 0;
    r.percent = 0;
    r.flag = 0;
    r.size = node.size;
    r.time = node.mtime;
    r.fileHash = node.fileHash;
    r.nid.Set(DecimalOrZero(node.nid));
    r.eid.Set(DecimalOrZero(node.eid));
    r.isShare = static_cast<uint8_t>(node.isShare);
    r.shareZid = node.shareZid;
    r.zid = node.zid;
    r.owner = node.owner;
    r.shareName = node.shareName;
    r.nodeKind = node.kind;
    r.field33.Set(0);  // the service sends no such field for a node
    r.trailing = static_cast<uint8_t>(node.trailing);
    r.word36 = 0;
    r.direction = node.direction;
    r.metaRefused = node.metaRefused;
    return r;
}

// Both settings have to agree: the tuning value switches the feature on, and a nonzero
// offlineDeletionsOff overrides it.
bool ConfigCompareSettings::OfflineDeleteAllowed() {
    return config_.tuning.offlineDelete != 0 && config_.offlineDeletionsOff.load() == 0;
}
bool ConfigCompareSettings::IsTestMode() {
    return config_.testMode.load() != 0;
}
void ConfigCompareSettings::MarkTestChanged() {
    config_.MarkTestChanged();
}
WString ConfigCompareSettings::ManualIgnoreList() {
    return config_.ManualIgnoreList();
}

CloudCompareRun::CloudCompareRun(ICompareRunHost& host, ICompareSettings& settings,
                                 const UserDetailRecord& account, const LocalFiles& files,
                                 const IEngineState& engine, IErrorReports& errors, CSyncDB& db,
                                 CFileStatusCache& status, ConflictResolver& conflicts,
                                 SelectiveSyncHolder& selective, OfflineDeleteLists& lists,
                                 IOfflineDeletePass& offlineDeletes, CLogFile* log)
    : host_(host),
      settings_(settings),
      account_(account),
      files_(files),
      engine_(engine),
      errors_(errors),
      db_(db),
      status_(status),
      conflicts_(conflicts),
      selective_(selective),
      lists_(lists),
      offlineDeletes_(offlineDeletes),
      log_(log) {}

CLogFile& CloudCompareRun::Log() const {
    return log_ ? *log_ : EngineLog();
}

CompareEnv CloudCompareRun::Env() {
    CompareEnv env;
    // Read once, so one CompareEnv keeps the same answer for a whole pass even if the setting
    // changes meanwhile. The ignore list is different: it is fetched again at each
    // filteredExtension call.
    env.offlineDeleteAllowed = settings_.OfflineDeleteAllowed();
    env.fat32 = files_.CoarseTimes();
    // The callbacks hold this object by pointer and ask the live helpers, so the returned
    // CompareEnv must not outlive the run.
    env.notSynced = [this](const WString& p) { return selective_.IsNotSynced(p); };
    env.protectedFree = [this](const WString& p) { return selective_.IsProtectedFree(p); };
    env.filteredExtension = [this](const WString& p) {
        return LocalFiles::IsIgnoredExtension(p, settings_.ManualIgnoreList());
    };
    env.tempOrSystem = [](const WString& p) { return IsTempOrSystemFile(p); };
    return env;
}

// Empty means that the item is to be left alone: the path could not be made, there is no sync
// root, or the result lies outside it. Callers skip the item on an empty result. The check against
// the root applies to both ways of making the path, so listed never bypasses it.
WString CloudCompareRun::LocalPathOf(const WString& nodePath, const WString& root, bool listed) {
    const WString local = listed ? files_.MakeListedLocalPath(nodePath) : files_.MakeLocalPath(nodePath);
    if (local.empty()) return {};
    if (root.empty() || !IsPathInsideRoot(root, local)) {
        Log().Log(LOG_ALWAYS, u"[CompareCloud] %s is outside the sync folder, left alone\r\n", nodePath);
        return {};
    }
    return local;
}

// ---- CompareCloud -----------------------------------------------------------------------

void CloudCompareRun::CompareCloud(std::vector<CloudNode>& list, bool treeIncomplete) {
    // Takes the list over: each node is emptied as soon as it is packed, so the texts are not held
    // twice for the whole tree. The caller's list is empty afterwards.
    std::vector<PackedNode> packed;
    packed.reserve(list.size());
    for (CloudNode& n : list) {
        packed.emplace_back(n);
        n = CloudNode();
    }
    list.clear();
    list.shrink_to_fit();
    std::vector<const PackedNode*> nodes;
    nodes.reserve(packed.size());
    // The pointers are taken only once packed is complete, since a vector that grows moves its
    // elements. packed lives in this frame and so outlasts the call that reads through them.
    for (const PackedNode& n : packed) nodes.push_back(&n);
    CompareCloud(std::move(nodes), treeIncomplete);
}

void CloudCompareRun::CompareCloud(std::vector<const PackedNode*> cloud, bool treeIncomplete) {
    const WString root = files_.GetSyncRoot();
    const CompareEnv env = Env();

    // This check works on its own unpacked copy and its own scan, before duplicate paths are left
    // out. It only sets the test mark and has no influence on the decisions below.
    if (settings_.IsTestMode() && !root.empty() && PathFileExistsW(root.c_str())) {
        std::vector<CloudNode> tree, disk;
        tree.reserve(cloud.size());
        for (const PackedNode* n : cloud) tree.push_back(n->Unpack());
        ScanLocalTree(disk, root, root);
        if (LocalTreeDiffers(std::move(tree), std::move(disk), env)) settings_.MarkTestChanged();
    }

    const DWORD start = GetTickCount();
    cloudCheckDirty_ = false;
    treeIncomplete_ = treeIncomplete;
    tips_.downloadedCount = 0;
    tips_.deletedCount = 0;
    tips_.items.clear();
    // The lists belong to this compare: an entry left by a compare that was stopped could
    // turn a later cloud change into a deletion.
    lists_.Clear();
    db_.BeginTransaction();
    // It is filled again only at the very end, from the orphan rows. Until then it stays empty, so
    // leaving early cannot hand half-matched rows to the deletion pass.
    dbMap_.clear();

    // Two cloud nodes of one path (case ignored) would share a local path and a row: the
    // first is synced, the others are left out (and logged after the scan).
    std::vector<const PackedNode*> duplicates;
    FoldedPathTable paths(cloud);
    if (!paths.Later().empty()) {
        // Closes the gaps in place. Later() is ascending, so one cursor is enough. For the paths
        // A, b, a, c it holds index 2: "a" goes to duplicates, "c" moves from 3 to 2, and the list
        // shrinks to three.
        size_t kept = 0, next = 0;
        for (size_t i = 0; i < cloud.size(); ++i) {
            if (next < paths.Later().size() && paths.Later()[next] == i) {
                duplicates.push_back(cloud[i]);
                ++next;
                continue;
            }
            cloud[kept] = cloud[i];
            ++kept;
        }
        cloud.resize(kept);
        // The table stores list indices, which the compaction has shifted, so it must be built
        // anew. From here on cloud must stay as it is: the rows, the stream and the decisions all
        // refer to nodes by their index in it.
        paths = FoldedPathTable(cloud);
    }

    // The rows are matched with the cloud list as they are read: what the decisions ask of a
    // row is kept by the node's list index, without its texts; only the rows of no cloud path
    // are held whole (compactly).
    CloudRows rows(cloud, std::move(paths));
    db_.ReadAllRows([&](const RowFields& row) { rows.Add(row); });
    // Has to follow the last Add and precede any use of Orphans(), which is sorted only here.
    rows.Seal();
    Log().Log(LOG_ALWAYS, u"[CompareCloud] local db %d\r\n", static_cast<int>(rows.size()));

    const DWORD scanStart = GetTickCount();
    LocalScanList scan;
    LocalScanReport report;
    if (!root.empty() && PathFileExistsW(root.c_str())) ScanLocalTree(scan, root, root, &report, &Log());
    // The index keeps a reference to scan, so the scan must be complete before this line and
    // outlive the index.
    const LocalIndex local(scan);
    Log().Log(LOG_ALWAYS, u"[CompareCloud] local nodes %d[%dms]\r\n", static_cast<int>(local.size()),
              static_cast<int>(GetTickCount() - scanStart));
    const std::vector<WString> unknown = UnknownNodePaths(root, report);
    // The status cache was emptied for this compare: what stays local on purpose shows as
    // ignored again (the scan's refusals, temporary and system files), not as unknown.
    std::vector<std::pair<WString, int32_t>> ignoredHere;
    for (const LocalScanIgnored& i : report.ignored) ignoredHere.emplace_back(i.localPath, i.folder);
    for (size_t k = 0; k < local.size(); ++k) {
        // k counts in key order while the scan is asked by its own list index, so At() has to
        // translate between them. The loop over localOnly does the same.
        const size_t i = local.At(k);
        if (scan.IsFolder(i) || !env.tempOrSystem) continue;
        const WString path = scan.Path(i).ToWString();
        if (!env.tempOrSystem(path)) continue;
        const WString localPath = LocalPathOf(path, root, true);
        if (!localPath.empty()) ignoredHere.emplace_back(localPath, 0);
    }

    // Duplicate cloud paths, logged here as they were found first.
    for (const PackedNode* n : duplicates)
        Log().Log(LOG_ALWAYS, u"[CompareCloud] duplicate server path %s, nid:%s, left out\r\n",
                  n->Path().ToWString(), n->Nid().ToWString());
    duplicates = {};

    // The decisions are made one at a time as they are carried out: none is held.
    CompactOutcome outcome;
    CloudCompareStream decide(cloud, rows, local, unknown, env);
    decide.Begin(outcome);
    // Nodes that hang outside the tree count like an incomplete tree reported by the caller.
    // ApplyCloudDeletions reads this member later and then deletes nothing locally.
    if (outcome.orphanNodesSeen) treeIncomplete_ = true;
    auto logBad = [&](bool folders) {
        for (const uint32_t index : outcome.badPaths) {
            const PackedNode& n = *cloud[index];
            // badPaths holds folders and files together. The function is called once before each
            // loop, and this test picks the kind that belongs under the heading just logged.
            if ((n.Type() == 1) != folders) continue;
            const WString path = n.Path().ToWString();
            if (path.empty() || path == u"\\")
                Log().Log(LOG_ALWAYS, u"bad server path %s\r\n", path);
            else if (path[0] != u'\\')
                Log().Log(LOG_ALWAYS, u"bad server path %s, not in root. pid:%s\r\n", path,
                          n.Pid().ToWString());
            else
                Log().Log(LOG_ALWAYS, u"empty file name,pid:%s\r\n", n.Pid().ToWString());
        }
    };
    auto stopped = [&] {
        // Rows not yet matched with the cloud list are not known to be gone.
        dbMap_.clear();
        Log().Log(LOG_ALWAYS, u"[CompareCloud] stopped\r\n");
    };

    // Folders.
    Log().Log(LOG_ALWAYS, u"[CompareCloud] -------------- dir --------------");
    logBad(true);
    WString detail;
    CompactDecision d;
    size_t count = 0;
    while (decide.NextFolder(d)) {
        ++count;
        // A stop takes effect between items, not within one. Renames, folders and rows already
        // carried out stand, but the offline deletions gathered so far are not applied by this
        // call.
        if (Stopped()) return stopped();
        // The one node this decision carries out, whole while it does.
        const CloudNode node = cloud[d.index]->Unpack();
        const uint32_t attribute = MaskFileAttributes(node.attribute);
        // A path the scan listed as spelt needs no look-up where nothing on disk changes.
        const WString localPath =
            LocalPathOf(node.path, root, d.listedAsSpelt && d.step == CompareStep::None);
        if (localPath.empty()) continue;
        detail = d.detail;
        // From here on only this result counts, not d.result, because a step that failed has
        // turned it into Error.
        const CompareResult result = CarryOutFolder(d, node, detail, localPath);
        if (d.restorePath || result == CompareResult::OfflineDelete) cloudCheckDirty_ = true;
        if (result == CompareResult::Error) errors_.ReportError({CmdErrorDiskDir, 0, localPath});
        // A folder to be deleted in the cloud is only collected here; ApplyOfflineDeletes is
        // called after the loops. It gets no status, and neither does a folder left alone as
        // Unknown.
        if (result == CompareResult::OfflineDelete)
            lists_.deletedFolders.push_back(localPath);
        else if (result != CompareResult::Unknown)
            status_.SetFileStatus(localPath, FileStatusAfterCompare(result), FolderFlag(node));
        if (Log().IsCategoryEnabled(LOG_ALLNODES) || !detail.empty()) {
            // 16 is the bare directory bit, which says nothing new about a folder. A hidden one
            // has 18 and is logged with "[attr:18]".
            const WString attr =
                attribute != 16 ? FormatW(u"  [attr:%d]", static_cast<int>(attribute)) : WString();
            Log().Log(detail.empty() ? LOG_ALLNODES : LOG_ALWAYS,
                      u"[CompareCloud] ver:%-4d %12s   %s\\%s\r\n%s", static_cast<int>(node.version),
                      WString(), node.path, attr, detail);
        }
    }

    // Files.
    Log().Log(LOG_ALWAYS, u"[CompareCloud] -------------- file --------------");
    logBad(false);
    while (decide.NextFile(d)) {
        if (Stopped()) return stopped();
        // count runs on from the folder loop. After 250 folders the first file is tested with 250,
        // so the first snapshot goes out with the 51st file, when count is 300.
        if (count++ % 100 == 0) host_.SendSpeedSnapshotNow();
        // The one node this decision carries out, whole while it does.
        const CloudNode node = cloud[d.index]->Unpack();
        const uint32_t attribute = MaskFileAttributes(node.attribute);
        const WString localPath =
            LocalPathOf(node.path, root, d.listedAsSpelt && d.step == CompareStep::None);
        if (localPath.empty()) continue;
        detail = d.detail;
        const CompareResult result = CarryOutFile(d, node, detail, localPath);
        if (result == CompareResult::Download) {
            tips_.lastDownloaded = localPath;
            // The packed node still carries its full attribute word, so the reduced one is handed
            // over beside it.
            host_.QueueDownload(*cloud[d.index], attribute, localPath);
            if (IsExecutableExtension(localPath)) {
                CloudNode down = AsCompared(node);
                down.direction = 1;
                AddTipItem(down);
            }
        }
        if (result == CompareResult::OfflineDelete) lists_.deletedFiles.push_back(localPath);
        if (result == CompareResult::LocalNewer || result == CompareResult::Download ||
            result == CompareResult::OfflineDelete)
            cloudCheckDirty_ = true;
        // Narrower than for folders: a file that is Ignored or LocalNewer gets no status here, and
        // neither does one that is Unknown or to be deleted offline.
        if (result == CompareResult::Same || result == CompareResult::Error ||
            result == CompareResult::Download)
            status_.SetFileStatus(localPath, FileStatusAfterCompare(result), FolderFlag(node));
        if (Log().IsCategoryEnabled(LOG_ALLNODES) || !detail.empty()) {
            const WString attr =
                attribute != 0 ? FormatW(u"  [attr:%d]", static_cast<int>(attribute)) : WString();
            Log().Log(detail.empty() ? LOG_ALLNODES : LOG_ALWAYS,
                      u"[CompareCloud] ver:%-4d %12s   %s%s\r\n%s", static_cast<int>(node.version),
                      Util::FormatThousands(node.size), node.path, attr, detail);
        }
    }

    // On disk only: the offline compare uploads them, except a file above the account's
    // limit, which stays local.
    decide.End(outcome);
    const int64_t maxFileSize = account_.maxFileSize;
    for (const size_t k : outcome.localOnly) {
        const size_t i = local.At(k);
        const WString localPath = LocalPathOf(scan.Path(i).ToWString(), root, true);
        if (localPath.empty()) continue;
        const bool folder = scan.IsFolder(i);
        // A limit of 0 or less means no limit, and a file of exactly the limit passes. With a
        // limit of 1000, a file of 1000 bytes is marked as going up and one of 1001 as ignored.
        const bool tooBig = !folder && maxFileSize > 0 && scan.Size(i) > maxFileSize;
        status_.SetFileStatus(localPath, tooBig ? kFileStatusIgnore : kFileStatusUp, folder ? 1 : 0);
    }
    // Set after the loops above, so for a path that also had a decision or was on disk only,
    // ignored is the last status given.
    for (const auto& [localPath, folder] : ignoredHere)
        status_.SetFileStatus(localPath, kFileStatusIgnore, folder);

    if (Stopped()) return stopped();
    for (const size_t i : outcome.orphanRows) {
        CloudNode node = rows.Orphans().Node(i);
        // The key is made before the node is moved into the map. The map needs whole nodes of its
        // own, because rows ends with this call while ApplyCloudDeletions comes later.
        WString key = LowerAZ(node.path);
        dbMap_.emplace(std::move(key), std::move(node));
    }
    Log().Log(LOG_ALWAYS, u"[CompareCloud] -------------- db orphan (%d)--------------",
              static_cast<int>(dbMap_.size()));
    Log().Log(LOG_ALWAYS, u"[CompareCloud] -------------- end (%d)ms--------------\r\n",
              static_cast<int>(GetTickCount() - start));

    // Reached only by a compare that ran to its end. The offline deletions work on the lists
    // filled above and come before the download queue is pumped.
    host_.RefreshExplorerViews(root);
    offlineDeletes_.ApplyOfflineDeletes();
    host_.PumpDownloads();
}

CompareResult CloudCompareRun::CarryOutFolder(const CompactDecision& d, const CloudNode& node,
                                              WString& detail, const WString& local) {
    if (d.result == CompareResult::Unknown) {
        detail = u"left alone: the local folder could not be listed\r\n";
        return CompareResult::Unknown;
    }
    // Noted before the step is tried, so the entry is there even when creating the folder fails
    // and the result becomes Error.
    if (d.restorePath) lists_.restorePaths.push_back(local);
    if (d.reparseFolder) reparseFolders_[local] = 1;
    switch (d.step) {
        case CompareStep::RenameAsideDirVsFile:
            // Whatever holds the name has to be moved aside first, since a folder cannot be
            // created on a path that a file occupies. When the rename fails, nothing is created
            // and no row is saved.
            if (!conflicts_.BackupConflict(local, kConflictDirVsFile)) return CompareResult::Error;
            if (d.thenCreateFolder && !CreateFolder(node, detail, local)) return CompareResult::Error;
            break;
        case CompareStep::CreateFolder:
            if (!CreateFolder(node, detail, local)) return CompareResult::Error;
            break;
        default:
            break;
    }
    // The row comes last, once the folder is known to exist. A row saved for a folder that could
    // not be created would make it look like one deleted locally while the client was away.
    if (d.saveRow) db_.SaveEntry(AsCompared(node));
    return d.result;
}

bool CloudCompareRun::CreateFolder(const CloudNode& node, WString& detail, const WString& local) {
    CreateDirectoryTreeLongPath(local, true);
    // Read at once, because the attribute call below may overwrite the last error and the log
    // would then name the wrong cause.
    const DWORD error = GetLastError();
    Util::SetFileAttributesSafe(local, MaskFileAttributes(node.attribute));
    // Success is judged by what is on disk, not by what the creation returned, so a folder that
    // already existed counts as created.
    if (Util::IsExistingDirectory(local)) return true;
    detail += FormatW(u"fail to create dir, err:%d\r\n", static_cast<int>(error));
    return false;
}

CompareResult CloudCompareRun::CarryOutFile(const CompactDecision& d, const CloudNode& node, WString& detail,
                                            const WString& local) {
    switch (d.result) {
        case CompareResult::Unknown:
            detail = u"left alone: the local folder could not be listed\r\n";
            return CompareResult::Unknown;
        default:
            break;
    }
    // The rename has to succeed before Download may be returned, because the caller queues the
    // download for this very path. A failure becomes Error instead, so nothing is queued and the
    // row stays as it was.
    if (d.step == CompareStep::RenameAsideDirVsFile) {
        if (!conflicts_.BackupConflict(local, kConflictDirVsFile)) {
            detail.clear();
            return CompareResult::Error;
        }
    } else if (d.step == CompareStep::RenameAsideBeforeDown) {
        if (!conflicts_.BackupConflict(local, kConflictBeforeDown)) return CompareResult::Error;
    }
    if (d.fixAttributes) Util::SetFileAttributesSafe(local, kAttrNormal);
    if (d.saveRow) db_.SaveEntry(AsCompared(node));
    return d.result;
}

void CloudCompareRun::AddTipItem(const CloudNode& node) {
    tips_.items.push_back(MakeDownloadTipItem(node));
}

// ---- ApplyCloudDeletions ----------------------------------------------------------------

bool CloudCompareRun::HasSubItems(const WString& localFolder) {
    // Scans the disk again and counts in doubt as occupied: anything the scan could not list or
    // refused is content, and so is a subfolder, even an empty one. A folder with only "Thumbs.db"
    // and "~$a.docx" gives false.
    const WString root = files_.GetSyncRoot();
    std::vector<CloudNode> entries;
    LocalScanReport report;
    ScanLocalTree(entries, localFolder, root, &report, &Log());
    if (!report.unreadable.empty() || !report.ignored.empty()) return true;
    for (const CloudNode& e : entries) {
        if (e.type == 1 || !IsDisposableTempName(e.name)) return true;
    }
    return false;
}

// Returns whether the item is gone; otherwise error holds the reason, on which the caller decides
// whether the row may go. For a file it is the error of the second attempt, made with the long
// path prefix.
bool CloudCompareRun::DeleteLocal(const WString& local, bool folder, DWORD& error) {
    error = 0;
    if (!folder) {
        const DWORD a = GetFileAttributesW(local.c_str());
        // The path may hold something else by now. A directory or reparse point is refused as
        // access denied. If the attributes cannot be read, the deletion below goes ahead and
        // reports its own error.
        if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | kAttrReparse))) {
            error = ERROR_ACCESS_DENIED;
            return false;
        }
        if (Util::DeletePermanently(local, &error)) return true;
        Log().Log(LOG_ALWAYS, u"Try NoRecycleDelete failed, Normal del again");
        const WString prefixed = AddLongPathPrefix(local);
        if (DeleteFileLong(prefixed)) {
            Log().Log(LOG_ALWAYS, u"Try Normal del success, path:%s,", prefixed);
            return true;
        }
        error = GetLastError();
        Log().Log(LOG_ALWAYS, u"Try Normal del failed, path:%s, err:%d", prefixed, static_cast<int>(error));
        return false;
    }
    // A folder: only the disposable files go (one by one, never a tree), then the empty
    // folder itself, which fails when anything else appeared in it meanwhile.
    std::vector<CloudNode> entries;
    ScanLocalTree(entries, local, files_.GetSyncRoot());
    for (const CloudNode& e : entries) {
        // Other entries are skipped, not refused: they stay where they are, and RemoveDirectoryW
        // then fails because the folder is not empty.
        if (e.type == 1 || !IsDisposableTempName(e.name)) continue;
        WString file;
        // The path is rebuilt from the entry's node path, so it is checked to lie inside the very
        // folder being deleted, not just inside the sync root. A mismatch ends the deletion before
        // this file is touched.
        if (!RootedLocalPath(files_.GetSyncRoot(), e.path, file) || !IsPathInsideRoot(local, file)) {
            error = ERROR_INVALID_NAME;
            return false;
        }
        if (!DeleteFileW(file.c_str())) {
            error = GetLastError();
            return false;
        }
    }
    if (RemoveDirectoryW(local.c_str())) return true;
    error = GetLastError();
    // Not worth a second attempt with the prefix: the folder has contents that must stay. The
    // caller recognises this error and drops only the row, without reporting a failure.
    if (error == ERROR_DIR_NOT_EMPTY) return false;
    Log().Log(LOG_ALWAYS, u"Try NoRecycleDelete failed, Normal del again");
    const WString prefixed = AddLongPathPrefix(local);
    if (RemoveDirectoryW(prefixed.c_str())) {
        Log().Log(LOG_ALWAYS, u"Try Normal del success, path:%s,", prefixed);
        return true;
    }
    error = GetLastError();
    Log().Log(LOG_ALWAYS, u"Try Normal del failed, path:%s, err:%d", prefixed, static_cast<int>(error));
    return false;
}

void CloudCompareRun::ApplyCloudDeletions(int64_t cloudVersion) {
    const WString root = files_.GetSyncRoot();
    // Kept in a variable because finish empties dbMap_ before it decides whether to start the
    // monitor again. Without orphans the monitor is neither stopped nor restarted.
    const bool monitorStopped = !dbMap_.empty();
    if (monitorStopped) host_.StopMonitor();
    // The monitor runs again on every way out, also when a stop ends the pass early: the
    // engine may go on syncing without passing here again.
    auto finish = [&] {
        dbMap_.clear();
        if (monitorStopped && !root.empty()) host_.StartMonitor(root, Util::CombinePath(root, u".Veskcache"));
    };

    const int32_t dbVersion = db_.GetVersion();
    // Clamped, since a plain cast could wrap. 3000000000 becomes 2147483647 here but would turn
    // into -1294967296, which is below the database version and would suppress the local
    // deletions.
    const int32_t cloudVer = static_cast<int32_t>(std::clamp<int64_t>(
        cloudVersion, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    const CompareEnv env = Env();

    // The state of each orphan on disk now, its folders listed, and the places whose state
    // cannot be told.
    CloudNodeMap local;
    std::vector<WString> unknown;
    std::vector<WString> scannedFolders;    // node paths
    std::map<WString, WString> localPaths;  // lower-cased node path -> local path
    for (const auto& [key, row] : dbMap_) {
        const WString lp = root.empty() ? WString() : LocalPathOf(row.path, root);
        if (lp.empty()) continue;
        // Recorded before the checks below, so the deletion loop knows the path even for items
        // that are gone or cannot be read.
        localPaths[key] = lp;
        if (LinkOnTheWay(root, lp)) {
            Log().Log(LOG_ALWAYS, u"[CompareCloud] a linked folder holds %s, left alone\r\n", lp);
            unknown.push_back(row.path);
            continue;
        }
        CloudNode item;
        item.path = row.path;
        item.name = row.name;
        if (!ReadLocalEntry(lp, item)) {
            const DWORD error = GetLastError();
            // Only these two errors show that the item is gone, which lets its row be erased.
            // After any other error it may still exist, so its path is marked unknown and the row
            // is kept.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                Log().Log(LOG_ALWAYS, u"[CompareCloud] cannot read %s, error %d, left alone\r\n", lp,
                          static_cast<int>(error));
                unknown.push_back(row.path);
            }
            continue;
        }
        if (item.attribute & kAttrReparse) continue;  // a link is not the synced item
        local[key] = item;
        if (item.type == 1 && row.type == 1) {
            // One scan of a folder covers the orphans below it. The separator test keeps siblings
            // apart: a scanned "\docs" covers "\docs\old" but not "\docs2".
            const bool covered =
                std::any_of(scannedFolders.begin(), scannedFolders.end(), [&key = key](const WString& f) {
                    return key.size() > f.size() && key.compare(0, f.size(), f) == 0 &&
                           key[f.size()] == u'\\';
                });
            if (covered) continue;
            LocalScanReport report;
            ScanLocalTreeToMap(local, lp, root, &report, &Log());
            for (const WString& u : UnknownNodePaths(root, report)) unknown.push_back(u);
            scannedFolders.push_back(key);
        }
    }

    // treeIncomplete_ stands in for orphanNodesSeen, so a tree the caller reported as incomplete
    // blocks local deletions just as stray nodes do.
    const std::vector<DeletionDecision> decisions =
        DecideCloudDeletions(dbMap_, local, unknown, dbVersion, cloudVer, treeIncomplete_, env);

    // The order matters: files come first, then inner folders before outer ones, so a folder's
    // lost contents have been dealt with by the time its own turn comes.
    for (const DeletionDecision& d : decisions) {
        if (Stopped()) return finish();
        const WString key = LowerAZ(d.path);
        if (d.action == DeletionAction::Keep) {
            Log().Log(LOG_ALWAYS, u"[CompareCloud] keep row %s: %s\r\n", d.path, d.why);
            continue;
        }
        CloudNode fresh;
        // The row is read again because the database may have changed since the compare. If it is
        // gone, or is now of the other kind, the decision no longer applies and nothing is
        // touched.
        if (!db_.GetEntry(d.path, fresh) || (fresh.type == 1) != d.folder) continue;
        const auto known = dbMap_.find(key);
        if (known != dbMap_.end() &&
            (fresh.version != known->second.version || fresh.mtime != known->second.mtime ||
             fresh.size != known->second.size)) {
            // Written again since the compare: it belongs to a live item now.
            Log().Log(LOG_ALWAYS, u"[CompareCloud] row %s changed since the compare, kept\r\n", d.path);
            continue;
        }
        const auto lpIt = localPaths.find(key);
        const WString lp = lpIt == localPaths.end() ? WString() : lpIt->second;
        const auto diskIt = local.find(key);
        const CloudNode* disk = diskIt == local.end() ? nullptr : &diskIt->second;

        // A decision to delete is carried out only if the path is known, the item was found on
        // disk in this pass and the path has no long path alias. Otherwise it falls through to the
        // end of the loop, where just the row goes.
        bool deleteLocal =
            d.action == DeletionAction::DeleteLocal && !lp.empty() && disk && !HasLongPathAlias(lp);
        // Matched against the exact wording of why. It only chooses the log line below and has no
        // say in what is deleted.
        bool subItems = d.why == u"have sub item";
        // The listing behind the decision was taken before the loop began, so the folder is looked
        // at once more right before it is deleted. If something has turned up, the folder stays
        // and only its row goes.
        if (deleteLocal && d.folder && HasSubItems(lp)) {
            deleteLocal = false;
            subItems = true;
        }
        if (deleteLocal) {
            DWORD error = 0;
            if (DeleteLocal(lp, d.folder, error)) {
                status_.DelFileStatus(lp);
                if (d.folder) {
                    Log().Log(LOG_ALWAYS, u"[CompareCloud] erase db and disk_path %s\r\n", lp);
                    Log().Log(LOG_ALWAYS, u"[CompareCloud] erase db and server_path %s\r\n", d.path);
                    Log().Log(LOG_ALWAYS, u"[CompareCloud] erase db and dir %s\r\n", d.path);
                } else {
                    ++tips_.deletedCount;
                    tips_.lastDeleted = lp;
                    Log().Log(LOG_ALWAYS, u"[CompareCloud] erase db and file %s\r\n", d.path);
                }
                // Comes after the local item is gone. In the other order, a failed deletion would
                // leave an item without a row, which a later compare would take for a new local
                // one.
                db_.DeleteEntry(d.path);
                continue;
            }
            // A folder that is not empty is no failure: it falls through and loses only its row.
            // Any other error is reported.
            if (!(d.folder && error == ERROR_DIR_NOT_EMPTY)) {
                errors_.ReportError({kErrorKindLocalDelete, static_cast<int32_t>(error), lp});
                continue;  // the row stays: the next compare finds the orphan again
            }
            subItems = true;  // something appeared in the folder meanwhile
        }
        if (d.folder && subItems)
            Log().Log(LOG_ALWAYS, u"[CompareCloud] have sub item. not delete dir %s\r\n", d.path);
        // An item that is still on disk has no row after this, so the next compare sees it as
        // present on disk only, and such items are uploaded.
        Log().Log(LOG_ALWAYS, u"[CompareCloud] erase db only %s\r\n", d.path);
        if (disk && disk->size != 0)
            Log().Log(LOG_ALWAYS, u"[filesize=%I64d/%I64d][ver=%d/%d][time=%d/%d][dir=%d]\r\n", disk->size,
                      fresh.size, static_cast<int>(cloudVer), static_cast<int>(dbVersion),
                      static_cast<int>(disk->ctime), static_cast<int>(fresh.ctime),
                      static_cast<int>(FolderFlag(*disk)));
        db_.DeleteEntry(d.path);
    }
    finish();

    // Comes after finish, so the monitor of the sync folder is started before the linked folders
    // noted by CarryOutFolder are handed over to be watched too.
    for (const auto& [folder, one] : reparseFolders_) {
        (void)one;
        Log().Log(LOG_ALWAYS, u"[FILEMON] NTFS hardlink %s\r\n", folder);
        host_.WatchReparseFolder(folder);
    }
}
