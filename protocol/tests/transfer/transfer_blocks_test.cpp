// Block naming of files of every size around the block boundary, checked against OpenSSL,
// and the engine-wide index of blocks on disk.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/block_map.h"

namespace {

// Checks how content is cut into 512 KiB blocks and named, and how a map from block hash to file
// location answers lookups. The naming tests compute every expected value again with OpenSSL, then
// compare the one-call function with it, and the incremental builder with the one-call function.
// The map tests use real files in a scratch folder, because a lookup depends on which of the
// recorded files still exist.
constexpr size_t kBlock = 524288;

// Writes each digest byte as two lower-case hex digits, high half first: 0xda becomes "da". SHA-1
// has 20 bytes, so the name is 40 characters long.
std::string OpenSslSha1Hex(const void* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data, length, digest, &n, EVP_sha1(), nullptr), 1);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

// The same length and seed give the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t length, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The blocks a file must have: 512 KiB pieces named by OpenSSL's SHA-1, and the content hash
// over their concatenated names.
void ExpectBlocksOf(const std::string& content, const std::vector<BlockEntry>& blocks,
                    const WString& fileHash) {
    // Rounds up: 0 bytes give 0 blocks, 524288 give 1, and 524289 give 2.
    const size_t expectedCount = (content.size() + kBlock - 1) / kBlock;
    // Guards the indexing below. A failed ASSERT returns from this helper only; the calling test
    // goes on.
    ASSERT_EQ(blocks.size(), expectedCount);
    std::string names;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t offset = i * kBlock;
        // Only the last block can be shorter than kBlock: for 524289 bytes, the second block has
        // size 1.
        const size_t size = std::min(kBlock, content.size() - offset);
        const std::string hex = OpenSslSha1Hex(content.data() + offset, size);
        SCOPED_TRACE("block " + std::to_string(i + 1));
        EXPECT_EQ(blocks[i].index, i + 1);
        EXPECT_EQ(blocks[i].offset, offset);
        EXPECT_EQ(blocks[i].size, size);
        EXPECT_EQ(WideToUtf8(blocks[i].hash), hex);
        EXPECT_EQ(blocks[i].done, 0);
        // The file hash is taken over the hex text of the names, 40 characters per block, not over
        // the raw digests or the content.
        names += hex;
    }
    EXPECT_EQ(WideToUtf8(fileHash), OpenSslSha1Hex(names.data(), names.size()));
}

TEST(BlockNaming, FilesAroundTheBlockBoundary) {
    // The last length makes four blocks, the fourth holding 12345 bytes.
    for (size_t length : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 12345}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string content = RandomBytes(length, static_cast<uint32_t>(length));
        WString fileHash;
        const std::vector<BlockEntry> blocks = BlocksOfBuffer(content.data(), content.size(), &fileHash);
        ExpectBlocksOf(content, blocks, fileHash);
    }
}

// Without blocks there are no names to join, so the file hash is the SHA-1 of zero bytes, a
// well-known constant.
TEST(BlockNaming, EmptyFileIsTheHashOfTheEmptyText) {
    WString fileHash;
    EXPECT_TRUE(BlocksOfBuffer("", 0, &fileHash).empty());
    EXPECT_EQ(fileHash, u"da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(BlockNaming, PiecesOfAnySizeGiveTheSameBlocks) {
    // More whole blocks than there are hashing threads: pieces that start inside a block,
    // on a boundary, and that hold many blocks at once all name the blocks alike.
    const std::string content = RandomBytes(9 * kBlock + 777, 7);
    WString whole;
    // Nine whole blocks and one of 777 bytes. This result is checked against OpenSSL first, so it
    // can serve as the reference for the pieces below.
    const std::vector<BlockEntry> expected = BlocksOfBuffer(content.data(), content.size(), &whole);
    ExpectBlocksOf(content, expected, whole);
    for (size_t piece :
         {size_t{1000}, kBlock - 1, kBlock, kBlock + 3, 3 * kBlock + 5, 8 * kBlock, content.size()}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        BlockListBuilder builder;
        for (size_t at = 0; at < content.size(); at += piece)
            builder.Update(content.data() + at, std::min(piece, content.size() - at));
        // Comes before any result is read: the content ends 777 bytes into a block, and no later
        // Update would complete it.
        builder.Finish();
        EXPECT_EQ(builder.TotalBytes(), content.size());
        EXPECT_EQ(builder.FileHash(), whole);
        ASSERT_EQ(builder.Blocks().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(builder.Blocks()[i].hash, expected[i].hash);
            EXPECT_EQ(builder.Blocks()[i].size, expected[i].size);
            EXPECT_EQ(builder.Blocks()[i].offset, expected[i].offset);
            EXPECT_EQ(builder.Blocks()[i].index, expected[i].index);
        }
    }
}

TEST(BlockNaming, SingleBlockName) {
    const std::string abc = "abc";
    EXPECT_EQ(BlockHashHex(abc.data(), abc.size()), u"a9993e364706816aba3e25717850c26c9cd0d89d");
}

// ---- BlockMap ----

const WString kHashA = u"1111111111111111111111111111111111111111";

TEST(BlockMapTest, KeepsOnlyFullBlocksAndTheFirstLocation) {
    ScratchFolder scratch;
    scratch.WriteFile("a.tmp", "x");
    scratch.WriteFile("b.tmp", "y");
    BlockMap map;
    // One byte under and one byte over a full block are both ignored, so Count() stays 0.
    map.Add(kHashA, kBlock - 1, 0, scratch.Wide("a.tmp"), scratch.Wide("a"));
    map.Add(kHashA, kBlock + 1, 0, scratch.Wide("a.tmp"), scratch.Wide("a"));
    uint64_t offset = 99;
    WString path;
    EXPECT_FALSE(map.Find(kHashA, offset, path));
    EXPECT_EQ(map.Count(), 0u);

    map.Add(kHashA, kBlock, 3 * kBlock, scratch.Wide("a.tmp"), scratch.Wide("a"));
    // Same hash, other place. b.tmp exists too, so getting a.tmp at 3 * kBlock back shows that the
    // first location was kept, not that the second was unusable.
    map.Add(kHashA, kBlock, 5 * kBlock, scratch.Wide("b.tmp"), scratch.Wide("b"));
    ASSERT_TRUE(map.Find(kHashA, offset, path));
    EXPECT_EQ(offset, 3 * kBlock);
    EXPECT_EQ(path, scratch.Wide("a.tmp"));
    EXPECT_FALSE(map.Find(u"2222222222222222222222222222222222222222", offset, path));
}

TEST(BlockMapTest, FallsBackToTheFinalFileThenToNothing) {
    ScratchFolder scratch;
    scratch.WriteFile("final", "data");
    BlockMap map;
    // gone.tmp is not created, so Find() has to turn to the second path. The offset is the same
    // for both paths. The final file holds just 4 bytes, so the lookup goes by the file being
    // there, not by its length.
    map.Add(kHashA, kBlock, kBlock, scratch.Wide("gone.tmp"), scratch.Wide("final"));
    uint64_t offset = 0;
    WString path;
    ASSERT_TRUE(map.Find(kHashA, offset, path));
    EXPECT_EQ(path, scratch.Wide("final"));
    EXPECT_EQ(offset, kBlock);

    // With both files gone the lookup fails although the hash was added, so a caller is not sent
    // to a file that no longer exists.
    std::filesystem::remove(scratch.Native("final"));
    EXPECT_FALSE(map.Find(kHashA, offset, path));

    map.Reset();
    EXPECT_EQ(map.Count(), 0u);
}

}  // namespace
