// A component module for the loader tests: one class ("counter") on the class-library
// bases, its registration as a script, and the standard exports.
#include "platform/com/com_object.h"
#include "platform/com/module.h"
#include "platform/com/registrar.h"
#include "platform/modules/modules.h"
#include "platform/registry/registry.h"

// Declares the module as 64-bit; the loader test expects it to be refused once the process bitness
// is set to 32.
VESK_COM_MODULE_BITNESS(64);

// {6A1E0C52-3B7D-4F0E-9C11-2D5B8E7A4F01}
const CLSID CLSID_TestCounter = {
    0x6A1E0C52, 0x3B7D, 0x4F0E, {0x9C, 0x11, 0x2D, 0x5B, 0x8E, 0x7A, 0x4F, 0x01}};
// {6A1E0C53-3B7D-4F0E-9C11-2D5B8E7A4F01}
const IID IID_ITestCounter = {0x6A1E0C53, 0x3B7D, 0x4F0E, {0x9C, 0x11, 0x2D, 0x5B, 0x8E, 0x7A, 0x4F, 0x01}};

class ITestCounter : public IUnknown {
public:
    virtual int Next() = 0;

protected:
    // Protected and not virtual, so an object can't be deleted through the interface and must be
    // released.
    ~ITestCounter() = default;
};

class CTestCounter : public ComObjectRoot, public ITestCounter {
public:
    static const ComInterfaceEntry* Interfaces() {
        // Static because callers keep using the table after the return; the empty entry marks its
        // end.
        static const ComInterfaceEntry entries[] = {
            VESK_COM_INTERFACE(CTestCounter, ITestCounter, IID_ITestCounter), {}};
        return entries;
    }
    int Next() override { return ++n_; }

private:
    // Counts per object: a new counter's first Next() gives 1.
    int n_ = 0;
};

namespace {

const ComClassEntry kClasses[] = {VESK_COM_CLASS(CLSID_TestCounter, CTestCounter), {}};

const char16_t kScript[] =
    uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove {6A1E0C52-3B7D-4F0E-9C11-2D5B8E7A4F01} = s 'Test counter'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// Looks up the module path from this function's own address, so %MODULE% becomes the file this
// code was loaded from, wherever that is. Registering and unregistering share one script and so
// cover the same keys.
HRESULT RunScript(bool registering) {
    Registrar r;
    r.AddReplacement(u"MODULE", GetModulePathOfAddress(reinterpret_cast<const void*>(&RunScript)));
    return registering ? r.Register(kScript) : r.Unregister(kScript);
}

}  // namespace

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return ComGetClassObject(kClasses, clsid, iid, out);
}
TEST_EXPORT HRESULT DllCanUnloadNow() {
    return ComModuleCounts::Instance().CanUnloadNow();
}
TEST_EXPORT HRESULT DllRegisterServer() {
    return RunScript(true);
}
TEST_EXPORT HRESULT DllUnregisterServer() {
    return RunScript(false);
}

// "user" installs for the current user only: a value naming the command line.
TEST_EXPORT HRESULT DllInstall(BOOL install, const WCHAR* commandLine) {
    const WString text = commandLine != nullptr ? WString(commandLine) : WString();
    if (!install) {
        const LONG e = RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\VeskComTest");
        // A key that is already gone counts as success, so uninstalling twice works. The command
        // line is not examined here.
        return e == ERROR_SUCCESS || e == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? S_OK : E_FAIL;
    }
    if (text != u"user") return E_INVALIDARG;
    // The size is in bytes and includes the terminator: "user" takes (4 + 1) * 2 = 10.
    return SHSetValueW(HKEY_CURRENT_USER, u"Software\\VeskComTest", u"installed", REG_SZ, text.c_str(),
                       static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}
