/*
 * Binds the base library and its companions through one template, with a process-wide instance for
 * each binding type. A binding is made under its lock on the first LoadOnce, and the outcome is
 * kept for later callers. Entries are then read by index from the table that the library filled,
 * and objects come from its factory export. The path helpers look in a folder and then in its
 * parent, and the device text reader shows the full cycle of creating, using and releasing an
 * object.
 */
#include "foundation/dll/vesk_public_dll.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "platform/text/text.h"

template <typename T>
CVeskPublicDLLHelper<T>::CVeskPublicDLLHelper() {
    std::memset(&m_table, 0, sizeof(m_table));
    m_table.count = kVeskExportTableSize;
    InitializeCriticalSection(&m_lock);
}

template <typename T>
CVeskPublicDLLHelper<T>::~CVeskPublicDLLHelper() {
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
    DeleteCriticalSection(&m_lock);
}

template <typename T>
bool CVeskPublicDLLHelper<T>::Load(const char16_t* fullPath) {
    HMODULE module = LoadModule(fullPath);
    if (!module) return false;
    auto initLibs = reinterpret_cast<PFN_InitLibs>(GetProcAddress(module, "InitLibs"));
    auto create = reinterpret_cast<PFN_CreateObject>(GetProcAddress(module, "CreateObject"));
    HRESULT result;
    if (initLibs) {
        m_table.count = kVeskExportTableSize;
        result = initLibs(&m_table);
        // The library can write the count itself. Capping it keeps the index check in GetFunction
        // within the size that was offered.
        if (m_table.count > kVeskExportTableSize) m_table.count = kVeskExportTableSize;
    } else {
        // A library without InitLibs is still accepted if it exports CreateObject; its table then
        // stays zeroed.
        result = create ? S_OK : E_FAIL;
    }
    if (result != 0) {
        FreeLibrary(module);
        // InitLibs may have filled part of the table before failing, and those entries would point
        // into the freed module.
        std::memset(&m_table, 0, sizeof(m_table));
        m_table.count = kVeskExportTableSize;
        return false;
    }
    m_module = module;
    m_createObject = create;
    return true;
}

template <typename T>
int CVeskPublicDLLHelper<T>::LoadOnce(const char16_t* fullPath) {
    // The acquire load pairs with the release store below: a thread that sees m_tried set also
    // sees the final m_result and can skip the lock.
    if (std::atomic_ref<volatile int>(m_tried).load(std::memory_order_acquire)) return m_result;
    CritSecLock lock(m_lock);
    if (!m_tried) {
        m_result = Load(fullPath) ? 1 : 0;
        std::atomic_ref<volatile int>(m_tried).store(1, std::memory_order_release);
    }
    return m_result;
}

template <typename T>
bool CVeskPublicDLLHelper<T>::GetFunction(uint32_t index, void** entry) const {
    if (!m_result || !m_module || !entry || index >= m_table.count) return false;
    *entry = m_table.functions[index];
    return true;
}

template <typename T>
HRESULT CVeskPublicDLLHelper<T>::CreateObject(const VeskClassId& classId, void** object) const {
    if (!m_createObject) return E_NOTIMPL;
    return m_createObject(&classId, object);
}

template class CVeskPublicDLLHelper<CVeskBaseExportFuncs>;
template class CVeskPublicDLLHelper<CVeskConfExportFuncs>;
template class CVeskPublicDLLHelper<CVeskUtilExportFuncs>;

CVeskBaseExportFuncs& GetVeskBaseExportFuncs() {
    static CVeskBaseExportFuncs funcs;
    return funcs;
}

CVeskConfExportFuncs& GetVeskConfExportFuncs() {
    static CVeskConfExportFuncs funcs;
    return funcs;
}

CVeskUtilExportFuncs& GetVeskUtilExportFuncs() {
    static CVeskUtilExportFuncs funcs;
    return funcs;
}

int LoadVeskBaseDll(const char16_t* fullPath) {
    return GetVeskBaseExportFuncs().LoadOnce(fullPath);
}

namespace {

bool FileExists(const WString& path) {
    struct stat st;
    return stat(WideToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives ".".
WString ParentFolder(const WString& folder) {
    WString f = folder;
    while (f.size() > 1 && f.back() == u'/') f.pop_back();
    size_t slash = f.rfind(u'/');
    if (slash == WString::npos) return u".";
    return slash == 0 ? WString(u"/") : f.substr(0, slash);
}

WString Join(const WString& folder, const char16_t* name) {
    if (!folder.empty() && folder.back() == u'/') return folder + name;
    return folder + u"/" + name;
}

}  // namespace

bool FindVeskBaseDllIn(const WString& folder, char16_t* buffer, uint32_t size) {
    if (!buffer || size == 0) return false;
    WString found = Join(folder, u"Veskbase.dll");
    if (!FileExists(found)) {
        found = Join(ParentFolder(folder), u"Veskbase.dll");
        if (!FileExists(found)) return false;
    }
    // One place is kept for the terminator, so a buffer of 520 takes at most 519 characters.
    size_t n = std::min<size_t>(found.size(), size - 1);
    found.copy(buffer, n);
    buffer[n] = 0;
    return true;
}

bool FindVeskBaseDll(char16_t* buffer, uint32_t size) {
    return FindVeskBaseDllIn(ProgramFolder(), buffer, size);
}

bool EnsureVeskBaseDllLoaded() {
    if (GetVeskBaseExportFuncs().IsLoaded()) return true;
    char16_t path[520] = {};
    if (!FindVeskBaseDll(path, 520)) return false;
    // Only a full path is loaded, never a name left to a search.
    if (path[0] != u'/') return false;
    return LoadVeskBaseDll(path) != 0;
}

WString ReadVeskDeviceText(const VeskClassId& classId) {
    IVeskDeviceText* object = nullptr;
    if (FAILED(GetVeskBaseExportFuncs().CreateObject(classId, reinterpret_cast<void**>(&object))) || !object)
        return WString();
    char16_t text[64] = {};
    WString result;
    if (SUCCEEDED(object->GetText(text, 64))) {
        // Terminates the text even if the object filled all 64 places.
        text[63] = 0;
        result = text;
    }
    object->Release();
    return result;
}
