// The network library against loopback servers: requests arrive as sent, fallback
// addresses, the Host rule over HTTPS, broken replies, the shared speed budget and cancel.
#include <gtest/gtest.h>

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "runtime/tests/netlib_support.h"

using namespace netlib_test;
using namespace std::chrono_literals;

namespace {

class NetLibTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir();
        cert_ = MakeCert(scratch_->path(), "trusted", {"localhost"}, {"127.0.0.1"}).release();
        // A certificate for the name only: a request to the bare IP cannot pass with it.
        nameOnlyCert_ = MakeCert(scratch_->path(), "nameonly", {"localhost"}, {}).release();
        // The extra CA file holds both test certificates (they sign themselves).
        std::string bundle = scratch_->path() + "/extra_ca.pem";
        std::string all;
        for (TestCert* c : {cert_, nameOnlyCert_}) {
            FILE* f = std::fopen(c->pemPath.c_str(), "r");
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) all.append(buf, n);
            std::fclose(f);
        }
        FILE* out = std::fopen(bundle.c_str(), "w");
        std::fwrite(all.data(), 1, all.size(), out);
        std::fclose(out);
        caBundle_ = new std::string(bundle);
    }
    static void TearDownTestSuite() {
        delete cert_;
        delete nameOnlyCert_;
        delete caBundle_;
        delete scratch_;
    }

    void SetUp() override {
        ASSERT_TRUE(lib_.ok());
        manager_ = lib_.NewManager();
        ASSERT_NE(manager_, nullptr);
        ASSERT_TRUE(manager_->SetText("ca_file", caBundle_->c_str()));
    }
    void TearDown() override { lib_.FreeManager(manager_); }

    // Starts a task with the recorder as its callback; options applied by the caller's lambda.
    IHttpTask* Run(Recorder& rec, int kind, const std::string& url,
                   const std::function<void(IHttpTask*)>& configure = {}) {
        IHttpTask* t = manager_->CreateTask();
        t->SetCallback(&rec);
        t->SetIntOption("retry", 0);
        t->SetIntOption("timeout", 10);
        if (configure) configure(t);
        EXPECT_GT(t->Start(kind, url.c_str()), 0);
        return t;
    }

    // The network error of one request to the server's /echo through `m`, without retries.
    static int EchoError(IHttpManager* m, TestServer& server) {
        Recorder rec;
        IHttpTask* t = m->CreateTask();
        t->SetCallback(&rec);
        t->SetIntOption("retry", 0);
        t->Start(kHttpKindGet, server.Url("/echo").c_str());
        EXPECT_TRUE(rec.WaitFinal());
        t->Release();
        return rec.Final().netError;
    }

    static ScratchDir* scratch_;
    static TestCert* cert_;
    static TestCert* nameOnlyCert_;
    static std::string* caBundle_;
    NetLibrary lib_;
    IHttpManager* manager_ = nullptr;
};

ScratchDir* NetLibTest::scratch_ = nullptr;
TestCert* NetLibTest::cert_ = nullptr;
TestCert* NetLibTest::nameOnlyCert_ = nullptr;
std::string* NetLibTest::caBundle_ = nullptr;

