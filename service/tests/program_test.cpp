// The service program as a whole: start on free ports, the settings file, restart,
// the signature check of every request, bad input, the data folder boundary and the
// control endpoint's token.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/tests/service_harness.h"

namespace vesk::service::test {
namespace {

// Runs the service as its own process on a scratch data folder and checks what can be seen from
// outside: replies, exit codes, file modes, the settings file and the request log. Tests that need
// their own options, a restart or a folder of their own build them locally, while the
// SignedRequests tests share one process and one credential. ApiClient makes signed queries,
// CallRaw sends a target and cookie built by hand, and RawExchange goes below both to write plain
// bytes to the HTTP port. Several tests of bad input end with a good request, so that a service
// that died or hung on the way also fails them.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the permission bits alone: a regular file of mode 0100600 comes back as 0600. A file that
// cannot be examined gives 0, which differs from the modes expected here, so a missing file fails
// the same check.
unsigned Mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// The account, space and file exist before the first start, so the service has to open a database
// that was filled beforehand. What the first run shows is kept and compared with a second process
// on the same folder.
TEST(ServiceProgram, StartsOnFreePortsWritesSettingsAndKeepsEverythingOverARestart) {
    Scratch s;
    std::string data = s.Path("data");
    std::string cred = Provision(data, "alice", "e1");
    ASSERT_FALSE(cred.empty());
    ASSERT_EQ(0, RunCli({"put", "--data", data, "--eid", "e1", "--path", "/Docs/a.txt", "--text", "hello"}));

    ServiceProcess sp;
    ASSERT_TRUE(sp.Start(data));
    EXPECT_EQ("ready https=" + std::to_string(sp.https) + " http=" + std::to_string(sp.http) +
                  " control=" + std::to_string(sp.control) + " push=" + std::to_string(sp.push) +
                  " list=" + std::to_string(sp.list),
              sp.ReadyLine());
    // The comparison above would also hold for a line that says "push=0" if the harness holds 0 as
    // well, so the two ports are checked separately for having a real value.
    EXPECT_GT(sp.push, 0);
    EXPECT_GT(sp.list, 0);
    auto ini = sp.Settings();
    EXPECT_EQ(32u, ini["sign_key"].size());
    EXPECT_EQ(std::string::npos, ini["sign_key"].find_first_not_of("0123456789abcdef"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp.https), ini["api_host"]);
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp.http), ini["http_host"]);
    // Five host entries cover four ports: stat_host repeats the plain HTTP port, and open_api_host
    // carries the list port instead of the HTTPS port that api_host has.
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp.list), ini["open_api_host"]);
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp.push), ini["push_host"]);
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp.http), ini["stat_host"]);
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(sp.https) + "/account/login", ini["account_url"]);
    EXPECT_TRUE(std::filesystem::exists(ini["ca_file"]));
    EXPECT_EQ(0600u, Mode(data + "/client.ini"));
    EXPECT_EQ(0600u, Mode(data + "/control.token"));
    EXPECT_EQ(0600u, Mode(data + "/key.pem"));
    EXPECT_EQ(0600u, Mode(data + "/service.db"));
    EXPECT_EQ(0700u, Mode(data));

    ApiClient api(sp);
    ASSERT_TRUE(api.Login(cred, "e1"));
    Reply r = api.Call("File.getNodeList",
                       {{"path", "/Docs/"}, {"start", "0"}, {"count", "1000000"}, {"thumb", "0"}});
    EXPECT_EQ(0, XmlErrno(r.body)) << r.body;
    EXPECT_EQ("/Docs/a.txt", XmlText(XmlAll(r.body, "file_info").at(0), "fname"));
    // The certificate's contents are copied before the stop, not just its path. A certificate
    // generated anew at the same path would pass a comparison of paths but differ from this copy.
    std::string cert = ReadAll(ini["ca_file"]);
    std::string key = ini["sign_key"];
    EXPECT_EQ(0, sp.Stop());

    ServiceProcess again;
    ASSERT_TRUE(again.Start(data));
    EXPECT_EQ(key, again.SignKey());
    EXPECT_EQ(cert, ReadAll(again.CaFile()));
    ApiClient api2(again);
    ASSERT_TRUE(api2.Login(cred, "e1")) << "the credential survives a restart";
    r = api2.Call("File.getNodeList",
                  {{"path", "/Docs/"}, {"start", "0"}, {"count", "1000000"}, {"thumb", "0"}});
    EXPECT_EQ(1u, XmlAll(r.body, "file_info").size()) << r.body;
    EXPECT_EQ(0, XmlErrno(api2.Call("User.getUserDetail", {}).body));
    // This client takes over the first run's session by hand and does not log in. Its success
    // therefore shows that the session itself outlived the process, which api2 cannot show because
    // it got a new session.
    ApiClient old(again);
    old.zid = api.zid;
    old.eid = api.eid;
    old.token = api.token;
    EXPECT_EQ(0, XmlErrno(old.Call("User.getUserDetail", {}).body)) << "a session of before the restart";
    // The counterpart of the check above: without a token the new process answers 2006, so the old
    // session was accepted for its token and not because the method is open to everyone.
    EXPECT_EQ(2006, XmlErrno(ApiClient(again).Call("User.getVersion", {{"type", "0"}}).body)) << "no session";
}

