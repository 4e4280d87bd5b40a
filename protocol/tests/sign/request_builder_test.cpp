#include "protocol/sign/request_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text/text.h"
#include "protocol/servers/server_addr_registry.h"
#include "runtime/VeskNetUL/http_interface.h"

namespace {

constexpr char16_t kConstant[] = u"0123456789abcdef0123456789abcdef";

// The engine's and the configuration's eid differ on purpose, so a test can tell which one a
// command sends. clientIp stays unset here; a plain query therefore ends with pid.
ApiIdentity Identity() {
    ApiIdentity id;
    id.engineZid = "z1";
    id.engineEid = "e1";
    id.configEid = u"cfg-e";
    id.version = "1.0.0.1";
    id.devId = "dev";
    id.devName = u"PC one";
    id.pid = u"p1";
    return id;
}

// Each host and address has its own text, so an expected URL shows which setting it came from.
// Both API addresses are of kind p, the kind that lets the first one go ahead of the API host;
// tests that need another order change the kind.
RequestSettings Settings() {
    RequestSettings s;
    s.ssl = true;
    s.builtInApiHost = u"builtin.example";
    s.builtInFallback = {u"10.0.0.1", u"10.0.0.2"};
    s.serverHttpsHost = u"login-s.example";
    s.serverHttpHost = u"login.example";
    s.apiHost = u"api.example";
    s.apiAddr1 = {u"1.1.1.1", u"a1", u"p"};
    s.apiAddr2 = {u"2.2.2.2", u"a2", u"p"};
    s.backupList = u"3.3.3.3,4.4.4.4";
    return s;
}

std::vector<std::string> Keys(const CSignRequest& list) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : list.Pairs()) keys.emplace_back(k.begin(), k.end());
    return keys;
}

// The retry_url option may occur many times, and its order in the plan is the order in which the
// addresses are tried, so the order is kept here.
std::vector<std::string> RetryUrls(const RequestPlan& plan) {
    std::vector<std::string> urls;
    for (const auto& [name, value] : plan.stringOptions)
        if (name == "retry_url") urls.push_back(value);
    return urls;
}

// Gives the first option of that name. -12345 stands for an absent option, which a test must be
// able to tell from the real values 0 and -1.
int IntOption(const RequestPlan& plan, const std::string& name) {
    for (const auto& [n, v] : plan.intOptions)
        if (n == name) return v;
    return -12345;
}

WString Header(const RequestPlan& plan, const std::string& name) {
    for (const auto& [n, v] : plan.headers)
        if (n == name) return v;
    return u"<none>";
}

// Expected are the key order, the output format and the source of eid. Commands 1 and 2 send the
// configuration's eid, the others here the engine's; 133 adds dev_type and cli_version between
// ofmt and pid. The order matters because the signature depends on which pairs come first.
TEST(BuildApiQuery, KeysInOrderAndSignedOverTheFirstEight) {
    const struct {
        int32_t command;
        std::vector<std::string> keys;
        const char16_t* ofmt;
        const char16_t* eid;
    } cases[] = {
        {4,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"xml",
         u"e1"},
        {31,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"json",
         u"e1"},
        {133,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "dev_type",
          "cli_version", "pid"},
         u"json",
         u"e1"},
        {1,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"xml",
         u"cfg-e"},
        {2,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"xml",
         u"cfg-e"},
        {365,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"json",
         u"e1"},
        {366,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"json",
         u"e1"},
        {41,
         {"method", "zid", "eid", "devtype", "v", "devid", "devname", "rtick", "sign", "ofmt", "pid"},
         u"xml",
         u"e1"},
    };
    for (const auto& c : cases) {
        const CSignRequest q = BuildApiQuery(c.command, Identity(), 777, kConstant);
        EXPECT_EQ(Keys(q), c.keys) << c.command;
        EXPECT_EQ(q.GetParam(u"ofmt"), c.ofmt) << c.command;
        EXPECT_EQ(q.GetParam(u"eid"), c.eid) << c.command;
        // Rebuilds the signature from method to rtick, the pairs in front of sign. ofmt, pid and
        // the extra pairs of command 133 come after sign and are not covered by it, so moving a
        // pair across that border changes the digest.
        CSignRequest firstEight;
        for (size_t i = 0; i < 8; ++i) firstEight.AddW(q.Pairs()[i].first, q.Pairs()[i].second);
        EXPECT_EQ(q.GetParam(u"sign"), firstEight.Sign(kConstant));
    }
    ApiIdentity withIp = Identity();
    withIp.clientIp = u"9.9.9.9";
    const CSignRequest q = BuildApiQuery(133, withIp, 5, kConstant);
    // client_ip is appended after pid, and only when the identity has one, so it does not disturb
    // the signed pairs.
    EXPECT_EQ(Keys(q).back(), "client_ip");
    EXPECT_EQ(q.GetParam(u"dev_type"), u"tvr_box");
    EXPECT_EQ(q.GetParam(u"cli_version"), u"1.0.0.1");
    EXPECT_EQ(q.GetParam(u"rtick"), u"5");
    EXPECT_EQ(q.GetParam(u"method"), u"Notice.getNoticeList");
    // Both searches must stop at the same position: the value right after the key is then PC+one,
    // with the blank of the device name written as a plus sign.
    EXPECT_EQ(q.QueryText().find(u"devname=PC+one&"), WString(q.QueryText()).find(u"devname="));
}

