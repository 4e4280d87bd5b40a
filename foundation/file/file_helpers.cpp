/*
 * Wraps the platform's file calls so that long paths work, and adds path text, INI, time, library
 * and token helpers. Most file functions pass their path through AddLongPathPrefix just before the
 * platform call, so callers can hand over plain paths. The tree functions recurse on top of these
 * wrappers, joining child names with PathUtil::Combine. Path splitting and joining work on the
 * text alone and do not ask the file system. Failures come back as false, an empty string or an
 * invalid handle, in several cases with the reason left in GetLastError.
 */
#include "foundation/file/file_helpers.h"

#include <stdexcept>

#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "platform/base/error.h"
#include "platform/ini/ini.h"
#include "platform/modules/modules.h"
#include "platform/text/text.h"

namespace {

inline bool IsSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Counts down with the test before the decrement, so index 0 is still examined and the unsigned
// index ends the loop without being used after it wraps.
size_t LastSep(WStringView s) {
    for (size_t i = s.size(); i-- > 0;)
        if (IsSep(s[i])) return i;
    return WString::npos;
}

// A path shorter than four characters is simply compared as it is, since substr from 0 never
// throws.
bool HasLongPathPrefix(WStringView p) {
    return p.substr(0, 4) == WStringView(kLongPathPrefix);
}

// '\' becomes '/' and runs of separators become one.
WString NormaliseSeparators(WStringView s) {
    WString out;
    out.reserve(s.size());
    for (char16_t c : s) {
        if (IsSep(c)) {
            if (!out.empty() && out.back() == u'/') continue;
            out.push_back(u'/');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int32_t ToUnix(const FILETIME& ft) {
    return FileTime64ToUnixTime(FileTimeToU64(ft));
}

// Copies a file, or a folder with all it holds, by calling itself for each entry. Existing files
// are overwritten and an existing target folder is merged into. A skipped link counts as success.
bool CopyTree(const WString& from, const WString& to) {
    const DWORD attrs = GetFileAttributesW(from.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return true;  // links are not followed
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
    if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(PathUtil::Combine(from, u"*").c_str(), &fd);
    // A folder in which nothing matches is an empty one, and its copy is already complete.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        const WString name = fd.cFileName;
        if (name == u"." || name == u"..") continue;
        // One failed entry does not stop the others; the result only turns false at the end, so a
        // partial copy can remain.
        if (!CopyTree(PathUtil::Combine(from, name), PathUtil::Combine(to, name))) ok = false;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return ok;
}

}  // namespace

// Gives 0 for the value that marks a failed attribute query and for two further special values.
// Otherwise it keeps bits 0, 1, 2 and 4, so 0x21 becomes 0x01.
DWORD MaskFileAttributes(DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || attributes == 0x7F || attributes == 0x7FFF) return 0;
    return attributes & 0x17;
}

// Returns true only if it changed the path. A prefixed path is left alone, so applying this twice
// adds one prefix.
bool EnsureLongPathPrefix(WString& path) {
    if (path.size() < kLongPathThreshold || HasLongPathPrefix(path)) return false;
    path.insert(0, kLongPathPrefix);
    return true;
}

WString AddLongPathPrefix(const WString& path) {
    WString p = path;
    EnsureLongPathPrefix(p);
    return p;
}

WString PathUtil::AddLongPathPrefix(const WString& path) {
    return ::AddLongPathPrefix(path);
}

bool GetLocalFileInfo(const WString& path, LocalFileInfo& info) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(AddLongPathPrefix(path).c_str(), GetFileExInfoStandard, &data)) return false;
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info.creationTime = ToUnix(data.ftCreationTime);
    info.lastWriteTime = ToUnix(data.ftLastWriteTime);
    info.lastAccessTime = ToUnix(data.ftLastAccessTime);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    info.size = info.isDirectory ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    info.attributes = data.dwFileAttributes;
    return true;
}

bool LongPathExists(const WString& path) {
    LocalFileInfo scratch;
    return GetLocalFileInfo(path, scratch);
}

bool IsDirectoryLong(const WString& path) {
    return PathIsDirectoryW(AddLongPathPrefix(path).c_str()) != 0;
}

BOOL SetFileAttributesLongPath(const WString& path, DWORD attributes) {
    DWORD a = MaskFileAttributes(attributes);
    // When the mask leaves nothing, FILE_ATTRIBUTE_NORMAL is passed, which clears the other
    // attributes.
    return SetFileAttributesW(AddLongPathPrefix(path).c_str(), a ? a : FILE_ATTRIBUTE_NORMAL);
}

BOOL SetFileAttributesLong(const WString& path, DWORD attributes) {
    return SetFileAttributesLongPath(path, attributes);
}

BOOL CreateDirectoryLong(const WString& path) {
    return CreateDirectoryW(AddLongPathPrefix(path).c_str(), nullptr);
}

// Creates the missing folders of a path; without isFolder the last part is taken as a file name
// and dropped. For "/a/b/c/f.txt" with only "/a" present, the walk up fails on "/a/b/c", then
// creates "/a/b", and the walk down adds "/a/b/c".
bool CreateDirectoryTreeLongPath(const WString& path, bool isFolder) {
    if (path.size() < 4) return true;
    WString p = HasLongPathPrefix(path) ? path.substr(4) : path;
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    if (!isFolder) {
        const size_t cut = p.rfind(u'/');
        if (cut == WString::npos) return false;
        p.resize(cut);
    }
    if (p.empty()) return true;  // a file directly in the root folder
    // Walk up to the first part that exists (or could be created).
    WString part = p;
    for (;;) {
        if (part.find(u'/') == WString::npos) break;
        // Trying to create the folder doubles as the test for its existence, which also copes with
        // another process creating it at the same moment.
        if (CreateDirectoryLong(part) || GetLastError() == ERROR_ALREADY_EXISTS) break;
        const size_t cut = part.rfind(u'/');
        if (cut == 0 || cut == WString::npos) return false;  // reached the root without success
        part.resize(cut);
    }
    // Walk down, creating each missing folder.
    while (part.size() < p.size()) {
        // The search starts behind the slash that follows the current part, so each round takes in
        // exactly one more name.
        const size_t next = p.find(u'/', part.size() + 1);
        part = next == WString::npos ? p : p.substr(0, next);
        if (!CreateDirectoryLong(part) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

bool CreateDirectoryTree(const WString& path, bool isFolder) {
    return CreateDirectoryTreeLongPath(path, isFolder);
}

// Deletes a file, resetting its attributes and trying once more if the first attempt fails. A file
// that is already gone counts as deleted.
static bool DeleteFileWithRetry(const WString& path, bool log) {
    const WString p = AddLongPathPrefix(path);
    if (DeleteFileW(p.c_str())) return true;
    if (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    }
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(p.c_str())) return true;
    const DWORD err = GetLastError();
    if (log)
        EngineLog().Log(0, u"delete error. error code= %d, line code %d\r\n", static_cast<int>(err), 300);
    // Logging may change the last error, so the code of the failed delete is put back for the
    // caller.
    SetLastError(err);
    return false;
}

bool DeleteFileLong(const WString& path) {
    return DeleteFileWithRetry(path, true);
}
bool ForceDeleteFile(const WString& path) {
    return DeleteFileWithRetry(path, false);
}

HANDLE CreateFileLong(const WString& path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flags, HANDLE templateFile) {
    return CreateFileW(AddLongPathPrefix(path).c_str(), access, share, security, disposition, flags,
                       templateFile);
}

// An existing target file is replaced.
BOOL MoveFileLong(const WString& from, const WString& to) {
    return MoveFileExW(AddLongPathPrefix(from).c_str(), AddLongPathPrefix(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING);
}

BOOL CopyFileLong(const WString& from, const WString& to, BOOL failIfExists) {
    return CopyFileW(AddLongPathPrefix(from).c_str(), AddLongPathPrefix(to).c_str(), failIfExists);
}

// Replaces shortened names in the path by their long form. Without a "~" the lookup is skipped.
void ExpandShortPathName(WString& path) {
    if (path.find(u'~') == WString::npos) return;
    char16_t buffer[2048];
    const DWORD n = GetLongPathNameW(path.c_str(), buffer, 2047);
    // A result that does not fit is reported as the size needed, so the upper bound rejects it;
    // the path then stays as it was.
    if (n > 1 && n < 2047) path.assign(buffer, n);
}

// True when expanding the path gives a different name, ignoring case.
bool HasLongPathAlias(const WString& path) {
    WString copy = path;
    ExpandShortPathName(copy);
    return !EqualsNoCase(copy, path);
}

HANDLE FindFirstFileLong(const WString& pattern, WIN32_FIND_DATAW* data) {
    return FindFirstFileW(AddLongPathPrefix(pattern).c_str(), data);
}

bool PathExistsLong(const WString& path) {
    return PathFileExistsW(AddLongPathPrefix(path).c_str()) != 0;
}

// Empties the folder depth first and then removes it. Results for single entries are ignored,
// because anything left behind makes the final RemoveDirectoryW fail, and that call decides the
// result. A folder that cannot be listed gives false.
bool DeleteDirectoryTree(const WString& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileLong(PathUtil::Combine(folder, u"*.*"), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        const WString name = fd.cFileName;
        if (name == u"." || name == u"..") continue;
        const WString full = PathUtil::Combine(folder, name);
        const bool isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A read-only entry may refuse deletion, so the attribute is cleared first, except on
        // links.
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !isLink)
            SetFileAttributesLong(full, FILE_ATTRIBUTE_NORMAL);
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink)
            DeleteDirectoryTree(full);
        else
            ForceDeleteFile(full);  // a symbolic link is removed itself
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return RemoveDirectoryW(AddLongPathPrefix(folder).c_str()) != 0;
}

// Returns true when the path was long enough to be converted, even if no short form was found; the
// path then keeps its text. The prefix needed for the query is taken off again.
bool PathUtil::ToShortPath(WString& path) {
    if (path.size() < kLongPathThreshold || HasLongPathPrefix(path)) return false;
    const WString prefixed = ::AddLongPathPrefix(path);
    std::vector<char16_t> buffer(1024);
    DWORD n = GetShortPathNameW(prefixed.c_str(), buffer.data(), 1023);
    WString shortForm = (n > 0 && n < 1023) ? WString(buffer.data(), n) : path;
    if (HasLongPathPrefix(shortForm)) shortForm.erase(0, 4);
    path = shortForm;
    return true;
}

bool PathUtil::ShellDelete(const WString& path, bool toRecycleBin) {
    if (path.empty()) return false;
    const WString p = ::AddLongPathPrefix(path);
    // A missing path is reported as false before anything is moved or deleted.
    if (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    return toRecycleBin ? MoveToTrashW(p.c_str()) != 0 : DeleteTreeW(p.c_str()) != 0;
}

bool PathUtil::ShellCopy(const WString& from, const WString& to) {
    if (from.empty() || to.empty()) return false;
    return CopyTree(::AddLongPathPrefix(from), ::AddLongPathPrefix(to));
}

bool PathUtil::FileExists(const WString& path) {
    return PathFileExistsW(::AddLongPathPrefix(path).c_str()) != 0;
}

bool PathUtil::Exists(const WString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(::AddLongPathPrefix(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

WString PathUtil::GetModuleDir() {
    const WString m = GetModulePath();
    if (m.empty()) return {};
    return GetFolder(m);
}

// "/a//b" gives "/a", "/b" gives "/", and a bare name gives an empty string.
WString PathUtil::GetFolder(const WString& path) {
    WStringView v(path);
    const size_t p = LastSep(v);
    if (p == WString::npos) return {};
    WStringView folder = v.substr(0, p);
    while (!folder.empty() && IsSep(folder.back())) folder.remove_suffix(1);
    if (folder.empty() && IsSep(v[0])) return u"/";  // the root folder
    return WString(folder);
}

// Joins with exactly one "/" whatever the two sides bring: "/a/" and "/b" give "/a/b". An empty
// folder therefore yields a path in the root, "/b", which is why PathJoin handles that case
// itself.
WString PathUtil::Combine(const WString& folder, const WString& name) {
    WString f = NormaliseSeparators(folder), n = NormaliseSeparators(name);
    while (!f.empty() && f.back() == u'/') f.pop_back();
    size_t lead = 0;
    while (lead < n.size() && n[lead] == u'/') ++lead;
    return f + u"/" + n.substr(lead);
}

// A trailing separator stays with the name: "/a/b/" gives "b/".
WString PathUtil::GetFileName(const WString& path) {
    const WString prefixed = AddLongPathPrefix(path);
    WStringView v(prefixed);
    if (HasLongPathPrefix(v)) v.remove_prefix(4);
    // As PathFindFileNameW: after the last separator that is followed by a name.
    size_t start = 0;
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (IsSep(v[i]) && !IsSep(v[i + 1])) start = i + 1;
    return WString(v.substr(start));
}

// The dot is part of the result: "a.tar.gz" gives ".gz", and ".profile" is returned whole.
WString PathUtil::GetExtension(const WString& path) {
    const WString name = GetFileName(path);
    const size_t dot = name.rfind(u'.');
    if (dot == WString::npos) return {};
    WString ext = name.substr(dot);
    if (ext.find(u' ') != WString::npos) return {};  // not an extension with a blank in it
    return ext;
}

// The added NUL counts in the string's size, besides the terminator that c_str() supplies.
WString PathUtil::AppendNul(const WString& text) {
    WString t = text;
    t.push_back(u'\0');
    return t;
}

WString PathUtil::PrependBackslash(const WString& text) {
    return u"\\" + text;
}

WString PathUtil::Utf8ToString(std::string_view utf8) {
    WString out;
    if (!Utf8ToWideStrict(utf8, out)) return {};
    return out;
}

WString GetModulePath() {
    std::vector<char16_t> buf(4096);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A full buffer means that the path was cut, and an empty result is better than a wrong path.
    if (n == 0 || n >= buf.size()) return {};
    return WString(buf.data(), n);
}

WString GetModuleFolder() {
    return PathUtil::GetFolder(GetModulePath());
}

WString GetModuleDirFile(const WString& name) {
    return PathJoin(GetModuleFolder(), name);
}

WString GetModuleFileTitle(bool withoutExtension) {
    const WString m = GetModulePath();
    size_t sep = WString::npos;
    for (size_t i = m.size(); i-- > 1;)
        if (IsSep(m[i])) {
            sep = i;
            break;
        }
    // The fallback title covers an empty module path; without its extension it becomes "test".
    WString title = sep == WString::npos ? WString(u"test.exe") : m.substr(sep + 1);
    if (withoutExtension) {
        const size_t dot = title.rfind(u'.');
        if (dot != WString::npos) title.resize(dot);
    }
    return title;
}

// Joins and then resolves the dots in the text: "/a/b" and "../c" give "/a/c". A name that starts
// with a separator replaces the folder altogether.
WString PathJoin(const WString& folder, const WString& name) {
    const WString joined = (!name.empty() && IsSep(name[0])) || folder.empty()
                               ? NormaliseSeparators(name)
                               : PathUtil::Combine(folder, name);
    // Lexical "." and ".." as PathCombineW resolves them.
    const bool absolute = !joined.empty() && joined[0] == u'/';
    std::vector<WString> parts;
    size_t i = 0;
    // The bound includes size() so that the last part is handled; i then becomes size() + 1 and
    // the loop ends.
    while (i <= joined.size()) {
        size_t j = joined.find(u'/', i);
        if (j == WString::npos) j = joined.size();
        WString part = joined.substr(i, j - i);
        if (part == u"..") {
            // At the top there is nothing to drop, so "/../a" becomes "/a". Surplus ".." parts of
            // a relative path vanish as well.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    WString out = absolute ? u"/" : u"";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += u"/";
        out += parts[k];
    }
    return out;
}

// The separator is kept: "/a/b" gives "/b". A path without one is returned whole.
WString GetLastPathPart(const WString& path) {
    const size_t p = LastSep(path);
    return p == WString::npos ? path : path.substr(p);
}

// Appends the whole file to what the vector already holds. An empty file gives false, just like
// one that cannot be opened.
bool ReadFileAppend(const WString& path, std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileW(AddLongPathPrefix(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // Below 4 GiB the size fits the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 32);
    if (ok) {
        const size_t old = bytes.size();
        const DWORD want = static_cast<DWORD>(size.QuadPart);
        bytes.resize(old + want);
        DWORD got = 0;
        ok = ReadFile(h, bytes.data() + old, want, &got, nullptr) && got == want;
        // Drops the new bytes after a failed or short read, so the caller keeps exactly the
        // earlier content.
        if (!ok) bytes.resize(old);
    }
    CloseHandle(h);
    return ok;
}

// A missing key and an empty value both give an empty string. Values are cut at 2047 characters.
WString ReadIniString(const WString& file, const WString& section, const WString& key) {
    std::vector<char16_t> buffer(2048, 0);
    const DWORD n =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer.data(), 2048, file.c_str());
    return WString(buffer.data(), std::min<DWORD>(n, 2047));
}

SYSTEMTIME FileTimeToSystemTimeEx(const FILETIME& ft, bool toLocal) {
    SYSTEMTIME st = {}, local = {};
    FileTimeToSystemTime(&ft, &st);
    // If the conversion to local time fails, the UTC time is returned.
    if (toLocal && SystemTimeToLocalTime(&st, &local)) return local;
    return st;
}

int32_t FileTimeToUnixTime(uint64_t fileTime) {
    return FileTime64ToUnixTime(fileTime);
}

// A null name or a failed load leaves no module, and GetProc then returns null.
DynamicLibrary::DynamicLibrary(const char16_t* name) {
    if (name) module_ = LoadLibraryW(name);
}

DynamicLibrary::~DynamicLibrary() {
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

// Switches nothing: the cookie is set to null so that the caller holds a defined value, and 0 is
// returned.
BOOL DynamicLibrary::DisableWow64FsRedirection(void** cookie) {
    if (cookie) *cookie = nullptr;
    return 0;
}

BOOL DynamicLibrary::RevertWow64FsRedirection(void*) {
    return 0;
}

void* DynamicLibrary::GetProc(const char* name) const {
    return module_ && name ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name))
                           : nullptr;
}

// Splits at each character found in the delimiters, not at the delimiters as one string.
// Neighbouring delimiters give empty tokens: "a,,b," split at "," gives "a", "", "b" and "". An
// empty text has no tokens.
CStringTokenizer::CStringTokenizer(const WString& text, const WString& delimiters)
    : delimiters_(delimiters), text_(text), length_(text.size()) {
    tokens_.reserve(10);
    if (text_.empty()) return;
    size_t start = 0;
    for (size_t i = 0; i < length_; ++i) {
        if (delimiters_.find(text_[i]) != WString::npos) {
            if (tokens_.size() == tokens_.capacity()) tokens_.reserve(tokens_.size() + 10);
            tokens_.push_back(text_.substr(start, i - start));
            start = i + 1;
        }
    }
    tokens_.push_back(text_.substr(start));
}

CStringTokenizer::~CStringTokenizer() = default;

// An index past the last token throws std::invalid_argument, so callers must know the number of
// tokens.
WString CStringTokenizer::GetToken(size_t index) const {
    if (index >= tokens_.size()) throw std::invalid_argument("invalid token index");
    return tokens_[index];
}
