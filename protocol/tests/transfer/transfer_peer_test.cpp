// Block bodies and the compare body as the local cloud service reads and writes them, with
// the service's own cipher, zlib and JSON handling.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "platform/text/text.h"
#include "protocol/transfer/block_codec.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/upload_bodies.h"
#include "service/src/util.h"

namespace svc = vesk::service;

namespace {

// BlocksOfBuffer must cut at this same size: the compare test hashes the first kBlock bytes itself
// and expects the first entry's hash.
constexpr size_t kBlock = 524288;

// Drawn afresh on each call, so a test takes one and hands it to both sides; a second call would
// give a key that does not open the first one's bodies.
TransferKey Key() {
    TransferKey k;
    k.key = svc::RandomAlnum(32);
    k.iv = svc::RandomAlnum(16);
    return k;
}

// Repetitive bytes that compress well. Each entry carries the length so far modulo 4093, so it
// begins "entry 0;entry 8;entry 16;entry 25;". The loop may run past the length, and the resize
// then cuts the last entry short.
std::string Text(size_t length) {
    std::string s;
    while (s.size() < length) s += "entry " + std::to_string(s.size() % 4093) + ";";
    s.resize(length);
    return s;
}

// Bytes that hardly compress. The fixed seed gives the same bytes in every run, and a shorter
// result is the beginning of a longer one.
std::string Noise(size_t length) {
    std::mt19937 gen(3);
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string Param(const CSignRequest& params, const char16_t* key) {
    return WideToUtf8(params.GetParam(key));
}

// What the service does with an uploaded body: the request's flags decide, decryption
// first, then inflation, then the exact size.
bool ServiceDecodes(const CSignRequest& params, const TransferKey& key, const std::string& raw,
                    int64_t plainSize, std::string* out) {
    std::string data = raw;
    // An empty body skips decryption even when the flag is set.
    if (Param(params, u"encrypt") == "2" && !data.empty()) {
        std::string d;
        if (!svc::AesDecrypt(key.key, key.iv, data, &d)) return false;
        data.swap(d);
    }
    if (Param(params, u"compress") == "1") {
        std::string u;
        // The size passed on is at least 1: a plainSize of 0 stays out of the call, and a negative
        // one would turn into a huge size_t. The exact comparison below still rejects a wrong
        // length.
        if (!svc::ZlibUncompress(data, static_cast<size_t>(std::max<int64_t>(plainSize, 1)), &u))
            return false;
        data.swap(u);
    }
    // Compared as signed numbers, so a negative plainSize never matches. The output is written
    // only after this check; on failure the caller's string stays as it was.
    if (static_cast<int64_t>(data.size()) != plainSize) return false;
    *out = std::move(data);
    return true;
}

// An upload block as the upload task prepares it, over plain HTTP or HTTPS.
TEST(ServicePeer, UploadBlocksDecodeOnTheService) {
    const TransferKey key = Key();
    // A full block and a short one of each kind, so that both the packed and the plain form can
    // come up.
    for (const std::string& plain : {Text(kBlock), Noise(kBlock), Text(700), Noise(20)}) {
        for (bool overHttp : {true, false}) {
            SCOPED_TRACE(std::to_string(plain.size()) + (overHttp ? " http" : " https"));
            UploadBlockParams block;
            block.tid = u"1";
            block.hash = BlockHashHex(plain.data(), plain.size());
            block.size = static_cast<uint32_t>(plain.size());
            block.index = 1;
            std::string packed(kBlock + 1024, '\0');
            size_t packedLength = 0;
            // Declared inside the loops, so each case starts from false whatever the one before it
            // did.
            bool givenUp = false;
            WString rate;
            block.zip =
                TryCompressBody(plain.data(), plain.size(), u"a.log", ZipSettings{}, givenUp,
                                reinterpret_cast<uint8_t*>(packed.data()), packed.size(), packedLength, rate);
            // The buffer is longer than its content; only the first packedLength bytes belong in
            // the body. When packing is declined, the plain bytes go instead.
            block.body = block.zip ? packed.substr(0, packedLength) : plain;
            UploadRequestParts parts = MakeBlockRequest(block, "q", "t");
            std::string wire = parts.body;
            if (overHttp) {
                // The parameters must say encrypt=2 after this call and not before it: the https
                // turn sends the body as it is, and ServiceDecodes would otherwise try to decrypt
                // it.
                ASSERT_GT(EncryptBody(parts.params, key, parts.body, wire), 0);
            }

            std::string decoded;
            // The expected size is taken from the request's own bsize, so a wrong value there
            // fails the decoding.
            ASSERT_TRUE(
                ServiceDecodes(parts.params, key, wire, std::stoll(Param(parts.params, u"bsize")), &decoded));
            EXPECT_EQ(svc::Sha1Hex(decoded), Param(parts.params, u"bhash"));
            if (block.zip) {
                // The compressed length is the one before encryption, hence the body's size and
                // not that of the wire bytes.
                EXPECT_EQ(Param(parts.params, u"compress_size"), std::to_string(block.body.size()));
            }
        }
    }
}

TEST(ServicePeer, WholeFileBodyDecodesOnTheService) {
    const TransferKey key = Key();
    CloudNode item;
    item.path = u"\\a.txt";
    const std::string content = Text(3000);
    std::string packed(kBlock + 1024, '\0');
    const size_t n = CompressBlock(content.data(), content.size(), 6,
                                   reinterpret_cast<uint8_t*>(packed.data()), packed.size());
    ASSERT_GT(n, 0u);
    // The plain length, not the packed one: ServiceDecodes compares it with the size after
    // inflation.
    item.size = static_cast<int64_t>(content.size());
    UploadRequestParts parts = MakeFileRequest(item, u"tk", packed.substr(0, n), true);
    std::string wire;
    ASSERT_GT(EncryptBody(parts.params, key, parts.body, wire), 0);
    std::string decoded;
    ASSERT_TRUE(ServiceDecodes(parts.params, key, wire, item.size, &decoded));
    EXPECT_EQ(decoded, content);
}

// The compare body as the service reads it: typed members, blocks that cover the file in
// order, and the file hash over the block names.
TEST(ServicePeer, CompareBodyReadsOnTheService) {
    // Two full blocks and a tail of 4321 bytes, 1052897 in all: three entries, at offsets 0,
    // 524288 and 1048576.
    const std::string content = Noise(2 * kBlock + 4321);
    WString fileHash;
    const std::vector<BlockEntry> blocks = BlocksOfBuffer(content.data(), content.size(), &fileHash);
    CloudNode item;
    item.path = u"\\big.bin";
    item.size = static_cast<int64_t>(content.size());
    item.fileHash = fileHash;
    const UploadRequestParts parts = MakeCompareRequest(item, blocks, u"tk");

    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(parts.body.data(), parts.body.data() + parts.body.size(), &root, &errors))
        << errors;
    const Json::Value& list = root["request"]["block_info"];
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.size(), 3u);
    int64_t offset = 0;
    std::string names;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& e = list[i];
        ASSERT_TRUE(e["bidx"].isInt());
        ASSERT_TRUE(e["bhash"].isString());
        ASSERT_TRUE(e["boffset"].isString());
        ASSERT_TRUE(e["bsize"].isInt64());
        // No valid offset is -1, so a value left unset cannot pass for the first block's 0.
        int64_t boffset = -1;
        ASSERT_TRUE(svc::ParseInt64(e["boffset"].asString(), &boffset));
        // Block numbers start at 1, while the list is indexed from 0.
        EXPECT_EQ(e["bidx"].asInt(), static_cast<int>(i) + 1);
        EXPECT_EQ(boffset, offset);
        EXPECT_TRUE(svc::IsHex(e["bhash"].asString(), 40));
        offset += e["bsize"].asInt64();
        names += e["bhash"].asString();
    }
    EXPECT_EQ(offset, item.size);
    // The file hash is taken over the hex text of the block hashes joined in order, here 3 times
    // 40 characters, and not over the file's bytes.
    EXPECT_EQ(svc::Sha1Hex(names), Param(parts.params, u"fhash"));
    EXPECT_EQ(svc::Sha1Hex(content.substr(0, kBlock)), WideToUtf8(blocks[0].hash));
}

