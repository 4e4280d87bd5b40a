/*
 * Locates known and per-account folders, judges whether a folder is usable for syncing, edits ini
 * files through private copies, and writes desktop entries and GTK bookmarks, with small version
 * and text helpers at the end. Calls that need the running application go through Services(),
 * which gives the object installed by SetFolderAppServices or else the shell's own. The folder
 * checks build on IsSameOrBelow, which compares paths as text by whole components and doesn't
 * resolve symbolic links. Desktop entries and bookmarks are written through
 * WriteWholeFileAtomically, and ini changes also end in a rename, so a reader finds the old or the
 * new file.
 */
#include "foundation/folders/folders.h"

#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "foundation/app/app_services.h"
#include "foundation/crypto/hash.h"
#include "foundation/file/file_helpers.h"
#include "foundation/process/process_helpers.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/temp.h"
#include "platform/ini/ini.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/shell_notify.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

constexpr WORD kArchitectureIa64 = 6;
constexpr LONG kShellInterrupt = static_cast<LONG>(0x80000000u);
constexpr size_t kRefreshPathLimit = 260;
// Bounds the search for a free test file name in IsFolderWritable; when every name is taken the
// folder counts as not writable.
constexpr int kWriteTestAttempts = 100;

// Null stands for the shell's own services. The pointer is not owned, so an installed object must
// outlive its use here.
std::atomic<IFolderAppServices*> g_services{nullptr};
// Both flags are set with exchange(), so among several threads only the first caller sees false
// and acts.
std::atomic<bool> g_refreshedOnce{false};
std::atomic<bool> g_toldMissing{false};

// The application shell's services, through its application object and cloud manager.
class AppShellFolderServices : public IFolderAppServices {
public:
    // An empty path means either that there is no cloud manager or that it left the path empty;
    // ResolveSyncPath tests HasCloudManager() first.
    WString GetSyncPath() override {
        WString path;
        if (ICloudManager* cm = GetCloudManager()) cm->GetSyncPath(path);
        return path;
    }
    bool HasCloudManager() override { return GetCloudManager() != nullptr; }
    void GetJumpUrl(const WString& pageKey) override {
        if (ICloudManager* cm = GetCloudManager()) cm->GetJumpUrl(pageKey);
    }
    void GetJumpUrlForPath(const WString& pageKey, const WString& path) override {
        if (ICloudManager* cm = GetCloudManager()) cm->GetJumpUrlForPath(pageKey, path);
    }
    void StopSync() override {
        if (ICloudManager* cm = GetCloudManager()) cm->StopSync();
    }
    void StartSync() override {
        if (ICloudManager* cm = GetCloudManager()) cm->StartSync();
    }
    void ShowWarning(const WString& text, const WString& caption) override {
        ShowMessageBox(nullptr, text, caption, kMessageBoxWarning);
    }
    void QuitAfterConfirm(bool restart) override {
        if (IEnterpriseSyncApp* app = GetEnterpriseSyncApp()) app->QuitAfterConfirm(false, restart);
    }
};

// The pointer is loaded once into a local, so a concurrent SetFolderAppServices(nullptr) can't
// turn a tested pointer into a null result.
IFolderAppServices* Services() {
    static AppShellFolderServices shell;
    IFolderAppServices* s = g_services.load();
    return s ? s : &shell;
}

