/*
 * Loads ELF shared objects behind the Windows module calls, next to records registered from inside
 * the process. A handle is therefore one of two things: what dlopen returned, or the address of a
 * SystemModule record, and the calls that may be given either ask AsSystemModule first. Loading
 * tries the registered names, then Locate, then the permission check, then dlopen; failures are
 * left in the last error. The list of records is shared between threads and guarded by one mutex.
 */
#include "platform/modules/modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

void* Raw(HMODULE m) {
    return reinterpret_cast<void*>(m);
}
HMODULE Wrap(void* h) {
    return reinterpret_cast<HMODULE>(h);
}

// readlink writes no terminator, so the string is built from the returned length. A failed call
// gives an empty string, which Dir turns into ".".
std::string SelfExe() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Works on the text alone: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string Dir(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path that cannot be examined counts as writable. Mode 0644 passes; 0664 does not, because the
// group may write.
bool NotWritableByOthers(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Bare names: the program's folder, then its parent.
std::string Locate(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string dir = Dir(SelfExe());
    std::string here = dir + "/" + name;
    if (Exists(here)) return here;
    std::string up = Dir(dir) + "/" + name;
    if (Exists(up)) return up;
    // Neither place has the file. A path is still returned, and the caller's own Exists test
    // reports the failure.
    return here;
}

std::string PathOfHandle(void* h) {
    link_map* lm = nullptr;
    // An empty result means that no path is known; GetModuleFileNameW turns it into
    // ERROR_MOD_NOT_FOUND.
    if (!h || dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name) return std::string();
    if (!lm->l_name[0]) return SelfExe();  // the main program
    return lm->l_name;
}

struct FindCtx {
    WString name;
    bool byPath;
    std::string found;
};

// Callback of dl_iterate_phdr: 0 goes on to the next object, 1 ends the walk, so the first match
// wins. A path must match exactly, while a bare name is compared without case to the part after
// the last slash: "vesknetul.dll" finds "/opt/app/VeskNetUL.dll".
int FindLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* ctx = static_cast<FindCtx*>(data);
    if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
    WString path = Utf8ToWide(info->dlpi_name);
    WString file = path.substr(path.rfind(u'/') == WString::npos ? 0 : path.rfind(u'/') + 1);
    if (ctx->byPath ? path == ctx->name : EqualsNoCase(file, ctx->name)) {
        ctx->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

// Built on first use, like the list below, so a module can be registered while globals are still
// being constructed.
std::mutex& SystemModulesMutex() {
    static std::mutex m;
    return m;
}
// Callers must hold SystemModulesMutex for as long as they use the list.
std::vector<const SystemModule*>& SystemModules() {
    static std::vector<const SystemModule*> list;
    return list;
}

// The registered module a handle stands for, else nullptr.
const SystemModule* AsSystemModule(HMODULE h) {
    // The handle is compared as an address and not dereferenced, so a dlopen handle can be passed
    // here too.
    std::lock_guard<std::mutex> lock(SystemModulesMutex());
    for (const SystemModule* m : SystemModules())
        if (reinterpret_cast<const void*>(m) == reinterpret_cast<const void*>(h)) return m;
    return nullptr;
}

const SystemModule* SystemModuleNamed(const char16_t* name) {
    std::lock_guard<std::mutex> lock(SystemModulesMutex());
    for (const SystemModule* m : SystemModules())
        if (EqualsNoCase(m->name, name)) return m;
    return nullptr;
}

}  // namespace

// Keeps the pointer, not a copy. Registering one record twice adds it once; of two records with
// equal names the earlier one is found.
void RegisterSystemModule(const SystemModule* module) {
    if (module == nullptr) return;
    std::lock_guard<std::mutex> lock(SystemModulesMutex());
    auto& list = SystemModules();
    if (std::find(list.begin(), list.end(), module) == list.end()) list.push_back(module);
}

WString ProgramFolder() {
    return Utf8ToWide(Dir(SelfExe()));
}

bool IsTrustedCodeFile(const WString& path) {
    char real[PATH_MAX];
    std::string p = WideToUtf8(path);
    // Fails for a missing file, which gives false. The folder tested next is the one that really
    // holds the file, not the one that holds a link to it.
    if (!realpath(p.c_str(), real)) return false;
    return NotWritableByOthers(real) && NotWritableByOthers(Dir(real));
}

HMODULE LoadLibraryExW(const char16_t* name, void*, DWORD) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const SystemModule* m = SystemModuleNamed(name)) {
        // Asked on each load, after the list's lock is released, so the callback may itself
        // register modules. A null callback means present; an absent module is not searched for as
        // a file.
        if (m->present != nullptr && !m->present()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<HMODULE>(const_cast<SystemModule*>(m));
    }
    std::string path = Locate(WideToUtf8(name));
    if (!Exists(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Check and load the same file: the resolved path, so that a link changed between
    // the check and the load cannot bring in another one.
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!IsTrustedCodeFile(Utf8ToWide(real))) {
        fprintf(stderr, "modules: %s or its folder is writable by others; not loaded\n", path.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // the module's symbols out of the lookups of others.
    void* h = dlopen(real, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        fprintf(stderr, "modules: cannot load %s: %s\n", path.c_str(), why ? why : "?");
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return Wrap(h);
}

HMODULE LoadLibraryW(const char16_t* name) {
    return LoadLibraryExW(name, nullptr, 0);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) {
        SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (const SystemModule* m = AsSystemModule(module)) {
        FARPROC f = m->find != nullptr ? m->find(name) : nullptr;
        if (f == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
        return f;
    }
    dlerror();
    void* sym = dlsym(Raw(module), name);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
    // Must come before dlclose: a record's address is not a loader handle.
    if (module != nullptr && AsSystemModule(module) != nullptr) return TRUE;
    if (!module || dlclose(Raw(module)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleW(const char16_t* name) {
    if (!name) return Wrap(dlopen(nullptr, RTLD_NOW));  // the program; never closed, as on Windows
    FindCtx ctx{WString(name), WString(name).find(u'/') != WString::npos, {}};
    dl_iterate_phdr(FindLoaded, &ctx);
    if (ctx.found.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOLOAD loads nothing, it just returns the handle of a module still resident, so this
    // fails if the module was unloaded after the walk.
    void* h = dlopen(ctx.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(h);  // no reference for the caller: the module stays loaded by its owner
    return Wrap(h);
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
    // A system module has no file: its name stands for the path.
    const SystemModule* system = module != nullptr ? AsSystemModule(module) : nullptr;
    std::string path = system != nullptr ? WideToUtf8(system->name)
                       : module          ? PathOfHandle(Raw(module))
                                         : SelfExe();
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    WString w = Utf8ToWide(path);
    // Equal length is already too long, as the terminator needs a place. With size 5, "/a/b.dll"
    // becomes "/a/b" plus the terminator, and 5 is returned.
    if (w.size() >= size) {
        memcpy(buffer, w.data(), (size - 1) * sizeof(char16_t));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buffer, w.data(), w.size() * sizeof(char16_t));
    buffer[w.size()] = 0;
    // Resets the error, so that a caller can tell a full copy from a cut one by the last error as
    // well.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(w.size());
}

// The link map entry of the object holding an address; the main program has an empty name.
static link_map* MapOfAddress(const void* address) {
    Dl_info info;
    link_map* lm = nullptr;
    if (!address || dladdr1(address, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return lm;
}

HMODULE GetModuleOfAddress(const void* address) {
    link_map* lm = MapOfAddress(address);
    if (!lm || !lm->l_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!lm->l_name[0]) return GetModuleHandleW(nullptr);
    void* h = dlopen(lm->l_name, RTLD_NOW | RTLD_NOLOAD);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Drops the reference the lookup just took; the handle is valid only while someone else keeps
    // the module loaded.
    dlclose(h);
    return Wrap(h);
}

WString GetModulePathOfAddress(const void* address) {
    link_map* lm = MapOfAddress(address);
    if (!lm || !lm->l_name) return WString();
    if (!lm->l_name[0]) return Utf8ToWide(SelfExe());
    char real[PATH_MAX];
    // Resolves links where possible, else the loader's own name for the module is returned.
    if (realpath(lm->l_name, real)) return Utf8ToWide(real);
    return Utf8ToWide(lm->l_name);
}
