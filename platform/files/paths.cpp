#include "platform/files/paths.h"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/error.h"
#include "platform/text/text.h"

namespace {

bool IsValidUtf16(WStringView s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void SetErr(DWORD* error, DWORD code) {
    if (error) *error = code;
}

WString StripTrailingSlashes(WStringView p) {
    WString s(p);
    while (s.size() > 1 && s.back() == u'/') s.pop_back();
    return s;
}

// Bytes of the UTF-8 form WideToUtf8 gives (a lone surrogate takes the 3 of U+FFFD).
size_t Utf8Length(WStringView s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                   s[i + 1] <= 0xDFFF) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

// The next lexical component of a '/' path at or after `at`: empty and "." components are
// skipped, ".." is returned like any other. False at the end of the path.
bool NextLocalComponent(WStringView p, size_t& at, WStringView& component) {
    while (at <= p.size()) {
        size_t j = p.find(u'/', at);
        if (j == WStringView::npos) j = p.size();
        const WStringView c = p.substr(at, j - at);
        at = j + 1;
        if (!c.empty() && c != u".") {
            component = c;
            return true;
        }
    }
    return false;
}

bool LessOrdinal(const WString& a, const WString& b) {
    return a < b;
}

// The literal local path of a node path under root (what NodePathToLocal returns), and its
// UTF-8 form as the kernel gets it; *rootLength is the length of the root part of `wide`
// (the root without its trailing '/'). Fails as NodePathToLocal, leaving both unchanged.
bool LiteralLocalPath(WStringView root, WStringView nodePath, WString& wide, std::string& native,
                      size_t* rootLength, DWORD* error) {
    while (root.size() > 1 && root.back() == u'/') root.remove_suffix(1);
    if (root.empty()) {
        SetErr(error, ERROR_BAD_PATHNAME);
        return false;
    }
    WString result;
    result.reserve(root.size() + nodePath.size() + 1);
    result = root;
    for (size_t i = 0; i <= nodePath.size();) {
        size_t j = nodePath.find(u'\\', i);
        if (j == WStringView::npos) j = nodePath.size();
        const WStringView part = nodePath.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        const DWORD code = CheckNodeName(part);
        if (code != ERROR_SUCCESS) {
            SetErr(error, code);
            return false;
        }
        if (result.back() != u'/') result += u'/';
        result += part;
    }
    // The UTF-8 form kept for the kernel, checked as every path is; a long-path prefix (which
    // WidePathToNative leaves out) stays in front, as the path was given.
    std::string utf8;
    if (!WidePathToNative(result, utf8, error)) return false;
    if (result.size() >= 5 && result.compare(0, 4, u"\\\\?\\") == 0 && result[4] == u'/')
        utf8.insert(0, "\\\\?\\");
    wide = std::move(result);
    native = std::move(utf8);
    if (rootLength) *rootLength = root.size();
    SetErr(error, ERROR_SUCCESS);
    return true;
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// EqualsNoCase on the UTF-8 forms. Only A-Z fold, and in UTF-8 those bytes never occur
// inside a longer sequence, so two valid UTF-8 names are equal without case exactly when
// their UTF-16 forms are; a name that differs from a valid one only in A-Z is valid too.
bool EqualsNoCaseUtf8(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// One component of a literal path: where it stands in the UTF-8 and in the UTF-16 form.
struct Component {
    size_t nativeBegin, nativeEnd, wideBegin, wideEnd;
};

// Whether the first `count` components of `path` exist with their spelling as it stands:
// lstat of the path cut after them (the cut is made in place and undone).
bool PrefixExists(std::string& path, const std::vector<Component>& parts, size_t count) {
    struct stat st {};
    if (count == parts.size()) return ::lstat(path.c_str(), &st) == 0;
    const size_t cut = parts[count - 1].nativeEnd;  // the '/' after the last one kept
    path[cut] = '\0';
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    path[cut] = '/';
    return exists;
}

// The ordinal-smallest entry of the folder path[0, at) (which ends in '/') that equals
// `name` without regard to case; false when there is none or the folder cannot be read.
bool FindNameNoCase(std::string& path, size_t at, std::string_view name, std::string& found) {
    const char saved = path[at];
    path[at] = '\0';
    DIR* dir = ::opendir(path.c_str());
    path[at] = saved;
    if (!dir) return false;
    bool any = false;
    while (dirent* e = ::readdir(dir)) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        // The candidates differ from one another only in A-Z, so they sort by their bytes as
        // they do by their UTF-16 units: where they first differ, both hold an ASCII letter.
        if (EqualsNoCaseUtf8(n, name) && (!any || n < found)) {
            found.assign(n);
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

// Resolves the components of a literal path that does not exist as spelled, in place. The
// rule is the one of a walk from the root, one component at a time: a component whose exact
// spelling exists is kept; else it takes the ordinal-smallest sibling that equals it without
// case; else it and everything after it are kept as given. Fewer calls reach the same answer:
// whenever the path cut after some component exists, the kernel found every component up to
// it with its exact spelling (following links on the way just as the walk does), so the
// components that exist as spelled form a leading run, and its end is found by halving. A
// sibling that equals a name without case has the same length in both forms, so a match is
// written over the component where it stands.
void ResolveMissing(std::string& native, WString& wide, size_t rootLength) {
    std::vector<Component> parts;
    size_t n = Utf8Length(WStringView(wide).substr(0, rootLength));
    size_t w = rootLength;
    if (wide[w - 1] != u'/') {
        ++n;
        ++w;
    }
    while (w < wide.size()) {
        const size_t wEnd = std::min(wide.find(u'/', w), wide.size());
        const size_t nEnd = std::min(native.find('/', n), native.size());
        parts.push_back({n, nEnd, w, wEnd});
        n = nEnd + 1;
        w = wEnd + 1;
    }
    std::string match;
    WString wideMatch;
    size_t resolved = 0;  // the components before this one are settled
    while (true) {
        // How many components exist as spelled: at least `lo` (the settled ones), fewer than
        // `hi` (the whole path, which was just found missing).
        size_t lo = resolved;
        size_t hi = parts.size();
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            if (PrefixExists(native, parts, mid)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        const Component& c = parts[lo];
        const std::string_view name =
            std::string_view(native).substr(c.nativeBegin, c.nativeEnd - c.nativeBegin);
        if (!FindNameNoCase(native, c.nativeBegin, name, match)) return;
        native.replace(c.nativeBegin, match.size(), match);
        Utf8ToWideStrict(match, wideMatch);
        wide.replace(c.wideBegin, wideMatch.size(), wideMatch);
        resolved = lo + 1;
        if (resolved == parts.size() || PrefixExists(native, parts, parts.size())) return;
    }
}

}  // namespace

DWORD CheckNativePathLimits(std::string_view p) {
    if (p.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
    if (p.size() > kMaxPathBytes) return ERROR_FILENAME_EXCED_RANGE;
    size_t run = 0;
    for (char c : p) {
        if (c == '/') {
            run = 0;
        } else if (++run > kMaxNameBytes) {
            return ERROR_FILENAME_EXCED_RANGE;
        }
    }
    return ERROR_SUCCESS;
}

bool WidePathToNative(WStringView wide, std::string& out, DWORD* error) {
    if (wide.size() >= 5 && wide.substr(0, 4) == u"\\\\?\\" && wide[4] == u'/') wide.remove_prefix(4);
    if (wide.empty()) {
        SetErr(error, ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!IsValidUtf16(wide)) {
        SetErr(error, ERROR_INVALID_NAME);
        return false;
    }
    std::string native = WideToUtf8(wide);
    const DWORD code = CheckNativePathLimits(native);
    if (code != ERROR_SUCCESS) {
        SetErr(error, code);
        return false;
    }
    out = std::move(native);
    SetErr(error, ERROR_SUCCESS);
    return true;
}

WString NativePathToWide(std::string_view utf8Path) {
    return Utf8ToWide(utf8Path);
}

DWORD CheckNodeName(WStringView name) {
    if (name.empty() || name == u"." || name == u"..") return ERROR_INVALID_NAME;
    for (char16_t c : name) {
        if (c == u'\\' || c == u'/' || c == u':' || c == 0) return ERROR_INVALID_NAME;
    }
    if (!IsValidUtf16(name)) return ERROR_INVALID_NAME;
    if (Utf8Length(name) > kMaxNameBytes) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
}

bool NodePathToLocal(WStringView root, WStringView nodePath, WString& out, DWORD* error) {
    std::string native;
    return LiteralLocalPath(root, nodePath, out, native, nullptr, error);
}

bool LocalToNodePath(WStringView root, WStringView localPath, WString& out, DWORD* error) {
    const WString r = StripTrailingSlashes(root);
    const WString p = StripTrailingSlashes(localPath);
    WStringView rest;
    if (p == r) {
        rest = {};
    } else if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r == u"/" || p[r.size()] == u'/')) {
        rest = WStringView(p).substr(r == u"/" ? 1 : r.size() + 1);
    } else {
        SetErr(error, ERROR_BAD_PATHNAME);
        return false;
    }
    if (rest.find(u'\\') != WStringView::npos) {
        SetErr(error, ERROR_INVALID_NAME);
        return false;
    }
    WString node = u"\\";
    for (char16_t c : rest) node += (c == u'/') ? u'\\' : c;
    // Collapse doubled separators from "a//b".
    WString collapsed;
    for (char16_t c : node) {
        if (c == u'\\' && !collapsed.empty() && collapsed.back() == u'\\') continue;
        collapsed += c;
    }
    out = std::move(collapsed);
    SetErr(error, ERROR_SUCCESS);
    return true;
}

bool IsPathInsideRoot(WStringView root, WStringView path) {
    if (root.empty() || path.empty() || root[0] != u'/' || path[0] != u'/') return false;
    // Component by component in place; a ".." anywhere in either refuses.
    size_t r = 0;
    size_t p = 0;
    WStringView rc, pc;
    while (NextLocalComponent(root, r, rc)) {
        if (rc == u".." || !NextLocalComponent(path, p, pc) || pc == u".." || pc != rc) return false;
    }
    while (NextLocalComponent(path, p, pc)) {
        if (pc == u"..") return false;
    }
    return true;
}

bool ResolveNodePathNoCase(WStringView root, WStringView nodePath, WString& out, DWORD* error) {
    WString wide;
    std::string native;
    size_t rootLength = 0;
    if (!LiteralLocalPath(root, nodePath, wide, native, &rootLength, error)) return false;
    // Usually the path exists as spelled: one lstat settles every component.
    struct stat st {};
    if (wide.size() > rootLength && ::lstat(native.c_str(), &st) != 0)
        ResolveMissing(native, wide, rootLength);
    out = std::move(wide);
    SetErr(error, ERROR_SUCCESS);
    return true;
}

namespace {

// The checks and map of RootedLocalPath; `look` resolves the path against the disk.
bool RootedPath(WStringView root, WStringView nodePath, WString& out, DWORD* error, bool look) {
    if (root.empty() || root[0] != u'/') {
        SetErr(error, ERROR_BAD_PATHNAME);
        return false;
    }
    if (nodePath.empty() || nodePath[0] != u'\\') {
        SetErr(error, ERROR_INVALID_NAME);
        return false;
    }
    // "\" alone is the root; anywhere else an empty component is a broken path.
    if (nodePath.size() > 1 && (nodePath.back() == u'\\' || nodePath.find(u"\\\\") != WStringView::npos)) {
        SetErr(error, ERROR_INVALID_NAME);
        return false;
    }
    WString local;
    if (look) {
        if (!ResolveNodePathNoCase(root, nodePath, local, error)) return false;
    } else {
        std::string native;
        size_t rootLength = 0;
        if (!LiteralLocalPath(root, nodePath, local, native, &rootLength, error)) return false;
    }
    if (!IsPathInsideRoot(root, local)) {
        SetErr(error, ERROR_BAD_PATHNAME);
        return false;
    }
    out = std::move(local);
    SetErr(error, ERROR_SUCCESS);
    return true;
}

}  // namespace

bool RootedLocalPath(WStringView root, WStringView nodePath, WString& out, DWORD* error) {
    return RootedPath(root, nodePath, out, error, true);
}

bool RootedListedPath(WStringView root, WStringView nodePath, WString& out, DWORD* error) {
    return RootedPath(root, nodePath, out, error, false);
}

LocalNameProblem CheckLocalName(WStringView name) {
    if (name.size() > 255) return LocalNameProblem::TooLong;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F) return LocalNameProblem::ForbiddenCharacter;
        switch (c) {
            case u'\\':
            case u'/':
            case u':':
            case u'*':
            case u'?':
            case u'"':
            case u'<':
            case u'>':
            case u'|':
                return LocalNameProblem::ForbiddenCharacter;
            default:
                break;
        }
    }
    if (!name.empty() && (name.back() == u'.' || name.back() == u' '))
        return LocalNameProblem::TrailingDotOrBlank;
    return LocalNameProblem::None;
}

LocalNameProblem CheckLocalNameBytes(std::string_view utf8Name) {
    WString wide;
    if (!Utf8ToWideStrict(utf8Name, wide) && !utf8Name.empty()) return LocalNameProblem::NotUtf8;
    return CheckLocalName(wide);
}

std::vector<size_t> FindCaseClashes(const std::vector<WString>& names) {
    return FindCaseClashes(names, {});
}

std::vector<size_t> FindCaseClashes(const std::vector<WString>& names,
                                    const std::function<bool(size_t)>& preferred) {
    std::map<WString, size_t> keeper;  // folded name -> index of the kept one
    std::map<WString, size_t> groupSize;
    for (size_t i = 0; i < names.size(); ++i) {
        const WString key = ToLowerAscii(names[i]);
        ++groupSize[key];
        auto it = keeper.find(key);
        if (it == keeper.end()) {
            keeper.emplace(key, i);
        } else if (LessOrdinal(names[i], names[it->second])) {
            it->second = i;
        }
    }
    if (preferred) {
        // Only groups with a clash ask the (possibly costly) preference.
        for (size_t i = 0; i < names.size(); ++i) {
            const WString key = ToLowerAscii(names[i]);
            if (groupSize[key] > 1 && preferred(i)) keeper[key] = i;
        }
    }
    std::vector<size_t> ignored;
    for (size_t i = 0; i < names.size(); ++i) {
        if (keeper.at(ToLowerAscii(names[i])) != i) ignored.push_back(i);
    }
    return ignored;
}

namespace {

std::mutex& PrivateLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& PrivateFolders() {
    static std::vector<std::string> folders;
    return folders;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

void AddPrivateFolder(const std::string& nativeFolder) {
    const std::string folder = WithoutTrailingSlashes(nativeFolder);
    if (folder.empty() || folder[0] != '/' || folder == "/") return;
    {
        std::lock_guard<std::mutex> hold(PrivateLock());
        auto& list = PrivateFolders();
        if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(folder);
    }
    RestrictToOwner(folder);
}

bool IsInPrivateFolder(const std::string& nativePath) {
    const std::string path = WithoutTrailingSlashes(nativePath);
    std::lock_guard<std::mutex> hold(PrivateLock());
    for (const std::string& f : PrivateFolders()) {
        if (path.size() >= f.size() && path.compare(0, f.size(), f) == 0 &&
            (path.size() == f.size() || path[f.size()] == '/'))
            return true;
    }
    return false;
}

mode_t CreationMode(const std::string& nativePath, mode_t usual) {
    return IsInPrivateFolder(nativePath) ? (usual & 0700) : usual;
}

bool RestrictToOwner(const std::string& nativePath) {
    if (!IsInPrivateFolder(nativePath)) return true;
    struct stat st {};
    if (::lstat(nativePath.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return true;
    if ((st.st_mode & 077) == 0) return true;
    return ::chmod(nativePath.c_str(), st.st_mode & 07700) == 0;
}
