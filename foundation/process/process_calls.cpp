#include "foundation/process/process_calls.h"

#include "platform/process/process.h"

namespace proc {

bool StartDetached(const WString& path, const std::vector<WString>& args, const WString* workDir) {
    return StartProcessDetached(path, args, workDir);
}

std::vector<DWORD> FindByName(WStringView exeName) { return FindProcessesByName(exeName); }

bool Terminate(DWORD pid, UINT exitCode, WString* path) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return false;
    if (path) *path = GetProcessImagePath(pid);
    BOOL ok = TerminateProcess(h, exitCode);
    CloseHandle(h);
    return ok != FALSE;
}

DWORD ParentOf(DWORD pid) { return GetParentProcessId(pid); }
WString ExeNameOf(DWORD pid) { return GetProcessExeName(pid); }
WString CurrentProgramPath() { return GetCurrentProcessPath(); }
std::vector<WString> CommandLineArgs() { return GetCommandLineArgs(); }

}  // namespace proc
