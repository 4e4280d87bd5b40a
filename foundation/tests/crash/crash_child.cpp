// Installs the client's crash handler and crashes on purpose.
//   foundation_crash_child <mode> <dump path|-> <reporter path|->
// modes: segv, abort, terminate, invalid (the invalid-parameter break), disabled (uploader
// turned off first), twice (a second installation with other paths), fsize (the dump can't
// be written whole), defaults (the dump goes to the data folder's default path), threads
// (two threads crash at once).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/crash/crash_handler.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string mode = argv[1], dump = argv[2], reporter = argv[3];
    if (reporter == "-") reporter.clear();
    WString dumpPath = mode == "defaults" ? GetDefaultCrashDumpPath() : Utf8ToWide(dump);
    if (!InstallCrashHandler(dumpPath, Utf8ToWide(reporter))) return 3;
    if (InstallCrashHandler(Utf8ToWide(dump + ".other"), {})) return 5;  // the first one stays
    if (mode == "disabled") DisableCrashReporter();
    // A descriptor the uploader must not be handed.
    if (open(argv[0], O_RDONLY) < 0) return 6;
    if (mode == "fsize") {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (mode == "abort") abort();
    if (mode == "terminate") throw std::runtime_error("nobody catches this");
    if (mode == "invalid") BreakOnInvalidParameter();
    if (mode == "threads") {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::atomic<int> ready{0};
        auto crash = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            *static_cast<volatile int*>(page) = 1;
        };
        std::thread a(crash), b(crash);
        a.join();
        b.join();
        return 4;
    }
    // A foreign library may have put its own handler in; ours is put back.
    signal(SIGSEGV, SIG_DFL);
    LockUnhandledExceptionFilter();
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 4;
}
