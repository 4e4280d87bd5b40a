/*
 * Builds a service request as plain data before the network task is touched. BuildApiRequestPlan
 * chooses the host, signs the query, then derives the first URL, the retry URLs, the Cookie and
 * the body from them. The registry contributes the address-type suffixes and the order of the
 * fallback addresses. ApplyRequestPlan then copies the finished plan into a task, and
 * LogRequestPlan writes its host and query to the log.
 */
#include "protocol/sign/request_builder.h"

#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/servers/server_addr_registry.h"
#include "runtime/VeskNetUL/http_interface.h"

namespace {

// Non-empty pieces of a comma-separated text; a text without a comma is one piece.
std::vector<WString> SplitAddresses(const WString& text) {
    std::vector<WString> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(u',', start);
        if (comma == WString::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

uint32_t MakeRtick() {
    // The sum is unsigned and may wrap. BuildApiQuery adds the value before signing, so it changes
    // the signature too.
    return GetTickCount() + static_cast<uint32_t>(ThreadRand());
}

// A value of 0 also makes BuildApiRequestPlan ignore the fallback list from ChooseRequestHost; the
// built-in addresses of the login host are added regardless.
int32_t ApiRetryValue(int32_t command) {
    switch (command) {
        case kCmdGetVersion:
        case kCmdGetDirList:
        case kCmdGetNodeList:
        case kCmdCreateShare:
        case kCmdSendShareLink:
        case kCmdHttpsTest:
            return 0;
        case kCmdGetConfig:
            return 26;
        default:
            return -1;
    }
}

int32_t ApiTimeoutSeconds(int32_t command) {
    switch (command) {
        case kCmdDownloadInfo:
        case kCmdDownloadMeta:
        case kCmdGetConfig:
        case kCmdUserDetail:
            return 30;
        case kCmdDownloadBlock:
            return 60;
        default:
            return 240;
    }
}

// The result goes out as "ofmt", so a command moved between the groups also needs a reply reader
// for the other format.
const char* ApiReplyFormat(int32_t command) {
    switch (command) {
        case kCmdNoticeList:
        case kCmdCheckOverdue:
        case kCmdSetShareExpire:
        case kCmdDownloadMeta:
            return "json";
        default:
            return "xml";
    }
}

RetryDelays ApiRetryDelays(int32_t mode, int32_t command) {
    // The mode is tested before the command, so kCmdDownloadMeta sent to the login host gets the
    // login delays.
    if (mode == kModeLoginHost) return {2000, 10, false};
    if (command == kCmdDownloadMeta) return {10000, 1, false};
    return {3000, 100, true};
}

CSignRequest BuildApiQuery(int32_t command, const ApiIdentity& identity, uint32_t rtick,
                           WStringView signingConstant) {
    CSignRequest query;
    query.AddW(u"method", ApiMethodTable(command));
    query.AddA("zid", identity.engineZid);
    if (command == kCmdGetConfig || command == kCmdLogin)
        query.AddW(u"eid", identity.configEid);
    else
        query.AddA("eid", identity.engineEid);
    query.AddA("devtype", identity.devType);
    query.AddA("v", identity.version);
    query.AddA("devid", identity.devId);
    query.AddW(u"devname", identity.devName);
    query.AddUInt("rtick", rtick);
    // Sign runs while the list holds only the keys from method to rtick. Whatever is added below
    // lies outside the signature, so moving a key across this line changes the signed text.
    query.AddW(u"sign", query.Sign(signingConstant));
    query.AddA("ofmt", ApiReplyFormat(command));
    // This command gets the device type and version a second time, under other key names.
    if (command == kCmdNoticeList) {
        query.AddA("dev_type", identity.devType);
        query.AddA("cli_version", identity.version);
    }
    query.AddW(u"pid", identity.pid);
    if (!identity.clientIp.empty()) query.AddW(u"client_ip", identity.clientIp);
    return query;
}

// Picks the host named in the Host headers and, separately, the addresses to connect to. The first
// fallback entry is not a spare: BuildApiRequestPlan uses it for the first URL, so the order built
// here matters.
HostChoice ChooseRequestHost(int32_t mode, const RequestSettings& settings, const WString& explicitHost,
                             const WString& explicitFallback) {
    HostChoice choice;
    if (mode == kModeExplicitHost) {
        choice.host = explicitHost;
        choice.fallback = SplitAddresses(explicitFallback);
    } else if (mode == kModeLoginHost) {
        choice.host = settings.ssl ? settings.serverHttpsHost : settings.serverHttpHost;
        if (choice.host.empty()) choice.host = settings.builtInApiHost;
    } else if (!settings.apiHost.empty()) {
        // With host H, addresses A and B and backups "C,D", dnsCross gives A, B, C, D; kind "d"
        // for the first address gives H, B, C, D; any other kind gives A, H, C, D.
        choice.host = settings.apiHost;
        if (settings.dnsCross)
            choice.fallback = {settings.apiAddr1.address, settings.apiAddr2.address};
        else if (settings.apiAddr1.kind == u"d")
            choice.fallback = {settings.apiHost, settings.apiAddr2.address};
        else
            choice.fallback = {settings.apiAddr1.address, settings.apiHost};
        for (WString& backup : SplitAddresses(settings.backupList))
            choice.fallback.push_back(std::move(backup));
    } else {
        // Without a configured API host the built-in one is used, with no fallback addresses.
        choice.host = settings.builtInApiHost;
    }
    return choice;
}

namespace {

std::string UrlTo(const WString& urlHost, const WString& queryText, bool https) {
    WString url = https ? u"https://" : u"http://";
    url += urlHost;
    url += u"/intf.php?";
    url += queryText;
    return WideToAnsi(url);
}

}  // namespace

std::string BuildRequestUrl(const WString& host, const WString& queryText, bool https, int32_t command,
                            const ServerAddrRegistry& registry) {
    // The suffix starts with '&' and follows the finished query, so it is not part of the
    // signature and can differ for each address.
    return UrlTo(host, queryText, https) + registry.AddrTypeSuffix(host, command);
}

WString HttpsAddressOf(const WString& address, const RequestSettings& settings) {
    // The configured pair is checked first, since its HTTPS host may have a different name or port
    // that cutting off a port could not produce.
    if (!settings.serverHttpHost.empty() && !settings.serverHttpsHost.empty() &&
        EqualsNoCase(address, settings.serverHttpHost))
        return settings.serverHttpsHost;
    // "host:8080" becomes "host" and "[::1]:8080" becomes "[::1]", while "host:", "::1" and
    // "[::1]" come back unchanged.
    const size_t colon = address.rfind(u':');
    if (colon == WString::npos || colon + 1 == address.size()) return address;
    // A bare IPv6 literal has colons of its own; a bracketed one ends with ']' before the port.
    if (address.find(u':') != colon && (address.front() != u'[' || address[colon - 1] != u']'))
        return address;
    // Only an all-digit ending counts as a port; otherwise the address is returned whole.
    for (size_t i = colon + 1; i < address.size(); ++i)
        if (address[i] < u'0' || address[i] > u'9') return address;
    return address.substr(0, colon);
}

std::string BuildHttpsResendUrl(const WString& address, const WString& queryText, int32_t command,
                                const ServerAddrRegistry& registry, const RequestSettings& settings) {
    // The suffix is looked up with the original address, because the registry is keyed by that
    // exact text and the form without a port might not be found.
    return UrlTo(HttpsAddressOf(address, settings), queryText, true) +
           registry.AddrTypeSuffix(address, command);
}

void AppendCookieCredentials(CSignRequest& params, int32_t mode, int32_t command, const std::string& token,
                             const WString& credential) {
    // Comes before the early return, so the commands listed below still get the token in the other
    // modes.
    if (mode != kModeLoginHost) params.AddA("token", token);
    if (command == kCmdGetConfig || command == kCmdLogin || command == kCmdLevelLogin ||
        command == kCmdHttpsTest)
        return;
    std::string q;
    std::string t;
    Util::FindQTFromPwd(WideToAnsi(credential), q, t);
    params.AddA("q", q);
    params.AddA("t", t);
}

// The order of steps matters, because params grows along the way: handlerParams is copied early,
// and the Cookie text is taken last. The host must be known before the URLs, and plan.https must
// be set before any retry URL is built.
RequestPlan BuildApiRequestPlan(const ApiRequestSpec& spec, CSignRequest& params, const ApiIdentity& identity,
                                const RequestSettings& settings, const ServerAddrRegistry& registry,
                                WStringView signingConstant) {
    RequestPlan plan;
    const int32_t command = spec.command;
    if (command == kCmdEnterpriseList) params.AddA("cache_status", spec.cache ? "1" : "2");
    // The copy includes "cache_status" but not "feedback", the token or the credentials, which are
    // added to params later.
    plan.handlerParams = params;

    plan.retry = ApiRetryValue(command);
    if (command == kCmdDownloadInfo || command == kCmdUploadAddr)
        params.AddW(u"feedback",
                    settings.chosenApiName.empty() ? WString(u"default") : settings.chosenApiName);

    plan.headers.emplace_back("User-Agent", AnsiToWide(FormatA("%s/%s", identity.devType, identity.version)));
    if (!settings.httpKeepAlive) plan.headers.emplace_back("Connection", u"close");
    if (!settings.httpGzip) plan.stringOptions.emplace_back("ungzip", "0");

    plan.intOptions.emplace_back("timeout", ApiTimeoutSeconds(command));
    plan.intOptions.emplace_back("retry", plan.retry);
    const RetryDelays delays = ApiRetryDelays(spec.mode, command);
    plan.intOptions.emplace_back("retry_delay", delays.retryDelay);
    plan.intOptions.emplace_back("retry_delay_next", delays.retryDelayNext);
    if (delays.redirectMode) plan.intOptions.emplace_back("redirect_mode", 1);

    HostChoice choice = ChooseRequestHost(spec.mode, settings, spec.explicitHost, spec.explicitFallback);
    plan.host = choice.host;
    plan.queryParams = BuildApiQuery(command, identity, spec.rtick, signingConstant);
    plan.queryText = plan.queryParams.QueryText();

    // httpsChoice can only force HTTPS on; it cannot turn the ssl setting off.
    plan.https = spec.httpsChoice != 0 ? true : settings.ssl;
    // Names the chosen host even when the URL below is replaced by a bare fallback address, so the
    // server still sees the intended host name.
    plan.headers.emplace_back("Host", plan.host);
    plan.headers.emplace_back("X-TOBRIN-HOST", plan.host);
    // This URL stays when retries are off, the list is empty, or its first entry is empty.
    plan.url = BuildRequestUrl(plan.host, plan.queryText, plan.https, command, registry);

    // Fallback URLs. The other scheme is added only from plain HTTP to HTTPS: an HTTPS
    // request must never move to plain HTTP, where the Cookie would travel in the clear.
    const bool otherSchemeAllowed = !plan.https;
    // A retry that moves from HTTP to HTTPS needs the address without its HTTP port; one that
    // keeps the scheme uses the address as it is.
    auto addRetryUrl = [&](const WString& address, bool https) {
        plan.stringOptions.emplace_back(
            "retry_url", https && !plan.https
                             ? BuildHttpsResendUrl(address, plan.queryText, command, registry, settings)
                             : BuildRequestUrl(address, plan.queryText, https, command, registry));
    };
    std::vector<WString>& list = choice.fallback;
    if (plan.retry != 0 && !list.empty()) {
        // Must come before the first entry is read, so that a recently failed address does not
        // become the first URL.
        registry.ReorderByFailures(list);
        if (!list.front().empty())
            plan.url = BuildRequestUrl(list.front(), plan.queryText, plan.https, command, registry);
        // Only the entries before the first empty one are used. Index 0 is left out because it
        // already supplied the first URL.
        size_t end = 1;
        while (end < list.size() && !list[end].empty()) ++end;
        for (size_t i = 1; i < end; ++i) addRetryUrl(list[i], plan.https);
        if (otherSchemeAllowed) {
            // For A, B, C over HTTP the first URL goes to A, and the retries are B and C over
            // HTTP, B and C over HTTPS, then A over HTTPS. Over HTTPS only B and C are added.
            for (size_t i = 1; i < end; ++i) addRetryUrl(list[i], !plan.https);
            addRetryUrl(list.front(), !plan.https);
        }
        plan.intOptions.emplace_back("retry_url_count", 0);
    }
    // The login host has no list from ChooseRequestHost, so its built-in addresses are added here,
    // in their configured order and without regard to recent failures. Over HTTP each address is
    // followed at once by its HTTPS form.
    if (spec.mode == kModeLoginHost) {
        for (const WString& address : settings.builtInFallback) {
            addRetryUrl(address, plan.https);
            if (otherSchemeAllowed) addRetryUrl(address, !plan.https);
        }
    }

    // Has to stay between the handlerParams copy and CookieText(): earlier, the copy would carry
    // the credentials; later, the Cookie would lack them.
    AppendCookieCredentials(params, spec.mode, command, spec.token, spec.credential);
    plan.headers.emplace_back("Cookie", params.CookieText());

    // A body takes precedence: when both are given, the caller's form fields are ignored.
    if (!spec.body.empty()) {
        if (command == kCmdSendShareLink) plan.formFields.emplace_back("sendlist", spec.body);
        if (command == kCmdPreShare) plan.formFields.emplace_back("paths", spec.body);
        plan.kind = 1;
    } else if (!spec.formFields.empty()) {
        for (const auto& field : spec.formFields) plan.formFields.push_back(field);
        plan.kind = 2;
    }
    return plan;
}

void ApplyRequestPlan(IHttpTask& task, const RequestPlan& plan) {
    for (const auto& [name, value] : plan.headers) {
        // These two headers are passed as narrow ANSI text; the others, including Host and Cookie,
        // go through the wide call.
        if (name == "User-Agent" || name == "Connection")
            task.AddHeader(name.c_str(), WideToAnsi(value).c_str());
        else
            task.AddHeaderW(name.c_str(), value.c_str());
    }
    // The vector keeps the repeated "retry_url" entries in the order they were planned; a map
    // would lose both.
    for (const auto& [name, value] : plan.stringOptions) task.SetStringOption(name.c_str(), value.c_str());
    for (const auto& [name, value] : plan.intOptions) task.SetIntOption(name.c_str(), value);
    for (const auto& [name, value] : plan.formFields) task.AddFormField(name.c_str(), value.c_str());
}

void LogRequestPlan(const RequestPlan& plan) {
    // Shows the chosen host, not plan.url, so the address really contacted may differ when a
    // fallback entry supplied the URL. The scheme and the address-type suffix do not appear
    // either.
    EngineLog().Log(LOG_REQUEST, u"[PROTOCOL] request\r\n%s/intf.php?%s\r\n\r\n", plan.host, plan.queryText);
}
