// The overlay module as the file manager loads it: the exports of a component server over
// the module's own logic, and its process attach and detach. Built twice, as the 32-bit
// "Veskoverlay.dll" and the 64-bit "Veskoverlay64.dll" (VESK_OVERLAY_BITS).
#include "overlay/overlay_module.h"
#include "overlay/overlay_registration.h"
#include "platform/modules/modules.h"
#include "platform/sysinfo/sysinfo.h"

VESK_COM_MODULE_BITNESS(VESK_OVERLAY_BITS);
VESK_FILE_VERSION(1, 0, 0, 1);

#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

VESK_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return OverlayGetClassObject(clsid, iid, out);
}

VESK_EXPORT HRESULT DllCanUnloadNow() {
    return OverlayCanUnloadNow();
}

VESK_EXPORT HRESULT DllRegisterServer() {
    return OverlayRegisterServer();
}

VESK_EXPORT HRESULT DllUnregisterServer() {
    return OverlayUnregisterServer();
}

namespace {

__attribute__((constructor)) void ProcessAttach() {
    OverlayProcessAttach(GetModulePathOfAddress(reinterpret_cast<const void*>(&ProcessAttach)),
                         VESK_OVERLAY_BITS);
}

// No detach step: the module stays mapped until its process ends (it is linked so), and the
// end of the process takes the version block's view and mapping with it, after the
// layer's own tables are gone.

}  // namespace
