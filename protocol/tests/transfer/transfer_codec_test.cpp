// Block bodies on the wire: upload bodies checked with OpenSSL's EVP AES-256-CBC and zlib in
// the test, downloaded bodies made the way the service makes them, a table of bad bodies,
// compression choices, and the three upload requests.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>

#include "platform/text/text.h"
#include "protocol/transfer/block_codec.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/upload_bodies.h"

namespace {

// Checks both directions of block transfer against independent tools: OpenSSL and zlib undo what
// the upload side makes, and make what the download side must undo. Upload data passes through
// compression and then encryption; decoding reverses that order and ends with the size and hash
// checks. The tables of bad bodies fix which error each kind of damage gives, so reordering checks
// in the decoder can change results here. The last tests fix the exact parameters, form fields and
// bodies of the upload requests.
constexpr size_t kBlock = 524288;

// The key has 32 bytes and the IV 16, exactly what AES-256-CBC takes. Tests that need an unusable
// key start from this one and change a length.
TransferKey TestKey() {
    TransferKey k;
    k.key = "0123456789abcdefghijklmnopqrstuv";
    k.iv = "IV-of-16-bytes!!";
    return k;
}

// Encrypts or decrypts in one call with the padding EVP applies by default. A failure returns an
// empty string, which an empty plain text does too, so callers that must tell them apart pass ok.
std::string Cipher(bool encrypt, const TransferKey& k, const std::string& in, bool* ok = nullptr) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // Room for the padding, which adds 1 to 16 bytes when encrypting.
    std::string out(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    // The chain stops at the first failing step. When decrypting, the final call is the one that
    // checks the padding, so a wrong key or damaged tail usually shows there.
    bool good = EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, (const unsigned char*)k.key.data(),
                                  (const unsigned char*)k.iv.data(), encrypt ? 1 : 0) == 1 &&
                EVP_CipherUpdate(ctx.get(), (unsigned char*)out.data(), &n1, (const unsigned char*)in.data(),
                                 (int)in.size()) == 1 &&
                EVP_CipherFinal_ex(ctx.get(), (unsigned char*)out.data() + n1, &n2) == 1;
    if (ok) *ok = good;
    out.resize(good ? n1 + n2 : 0);
    return out;
}

// Makes a complete zlib stream, with header and checksum. Level 0 gives stored blocks, which the
// stored-stream test relies on.
std::string Zip(const std::string& in, int level = 6) {
    uLongf len = compressBound(in.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress2((Bytef*)out.data(), &len, (const Bytef*)in.data(), in.size(), level), Z_OK);
    out.resize(len);
    return out;
}

// size is the room for the result. A stream that inflates to more fails the expectation, a shorter
// one is cut to its real length.
std::string Unzip(const std::string& in, size_t size) {
    std::string out(size, '\0');
    uLongf len = size;
    EXPECT_EQ(uncompress((Bytef*)out.data(), &len, (const Bytef*)in.data(), in.size()), Z_OK);
    out.resize(len);
    return out;
}

// Compressible text of the given length.
std::string Text(size_t length) {
    // The running length in each line makes the lines differ while the text still packs well. The
    // text is the same for each call, so a shorter Text() is the start of a longer one.
    std::string s;
    while (s.size() < length) s += "line " + std::to_string(s.size() % 997) + " of a document\n";
    s.resize(length);
    return s;
}

