// CmdMgr: the one object through which the engine talks to the service. It holds the
// bindings of the network library (the main one for every command and the manager calls,
// a direct one for the HTTPS reachability test), the bindings of the statistics and
// thumbnail senders, the server address registry, the request sequence counter and the
// optional "Protocol" dump folder, and it sends every request as an HTTP task whose
// completion sink is a CmdContext.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "foundation/dll/http_dll.h"
#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/nettest/net_test_worker.h"
#include "protocol/servers/server_addr_registry.h"
#include "protocol/sign/request_builder.h"

// Parts of the command manager that come with the statistics, thumbnail, network-test,
// push-channel and speed-test work; the manager keeps their slots.
class CStat;
namespace Json {
class Value;
}
class CThumb;
class CDownSpeedTest;
class CDirectTest;
class ApiSpeedTest;
struct ApiEndpointRecord;
class CMiopMgr;
class SpeedProbePair;

// The API host and its addresses as the service's configuration reply names them.
struct ApiServerConfig {
    WString apiHost;
    AddressTriple addr1;
    AddressTriple addr2;
    WString backupList;
    WString chosenApiName;
};

class CmdMgr {
public:
    CmdMgr();
    virtual ~CmdMgr();
    CmdMgr(const CmdMgr&) = delete;
    CmdMgr& operator=(const CmdMgr&) = delete;

    // Loads "VeskNetUL.dll" from the program folder (else one folder up) into the main, the
    // direct, the statistics and the thumbnail bindings; notes whether the "Protocol" dump
    // folder exists; logs "init VeskNetUL.dll ok:%d". A second call after success returns 1.
    int InitNetDll();
    // Unloads every binding (the engine thread calls it as it ends).
    void Uninit();
    bool IsLoaded() const { return loaded_.load() != 0; }
    const WString& LibraryPath() const { return libraryPath_; }

    // The counter plus one, stored back: the first number is 1.
    uint32_t NextSequence() { return ++sequence_; }
    uint32_t CurrentSequence() const { return sequence_.load(); }

    CHttpDll& MainBinding() { return main_; }
    CHttpDll& DirectBinding() { return direct_; }
    // Hands a statistics record to the sender (CStat::Send); 0 before InitNetDll.
    int SendStat(const Json::Value& record, int sendFlag);
    // Starts the download of a cloud file's thumbnail (CThumb::Request) into the cache file
    // cacheName; the window gets the message when it ends. 0 before InitNetDll.
    int RequestThumbnail(const WString& cloudPath, const WString& cacheName, HWND window, UINT message);
    // The thumbnail URL of a cloud file: the signed "File.getThumbnail" query of the current
    // account on the API host, then its "path".
    WString ThumbnailUrl(const WString& cloudPath) const;
    ServerAddrRegistry& Registry() { return registry_; }

    // The thread that receives the completion messages of the requests.
    void SetEngineThreadId(DWORD id) { engineThreadId_.store(id); }

    // ---- Network tests (engine thread) ----
    // The choice between the configuration's two API addresses: 1 when they are to be
    // measured (no forced or saved choice), then the measurement; the engine tick ends it.
    // The choice made becomes the "feedback" of the transfer requests. The measurement, its
    // end and its choice run on the network tests' own thread: these calls never wait.
    int ApiSpeedTestUseSaved(const ApiEndpointRecord& reply);
    void ApiSpeedTestStart(const ApiEndpointRecord& reply);
    void ApiSpeedTestFinish();
    // The connection check at engine start and the replies of its two requests, on the
    // direct binding.
    CDirectTest& DirectTest();
    // Replies of the transfer speed test.
    CDownSpeedTest& DownSpeedTest();
    DWORD EngineThreadId() const { return engineThreadId_.load(); }

