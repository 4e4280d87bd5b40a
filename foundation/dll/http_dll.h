// Binding of the network library "VeskNetUL.dll": its exports and the manager HttpInit gives.
#pragma once

#include "foundation/dll/module_loader.h"
#include "platform/base/types.h"
#include "runtime/VeskNetUL/http_interface.h"

class CHttpDll {
public:
    CHttpDll() = default;
    ~CHttpDll();
    CHttpDll(const CHttpDll&) = delete;
    CHttpDll& operator=(const CHttpDll&) = delete;

    // Path of the library: "VeskNetUL.dll" in the program folder, else in its parent folder
    // (the program folder's one when neither exists).
    static WString DefaultPath();
    static WString PathIn(const WString& programFolder);

    // Binds the library once (a bound binding is not loaded again): resolves the exports
    // and calls HttpInit. Bound only when HttpInit, HttpUninit and the manager are there.
    bool Load(const WString& fullPath);
    // HttpUninit of the manager when bound, then frees the library.
    void Unload();
    // Uses a manager that lives elsewhere (an engine in this process, such as the fake of
    // the unit tests) in place of the library; Unload then forgets it without ending it.
    void Attach(IHttpManager* manager);
    bool IsLoaded() const { return m_manager != nullptr; }

    IHttpManager* GetManager() const { return m_manager; }
    IHttpTask* CreateTask() { return m_manager ? m_manager->CreateTask() : nullptr; }
    int Set(const char* name, int value) { return m_manager ? m_manager->Set(name, value) : 0; }
    int Query(const char* name, int* value) { return m_manager ? m_manager->Query(name, value) : 0; }

    PFN_zlib_uncompress m_zlibUncompress = nullptr;
    PFN_zlib_compress m_zlibCompress = nullptr;
    PFN_zlib_compressBound m_zlibCompressBound = nullptr;

private:
    HMODULE m_module = nullptr;
    PFN_HttpInit m_init = nullptr;
    PFN_HttpUninit m_uninit = nullptr;
    IHttpManager* m_manager = nullptr;
    bool m_attached = false;
};
