/*
 * Keeps the list of folders excluded from syncing and a second list of protected folders, and
 * answers whether a path is covered by either. Entries keep their spelling in list_ and
 * protected_, while folded copies in listKeys_ and protectedKeys_ serve the lookups and are
 * rebuilt after a change. SetFiles comes first, then LoadNotSyncDir fills both lists from disk.
 * Apply takes a batch of changes, reduces it to one action per path, runs these through
 * AddNotSynced and RemoveNotSynced and ends in Save, which writes the files and signals the
 * Explorer bar. ApplyVirtualFolder stands apart and only registers or unregisters the shell
 * folder.
 */
#include "engine/selective/selective_sync.h"

#include <map>

#include "engine/selective/list_files.h"
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/base/handle.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

namespace {

inline bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The comparison key of a node path: A-Z folded, '/' as '\', trailing separators removed.
WString FoldKey(WStringView path) {
    while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
    // Units are replaced one for one, so a key is as long as the path without its trailing
    // separators. RenameNotSynced relies on this when it cuts an entry by the length of the old
    // path. Letters outside A-Z keep their case and so still tell two keys apart.
    WString key(path);
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        else if (c == u'/')
            c = u'\\';
    }
    return key;
}

// True when the key or one of its ancestors (cut at a separator) is in the set.
bool CoveredByKeys(const std::unordered_set<WString>& keys, const WString& key) {
    if (key.empty() || keys.empty()) return false;
    if (keys.count(key)) return true;
    WString prefix;
    // Starts at 1 because the leading separator would give an empty prefix. For "\a\b\c" the whole
    // key is looked up first, then "\a", then "\a\b".
    for (size_t i = 1; i < key.size(); ++i) {
        if (key[i] != u'\\') continue;
        prefix.assign(key, 0, i);
        if (keys.count(prefix)) return true;
    }
    return false;
}

// base and path are keys: path equals base or lies below it.
bool KeyAtOrBelow(const WString& base, const WString& path) {
    if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
    // The unit after the base must be a separator, so "\ab" does not lie below "\a". An empty
    // base, which is the key of the root, matches every key that begins with a separator.
    return path.size() == base.size() || path[base.size()] == u'\\';
}

// Unlike FoldKey this keeps the spelling, for entries that are stored and written to disk.
WString TrimTrailingSeps(const WString& path) {
    size_t n = path.size();
    while (n > 0 && IsSep(path[n - 1])) --n;
    return path.substr(0, n);
}

// Keeps the order of the entries; drops those that repeat or lie below another entry.
std::vector<WString> WithoutCovered(const std::vector<WString>& in, int* dropped) {
    std::unordered_set<WString> all;
    // All keys are gathered before the second pass, so a parent covers its children even when it
    // comes later in the list. From "\a\b", "\A", "\a\" only "\A" is kept and the count of dropped
    // entries grows by 2.
    for (const WString& e : in) all.insert(FoldKey(e));
    std::unordered_set<WString> seen;
    std::vector<WString> out;
    out.reserve(in.size());
    WString prefix;
    for (const WString& e : in) {
        const WString key = FoldKey(e);
        bool covered = !seen.insert(key).second;
        for (size_t i = 1; !covered && i < key.size(); ++i) {
            if (key[i] != u'\\') continue;
            prefix.assign(key, 0, i);
            covered = all.count(prefix) != 0;
        }
        if (covered)
            ++*dropped;
        else
            out.push_back(TrimTrailingSeps(e));
    }
    return out;
}

}  // namespace

