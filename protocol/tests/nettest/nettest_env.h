// Shared set-up of the network-test programs: a scratch home and program folder with a
// "sync.ini" of the test's own, a logged-in account for the per-account settings, the
// engine log, and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "tests/support/test_log.h"

inline constexpr char kTestSignKey[] = "00112233445566778899aabbccddeeff";

class NetTestEnv : public ::testing::Test {
protected:
    void SetUp() override {
        SetClockForTesting(&clock_);
        scratch_.WriteFile("prog/sync.ini", std::string("[server]\r\nsign_key=") + kTestSignKey +
                                                "\r\ndefault_host=api.vesk.test\r\n");
        SetSyncProgramFolder(scratch_.Wide("prog"));
        CSyncConfig& cfg = GetSyncConfig();
        cfg.LoadSyncIni("tvr_box");
        cfg.SetDeviceTexts(u"m2text", "dev01", u"box", u"pid9", "3.1.0", u"os", "11");
        cfg.SetAccountId(u"alice");
        cfg.SetEnterpriseId(u"acme");
        cfg.LoadUserConfig(false);
        ASSERT_TRUE(OpenEngineLogInDataFolder(false));
        EngineLog().SetEnabledCategories({LOG_REQUEST});
        ASSERT_FALSE(cfg.AccountConfigPath().empty());
    }
    void TearDown() override {
        CSyncConfig& cfg = GetSyncConfig();
        cfg.SetAccountId(u"");
        cfg.SetEnterpriseId(u"");
        cfg.SetApiEndpoints(ApiEndpointRecord());
        SetSyncProgramFolder(WString());
        SetClockForTesting(nullptr);
    }
    // The engine log as UTF-8 (the file is UTF-16LE after FF FE).
    std::string LogText() const { return LogFileUtf8(EngineLog()); }

    ManualClock clock_{5000000};
    ScratchFolder scratch_;
};
