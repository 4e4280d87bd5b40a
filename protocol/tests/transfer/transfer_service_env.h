// The local cloud service for transfer tests and benchmarks: starts `vesk-service` on free
// loopback ports with one account and space, logs in through the network library, and runs
// upload and download tasks to their end on the calling (engine) thread. Fault rules of the
// service cut, damage or count requests.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/paths.h"
#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "protocol/tests/nettest/nettest_env.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/upload_task.h"
#include "service/tests/service_process.h"

// Gives transfer tests a whole round trip on one thread. StartAll prepares the account, starts the
// service, points the client's configuration at its port and loads the network library; Login then
// installs the ids, token and transfer key that later requests rely on. Each upload or download
// builds a task on the stack and runs Engine::Pump, which takes replies off this thread's message
// queue and passes them to the task until it reports its end. The one Engine object is shared by
// all runs, so its finished flag must be cleared before each task starts. Command-line runs of the
// service program add fault rules, store files and read back the tree.
extern char** environ;

namespace transfer_service {

// Block size in bytes. GoodBlocks cuts files at multiples of it, so a value that differs from the
// size the tasks write by would make whole blocks look damaged.
inline constexpr size_t kBlock = 524288;

// A linear congruential generator whose unsigned arithmetic wraps modulo 2^32. The top byte is
// taken because the low bits of such a generator repeat after short periods. Seed 7 gives x =
// 3429651764 and a first byte of 204. The same seed always gives the same stream, so a shorter
// pattern is a prefix of a longer one; contents that must differ need different seeds.
inline std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A missing file, an unreadable one and an empty one all come back as an empty string.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    return got.str();
}

// Runs the transfer code's block hash over the whole content as one piece, giving hex text that
// can be looked up in a tree row.
inline std::string Sha1(const std::string& bytes) {
    return WideToUtf8(BlockHashHex(bytes.data(), bytes.size()));
}

// The command goes through the shell, so its arguments are split and expanded there. Only standard
// output is collected; callers that want error text add 2>&1. The exit status is dropped, and a
// failed start gives an empty string.
inline std::string RunTool(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Waits for the command to end, so whatever it changed is in place when the output is
    // returned.
    pclose(p);
    return out;
}

// Takes the first place where the key and an equals sign occur, and reads up to a space or line
// end. With "zid=42 eid=7" and key "zid", the value starts at 4 and ends at 6, giving "42". A tab
// does not end a value, and an absent key gives an empty string.
inline std::string Value(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 1;
    const size_t end = text.find_first_of(" \r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The service with the tests' signing constant.
class Service : public vesk_test_service::ServiceProcess {
public:
    // The signing key goes in ahead of the extra options. StartAll writes the same constant into
    // sync.ini, so both sides sign alike.
    bool Start(const std::string& program, const std::string& data,
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--sign-key", kTestSignKey};
        args.insert(args.end(), extra.begin(), extra.end());
        return ServiceProcess::Start(program, data, args);
    }
};

// Stands in for both interfaces a task needs and keeps only the last outcome. Nothing here resets
// itself between runs.
class Engine : public ITransferHost, public ITransferEnv {
public:
    void AddTaskToList(const TaskItem&, int32_t) override {}
    // Only records the end and leaves the task alone: the tasks run with this host live on their
    // caller's stack, so deleting them here would destroy them twice.
    void OnTransferFinished(CSyncFile*, int32_t k, int32_t c, const WString&) override {
        kind = k;
        code = c;
        finished = true;
    }
    bool IsStopEvent() override { return false; }
    void NotifyFileError(int32_t, const WString&, int32_t, const WString&) override {}
    int RunningTasks(int32_t) override { return running; }
    void AddUploadBytes(uint64_t) override {}
    void AddAlreadyStored(uint64_t) override {}
    void OnHashProgress() override {}
    void ReportError(const ErrorReport&) override {}
    bool ResolveDownloadConflict(const WString&, const CloudNode&) override { return true; }
    void NotePlacement(const CloudNode&) override { ++placements; }

    // The engine thread's part: every reply is checked and handed to the handler, until
    // done() or the time runs out.
    template <class Handler, class Done>
    bool Pump(Handler handle, Done done, std::chrono::seconds limit = std::chrono::seconds(90)) {
        // A steady clock keeps the limit independent of wall-clock changes. It is looked at
        // between messages, so a slow handler can run past it.
        const auto end = std::chrono::steady_clock::now() + limit;
        MSG msg;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // Sleeps until a reply is posted (or a while has passed), as the engine does.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
                continue;
            }
            if (msg.message == kMsgEngineError) {
                // The message carries a heap object that nobody else frees once it is off the
                // queue.
                delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
            } else if (msg.message == kMsgCommandReply) {
                // Ownership arrives with the message and ends with this scope, so a handler must
                // not keep the pointer. Messages of other kinds are removed from the queue and
                // ignored.
                std::unique_ptr<CmdContext> ctx(reinterpret_cast<CmdContext*>(msg.lParam));
                GetCmdMgr().CheckReply(*ctx);
                handle(ctx.get());
            }
        }
        return true;
    }

    // Pump's callers use this as their done condition. Left true from an earlier run, it would end
    // the next pump before a single reply was handled.
    bool finished = false;
    // An outcome of 0 is success; -1 is also what Upload and Download return when a run never
    // ended.
    int32_t kind = -1, code = 0;
    int running = 1, placements = 0;
};

