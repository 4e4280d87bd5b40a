/*
 * Sends the service's commands, judges their replies and keeps the state they share: ids, login
 * token, API hosts and the network library bindings. InitNetDll loads the bindings before requests
 * can go out; SendApiRequest then builds a context, plans the request and leaves the context to
 * its task. CheckReply later turns a finished context into an error class, an errno and a parsed
 * record, and Resend repeats a command under its old sequence number. Speed tests, statistics,
 * thumbnails and the push worker hang on the same object, and Uninit stops them along with the
 * bindings. Separate mutexes guard the settings, the statistics sender, the thumbnail loader and
 * the push worker.
 */
#include "protocol/cmd/cmd_mgr.h"

#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "protocol/nettest/api_speed_test.h"
#include "protocol/nettest/direct_test.h"
#include "protocol/nettest/down_speed_test.h"
#include "protocol/push/miop_mgr.h"
#include "protocol/reply/reply_parser.h"
#include "protocol/reply/xml_reader.h"
#include "protocol/stats/cstat.h"
#include "protocol/thumb/cthumb.h"

// The report is built on the heap and its ownership passes to PostOwnedMessage. The info is copied
// into it, so a caller may pass a local variable, or null when there is nothing to add.
bool PostEngineError(DWORD threadId, int32_t kind, int32_t code, const WString& text,
                     const CmdErrorInfo* info) {
    auto report = std::make_unique<EngineErrorReport>();
    report->kind = kind;
    report->code = code;
    report->text = text;
    if (info) {
        report->hasInfo = true;
        report->info = *info;
    }
    return PostOwnedMessage(threadId, kMsgEngineError, std::move(report), false) != 0;
}

CmdMgr::CmdMgr()
    : downSpeedTest_(std::make_unique<CDownSpeedTest>()),
      directTest_(std::make_unique<CDirectTest>(direct_)) {}

// Builds the test on first use, so a saved result can be tried before any measurement starts.
// After ApiSpeedTestStart it returns 0 until EndNetTests clears the flag.
int CmdMgr::ApiSpeedTestUseSaved(const ApiEndpointRecord& reply) {
    // Once a measurement is under way only its thread touches it.
    if (apiTestStarted_.load()) return 0;
    if (!apiSpeedTest_) NewApiSpeedTest();
    return apiSpeedTest_->UseSaved(reply);
}

// The probes are created first because the test is constructed on them. The chosen name is written
// under lock_, as the measurement runs on another thread while requests read the name through
// GetApiServerConfig.
void CmdMgr::NewApiSpeedTest() {
    speedProbes_ = std::make_unique<SpeedProbePair>();
    apiSpeedTest_ = std::make_unique<ApiSpeedTest>(*speedProbes_);
    apiSpeedTest_->SetChoiceSink([this](int32_t, const WString& name) {
        std::lock_guard<std::mutex> hold(lock_);
        api_.chosenApiName = name;
    });
}

void CmdMgr::ApiSpeedTestStart(const ApiEndpointRecord& reply) {
    // The exchange lets only the first call through; later ones return here until EndNetTests
    // resets the flag.
    if (apiTestStarted_.exchange(true)) return;
    if (!apiSpeedTest_) NewApiSpeedTest();
    const WString host = GetApiServerConfig().apiHost;
    // The reply, host and library path are captured as copies because the job runs after this call
    // has returned.
    netTests_.Post(
        [this, reply, host, library = libraryPath_] { apiSpeedTest_->Start(reply, host, library); });
}

void CmdMgr::ApiSpeedTestFinish() {
    // The exchange stands last, so the queued flag is set only when a measurement is started and
    // unfinished. Of two quick calls the second finds the flag set and returns, so one finish job
    // waits at a time.
    if (!apiTestStarted_.load() || apiTestFinished_.load() || apiFinishQueued_.exchange(true)) return;
    const bool posted = netTests_.Post([this] {
        // When Finish returns false the test stays unfinished, and clearing the queued flag lets a
        // later call try again.
        if (apiSpeedTest_->Finish()) apiTestFinished_.store(true);
        apiFinishQueued_.store(false);
    });
    // A job that was not accepted will never clear the flag itself; left set, it would block every
    // later finish request.
    if (!posted) apiFinishQueued_.store(false);
}

