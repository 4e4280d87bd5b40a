// The module side of an in-process component server: its bitness, the module object of
// the class library (the type library it carries, the module's own path) and the exports
// every server has.
//
// A module declares its bitness once (VESK_COM_MODULE_BITNESS(32) or (64)): the loader and
// the registration program load it only into a process of that bitness, whose registry
// view it then writes and reads.
//
// Type libraries are reduced to their registry entries: HKCR\TypeLib\{id}\<version> with
// the help text, "0\win32" (or "win64") naming the module, "FLAGS" and "HELPDIR".
#pragma once

#include "platform/com/com.h"

// The exported declaration of a module's bitness.
#define VESK_COM_MODULE_BITNESS(bits) \
    extern "C" __attribute__((visibility("default"), used)) const int VeskModuleBitness = (bits)

// What the exports of a component server look like.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllInstallFn = HRESULT (*)(BOOL install, const WCHAR* commandLine);

// The bitness a loaded module declares (0 when it declares none).
struct ModuleTag;
int ModuleBitness(ModuleTag* module);

struct TypeLibInfo {
    GUID id;
    WORD major = 1;
    WORD minor = 0;
    const WCHAR* helpText = u"";
};

// The class library's module object. One per module; Init on process attach, Term on
// process detach.
class ComModule {
public:
    // modulePath: the module's own full path (the registration data names it).
    void Init(const TypeLibInfo* typeLib, const WString& modulePath, int bitness);
    void Term();
    bool Initialized() const { return initialized_; }
    const WString& ModulePath() const { return modulePath_; }
    // The module's folder (its path up to the last separator).
    WString ModuleFolder() const;

    // The type library's entries; S_OK, or the registry's error as an HRESULT
    // (TYPE_E_REGISTRYACCESS when a key cannot be written).
    HRESULT RegisterTypeLib() const;
    HRESULT UnregisterTypeLib() const;

private:
    bool initialized_ = false;
    bool hasTypeLib_ = false;
    TypeLibInfo typeLib_{};
    WString modulePath_;
    int bitness_ = 64;
};
