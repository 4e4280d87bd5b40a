// The selection state of each item of one cloud folder's listing, for the folder chooser:
// not synced, synced, or partly synced (a not-synced folder lies below it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

enum FolderSelectionState : uint32_t {
    kFolderNotSynced = 0,
    kFolderSynced = 1,
    kFolderPartlySynced = 2,
};

struct FolderStateEntry {
    uint32_t stateWord = 0;  // is_share << 16 | selection state
    uint8_t folder = 0;      // 1 folder, 0 file
};
using FolderStateMap = std::map<WString, FolderStateEntry>;

// What the selective-sync list answers; node paths ("\a\b").
struct SelectiveSyncView {
    std::function<bool(const WString& nodePath)> isNotSynced;  // listed or below a listed folder
    std::function<bool(const WString& nodePath)>
        containsNotSynced;  // a listed folder equals or lies below it
    std::function<std::vector<WString>()> notSyncedList;
    std::function<bool(const WString& nodePath)> existsLocally;  // its local form exists
};

// Fills states from the listing of `folder` (a node path; '/' is taken as '\'). Listed paths
// at or below "\.Vesksyslib" are left out; not-synced direct children of the folder that
// exist only on disk are added as not-synced folders.
void BuildFolderStates(const FolderListing& listing, FolderStateMap& states, const WString& folder,
                       const SelectiveSyncView& view);
