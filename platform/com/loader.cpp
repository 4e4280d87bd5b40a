/*
 * Turns a class id into an object through a process-wide table of loaded modules, keyed by server
 * path. CoCreateInstance asks CoGetClassObject for a factory, which reads the path from the
 * registry, has LoadServer find or load the module and then calls the module's entry point.
 * Entries stay until CoFreeUnusedLibraries drops those that agree to go. One mutex guards the
 * table, but DllGetClassObject runs outside it.
 */
#include "platform/com/loader.h"

#include <map>
#include <mutex>

#include "platform/com/module.h"
#include "platform/modules/modules.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

struct LoadedModule {
    HMODULE handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}
// Allocated once and never deleted, so the table stays usable while static objects are destroyed
// at exit.
std::map<WString, LoadedModule>& Table() {
    static auto* table = new std::map<WString, LoadedModule>;
    return *table;
}

// The longest server path read from the registry, in characters.
constexpr DWORD kMaxServerPath = 1024;

// The lock is held across the load, so two threads asking for one path cannot both load it. Only a
// module that passes the checks enters the table; a refused one is freed and tried again on the
// next call.
HRESULT LoadServer(const WString& path, LoadedModule* out) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = Table().find(path);
    if (it != Table().end()) {
        *out = it->second;
        return S_OK;
    }
    HMODULE h = LoadLibraryW(path.c_str());
    if (h == nullptr) return CO_E_DLLNOTFOUND;
    if (ModuleBitness(h) != RegistryProcessBitness()) {
        FreeLibrary(h);
        return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    }
    LoadedModule m;
    m.handle = h;
    m.getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(h, "DllGetClassObject"));
    m.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(h, "DllCanUnloadNow"));
    if (m.getClassObject == nullptr) {
        FreeLibrary(h);
        return CO_E_ERRORINDLL;
    }
    Table()[path] = m;
    *out = m;
    return S_OK;
}

}  // namespace

WString InprocServerPath(REFCLSID clsid) {
    const WString key = u"CLSID\\" + GuidToString(clsid) + u"\\InprocServer32";
    // One unit more than the size offered to the registry leaves a zero at the end, so WStrLen
    // stops even if the stored text has none.
    char16_t buffer[kMaxServerPath + 1] = {};
    DWORD type = 0, bytes = kMaxServerPath * sizeof(char16_t);
    if (SHGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &type, buffer, &bytes) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    return WString(buffer, WStrLen(buffer));
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    const WString path = InprocServerPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    LoadedModule m;
    const HRESULT hr = LoadServer(path, &m);
    if (FAILED(hr)) return hr;
    return m.getClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, out);
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> guard(TableLock());
    for (auto it = Table().begin(); it != Table().end();) {
        const LoadedModule& m = it->second;
        // A module that does not export DllCanUnloadNow stays loaded.
        if (m.canUnloadNow != nullptr && m.canUnloadNow() == S_OK) {
            FreeLibrary(m.handle);
            it = Table().erase(it);
        } else {
            ++it;
        }
    }
}

size_t CoLoadedModuleCount() {
    std::lock_guard<std::mutex> guard(TableLock());
    return Table().size();
}
