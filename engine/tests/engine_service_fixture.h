// The engine against the local cloud service, driven through its facade as the client
// shell drives it: a scratch home, program and sync folder, `vesk-service` on loopback
// with one account ("alice") and space ("acme"), the engine's sync.ini pointing at it,
// and the notifications the engine sent counted by code.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/core/local_store_mgr.h"
#include "engine/facade/sync.h"
#include "engine/records/share_notices.h"
#include "engine/tests/engine_fixture.h"
#include "protocol/tests/transfer/transfer_service_env.h"

using transfer_service::Pattern;
using transfer_service::ReadAll;
using transfer_service::RunTool;
using transfer_service::Sha1;
using transfer_service::Value;

namespace engine_service {

// Guards the three records below: OnNotify fills them while holding it, and the readers take it
// too. The fixture does not clear them between tests, so counts carry over within one test
// program; compare with an earlier value where that matters.
inline std::mutex g_lock;
inline std::multiset<int> g_codes;
inline std::vector<std::string> g_texts;  // the texts of notification 102, as UTF-8
// Notification 104 as "path: name=state/folder ..." lines, as UTF-8.
inline std::vector<std::string> g_dirLists;

// Stands in for the shell's notification handler. Each code is recorded before its payload is
// looked at, so Seen also counts notifications that arrive without data.
inline int OnNotify(void*, int code, int size, void* data) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_codes.insert(code);
    // The size is in bytes and includes the terminator: 8 bytes are 4 UTF-16 units, so 3
    // characters are kept. Below 2 bytes, the subtraction of the terminator would wrap around to a
    // huge length.
    if (code == 102 && data && size >= 2)
        g_texts.push_back(
            WideToUtf8(WString(static_cast<const char16_t*>(data), static_cast<size_t>(size) / 2 - 1)));
    if (code == 104 && data) {
        const auto* notice = static_cast<const DirListNotice*>(data);
        // An entry "a.txt" with syncState 1 and folder 0 adds " a.txt=1/0"; a notice without
        // entries leaves just the path and the colon.
        std::string line = WideToUtf8(notice->path) + ":";
        for (const DirListEntry& entry : notice->entries)
            line += " " + WideToUtf8(entry.name) + "=" + std::to_string(entry.syncState) + "/" +
                    std::to_string(entry.folder);
        g_dirLists.push_back(line);
    }
    return 1;
}

// Returns a copy, so a test can walk the texts without the lock while further notifications
// arrive.
inline std::vector<std::string> NoticeTexts() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_texts;
}

inline std::vector<std::string> DirLists() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_dirLists;
}

inline size_t Seen(int code) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_codes.count(code);
}

class EngineServiceTest : public ::testing::Test {
protected:
    // A failed assertion or the skip leaves this method early, and TearDown still runs; that is
    // why engine_ may be null there.
    void SetUp() override {
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        if (!std::filesystem::exists(bin_ + "/vesk-service") ||
            !std::filesystem::exists(bin_ + "/VeskNetUL.dll"))
            GTEST_SKIP() << "vesk-service or the network library is not built";
        data_ = scratch_.Native("service");
        std::filesystem::create_directories(data_);
        // The account has to exist first: the space names it as owner, and the credential is
        // issued for it.
        zid_ = Value(Tool("account add --name alice --password pw1"), "zid");
        ASSERT_FALSE(zid_.empty());
        Tool("space add --eid acme --name ACME --owner alice");
        credential_ = Tool("credential --name alice");
        // Keeps the first line only. Without a line break the search gives npos and the whole
        // output stays.
        credential_ = credential_.substr(0, credential_.find_first_of("\r\n"));
        // With a proxy set, requests to the loopback service could be sent elsewhere. The
        // variables stay unset for the rest of the process.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        // The settings below use the ports held by service_, so it is started before they are put
        // together.
        ASSERT_TRUE(service_.Start(bin_ + "/vesk-service", data_));
        setenv("VESK_NET_CA_FILE", (data_ + "/cert.pem").c_str(), 1);
        const std::string clientIni = ReadAll(data_ + "/client.ini");
        const size_t at = clientIni.find("open_api_host=");
        // 14 is the length of "open_api_host=". With the key at 20 and the line break at 50, the
        // value starts at 34 and has 16 characters. A missing key gives an empty host.
        const std::string openApi = at == std::string::npos
                                        ? std::string()
                                        : clientIni.substr(at + 14, clientIni.find('\n', at) - at - 14);
        syncIni_ = std::string("[server]\r\nsign_key=") + kTestSignKey +
                   "\r\ndefault_host=127.0.0.1:" + std::to_string(service_.httpsPort) +
                   "\r\nopen_api_host=" + openApi +
                   "\r\nstat_host=127.0.0.1:" + std::to_string(service_.httpPort) +
                   "\r\n[log]\r\ncheckver=1\r\n";
        scratch_.WriteSyncIni(syncIni_);
        std::filesystem::create_symlink(bin_ + "/VeskNetUL.dll", scratch_.Native("prog/VeskNetUL.dll"));
        sync_ = scratch_.Native("sync");
        std::filesystem::create_directories(sync_);
    }
    void TearDown() override {
        // The engine goes first, while the service and the scratch folder still exist; both are
        // members and are destroyed only after TearDown.
        if (engine_) DestroySyncEngine(engine_);
        engine_ = nullptr;
        unsetenv("VESK_NET_CA_FILE");
    }

