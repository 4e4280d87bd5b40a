// Digests and block cipher: published vectors, agreement with OpenSSL on random data, the
// cipher's result codes and padding rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto/aes_cipher.h"
#include "foundation/crypto/fast_check.h"
#include "foundation/crypto/hash.h"
#include "tests/support/scratch.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

// Checks the digests, the fast check and the AES cipher against fixed values and against OpenSSL
// on the same bytes. The random input comes from fixed seeds, so a failure can be repeated.
// OpenSslDigest() and OpenSslAes() give the reference results, while OwnDigest() feeds CHash piece
// by piece to cover the buffering between calls. Tests that go through both the normal and the
// portable path use switches that outlast the objects under test, so they must turn them off again
// at the end.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

std::string Hex(const uint8_t* p, size_t n) {
    return WideToUtf8(HexLower(p, n));
}

// EVP_MAX_MD_SIZE has room for any digest OpenSSL offers; len tells how much was filled, 16 bytes
// for MD5 and 20 for SHA-1.
std::string OpenSslDigest(const EVP_MD* md, const std::vector<uint8_t>& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &len, md, nullptr));
    return Hex(out, len);
}

// Our digest of data fed in pieces of the given size.
std::string OwnDigest(int kind, const std::vector<uint8_t>& data, size_t piece) {
    // Empty data never enters the loop, so Final() is also tested without any Update(). A piece of
    // 0 would loop forever.
    CHash h(kind);
    for (size_t off = 0; off < data.size(); off += piece)
        h.Update(data.data() + off, std::min(piece, data.size() - off));
    return WideToUtf8(h.Final());
}

TEST(Digest, KnownVectors) {
    const struct {
        const char* text;
        const char* md5;
    } md5[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each vector goes through both the string function and the one that takes a pointer and a
    // length.
    for (const auto& v : md5) {
        EXPECT_EQ(v.md5, WideToUtf8(Md5HexOfAnsi(v.text))) << v.text;
        EXPECT_EQ(v.md5, WideToUtf8(HashHex(v.text, strlen(v.text), HASH_MD5))) << v.text;
    }
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", WideToUtf8(HashHex("abc", 3, HASH_SHA1)));
    // This text is 56 bytes long: the padding byte and the 8-byte length no longer fit in its
    // block, so a second block is hashed.
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1", WideToUtf8(HashHex(two, strlen(two), HASH_SHA1)));
    const std::vector<uint8_t> million(1000000, 'a');
    // 4099 is 3 more than a multiple of 64, so the pieces keep starting at different places within
    // a block.
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", OwnDigest(HASH_SHA1, million, 4099));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709",
              WideToUtf8(HashHex("", 0, 7)));  // any kind but 0 is SHA-1
}

TEST(Digest, MatchesOpenSslOnRandomBlocksBothPaths) {
    for (bool portable : {false, true}) {
        Sha1UsePortableForTesting(portable);
        // Sizes on both sides of the block limits: 55 bytes plus one padding byte and the 8-byte
        // length make exactly 64, while 56 need another block. 119 and 120 repeat this one block
        // further on.
        for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 4097, 524288, 524288 + 77}) {
            const auto data = RandomBytes(n, static_cast<uint32_t>(n) + 1);
            const std::string md5 = OpenSslDigest(EVP_md5(), data), sha1 = OpenSslDigest(EVP_sha1(), data);
            // The first piece size is larger than any input and so feeds it in one call. 7 leaves
            // partial blocks, 64 gives whole ones, and 1000 mixes both in one call.
            for (size_t piece : {size_t{1} << 30, size_t{7}, size_t{64}, size_t{1000}}) {
                // At 7 bytes a piece, the largest inputs would take about 75,000 Update calls per
                // digest.
                if (piece < 64 && n > 5000) continue;
                EXPECT_EQ(md5, OwnDigest(HASH_MD5, data, piece)) << n << "/" << piece;
                EXPECT_EQ(sha1, OwnDigest(HASH_SHA1, data, piece))
                    << n << "/" << piece << " portable=" << portable;
            }
        }
    }
    Sha1UsePortableForTesting(false);
}

