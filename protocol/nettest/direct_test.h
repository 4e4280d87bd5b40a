// The connection check at engine start: whether a proxy is configured, whether the service
// answers without it (User.DirectTest) and with it (User.ProxyTest), whether the test
// binding must go direct, and the DNS-cross flag of the transfer address lists.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/dll/http_dll.h"
#include "platform/base/types.h"
#include "protocol/nettest/net_test_reports.h"

class CmdContext;
class CSignRequest;
struct ApiIdentity;

class CDirectTest {
public:
    // testBinding: the binding whose "direct_noproxy" switch the check turns (the command
    // manager's direct binding, so the main traffic is never switched).
    explicit CDirectTest(CHttpDll& testBinding);
    virtual ~CDirectTest();
    CDirectTest(const CDirectTest&) = delete;
    CDirectTest& operator=(const CDirectTest&) = delete;

    void SetEngineThreadId(DWORD id) { engineThreadId_ = id; }
    void SetReport(ConnectionReportFunc report) { report_ = std::move(report); }
    // Whether a proxy is configured; the proxy diagnostics of the system by default.
    void SetProxyProbe(std::function<bool()> probe) { proxyProbe_ = std::move(probe); }

    // Once per engine start, on the engine thread.
    void CheckConnection();
    // Sends User.DirectTest once, on a task created while "direct_noproxy" is on.
    void DirectTest();
    // Sends User.ProxyTest.
    void ProxyTest();
    // Reply handlers of User.DirectTest and User.ProxyTest (after the reply check).
    void OnDirectReply(const CmdContext& context);
    void OnProxyReply(const CmdContext& context);

    bool ProxyConfigured() const { return proxyConfigured_ != 0; }
    bool Started() const { return started_ != 0; }
    bool DirectPassed() const { return directPassed_ != 0; }
    bool ProxyPassed() const { return proxyPassed_ != 0; }

private:
    // Builds and starts the test request; its sequence number, 0 when nothing was sent.
    uint32_t SendTestRequest(int32_t command);
    void Report();

    int32_t proxyConfigured_ = 0;
    int32_t started_ = 0;
    int32_t directPassed_ = 0;
    int32_t proxyPassed_ = 0;
    CHttpDll& binding_;
    DWORD engineThreadId_ = 0;
    ConnectionReportFunc report_;
    std::function<bool()> proxyProbe_;
};

// The signed query of a network test: method, devtype, v, devid, rtick, sign (over those
// five), ofmt=xml, pid.
CSignRequest BuildNetTestQuery(int32_t command, const ApiIdentity& identity, uint32_t rtick,
                               WStringView signingConstant);