// Puts the low 16 bits of the code into the Win32 facility: 5 becomes 0x80070005. Code 0 becomes
// S_OK, so a caller reporting a failure must not pass 0.
HRESULT HResultFromWin32(DWORD code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

bool IsDirectory(const WString& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first or a missing path would pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Lexical form for comparisons: '.', '..' and repeated separators resolved, no trailing '/'
// (the root stays "/").
WString Normalised(const WString& path) {
    // Joining to the root makes PathJoin resolve the dots: "/home/u/x/../y/" becomes "/home/u/y".
    // A relative path is read as lying below "/", and an empty one would become "/", so callers
    // rule out empty paths first.
    WString p = PathJoin(u"/", path);
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    return p;
}

// True when `folder` is `ancestor` or lies below it, by whole components.
bool IsSameOrBelow(const WString& folder, const WString& ancestor) {
    // Without this test an empty ancestor would normalise to "/" and seem to contain every path.
    if (folder.empty() || ancestor.empty()) return false;
    WString f = Normalised(folder), a = Normalised(ancestor);
    // The root needs its own case because it already ends in '/': for "/home" the character at
    // index 1 is 'h', so the component test below would fail.
    if (a == u"/") return true;
    // The character after the prefix must be a separator. With ancestor "/data/a", "/data/a/b" has
    // '/' at index 7 and matches, while "/data/ab" has 'b' there and does not.
    return f == a || (f.size() > a.size() && f.compare(0, a.size(), a) == 0 && f[a.size()] == u'/');
}

// Key-file escapes of a desktop entry value.
WString EscapeEntryValue(const WString& text) {
    // Line breaks are not escaped here; the writers of entries refuse them beforehand with
    // HasLineBreak.
    WString out;
    for (char16_t c : text) {
        if (c == u'\\')
            out += u"\\\\";
        else if (c == u'\t')
            out += u"\\t";
        else
            out.push_back(c);
    }
    return out;
}

// One quoted argument of an Exec line, before the key-file escapes.
WString QuoteExecArgument(const WString& arg) {
    // The result still has to go through EscapeEntryValue, in that order, as a reader undoes the
    // two layers in reverse. A '$' becomes \$ here and \\$ in the file; a '%' is doubled because a
    // single one starts a field code such as %F.
    WString out = u"\"";
    for (char16_t c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out.push_back(u'\\');
        if (c == u'%') out.push_back(u'%');
        out.push_back(c);
    }
    out.push_back(u'"');
    return out;
}

// A line break inside a value would end its line and let the rest be read as another key or
// bookmark, so callers refuse such text.
bool HasLineBreak(const WString& text) {
    return text.find_first_of(u"\r\n") != WString::npos;
}

// Writes a temporary file beside the target and renames it over the target, which stays untouched
// on failure. The error is set only when the result is false, and can be 0 if the system gave no
// reason.
bool WriteWholeFileAtomically(const std::string& path, const std::string& bytes, DWORD& error) {
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the X's in place, so tmp holds the real file name for the later rename and
    // unlink. Being in the same folder keeps the rename within one file system.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = WinErrorFromErrno(errno);
        return false;
    }
    // mkstemp creates the file readable by its owner only; the finished file should be readable by
    // others as well.
    fchmod(fd, 0644);
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from what was done. An
        // interrupted call is repeated, and a call that writes nothing ends the loop as a failure.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    // errno is read before close(), which could overwrite it. An error from close() counts only
    // when nothing failed earlier, so the first cause is the one reported.
    if (!ok) error = WinErrorFromErrno(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        error = WinErrorFromErrno(errno);
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = WinErrorFromErrno(errno);
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// Reads an integer the way "%d" does: optional blanks and sign, then digits.
bool ScanInt(const WString& s, size_t& i, int& out) {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    size_t start = i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    if (i >= s.size() || s[i] < u'0' || s[i] > u'9') {
        // Blanks stay consumed but a lone sign is given back, and the output keeps its former
        // value.
        i = start;
        return false;
    }
    long long v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        // Growth stops once the value reaches the int maximum, so the long long can't overflow
        // however many digits follow; those digits are still consumed. "99999999999" ends as
        // 2147483647.
        if (v < 0x7FFFFFFF) v = v * 10 + (s[i] - u'0');
        ++i;
    }
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// Reads up to four numbers separated by dots and stops at the first thing that doesn't fit,
// leaving the remaining parts 0: "5.1" gives 5, 1, 0, 0 and "1.2beta.3" gives 1, 2, 0, 0.
void ParseVersion(const WString& s, int parts[4]) {
    size_t i = 0;
    for (int k = 0; k < 4; ++k) parts[k] = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= s.size() || s[i] != u'.') return;
            ++i;
        }
        if (!ScanInt(s, i, parts[k])) return;
    }
}

}  // namespace

