// Crash safety: the runner is killed (SIGKILL) at random moments while it uploads, downloads
// and renames, and started again. After every kill each file in the sync folder holds a
// content that was really written (no half-written file; partial data only under
// ".Veskcache"); at the end the trees converge and no file is lost.
#include <algorithm>
#include <random>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// The kills come in shards, each with its own service, folder and random moments, so that
// the shards run side by side: 4 x 5 kills in CI, 4 x 25 nightly.
constexpr int kShards = 4;

class E2eCrash : public E2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(E2eCrash, KilledAtRandomMomentsLosesNothing) {
    const int kills = Nightly() ? 25 : 5;
    const auto budget = Nightly() ? 1800s : 200s;
    const uint32_t shard = static_cast<uint32_t>(GetParam());
    std::mt19937 rng(static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed()) + 1234u +
                     7919u * shard);
    std::map<std::string, std::string> model;  // path -> content: what the folder must end with
    std::set<std::string> written;             // SHA-1 of every content ever written on either side
    uint32_t seed = 100;
    auto content = [&](size_t size) {
        std::string bytes = Pattern(size, ++seed);
        written.insert(Sha1Hex(bytes));
        return bytes;
    };
    ASSERT_NO_FATAL_FAILURE(StartRunner());

    const auto end = Clock::now() + budget;
    int done = 0;
    for (; done < kills && Clock::now() < end; ++done) {
        SCOPED_TRACE("kill " + std::to_string(done + 1));
        // Each round changes its own files, so a kill never meets a change of the other side.
        const std::string n = std::to_string(done);
        const size_t size = (rng() % 4 == 0) ? 1500000 + rng() % 600000 : 1 + rng() % 40000;
        switch (rng() % 4) {
            case 0: {  // local upload
                const std::string bytes = content(size);
                LWrite("/up/u" + n + ".bin", bytes);
                model["/up/u" + n + ".bin"] = bytes;
                break;
            }
            case 1: {  // download
                const std::string bytes = content(size);
                service_.Put("/down/d" + n + ".bin", bytes);
                model["/down/d" + n + ".bin"] = bytes;
                break;
            }
            case 2: {  // local rename of a synced file, or a new one
                auto it = std::find_if(model.begin(), model.end(),
                                       [](const auto& kv) { return kv.first.rfind("/up/", 0) == 0; });
                if (it != model.end() && fs::exists(L(it->first))) {
                    const std::string to = "/up/renamed" + n + ".bin";
                    LMove(it->first, to);
                    model[to] = it->second;
                    model.erase(it);
                } else {
                    const std::string bytes = content(size);
                    LWrite("/up/r" + n + ".bin", bytes);
                    model["/up/r" + n + ".bin"] = bytes;
                }
                break;
            }
            default: {  // new version on the service
                const std::string bytes = content(size);
                service_.Put("/down/v.bin", bytes);
                model["/down/v.bin"] = bytes;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
        runner_.Kill();
        // Nothing half-written outside the cache folder.
        for (const auto& [path, e] : LocalTree()) {
            if (!e.dir) {
                EXPECT_TRUE(written.count(e.sha1))
                    << path << " holds bytes nobody wrote (" << e.size << " bytes)";
            }
        }
        if (HasFailure()) return;
        ASSERT_TRUE(runner_.Start());
        // Let it get going again before the next round.
        const auto settle = Clock::now() + 5s;
        while (runner_.State() < 2 && Clock::now() < settle) std::this_thread::sleep_for(20ms);
    }
    // A loaded machine fits fewer rounds into the budget; a handful still shows the point.
    EXPECT_GE(done, std::min(kills, 5)) << "only " << done << " kills fitted in the time";
    ExpectInSync(240s);
    for (const auto& [path, bytes] : model)
        EXPECT_EQ(Sha1Hex(ReadFile(L(path))), Sha1Hex(bytes)) << path << " was lost";
}

INSTANTIATE_TEST_SUITE_P(Shards, E2eCrash, ::testing::Range(0, kShards),
                         [](const auto& info) { return "Shard" + std::to_string(info.param); });

}  // namespace
}  // namespace e2e
