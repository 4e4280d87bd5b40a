// Processes: start a program by full path with an argument vector (posix_spawn, never a
// shell), wait with a time-out, look processes up by file name, parent process, terminate,
// the program's own command line, administrator check. Lookups see only processes of the
// same user, and only those may be opened or ended.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/handle.h"
#include "platform/base/types.h"

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// Starts `path` (an absolute path) with `args` as argv[1..]; argv[0] is the path. The
// child runs in `workDir` when one is given and inherits no descriptors beyond 0-2.
// Returns a process handle (close with CloseHandle) and the id, or nullptr with the error.
HANDLE StartProcess(const WString& path, const std::vector<WString>& args, const WString* workDir = nullptr,
                    DWORD* pid = nullptr);
// The same, without a handle: the child is reaped in the background.
bool StartProcessDetached(const WString& path, const std::vector<WString>& args,
                          const WString* workDir = nullptr, DWORD* pid = nullptr);

// WAIT_OBJECT_0 when the process has ended, WAIT_TIMEOUT (258), or WAIT_FAILED. Process
// handles are waitable objects as well: WaitForSingleObject / WaitForMultipleObjects
// (platform/threads/sync.h) see them signalled once the process has ended.
DWORD WaitForProcess(HANDLE process, DWORD ms);
// STILL_ACTIVE (259) while it runs; its exit status after that. A process ended by a
// signal gives 128 + the signal number, except one ended by TerminateProcess, which
// gives the code passed there (when the process was one of ours).
BOOL GetExitCodeProcess(HANDLE process, DWORD* code);
DWORD GetProcessId(HANDLE process);

// Opens a process of the same user; ERROR_INVALID_PARAMETER when there is none with
// that id, ERROR_ACCESS_DENIED for another user's.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
// Ends the process (SIGKILL). Refused (5) for another user's process.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

struct ProcessEntry {
    DWORD pid = 0;
    DWORD parentPid = 0;
    WString exeName;  // file name of the program
    WString exePath;  // full path when readable, else empty
};

// Processes of the same user.
std::vector<ProcessEntry> ListProcesses();
// Ids of the same user's processes whose program file name equals `exeName` (A-Z folded).
std::vector<DWORD> FindProcessesByName(WStringView exeName);
// Parent's id, or 0 when the process is not found.
DWORD GetParentProcessId(DWORD pid);
// Program path of a process (empty when not readable).
WString GetProcessImagePath(DWORD pid);
// Program file name of a process (empty when not found).
WString GetProcessExeName(DWORD pid);

// The calling program's command line: the arguments joined with blanks, and as a list.
const char16_t* GetCommandLineW();
std::vector<WString> GetCommandLineArgs();
// The calling program's full path.
WString GetCurrentProcessPath();

// True when running with effective uid 0.
bool IsUserAdmin();