// Null brings back the shell's services. Ownership stays with the caller.
void SetFolderAppServices(IFolderAppServices* services) {
    g_services.store(services);
}

// ---- Folders and accounts ---------------------------------------------------------------

WString GetSpecialFolderPath(int csidl) {
    // The flag bits are cleared so that only the folder number is looked up. A result is a folder
    // that exists and ends in '/'; otherwise it is empty.
    WString folder = GetKnownFolderPath(csidl & ~CSIDL_FLAG_MASK, false);
    if (folder.empty() || !IsDirectory(folder)) return {};
    if (folder.back() != u'/') folder.push_back(u'/');
    return folder;
}

// Only builds the path; the folder may not exist yet. Empty when the application data folder is
// unknown, which callers must test before joining names to it.
WString GetDataFolder() {
    WString appData = GetKnownFolderPath(CSIDL_APPDATA, false);
    if (appData.empty()) return {};
    return PathJoin(appData, kDataFolderName);
}

WString GetUserKey(const WString& accountId) {
    return StringMd5Hex(ToLowerAscii(FormatW(u"USER_%s", accountId.c_str())));
}

// The text is lowered before hashing, so ids that differ only in ASCII case share a key: account
// "Ab" with enterprise "7" hashes "user_ab eid_7". The key names the account's folder below the
// data folder, so changing this format would lose track of existing settings.
WString GetAccountKey(const WString& accountId, const WString& enterpriseId) {
    return StringMd5Hex(ToLowerAscii(FormatW(u"USER_%s EID_%s", accountId.c_str(), enterpriseId.c_str())));
}

// On false the output is left as it was.
bool GetAccountConfigIniPath(const WString& accountId, const WString& enterpriseId, WString& out) {
    if (accountId.empty() || enterpriseId.empty()) return false;
    WString data = GetDataFolder();
    if (data.empty()) return false;
    out = PathJoin(PathJoin(data, GetAccountKey(accountId, enterpriseId)), kAccountConfigFileName);
    return true;
}

// An absolute path comes back unchanged, but only while a cloud manager exists. A relative one is
// joined to the sync root: "docs/a.txt" under "/home/u/Sync" gives "/home/u/Sync/docs/a.txt".
// Empty means it can't be resolved.
WString ResolveSyncPath(const WString& path) {
    IFolderAppServices* s = Services();
    if (!s->HasCloudManager()) return {};
    if (!path.empty() && path[0] == u'/') return path;
    WString root = s->GetSyncPath();
    if (root.empty()) return {};
    return PathJoin(root, path);
}

namespace {
// The home folders of the machine's other users (system accounts whose home is a system
// folder, or none, are covered by the system folders).
std::vector<WString> OtherUsersHomes() {
    std::vector<WString> homes;
    const WString mine = Normalised(GetKnownFolderPath(CSIDL_PROFILE, false));
    static std::mutex lock;  // the user database's enumeration is one per process
    std::lock_guard<std::mutex> hold(lock);
    setpwent();
    struct passwd pw, *found = nullptr;
    char buf[4096];
    while (getpwent_r(&pw, buf, sizeof buf, &found) == 0 && found) {
        // Accounts sharing the current user id are not other users, and a home that isn't absolute
        // can't be compared. The strings in pw point into buf, which the next call overwrites, so
        // the home is converted to a copy at once.
        if (pw.pw_uid == getuid() || !pw.pw_dir || pw.pw_dir[0] != '/') continue;
        WString home = Normalised(Utf8ToWide(pw.pw_dir));
        // A home of "/" must be dropped, since IsSameOrBelow would then place every path inside
        // it. A home shared with the current user is dropped too, or the user's own files would be
        // refused.
        if (home == u"/" || home == mine || IsInsideSystemFolder(home)) continue;
        homes.push_back(home);
    }
    endpwent();
    return homes;
}
}  // namespace