// Random bytes that deflate cannot shrink, the same for a given length and seed. Different seeds
// give different blocks of equal size.
std::string Noise(size_t length, uint32_t seed = 1) {
    std::mt19937 gen(seed);
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Hash and size describe the plain bytes, not the body on the wire. The error tables pair such a
// correct spec with a wrong body. The default dt belongs to a store whose hashes are checked.
DownloadBlockSpec SpecOf(const std::string& plain, bool encrypted, bool compressed,
                         const WString& dt = u"101.x") {
    DownloadBlockSpec spec;
    spec.hash = BlockHashHex(plain.data(), plain.size());
    spec.size = static_cast<uint32_t>(plain.size());
    spec.dt = dt;
    spec.encrypted = encrypted;
    spec.compressed = compressed;
    return spec;
}

// ---- Upload bodies, decoded independently ----

TEST(UploadBody, CompressedThenEncryptedDecodesWithOpenSslAndZlib) {
    const TransferKey key = TestKey();
    for (size_t length : {size_t{512}, size_t{4096}, kBlock}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string plain = Text(length);
        // The spare 1024 bytes keep the buffer above the zlib bound for a full block, which in
        // standard zlib is 524288 + 128 + 32 + 13 = 524461. A buffer below the bound makes
        // compression give up.
        std::string packed(kBlock + 1024, '\0');
        size_t packedLength = 0;
        bool givenUp = false;
        WString rate;
        ASSERT_TRUE(TryCompressBody(plain.data(), plain.size(), u"\\doc\\a.txt", ZipSettings{}, givenUp,
                                    (uint8_t*)packed.data(), packed.size(), packedLength, rate));
        packed.resize(packedLength);
        EXPECT_FALSE(givenUp);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(rate.rfind(u"rate:", 0), 0u);

        CSignRequest params;
        std::string wire;
        const int n = EncryptBody(params, key, packed, wire);
        // Padding fills up to the next multiple of 16 and adds a full 16 when the length is
        // already one: 100 bytes become 112, and 96 become 112 as well.
        ASSERT_EQ(n, static_cast<int>(16 * (packed.size() / 16 + 1)));
        ASSERT_EQ(wire.size(), static_cast<size_t>(n));
        // EncryptBody also marks the request as encrypted, so the parameter and the body agree.
        EXPECT_EQ(params.GetParam(u"encrypt"), u"2");

        bool ok = false;
        const std::string decrypted = Cipher(false, key, wire, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(decrypted, packed);
        EXPECT_EQ(Unzip(decrypted, plain.size()), plain);

        // And the download side reads the same shape back.
        std::string out;
        EXPECT_EQ(DecodeDownloadBlock(SpecOf(plain, true, true), key, wire, out), BlockDecodeError::None);
        EXPECT_EQ(out, plain);
    }
}

TEST(UploadBody, PaddingAlwaysAddsABlock) {
    const TransferKey key = TestKey();
    // The lengths lie on both sides of a cipher block: 1 and 15 give 16 bytes, 16 and 17 give 32,
    // and 32 gives 48.
    for (size_t length : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{32}}) {
        CSignRequest params;
        std::string out;
        const std::string body(length, 'b');
        EXPECT_EQ(EncryptBody(params, key, body, out), static_cast<int>(16 * (length / 16 + 1))) << length;
        EXPECT_EQ(Cipher(false, key, out), body);
    }
}

TEST(UploadBody, NothingIsEncryptedWithoutAUsableKeyOrBody) {
    // 31 key bytes instead of 32. With the 17-byte IV and the empty key below, this shows that
    // lengths must match exactly; nothing is cut or filled up.
    TransferKey shortKey = TestKey();
    shortKey.key.pop_back();
    TransferKey longIv = TestKey();
    longIv.iv += "x";
    for (const TransferKey& key : {TransferKey{}, shortKey, longIv}) {
        CSignRequest params;
        std::string out;
        // An unusable key is an error and gives a negative result, while an empty body below gives
        // 0. In both cases the encrypt parameter stays unset, so the request does not announce an
        // encryption that did not happen.
        EXPECT_LT(EncryptBody(params, key, "sixteen bytes!!!", out), 0);
        EXPECT_TRUE(params.GetParam(u"encrypt").empty());
    }
    CSignRequest params;
    std::string out;
    EXPECT_EQ(EncryptBody(params, TestKey(), "", out), 0);
    EXPECT_TRUE(params.GetParam(u"encrypt").empty());
}

// ---- Compression choices ----

TEST(UploadCompression, Choices) {
    // Shared by all the cases. out.size() in the table means enough room; the case with capacity
    // 100 only claims a smaller buffer.
    std::string out(kBlock + 1024, '\0');
    // givenUp goes in and comes out, so the table has a value for before and one for after. It
    // becomes true when more attempts on this file are pointless.
    struct Case {
        const char* what;
        std::string data;
        WString name;
        int level;
        bool givenUpBefore;
        size_t capacity;
        bool compressed;
        bool givenUpAfter;
    } cases[] = {
        {"below the minimum size: no attempt", Text(511), u"a.txt", 6, false, out.size(), false, false},
        {"at the minimum size: tried", Text(512), u"a.txt", 6, false, out.size(), true, false},
        {"blacklisted extension in capitals", Text(4096), u"\\v\\movie.MP4", 6, false, out.size(), false,
         true},
        {"does not shrink enough", Noise(4096), u"a.bin", 6, false, out.size(), false, true},
        {"given up before", Text(4096), u"a.txt", 6, true, out.size(), false, true},
        {"level 0 is off", Text(4096), u"a.txt", 0, false, out.size(), false, false},
        {"level above 9 is 9", Text(4096), u"a.txt", 12, false, out.size(), true, false},
        {"above one block", Text(kBlock + 1), u"a.txt", 6, false, out.size(), false, false},
        {"buffer below the zlib bound", Text(4096), u"a.txt", 6, false, 100, false, true},
        {"no extension", Text(4096), u"Makefile", 6, false, out.size(), true, false},
    };
    // Not every refusal sets givenUp. Too small, too large and level 0 leave it alone; a
    // blacklisted extension, data that does not shrink and a short buffer set it. Once set, it
    // stops even text that would pack well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipSettings settings;
        settings.level = c.level;
        // Entries carry their dot, are in lower case and stand between bars. The case with
        // movie.MP4 must still match .mp4, so letter case in the file name does not count.
        settings.blacklist = u"|.mp4|.zip|";
        bool givenUp = c.givenUpBefore;
        size_t length = 0;
        WString rate;
        const bool compressed = TryCompressBody(c.data.data(), c.data.size(), c.name, settings, givenUp,
                                                (uint8_t*)out.data(), c.capacity, length, rate);
        EXPECT_EQ(compressed, c.compressed);
        EXPECT_EQ(givenUp, c.givenUpAfter);
        if (compressed) {
            // Only the first length bytes belong to this case; the rest of the buffer may be left
            // from earlier ones.
            EXPECT_EQ(Unzip(out.substr(0, length), c.data.size()), c.data);
        }
    }
    // Levels outside 0 to 9 go to the nearer end, so a negative one switches compression off.
    EXPECT_EQ(ClampZipLevel(-3), 0);
    EXPECT_EQ(ClampZipLevel(10), 9);
}

