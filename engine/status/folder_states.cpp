/*
 * Turns a folder listing into chooser states in two passes: the first classifies the listed paths
 * through the view's callbacks, the second adds excluded direct children that the map lacks. The
 * caller's map is never cleared, so earlier entries survive.
 */
#include "engine/status/folder_states.h"

#include "platform/text/text.h"

namespace {

bool IsSameOrBelowNode(const WString& path, const WString& base) {
    if (path.size() < base.size() || !StartsWithNoCase(path, base)) return false;
    // The separator check keeps "\ab" from counting as below "\a".
    return path.size() == base.size() || path[base.size()] == u'\\';
}

WString TrimTrailingBackslash(WString s) {
    while (!s.empty() && s.back() == u'\\') s.pop_back();
    return s;
}

bool IsDirectChild(const WString& folder, const WString& path) {
    WString f = TrimTrailingBackslash(folder);
    WString p = TrimTrailingBackslash(path);
    // The size check rejects the folder itself and keeps the index in range. Root "\" trims to
    // empty, so "\b" still passes.
    if (p.size() <= f.size() + 1 || !StartsWithNoCase(p, f) || p[f.size()] != u'\\') return false;
    return p.find(u'\\', f.size() + 1) == WString::npos;
}

}  // namespace

void BuildFolderStates(const FolderListing& listing, FolderStateMap& states, const WString& folder,
                       const SelectiveSyncView& view) {
    for (const auto& [path, item] : listing.items) {
        if (IsSameOrBelowNode(path, u"\\.Vesksyslib")) continue;
        // isNotSynced must be asked first, since containsNotSynced also holds for a listed folder
        // itself.
        uint32_t state = kFolderSynced;
        if (view.isNotSynced && view.isNotSynced(path))
            state = kFolderNotSynced;
        else if (view.containsNotSynced && view.containsNotSynced(path))
            state = kFolderPartlySynced;
        states[path] = FolderStateEntry{static_cast<uint32_t>(item.isShare) * 65536u + state, item.folder};
    }
    if (!view.notSyncedList) return;
    WString base = folder;
    for (char16_t& c : base)
        if (c == u'/') c = u'\\';
    for (const WString& excluded : view.notSyncedList()) {
        if (!IsDirectChild(base, excluded)) continue;
        if (states.count(excluded)) continue;
        // Without an existsLocally callback, the path is added unchecked.
        if (view.existsLocally && !view.existsLocally(excluded)) continue;
        states[excluded] = FolderStateEntry{0, 1};
    }
}