// Ends a measurement still under way (its downloads abandoned, its binding let go) and
// readies a new one for the next engine run.
void CmdMgr::EndNetTests() {
    // The queue is stopped before anything its jobs use is destroyed, and the test goes before the
    // probes it was built on.
    netTests_.Stop();
    if (speedProbes_) speedProbes_->Unbind();
    apiSpeedTest_.reset();
    speedProbes_.reset();
    apiTestStarted_.store(false);
    apiTestFinished_.store(false);
    apiFinishQueued_.store(false);
}

// Passes on the engine thread id at every access, so the test gets the one in force now rather
// than the one at construction.
CDirectTest& CmdMgr::DirectTest() {
    directTest_->SetEngineThreadId(engineThreadId_.load());
    return *directTest_;
}

CDownSpeedTest& CmdMgr::DownSpeedTest() {
    return *downSpeedTest_;
}

// The push worker and the tests are ended before the bindings are unloaded, because their
// callbacks and jobs use this object. Uninit follows the same order, so a change to one belongs in
// the other too.
CmdMgr::~CmdMgr() {
    StopMiopWorker();
    EndNetTests();
    direct_.Unload();
    main_.Unload();
    EndStat();
    EndThumb();
}

// Takes the sender out under the lock and unloads it outside. A SendStat under way finishes first,
// and later ones find null and return 0 without waiting for the unloading.
void CmdMgr::EndStat() {
    std::unique_ptr<CStat> ending;
    {
        std::lock_guard<std::mutex> hold(statLock_);
        ending = std::move(stat_);
    }
    if (ending) ending->Unload();
}

// The same hand-off as in EndStat, here against RequestThumbnail.
void CmdMgr::EndThumb() {
    std::unique_ptr<CThumb> ending;
    {
        std::lock_guard<std::mutex> hold(thumbLock_);
        ending = std::move(thumb_);
    }
    if (ending) ending->Unload();
}

// The URL and the cookie are built before thumbLock_ is taken, since both read settings under
// lock_; this way the two mutexes are not nested. Returns 0 when no thumbnail loader is present.
int CmdMgr::RequestThumbnail(const WString& cloudPath, const WString& cacheName, HWND window, UINT message) {
    const WString url = ThumbnailUrl(cloudPath);
    CSignRequest cookie;
    cookie.AddA("token", LoginToken());
    const std::string cookieText = WideToUtf8(cookie.CookieText());
    std::lock_guard<std::mutex> hold(thumbLock_);
    return thumb_ ? thumb_->Request(url, window, message, cacheName, cookieText) : 0;
}

WString CmdMgr::ThumbnailUrl(const WString& cloudPath) const {
    CSignRequest path;
    path.AddW(u"path", ToServicePath(cloudPath, false));
    return SignedApiUrl(u"File.getThumbnail", path);
}

// The order of the additions matters: the signature is computed from the pairs present at that
// point, so the caller's extra pairs, such as a thumbnail's path, are not part of it. Moving the
// loop above the signature would change the signed text.
WString CmdMgr::SignedApiUrl(WStringView method, const CSignRequest& extra) const {
    const CSyncConfig& cfg = GetSyncConfig();
    WString host = GetApiServerConfig().apiHost;
    // An empty host in the API settings falls back to the built-in default.
    if (host.empty()) host = cfg.DefaultApiHost();
    CSignRequest request;
    request.AddW(u"method", method);
    request.AddA("zid", EngineZid());
    request.AddA("eid", EngineEid());
    request.AddA("devtype", cfg.DeviceType());
    request.AddA("v", cfg.ProgramVersion());
    request.AddA("devid", cfg.DeviceId());
    request.AddW(u"devname", cfg.DeviceName());
    request.AddUInt("rtick", MakeRtick());
    request.AddW(u"sign", request.Sign(cfg.SignKey()));
    for (const CSignRequest::Pair& pair : extra.Pairs()) request.AddW(pair.first, pair.second);
    WString url = cfg.ssl.load() ? u"https://" : u"http://";
    url += host;
    url += u"/intf.php?";
    url += request.QueryText();
    return url;
}

// The lock is held throughout Send, so EndStat cannot take the sender away in the middle of it.
int CmdMgr::SendStat(const Json::Value& record, int sendFlag) {
    std::lock_guard<std::mutex> hold(statLock_);
    return stat_ ? stat_->Send(record, sendFlag) : 0;
}

