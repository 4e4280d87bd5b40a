// The program's push channel and server list, the statistics endpoint, the account
// sign-in that issues stored credentials, and the fault rules with their effects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>

#include "service/tests/service_harness.h"

namespace vesk::service::test {
namespace {

// Connects to a loopback port given in host byte order. Returns -1 with nothing left open when the
// connection is refused; otherwise the caller owns the descriptor and has to close it.
int ConnectTcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes, waiting at most ms in total; false on close or time-out.
bool ReadExact(int fd, size_t n, std::string* out, int ms) {
    // The deadline is fixed once and each poll gets only what remains of it, so a peer that sends
    // a byte now and then can't stretch the wait past ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    out->clear();
    while (out->size() < n) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        char buf[4096];
        // Asks for no more than is still missing. Bytes beyond n stay in the socket for the next
        // call, which lets the push test read a fixed header first and the rest afterwards.
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out->size()), 0);
        if (r <= 0) return false;
        out->append(buf, (size_t)r);
    }
    return true;
}

// Reads n bytes from off as one big-endian number: the bytes 01 2C give 300. The caller must have
// checked that off + n lies within s. The unsigned char cast keeps a byte such as 0x80 from being
// sign-extended over the higher bits.
uint64_t BE(const std::string& s, size_t off, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | (unsigned char)s[off + (size_t)i];
    return v;
}

// Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer. The buffer
// holds the worst case plus 64 bytes for that longer framing, so a single deflate call with
// Z_FINISH completes the stream.
std::string Gzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, -1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound((uLong)in.size()) + 64, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v =
            ((unsigned char)in[i] << 16) | ((unsigned char)in[i + 1] << 8) | (unsigned char)in[i + 2];
        // Three bytes become four groups of six bits, highest first: "Man" is 0x4D616E, giving the
        // indexes 19, 22, 5 and 46, which is "TWFu".
        for (int s = 18; s >= 0; s -= 6) out.push_back(k[(v >> s) & 63]);
    }
    // One or two bytes may be left over. They are placed at the top of the 24 bits and the empty
    // groups become '=': "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        uint32_t v = (unsigned char)in[i] << 16;
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t v = ((unsigned char)in[i] << 16) | ((unsigned char)in[i + 1] << 8);
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

// The parser's result and error text are dropped, so a bad reply shows only in the callers' checks
// of its fields. A member that is missing reads as null, which asInt() turns into 0 and asString()
// into an empty text.
Json::Value ParseJson(const std::string& s) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    r->parse(s.data(), s.data() + s.size(), &v, &err);
    return v;
}

// One scratch directory, one running service and one credential are shared by the tests of a
// suite, so files and rows left by a test are visible to the next. A derived fixture counts as a
// suite of its own: it inherits the static set-up, which fills the same static members again with
// a fresh directory and process.
class PushAndFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first because its constructor redirects HOME and the XDG variables,
        // which the command-line runs and the service then inherit. The account and its space are
        // in the data directory before the service starts on it.
        scratch_ = new Scratch;
        cred_ = Provision(scratch_->Path("data"), "lena", "p1");
        sp_ = new ServiceProcess;
        ASSERT_TRUE(sp_->Start(scratch_->Path("data")));
    }
    static void TearDownTestSuite() {
        // Stop gives the exit code, or 128 plus the signal number if the process was killed, so
        // only an orderly exit passes. It has to come before the deletes, since the service works
        // in the directory that scratch_ removes.
        EXPECT_EQ(0, sp_->Stop()) << "a clean stop, nothing left for the sanitizers";
        delete sp_;
        delete scratch_;
    }
    static std::string Data() { return scratch_->Path("data"); }
    static Scratch* scratch_;
    static ServiceProcess* sp_;
    // Empty if provisioning failed; Login then returns false, because SplitCredential finds
    // neither part.
    static std::string cred_;
};
Scratch* PushAndFaults::scratch_ = nullptr;
ServiceProcess* PushAndFaults::sp_ = nullptr;
std::string PushAndFaults::cred_;

