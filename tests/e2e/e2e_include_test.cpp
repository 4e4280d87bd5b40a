// A folder taken back into syncing is protected from offline deletion only until its content
// has come down: once the engine is idle, the protection ends, and a file the user deletes
// under it while the client is stopped is deleted on the service, not downloaded again.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eInclude : public E2eTest {
protected:
    bool WaitLine(const std::string& prefix, std::chrono::seconds limit = 10s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (runner_.SawLine(prefix)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The protected set's files anywhere in the data folder, with what they hold beyond the
    // byte-order mark.
    std::vector<std::pair<std::string, size_t>> ProtectedFiles() {
        std::vector<std::pair<std::string, size_t>> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(DataFolder(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().filename() == "notofflinedel.dat")
                out.emplace_back(it->path().string(), ReadFile(it->path().string()).size());
        }
        return out;
    }
};

TEST_F(E2eInclude, DeletesUnderAFolderTakenBackInAreNotUndone) {
    service_.Put("/in/c.txt", "always synced");
    runner_.AddArgs({"--commands"});
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ASSERT_TRUE(runner_.Send("exclude /out"));
    ASSERT_TRUE(WaitLine("selective exclude /out ok"));
    service_.Put("/out/a.txt", "deleted while stopped");
    service_.Put("/out/b.txt", "kept");
    ASSERT_TRUE(runner_.Send("include /out"));
    ASSERT_TRUE(WaitLine("selective include /out ok"));
    ExpectInSync();
    if (HasFailure()) return;
    EXPECT_EQ(ReadFile(L("/out/a.txt")), "deleted while stopped");
    for (const auto& [path, size] : ProtectedFiles())
        EXPECT_LE(size, 2u) << path << " still protects a folder";
    StopRunner();

    LDelete("/out/a.txt");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    EXPECT_FALSE(fs::exists(L("/out/a.txt"))) << "the deleted file came back";
    EXPECT_EQ(service_.GetTree().count("/out/a.txt"), 0u) << "the local delete did not reach the service";
    EXPECT_EQ(ReadFile(L("/out/b.txt")), "kept");
    StopRunner();
}

}  // namespace
}  // namespace e2e
