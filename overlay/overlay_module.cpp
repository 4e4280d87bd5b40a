#include "overlay/overlay_module.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "overlay/overlay_table.h"
#include "overlay/shell_ext.h"
#include "platform/base/handle.h"
#include "platform/com/host.h"
#include "platform/session/session_client.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

const TypeLibInfo kOverlayTypeLib = {
    {0xF72D1046, 0xAF63, 0x47BB, {0x8A, 0xF1, 0xFA, 0x1F, 0x55, 0xCF, 0xAA, 0x47}},
    1,
    0,
    u"Veskoverlay 1.0 Type Library"};

namespace {

// The longest path of the host program and of the file manager that are compared.
constexpr size_t kMaxHostPath = 519;

HANDLE g_versionMapping = nullptr;
void* g_versionView = nullptr;

}  // namespace

ComModule& TheOverlayModule() {
    static ComModule module;
    return module;
}

bool CreateOverlayLoadedMutex() {
    WString fileManager = SystemFileManagerPath();
    WString host = HostImagePath();
    if (fileManager.size() > kMaxHostPath) fileManager.resize(kMaxHostPath);
    if (host.size() > kMaxHostPath) host.resize(kMaxHostPath);
    if (host.empty() || !EqualsNoCase(host, fileManager)) return false;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kOverlayLoadedMutexName);
    if (mutex == nullptr) return false;
    // Never closed: the mutex stays while the file manager runs, also after an unload.
    static auto* kept = new std::vector<HANDLE>;
    static std::mutex keptLock;
    std::lock_guard<std::mutex> guard(keptLock);
    kept->push_back(mutex);
    return true;
}

WString GetOwnFileVersion() {
    uint32_t v[4] = {};
    if (!GetFileVersion(TheOverlayModule().ModulePath(), v)) return {};
    return FormatW(u"%u, %u, %u, %u", v[0], v[1], v[2], v[3]);
}

bool PublishVersionBlock() {
    const WString version = GetOwnFileVersion();
    // Only this user's processes reach the session's named objects; the block is written
    // by the module and read by whoever wants to know the version.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kOverlayVersionBlockSize, kOverlayVersionBlockName);
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(view);
    const size_t units = std::min<size_t>(version.size(), kOverlayVersionBlockSize / 2);
    for (size_t i = 0; i < units; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(version[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(version[i] >> 8);
    }
    g_versionMapping = mapping;
    g_versionView = view;
    return true;
}

void OverlayProcessAttach(const WString& modulePath, int bitness) {
    vesk::session::UseSessionBroker();
    TheOverlayModule().Init(&kOverlayTypeLib, modulePath, bitness);
    PublishVersionBlock();
}

void OverlayProcessDetach() {
    TheOverlayModule().Term();
    if (g_versionView != nullptr) UnmapViewOfFile(g_versionView);
    if (g_versionMapping != nullptr) CloseHandle(g_versionMapping);
    g_versionView = nullptr;
    g_versionMapping = nullptr;
}

HRESULT OverlayGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // A class the module does not serve gets no class object (it would hand out a handler
    // for some other overlay).
    const OverlayRow* row = FindOverlayRow(clsid);
    if (row == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CShellExtClassFactory(row->state);
    if (factory == nullptr) return E_OUTOFMEMORY;
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    if (SUCCEEDED(hr)) CreateOverlayLoadedMutex();
    return hr;
}

HRESULT OverlayCanUnloadNow() {
    return OverlayObjectCount().load() > 0 || ComModuleCounts::Instance().LockCount() > 0 ? S_FALSE : S_OK;
}