// ---- Downloaded blocks ----

TEST(DownloadBlock, ServiceShapedBodiesDecode) {
    const TransferKey key = TestKey();
    const std::string plain = Text(kBlock);
    // 100 random bytes get longer when zipped, so the decoder must accept a compressed body larger
    // than its block.
    const std::string small = Noise(100);
    struct Case {
        const char* what;
        std::string plain;
        std::string body;
        bool encrypted, compressed;
    } cases[] = {
        {"plain", plain, plain, false, false},
        {"compressed", plain, Zip(plain), false, true},
        {"encrypted", plain, Cipher(true, key, plain), true, false},
        {"compressed then encrypted", plain, Cipher(true, key, Zip(plain)), true, true},
        {"incompressible compressed and encrypted", small, Cipher(true, key, Zip(small)), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(DecodeDownloadBlock(SpecOf(c.plain, c.encrypted, c.compressed), key, c.body, out),
                  BlockDecodeError::None);
        EXPECT_EQ(out, c.plain);
    }
}

TEST(DownloadBlock, BadBodiesAreRefused) {
    const TransferKey key = TestKey();
    const std::string plain = Text(8192);
    // The case "not encrypted after all" cuts this stream to a multiple of 16, so its length alone
    // does not give it away and the refusal has to come from the decryption itself.
    const std::string zipped = Zip(plain);
    const std::string sealed = Cipher(true, key, zipped);
    std::string flippedTail = sealed;
    // Changing the last cipher block garbles the whole last block of plain text, and with it the
    // padding.
    flippedTail.back() ^= 0x5a;
    std::string flippedData = plain;
    // One flipped bit leaves the length right, so only the hash can tell.
    flippedData[100] ^= 1;
    TransferKey shortKey = key;
    shortKey.key.resize(31);
    // A small body that inflates to 524288 bytes against the 8192 in the spec.
    const std::string bomb = Zip(std::string(kBlock, '\0'));

    struct Case {
        const char* what;
        DownloadBlockSpec spec;
        TransferKey key;
        std::string body;
        BlockDecodeError expected;
    } cases[] = {
        {"cipher text with a broken tail", SpecOf(plain, true, true), key, flippedTail,
         BlockDecodeError::Decrypt},
        {"cipher text cut short", SpecOf(plain, true, true), key, sealed.substr(0, sealed.size() - 5),
         BlockDecodeError::Decrypt},
        {"encrypted without a key", SpecOf(plain, true, true), TransferKey{}, sealed,
         BlockDecodeError::NoKey},
        {"encrypted with a 31-byte key", SpecOf(plain, true, true), shortKey, sealed,
         BlockDecodeError::NoKey},
        {"not encrypted after all", SpecOf(plain, true, true), key, zipped.substr(0, zipped.size() / 16 * 16),
         BlockDecodeError::Decrypt},
        {"zlib stream cut short", SpecOf(plain, false, true), key, zipped.substr(0, zipped.size() / 2),
         BlockDecodeError::Inflate},
        {"no zlib stream at all", SpecOf(plain, false, true), key, plain.substr(0, 1000),
         BlockDecodeError::Inflate},
        {"inflates far beyond the block", SpecOf(plain, false, true), key, bomb, BlockDecodeError::Inflate},
        {"inflates a little beyond the block", SpecOf(plain, false, true), key, Zip(plain + "0123456789"),
         BlockDecodeError::Size},
        {"plain body one byte short", SpecOf(plain, false, false), key, plain.substr(1),
         BlockDecodeError::Size},
        {"plain body one byte long", SpecOf(plain, false, false), key, plain + "x",
         BlockDecodeError::Oversized},
        {"huge encrypted body", SpecOf(plain, true, true), key, std::string(4 << 20, 'z'),
         BlockDecodeError::Oversized},
        {"empty encrypted body", SpecOf(plain, true, false), key, "", BlockDecodeError::Size},
        {"bytes that are not the block", SpecOf(plain, false, false), key, flippedData,
         BlockDecodeError::Hash},
        {"store tag of exactly four characters is checked", SpecOf(plain, false, false, u"109."), key,
         flippedData, BlockDecodeError::Hash},
        {"block of size 0", DownloadBlockSpec{}, key, "", BlockDecodeError::BadBlock},
    };
    // Similar damage gives different errors. Ten bytes too many after inflating is Size, but far
    // too many is Inflate. A plain body one byte short is Size, one byte long is Oversized. An
    // empty encrypted body counts as Size, not Decrypt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand, to show that a refused body also clears what the caller's buffer
        // held.
        std::string out = "left over";
        EXPECT_EQ(DecodeDownloadBlock(c.spec, c.key, c.body, out), c.expected);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(std::u16string(BlockDecodeErrorText(c.expected)), u"");
    }

    DownloadBlockSpec tooBig = SpecOf(plain, false, false);
    // The body has the very length the spec asks for, 524289, so the refusal is about the spec: a
    // block may not exceed 512 KiB.
    tooBig.size = kBlock + 1;
    std::string out;
    EXPECT_EQ(DecodeDownloadBlock(tooBig, key, std::string(kBlock + 1, 'a'), out),
              BlockDecodeError::BadBlock);
}

