/*
 * Answers whether the machine has a default route and which proxy, if any, a URL should use.
 * FindDefaultRoute scans the kernel's route tables, and ConnectedStateFrom turns its result into
 * the Windows flags. ReadProxySettings fills a ProxySettings from a file or the environment, and
 * FinishFlags then derives the flags that ProxyForUrl tests before it applies the bypass list and
 * picks an address. Nothing is cached between calls, so each one sees the current tables and
 * settings.
 */
#include "platform/net/netstate.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace vesk::net {
namespace {

// Bits of the hexadecimal flags column. A route counts when the first is set and the second is
// clear: 0003 passes, 0201 does not.
constexpr unsigned kRtfUp = 0x0001;
constexpr unsigned kRtfReject = 0x0200;

// Folds A-Z only, so the result does not depend on the locale and other UTF-8 bytes stay as they
// are.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Empty text is not zero, so a missing column cannot pass for a default route.
bool AllZeroHex(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c != '0') return false;
    return true;
}

// Succeeds only when the whole text is a number in range: "0003" gives 3, "1g" fails at the "g".
// After a failure v must not be used.
bool ParseHex(const std::string& s, unsigned long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoul(s.c_str(), &end, 16);
    return errno == 0 && end != nullptr && *end == '\0';
}

// /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
bool DefaultRoute4(const std::string& file, std::string& device) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return false;  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        // Lines with too few columns are skipped, not treated as an error.
        if (!(f >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
        unsigned long fl = 0;
        if (!ParseHex(flags, fl) || !(fl & kRtfUp) || (fl & kRtfReject)) continue;
        if (iface == "lo" || !AllZeroHex(dest) || !AllZeroHex(mask)) continue;
        device = iface;
        return true;
    }
    return false;
}

// /proc/net/ipv6_route: dest plen src splen nexthop metric refcnt use flags iface
bool DefaultRoute6(const std::string& file, std::string& device) {
    std::ifstream in(file);
    std::string line;
    // This table has no header line, unlike the IPv4 one, so the first line is already a route.
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dest, plen, src, splen, hop, metric, refcnt, use, flags, iface;
        if (!(f >> dest >> plen >> src >> splen >> hop >> metric >> refcnt >> use >> flags >> iface))
            continue;
        unsigned long fl = 0;
        // A default route is the all-zero address of 32 digits with prefix length 00.
        if (dest.size() != 32 || !AllZeroHex(dest) || plen != "00") continue;
        if (!ParseHex(flags, fl) || !(fl & kRtfUp) || (fl & kRtfReject) || iface == "lo") continue;
        device = iface;
        return true;
    }
    return false;
}

