// An interrupted download goes on where it stopped: a 24 MiB file (48 blocks) whose transfer
// is cut by a dropped connection, or by the runner being killed, arrives whole, and the
// blocks already kept under ".Veskcache" are not fetched again. Block requests are counted
// with a fault rule that does nothing (a delay of 0 ms) but count its applications.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr size_t kSize = 24u << 20;
constexpr int kBlocks = 48;
// Blocks in flight when the transfer is cut may be fetched again: at most one window.
constexpr int kWindow = 10;
constexpr int kCounter = 100000;

class E2eResume : public E2eTest {
protected:
    // Applications left of the rule with this id ("fault list": id, target, action, ..., count=).
    int CountLeft(const std::string& id) {
        std::istringstream in(service_.Tool({"fault", "list"}));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(id + "\t", 0) == 0) return std::atoi(Field(line, "count").c_str());
        return -1;
    }
    std::string AddCounter(int delayMs = 0) {
        return Field(service_.AddFault("Download.downloadBlock", "delay", kCounter, delayMs), "id");
    }
};

TEST_F(E2eResume, DroppedConnectionFetchesOnlyTheMissingBlocks) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    // The first 30 block requests pass, the 31st loses its connection, the rest are counted.
    const std::string passed = Field(service_.AddFault("Download.downloadBlock", "delay", 30), "id");
    const std::string dropped = Field(service_.AddFault("Download.downloadBlock", "drop", 1), "id");
    const std::string counter = AddCounter();
    ASSERT_FALSE(counter.empty());
    const std::string bytes = Pattern(kSize, 31);
    service_.Put("/big.bin", bytes);
    ExpectInSync(180s);
    EXPECT_EQ(Sha1Hex(ReadFile(L("/big.bin"))), Sha1Hex(bytes));
    EXPECT_EQ(CountLeft(passed), 0);
    EXPECT_EQ(CountLeft(dropped), 0) << "the cut never happened";
    const int after = kCounter - CountLeft(counter);
    // A fresh start would fetch all 48 again after the cut (79 requests in all).
    EXPECT_LE(30 + 1 + after, kBlocks + 1 + kWindow) << after << " block requests after the cut";
    EXPECT_GE(30 + 1 + after, kBlocks + 1);
    StopRunner();
}

TEST_F(E2eResume, KilledRunnerGoesOnWithTheKeptBlocks) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    // Half the blocks come at once, every later one is held for a long while: the runner is
    // killed in the middle of the transfer however slowly this machine runs the test.
    constexpr int kFirst = kBlocks / 2;
    const std::string first = Field(service_.AddFault("Download.downloadBlock", "delay", kFirst, 1), "id");
    const std::string held = AddCounter(30000);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(held.empty());
    const std::string bytes = Pattern(kSize, 32);
    service_.Put("/big.bin", bytes);
    ASSERT_TRUE(WaitFor([&] { return CountLeft(first) == 0; }, 60s)) << "the download did not get going";
    // Let the answers of the first half land (they are on their way), then kill.
    std::this_thread::sleep_for(1s);
    runner_.Kill();
    const int before = kFirst;
    ASSERT_LT(CountLeft(held), kCounter) << "the download had not gone on to the held blocks";
    EXPECT_FALSE(fs::exists(L("/big.bin"))) << "a partial file outside the cache folder";
    service_.ClearFaults();

    const std::string counter = AddCounter();
    ASSERT_NO_FATAL_FAILURE(StartRunner(120s));
    ExpectInSync(180s);
    EXPECT_EQ(Sha1Hex(ReadFile(L("/big.bin"))), Sha1Hex(bytes));
    const int after = kCounter - CountLeft(counter);
    EXPECT_LE(after, kBlocks - before + 2 * kWindow)
        << before << " blocks before the kill, " << after << " after it";
    StopRunner();
}

}  // namespace
}  // namespace e2e