// The local cloud service with one account and space, the network library loaded, and the
// engine thread's message queue; HTTPS (true) or plain HTTP with encrypted block bodies.
class ServiceTransferEnv : public NetTestEnv {
public:
    void StartAll(bool https) {
        NetTestEnv::SetUp();
        // Returns to the real clock, as the service is a separate process that runs in real time.
        SetClockForTesting(nullptr);
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        if (!std::filesystem::exists(bin_ + "/vesk-service") ||
            !std::filesystem::exists(bin_ + "/VeskNetUL.dll"))
            GTEST_SKIP() << "vesk-service or the network library is not built";
        data_ = scratch_.Native("service");
        std::filesystem::create_directories(data_);
        const std::string s = bin_ + "/vesk-service";
        const std::string zid =
            Value(RunTool(s + " account add --data " + data_ + " --name alice --password pw1"), "zid");
        ASSERT_FALSE(zid.empty());
        // The account as the client knows it: the login reply must name the same one.
        GetSyncConfig().SetAccountId(Utf8ToWide(zid));
        GetSyncConfig().LoadUserConfig(false);
        RunTool(s + " space add --data " + data_ + " --eid acme --name ACME --owner alice 2>&1");
        credential_ = RunTool(s + " credential --data " + data_ + " --name alice");
        setenv("VESK_NET_CA_FILE", (data_ + "/cert.pem").c_str(), 1);
        // Common HTTP clients take a proxy from these variables, which would draw loopback
        // requests away from the service.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_TRUE(service_.Start(s, data_, serviceArgs_));
        // The ini has to wait for the service to start, because its ports are known only then.
        scratch_.WriteFile("prog/sync.ini",
                           std::string("[server]\r\nsign_key=") + kTestSignKey +
                               "\r\ndefault_host=127.0.0.1:" +
                               std::to_string(https ? service_.httpsPort : service_.httpPort) + "\r\n");
        GetSyncConfig().LoadSyncIni("tvr_box");
        // Set after the ini is loaded, so the caller's choice of scheme has the last word.
        GetSyncConfig().ssl = https ? 1 : 0;
        ASSERT_TRUE(GetCmdMgr().MainBinding().Load(Utf8ToWide(bin_ + "/VeskNetUL.dll")));
        MSG msg;
        // As on Windows, a thread gets its message queue with its first message call. Peeking
        // without removing creates it before the thread id is handed out, so no early reply is
        // posted to a thread without a queue.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        GetCmdMgr().SetEngineThreadId(GetCurrentThreadId());
        root_ = scratch_.Native("sync");
        std::filesystem::create_directories(root_);
    }
    // The command manager, transfer key and environment belong to the process and outlive the
    // fixture, so they are put back to empty for the next test. It also runs after a start that
    // was skipped or failed half way.
    void StopAll() {
        GetCmdMgr().MainBinding().Unload();
        GetCmdMgr().SetEngineThreadId(0);
        GetCmdMgr().SetLoginToken("");
        GetCmdMgr().SetEngineIds("", "");
        SetTransferKey(TransferKey());
        unsetenv("VESK_NET_CA_FILE");
        NetTestEnv::TearDown();
    }