// Stored streams (what a service sends for a block that does not shrink) are copied out
// without inflate; whatever inflate would refuse is still refused, except a wrong checksum on
// bytes the block's SHA-1 proves right.
TEST(DownloadBlock, StoredStreamsDecodeLikeInflate) {
    const TransferKey key = TestKey();
    const std::string noise = Noise(kBlock, 7);
    // A stored piece has a 16-bit length field, so 65535 bytes is the most it can hold.
    const std::string odd = Noise(65535 * 2 + 17, 8);  // two whole stored pieces and a short one
    const std::string stored = Zip(noise, 0);
    // Bytes 0 and 1 are the zlib header. In byte 2 the lowest bit marks the last block and the
    // next two bits give its type, where 0 means stored. If this did not hold, the cases below
    // would test ordinary inflate instead.
    ASSERT_EQ((stored[2] >> 1) & 3, 0) << "level 0 makes stored blocks";
    std::string badSum = stored;
    // A zlib stream ends with a 4-byte Adler-32 checksum, so this harms the checksum and leaves
    // the data whole.
    badSum.back() ^= 1;
    std::string badLength = stored;
    // After the block header in byte 2, LEN lies in bytes 3 and 4 and NLEN, its complement, in
    // bytes 5 and 6.
    badLength[5] ^= 1;  // the first piece's NLEN no longer matches LEN
    struct Case {
        const char* what;
        DownloadBlockSpec spec;
        std::string body;
        BlockDecodeError expected;
    } cases[] = {
        {"a whole block", SpecOf(noise, false, true), stored, BlockDecodeError::None},
        {"a short last piece", SpecOf(odd, false, true), Zip(odd, 0), BlockDecodeError::None},
        {"an empty stream for a block", SpecOf(noise, false, true), Zip(std::string(), 0),
         BlockDecodeError::Size},
        {"wrong checksum, bytes proven by the hash", SpecOf(noise, false, true), badSum,
         BlockDecodeError::None},
        {"wrong checksum in a store without hash checks", SpecOf(noise, false, true, u"109.a"), badSum,
         BlockDecodeError::Inflate},
        {"a length and its complement that differ", SpecOf(noise, false, true), badLength,
         BlockDecodeError::Inflate},
        {"cut inside the checksum", SpecOf(noise, false, true), stored.substr(0, stored.size() - 1),
         BlockDecodeError::Inflate},
        {"cut inside the data", SpecOf(noise, false, true), stored.substr(0, stored.size() / 2),
         BlockDecodeError::Inflate},
        {"a little more than the block", SpecOf(noise, false, true), Zip(noise + "0123456789", 0),
         BlockDecodeError::Size},
        {"other bytes of the same size", SpecOf(noise, false, true), Zip(Noise(kBlock, 9), 0),
         BlockDecodeError::Hash},
        {"stored and encrypted", SpecOf(noise, true, true), Cipher(true, key, stored),
         BlockDecodeError::None},
    };
    // The same wrong checksum passes for a store with hash checks and fails for 109.a, where no
    // SHA-1 vouches for the bytes. A checksum that is cut off is refused even though all the data
    // is there, so being complete and being correct are separate demands.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(DecodeDownloadBlock(c.spec, key, c.body, out), c.expected);
        // A case keeps no plain text, so the size picks it: 131087 bytes means odd, anything else
        // noise. Comparing inside EXPECT_TRUE keeps a failure from printing half a megabyte of
        // bytes.
        if (c.expected == BlockDecodeError::None)
            EXPECT_TRUE(out == (c.spec.size == odd.size() ? odd : noise));
    }
}

