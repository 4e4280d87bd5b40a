// The runner as a new user meets it: plain HTTP when asked for, engine settings in sync.ini
// that survive a restart, and a credential that never appears on the command line (a file,
// or the first line of standard input).
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eRunner : public E2eTest {};

TEST_F(E2eRunner, PlainHttpLogsInAndSyncs) {
    runner_.AddArgs({"--http"});
    service_.Put("/down.txt", "over plain HTTP");
    LWrite("/up.txt", "up over plain HTTP");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    EXPECT_EQ(ReadFile(L("/down.txt")), "over plain HTTP");
    StopRunner();
}

TEST_F(E2eRunner, SettingsInSyncIniSurviveARestart) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    StopRunner();
    const std::string ini = root_ + "/runner/prog/sync.ini";
    std::string text = ReadFile(ini);
    ASSERT_NE(text.find("sign_key="), std::string::npos) << text;
    text += "[sync]\r\nchange_execute_delay=2500\r\n";
    // A stale address of the runner's own is replaced, not kept beside the new one.
    text.replace(text.find("default_host="), std::string("default_host=").size(),
                 "default_host=127.0.0.1:1\r\nx=");
    WriteFile(ini, text);

    ASSERT_NO_FATAL_FAILURE(StartRunner());
    LWrite("/after.txt", "synced with the user's settings");
    ExpectInSync();
    const std::string kept = ReadFile(ini);
    EXPECT_NE(kept.find("[sync]\r\nchange_execute_delay=2500\r\n"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("127.0.0.1:1\r\n"), std::string::npos) << kept;
    size_t hosts = 0;
    for (size_t at = kept.find("default_host="); at != std::string::npos;
         at = kept.find("default_host=", at + 1))
        ++hosts;
    EXPECT_EQ(hosts, 1u) << kept;
    StopRunner();
}

TEST_F(E2eRunner, CredentialNeverOnTheCommandLine) {
    int status = 0;
    const std::string out = e2e::Run({bin_ + "/vesk-sync", "--client-ini", service_.Data() + "/client.ini",
                                      "--account", service_.zid, "--credential", service_.credential, "--eid",
                                      "acme", "--folder", folder_, "--state", root_ + "/refused"},
                                     &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 64) << out;
    EXPECT_NE(out.find("--credential-file"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root_ + "/refused/prog"))
        << "the runner went on with a credential from the command line";

    // The first line of standard input.
    runner_.AddArgs({"--credential-file", "-"});
    ASSERT_TRUE(runner_.Start());
    ASSERT_TRUE(runner_.Send(service_.credential));
    const auto end = Clock::now() + 90s;
    while (runner_.State() != kStateOk && runner_.Alive() && Clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(runner_.SawLine("login ok"));
    LWrite("/stdin.txt", "logged in with the credential from standard input");
    ExpectInSync();
    StopRunner();
}

}  // namespace
}  // namespace e2e