    // Sends the login command and pumps until its own reply arrives. False covers a malformed
    // credential, a request that was not sent, a timeout and a refused login.
    bool Login() {
        std::string q, t;
        const std::string cred = credential_.substr(0, credential_.find_first_of("\r\n"));
        const size_t qa = cred.find("Q="), ta = cred.find(";T=");
        if (qa == std::string::npos || ta == std::string::npos) return false;
        q = cred.substr(qa + 2, ta - qa - 2);
        // For "Q=abc;T=xyz;V=1", ta is 5, the value starts at 8 and the next semicolon is at 11,
        // so the length is 3. Without a further semicolon the length becomes huge and substr stops
        // at the end of the text.
        t = cred.substr(ta + 3, cred.find(';', ta + 3) - ta - 3);
        CSignRequest params;
        params.AddA("q", q);
        params.AddA("t", t);
        params.AddA("sv", "1");
        ApiRequestSpec spec;
        spec.command = kCmdLogin;
        spec.mode = kModeApiHost;
        const uint32_t seq = GetCmdMgr().SendApiRequest(spec, params);
        if (seq == 0) return false;
        bool done = false, ok = false;
        engine_.Pump(
            [&](CmdContext* ctx) {
                if (ctx->sequence != seq) return;
                // Set before the reply is judged, so a refused login ends the pump at once instead
                // of using up the time limit.
                done = true;
                // Filled on success too, so a test can print it whatever the result; the body is
                // cut to 300 characters.
                loginError_ = WideToUtf8(ctx->ErrorText()) + " " + WideToUtf8(ctx->serverMessage) + " " +
                              std::string(ctx->Body().substr(0, 300));
                const auto* login = dynamic_cast<const LoginRecord*>(ctx->reply.get());
                if (ctx->errorClass != 0 || !login) return;
                // Ids, token and key are installed together and only from a good reply; a failed
                // login leaves the earlier ones in place.
                GetCmdMgr().SetEngineIds(login->zid, login->eid);
                GetCmdMgr().SetLoginToken(login->token);
                TransferKey key;
                key.key = login->key;
                key.iv = login->iv;
                SetTransferKey(key);
                ok = true;
            },
            [&] { return done; });
        return ok;
    }

    std::string Tool(const std::string& args) {
        return RunTool(bin_ + "/vesk-service " + args + " --data " + data_ + " 2>&1");
    }

    // A rule that lets requests through untouched and counts them down from `budget`.
    std::string AddCounter(const std::string& target, int budget = 100000) {
        // One budget is kept for the whole fixture, and Counted subtracts from the latest one.
        // Counters that are read side by side must therefore be added with the same budget.
        counterBudget_ = budget;
        return Value(Tool("fault add --target " + target + " --action delay --value 0 --count " +
                          std::to_string(budget)),
                     "id");
    }
    // The order of adding matters: the interrupted download test adds a counter of 4 first, and
    // its drop rule takes over when that is used up. That test passes -1 for a rule that does not
    // run out.
    std::string AddRule(const std::string& target, const std::string& action, int count) {
        return Value(Tool("fault add --target " + target + " --action " + action + " --count " +
                          std::to_string(count)),
                     "id");
    }
    // Requests the counter rule `id` has let through.
    int Counted(const std::string& id) {
        std::istringstream list(Tool("fault list"));
        std::string line;
        while (std::getline(list, line)) {
            // The tab after the id keeps rule 1 from matching the line of rule 12.
            if (line.rfind(id + "\t", 0) != 0) continue;
            // With a budget of 100000 and count=99997 left, 3 requests went through. Value may
            // carry along text after a tab, but atoi stops at the first non-digit.
            return counterBudget_ - std::atoi(Value(line, "count").c_str());
        }
        // Differs from 0, so a rule that is not listed is not mistaken for one that saw no
        // request.
        return -1;
    }

