// The engine against the local cloud service: sign-in walks the states to "logged in"
// with notification 101, a start of sync brings the space down, local and cloud changes
// travel both ways, a stop stops.
#include "engine/tests/engine_service_fixture.h"

namespace engine_service {
namespace {

TEST_F(EngineServiceTest, SignInStartSyncAndALocalChangeGoesUp) {
    const std::string big = Pattern(700000, 7);
    const std::string bigFile = scratch_.Native("big.bin");
    std::ofstream(bigFile, std::ios::binary) << big;
    Tool("mkdir --eid acme --path /文档");
    Tool("put --eid acme --path \"/文档/it's 名字.txt\" --text hello");
    Tool("put --eid acme --path /big.bin --file " + bigFile);

    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << "state " << GetLocalStoreMgr().State() << "\n"
                                          << EngineScratch::EngineLogText();
    EXPECT_TRUE(WaitUntil([] { return Seen(101) >= 1; }));

    engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
    engine_->PostUserRequest(kRequestStart);
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::exists(sync_ + "/big.bin") && GetLocalStoreMgr().State() == kStateOk; },
        std::chrono::seconds(90)))
        << EngineScratch::EngineLogText();
    EXPECT_EQ(Sha1(ReadAll(sync_ + "/big.bin")), Sha1(big));
    EXPECT_EQ(ReadAll(sync_ + "/文档/it's 名字.txt"), "hello");
    EXPECT_GE(Seen(110), 1u);

    // A new local file reaches the service after its quiet period.
    const std::string local = Pattern(300000, 9);
    std::ofstream(sync_ + "/文档/new.bin", std::ios::binary) << local;
    ASSERT_TRUE(WaitUntil([&] { return Tool("tree --eid acme").find(Sha1(local)) != std::string::npos; },
                          std::chrono::seconds(60)))
        << Tool("tree --eid acme") << EngineScratch::EngineLogText();

    // Changes of another client of the space come down through the push channel.
    const auto exists = [&](const std::string& rel) { return std::filesystem::exists(sync_ + "/" + rel); };
    Tool("put --eid acme --path /文档/from-cloud.txt --text cloud");
    ASSERT_TRUE(WaitUntil([&] { return exists("文档/from-cloud.txt"); }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    EXPECT_EQ(ReadAll(sync_ + "/文档/from-cloud.txt"), "cloud");
    Tool("rename --eid acme --path /big.bin --new-name renamed.bin");
    ASSERT_TRUE(
        WaitUntil([&] { return exists("renamed.bin") && !exists("big.bin"); }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    EXPECT_EQ(Sha1(ReadAll(sync_ + "/renamed.bin")), Sha1(big));
    Tool("delete --eid acme --path /文档/from-cloud.txt");
    ASSERT_TRUE(WaitUntil([&] { return !exists("文档/from-cloud.txt"); }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();

    // Local renames and deletions go up (each once the engine is idle again, so that the
    // check of the cloud's changes above does not meet them half way).
    ASSERT_TRUE(WaitState(kStateOk));
    std::filesystem::rename(sync_ + "/文档/new.bin", sync_ + "/文档/local-renamed.bin");
    ASSERT_TRUE(
        WaitUntil([&] { return Tool("tree --eid acme").find("local-renamed.bin") != std::string::npos; },
                  std::chrono::seconds(30)))
        << Tool("tree --eid acme") << EngineScratch::EngineLogText();
    ASSERT_TRUE(WaitState(kStateOk));
    std::filesystem::remove(sync_ + "/renamed.bin");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Tool("tree --eid acme").find("renamed.bin ") == std::string::npos &&
                   Tool("tree --eid acme").find("/renamed.bin") == std::string::npos;
        },
        std::chrono::seconds(30)))
        << Tool("tree --eid acme") << EngineScratch::EngineLogText();

    engine_->PostUserRequest(kRequestStop);
    EXPECT_TRUE(WaitState(kStateStop));
    if (std::getenv("VESK_DUMP_ENGINE_LOG")) std::cout << EngineScratch::EngineLogText();
}

}  // namespace
}  // namespace engine_service