// Accepts a path relative to the sync root: one leading backslash, then names parted by single
// backslashes, with trailing ones allowed. The root itself is refused, since excluding it would
// cover everything, and so are "." and ".." names, which the textual key comparison could not
// resolve.
bool IsValidNotSyncedPath(WStringView path) {
    if (path.size() < 2 || path.size() > kListLineMaxChars || path[0] != u'\\') return false;
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    if (path.empty()) return false;
    size_t start = 1;
    for (;;) {
        size_t end = path.find(u'\\', start);
        if (end == WStringView::npos) end = path.size();
        const WStringView name = path.substr(start, end - start);
        // An empty name means two separators in a row, so a network path such as "\\server\share"
        // fails here at its first name.
        if (name.empty() || name == u"." || name == u"..") return false;
        for (size_t i = 0; i < name.size(); ++i) {
            const char16_t c = name[i];
            if (c < 0x20 || c == 0x7F || c == u'/' || c == u':') return false;
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
                ++i;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return false;
            }
        }
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// A null log falls back to EngineLog(), so the other methods use log_ without a check.
SelectiveSyncHolder::SelectiveSyncHolder(CLogFile* log) : log_(log ? *log : EngineLog()) {}

// Only stores the paths; nothing is read or written yet. With an empty notSyncFile, loading gives
// empty lists and Save does nothing; an empty path for one of the other two makes Save leave out
// just that file.
void SelectiveSyncHolder::SetFiles(const WString& notSyncFile, const WString& protectedFile,
                                   const WString& ignoreFilePathFile) {
    notSyncFile_ = notSyncFile;
    protectedFile_ = protectedFile;
    ignoreFilePathFile_ = ignoreFilePathFile;
}

void SelectiveSyncHolder::SetFilesFromConfig(const CSyncConfig& config) {
    const WString dataFolder = config.DataFolder();
    SetFiles(config.NotSyncListPath(), config.NotOfflineDeleteListPath(),
             dataFolder.empty() ? WString() : Util::CombinePath(dataFolder, kIgnoreFilePathFileName));
}

// The gate for paths from the list files and from callers. The logged text is cut to 260 units and
// stripped of control characters, because a refused path can hold anything.
bool SelectiveSyncHolder::Acceptable(const WString& path, const char16_t* what) const {
    if (IsValidNotSyncedPath(path)) return true;
    WString shown = path.substr(0, std::min<size_t>(path.size(), 260));
    for (char16_t& c : shown)
        if (c < 0x20) c = u'?';
    log_.Log(LOG_ALWAYS, u"[SelectSync] %s refused, not a folder path of the sync root: %s", what, shown);
    return false;
}

// Must run after every change of list_, as the lookups read only listKeys_ and would otherwise
// answer from the old list. The relaxed store publishes a bare number; seeing it gives another
// thread no right to read the list itself.
void SelectiveSyncHolder::ListChanged() {
    listKeys_.clear();
    listKeys_.reserve(list_.size());
    for (const WString& e : list_) listKeys_.insert(FoldKey(e));
    count_.store(static_cast<int32_t>(list_.size()), std::memory_order_relaxed);
}

// The same duty for protected_: IsProtectedFree sees a change only after this has run.
void SelectiveSyncHolder::ProtectedChanged() {
    protectedKeys_.clear();
    for (const WString& e : protected_) protectedKeys_.insert(FoldKey(e));
}

// ---- Files ----------------------------------------------------------------------------------

void SelectiveSyncHolder::LoadNotSyncDir() {
    // The unsigned difference taken below stays right when the tick counter wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ms.
    const DWORD start = GetTickCount();
    list_.clear();
    protected_.clear();
    if (!notSyncFile_.empty()) {
        std::vector<WString> lines;
        ReadListFile(notSyncFile_, lines, log_);
        std::vector<WString> valid;
        valid.reserve(lines.size());
        for (const WString& l : lines)
            if (Acceptable(l, u"list entry")) valid.push_back(l);
        int dropped = 0;
        list_ = WithoutCovered(valid, &dropped);
        if (dropped)
            log_.Log(LOG_ALWAYS, u"[SelectSync] %s: %d entries dropped, covered by another entry",
                     notSyncFile_, dropped);

        // ReadListFile appends, so without this the excluded folders would be taken as protected
        // ones too.
        lines.clear();
        ReadListFile(protectedFile_, lines, log_);
        for (const WString& l : lines)
            if (Acceptable(l, u"protected entry")) protected_.insert(TrimTrailingSeps(l));
    }
    // Both key sets are rebuilt even when no file is set, so that no keys of an earlier load
    // remain.
    ListChanged();
    ProtectedChanged();
    if (!list_.empty())
        log_.Log(LOG_ALWAYS, u"[SelectSync] LoadNotSyncDir cost:%dms, dirs=%d\r\n",
                 static_cast<int>(GetTickCount() - start), static_cast<int>(list_.size()));
}

bool SelectiveSyncHolder::Save() {
    if (notSyncFile_.empty()) return false;
    bool ok = WriteListFile(notSyncFile_, list_, log_);
    // The write stands before "&& ok" here and below, so an earlier failure does not keep the
    // remaining files from being written; the result is true only when all writes succeeded.
    if (!protectedFile_.empty())
        ok =
            WriteListFile(protectedFile_, std::vector<WString>(protected_.begin(), protected_.end()), log_) &&
            ok;
    // This file holds a single line, the path of the list file, which tells a reader where to find
    // the list.
    if (!ignoreFilePathFile_.empty()) ok = WriteListFile(ignoreFilePathFile_, {notSyncFile_}, log_) && ok;
    // Every file is whole (or unchanged) before the Explorer bar hears of it.
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kIgnoreListChangedEventName);
    // The event can be opened only if some process has created it. When there is none, nobody is
    // signalled and the result of the writes stands.
    if (event != nullptr && event != INVALID_HANDLE_VALUE) {
        SetEvent(event);
        CloseHandle(event);
    }
    return ok;
}