TEST(DownloadBlock, ExemptStoresSkipOnlyTheHashCheck) {
    const TransferKey key = TestKey();
    std::string other = Text(4096);
    // Same length as the block in the spec but one bit different, so nothing except the hash check
    // could refuse it.
    other[7] ^= 1;
    for (const WString& dt : {WString(u"109.a"), WString(u"102.store"), WString(u"103.1")}) {
        DownloadBlockSpec spec = SpecOf(Text(4096), false, true, dt);
        std::string out;
        EXPECT_EQ(DecodeDownloadBlock(spec, key, Zip(other), out), BlockDecodeError::None);
        EXPECT_EQ(out, other);
        // A wrong size still fails the block.
        EXPECT_EQ(DecodeDownloadBlock(spec, key, Zip(other.substr(1)), out), BlockDecodeError::Size);
    }
    // Exemption needs the number, the dot and at least one character after it: 109.a is exempt,
    // while 109 here and "109." in the table of bad bodies are not.
    EXPECT_FALSE(IsHashCheckExempt(u"101.a"));
    EXPECT_FALSE(IsHashCheckExempt(u"109"));
}

TEST(DownloadBlock, CompressionIsAskedOnlyAboveOneKilobyte) {
    // The limit itself is not enough: 1024 bytes go uncompressed, 1025 is the first size asked for
    // compressed.
    EXPECT_FALSE(BlockRequestedCompressed(true, 1024));
    EXPECT_TRUE(BlockRequestedCompressed(true, 1025));
    EXPECT_FALSE(BlockRequestedCompressed(false, 1025));
}

// ---- The three upload requests ----

CloudNode Item() {
    // The path has a doubled backslash and non-ASCII letters to exercise the conversion of names.
    // The size is 2 * 524288 + 100 = 1048676, which matches ThreeBlocks().
    CloudNode item;
    item.path = u"\\docs\\\\报告\\plan.txt";
    item.size = 1048676;
    item.ctime = 1700000000;
    item.mtime = 1700000100;
    item.attribute = 32;
    item.fileHash = u"0123456789abcdef0123456789abcdef01234567";
    return item;
}

std::vector<BlockEntry> ThreeBlocks() {
    std::vector<BlockEntry> blocks(3);
    const WString hashes[3] = {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                               u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                               u"cccccccccccccccccccccccccccccccccccccccc"};
    for (uint32_t i = 0; i < 3; ++i) {
        blocks[i].index = i + 1;
        blocks[i].hash = hashes[i];
        // Widened before the multiplication, since offsets are 64-bit and may pass 4 GiB.
        blocks[i].offset = uint64_t{i} * kBlock;
        blocks[i].size = i < 2 ? kBlock : 100;
    }
    return blocks;
}