// Returns 1 at once when already loaded. The stored result is that of direct_ alone;
// SendApiRequest therefore asks the binding it is about to use whether it is loaded.
int CmdMgr::InitNetDll() {
    if (loaded_.load()) return 1;
    libraryPath_ = CHttpDll::PathIn(SyncProgramFolder());
    main_.Load(libraryPath_);
    loaded_.store(direct_.Load(libraryPath_) ? 1 : 0);
    {
        // A sender of its own per run: the statistics host is read as it binds.
        auto stat = std::make_unique<CStat>();
        // Loaded before it is published, so SendStat cannot meet a half-ready sender and does not
        // wait on the lock while the library loads.
        stat->Load(libraryPath_);
        std::lock_guard<std::mutex> hold(statLock_);
        stat_ = std::move(stat);
    }
    {
        auto thumb = std::make_unique<CThumb>();
        thumb->Load(libraryPath_);
        std::lock_guard<std::mutex> hold(thumbLock_);
        thumb_ = std::move(thumb);
    }
    const WString folder = GetSyncConfig().ProtocolFolder();
    // Decided once per initialisation: a folder created later has no effect until Uninit and
    // another InitNetDll.
    protocolDump_.store(!folder.empty() && PathIsDirectoryW(folder.c_str()) ? 1 : 0);
    EngineLog().Log(LOG_ALWAYS, u"init VeskNetUL.dll ok:%d\r\n", loaded_.load());
    return loaded_.load();
}

// Leaves the object ready for another run. Clearing loaded_ is what makes the next InitNetDll load
// everything again instead of returning early.
void CmdMgr::Uninit() {
    StopMiopWorker();
    EndNetTests();
    main_.Unload();
    direct_.Unload();
    EndStat();
    EndThumb();
    loaded_.store(0);
}

void CmdMgr::SetEngineIds(const std::string& zid, const std::string& eid) {
    std::lock_guard<std::mutex> hold(lock_);
    zid_ = zid;
    eid_ = eid;
}

// Returns a copy made under the lock, so a caller's string stays valid while another thread sets
// new ids. The other getters here do the same.
std::string CmdMgr::EngineZid() const {
    std::lock_guard<std::mutex> hold(lock_);
    return zid_;
}

std::string CmdMgr::EngineEid() const {
    std::lock_guard<std::mutex> hold(lock_);
    return eid_;
}

void CmdMgr::SetLoginToken(const std::string& token) {
    std::lock_guard<std::mutex> hold(lock_);
    token_ = token;
}

std::string CmdMgr::LoginToken() const {
    std::lock_guard<std::mutex> hold(lock_);
    return token_;
}

// Replaces the whole record, including chosenApiName, which the speed test writes; a config meant
// to keep that choice has to carry it.
void CmdMgr::SetApiServerConfig(const ApiServerConfig& config) {
    std::lock_guard<std::mutex> hold(lock_);
    api_ = config;
}

ApiServerConfig CmdMgr::GetApiServerConfig() const {
    std::lock_guard<std::mutex> hold(lock_);
    return api_;
}

// An empty result means dumping is off, and ParseReply is given it in that form.
WString CmdMgr::DumpFolder() const {
    return protocolDump_.load() ? GetSyncConfig().ProtocolFolder() : WString();
}

void CmdMgr::DumpReply(int32_t command, const char* bytes, size_t count) {
    // Bodies of 10 bytes or fewer are skipped, so 11 is the shortest one written. Secret replies
    // are kept out of the folder.
    if (!protocolDump_.load() || !bytes || count <= 10 || IsSecretReplyCommand(command)) return;
    WriteProtocolDump(GetSyncConfig().ProtocolFolder(), command, u".xml", bytes, count);
}

ApiIdentity CmdMgr::CurrentIdentity() const {
    const CSyncConfig& cfg = GetSyncConfig();
    ApiIdentity id;
    id.engineZid = EngineZid();
    id.engineEid = EngineEid();
    id.configEid = cfg.EnterpriseId();
    // An empty configured type leaves the default of ApiIdentity in place.
    if (!cfg.DeviceType().empty()) id.devType = cfg.DeviceType();
    id.version = cfg.ProgramVersion();
    id.devId = cfg.DeviceId();
    id.devName = cfg.DeviceName();
    id.pid = cfg.InstallId();
    id.clientIp = cfg.ClientIp();
    return id;
}

