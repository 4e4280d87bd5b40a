// The local cloud service for the command tests: the transfer tests' service harness (one
// account "alice" owning the space "acme", the network library loaded, the test thread as
// the engine thread) plus the login chain through the command manager, a wait for the
// reply of one sequence number that keeps the errors the network side posted on the way,
// fault rules, the space's tree and a read-only look into the service's database.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cmd/cmd_policy.h"
#include "protocol/tests/transfer/transfer_service_env.h"
#include "protocol/transfer/transfer_exec.h"

namespace command_service {

using transfer_service::RunTool;
using transfer_service::Value;

// An error report the network side posted to the engine thread (kind 0 clears the shown error).
struct PostedError {
    int32_t kind = 0;
    int32_t code = 0;
    WString method;
};

class CommandServiceEnv : public transfer_service::ServiceTransferEnv {
public:
    void StartService(bool https = true) {
        StartAll(https);
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(GetCmdMgr().DirectBinding().Load(Utf8ToWide(bin_ + "/VeskNetUL.dll")));
        // The stored credential, as the account window saves it.
        GetSyncConfig().SetPassword(Utf8ToWide(credential_.substr(0, credential_.find_first_of("\r\n"))));
        GetSyncConfig().httpsTestState.store(0);
        zid_ = WideToUtf8(GetSyncConfig().AccountId());
    }
    void StopService() {
        // Replies still in flight are released with their tasks by the unload.
        GetCmdMgr().DirectBinding().Unload();
        GetCmdMgr().SetApiServerConfig(ApiServerConfig());
        GetSyncConfig().httpsTestState.store(0);
        ProcessEnterpriseList().Clear();
        StopAll();
        DrainQueue();
    }

    // The reply of `sequence`, classified and parsed by CheckReply; null when nothing came
    // within the limit. Other replies are dropped; the error reports that arrive meanwhile
    // are kept in posted, the HTTPS test requests counted.
    std::unique_ptr<CmdContext> Await(uint32_t sequence,
                                      std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        MSG msg;
        while (std::chrono::steady_clock::now() < end) {
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (msg.message == kMsgEngineError) {
                std::unique_ptr<EngineErrorReport> report(reinterpret_cast<EngineErrorReport*>(msg.lParam));
                posted.push_back(
                    {report->kind, report->code, report->hasInfo ? report->info.method : WString()});
            } else if (msg.message == kMsgHttpsTest) {
                ++httpsTestAsked;
            } else if (msg.message == kMsgCommandReply) {
                std::unique_ptr<CmdContext> ctx(reinterpret_cast<CmdContext*>(msg.lParam));
                if (ctx->sequence != sequence) continue;
                GetCmdMgr().CheckReply(*ctx);
                return ctx;
            }
        }
        return nullptr;
    }
    // Sends with `send` (a request method; 0 means nothing was sent) and waits for the reply.
    std::unique_ptr<CmdContext> Run(const std::function<uint32_t()>& send,
                                    std::chrono::seconds limit = std::chrono::seconds(30)) {
        const uint32_t sequence = send();
        EXPECT_NE(sequence, 0u) << "nothing was sent";
        return sequence ? Await(sequence, limit) : nullptr;
    }

    // Sends the command as the command manager does, but with the network library's whole
    // attempt limited to `timeoutSeconds` and no further attempt: a reply that never comes
    // ends the test quickly.
    uint32_t SendWithTimeout(int32_t command, const CSignRequest& params, int timeoutSeconds) {
        CmdMgr& mgr = GetCmdMgr();
        ApiRequestSpec spec;
        spec.command = command;
        spec.token = mgr.LoginToken();
        spec.credential = GetSyncConfig().SavedCredential();
        spec.rtick = MakeRtick();
        auto ctx = std::make_unique<CmdContext>();
        ctx->method = ApiMethodTable(command);
        ctx->command = command;
        ctx->engineThreadId = mgr.EngineThreadId();
        ctx->requestParams = params;
        ctx->handlerParams = params;
        ctx->sentSpec = spec;
        RequestPlan plan =
            BuildApiRequestPlan(spec, ctx->requestParams, mgr.CurrentIdentity(), mgr.CurrentRequestSettings(),
                                mgr.Registry(), GetSyncConfig().SignKey());
        for (auto& [name, value] : plan.intOptions) {
            if (name == "timeout") value = timeoutSeconds;
            if (name == "retry") value = 0;
        }
        ctx->retry = 0;
        IHttpTask* task = mgr.MainBinding().CreateTask();
        if (!task) return 0;
        ctx->SetTask(task);
        ApplyRequestPlan(*task, plan);
        ctx->sequence = mgr.NextSequence();
        const uint32_t sequence = ctx->sequence;
        task->SetCallback(ctx.get());
        CmdContext* raw = ctx.release();
        if (!task->Start(plan.kind, plan.url.c_str())) {
            delete raw;
            return 0;
        }
        return sequence;
    }

