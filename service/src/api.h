// The service's side of the protocol: "/intf.php" requests (signed query, Cookie
// parameters, XML or JSON replies), the account sign-in, the jump page and the fault
// rules. Transport-neutral: the server turns requests into HttpIn and HttpOut back
// into replies.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service/src/store.h"
#include "service/src/util.h"

namespace vesk::service {

struct FilePart {
    std::string content, filename;
};

struct HttpIn {
    std::string verb;    // GET, POST
    std::string path;    // "/intf.php"
    std::string target;  // path and query as received
    std::string body;
    std::string contentType;
    std::string cookie;
    std::string remoteAddr;
    bool https = false;
    std::map<std::string, FilePart> parts;  // multipart parts and fields by name
};

struct HttpOut {
    int status = 200;
    std::string body;
    std::string contentType = "text/xml; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    int64_t dropAfter = -1;  // send this many body bytes, then drop the connection
    bool noAnswer = false;   // hold the request without an answer, then drop it
    int64_t holdMs = 0;
};

struct ServiceConfig {
    std::string signKey;    // 32 hex digits
    std::string httpsHost;  // "127.0.0.1:<port>"
    std::string httpHost;
    std::string dtTag = "201.local";  // the storage tag of this service's blocks
    bool compress = true;             // offers compressed block transfers ("compress" of the address replies)
};

class Service {
public:
    Service(Store* store, ServiceConfig cfg);

    HttpOut HandleIntf(const HttpIn& in);
    HttpOut HandleAccountLogin(const HttpIn& in);
    HttpOut HandleJump(const HttpIn& in);
    HttpOut HandleSpeedProbe(const HttpIn& in);
    // Fault rules of the loopback control endpoint: GET lists, POST adds, DELETE clears.
    HttpOut HandleFaults(const HttpIn& in);
    // Applies a fault rule that names a path outside "/intf.php" (delay, noanswer, drop, status).
    bool PathFault(const std::string& path, HttpOut* out);

    // Interrupts delays and holds (server shutdown).
    void Stop();
    // Sleeps up to ms; false when stopped.
    bool Sleep(int64_t ms);

    const ServiceConfig& Config() const { return cfg_; }
    void SetHosts(const std::string& httpsHost, const std::string& httpHost);

    struct Ctx;
    using Handler = void (Service::*)(Ctx&);

private:
    void Dispatch(Ctx& c);
    void Fail(Ctx& c, int code, const std::string& msg);
    void ReplyXml(Ctx& c, const XmlOut& x);
    void ReplyJson(Ctx& c, const std::string& dataJson);
    std::string HostFor(const Ctx& c) const;
    void PutAddresses(Ctx& c, XmlOut& x);
    void PutNode(XmlOut& x, const Node& n);
    void PutShareLink(Ctx& c, XmlOut& x, const Share& s);

    void UserGetConfig(Ctx& c);
    void UserLogin(Ctx& c);
    void UserLogout(Ctx& c);
    void UserGetUserDetail(Ctx& c);
    void UserGetVersion(Ctx& c);
    void FileGetNodeList(Ctx& c);
    void IncrGetBgsp(Ctx& c);
    void IncrGetGlobalNodes(Ctx& c);
    void IncrGetIncrGlobal(Ctx& c);
    void FileCreateDir(Ctx& c);
    void FileRecycle(Ctx& c);
    void FileRename(Ctx& c);
    void FileMove(Ctx& c);
    void SyncGetDownloadInfo(Ctx& c);
    void DownloadGetMetaInfo(Ctx& c);
    void DownloadDownloadBlock(Ctx& c);
    void FileGetThumbnail(Ctx& c);
    void SyncGetAddr(Ctx& c);
    void UploadRequest(Ctx& c);
    void UploadBlock(Ctx& c);
    void UploadCommit(Ctx& c);
    void SyncAddFile(Ctx& c);
    void UploadUploadFile(Ctx& c);
    void NetTest(Ctx& c);
    void DownloadSpeedTest(Ctx& c);
    void SharePreShare(Ctx& c);
    void ShareCreateShare(Ctx& c);
    void LinkCancelShareLink(Ctx& c);
    void LinkCancelShareNode(Ctx& c);
    void ShareSetPassword(Ctx& c);
    void LinkSendSmsOremail(Ctx& c);
    void LinkGetShareNodeNames(Ctx& c);
    void ShareSetExpire(Ctx& c);
    void EnterpriseGetListByUser(Ctx& c);
    void DepartGetAllDeparts(Ctx& c);
    void FileShareCreateDir(Ctx& c);
    void FileShareOpenShare(Ctx& c);
    void FileShareQueryShareStatus(Ctx& c);
    void FileShareShareNodeByPath(Ctx& c);
    void FileShareGetShareNodeList(Ctx& c);
    void FileShareGetPermission(Ctx& c);
    void FileShareSetPermission(Ctx& c);
    void UserGetUnConfirmEnterprise(Ctx& c);
    void UserMemberConfirm(Ctx& c);
    void EditLockGet(Ctx& c);
    void EditLockRelease(Ctx& c);
    void UserGetJumpUrl(Ctx& c);
    void NoticeGetNoticeList(Ctx& c);
    void ActivityCheckIsOverdue(Ctx& c);

    // Takes the body over (no copy of a block).
    bool DecodeBody(Ctx& c, std::string raw, int64_t plainSize, std::string* out);
    void PlaceAndReply(Ctx& c, const UploadToken& t, bool commitReply);

    Store* store_;
    ServiceConfig cfg_;
    std::atomic<bool> stopped_{false};
    std::map<std::string, Handler> handlers_;
};

}  // namespace vesk::service
