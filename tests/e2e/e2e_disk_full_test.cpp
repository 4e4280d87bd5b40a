// The disk of the sync folder full: the folder is a small tmpfs. A download that does not fit
// fails cleanly (nothing half-written outside ".Veskcache"), other files still sync both
// ways, and once there is room again the file arrives whole. Needs the right to mount; the
// test is skipped (with the reason) where the machine refuses the mount.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <functional>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eDiskFull : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (HasFatalFailure()) return;
        if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs on the sync folder: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        runner_.Kill();
        if (mounted_ && umount2(folder_.c_str(), MNT_DETACH) != 0)
            std::fprintf(stderr, "umount %s: %s\n", folder_.c_str(), std::strerror(errno));
        E2eTest::TearDown();
    }
    bool Grow(const char* size) {
        return mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, (std::string("size=") + size).c_str()) ==
               0;
    }
    // Waits until `done` holds while the engine is idle, or the limit passes.
    bool WaitIdleAnd(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (runner_.State() == kStateOk && done()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    bool mounted_ = false;
};

TEST_F(E2eDiskFull, DownloadThatDoesNotFitFailsCleanlyAndArrivesLater) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    const std::string big = Pattern(12u << 20, 41);  // 12 MiB into 8 MiB
    service_.Put("/big.bin", big);
    // The engine tries, fails for want of room, and goes on with the rest.
    service_.Put("/small-down.txt", "a small download");
    LWrite("/small-up.txt", "a small upload");
    EXPECT_TRUE(WaitIdleAnd(
        [&] {
            return ReadFile(L("/small-down.txt")) == "a small download" &&
                   service_.GetTree().count("/small-up.txt");
        },
        120s))
        << "the small files did not sync while the disk was full";
    // Nothing half-written outside the cache folder: the large file is absent or whole.
    for (const auto& [path, e] : LocalTree()) {
        if (e.dir) continue;
        EXPECT_TRUE(path == "/small-down.txt" || path == "/small-up.txt" ||
                    (path == "/big.bin" && e.sha1 == Sha1Hex(big)))
            << path << " (" << e.size << " bytes) should not be here";
    }
    EXPECT_FALSE(fs::exists(L("/big.bin")));
    EXPECT_TRUE(runner_.Alive());
    // The failed download left nothing in the cloud changed.
    const Tree remote = service_.GetTree();
    ASSERT_EQ(remote.count("/big.bin"), 1u);
    EXPECT_EQ(remote.at("/big.bin").sha1, Sha1Hex(big));

    // Room again: the file arrives (the engine retries failed transfers after a delay).
    ASSERT_TRUE(Grow("64m")) << std::strerror(errno);
    ExpectInSync(180s);
    EXPECT_EQ(Sha1Hex(ReadFile(L("/big.bin"))), Sha1Hex(big));
    StopRunner();
}

}  // namespace
}  // namespace e2e
