/*
 * Reads a module's declared bitness, and writes or removes the registry entries of its type
 * library. Init must run before the registration methods, since they build their keys and values
 * from what it stored. Without a type library both do nothing and succeed.
 */
#include "platform/com/module.h"

#include "platform/modules/modules.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"

int ModuleBitness(ModuleTag* module) {
    // The export is a constant, not a function: the address found is that of the int itself, which
    // is read and not called.
    auto bits = reinterpret_cast<const int*>(GetProcAddress(module, "VeskModuleBitness"));
    return bits == nullptr ? 0 : *bits;
}

void ComModule::Init(const TypeLibInfo* typeLib, const WString& modulePath, int bitness) {
    hasTypeLib_ = typeLib != nullptr;
    // The struct is copied, but helpText still points to the caller's text, which must stay alive
    // as long as it is used here.
    if (typeLib != nullptr) typeLib_ = *typeLib;
    modulePath_ = modulePath;
    bitness_ = bitness;
    initialized_ = true;
}

void ComModule::Term() {
    initialized_ = false;
}

WString ComModule::ModuleFolder() const {
    const size_t cut = modulePath_.find_last_of(u"/\\");
    return cut == WString::npos ? WString() : modulePath_.substr(0, cut);
}

namespace {

WString TypeLibKey(const TypeLibInfo& t) {
    return u"TypeLib\\" + GuidToString(t.id);
}
WString VersionName(const TypeLibInfo& t) {
    // Both parts are hexadecimal: major 1 and minor 10 give "1.a".
    return FormatW(u"%x.%x", t.major, t.minor);
}

LONG SetString(HKEY parent, const WString& sub, const WString& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    return static_cast<LONG>(SHSetValueW(parent, sub.c_str(), nullptr, REG_SZ, value.c_str(), bytes));
}

}  // namespace

HRESULT ComModule::RegisterTypeLib() const {
    if (!hasTypeLib_) return S_OK;
    const WString version = TypeLibKey(typeLib_) + u"\\" + VersionName(typeLib_);
    const WString platform = bitness_ == 32 ? u"win32" : u"win64";
    // The list is built in full before the loop starts, so all four writes are attempted even if
    // the first one fails.
    for (LONG e : {SetString(HKEY_CLASSES_ROOT, version, typeLib_.helpText),
                   SetString(HKEY_CLASSES_ROOT, version + u"\\0\\" + platform, modulePath_),
                   SetString(HKEY_CLASSES_ROOT, version + u"\\FLAGS", u"0"),
                   SetString(HKEY_CLASSES_ROOT, version + u"\\HELPDIR", ModuleFolder())}) {
        if (e != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

HRESULT ComModule::UnregisterTypeLib() const {
    if (!hasTypeLib_) return S_OK;
    const WString lib = TypeLibKey(typeLib_);
    LONG e = RegDeleteTreeW(HKEY_CLASSES_ROOT, (lib + u"\\" + VersionName(typeLib_)).c_str());
    // A version that is already absent counts as removed, so unregistering twice succeeds.
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
    // The library's key goes with its last version.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, lib.c_str());
    return S_OK;
}
