// The status pipe client against the client's real pipe server and against scripted
// servers that stall or answer wrongly; the process-wide back-off on the test clock; the
// optional log with its switch file.
#include "overlay/status_pipe_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "client/explorer/status_pipe.h"
#include "client/explorer/status_pipe_types.h"
#include "overlay/overlay_log.h"
#include "overlay/tests/overlay_test_support.h"
#include "platform/ipc/pipe.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "tests/support/scratch.h"

namespace {

using namespace overlay_test;

class StatusPipeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string run = scratch.Native("run");
        std::filesystem::create_directories(run + "/vesk");
        chmod(run.c_str(), 0700);
        chmod((run + "/vesk").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        StatusPipeClient::ResetBackoffForTesting();
        SetClockForTesting(&clock);
    }
    void TearDown() override {
        SetClockForTesting(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
    }

    ScratchFolder scratch;
    ManualClock clock{1000};
};

}  // namespace

TEST_F(StatusPipeClientTest, AsksTheRealServerForStatesAndTheRoot) {
    MapSource source;
    source.states[u"/sync/a.txt"] = FILE_SYNC_STATUS_SYNCED;
    source.states[u"/sync/down.bin"] = FILE_SYNC_STATUS_DOWN;
    source.root = u"/sync";
    sync_stat_objects_manager server;
    server.SetStatusSource(&source);
    ASSERT_TRUE(server.Start());

    StatusPipeClient overlay;
    auto a = Utf16(u"/sync/a.txt");
    auto down = Utf16(u"/sync/down.bin");
    uint32_t state = 99;
    // The server may still be making its instances: the first answer may take a moment.
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) {
        answered = overlay.QueryOverlayState(a.data(), static_cast<DWORD>(a.size()), &state);
        if (!answered) {
            clock.Advance(StatusPipeClient::kBackoffMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(state, static_cast<uint32_t>(FILE_SYNC_STATUS_SYNCED));
    ASSERT_TRUE(overlay.QueryOverlayState(down.data(), static_cast<DWORD>(down.size()), &state));
    EXPECT_EQ(state, static_cast<uint32_t>(FILE_SYNC_STATUS_UP));  // overlays show downloads as uploads

    StatusPipeClient bar(false);
    int32_t raw = 0;
    ASSERT_TRUE(bar.QueryFileState(down.data(), static_cast<DWORD>(down.size()), &raw));
    EXPECT_EQ(raw, FILE_SYNC_STATUS_DOWN);
    WString root;
    ASSERT_TRUE(bar.QuerySyncRoot(&root));
    EXPECT_EQ(root, u"/sync");

    // The bar's path rules: too short or too long is never asked.
    int before = source.questions.load();
    EXPECT_EQ(GetPathSyncState(bar, u"/ab"), 0);
    EXPECT_EQ(GetPathSyncState(bar, std::u16string(2000, u'x').c_str()), 0);
    EXPECT_EQ(source.questions.load(), before);
    EXPECT_EQ(GetPathSyncState(bar, u"/sync/down.bin"), FILE_SYNC_STATUS_DOWN);
    server.StopAll();
}

TEST_F(StatusPipeClientTest, NoServerStartsABackoffThatHoldsWhileQuestionsKeepComing) {
    StatusPipeClient client;
    auto path = Utf16(u"/sync/a.txt");
    uint32_t state = 0;
    EXPECT_FALSE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));

    // A server appears, but questions less than 100 ms apart are refused without asking.
    MapSource source;
    sync_stat_objects_manager server;
    server.SetStatusSource(&source);
    ASSERT_TRUE(server.Start());
    // Wait until an instance listens, so that what follows is refused by the back-off alone.
    bool listening = false;
    for (int i = 0; i < 400 && !listening; ++i) listening = WaitNamedPipeW(kStatusPipeName, 50);
    ASSERT_TRUE(listening);
    for (int i = 0; i < 5; ++i) {
        clock.Advance(StatusPipeClient::kBackoffMs - 1);
        EXPECT_FALSE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state)) << i;
    }
    EXPECT_EQ(source.questions.load(), 0);
    // After a pause of 100 ms the next question goes through and ends the back-off.
    clock.Advance(StatusPipeClient::kBackoffMs);
    EXPECT_TRUE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));
    EXPECT_TRUE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));
    EXPECT_EQ(source.questions.load(), 2);
    server.StopAll();
}

TEST_F(StatusPipeClientTest, WrongAnswersFailAndAStalledServerStartsTheBackoff) {
    auto path = Utf16(u"/sync/a.txt");
    uint32_t state = 0;
    {
        ScriptedServer error(std::vector<uint8_t>{FSCOMMOND_ERROR});
        StatusPipeClient client;
        EXPECT_FALSE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));
    }
    {
        // A root reply that claims 40 bytes but carries 6 gives the 3 units it carries.
        std::vector<uint8_t> reply{FSCOMMOND_GET_SYNC_ROOT, 40, 0, 0, 0, '/', 0, 'r', 0, 't', 0};
        ScriptedServer shortRoot(reply);
        StatusPipeClient client(false);
        WString root;
        ASSERT_TRUE(client.QuerySyncRoot(&root));
        EXPECT_EQ(root, u"/rt");
    }
    {
        ScriptedServer emptyRoot(std::vector<uint8_t>{FSCOMMOND_GET_SYNC_ROOT, 0, 0, 0, 0});
        StatusPipeClient client(false);
        WString root = u"stale";
        ASSERT_TRUE(client.QuerySyncRoot(&root));
        EXPECT_TRUE(root.empty());
    }
    {
        ScriptedServer stalled({}, false);
        StatusPipeClient client;
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));
        // It gave up on its own answer limit, not on the server going away.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
        clock.Advance(10);
        EXPECT_FALSE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));
    }
}

TEST_F(StatusPipeClientTest, TheLogIsOnOnlyWithItsSwitchFileAndRestartsPastItsLimit) {
    WString module = scratch.Wide("Veskoverlay.dll");
    EXPECT_FALSE(SwitchOverlayLogOn(module));
    EXPECT_FALSE(scratch.Exists("Veskoverlay.dll.log"));
    EXPECT_FALSE(IsOverlayLogOn());

    scratch.WriteFile("Veskoverlay.dll.log", "");
    ASSERT_TRUE(SwitchOverlayLogOn(module));
    StatusPipeClient client;
    auto path = Utf16(u"/x/y.txt");
    uint32_t state = 0;
    EXPECT_FALSE(client.QueryOverlayState(path.data(), static_cast<DWORD>(path.size()), &state));
    std::string bytes = scratch.ReadFile("Veskoverlay.dll.log");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                             (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    std::string utf8 = WideToUtf8(text);
    EXPECT_NE(utf8.find("Exist file:" + scratch.Native("Veskoverlay.dll.log") + ",\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(utf8.find("] Open Pipe Failed,err=2\r\n"), std::string::npos) << utf8;
    EXPECT_EQ(utf8[0], '[');

    // Past 4 MiB the file is emptied to its mark and the new line.
    OverlayLog& log = TheOverlayLog();
    std::string filler(kOverlayLogSizeLimit + 10, 'x');
    log.Write(filler.data(), static_cast<DWORD>(filler.size()));
    log.Print(0, u"after %d", 7);
    bytes = scratch.ReadFile("Veskoverlay.dll.log");
    EXPECT_LT(bytes.size(), 200u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    EXPECT_EQ(log.Print(3, u"category 3 is not on"), 0);
    EXPECT_EQ(log.Print(0, nullptr), 0);
}
