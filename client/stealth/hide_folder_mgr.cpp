// The stealth manager: profiles, hiding, restoring and the security question.
#include "client/stealth/hide_folder_mgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "client/stealth/security_question.h"
#include "client/stealth/store_layout.h"
#include "foundation/folders/folders.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

// desktop.ini values are read through a private temporary copy into a buffer this large.
constexpr DWORD kDesktopIniValueChars = 4096;
// The shell is told about a restored folder with path items, flushed without waiting.
constexpr UINT kRestoreNotifyFlags = 0x2005;

// The one set-question dialog that may be open in the process.
std::atomic<bool> g_setQuestionDialogOpen{false};

CLogFile& Log() {
    return UiLog();
}

WString ReadUserValue(const WString& ini, const char16_t* key) {
    return IniReadString(ini, kStealthUserSection, key);
}

// The result matters to the movers: MoveToStore and MoveStoreBack stop before the folder is
// touched when the record cannot be written.
bool WriteUserValue(const WString& ini, const char16_t* key, const WString& value) {
    return WritePrivateProfileStringW(kStealthUserSection, key, value.c_str(), ini.c_str()) != FALSE;
}

WString DesktopIniOf(const WString& folder) {
    return JoinPath(folder, kStealthDesktopIniName);
}

// A value of the section "Veskmirelbox" of a desktop.ini; empty when the file is missing.
WString ReadOwnerValue(const WString& desktopIni, const char16_t* key) {
    // Checked first, so that a missing desktop.ini gives an empty value without any temporary copy
    // being asked for.
    if (!PathFileExistsW(desktopIni.c_str())) return {};
    // Zero-filled, so that the string built from buffer.data() ends properly and is empty if the
    // read puts nothing there.
    std::vector<WCHAR> buffer(kDesktopIniValueChars, 0);
    ReadIniStringViaTemp(desktopIni, kStealthOwnerSection, key, u"", buffer.data(), kDesktopIniValueChars);
    return WString(buffer.data());
}

// The walks below must skip these two: following "." in FindFileInUse would enter the same folder
// again without end, and ".." would leave it.
bool IsDotEntry(const WIN32_FIND_DATAW& d) {
    const WStringView n(d.cFileName);
    return n == u"." || n == u"..";
}

