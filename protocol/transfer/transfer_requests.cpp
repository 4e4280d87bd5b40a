/*
 * Fills the parameters of five transfer commands and hands them to the command manager, whose
 * return value goes straight back to the caller. Spec sets the command, host mode and scheme. The
 * block list and commit requests name their host and fallback list explicitly, while the others
 * use the API host mode. Nothing is kept between calls.
 */
#include "protocol/transfer/transfer_requests.h"

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/upload_bodies.h"

namespace {

ApiRequestSpec Spec(int32_t command, int32_t mode, bool https) {
    ApiRequestSpec spec;
    spec.command = command;
    spec.mode = mode;
    spec.httpsChoice = https ? 1 : 0;
    return spec;
}

}  // namespace

uint32_t ReqDownloadInfo(const WString& cloudPath, const WString& nid) {
    CSignRequest params;
    params.AddW(u"fpath", ToServicePath(cloudPath, false));
    params.AddW(u"nid", nid);
    return GetCmdMgr().SendApiRequest(Spec(kCmdDownloadInfo, kModeApiHost, false), params);
}

uint32_t ReqDownloadMeta(const WString& fileHash, const WString& nid, const WString& dt,
                         const WString& server, const WString& addrList, bool https) {
    CSignRequest params;
    params.AddW(u"fhash", fileHash);
    params.AddW(u"nid", nid);
    params.AddW(u"dt", dt);
    ApiRequestSpec spec = Spec(kCmdDownloadMeta, kModeExplicitHost, https);
    spec.explicitHost = server;
    spec.explicitFallback = addrList;
    return GetCmdMgr().SendApiRequest(spec, params);
}

// The sum is built in a second request object that also holds the manager's zid and eid, which are
// not added to the sent parameters. Hash, name and size must be the same values in both objects,
// which is why the name is converted once and used twice.
uint32_t ReqUploadAddr(const CloudNode& item) {
    CmdMgr& mgr = GetCmdMgr();
    const WString name = ToServicePath(item.path, false);
    CSignRequest params;
    params.AddW(u"fname", name);
    params.AddUInt64("fsize", static_cast<uint64_t>(item.size));
    params.AddW(u"fhash", item.fileHash);
    params.AddUInt("fctime", item.ctime);
    params.AddUInt("fmtime", item.mtime);
    params.AddUInt("fattr", item.attribute);
    CSignRequest sum;
    sum.AddA("zid", mgr.EngineZid());
    sum.AddA("eid", mgr.EngineEid());
    sum.AddW(u"fhash", item.fileHash);
    sum.AddW(u"fname", name);
    sum.AddUInt64("fsize", static_cast<uint64_t>(item.size));
    // Signed only after its five values are in, and added last to the sent parameters.
    params.AddW(u"fsum", sum.Sign(GetSyncConfig().SignKey()));
    return mgr.SendApiRequest(Spec(kCmdUploadAddr, kModeApiHost, false), params);
}

uint32_t ReqUploadCommit(const WString& tid, const WString& server, const WString& addrList, bool https) {
    CSignRequest params;
    params.AddW(u"tid", tid);
    ApiRequestSpec spec = Spec(kCmdUploadCommit, kModeExplicitHost, https);
    spec.explicitHost = server;
    spec.explicitFallback = addrList;
    return GetCmdMgr().SendApiRequest(spec, params);
}

uint32_t ReqAddFile(const CloudNode& item, const WString& token, bool https) {
    CSignRequest params;
    params.AddW(u"tk", token);
    ApiRequestSpec spec = Spec(kCmdAddFile, kModeApiHost, https);
    // The name travels as a form field here, while the token is the only command parameter.
    spec.formFields["fname"] = UploadFormName(item.path);
    return GetCmdMgr().SendApiRequest(spec, params);
}