    // The engine's account and enterprise ids (from the login reply) and its login token.
    void SetEngineIds(const std::string& zid, const std::string& eid);
    std::string EngineZid() const;
    std::string EngineEid() const;
    void SetLoginToken(const std::string& token);
    std::string LoginToken() const;  // a secret: never log it
    void SetApiServerConfig(const ApiServerConfig& config);
    ApiServerConfig GetApiServerConfig() const;

    // Protocol dumps: the folder while dumping is on (checked at InitNetDll), else empty.
    bool ProtocolDumpOn() const { return protocolDump_.load() != 0; }
    WString DumpFolder() const;
    // Writes an XML reply to "<method>.xml" of the dump folder: only while dumping is on,
    // for replies longer than 10 bytes, never for replies that carry secrets.
    void DumpReply(int32_t command, const char* bytes, size_t count);

    // A signed API URL of the method on the API host for the current account (the scheme by
    // the ssl setting); the extra pairs follow the signed ones. It carries no secret.
    WString SignedApiUrl(WStringView method, const CSignRequest& extra = {}) const;

    // Who the client is and how requests are sent, from the settings store and the ids above.
    ApiIdentity CurrentIdentity() const;
    RequestSettings CurrentRequestSettings() const;

    // Sends an API request: builds and signs its plan, creates the context and the task of
    // the main binding (the direct one for command 73), starts it. handlerParams is a copy
    // of params taken before the request's additions. Returns the context's sequence number,
    // or 0 when nothing was sent (no network library, no task, the start failed).
    // A nonzero reuseSequence sends under that number instead of a new one (resends).
    uint32_t SendApiRequest(const ApiRequestSpec& spec, const CSignRequest& params,
                            uint32_t reuseSequence = 0);

    // Sends the context's request again under its sequence number, with the same command,
    // mode, parameters, body, form fields and cache flag. False when the library forbade a
    // resend or nothing could be sent.
    bool Resend(const CmdContext& context);

    // ---- Requests the engine facade sends (cmd_requests.cpp); 0 when nothing was sent ----
    uint32_t ReqGetConfig();
    uint32_t ReqLogin();
    uint32_t ReqLevelLogin();
    uint32_t ReqGetVersion(uint32_t type);
    uint32_t ReqGetDirList(const WString& folder);
    uint32_t ReqGetNodeList(const WString& folder);
    uint32_t ReqGetBgsp();
    uint32_t ReqGetGlobalNodes(const WString& bgsp, const WString& gsp, const WString& spnid, uint32_t count);
    uint32_t ReqGetIncrGlobal(const WString& gsp, const WString& spnid, uint32_t count, bool fromComet,
                              uint32_t uv);
    // Times in seconds since 1970 and the attribute word of the local folder.
    uint32_t ReqCreateDir(const WString& path, uint32_t ctime, uint32_t mtime, uint32_t attributes);
    uint32_t ReqDelete(const WString& path, bool isFolder);
    uint32_t ReqRename(const WString& oldPath, const WString& newName, bool isFolder);
    uint32_t ReqMove(const WString& path, const WString& destinationFolder, bool isFolder);
    uint32_t ReqDownloadInfo(const WString& path, const WString& nodeId);
    uint32_t ReqDownloadMeta(const WString& fileHash, const WString& nodeId, const WString& dt,
                             const WString& serverAddr, const WString& addrList, int32_t httpsChoice);
    struct UploadAddrArgs {
        WString path;
        uint64_t size = 0;
        WString hash;
        uint32_t ctime = 0, mtime = 0, attributes = 0;
    };
    uint32_t ReqUploadAddr(const UploadAddrArgs& item);
    uint32_t ReqUploadCommit(const WString& tid, const WString& serverAddr, const WString& addrList,
                             int32_t httpsChoice);
    uint32_t ReqAddFile(const WString& tk, const WString& path, int32_t httpsChoice);
    uint32_t ReqShareCreate(const WString& orderId, uint32_t payType, uint32_t clientContext);
    // Runs once: nothing is sent while the HTTPS test state is not 0.
    uint32_t ReqHttpsTest();
    uint32_t ReqUserDetail(bool spaceOnly);
    uint32_t ReqSharePreCreate(const std::vector<WString>& cloudPaths, uint32_t clientContext);
    uint32_t ReqShareCancel(const WString& shortUrl);
    uint32_t ReqSharePassword(const WString& shortUrl, bool withPassword);
    uint32_t ReqSendLink(const WString& shortUrl, const WString& notes, const std::set<WString>& recipients);
    uint32_t ReqUserEnterpriseList(bool notifyUi, bool useCache);
    uint32_t ReqJumpUrl(const WString& destination);
    uint32_t ReqJumpUrlForPath(const WString& destination, const WString& servicePath);
    uint32_t ReqNoticeList();
    uint32_t ReqCheckIsOverdue();
    uint32_t ReqShareSetExpire(const WString& shortUrl, uint32_t days);

