// Statistics uploads: the form body the client posts is decoded and each record kept.
#include "service/push/push_hub.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>

namespace vesk::service::push {
namespace {

// A window setting of 31 is 15, the largest window, plus 16, which tells zlib to write a gzip
// header and trailer instead of its own.
std::string Gzip(const std::string& in) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof(buf);
        // With Z_FINISH, deflate returns Z_OK as long as the output buffer was too small and
        // Z_STREAM_END when done, so the loop empties buf as often as needed.
        rc = deflate(&zs, Z_FINISH);
        out.append(buf, sizeof(buf) - zs.avail_out);
    } while (rc == Z_OK);
    deflateEnd(&zs);
    return out;
}

std::string Base64(const std::string& in) {
    // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // zero byte. For 4 input bytes that is 8 + 1; the resize below drops the extra one.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Base64 text may hold '+', '/' and '=', which become %2B, %2F and %3D, so a form decoder cannot
// take them for a space or a separator.
std::string PercentEncode(const std::string& in) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The tests compare stored text character by character with this result, so the settings (one
// line, UTF-8 left unescaped) are part of what is expected of the store.
std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, v);
}

// The filler sets the size of the record. header.k is the field that must not be found in what is
// stored.
Json::Value SampleRecord(const std::string& filler) {
    Json::Value r;
    r["header"]["n"] = "Vesk云盘";
    r["header"]["k"] = "0123456789abcdef0123456789abcdef";
    r["header"]["ext"]["zid"] = "1001";
    Json::Value ev;
    ev["key"] = "speed";
    ev["acc"] = 1;
    ev["seg"]["type"] = "up";
    ev["seg"]["ip"] = filler;
    r["event"].append(ev);
    return r;
}

class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-pstat-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        Start();
    }
    void TearDown() override {
        hub_.Stop();
        std::filesystem::remove_all(dir_);
    }
    // Apart from SetUp, the restart test calls this to open the same directory again after a stop.
    void Start() {
        PushHub::Options o;
        o.dataDir = dir_;
        std::string err;
        ASSERT_TRUE(hub_.Start(o, &err)) << err;
    }
    std::vector<StatsRecord> Stored() {
        std::vector<StatsRecord> out;
        std::string err;
        EXPECT_TRUE(hub_.ReadStats(&out, &err)) << err;
        return out;
    }
    std::string dir_;
    PushHub hub_;
};

TEST_F(StatsTest, UploadsAreDecodedStoredWithoutKeyAndSurviveRestart) {
    // A record whose gzip output spans several 16 KiB steps.
    std::mt19937 rng(5);
    std::string noise;
    // Random letters carry about 4.7 bits each, so 60000 of them cannot shrink much below 35,000
    // bytes. The fixed seed gives the same text on each run.
    for (int i = 0; i < 60000; ++i) noise.push_back(static_cast<char>('a' + rng() % 26));
    Json::Value small = SampleRecord("10.0.0.1:443"), big = SampleRecord(noise);
    ASSERT_GT(Gzip(Compact(big)).size(), 16384u);

    std::string b64Small = Base64(Gzip(Compact(small)));
    std::string b64Big = Base64(Gzip(Compact(big)));
    // The first two bodies carry the same record in two encodings; the third puts content before
    // p, so field order must not matter.
    const std::string bodies[] = {
        "p=qorvx&content=" + PercentEncode(b64Small),  // fields encoded by the sender
        "p=qorvx&content=" + b64Small,                 // sent as they are ('+' kept)
        "content=" + PercentEncode(b64Big) + "&p=qorvx",
    };
    for (const std::string& body : bodies) {
        std::string err;
        EXPECT_TRUE(hub_.StoreStatsUpload(body, &err)) << err;
    }

    // The key is removed only after the bodies were built, so the uploads contain it and the
    // expected texts do not.
    for (Json::Value* v : {&small, &big}) (*v)["header"].removeMember("k");
    // Runs before and after the restart, so rows read back from disk must equal those of the first
    // run in order, text and product.
    auto check = [&](const std::vector<StatsRecord>& rows) {
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].json, Compact(small));
        EXPECT_EQ(rows[1].json, Compact(small));
        EXPECT_EQ(rows[2].json, Compact(big));
        for (const auto& r : rows) {
            EXPECT_EQ(r.product, "qorvx");
            EXPECT_EQ(r.json.find("0123456789abcdef"), std::string::npos);
        }
        EXPECT_LT(rows[0].id, rows[2].id);
    };
    check(Stored());
    hub_.Stop();
    Start();
    check(Stored());
}

TEST_F(StatsTest, BadUploadsAreRefusedAndNothingIsStored) {
    std::string gz = Gzip(Compact(SampleRecord("x")));
    // The bodies fail at successive stages: form field, escape, Base64, gzip, JSON, type and size.
    // The 20 MiB of spaces pack into a small upload, so it is the unpacked size that must be
    // limited.
    const std::string bodies[] = {
        "p=qorvx",                                                                // no content
        "p=qorvx&content=",                                                       // empty content
        "p=qorvx&content=%G1",                                                    // broken escape
        "p=qorvx&content=@@@@",                                                   // not Base64
        "p=qorvx&content=" + PercentEncode(Base64("plain text here")),            // not gzip
        "p=qorvx&content=" + PercentEncode(Base64(gz.substr(0, gz.size() / 2))),  // cut gzip
        "p=qorvx&content=" + PercentEncode(Base64(Gzip("not json"))),
        "p=qorvx&content=" + PercentEncode(Base64(Gzip("[1,2]"))),                      // not an object
        "p=qorvx&content=" + PercentEncode(Base64(Gzip(std::string(20u << 20, ' ')))),  // too large unpacked
        std::string(5u << 20, 'a'),                                                     // body too large
    };
    for (const std::string& body : bodies) {
        std::string err;
        EXPECT_FALSE(hub_.StoreStatsUpload(body, &err)) << body.substr(0, 60);
        EXPECT_FALSE(err.empty());
    }
    // Checked once after all the bodies, so a single row left by any of them fails the test.
    EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace vesk::service::push