// The delays depend on mode and command together. Mode 1 gives 2000 and 10 without redirect mode,
// even for command 31; mode -1 gives 10000 and 1 for command 31, but for 32 the same 3000 and 100
// as mode 0. A long timeout does not imply retry 0: command 100 has 240 seconds and still -1.
TEST(RequestOptions, TimeoutsRetriesAndDelaysByCommand) {
    const struct {
        int32_t command;
        int32_t mode;
        int32_t timeout;
        int32_t retry;
        RetryDelays delays;
    } cases[] = {
        {1, 1, 30, 26, {2000, 10, false}},    {4, 0, 30, -1, {3000, 100, true}},
        {30, 0, 30, -1, {3000, 100, true}},   {31, -1, 30, -1, {10000, 1, false}},
        {31, 1, 30, -1, {2000, 10, false}},   {32, -1, 60, -1, {3000, 100, true}},
        {5, 0, 240, 0, {3000, 100, true}},    {11, 0, 240, 0, {3000, 100, true}},
        {13, 0, 240, 0, {3000, 100, true}},   {90, 0, 240, 0, {3000, 100, true}},
        {94, 0, 240, 0, {3000, 100, true}},   {73, 1, 240, 0, {2000, 10, false}},
        {100, 0, 240, -1, {3000, 100, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApiTimeoutSeconds(c.command), c.timeout) << c.command;
        EXPECT_EQ(ApiRetryValue(c.command), c.retry) << c.command;
        const RetryDelays d = ApiRetryDelays(c.mode, c.command);
        EXPECT_EQ(d.retryDelay, c.delays.retryDelay) << c.command;
        EXPECT_EQ(d.retryDelayNext, c.delays.retryDelayNext) << c.command;
        EXPECT_EQ(d.redirectMode, c.delays.redirectMode) << c.command;
    }
}

TEST(ChooseRequestHost, ByModeAndAddressKinds) {
    RequestSettings s = Settings();
    HostChoice c = ChooseRequestHost(0, s, {}, {});
    EXPECT_EQ(c.host, u"api.example");
    // With a first address of kind p, that address leads, then comes the API host, then the backup
    // list. The second address is left out although it is of kind p too.
    EXPECT_EQ(c.fallback, (std::vector<WString>{u"1.1.1.1", u"api.example", u"3.3.3.3", u"4.4.4.4"}));
    s.apiAddr1.kind = u"d";
    c = ChooseRequestHost(0, s, {}, {});
    EXPECT_EQ(c.fallback, (std::vector<WString>{u"api.example", u"2.2.2.2", u"3.3.3.3", u"4.4.4.4"}));
    // DNS-cross takes both addresses whatever their kind, the first still being d here, and leaves
    // the host name out of the fallback list.
    s.dnsCross = true;
    c = ChooseRequestHost(0, s, {}, {});
    EXPECT_EQ(c.fallback, (std::vector<WString>{u"1.1.1.1", u"2.2.2.2", u"3.3.3.3", u"4.4.4.4"}));
    // Without an API host the built-in host is used and the list is empty, even though both
    // addresses and the backup list are still set.
    s.apiHost.clear();
    c = ChooseRequestHost(0, s, {}, {});
    EXPECT_EQ(c.host, u"builtin.example");
    EXPECT_TRUE(c.fallback.empty());

    // Mode 1 uses the login hosts, the HTTPS one while ssl is on and the HTTP one otherwise. The
    // built-in host steps in when the host for the current scheme is empty.
    c = ChooseRequestHost(1, s, {}, {});
    EXPECT_EQ(c.host, u"login-s.example");
    s.ssl = false;
    EXPECT_EQ(ChooseRequestHost(1, s, {}, {}).host, u"login.example");
    s.serverHttpHost.clear();
    EXPECT_EQ(ChooseRequestHost(1, s, {}, {}).host, u"builtin.example");

    // Mode -1 takes host and list from the caller and not from the settings. Empty pieces between
    // commas are dropped, so a,,b gives two addresses.
    c = ChooseRequestHost(-1, s, u"t.example", u"a,,b");
    EXPECT_EQ(c.host, u"t.example");
    EXPECT_EQ(c.fallback, (std::vector<WString>{u"a", u"b"}));
    // A single fallback address is kept.
    EXPECT_EQ(ChooseRequestHost(-1, s, u"t", u"only").fallback, (std::vector<WString>{u"only"}));
}

TEST(BuildApiRequestPlan, CookieCarriesParametersFeedbackTokenAndCredential) {
    ServerAddrRegistry registry;
    CSignRequest params;
    params.AddW(u"fpath", u"/a b");
    params.AddW(u"nid", u"7");
    ApiRequestSpec spec;
    spec.command = 30;
    spec.token = "tok";
    // The credential's names are in upper case, yet its values land in the Cookie under q and t;
    // the name match must ignore case.
    spec.credential = u"Q=qq; T=tt;";
    const RequestPlan plan = BuildApiRequestPlan(spec, params, Identity(), Settings(), registry, kConstant);
    EXPECT_EQ(Header(plan, "Cookie"), u"fpath=%2Fa+b; nid=7; feedback=default; token=tok; q=qq; t=tt; ");
    // The handler gets the caller's own parameters. feedback, token, q and t are added for the
    // Cookie and must not show up in this copy.
    EXPECT_EQ(Keys(plan.handlerParams), (std::vector<std::string>{"fpath", "nid"}));
    EXPECT_EQ(IntOption(plan, "timeout"), 30);
    EXPECT_EQ(Header(plan, "User-Agent"), u"tvr_box/1.0.0.1");
    EXPECT_EQ(Header(plan, "Connection"), u"<none>");
    EXPECT_EQ(Header(plan, "Host"), u"api.example");
    EXPECT_EQ(Header(plan, "X-TOBRIN-HOST"), u"api.example");
    EXPECT_EQ(plan.kind, 0);

    // Command 1 on the login host: no feedback, no token, no q and t of the executor.
    CSignRequest p1;
    // spec still holds the token and credential of the first request, so their absence from this
    // Cookie is due to the command and mode and not to empty input. The q that does appear is the
    // caller's own parameter.
    p1.AddA("q", "Q1");
    spec.command = 1;
    spec.mode = 1;
    const RequestPlan login = BuildApiRequestPlan(spec, p1, Identity(), Settings(), registry, kConstant);
    EXPECT_EQ(Header(login, "Cookie"), u"q=Q1; ");
    EXPECT_EQ(IntOption(login, "retry"), 26);

    // Enterprise list: cache_status goes to the handler's copy and to the Cookie.
    CSignRequest p100;
    spec = {};
    spec.command = 100;
    spec.cache = true;
    const RequestPlan list = BuildApiRequestPlan(spec, p100, Identity(), Settings(), registry, kConstant);
    EXPECT_EQ(list.handlerParams.GetParam(u"cache_status"), u"1");
    // Empty token, q and t are still written with an empty value, and feedback is missing for
    // command 100, unlike command 30 above.
    EXPECT_EQ(Header(list, "Cookie"), u"cache_status=1; token=; q=; t=; ");
}

TEST(BuildApiRequestPlan, FallbackUrlsNeverLeaveHttps) {
    ServerAddrRegistry registry;
    registry.AddAddress(u"1.1.1.1", u"p", 4);
    ApiRequestSpec spec;
    spec.command = 4;
    CSignRequest params;
    const RequestPlan https = BuildApiRequestPlan(spec, params, Identity(), Settings(), registry, kConstant);
    const std::string query(https.queryText.begin(), https.queryText.end());
    EXPECT_TRUE(https.https);
    EXPECT_EQ(https.url, "https://1.1.1.1/intf.php?" + query + "&addrtype=p");
    // The first entry of the fallback list has become the main URL, and the remaining three follow
    // as retry URLs in list order. All keep HTTPS.
    EXPECT_EQ(RetryUrls(https), (std::vector<std::string>{"https://api.example/intf.php?" + query,
                                                          "https://3.3.3.3/intf.php?" + query,
                                                          "https://4.4.4.4/intf.php?" + query}));
    EXPECT_EQ(IntOption(https, "retry_url_count"), 0);
    EXPECT_EQ(Header(https, "Host"), u"api.example");

    // Plain HTTP may still move to HTTPS.
    RequestSettings plain = Settings();
    plain.ssl = false;
    plain.httpKeepAlive = false;
    plain.httpGzip = false;
    CSignRequest p2;
    const RequestPlan http = BuildApiRequestPlan(spec, p2, Identity(), plain, registry, kConstant);
    EXPECT_EQ(http.url.rfind("http://1.1.1.1/intf.php?", 0), 0u);
    const auto urls = RetryUrls(http);
    ASSERT_EQ(urls.size(), 7u);
    EXPECT_EQ(urls[3].rfind("https://api.example/", 0), 0u);
    EXPECT_EQ(urls[6].rfind("https://1.1.1.1/", 0), 0u);
    EXPECT_EQ(Header(http, "Connection"), u"close");
    // With gzip switched off, the ungzip option comes ahead of the retry URLs.
    EXPECT_EQ(http.stringOptions.front(), (std::pair<std::string, std::string>{"ungzip", "0"}));

    // Forcing HTTPS overrides the setting.
    spec.httpsChoice = 1;
    CSignRequest p3;
    EXPECT_TRUE(BuildApiRequestPlan(spec, p3, Identity(), plain, registry, kConstant).https);
}

// HttpsAddressOf first knows the configured pair: the HTTP login host with its port maps to the
// HTTPS login host with its own. Otherwise a numeric port is dropped, as 8080 would not answer
// HTTPS. Text that is no valid port, such as an empty one or 8o, leaves the address unchanged.
TEST(BuildApiRequestPlan, AMoveFromHttpToHttpsUsesTheHttpsPortOfEachAddress) {
    RequestSettings plain = Settings();
    plain.ssl = false;
    plain.serverHttpHost = u"127.0.0.1:8080";
    plain.serverHttpsHost = u"127.0.0.1:8443";
    // (address, where it is reached over HTTPS)
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"127.0.0.1:8080", u"127.0.0.1:8443"},  // the configured pair
        {u"LocalHost:8080", u"LocalHost"},       // an explicit port is the HTTP one
        {u"up.example:80", u"up.example"},
        {u"up.example", u"up.example"},
        {u"[::1]:8080", u"[::1]"},
        {u"::1", u"::1"},  // a bare IPv6 literal has no port
        {u"up.example:", u"up.example:"},
        {u"up.example:8o", u"up.example:8o"},
    };
    for (const auto& [address, https] : cases)
        EXPECT_EQ(HttpsAddressOf(address, plain), https) << WideToUtf8(address);

    ServerAddrRegistry registry;
    // Registered with its port, as the backup list spells it. The suffix is expected on the HTTPS
    // URL as well, where the port is gone, so dropping the port must not lose the registration.
    registry.AddBackupList(u"3.3.3.3:81", 4);
    plain.apiHost = u"127.0.0.1:8080";
    // Kind d keeps this address out of the list, so the API host leads, followed by the second
    // address and the backup one.
    plain.apiAddr1 = {u"1.1.1.1:80", u"a1", u"d"};
    plain.apiAddr2 = {u"2.2.2.2:8080", u"a2", u"p"};
    plain.backupList = u"3.3.3.3:81";
    ApiRequestSpec spec;
    spec.command = 4;
    CSignRequest params;
    const RequestPlan http = BuildApiRequestPlan(spec, params, Identity(), plain, registry, kConstant);
    const std::string query(http.queryText.begin(), http.queryText.end());
    EXPECT_EQ(http.url, "http://127.0.0.1:8080/intf.php?" + query);
    EXPECT_EQ(
        RetryUrls(http),
        (std::vector<std::string>{
            "http://2.2.2.2:8080/intf.php?" + query, "http://3.3.3.3:81/intf.php?" + query + "&addrtype=b",
            "https://2.2.2.2/intf.php?" + query, "https://3.3.3.3/intf.php?" + query + "&addrtype=b",
            "https://127.0.0.1:8443/intf.php?" + query}));
}

