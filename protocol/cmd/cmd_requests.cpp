// The requests of the engine facade: parameters in the order the service reads them.
#include "engine/commands/command_ids.h"
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_mgr.h"

WString ToServicePath(WStringView path, bool trailingSlash) {
    WString out;
    out.reserve(path.size() + 1);
    for (char16_t c : path) {
        const char16_t d = c == u'\\' ? u'/' : c;
        if (d == u'/' && !out.empty() && out.back() == u'/') continue;
        out += d;
    }
    if (trailingSlash && (out.empty() || out.back() != u'/')) out += u'/';
    return out;
}

namespace {

ApiRequestSpec Spec(int32_t command) {
    ApiRequestSpec spec;
    spec.command = command;
    spec.mode = kModeApiHost;
    return spec;
}

// The Q and T values of the stored credential.
void AddCredentialPair(CSignRequest& params) {
    std::string q, t;
    Util::FindQTFromPwd(WideToAnsi(GetSyncConfig().SavedCredential()), q, t);
    params.AddA("q", q);
    params.AddA("t", t);
}

}  // namespace

uint32_t CmdMgr::ReqUserDetail(bool spaceOnly) {
    EngineLog().Log(LOG_ALWAYS, spaceOnly ? u"[req] GetUserSpace\r\n" : u"[req] GetUserDetail\r\n");
    return SendApiRequest(Spec(spaceOnly ? kCmdUserSpace : kCmdUserDetail), CSignRequest());
}

uint32_t CmdMgr::ReqSharePreCreate(const std::vector<WString>& cloudPaths, uint32_t clientContext) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Share PreCreate %d items\r\n", static_cast<int>(cloudPaths.size()));
    WString joined;
    for (size_t i = 0; i < cloudPaths.size(); ++i) {
        if (i) joined += u'|';
        joined += cloudPaths[i];
    }
    ApiRequestSpec spec = Spec(kCmdPreShare);
    spec.body = Util::UrlEncode(joined);
    CSignRequest params;
    params.AddUInt("client_context", clientContext);
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqShareCancel(const WString& shortUrl) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Share cancel %s\r\n", shortUrl);
    CSignRequest params;
    params.AddW(u"shorturl", shortUrl);
    AddCredentialPair(params);
    return SendApiRequest(Spec(kCmdCancelShareLink), params);
}

uint32_t CmdMgr::ReqSharePassword(const WString& shortUrl, bool withPassword) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Share password(%d) %s\r\n", withPassword ? 1 : 0, shortUrl);
    CSignRequest params;
    params.AddW(u"shorturl", shortUrl);
    params.AddUInt("is_pwd", withPassword ? 1 : 0);
    return SendApiRequest(Spec(kCmdSetSharePassword), params);
}

uint32_t CmdMgr::ReqSendLink(const WString& shortUrl, const WString& notes, const std::set<WString>& recipients) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Send Link url=%s  %d items\r\n", shortUrl, static_cast<int>(recipients.size()));
    CSignRequest params;
    params.AddW(u"shorturl", shortUrl);
    AddCredentialPair(params);
    const WString trimmed = TrimW(notes);
    if (!trimmed.empty()) params.AddW(u"notes", trimmed);
    WString joined;
    for (const WString& r : recipients) {
        if (!joined.empty()) joined += u'|';
        joined += r;
    }
    ApiRequestSpec spec = Spec(kCmdSendShareLink);
    spec.body = WideToUtf8(joined);
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqUserEnterpriseList(bool notifyUi, bool useCache) {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetUserEnterpriseList %d\r\n", notifyUi ? 1 : 0);
    ApiRequestSpec spec = Spec(kCmdEnterpriseList);
    spec.cache = useCache;
    CSignRequest params;
    params.AddUInt("notify_ui", notifyUi ? 1 : 0);
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqJumpUrl(const WString& destination) {
    CSignRequest params;
    params.AddW(u"dest_addr", destination);
    return SendApiRequest(Spec(kCmdGetJumpUrl), params);
}

uint32_t CmdMgr::ReqJumpUrlForPath(const WString& destination, const WString& servicePath) {
    CSignRequest params;
    params.AddW(u"dest_addr", destination);
    params.AddW(u"path", servicePath);
    return SendApiRequest(Spec(kCmdGetJumpUrl), params);
}

uint32_t CmdMgr::ReqNoticeList() {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetNoticeInfo\r\n");
    return SendApiRequest(Spec(kCmdNoticeList), CSignRequest());
}

uint32_t CmdMgr::ReqCheckIsOverdue() { return SendApiRequest(Spec(kCmdCheckOverdue), CSignRequest()); }

uint32_t CmdMgr::ReqShareSetExpire(const WString& shortUrl, uint32_t days) {
    CSignRequest params;
    params.AddUInt("expire_day_count", days);
    params.AddW(u"shorturl", shortUrl);
    return SendApiRequest(Spec(kCmdSetShareExpire), params);
}
