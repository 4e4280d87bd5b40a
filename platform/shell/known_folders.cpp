/*
 * Turns CSIDL numbers into Linux folder paths and decides whether a path lies in a system folder.
 * For a lookup, GetKnownFolderPath strips the flags, FolderOf picks the path from the environment,
 * user-dirs.dirs or fixed strings, and MakeFolders creates it where that is allowed.
 * SHGetSpecialFolderPathW adds the existence and length checks of a fixed buffer. The
 * system-folder test normalises both sides before comparing them. Nothing is cached, so a changed
 * variable counts from the next call.
 */
#include "platform/shell/known_folders.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/files/files.h"
#include "platform/modules/modules.h"
#include "platform/text/text.h"

namespace {

// Stops at one character so that the root stays "/"; "/home/a//" becomes "/home/a".
std::string StripSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// An environment variable that holds an absolute path, else empty.
std::string AbsoluteEnv(const char* name) {
    const char* v = ::getenv(name);
    if (v == nullptr || v[0] != '/') return {};
    return StripSlashes(v);
}

// $HOME wins over the password database. The strings in pw point into buf, so the folder is copied
// out before returning. Empty when neither source gives an absolute path, and callers must check
// for that.
std::string Home() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        pw.pw_dir != nullptr && pw.pw_dir[0] == '/') {
        return StripSlashes(pw.pw_dir);
    }
    return {};
}

std::string XdgHome(const char* variable, const char* underHome) {
    std::string v = AbsoluteEnv(variable);
    if (!v.empty()) return v;
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/" + underHome;
}

// One entry of user-dirs.dirs: NAME="$HOME/sub" or NAME="/abs"; empty when absent or not
// in either form.
std::string UserDir(const char* name, const char* fallback) {
    // The home folder is needed both to expand $HOME in an entry and for the fallback, so nothing
    // is looked up without it.
    const std::string home = Home();
    if (home.empty()) return {};
    const std::string config = XdgHome("XDG_CONFIG_HOME", ".config");
    // A missing file leaves the stream failed: the loop body never runs and the fallback is used.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    // The '=' belongs to the key so that a longer variable name with the same beginning does not
    // match.
    const std::string key = std::string(name) + "=";
    // The loop does not stop at a match, so the last valid entry wins, as it would if a shell read
    // the file.
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        if (line.compare(b, key.size(), key) != 0) continue;
        std::string v = line.substr(b + key.size());
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < v.size(); ++i) {
            // Drops the backslash and keeps the character after it; a backslash at the very end
            // stays.
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            unescaped.push_back(v[i]);
        }
        // Requires the end or a '/' after the five characters of $HOME, so "$HOMEX/a" is not
        // expanded. With home "/home/u", "$HOME/Docs" gives "/home/u/Docs".
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
            found = StripSlashes(home + unescaped.substr(5));
        } else if (!unescaped.empty() && unescaped[0] == '/') {
            found = StripSlashes(unescaped);
        }
    }
    return found.empty() ? home + "/" + fallback : found;
}

// The folders that may be created on request; for the system ones a create flag has no effect.
bool IsUserFolder(int id) {
    return id == CSIDL_APPDATA || id == CSIDL_LOCAL_APPDATA || id == CSIDL_PROFILE ||
           id == CSIDL_DESKTOPDIRECTORY || id == CSIDL_PERSONAL;
}

std::string FolderOf(int id) {
    switch (id) {
        case CSIDL_APPDATA:
        case CSIDL_LOCAL_APPDATA:
            return XdgHome("XDG_DATA_HOME", ".local/share");
        case CSIDL_PROFILE:
            return Home();
        case CSIDL_DESKTOPDIRECTORY:
            return UserDir("XDG_DESKTOP_DIR", "Desktop");
        case CSIDL_PERSONAL:
            return UserDir("XDG_DOCUMENTS_DIR", "Documents");
        case CSIDL_WINDOWS:
            return "/usr";
        case CSIDL_SYSTEM:
            return "/usr/bin";
        case CSIDL_PROGRAM_FILES:
        case CSIDL_PROGRAM_FILESX86:
            return "/opt";
        case CSIDL_COMMON_APPDATA:
            return "/var/lib";
        default:
            return {};
    }
}

// mkdir -p with mode 0700 for what it creates.
bool MakeFolders(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing folder.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    // Starts at 1 to skip the root's slash and creates one level per component: "/a/b" makes "/a",
    // then "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno(errno, part.c_str());
            return false;
        }
    }
    // EEXIST was accepted above whatever the existing entry is, so the end result must still be
    // checked to be a folder.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

// Lexical normal form: no '.', no empty components, ".." applied; "/" for the root.
std::string Normalise(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        if (c == "..") {
            // A ".." at the root is dropped: "/a/../../b" gives "/b".
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(std::move(c));
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// Expects path already normalised; the list entries are normalised here.
bool UnderAny(const std::string& path, const std::vector<WString>& list) {
    for (const WString& w : list) {
        const std::string f = Normalise(WideToUtf8(w));
        // The root matches only itself, otherwise every absolute path would count as inside it.
        if (f == "/") {
            if (path == "/") return true;
            continue;
        }
        // The '/' after the prefix keeps the match to whole components: "/usr/lib" is under
        // "/usr", "/usrlocal" is not.
        if (path == f ||
            (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

WString GetKnownFolderPath(int csidl, bool create) {
    // Clears the flag bits to leave the plain number: 0x801a becomes 0x1a, CSIDL_APPDATA.
    const int id = csidl & ~CSIDL_FLAG_MASK;
    create = create || (csidl & CSIDL_FLAG_CREATE) != 0;
    const std::string folder = FolderOf(id);
    if (folder.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    // The application-data folders always exist on Windows and the client makes its own
    // folders inside them with a single CreateDirectoryW: make them when missing.
    if (id == CSIDL_APPDATA || id == CSIDL_LOCAL_APPDATA) create = true;
    if (create && IsUserFolder(id) && !MakeFolders(folder)) return {};
    SetLastError(ERROR_SUCCESS);
    return Utf8ToWide(folder);
}

BOOL SHGetSpecialFolderPathW(void*, WCHAR* path, int csidl, BOOL create) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const WString folder = GetKnownFolderPath(csidl, create != FALSE);
    if (folder.empty()) return FALSE;
    struct stat st {};
    if (::stat(WideToUtf8(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The terminating zero needs a place too, so a folder of exactly MAX_PATH characters is
    // refused. path is untouched on every failure.
    if (folder.size() >= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(path, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

std::vector<WString> SystemFolderList() {
    std::vector<WString> list;
    for (const char* f : {"/", "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
                          "/proc", "/sbin", "/sys", "/usr", "/var"}) {
        list.push_back(AsciiToWide(f));
    }
    const WString program = ProgramFolder();
    if (!program.empty()) list.push_back(program);
    return list;
}

bool IsInsideSystemFolder(const WString& path) {
    if (path.empty()) return false;
    std::string native = WideToUtf8(path);
    if (native[0] != '/') {
        // With a null buffer getcwd allocates the result, which has to be freed here.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return false;
        native = std::string(cwd) + "/" + native;
        ::free(cwd);
    }
    const std::vector<WString> list = SystemFolderList();
    // The lexical test comes first because it also works for a path that does not exist yet.
    if (UnderAny(Normalise(native), list)) return true;
    // Catches a link elsewhere that leads into a system folder. realpath fails for a missing path,
    // and then the lexical answer stands.
    char* real = ::realpath(native.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string resolved = real;
    ::free(real);
    return UnderAny(Normalise(resolved), list);
}