TEST_F(NetLibTest, GetFormAndMultipartArriveAsSent) {
    TestServer server(cert_);
    std::string binary("\x00\x01\xff\r\n--x", 8);

    Recorder get, form, multi;
    IHttpTask* t1 = Run(get, kHttpKindGet, server.Url("/echo?a=1"), [](IHttpTask* t) {
        t->AddHeader("User-Agent", "tvr_box/1.0");
        t->AddHeaderW("Cookie", u"k=v\u4e2d; x=1");
        EXPECT_FALSE(t->AddHeader("X-Bad", "a\r\nInjected: 1"));
    });
    IHttpTask* t2 = Run(form, kHttpKindForm, server.Url("/echo"), [](IHttpTask* t) {
        t->AddFormField("paths", "%2Fa%2Fb|c d&e=f");
        t->AddFormFieldW(u"sendlist", u"\u5f20@x.cn|b@y.cn");
    });
    IHttpTask* t3 = Run(multi, kHttpKindMultipart, server.Url("/echo"), [&](IHttpTask* t) {
        t->AddFormFile("file", binary.data(), static_cast<uint32_t>(binary.size()), "file.dat", "");
        t->AddFormField("fname", "\\dir\\a.txt");
    });
    for (Recorder* r : {&get, &form, &multi}) {
        ASSERT_TRUE(r->WaitFinal());
        Report f = r->Final();
        EXPECT_EQ(f.kind, kHttpResultCompleted);
        EXPECT_EQ(f.httpStatus, 200);
        EXPECT_EQ(f.body, "ok");
        EXPECT_EQ(f.serverAddr, "127.0.0.1");
        EXPECT_EQ(f.attempt, 1);
    }
    // Reply headers stay readable after the end, in both widths.
    char narrow[32];
    uint32_t cap = sizeof(narrow);
    ASSERT_TRUE(t1->GetHeaderA("x-reply", narrow, &cap, 0));
    EXPECT_STREQ(narrow, "fine");
    char16_t wide[32];
    cap = 32;
    ASSERT_TRUE(t1->GetHeaderW("X-Reply", wide, &cap, 0));
    EXPECT_EQ(std::u16string(wide), u"fine");
    cap = 32;
    EXPECT_FALSE(t1->GetHeaderA("X-Missing", narrow, &cap, 0));
    // The final report stays readable through the task.
    const HttpTaskResult* kept = t2->GetResult();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->kind, kHttpResultCompleted);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->data), kept->dataLength), "ok");
    EXPECT_EQ(std::string(kept->url), server.Url("/echo"));

    auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 3u);
    for (const SeenRequest& s : seen) {
        if (s.method == "GET") {
            EXPECT_EQ(s.headers.find("User-Agent")->second, "tvr_box/1.0");
            EXPECT_EQ(s.headers.find("Cookie")->second, "k=v\xe4\xb8\xad; x=1");
            EXPECT_EQ(s.headers.count("X-Bad"), 0u);
            EXPECT_EQ(s.params.find("a")->second, "1");
        } else if (s.files.empty()) {
            EXPECT_EQ(s.params.find("paths")->second, "%2Fa%2Fb|c d&e=f");
            EXPECT_EQ(s.params.find("sendlist")->second, "\xe5\xbc\xa0@x.cn|b@y.cn");
        } else {
            ASSERT_EQ(s.files.size(), 2u);
            for (const auto& f : s.files) {
                if (f.name == "file") {
                    EXPECT_EQ(f.filename, "file.dat");
                    EXPECT_EQ(f.content, binary);
                } else {
                    EXPECT_EQ(f.name, "fname");
                    EXPECT_EQ(f.content, "\\dir\\a.txt");
                }
            }
        }
    }
    for (IHttpTask* t : {t1, t2, t3}) t->Release();
}

TEST_F(NetLibTest, ExtraCaFileFromTheSettingIsTrusted) {
    TestServer server(cert_);
    auto fetch = [&](IHttpManager* m) { return EchoError(m, server); };
    // Read when a manager starts: the environment names the file here.
    setenv("VESK_NET_CA_FILE", cert_->pemPath.c_str(), 1);
    IHttpManager* trusting = lib_.NewManager();
    unsetenv("VESK_NET_CA_FILE");
    IHttpManager* plain = lib_.NewManager();
    EXPECT_EQ(fetch(trusting), 0);
    EXPECT_EQ(fetch(plain), kNetErrInvalidCa);
    lib_.FreeManager(trusting);
    lib_.FreeManager(plain);
}