// Takes a snapshot for one request. The endpoints and the API settings are each fetched once, so
// the hosts read from either belong to the same record even if another thread replaces it
// meanwhile.
RequestSettings CmdMgr::CurrentRequestSettings() const {
    const CSyncConfig& cfg = GetSyncConfig();
    RequestSettings s;
    s.ssl = cfg.ssl.load() != 0;
    s.httpKeepAlive = cfg.tuning.httpKeepAlive != 0;
    s.httpGzip = cfg.tuning.httpGzip != 0;
    const ApiEndpointRecord endpoints = cfg.ApiEndpoints();
    s.serverHttpsHost = endpoints.httpsServer;
    s.serverHttpHost = endpoints.httpServer;
    s.builtInApiHost = cfg.DefaultApiHost();
    s.builtInFallback = cfg.FallbackHosts();
    const ApiServerConfig api = GetApiServerConfig();
    s.apiHost = api.apiHost;
    s.apiAddr1 = api.addr1;
    s.apiAddr2 = api.addr2;
    s.backupList = api.backupList;
    s.dnsCross = cfg.dnsCross.load() != 0;
    s.chosenApiName = api.chosenApiName;
    return s;
}

// Returns the sequence number of the started command, or 0 when the binding is not loaded, no task
// could be created or the task did not start. On the early exits the context's destructor takes
// back the in-flight count and releases the task if one was set.
uint32_t CmdMgr::SendApiRequest(const ApiRequestSpec& spec, const CSignRequest& params,
                                uint32_t reuseSequence) {
    CHttpDll& binding = spec.command == kCmdHttpsTest ? direct_ : main_;
    if (!binding.IsLoaded()) return 0;

    auto context = std::make_unique<CmdContext>();
    context->method = ApiMethodTable(spec.command);
    context->command = spec.command;
    context->mode = spec.mode;
    context->engineThreadId = EngineThreadId();
    context->requestParams = params;
    // A second copy of the caller's parameters, separate from the one the plan is built with,
    // because Resend must start from the originals.
    context->handlerParams = params;
    // Stores the spec as given, not the completed copy made below. A token, credential or tick
    // left empty is thus filled with current values again on a resend.
    context->sentSpec = spec;
    // Must follow the setting of the command, which decides whether this context is counted.
    context->CountInFlight();

    ApiRequestSpec sent = spec;
    if (sent.token.empty()) sent.token = LoginToken();
    if (sent.credential.empty()) sent.credential = GetSyncConfig().SavedCredential();
    if (sent.rtick == 0) sent.rtick = MakeRtick();
    const RequestPlan plan =
        BuildApiRequestPlan(sent, context->requestParams, CurrentIdentity(), CurrentRequestSettings(),
                            registry_, GetSyncConfig().SignKey());
    context->queryParams = plan.queryParams;
    context->retry = plan.retry;
    context->bodyLength = static_cast<uint32_t>(spec.body.size());

    IHttpTask* task = binding.CreateTask();
    if (!task) return 0;
    context->SetTask(task);
    ApplyRequestPlan(*task, plan);
    LogRequestPlan(plan);
    context->sequence = reuseSequence != 0 ? reuseSequence : NextSequence();
    // Copied out before the start: once the task runs, another thread may finish and delete the
    // context before this function returns.
    const uint32_t sequence = context->sequence;
    task->SetCallback(context.get());
    // From the start on the task's reports own the context.
    CmdContext* raw = context.release();
    if (!task->Start(plan.kind, plan.url.c_str())) {
        // Ownership comes back only because the task did not start; the code relies on a failed
        // Start making no report, since a report could delete the context as well.
        delete raw;
        return 0;
    }
    return sequence;
}

// Builds a new context with the old sequence number; the one passed in is only read and remains
// the caller's to delete.
bool CmdMgr::Resend(const CmdContext& context) {
    if (context.Result().noResend != 0) return false;
    // The parameters as the caller gave them: the executor adds its own keys again.
    return SendApiRequest(context.sentSpec, context.handlerParams, context.sequence) != 0;
}