    struct UploadResult {
        // The kind stays -1 when the local file could not be used or the run hit the time limit.
        int32_t kind = -1, code = 0;
        uint64_t sent = 0, stored = 0;
    };
    UploadResult Upload(const std::string& name, const std::string& content) {
        WriteLocal(name, content);
        return UploadLocal(name, content.size());
    }
    // The local file an upload of `name` reads.
    void WriteLocal(const std::string& name, const std::string& content) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before an upload reads it.
        std::ofstream(root_ + "/" + name, std::ios::binary) << content;
    }
    // Uploads the local file `name` written before, `size` bytes as the item says.
    UploadResult UploadLocal(const std::string& name, size_t size) {
        const std::string local = root_ + "/" + name;
        CloudNode item;
        item.path = u"\\up\\" + Utf8ToWide(name);
        item.name = Utf8ToWide(name);
        item.size = static_cast<int64_t>(size);
        item.mtime = item.ctime = 1700000000;
        // Cleared before DoSync rather than before the pump, so an end reported from inside DoSync
        // is not lost.
        engine_.finished = false;
        CSyncUploadFile task(engine_, engine_, item, Utf8ToWide(local));
        task.DoSync();
        UploadResult r;
        if (task.HasLocalFileError()) return r;
        const bool ended = engine_.Pump(
            [&](CmdContext* ctx) {
                // Replies can still be queued after the end, or belong to an earlier task; neither
                // may reach this one.
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; });
        if (!ended) return r;
        r.kind = engine_.kind;
        r.code = engine_.code;
        r.sent = task.BytesSent();
        r.stored = task.BytesAlreadyStored();
        return r;
    }

    // The row of `tree` for a file name, empty when the service does not list it.
    std::string TreeRow(const std::string& name) {
        const std::string tree = Tool("tree --eid acme");
        size_t at = 0;
        while ((at = tree.find(name, at)) != std::string::npos) {
            const size_t lineStart = tree.rfind('\n', at) == std::string::npos ? 0 : tree.rfind('\n', at) + 1;
            const size_t lineEnd = tree.find('\n', at);
            const std::string row = tree.substr(lineStart, lineEnd - lineStart);
            // The character after the hit decides whether the whole name was found. Looking for
            // "a.bin" in a row with "a.bin2" meets the "2", so the search goes on behind it.
            const size_t end = at + name.size();
            if (end == tree.size() || (!std::isalnum(static_cast<unsigned char>(tree[end])) &&
                                       tree[end] != '.' && tree[end] != '_'))
                return row;
            at = end;
        }
        return {};
    }

    // Puts content on the service as another client would and describes it as the listing does.
    CloudNode Put(const std::string& name, const std::string& content) {
        // The source lies outside the sync folder, so the client has no local copy before the
        // download.
        const std::string source = scratch_.Native("put-" + name);
        std::ofstream(source, std::ios::binary) << content;
        const std::string put = Tool("put --eid acme --path /Docs/" + name + " --file " + source);
        CloudNode node;
        node.path = u"\\Docs\\" + Utf8ToWide(name);
        node.name = Utf8ToWide(name);
        node.size = static_cast<int64_t>(content.size());
        node.mtime = node.ctime = 1700000000;
        node.fileHash = Utf8ToWide(Value(put, "fhash"));
        node.nid = Utf8ToWide(Value(put, "nid"));
        node.version = static_cast<uint32_t>(std::atoi(Value(put, "ver").c_str()));
        // The ASSERT macros need a function that returns void, so this one records the failure and
        // still returns the node.
        EXPECT_FALSE(node.fileHash.empty()) << put;
        return node;
    }

    // One download run into `into`; the outcome and the temporary file the run used.
    int32_t Download(const CloudNode& node, const std::string& into, std::string* tempPath = nullptr) {
        // A fresh map for each run: no block state is carried in it, so a second run has to resume
        // from what the first left on disk.
        BlockMap map;
        engine_.finished = false;
        const WString root = Utf8ToWide(into);
        WString local;
        RootedLocalPath(root, node.path, local);
        CSyncDownloadFile task(engine_, engine_, map, node, root, local);
        task.Start();
        const bool ended = engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; });
        if (tempPath) *tempPath = WideToUtf8(task.TempPath());
        return ended ? engine_.kind : -1;
    }

    // Blocks of the file at `path` that hold exactly the bytes of `content`; every other
    // block must hold no data at all (never written), or `garbage` is set.
    int GoodBlocks(const std::string& path, const std::string& content, bool* garbage) {
        const std::string bytes = ReadAll(path);
        int good = 0;
        *garbage = false;
        // A content of 8 blocks less 300 bytes takes 8 passes, the last comparing 523988 bytes. A
        // block the file does not reach gives an empty slice, which is neither good nor garbage. A
        // partly written block is garbage, since it differs and holds non-zero bytes.
        for (size_t at = 0; at < content.size(); at += kBlock) {
            const std::string want = content.substr(at, kBlock);
            const std::string have = at < bytes.size() ? bytes.substr(at, want.size()) : std::string();
            if (have == want)
                ++good;
            else if (have.find_first_not_of('\0') != std::string::npos)
                *garbage = true;
        }
        return good;
    }

    int counterBudget_ = 0;
    std::vector<std::string> serviceArgs_;  // further "serve" options, set before StartAll
    std::string bin_, data_, root_, credential_, loginError_;
    Service service_;
    Engine engine_;
};

}  // namespace transfer_service
