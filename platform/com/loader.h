// Finding and making objects of in-process component servers, as a host process does:
// the class id names the module through the registry (HKCR\CLSID\{id}\InprocServer32, in
// the registry view of this process's bitness), the module is loaded (only from a file
// and folder that only their owner may change), its class object comes from its
// DllGetClassObject, and a module whose DllCanUnloadNow answers S_OK is unloaded by
// CoFreeUnusedLibraries.
//
// A module that declares another bitness than the process's is not loaded
// (HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)), as a 64-bit host cannot load a 32-bit module.
//
// Threading: any thread may ask; the table of loaded modules has its own lock.
#pragma once

#include "platform/com/com_object.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// S_OK with the class object; REGDB_E_CLASSNOTREG when the class or its server path is
// not registered, CO_E_DLLNOTFOUND when the module cannot be loaded, CO_E_ERRORINDLL when
// it has no DllGetClassObject, or the module's own answer.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** out);
// CoGetClassObject for IClassFactory, then CreateInstance.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Unloads every module loaded here whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// How many modules this loader holds (for tests and diagnostics).
size_t CoLoadedModuleCount();

// The module path the registry gives for a class (empty when none).
WString InprocServerPath(REFCLSID clsid);