// Fills the context's error class, errno, message and reply; the first matching case wins. The
// order is: a refused download told by the headers, a usable body, an empty 200, any other status
// below 303, and last the error statuses.
void CmdMgr::CheckReply(CmdContext& ctx) {
    CLogFile& log = EngineLog();
    const HttpTaskResult& r = ctx.Result();
    const std::string_view body = ctx.Body();
    const bool rawBody = ctx.command == kCmdDownloadBlock || ctx.command == kCmdSpeedTest;
    // HTTP 500 with errno 4407 in its headers: the library has given up on it (this is its
    // final report), so the server's word is final too, whatever page came with it.
    if (r.httpStatus == 500 && ctx.Task()) {
        int32_t headerErrno = 0;
        WString headerMessage;
        ReadReplyHeaders(ctx.Task(), headerErrno, headerMessage);
        if (headerErrno == kErrnoDownloadFailed) {
            ctx.errorClass = CmdErrorLogic;
            ctx.serverErrno = kErrnoDownloadFailed;
            ctx.serverMessage = headerMessage;
            log.Log(LOG_ALWAYS, u"[Network] HTTP(%d), %s %s\r\n", r.httpStatus, ctx.Describe(),
                    ctx.ErrorText());
            return;
        }
    }
    // An error page is no block: a raw body counts only with status 200.
    if (r.kind == kHttpResultCompleted && !body.empty() && (!rawBody || r.httpStatus == 200)) {
        if (rawBody) {
            // Raw bytes are not parsed; the caller reads them through Body(), and no reply record
            // is set.
            ctx.errorClass = CmdErrorOk;
            return;
        }
        // Replies that carry secrets never reach the response log.
        // The user detail carries the user's phone and e-mail.
        const bool secret = IsSecretReplyCommand(ctx.command) || ctx.command == kCmdUserDetail ||
                            ctx.command == kCmdUserSpace;
        if (!secret && log.IsCategoryEnabled(LOG_RESPONSE)) {
            WString text = Utf8ToWide(body);
            // Breaks the text between adjoining tags: "<a><b>" becomes "<a>", a line break and
            // "<b>". The match at index 2 grows from two characters to four, so the search goes on
            // at index 6, past the inserted text.
            for (size_t at = text.find(u"><"); at != WString::npos; at = text.find(u"><", at + 4))
                text.replace(at, 2, u">\r\n<");
            log.Log(LOG_RESPONSE, u"[PROTOCOL] response\r\n%s\r\n", text);
        }
        ReplyInput in;
        in.command = ctx.command;
        // The input points into the context's body and parameters without copying, so the context
        // must stay unchanged until ParseReply returns.
        in.body = body.data();
        in.length = body.size();
        in.serverAddr = ctx.ServerAddress();
        in.url = ctx.Url();
        if (ctx.Task()) {
            char date[128] = {};
            uint32_t capacity = sizeof(date);
            if (ctx.Task()->GetHeaderA("Date", date, &capacity, 0)) in.dateHeader = date;
        }
        in.requestParams = &ctx.requestParams;
        in.storedZid = WideToUtf8(GetSyncConfig().AccountId());
        in.registry = &registry_;
        in.dumpFolder = DumpFolder();
        // The service's pop-up text goes to the user at once (notification 121): a
        // 260-character field, terminated.
        in.onPopupWindow = [](const WString& text) {
            char16_t field[260] = {};
            // At most 259 characters are copied into the zeroed field, so its last element stays
            // the terminator; a text of 300 characters loses its last 41.
            std::copy_n(text.data(), std::min<size_t>(text.size(), 259), field);
            // The size is passed in bytes, 520 for the 260 characters.
            GetSyncConfig().NotifyUI(kNotifyPopupText, static_cast<int>(sizeof(field)), field);
        };
        ReplyOutcome out = ParseReply(in);
        // An error page that is no reply is not a reply cut short: sending the command again
        // would meet the same page for as long as the service fails.
        if (r.httpStatus != 200 && out.errorClass == CmdErrorServerProtocol && out.errNo == kErrnoResendReply)
            out.errNo = kErrnoBadReply;
        ctx.errorClass = out.errorClass;
        ctx.serverErrno = out.errNo;
        ctx.serverMessage = std::move(out.errMsg);
        ctx.reply = std::move(out.record);
        return;
    }
    // A 200 without content counts as a protocol error, and its errno is the network error code,
    // which may be 0.
    if (r.httpStatus == 200 && body.empty()) {
        ctx.errorClass = CmdErrorServerProtocol;
        ctx.serverErrno = r.netError;
        log.Log(LOG_ALWAYS, u"[Network] HttpDataLen = 0,%s\r\n", ctx.Describe());
        return;
    }
    // Also catches reports with no HTTP status at all, and raw bodies with a success status other
    // than 200: a block answered with 206 ends here as a network error.
    if (r.httpStatus < 303) {
        ctx.errorClass = CmdErrorNetwork;
        ctx.serverErrno = r.netError;
        return;
    }
    ctx.errorClass = r.kind == kHttpResultFailed ? CmdErrorServerProtocol : CmdErrorServer;
    // The HTTP status stands in as errno until the headers offer something better below.
    ctx.serverErrno = r.httpStatus;
    if (r.httpStatus == 514 || r.httpStatus == 500) {
        int32_t headerErrno = 0;
        WString headerMessage;
        if (ctx.Task()) ReadReplyHeaders(ctx.Task(), headerErrno, headerMessage);
        // With 514 the service's own verdict lies in the headers, so it replaces both the class
        // and the errno.
        if (r.httpStatus == 514) {
            ctx.errorClass = CmdErrorLogic;
            ctx.serverErrno = headerErrno;
            ctx.serverMessage = headerMessage;
        } else {
            if (headerErrno == kErrnoDownloadFailed) {
                ctx.serverErrno = kErrnoDownloadFailed;
                ctx.serverMessage = headerMessage;
            }
            // Attempt 6 of a 500 is classed as a logic error, while attempt 3 keeps the class
            // chosen above.
            if (r.attempt > 5) ctx.errorClass = CmdErrorLogic;
        }
    }
    // Logged last, so that ErrorText shows the class and errno after the header values have
    // replaced the first guess.
    log.Log(LOG_ALWAYS, u"[Network] HTTP(%d), %s %s\r\n", r.httpStatus, ctx.Describe(), ctx.ErrorText());
}