// The system's bundle is read when a chain needs it: a certificate only the bundle holds is
// trusted, beside the extra CA file, and one neither holds is refused.
TEST_F(NetLibTest, SystemBundleIsReadWhenAChainNeedsIt) {
    std::unique_ptr<TestCert> systemOnly = MakeCert(scratch_->path(), "system", {"localhost"}, {"127.0.0.1"});
    std::unique_ptr<TestCert> unknown = MakeCert(scratch_->path(), "unknown", {"localhost"}, {"127.0.0.1"});
    TestServer bundled(systemOnly.get());
    TestServer extra(cert_);
    TestServer stranger(unknown.get());
    const std::string noFolder = scratch_->path() + "/no-cert-folder";
    setenv("SSL_CERT_FILE", systemOnly->pemPath.c_str(), 1);
    setenv("SSL_CERT_DIR", noFolder.c_str(), 1);
    IHttpManager* m = lib_.NewManager();
    ASSERT_TRUE(m->SetText("ca_file", caBundle_->c_str()));
    auto fetch = [&](TestServer& server) { return EchoError(m, server); };
    EXPECT_EQ(fetch(extra), 0);
    EXPECT_EQ(fetch(stranger), kNetErrInvalidCa);
    EXPECT_EQ(fetch(bundled), 0);
    EXPECT_EQ(fetch(extra), 0);
    lib_.FreeManager(m);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST_F(NetLibTest, GzipRepliesAreUnpackedUnlessTurnedOff) {
    TestServer server(cert_);
    Recorder packed, plain, plainByNumber;
    IHttpTask* t1 = Run(packed, kHttpKindGet, server.Url("/gz?text=hello+zipped"));
    IHttpTask* t2 = Run(plain, kHttpKindGet, server.Url("/gz?text=hello+plain"),
                        [](IHttpTask* t) { EXPECT_TRUE(t->SetStringOption("ungzip", "0")); });
    IHttpTask* t3 = Run(plainByNumber, kHttpKindGet, server.Url("/gz?text=hello+plain"),
                        [](IHttpTask* t) { EXPECT_TRUE(t->SetIntOption("ungzip", 0)); });
    for (Recorder* r : {&packed, &plain, &plainByNumber}) ASSERT_TRUE(r->WaitFinal());
    EXPECT_EQ(packed.Final().body, "hello zipped");
    EXPECT_EQ(plain.Final().body, "hello plain");
    EXPECT_EQ(plainByNumber.Final().body, "hello plain");
    int asked = 0;
    for (const SeenRequest& s : server.Seen())
        if (s.headers.count("Accept-Encoding") &&
            s.headers.find("Accept-Encoding")->second.find("gzip") != std::string::npos)
            ++asked;
    EXPECT_EQ(asked, 1);
    for (IHttpTask* t : {t1, t2, t3}) t->Release();
}

TEST_F(NetLibTest, DeadFirstAddressFallsBackToNextRetryUrl) {
    TestServer server(cert_);
    std::string dead = "https://127.0.0.1:" + std::to_string(DeadPort()) + "/echo";
    Recorder rec;
    IHttpTask* t = Run(rec, kHttpKindGet, dead, [&](IHttpTask* t) {
        t->SetIntOption("retry", 3);
        t->SetIntOption("retry_delay", 0);
        t->SetIntOption("retry_delay_next", 0);
        t->SetStringOption("retry_url", dead.c_str());
        t->SetStringOption("retry_url", server.Url("/echo?fallback=2").c_str());
        t->SetIntOption("retry_url_count", 0);
    });
    ASSERT_TRUE(rec.WaitFinal());
    auto reports = rec.Reports();
    ASSERT_EQ(reports.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(reports[i].kind, kHttpResultAttempt);
        EXPECT_EQ(reports[i].netError, kNetErrCannotConnect);
        EXPECT_EQ(reports[i].url, dead);
        EXPECT_EQ(reports[i].attempt, i + 1);
    }
    EXPECT_EQ(reports[2].kind, kHttpResultCompleted);
    EXPECT_EQ(reports[2].httpStatus, 200);
    EXPECT_EQ(reports[2].retries, 2);
    EXPECT_NE(reports[2].url.find("fallback=2"), std::string::npos);
    t->Release();

    // "retry_url_count" 1 keeps only the first fallback: the good one is never reached.
    Recorder limited;
    t = Run(limited, kHttpKindGet, dead, [&](IHttpTask* t) {
        t->SetIntOption("retry", 3);
        t->SetIntOption("retry_delay", 0);
        t->SetIntOption("retry_delay_next", 0);
        t->SetStringOption("retry_url", dead.c_str());
        t->SetStringOption("retry_url", server.Url("/echo").c_str());
        t->SetIntOption("retry_url_count", 1);
    });
    ASSERT_TRUE(limited.WaitFinal());
    EXPECT_EQ(limited.Reports().size(), 4u);
    EXPECT_EQ(limited.Final().kind, kHttpResultFailed);
    EXPECT_EQ(limited.Final().netError, kNetErrCannotConnect);
    EXPECT_EQ(server.Hits("/echo"), 1);
    t->Release();

    // A malformed address is skipped for the next one; alone, it ends the task at once.
    Recorder malformed;
    t = Run(malformed, kHttpKindGet, "https://[bad/intf.php", [&](IHttpTask* t) {
        t->SetIntOption("retry", 3);
        t->SetIntOption("retry_delay", 0);
        t->SetStringOption("retry_url", server.Url("/echo?after=bad").c_str());
    });
    ASSERT_TRUE(malformed.WaitFinal());
    auto steps = malformed.Reports();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, kHttpResultAttempt);
    EXPECT_EQ(steps[0].netError, kNetErrInvalidUrl);
    EXPECT_EQ(steps[1].kind, kHttpResultCompleted);
    t->Release();
    Recorder alone;
    t = Run(alone, kHttpKindGet, "https://[bad/intf.php", [](IHttpTask* t) { t->SetIntOption("retry", 3); });
    ASSERT_TRUE(alone.WaitFinal());
    EXPECT_EQ(alone.Reports().size(), 1u);
    EXPECT_EQ(alone.Final().kind, kHttpResultFailed);
    EXPECT_EQ(alone.Final().netError, kNetErrInvalidUrl);
    t->Release();
}

