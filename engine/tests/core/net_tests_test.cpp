// The network tests the engine runs against the local cloud service: the connection check
// at start and the choice between the two API addresses of the configuration reply.
#include "engine/tests/engine_service_fixture.h"

namespace engine_service {
namespace {

TEST_F(EngineServiceTest, ConfigurationStartsTheApiChoiceAndTheTickEndsIt) {
    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    // The connection check runs once per engine start.
    EXPECT_EQ(LogCount("Dns Cross: "), 1u);

    // The service names two distinct addresses, so they are measured once; its API port
    // speaks only HTTPS, so both plain probes fail, and once both have ended the first
    // address is chosen and nothing is saved.
    ASSERT_TRUE(WaitUntil([] { return LogCount("[ApiSpeedTest] Start") == 1; }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    ASSERT_TRUE(WaitUntil([] { return LogCount("[ApiSpeedTest] Finish: ") == 1; }, std::chrono::seconds(60)))
        << EngineScratch::EngineLogText();
    EXPECT_EQ(LogCount("[ApiSpeedTest] Finish: proxy[0] name[direct] "), 1u) << EngineScratch::EngineLogText();
    EXPECT_EQ(LogCount("Size[D0/P0]"), 1u);
    EXPECT_EQ(GetCmdMgr().GetApiServerConfig().chosenApiName, u"direct");
    EXPECT_EQ(GetSyncConfig().GetAccountString(u"apiname", u""), u"");

    // Once finished, a later configuration reply decides nothing new.
    EXPECT_EQ(GetCmdMgr().ApiSpeedTestUseSaved(GetSyncConfig().ApiEndpoints()), 0);
}

}  // namespace
}  // namespace engine_service
