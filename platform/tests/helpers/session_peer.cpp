// A second process of the same user for the session broker tests.
//   platform_helper_session_peer set-event <name>        opens the event and sets it
//   platform_helper_session_peer wait-event <name> <ms>  creates/opens it, waits; prints the result
//   platform_helper_session_peer hold-mutex <name>       creates it owned, prints "owned", sleeps
//   platform_helper_session_peer take-mutex <name>       opens it, waits up to 20 s, prints the result,
//   releases platform_helper_session_peer read-mapping <name>     prints the mapping's text (UTF-8, to the
//   first NUL) platform_helper_session_peer exists-event <name>     prints "existed" or "new"
// Exit 0 on success, 1 when the broker or the object could not be had.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "platform/session/session_client.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

int main(int argc, char** argv) {
    if (argc < 3 || !vesk::session::UseSessionBroker()) return 1;
    const std::string verb = argv[1];
    const WString name = Utf8ToWide(argv[2]);
    if (verb == "set-event") {
        HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        return e != nullptr && SetEvent(e) ? 0 : 1;
    }
    if (verb == "wait-event" && argc >= 4) {
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        if (e == nullptr) return 1;
        std::printf("waiting\n");
        std::fflush(stdout);
        DWORD r = WaitForSingleObject(e, static_cast<DWORD>(std::atoi(argv[3])));
        std::printf("%u\n", r);
        CloseHandle(e);
        return 0;
    }
    if (verb == "hold-mutex") {
        HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
        if (m == nullptr) return 1;
        std::printf("owned\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (verb == "take-mutex") {
        HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
        if (m == nullptr) return 1;
        DWORD r = WaitForSingleObject(m, 20000);
        std::printf("%u\n", r);
        std::fflush(stdout);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) ReleaseMutex(m);
        CloseHandle(m);
        return 0;
    }
    if (verb == "read-mapping") {
        HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
        if (m == nullptr) return 1;
        auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
        if (view == nullptr) {
            std::fprintf(stderr, "no view: %u\n", GetLastError());
            CloseHandle(m);
            return 1;
        }
        std::printf("%s\n", view);
        UnmapViewOfFile(view);
        CloseHandle(m);
        return 0;
    }
    if (verb == "exists-event") {
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (e == nullptr) return 1;
        std::printf("%s\n", GetLastError() == ERROR_ALREADY_EXISTS ? "existed" : "new");
        return 0;
    }
    return 1;
}
