// Shell change notification. There is no shell to tell on Linux: every SHChangeNotify call is
// kept in a small in-process record (event, flags and the items as text) that tests and
// diagnostics can read. Item id lists stand for a folder by its parsing name: a file-system
// folder by its path, a special folder by its "::{class id}" text.
#pragma once

#include <string>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"

// Events (SHCNE_*).
inline constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr LONG SHCNE_MKDIR = 0x00000008;
inline constexpr LONG SHCNE_RMDIR = 0x00000010;
inline constexpr LONG SHCNE_ATTRIBUTES = 0x00000800;
inline constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
inline constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
inline constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr LONG SHCNE_ALLEVENTS = 0x7FFFFFFF;

// Item kinds and flush flags (SHCNF_*).
inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_PATHA = 0x0001;
inline constexpr UINT SHCNF_PATHW = 0x0005;
inline constexpr UINT SHCNF_TYPE = 0x00FF;
inline constexpr UINT SHCNF_FLUSH = 0x1000;
inline constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;

// Special folder numbers that have an item id list here.
inline constexpr int CSIDL_DRIVES_FOLDER = 0x0011;  // Computer

// Parsing name of the Computer folder.
inline constexpr char16_t kComputerFolderParsingName[] = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// An item id list: a folder named by its parsing name. Made by SHGetFolderLocation or
// ILCreateFromPathW, freed with ILFree.
struct ITEMIDLIST {
    WString parsingName;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// The list of a special folder; E_INVALIDARG for a number without one here.
HRESULT SHGetFolderLocation(void* hwnd, int csidl, HANDLE token, DWORD reserved, LPITEMIDLIST* pidl);
LPITEMIDLIST ILCreateFromPathW(const char16_t* path);
void ILFree(LPITEMIDLIST pidl);

// Records the call. item1/item2 are read by the kind in `flags`: an LPCITEMIDLIST, a wide
// path (SHCNF_PATHW) or a narrow path (SHCNF_PATHA, code page 936); null items stay empty.
void SHChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2);

// One recorded call.
struct ShellNotifyRecord {
    LONG eventId = 0;
    UINT flags = 0;
    WString item1;
    WString item2;
};

// The calls recorded so far, oldest first (at most the last 4096 are kept).
std::vector<ShellNotifyRecord> ShellNotifyRecords();
void ClearShellNotifyRecords();
// Whether calls are recorded from now on (they are unless turned off): a process that never
// reads them, the headless sync runner, keeps no copy of the last 4096 paths it touched.
// Turning it off drops what was recorded.
void KeepShellNotifyRecords(bool keep);
