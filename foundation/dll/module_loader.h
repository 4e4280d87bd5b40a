// Plain module loading used by every binding of the client. Modules are loaded by full path
// from the program's folder; the platform loader refuses a module that others may change.
#pragma once

#include "platform/base/types.h"
#include "platform/modules/modules.h"

// Loads a module by name or full path. When a module of that name is already loaded in the
// process, it is loaded again by its full path (its reference count rises) instead of by a
// search.
HMODULE LoadModule(const char16_t* nameOrPath);
// LoadLibraryW of a full path from the program's folder (the application's bindings).
HMODULE LoadProgramDll(const char16_t* fullPath);
// LoadLibraryW of a path.
HMODULE LoadDll(const char16_t* path);
