// Selective sync through the runner: a folder left out is not downloaded (neither what it
// held nor what arrives in it later) and comes down whole when it is taken back in; leaving
// a synced folder out later deletes nothing in the cloud.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eSelective : public E2eTest {
protected:
    // The service's tree without the entries at or below `folder` ("/out/").
    Tree ServiceTreeWithout(const std::string& folder) {
        Tree t = service_.GetTree();
        for (auto it = t.begin(); it != t.end();)
            it = it->first.rfind(folder, 0) == 0 ? t.erase(it) : std::next(it);
        return t;
    }

    // Within `limit`, the idle engine's folder equals the service's tree less `folder`.
    void ExpectInSyncWithout(const std::string& folder, std::chrono::seconds limit = 90s) {
        const auto end = Clock::now() + limit;
        int held = 0;
        Tree local, remote;
        while (Clock::now() < end && runner_.Alive()) {
            const bool idle = runner_.State() == kStateOk;
            local = LocalTree();
            remote = ServiceTreeWithout(folder);
            held = idle && local == remote ? held + 1 : 0;
            if (held >= 3) return;
            std::this_thread::sleep_for(400ms);
        }
        ADD_FAILURE() << "not in sync (less " << folder << ") within " << limit.count() << " s\n"
                      << Difference(local, remote);
    }

    bool WaitLine(const std::string& prefix, std::chrono::seconds limit = 10s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (runner_.SawLine(prefix)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(E2eSelective, LeftOutFolderComesDownWhenTakenBackIn) {
    service_.Put("/in/a.txt", "wanted");
    service_.Put("/out/b.txt", "left out");
    service_.Put("/out/深/c.bin", Pattern(1100000, 21));  // three blocks
    runner_.AddArgs({"--exclude", "/out", "--commands"});
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    EXPECT_TRUE(runner_.SawLine("selective exclude /out ok"));
    ExpectInSyncWithout("/out/");
    EXPECT_FALSE(fs::exists(L("/out")));

    // What arrives later in the left-out folder stays in the cloud; what arrives beside it
    // comes down. A local file beside it still goes up.
    service_.Put("/out/later.txt", "also left out");
    service_.Put("/in/later.txt", "wanted too");
    LWrite("/in/local.txt", "made locally");
    ExpectInSyncWithout("/out/");
    EXPECT_EQ(ReadFile(L("/in/later.txt")), "wanted too");
    EXPECT_FALSE(fs::exists(L("/out")));

    // Taken back in: the whole folder comes down.
    ASSERT_TRUE(runner_.Send("include /out"));
    ASSERT_TRUE(WaitLine("selective include /out ok"));
    ExpectInSync();
    EXPECT_EQ(ReadFile(L("/out/later.txt")), "also left out");
    EXPECT_EQ(ReadFile(L("/out/深/c.bin")), Pattern(1100000, 21));

    // Leaving a synced folder out keeps its local copy where it is and deletes nothing in
    // the cloud; later changes to it stay in the cloud.
    const Tree before = service_.GetTree();
    ASSERT_TRUE(runner_.Send("exclude /in"));
    ASSERT_TRUE(WaitLine("selective exclude /in ok"));
    service_.Put("/in/after.txt", "not wanted any more");
    service_.Put("/out/after.txt", "wanted now");
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end && !(runner_.State() == kStateOk && fs::exists(L("/out/after.txt"))))
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ReadFile(L("/out/after.txt")), "wanted now");
    std::this_thread::sleep_for(2s);  // a download of the left-out file would have started by now
    EXPECT_FALSE(fs::exists(L("/in/after.txt")));
    const Tree after = service_.GetTree();
    for (const auto& [path, e] : before)
        EXPECT_EQ(after.count(path), 1u) << path << " was deleted in the cloud";
    EXPECT_EQ(ReadFile(L("/in/a.txt")), "wanted");
    StopRunner();
}

}  // namespace
}  // namespace e2e