TEST_F(NetLibTest, IpFallbackKeepsPrimaryHostOverHttps) {
    // The certificate names only "localhost": the fallback to the bare IP passes only when
    // the handshake (SNI) and the certificate check use the primary host of the Host header.
    TestServer server(nameOnlyCert_);
    std::string host = "localhost:" + std::to_string(server.port());
    std::string dead = "https://127.0.0.1:" + std::to_string(DeadPort()) + "/echo";

    Recorder withHost;
    IHttpTask* t = Run(withHost, kHttpKindGet, dead, [&](IHttpTask* t) {
        t->SetIntOption("retry", 1);
        t->SetIntOption("retry_delay", 0);
        t->SetIntOption("retry_delay_next", 0);
        t->SetStringOption("retry_url", server.Url("/echo?via=ip").c_str());
        t->SetIntOption("retry_url_count", 0);
        t->AddHeaderW("Host", std::u16string(host.begin(), host.end()).c_str());
        t->AddHeaderW("X-TOBRIN-HOST", std::u16string(host.begin(), host.end()).c_str());
    });
    ASSERT_TRUE(withHost.WaitFinal());
    auto reports = withHost.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, kHttpResultAttempt);
    EXPECT_EQ(reports[0].netError, kNetErrCannotConnect);
    EXPECT_EQ(reports[1].kind, kHttpResultCompleted) << reports[1].detail;
    EXPECT_EQ(reports[1].serverAddr, "127.0.0.1");
    EXPECT_EQ(reports[1].url, server.Url("/echo?via=ip"));
    auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("Host")->second, host);
    EXPECT_EQ(seen[0].headers.find("X-TOBRIN-HOST")->second, host);
    EXPECT_EQ(seen[0].params.find("via")->second, "ip");
    auto names = server.ServerNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& n : names) EXPECT_EQ(n, "localhost");
    t->Release();

    // Without the Host header the certificate is checked for the IP and does not match.
    Recorder bare;
    t = Run(bare, kHttpKindGet, server.Url("/echo"));
    ASSERT_TRUE(bare.WaitFinal());
    EXPECT_EQ(bare.Final().kind, kHttpResultFailed);
    EXPECT_EQ(bare.Final().netError, kNetErrCertNameInvalid) << bare.Final().detail;
    t->Release();
}

TEST_F(NetLibTest, BrokenAnswersEndWithKind3AndDistinctCodes) {
    ScratchDir otherDir;
    auto untrusted = MakeCert(otherDir.path(), "untrusted", {"localhost"}, {"127.0.0.1"});
    TestServer good(cert_);
    TestServer badCert(untrusted.get());
    RawServer garbage(RawServer::kGarbage), cut(RawServer::kCutBody), reset(RawServer::kReset),
        huge(RawServer::kHugeLength), endless(RawServer::kChunkedForever), cutChunked(RawServer::kCutChunked);
    DeadAddress deadAddress;
    // Replies above 1 MiB are refused, so the endless body ends the task soon.
    ASSERT_TRUE(manager_->Set("max_reply_bytes", 1 << 20));
    auto raw = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/x"; };

    struct Case {
        const char* what;
        std::string url;
        int timeoutS;
        int expected;
    } cases[] = {
        {"dead address", raw(deadAddress.port()), 2, kNetErrConnectTimedOut},
        {"refused", raw(DeadPort()), 10, kNetErrCannotConnect},
        {"time-out", good.Url("/slow?ms=5000"), 1, kNetErrTimeout},
        {"bad certificate", badCert.Url("/echo"), 10, kNetErrInvalidCa},
        {"garbage", raw(garbage.port()), 10, kNetErrInvalidServerResponse},
        {"cut body", raw(cut.port()), 10, kNetErrIoIncomplete},
        {"cut chunked body", raw(cutChunked.port()), 10, kNetErrIoIncomplete},
        {"reset", raw(reset.port()), 10, kNetErrConnectionReset},
        {"oversized", raw(huge.port()), 10, kNetErrOutOfMemory},
        {"oversized, no length", raw(endless.port()), 10, kNetErrOutOfMemory},
        {"bad scheme", "ftp://127.0.0.1/x", 10, kNetErrBadScheme},
    };
    std::vector<std::unique_ptr<Recorder>> recs;
    std::vector<IHttpTask*> tasks;
    for (const Case& c : cases) {
        recs.push_back(std::make_unique<Recorder>());
        tasks.push_back(Run(*recs.back(), kHttpKindGet, c.url,
                            [&](IHttpTask* t) { t->SetIntOption("timeout", c.timeoutS); }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(recs[i]->WaitFinal());
        auto reports = recs[i]->Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].kind, kHttpResultFailed);
        EXPECT_EQ(reports[0].netError, cases[i].expected);
        EXPECT_EQ(reports[0].body, "");
        EXPECT_EQ(reports[0].httpStatus, 0);
        tasks[i]->Release();
    }
}