TEST(Digest, FinishStepKeepsContextForASecondStep) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, "Mid2Failed", 10);
    Md5FinishStep(&ctx);
    uint8_t first[16], second[16];
    Md5StateBytes(&ctx, first);
    EXPECT_EQ(WideToUtf8(Md5HexOfAnsi("Mid2Failed")), Hex(first, 16));
    // The first step's padding counts in the length: 10 + 46 bytes, then a whole block.
    EXPECT_EQ(56u, ctx.length);
    // The 8 length bytes that complete the block aren't counted in ctx.length, otherwise it would
    // be 64 by now and not 56.
    Md5FinishStep(&ctx);
    EXPECT_EQ(120u, ctx.length);  // 56 buffered: a whole 64 bytes of padding
    Md5StateBytes(&ctx, second);
    // The second step goes on from the first one's state and hashes more padding, so it can't give
    // the plain digest of the text again.
    EXPECT_NE(Hex(first, 16), Hex(second, 16));
}

TEST(Digest, CHashGivesItsMd5StateForFinishingSteps) {
    CHash md5(HASH_MD5), sha1(HASH_SHA1);
    // Only an MD5 object has such a state, so callers must expect null from a SHA-1 one.
    EXPECT_EQ(nullptr, sha1.Md5State());
    ASSERT_NE(nullptr, md5.Md5State());
    md5.Update("abc", 3);
    // Works on the object's live state: the second Md5State() call below sees the finished digest,
    // which it wouldn't if the first had returned a copy.
    Md5FinishStep(md5.Md5State());
    uint8_t state[16];
    Md5StateBytes(md5.Md5State(), state);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(state, 16));
}

TEST(Digest, FileMd5WholeFilesOnly) {
    ScratchFolder dir;
    const auto big = RandomBytes(1048576 * 2 + 123, 5);  // more than one 1 MiB piece
    dir.WriteFile("big.bin", std::string(big.begin(), big.end()));
    dir.WriteFile("empty.bin", "");
    WString hex;
    ASSERT_TRUE(FileMd5Hex(dir.Wide("big.bin"), hex));
    EXPECT_EQ(OpenSslDigest(EVP_md5(), big), WideToUtf8(hex));
    Md5Bytes d;
    ASSERT_TRUE(FileMd5(dir.Wide("empty.bin"), d));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Hex(d.data(), 16));
    // A failed call must leave the caller's text alone, which a preset value makes visible.
    hex = u"untouched";
    EXPECT_FALSE(FileMd5Hex(dir.Wide("missing.bin"), hex));
    EXPECT_EQ(u"untouched", hex);
    EXPECT_FALSE(FileMd5(dir.Wide(), d));  // a folder
    // A file that someone holds open for writing is not digested.
    HANDLE w = CreateFileW(dir.Wide("big.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, w);
    // The writer shares both reading and writing, so the refusal comes from how FileMd5 opens the
    // file. Once the writer is closed the same call works again.
    EXPECT_FALSE(FileMd5(dir.Wide("big.bin"), d));
    CloseHandle(w);
    EXPECT_TRUE(FileMd5(dir.Wide("big.bin"), d));
}

TEST(Digest, HexTexts) {
    // 0x0A shows that the leading zero is kept and the letters are lower case; the separator goes
    // between bytes only, not after the last.
    const uint8_t two[] = {0x0A, 0xFF};
    EXPECT_EQ(u"0a:ff", BytesToHex(two, 2, u":"));
    EXPECT_EQ(u"0aff", HexLower(two, 2));
    EXPECT_EQ(u"", BytesToHex(two, 0, u":"));
    CHash md5(HASH_MD5), sha1(HASH_SHA1);
    EXPECT_EQ(32u, md5.Final().size());
    EXPECT_EQ(40u, sha1.Final().size());
    EXPECT_EQ(sha1.Final(), sha1.Result());
}

TEST(Digest, StringMd5HexDigestsCodePage936Bytes) {
    // D6 D0 is this character in code page 936. Digesting its UTF-8 bytes, E4 B8 AD, or its UTF-16
    // form would give another result.
    EXPECT_EQ(Md5HexOfAnsi("\xD6\xD0"), StringMd5Hex(u"中"));
    // A Hangul syllable is not in the page: its replacement character is digested.
    EXPECT_EQ(Md5HexOfAnsi("a?"), StringMd5Hex(u"a\uD55C"));
}

// OpenSSL's AES with PKCS#7 padding, the same key and IV.
std::vector<uint8_t> OpenSslAes(bool encrypt, bool cbc, int keyBytes, const uint8_t* key, const uint8_t* iv,
                                const std::vector<uint8_t>& in, bool padding = true) {
    const EVP_CIPHER* c = nullptr;
    if (keyBytes == 16) c = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    if (keyBytes == 24) c = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    if (keyBytes == 32) c = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB doesn't chain blocks, so it gets no IV.
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, c, nullptr, key, cbc ? iv : nullptr, encrypt ? 1 : 0));
    // With padding off, the input must be a multiple of 16 bytes, or Final fails.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // Padding adds at most 16 bytes, so this leaves room to spare.
    std::vector<uint8_t> out(in.size() + 32);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n1, &n2));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n1 + n2);
    return out;
}

