/*
 * Finds, ends and starts programs, and drives the file manager: refreshing, closing and restarting
 * it, and registering its overlay modules. Programs are started through StartProgram once their
 * path has passed the runnable check. Window work goes through the object that Windows() returns,
 * either an installed one or the default for the user's session. The quit flag and the window
 * system pointer are shared state and therefore atomic. Restarting the file manager and opening a
 * folder can run on threads of their own, which wait for the shell by polling.
 */
#include "foundation/process/process_helpers.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/modules/modules.h"
#include "foundation/process/process_calls.h"
#include "platform/registry/registry.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/shell_notify.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "platform/windows/remote.h"

namespace {

constexpr size_t kPathCopyLimit = 1023;
// The top bit is set, so the value is written as unsigned and cast to the signed LONG.
constexpr LONG SHCNE_INTERRUPT = static_cast<LONG>(0x80000000u);
constexpr DWORD kOverlayNameLimit = 1024;
constexpr DWORD kOverlayServerBytes = 2046;

std::atomic<bool> g_quitting{false};
// Null selects the built-in session windows. The pointer is not owned here, so an installed object
// must stay alive until it has been replaced and nobody uses it any more.
std::atomic<IShellWindowSystem*> g_windows{nullptr};
constexpr int kTitleLimit = 1024;
constexpr WORD kArchitectureIa64 = 6;
constexpr char16_t kRegistrationProgram[] = u"regsvr32";

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsAbsolute(const WString& path) {
    return !path.empty() && path[0] == u'/';
}

bool IsDirectory(const WString& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A regular file we may run: executable, and neither it nor its folder writable by others.
bool IsRunnableProgram(const WString& path) {
    std::string native = WideToUtf8(path);
    struct stat st;
    // stat follows symbolic links, so it is the link's target that must be a regular file. Folders
    // often carry the execute bit too; S_ISREG keeps them out.
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(native.c_str(), X_OK) != 0)
        return false;
    return IsTrustedCodeFile(path);
}

// The first of the given system programs that exists and may be run.
WString FindSystemProgram(std::initializer_list<const char16_t*> candidates) {
    for (const char16_t* c : candidates)
        if (IsRunnableProgram(c)) return c;
    return {};
}

WString OpenerProgram() {
    return FindSystemProgram({u"/usr/bin/xdg-open", u"/bin/xdg-open"});
}

WString SwitchUserProgram() {
    return FindSystemProgram({u"/usr/sbin/runuser", u"/sbin/runuser"});
}

bool StartProgram(const WString& program, const std::vector<WString>& args, const WString& folder) {
    WString dir = folder;
    // An empty folder is passed on as null, meaning that no working folder was given, and not as a
    // pointer to an empty text.
    return proc::StartDetached(program, args, dir.empty() ? nullptr : &dir);
}

IShellWindowSystem* Windows();

bool IsExplorerWindow(IShellWindowSystem* w, HWND window) {
    WString cls = w->ClassName(window);
    return EqualsNoCase(cls, kExplorerWindowClass) || EqualsNoCase(cls, kExplorerWindowClassOld);
}

// Follows a chain of child-window classes; null when a link is missing.
HWND FollowChain(IShellWindowSystem* w, HWND window, std::initializer_list<const char16_t*> chain) {
    HWND cur = window;
    for (const char16_t* cls : chain) {
        if (!cur) return nullptr;
        cur = w->FindChild(cur, cls);
    }
    return cur;
}

HWND FileListOf(IShellWindowSystem* w, HWND window) {
    return FollowChain(
        w, window,
        {u"SHELLDLL_DefView", u"DUIViewWndClassName", u"DirectUIHWND", u"CtrlNotifySink", u"SysListView32"});
}

HWND FolderTreeOf(IShellWindowSystem* w, HWND window) {
    return FollowChain(w, window, {u"BaseBar", u"ReBarWindow32", u"SysTreeView32"});
}

// A null window is accepted and skipped, so the results of FileListOf and FolderTreeOf can be
// passed straight in.
void PostF5(IShellWindowSystem* w, HWND window) {
    if (!window) return;
    w->Post(window, WM_KEYDOWN, VK_F5, 0);
    w->Post(window, WM_KEYUP, VK_F5, 0);
}

// The file manager is a 64-bit program on a 64-bit system, and loads the 64-bit module.
bool IsNativeSystem64() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           info.wProcessorArchitecture == kArchitectureIa64;
}

