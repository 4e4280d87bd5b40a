/*
 * Forwards to the platform's process functions, with two additions. FindByName drops processes
 * that have ended but still stand in the process table, and Terminate can also report the program
 * path.
 */
#include "foundation/process/process_calls.h"

#include <stdio.h>

#include <string>

#include "platform/process/process.h"

namespace proc {

bool StartDetached(const WString& path, const std::vector<WString>& args, const WString* workDir) {
    return StartProcessDetached(path, args, workDir);
}

namespace {
// A process that has ended but not been reaped by its parent yet no longer runs.
bool HasEnded(DWORD pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return true;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    std::string stat(buf);
    // The program name stands in parentheses and may itself contain one, so the last ")" is the
    // one that counts. The state letter follows after one blank: "42 (a) b) Z 1" gives Z. A text
    // too short for that counts as still running.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}
}  // namespace

std::vector<DWORD> FindByName(WStringView exeName) {
    std::vector<DWORD> out;
    for (DWORD pid : FindProcessesByName(exeName))
        if (!HasEnded(pid)) out.push_back(pid);
    return out;
}

bool Terminate(DWORD pid, UINT exitCode, WString* path) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return false;
    // Read before the end, while the process still has an image path. It is filled in even when
    // the termination then fails, which KillProcessesByName relies on.
    if (path) *path = GetProcessImagePath(pid);
    BOOL ok = TerminateProcess(h, exitCode);
    CloseHandle(h);
    return ok != FALSE;
}

DWORD ParentOf(DWORD pid) {
    return GetParentProcessId(pid);
}
WString ExeNameOf(DWORD pid) {
    return GetProcessExeName(pid);
}
WString CurrentProgramPath() {
    return GetCurrentProcessPath();
}
std::vector<WString> CommandLineArgs() {
    return GetCommandLineArgs();
}

}  // namespace proc