TEST(BuildApiRequestPlan, RetryValueZeroAndTheLoginHostList) {
    ServerAddrRegistry registry;
    ApiRequestSpec spec;
    spec.command = 11;  // retry 0: no fallback URLs even with a full list
    CSignRequest params;
    RequestPlan plan = BuildApiRequestPlan(spec, params, Identity(), Settings(), registry, kConstant);
    EXPECT_TRUE(RetryUrls(plan).empty());
    EXPECT_EQ(IntOption(plan, "retry_url_count"), -12345);
    EXPECT_EQ(plan.url.rfind("https://api.example/intf.php?", 0), 0u);

    spec.command = 73;  // retry 0 on the login host: still the built-in fallback addresses
    spec.mode = 1;
    spec.httpsChoice = 1;
    CSignRequest p2;
    plan = BuildApiRequestPlan(spec, p2, Identity(), Settings(), registry, kConstant);
    const auto urls = RetryUrls(plan);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].rfind("https://10.0.0.1/", 0), 0u);
    EXPECT_EQ(urls[1].rfind("https://10.0.0.2/", 0), 0u);

    // DNS-cross with both addresses empty: the host of the mode stays the first URL.
    RequestSettings s = Settings();
    // The backup list is still set here, but it is not used on its own: the plan has no retry URLs
    // once both addresses are empty.
    s.dnsCross = true;
    s.apiAddr1 = {};
    s.apiAddr2 = {};
    spec = {};
    spec.command = 4;
    CSignRequest p3;
    plan = BuildApiRequestPlan(spec, p3, Identity(), s, registry, kConstant);
    EXPECT_EQ(plan.url.rfind("https://api.example/intf.php?", 0), 0u);
    EXPECT_TRUE(RetryUrls(plan).empty());
}