// The check must see any one changed bit wherever it lies (the lanes, the words after them,
// the last bytes), tell zero runs of different lengths apart, and not depend on where the
// bytes lie in memory.
TEST(FastCheck, EveryFlippedBitAndLengthChangesIt) {
    for (const size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{31}, size_t{32}, size_t{33}, size_t{63},
                              size_t{100}, size_t{4096 + 5}}) {
        std::vector<uint8_t> data = RandomBytes(size, static_cast<uint32_t>(size));
        const uint64_t base = FastCheck64(data.data(), data.size());
        for (size_t at = 0; at < size; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                data[at] ^= static_cast<uint8_t>(1u << bit);
                EXPECT_NE(FastCheck64(data.data(), data.size()), base)
                    << size << " byte " << at << " bit " << bit;
                // The same XOR undoes the flip, so each check differs from the base by one bit and
                // the data is whole again for the steps below.
                data[at] ^= static_cast<uint8_t>(1u << bit);
            }
        }
        // Two words of one lane swapped, and two neighbouring bytes swapped.
        if (size >= 64) {
            std::vector<uint8_t> swapped = data;
            // Words of one lane lie 32 bytes apart, so bytes 0 to 7 trade places with bytes 32 to
            // 39. A check that merely summed the words of a lane would miss this.
            std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 32);
            EXPECT_NE(FastCheck64(swapped.data(), swapped.size()), base) << size;
        }
        // Swapping two equal bytes would change nothing, and the check would rightly stay the
        // same.
        if (size >= 2 && data[0] != data[1]) {
            std::vector<uint8_t> swapped = data;
            std::swap(swapped[0], swapped[1]);
            EXPECT_NE(FastCheck64(swapped.data(), swapped.size()), base) << size;
        }
        // Off any alignment the bytes give the same check.
        std::vector<uint8_t> shifted(size + 3);
        std::copy(data.begin(), data.end(), shifted.begin() + 3);
        EXPECT_EQ(FastCheck64(shifted.data() + 3, size), base) << size;
    }
    const std::vector<uint8_t> zeros(300, 0);
    std::set<uint64_t> seen;
    // The set drops duplicates: 301 lengths, from 0 to 300, must leave 301 different values.
    for (size_t n = 0; n <= zeros.size(); ++n) seen.insert(FastCheck64(zeros.data(), n));
    EXPECT_EQ(seen.size(), zeros.size() + 1);
}