// StartMiopWorker copies these hooks into the worker it creates, so a change reaches the next
// worker and not one already running.
void CmdMgr::SetMiopEngineHooks(std::function<int()> publicState, std::function<void(bool)> setPushFlag) {
    std::lock_guard<std::mutex> hold(miopLock_);
    miopPublicState_ = std::move(publicState);
    miopSetPushFlag_ = std::move(setPushFlag);
}

// Does nothing while a worker is running. The lock is held from the check to the start, so two
// callers cannot create two workers.
void CmdMgr::StartMiopWorker() {
    std::lock_guard<std::mutex> hold(miopLock_);
    if (miop_ && !miop_->IsStopped()) return;
    // A worker that ended on its own (its list requests failed, its attempts ran out) is
    // replaced by a new one that reads the settings afresh.
    miop_.reset();
    MiopHooks hooks;
    // The ids are read anew at each call and so follow SetEngineIds, whereas the device type is
    // captured once as a value.
    hooks.accountId = [this] { return EngineZid(); };
    hooks.enterpriseId = [this] { return EngineEid(); };
    hooks.deviceType = [device = GetSyncConfig().DeviceType()] { return device; };
    hooks.publicState = miopPublicState_;
    hooks.setPushFlag = miopSetPushFlag_;
    // Hooks must not take miopLock_: StopMiopWorker holds it while stopping the worker, so a hook
    // waiting for it could block the stop.
    hooks.onChangeNotice = [this](int64_t version) {
        const DWORD engine = EngineThreadId();
        // Without an engine thread nothing is posted and the log shows error 0; GetLastError is
        // asked only after a post that failed.
        if (engine == 0 || !PostThreadMessageW(engine, kMsgCometVersion, static_cast<WPARAM>(version), 0))
            EngineLog().Log(LOG_CHECKVER, u"[miop] version %I64d not posted to the engine, error:%u",
                            static_cast<long long>(version),
                            static_cast<unsigned>(engine == 0 ? 0 : GetLastError()));
    };
    const std::string listHost = ReadOpenApiHostSetting();
    if (listHost.empty())
        EngineLog().Log(LOG_CHECKVER, u"[miop] no open_api_host set: the server list cannot be fetched");
    miop_ = std::make_unique<CMiopMgr>(std::move(hooks), listHost);
    miop_->Start();
}

// Safe to call repeatedly, as Uninit and the destructor both do; without a worker it returns at
// once.
void CmdMgr::StopMiopWorker() {
    std::lock_guard<std::mutex> hold(miopLock_);
    if (!miop_) return;
    miop_->Stop();
    miop_.reset();
}

// A worker that ended by itself still exists as an object until the next start or stop, so its
// state is asked as well.
bool CmdMgr::MiopRunning() const {
    std::lock_guard<std::mutex> hold(miopLock_);
    return miop_ && !miop_->IsStopped();
}

// Constructed at the first call, which the language makes safe between threads, and destroyed at
// process exit, where the destructor stops whatever Uninit has not.
CmdMgr& GetCmdMgr() {
    static CmdMgr manager;
    return manager;
}