// Finds the push address through the list server, sends one request there and leaves it open, then
// changes the space from the command line until a package arrives. The package is taken apart by
// its length fields and its version compared with the one the API reports.
TEST_F(PushAndFaults, APushClientGetsANoticeAfterAChangeOfItsSpace) {
    ApiClient api(*sp_);
    ASSERT_TRUE(api.Login(cred_, "p1"));

    // The server list, as the client asks for it on a plain socket.
    int lf = ConnectTcp(sp_->list);
    ASSERT_GE(lf, 0);
    std::string req = "GET /list/get?product=norra_pc&version=1 HTTP/1.1\r\nHost: list\r\n\r\n";
    ASSERT_EQ((ssize_t)req.size(), send(lf, req.data(), req.size(), MSG_NOSIGNAL));
    // The reply is collected byte by byte until a read fails, which happens when the server closes
    // the connection or sends nothing for five seconds.
    std::string reply, chunk;
    while (ReadExact(lf, 1, &chunk, 5000)) reply += chunk;
    close(lf);
    size_t head = reply.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, head) << reply;
    // The search starts at the end of the headers, so only the body can match. The newline after
    // the port stops 4000 from matching the start of 40001.
    EXPECT_NE(std::string::npos, reply.find("127.0.0.1:" + std::to_string(sp_->push) + "\n", head));

    int fd = ConnectTcp(sp_->push);
    ASSERT_GE(fd, 0);
    // Uses the zid that Login stored in the client, so the login has to come first.
    std::string params = "u:" + api.zid + ":tvr_box@norra_pc\nt:300\nv:3\nk:1";
    // The request header has eight bytes: the number 3 in two, the length of the parameters in two
    // and a zero in four, all big-endian. A text of 300 bytes would give 1 and 44 as its length
    // bytes. The brace list is needed because a plain C string would end at the first zero byte.
    std::string pkg = {0, 3, (char)(params.size() >> 8), (char)(params.size() & 255), 0, 0, 0, 0};
    pkg += params;
    ASSERT_EQ((ssize_t)pkg.size(), send(fd, pkg.data(), pkg.size(), MSG_NOSIGNAL));

    // Changes by another client of the space, until the held request is answered.
    std::string header;
    bool got = false;
    // Each round writes a file with a new name, so it is a real change, and then gives the header
    // half a second. Forty rounds limit the waiting to 20 seconds, apart from the time the
    // commands take.
    for (int i = 0; i < 40 && !got; ++i) {
        ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "p1", "--path",
                             "/n" + std::to_string(i) + ".txt", "--text", "n"}));
        got = ReadExact(fd, 8, &header, 500);
    }
    ASSERT_TRUE(got) << "no package after the changes";
    EXPECT_EQ(3u, BE(header, 0, 2));
    // The answer has the same header layout: p bytes of parameters follow it, then l bytes of
    // body. Both parts are read together and the parameters cut off.
    uint32_t p = (uint32_t)BE(header, 2, 2), l = (uint32_t)BE(header, 4, 4);
    std::string rest;
    ASSERT_TRUE(ReadExact(fd, p + l, &rest, 5000));
    std::string body = rest.substr(p);
    // The body needs at least 12 bytes, because the length of the JSON text is at offset 8 and the
    // text itself starts at 12. With a length of 50, the body must have 62 bytes or more.
    ASSERT_GE(body.size(), 12u);
    uint32_t n = (uint32_t)BE(body, 8, 4);
    ASSERT_LE(12 + n, body.size());
    Json::Value msg = ParseJson(body.substr(12, n));
    EXPECT_EQ(200, msg["t"].asInt());
    EXPECT_EQ("p1", msg["e"].asString());
    // The version is asked for after the notice came, and later changes may have raised it by
    // then. So the notice's version may be lower than this one, but not higher.
    std::string ver = XmlText(api.Call("User.getVersion", {{"type", "0"}}).body, "ver");
    EXPECT_GT(msg["v"].asInt64(), 0);
    EXPECT_LE(msg["v"].asInt64(), atoll(ver.c_str()));
    close(fd);
}