// ---- Questions ------------------------------------------------------------------------------

bool SelectiveSyncHolder::IsNotSynced(WStringView path) const {
    if (path.empty()) return false;
    // A folder is not synced when it or a parent is listed: with "\a\b" in the list, "\A\B\c"
    // gives true and "\a" gives false.
    return CoveredByKeys(listKeys_, FoldKey(path));
}

// Looks the other way from IsNotSynced: with "\a\b" in the list, "\a" gives true and "\a\b\c"
// gives false. The root or an empty path gives true as soon as the list has an entry. It goes
// through the whole key set, so its cost grows with the list.
bool SelectiveSyncHolder::ContainsNotSynced(WStringView path) const {
    const WString base = FoldKey(path);
    for (const WString& key : listKeys_)
        if (KeyAtOrBelow(base, key)) return true;
    return false;
}

// Asks for the entry itself; a folder that is excluded only through its parent gives false.
bool SelectiveSyncHolder::IsListed(WStringView path) const {
    if (path.empty()) return false;
    return listKeys_.count(FoldKey(path)) != 0;
}

// True when neither the path nor a parent of it is protected; an empty path counts as free.
bool SelectiveSyncHolder::IsProtectedFree(WStringView path) const {
    return !CoveredByKeys(protectedKeys_, FoldKey(path));
}

// Appends, so entries already in the caller's vector stay.
void SelectiveSyncHolder::CopyList(std::vector<WString>& out) const {
    out.insert(out.end(), list_.begin(), list_.end());
}

// ---- Changes --------------------------------------------------------------------------------

void SelectiveSyncHolder::AddNotSynced(const WString& path) {
    if (!Acceptable(path, u"exclusion")) return;
    const WString key = FoldKey(path);
    // The new entry covers everything below it, so those entries go, and so does an older spelling
    // of the same folder.
    std::erase_if(list_, [&](const WString& e) { return KeyAtOrBelow(key, FoldKey(e)); });
    // Needed before the test below. If "\a" is listed and "\a\" is added, the old entry has just
    // been erased; its stale key would make the folder look covered and it would drop out of the
    // list.
    ListChanged();
    if (!CoveredByKeys(listKeys_, key)) list_.push_back(TrimTrailingSeps(path));
    ListChanged();
}

void SelectiveSyncHolder::RemoveNotSynced(const WString& path) {
    if (!Acceptable(path, u"inclusion")) return;
    const WString key = FoldKey(path);
    // Takes out the entries at or below the path; an entry for one of its parents is left alone.
    // The path is then recorded as protected, even if nothing was erased.
    std::erase_if(list_, [&](const WString& e) { return KeyAtOrBelow(key, FoldKey(e)); });
    ListChanged();
    protected_.insert(TrimTrailingSeps(path));
    ProtectedChanged();
}

// Changes memory only; the file keeps its content until the next Save.
void SelectiveSyncHolder::ClearList() {
    list_.clear();
    ListChanged();
}

