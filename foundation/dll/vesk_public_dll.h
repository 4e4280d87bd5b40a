// Bindings to the maker's base library "Veskbase.dll" and its companion libraries: one
// load attempt per binding, the entry table filled by "InitLibs", objects by "CreateObject".
#pragma once

#include <cstdint>

#include "foundation/dll/module_loader.h"
#include "platform/base/types.h"
#include "platform/threads/sync.h"
#include "runtime/Veskbase/veskbase_interface.h"

template <typename T>
class CVeskPublicDLLHelper {
public:
    CVeskPublicDLLHelper();
    virtual ~CVeskPublicDLLHelper();
    CVeskPublicDLLHelper(const CVeskPublicDLLHelper&) = delete;
    CVeskPublicDLLHelper& operator=(const CVeskPublicDLLHelper&) = delete;

    // Loads the library and fills the entry table; true when bound.
    bool Load(const char16_t* fullPath);
    // The result of the first load attempt; later calls never try again.
    int LoadOnce(const char16_t* fullPath);
    int IsLoaded() const { return m_result; }
    bool GetFunction(uint32_t index, void** entry) const;
    HRESULT CreateObject(const VeskClassId& classId, void** object) const;

private:
    HMODULE m_module = nullptr;
    PFN_CreateObject m_createObject = nullptr;
    VeskExportTable m_table;
    volatile int m_tried = 0;
    int m_result = 0;
    CRITICAL_SECTION m_lock;
};

class CVeskBaseExportFuncs : public CVeskPublicDLLHelper<CVeskBaseExportFuncs> {};
class CVeskConfExportFuncs : public CVeskPublicDLLHelper<CVeskConfExportFuncs> {};
class CVeskUtilExportFuncs : public CVeskPublicDLLHelper<CVeskUtilExportFuncs> {};

CVeskBaseExportFuncs& GetVeskBaseExportFuncs();
CVeskConfExportFuncs& GetVeskConfExportFuncs();
CVeskUtilExportFuncs& GetVeskUtilExportFuncs();

int LoadVeskBaseDll(const char16_t* fullPath);
// The path of "Veskbase.dll" in the program folder, else in its parent folder, copied into
// the buffer (cut to its size); false when neither file exists.
bool FindVeskBaseDll(char16_t* buffer, uint32_t size);
// The same search from a given folder.
bool FindVeskBaseDllIn(const WString& folder, char16_t* buffer, uint32_t size);
bool EnsureVeskBaseDllLoaded();
// Reads a device text (at most 63 characters) from an object of the base library; empty
// when the library is not bound or the object is missing.
WString ReadVeskDeviceText(const VeskClassId& classId);
