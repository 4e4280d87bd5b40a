// Statistics upload: the posted form carries the record as Base64 of a gzip stream of its
// compact JSON, decoded here with OpenSSL and zlib directly; nothing leaves while the user
// has not joined the plan; the answer is ignored and every task released; the log line
// keeps the application key out. One upload goes through the real network library to a
// loopback server.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/stats/cstat.h"
#include "protocol/tests/thumb/loopback_http.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/test_log.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;

namespace {

constexpr char kAppKey[] = "0123456789abcdef0123456789abcdef";

// EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of three and the
// padding has to be taken off by hand. For QQ== it returns 3; two padding signs leave one byte.
// Text whose length is not a multiple of four is refused, as is text the decoder rejects.
bool DecodeBase64(const std::string& text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    std::string buf(text.size() / 4 * 3 + 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    buf.resize(static_cast<size_t>(n) - pad);
    out = buf;
    return true;
}

// Only a gzip stream is taken (window bits 31, no zlib or raw stream).
bool Gunzip(const std::string& in, std::string& out) {
    z_stream s{};
    if (inflateInit2(&s, 31) != Z_OK) return false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    char buf[4096];
    int rc;
    // Runs until inflate reports something other than Z_OK. A stream that is cut off makes no more
    // progress and ends in an error code, so the loop ends for damaged input too.
    do {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&s);
    // The end of the stream must be reached and the input used up; bytes after the gzip trailer
    // count as a failure.
    return rc == Z_STREAM_END && s.avail_in == 0;
}

std::string FormDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A plus sign means a blank in a form, so a real plus of the Base64 text must arrive as
        // %2B or the content would no longer decode.
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            // Needs two characters after the percent sign; an escape cut off at the end of the
            // text is kept as it is.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits at the separators before decoding, so an encoded ampersand or equals sign stays part of
// its value. The first equals sign ends the name, and the first matching field wins; a missing
// field gives an empty string.
std::string FormField(const std::string& body, const std::string& name) {
    size_t from = 0;
    while (from <= body.size()) {
        size_t amp = body.find('&', from);
        if (amp == std::string::npos) amp = body.size();
        const std::string pair = body.substr(from, amp - from);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && FormDecode(pair.substr(0, eq)) == name)
            return FormDecode(pair.substr(eq + 1));
        // For the last piece amp is the body's length, so from ends up one past it and the loop
        // stops.
        from = amp + 1;
    }
    return {};
}

// The JSON text a posted "content" field carries.
std::string ContentJson(const std::string& content) {
    EXPECT_EQ(content.find_first_of("\r\n"), std::string::npos) << "line break in the Base64 text";
    std::string packed, json;
    EXPECT_TRUE(DecodeBase64(content, packed));
    EXPECT_GE(packed.size(), 2u);
    // An EXPECT does not leave the function, so the length is tested again before the two bytes
    // that open a gzip stream are read.
    if (packed.size() >= 2) {
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    }
    EXPECT_TRUE(Gunzip(packed, json));
    return json;
}

// Builds a record with the header and event parts the tests look for. The application key sits in
// the header, where the log test needs it. filler goes into the segment and lets a test make the
// record as large as it wants.
Json::Value Record(const std::string& eventKey, const std::string& filler = {}) {
    Json::Value header(Json::objectValue);
    header["n"] = "Vesk\xe4\xba\x91\xe7\x9b\x98";
    header["vn"] = "1.0.0.1";
    header["os"] = "windows";
    header["k"] = kAppKey;
    header["ct"] = Json::UInt(123456);
    Json::Value ext(Json::objectValue);
    ext["zid"] = "100001";
    ext["ssl"] = 1;
    header["ext"] = ext;
    Json::Value seg(Json::objectValue);
    seg["type"] = "up";
    seg["count"] = Json::UInt(3);
    // Larger than a signed 32-bit integer can hold, 2147483647, so a size squeezed through int
    // would come out wrong.
    seg["size"] = Json::UInt(4000000000u);
    if (!filler.empty()) seg["ip"] = filler;
    Json::Value event(Json::objectValue);
    event["time"] = Json::UInt(123457);
    event["key"] = eventKey;
    event["acc"] = 1;
    event["seg"] = seg;
    Json::Value record(Json::objectValue);
    record["header"] = header;
    record["event"].append(event);
    return record;
}

// The fixed seed makes each run produce the same text. A character carries six random bits, so
// gzip can save about a quarter at best: 60000 characters still take about 45000 bytes.
std::string Incompressible(size_t n) {
    std::mt19937 rng(7);
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng());
    std::string text;
    for (unsigned char c : bytes) {
        static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
        // The table has 64 entries, so the low six bits of a byte index it without going past the
        // end.
        text += kDigits[c & 63];
    }
    return text;
}

class CStatTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        ASSERT_TRUE(OpenEngineLogInDataFolder());
        EngineLog().SetEnabledCategories({LOG_DEBUG});
        // The join setting lives in the global configuration and not in the CStat object, so
        // TearDown sets it back to 0 for the tests that follow.
        GetSyncConfig().joinPlan = 1;
        stat_.Binding().Attach(&http_);
        stat_.SetHost("stats.example:8080");
    }
    void TearDown() override {
        // The fake manager has to be idle before the statistics object lets go of its tasks.
        http_.WaitIdle();
        stat_.Unload();
        GetSyncConfig().joinPlan = 0;
    }

