// The sync folder in the shell: a folder-shortcut class of its own, shown under Computer,
// and the first place of the common file dialogs' places bar. On Linux all of it is registry
// data (platform/registry); the shell refresh goes through SHChangeNotify.
#pragma once

#include "platform/base/types.h"

inline constexpr char16_t kSyncFolderShortcutClsid[] = u"{0363E446-2A0C-4914-813F-E3FC8539879E}";
inline constexpr char16_t kFolderShortcutInstanceClsid[] = u"{0AFACED1-E828-11D1-9187-B532F1E9575D}";
inline constexpr char16_t kSyncFolderDisplayName[] = u"Vesk云盘-同步版";
inline constexpr char16_t kSyncFolderPlaceText[] =
    u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{0363E446-2A0C-4914-813F-E3FC8539879E}";
inline constexpr char16_t kFolderShortcutServer[] = u"%SystemRoot%\\system32\\shdocvw.dll";
inline constexpr DWORD kSyncFolderShellAttributes = 0xF8800108u;

inline constexpr char16_t kUserClassKeyPath[] =
    u"Software\\Classes\\CLSID\\{0363E446-2A0C-4914-813F-E3FC8539879E}";
inline constexpr char16_t kRootClassKeyPath[] = u"CLSID\\{0363E446-2A0C-4914-813F-E3FC8539879E}";
inline constexpr char16_t kComputerNameSpaceKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
inline constexpr char16_t kPlacesBarKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Comdlg32\\PlacesBar";
inline constexpr char16_t kPlacesBarSavedValue[] = u"MirelBoxReplaceValue";

// Shell special-folder numbers used in the places bar.
inline constexpr DWORD kPlaceDesktop = 0;
inline constexpr DWORD kPlaceDocuments = 5;
inline constexpr DWORD kPlaceRecent = 8;
inline constexpr DWORD kPlaceComputer = 17;
inline constexpr DWORD kPlaceNetwork = 18;

// The folder icon: "icons/new_desktop.ico" in the program folder on systems before major
// version 6, "icons/new_desktop_win7.ico" from 6 on.
WString GetSyncFolderIconPath();

// Registers the class (user and merged classes), the places-bar entry and the Computer
// entry, then refreshes the shell. False only when the Computer entry's parent key cannot
// be created.
bool RegisterShellFolderShortcut(const WString& syncFolder);
// Removes the class, the Computer entry and the places-bar entry (restoring the former
// first place), then refreshes the shell.
void UnregisterShellFolderShortcut();
// True when the Computer entry exists and the class points at exactly this folder (letter
// case aside).
bool IsShellFolderShortcutRegistered(const WString& syncFolder);

// The steps of the above.
void RegisterUserShellFolderClass(const WString& syncFolder);
void DeleteUserShellFolderClass();
void NotifyComputerFolderChanged();
