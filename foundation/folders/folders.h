// Folders, shortcuts, account paths and small texts: where the per-user data and the
// per-account settings live, the checks that keep a sync folder out of dangerous places,
// the Send To and Favorites shortcuts, ini access through a temporary copy, start-up
// switches, version and size texts, and the forwards to the cloud manager.
//
// Shortcuts are freedesktop.org desktop entries (written under the shortcut names the
// client uses); there is no other shortcut format on Linux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

inline constexpr char16_t kDataFolderName[] = u"VeskCloudEnterpriseBox";
inline constexpr char16_t kAccountConfigFileName[] = u"config.ini";
inline constexpr char16_t kShortcutFileName[] = u"Vesk云盘同步版.lnk";
inline constexpr char16_t kShortcutDescription[] = u"Vesk云盘同步版";
inline constexpr char16_t kShortcutIconOld[] = u"icons/new_desktop.ico";
inline constexpr char16_t kShortcutIcon[] = u"icons/new_desktop_win7.ico";
inline constexpr char16_t kFavoritesLinkPath[] = u"links/Vesk云盘同步版.lnk";
inline constexpr char16_t kSendToEntryName[] = u"Vesk云盘同步版.desktop";
inline constexpr char16_t kWriteTestFileName[] = u"Vesk云盘.ini";
inline constexpr char16_t kTempIniPrefix[] = u"tmpcloud";
inline constexpr char16_t kSyncFolderMissingText[] = u"您的同步目录已经不存在。请重新设置同步目录";
inline constexpr char16_t kSyncFolderMissingCaption[] = u"Vesk云盘-同步版";

// What these helpers need of the application: its cloud manager, its message box and its
// quit request. By default they come from the application object (foundation/app); a test
// may install its own. Without a cloud manager the calls that need one do nothing.
class IFolderAppServices {
public:
    virtual ~IFolderAppServices() = default;
    virtual bool HasCloudManager() { return true; }
    virtual WString GetSyncPath() = 0;
    virtual void GetJumpUrl(const WString& pageKey) = 0;
    virtual void GetJumpUrlForPath(const WString& pageKey, const WString& path) = 0;
    virtual void StopSync() = 0;
    virtual void StartSync() = 0;
    virtual void ShowWarning(const WString& text, const WString& caption) = 0;
    virtual void QuitAfterConfirm(bool restart) = 0;
};
void SetFolderAppServices(IFolderAppServices* services);  // nullptr: the application's again

// ---- Folders and accounts ---------------------------------------------------------------

// The special folder with a trailing '/'; empty when it does not exist or is unknown.
WString GetSpecialFolderPath(int csidl);
// "VeskCloudEnterpriseBox" in the user's application-data folder (no trailing '/').
WString GetDataFolder();
// Lower-case hex MD5 of the lower-cased "USER_%s" / "USER_%s EID_%s" in the ANSI code page.
WString GetUserKey(const WString& accountId);
WString GetAccountKey(const WString& accountId, const WString& enterpriseId);
// "config.ini" in the account's folder; false (out untouched) when either id is empty.
bool GetAccountConfigIniPath(const WString& accountId, const WString& enterpriseId, WString& out);
// A relative path is taken from the sync folder the cloud manager reports; an absolute one
// is kept; empty without a cloud manager.
WString ResolveSyncPath(const WString& path);
// The system's folders (and the program's own): a sync folder may not lie in one. On this
// system also: other users' homes, the program's data folder, and the top of a mounted
// file system.
bool IsInSystemFolders(const WString& path);
// True when the path is, lies in or holds the sync folder of another account on this
// computer (as the accounts' settings record them); the account's own folder ownSyncFolder
// does not count. One sync root inside another would sync the same files twice.
bool IsInOtherSyncRoot(const WString& path, const WString& ownSyncFolder);
// True when the path is one of, or a folder above, the desktop, application-data, local
// application-data or common application-data folder.
bool IsAncestorOfUserFolders(const WString& path);
// True when the path is the programs folder or a folder above it.
bool IsAncestorOfProgramFiles(const WString& path);
// Whether a new file can be made in the folder: a fresh test file is created and removed
// again; a file of that name that was there before is never touched.
bool IsFolderWritable(const WString& folder);
// An existing sync folder is opened once the shell is ready (and, the first time, the file
// manager windows showing it refreshed); a missing one is reported once per process and
// the application asked to quit and restart.
void CheckSyncFolderExists(const WString& folder);
// Reads or writes a value of an ini file through a private temporary copy of it.
DWORD ReadIniStringViaTemp(const WString& file, const WString& section, const WString& key,
                           const WString& def, WCHAR* buffer, DWORD size);
BOOL WriteIniStringViaTemp(const WString& file, const WString& section, const WString& key,
                           const WString& value);

// ---- Shortcuts --------------------------------------------------------------------------

// Writes a desktop entry at linkPath that starts target, with the description as its name
// and comment and the icon; the icon index has no meaning there. S_OK, E_INVALIDARG for an
// empty target or link path or a text with a line break, else the file error as HRESULT.
HRESULT CreateShellLink(const WString& target, const WString& linkPath, const WString& description,
                        const WString& iconPath, int iconIndex);
WString GetShortcutIconPath();
// Send To: a desktop entry "Vesk云盘同步版.desktop" in the user's applications folder,
// which file managers offer for the files they show. For a folder target it copies the
// files into the folder; for a program it starts the program with them.
HRESULT CreateSendToShortcut(const WString& target);
bool DeleteSendToShortcut();
// Favorites: a bookmark labelled "Vesk云盘同步版" in the GTK bookmarks
// ($XDG_CONFIG_HOME/gtk-3.0/bookmarks), which file managers list beside their places.
// Creating replaces an earlier one; deleting also removes a link file of that name in
// "links" of the home folder, and tells the shell.
bool CreateFavoritesLink(const WString& folder);
bool DeleteFavoritesLink();

// ---- Switches, system and versions ------------------------------------------------------

bool HasAutostartSwitch();
bool HasCreateCloudBarSwitch();
bool Is64BitWindows();
bool IsVistaOrLater();
bool IsVistaOrLaterCached();
// Lets a window message through the message filter; nonzero.
int AllowWindowMessage(UINT message);
WString GetFileVersionString(const WString& file);
int CompareVersionStrings(const WString& a, const WString& b);

// ---- Texts ------------------------------------------------------------------------------

WString FormatFileSize(int64_t size);
void MakeLowerString(WString& text);
WString GetFileExtensionLower(const WString& path, bool withDot);
std::string WideToUtf8String(const WString& text);
bool SplitMultiString(const WCHAR* list, std::vector<WString>& out);
WString EscapeAmpersands(const WString& text);

// ---- Cloud-manager forwards -------------------------------------------------------------

void OpenCloudWebPage(const WString& pageKey);
void OpenCloudWebPageForPath(const WString& pageKey, const WString& path);
void RestartSync();
