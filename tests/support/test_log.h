// A log of the tests' own: the log writer opened on a file the test reads back.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/files.h"

// Opens the log on the file at `path` (UTF-16LE, time stamps, appending unless told not
// to); true when open.
inline bool OpenTestLog(CLogFile& log, const WString& path, bool append = true) {
    LogFileOptions options;
    options.path = path.c_str();
    options.append = append;
    return log.Open(options);
}

// Opens the engine log as "sync.log" of the settings' data folder, making the folder.
inline bool OpenEngineLogInDataFolder(bool append = true) {
    const WString folder = GetSyncConfig().DataFolder();
    std::filesystem::create_directories(WideToUtf8(folder));
    return OpenTestLog(EngineLog(), folder + u"/sync.log", append);
}

// The text a UTF-16LE log holds so far, and as UTF-8.
inline WString LogFileText(const CLogFile& log) {
    return ReadUtf16LeFile(WideToUtf8(log.Path()));
}
inline std::string LogFileUtf8(const CLogFile& log) {
    return WideToUtf8(LogFileText(log));
}
