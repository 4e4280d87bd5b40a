// The crash handler: on the first crash of the process it writes a dump into the per-user
// data folder and hands it to the crash-report uploader ("Crellet.exe" beside the client).
// Installed once at start; after the message loop has ended the uploader is turned off,
// so that a crash during shutdown only leaves the dump.
//
// The dump is our own text dump (signal, fault address, registers, backtrace, memory map);
// it and its "_bak.dmp" copy are private to the user (mode 0600), as they may hold secrets.
#pragma once

#include "platform/base/types.h"
#include "platform/crash/crash.h"

inline constexpr char16_t kCrashDataFolderName[] = u"VeskCloudEnterpriseBox";
inline constexpr char16_t kCrashDumpFileName[] = u"VeskCloudEnterpriseBox.dmp";
inline constexpr char16_t kCrashReporterFileName[] = u"Crellet.exe";
inline constexpr size_t kCrashPathLimit = 1024;  // characters of either path
inline constexpr int EXCEPTION_EXECUTE_HANDLER = 1;

// Does nothing when already installed (false). Otherwise keeps both paths (an empty
// reporter path means no uploader) and installs the crash signals with CrashFilter; false
// when a path is too long, in which case nothing is installed.
bool InstallCrashHandler(const WString& dumpPath, const WString& reporterPath);
bool IsCrashHandlerInstalled();

// Ends the process through the crash handler (a trap), for run-time checks that find
// invalid arguments and would otherwise end the program without a dump.
[[noreturn]] void BreakOnInvalidParameter();

// Puts the crash handler back in place after code that may have replaced it (a foreign
// library that installs its own signal handlers when it is loaded).
void LockUnhandledExceptionFilter();

// The function the crash signals call. The first call writes the dump; a call from a
// second crashing thread only sleeps 2000 ms. Always EXCEPTION_EXECUTE_HANDLER.
int CrashFilter(const CrashContext* context);

// Writes the dump to `path` (context may be null). When the dump can't be completed, the
// file holds the 4-byte error code instead and the result is false. After a good dump,
// unless the uploader is off or has no path: copies it to "<path>_bak.dmp" and starts the
// uploader with its own path, the dump path, the client's path and "1". Signal-safe.
bool WriteCrashDump(const char* path, const CrashContext* context);

// Turns the uploader off for the rest of the process.
void DisableCrashReporter();

// The paths the application passes: "VeskCloudEnterpriseBox.dmp" in the per-user data
// folder (created when missing; empty when it can't be), and "Crellet.exe" in the program
// folder.
WString GetDefaultCrashDumpPath();
WString GetDefaultCrashReporterPath();
