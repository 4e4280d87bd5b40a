// Stands in for the overlay extension module in the process helpers' tests: its
// registration entry points write "register" or "unregister" into the file named by
// $VESK_TEST_OVERLAY_MARK, and fail when $VESK_TEST_OVERLAY_FAIL is set.
#include <stdio.h>
#include <stdlib.h>

namespace {

int Mark(const char* what) {
    if (getenv("VESK_TEST_OVERLAY_FAIL")) return static_cast<int>(0x80004005u);
    const char* path = getenv("VESK_TEST_OVERLAY_MARK");
    if (!path) return static_cast<int>(0x80004005u);
    FILE* f = fopen(path, "wb");
    if (!f) return static_cast<int>(0x80004005u);
    fputs(what, f);
    fclose(f);
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int DllRegisterServer() { return Mark("register"); }
extern "C" __attribute__((visibility("default"))) int DllUnregisterServer() { return Mark("unregister"); }