    // Needs bin_ and data_ set. Error output is merged in, so a failing command's message ends up
    // in the returned text.
    std::string Tool(const std::string& args) {
        return RunTool(bin_ + "/vesk-service " + args + " --data " + data_ + " 2>&1");
    }

    // beforeLogin runs once the account's settings can be written, before the sign-in.
    void StartEngine(SyncNotifyFunc notify = OnNotify, const std::function<void()>& beforeLogin = {}) {
        engine_ = CreateSyncEngine();
        ASSERT_NE(engine_, nullptr);
        // Registered before the user is set and the sign-in begins, so notifications from those
        // steps are recorded too.
        engine_->SetNotifyCallback(notify, nullptr);
        const WString account = Utf8ToWide(zid_);
        const WString credential = Utf8ToWide(credential_);
        engine_->SetUser(account.c_str(), credential.c_str());
        if (beforeLogin) {
            GetSyncConfig().SetEnterpriseId(u"acme");
            beforeLogin();
        }
        engine_->LoginEnterprise(u"acme");
    }

    // Tests for exactly this state; an engine that has already moved on to another one does not
    // satisfy it.
    bool WaitState(int state, std::chrono::seconds bound = std::chrono::seconds(60)) {
        return WaitUntil([&] { return GetLocalStoreMgr().State() == state; }, bound);
    }

    // More lines for "sync.ini" (read when the engine is created), e.g. a [sync] section
    // with shorter intervals.
    void AddSyncIni(const std::string& more) {
        // Call it before StartEngine. The text lands after the [log] section, so it should open
        // with its own section header.
        syncIni_ += more;
        scratch_.WriteSyncIni(syncIni_);
    }

    // Sign-in, the sync folder, a start of sync, and the first sync finished.
    void SignInAndSync(std::chrono::seconds bound = std::chrono::seconds(60),
                       SyncNotifyFunc notify = OnNotify) {
        StartEngine(notify);
        ASSERT_TRUE(WaitState(kStateLoginOk, bound)) << "state " << GetLocalStoreMgr().State() << "\n"
                                                     << EngineScratch::EngineLogText();
        // The folder is set only after the sign-in is complete, and before the start request that
        // syncs it.
        engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
        engine_->PostUserRequest(kRequestStart);
        ASSERT_TRUE(WaitState(kStateOk, bound)) << "state " << GetLocalStoreMgr().State() << "\n"
                                                << EngineScratch::EngineLogText();
    }

    SyncStatusInfo Status() {
        SyncStatusInfo info;
        return engine_->GetSyncStatus(info);
    }

    // The space's tree as the service's command line prints it.
    std::string CloudTree() { return Tool("tree --eid acme"); }
    // True when the space holds the file `path` ("/a/b.txt") with exactly these bytes.
    bool CloudHas(const std::string& path, const std::string& bytes) {
        const std::string tree = CloudTree();
        // For "hello" at "/a/b.txt" this is the path, 5 and the hash, each followed by a tab.
        // Matching only at the start of a line keeps "/x/a/b.txt" from passing for it.
        const std::string line = path + "\t" + std::to_string(bytes.size()) + "\t" + Sha1(bytes) + "\t";
        return tree.find("\n" + line) != std::string::npos || tree.rfind(line, 0) == 0;
    }
    bool CloudHasPath(const std::string& path) {
        const std::string tree = CloudTree();
        // The tab after the path keeps "/a/b" from matching "/a/b.txt".
        return tree.find("\n" + path + "\t") != std::string::npos || tree.rfind(path + "\t", 0) == 0;
    }
    bool LocalHas(const std::string& rel, const std::string& bytes) {
        return std::filesystem::is_regular_file(sync_ + "/" + rel) && ReadAll(sync_ + "/" + rel) == bytes;
    }
    bool LocalExists(const std::string& rel) {
        // With the error code, a path that cannot be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        return std::filesystem::exists(sync_ + "/" + rel, ec);
    }
    void WriteLocal(const std::string& rel, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(sync_ + "/" + rel).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the method returns. An existing file is replaced.
        std::ofstream(sync_ + "/" + rel, std::ios::binary) << bytes;
    }
    // A fault rule that only counts the requests to `target` it lets through.
    std::string AddCounter(const std::string& target, int budget = 100000) {
        // One budget is remembered for all counters, so those read side by side need the same one.
        counterBudget_ = budget;
        return Value(Tool("fault add --target " + target + " --action delay --value 0 --count " +
                          std::to_string(budget)),
                     "id");
    }
    // Derives the requests from what is left of the budget: 99997 of 100000 remaining means 3.
    // Returns -1 when the list has no rule with this id.
    int Counted(const std::string& id) {
        std::istringstream list(Tool("fault list"));
        std::string line;
        while (std::getline(list, line))
            if (line.rfind(id + "\t", 0) == 0)
                return counterBudget_ - std::atoi(Value(line, "count").c_str());
        return -1;
    }

    // How many times the engine log holds the text.
    static size_t LogCount(const std::string& text) {
        const std::string log = EngineScratch::EngineLogText();
        size_t n = 0;
        // Resumes after each hit, so overlapping matches are not counted: "aa" is found twice in
        // "aaaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
        return n;
    }

    std::string bin_, data_, zid_, credential_, sync_, syncIni_;
    // Declared before service_, so it is destroyed after it and the service's data folder outlasts
    // the service object.
    EngineScratch scratch_;
    transfer_service::Service service_;
    ISync3* engine_ = nullptr;
    int counterBudget_ = 0;
};

}  // namespace engine_service
