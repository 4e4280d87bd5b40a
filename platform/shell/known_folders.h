// The user's and the system's well-known folders, on the XDG base and user directories.
//
//   CSIDL_APPDATA          $XDG_DATA_HOME, else $HOME/.local/share
//   CSIDL_LOCAL_APPDATA    the same folder: the data the client keeps "locally" must
//                          outlive a cache clean-up, which rules out $XDG_CACHE_HOME, and
//                          Linux homes have no roaming/local split
//   CSIDL_PROFILE          $HOME (else the password database's home of the user)
//   CSIDL_DESKTOPDIRECTORY XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
//                          $HOME/.config), else $HOME/Desktop
//   CSIDL_PERSONAL         XDG_DOCUMENTS_DIR of the same file, else $HOME/Documents
//   CSIDL_WINDOWS          /usr       (where the system's programs live)
//   CSIDL_SYSTEM           /usr/bin
//   CSIDL_PROGRAM_FILES    /opt       (CSIDL_PROGRAM_FILESX86 the same)
//   CSIDL_COMMON_APPDATA   /var/lib
//   CSIDL_SENDTO           none: the call fails with ERROR_FILE_NOT_FOUND
//
// Everything comes from the environment on each call, so tests point HOME and the XDG
// variables at a scratch folder. A variable that is set but not an absolute path is ignored,
// as the XDG rules say. Paths have no trailing '/'. With CSIDL_FLAG_CREATE (or create) a
// missing folder of the user's is created with its parents, mode 0700. The two
// application-data folders are always created when missing: on Windows they always exist,
// and the client creates its own folders in them one level at a time.
#pragma once

#include <vector>

#include "platform/base/error.h"
#include "platform/base/types.h"

inline constexpr int CSIDL_PERSONAL = 0x05;
inline constexpr int CSIDL_SENDTO = 0x09;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
inline constexpr int CSIDL_APPDATA = 0x1a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
inline constexpr int CSIDL_COMMON_APPDATA = 0x23;
inline constexpr int CSIDL_WINDOWS = 0x24;
inline constexpr int CSIDL_SYSTEM = 0x25;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;
inline constexpr int CSIDL_PROFILE = 0x28;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x2a;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

// Writes the folder into path (MAX_PATH characters). FALSE when the folder is unknown
// (ERROR_FILE_NOT_FOUND), missing and not to be created (ERROR_FILE_NOT_FOUND), cannot be
// created (the mapped error), or does not fit (ERROR_INSUFFICIENT_BUFFER; nothing is cut).
BOOL SHGetSpecialFolderPathW(void* hwnd, WCHAR* path, int csidl, BOOL create);

// The folder, empty on failure (last error as above). Unlike the call above, a folder that
// does not exist (other than the application-data folders) is still named unless create
// asks for it to be made; csidl may carry CSIDL_FLAG_CREATE.
WString GetKnownFolderPath(int csidl, bool create = false);

// The folders a sync folder must not lie in: "/" itself, the system's folders (/bin, /boot,
// /dev, /etc, /lib*, /opt, /proc, /sbin, /sys, /usr, /var) and the program's
// own folder. /run is not among them: desktops mount removable drives under /run/media.
std::vector<WString> SystemFolderList();

// True when the path is "/" or equals or lies below one of the other folders of the list,
// compared by whole components and case-sensitively, after '.', '..' and repeated '/' are
// resolved (a relative path is taken from the working folder); an existing path is also
// checked with its symbolic links resolved.
bool IsInsideSystemFolder(const WString& path);
