// The requests of the engine facade: parameters in the order the service reads them.
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"

// Compares each converted character with the last one written, so mixed runs of both slashes
// collapse too: a\/b\\c becomes a/b/c, and a/b/c/ with trailingSlash. An empty path gives "/" with
// trailingSlash and stays empty without it. A slash already at the end is kept even when
// trailingSlash is false.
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

// Starting point of the requests below: the API host, with everything else at the defaults of
// ApiRequestSpec. Callers that need the login host or a given server overwrite mode afterwards.
ApiRequestSpec Spec(int32_t command) {
    ApiRequestSpec spec;
    spec.command = command;
    spec.mode = kModeApiHost;
    return spec;
}

// The Q and T values of the stored credential.
void AddCredentialPair(CSignRequest& params) {
    std::string q, t;
    // Read from the settings for every request, so a credential stored in the meantime is picked
    // up by the next one. Both values are secrets and belong in no log line.
    Util::FindQTFromPwd(WideToAnsi(GetSyncConfig().SavedCredential()), q, t);
    params.AddA("q", q);
    params.AddA("t", t);
}

// The fsum of an upload: the request signature over the account, the file hash, its path
// and size.
WString UploadSum(const CmdMgr& mgr, const WString& hash, const WString& path, uint64_t size) {
    // This list exists only to be signed and is not sent itself. Its hash, path and size must be
    // the very values the request carries as fhash, fname and fsize, or the sum describes another
    // file.
    CSignRequest list;
    list.AddA("zid", mgr.EngineZid());
    list.AddA("eid", mgr.EngineEid());
    list.AddW(u"fhash", hash);
    list.AddW(u"fname", path);
    list.AddUInt64("fsize", size);
    return list.Sign(GetSyncConfig().SignKey());
}

// Asks for everything in one go, from entry 0 with a count of 1000000; no later page is requested
// here. The folder gets its closing slash, so an empty folder name asks for "/".
void AddNodeListParams(CSignRequest& params, const WString& folder) {
    params.AddW(u"path", ToServicePath(folder, true));
    params.AddUInt("start", 0);
    params.AddUInt("count", 1000000);
    params.AddUInt("thumb", 0);
}

}  // namespace

