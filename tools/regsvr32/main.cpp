// regsvr32 [/s] [/u] [/n] [/i[:text]] module
//
// Loads a component module and calls its registration exports: DllRegisterServer, or
// DllUnregisterServer with /u; /i also calls DllInstall (TRUE to install, FALSE with /u)
// with the text after "/i:" (e.g. "user"), and /n leaves the register/unregister call out
// (only with /i). The module runs in the registry view of the bitness it declares, as it
// would in a host of its own bitness. /s prints nothing; otherwise one line tells the
// outcome.
//
// Exit status: 0 done, 1 bad arguments, 3 the module could not be loaded, 4 an export is
// missing, 5 an export failed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/module.h"
#include "platform/modules/modules.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

struct Options {
    bool silent = false;
    bool unregister = false;
    bool noRegister = false;
    bool install = false;
    WString installText;
    std::string module;
};

// "/x", "-x" or "/x:text": anything else (an absolute path starts with '/' too) names the module.
bool IsSwitch(const std::string& a) {
    return a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a.size() == 2 || a[2] == ':');
}

bool SwitchIs(const std::string& a, const char* name) {
    return IsSwitch(a) && EqualsNoCase(Utf8ToWide(a.substr(1)), Utf8ToWide(name));
}

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (SwitchIs(a, "s")) {
            o->silent = true;
        } else if (SwitchIs(a, "u")) {
            o->unregister = true;
        } else if (SwitchIs(a, "n")) {
            o->noRegister = true;
        } else if (SwitchIs(a, "i")) {
            o->install = true;
        } else if (IsSwitch(a) && a.size() > 3 && (a[1] == 'i' || a[1] == 'I') && a[2] == ':') {
            o->install = true;
            o->installText = Utf8ToWide(a.substr(3));
        } else if (!IsSwitch(a) && o->module.empty()) {
            o->module = a;
        } else {
            return false;
        }
    }
    return !o->module.empty() && (!o->noRegister || o->install);
}

int Report(const Options& o, int status, const std::string& text) {
    if (!o.silent) std::printf("%s\n", text.c_str());
    return status;
}

int ReportFailure(const Options& o, const std::string& what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return Report(o, 5, what + " failed: " + code);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: regsvr32 [/s] [/u] [/n] [/i[:text]] module\n");
        return 1;
    }
    char real[4096];
    const std::string path = realpath(o.module.c_str(), real) != nullptr ? std::string(real) : o.module;
    HMODULE module = LoadLibraryW(Utf8ToWide(path).c_str());
    if (module == nullptr)
        return Report(o, 3, "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    // The module's own view of the registry, as a host of its bitness would have it.
    const int bits = ModuleBitness(module);
    SetRegistryProcessBitness(bits == 32 ? 32 : 64);

    const char* entry = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto callRegistration = [&]() -> int {
        auto fn = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, entry));
        if (fn == nullptr) return Report(o, 4, std::string(entry) + " is missing in " + path);
        const HRESULT hr = fn();
        return FAILED(hr) ? ReportFailure(o, std::string(entry) + " in " + path, hr) : 0;
    };
    auto callInstall = [&]() -> int {
        auto fn = reinterpret_cast<DllInstallFn>(GetProcAddress(module, "DllInstall"));
        if (fn == nullptr) return Report(o, 4, "DllInstall is missing in " + path);
        const HRESULT hr = fn(o.unregister ? FALSE : TRUE, o.installText.c_str());
        return FAILED(hr) ? ReportFailure(o, "DllInstall in " + path, hr) : 0;
    };

    int status = 0;
    if (o.unregister) {
        if (o.install) status = callInstall();
        if (status == 0 && !o.noRegister) status = callRegistration();
    } else {
        if (!o.noRegister) status = callRegistration();
        if (status == 0 && o.install) status = callInstall();
    }
    FreeLibrary(module);
    if (status == 0) Report(o, 0, std::string(o.unregister ? "unregistered " : "registered ") + path);
    return status;
}