TEST_F(NetLibTest, HttpErrorsAreRetriedAndReleaseStopsReports) {
    TestServer server(cert_);
    Recorder rec;
    IHttpTask* t = Run(rec, kHttpKindGet, server.Url("/status?code=500&errno=4407"), [](IHttpTask* t) {
        t->SetIntOption("retry", 2);
        t->SetIntOption("retry_delay", 0);
    });
    ASSERT_TRUE(rec.WaitFinal());
    auto reports = rec.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].kind, kHttpResultAttempt);
    EXPECT_EQ(reports[2].kind, kHttpResultCompleted);
    for (const Report& r : reports) {
        EXPECT_EQ(r.httpStatus, 500);
        EXPECT_EQ(r.netError, 0);
        EXPECT_EQ(r.headerErrno, "4407");
        EXPECT_EQ(r.body, "status body");
    }
    t->Release();

    // Released during its first report: no second report, no second request.
    Recorder once;
    once.releaseOnFirstReport = true;
    IHttpTask* t2 = manager_->CreateTask();
    t2->SetCallback(&once);
    t2->SetIntOption("retry", 5);
    t2->SetIntOption("retry_delay", 50);
    ASSERT_GT(t2->Send(kHttpKindGet, server.Url("/status?code=404").c_str()), 0);
    for (int i = 0; i < 200 && once.Reports().empty(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(once.Reports().size(), 1u);
    EXPECT_EQ(server.Hits("/status"), 4);
    EXPECT_EQ(manager_->GetTaskCount(), 0);
}

// A limit is checked only by what holds on a loaded machine: the rate over whole transfers
// and the measured rate stay below the limit (start-up costs and a busy machine only lower
// them), the meter reports a rate while the tasks run, and both tasks end. How fast a
// transfer can go belongs to the benchmark (netlib_bench).
TEST_F(NetLibTest, SharedDownloadBudgetHoldsOverTwoTasks) {
    TestServer server(nullptr);
    const int limitKBs = 1024;
    const size_t bytesEach = 1280 * 1024;
    ASSERT_TRUE(manager_->Set("speed_limit_down", limitKBs));
    Recorder a, b;
    auto start = std::chrono::steady_clock::now();
    IHttpTask* ta = Run(a, kHttpKindGet, server.Url("/bytes?n=" + std::to_string(bytesEach)));
    IHttpTask* tb = Run(b, kHttpKindGet, server.Url("/bytes?n=" + std::to_string(bytesEach)));
    // The meter has no event of its own: it is read until it shows a rate or both tasks end.
    int measured = 0;
    while (!measured && !(a.WaitFinal(20ms) && b.WaitFinal(0ms))) {
        ASSERT_TRUE(manager_->Query("speed_down", &measured));
    }
    ASSERT_TRUE(a.WaitFinal(60s));
    ASSERT_TRUE(b.WaitFinal(60s));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(a.Final().body.size(), bytesEach);
    ASSERT_EQ(b.Final().body.size(), bytesEach);
    double rateKBs = 2.0 * bytesEach / 1024.0 / seconds;
    EXPECT_LE(rateKBs, limitKBs * 1.15);
    EXPECT_GT(measured, 0);
    EXPECT_LT(measured, limitKBs * 13 / 10);
    ta->Release();
    tb->Release();
}

TEST_F(NetLibTest, SharedUploadBudgetHoldsOverTwoTasks) {
    TestServer server(nullptr);
    const int limitKBs = 1024;
    const std::string part(1280 * 1024, 'u');
    ASSERT_TRUE(manager_->Set("speed_limit_up", limitKBs));
    Recorder a, b;
    auto upload = [&](IHttpTask* t) {
        t->AddFormFile("file", part.data(), static_cast<uint32_t>(part.size()), "file.dat", "");
    };
    auto start = std::chrono::steady_clock::now();
    IHttpTask* ta = Run(a, kHttpKindMultipart, server.Url("/echo"), upload);
    IHttpTask* tb = Run(b, kHttpKindMultipart, server.Url("/echo"), upload);
    // The meter has no event of its own: it is read until it shows a rate or both tasks end.
    int measured = 0;
    while (!measured && !(a.WaitFinal(20ms) && b.WaitFinal(0ms))) {
        ASSERT_TRUE(manager_->Query("speed_up", &measured));
    }
    ASSERT_TRUE(a.WaitFinal(60s));
    ASSERT_TRUE(b.WaitFinal(60s));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(a.Final().kind, kHttpResultCompleted) << a.Final().netError << " " << a.Final().httpStatus;
    ASSERT_EQ(b.Final().kind, kHttpResultCompleted) << b.Final().netError << " " << b.Final().httpStatus;
    auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenRequest& s : seen) {
        ASSERT_EQ(s.files.size(), 1u);
        EXPECT_EQ(s.files[0].content, part);
    }
    double rateKBs = 2.0 * part.size() / 1024.0 / seconds;
    EXPECT_LE(rateKBs, limitKBs * 1.15);
    EXPECT_GT(measured, 0);
    EXPECT_LT(measured, limitKBs * 13 / 10);
    ta->Release();
    tb->Release();
}