    // Classifies a finished request on the engine thread and parses its reply into the
    // context (error class, errno, message, record).
    void CheckReply(CmdContext& context);

    // ---- Push channel ----
    // What the push channel needs of the engine: its public state (polls go out only in
    // state 6) and its push flag. Both are called on the worker's thread, must not block
    // and must not call back into StartMiopWorker/StopMiopWorker. A worker takes the hooks
    // set when it starts.
    void SetMiopEngineHooks(std::function<int()> publicState, std::function<void(bool)> setPushFlag);
    // Starts the push channel worker unless it runs already. It reads the engine's account
    // and enterprise ids, the device type and the "open_api_host" setting, and posts
    // kMsgCometVersion (wParam: the pushed version) to the engine thread for every change
    // notice of the enterprise.
    void StartMiopWorker();
    // Ends the worker and frees it; returns once it has ended (no post follows). Does
    // nothing when none runs.
    void StopMiopWorker();
    bool MiopRunning() const;

private:
    void NewApiSpeedTest();
    void EndNetTests();
    void EndStat();
    void EndThumb();

    WString libraryPath_;
    CHttpDll main_;
    CHttpDll direct_;
    mutable std::mutex statLock_;  // the sender is used by the engine and replaced by InitNetDll
    std::unique_ptr<CStat> stat_;
    mutable std::mutex thumbLock_;  // the sender is used by the UI thread and replaced by InitNetDll
    std::unique_ptr<CThumb> thumb_;
    std::atomic<int32_t> loaded_{0};
    std::atomic<uint32_t> sequence_{0};
    std::unique_ptr<CDownSpeedTest> downSpeedTest_;
    std::unique_ptr<CDirectTest> directTest_;
    std::atomic<int32_t> protocolDump_{0};
    ServerAddrRegistry registry_;
    mutable std::mutex miopLock_;  // the push worker and its engine hooks
    std::unique_ptr<CMiopMgr> miop_;
    std::function<int()> miopPublicState_;
    std::function<void(bool)> miopSetPushFlag_;
    // Made on the engine thread before a measurement starts; from ApiSpeedTestStart on only
    // netTests_ touches them, until EndNetTests has stopped it.
    std::unique_ptr<SpeedProbePair> speedProbes_;
    std::unique_ptr<ApiSpeedTest> apiSpeedTest_;
    std::atomic<bool> apiTestStarted_{false};
    std::atomic<bool> apiTestFinished_{false};
    std::atomic<bool> apiFinishQueued_{false};
    NetTestWorker netTests_;

    std::atomic<DWORD> engineThreadId_{0};
    mutable std::mutex lock_;  // the texts below are read from the UI and network threads
    std::string zid_, eid_, token_;
    ApiServerConfig api_;
};

// A path as the service takes it: every '\\' turned into '/', "//" collapsed, and with
// trailingSlash a '/' appended unless it ends with one.
WString ToServicePath(WStringView path, bool trailingSlash);

// The program's command manager.
CmdMgr& GetCmdMgr();
