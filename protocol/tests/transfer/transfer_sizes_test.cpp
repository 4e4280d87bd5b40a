// Transfers of every size class against the local cloud service, over HTTPS and over plain
// HTTP with encrypted blocks: empty, small, exactly one block, one block and a byte, and a
// large file go up and come down with the same SHA-1; content the service holds is not sent
// again; a download cut off half way fetches only what is missing on the next run; a damaged
// block is fetched again and never written into the file.
#include <gtest/gtest.h>

#include "protocol/tests/transfer/transfer_service_env.h"

namespace {

using namespace transfer_service;

// Parameter: HTTPS (true) or plain HTTP with encrypted block bodies (false).
class TransferSizes : public ServiceTransferEnv, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartAll(GetParam()); }
    void TearDown() override { StopAll(); }
};

TEST_P(TransferSizes, EverySizeGoesUpAndComesDownWithTheSameSha1) {
    ASSERT_TRUE(Login()) << loginError_;
    const std::string into = scratch_.Native("down");
    std::filesystem::create_directories(into);
    struct Case {
        const char* name;
        size_t size;
    };
    const Case cases[] = {{"empty.bin", 0},
                          {"small.bin", 100},
                          {"one_block.bin", kBlock},
                          {"block_and_byte.bin", kBlock + 1},
                          {"large.bin", 20u * 1024 * 1024}};
    uint32_t seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Pattern(c.size, seed++);
        const std::string sha1 = Sha1(content);
        const UploadResult up = Upload(c.name, content);
        EXPECT_EQ(up.kind, 0) << up.code;
        const std::string row = TreeRow(c.name);
        EXPECT_NE(row.find("\t" + std::to_string(c.size)), std::string::npos) << row;
        if (c.size > 0) {
            EXPECT_NE(row.find(sha1), std::string::npos) << row;
        }

        // Other bytes of the same size come down from the service into a fresh folder.
        const std::string other = Pattern(c.size, seed++ + 1000);
        const CloudNode node = Put(c.name, other);
        EXPECT_EQ(Download(node, into), 0);
        const std::string got = ReadAll(into + "/Docs/" + c.name);
        EXPECT_EQ(got.size(), c.size);
        EXPECT_EQ(Sha1(got), Sha1(other));
    }
}

TEST_P(TransferSizes, ContentTheServiceHoldsSendsNoBlock) {
    ASSERT_TRUE(Login()) << loginError_;
    const std::string content = Pattern(3 * kBlock + 10, 21);
    ASSERT_EQ(Upload("first.bin", content).kind, 0);
    const std::string blocks = AddCounter("Upload.block");
    const std::string whole = AddCounter("Upload.uploadFile");
    const UploadResult again = Upload("second.bin", content);
    EXPECT_EQ(again.kind, 0) << again.code;
    EXPECT_EQ(Counted(blocks), 0);
    EXPECT_EQ(Counted(whole), 0);
    EXPECT_NE(TreeRow("second.bin").find(Sha1(content)), std::string::npos);
}

TEST_P(TransferSizes, InterruptedDownloadFetchesOnlyTheMissingBlocks) {
    // Over plain HTTP a cut block is sent again over HTTPS to the same address; the local
    // service serves the two schemes on different ports, so that resend only times out.
    if (!GetParam()) GTEST_SKIP() << "the service's plain port does not speak HTTPS";
    ASSERT_TRUE(Login()) << loginError_;
    // One block at a time, so that the cut falls after a known number of blocks.
    GetSyncConfig().tuning.minDownloadBlockQueue = 1;
    engine_.running = 10;
    const size_t blockCount = 8;
    const std::string content = Pattern(blockCount * kBlock - 300, 33);
    const CloudNode node = Put("cut.bin", content);
    const std::string into = scratch_.Native("down");
    // Four blocks come through, then every block answer is cut off half way.
    AddCounter("Download.downloadBlock", 4);
    AddRule("Download.downloadBlock", "drop", -1);
    std::string temp;
    EXPECT_NE(Download(node, into, &temp), 0);
    EXPECT_FALSE(std::filesystem::exists(into + "/Docs/cut.bin"));
    bool garbage = false;
    const int kept = GoodBlocks(temp, content, &garbage);
    EXPECT_FALSE(garbage);
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 4);

    Tool("fault clear");
    const std::string counter = AddCounter("Download.downloadBlock");
    EXPECT_EQ(Download(node, into), 0);
    EXPECT_EQ(Counted(counter), static_cast<int>(blockCount) - kept);
    EXPECT_EQ(ReadAll(into + "/Docs/cut.bin"), content);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_P(TransferSizes, DamagedBlockIsFetchedAgainAndNeverWritten) {
    ASSERT_TRUE(Login()) << loginError_;
    const size_t blockCount = 4;
    const std::string content = Pattern(blockCount * kBlock, 45);
    const CloudNode node = Put("damaged.bin", content);
    const std::string into = scratch_.Native("down");
    AddRule("Download.downloadBlock", "corrupt", 1);
    const std::string first = AddCounter("Download.downloadBlock");
    std::string temp;
    const int32_t kind = Download(node, into, &temp);
    // The damaged answer fails its block; whatever the run kept is intact.
    EXPECT_NE(kind, 0);
    EXPECT_FALSE(std::filesystem::exists(into + "/Docs/damaged.bin"));
    bool garbage = false;
    const int kept = GoodBlocks(temp, content, &garbage);
    EXPECT_FALSE(garbage) << "a damaged block was written";
    EXPECT_LE(kept, Counted(first));
    EXPECT_NE(Tool("fault list").find("corrupt\tvalue=0\tcount=0"), std::string::npos);

    // The next run fetches the damaged block again, with every other one it lacks.
    Tool("fault clear");
    const std::string second = AddCounter("Download.downloadBlock");
    EXPECT_EQ(Download(node, into), 0);
    EXPECT_EQ(Counted(second), static_cast<int>(blockCount) - kept);
    EXPECT_EQ(ReadAll(into + "/Docs/damaged.bin"), content);
}

INSTANTIATE_TEST_SUITE_P(Schemes, TransferSizes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Https" : "PlainHttp";
                         });

}  // namespace