TEST(ServiceProgram, RefusesToListenBeyondLoopback) {
    Scratch s;
    std::string err;
    EXPECT_NE(0, RunCli({"serve", "--data", s.Path("d"), "--bind", "0.0.0.0"}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("loopback")) << err;
}

// The request log is written only when asked for, one line per request, and holds no
// secret: neither the credential's parts, nor the signature, nor anything of the cookie.
TEST(ServiceProgram, RequestLogSaysWhatCameInAndKeepsNoSecret) {
    Scratch scratch;
    const std::string cred = Provision(scratch.Path("data"), "carol", "e3");
    const std::string log = scratch.Path("requests.log");
    ServiceProcess sp;
    ASSERT_TRUE(sp.Start(scratch.Path("data"), {"--request-log", log}));
    ApiClient api(sp);
    std::string q, t;
    ASSERT_TRUE(SplitCredential(cred, &q, &t));
    // The cookie is written by hand so that both parts of the credential really pass through the
    // service in this test. Without that, their absence from the log would prove nothing.
    const std::string cookie = "q=" + Encode(q) + "; t=" + Encode(t) + "; ";
    const std::string good = api.Query("User.getConfig", "xml");
    EXPECT_EQ(200, api.CallRaw("/intf.php?" + good, cookie).status);
    // Swaps just the 32 digits after "sign=" for zeros and keeps the rest of the query. The tail
    // is cut from the next '&', so the signature must not be the last pair: without that '&',
    // substr would throw.
    const size_t sign = good.find("sign=");
    const std::string badSign =
        good.substr(0, sign) + "sign=" + std::string(32, '0') + good.substr(good.find('&', sign));
    EXPECT_EQ(200, api.CallRaw("/intf.php?" + badSign, cookie).status);
    EXPECT_EQ(0, sp.Stop());

    const std::string text = ReadAll(log);
    // The blank before the path and "method=" right after it show that the path is logged without
    // its query. The blank after "errno=0" ends the number there.
    EXPECT_NE(std::string::npos, text.find(" /intf.php method=User.getConfig status=200 errno=0 ")) << text;
    EXPECT_NE(std::string::npos, text.find("method=User.getConfig status=200 errno=1002")) << text;
    // The offset 5 skips "sign=" and leaves the 32 digits. The value t is searched both raw and
    // encoded, because a character turned into %XX would hide it from the raw search.
    for (const std::string& secret : {q, t, Encode(t), good.substr(sign + 5, 32)})
        EXPECT_EQ(std::string::npos, text.find(secret)) << "a secret in the request log: " << secret;
    EXPECT_EQ(Mode(log), 0600u);
}

// One process serves the whole suite, and its tests work with the same account and space. The
// members are static because the suite's set-up and tear-down run without a fixture object.
class SignedRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        cred_ = Provision(scratch_->Path("data"), "bob", "e2");
        sp_ = new ServiceProcess;
        ASSERT_TRUE(sp_->Start(scratch_->Path("data")));
    }
    // The process is stopped before the scratch folder is deleted, as it works in that folder
    // until it ends. An exit code other than 0 is reported here, outside the single tests.
    static void TearDownTestSuite() {
        EXPECT_EQ(0, sp_->Stop()) << "a clean stop, nothing left for the sanitizers";
        delete sp_;
        delete scratch_;
    }
    static Scratch* scratch_;
    static ServiceProcess* sp_;
    static std::string cred_;
};
Scratch* SignedRequests::scratch_ = nullptr;
ServiceProcess* SignedRequests::sp_ = nullptr;
std::string SignedRequests::cred_;

