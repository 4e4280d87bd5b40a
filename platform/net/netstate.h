// Network state: whether the machine is connected (it has a default route), the proxy
// settings (from the environment or from a settings file the caller names), and the
// choice between going direct and going through the proxy for one URL.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// Connection state flags, with the values the client tests.
inline constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
inline constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
inline constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
inline constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
inline constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

// Proxy kinds of the per-connection settings.
inline constexpr DWORD PROXY_TYPE_DIRECT = 0x01;
inline constexpr DWORD PROXY_TYPE_PROXY = 0x02;
inline constexpr DWORD PROXY_TYPE_AUTO_PROXY_URL = 0x04;
inline constexpr DWORD PROXY_TYPE_AUTO_DETECT = 0x08;

// TRUE when a default route (IPv4 or IPv6, not over the loopback device) exists. flags
// gets MODEM when that route leaves through a ppp device, else LAN; PROXY when a proxy
// is configured in the environment; CONFIGURED. Without a route: FALSE, flags OFFLINE.
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

namespace vesk::net {

struct DefaultRoute {
    bool present = false;
    std::string device;  // the interface the route leaves through
};

// Reads the kernel's route tables (/proc/net/route, /proc/net/ipv6_route by default).
// The IPv4 table wins when both have a default route. Missing files count as no route.
DefaultRoute FindDefaultRoute(const std::string& routeFile = "/proc/net/route",
                              const std::string& route6File = "/proc/net/ipv6_route");
// The same state as InternetGetConnectedState, from the given tables.
BOOL ConnectedStateFrom(const DefaultRoute& route, bool proxyConfigured, DWORD* flags);

// Per-connection proxy settings. Texts are UTF-8.
struct ProxySettings {
    DWORD flags = PROXY_TYPE_DIRECT;
    // "host:port" when one proxy serves every scheme, else "http=host:port;https=host:port".
    std::string proxyServer;
    std::string bypassList;     // entries separated by ';' (or ',' and blanks)
    std::string autoConfigUrl;  // PAC address; recorded, never evaluated here
    DWORD autoDiscoveryFlags = 0;
};

// Reads the settings: from settingsFile when it is given and readable, else from the
// environment (http_proxy, https_proxy, no_proxy; the upper-case names when the lower-
// case ones are unset). The settings file holds "key=value" lines: "server" (proxy,
// same forms as proxyServer or a URL), "bypass", "pac"; '#' and ';' start comments.
// Credentials in a proxy URL are not kept in proxyServer (it is shown and logged).
// Returns false when a given settingsFile exists but cannot be read.
bool ReadProxySettings(ProxySettings& out, const std::string& settingsFile = {});

// Normalises one proxy URL or "host:port" ("http://user:pw@h:3128/" -> "h:3128"); empty
// when it holds no host.
std::string NormaliseProxyAddress(std::string_view text);

// True when the host matches an entry of the bypass list: "*" (everything), "<local>"
// (a name without a dot), "*.example.com" or ".example.com" (that domain and below),
// "example.com" (the name itself and below), an exact address; case-insensitive.
bool HostBypassesProxy(std::string_view host, std::string_view bypassList);

// The proxy ("host:port") that a request to url goes through, or empty for direct: empty
// when direct is set (the direct/proxy switch), when no proxy server is configured, or
// when the URL's host is in the bypass list. A PAC address alone gives direct.
std::string ProxyForUrl(const ProxySettings& settings, std::string_view url, bool direct);

}  // namespace vesk::net