TEST(BuildApiRequestPlan, RecentlyFailedAddressesGoLast) {
    ServerAddrRegistry registry;
    registry.RecordFailure(u"1.1.1.1");
    ApiRequestSpec spec;
    spec.command = 4;
    CSignRequest params;
    const RequestPlan plan = BuildApiRequestPlan(spec, params, Identity(), Settings(), registry, kConstant);
    EXPECT_EQ(plan.url.rfind("https://api.example/", 0), 0u);
    EXPECT_EQ(RetryUrls(plan).back().rfind("https://1.1.1.1/", 0), 0u);
}

TEST(BuildApiRequestPlan, BodyAndFormKinds) {
    ServerAddrRegistry registry;
    // Commands 80 and 94 post the body as a single field whose name depends on the command; the
    // text passes unchanged, so a%7Cb is not encoded again. Command 44 posts its own fields in the
    // order of the map, which sorts by name: b comes before fname.
    const struct {
        int32_t command;
        std::string body;
        std::map<std::string, std::string> fields;
        int32_t kind;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {80, "a%7Cb", {}, 1, {{"paths", "a%7Cb"}}},
        {94, "x@y|z", {}, 1, {{"sendlist", "x@y|z"}}},
        {44, "", {{"fname", "/a"}, {"b", "2"}}, 2, {{"b", "2"}, {"fname", "/a"}}},
        {4, "", {}, 0, {}},
    };
    for (const auto& c : cases) {
        ApiRequestSpec spec;
        spec.command = c.command;
        spec.body = c.body;
        spec.formFields = c.fields;
        CSignRequest params;
        const RequestPlan plan =
            BuildApiRequestPlan(spec, params, Identity(), Settings(), registry, kConstant);
        EXPECT_EQ(plan.kind, c.kind) << c.command;
        EXPECT_EQ(plan.formFields, c.expected) << c.command;
    }
}

}  // namespace

