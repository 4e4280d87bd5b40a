// The shell namespace the folder tree walks, over the file system: a root folder stands for
// the desktop, an item-id list is the chain of folder names from that root down to an item
// (the empty list is the root itself), and the namespace answers what the tree asks of a
// folder: its sub-folders, an item's display name, attributes, path and icon, and the
// renaming of a folder.
//
// Listings hold folders only (symbolic links to folders included, marked SFGAO_LINK); names
// beginning with '.' and folders with the hidden attribute are left out unless
// SHCONTF_INCLUDEHIDDEN asks for them. Entries whose names are not valid UTF-8 are left
// out: they could not be named back. Every folder shows the one folder icon (index 0).
//
// Invariant: a rename never replaces anything and never moves a folder out of its parent:
// a new name holding a separator ('/' or '\'), a NUL, or being empty, "." or "..", and a
// target that exists already, are refused before the file system is touched.
//
// Any thread; nothing is cached.
#pragma once

#include <vector>

#include "platform/base/error.h"
#include "platform/base/types.h"
#include "platform/gdiplus/gdiplus.h"

// Attributes GetAttributesOf can answer.
inline constexpr DWORD SFGAO_LINK = 0x00010000;
inline constexpr DWORD SFGAO_SHARE = 0x00020000;
inline constexpr DWORD SFGAO_REMOVABLE = 0x02000000;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000;
inline constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;
inline constexpr DWORD SFGAO_HASSUBFOLDER = 0x80000000;
// What EnumObjects lists.
inline constexpr DWORD SHCONTF_FOLDERS = 0x0020;
inline constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x0080;

namespace vesk::shell {

// Folder names from the namespace root down to an item.
using ItemIdList = std::vector<WString>;

// The icon index every folder has in the system image list.
inline constexpr int kFolderIconIndex = 0;

class ShellNamespace {
public:
    // A namespace whose root (the "desktop") is the folder at rootPath (an absolute path;
    // trailing '/' ignored).
    explicit ShellNamespace(WString rootPath);

    const WString& RootPath() const { return m_root; }

    // The sub-folders of a folder as absolute lists, sorted by name; false when the folder
    // cannot be read (last error set).
    bool EnumObjects(const ItemIdList& folder, DWORD flags, std::vector<ItemIdList>* items) const;
    // The name shown for an item: its folder name, the root folder's own name for the root.
    WString GetDisplayNameOf(const ItemIdList& item) const;
    // The asked SFGAO_ bits the item has; 0 for an item that is gone.
    DWORD GetAttributesOf(const ItemIdList& item, DWORD asked) const;
    // The item's display name and icon index; false for an item that is gone.
    bool GetFileInfo(const ItemIdList& item, WString* displayName, int* iconIndex) const;
    // The file-system path of an item.
    WString PathFromIdList(const ItemIdList& item) const;
    // The list of a path inside the root; false for a path outside it.
    bool IdListFromPath(const WString& path, ItemIdList* item) const;

private:
    WString m_root;
};

// Why a new folder name is refused (ERROR_INVALID_NAME), or ERROR_SUCCESS.
DWORD CheckFolderName(const WString& name);

// Renames the folder at `path` to `newName` in the same parent, writing the new path;
// ERROR_SUCCESS, ERROR_INVALID_NAME for a refused name, ERROR_ALREADY_EXISTS when the
// target exists, ERROR_PATH_NOT_FOUND when the folder is gone, or the mapped error.
DWORD RenameFolder(const WString& path, const WString& newName, WString* newPath);

// A new icon of the system image list (the caller destroys it), side x side pixels; null
// for an unknown index or a side outside 1..256.
HICON GetSystemImageListIcon(int index, int side);

}  // namespace vesk::shell
