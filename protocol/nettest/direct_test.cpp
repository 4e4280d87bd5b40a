/*
 * Sends up to two signed test requests, first around the proxy and then through it, and sets the
 * binding's "direct_noproxy" switch from the outcome. CheckConnection starts the chain only when a
 * proxy is configured; without one it turns the switch on and neither sends nor reports. A passed
 * direct reply starts the proxy test, while a failed send or reply at either step ends in Report.
 * The result flags begin at 0 and are only ever raised, so an object serves one check.
 */
#include "protocol/nettest/direct_test.h"

#include <memory>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/sign/request_builder.h"
#include "protocol/sign/sign_request.h"

namespace {

// Both conditions are needed: a reply with HTTP status 200 still fails when its errorClass is not
// 0.
bool ReplyPassed(const CmdContext& context) {
    return context.Result().httpStatus == 200 && context.errorClass == 0;
}

}  // namespace

CSignRequest BuildNetTestQuery(int32_t command, const ApiIdentity& identity, uint32_t rtick,
                               WStringView signingConstant) {
    CSignRequest query;
    query.AddW(u"method", ApiMethodTable(command));
    query.AddA("devtype", identity.devType);
    query.AddA("v", identity.version);
    query.AddA("devid", identity.devId);
    query.AddUInt("rtick", rtick);
    // The signature is taken at this point, so the order of the calls matters: a parameter added
    // above is part of the signed set, one added below is not.
    const WString sign = query.Sign(signingConstant);
    query.AddW(u"sign", sign);
    query.AddA("ofmt", "xml");
    query.AddW(u"pid", identity.pid);
    return query;
}

CDirectTest::CDirectTest(CHttpDll& testBinding) : binding_(testBinding) {}

CDirectTest::~CDirectTest() = default;

void CDirectTest::CheckConnection() {
    CSyncConfig& cfg = GetSyncConfig();
    // A probe set with SetProxyProbe replaces the system diagnostics completely; the two are never
    // combined.
    proxyConfigured_ = (proxyProbe_ ? proxyProbe_() : Util::ProxyDiagnosticText()) ? 1 : 0;
    if (proxyConfigured_) {
        cfg.dnsCross = 0;
        DirectTest();
    } else {
        binding_.Set("direct_noproxy", 1);
    }
    // The value 3 means that the setting does not decide: dnsCross stays 0 after the proxy branch,
    // or keeps its earlier value without a proxy. Another value wins in both cases, so useDns 1
    // gives dnsCross 1 even with a proxy configured.
    if (cfg.tuning.useDns != 3) cfg.dnsCross = cfg.tuning.useDns;
    EngineLog().Log(LOG_ALWAYS, u"Dns Cross: %d\r\n", cfg.dnsCross.load());
}

void CDirectTest::DirectTest() {
    // started_ is never cleared, so a second call sends nothing and makes no report.
    if (started_) return;
    started_ = 1;
    binding_.Set("direct_noproxy", 1);
    EngineLog().Log(LOG_ALWAYS, u"[req] DirectTest");
    const uint32_t sent = SendTestRequest(kCmdDirectTest);
    // The switch applies to the task created while it was on.
    binding_.Set("direct_noproxy", 0);
    if (!sent) {
        // No reply can come: the check ends as a failed direct test.
        EngineLog().Log(LOG_ALWAYS, u"[resp] DirectTest failed. HttpCode=%d, err_type=%d\r\n", 0, -1);
        Report();
    }
}

void CDirectTest::ProxyTest() {
    EngineLog().Log(LOG_ALWAYS, u"[req] ProxyTest");
    // DirectTest has turned "direct_noproxy" off by the time its reply leads here, so this task is
    // created with the switch off.
    if (!SendTestRequest(kCmdProxyTest)) {
        // No reply can come: only the direct path is known to work.
        EngineLog().Log(LOG_ALWAYS, u"[resp] ProxyTest failed Use Direct. HttpCode=%d, err_type=%d\r\n", 0,
                        -1);
        binding_.Set("direct_noproxy", 1);
        Report();
    }
}