// The registration program: beside this program, else in the folder of the client's programs.
WString RegistrationProgram() {
    WString beside = PathJoin(GetModuleFolder(), kRegistrationProgram);
    if (IsRunnableProgram(beside)) return beside;
    // An unset variable and an empty one are treated alike: there is no second place to look.
    if (const char* bin = getenv("VESK_BIN_DIR"); bin && *bin) {
        WString path = PathJoin(Utf8ToWide(bin), kRegistrationProgram);
        if (IsRunnableProgram(path)) return path;
    }
    return {};
}

// Starts the registration program for one module; it is not waited for. The module path
// goes as an argument of its own, so no character of it can change what is run.
bool StartRegistration(const WString& module, bool unregister) {
    if (!PathFileExistsW(module.c_str())) return false;
    WString program = RegistrationProgram();
    if (program.empty()) return false;
    std::vector<WString> args;
    if (unregister) args.push_back(u"/u");
    args.push_back(u"/s");
    args.push_back(module);
    return StartProgram(program, args, GetModuleFolder());
}

bool RunRegistration(bool unregister) {
    WString folder = GetModuleFolder();
    // When the 64-bit module's registration can't be started, the other module is not tried.
    // Success says only that the registration programs were started, not that they registered
    // anything.
    if (IsNativeSystem64() && !StartRegistration(PathJoin(folder, kOverlayModule64), unregister))
        return false;
    return StartRegistration(PathJoin(folder, kOverlayModule), unregister);
}

// The window system of the user's session: this process's windows and, through the session
// broker, those of the user's other processes.
class SessionShellWindows : public IShellWindowSystem {
public:
    std::vector<HWND> TopLevelWindows() override {
        std::vector<HWND> out;
        for (const auto& w : vesk::windows::SessionTopLevelWindows()) out.push_back(w.hwnd);
        return out;
    }
    WString ClassName(HWND window) override {
        if (Local(window)) {
            // Room for a class name of 256 characters and its terminator. A failed call returns 0
            // and so gives an empty name, which matches neither Explorer class.
            char16_t name[257] = {0};
            int n = GetClassNameW(window, name, 257);
            return WString(name, n > 0 ? static_cast<size_t>(n) : 0);
        }
        vesk::windows::RemoteWindowInfo info;
        return Remote(window, &info) ? info.className : WString();
    }
    WString Title(HWND window) override {
        if (Local(window)) {
            char16_t text[kTitleLimit + 1] = {0};
            int n = GetWindowTextW(window, text, kTitleLimit + 1);
            return WString(text, n > 0 ? static_cast<size_t>(n) : 0);
        }
        vesk::windows::RemoteWindowInfo info;
        if (!Remote(window, &info)) return {};
        // Cuts the title to the same 1024 characters that the buffer of the local branch can hold.
        if (info.title.size() > kTitleLimit) info.title.resize(kTitleLimit);
        return info.title;
    }
    HWND FindChild(HWND parent, const char16_t* className) override {
        if (Local(parent)) return FindWindowExW(parent, nullptr, className, nullptr);
        vesk::windows::RemoteWindows* r = vesk::windows::RemoteFor(parent);
        if (!r) return nullptr;
        // For a window of another process the child list is searched here, and the first child
        // whose class matches in any letter case is taken.
        for (const auto& c : r->ChildWindows(parent))
            if (EqualsNoCase(c.className, className)) return c.hwnd;
        return nullptr;
    }
    bool IsWindow(HWND window) override { return vesk::windows::IsSessionWindow(window); }
    bool SetForeground(HWND window) override {
        if (Local(window)) return SetForegroundWindow(window) != FALSE;
        // Another process's window: its own process keeps its foreground; a window that is
        // shown (with its ancestors) is one the user can have in front.
        vesk::windows::RemoteWindowInfo info;
        return Remote(window, &info) && info.visible;
    }
    bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        return PostMessageW(window, message, wParam, lParam) != FALSE;
    }

