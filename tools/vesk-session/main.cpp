// The per-user session broker: keeps the named objects the user's processes share. The
// layer starts it when a process needs it; it ends by itself once no process is left.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ipc/runtime_dir.h"
#include "platform/session/broker_server.h"

int main() {
    // The broker outlives the process that started it: it keeps none of that process's
    // pipes open (its error lines still go to the inherited stderr).
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::close(null);
    }
    vesk::session::BrokerOptions options;
    options.runtimeFolder = vesk::ipc::UserRuntimeFolder();
    if (options.runtimeFolder.empty()) {
        std::fprintf(stderr, "vesk-session: no private runtime folder\n");
        return 1;
    }
    // How long to stay up without a process (for tests that wait for the end).
    if (const char* idle = std::getenv("VESK_SESSION_IDLE_MS"); idle != nullptr && *idle != 0) {
        options.idleExitMs = static_cast<uint32_t>(std::strtoul(idle, nullptr, 10));
    }
    return vesk::session::RunSessionBroker(options);
}
