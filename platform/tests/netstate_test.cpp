#include "platform/net/netstate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vesk::net;
namespace fs = std::filesystem;

namespace {

class NetStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-netstate-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* v :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
            ::unsetenv(v);
        }
    }
    void TearDown() override {
        fs::remove_all(dir_);
        for (const char* v :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
        for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

}  // namespace

TEST_F(NetStateTest, DefaultRouteFromTables) {
    const std::string v6none = Write("v6none",
                                     "00000000000000000000000000000000 00 00000000000000000000000000000000 "
                                     "00 00000000000000000000000000000000 "
                                     "ffffffff 00000001 00000000 00200200       lo\n");
    struct Case {
        const char* name;
        std::string v4;
        bool present;
        const char* device;
        DWORD flags;
    } cases[] = {
        {"lan default",
         std::string(kRouteHeader) + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                     "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         true, "eth0", INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED},
        {"modem default",
         std::string(kRouteHeader) + "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", true,
         "ppp0", INTERNET_CONNECTION_MODEM | INTERNET_CONNECTION_CONFIGURED},
        {"only a subnet",
         std::string(kRouteHeader) + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", false,
         "", INTERNET_CONNECTION_OFFLINE},
        {"default route down",
         std::string(kRouteHeader) + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", false,
         "", INTERNET_CONNECTION_OFFLINE},
        {"garbage", "not a table\n\x01\x02 zz\n", false, "", INTERNET_CONNECTION_OFFLINE},
    };
    for (const auto& c : cases) {
        const DefaultRoute r = FindDefaultRoute(Write("v4", c.v4), v6none);
        EXPECT_EQ(r.present, c.present) << c.name;
        EXPECT_EQ(r.device, c.device) << c.name;
        DWORD flags = 0;
        EXPECT_EQ(ConnectedStateFrom(r, false, &flags), c.present ? TRUE : FALSE) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
    }

    // IPv6 only: a default route over wlan0 counts; missing tables count as offline.
    const std::string v6 = Write("v6",
                                 "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                 "fe800000000000000000000000000001 "
                                 "00000400 00000001 00000000 00450003    wlan0\n");
    const DefaultRoute r6 = FindDefaultRoute(dir_ + "/missing", v6);
    EXPECT_TRUE(r6.present);
    EXPECT_EQ(r6.device, "wlan0");
    EXPECT_FALSE(FindDefaultRoute(dir_ + "/missing", dir_ + "/missing").present);
    DWORD flags = 0;
    ConnectedStateFrom(r6, true, &flags);
    EXPECT_TRUE(flags & INTERNET_CONNECTION_PROXY);
}

TEST_F(NetStateTest, ProxyFromEnvironment) {
    ProxySettings s;
    ASSERT_TRUE(ReadProxySettings(s));
    EXPECT_EQ(s.flags, PROXY_TYPE_DIRECT);
    EXPECT_EQ(ProxyForUrl(s, "https://api.example.com/x", false), "");

    ::setenv("http_proxy", "http://user:secret@proxy.corp:3128/", 1);
    ::setenv("HTTPS_PROXY", "proxy.corp:3128", 1);
    ::setenv("no_proxy", "localhost,.internal.corp, 10.0.0.1", 1);
    ASSERT_TRUE(ReadProxySettings(s));
    EXPECT_EQ(s.flags, PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY);
    EXPECT_EQ(s.proxyServer, "proxy.corp:3128");  // no credentials in the shown text
    EXPECT_EQ(ProxyForUrl(s, "https://api.example.com/x", false), "proxy.corp:3128");
    EXPECT_EQ(ProxyForUrl(s, "https://api.example.com/x", true), "");  // direct switch
    EXPECT_EQ(ProxyForUrl(s, "http://a.internal.corp:8080/", false), "");
    EXPECT_EQ(ProxyForUrl(s, "http://10.0.0.1/", false), "");
    EXPECT_EQ(ProxyForUrl(s, "http://LOCALHOST/", false), "");

    ::setenv("https_proxy", "http://secure.corp:8443", 1);
    ASSERT_TRUE(ReadProxySettings(s));
    EXPECT_EQ(s.proxyServer, "http=proxy.corp:3128;https=secure.corp:8443");
    EXPECT_EQ(ProxyForUrl(s, "https://api.example.com/", false), "secure.corp:8443");
    EXPECT_EQ(ProxyForUrl(s, "http://api.example.com/", false), "proxy.corp:3128");
}

TEST_F(NetStateTest, ProxyFromSettingsFile) {
    ::setenv("http_proxy", "env.proxy:1", 1);
    ProxySettings s;
    // The file wins over the environment.
    const std::string f = Write("proxy.conf",
                                "# proxy of this machine\n"
                                "server = http=a.proxy:80;https=b.proxy:443\n"
                                "bypass=<local>;*.corp.example\n"
                                "pac=http://wpad/wpad.dat\n"
                                "junk line without equals\n");
    ASSERT_TRUE(ReadProxySettings(s, f));
    EXPECT_EQ(s.flags, PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_PROXY_URL);
    EXPECT_EQ(s.proxyServer, "http=a.proxy:80;https=b.proxy:443");
    EXPECT_EQ(s.autoConfigUrl, "http://wpad/wpad.dat");
    EXPECT_EQ(ProxyForUrl(s, "https://x.example.com", false), "b.proxy:443");
    EXPECT_EQ(ProxyForUrl(s, "http://intranet/", false), "");
    EXPECT_EQ(ProxyForUrl(s, "http://corp.example/", false), "");
    EXPECT_EQ(ProxyForUrl(s, "http://x.corp.example/", false), "");
    EXPECT_EQ(ProxyForUrl(s, "http://xcorp.example/", false), "a.proxy:80");

    // A file without a server: direct, even though the environment names a proxy.
    ASSERT_TRUE(ReadProxySettings(s, Write("empty.conf", "pac=\n")));
    EXPECT_EQ(s.flags, PROXY_TYPE_DIRECT);
    // A file that is not there: the environment.
    ASSERT_TRUE(ReadProxySettings(s, dir_ + "/none.conf"));
    EXPECT_EQ(s.proxyServer, "env.proxy:1");
    // A file that is there but unreadable (a folder): an error, and direct.
    EXPECT_FALSE(ReadProxySettings(s, dir_));
    EXPECT_EQ(s.flags, PROXY_TYPE_DIRECT);
}

TEST_F(NetStateTest, BypassListMatching) {
    struct Case {
        const char* host;
        const char* list;
        bool bypass;
    } cases[] = {
        {"a.b.com", "*", true},
        {"intranet", "<local>", true},
        {"a.com", "<local>", false},
        {"a.b.com", "b.com", true},
        {"b.com", "b.com", true},
        {"ab.com", "b.com", false},
        {"a.b.com", ".b.com", true},
        {"b.com", "*.b.com", true},
        {"x.com", "", false},
        {"B.COM", "b.com", true},
        {"", "*", false},
        {"c.com", "a.com; ;b.com,c.com", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostBypassesProxy(c.host, c.list), c.bypass) << c.host << " in " << c.list;
    EXPECT_EQ(NormaliseProxyAddress("  socks://h:1080  "), "h:1080");
    EXPECT_EQ(NormaliseProxyAddress("http://:80"), "");
}