// The unchanged query is proved to work first, and most cases below are edits of it, so their
// refusal comes from the edit and not from a bad cookie or method. The element addr_1 serves as
// the mark of a real answer: present in the good reply, absent from refused ones.
TEST_F(SignedRequests, SignedAnsweredAndEveryBadSignatureRefused) {
    ApiClient api(*sp_);
    std::string q, t;
    ASSERT_TRUE(SplitCredential(cred_, &q, &t));
    std::string cookie = "q=" + Encode(q) + "; t=" + Encode(t) + "; ";
    std::string good = api.Query("User.getConfig", "xml");
    Reply ok = api.CallRaw("/intf.php?" + good, cookie);
    ASSERT_EQ(200, ok.status);
    EXPECT_EQ(0, XmlErrno(ok.body)) << ok.body;
    EXPECT_FALSE(XmlText(ok.body, "addr_1").empty());

    // Changes the first match and returns the text as it was if there is none. A pattern that no
    // longer fits then sends the good query, and the case fails on errno 0 instead of passing
    // unnoticed.
    auto replace = [](std::string s, const std::string& a, const std::string& b) {
        size_t p = s.find(a);
        if (p != std::string::npos) s.replace(p, a.size(), b);
        return s;
    };
    size_t sp = good.find("sign="), se = good.find('&', sp);
    // The pair includes its trailing '&', so removing it leaves a well-formed query. With 32
    // digits it is 38 characters long: 5 for "sign=", 32 digits and the '&'.
    std::string signPair = good.substr(sp, se - sp + 1);
    ApiClient other(*sp_);
    other.signKey = std::string(32, '0');
    // The wrong-length case cuts the '&' off the pair and adds "a&", which makes 33 digits out of
    // 32. The other client's signature is correctly computed, but with a different constant.
    struct Case {
        const char* what;
        std::string query;
    } cases[] = {
        {"no sign", replace(good, signPair, "")},
        {"sign of another constant", other.Query("User.getConfig", "xml")},
        {"a signed value changed", replace(good, "devid=testdevice", "devid=otherdevice")},
        {"a signed key dropped", replace(good, "rtick=12345&", "")},
        {"sign of wrong length", replace(good, signPair, signPair.substr(0, signPair.size() - 1) + "a&")},
        {"sign in upper case", replace(good, signPair, "sign=" + std::string(32, 'F') + "&")},
        {"empty query", ""},
    };
    for (const auto& c : cases) {
        Reply r = api.CallRaw("/intf.php?" + c.query, cookie);
        // A refusal is told in the body, with the HTTP status still 200. The status alone could
        // not tell a refused request from an answered one.
        EXPECT_EQ(200, r.status) << c.what;
        int e = XmlErrno(r.body);
        EXPECT_NE(0, e) << c.what << ": " << r.body;
        EXPECT_NE(-1, e) << c.what << ": an error reply of the protocol";
        EXPECT_TRUE(XmlText(r.body, "addr_1").empty()) << c.what;
    }
    // The signature ignores key case when sorting and keeps blanks raw.
    Reply again = api.CallRaw("/intf.php?" + good, cookie);
    EXPECT_EQ(0, XmlErrno(again.body));
}

