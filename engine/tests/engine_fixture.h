// Test fixture of the engine: a scratch home with the runtime folder of the status pipe, a
// program folder with its own "sync.ini", and the engine log read back as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "tests/support/test_log.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

class EngineScratch : public ScratchFolder {
public:
    EngineScratch() : ScratchFolder("vesk-engine") {
        std::filesystem::create_directories(Native("prog"));
        // The status pipe of the engine lives in the runtime folder: one per test program.
        UseRuntimeFolder();
        SetSyncProgramFolder(Wide("prog"));
    }
    ~EngineScratch() { SetSyncProgramFolder(WString()); }

    // A "sync.ini" for the program folder (UTF-8 text is read as written).
    void WriteSyncIni(const std::string& text) const { WriteFile("prog/sync.ini", text); }

    // The engine log as UTF-8 text (the file is UTF-16LE).
    static std::string EngineLogText() { return LogFileUtf8(EngineLog()); }
};