uint32_t CmdMgr::ReqGetConfig() {
    EngineLog().Log(LOG_ALWAYS, u"[req] getConfig\r\n");
    CSignRequest params;
    AddCredentialPair(params);
    ApiRequestSpec spec = Spec(kCmdGetConfig);
    // The API host is named by the reply to this very request, so it goes to the login host
    // instead.
    spec.mode = kModeLoginHost;
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqLogin() {
    EngineLog().Log(LOG_ALWAYS, u"[req] login\r\n");
    CSignRequest params;
    AddCredentialPair(params);
    params.AddA("sv", "1");
    return SendApiRequest(Spec(kCmdLogin), params);
}

uint32_t CmdMgr::ReqLevelLogin() {
    EngineLog().Log(LOG_ALWAYS, u"[req] LevelLogin\r\n");
    CSignRequest params;
    AddCredentialPair(params);
    return SendApiRequest(Spec(kCmdLevelLogin), params);
}

uint32_t CmdMgr::ReqGetVersion(uint32_t type) {
    EngineLog().Log(LOG_CHECKVER, u"[req] getVersion\r\n");
    CSignRequest params;
    params.AddUInt("type", type);
    return SendApiRequest(Spec(kCmdGetVersion), params);
}

uint32_t CmdMgr::ReqGetDirList(const WString& folder) {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetDirList %s\r\n", folder);
    CSignRequest params;
    AddNodeListParams(params, folder);
    return SendApiRequest(Spec(kCmdGetDirList), params);
}

uint32_t CmdMgr::ReqGetNodeList(const WString& folder) {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetNodeList %s\r\n", folder);
    CSignRequest params;
    AddNodeListParams(params, folder);
    return SendApiRequest(Spec(kCmdGetNodeList), params);
}

uint32_t CmdMgr::ReqGetBgsp() {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetBgsp\r\n");
    return SendApiRequest(Spec(kCmdGetBgsp), CSignRequest());
}

uint32_t CmdMgr::ReqGetGlobalNodes(const WString& bgsp, const WString& gsp, const WString& spnid,
                                   uint32_t count) {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetGlobalNodes \r\n");
    CSignRequest params;
    params.AddW(u"bgsp", bgsp);
    params.AddW(u"gsp", gsp);
    params.AddUInt("count", count);
    // Left out when empty instead of sent as an empty value; bgsp and gsp are sent either way.
    if (!spnid.empty()) params.AddW(u"spnid", spnid);
    return SendApiRequest(Spec(kCmdGetGlobalNodes), params);
}

uint32_t CmdMgr::ReqGetIncrGlobal(const WString& gsp, const WString& spnid, uint32_t count, bool fromComet,
                                  uint32_t uv) {
    EngineLog().Log(LOG_ALWAYS, u"[req] GetIncrGlobal gsp:%s, spnid:%s, uv:%d\r\n", gsp, spnid,
                    static_cast<int>(uv));
    CSignRequest params;
    params.AddW(u"gsp", gsp);
    if (!spnid.empty()) params.AddW(u"spnid", spnid);
    params.AddUInt("count", count);
    params.AddUInt("from_comet", fromComet ? 1 : 0);
    params.AddUInt("uv", uv);
    return SendApiRequest(Spec(kCmdGetIncrGlobal), params);
}

uint32_t CmdMgr::ReqCreateDir(const WString& path, uint32_t ctime, uint32_t mtime, uint32_t attributes) {
    EngineLog().Log(LOG_ALWAYS, u"[req] CreateDir %s\r\n", path);
    CSignRequest params;
    params.AddW(u"fname", ToServicePath(path, true));
    params.AddUInt("fctime", ctime);
    params.AddUInt("fmtime", mtime);
    params.AddUInt("fattr", attributes);
    return SendApiRequest(Spec(kCmdCreateDir), params);
}

uint32_t CmdMgr::ReqDelete(const WString& path, bool isFolder) {
    EngineLog().Log(LOG_ALWAYS, u"[req] delete %s\r\n", path);
    CSignRequest params;
    // The closing slash marks a folder in this request: docs\a goes out as docs/a/ for a folder
    // and as docs/a for a file.
    params.AddW(u"fname", ToServicePath(path, isFolder));
    return SendApiRequest(Spec(kCmdRecycle), params);
}

uint32_t CmdMgr::ReqRename(const WString& oldPath, const WString& newName, bool isFolder) {
    EngineLog().Log(LOG_ALWAYS, u"[req] rename %s -> %s\r\n", oldPath, newName);
    CSignRequest params;
    // Both names take the same isFolder, so old and new agree on the closing slash. The new name
    // goes through the path conversion as well, so a backslash in it becomes a slash.
    params.AddW(u"src_name", ToServicePath(oldPath, isFolder));
    params.AddW(u"new_name", ToServicePath(newName, isFolder));
    return SendApiRequest(Spec(kCmdRename), params);
}

uint32_t CmdMgr::ReqMove(const WString& path, const WString& destinationFolder, bool isFolder) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Move %s -> %s\r\n", path, destinationFolder);
    CSignRequest params;
    params.AddW(u"src_name", ToServicePath(path, isFolder));
    params.AddW(u"new_name", ToServicePath(destinationFolder, isFolder));
    return SendApiRequest(Spec(kCmdMove), params);
}

uint32_t CmdMgr::ReqDownloadInfo(const WString& path, const WString& nodeId) {
    CSignRequest params;
    params.AddW(u"fpath", ToServicePath(path, false));
    params.AddW(u"nid", nodeId);
    return SendApiRequest(Spec(kCmdDownloadInfo), params);
}

uint32_t CmdMgr::ReqDownloadMeta(const WString& fileHash, const WString& nodeId, const WString& dt,
                                 const WString& serverAddr, const WString& addrList, int32_t httpsChoice) {
    CSignRequest params;
    params.AddW(u"fhash", fileHash);
    params.AddW(u"nid", nodeId);
    params.AddW(u"dt", dt);
    ApiRequestSpec spec = Spec(kCmdDownloadMeta);
    // The request goes to the server the caller names, with addrList as its fallback, and not to
    // the API host. httpsChoice travels with this request and leaves the stored ssl setting alone.
    spec.mode = kModeExplicitHost;
    spec.explicitHost = serverAddr;
    spec.explicitFallback = addrList;
    spec.httpsChoice = httpsChoice;
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqUploadAddr(const UploadAddrArgs& item) {
    // Converted once and used for both fname and the sum, so the signed path and the sent one
    // cannot differ.
    const WString path = ToServicePath(item.path, false);
    CSignRequest params;
    params.AddW(u"fname", path);
    params.AddUInt64("fsize", item.size);
    params.AddW(u"fhash", item.hash);
    params.AddUInt("fctime", item.ctime);
    params.AddUInt("fmtime", item.mtime);
    params.AddUInt("fattr", item.attributes);
    params.AddW(u"fsum", UploadSum(*this, item.hash, path, item.size));
    return SendApiRequest(Spec(kCmdUploadAddr), params);
}

uint32_t CmdMgr::ReqUploadCommit(const WString& tid, const WString& serverAddr, const WString& addrList,
                                 int32_t httpsChoice) {
    CSignRequest params;
    params.AddW(u"tid", tid);
    ApiRequestSpec spec = Spec(kCmdUploadCommit);
    spec.mode = kModeExplicitHost;
    spec.explicitHost = serverAddr;
    spec.explicitFallback = addrList;
    spec.httpsChoice = httpsChoice;
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqAddFile(const WString& tk, const WString& path, int32_t httpsChoice) {
    CSignRequest params;
    params.AddW(u"tk", tk);
    ApiRequestSpec spec = Spec(kCmdAddFile);
    spec.httpsChoice = httpsChoice;
    // The path travels as a UTF-8 form field and not among params. The mode stays at the API host,
    // so httpsChoice is the only other change to the spec.
    spec.formFields["fname"] = WideToUtf8(ToServicePath(path, false));
    return SendApiRequest(spec, params);
}

uint32_t CmdMgr::ReqShareCreate(const WString& orderId, uint32_t payType, uint32_t clientContext) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Share Create type:%d, order_id:%s\r\n", static_cast<int>(payType),
                    orderId);
    CSignRequest params;
    params.AddUInt("pay_type", payType);
    params.AddW(u"order_id", orderId);
    // Sent with the request and also kept in the copy of params made for the handler, so the value
    // is still at hand when the reply arrives.
    params.AddUInt("client_context", clientContext);
    return SendApiRequest(Spec(kCmdCreateShare), params);
}