TEST_F(NetLibTest, ProxyFromSettingsAndDirectSwitch) {
    RawServer proxy(RawServer::kProxy);
    ScratchDir dir;
    auto writeSettings = [&](const std::string& text) {
        std::string path = dir.path() + "/proxy.conf";
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path;
    };
    std::string proxyLine = "server=127.0.0.1:" + std::to_string(proxy.port()) + "\n";
    ASSERT_TRUE(manager_->SetText("proxy_file", writeSettings(proxyLine).c_str()));
    // The target itself is dead: only a request through the proxy can succeed.
    std::string target = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/intf.php?method=x";

    Recorder viaProxy;
    IHttpTask* t1 = Run(viaProxy, kHttpKindGet, target);
    ASSERT_TRUE(viaProxy.WaitFinal());
    EXPECT_EQ(viaProxy.Final().kind, kHttpResultCompleted);
    EXPECT_EQ(viaProxy.Final().body, "via proxy");
    auto heads = proxy.Heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("GET " + target + " HTTP/1.1", 0), 0u) << heads[0];

    // A task made while "direct_noproxy" is on goes direct, also after it is turned off.
    ASSERT_TRUE(manager_->Set("direct_noproxy", 1));
    Recorder direct;
    IHttpTask* t2 = manager_->CreateTask();
    ASSERT_TRUE(manager_->Set("direct_noproxy", 0));
    t2->SetCallback(&direct);
    t2->SetIntOption("retry", 0);
    ASSERT_GT(t2->Start(kHttpKindGet, target.c_str()), 0);
    ASSERT_TRUE(direct.WaitFinal());
    EXPECT_EQ(direct.Final().kind, kHttpResultFailed);
    EXPECT_EQ(direct.Final().netError, kNetErrCannotConnect);

    // A host on the bypass list goes direct too.
    ASSERT_TRUE(manager_->SetText("proxy_file", writeSettings(proxyLine + "bypass=127.0.0.1\n").c_str()));
    Recorder bypassed;
    IHttpTask* t3 = Run(bypassed, kHttpKindGet, target);
    ASSERT_TRUE(bypassed.WaitFinal());
    EXPECT_EQ(bypassed.Final().netError, kNetErrCannotConnect);
    EXPECT_EQ(proxy.Heads().size(), 1u);
    for (IHttpTask* t : {t1, t2, t3}) t->Release();
}