// An empty variable counts as unset, so an empty http_proxy falls through to HTTP_PROXY. The
// pointer returned belongs to the environment.
const char* Env(const char* lower, const char* upper) {
    const char* v = std::getenv(lower);
    if (v == nullptr || *v == '\0') v = std::getenv(upper);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Call it after proxyServer and autoConfigUrl are final, since the flags follow from them. A proxy
// without a PAC address gives 0x01 | 0x02 = 0x03.
void FinishFlags(ProxySettings& s) {
    s.flags = PROXY_TYPE_DIRECT;
    if (!s.proxyServer.empty()) s.flags |= PROXY_TYPE_PROXY;
    if (!s.autoConfigUrl.empty()) s.flags |= PROXY_TYPE_AUTO_PROXY_URL;
}

// Writes the two forms ProxyForUrl reads: a plain address, or a list when the two differ, as in
// "http=a:1;https=b:2".
std::string ServerText(const std::string& http, const std::string& https) {
    if (http.empty()) return https;
    if (https.empty() || https == http) return http;
    return "http=" + http + ";https=" + https;
}

// The URL's scheme (lower case) and host (without port, user info or brackets).
void SplitUrl(std::string_view url, std::string& scheme, std::string& host) {
    scheme.clear();
    host.clear();
    // Without "://" the scheme stays empty and the whole text is read as host and path.
    const size_t sep = url.find("://");
    std::string_view rest = url;
    if (sep != std::string_view::npos) {
        scheme = Lower(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The last '@' ends the user info, so an '@' inside a password does not end up in the host.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 address has colons of its own, so it is cut at the bracket, not at the
    // port's colon: "[::1]:8080" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        host =
            Lower(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return;
    }
    const size_t colon = authority.find(':');
    host = Lower(authority.substr(0, colon));
}

}  // namespace

DefaultRoute FindDefaultRoute(const std::string& routeFile, const std::string& route6File) {
    DefaultRoute r;
    // The IPv6 table is read only when the IPv4 one has no default route.
    r.present = DefaultRoute4(routeFile, r.device) || DefaultRoute6(route6File, r.device);
    if (!r.present) r.device.clear();
    return r;
}

BOOL ConnectedStateFrom(const DefaultRoute& route, bool proxyConfigured, DWORD* flags) {
    DWORD f = 0;
    BOOL connected = FALSE;
    if (route.present) {
        connected = TRUE;
        // rfind from position 0 is a prefix test. "ppp0" gives 0x01 | 0x40 = 0x41 and "eth0" gives
        // 0x42, or 0x46 with a proxy.
        f = (route.device.rfind("ppp", 0) == 0 ? INTERNET_CONNECTION_MODEM : INTERNET_CONNECTION_LAN) |
            INTERNET_CONNECTION_CONFIGURED;
        if (proxyConfigured) f |= INTERNET_CONNECTION_PROXY;
    } else {
        // Offline stands alone: a configured proxy is not reported without a route.
        f = INTERNET_CONNECTION_OFFLINE;
    }
    if (flags) *flags = f;
    return connected;
}

std::string NormaliseProxyAddress(std::string_view text) {
    text = Trim(text);
    const size_t sep = text.find("://");
    if (sep != std::string_view::npos) text.remove_prefix(sep + 3);
    const size_t end = text.find_first_of("/?#");
    text = text.substr(0, end);
    const size_t at = text.rfind('@');
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
    text = Trim(text);
    if (text.empty() || text.front() == ':') return {};
    return std::string(text);
}

bool ReadProxySettings(ProxySettings& out, const std::string& settingsFile) {
    // Clears what the caller passed in, so no field survives from an earlier read.
    out = ProxySettings{};
    struct stat st {};
    // Only a file that does not exist leads to the environment. Any other stat failure, such as a
    // denied folder, counts as there; st is then still zero, so the file is not opened and the
    // result is false.
    const bool fileThere =
        !settingsFile.empty() && (::stat(settingsFile.c_str(), &st) == 0 || errno != ENOENT);
    if (fileThere) {
        std::ifstream in;
        // Other kinds, such as a folder or a pipe, are left unopened; opening a pipe could block.
        if (S_ISREG(st.st_mode)) in.open(settingsFile);
        if (in.is_open()) {
            std::string line, http, https;
            while (std::getline(in, line)) {
                std::string_view l = Trim(line);
                if (l.empty() || l.front() == '#' || l.front() == ';') continue;
                // The first '=' splits key from value, so "server=http=a:1;https=b:2" keeps the
                // whole list as its value. A key given again replaces the earlier value.
                const size_t eq = l.find('=');
                if (eq == std::string_view::npos) continue;
                const std::string key = Lower(Trim(l.substr(0, eq)));
                const std::string_view value = Trim(l.substr(eq + 1));
                if (key == "server") {
                    // Either one address or a per-scheme list "http=a:1;https=b:2".
                    if (value.find('=') != std::string_view::npos) {
                        std::string_view v = value;
                        while (!v.empty()) {
                            const size_t semi = v.find(';');
                            const std::string_view item = Trim(v.substr(0, semi));
                            const size_t e = item.find('=');
                            if (e != std::string_view::npos) {
                                const std::string scheme = Lower(Trim(item.substr(0, e)));
                                const std::string addr = NormaliseProxyAddress(item.substr(e + 1));
                                // Entries for other schemes are dropped.
                                if (scheme == "http")
                                    http = addr;
                                else if (scheme == "https")
                                    https = addr;
                            }
                            if (semi == std::string_view::npos) break;
                            v.remove_prefix(semi + 1);
                        }
                    } else {
                        http = https = NormaliseProxyAddress(value);
                    }
                } else if (key == "bypass") {
                    out.bypassList = std::string(value);
                } else if (key == "pac") {
                    out.autoConfigUrl = std::string(value);
                }
            }
            // Built after the loop, because the http and https addresses must both be known to
            // choose the form.
            out.proxyServer = ServerText(http, https);
            FinishFlags(out);
            return true;
        }
        // The settings are still usable here: no proxy, flags set to direct.
        FinishFlags(out);
        return false;  // there, but unreadable
    }
    const char* http = Env("http_proxy", "HTTP_PROXY");
    const char* https = Env("https_proxy", "HTTPS_PROXY");
    const char* bypass = Env("no_proxy", "NO_PROXY");
    out.proxyServer = ServerText(http ? NormaliseProxyAddress(http) : std::string(),
                                 https ? NormaliseProxyAddress(https) : std::string());
    if (bypass) out.bypassList = bypass;
    FinishFlags(out);
    return true;
}

bool HostBypassesProxy(std::string_view hostIn, std::string_view bypassList) {
    const std::string host = Lower(Trim(hostIn));
    if (host.empty()) return false;
    std::string_view list = bypassList;
    while (!list.empty()) {
        const size_t sep = list.find_first_of(";, \t");
        std::string entry = Lower(Trim(list.substr(0, sep)));
        // Moves on before the entry is tested, so that each continue below makes progress.
        list = sep == std::string_view::npos ? std::string_view() : list.substr(sep + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry == "<local>") {
            // The colon test keeps out IPv6 addresses, which have no dot either.
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
            continue;
        }
        if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);  // "*.a.b" -> ".a.b"
        if (entry.front() == '.') {
            if (host.size() > entry.size() &&
                host.compare(host.size() - entry.size(), entry.size(), entry) == 0)
                return true;
            if (host == entry.substr(1)) return true;
            continue;
        }
        if (host == entry) return true;
        if (host.size() > entry.size() &&
            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string ProxyForUrl(const ProxySettings& settings, std::string_view url, bool direct) {
    // The flag is tested as well as the text, so settings filled in by hand need PROXY_TYPE_PROXY
    // set.
    if (direct || !(settings.flags & PROXY_TYPE_PROXY) || settings.proxyServer.empty()) return {};
    std::string scheme, host;
    SplitUrl(url, scheme, host);
    if (HostBypassesProxy(host, settings.bypassList)) return {};
    const std::string& server = settings.proxyServer;
    if (server.find('=') == std::string::npos) return NormaliseProxyAddress(server);
    // Per-scheme list: the entry of the URL's scheme; a scheme without one goes direct.
    std::string_view v = server;
    while (!v.empty()) {
        const size_t semi = v.find(';');
        const std::string_view item = Trim(v.substr(0, semi));
        const size_t e = item.find('=');
        if (e != std::string_view::npos) {
            const std::string s = Lower(Trim(item.substr(0, e)));
            // A URL without a scheme counts as http. With "http=a:1;https=b:2", an https URL gets
            // "b:2" and an ftp URL gets an empty result.
            if (s == (scheme.empty() ? std::string("http") : scheme))
                return NormaliseProxyAddress(item.substr(e + 1));
        }
        if (semi == std::string_view::npos) break;
        v.remove_prefix(semi + 1);
    }
    return {};
}

}  // namespace vesk::net

BOOL InternetGetConnectedState(DWORD* flags, DWORD /*reserved*/) {
    vesk::net::ProxySettings proxy;
    // The result can be ignored: no settings file is named, so the environment is read and the
    // call returns true.
    vesk::net::ReadProxySettings(proxy);
    return vesk::net::ConnectedStateFrom(vesk::net::FindDefaultRoute(), (proxy.flags & PROXY_TYPE_PROXY) != 0,
                                         flags);
}