uint32_t CmdMgr::ReqHttpsTest() {
    CSyncConfig& cfg = GetSyncConfig();
    int32_t untested = 0;
    // Moves the state from 0 to 3 in one atomic step, so of several callers at once just one sends
    // the test. A failed exchange writes the state it found into untested, which is not read
    // again.
    if (!cfg.httpsTestState.compare_exchange_strong(untested, 3)) return 0;
    EngineLog().Log(LOG_ALWAYS, u"[req] HttpsTest \r\n");
    CSignRequest params;
    AddCredentialPair(params);
    ApiRequestSpec spec = Spec(kCmdHttpsTest);
    spec.mode = kModeLoginHost;
    spec.httpsChoice = 1;
    // HTTPS for this request only.
    const int32_t ssl = cfg.ssl.exchange(1);
    const uint32_t sequence = SendApiRequest(spec, params);
    // SendApiRequest builds and starts the request before it returns, so the old setting is put
    // back here, also when it returned 0.
    cfg.ssl.store(ssl);
    return sequence;
}

uint32_t CmdMgr::ReqUserDetail(bool spaceOnly) {
    EngineLog().Log(LOG_ALWAYS, spaceOnly ? u"[req] GetUserSpace\r\n" : u"[req] GetUserDetail\r\n");
    return SendApiRequest(Spec(spaceOnly ? kCmdUserSpace : kCmdUserDetail), CSignRequest());
}

uint32_t CmdMgr::ReqSharePreCreate(const std::vector<WString>& cloudPaths, uint32_t clientContext) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Share PreCreate %d items\r\n", static_cast<int>(cloudPaths.size()));
    WString joined;
    for (size_t i = 0; i < cloudPaths.size(); ++i) {
        // The index decides on the separator, so even an empty path keeps its place: an empty path
        // and /b give |/b.
        if (i) joined += u'|';
        joined += cloudPaths[i];
    }
    ApiRequestSpec spec = Spec(kCmdPreShare);
    // The encoding runs over the joined text, separators included. The paths are taken as they
    // are, so the caller must pass them in service form already.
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

uint32_t CmdMgr::ReqSendLink(const WString& shortUrl, const WString& notes,
                             const std::set<WString>& recipients) {
    EngineLog().Log(LOG_ALWAYS, u"[req] Send Link url=%s  %d items\r\n", shortUrl,
                    static_cast<int>(recipients.size()));
    CSignRequest params;
    params.AddW(u"shorturl", shortUrl);
    AddCredentialPair(params);
    // Notes of nothing but blanks are left out of the request.
    const WString trimmed = TrimW(notes);
    if (!trimmed.empty()) params.AddW(u"notes", trimmed);
    WString joined;
    // The set yields the recipients sorted and without duplicates: b, a, b goes out as a|b. An
    // empty string sorts first and leaves no separator behind, as joined is still empty after it.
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
    // The cache flag belongs to the spec and is not added as a parameter here; Resend keeps it
    // along with the command and parameters.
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

// servicePath is added as given, without ToServicePath, so the caller must pass it in service
// form.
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

uint32_t CmdMgr::ReqCheckIsOverdue() {
    return SendApiRequest(Spec(kCmdCheckOverdue), CSignRequest());
}

uint32_t CmdMgr::ReqShareSetExpire(const WString& shortUrl, uint32_t days) {
    CSignRequest params;
    // The number of days goes out as given, 0 included; no range is applied here.
    params.AddUInt("expire_day_count", days);
    params.AddW(u"shorturl", shortUrl);
    return SendApiRequest(Spec(kCmdSetShareExpire), params);
}