TEST_F(NetLibTest, CancelAllEndsRunningTasks) {
    TestServer server(cert_);
    Recorder a, b, later;
    IHttpTask* ta = Run(a, kHttpKindGet, server.Url("/slow?ms=8000"));
    IHttpTask* tb =
        Run(b, kHttpKindGet, server.Url("/slow?ms=8000"), [](IHttpTask* t) { t->SetIntOption("retry", 3); });
    for (int i = 0; i < 300 && server.Hits("/slow") < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(manager_->GetTaskCount(), 2);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager_->Set("cancel_all_task", 1));
    for (Recorder* r : {&a, &b}) ASSERT_TRUE(r->WaitFinal(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // long before the 8 s answers
    for (Recorder* r : {&a, &b}) {
        auto reports = r->Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].kind, kHttpResultFailed);
        EXPECT_EQ(reports[0].netError, kNetErrCancelled);
        EXPECT_NE(reports[0].noResend, 0);
    }
    EXPECT_EQ(manager_->GetTaskCount(), 0);
    // A task sent after the cancel runs normally.
    IHttpTask* tl = Run(later, kHttpKindGet, server.Url("/echo"));
    ASSERT_TRUE(later.WaitFinal());
    EXPECT_EQ(later.Final().kind, kHttpResultCompleted);
    for (IHttpTask* t : {ta, tb, tl}) t->Release();

    // delete_all_task returns only once the ended tasks have made their last report, on
    // whichever worker thread each one runs.
    Recorder c, d;
    IHttpTask* tc = Run(c, kHttpKindGet, server.Url("/slow?ms=8000"));
    IHttpTask* td = Run(d, kHttpKindGet, server.Url("/slow?ms=8000"));
    for (int i = 0; i < 300 && server.Hits("/slow") < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(manager_->Set("delete_all_task", 1));
    for (Recorder* r : {&c, &d}) {
        ASSERT_EQ(r->Reports().size(), 1u);
        EXPECT_EQ(r->Final().netError, kNetErrCancelled);
    }
    EXPECT_EQ(manager_->GetTaskCount(), 0);
    tc->Release();
    td->Release();

    // Shutting the manager down ends a running task the same way.
    Recorder last;
    IHttpTask* tz = Run(last, kHttpKindGet, server.Url("/slow?ms=8000"));
    for (int i = 0; i < 300 && server.Hits("/slow") < 5; ++i) std::this_thread::sleep_for(10ms);
    lib_.FreeManager(manager_);
    manager_ = lib_.NewManager();
    ASSERT_TRUE(last.WaitFinal(1s));
    EXPECT_EQ(last.Final().netError, kNetErrCancelled);
    tz->Release();  // after its manager is gone
}

// Work given to the library from inside its own reports (on its thread): each final report
// releases its task and starts the next one, and one report starts and cancels a slow task.
TEST_F(NetLibTest, TasksStartedReleasedAndCancelledFromReports) {
    TestServer server(nullptr);
    const std::string url = server.Url("/bytes?n=200000");
    Recorder slow;
    struct Chain : IHttpTaskCallback {
        IHttpManager* manager;
        std::string url;
        Recorder* slow;
        IHttpTask* slowTask = nullptr;
        std::mutex mu;
        std::condition_variable cv;
        std::vector<Report> finals;
        void OnTaskComplete(IHttpTask* task, const HttpTaskResult* r) override {
            if (r->kind != kHttpResultCompleted && r->kind != kHttpResultFailed) return;
            Report rep;
            rep.kind = r->kind;
            rep.httpStatus = r->httpStatus;
            rep.body.assign(reinterpret_cast<const char*>(r->data), r->dataLength);
            task->Release();
            size_t n;
            {
                std::lock_guard<std::mutex> lock(mu);
                finals.push_back(rep);
                n = finals.size();
            }
            if (n == 2) {
                slowTask = Start(slow, url.substr(0, url.find("/bytes")) + "/slow?ms=8000");
                slowTask->Cancel();
            }
            if (n < 5) Start(this, url);
            cv.notify_all();
        }
        IHttpTask* Start(IHttpTaskCallback* callback, const std::string& where) {
            IHttpTask* t = manager->CreateTask();
            t->SetCallback(callback);
            t->SetIntOption("retry", 0);
            EXPECT_GT(t->Start(kHttpKindGet, where.c_str()), 0);
            return t;
        }
    } chain;
    chain.manager = manager_;
    chain.url = url;
    chain.slow = &slow;
    chain.Start(&chain, url);
    {
        std::unique_lock<std::mutex> lock(chain.mu);
        ASSERT_TRUE(chain.cv.wait_for(lock, 20s, [&] { return chain.finals.size() >= 5; }));
    }
    std::string expected(200000, '\0');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 26);
    for (const Report& r : chain.finals) {
        EXPECT_EQ(r.kind, kHttpResultCompleted);
        EXPECT_EQ(r.httpStatus, 200);
        EXPECT_TRUE(r.body == expected);
    }
    ASSERT_TRUE(slow.WaitFinal(5s));  // long before the 8 s answer
    EXPECT_EQ(slow.Final().netError, kNetErrCancelled);
    EXPECT_EQ(server.Hits("/bytes"), 5);
    for (int i = 0; i < 200 && manager_->GetTaskCount() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(manager_->GetTaskCount(), 0);
    chain.slowTask->Release();
}

// Slot of a virtual function in its table (Itanium C++ ABI: the pointer holds 1 + offset).
template <typename F>
size_t Slot(F f) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof(f) == sizeof(raw));
    std::memcpy(&raw, &f, sizeof(raw));
    return (raw.ptr - 1) / sizeof(void*);
}

TEST(NetLibInterface, SlotOrderIsTheContract) {
    EXPECT_EQ(Slot(&IHttpManager::CreateTask), 0u);
    EXPECT_EQ(Slot(&IHttpManager::Set), 2u);
    EXPECT_EQ(Slot(&IHttpManager::Query), 4u);
    EXPECT_EQ(Slot(&IHttpTask::SetCallback), 0u);
    EXPECT_EQ(Slot(&IHttpTask::Start), 1u);
    EXPECT_EQ(Slot(&IHttpTask::Send), 2u);
    EXPECT_EQ(Slot(&IHttpTask::Release), 3u);
    EXPECT_EQ(Slot(&IHttpTask::AddHeader), 4u);
    EXPECT_EQ(Slot(&IHttpTask::AddHeaderW), 5u);
    EXPECT_EQ(Slot(&IHttpTask::AddFormField), 6u);
    EXPECT_EQ(Slot(&IHttpTask::AddFormFile), 9u);
    EXPECT_EQ(Slot(&IHttpTask::SetStringOption), 11u);
    EXPECT_EQ(Slot(&IHttpTask::SetIntOption), 12u);
    EXPECT_EQ(Slot(&IHttpTask::GetHeaderW), 14u);
    EXPECT_EQ(Slot(&IHttpTask::GetHeaderA), 15u);
    EXPECT_EQ(Slot(&IHttpTask::GetId), 16u);
    EXPECT_EQ(Slot(&IHttpTaskCallback::OnTaskComplete), 0u);
}

