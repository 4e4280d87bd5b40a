// Small modules with chosen exports, for the tests of the library bindings. Which exports a
// build has is decided by the TESTMOD_* definitions of its target.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_uninitCalls = 0;
}

#ifdef TESTMOD_CREATE_OBJECT
EXPORT int32_t CreateObject(const void*, void** object) {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);  // no such interface
}
#endif

#ifdef TESTMOD_INIT_LIBS_FAILS
EXPORT int InitLibs(void*) {
    return 1;
}
#endif

#ifdef TESTMOD_HTTP_INIT
// HttpInit gives a manager that must never be used: the binding refuses this module before.
EXPORT void* HttpInit() {
#ifdef TESTMOD_HTTP_NULL_MANAGER
    return nullptr;
#else
    static int token;
    return &token;
#endif
}
#endif

#ifdef TESTMOD_HTTP_UNINIT
EXPORT void HttpUninit(void*) {
    ++g_uninitCalls;
}
#endif

EXPORT int TestmodUninitCalls() {
    return g_uninitCalls;
}
