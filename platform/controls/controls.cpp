#include "platform/controls/controls.h"

#include <atomic>

#include "platform/base/error.h"
#include "platform/controls/edit.h"
#include "platform/controls/tooltip.h"

namespace vesk::controls {

void RegisterBuiltInClasses() {
    // Registering again answers the existing classes, so repeats are harmless.
    RegisterEditClass();
    RegisterTooltipClass();
}

}  // namespace vesk::controls

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    if (icc == nullptr || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    vesk::controls::RegisterBuiltInClasses();
    return TRUE;
}