private:
    // A window of this process (the window functions answer for other processes' windows
    // too, but only this process can bring its own window to the front).
    static bool Local(HWND window) {
        // A null from RemoteFor alone does not prove that the window exists, so IsWindow has to
        // confirm it. The leading :: is needed because the member function of the same name hides
        // the global one.
        return vesk::windows::RemoteFor(window) == nullptr && ::IsWindow(window);
    }
    static bool Remote(HWND window, vesk::windows::RemoteWindowInfo* info) {
        vesk::windows::RemoteWindows* r = vesk::windows::RemoteFor(window);
        return r && r->Describe(window, info);
    }
};

IShellWindowSystem* Windows() {
    static SessionShellWindows session;
    // Loaded once into a local, so that the test and the returned value agree even when
    // SetShellWindowSystem runs on another thread in between.
    IShellWindowSystem* w = g_windows.load();
    return w ? w : &session;
}

}  // namespace

// ---- Processes --------------------------------------------------------------------------

bool KillProcessesByName(const WString& exeName, UINT exitCode, WString* lastPath) {
    for (DWORD pid : proc::FindByName(exeName)) {
        WString path;
        // A process that could not be ended still counts as found when its path was obtained.
        // Without lastPath no path is asked for, so a failure simply leads on to the next process.
        // When nothing is found, the caller's text stays as it was.
        if (!proc::Terminate(pid, exitCode, lastPath ? &path : nullptr) && path.empty()) continue;
        if (lastPath) {
            if (path.size() > kPathCopyLimit) path.resize(kPathCopyLimit);
            *lastPath = path;
        }
    }
    return true;
}

bool IsProcessRunning(const WString& exeName) {
    return !proc::FindByName(exeName).empty();
}

bool IsParentProcessExplorer(DWORD pid) {
    DWORD parent = proc::ParentOf(pid);
    // A parent id of 0 counts as having no parent.
    if (!parent) return false;
    WString name = proc::ExeNameOf(parent);
    return !name.empty() && EqualsNoCase(name, kExplorerExeName);
}