public:
    // Public because the table of arranging functions reaches these members through a CStatTest
    // reference, which a test class derived from the fixture may not do with protected ones. stat_
    // comes after http_ and is therefore destroyed before the manager it is attached to.
    ScratchFolder scratch_;
    FakeHttpManager http_{FakeDelivery::kManual};
    CStat stat_;
};

TEST_F(CStatTest, PostedFormDecodesToTheExactRecord) {
    struct Case {
        const char* what;
        Json::Value record;
        bool bigGzip;
    };
    const Case cases[] = {
        {"small record", Record("speed"), false},
        {"record whose gzip output takes several steps", Record("error", Incompressible(60000)), true},
        {"not an object", Json::Value("plain"), false},
    };
    for (const Case& c : cases) {
        // The cases share one manager, so the count is compared with its value before this Send.
        const size_t before = http_.StartedCount();
        ASSERT_EQ(1, stat_.Send(c.record, 1)) << c.what;
        ASSERT_EQ(before + 1, http_.StartedCount()) << c.what;
        const auto task = http_.LastTask();
        EXPECT_EQ(kHttpKindForm, task.kind) << c.what;
        EXPECT_EQ("http://stats.example:8080/pstat/plog.php", task.url) << c.what;
        EXPECT_EQ("Close", task.Header("Connection")) << c.what;
        EXPECT_EQ(20, task.IntOption("timeout")) << c.what;
        EXPECT_EQ("qorvx", task.Field("p")) << c.what;
        EXPECT_TRUE(task.hasCallback) << c.what;
        const std::string content = task.Field("content");
        std::string packed;
        ASSERT_TRUE(DecodeBase64(content, packed)) << c.what;
        // Shows that the large record really takes the path it is meant for: its compressed form
        // must exceed 16384 bytes, otherwise the case would test the same as the small one.
        if (c.bigGzip) {
            EXPECT_GT(packed.size(), 16384u) << c.what;
        }
        const std::string json = ContentJson(content);
        Json::FastWriter writer;
        // Compares the text and not just the parsed value, so a change of key order, spacing or
        // line end in the posted JSON fails here.
        EXPECT_EQ(writer.write(c.record), json) << c.what;
        // Parsing the posted text and writing it again must give the same text, so no value
        // changes its type or precision on the way.
        Json::Value back;
        ASSERT_TRUE(Json::Reader().parse(json, back)) << c.what;
        EXPECT_EQ(json, writer.write(back)) << c.what;
    }
}

TEST_F(CStatTest, NothingIsSentWithoutThePlanTheFlagTheHostOrATask) {
    // Each case takes away a single condition for sending, and the loop puts it back afterwards.
    // Send must then return 0 without starting a task.
    struct Case {
        const char* what;
        std::function<void(CStatTest&)> arrange;
        int flag;
    };
    const Case cases[] = {
        {"join_plan off", [](CStatTest&) { GetSyncConfig().joinPlan = 0; }, 1},
        {"send flag 0", [](CStatTest&) {}, 0},
        {"no statistics host", [](CStatTest& t) { t.stat_.SetHost(""); }, 1},
        {"no task", [](CStatTest& t) { t.http_.SetCreateTaskFails(true); }, 1},
        {"no network library", [](CStatTest& t) { t.stat_.Binding().Unload(); }, 1},
    };
    for (const Case& c : cases) {
        c.arrange(*this);
        EXPECT_EQ(0, stat_.Send(Record("speed"), c.flag)) << c.what;
        EXPECT_EQ(0u, http_.StartedCount()) << c.what;
        // Back to a state that sends.
        GetSyncConfig().joinPlan = 1;
        stat_.SetHost("stats.example:8080");
        http_.SetCreateTaskFails(false);
        // Only the last case unloads the binding, so the manager is attached again just when it is
        // gone.
        if (!stat_.Binding().IsLoaded()) stat_.Binding().Attach(&http_);
    }
    // A successful send from the restored state shows that the zeros above came from the
    // conditions and not from a broken setup.
    EXPECT_EQ(1, stat_.Send(Record("speed"), 1));
    EXPECT_EQ(1u, http_.StartedCount());
}

