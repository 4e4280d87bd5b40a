// File and path helpers on the platform file layer: the long-path rule, the record of a
// local file's state, create/delete/move/copy, folder trees, path joining and splitting.
//
// Local paths are native Linux paths with '/' separators. The helpers also take '\' as a
// separator (node paths and texts in the client's own form), and produce '/'. The
// long-path prefix "\\?\" stays a text rule: the file layer drops it before the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/files/files.h"
#include "platform/time/time.h"

inline constexpr size_t kLongPathThreshold = 248;
inline constexpr char16_t kLongPathPrefix[] = u"\\\\?\\";

// What the engine knows of a local file or folder.
struct LocalFileInfo {
    int32_t isDirectory = 0;   // 1 when the attributes have the directory bit
    int32_t creationTime = 0;  // seconds since 1970-01-01 UTC
    int32_t lastWriteTime = 0;
    int32_t lastAccessTime = 0;
    uint64_t size = 0;        // 0 for a folder
    uint32_t attributes = 0;  // the attribute word as the file layer reports it
};

// Keeps read-only, hidden, system and directory (0x17); all ones, 0x7F and 0x7FFF give 0;
// the caller writes 0 as FILE_ATTRIBUTE_NORMAL.
DWORD MaskFileAttributes(DWORD attributes);

// ---- Long-path family ------------------------------------------------------------------
bool EnsureLongPathPrefix(WString& path);  // true when it added the prefix
bool GetLocalFileInfo(const WString& path, LocalFileInfo& info);
bool LongPathExists(const WString& path);
bool IsDirectoryLong(const WString& path);
BOOL SetFileAttributesLongPath(const WString& path, DWORD attributes);
BOOL CreateDirectoryLong(const WString& path);
bool CreateDirectoryTreeLongPath(const WString& path, bool isFolder);
bool DeleteFileLong(const WString& path);
HANDLE CreateFileLong(const WString& path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flags, HANDLE templateFile);
BOOL MoveFileLong(const WString& from, const WString& to);
BOOL CopyFileLong(const WString& from, const WString& to, BOOL failIfExists);
void ExpandShortPathName(WString& path);
bool HasLongPathAlias(const WString& path);

// ---- Older family ----------------------------------------------------------------------
WString AddLongPathPrefix(const WString& path);
HANDLE FindFirstFileLong(const WString& pattern, WIN32_FIND_DATAW* data);
bool PathExistsLong(const WString& path);
BOOL SetFileAttributesLong(const WString& path, DWORD attributes);
bool ForceDeleteFile(const WString& path);
// Removes a folder tree; symbolic links inside are removed themselves, never entered.
bool DeleteDirectoryTree(const WString& folder);

namespace PathUtil {
WString AddLongPathPrefix(const WString& path);
// No 8.3 names on Linux: a long path keeps its form (true); shorter or prefixed: false.
bool ToShortPath(WString& path);
// Deletes a file or folder tree, to the recycle bin (the Trash) when asked. Symbolic links
// are removed themselves, never followed.
bool ShellDelete(const WString& path, bool toRecycleBin);
// Copies a file, or a folder tree, to the destination name; existing files are replaced.
bool ShellCopy(const WString& from, const WString& to);
bool FileExists(const WString& path);
bool Exists(const WString& path);
WString GetModuleDir();
WString GetFolder(const WString& path);
WString Combine(const WString& folder, const WString& name);
WString GetFileName(const WString& path);
WString GetExtension(const WString& path);
WString AppendNul(const WString& text);
WString PrependBackslash(const WString& text);
WString Utf8ToString(std::string_view utf8);
}  // namespace PathUtil

// ---- Program-file paths ----------------------------------------------------------------
WString GetModulePath();
WString GetModuleFolder();
WString GetModuleDirFile(const WString& name);
WString GetModuleFileTitle(bool withoutExtension);
// Joins like PathCombineW: an absolute name wins; "." and ".." are resolved lexically.
WString PathJoin(const WString& folder, const WString& name);
WString GetLastPathPart(const WString& path);

// ---- Other file functions --------------------------------------------------------------
bool CreateDirectoryTree(const WString& path, bool isFolder);
// Appends the whole file; false when it can't be opened, is empty, is 4 GiB or larger,
// or reads short.
bool ReadFileAppend(const WString& path, std::vector<uint8_t>& bytes);
// The value of a key from an ini file (at most 2047 characters); empty when missing.
WString ReadIniString(const WString& file, const WString& section, const WString& key);
SYSTEMTIME FileTimeToSystemTimeEx(const FILETIME& ft, bool toLocal);
int32_t FileTimeToUnixTime(uint64_t fileTime);

// Holds one module for the program's life; entry points are looked up on every use.
// There is no file-system redirection on Linux: the two switches do nothing and give 0.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const char16_t* name);
    ~DynamicLibrary();
    static BOOL DisableWow64FsRedirection(void** cookie);
    static BOOL RevertWow64FsRedirection(void* cookie);
    void* GetProc(const char* name) const;

private:
    void* module_ = nullptr;
};

// Splits a text at any of a set of delimiter characters, at once.
class CStringTokenizer {
public:
    CStringTokenizer(const WString& text, const WString& delimiters);
    virtual ~CStringTokenizer();
    // A copy of token number index; std::invalid_argument outside 0..count-1.
    virtual WString GetToken(size_t index) const;
    size_t GetCount() const { return tokens_.size(); }

private:
    WString delimiters_;
    WString text_;
    size_t length_ = 0;
    std::vector<WString> tokens_;
};