// The folder entries of a folder (not "." and ".."; names that are not UTF-8 left out).
std::vector<WString> ListSubfolders(const WString& folder) {
    std::vector<WString> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(JoinPath(folder, u"*.*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // A name flagged as not UTF-8 is passed over, since the path built from it might not lead
        // back to the same entry.
        if (IsDotEntry(data) || (data.dwReserved1 & kFindNameNotUtf8)) continue;
        // Links to folders are left out, so a search through the stores stays inside the folder
        // that was listed.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.emplace_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
}

// Creates the folder's missing parents (not the folder itself); false when one cannot be made.
bool CreateParentFolders(const WString& path) {
    // Works from the top down by recursion. For "/a/b/c/d" with just "/a" present, the calls climb
    // to "/a", then make "/a/b" and "/a/b/c" on the way back; "/a/b/c/d" itself is left for the
    // caller's move to create.
    const WString parent = RemoveLastComponent(path);
    if (parent.empty() || parent == u"/" || PathIsDirectoryW(parent.c_str())) return true;
    if (!CreateParentFolders(parent)) return false;
    // Made here or meanwhile by someone else; a file of that name is no folder.
    if (!CreateDirectoryW(parent.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (PathIsDirectoryW(parent.c_str())) return true;
    // The directory check may have changed the last error, and RestoreStore logs that value, so it
    // is set again to say that something other than a folder has the name.
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
}

// Whether the entry belongs to the user running the client: a store left on a drive by
// another user is not taken into this user's folders.
bool OwnedByCurrentUser(const WString& path) {
    struct stat st {};
    // lstat looks at the entry itself and not at what a link points to. An entry that cannot be
    // examined counts as not owned, so SearchDrivesForStore leaves it alone.
    if (::lstat(WideToUtf8(path).c_str(), &st) != 0) return false;
    return st.st_uid == ::geteuid();
}

WString RestoredNameSuffix() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return FormatW(kRestoredNameSuffixFormat, static_cast<int>(t.wYear), static_cast<int>(t.wMonth),
                   static_cast<int>(t.wDay), static_cast<int>(t.wHour), static_cast<int>(t.wMinute),
                   static_cast<int>(t.wSecond));
}

// Builds a search key for the profile sets. Their ordering looks at zid and eid alone, so the
// other fields can stay empty and the key still finds the full record.
HiddenStoreInfo IdentityOf(const WString& zid, const WString& eid) {
    HiddenStoreInfo key;
    key.zid = zid;
    key.eid = eid;
    return key;
}

}  // namespace

CHideFolderMgr::CHideFolderMgr(IStealthHost* host, IStealthPrompts* prompts)
    : host_(host), prompts_(prompts) {}

// ---- Store and profiles ----------------------------------------------------------------

WString CHideFolderMgr::GetAccountWord(const WString& zid, const WString& eid) {
    return MakeAccountWord(zid, eid);
}

// Fills out from the account's ini and the matching desktop.ini. The result is 1 in every case; a
// missing file or key shows as an empty field, so callers test the fields they need.
int CHideFolderMgr::ReadProfile(const WString& iniPath, HiddenStoreInfo& out) const {
    out.Clear();
    out.iniPath = iniPath;
    out.syncPath = ReadUserValue(iniPath, kSyncPathKey);
    // MoveToStore records the folder's origin under this key, so a hidden account still has a
    // place to return to when the first key is empty.
    if (out.syncPath.empty()) out.syncPath = ReadUserValue(iniPath, kHideSourceKey);
    out.zid = ReadUserValue(iniPath, kZidKey);
    out.username = ReadUserValue(iniPath, kUsernameKey);
    out.eid = ReadUserValue(iniPath, kEidKey);
    out.enterprisename = ReadUserValue(iniPath, kEnterpriseNameKey);
    out.hidePath = ReadUserValue(iniPath, kHidePathKey);
    // The store's desktop.ini first, else the sync folder's; a lookup without a folder is
    // skipped rather than made at the top of the file system.
    WString from;
    if (!out.hidePath.empty()) {
        from = DesktopIniOf(out.hidePath);
        out.question = ReadOwnerValue(from, kQuestionKey);
    }
    if (out.question.empty() && !out.syncPath.empty()) {
        from = DesktopIniOf(out.syncPath);
        out.question = ReadOwnerValue(from, kQuestionKey);
    }
    // "from" is the last desktop.ini consulted for the question, so question and answer are taken
    // from the same file and cannot be mixed from the store and the sync folder.
    if (!from.empty()) out.answer = ReadOwnerValue(from, kAnswerKey);
    return 1;
}

// Fills both sets from the account folders below the data folder, once until DiscardProfileScan is
// called. The flag is set before the work starts, so a scan that finds no data folder returns 0
// the first time, and later calls return 1 with empty sets.
int CHideFolderMgr::ScanProfiles() {
    if (profileScanDone_) return 1;
    profileScanDone_ = 1;
    // Both sets follow the latest scan, so that no record keeps a hide path that is gone.
    allProfiles_.clear();
    hiddenProfiles_.clear();
    const WString data = GetDataFolder();
    if (data.empty() || !PathIsDirectoryW(data.c_str())) return 0;
    WIN32_FIND_DATAW entry{};
    HANDLE h = FindFirstFileW(JoinPath(data, u"*.*").c_str(), &entry);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        if (IsDotEntry(entry) || !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (entry.dwReserved1 & kFindNameNotUtf8))
            continue;
        const WString ini = JoinPath(JoinPath(data, entry.cFileName), kAccountConfigFileName);
        if (!PathFileExistsW(ini.c_str())) continue;
        HiddenStoreInfo profile;
        ReadProfile(ini, profile);
        // The hidden set takes its copy first, because the next statement moves the record's
        // strings away.
        if (!profile.hidePath.empty()) hiddenProfiles_.insert(profile);
        allProfiles_.insert(std::move(profile));
    } while (FindNextFileW(h, &entry));
    FindClose(h);
    return 1;
}

// Makes the next ScanProfiles read the disk again. hiddenProfiles_ keeps its old content until
// then; that scan empties it before filling it.
void CHideFolderMgr::DiscardProfileScan() {
    if (!profileScanDone_) return;
    profileScanDone_ = 0;
    allProfiles_.clear();
}

// Looks the identity up in the cached scan, running the scan if there is none. On a miss out is
// cleared, so no values of an earlier lookup remain in it. Callers that need values fresh from
// disk call DiscardProfileScan first or read the ini again.
int CHideFolderMgr::FindProfile(const WString& zid, const WString& eid, HiddenStoreInfo& out) {
    ScanProfiles();
    auto it = allProfiles_.find(IdentityOf(zid, eid));
    if (it == allProfiles_.end()) {
        out.Clear();
        return 0;
    }
    out = *it;
    return 1;
}

// Tells the layout number from where the store folder lies. The last component, the folder's own
// name in the store, is cut off, then the drive, and the rest is compared with the fixed layouts 0
// to 2. An empty path or one that matches none of them counts as the current layout.
int CHideFolderMgr::GetStoreLayout(const WString& hidePath) {
    if (hidePath.empty()) return kCurrentStoreLayout;
    const WString parent = RemoveLastComponent(hidePath);
    const WString drive = StoreDriveOf(parent);
    WString rest;
    if (drive.empty() || drive == u"/") {
        rest = parent.empty() ? WString() : parent.substr(1);
    } else {
        // The +1 drops the slash after the drive: drive "/media/x" has 8 characters, so for the
        // parent "/media/x/a/b" substr(9) gives "a/b", which becomes "/a/b/" below. A parent equal
        // to the drive gives an empty rest.
        rest = parent.size() > drive.size() ? parent.substr(drive.size() + 1) : WString();
    }
    const WString text = u"/" + rest + u"/";
    if (EqualsNoCase(text, LayoutToNative(kStoreLayout0))) return 0;
    if (EqualsNoCase(text, LayoutToNative(kStoreLayout1))) return 1;
    if (EqualsNoCase(text, LayoutToNative(kStoreLayout2))) return 2;
    return kCurrentStoreLayout;
}

// Makes each missing folder of the path and puts the store attributes on the ones it made; folders
// that were already there keep theirs. Returns 1 when the whole path is a folder at the end, so
// one that somebody else creates in the meantime still counts as success.
int CHideFolderMgr::CreateHiddenFolderChain(const WString& path) {
    WString whole = path;
    while (whole.size() > 1 && whole.back() == u'/') whole.pop_back();
    if (whole.empty()) return 0;
    whole += u'/';
    // Starts at 1 to step over the leading slash. With the slash added at the end, "/d/a/b/" has
    // slashes at 2, 4 and 6, which give the prefixes "/d", "/d/a" and "/d/a/b" in the order they
    // must be created.
    for (size_t i = 1; i < whole.size(); ++i) {
        if (whole[i] != u'/') continue;
        const WString prefix = whole.substr(0, i);
        if (prefix.back() == u'/' || PathIsDirectoryW(prefix.c_str())) continue;  // "a//b": one folder
        if (CreateDirectoryW(prefix.c_str(), nullptr)) {
            SetFileAttributesW(prefix.c_str(), kStoreFolderAttributes);
        } else {
            Log().Log(0, u"[stealth] store folder not created (%d): %s", static_cast<int>(GetLastError()),
                      prefix);
        }
    }
    whole.pop_back();
    return PathIsDirectoryW(whole.c_str()) ? 1 : 0;
}

// Brings both cached sets in line with a new hide path; the ini is not written here. An identity
// that is not in allProfiles_ is ignored. An empty path takes the record out of the hidden set.
void CHideFolderMgr::UpdateHidePath(const HiddenStoreInfo& identity, const WString& hidePath) {
    auto it = allProfiles_.find(identity);
    if (it == allProfiles_.end()) return;
    // Elements of a std::set cannot be changed in place, so the record is copied, erased and put
    // back. The erase has to come first: inserting an equal identity would keep the old record and
    // drop the new hide path.
    HiddenStoreInfo record = *it;
    allProfiles_.erase(it);
    record.hidePath = hidePath;
    hiddenProfiles_.erase(record);
    if (!hidePath.empty()) hiddenProfiles_.insert(record);
    allProfiles_.insert(std::move(record));
}

// Searches the tree depth first and stops at the first file held open, whose path goes to held if
// that is not null. A folder that cannot be listed counts as free, and so does a file whose probe
// fails for a reason other than a sharing violation.
bool CHideFolderMgr::FindFileInUse(const WString& folder, WString* held) {
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(JoinPath(folder, u"*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        if (IsDotEntry(data) || (data.dwReserved1 & kFindNameNotUtf8)) continue;
        const WString path = JoinPath(folder, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // never entered
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The continue goes to the loop condition, so a hit inside the subfolder ends the walk
            // here too and held keeps its path.
            found = FindFileInUse(path, held);
            continue;
        }
        // Asking for delete access with every sharing allowed conflicts exactly with a handle
        // that denies delete sharing, which is what stops a rename of the folder on Windows.
        HANDLE probe =
            CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            if (held) *held = path;
            found = true;
        }
    } while (!found && FindNextFileW(h, &data));
    FindClose(h);
    return found;
}

int CHideFolderMgr::ShowPrompt(const WString& text, UINT flags, const WString& cancelCaption) {
    if (!prompts_) return 0;
    return prompts_->ShowMessageBox(text, kStealthCaption, flags, cancelCaption);
}

// ---- Hiding ----------------------------------------------------------------------------

int CHideFolderMgr::ArmHide() {
    if (!host_ || !host_->HasCloudManager()) return 0;
    WString zid, eid;
    if (!host_->GetCurrentAccount(zid, eid)) return 0;
    WString ini;
    if (!GetAccountConfigIniPath(zid, eid, ini) || !PathFileExistsW(ini.c_str())) return 0;
    armedIniPath_ = ini;
    hideArmed_ = 1;
    return 1;
}

int CHideFolderMgr::HideSyncFolder() {
    HiddenStoreInfo profile;
    // The ini is read now and not when hiding was armed, so a sync folder or hide path changed in
    // between is respected.
    ReadProfile(armedIniPath_, profile);
    return HideProfile(profile);
}

// Hides one account's sync folder, asking the user after each failed attempt whether to try again.
// Returns 1 when the folder is hidden, including when it already was, and 0 when the profile has
// no usable folder or the user does not choose retry.
int CHideFolderMgr::HideProfile(const HiddenStoreInfo& profile) {
    if (profile.syncPath.empty() || StoreDriveOf(profile.syncPath).empty() ||
        IsStoreDriveRoot(profile.syncPath)) {
        Log().Log(0, u"[stealth] not hidden: the sync folder \"%s\" is on no drive or is one",
                  profile.syncPath);
        return 0;
    }
    // A hide that already happened (stealth switched on, then the exit clean-up) is done.
    if (!PathFileExistsW(profile.syncPath.c_str()) && !profile.hidePath.empty() &&
        PathIsDirectoryW(profile.hidePath.c_str()))
        return 1;
    for (;;) {
        // MoveToStore takes the store's relative path from this member, so it must be set before
        // the call.
        storePath_ = StoreLayoutText(kCurrentStoreLayout, profile.zid, profile.eid);
        WString hidden;
        const int moved = MoveToStore(profile.syncPath, hidden, profile.iniPath);
        if (moved) {
            // The ini was already written by MoveToStore; this brings the cached sets to the same
            // state without a new scan.
            UpdateHidePath(profile, hidden);
            return moved;
        }
        const bool atExit = host_ && host_->IsHiddenAtExit();
        const int answer = ShowPrompt(atExit ? kHideInUseAtExitText : kHideInUseText,
                                      kMbRetryCancel | kMbIconInformation, kHideKeepVisibleButton);
        if (answer != kIdRetry) return 0;
    }
}

// Renames the sync folder into a new folder of the store on the same drive. hiddenFolder is filled
// in before the last checks, so it is meaningful only when the result is 1. With an empty iniPath
// the account record is neither written nor restored.
int CHideFolderMgr::MoveToStore(const WString& syncPath, WString& hiddenFolder, const WString& iniPath) {
    const WString drive = StoreDriveOf(syncPath);
    if (drive.empty()) {
        SetLastError(ERROR_BAD_PATHNAME);
        return 0;
    }
    // The store is placed on the drive the sync folder is on, so that hiding can be a plain rename
    // and does not have to copy the content.
    const WString storeFolder = JoinDrivePath(drive, LayoutToNative(storePath_));
    if (!CreateHiddenFolderChain(storeFolder)) return 0;
    // The tick count gives each hide its own folder name. The cast makes large counts negative:
    // 3000000000 becomes "-1294967296", so a name may begin with a minus sign.
    hiddenFolder = JoinPath(storeFolder, FormatW(u"%d", static_cast<int32_t>(GetTickCount())));
    if (!PathIsDirectoryW(syncPath.c_str())) {
        Log().Log(0, u"[stealth] not hidden: no sync folder at %s", syncPath);
        return 0;
    }
    WString held;
    // Checked before any record is written, so a folder in use needs nothing undone.
    if (FindFileInUse(syncPath, &held)) {
        Log().Log(0, u"[stealth] not hidden: %s is in use", held);
        SetLastError(ERROR_SHARING_VIOLATION);
        return 0;
    }

    // Record first, then move: a process that dies in between leaves a record that names
    // the folder's place whichever side of the rename it stopped on.
    const WString desktopIni = DesktopIniOf(syncPath);
    // This and the three old values are kept so that a failed rename can put back both the
    // desktop.ini and the account's ini.
    const bool hadDesktopIni = PathFileExistsW(desktopIni.c_str()) != FALSE;
    const WString oldDesktopSource = ReadOwnerValue(desktopIni, kHideSourceKey);
    WString oldHidePath, oldSource;
    if (!iniPath.empty()) {
        oldHidePath = ReadUserValue(iniPath, kHidePathKey);
        oldSource = ReadUserValue(iniPath, kHideSourceKey);
        // The hide path is read back as well, so that a write that reports success without the
        // value arriving in the file also stops the hide. Without a correct record the moved
        // folder could not be found through the profile.
        if (!WriteUserValue(iniPath, kHidePathKey, hiddenFolder) ||
            !WriteUserValue(iniPath, kHideSourceKey, syncPath) ||
            ReadUserValue(iniPath, kHidePathKey) != hiddenFolder) {
            Log().Log(0, u"[stealth] not hidden: %s cannot be written (%d)", iniPath,
                      static_cast<int>(GetLastError()));
            WriteUserValue(iniPath, kHidePathKey, oldHidePath);
            WriteUserValue(iniPath, kHideSourceKey, oldSource);
            return 0;
        }
    }
    // Written while the folder is still in its old place, so the origin travels with it.
    // SearchDrivesForStore reads it there when no account record names the store.
    WriteIniStringViaTemp(desktopIni, kStealthOwnerSection, kHideSourceKey, syncPath);

    const BOOL moved = MoveFileW(syncPath.c_str(), hiddenFolder.c_str());
    // Taken at once, because the logging and the ini writes of the undo may replace the last
    // error; it is set again before returning.
    const DWORD error = GetLastError();
    if (!moved) {
        Log().Log(0, u"[stealth] not hidden: moving %s failed (%d)", syncPath, static_cast<int>(error));
        if (!iniPath.empty()) {
            WriteUserValue(iniPath, kHidePathKey, oldHidePath);
            WriteUserValue(iniPath, kHideSourceKey, oldSource);
        }
        // Puts the desktop.ini back in one of three ways: delete the file if it was made here,
        // remove the key if it had no value before, otherwise write the former value.
        if (!hadDesktopIni)
            DeleteFileW(desktopIni.c_str());
        else if (oldDesktopSource.empty())
            WritePrivateProfileStringW(kStealthOwnerSection, kHideSourceKey, nullptr, desktopIni.c_str());
        else
            WriteIniStringViaTemp(desktopIni, kStealthOwnerSection, kHideSourceKey, oldDesktopSource);
        SetLastError(error);
        return 0;
    }
    // The store attributes are added to those the folder has. If they cannot be read, the invalid
    // value has all bits set, so 0 is used as the base instead.
    const DWORD attributes = GetFileAttributesW(hiddenFolder.c_str());
    SetFileAttributesW(hiddenFolder.c_str(),
                       (attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes) | kStoreFolderAttributes);
    return 1;
}

// ---- Restoring -------------------------------------------------------------------------

int CHideFolderMgr::RestoreOnLogin(const WString& zid, const WString& eid) {
    HiddenStoreInfo profile;
    if (!FindProfile(zid, eid, profile)) return RestoreFromDriveLayouts(zid, eid);
    WString ini;
    if (!GetAccountConfigIniPath(zid, eid, ini) || !PathFileExistsW(ini.c_str())) return 1;
    // The cached record may be older than the file, so the ini is read again before its paths are
    // acted on.
    ReadProfile(ini, profile);
    if (profile.hidePath.empty() || !PathFileExistsW(profile.hidePath.c_str())) {
        // Just the cached sets forget the hide path. The ini keeps it, so a store on a drive that
        // is attached later can be found by a later scan.
        UpdateHidePath(profile, {});
        return 1;
    }
    return RestoreStoreWithPrompt(profile);
}

int CHideFolderMgr::RestoreStoreWithPrompt(HiddenStoreInfo& profile) {
    for (;;) {
        const int r = RestoreStore(profile);
        if (r == kRestoreDone) {
            // RestoreStore has put the folder's real place into syncPath, possibly with the time
            // suffix, so the shell is told about the folder that now exists.
            const char16_t* path = profile.syncPath.c_str();
            SHChangeNotify(SHCNE_UPDATEDIR | SHCNE_UPDATEITEM, kRestoreNotifyFlags, path, nullptr);
            SHChangeNotify(SHCNE_ASSOCCHANGED, kRestoreNotifyFlags, path, nullptr);
            SHChangeNotify(SHCNE_ATTRIBUTES, kRestoreNotifyFlags, path, nullptr);
            if (host_) host_->RefreshAllExplorerWindows();
            return 1;
        }
        const WString& text = r == kRestoreCannotMakeParent ? kRestoreCreateFailedText : kRestoreInUseText;
        if (ShowPrompt(text, kMbRetryCancel | kMbIconError, {}) != kIdRetry) return 0;
    }
}

// Moves the store back and clears its record. On success hidePath is empty and syncPath names the
// real destination; on failure hidePath is kept, so the caller can simply call again.
int CHideFolderMgr::RestoreStore(HiddenStoreInfo& profile) {
    if (profile.hidePath.empty()) return kRestoreDone;
    if (!PathFileExistsW(profile.hidePath.c_str())) {
        // The record outlived the store only when the folder is back where it belongs; a
        // store on a drive that is merely not attached keeps its record.
        if (!profile.syncPath.empty() && PathIsDirectoryW(profile.syncPath.c_str())) {
            if (!profile.iniPath.empty()) WriteUserValue(profile.iniPath, kHidePathKey, u"");
            UpdateHidePath(profile, {});
            profile.hidePath.clear();
            return kRestoreDone;
        }
        Log().Log(0, u"[stealth] not restored: the hidden folder %s is not there", profile.hidePath);
        return kRestoreMoveFailed;
    }
    // The path comes from an ini, and one that is not absolute would be resolved against the
    // process's current folder, so it is refused.
    if (profile.syncPath.empty() || profile.syncPath[0] != u'/') return kRestoreCannotMakeParent;
    if (!PathFileExistsW(profile.syncPath.c_str()) && !CreateParentFolders(profile.syncPath)) {
        Log().Log(0, u"[stealth] not restored: the folder holding %s cannot be made (%d)", profile.syncPath,
                  static_cast<int>(GetLastError()));
        return kRestoreCannotMakeParent;
    }
    WString finalDestination;
    if (!MoveStoreBack(profile.hidePath, profile.syncPath, finalDestination, profile.iniPath))
        return kRestoreMoveFailed;
    profile.syncPath = finalDestination;
    if (!profile.iniPath.empty()) {
        // The hide path is cleared after the move. If the process dies just before this, the ini
        // names a store that is gone and a sync path that exists, which is the case the branch
        // above settles on the next RestoreStore.
        WriteUserValue(profile.iniPath, kHidePathKey, u"");
        WriteUserValue(profile.iniPath, kSyncPathKey, finalDestination);
    }
    UpdateHidePath(profile, {});
    profile.hidePath.clear();
    return kRestoreDone;
}

// Renames a store folder to its destination or, if something has that name already, to the name
// with the time suffix, so nothing existing is replaced. Without an iniPath, as in the drive
// search, the record steps are skipped. Returns 1 when moved and 0 when the store stays where it
// is.
int CHideFolderMgr::MoveStoreBack(const WString& storeFolder, const WString& destination,
                                  WString& finalDestination, const WString& iniPath) {
    finalDestination = destination;
    if (PathFileExistsW(destination.c_str())) finalDestination = destination + RestoredNameSuffix();
    WString held;
    if (FindFileInUse(storeFolder, &held)) {
        Log().Log(0, u"[stealth] not restored: %s is in use", held);
        return 0;
    }
    WString oldSyncPath;
    if (!iniPath.empty()) {
        // The new place is recorded before the rename and the old value kept for the undo. A
        // process that stops between the two steps leaves a hide path that still names the store.
        oldSyncPath = ReadUserValue(iniPath, kSyncPathKey);
        if (!WriteUserValue(iniPath, kSyncPathKey, finalDestination)) {
            Log().Log(0, u"[stealth] not restored: %s cannot be written (%d)", iniPath,
                      static_cast<int>(GetLastError()));
            return 0;
        }
    }
    if (!MoveFileW(storeFolder.c_str(), finalDestination.c_str())) {
        const DWORD error = GetLastError();
        Log().Log(0, u"[stealth] not restored: moving %s to %s failed (%d)", storeFolder, finalDestination,
                  static_cast<int>(error));
        if (!iniPath.empty()) WriteUserValue(iniPath, kSyncPathKey, oldSyncPath);
        SetLastError(error);
        return 0;
    }
    const DWORD attributes = GetFileAttributesW(finalDestination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // The store attributes are taken off again. The directory bit describes the entry and is
        // not a settable attribute, so it is masked out too; if nothing remains,
        // FILE_ATTRIBUTE_NORMAL stands for no attributes.
        const DWORD kept = attributes & ~kStoreFolderAttributes & ~FILE_ATTRIBUTE_DIRECTORY;
        SetFileAttributesW(finalDestination.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
    }
    RemoveEmptyStoreFolders(storeFolder);
    return 1;
}

// Climbs from the moved folder towards the drive, removing the store folders it leaves empty. With
// the drive "/media/x" and the store "/media/x/a/b/123", it tries "/media/x/a/b", then
// "/media/x/a", and stops at the drive.
void CHideFolderMgr::RemoveEmptyStoreFolders(const WString& movedStoreFolder) {
    WString folder = RemoveLastComponent(movedStoreFolder);
    // Only folders inside a drive, never a drive itself.
    while (!folder.empty() && folder != u"/" && PathFileExistsW(folder.c_str()) &&
           !IsStoreDriveRoot(folder) && !StoreDriveOf(folder).empty()) {
        // RemoveDirectoryW refuses a folder that is not empty, so another account's store or a
        // foreign file ends the climb and is kept.
        if (!RemoveDirectoryW(folder.c_str())) break;
        folder = RemoveLastComponent(folder);
    }
}

// Tries layout 3 first and goes down to 0, ending at the first layout under which a store was
// restored. The result is 1 whether or not one was found.
int CHideFolderMgr::RestoreFromDriveLayouts(const WString& zid, const WString& eid) {
    for (int layout : {3, 2, 1, 0}) {
        if (SearchDrivesForStore(zid, eid, layout) == 1) break;
    }
    return 1;
}

// There are no system error boxes for unreadable drives here: a drive that cannot be
// listed is skipped.
int CHideFolderMgr::SearchDrivesForStore(const WString& zid, const WString& eid, int layout) {
    const WString relative = LayoutToNative(StoreLayoutText(layout, zid, eid));
    for (const WString& drive : StoreDrives()) {
        const WString folder = JoinDrivePath(drive, relative);
        if (!PathIsDirectoryW(folder.c_str())) continue;
        for (const WString& name : ListSubfolders(folder)) {
            const WString entry = JoinPath(folder, name);
            const WString desktopIni = DesktopIniOf(entry);
            if (!PathFileExistsW(desktopIni.c_str())) continue;
            // The folder's place alone is not enough: the desktop.ini must name the same account,
            // the zid exactly and the eid apart from case.
            if (ReadOwnerValue(desktopIni, kZidKey) != zid ||
                !EqualsNoCase(ReadOwnerValue(desktopIni, kEidKey), eid))
                continue;
            const WString source = ReadOwnerValue(desktopIni, kHideSourceKey);
            // The origin is read from a file on the drive and becomes the target of a rename, so
            // it must be an absolute path on one of the store drives, and the store must belong to
            // this user.
            if (source.empty() || source[0] != u'/' || StoreDriveOf(source).empty() ||
                !OwnedByCurrentUser(entry)) {
                Log().Log(0, u"[stealth] store %s left alone: no usable origin or not this user's", entry);
                continue;
            }
            WString finalDestination;
            if (!MoveStoreBack(entry, source, finalDestination)) continue;
            ShowPrompt(kFoundHiddenStoreText + finalDestination, kMbIconInformation, {});
            return 1;
        }
    }
    return 0;
}

int CHideFolderMgr::RestoreFromDrives(const WString& zid) {
    ScanProfiles();
    // The eids are copied out first, so the restores below do not run while allProfiles_ is being
    // iterated.
    std::vector<WString> eids;
    for (const HiddenStoreInfo& p : allProfiles_) {
        if (EqualsNoCase(p.zid, zid)) eids.push_back(p.eid);
    }
    for (const WString& eid : eids) RestoreFromDriveLayouts(zid, eid);
    return 0;
}

// Appends the eids of the account's profiles that are not hidden to whatever eids already holds.
// The result is false in one case: the list came in with entries and nothing was added. An empty
// list that stays empty gives true.
bool CHideFolderMgr::GetUnhiddenEnterprises(const WString& zid, std::vector<WString>& eids) {
    ScanProfiles();
    bool appended = false;
    for (const HiddenStoreInfo& p : allProfiles_) {
        if (EqualsNoCase(p.zid, zid) && p.hidePath.empty()) {
            eids.push_back(p.eid);
            appended = true;
        }
    }
    return appended || eids.empty();
}

// Collects from the drives the eids of the account's stores that are not in known. It appends to
// out without looking at what is there, so an eid can occur more than once. The result is 0 in
// every case.
int CHideFolderMgr::FindStoredEnterprises(const WString& zid, const std::vector<WString>& known,
                                          std::vector<WString>& out) {
    const std::vector<WString> drives = StoreDrives();
    const WString prefix = LayoutToNative(kStoreLayout3Prefix);
    const WString suffix = LayoutToNative(kStoreLayout3Suffix);
    // First pass: the account words found on each drive are turned into relative paths. The second
    // pass looks for each of these paths on every drive.
    std::vector<WString> relatives;
    for (const WString& drive : drives) {
        const WString root = JoinDrivePath(drive, prefix);
        if (!PathIsDirectoryW(root.c_str())) continue;
        for (const WString& word : ListSubfolders(root)) relatives.push_back(prefix + word + suffix);
    }
    for (const WString& relative : relatives) {
        for (const WString& drive : drives) {
            const WString folder = JoinDrivePath(drive, relative);
            if (!PathIsDirectoryW(folder.c_str())) continue;
            for (const WString& name : ListSubfolders(folder)) {
                const WString desktopIni = DesktopIniOf(JoinPath(folder, name));
                if (!PathFileExistsW(desktopIni.c_str())) continue;
                if (!EqualsNoCase(ReadOwnerValue(desktopIni, kZidKey), zid)) continue;
                const WString eid = ReadOwnerValue(desktopIni, kEidKey);
                // This comparison is exact, so an eid that differs from a known one in case is
                // reported.
                if (std::find(known.begin(), known.end(), eid) == known.end()) out.push_back(eid);
            }
        }
    }
    return 0;
}

// An empty zid means the host's current account, with its eid; a given zid is paired with the last
// eid the host has for it. Returns 0 if no such account can be determined.
int CHideFolderMgr::RestoreOffline(const WString& zid) {
    if (!host_ || !host_->HasCloudManager()) return 0;
    WString account = zid, eid;
    if (account.empty()) {
        if (!host_->GetCurrentAccount(account, eid)) return 0;
    } else {
        eid = host_->GetLastEid(account);
        if (eid.empty()) return 0;
    }
    return RestoreWithAnswer(account, eid);
}

// Restores a hidden folder after the login answer dialog. It needs a profile with both a hide path
// and a stored answer; otherwise it returns 0 before the login window is touched. RestoreStore is
// called directly, so a failed move brings no retry prompt here.
int CHideFolderMgr::RestoreWithAnswer(const WString& zid, const WString& eid) {
    HiddenStoreInfo profile;
    if (!FindProfile(zid, eid, profile) || profile.hidePath.empty() || profile.answer.empty()) return 0;
    if (host_) host_->HideLoginWindow();
    // How the answer was digested depends on the layout the store was made with, so the dialog is
    // told which kind applies.
    const bool salted = IsSaltedStoreLayout(GetStoreLayout(profile.hidePath));
    int result = 0;
    // The dialog gets a copy, so a rescan or update of hiddenProfiles_ while it is open does not
    // disturb the set it works on.
    const HiddenStoreSet stores = hiddenProfiles_;
    const LoginAnswerChoice choice =
        prompts_ ? prompts_->RunLoginAnswerDialog(salted, stores) : LoginAnswerChoice{};
    if (choice.accepted) {
        if (!choice.zid.empty() && !choice.eid.empty()) {
            // The dialog may return a different account from the one asked for. If that one is not
            // in the hidden set, the profile found at the start is used.
            auto it = hiddenProfiles_.find(IdentityOf(choice.zid, choice.eid));
            if (it != hiddenProfiles_.end()) profile = *it;
        }
        if (RestoreStore(profile) == kRestoreDone) {
            if (host_) host_->CheckSyncFolderExists(profile.syncPath);
            result = 1;
        }
    }
    // Reached after success, failure and cancel alike, so the login window hidden above comes back
    // each time.
    if (host_) host_->ShowLoginWindow();
    return result;
}

// ---- Security question -----------------------------------------------------------------

int CHideFolderMgr::AskSecurityQuestion(const WString& zid, const WString& eid) {
    // The question may have been written since the last scan, so the profiles are read from disk
    // again; the two queries below do the same.
    DiscardProfileScan();
    HiddenStoreInfo profile;
    if (!FindProfile(zid, eid, profile) || !profile.question.empty()) return 1;
    if (g_setQuestionDialogOpen.load()) {
        if (prompts_) prompts_->ActivateSetQuestionDialog();
        return 0;
    }
    if (!prompts_) return 0;
    WString question, answer;
    g_setQuestionDialogOpen.store(true);
    const bool accepted = prompts_->RunSetQuestionDialog(question, answer);
    g_setQuestionDialogOpen.store(false);
    if (accepted) SetSecurityQuestion(question, answer);
    // The plain answer is cleared on the cancel path as well; what gets stored is its digest.
    ClearSecret(answer);
    return accepted ? 1 : 0;
}

int CHideFolderMgr::HasSecurityQuestion(const WString& zid, const WString& eid) {
    DiscardProfileScan();
    HiddenStoreInfo profile;
    return FindProfile(zid, eid, profile) && !profile.question.empty() ? 1 : 0;
}

// Both outputs are written just when a question is set; on 0 they keep the caller's values.
int CHideFolderMgr::GetSecurityQuestion(const WString& zid, const WString& eid, WString& question,
                                        WString& answerDigest) {
    DiscardProfileScan();
    HiddenStoreInfo profile;
    if (!FindProfile(zid, eid, profile) || profile.question.empty()) return 0;
    question = profile.question;
    answerDigest = profile.answer;
    return 1;
}

// Stores the question and the answer's digest for the host's current account. Any missing
// precondition ends it without a result, so callers cannot tell from here whether something was
// stored.
void CHideFolderMgr::SetSecurityQuestion(const WString& question, const WString& answer) {
    if (!host_ || !host_->HasCloudManager()) return;
    WString zid, eid;
    if (!host_->GetCurrentAccount(zid, eid)) return;
    WString ini;
    if (!GetAccountConfigIniPath(zid, eid, ini) || !PathFileExistsW(ini.c_str())) return;
    HiddenStoreInfo profile;
    ReadProfile(ini, profile);
    if (profile.syncPath.empty()) {
        Log().Log(0, u"[stealth] security question not stored: the account has no sync folder");
        return;
    }
    // The values go into the sync folder's own desktop.ini, so they move with the folder when it
    // is hidden and ReadProfile then finds them through the hide path.
    const WString target = DesktopIniOf(profile.syncPath);
    const WString digest = SaltedAnswerDigest(answer);
    // The question is written first, and if that fails the answer is not attempted.
    if (!WritePrivateProfileStringW(kStealthOwnerSection, kQuestionKey, question.c_str(), target.c_str()) ||
        !WritePrivateProfileStringW(kStealthOwnerSection, kAnswerKey, digest.c_str(), target.c_str()))
        Log().Log(0, u"[stealth] security question not stored in %s (%d)", target,
                  static_cast<int>(GetLastError()));
}