std::vector<WString> SplitCommandLine(const WString& text) {
    std::vector<WString> out;
    size_t i = 0, n = text.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (i < n) {
        while (i < n && blank(text[i])) ++i;
        // Blanks at the end of the text must not produce an extra empty argument.
        if (i >= n) break;
        WString arg;
        bool quoted = false;
        while (i < n) {
            char16_t c = text[i];
            // Backslashes are special only in front of a quote. Two and a quote give one
            // backslash, and the quote then opens or closes a group; three and a quote give one
            // backslash and a literal quote. Elsewhere they all stay, so C:\dir comes out
            // unchanged.
            if (c == u'\\') {
                size_t count = 0;
                while (i < n && text[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < n && text[i] == u'"') {
                    arg.append(count / 2, u'\\');
                    if (count % 2) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(count, u'\\');
                }
            } else if (c == u'"') {
                // Inside a group a doubled quote stands for one literal quote and the group goes
                // on: "a""b" becomes a"b.
                if (quoted && i + 1 < n && text[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (blank(c) && !quoted) {
                break;
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        // Added even when empty, so a pair of quotes with nothing between them passes an empty
        // argument. When the closing quote is missing, the rest of the text belongs to this
        // argument.
        out.push_back(std::move(arg));
    }
    return out;
}

bool ShellOpen(const WString& file, const WString& folder, const WString& parameters) {
    if (!IsAbsolute(file) || !PathFileExistsW(file.c_str())) {
        // Set by hand so that a caller reading GetLastError finds a reason for the refusal.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Whatever does not pass the runnable check goes to the opener below, which receives just the
    // path; `parameters` are dropped in that case.
    if (!IsDirectory(file) && IsRunnableProgram(file))
        return StartProgram(file, SplitCommandLine(parameters), folder);
    WString opener = OpenerProgram();
    if (opener.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return StartProgram(opener, {file}, folder);
}

std::shared_ptr<ShellDispatch> GetDesktopShellDispatch() {
    auto d = std::make_shared<ShellDispatch>();
    // Without root the result describes the current user, and otherUser stays false so that the
    // program is started directly.
    if (geteuid() != 0) {
        d->uid = geteuid();
        return d;
    }
    const char* sudo = getenv("SUDO_UID");
    if (!sudo || !*sudo) return nullptr;
    char* end = nullptr;
    unsigned long uid = strtoul(sudo, &end, 10);
    // The whole variable must be a number: with "1000x" the parse stops at the x and the value is
    // refused. 0 is refused because it would mean root again.
    if (*end || uid == 0) return nullptr;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // getpwuid_r also returns 0 when there is no such user, so `found` has to be checked as well.
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &found) != 0 || !found) return nullptr;
    if (SwitchUserProgram().empty()) return nullptr;
    d->uid = static_cast<uid_t>(uid);
    d->otherUser = true;
    // The name points into the local buffer, so it is copied into the result before the function
    // returns.
    d->userName = found->pw_name;
    return d;
}

bool ShellExecuteViaDispatch(const std::shared_ptr<ShellDispatch>& dispatch, const WString& file,
                             const WString& arguments, int /*show: there is no window to show here*/) {
    if (!dispatch || !IsAbsolute(file) || !IsRunnableProgram(file)) return false;
    std::vector<WString> args = SplitCommandLine(arguments);
    if (!dispatch->otherUser) return StartProgram(file, args, {});
    WString switcher = SwitchUserProgram();
    if (switcher.empty()) return false;
    // The "--" ends the switch program's own options. The file and each argument follow as
    // separate items, so an argument such as "-u" reaches the started program instead of being
    // read as an option here.
    std::vector<WString> full = {u"-u", Utf8ToWide(dispatch->userName), u"--", file};
    full.insert(full.end(), args.begin(), args.end());
    return StartProgram(switcher, full, {});
}

void QuitApplication(int exitCode) {
    // Set before the message is posted, so that code which runs on receiving the quit message
    // already finds IsQuitting true.
    SetQuitting();
    PostQuitMessage(exitCode);
}

void SetQuitting() {
    g_quitting.store(true);
}
bool IsQuitting() {
    return g_quitting.load();
}

bool IsWow64() {
    static const bool answer = [] {
        BOOL wow = FALSE;
        return IsWow64Process(nullptr, &wow) && wow;
    }();
    return answer;
}

// ---- Explorer ---------------------------------------------------------------------------

void SetShellWindowSystem(IShellWindowSystem* windows) {
    g_windows.store(windows);
}
IShellWindowSystem* GetShellWindowSystem() {
    return Windows();
}

void RefreshExplorerWindowsShowing(const WString& folderPath) {
    for (HWND window : Windows()->TopLevelWindows()) RefreshExplorerWindowOf(window, folderPath);
}

void RestartExplorer() {
    KillProcessesByName(kExplorerExeName, 0);
    // Gives the old process time to go; without the pause one that is still shutting down could be
    // taken for the restarted one.
    SleepMs(500);
    bool back = false;
    for (int i = 0; i < 60 && !back; ++i) {
        back = IsProcessRunning(kExplorerExeName);
        if (!back) SleepMs(100);
    }
    if (!back) {
        // Ends an instance that may have appeared since the last poll, so that the start below
        // does not add a second one.
        KillProcessesByName(kExplorerExeName, 1);
        WString folder = GetKnownFolderPath(CSIDL_WINDOWS);
        if (!folder.empty()) ShellOpen(PathJoin(folder, kExplorerExeName), {}, {});
    }
    // 60 allows up to 120 polls half a second apart, so about a minute at most.
    WaitForShellReady(60);
}

bool RestartExplorerAsync(HWND window, UINT message) {
    // Captures by value, because the thread uses both after this function has returned. The window
    // system is fetched when the message is due, not when the restart begins.
    auto finish = [window, message] {
        IShellWindowSystem* w = Windows();
        // The window may have been closed while the restart was going on.
        if (w->IsWindow(window)) w->Post(window, message, 0, 0);
    };
    HANDLE h = CreateThread([finish]() -> DWORD {
        RestartExplorer();
        finish();
        return 0;
    });
    if (!h) {
        finish();
        return false;
    }
    // Closing the handle does not stop the thread; it only gives up the means to wait for it.
    CloseHandle(h);
    return true;
}

void WaitForShellReady(int n) {
    for (int i = 0; i < 2 * n; ++i) {
        if (!IsProcessRunning(kExplorerExeName)) return;  // no shell that would announce itself
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, kShellReadyEventName);
        if (h) {
            CloseHandle(h);
            return;
        }
        // Access denied means that the event exists but may not be opened by this process, which
        // is enough to call the shell ready. After another error, such as not found, the polling
        // goes on.
        if (GetLastError() == ERROR_ACCESS_DENIED) return;
        SleepMs(500);
    }
}

void OpenFolderWhenShellReady(const WString& folder) {
    WString path = folder;
    // An empty folder becomes "/" here. The finished text is copied into the thread, so the
    // caller's string need not live on.
    if (path.empty() || path.back() != u'/') path.push_back(u'/');
    HANDLE h = CreateThread([path]() -> DWORD {
        WaitForShellReady(60);
        ShellOpen(path, {}, {});
        return 0;
    });
    if (h) CloseHandle(h);
}

bool ShowInExplorer(const WString& path) {
    if (path.empty() || !PathFileExistsW(path.c_str())) return false;
    WString folder = IsDirectory(path) ? path : PathUtil::GetFolder(path);
    return ShellOpen(folder, {}, {});
}

BOOL RefreshExplorerWindowOf(HWND window, const WString& folderPath) {
    IShellWindowSystem* w = Windows();
    if (!window || !IsExplorerWindow(w, window)) return TRUE;
    WString title = w->Title(window);
    // The title has to begin with the path: "/home/u/Docs - Files" matches "/home/u/docs". An
    // empty path is turned away first, since it would otherwise match every title.
    if (folderPath.empty() || title.size() < folderPath.size() ||
        !EqualsNoCase(WStringView(title).substr(0, folderPath.size()), folderPath))
        return TRUE;
    HWND list = FileListOf(w, window);
    // The keys are sent only when the list exists and SetForeground accepted it.
    if (list && w->SetForeground(list)) {
        UiLog().LogText(0, u"[shell] PostMessage F5\r\n");
        PostF5(w, list);
    }
    return TRUE;
}

void CloseAllExplorerWindows() {
    IShellWindowSystem* w = Windows();
    // WM_CLOSE is posted and not waited for, so windows may still be open when this returns.
    for (HWND window : w->TopLevelWindows())
        if (IsExplorerWindow(w, window)) w->Post(window, WM_CLOSE, 0, 0);
}

void RefreshAllExplorerWindows() {
    IShellWindowSystem* w = Windows();
    for (HWND window : w->TopLevelWindows()) {
        if (!IsExplorerWindow(w, window)) continue;
        // F5 goes to the frame, the file list and the folder tree, as each may handle the key
        // itself. A part that this window does not have comes back as null and is skipped.
        PostF5(w, window);
        PostF5(w, FileListOf(w, window));
        PostF5(w, FolderTreeOf(w, window));
    }
}

bool IsAnyExplorerWindowOpen() {
    IShellWindowSystem* w = Windows();
    for (HWND window : w->TopLevelWindows())
        if (IsExplorerWindow(w, window)) return true;
    return false;
}

void NotifyShellPathChanged(LONG eventId, const WString& path) {
    SHChangeNotify(eventId, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
    size_t slash = path.find_last_of(u"/\\");
    if (slash == WString::npos) return;
    // "/a/b.txt" gives "/a". For "/b" the slash is at position 0 and one character is kept, so the
    // parent is "/" and not an empty text. A path with no separator gets only the first notice.
    WString parent = path.substr(0, slash == 0 ? 1 : slash);
    SHChangeNotify(SHCNE_UPDATEDIR | SHCNE_INTERRUPT, SHCNF_PATHW | SHCNF_FLUSH, parent.c_str(), nullptr);
}

// ---- Overlay extension registration -----------------------------------------------------

bool RegisterShellExtensions() {
    return RunRegistration(false);
}
bool UnregisterShellExtensions() {
    return RunRegistration(true);
}

bool IsOverlayLoaded() {
    HANDLE h = CreateMutexW(nullptr, FALSE, kOverlayLoadedMutexName);
    // CreateMutexW returns a valid handle whether the mutex is new or not; only the last error
    // tells the difference. It must be read before CloseHandle, which may change it.
    bool existed = h && GetLastError() == ERROR_ALREADY_EXISTS;
    // Keeping the handle open would keep the mutex alive, and the next call would then report the
    // overlay as loaded.
    if (h) CloseHandle(h);
    return existed;
}

bool HasOverlayIdentifierKey() {
    HKEY key = nullptr;
    // The extra flag makes a 32-bit process on a 64-bit system read the 64-bit view of the
    // registry.
    REGSAM sam = KEY_ENUMERATE_SUB_KEYS | (IsWow64() ? KEY_WOW64_64KEY : 0);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey, 0, sam, &key) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD i = 0; !found; ++i) {
        char16_t name[kOverlayNameLimit + 1];
        // Set again for each subkey, because the call replaces it with the length of the name it
        // returned.
        DWORD len = kOverlayNameLimit + 1;
        LONG rc = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer is passed over, and the loop's ++i moves on to the next.
        // Any other failure, the end of the list included, stops the search.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        // The mark may stand anywhere in the name, but its letter case must match.
        found = WStringView(name, len).find(kOverlayIdentifierMark) != WStringView::npos;
    }
    RegCloseKey(key);
    return found;
}

bool IsOverlayClassRegistered() {
    HKEY key = nullptr;
    // A key that can't be opened, or a value that can't be read, counts as registered. False is
    // returned only when a server path was read and no such file exists.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kOverlayClassServerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return true;
    // Holds 1024 zeroed characters, while the query may fill at most 2046 bytes, which is 1023 of
    // them. The last one stays zero, so the path is terminated even when the stored value is not.
    char16_t value[kOverlayServerBytes / 2 + 1] = {0};
    DWORD type = 0, bytes = kOverlayServerBytes;
    LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return true;
    return PathFileExistsW(value) != FALSE;
}

bool IsShellExtensionRegistered(bool& needsRegistration) {
    // The registry is not looked at in these cases. The caller must give needsRegistration a
    // starting value, since this function only ever sets it to true.
    if (HasCommandLineSwitch(u"/autostart") || IsOverlayLoaded()) return false;
    if (HasOverlayIdentifierKey() && IsOverlayClassRegistered()) return true;
    needsRegistration = true;
    return false;
}

bool HasCommandLineSwitch(WStringView name) {
    std::vector<WString> args = proc::CommandLineArgs();
    // Starts at 1 to pass over the program's own name. The comparison is exact, so "/Autostart" is
    // not "/autostart".
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == name) return true;
    return false;
}

bool SilentDeletePath(const WString& path) {
    // An empty path is refused without a log entry.
    if (path.empty()) return false;
    if (PathUtil::ShellDelete(path, false)) return true;
    ManualUpdateLog().Log(0, u"[SilentDeletePath] delete failed: %u, %s", GetLastError(), path.c_str());
    return false;
}
