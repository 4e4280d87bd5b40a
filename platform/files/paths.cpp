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

// Splits at '\' dropping empty components.
std::vector<WString> SplitNode(WStringView nodePath) {
    std::vector<WString> parts;
    size_t i = 0;
    while (i <= nodePath.size()) {
        size_t j = nodePath.find(u'\\', i);
        if (j == WStringView::npos) j = nodePath.size();
        if (j > i) parts.emplace_back(nodePath.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

WString StripTrailingSlashes(WStringView p) {
    WString s(p);
    while (s.size() > 1 && s.back() == u'/') s.pop_back();
    return s;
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
    if (WideToUtf8(name).size() > kMaxNameBytes) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
}

bool NodePathToLocal(WStringView root, WStringView nodePath, WString& out, DWORD* error) {
    WString result = StripTrailingSlashes(root);
    if (result.empty()) {
        SetErr(error, ERROR_BAD_PATHNAME);
        return false;
    }
    for (const WString& part : SplitNode(nodePath)) {
        const DWORD code = CheckNodeName(part);
        if (code != ERROR_SUCCESS) {
            SetErr(error, code);
            return false;
        }
        if (result.back() != u'/') result += u'/';
        result += part;
    }
    std::string native;
    DWORD code = ERROR_SUCCESS;
    if (!WidePathToNative(result, native, &code)) {
        SetErr(error, code);
        return false;
    }
    out = std::move(result);
    SetErr(error, ERROR_SUCCESS);
    return true;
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
    WString literal;
    if (!NodePathToLocal(root, nodePath, literal, error)) return false;
    WString result = StripTrailingSlashes(root);
    bool missing = false;
    for (const WString& part : SplitNode(nodePath)) {
        if (result.back() != u'/') result += u'/';
        if (missing) {
            result += part;
            continue;
        }
        const std::string dirPath = WideToUtf8(result);
        struct stat st {};
        const std::string exact = dirPath + WideToUtf8(part);
        if (::lstat(exact.c_str(), &st) == 0) {
            result += part;
            continue;
        }
        DIR* dir = ::opendir(dirPath.c_str());
        WString best;
        if (dir) {
            while (dirent* e = ::readdir(dir)) {
                const std::string_view n(e->d_name);
                if (n == "." || n == "..") continue;
                WString wn;
                if (!Utf8ToWideStrict(n, wn)) continue;
                if (EqualsNoCase(wn, part) && (best.empty() || LessOrdinal(wn, best))) best = wn;
            }
            ::closedir(dir);
        }
        if (best.empty()) {
            missing = true;
            result += part;
        } else {
            result += best;
        }
    }
    out = std::move(result);
    SetErr(error, ERROR_SUCCESS);
    return true;
}

bool RootedLocalPath(WStringView root, WStringView nodePath, WString& out, DWORD* error) {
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
    if (!ResolveNodePathNoCase(root, nodePath, local, error)) return false;
    if (!IsPathInsideRoot(root, local)) {
        SetErr(error, ERROR_BAD_PATHNAME);
        return false;
    }
    out = std::move(local);
    SetErr(error, ERROR_SUCCESS);
    return true;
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
