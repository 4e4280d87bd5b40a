// Process, shell and Explorer helpers: finding and ending processes by name, starting a
// program or opening a document, starting a program without the administrator's rights,
// restarting and refreshing the file manager, and the overlay extension's registration.
//
// The shell here is the Linux desktop: "Explorer.exe" is only ever a program of that name
// (the test host of the Explorer extensions); Explorer windows are served by the window
// system the application installs (none until then); documents and folders are opened by
// the desktop's opener program.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "platform/windows/window.h"

inline constexpr char16_t kExplorerExeName[] = u"Explorer.exe";
inline constexpr char16_t kExplorerWindowClass[] = u"CabinetWClass";
inline constexpr char16_t kExplorerWindowClassOld[] = u"ExploreWClass";
inline constexpr char16_t kShellReadyEventName[] = u"ShellReadyEvent";
inline constexpr char16_t kOverlayModule64[] = u"Veskoverlay64.dll";
inline constexpr char16_t kOverlayModule[] = u"Veskoverlay.dll";
inline constexpr char16_t kOverlayLoadedMutexName[] = u"{8EA635E7-C0BA-41ed-B3B5-56EC1B5FB166}";
inline constexpr char16_t kOverlayIdentifiersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
inline constexpr char16_t kOverlayClassServerKey[] =
    u"CLSID\\{39BCBD41-7296-410c-8870-7F285C7713C3}\\InProcServer32";
inline constexpr char16_t kOverlayIdentifierMark[] = u"VeskCloud";

inline constexpr WPARAM VK_F5 = 0x74;

// ---- Processes --------------------------------------------------------------------------

// Ends every process of this user whose program file name equals `exeName` (A-Z folded).
// When asked, the full program path of the last one found (at most 1023 characters) is
// copied out. False only when the process list can't be read.
bool KillProcessesByName(const WString& exeName, UINT exitCode, WString* lastPath = nullptr);
bool IsProcessRunning(const WString& exeName);
// True when the parent of that process is named "Explorer.exe".
bool IsParentProcessExplorer(DWORD pid);

// Opens `file` the way the desktop does: a program (an absolute path to an executable file
// that others can't change) is started with `parameters` split into arguments by the usual
// command-line rules, in `folder` when one is given; a folder or document goes to the
// desktop's opener program. True when something was started.
bool ShellOpen(const WString& file, const WString& folder, const WString& parameters);

// Splits a command-line text into arguments (blanks separate, double quotes group,
// backslashes escape a quote as the Windows rules have it).
std::vector<WString> SplitCommandLine(const WString& text);

// Starting a program with the rights of the user's desktop rather than the administrator's:
// without administrator rights that is the current user; as root it is the user who asked
// for root (SUDO_UID), when there is one.
struct ShellDispatch {
    uid_t uid = 0;
    bool otherUser = false;  // start through the switch-user program
    std::string userName;
};
std::shared_ptr<ShellDispatch> GetDesktopShellDispatch();
bool ShellExecuteViaDispatch(const std::shared_ptr<ShellDispatch>& dispatch, const WString& file,
                             const WString& arguments, int show);

// True when one of the program's arguments (after its name) is exactly this switch.
bool HasCommandLineSwitch(WStringView name);

void QuitApplication(int exitCode);
void SetQuitting();
bool IsQuitting();
// Asked once and remembered; there is no 32-bit emulation layer, so false.
bool IsWow64();

// ---- Explorer ---------------------------------------------------------------------------

// The window system as these helpers see it: by default the windows of the user's session
// (this process's, and the other processes' through the session broker once the program
// uses it); a test may install its own.
class IShellWindowSystem {
public:
    virtual ~IShellWindowSystem() = default;
    virtual std::vector<HWND> TopLevelWindows() = 0;
    virtual WString ClassName(HWND window) = 0;
    virtual WString Title(HWND window) = 0;
    virtual HWND FindChild(HWND parent, const char16_t* className) = 0;
    virtual bool IsWindow(HWND window) = 0;
    virtual bool SetForeground(HWND window) = 0;
    virtual bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
void SetShellWindowSystem(IShellWindowSystem* windows);  // nullptr: the session's again
IShellWindowSystem* GetShellWindowSystem();
// RefreshExplorerWindowOf over every top-level window.
void RefreshExplorerWindowsShowing(const WString& folderPath);

// Ends "Explorer.exe", waits up to 6.5 s for it to come back by itself, else starts it from
// the system's program folder; then waits for the shell to be ready.
void RestartExplorer();
// RestartExplorer on a new thread, which then posts `message` to `window` when that still
// exists. When the thread can't start the message is posted at once and false returned.
bool RestartExplorerAsync(HWND window, UINT message);
// Polls every 500 ms, at most 2 x n times, for the "ShellReadyEvent" event while a shell
// ("Explorer.exe") runs; returns as soon as the event exists, at once when no shell runs.
void WaitForShellReady(int n);
// Adds the trailing separator and, on a new thread, waits for the shell and opens the folder.
void OpenFolderWhenShellReady(const WString& folder);
// Shows the item in the file manager (opens the folder that holds it); false when the path
// does not exist or nothing could be started.
bool ShowInExplorer(const WString& path);
// Window-enumeration step: for an Explorer window whose title begins with the folder path
// (A-Z folded, over the path's length), sends F5 to its file list. Always TRUE (continue).
BOOL RefreshExplorerWindowOf(HWND window, const WString& folderPath);
void CloseAllExplorerWindows();
void RefreshAllExplorerWindows();
bool IsAnyExplorerWindowOpen();
// Tells the shell that the path changed, then that its parent folder's content changed.
void NotifyShellPathChanged(LONG eventId, const WString& path);

// ---- Overlay extension registration -----------------------------------------------------

// Starts the registration program "regsvr32" ("/s", with "/u" to unregister) for the
// overlay modules of the program folder: "Veskoverlay64.dll" first on a 64-bit system
// (whose file manager loads it), then "Veskoverlay.dll". Not waited for. False when a
// module is missing or the program could not be started.
bool RegisterShellExtensions();
bool UnregisterShellExtensions();
// Creates and closes the overlay extension's mutex: true when it already existed.
bool IsOverlayLoaded();
bool HasOverlayIdentifierKey();
bool IsOverlayClassRegistered();
// False (needsRegistration untouched) when started with "/autostart" or when the overlay
// is loaded; true when both registration checks hold; otherwise sets needsRegistration.
bool IsShellExtensionRegistered(bool& needsRegistration);

// Deletes a file or folder tree for good (links are removed, never followed). False for an
// empty path; a failure is logged to the manual-update log.
bool SilentDeletePath(const WString& path);
