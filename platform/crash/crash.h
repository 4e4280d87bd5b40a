// Crash signals: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate
// stack, and std::terminate, all leading to one registered function. The first crashing
// thread runs it; a thread that crashes meanwhile waits for the process to end. After the
// function returns the process ends with the original signal.
//
// Everything below marked "signal-safe" uses only async-signal-safe calls and no heap,
// so the registered function may use it.
#pragma once

#include "platform/base/types.h"

struct CrashContext {
    int signal;            // SIGSEGV ... (SIGABRT for std::terminate)
    int code;              // si_code
    const void* address;   // fault address (si_addr)
    const void* ucontext;  // the interrupted thread's ucontext_t, or null
    bool fromTerminate;    // std::terminate rather than a signal
    const char* dumpPath;  // the path given at installation
};

using CrashCallback = void (*)(const CrashContext* context);

// Installs the handlers (first call) and sets the function and the dump path (at most
// 1023 bytes). Without a function the handler writes the dump to the path itself.
bool InstallCrashSignals(const char* dumpPath, CrashCallback callback);
// Installs the handlers again, for after a foreign library has replaced them.
void ReinstallCrashSignals();
// Gives the calling thread an alternate signal stack of its own when it has none, so that
// a stack overflow on it still reaches the handlers (the stack goes with the thread).
// Threads started through the thread layer call it; other threads may.
void PrepareThreadForCrashSignals();

// Signal-safe. Writes our dump (signal, address, registers, backtrace, memory map) to a
// new file of mode 0600 at path, replacing an old one. On failure *error holds the
// Windows error code and false is returned.
bool WriteCrashDump(const char* path, const CrashContext* context, DWORD* error);
// Signal-safe. Writes the 4-byte code as the whole file (mode 0600).
bool WriteCrashErrorFile(const char* path, DWORD code);
// Signal-safe. Copies a file (the copy has mode 0600), replacing the target.
bool CrashCopyFile(const char* from, const char* to);
// Signal-safe (the fork system call without fork handlers, and execve). Starts a program
// with a NULL-terminated argv and no descriptors beyond 0-2; no wait.
bool CrashStartProgram(const char* path, const char* const* argv);
