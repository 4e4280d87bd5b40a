// Kills right after a transfer finished, with changes on both sides while the runner is
// down: what a finished transfer recorded must survive the kill. Afterwards the trees hold
// exactly what both sides made of them: no conflict copy, no file that was renamed or
// deleted come back, nothing lost.
#include <random>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr const char* kMarker = "(冲突时的文件备份";

class E2eKillLoop : public E2eTest {
protected:
    // What the service holds at a path now (empty when nothing).
    std::string ServiceSha1(const std::string& path) {
        const Tree t = service_.GetTree();
        const auto it = t.find(path);
        return it == t.end() ? std::string() : it->second.sha1;
    }
    // Waits for the first idle of a new start, so the next round begins from a settled run.
    void Restart() {
        ASSERT_TRUE(runner_.Start());
        WaitFor([&] { return runner_.State() == kStateOk || !runner_.Alive(); }, 90s);
    }
};

// The case as it was found: a cloud file downloaded while a large local file keeps the
// engine busy, the runner killed before its next idle, the cloud file renamed meanwhile.
TEST_F(E2eKillLoop, DownloadBeforeAKillIsRemembered) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    LWrite("/big.bin", Pattern(24u << 20, 3));
    service_.Put("/r/a.txt", "downloaded just before the kill");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(L("/r/a.txt")) == "downloaded just before the kill"; }, 60s));
    runner_.Kill();
    service_.Rename("/r/a.txt", "a-renamed.txt");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync(120s);
    EXPECT_FALSE(fs::exists(L("/r/a.txt"))) << "the renamed file came back under its old name";
    EXPECT_EQ(ReadFile(L("/r/a-renamed.txt")), "downloaded just before the kill");
    StopRunner();
}

// The kills come in shards of their own (each its own service, folder and random choices),
// so that the shards run side by side: 3 x 2 kills in CI, 3 x 14 nightly.
constexpr int kShards = 3;

class E2eKillShards : public E2eKillLoop, public ::testing::WithParamInterface<int> {};

TEST_P(E2eKillShards, KillsAfterTransfersMakeNoConflictAndResurrectNothing) {
    const int kills = Nightly() ? 14 : 2;
    const auto budget = Nightly() ? 1800s : 150s;
    const uint32_t shard = static_cast<uint32_t>(GetParam());
    std::mt19937 rng(static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed()) + 77u +
                     7919u * shard);
    std::map<std::string, std::string> model;  // path -> content: what both trees must end with
    uint32_t seed = 500;
    ASSERT_NO_FATAL_FAILURE(StartRunner());

    const auto end = Clock::now() + budget;
    int done = 0;
    for (; done < kills && Clock::now() < end; ++done) {
        SCOPED_TRACE("kill " + std::to_string(done + 1));
        const std::string n = std::to_string(done);
        const std::string down = "/c/s" + n + ".txt", up = "/l/l" + n + ".bin";
        const std::string downBytes = "cloud file " + n + " " + Pattern(64, ++seed);
        const std::string upBytes = Pattern(1 + rng() % 3000000, ++seed);
        service_.Put(down, downBytes);
        LWrite(up, upBytes);
        model[down] = downBytes;
        model[up] = upBytes;
        // The kill comes right after the download finished (the upload may or may not be done).
        ASSERT_TRUE(WaitFor([&] { return ReadFile(L(down)) == downBytes; }, 60s)) << down << " never arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
        runner_.Kill();

        // Changes while the runner is down, to the files it just moved.
        switch (rng() % 3) {
            case 0: {
                const std::string to = "/c/s" + n + "-renamed.txt";
                service_.Rename(down, to.substr(3));
                model[to] = model[down];
                model.erase(down);
                break;
            }
            case 1: {
                const std::string bytes = "a new version " + n + " " + Pattern(80, ++seed);
                service_.Put(down, bytes);
                model[down] = bytes;
                break;
            }
            default:
                service_.Delete(down);
                model.erase(down);
                break;
        }
        if (ServiceSha1(up) == Sha1Hex(upBytes)) {  // the upload was done before the kill
            switch (rng() % 3) {
                case 0: {
                    const std::string to = "/l/l" + n + "-renamed.bin";
                    service_.Rename(up, to.substr(3));
                    model[to] = model[up];
                    model.erase(up);
                    break;
                }
                case 1:
                    LDelete(up);
                    model.erase(up);
                    break;
                default: {
                    const std::string bytes = Pattern(1000 + rng() % 5000, ++seed);
                    service_.Put(up, bytes);
                    model[up] = bytes;
                    break;
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
    EXPECT_EQ(done, kills) << "only " << done << " kills fitted in the time";
    ExpectInSync(240s);

    int conflicts = 0, extra = 0;
    for (const auto& [path, e] : LocalTree()) {
        if (e.dir) continue;
        if (path.find(kMarker) != std::string::npos) {
            ++conflicts;
            ADD_FAILURE() << "conflict copy " << path;
        } else if (!model.count(path)) {
            ++extra;
            ADD_FAILURE() << path << " came back (renamed or deleted before)";
        }
    }
    EXPECT_EQ(conflicts, 0);
    EXPECT_EQ(extra, 0);
    for (const auto& [path, bytes] : model)
        EXPECT_EQ(Sha1Hex(ReadFile(L(path))), Sha1Hex(bytes)) << path << " was lost";
}

INSTANTIATE_TEST_SUITE_P(Shards, E2eKillShards, ::testing::Range(0, kShards),
                         [](const auto& info) { return "Shard" + std::to_string(info.param); });

}  // namespace
}  // namespace e2e