// Sends one whole upload and one cut short, then reads the service's database directly while the
// service is still running.
TEST_F(PushAndFaults, StatisticsUploadsAreStored) {
    std::string record = "{\"header\":{\"k\":\"secret\",\"t\":1},\"d\":[1,2,3]}";
    // The record is compressed, then turned into Base64, then URL-encoded. The last step matters
    // because Base64 text can contain '+', which a form decoder reads as a space.
    std::string form = "p=qorvx&content=" + Encode(Base64(Gzip(record)));
    auto c = sp_->HttpClient();
    auto r = c->Post("/pstat/plog.php", {{"Connection", "Close"}}, form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(200, r->status) << r->body;
    // The first 16 characters are "p=qorvx&content=", so 14 characters of the encoded content
    // remain, far too few for a complete gzip stream.
    r = c->Post("/pstat/plog.php", form.substr(0, 30), "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(400, r->status) << "a cut upload is refused";
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((Data() + "/pstat.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    // The service may hold a lock on the file at this moment; SQLite then retries for up to five
    // seconds instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db, "SELECT product, record FROM stats_record", -1, &st, nullptr));
    int rows = 0;
    std::string all;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        EXPECT_STREQ("qorvx", (const char*)sqlite3_column_text(st, 0));
        all += (const char*)sqlite3_column_text(st, 1);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Two uploads were sent, so a single row also shows that the refused one left nothing behind.
    EXPECT_EQ(1, rows);
    EXPECT_NE(std::string::npos, all.find("[1,2,3]"));
    EXPECT_EQ(std::string::npos, all.find("secret")) << "the application key is not kept";
}

// Signs in with a password digest, uses the issued credential for an API login and for a second
// sign-in, goes through the refusals, and finally searches the database files for secrets in the
// clear.
TEST_F(PushAndFaults, AccountSignInIssuesAStoredCredential) {
    RunCli({"account", "add", "--data", Data(), "--name", "mona", "--password", "Sesam 123"});
    RunCli({"space", "member", "--data", Data(), "--eid", "p1", "--name", "mona"});
    auto c = sp_->HttpsClient();
    // The login library hands over the MD5 of the password's code-page bytes, never the password.
    std::string digest = Md5Hex("Sesam 123");
    auto r = c->Post("/account/login", "name=mona&pwd=" + digest, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    Json::Value v = ParseJson(r->body);
    ASSERT_EQ(0, v["errno"].asInt()) << r->body;
    std::string cred = v["data"]["credential"].asString();
    EXPECT_EQ("p1", v["data"]["spaces"][0]["eid"].asString());
    ApiClient api(*sp_);
    ASSERT_TRUE(api.Login(cred, "p1"));
    EXPECT_EQ(v["data"]["zid"].asString(), api.zid);

    struct Case {
        const char* what;
        // The bad bodies must all get the same errno, so the reply doesn't tell an unknown account
        // from a wrong password, and none may contain the start of a credential.
        std::string body;
    } bad[] = {{"wrong password", "name=mona&pwd=" + Md5Hex("Sesam 124")},
               {"unknown account", "name=nobody&pwd=" + digest},
               {"password instead of its digest", "name=mona&pwd=" + Encode("Sesam 123")},
               {"no password", "name=mona"},
               {"credential of another text", "credential=" + Encode("Q=" + std::string(32, 'a') + ";T=b;")},
               {"empty", ""}};
    for (const auto& b : bad) {
        auto e = c->Post("/account/login", b.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(e) << b.what;
        EXPECT_EQ(2008, ParseJson(e->body)["errno"].asInt()) << b.what;
        EXPECT_EQ(std::string::npos, e->body.find("Q=")) << b.what;
    }
    // A credential can stand in for name and password. It contains '=' and ';', so it has to be
    // encoded to survive as one form value. The reply must hand back the same credential, not a
    // new one.
    auto again = c->Post("/account/login", "credential=" + Encode(cred), "application/x-www-form-urlencoded");
    ASSERT_TRUE(again);
    Json::Value w = ParseJson(again->body);
    EXPECT_EQ(0, w["errno"].asInt()) << "a stored credential signs in";
    EXPECT_EQ(cred, w["data"]["credential"].asString());
    auto plain = sp_->HttpClient()->Post("/account/login", "name=mona&pwd=" + digest,
                                         "application/x-www-form-urlencoded");
    ASSERT_TRUE(plain);
    EXPECT_EQ(404, plain->status) << "passwords are taken over HTTPS only";

    // Neither the password nor the T value of a credential is kept in the clear.
    std::string q, t;
    ASSERT_TRUE(SplitCredential(cred, &q, &t));
    std::string db;
    // The service is still running, so recent commits may be in the write-ahead log only; both
    // files are searched. A file that can't be opened reads as empty text, so these names must
    // match the real ones for the checks to mean anything.
    for (const char* f : {"/service.db", "/service.db-wal"}) {
        std::ifstream in(Data() + f, std::ios::binary);
        db += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(std::string::npos, db.find("Sesam 123"));
    EXPECT_EQ(std::string::npos, db.find(digest));
    EXPECT_EQ(std::string::npos, db.find(t));
    EXPECT_EQ(std::string::npos, db.find(api.token)) << "nor the login token";
}

// The rules live in the service process that the tests share. Clearing them in TearDown, which
// also runs after a failed ASSERT, keeps a rule of one test from reaching the next.
class FaultRules : public PushAndFaults {
protected:
    void TearDown() override { Control("DELETE", ""); }
    // Returns the HTTP status, or 0 if no reply came at all. Any verb other than DELETE is sent as
    // a POST.
    static int Control(const std::string& verb, const std::string& body) {
        httplib::Client c("127.0.0.1", sp_->control);
        httplib::Headers h = {{"X-Control-Token", sp_->ControlToken()}};
        auto r = verb == "DELETE" ? c.Delete("/faults", h) : c.Post("/faults", h, body, "application/json");
        return r ? r->status : 0;
    }
};

TEST_F(FaultRules, EachRuleShowsItsEffect) {
    ApiClient api(*sp_);
    ASSERT_TRUE(api.Login(cred_, "p1"));
    ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "p1", "--path", "/f/blk.bin", "--text",
                         std::string(3000, 'b')}));
    // The file is smaller than the 524288-byte pieces that ContentHash works with, so it is a
    // single block and the hash of its whole content names that block.
    std::string bhash = Sha1Hex(std::string(3000, 'b'));
    Pairs listing = {{"path", "/f/"}, {"start", "0"}, {"count", "1000000"}, {"thumb", "0"}};
    Pairs info = {{"fpath", "/f/blk.bin"}, {"nid", ""}};

    // Each case posts its rule, makes one call and hands the reply and the elapsed milliseconds to
    // check.
    struct Case {
        const char* what;
        std::string rule;
        std::string method;
        Pairs params;
        std::function<void(const Reply&, int64_t ms)> check;
    } cases[] = {
        {"delay",
         R"({"target":"User.getVersion","action":"delay","value":1200})",
         "User.getVersion",
         {{"type", "0"}},
         [](const Reply& r, int64_t ms) {
             EXPECT_EQ(0, XmlErrno(r.body));
             // Leaves 50 ms of tolerance below the 1200 ms of the rule.
             EXPECT_GE(ms, 1150);
         }},
        {"no answer",
         R"({"target":"User.getUserDetail","action":"noanswer","value":4000})",
         "User.getUserDetail",
         {},
         [](const Reply& r, int64_t ms) {
             EXPECT_EQ(0, r.status) << "the client's own time-out ends it";
             // The rule holds the answer for 4000 ms while the client gives up after two seconds,
             // so the measured time is the client's limit less a small tolerance.
             EXPECT_GE(ms, 1900);
         }},
        {"dropped mid-body", R"({"target":"File.getNodeList","action":"drop"})", "File.getNodeList", listing,
         [](const Reply& r, int64_t) { EXPECT_EQ(0, r.status) << r.body; }},
        {"HTTP status",
         R"({"target":"Sync.getDownloadInfo","action":"status","value":500,"errno":4407,"message":"busy"})",
         "Sync.getDownloadInfo", info,
         [](const Reply& r, int64_t) {
             EXPECT_EQ(500, r.status);
             // With this action the error number and message travel in response headers, not in
             // the XML body.
             EXPECT_EQ("4407", r.Header("errno"));
             EXPECT_EQ("busy", r.Header("errmsg"));
         }},
        {"server protection", R"({"target":"File.getNodeList","action":"errno","value":60001})",
         "File.getNodeList", listing, [](const Reply& r, int64_t) { EXPECT_EQ(60001, XmlErrno(r.body)); }},
        {"refusal", R"({"target":"Sync.getDownloadInfo","action":"errno","value":3028,"message":"refused"})",
         "Sync.getDownloadInfo", info,
         [](const Reply& r, int64_t) {
             EXPECT_EQ(3028, XmlErrno(r.body));
             EXPECT_EQ("refused", XmlText(r.body, "errmsg"));
         }},
        {"space full",
         R"({"target":"Sync.getAddr","action":"errno","value":2007})",
         "Sync.getAddr",
         {{"fname", "/x"}, {"fsize", "1"}},
         [](const Reply& r, int64_t) { EXPECT_EQ(2007, XmlErrno(r.body)); }},
        {"block refused",
         R"({"target":"Download.downloadBlock","action":"errno","value":4031})",
         "Download.downloadBlock",
         {{"bhash", bhash}, {"dt", "x"}},
         [](const Reply& r, int64_t) {
             // For a block download the errno action shows as status 514 with the number in a
             // header, unlike the XML methods above, which carry it in the body.
             EXPECT_EQ(514, r.status);
             EXPECT_EQ("4031", r.Header("errno"));
         }},
        {"corrupted block",
         R"({"target":"Download.downloadBlock","action":"corrupt"})",
         "Download.downloadBlock",
         {{"bhash", bhash}, {"dt", "x"}},
         [bhash](const Reply& r, int64_t) {
             EXPECT_EQ(200, r.status);
             // Status and size stay as they should be, so only comparing the hash reveals the
             // damage.
             EXPECT_EQ(3000u, r.body.size());
             EXPECT_NE(bhash, Sha1Hex(r.body));
         }},
        {"refused signature",
         R"({"target":"User.getVersion","action":"badsign"})",
         "User.getVersion",
         {{"type", "0"}},
         [](const Reply& r, int64_t) { EXPECT_EQ(1002, XmlErrno(r.body)); }},
        {"all methods",
         R"({"target":"*","action":"errno","value":60001,"count":1})",
         "User.getVersion",
         {{"type", "0"}},
         [](const Reply& r, int64_t) { EXPECT_EQ(60001, XmlErrno(r.body)); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(200, Control("POST", c.rule));
        // Two seconds is long enough for the 1200 ms delay to be answered and short enough to run
        // out during the 4000 ms silence. The longer limit is restored before the normal call.
        api.timeoutSec = 2;
        auto t0 = std::chrono::steady_clock::now();
        Reply r = api.Call(c.method, c.params);
        int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        c.check(r, ms);
        api.timeoutSec = 20;
        // The rule has to go before the repeated request, which must then succeed with the same
        // parameters. This shows that the rule caused the effect and not the request.
        ASSERT_EQ(200, Control("DELETE", ""));
        // Without the rule the same request is answered normally.
        Reply normal = api.Call(c.method, c.params);
        EXPECT_EQ(200, normal.status) << normal.body;
    }
    EXPECT_EQ(400, Control("POST", R"({"target":"*","action":"explode"})")) << "an unknown action";
}

// Adds the rules with separate command runs on the data directory while the service is up, and
// expects the running service to obey them without a restart.
TEST_F(FaultRules, RulesCountDownAndComeFromTheCommandLineOrAPath) {
    ApiClient api(*sp_);
    ASSERT_TRUE(api.Login(cred_, "p1"));
    ASSERT_EQ(0, RunCli({"fault", "add", "--data", Data(), "--target", "User.getVersion", "--action", "errno",
                         "--value", "3128", "--count", "2"}));
    std::string list;
    ASSERT_EQ(0, RunCli({"fault", "list", "--data", Data()}, &list));
    EXPECT_NE(std::string::npos, list.find("User.getVersion"));
    // A count of 2 covers exactly these two calls; the third one gets the normal answer.
    EXPECT_EQ(3128, XmlErrno(api.Call("User.getVersion", {{"type", "0"}}).body));
    EXPECT_EQ(3128, XmlErrno(api.Call("User.getVersion", {{"type", "0"}}).body));
    EXPECT_EQ(0, XmlErrno(api.Call("User.getVersion", {{"type", "1"}}).body)) << "used up after two";

    // A target can also be a request path, for endpoints that aren't API methods. No count is
    // given here, and the rule is taken away by the clear command below.
    ASSERT_EQ(0, RunCli({"fault", "add", "--data", Data(), "--target", "/pstat/plog.php", "--action",
                         "status", "--value", "503"}));
    auto r =
        sp_->HttpClient()->Post("/pstat/plog.php", "p=qorvx&content=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    // This content would be refused with 400 anyway, so 503 shows that the rule decides before the
    // upload is judged.
    EXPECT_EQ(503, r->status);
    ASSERT_EQ(0, RunCli({"fault", "clear", "--data", Data()}));
    r = sp_->HttpClient()->Post("/pstat/plog.php", "p=qorvx&content=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(400, r->status) << "back to the normal refusal of a bad upload";
}

}  // namespace
}  // namespace vesk::service::test