TEST_F(SignedRequests, MalformedAndOversizedRequestsGetErrorsNeverACrash) {
    ApiClient api(*sp_);
    ASSERT_TRUE(api.Login(cred_, "e2"));
    std::string q = api.Query("Upload.request", "json");
    std::string cookieBase = "token=" + api.token + "; ";
    // An upload token for a one-byte file, to reach the block-list reader.
    std::string fh = ContentHash("z");
    // The sum covers account, space, hash, path and size, and has to be signed over the same
    // values that the call sends. Without a matching sum the service gives no upload token, and
    // the case with bad numbers would stop before its block list.
    Pairs sum = {{"zid", api.zid}, {"eid", api.eid}, {"fhash", fh}, {"fname", "/z"}, {"fsize", "1"}};
    Reply addr = api.Call("Sync.getAddr", {{"fname", "/z"},
                                           {"fsize", "1"},
                                           {"fhash", fh},
                                           {"fctime", "1"},
                                           {"fmtime", "1"},
                                           {"fattr", "0"},
                                           {"fsum", Sign(sum, api.signKey)}});
    std::string tk = XmlText(addr.body, "tk");
    ASSERT_FALSE(tk.empty()) << addr.body;
    // Most targets carry a valid signature, so that the damage lies in the cookie or body and not
    // in the sign. The oversized body has 9 << 20 = 9437184 bytes and is the one case with a fixed
    // status. Among the bad numbers, bidx 9999999999 does not fit 32 bits, bsize does not fit 64,
    // and boffset 1e300 fits no integer type.
    struct Case {
        const char* what;
        std::string target, cookie, body, type;
        int wantStatus;  // 0: any status that is an HTTP error or a protocol error reply
    } cases[] = {
        {"broken escapes", "/intf.php?%%%&&==&%zz", "", "", "", 0},
        {"binary cookie", "/intf.php?" + api.Query("User.getUserDetail", "xml"),
         std::string("\x01\x02;;=;\xff=\xfe", 9), "", "", 0},
        {"cookie without values", "/intf.php?" + api.Query("File.rename", "xml"), "token; ;;src_name", "", "",
         0},
        {"oversized body", "/intf.php?" + q, cookieBase, std::string(9 << 20, 'x'),
         "application/octet-stream", 413},
        {"broken multipart", "/intf.php?" + q, cookieBase,
         "--zz\r\nContent-Disposition: form-data\r\n\r\nabc", "multipart/form-data; boundary=zz", 0},
        {"json garbage", "/intf.php?" + q, cookieBase, "{\"request\":[1,2,", "application/json", 0},
        {"numbers out of range", "/intf.php?" + q, cookieBase + "tk=" + tk + "; fsize=1; fhash=" + fh + "; ",
         "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.dat\"\r\n\r\n"
         "{\"request\":{\"block_info\":[{\"bhash\":\"a\",\"bidx\":9999999999,\"boffset\":1e300,"
         "\"bsize\":-99999999999999999999}]}}\r\n--zz--\r\n",
         "multipart/form-data; boundary=zz", 0},
        {"unknown method", "/intf.php?" + api.Query("No.suchMethod", "xml"), cookieBase, "", "", 0},
        {"huge count", "/intf.php?" + api.Query("Incr.getGlobalNodes", "xml"),
         cookieBase + "bgsp=99999999999999999999999; count=-5; spnid=abc; ", "", "", 0},
        {"path of dots", "/intf.php?" + api.Query("File.createDir", "xml"),
         cookieBase + "fname=%2F..%2F..%2Fetc%2F; ", "", "", 0},
    };
    for (const auto& c : cases) {
        Reply r = api.CallRaw(c.target, c.cookie, c.body, c.type);
        if (c.wantStatus) {
            EXPECT_EQ(c.wantStatus, r.status) << c.what;
            continue;
        }
        ASSERT_NE(0, r.status) << c.what << ": no answer";
        bool httpError = r.status >= 400;
        bool protoError =
            r.status == 200 && (XmlErrno(r.body) > 0 || r.body.find("\"errno\":0") == std::string::npos);
        EXPECT_TRUE(httpError || protoError) << c.what << ": " << r.status << " " << r.body;
    }
    // Still serving.
    EXPECT_EQ(0, XmlErrno(api.Call("User.getUserDetail", {}).body));
}