TEST(Aes, MatchesOpenSslBothWaysAllKeySizesBothPaths) {
    const auto key = RandomBytes(32, 11), iv = RandomBytes(16, 12);
    for (bool portable : {false, true}) {
        // Set before MakeKey, so that the objects are keyed and used under the same setting.
        AesUsePortableForTesting(portable);
        for (int code = 0; code <= 2; ++code) {
            // Key size codes 0, 1 and 2 stand for 16, 24 and 32 bytes.
            const int keyBytes = 16 + 8 * code;
            for (int mode : {AES_MODE_ECB, AES_MODE_CBC}) {
                // The same pair serves all sizes below, so a chain value left over from one call
                // would spoil the next comparison.
                AesCipher enc, dec;
                ASSERT_EQ(0, enc.MakeKey(mode, AES_ENCRYPT, key.data(), code, iv.data()));
                ASSERT_EQ(0, dec.MakeKey(mode, AES_DECRYPT, key.data(), code, iv.data()));
                for (size_t n : {1, 15, 16, 17, 31, 32, 64, 65, 100, 524288, 524288 + 5}) {
                    if (portable && n > 1000) continue;
                    const auto plain = RandomBytes(n, static_cast<uint32_t>(n * 3 + code));
                    const auto expect =
                        OpenSslAes(true, mode == AES_MODE_CBC, keyBytes, key.data(), iv.data(), plain);
                    std::vector<uint8_t> out(n + 64);
                    const int len = enc.EncryptPadded(plain.data(), static_cast<int>(n), out.data());
                    // Padding always adds 1 to 16 bytes: 15 bytes become 16, but 16 become 32.
                    ASSERT_EQ(static_cast<int>(16 * (n / 16 + 1)), len);
                    out.resize(len);
                    ASSERT_EQ(expect, out) << "mode " << mode << " key " << keyBytes << " n " << n;
                    std::vector<uint8_t> back(out.size());
                    // The buffer has the padded length and is cut to n only afterwards, so the
                    // padding needn't fit into n bytes.
                    ASSERT_EQ(static_cast<int>(n), dec.DecryptPadded(out.data(), len, back.data()));
                    back.resize(n);
                    ASSERT_EQ(plain, back);
                    // In place gives the same plain text.
                    ASSERT_EQ(static_cast<int>(n), dec.DecryptPadded(out.data(), len, out.data()));
                    // The cipher text has been overwritten by now, which is why decrypting in
                    // place comes last.
                    out.resize(n);
                    ASSERT_EQ(plain, out);
                }
            }
        }
    }
    AesUsePortableForTesting(false);
}

