// The network tests the engine runs against the local cloud service: the connection check
// at start and the choice between the two API addresses of the configuration reply.
#include "engine/tests/engine_service_fixture.h"

namespace engine_service {
namespace {

class NetTestsTest : public EngineServiceTest {
protected:
    static bool Finished() { return LogCount("[ApiSpeedTest] Finish: ") == 1; }
};

TEST_F(NetTestsTest, ConfigurationMeasuresBothAddressesAndTheTickChooses) {
    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    // The connection check runs once per engine start.
    EXPECT_EQ(LogCount("Dns Cross: "), 1u);

    // The service names two distinct addresses, so both are measured once: each probe
    // downloads the service's test file. Equal speeds above the limit keep the first.
    ASSERT_TRUE(WaitUntil([] { return LogCount("[ApiSpeedTest] Start") == 1; }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    ASSERT_TRUE(WaitUntil(Finished, std::chrono::seconds(60))) << EngineScratch::EngineLogText();
    EXPECT_EQ(LogCount("[ApiSpeedTest] Finish: proxy[0] name[direct] "), 1u)
        << EngineScratch::EngineLogText();
    EXPECT_EQ(LogCount("Size[D262144/P262144]"), 1u) << EngineScratch::EngineLogText();
    EXPECT_EQ(GetCmdMgr().GetApiServerConfig().chosenApiName, u"direct");
    // A measurement of both is remembered for the account, with the client IP it was made at.
    EXPECT_EQ(GetSyncConfig().GetAccountString(u"apiname", u""), u"direct");
    EXPECT_EQ(GetSyncConfig().GetAccountString(u"cip", u""), u"127.0.0.1");
    EXPECT_NE(GetSyncConfig().GetAccountInt64(u"apitime"), 0);

    // Once finished, a later configuration reply decides nothing new.
    EXPECT_EQ(GetCmdMgr().ApiSpeedTestUseSaved(GetSyncConfig().ApiEndpoints()), 0);
}

// Probes the service holds do not hold anything else: a share request sent while they run
// is answered, and the test ends at its maximum time with nothing measured or saved.
TEST_F(NetTestsTest, RequestsAreAnsweredWhileTheProbesAreHeld) {
    Tool("put --eid acme --path /doc.txt --text words");
    ASSERT_NE(Value(Tool("fault add --target /speedtest --action delay --value 600000 --count 2"), "id"), "");
    StartEngine(OnNotify, [] { ASSERT_TRUE(GetSyncConfig().SetAccountInt(u"apitestmaxtime", 30000)); });
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    ASSERT_EQ(LogCount("[ApiSpeedTest] Start"), 1u) << EngineScratch::EngineLogText();

    engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
    const WString doc = Utf8ToWide(sync_ + "/doc.txt");
    const WCHAR* docs[] = {doc.c_str()};
    ASSERT_NE(engine_->SharePreCreate(docs, 1), 0u);
    ASSERT_TRUE(WaitUntil([] { return Seen(115) == 1; }, std::chrono::seconds(30)))
        << "the share request got no answer\n"
        << EngineScratch::EngineLogText();
    EXPECT_FALSE(Finished()) << "the probes were not held";

    ASSERT_TRUE(WaitUntil(Finished, std::chrono::seconds(90))) << EngineScratch::EngineLogText();
    EXPECT_EQ(LogCount("[ApiSpeedTest] Finish: proxy[0] name[direct] "), 1u)
        << EngineScratch::EngineLogText();
    EXPECT_EQ(LogCount(" time[3"), 1u) << "not ended at its maximum time";
    EXPECT_EQ(LogCount("Size[D0/P0]"), 1u);
    EXPECT_EQ(GetCmdMgr().GetApiServerConfig().chosenApiName, u"direct");
    EXPECT_EQ(GetSyncConfig().GetAccountString(u"apiname", u""), u"");
}

}  // namespace
}  // namespace engine_service