// Big reply bodies are kept for the next big replies, each in a buffer of its own size: a
// kept buffer too small for the next body is neither taken and doubled nor kept beside the
// new one; the kept ones go back to the system once no reply took them for a while.
TEST_F(NetLibTest, KeptReplyBuffersFitTheirBodiesAndGoWhenIdle) {
    TestServer server(cert_);
    auto kept = [&] {
        int value = -1;
        EXPECT_TRUE(manager_->Query("kept_reply_bytes", &value));
        return value;
    };
    // A task's buffer comes back when the lane lets go of the task, just after its report.
    auto waitKept = [&](int want) {
        for (auto until = std::chrono::steady_clock::now() + 10s;
             kept() != want && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        return kept();
    };
    auto fetch = [&](size_t n) {
        Recorder rec;
        IHttpTask* t = Run(rec, kHttpKindGet, server.Url("/bytes?n=" + std::to_string(n)));
        EXPECT_TRUE(rec.WaitFinal());
        EXPECT_EQ(rec.Final().body.size(), n);
        t->Release();
    };
    EXPECT_EQ(kept(), 0);
    fetch(300000);
    EXPECT_EQ(waitKept(300000), 300000);
    fetch(310000);
    EXPECT_EQ(waitKept(310000), 310000) << "the 300000-byte buffer made way for the bigger one";
    fetch(200000);  // takes it and gives it back
    fetch(50000);   // small: takes none and keeps none
    EXPECT_EQ(waitKept(310000), 310000);
    std::this_thread::sleep_for(1100ms);
    fetch(100);  // small: takes none; its end lets the idle ones go
    EXPECT_EQ(waitKept(0), 0);
}

size_t ThreadsOfThisProcess() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Lanes open with the load: a manager starts no thread until its first task, one request at a
// time is answered on two threads in turn, and parallel requests spread over every lane.
TEST_F(NetLibTest, LanesOpenWithTheLoad) {
    TestServer server(cert_);
    Recorder first;  // the server's own threads are all up once it has answered
    IHttpTask* warmUp = Run(first, kHttpKindGet, server.Url("/echo"));
    ASSERT_TRUE(first.WaitFinal());
    warmUp->Release();
    const size_t before = ThreadsOfThisProcess();
    IHttpManager* fresh = lib_.NewManager();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ThreadsOfThisProcess(), before) << "no lane thread before the first task";
    lib_.FreeManager(fresh);

    std::mutex mu;
    std::set<std::thread::id> seen;
    auto runAll = [&](size_t count, const std::string& path, bool oneByOne) {
        seen.clear();
        std::vector<std::unique_ptr<Recorder>> recs;
        std::vector<IHttpTask*> tasks;
        for (size_t i = 0; i < count; ++i) {
            recs.push_back(std::make_unique<Recorder>());
            recs.back()->hook = [&](IHttpTask*, const HttpTaskResult*) {
                std::lock_guard<std::mutex> hold(mu);
                seen.insert(std::this_thread::get_id());
            };
            tasks.push_back(Run(*recs.back(), kHttpKindGet, server.Url(path)));
            if (oneByOne) EXPECT_TRUE(recs.back()->WaitFinal());
        }
        for (size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(recs[i]->WaitFinal());
            EXPECT_EQ(recs[i]->Final().kind, kHttpResultCompleted);
            tasks[i]->Release();
        }
        std::lock_guard<std::mutex> hold(mu);
        return seen.size();
    };
    EXPECT_EQ(runAll(6, "/echo", true), 2u);
    const size_t lanes = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
    EXPECT_EQ(runAll(8, "/slow?ms=400", false), lanes);
}

TEST_F(NetLibTest, ManagerQueriesAndZlibExports) {
    int value = -1;
    EXPECT_TRUE(manager_->Query("network_connect", &value));
    EXPECT_TRUE(value == 0 || value == 1);
    EXPECT_TRUE(manager_->Query("speed_up", &value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(manager_->Query("no_such_value", &value));
    EXPECT_TRUE(manager_->Set("direct_noproxy", 1));
    EXPECT_FALSE(manager_->Set("no_such_option", 1));

    auto bound = reinterpret_cast<PFN_zlib_compressBound>(lib_.Symbol("zlib_compressBound"));
    auto pack = reinterpret_cast<PFN_zlib_compress>(lib_.Symbol("zlib_compress"));
    auto unpack = reinterpret_cast<PFN_zlib_uncompress>(lib_.Symbol("zlib_uncompress"));
    ASSERT_TRUE(bound && pack && unpack);
    std::string text(10000, 'v');
    std::vector<unsigned char> packed(bound(text.size()));
    unsigned long packedLen = packed.size();
    ASSERT_EQ(
        pack(packed.data(), &packedLen, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        Z_OK);
    std::string back(text.size(), '\0');
    unsigned long backLen = back.size();
    ASSERT_EQ(unpack(reinterpret_cast<unsigned char*>(back.data()), &backLen, packed.data(), packedLen),
              Z_OK);
    EXPECT_EQ(back, text);
}

}  // namespace
