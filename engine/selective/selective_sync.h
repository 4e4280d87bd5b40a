// Selective sync: the cloud folders the user left out of syncing (the not-synced list), the
// folders taken back into syncing whose missing local copies are not offline deletions (the
// protected set), their files, and the publication of the list to the Explorer bar.
//
// Paths are node paths: relative to the sync root, beginning with '\', '\' between names
// ("\Docs\2024"). Comparisons fold A-Z only and respect name boundaries: "\a\bc" is not
// below "\a\b". An entry that is not a plain node path (no leading '\', an empty, "." or
// ".." name, '/', ':' or a control character) is refused with a log line, from a file and
// from a change alike.
//
// Threads: everything runs on the engine thread, except Count(), which any thread may read.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/base/types.h"

class CLogFile;
class CSyncConfig;

inline constexpr char16_t kNotSyncListFileName[] = u"notsyncdir.dat";
inline constexpr char16_t kNotOfflineDeleteFileName[] = u"notofflinedel.dat";
inline constexpr char16_t kIgnoreFilePathFileName[] = u"IgnoreFilePath.txt";
// Created by the Explorer bar, which reloads the list when it is set; the engine only opens
// and sets it.
inline constexpr char16_t kIgnoreListChangedEventName[] =
    u"Global\\{26D7DF5C-8289-B646-1EEC-F32EADAEB872}_tvr_box";

enum SelectiveAction : int32_t {
    kSelectiveExclude = 0,
    kSelectiveInclude = 1,
    kSelectiveIncludeIfExcluded = 2,  // only when the folder is excluded now (unless forced)
};

// One change as the engine receives it; an empty path is an unused slot.
struct SelectiveChange {
    WString path;
    int32_t action = 0;
    int32_t force = 0;  // 1: applied without testing whether the folder is excluded now
};

// What a change asks of the engine once the holder has applied it.
struct SelectiveSyncOutcome {
    bool saved = false;    // the list files were written and the Explorer bar told
    bool restart = false;  // syncing had started: restart it (CLocalStoreMgr::RestartSync)
};

// True when the text is a node path the lists may hold.
bool IsValidNotSyncedPath(WStringView path);

// The questions the change intake asks of the not-synced list, and the one change it makes.
class INotSyncedFolders {
public:
    // A not-synced folder or a path below one.
    virtual bool IsNotSynced(WStringView path) const = 0;
    // A not-synced folder or a folder that contains one.
    virtual bool ContainsNotSynced(WStringView path) const = 0;
    // Named by the list exactly.
    virtual bool IsListed(WStringView path) const = 0;
    virtual void RenameNotSynced(const WString& oldPath, const WString& newPath) = 0;

protected:
    ~INotSyncedFolders() = default;
};

class SelectiveSyncHolder final : public INotSyncedFolders {
public:
    // Log lines go to the given log (the engine log when null).
    explicit SelectiveSyncHolder(CLogFile* log = nullptr);
    SelectiveSyncHolder(const SelectiveSyncHolder&) = delete;
    SelectiveSyncHolder& operator=(const SelectiveSyncHolder&) = delete;

    // ---- Files ----
    // Full paths of "notsyncdir.dat", "notofflinedel.dat" and "IgnoreFilePath.txt". Nothing
    // is read or written while the first is empty.
    void SetFiles(const WString& notSyncFile, const WString& protectedFile,
                  const WString& ignoreFilePathFile);
    // The same from the settings store: its two per-account list paths and the data folder.
    void SetFilesFromConfig(const CSyncConfig& config);

    // Empties the list, then reads both files (when the list path is set). Logs
    // "[SelectSync] LoadNotSyncDir cost:%dms, dirs=%d" when the list is not empty.
    void LoadNotSyncDir();
    // Writes both files, then "IgnoreFilePath.txt", then sets the Explorer bar's event when
    // it exists. False when the list path is not set or a file could not be written (the
    // lists in memory stay as they are and are written again at the next save).
    bool Save();

