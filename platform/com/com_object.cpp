/*
 * Searches the interface and class tables, both ended by an entry with a null id, and holds the
 * process's single set of module counts.
 */
#include "platform/com/com_object.h"

const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT ComQueryInterface(void* object, const ComInterfaceEntry* entries, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // IUnknown maps to the first entry every time, so repeated queries on one object return the
    // same pointer.
    const ComInterfaceEntry* found = iid == IID_IUnknown ? entries : nullptr;
    for (const ComInterfaceEntry* e = entries; found == nullptr && e->iid != nullptr; ++e)
        if (*e->iid == iid) found = e;
    // The cast check also covers IUnknown asked of an empty table, where the first entry is the
    // end marker.
    if (found == nullptr || found->cast == nullptr) return E_NOINTERFACE;
    auto* unknown = static_cast<IUnknown*>(found->cast(object));
    unknown->AddRef();
    *out = unknown;
    return S_OK;
}

ComModuleCounts& ComModuleCounts::Instance() {
    static ComModuleCounts counts;
    return counts;
}

HRESULT ComGetClassObject(const ComClassEntry* classes, REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const ComClassEntry* c = classes; c->clsid != nullptr; ++c)
        if (*c->clsid == clsid) return c->getClassObject(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}
