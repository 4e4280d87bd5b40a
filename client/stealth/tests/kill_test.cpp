// A client killed (SIGKILL) at a random point of a hide or a restore leaves its sync folder
// wholly in one place, and the next restore brings it back whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "client/stealth/tests/stealth_fixture.h"

extern char** environ;

using namespace stealth_test;

namespace {

// Kills are cheap; the default keeps the run within a few seconds, more can be asked for.
int Rounds() {
    const char* env = std::getenv("VESK_STEALTH_KILL_ROUNDS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 24;
}

pid_t StartHelper(const Scratch& s, int& out) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string helper = VESK_STEALTH_KILL_HELPER;
    const std::string c = N(s.C()), e = N(s.E());
    std::vector<char*> args = {const_cast<char*>(helper.c_str()), const_cast<char*>("1000"),
                               const_cast<char*>("20"),           const_cast<char*>(c.c_str()),
                               const_cast<char*>(e.c_str()),      nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, helper.c_str(), &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    return pid;
}

bool WaitForGo(int fd) {
    char buf[8] = {};
    size_t got = 0;
    while (got < 3) {
        const ssize_t n = ::read(fd, buf + got, 3 - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return std::string(buf, 3) == "go\n";
}

// desktop.ini changes with every hide; a kill may also leave the copy that was to replace
// it ("~$desktop.ini.<pid>-<n>", a name the sync never takes).
Snapshot WithoutDesktopIni(Snapshot s) {
    s.erase("/desktop.ini");
    for (auto it = s.begin(); it != s.end();) {
        if (it->first.rfind("/~$desktop.ini.", 0) == 0)
            it = s.erase(it);
        else
            ++it;
    }
    return s;
}

}  // namespace

TEST(KillDuringHideOrRestore, FolderIsNeverSplit) {
    Scratch s;
    const WString sync = s.C() + u"/Sync";
    const WString ini = WriteAccount(u"1000", u"20", sync);
    MakeTree(sync, 40);
    const Snapshot original = WithoutDesktopIni(TakeSnapshot(sync));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delayUs(0, 120000);
    int killedHidden = 0, killedVisible = 0;
    for (int round = 0; round < Rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fd = -1;
        const pid_t pid = StartHelper(s, fd);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForGo(fd));
        // The kill point: a random moment of the helper's hide/restore cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fd);
        ASSERT_TRUE(WIFSIGNALED(status));

        // Exactly one place holds the folder, and it holds all of it.
        const bool visible = fs::exists(N(sync));
        const std::vector<WString> hidden = HiddenFolders(s.C(), u"1000", u"20");
        ASSERT_EQ(static_cast<size_t>(visible) + hidden.size(), 1u);
        const WString where = visible ? sync : hidden[0];
        ASSERT_TRUE(WithoutDesktopIni(TakeSnapshot(where)) == original) << N(where);
        (visible ? killedVisible : killedHidden)++;

        // The record finds it: the next sign-in brings it back whole.
        FakeHost host;
        host.zid = u"1000";
        host.eid = u"20";
        FakePrompts prompts;
        CHideFolderMgr mgr(&host, &prompts);
        ASSERT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 1);
        ASSERT_TRUE(prompts.boxes.empty());
        ASSERT_TRUE(WithoutDesktopIni(TakeSnapshot(sync)) == original);
        ASSERT_TRUE(HiddenFolders(s.C(), u"1000", u"20").empty());
        ASSERT_EQ(UserValue(ini, u"syncpathenterprise"), sync);
    }
    std::printf("killed while hidden %d, while visible %d\n", killedHidden, killedVisible);
}
