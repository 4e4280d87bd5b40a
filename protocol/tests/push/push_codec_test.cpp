// Byte layout of push packages, the text splitter, the chunked-body decoder and the
// reconnect wait progression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/push/miop_client.h"
#include "protocol/push/miop_mgr.h"
#include "protocol/push/miop_server_list.h"
#include "protocol/push/tcp_socket.h"

using namespace std::string_literals;

TEST(PushBytes, BigEndianHelpers) {
    EXPECT_EQ(258, BytesToUInt16("\x01\x02"s));
    // The s suffix keeps the zero bytes. Converted as a plain literal, this text would end at its
    // first byte and reach the reader empty.
    EXPECT_EQ(256u, BytesToUInt32("\x00\x00\x01\x00"s));
    EXPECT_EQ(0x0102030405060708ull, BytesToUInt64("\x01\x02\x03\x04\x05\x06\x07\x08"s));
    // Sizes 0, 1, 3 and 5 fit none of the widths 2, 4 and 8, so all three readers must answer 0. A
    // caller cannot tell that 0 from a true zero by the result alone.
    for (const std::string& wrong : {""s, "\x01"s, "\x01\x02\x03"s, "\x01\x02\x03\x04\x05"s}) {
        EXPECT_EQ(0, BytesToUInt16(wrong)) << wrong.size();
        EXPECT_EQ(0u, BytesToUInt32(wrong)) << wrong.size();
        EXPECT_EQ(0u, BytesToUInt64(wrong)) << wrong.size();
    }
    EXPECT_EQ("\x01\x02"s, UInt16ToBytes(258));
    EXPECT_EQ("\xFF\x00\x00\x01"s, UInt32ToBytes(0xFF000001u));
    EXPECT_EQ(0xFF000001u, BytesToUInt32(UInt32ToBytes(0xFF000001u)));
}

TEST(PushBytes, SplitAnyDropsEmptyPieces) {
    const struct {
        // The delimiters are a set of characters, not one separator string: with "\r\n", the
        // "\n\n" at the end of a text splits too, although it holds no "\r".
        std::string text, delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a::b:", ":", {"a", "b"}},
        {":a", ":", {"a"}},
        {"", ":", {}},
        {":::", ":", {}},
        {"1.2.3.4:80\r\n5.6.7.8:81\n\n", "\r\n", {"1.2.3.4:80", "5.6.7.8:81"}},
        {"abc", ":", {"abc"}},
    };
    for (const auto& c : cases) {
        // The entry already in the vector shows that SplitAny appends. "a::b:" must end as kept,
        // a, b.
        std::vector<std::string> out{"kept"};
        SplitAny(c.text, c.delimiters, out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(expected, out) << c.text;
    }
}

TEST(PushPackage, RequestBytes) {
    CMiopClient client;
    EXPECT_TRUE(client.SetUser("1001:tvr_box@norra_pc"));
    const std::string params = "u:1001:tvr_box@norra_pc\nt:300\nv:3\nk:1";
    EXPECT_EQ(params, client.ParameterText());
    // The header is 8 bytes: version in two, parameter length in two, body length in four. The 37
    // characters of params fit the low length byte; from 256 on, this hand-built header would be
    // wrong.
    EXPECT_EQ("\x00\x03\x00"s + static_cast<char>(params.size()) + "\x00\x00\x00\x00"s + params,
              BuildMiopPackage(3, client.ParameterText(), ""));

    // Values outside their ranges are refused and leave the text as it was.
    EXPECT_FALSE(client.SetVersion(0x10000));
    // 0 and 601 are refused while 600 passes below, so 600 is the highest hold time. The version
    // likewise stops at 0xFFFF, the most its two header bytes can carry.
    EXPECT_FALSE(client.SetHoldTime(0));
    EXPECT_FALSE(client.SetHoldTime(601));
    EXPECT_EQ(params, client.ParameterText());
    EXPECT_TRUE(client.SetHoldTime(600));
    EXPECT_TRUE(client.SetVersion(0xFFFF));
    client.SetKeep(false);
    EXPECT_EQ("u:1001:tvr_box@norra_pc\nt:600\nv:65535\nk:0", client.ParameterText());

    // A user text over 32 characters leaves the user empty.
    EXPECT_TRUE(client.SetUser(std::string(32, 'x')));
    // 16 + 1 + 16 makes 33 characters, one too many. Unlike the other setters, a refusal here
    // drops the old value: the 32 x's set just before must be gone.
    EXPECT_FALSE(client.SetUser("1234567890123456:tvr_box@norra_pc"));
    EXPECT_EQ("", client.User());
    // With position 0, rfind matches at the very start or not at all. The u line stays in place
    // with an empty value.
    EXPECT_EQ(0u, client.ParameterText().rfind("u:\nt:", 0));

    const std::string withBody = BuildMiopPackage(3, "ab", "xyz");
    const MiopHeader h = ParseMiopHeader(withBody);
    EXPECT_EQ(3, h.version);
    EXPECT_EQ(2, h.paramLength);
    EXPECT_EQ(3u, h.bodyLength);
    // The parameters start right after the 8 header bytes and the body follows with no separator,
    // so only the two lengths tell "ab" from "xyz".
    EXPECT_EQ("abxyz", withBody.substr(8));
}

// Builds one record: id in eight bytes, highest first, then the length in four, then the content.
// The length is passed apart from the content so that a case can state a false one.
std::string Rec(uint64_t id, uint32_t length, const std::string& content) {
    std::string out;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
    out += UInt32ToBytes(length);
    return out + content;
}

TEST(PushPackage, RecordsOfABody) {
    const std::string fourteen = "{\"t\":200,\"v\":}";
    ASSERT_EQ(14u, fourteen.size());
    const struct {
        const char* name;
        std::string body;
        // A record header takes 12 bytes, so 11 bytes, or a tail of 3, yield no record. A length
        // of 0 still yields one, with empty content.
        std::vector<std::pair<uint64_t, std::string>> records;
    } cases[] = {
        {"one record of 14", Rec(1, 14, fourteen), {{1, fourteen}}},
        {"eleven bytes", std::string(11, '\x01'), {}},
        {"two records",
         Rec(7, 2, "ab") + Rec(0xFFFFFFFFFFFFFFFFull, 0, "") + Rec(9, 1, "c"),
         {{7, "ab"}, {0xFFFFFFFFFFFFFFFFull, ""}, {9, "c"}}},
        {"length past the end", Rec(3, 100, "short"), {{3, "short"}}},
        {"tail shorter than a record header", Rec(4, 1, "x") + "\x00\x00\x00"s, {{4, "x"}}},
    };
    for (const auto& c : cases) {
        const auto records = ParseMiopRecords(c.body);
        ASSERT_EQ(c.records.size(), records.size()) << c.name;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(static_cast<int>(i), records[i].index) << c.name;
            EXPECT_EQ(c.records[i].first, records[i].id) << c.name;
            EXPECT_EQ(c.records[i].second, records[i].content) << c.name;
        }
    }
    // The length field keeps the 100 that was sent although the content holds 5 characters, so
    // code that walks the content must go by its own size.
    EXPECT_EQ(100u, ParseMiopRecords(Rec(3, 100, "short"))[0].length);
}