// Keeps the order in which the parameters are stored, so comparing with a list checks their order
// as well as their values.
std::vector<std::pair<std::string, std::string>> PairsOf(const CSignRequest& params) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : params.Pairs()) out.emplace_back(WideToUtf8(k), WideToUtf8(v));
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Offsets are written as strings, but index and size as numbers, and the body ends with a newline.
// Any change in spacing or key order fails this test.
TEST(UploadRequests, CompareBodyIsByteExact) {
    EXPECT_EQ(BuildUploadRequestBody(ThreeBlocks()),
              "{\"request\":{\"block_info\":["
              "{\"bhash\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"bidx\":1,\"boffset\":\"0\","
              "\"bsize\":524288},"
              "{\"bhash\":\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\"bidx\":2,\"boffset\":\"524288\","
              "\"bsize\":524288},"
              "{\"bhash\":\"cccccccccccccccccccccccccccccccccccccccc\",\"bidx\":3,\"boffset\":\"1048576\","
              "\"bsize\":100}"
              "]}}\n");

    std::vector<BlockEntry> far(1);
    far[0].index = 9538;
    far[0].hash = u"dddddddddddddddddddddddddddddddddddddddd";
    // Above 2^32, where a 32-bit offset would come out as 705032704. It is not a multiple of the
    // block size either; the builder writes what it is given.
    far[0].offset = 5000000000ULL;
    far[0].size = kBlock;
    EXPECT_NE(BuildUploadRequestBody(far).find("\"boffset\":\"5000000000\""), std::string::npos);
}

TEST(UploadRequests, CompareParametersAndName) {
    const UploadRequestParts parts = MakeCompareRequest(Item(), ThreeBlocks(), u"tok-1");
    EXPECT_EQ(PairsOf(parts.params), (Pairs{{"fsize", "1048676"},
                                            {"fhash", "0123456789abcdef0123456789abcdef01234567"},
                                            {"fctime", "1700000000"},
                                            {"fmtime", "1700000100"},
                                            {"fattr", "32"},
                                            {"tk", "tok-1"}}));
    ASSERT_EQ(parts.form.size(), 1u);
    // Backslashes become slashes, the doubled one shrinks to a single slash, and the name is
    // UTF-8. It travels as a form field, not among the parameters.
    EXPECT_EQ(parts.form.at("fname"), "/docs/报告/plan.txt");
    EXPECT_EQ(parts.body, BuildUploadRequestBody(ThreeBlocks()));
}

TEST(UploadRequests, BlockParameters) {
    UploadBlockParams block;
    block.tid = u"tid-7";
    block.hash = u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    block.index = 2;
    block.offset = 5000000000ULL;
    // bsize stays the size of the unpacked block even though the body is compressed; compress_size
    // carries the 6 bytes really sent.
    block.size = kBlock;
    block.body = "zipped";
    block.zip = true;
    UploadRequestParts parts = MakeBlockRequest(block, "Qv", "Tv");
    EXPECT_EQ(PairsOf(parts.params), (Pairs{{"tid", "tid-7"},
                                            {"bhash", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
                                            {"bidx", "2"},
                                            {"boffset", "5000000000"},
                                            {"bsize", "524288"},
                                            {"q", "Qv"},
                                            {"t", "Tv"},
                                            {"compress", "1"},
                                            {"compress_size", "6"}}));
    EXPECT_TRUE(parts.form.empty());
    EXPECT_EQ(parts.body, "zipped");

    block.zip = false;
    // Without zip both compress parameters disappear, leaving 7 of the 9.
    EXPECT_EQ(MakeBlockRequest(block, "Qv", "Tv").params.Count(), 7u);
}

TEST(UploadRequests, WholeFileParameters) {
    UploadRequestParts parts = MakeFileRequest(Item(), u"tok-2", "abc", true);
    Pairs pairs = PairsOf(parts.params);
    // Six parameters as in the compare request plus the two for compression. The ASSERT also
    // protects the indexing of pairs below.
    ASSERT_EQ(pairs.size(), 8u);
    EXPECT_EQ(pairs[5], (std::pair<std::string, std::string>{"tk", "tok-2"}));
    EXPECT_EQ(pairs[6], (std::pair<std::string, std::string>{"compress", "1"}));
    EXPECT_EQ(pairs[7], (std::pair<std::string, std::string>{"compress_size", "3"}));
    EXPECT_EQ(parts.form.at("fname"), "/docs/报告/plan.txt");

    CloudNode empty = Item();
    // An empty file is still a valid upload: the six basic parameters, no compression and an empty
    // body.
    empty.size = 0;
    parts = MakeFileRequest(empty, u"tok-3", "", false);
    EXPECT_EQ(parts.params.Count(), 6u);
    EXPECT_TRUE(parts.body.empty());
}

}  // namespace
