#include "foundation/crash/crash_handler.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "foundation/file/file_helpers.h"
#include "foundation/folders/folders.h"
#include "platform/modules/modules.h"
#include "foundation/process/process_calls.h"
#include "platform/text/text.h"

extern char** environ;

namespace {

// Byte buffers: the crash path may not allocate. 1024 UTF-16 characters fit in 3 bytes each.
constexpr size_t kPathBytes = kCrashPathLimit * 3 + 16;

char g_dumpPath[kPathBytes];
char g_reporterPath[kPathBytes];
char g_clientPath[kPathBytes];
char g_bakPath[kPathBytes + 16];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_crashed{false};
std::atomic<bool> g_exiting{false};

bool CopyPath(const std::string& from, char* to, size_t size) {
    if (from.size() >= size) return false;
    memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

// A program we start as code: a regular file that neither it nor its folder lets group or
// others write. Only stat, so it may run in the crash path.
bool IsTrustedProgram(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
    char folder[kPathBytes];
    size_t n = strlen(path);
    if (n >= sizeof folder) return false;
    memcpy(folder, path, n + 1);
    char* slash = strrchr(folder, '/');
    if (!slash) return false;
    if (slash == folder)
        slash[1] = 0;
    else
        *slash = 0;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool FileExists(const char* path) {
    return access(path, F_OK) == 0;
}

void OnCrashSignal(const CrashContext* context) {
    CrashFilter(context);
}

}  // namespace

bool InstallCrashHandler(const WString& dumpPath, const WString& reporterPath) {
    if (g_installed.load()) return false;
    if (dumpPath.empty() || dumpPath.size() > kCrashPathLimit || reporterPath.size() > kCrashPathLimit)
        return false;
    std::string dump = WideToUtf8(dumpPath), reporter = WideToUtf8(reporterPath);
    // The uploader is named by its real path, so that the check at crash time sees the
    // file that will run.
    if (!reporter.empty()) {
        char real[PATH_MAX];
        if (realpath(reporter.c_str(), real)) reporter = real;
    }
    std::string client = WideToUtf8(proc::CurrentProgramPath());
    if (!CopyPath(dump, g_dumpPath, sizeof g_dumpPath) ||
        !CopyPath(reporter, g_reporterPath, sizeof g_reporterPath) ||
        !CopyPath(client, g_clientPath, sizeof g_clientPath) ||
        !CopyPath(dump + "_bak.dmp", g_bakPath, sizeof g_bakPath))
        return false;
    // The platform keeps its own copy of the dump path, limited to 1023 bytes.
    if (!InstallCrashSignals(g_dumpPath, OnCrashSignal)) return false;
    g_installed.store(true);
    return true;
}

bool IsCrashHandlerInstalled() {
    return g_installed.load();
}

void BreakOnInvalidParameter() {
    __builtin_trap();
}

void LockUnhandledExceptionFilter() {
    if (g_installed.load()) ReinstallCrashSignals();
}

int CrashFilter(const CrashContext* context) {
    if (g_crashed.exchange(true)) {
        struct timespec ts = {2, 0};
        nanosleep(&ts, nullptr);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    WriteCrashDump(g_dumpPath, context);
    return EXCEPTION_EXECUTE_HANDLER;
}

bool WriteCrashDump(const char* path, const CrashContext* context) {
    if (!path || !*path) return false;
    DWORD error = 0;
    if (!WriteCrashDump(path, context, &error)) {
        // The file was made but the dump could not be finished: leave the reason instead.
        if (FileExists(path)) WriteCrashErrorFile(path, error ? error : ERROR_CANTWRITE);
        return false;
    }
    if (g_reporterPath[0] && FileExists(path) && !g_exiting.load()) {
        const char* bak = g_bakPath;
        char other[kPathBytes + 16];
        if (strcmp(path, g_dumpPath) != 0) {
            size_t n = strlen(path);
            if (n + sizeof "_bak.dmp" > sizeof other) return true;
            memcpy(other, path, n);
            memcpy(other + n, "_bak.dmp", sizeof "_bak.dmp");
            bak = other;
        }
        CrashCopyFile(path, bak);
        if (IsTrustedProgram(g_reporterPath)) {
            const char* argv[] = {g_reporterPath, path, g_clientPath, "1", nullptr};
            CrashStartProgram(g_reporterPath, argv);
        }
    }
    return true;
}

void DisableCrashReporter() {
    g_exiting.store(true);
}

WString GetDefaultCrashDumpPath() {
    WString folder = GetDataFolder();
    if (folder.empty() || !CreateDirectoryTree(folder, true)) return {};
    return PathJoin(folder, kCrashDumpFileName);
}

WString GetDefaultCrashReporterPath() {
    WString folder = ProgramFolder();
    if (folder.empty()) return {};
    return PathJoin(folder, kCrashReporterFileName);
}