namespace {

// Records what a plan gives to a task.
class RecordingTask : public IHttpTask {
public:
    std::vector<std::string> calls;
    void SetCallback(IHttpTaskCallback*) override {}
    int Start(int, const char*) override { return 0; }
    int Send(int, const char*) override { return 0; }
    void Release() override {}
    int AddHeader(const char* n, const char* v) override { return Note("H " + std::string(n) + "=" + v); }
    int AddHeaderW(const char* n, const char16_t* v) override {
        return Note("W " + std::string(n) + "=" + WideToUtf8(v));
    }
    int AddFormField(const char* n, const char* v) override { return Note("F " + std::string(n) + "=" + v); }
    int AddFormFieldW(const char16_t*, const char16_t*) override { return 0; }
    int AddFormFileW(const char16_t*, const void*, uint32_t, const char16_t*, const char16_t*) override {
        return 0;
    }
    int AddFormFile(const char*, const void*, uint32_t, const char*, const char*) override { return 0; }
    int StartW(int, const char16_t*) override { return 0; }
    int SetStringOption(const char* n, const char* v) override {
        return Note("S " + std::string(n) + "=" + std::string(v).substr(0, 12));
    }
    int SetIntOption(const char* n, int v) override {
        return Note("I " + std::string(n) + "=" + std::to_string(v));
    }
    int Cancel() override { return 0; }
    int GetHeaderW(const char*, char16_t*, uint32_t*, int) override { return 0; }
    int GetHeaderA(const char*, char*, uint32_t*, int) override { return 0; }
    int GetId() override { return 1; }
    const HttpTaskResult* GetResult() override { return nullptr; }

private:
    int Note(std::string s) {
        calls.push_back(std::move(s));
        return 1;
    }
};

TEST(ApplyRequestPlan, EverythingReachesTheTaskInOrder) {
    ServerAddrRegistry registry;
    RequestSettings s = Settings();
    s.httpKeepAlive = false;
    ApiRequestSpec spec;
    spec.command = 44;
    spec.formFields = {{"fname", "/a"}};
    spec.token = "tok";
    CSignRequest params;
    params.AddA("tk", "T1");
    const RequestPlan plan = BuildApiRequestPlan(spec, params, Identity(), s, registry, kConstant);
    RecordingTask task;
    ApplyRequestPlan(task, plan);
    const std::vector<std::string> expected = {
        "H User-Agent=tvr_box/1.0.0.1",
        "H Connection=close",
        "W Host=api.example",
        "W X-TOBRIN-HOST=api.example",
        "W Cookie=tk=T1; token=tok; q=; t=; ",
        "S retry_url=https://api.",
        "S retry_url=https://3.3.",
        "S retry_url=https://4.4.",
        "I timeout=240",
        "I retry=-1",
        "I retry_delay=3000",
        "I retry_delay_next=100",
        "I redirect_mode=1",
        "I retry_url_count=0",
        "F fname=/a",
    };
    EXPECT_EQ(task.calls, expected);
    EXPECT_EQ(plan.kind, 2);
    LogRequestPlan(plan);  // no log open: nothing happens
}

}  // namespace
