// The pure parts of building a service request: the signed query keys, time-outs, retry
// and delay options, the host and fallback addresses by mode, the URL, the Cookie
// parameters, the headers and the body kind. The command manager turns the resulting plan
// into a task of the network library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/sign/sign_request.h"

class IHttpTask;
class ServerAddrRegistry;

// Modes of the host choice.
enum RequestMode : int32_t {
    kModeExplicitHost = -1,  // the caller's host and fallback list (transfer servers)
    kModeApiHost = 0,        // the API host from the login configuration
    kModeLoginHost = 1,      // the configured login host
};

// Who the client is, for the signed query keys.
struct ApiIdentity {
    std::string engineZid;  // from the login reply; empty before login
    std::string engineEid;
    WString configEid;  // the settings store's enterprise id (commands 1 and 2)
    std::string devType = "tvr_box";
    std::string version;
    std::string devId;
    WString devName;
    WString pid;
    WString clientIp;  // sent only when not empty
};

// Settings and server configuration the request building reads.
struct RequestSettings {
    bool ssl = true;
    bool httpKeepAlive = true;
    bool httpGzip = true;
    WString serverHttpsHost;  // [server] "https" of sync.ini
    WString serverHttpHost;   // [server] "http"
    WString builtInApiHost;
    std::vector<WString> builtInFallback;  // fallback addresses of the login host
    WString apiHost;
    AddressTriple apiAddr1;
    AddressTriple apiAddr2;
    WString backupList;  // comma-separated
    bool dnsCross = false;
    WString chosenApiName;  // "feedback" of commands 30 and 40
};

// One request as the caller asks for it.
struct ApiRequestSpec {
    int32_t command = 0;
    int32_t mode = kModeApiHost;
    WString explicitHost;      // mode -1 only
    WString explicitFallback;  // mode -1 only, comma-separated
    std::string body;          // commands 80 ("paths") and 94 ("sendlist") only
    int32_t httpsChoice = 0;   // 0: the ssl setting decides; otherwise HTTPS
    std::map<std::string, std::string> formFields;
    bool cache = false;  // command 100 only
    std::string token;   // the login token
    WString credential;  // the stored credential text ("Q=...; T=...")
    uint32_t rtick = 0;
};

// Everything the task is given, in the order it is given.
struct RequestPlan {
    WString host;  // also the Host headers, whichever URL is used
    WString queryText;
    std::string url;  // the first URL tried
    bool https = false;
    int32_t retry = -1;
    std::vector<std::pair<std::string, WString>> headers;
    std::vector<std::pair<std::string, std::string>> stringOptions;  // "retry_url" repeats
    std::vector<std::pair<std::string, int32_t>> intOptions;
    int32_t kind = 0;  // 0 no body, 1 form, 2 multipart fields
    std::vector<std::pair<std::string, std::string>> formFields;
    CSignRequest queryParams;    // the signed query keys
    CSignRequest handlerParams;  // the caller's parameters before the request's additions
};

// GetTickCount() + rand().
uint32_t MakeRtick();

// Retry value of the network task: 0, 26 (command 1) or -1 (library default).
int32_t ApiRetryValue(int32_t command);
// "timeout" in seconds.
int32_t ApiTimeoutSeconds(int32_t command);
// "json" or "xml".
const char* ApiReplyFormat(int32_t command);

struct RetryDelays {
    int32_t retryDelay = 0;
    int32_t retryDelayNext = 0;
    bool redirectMode = false;
};
RetryDelays ApiRetryDelays(int32_t mode, int32_t command);

// The signed query keys of an API command, in the order they are sent.
CSignRequest BuildApiQuery(int32_t command, const ApiIdentity& identity, uint32_t rtick,
                           WStringView signingConstant);

struct HostChoice {
    WString host;
    std::vector<WString> fallback;
};
HostChoice ChooseRequestHost(int32_t mode, const RequestSettings& settings, const WString& explicitHost,
                             const WString& explicitFallback);

// Scheme, host, "/intf.php?" and the query, then the host's addrtype suffix.
std::string BuildRequestUrl(const WString& host, const WString& queryText, bool https, int32_t command,
                            const ServerAddrRegistry& registry);

// Where an address that was used over plain HTTP is reached over HTTPS: the [server] "https"
// host when the address is the [server] "http" host; otherwise the address without an
// explicit port (that port is the HTTP one), so the HTTPS port of the host is used.
WString HttpsAddressOf(const WString& address, const RequestSettings& settings);
// The URL of a request that moves from plain HTTP to HTTPS: BuildRequestUrl over HTTPS to
// HttpsAddressOf(address); the address-type suffix stays that of the address.
std::string BuildHttpsResendUrl(const WString& address, const WString& queryText, int32_t command,
                                const ServerAddrRegistry& registry, const RequestSettings& settings);

// Appends "token" (every mode but the login host's) and the credential's "q" and "t"
// (every command but 1, 2, 64 and 73) to the command's own parameters.
void AppendCookieCredentials(CSignRequest& params, int32_t mode, int32_t command, const std::string& token,
                             const WString& credential);

// The whole plan of an API request. params is the caller's list and gets the request's
// additions ("cache_status", "feedback", "token", "q", "t"); its Cookie text carries them.
// An HTTPS request never gets a plain-HTTP fallback URL. registry reorders the fallback
// addresses by recent failures (it is not changed).
RequestPlan BuildApiRequestPlan(const ApiRequestSpec& spec, CSignRequest& params, const ApiIdentity& identity,
                                const RequestSettings& settings, const ServerAddrRegistry& registry,
                                WStringView signingConstant);

// Gives the plan's headers, options and form fields to a task (the caller sets the callback
// and sends it with the plan's kind and URL).
void ApplyRequestPlan(IHttpTask& task, const RequestPlan& plan);

// Writes the request line of the plan to the engine log (request category). The Cookie is
// never logged: it carries the credential and the token.
void LogRequestPlan(const RequestPlan& plan);