TEST(PushServerList, ChunkedBodies) {
    const struct {
        const char* name;
        std::string raw;
        // ok is false for malformed data. complete is false for well-formed data that stops early,
        // and the body then holds what was decoded up to there.
        bool ok, complete;
        std::string body;
    } cases[] = {
        {"two chunks", "5\r\n1.2.3\r\n6\r\n.4:80\n\r\n0\r\n\r\n", true, true, "1.2.3.4:80\n"},
        {"extension and upper-case size", "A;x=1\r\n0123456789\r\n0\r\n\r\n", true, true, "0123456789"},
        {"trailers", "1\r\na\r\n0\r\nX-T: 1\r\n\r\n", true, true, "a"},
        {"cut inside a chunk", "5\r\n1.2", true, false, "1.2"},
        {"cut before the last chunk", "3\r\nabc\r\n", true, false, "abc"},
        {"last chunk without its end", "3\r\nabc\r\n0\r\n", true, false, "abc"},
        {"not a size", "zz\r\nabc\r\n0\r\n\r\n", false, false, ""},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", false, false, ""},
    };
    for (const auto& c : cases) {
        std::string body;
        // Starts as true, so the cut cases pass only if the decoder itself sets it to false.
        bool complete = true;
        EXPECT_EQ(c.ok, DecodeChunkedBody(c.raw, body, complete)) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(c.complete, complete) << c.name;
        EXPECT_EQ(c.body, body) << c.name;
    }
}

TEST(PushServerList, HostSettingAndRequest) {
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(SplitHostPort("openapi.example", host, port, 80));
    EXPECT_EQ("openapi.example", host);
    EXPECT_EQ(80, port);
    EXPECT_TRUE(SplitHostPort("127.0.0.1:8081", host, port, 80));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(8081, port);
    // The default port stands in only when there is no colon: "host:" fails instead of taking 80.
    // 65536 is one past the port range, and "8x" shows that trailing characters are not ignored.
    for (const char* bad : {"", "host:", "host:0", "host:65536", "host:8x", ":80"})
        EXPECT_FALSE(SplitHostPort(bad, host, port, 80)) << bad;
    EXPECT_EQ("GET /list/get?product=norra_pc&version=1 HTTP/1.1\r\nHost: openapi.example\r\n\r\n",
              ServerListRequest("openapi.example"));
}

TEST(PushChannel, ReconnectWaitsGrowAndStopAtTheCap) {
    std::vector<int> waits;
    // Each result is fed back as the previous wait. The step grows by 5 per attempt: 0 + 5 = 5, 5
    // + 10 = 15, 15 + 15 = 30. Attempt 10 would give 275 + 55 = 330 and is held at 300.
    int wait = 0;
    for (int attempt = 0; attempt < 14; ++attempt)
        waits.push_back(wait = NextReconnectWait(wait, attempt, 5, 300));
    EXPECT_EQ((std::vector<int>{5, 15, 30, 50, 75, 105, 140, 180, 225, 275, 300, 300, 300, 300}), waits);
    // Very long runs never overflow.
    EXPECT_EQ(300, NextReconnectWait(300, 1 << 30, 5, 300));
}
