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
#include "foundation/tests/scratch.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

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
        std::filesystem::create_directories(WideToUtf8(cfg.DataFolder()));
        const WString logPath = cfg.DataFolder() + u"/sync.log";
        LogFileOptions options;
        options.path = logPath.c_str();
        options.append = false;
        ASSERT_TRUE(EngineLog().Open(options));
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
    std::string LogText() const {
        std::ifstream in(WideToUtf8(EngineLog().Path()), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint8_t>(bytes[i + 1]) << 8));
        return WideToUtf8(wide);
    }

    ManualClock clock_{5000000};
    ScratchFolder scratch_;
};