    // User.getConfig, then User.login, as the engine runs them: the configuration reply
    // gives the API host and its addresses, the login reply the ids, token, key and IV.
    bool LoginChain(std::string* why) {
        auto config = Run([] { return GetCmdMgr().ReqGetConfig(); });
        const auto* cfg = config ? dynamic_cast<const ConfigRecord*>(config->reply.get()) : nullptr;
        if (!cfg) {
            *why = config ? "config: " + WideToUtf8(config->ErrorText()) : std::string("config: no reply");
            return false;
        }
        ApiServerConfig api;
        api.apiHost = cfg->apiAddress;
        api.addr1 = cfg->addr1;
        api.addr2 = cfg->addr2;
        api.backupList = cfg->backup;
        GetCmdMgr().SetApiServerConfig(api);
        auto login = Run([] { return GetCmdMgr().ReqLogin(); });
        const auto* rec = login ? dynamic_cast<const LoginRecord*>(login->reply.get()) : nullptr;
        if (!rec) {
            *why = login ? "login: " + WideToUtf8(login->ErrorText()) : std::string("login: no reply");
            return false;
        }
        GetCmdMgr().SetEngineIds(rec->zid, rec->eid);
        GetCmdMgr().SetLoginToken(rec->token);
        TransferKey key;
        key.key = rec->key;
        key.iv = rec->iv;
        SetTransferKey(key);
        return true;
    }

    // A fault rule of the running service; its id.
    std::string Fault(const std::string& target, const std::string& action, long value, int count,
                      long errNo = 0, const std::string& message = "") {
        std::string args = "fault add --target " + target + " --action " + action + " --value " +
                           std::to_string(value) + " --count " + std::to_string(count);
        if (errNo) args += " --errno " + std::to_string(errNo);
        if (!message.empty()) args += " --message '" + message + "'";
        const std::string id = Value(Tool(args), "id");
        EXPECT_FALSE(id.empty()) << args;
        return id;
    }

    // The space's version as the service holds it ("space acme version N used U quota Q").
    int64_t SpaceVersion() {
        const std::string tree = Tree();
        const size_t at = tree.find(" version ");
        return at == std::string::npos ? -1 : std::atoll(tree.c_str() + at + 9);
    }
    std::string Tree() { return Tool("tree --eid acme"); }
    // True when `tree` lists exactly this path (a folder ends in '/').
    bool TreeHas(const std::string& path) {
        const std::string tree = Tree();
        return tree.find("\n" + path + "\t") != std::string::npos;
    }
    // Puts a file with `vesk-service put`; its nid, ver, fhash and sha1 as the tool prints them.
    std::string PutText(const std::string& path, const std::string& text) {
        const std::string source = scratch_.Native("put" + std::to_string(++puts_));
        std::ofstream(source, std::ios::binary) << text;
        const std::string out = Tool("put --eid acme --path '" + path + "' --file " + source);
        EXPECT_FALSE(Value(out, "fhash").empty()) << out;
        return out;
    }

    // The first column of the rows a query gives, read from the service's database (the
    // service keeps running; the database is opened read-only).
    std::vector<std::string> Query(const std::string& sql, const std::string& bind = "") {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((data_ + "/service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            ADD_FAILURE() << "cannot open the service database";
            sqlite3_close(db);
            return rows;
        }
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            if (!bind.empty()) sqlite3_bind_text(st, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 0);
                rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // Deletes whatever is still queued for the test thread.
    void DrainQueue() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kMsgEngineError) delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
            if (msg.message == kMsgCommandReply) delete reinterpret_cast<CmdContext*>(msg.lParam);
        }
    }

    // The API host the configuration reply named ("127.0.0.1:<port>").
    WString ApiHost() const { return GetCmdMgr().GetApiServerConfig().apiHost; }

    std::vector<PostedError> posted;
    int httpsTestAsked = 0;  // HTTPS test requests (kMsgHttpsTest) seen while waiting
    std::string zid_;
    int puts_ = 0;
};

// The side of an upload task that its retry runner talks to: the server of the address reply.
class RunnerSide : public IUploadAutoRetryCallback {
public:
    explicit RunnerSide(WString server) : server_(std::move(server)) {}
    WString GetServerAddr() override { return server_; }
    WString GetServerAddrList() override { return server_; }
    void OnMetaReply(CmdContext*) override {}
    void OnBlockReply(CmdContext*) override {}
    void OnFileReply(CmdContext*) override {}

private:
    WString server_;
};

}  // namespace command_service
