/*
 * Finds the network library beside the program or one folder up, resolves its exports by name and
 * keeps the manager that the init export returns. That pointer alone decides whether the binding
 * counts as loaded. Unloading ends the manager before freeing the module, because the code that
 * ends it lives there.
 */
#include "foundation/dll/http_dll.h"

#include <sys/stat.h>

#include "platform/text/text.h"

namespace {

bool FileExists(const WString& path) {
    struct stat st;
    return stat(WideToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CHttpDll::~CHttpDll() {
    Unload();
}

WString CHttpDll::PathIn(const WString& programFolder) {
    WString folder = programFolder;
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    WString here = folder + u"/VeskNetUL.dll";
    if (FileExists(here)) return here;
    size_t slash = folder.rfind(u'/');
    // "/opt/app" gives "/opt"; "/app" gives an empty parent, so the "/" added below still makes a
    // path in the root.
    WString parent =
        slash == WString::npos ? WString(u".") : (slash == 0 ? WString() : folder.substr(0, slash));
    WString up = parent + u"/VeskNetUL.dll";
    if (FileExists(up)) return up;
    return here;
}

WString CHttpDll::DefaultPath() {
    return PathIn(ProgramFolder());
}

bool CHttpDll::Load(const WString& fullPath) {
    if (m_manager) return true;
    if (m_module) Unload();
    m_module = LoadProgramDll(fullPath.c_str());
    if (!m_module) return false;
    m_init = reinterpret_cast<PFN_HttpInit>(GetProcAddress(m_module, "HttpInit"));
    m_uninit = reinterpret_cast<PFN_HttpUninit>(GetProcAddress(m_module, "HttpUninit"));
    m_zlibUncompress = reinterpret_cast<PFN_zlib_uncompress>(GetProcAddress(m_module, "zlib_uncompress"));
    m_zlibCompress = reinterpret_cast<PFN_zlib_compress>(GetProcAddress(m_module, "zlib_compress"));
    m_zlibCompressBound =
        reinterpret_cast<PFN_zlib_compressBound>(GetProcAddress(m_module, "zlib_compressBound"));
    // HttpInit runs only if HttpUninit was found too, so no manager is created that could not be
    // ended. The zlib exports may be missing without failing the load.
    if (m_init && m_uninit) m_manager = m_init();
    if (!m_manager) {
        Unload();
        return false;
    }
    return true;
}

void CHttpDll::Attach(IHttpManager* manager) {
    Unload();
    m_manager = manager;
    m_attached = manager != nullptr;
}

void CHttpDll::Unload() {
    if (m_manager && m_uninit && !m_attached) m_uninit(m_manager);
    m_attached = false;
    m_manager = nullptr;
    m_init = nullptr;
    m_uninit = nullptr;
    m_zlibUncompress = nullptr;
    m_zlibCompress = nullptr;
    m_zlibCompressBound = nullptr;
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
}