// Unlike ClearList this also removes the file from disk at once.
void SelectiveSyncHolder::ClearProtected() {
    protected_.clear();
    ProtectedChanged();
    if (!protectedFile_.empty() && GetFileAttributesW(protectedFile_.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(protectedFile_.c_str());
}

void SelectiveSyncHolder::RenameNotSynced(const WString& oldPath, const WString& newPath) {
    if (!Acceptable(oldPath, u"rename source") || !Acceptable(newPath, u"rename target")) return;
    const WString oldTrimmed = TrimTrailingSeps(oldPath);
    const WString newTrimmed = TrimTrailingSeps(newPath);
    const WString oldKey = FoldKey(oldTrimmed);
    bool moved = false;
    for (WString& e : list_) {
        if (!KeyAtOrBelow(oldKey, FoldKey(e))) continue;
        // Only the leading part is replaced and the rest keeps its spelling: renaming "\a" to
        // "\x\y" turns "\A\Sub" into "\x\y\Sub", while "\ab" is not touched.
        e = newTrimmed + e.substr(oldTrimmed.size());
        moved = true;
    }
    if (moved) {
        // A folder moved below another excluded folder is covered by it now.
        int dropped = 0;
        list_ = WithoutCovered(list_, &dropped);
        ListChanged();
    }
    // Runs even when no entry moved, so a rename with valid paths always writes the files and
    // signals the event.
    Save();
}

SelectiveSyncOutcome SelectiveSyncHolder::Apply(const SelectiveChange* items, int32_t count,
                                                bool syncFolderSet, int32_t engineState) {
    SelectiveSyncOutcome outcome;
    // An empty request clears the list in memory only while syncing has not started: once
    // it runs, the list on disk and the compares go on with the list as it is.
    const bool started = syncFolderSet && engineState > 2;
    const bool restart = started && items != nullptr;
    if (!started && (count == 0 || items == nullptr)) ClearList();
    // A negative count with a non-null array ends here as well, with the list neither cleared nor
    // saved.
    if (count <= 0 || items == nullptr) return outcome;

    // Keyed by the exact spelling: a later change for the same path replaces the earlier one, but
    // "\A" and "\a" stay two keys. The map's order also runs a parent before its children, "\a"
    // before "\a\b", whatever the order of the request.
    std::map<WString, int32_t> actions;
    for (int32_t i = 0; i < count; ++i) {
        const SelectiveChange& item = items[i];
        if (item.path.empty() || item.action == -1) continue;
        if (!Acceptable(item.path, u"change")) continue;
        // The force flag matters only for kSelectiveIncludeIfExcluded, where it skips the test;
        // other actions are taken as they come.
        if (item.force == 1) {
            actions[item.path] = item.action;
        } else if (item.action == kSelectiveIncludeIfExcluded) {
            // Tested against the list as it was before this request. With an empty list, excluding
            // "\a" and including "\a\b" if excluded in one request skips the second change.
            if (IsNotSynced(item.path))
                actions[item.path] = kSelectiveIncludeIfExcluded;
            else
                log_.Log(LOG_ALWAYS, u"[SelectSync][2] Skip %s", item.path);
        } else {
            actions[item.path] = item.action;
        }
    }
    for (const auto& [path, action] : actions) {
        switch (action) {
            case kSelectiveExclude:
                AddNotSynced(path);
                log_.Log(LOG_ALWAYS, u"[SelectSync][0] NO %s", path);
                break;
            case kSelectiveInclude:
                RemoveNotSynced(path);
                log_.Log(LOG_ALWAYS, u"[SelectSync][1] YES %s", path);
                break;
            // The condition was settled when the actions were gathered, so this does the same as a
            // plain inclusion.
            case kSelectiveIncludeIfExcluded:
                RemoveNotSynced(path);
                log_.Log(LOG_ALWAYS, u"[SelectSync][2] YES %s", path);
                break;
            default:
                break;
        }
    }
    // One write after the whole batch, so the Explorer bar is signalled once and not per folder.
    Save();
    outcome.saved = true;
    outcome.restart = restart;
    return outcome;
}

// Actions 1 and 3 set the share word to 1 and exclude the folder as a batch of one; action 2 only
// resets the word and leaves the list as it is. Other values do nothing, nor does any action when
// shareWord is null.
SelectiveSyncOutcome SelectiveSyncHolder::ApplyNodeExclusion(const WString& path, int32_t action,
                                                             uint32_t* shareWord, bool syncFolderSet,
                                                             int32_t engineState) {
    if (shareWord == nullptr) return {};
    if (action == 1 || action == 3) {
        *shareWord = 1;
        const SelectiveChange change{path, kSelectiveExclude, 1};
        return Apply(&change, 1, syncFolderSet, engineState);
    }
    if (action == 2) *shareWord = 0;
    return {};
}

// Brings the shell registration in line with the setting; an empty sync folder counts as switched
// off. The callbacks may be unset: without isRegistered the folder is registered on each call, and
// without registerFolder the failure text is logged.
void ApplyVirtualFolder(bool vfolderOn, const WString& syncFolder, const ShellFolderShortcutOps& ops,
                        CLogFile* log) {
    CLogFile& out = log ? *log : EngineLog();
    if (vfolderOn && !syncFolder.empty()) {
        if (ops.isRegistered && ops.isRegistered(syncFolder)) return;
        const bool ok = ops.registerFolder && ops.registerFolder(syncFolder);
        out.Log(LOG_ALWAYS, ok ? u"注册虚拟目录成功" : u"注册虚拟目录失败");
        return;
    }
    if (ops.unregisterFolder) ops.unregisterFolder();
    out.Log(LOG_ALWAYS, u"注销虚拟目录");
}
