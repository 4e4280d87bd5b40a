// Crashes on purpose after installing the crash handlers.
//   crash_child <mode> <dump path>     mode: segv, abort, terminate, fpe, ill, overflow
//                                            (stack overflow), thread-overflow (the same on
//                                            a thread of the thread layer)
//   crash_child locked-fork <dump path> <program> <out file>
//                                            crashes while a fork handler would block
//                                            forever; the function also starts
//                                            "<program> args <out file> uploader"
// The registered function writes the dump, a copy "<dump>_bak.dmp" and a marker file
// "<dump>.handler" holding the signal number.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/crash/crash.h"
#include "platform/threads/sync.h"

namespace {

char g_bak[1100];
char g_marker[1100];
char g_program[1100];
char g_out[1100];
const char* g_programArgv[5] = {g_program, "args", g_out, "uploader", nullptr};
pthread_mutex_t g_held = PTHREAD_MUTEX_INITIALIZER;

void BlockingForkHandler() {
    pthread_mutex_lock(&g_held);
}

void OnCrash(const CrashContext* ctx) {
    DWORD err = 0;
    if (!WriteCrashDump(ctx->dumpPath, ctx, &err)) {
        WriteCrashErrorFile(ctx->dumpPath, err);
        return;
    }
    CrashCopyFile(ctx->dumpPath, g_bak);
    int fd = open(g_marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        char b[4] = {static_cast<char>('0' + ctx->signal / 10), static_cast<char>('0' + ctx->signal % 10),
                     ctx->fromTerminate ? 't' : 's', '\n'};
        if (write(fd, b, 4) != 4) {
        }
        close(fd);
    }
    if (g_program[0]) CrashStartProgram(g_program, g_programArgv);
}

volatile int g_depthLimit = 1 << 30;

// Recurses until the stack runs out; the frame cannot be folded away.
int Deeper(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    if (n >= g_depthLimit) return frame[0];
    return Deeper(n + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1], dump = argv[2];
    snprintf(g_bak, sizeof g_bak, "%s_bak.dmp", dump.c_str());
    snprintf(g_marker, sizeof g_marker, "%s.handler", dump.c_str());
    if (!InstallCrashSignals(dump.c_str(), OnCrash)) return 3;
    if (mode == "segv") {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "abort") {
        abort();
    } else if (mode == "terminate") {
        throw std::runtime_error("nobody catches this");
    } else if (mode == "fpe") {
        raise(SIGFPE);
    } else if (mode == "ill") {
        __builtin_trap();
    } else if (mode == "overflow") {
        return Deeper(0);
    } else if (mode == "locked-fork" && argc >= 5) {
        snprintf(g_program, sizeof g_program, "%s", argv[3]);
        snprintf(g_out, sizeof g_out, "%s", argv[4]);
        pthread_mutex_lock(&g_held);
        pthread_atfork(BlockingForkHandler, nullptr, nullptr);
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "thread-overflow") {
        HANDLE t = CreateThread([] { return static_cast<DWORD>(Deeper(0)); });
        WaitForSingleObject(t, INFINITE);
    }
    return 4;
}
