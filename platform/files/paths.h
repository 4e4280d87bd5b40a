// The path model of the client on Linux.
//
// Local paths are native absolute Linux paths with '/' separators, handed to the kernel as
// UTF-8. Node paths are the engine's and the database's form: rooted at "\" with "\"
// separators ("\Docs\a.txt"). One pair of helpers converts between a node path and the
// local path under a sync root; they refuse names that cannot be stored safely.
//
// Also here: case-insensitive resolution of a path against existing entries, detection of
// siblings that differ only in case, and of local names that Windows clients cannot hold,
// so that the engine can report such entries as ignored instead of syncing them.
#pragma once

#include <functional>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

// Longest name component the kernel accepts (bytes of UTF-8) and longest path.
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 4095;

// Checks a native path for the kernel's limits: ERROR_SUCCESS, or
// ERROR_FILENAME_EXCED_RANGE (206) when one component is longer than 255 bytes or the whole
// path longer than 4095, or ERROR_INVALID_NAME (123) for an embedded NUL.
DWORD CheckNativePathLimits(std::string_view utf8Path);

// Turns a wide path given to the file layer into the native UTF-8 path. A leading "\\?\"
// (the long-path prefix, meaningless on Linux) is dropped. '\' is NOT a separator here: it
// is an ordinary character of a Linux name. Fails (false, with the code in *error) for an
// empty path (ERROR_PATH_NOT_FOUND), invalid UTF-16 such as a lone surrogate or an embedded
// NUL (ERROR_INVALID_NAME), or a path over the limits above (206). Nothing is ever cut.
bool WidePathToNative(WStringView wide, std::string& out, DWORD* error);
// The wide form of a native path (invalid UTF-8 bytes become U+FFFD; see IsValidUtf8Name).
WString NativePathToWide(std::string_view utf8Path);

// Validity of one node-path component taken from service data or the database: not empty,
// not "." or "..", no '\', '/', ':' or NUL, at most 255 bytes as UTF-8. Returns
// ERROR_SUCCESS, ERROR_INVALID_NAME (123) or ERROR_FILENAME_EXCED_RANGE (206).
DWORD CheckNodeName(WStringView name);

// Node path -> local path under root. The node path starts with "\" ("\" alone is the root
// itself); empty components ("\\a") are skipped. Every component must pass CheckNodeName,
// so the result always lies inside the root. On failure returns false with the code in
// *error (123 or 206) and leaves out unchanged.
bool NodePathToLocal(WStringView root, WStringView nodePath, WString& out, DWORD* error = nullptr);

// Local path -> node path. The local path must be the root or lie below it (a component
// boundary, compared exactly); a trailing '/' of either is ignored. A component holding
// '\' cannot be represented in a node path: false with ERROR_INVALID_NAME. A path outside
// the root: false with ERROR_BAD_PATHNAME.
bool LocalToNodePath(WStringView root, WStringView localPath, WString& out, DWORD* error = nullptr);

// Whether `path` is `root` or lies below it, on component boundaries, after lexical
// normalisation of both ("." and empty components dropped, ".." refused). Used to check a
// derived path before anything is created, written, moved or deleted.
bool IsPathInsideRoot(WStringView root, WStringView path);

// Resolves a node path under root against existing entries without regard to case (A-Z
// folded): each component that exists with another spelling takes the existing spelling;
// the first component that does not exist and everything after it are kept as given. When
// several siblings match a component only in case, the exact spelling wins, else the
// ordinal-smallest name (the same one FindCaseClashes keeps). Fails as NodePathToLocal.
bool ResolveNodePathNoCase(WStringView root, WStringView nodePath, WString& out, DWORD* error = nullptr);

// The one map from a node path to a local path under a sync root; every place that turns
// a node path into a local path goes through it. The node path must start with "\" ("\"
// alone is the root) and every component must pass CheckNodeName (an empty component, as
// in "\a\\b" or "\a\", is refused too); each component is then resolved against the
// existing names as ResolveNodePathNoCase does, and the result must lie inside the root
// (IsPathInsideRoot). Fails with ERROR_INVALID_NAME (123) or ERROR_FILENAME_EXCED_RANGE
// (206) for a bad node path and ERROR_BAD_PATHNAME for a root that is not an absolute path
// or a result outside it; out is left unchanged then.
bool RootedLocalPath(WStringView root, WStringView nodePath, WString& out, DWORD* error = nullptr);
// RootedLocalPath for a node path that a listing of the folder has just shown with exactly
// that spelling in every component: the same checks and result (an existing path resolves to
// itself), without asking the disk again.
bool RootedListedPath(WStringView root, WStringView nodePath, WString& out, DWORD* error = nullptr);

// Why a local name must not reach the engine as an ordinary name.
enum class LocalNameProblem {
    None,
    ForbiddenCharacter,  // one of \ / : * ? " < > | or a control character
    TrailingDotOrBlank,  // Windows drops a final '.' or ' '
    NotUtf8,             // the bytes on disk are not valid UTF-8
    TooLong,             // over 255 UTF-16 units (never on a Linux file system)
};

// Checks a local name (one component) as a Windows client would have to store it.
LocalNameProblem CheckLocalName(WStringView name);
// The same for the raw bytes of a name as read from the directory.
LocalNameProblem CheckLocalNameBytes(std::string_view utf8Name);

// Among sibling names, those that differ from another only in case (A-Z folded): one of
// each group is kept (the ordinal-smallest) and the indices of the others are returned in
// ascending order; the engine reports them as ignored.
std::vector<size_t> FindCaseClashes(const std::vector<WString>& names);
// The same, but in a group for which `preferred` holds for one name, that name is kept.
std::vector<size_t> FindCaseClashes(const std::vector<WString>& names,
                                    const std::function<bool(size_t)>& preferred);

// Folders private to the user, such as the program's data folder: what the client keeps
// there (settings with the sealed credential, its log, its database, the saved cloud tree)
// is for no one else. A file the file layer creates at or below one gets no access for group
// and others (0600, or 0400 read-only), a folder 0700, whatever the umask. Registering a
// folder that exists takes group and other access away from it (its contents are then out of
// others' reach as well). The folder is a native absolute path.
void AddPrivateFolder(const std::string& nativeFolder);
bool IsInPrivateFolder(const std::string& nativePath);
// The mode for a new file or folder at nativePath: `usual`, less group and other access
// inside a private folder.
mode_t CreationMode(const std::string& nativePath, mode_t usual);
// Takes group and other access away from an existing file or folder inside a private folder
// (for files that other code creates, such as a database); true when nothing was to do or
// it was done.
bool RestrictToOwner(const std::string& nativePath);