// Each test alone is enough to refuse the path. An empty path is not refused here, and an unknown
// data folder simply matches nothing.
bool IsInSystemFolders(const WString& path) {
    if (path.empty()) return false;
    if (IsInsideSystemFolder(path)) return true;
    // Another user's home is as much out of bounds here as another profile is on a system
    // with access lists.
    for (const WString& home : OtherUsersHomes())
        if (IsSameOrBelow(path, home)) return true;
    // The program's own data (settings, logs, databases of every account) is not the user's.
    if (IsSameOrBelow(path, GetDataFolder())) return true;
    // The top of a mounted file system (a disk, a stick, a share) holds what belongs to the
    // whole device, such as "lost+found": a folder on it may be synced, the top itself not.
    const WString normal = Normalised(path);
    // Only equality counts: with a stick mounted at "/media/u/stick" that path is refused, while
    // "/media/u/stick/docs" passes this test.
    for (const DriveInfo& drive : ListDrives())
        if (!drive.mountPoint.empty() && normal == Normalised(drive.mountPoint)) return true;
    return false;
}

// Goes through the account folders below the data folder and reads the sync root from each one's
// config file. No data folder, or nothing in it, gives false.
bool IsInOtherSyncRoot(const WString& path, const WString& ownSyncFolder) {
    if (path.empty()) return false;
    const WString data = GetDataFolder();
    if (data.empty()) return false;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((data + u"/*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool nested = false;
    do {
        const WString name(entry.cFileName);
        // In this do-while, continue jumps to the condition, so a skipped entry still advances to
        // the next one.
        if (name == u"." || name == u".." || !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const WString root = IniReadString(PathJoin(PathJoin(data, name), kAccountConfigFileName), u"user",
                                           u"syncpathenterprise");
        // A missing or relative root can't be compared. The caller's own root is left out, as its
        // config file lies among the others and would otherwise always match.
        if (root.empty() || root[0] != u'/' ||
            (!ownSyncFolder.empty() && Normalised(root) == Normalised(ownSyncFolder)))
            continue;
        // Overlap counts in both directions: for a root "/home/u/A", both "/home/u/A/x" and
        // "/home/u" are refused. The loop ends on a hit, so a later entry can't reset the result.
        nested = IsSameOrBelow(path, root) || IsSameOrBelow(root, path);
    } while (!nested && FindNextFileW(find, &entry));
    FindClose(find);
    return nested;
}

// The question is turned round compared with IsInSystemFolders: the known folder is tested for
// lying in the path. The path being one of these folders itself also counts, and an unknown folder
// matches nothing.
bool IsAncestorOfUserFolders(const WString& path) {
    if (path.empty()) return false;
    const int folders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA};
    for (int csidl : folders) {
        WString f = GetKnownFolderPath(csidl, false);
        if (IsSameOrBelow(f, path)) return true;
    }
    return false;
}

bool IsAncestorOfProgramFiles(const WString& path) {
    if (path.empty()) return false;
    if (IsWow64() && IsSameOrBelow(GetKnownFolderPath(CSIDL_PROGRAM_FILESX86, false), path)) return true;
    return IsSameOrBelow(GetKnownFolderPath(CSIDL_PROGRAM_FILES, false), path);
}

// Tests by creating a file, as permission bits alone don't show a read-only mount or a full disk.
// The folder must already exist.
bool IsFolderWritable(const WString& folder) {
    if (folder.empty() || !IsDirectory(folder)) return false;
    for (int attempt = 0; attempt < kWriteTestAttempts; ++attempt) {
        WString name = kWriteTestFileName;
        if (attempt > 0) name = FormatW(u"Vesk云盘-%u-%d.ini", static_cast<unsigned>(getpid()), attempt);
        WString path = PathJoin(folder, name);
        HANDLE h =
            CreateFileW(path.c_str(), GENERIC_ALL, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE || !h) {
            // Only a taken name is worth another try under a numbered name; any other error is the
            // answer.
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        CloseHandle(h);
        DeleteFileW(path.c_str());
        return true;
    }
    return false;
}

void CheckSyncFolderExists(const WString& folder) {
    if (!folder.empty() && IsDirectory(folder)) {
        OpenFolderWhenShellReady(folder);
        // The refresh runs once per process, while the folder is opened on every call that finds
        // it.
        if (!g_refreshedOnce.exchange(true)) {
            RefreshExplorerWindowsShowing(folder.substr(0, kRefreshPathLimit));
        }
        return;
    }
    IFolderAppServices* s = Services();
    // The empty test comes first so that a call without a folder doesn't use up the single
    // warning. After that the user is told once, and then asked to quit with a restart.
    if (folder.empty() || g_toldMissing.exchange(true)) return;
    s->ShowWarning(kSyncFolderMissingText, kSyncFolderMissingCaption);
    s->QuitAfterConfirm(true);
}

DWORD ReadIniStringViaTemp(const WString& file, const WString& section, const WString& key,
                           const WString& def, WCHAR* buffer, DWORD size) {
    WString copy = CreatePrivateTempFile(kTempIniPrefix);
    if (copy.empty()) {
        if (!buffer || size == 0) return 0;
        // Without a temporary file the default is returned, cut to leave room for the terminator:
        // "hello" in a buffer of 4 gives "hel" and the result 3.
        DWORD n = static_cast<DWORD>(def.size() < size - 1 ? def.size() : size - 1);
        def.copy(buffer, n);
        buffer[n] = 0;
        return n;
    }
    CopyFileW(file.c_str(), copy.c_str(), FALSE);
    DWORD result =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buffer, size, copy.c_str());
    DeleteFileW(copy.c_str());
    return result;
}

namespace {

// The copy that replaces an ini file is made beside it, so that one rename puts it in place,
// under a name that starts with "~$": the sync takes such names for temporary files and never
// uploads them, should a kill leave one behind.
constexpr const char16_t* kBesidePrefix = u"~$";

// Keeps the folder and decorates the name: "/a/b.ini" with process 12 and serial 3 gives
// "/a/~$b.ini.12-3". RemoveStaleBesideCopies parses this ending, so the two must change together.
WString BesideName(const WString& file, unsigned pid, unsigned serial) {
    const size_t slash = file.rfind(u'/');
    const WString folder = slash == WString::npos ? WString() : file.substr(0, slash + 1);
    const WString name = slash == WString::npos ? file : file.substr(slash + 1);
    return folder + kBesidePrefix + name + FormatW(u".%u-%u", pid, serial);
}

// Copies left beside the file by writers that no longer run.
void RemoveStaleBesideCopies(const WString& file) {
    const WString pattern = BesideName(file, 0, 0);
    // With both numbers 0 the ending is "0-0", so cutting three characters from "/a/~$b.ini.0-0"
    // leaves "/a/~$b.ini.".
    const WString stem = pattern.substr(0, pattern.size() - 3);  // up to the '.' before the process id
    const size_t slash = stem.rfind(u'/');
    const WString folder = slash == WString::npos ? WString(u".") : stem.substr(0, slash);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((stem + u"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    // Found names come without a folder, so the folder's length is taken off: "/a/~$b.ini." has 11
    // characters, of which 8 belong to the name.
    const size_t prefix = stem.size() - (slash == WString::npos ? 0 : slash + 1);
    do {
        const WString name(data.cFileName);
        if (name.size() <= prefix || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::string rest = WideToUtf8(name.substr(prefix));
        unsigned pid = 0, serial = 0;
        char tail = 0;
        // The extra %c catches trailing text: "12-3" converts two items and is accepted, "12-3x"
        // converts three and is left alone. Process 0 is skipped because kill() would take it as
        // the caller's own process group.
        if (sscanf(rest.c_str(), "%u-%u%c", &pid, &serial, &tail) != 2 || pid == 0) continue;
        // Signal 0 only asks whether the process exists. Only ESRCH proves it is gone; a
        // permission error means it runs under another user, and its copy must stay.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        DeleteFileW((folder + u"/" + name).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

// The change is made in a private copy, which then goes through a second copy beside the file and
// a rename. On failure the last error is the one from the failing step, kept across the clean-up.
BOOL WriteIniStringViaTemp(const WString& file, const WString& section, const WString& key,
                           const WString& value) {
    WString copy = CreatePrivateTempFile(kTempIniPrefix);
    if (copy.empty()) return FALSE;
    CopyFileW(file.c_str(), copy.c_str(), FALSE);
    BOOL result = WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), copy.c_str());
    // Back over the file by one rename, so that it is the old or the new one at every moment
    // (a copy straight over it could be cut off half way). The write only counts once the
    // file itself holds it.
    if (result) {
        RemoveStaleBesideCopies(file);
        // The serial gives writers in different threads of one process different names; the
        // process id does the same between processes.
        static std::atomic<unsigned> serial{0};
        const WString beside = BesideName(file, static_cast<unsigned>(getpid()), serial.fetch_add(1));
        // Read before the rename, while the old file is still there, because the new file would
        // otherwise come with the copy's attributes. A file that doesn't exist yet has none to
        // carry over.
        const DWORD attributes = GetFileAttributesW(file.c_str());
        result = CopyFileW(copy.c_str(), beside.c_str(), TRUE);
        if (result && attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(beside.c_str(), attributes);
        result = result && MoveFileExW(beside.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (!result) {
            // Deleting the copy may change the last error, so it is saved and put back.
            const DWORD error = GetLastError();
            DeleteFileW(beside.c_str());
            SetLastError(error);
        }
    }
    DWORD error = GetLastError();
    DeleteFileW(copy.c_str());
    SetLastError(error);
    return result;
}

// ---- Shortcuts --------------------------------------------------------------------------

HRESULT CreateShellLink(const WString& target, const WString& linkPath, const WString& description,
                        const WString& iconPath, int /*iconIndex*/) {
    // Values are stored one to a line, so text with a line break is refused rather than altered.
    // The icon index has no use in a desktop entry.
    if (target.empty() || linkPath.empty() || HasLineBreak(target) || HasLineBreak(linkPath) ||
        HasLineBreak(description) || HasLineBreak(iconPath))
        return E_INVALIDARG;
    WString entry = u"[Desktop Entry]\nType=Application\nVersion=1.0\n";
    entry += u"Name=" + EscapeEntryValue(description.empty() ? PathUtil::GetFileName(target) : description) +
             u"\n";
    if (!description.empty()) entry += u"Comment=" + EscapeEntryValue(description) + u"\n";
    entry += u"Exec=" + EscapeEntryValue(QuoteExecArgument(target)) + u"\n";
    WString folder = PathUtil::GetFolder(target);
    if (!folder.empty()) entry += u"Path=" + EscapeEntryValue(folder) + u"\n";
    if (!iconPath.empty()) entry += u"Icon=" + EscapeEntryValue(iconPath) + u"\n";
    entry += u"Terminal=false\n";
    DWORD error = 0;
    // An error of 0 must be replaced, as HResultFromWin32(0) is S_OK and would report success.
    if (!WriteWholeFileAtomically(WideToUtf8(linkPath), WideToUtf8(entry), error))
        return HResultFromWin32(error ? error : ERROR_CANTWRITE);
    return S_OK;
}

WString GetShortcutIconPath() {
    WString folder = GetModuleFolder();
    if (folder.empty()) return {};
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExW(&info);
    return PathJoin(folder, info.dwMajorVersion < 6 ? kShortcutIconOld : kShortcutIcon);
}

namespace {

// Send To: the applications folder of the user's data folder, whose entries file managers
// offer for the files they show ("Open With").
WString SendToEntryPath() {
    WString data = GetKnownFolderPath(CSIDL_APPDATA, false);
    if (data.empty()) return {};
    return PathJoin(PathJoin(data, u"applications"), kSendToEntryName);
}

// Favorites: the bookmarks of the GTK file chooser and file managers.
WString BookmarksPath() {
    // The variable counts only when it holds an absolute path; otherwise the usual ".config" below
    // the home folder is used.
    const char* config = getenv("XDG_CONFIG_HOME");
    WString base = config && config[0] == '/' ? Utf8ToWide(config) : WString();
    if (base.empty()) {
        WString home = GetKnownFolderPath(CSIDL_PROFILE, false);
        if (home.empty()) return {};
        base = PathJoin(home, u".config");
    }
    return PathJoin(base, u"gtk-3.0/bookmarks");
}

std::string FileUri(const WString& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : WideToUtf8(path)) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A file that can't be opened gives the same empty text as an empty one, so a first bookmark
// starts a new list.
std::string ReadTextFile(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// Rewrites the bookmarks without our entry, and with it (pointing at `folder`) when given.
bool RewriteBookmarks(const WString* folder) {
    WString file = BookmarksPath();
    if (file.empty()) return false;
    const std::string native = WideToUtf8(file);
    std::string label = WideToUtf8(kShortcutDescription);
    // A bookmark line is the URI, a space and the label. Our entry is known by this ending
    // whatever folder it points to, so a new folder replaces the old line instead of adding a
    // second.
    label.insert(label.begin(), ' ');
    std::string text = ReadTextFile(native), out;
    bool had = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.size() > label.size() &&
            line.compare(line.size() - label.size(), label.size(), label) == 0) {
            had = true;
            continue;
        }
        if (!line.empty()) out += line + "\n";
    }
    // When removing, a list without our entry is left unwritten; when adding, the entry goes to
    // the end. Other lines keep their order, but blank ones are dropped.
    if (folder)
        out += FileUri(*folder) + label + "\n";
    else if (!had)
        return true;
    CreateDirectoryTree(PathUtil::GetFolder(file), true);
    DWORD error = 0;
    return WriteWholeFileAtomically(native, out, error);
}

}  // namespace

HRESULT CreateSendToShortcut(const WString& target) {
    WString entry = SendToEntryPath();
    if (entry.empty() || target.empty() || HasLineBreak(target)) return E_INVALIDARG;
    CreateDirectoryTree(PathUtil::GetFolder(entry), true);
    // A target that isn't a folder gets an ordinary launcher; a folder gets an entry that copies
    // the chosen files into it.
    if (!IsDirectory(target))
        return CreateShellLink(target, entry, kShortcutDescription, GetShortcutIconPath(), 0);
    // Sending files to a folder copies them into it; a name that is taken there gets a
    // numbered backup rather than being overwritten.
    WString text = u"[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += u"Name=" + EscapeEntryValue(kShortcutDescription) + u"\n";
    text += u"Comment=" + EscapeEntryValue(kShortcutDescription) + u"\n";
    // -t names the destination first because %F expands to a list of files at the end, and "--"
    // keeps a file name starting with '-' from being read as an option. %F stays outside
    // QuoteExecArgument, which would double its percent sign.
    text += u"Exec=" +
            EscapeEntryValue(u"cp -r --backup=numbered -t " + QuoteExecArgument(target) + u" -- %F") + u"\n";
    WString icon = GetShortcutIconPath();
    if (!icon.empty()) text += u"Icon=" + EscapeEntryValue(icon) + u"\n";
    text += u"MimeType=application/octet-stream;inode/directory;\nNoDisplay=true\nTerminal=false\n";
    DWORD error = 0;
    if (!WriteWholeFileAtomically(WideToUtf8(entry), WideToUtf8(text), error))
        return HResultFromWin32(error ? error : ERROR_CANTWRITE);
    return S_OK;
}

// False also when there was no entry to delete.
bool DeleteSendToShortcut() {
    WString entry = SendToEntryPath();
    return !entry.empty() && DeleteFileW(entry.c_str()) != FALSE;
}

bool CreateFavoritesLink(const WString& folder) {
    if (!IsVistaOrLater() || folder.empty() || HasLineBreak(folder) || !IsDirectory(folder)) return false;
    return RewriteBookmarks(&folder);
}

// Removes both the link file in the profile and the bookmark line. Once the profile is known the
// result is true, whether or not there was anything to remove.
bool DeleteFavoritesLink() {
    if (!IsVistaOrLater()) return false;
    WString profile = GetKnownFolderPath(CSIDL_PROFILE, false);
    if (profile.empty()) return false;
    WString link = PathJoin(profile, kFavoritesLinkPath);
    DeleteFileW(link.c_str());
    RewriteBookmarks(nullptr);
    // Sent after the removal, so that a window refreshing on it no longer finds the link.
    NotifyShellPathChanged(SHCNE_DELETE | kShellInterrupt, link);
    return true;
}

// ---- Switches, system and versions ------------------------------------------------------

bool HasAutostartSwitch() {
    return HasCommandLineSwitch(u"/autostart");
}
bool HasCreateCloudBarSwitch() {
    return HasCommandLineSwitch(u"/createcloudbar");
}

bool Is64BitWindows() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           info.wProcessorArchitecture == kArchitectureIa64;
}

bool IsVistaOrLater() {
    OSVERSIONINFOW info{};
    // The size field tells the call which structure it was given, so it is set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwMajorVersion > 5;
}

bool IsVistaOrLaterCached() {
    // Set on the first call, which the language makes safe between threads, and kept for the life
    // of the process.
    static const bool answer = IsVistaOrLater();
    return answer;
}

int AllowWindowMessage(UINT /*message: every message of the user's own processes passes here*/) {
    return 1;
}

WString GetFileVersionString(const WString& file) {
    return GetFileVersionText(file);
}

int CompareVersionStrings(const WString& a, const WString& b) {
    int va[4], vb[4];
    ParseVersion(a, va);
    ParseVersion(b, vb);
    for (int i = 0; i < 4; ++i) {
        if (va[i] < vb[i]) return -1;
        if (va[i] > vb[i]) return 1;
    }
    return 0;
}

// ---- Texts ------------------------------------------------------------------------------

WString FormatFileSize(int64_t size) {
    const double kib = 1024.0, mib = kib * 1024, gib = mib * 1024, tib = gib * 1024;
    // Zero and negative sizes give "0K" and 1 to 1023 bytes give "1K", so a file with content
    // never shows as empty. From there one decimal is kept: 1536 gives "1.5K". The unit is chosen
    // before rounding, so 1048575 gives "1024.0K".
    if (size <= 0) return u"0K";
    if (size < 1024) return u"1K";
    double s = static_cast<double>(size);
    if (s < mib) return FormatW(u"%0.1fK", s / kib);
    if (s < gib) return FormatW(u"%0.1fM", s / mib);
    if (s < tib) return FormatW(u"%0.1fG", s / gib);
    return FormatW(u"%0.1fT", s / tib);
}

void MakeLowerString(WString& text) {
    for (char16_t& c : text) c = ToLowerAscii(c);
}

WString GetFileExtensionLower(const WString& path, bool withDot) {
    // Searches from the end and stops at a separator, so a dot in a folder name doesn't count:
    // "/a.b/c" has no extension. "x.TXT" gives ".txt" or "txt", and a name ending in a dot gives
    // "." or an empty text.
    for (size_t i = path.size(); i-- > 0;) {
        char16_t c = path[i];
        if (c == u'/' || c == u'\\') return {};
        if (c == u'.') {
            WString ext = ToLowerAscii(WStringView(path).substr(i + 1));
            return withDot ? u"." + ext : ext;
        }
    }
    return {};
}

std::string WideToUtf8String(const WString& text) {
    return WideToUtf8(text);
}

// The list is a run of NUL-terminated texts closed by an empty one; without that last NUL the loop
// would read past the end. Items are added to what the vector already holds.
bool SplitMultiString(const WCHAR* list, std::vector<WString>& out) {
    if (!list) return false;
    while (*list) {
        WString item(list);
        // Steps over the text and its NUL. This must precede the move below, which leaves the
        // item's size unspecified.
        list += item.size() + 1;
        out.push_back(std::move(item));
    }
    return true;
}

WString EscapeAmpersands(const WString& text) {
    WString out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'&') out.push_back(u'&');
    }
    return out;
}

// ---- Cloud-manager forwards -------------------------------------------------------------

void OpenCloudWebPage(const WString& pageKey) {
    Services()->GetJumpUrl(pageKey);
}

void OpenCloudWebPageForPath(const WString& pageKey, const WString& path) {
    Services()->GetJumpUrlForPath(pageKey, path);
}

// Stops before starting, so that the sync begins afresh; without a cloud manager nothing happens.
void RestartSync() {
    IFolderAppServices* s = Services();
    if (!s->HasCloudManager()) return;
    s->StopSync();
    s->StartSync();
}
