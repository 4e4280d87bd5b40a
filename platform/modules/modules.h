// Loadable modules. Module files keep their Windows names ("VeskNetUL.dll") and are ELF
// shared objects. A bare file name is looked up in the program's folder, then one folder
// up. A module whose file or folder may be written by group or others is refused
// (ERROR_ACCESS_DENIED): code is loaded only from places only its owner can change.
#pragma once

#include "platform/base/error.h"
#include "platform/base/types.h"

struct ModuleTag;
using HMODULE = ModuleTag*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();  // the generic function pointer; cast to the real type

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

// 126 when the file is missing, 5 when refused, 193 when it is no loadable module.
HMODULE LoadLibraryW(const char16_t* name);
HMODULE LoadLibraryExW(const char16_t* name, void* file, DWORD flags);
// 127 when the export is missing.
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// A module already loaded in the process, by file name (A-Z folded) or full path;
// no reference is taken. nullptr names the program itself.
HMODULE GetModuleHandleW(const char16_t* name);
// Full path of a module (nullptr: the program). Windows rules: the result is the length
// copied; when the buffer is short the text is cut to size - 1, the result is size and
// the error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);
// The module (or program) that holds an address, e.g. a module's own function.
HMODULE GetModuleOfAddress(const void* address);
WString GetModulePathOfAddress(const void* address);

// The folder of the running program (no trailing '/').
WString ProgramFolder();
// Whether a file may be loaded or started as code: neither it nor its folder is writable
// by group or others (symbolic links resolved).
bool IsTrustedCodeFile(const WString& path);

// A system module served from inside the process instead of a file (e.g. "SHCore.dll" of
// the window system). LoadLibraryW finds a registered name (a bare file name, compared
// without case) before it looks for files; while `present` answers false the module is
// missing (ERROR_MOD_NOT_FOUND). GetProcAddress asks `find`; FreeLibrary keeps it loaded.
struct SystemModule {
    const char16_t* name;
    FARPROC (*find)(const char* exportName);
    bool (*present)();
};
// The record must live for the rest of the process.
void RegisterSystemModule(const SystemModule* module);
