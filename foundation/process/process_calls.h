// The process layer's calls for code that also uses the file layer (whose header has names
// in common with the process layer's).
#pragma once

#include <vector>

#include "platform/base/types.h"

namespace proc {
bool StartDetached(const WString& path, const std::vector<WString>& args, const WString* workDir);
// Processes of this user with that program name that still run (ended ones not yet reaped
// by their parent are left out).
std::vector<DWORD> FindByName(WStringView exeName);
// Ends a process of this user; its program path (before it ended) when asked.
bool Terminate(DWORD pid, UINT exitCode, WString* path);
DWORD ParentOf(DWORD pid);
WString ExeNameOf(DWORD pid);
WString CurrentProgramPath();
std::vector<WString> CommandLineArgs();
}  // namespace proc