// Sends raw bytes on one plain connection and reads until the peer closes or goes quiet.
std::string RawExchange(int port, const std::string& bytes, int quietMs = 1500) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect gives an empty text. The callers look for a status line or an errno in the
    // result, so they fail on it without a check of their own.
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return {};
    }
    // The peer may close early, for example after a bad request line. Without MSG_NOSIGNAL,
    // writing to such a connection could raise SIGPIPE and end the whole test program.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The quiet time starts again after each piece, so a slow but steady reply is read whole.
        // On a connection that the service keeps open, the read ends after quietMs without new
        // bytes.
        if (poll(&p, 1, quietMs) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fd);
    return out;
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST_F(SignedRequests, RequestsArriveAsSentWhateverTheirFraming) {
    ApiClient api(*sp_, false);
    std::string q, t;
    ASSERT_TRUE(SplitCredential(cred_, &q, &t));
    std::string target = "/intf.php?" + api.Query("User.getConfig", "xml");
    std::string cookie = "Cookie: q=" + Encode(q) + "; t=" + Encode(t) + "; \r\n";
    std::string get = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n";
    // Two requests on one connection, the second chunked with an Expect header.
    std::string chunked = "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + cookie +
                          "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"
                          "3\r\na=b\r\n0\r\n\r\n";
    // Both requests go out in one write, so the second is sent before the first is answered. Bytes
    // lost or misread at the border between them would cost one of the two replies. "Connection:
    // close" on the second lets the read end without the quiet time.
    std::string both = RawExchange(sp_->http, get + chunked);
    EXPECT_EQ(2u, Count(both, "<errno>0</errno>")) << both;
    EXPECT_EQ(1u, Count(both, "HTTP/1.1 100 Continue"));

    struct Case {
        const char* what;
        std::string bytes, want;
    } cases[] = {
        {"garbage request line", "HELLO\r\n\r\n", "HTTP/1.1 400"},
        {"header without a colon", "GET / HTTP/1.1\r\nnocolon\r\n\r\n", "HTTP/1.1 400"},
        {"bad length", "POST /intf.php HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400"},
        {"broken chunk", "POST /intf.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400"},
        {"head too large", "GET /intf.php HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"unknown path", "GET /../../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"sign-in over plain HTTP", "POST /account/login HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 404"},
    };
    for (const auto& c : cases) {
        std::string r = RawExchange(sp_->http, c.bytes, 500);
        // The wanted text has to stand at position 0, so the status line must be the very first
        // thing sent back.
        EXPECT_EQ(0u, r.find(c.want)) << c.what << ": " << r.substr(0, 80);
    }
    // A connection that sends half a head and stops does not hold the others up.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)sp_->http);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, (sockaddr*)&a, sizeof a));
    send(fd, "GET /intf", 9, MSG_NOSIGNAL);
    // The half request is still open while this one runs. A service that read its connections in
    // turn would stay silent here, RawExchange would give up after 1500 ms, and the count would be
    // 0.
    EXPECT_EQ(1u, Count(RawExchange(sp_->http, get), "<errno>0</errno>"));
    close(fd);
}

// The scratch root is the data folder's parent, so a file that climbs out of the folder by one
// level appears as a new entry there. The replies inside the loop are not checked: a name may be
// refused or stored, as long as nothing appears outside.
TEST_F(SignedRequests, NothingIsWrittenOutsideTheDataFolder) {
    ApiClient api(*sp_);
    ASSERT_TRUE(api.Login(cred_, "e2"));
    std::string data = scratch_->Path("data");
    std::vector<std::string> before;
    for (auto& e : std::filesystem::directory_iterator(scratch_->Root())) before.push_back(e.path().string());
    const char* hostile[] = {"../../escape", "/../escape.txt", "..\\..\\escape.txt", "a/../../escape",
                             "/tmp/escape"};
    for (const char* p : hostile) {
        api.Call("File.createDir",
                 {{"fname", std::string(p) + "/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}});
        api.Call("Sync.getAddr",
                 {{"fname", p}, {"fsize", "1"}, {"fhash", std::string(40, 'a')}, {"fsum", "x"}});
        api.Call("Download.downloadBlock", {{"bhash", std::string("../../") + p}, {"dt", "x"}});
        RunCli({"put", "--data", data, "--eid", "e2", "--path", p, "--text", "x"});
    }
    std::vector<std::string> after;
    for (auto& e : std::filesystem::directory_iterator(scratch_->Root())) after.push_back(e.path().string());
    EXPECT_EQ(before.size(), after.size());
    // This path lies outside the listing of the scratch root, so it needs its own check.
    EXPECT_FALSE(std::filesystem::exists("/tmp/escape"));
    // A ".." component is refused as a name, not resolved.
    std::string out;
    EXPECT_NE(
        0, RunCli({"put", "--data", data, "--eid", "e2", "--path", "/a/../b", "--text", "x"}, nullptr, &out));
    Reply r = api.Call("File.createDir",
                       {{"fname", "/x/../y/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}});
    EXPECT_NE(0, XmlErrno(r.body));
}

// Asks without a token, then with a wrong one for reading and for writing, then with the right
// one. The empty list at the end also shows that the refused POST left no fault behind.
TEST_F(SignedRequests, ControlEndpointNeedsTheInstanceToken) {
    httplib::Client c("127.0.0.1", sp_->control);
    auto r = c.Get("/faults");
    ASSERT_TRUE(r);
    EXPECT_EQ(403, r->status);
    r = c.Get("/faults", {{"X-Control-Token", std::string(40, '0')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(403, r->status);
    r = c.Post("/faults", {{"X-Control-Token", std::string(40, '0')}},
               "{\"target\":\"*\",\"action\":\"badsign\"}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(403, r->status);
    r = c.Get("/faults", {{"X-Control-Token", sp_->ControlToken()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(200, r->status);
    EXPECT_EQ("[]", r->body);
}

}  // namespace
}  // namespace vesk::service::test