uint32_t CDirectTest::SendTestRequest(int32_t command) {
    const CSyncConfig& cfg = GetSyncConfig();
    const WString host = cfg.DefaultApiHost();
    if (host.empty() || !binding_.IsLoaded()) {
        EngineLog().Log(LOG_ALWAYS, u"[%s] not sent: %s\r\n", ApiMethodTable(command),
                        host.empty() ? u"no API host" : u"no network library");
        return 0;
    }
    CmdMgr& mgr = GetCmdMgr();
    ApiIdentity identity;
    // An empty device type in the configuration leaves the default of ApiIdentity in place.
    if (!cfg.DeviceType().empty()) identity.devType = cfg.DeviceType();
    identity.version = cfg.ProgramVersion();
    identity.devId = cfg.DeviceId();
    identity.pid = cfg.InstallId();
    const CSignRequest query = BuildNetTestQuery(command, identity, MakeRtick(), cfg.SignKey());
    const WString queryText = query.QueryText();
    const std::string url = BuildRequestUrl(host, queryText, cfg.ssl.load() != 0, command, mgr.Registry());

    auto context = std::make_unique<CmdContext>();
    context->method = ApiMethodTable(command);
    context->command = command;
    context->engineThreadId = engineThreadId_;
    context->retry = 0;
    context->queryParams = query;
    IHttpTask* task = binding_.CreateTask();
    // The context still belongs to the unique_ptr here, so this return frees it.
    if (!task) return 0;
    context->SetTask(task);
    task->SetCallback(context.get());
    task->SetIntOption("timeout", 30);
    task->AddHeader("Connection", "close");
    task->SetIntOption("retry", 0);
    task->SetIntOption("redirect_mode", 1);
    task->AddHeader("User-Agent", FormatA("%s/%s", identity.devType, identity.version).c_str());
    task->AddHeaderW("Host", host.c_str());
    task->AddHeaderW("X-TOBRIN-HOST", host.c_str());
    EngineLog().Log(LOG_REQUEST, u"[PROTOCOL] request\r\n%s/intf.php?%s\r\n\r\n", host, queryText);
    context->sequence = mgr.NextSequence();
    // The number is copied out before the start because a report on another thread may already
    // have ended the context when Start returns.
    const uint32_t sequence = context->sequence;
    // From the start on the task's reports own the context.
    CmdContext* raw = context.release();
    // A refused start brings no report to free the context, so it is deleted here.
    if (!task->Start(kHttpKindGet, url.c_str())) {
        delete raw;
        return 0;
    }
    return sequence;
}

void CDirectTest::OnDirectReply(const CmdContext& context) {
    if (!ReplyPassed(context)) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] DirectTest failed. HttpCode=%d, err_type=%d\r\n",
                        context.Result().httpStatus, context.errorClass);
        // The switch stays off, as DirectTest left it, so the binding goes on without forced
        // direct access.
        Report();
        return;
    }
    directPassed_ = 1;
    EngineLog().Log(LOG_ALWAYS, u"[resp] DirectTest sucess.\r\n");
    // No report yet: ProxyTest makes it, either at once when nothing could be sent or from
    // OnProxyReply.
    ProxyTest();
}

void CDirectTest::OnProxyReply(const CmdContext& context) {
    if (!ReplyPassed(context)) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] ProxyTest failed Use Direct. HttpCode=%d, err_type=%d\r\n",
                        context.Result().httpStatus, context.errorClass);
        binding_.Set("direct_noproxy", 1);
    } else {
        proxyPassed_ = 1;
        EngineLog().Log(LOG_ALWAYS, u"[resp] ProxyTest sucess. Not Use Direct\r\n");
        binding_.Set("direct_noproxy", 0);
    }
    Report();
}

// After a check with a proxy the callback gets (true, false, false) for a failed direct test,
// (true, true, false) for a failed proxy test and (true, true, true) when both passed.
void CDirectTest::Report() {
    if (report_) report_(proxyConfigured_ != 0, directPassed_ != 0, proxyPassed_ != 0);
}
