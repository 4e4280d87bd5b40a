#include "foundation/dll/module_loader.h"

#include <mutex>

namespace {

// Flag value the client passes when the default search directories can be asked for.
constexpr DWORD kSearchDefaultDirs = 0x800;
constexpr DWORD kMaxModulePath = 520;

// Whether the loader offers restricted default search directories; tested once.
bool HasDefaultDirSearch() {
    static std::once_flag once;
    static bool has = false;
    std::call_once(once, [] {
        HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
        has = kernel && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
    });
    return has;
}

}  // namespace

HMODULE LoadModule(const char16_t* nameOrPath) {
    if (!nameOrPath || !*nameOrPath) return nullptr;
    WString target = nameOrPath;
    if (HMODULE loaded = GetModuleHandleW(nameOrPath)) {
        char16_t path[kMaxModulePath] = {};
        DWORD n = GetModuleFileNameW(loaded, path, kMaxModulePath);
        if (n > 0 && n < kMaxModulePath) target.assign(path, n);
    }
    return LoadLibraryExW(target.c_str(), nullptr, HasDefaultDirSearch() ? kSearchDefaultDirs : 0);
}

HMODULE LoadProgramDll(const char16_t* fullPath) {
    if (!fullPath || !*fullPath) return nullptr;
    return LoadLibraryW(fullPath);
}

HMODULE LoadDll(const char16_t* path) {
    if (!path || !*path) return nullptr;
    return LoadLibraryW(path);
}