    // ---- Questions ----
    // The path equals or lies below a list entry; false for an empty path.
    bool IsNotSynced(WStringView path) const override;
    // A list entry equals or lies below the path.
    bool ContainsNotSynced(WStringView path) const override;
    // A list entry equals the path.
    bool IsListed(WStringView path) const override;
    // False when the path equals or lies below a protected folder.
    bool IsProtectedFree(WStringView path) const;
    // Appends every list entry.
    void CopyList(std::vector<WString>& out) const;
    const std::vector<WString>& List() const { return list_; }
    const std::set<WString>& Protected() const { return protected_; }
    // Number of list entries; any thread.
    int32_t Count() const { return count_.load(std::memory_order_relaxed); }

    // ---- Changes (in memory; Save writes them) ----
    // Drops entries at or below the path, then adds it unless a remaining entry covers it.
    void AddNotSynced(const WString& path);
    // Drops entries at or below the path and adds the path to the protected set.
    void RemoveNotSynced(const WString& path);
    void ClearList();
    // Empties the protected set and deletes its file.
    void ClearProtected();
    // Rebases every entry at or below the old path onto the new one, then saves.
    void RenameNotSynced(const WString& oldPath, const WString& newPath) override;

    // The handler of the selective-sync message, on the engine thread. items may be null
    // (an empty request); slots with an empty path are skipped. Syncing has started when a
    // sync folder is set and the engine state is above 2: an empty request then leaves the
    // list alone, and a change asks for a restart of syncing. The caller sets the
    // completion event afterwards, also for an empty request.
    SelectiveSyncOutcome Apply(const SelectiveChange* items, int32_t count, bool syncFolderSet,
                               int32_t engineState);
    // The same for any item record with path, action and force members (the message's own
    // payload type).
    template <class Item>
    SelectiveSyncOutcome ApplyItems(const Item* items, int32_t count, size_t slots, bool syncFolderSet,
                                    int32_t engineState) {
        if (items == nullptr) return Apply(nullptr, count, syncFolderSet, engineState);
        std::vector<SelectiveChange> changes;
        const size_t n = count > 0 ? std::min(static_cast<size_t>(count), slots) : 0;
        changes.reserve(n);
        for (size_t i = 0; i < n; ++i)
            changes.push_back(SelectiveChange{items[i].path, static_cast<int32_t>(items[i].action),
                                              static_cast<int32_t>(items[i].force)});
        static const SelectiveChange kNone;
        return Apply(n ? changes.data() : &kNone, static_cast<int32_t>(n), syncFolderSet, engineState);
    }

    // The node exclusion switch: shareWord is the node's is_share word, or null when the
    // path is not in the node tree (then nothing happens). Action 1 or 3 sets it to 1 and
    // excludes the folder (forced); action 2 sets it to 0.
    SelectiveSyncOutcome ApplyNodeExclusion(const WString& path, int32_t action, uint32_t* shareWord,
                                            bool syncFolderSet, int32_t engineState);

private:
    void ListChanged();
    void ProtectedChanged();
    bool Acceptable(const WString& path, const char16_t* what) const;

    CLogFile& log_;
    WString notSyncFile_;
    WString protectedFile_;
    WString ignoreFilePathFile_;
    std::vector<WString> list_;
    std::set<WString> protected_;
    // Folded keys of the entries, for the questions that walk a path's ancestors.
    std::unordered_set<WString> listKeys_;
    std::unordered_set<WString> protectedKeys_;
    std::atomic<int32_t> count_{0};
};

// The shell folder shortcut of the sync folder, as the Explorer integration offers it.
struct ShellFolderShortcutOps {
    std::function<bool(const WString& folder)> isRegistered;
    std::function<bool(const WString& folder)> registerFolder;
    std::function<void()> unregisterFolder;
};
// The virtual-folder switch: registers the shortcut when "vfolder" is on and a sync folder
// is set (unless it is registered already), else unregisters it.
void ApplyVirtualFolder(bool vfolderOn, const WString& syncFolder, const ShellFolderShortcutOps& ops,
                        CLogFile* log = nullptr);
