/*
 * Closes a handle: the hook runs first, since Release may delete the object.
 */
#include "platform/base/handle.h"

#include "platform/base/error.h"

BOOL CloseHandle(HANDLE h) {
    if (!IsValidHandle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    h->OnClose();
    h->Release();
    return TRUE;
}