TEST_F(CStatTest, AnswersAreIgnoredAndEveryTaskReleased) {
    const FakeReply replies[] = {FakeReply::Ok("ok\n"), FakeReply::Http(500, "no"),
                                 FakeReply::Failed(kNetErrCannotConnect), FakeReply::Http(404)};
    for (const FakeReply& r : replies) http_.QueueReply(r);
    // Attempt reports leave the task running until its final report.
    http_.QueueScript(
        {FakeReply::Attempt(kNetErrTimeout), FakeReply::Attempt(kNetErrTimeout), FakeReply::Ok("ok")});
    // Runs one time more than there are replies: four sends take the single replies and the fifth
    // takes the script queued after them.
    for (size_t i = 0; i <= std::size(replies); ++i) ASSERT_EQ(1, stat_.Send(Record("speed"), 1));
    // This one gets no answer yet.
    ASSERT_EQ(1, stat_.Send(Record("speed"), 1));
    // Delivery is manual, so nothing has been answered yet: four replies, the script and the
    // unanswered send make 6 pending tasks.
    EXPECT_EQ(std::size(replies) + 2, stat_.PendingCount());
    http_.DeliverPending();
    // Failures, error codes and successes end a task alike; what remains is the send for which no
    // reply was queued.
    EXPECT_EQ(1u, stat_.PendingCount());
    const auto tasks = http_.Tasks();
    for (size_t i = 0; i <= std::size(replies); ++i) EXPECT_TRUE(tasks[i].released) << i;
    // The scripted task sees two attempts and one final report. A release at the first attempt
    // would have cut this short of 3.
    EXPECT_EQ(3, tasks[std::size(replies)].reports);
    EXPECT_FALSE(tasks.back().released);
    // Unloading releases what is still under way.
    stat_.Unload();
    EXPECT_EQ(0u, stat_.PendingCount());
    EXPECT_TRUE(http_.Tasks().back().released);
    // Guards the order of calls on the tasks, for the answered ones and for the one released by
    // Unload.
    EXPECT_EQ(0, http_.MisuseCount());
}

TEST_F(CStatTest, LogLineLeavesTheApplicationKeyOut) {
    ASSERT_EQ(1, stat_.Send(Record("conflict"), 1));
    const std::string log = LogFileUtf8(EngineLog());
    // The line must exist and hold the event; otherwise the missing key below would prove nothing.
    EXPECT_NE(log.find("[stat] {"), std::string::npos) << log;
    EXPECT_NE(log.find("\"key\":\"conflict\""), std::string::npos) << log;
    EXPECT_EQ(log.find(kAppKey), std::string::npos) << log;
    // The record itself still carries it.
    EXPECT_NE(ContentJson(http_.LastTask().Field("content")).find(kAppKey), std::string::npos);
}

TEST(GzipBase64Test, EmptyAndLineBreakFreeOutput) {
    std::string packed;
    ASSERT_TRUE(GzipCompress("", packed, -1));
    std::string back;
    EXPECT_TRUE(Gunzip(packed, back));
    EXPECT_EQ("", back);
    // Lengths around the 48-byte lines of the line-breaking encoder.
    for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 96u, 97u, 1000u}) {
        const std::string bytes = Incompressible(n);
        const std::string text = Base64NoBreaks(bytes.data(), bytes.size());
        // Every started group of three bytes gives four characters: 47 and 48 bytes give 64, 49
        // give 68. A line break or an extra end character would make the text longer.
        EXPECT_EQ((n + 2) / 3 * 4, text.size()) << n;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << n;
        std::string decoded;
        ASSERT_TRUE(DecodeBase64(text, decoded)) << n;
        EXPECT_EQ(bytes, decoded) << n;
    }
}

// Through the real network library to a loopback server, with the host from "sync.ini".
TEST(CStatLoopbackTest, RecordArrivesAtTheStatisticsEndpoint) {
    ScratchFolder scratch;
    looptest::Server server([](const looptest::Request&) { return looptest::Response(200, "ok\n"); });
    // The server picks its address first and the file is written from it. Folder and file must
    // both be in place before LoadSyncIni reads the host.
    scratch.WriteFile("prog/sync.ini", "[server]\r\nstat_host=" + server.HostPort() + "\r\n");
    SetSyncProgramFolder(scratch.Wide("prog"));
    GetSyncConfig().LoadSyncIni("tvr_box");
    GetSyncConfig().joinPlan = 1;
    const char* bin = std::getenv("VESK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    {
        // The inner block ends the client while the server and the scratch folder still exist.
        CStat stat;
        ASSERT_TRUE(stat.Load(Utf8ToWide(std::string(bin) + "/VeskNetUL.dll")));
        EXPECT_EQ(server.HostPort(), stat.Host());
        const Json::Value record = Record("tsspeed");
        ASSERT_EQ(1, stat.Send(record, 1));
        // The request arrives on another thread, so the wait must succeed before the first entry
        // is read.
        ASSERT_TRUE(server.WaitForRequests(1));
        const looptest::Request r = server.Requests()[0];
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("/pstat/plog.php", r.target);
        EXPECT_EQ("Close", r.Header("Connection"));
        EXPECT_EQ("qorvx", FormField(r.body, "p"));
        EXPECT_EQ(Json::FastWriter().write(record), ContentJson(FormField(r.body, "content")));
        // The server has the request before the client has the answer, so the task may still be
        // pending here. The loop allows up to 2000 steps of 10 ms, 20 seconds in total, and stops
        // as soon as the count is 0.
        for (int i = 0; i < 2000 && stat.PendingCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(0u, stat.PendingCount());
    }
    GetSyncConfig().joinPlan = 0;
    SetSyncProgramFolder(u"");
}

}  // namespace