TEST(Aes, ResultCodes) {
    const uint8_t key[32] = {1, 2, 3};
    uint8_t in[64] = {}, out[128] = {};
    AesCipher c;
    EXPECT_EQ(-5, c.EncryptPadded(in, 16, out));  // never keyed
    EXPECT_EQ(-5, c.DecryptPadded(in, 16, out));
    // The arguments are mode, direction, key size code, key and IV. Each call spoils one of them:
    // a bad mode gives -1, a bad direction -2, a bad size code -3 and a null key -4.
    EXPECT_EQ(-1, c.MakeKey(3, 0, key, 2, nullptr));
    EXPECT_EQ(-1, c.MakeKey(-1, 0, key, 2, nullptr));
    EXPECT_EQ(-2, c.MakeKey(1, 2, key, 2, nullptr));
    EXPECT_EQ(-3, c.MakeKey(1, 0, key, 3, nullptr));
    EXPECT_EQ(-4, c.MakeKey(1, 0, nullptr, 2, nullptr));
    EXPECT_EQ(-5, c.EncryptPadded(in, 16, out));  // a failed MakeKey leaves it unusable
    EXPECT_EQ(-5, c.DecryptPadded(in, 16, out));

    ASSERT_EQ(0, c.MakeKey(2, 0, key, 2, nullptr));  // mode 2 keys, padded operations refuse it
    EXPECT_EQ(-1, c.EncryptPadded(in, 16, out));
    // No input gives 0 even in a mode that is otherwise refused, so callers can't use an empty
    // call to test whether the mode works.
    EXPECT_EQ(0, c.EncryptPadded(in, 0, out));

    ASSERT_EQ(0, c.MakeKey(1, 1, key, 2, nullptr));
    // Encrypting gives -5 both without a key and with a decryption key, whereas decrypting with an
    // encryption key has its own code, -6, below.
    EXPECT_EQ(-5, c.EncryptPadded(in, 16, out));  // keyed for decryption
    // 20 isn't a multiple of the 16-byte block, so it can't be a whole cipher text.
    EXPECT_EQ(-7, c.DecryptPadded(in, 20, out));
    EXPECT_EQ(0, c.DecryptPadded(in, 0, out));
    // A null input counts as nothing to do and gives 0, not an error code.
    EXPECT_EQ(0, c.DecryptPadded(nullptr, 16, out));

    // A null IV is accepted, in CBC mode too.
    ASSERT_EQ(0, c.MakeKey(1, 0, key, 2, nullptr));
    EXPECT_EQ(-6, c.DecryptPadded(in, 16, out));
    // A known fill shows whether the empty call below touches the output.
    memset(out, 0xAB, sizeof(out));
    EXPECT_EQ(0, c.EncryptPadded(in, 0, out));
    EXPECT_EQ(0xAB, out[0]);  // nothing written
    EXPECT_EQ(32, c.EncryptPadded(in, 16, out));
    EXPECT_EQ(16, c.EncryptPadded(in, 15, out));
}

TEST(Aes, PaddingChecksAndFreshChainPerCall) {
    const auto key = RandomBytes(32, 5), iv = RandomBytes(16, 6);
    AesCipher enc, dec;
    ASSERT_EQ(0, enc.MakeKey(1, 0, key.data(), 2, iv.data()));
    ASSERT_EQ(0, dec.MakeKey(1, 1, key.data(), 2, iv.data()));
    const auto plain = RandomBytes(40, 7);
    uint8_t a[128], b[128];
    // 40 bytes hold two whole blocks and 8 bytes more, so the padded length is 16 * (40 / 16 + 1)
    // = 48.
    ASSERT_EQ(48, enc.EncryptPadded(plain.data(), 40, a));
    ASSERT_EQ(48, enc.EncryptPadded(plain.data(), 40, b));
    EXPECT_EQ(0, memcmp(a, b, 48));  // the IV is not advanced

    // Blocks whose last plain byte is chosen, encrypted without padding by OpenSSL.
    auto withLastByte = [&](uint8_t last, uint8_t fill) {
        // Two blocks, so that a pad value of 17 still lies within the data and is refused for its
        // size, not for lack of bytes.
        std::vector<uint8_t> block(32, fill);
        block[31] = last;
        return OpenSslAes(true, true, 32, key.data(), iv.data(), block, false);
    };
    uint8_t out[64];
    auto c17 = withLastByte(17, 17);
    // All 17 last bytes match the pad value, yet it is larger than a block and so not valid
    // padding.
    EXPECT_EQ(-7, dec.DecryptPadded(c17.data(), 32, out));
    auto bad = withLastByte(4, 9);  // last byte 4, but the three before it are 9
    EXPECT_EQ(-7, dec.DecryptPadded(bad.data(), 32, out));
    auto zero = withLastByte(0, 1);
    EXPECT_EQ(32, dec.DecryptPadded(zero.data(), 32, out));  // a pad value of 0 removes nothing
    auto sixteen = withLastByte(16, 16);
    // 16 is the largest valid pad value: the whole second block goes and 16 of the 32 bytes
    // remain.
    EXPECT_EQ(16, dec.DecryptPadded(sixteen.data(), 32, out));
}

}  // namespace