// A downloaded block as the service sends it: compressed when asked, then encrypted.
TEST(ServicePeer, ServiceBlocksDecodeOnTheClient) {
    const TransferKey key = Key();
    for (const std::string& plain : {Text(kBlock), Noise(kBlock), Noise(1025)}) {
        for (int mode = 0; mode < 4; ++mode) {
            // Bit 0 asks for compression and bit 1 for encryption: mode 2 is encrypted only, mode
            // 3 is compressed and then encrypted.
            const bool compressed = (mode & 1) != 0, encrypted = (mode & 2) != 0;
            SCOPED_TRACE(std::to_string(plain.size()) + " mode " + std::to_string(mode));
            std::string body = plain;
            if (compressed) {
                ASSERT_TRUE(svc::ZlibCompress(plain, &body));
            }
            if (encrypted) {
                std::string e;
                ASSERT_TRUE(svc::AesEncrypt(key.key, key.iv, body, &e));
                body.swap(e);
            }
            DownloadBlockSpec spec;
            // Hash and size describe the plain bytes in every mode, whatever the length of the
            // body sent.
            spec.hash = Utf8ToWide(svc::Sha1Hex(plain));
            spec.size = static_cast<uint32_t>(plain.size());
            spec.dt = u"101.local";
            spec.compressed = compressed;
            spec.encrypted = encrypted;
            std::string out;
            EXPECT_EQ(DecodeDownloadBlock(spec, key, body, out), BlockDecodeError::None);
            EXPECT_EQ(out, plain);
        }
    }
}

}  // namespace
