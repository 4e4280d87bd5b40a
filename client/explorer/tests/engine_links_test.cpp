// The program's links from the engine to the file-manager integration, against the local
// cloud service: once the space is down, the status pipe answers from the engine's file
// states, and the sync folder's shell shortcut follows the "vfolder" setting.
#include "client/explorer/engine_links.h"
#include "client/explorer/shell_folder.h"
#include "client/explorer/tests/status_pipe_test_client.h"
#include "engine/tests/engine_service_fixture.h"

namespace engine_service {
namespace {

TEST_F(EngineServiceTest, StatusPipeAndShellShortcutFollowTheEngine) {
    LinkExplorerToEngine();
    const std::string big = Pattern(70000, 7);
    const std::string bigFile = scratch_.Native("big.bin");
    std::ofstream(bigFile, std::ios::binary) << big;
    Tool("put --eid acme --path /big.bin --file " + bigFile);

    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
    engine_->PostUserRequest(kRequestStart);
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::exists(sync_ + "/big.bin") && GetLocalStoreMgr().State() == kStateOk; },
        std::chrono::seconds(90)))
        << EngineScratch::EngineLogText();

    // The file manager's status pipe answers from the engine's file states.
    EXPECT_EQ(status_pipe_test::AskState(FSCOMMOND_GET_FILE, Utf8ToWide(sync_ + "/big.bin")), 2);
    EXPECT_EQ(status_pipe_test::AskState(FSCOMMOND_GET_FILE, Utf8ToWide(scratch_.Native("big.bin"))), 0);
    // The sync folder's shell shortcut follows the "vfolder" setting (on unless set off).
    const WString syncFolder = Utf8ToWide(sync_);
    EXPECT_TRUE(IsShellFolderShortcutRegistered(syncFolder)) << EngineScratch::EngineLogText();
    ASSERT_TRUE(GetSyncConfig().SetAccountValue(u"vfolder", u"0"));
    EXPECT_FALSE(IsShellFolderShortcutRegistered(syncFolder));
    ASSERT_TRUE(GetSyncConfig().SetAccountValue(u"vfolder", u"1"));
    EXPECT_TRUE(IsShellFolderShortcutRegistered(syncFolder));
}

}  // namespace
}  // namespace engine_service
