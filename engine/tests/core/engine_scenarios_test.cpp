// Scenarios of the engine against the local cloud service: a refused sign-in, a logout, a
// damaged database, changes made while syncing was stopped, selective sync, a failing
// listing, a file held open by its writer, a change on both sides and a content copy.

#include "engine/tests/engine_service_fixture.h"
#include "engine/db/sqlite_layer.h"
#include "platform/files/files.h"

namespace engine_service {
namespace {

// Short quiet periods so that queued local changes run soon.
constexpr char kFastSync[] =
    "[sync]\r\nchange_execute_delay=400\r\nchange_execute_delay_min=200\r\ncomet_incr_interval=100\r\n";

class EngineScenarioTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        AddSyncIni(kFastSync);
    }
    std::string AccountDir() { return WideToUtf8(GetSyncConfig().GetAccountDir(Utf8ToWide(zid_), u"acme")); }
    // Stop request, and the engine in "stop".
    void StopSync() {
        engine_->PostUserRequest(kRequestStop);
        ASSERT_TRUE(WaitState(kStateStop)) << EngineScratch::EngineLogText();
    }
    // Start request, and the engine idle again once the predicate holds.
    void StartSyncUntil(const std::function<bool()>& done,
                        std::chrono::seconds bound = std::chrono::seconds(60)) {
        engine_->PostUserRequest(kRequestStart);
        ASSERT_TRUE(WaitUntil([&] { return GetLocalStoreMgr().State() == kStateOk && done(); }, bound))
            << "state " << GetLocalStoreMgr().State() << "\n"
            << CloudTree() << EngineScratch::EngineLogText();
    }
};

// A credential whose T value the service does not know: the login chain fails, the error
// is shown in the status, the engine waits for a login and asks again every 5 s.
TEST_F(EngineScenarioTest, RefusedCredentialIsReportedAndRetried) {
    const size_t t = credential_.find("T=");
    ASSERT_NE(t, std::string::npos) << credential_;
    credential_ = credential_.substr(0, t) + "T=0123456789abcdef0123456789abcdef;";
    const auto start = std::chrono::steady_clock::now();
    StartEngine();
    ASSERT_TRUE(WaitUntil([] { return LogCount("[req] getConfig") >= 3; }, std::chrono::seconds(25)))
        << EngineScratch::EngineLogText();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Two retries after the first request: about 10 s, never much faster.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
    EXPECT_EQ(GetLocalStoreMgr().State(), kStateWaitLogin);
    EXPECT_EQ(Seen(101), 0u);
    const SyncStatusInfo status = Status();
    EXPECT_TRUE(status.errorKind == 14 || status.errorKind == 16) << status.errorKind;
    EXPECT_EQ(status.state, 8);
    EXPECT_FALSE(status.errorText.empty());
    EXPECT_EQ(LogCount("status 1(logining) -> 2(login_ok)"), 0u);
}

// Logout from a running sync: state 0, public state 3 (logged out), and no new login.
TEST_F(EngineScenarioTest, LogoutReturnsToWaitLoginAsLoggedOut) {
    Tool("put --eid acme --path /a.txt --text alpha");
    SignInAndSync();
    ASSERT_TRUE(LocalHas("a.txt", "alpha"));
    EXPECT_NE(Status().state, 3);
    // Local changes just before the logout: the next sign-in's quiet period does not count them.
    for (int i = 0; i < 5; ++i) std::ofstream(sync_ + "/n" + std::to_string(i) + ".txt") << i;
    ASSERT_TRUE(WaitUntil([] { return GetLocalStoreMgr().AcceptedEventCount() >= 5; }))
        << EngineScratch::EngineLogText();
    engine_->PostUserRequest(kRequestLogout);
    ASSERT_TRUE(WaitUntil([&] {
        return GetLocalStoreMgr().State() == kStateWaitLogin && Status().state == 3;
    })) << "state "
        << GetLocalStoreMgr().State() << " public " << Status().state << "\n"
        << EngineScratch::EngineLogText();
    const size_t logins = LogCount("[req] getConfig");
    std::this_thread::sleep_for(std::chrono::milliseconds(5600));
    EXPECT_EQ(GetLocalStoreMgr().State(), kStateWaitLogin);
    EXPECT_EQ(Status().state, 3);
    EXPECT_EQ(LogCount("[req] getConfig"), logins) << "a logged-out engine signed in again";
    EXPECT_EQ(GetLocalStoreMgr().AcceptedEventCount(), 0u);
    // The local copy stays.
    EXPECT_TRUE(LocalHas("a.txt", "alpha"));
}

// A "filecache.db" that is not a database: the engine rebuilds it and syncs.
TEST_F(EngineScenarioTest, GarbageDatabaseIsRebuiltAndSyncCompletes) {
    Tool("put --eid acme --path /one.txt --text first");
    SignInAndSync();
    ASSERT_TRUE(LocalHas("one.txt", "first"));
    DestroySyncEngine(engine_);
    engine_ = nullptr;

    const std::string db = AccountDir() + "/filecache.db";
    ASSERT_TRUE(std::filesystem::exists(db)) << db;
    std::filesystem::remove(db + "-journal");
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    std::ofstream(db, std::ios::binary | std::ios::trunc) << Pattern(64 * 1024, 3);
    Tool("put --eid acme --path /two.txt --text second");

    SignInAndSync();
    ASSERT_TRUE(WaitUntil([&] {
        return LocalHas("two.txt", "second") && GetLocalStoreMgr().State() == kStateOk;
    })) << EngineScratch::EngineLogText();
    EXPECT_TRUE(LocalHas("one.txt", "first"));
    // The damage was met when the database was opened (not moved aside unread).
    EXPECT_GE(LogCount("not a database"), 1u) << EngineScratch::EngineLogText();
    EXPECT_FALSE(std::filesystem::exists(db + ".bak"));
    // The local copy that matches the cloud is taken as synced: no conflict copy.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sync_))
        EXPECT_EQ(entry.path().string().find("冲突"), std::string::npos) << entry.path();
    // The database is a database again and knows both files: a local change goes up.
    EXPECT_NE(ReadAll(db).rfind("SQLite format 3", 0), std::string::npos);
    WriteLocal("one.txt", "first, changed");
    ASSERT_TRUE(WaitUntil([&] { return CloudHas("/one.txt", "first, changed"); }, std::chrono::seconds(30)))
        << CloudTree() << EngineScratch::EngineLogText();
    EXPECT_TRUE(CloudHas("/two.txt", "second"));
}

// Changes made on both sides while syncing is stopped meet at the next start: local
// creations, modifications and deletions go up, the cloud's come down.
TEST_F(EngineScenarioTest, ChangesWhileStoppedAreAppliedAtStart) {
    for (const char* name : {"keep", "modify", "delete", "cloud-mod", "cloud-del"})
        Tool(std::string("put --eid acme --path /d/") + name + ".txt --text base-" + name);
    SignInAndSync();
    ASSERT_TRUE(LocalHas("d/cloud-del.txt", "base-cloud-del"));
    StopSync();

    WriteLocal("d/new.txt", "made while stopped");
    WriteLocal("d/modify.txt", "changed while stopped, longer");
    std::filesystem::remove(sync_ + "/d/delete.txt");
    Tool("put --eid acme --path /d/cloud-new.txt --text from-cloud");
    Tool("put --eid acme --path /d/cloud-mod.txt --text cloud-changed");
    Tool("delete --eid acme --path /d/cloud-del.txt");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(CloudHasPath("/d/new.txt")) << "a stopped engine uploaded";

    StartSyncUntil([&] {
        return CloudHas("/d/new.txt", "made while stopped") &&
               CloudHas("/d/modify.txt", "changed while stopped, longer") && !CloudHasPath("/d/delete.txt") &&
               LocalHas("d/cloud-new.txt", "from-cloud") && LocalHas("d/cloud-mod.txt", "cloud-changed") &&
               !LocalExists("d/cloud-del.txt");
    });
    EXPECT_TRUE(LocalHas("d/keep.txt", "base-keep"));
    EXPECT_TRUE(CloudHas("/d/keep.txt", "base-keep"));
    EXPECT_TRUE(LocalHas("d/new.txt", "made while stopped"));
    EXPECT_FALSE(LocalExists("d/delete.txt"));
}

std::string Utf16LeLines(const std::u16string& text) {
    std::string out("\xFF\xFE", 2);
    for (char16_t ch : text) {
        out.push_back(static_cast<char>(ch & 0xFF));
        out.push_back(static_cast<char>(ch >> 8));
    }
    return out;
}

// A folder left out before the first sync is not downloaded, also not what arrives in it
// later, and its list file holds exactly the byte-order mark and the folder's line.
TEST_F(EngineScenarioTest, SelectiveSyncLeavesAFolderOut) {
    Tool("put --eid acme --path /in/a.txt --text wanted");
    Tool("put --eid acme --path /in/sub/y.txt --text wanted");
    Tool("put --eid acme --path /跳过/b.txt --text unwanted");
    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
    const SelectiveSyncItem item{u"\\跳过", 0, 0};
    ASSERT_TRUE(engine_->SetSelectiveSync(&item, 1, 0));
    int count = -1;
    EXPECT_TRUE(engine_->GetNotSyncDirCount(&count));
    EXPECT_EQ(count, 1);
    engine_->PostUserRequest(kRequestStart);
    ASSERT_TRUE(WaitUntil([&] {
        return GetLocalStoreMgr().State() == kStateOk && LocalHas("in/a.txt", "wanted");
    })) << EngineScratch::EngineLogText();
    EXPECT_FALSE(LocalExists("跳过/b.txt"));
    EXPECT_EQ(ReadAll(AccountDir() + "/notsyncdir.dat"), Utf16LeLines(u"\\跳过\r\n"));

    // A later cloud change in the left-out folder stays in the cloud; one beside it comes down.
    Tool("put --eid acme --path /跳过/c.txt --text \"unwanted too\"");
    Tool("put --eid acme --path /in/d.txt --text \"wanted too\"");
    ASSERT_TRUE(WaitUntil([&] {
        return GetLocalStoreMgr().State() == kStateOk && LocalHas("in/d.txt", "wanted too");
    })) << EngineScratch::EngineLogText();
    EXPECT_FALSE(LocalExists("跳过/c.txt"));
    EXPECT_FALSE(LocalExists("跳过/b.txt"));
    // Leaving the folder out deleted nothing in the cloud.
    EXPECT_TRUE(CloudHas("/跳过/b.txt", "unwanted"));

    // The folder chooser's listing shows each item's state, and a not-synced folder that
    // exists only on disk as not synced; one below it is not a child and stays out.
    const SelectiveSyncItem local[] = {{u"\\in\\旧", 0, 0}, {u"\\in\\sub\\deep", 0, 0}};
    ASSERT_TRUE(engine_->SetSelectiveSync(local, 2, 0));
    ASSERT_TRUE(WaitState(kStateOk)) << EngineScratch::EngineLogText();
    std::filesystem::create_directories(sync_ + "/in/旧");
    std::filesystem::create_directories(sync_ + "/in/sub/deep");
    ASSERT_TRUE(engine_->RequestDirList(u"/in", false));
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& line : DirLists())
            if (line.rfind("\\in\\:", 0) == 0) shown = line;
        return !shown.empty();
    })) << ::testing::PrintToString(DirLists())
        << EngineScratch::EngineLogText();
    EXPECT_EQ(shown, "\\in\\: \\in\\a.txt=1/0 \\in\\d.txt=1/0 \\in\\sub=2/1 \\in\\旧=0/1");

    // The node exclusion switch marks the tree's node and leaves the folder out; its
    // opposite clears the mark. Leaving the folder out restarts the sync, which loads the
    // saved tree again, so the mark on the live node lasts only until then: the folder being
    // left out is what stays to be seen.
    ASSERT_EQ(GetLocalStoreMgr().NodeShareWord(u"\\in\\sub"), 0);
    ASSERT_TRUE(PostToEngine(kMsgNodeExclusion, MakePathCopy(u"\\in\\sub"), true, 1));
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = EngineScratch::EngineLogText();
        const std::string line = "[SelectSync][0] NO \\in\\sub";
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            if (at + line.size() == log.size() || log[at + line.size()] == '\r' ||
                log[at + line.size()] == '\n')
                return true;
        return false;
    })) << EngineScratch::EngineLogText();
    const std::string listed = Utf16LeLines(u"\\跳过\r\n\\in\\旧\r\n\\in\\sub\r\n");
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(AccountDir() + "/notsyncdir.dat") == listed; }))
        << EngineScratch::EngineLogText();
    ASSERT_TRUE(WaitState(kStateOk)) << EngineScratch::EngineLogText();
    ASSERT_TRUE(PostToEngine(kMsgNodeExclusion, MakePathCopy(u"\\IN\\Sub"), true, 2));
    ASSERT_TRUE(WaitUntil([&] { return GetLocalStoreMgr().NodeShareWord(u"\\in\\sub") == 0; }))
        << EngineScratch::EngineLogText();
}

// A listing that fails deletes nothing, locally or in the cloud: the full listing of a
// start without a saved cloud tree (an error reply, a reply cut short), and the incremental
// listing after a pushed change. A start of sync once the service answers again syncs.
TEST_F(EngineScenarioTest, FailingListingDeletesNothing) {
    Tool("put --eid acme --path /x.txt --text ex");
    Tool("put --eid acme --path /sub/y.txt --text why");
    SignInAndSync();
    ASSERT_TRUE(LocalHas("sub/y.txt", "why"));

    struct Case {
        const char* target;
        const char* action;
        bool fullListing;  // engine restarted without its saved cloud tree
    };
    const Case cases[] = {
        {"Incr.getGlobalNodes", "errno --value 1004", true},
        {"Incr.getGlobalNodes", "drop", true},
        {"Incr.getIncrGlobal", "errno --value 1004", false},
        {"Incr.getIncrGlobal", "status --value 500", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.action);
        const std::string name = "/later-" + std::to_string(round++) + ".txt";
        const std::string logged =
            std::string("[req] ") + (c.fullListing ? "GetGlobalNodes" : "GetIncrGlobal");
        const size_t before = LogCount(logged);
        ASSERT_FALSE(Value(Tool(std::string("fault add --target ") + c.target + " --action " + c.action +
                                " --count -1"),
                           "id")
                         .empty());
        // A running engine hears of the new file by a push notice and lists the change
        // incrementally, so for the full listing the engine goes before the file is put.
        if (!c.fullListing) Tool("put --eid acme --path " + name + " --text later");
        if (c.fullListing) {
            DestroySyncEngine(engine_);
            engine_ = nullptr;
            for (const auto& entry : std::filesystem::directory_iterator(AccountDir()))
                if (entry.path().filename().string().rfind("nodes_page.dat", 0) == 0)
                    std::filesystem::remove(entry.path());
            Tool("put --eid acme --path " + name + " --text later");
            StartEngine();
            ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
            engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
            engine_->PostUserRequest(kRequestStart);
        }
        // The listing is asked for and fails; the engine has time to act on the failure.
        ASSERT_TRUE(WaitUntil([&] { return LogCount(logged) > before; }, std::chrono::seconds(20)))
            << EngineScratch::EngineLogText();
        // The kind the failure is shown with; the engine retries later by itself, which may
        // clear it again on a slow machine before the checks below.
        int kind = 0;
        ASSERT_TRUE(WaitUntil([&] { return (kind = Status().errorKind) != 0; }, std::chrono::seconds(10)))
            << EngineScratch::EngineLogText();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(kind, 14);
        EXPECT_TRUE(LocalHas("x.txt", "ex"));
        EXPECT_TRUE(LocalHas("sub/y.txt", "why"));
        EXPECT_FALSE(LocalExists(name.substr(1)));
        EXPECT_TRUE(CloudHas("/x.txt", "ex")) << CloudTree();
        EXPECT_TRUE(CloudHas("/sub/y.txt", "why")) << CloudTree();

        // With the service answering again a start of sync brings the change down.
        Tool("fault clear");
        StopSync();
        engine_->PostUserRequest(kRequestStart);
        ASSERT_TRUE(WaitUntil(
            [&] { return GetLocalStoreMgr().State() == kStateOk && LocalHas(name.substr(1), "later"); },
            std::chrono::seconds(40)))
            << "state " << GetLocalStoreMgr().State() << "\n"
            << EngineScratch::EngineLogText();
        EXPECT_EQ(Status().errorKind, 0);
        EXPECT_TRUE(LocalHas("x.txt", "ex"));
        EXPECT_TRUE(LocalHas("sub/y.txt", "why"));
    }
}

// A file its writer holds open without sharing write access is not uploaded until the
// writer closes it; then it is.
TEST_F(EngineScenarioTest, FileHeldOpenWithoutSharingIsUploadedAfterClose) {
    SignInAndSync();
    const std::string path = sync_ + "/held.bin";
    const std::string bytes = Pattern(200000, 5);
    HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    // A second local file, free to read, goes up meanwhile.
    WriteLocal("free.txt", "free");
    ASSERT_TRUE(WaitUntil([&] { return CloudHas("/free.txt", "free"); }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    ASSERT_TRUE(
        WaitUntil([] { return LogCount("upload, create file failed") >= 1; }, std::chrono::seconds(20)))
        << EngineScratch::EngineLogText();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(CloudHasPath("/held.bin")) << CloudTree();
    CloseHandle(h);
    ASSERT_TRUE(WaitUntil([&] { return CloudHas("/held.bin", bytes); }, std::chrono::seconds(40)))
        << CloudTree() << EngineScratch::EngineLogText();
}

// "<base>(冲突时的文件备份YYYY-MM-DD HH-MM-SS)<ext>"
bool IsConflictName(const std::string& name, const std::string& base, const std::string& ext) {
    const std::string marker = "(冲突时的文件备份";
    const std::string head = base + marker;
    if (name.size() != head.size() + 19 + 1 + ext.size() || name.rfind(head, 0) != 0) return false;
    if (name.substr(name.size() - ext.size() - 1) != ")" + ext) return false;
    const std::string stamp = name.substr(head.size(), 19);
    const std::string shape = "dddd-dd-dd dd-dd-dd";
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i])
            return false;
    return true;
}

// A file changed locally and in the cloud while syncing was stopped: the local version is
// kept aside under the dated conflict name, the file takes the cloud's version.
TEST_F(EngineScenarioTest, ChangeOnBothSidesKeepsTheLocalVersionAside) {
    Tool("put --eid acme --path /docs/report.txt --text base");
    SignInAndSync();
    ASSERT_TRUE(LocalHas("docs/report.txt", "base"));
    StopSync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later modification time
    WriteLocal("docs/report.txt", "local edit");
    Tool("put --eid acme --path /docs/report.txt --text \"cloud edit, longer\"");

    std::string copy;
    const auto findCopy = [&] {
        copy.clear();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(sync_ + "/docs", ec)) {
            const std::string name = entry.path().filename().string();
            if (name != "report.txt" && name.rfind("report", 0) == 0) copy = name;
        }
        return !copy.empty();
    };
    StartSyncUntil([&] { return LocalHas("docs/report.txt", "cloud edit, longer") && findCopy(); });
    EXPECT_TRUE(IsConflictName(copy, "report", ".txt")) << copy;
    EXPECT_EQ(ReadAll(sync_ + "/docs/" + copy), "local edit");
    // The cloud keeps its version; the conflict copy goes up as a file of its own.
    EXPECT_TRUE(CloudHas("/docs/report.txt", "cloud edit, longer")) << CloudTree();
    EXPECT_TRUE(WaitUntil([&] { return CloudHas("/docs/" + copy, "local edit"); }, std::chrono::seconds(30)))
        << CloudTree();
}

// A cloud file whose content is already in the sync folder is copied locally: no block is
// downloaded for it.
TEST_F(EngineScenarioTest, SameContentIsCopiedNotDownloaded) {
    const std::string bytes = Pattern(900000, 11);
    const std::string source = scratch_.Native("same.bin");
    std::ofstream(source, std::ios::binary) << bytes;
    Tool("put --eid acme --path /first/a.bin --file " + source);
    SignInAndSync();
    ASSERT_TRUE(LocalHas("first/a.bin", bytes));

    const std::string counter = AddCounter("Download.downloadBlock");
    ASSERT_FALSE(counter.empty());
    Tool("put --eid acme --path /second/b.bin --file " + source);
    ASSERT_TRUE(
        WaitUntil([&] { return GetLocalStoreMgr().State() == kStateOk && LocalHas("second/b.bin", bytes); },
                  std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    EXPECT_EQ(Counted(counter), 0);
    EXPECT_GE(LogCount("same hash exist. copy"), 1u);
    // A file with other content is downloaded block by block (the counter counts).
    const std::string other = Pattern(600000, 12);
    std::ofstream(source, std::ios::binary | std::ios::trunc) << other;
    Tool("put --eid acme --path /second/c.bin --file " + source);
    ASSERT_TRUE(WaitUntil([&] { return LocalHas("second/c.bin", other); }, std::chrono::seconds(30)))
        << EngineScratch::EngineLogText();
    EXPECT_GE(Counted(counter), 1);
    EXPECT_TRUE(LocalHas("first/a.bin", bytes));
}

// A kill between a download's move into place and its row: the next start takes the file
// as synced when it holds exactly what was downloaded, so what the service did meanwhile
// applies (a rename comes down as a rename, a new version replaces the old one without a
// conflict copy) and nothing comes back; a download that never reached its place is simply
// fetched again.
TEST_F(EngineScenarioTest, KillBeforeTheRowOfAPlacedDownloadLosesNothing) {
    Tool("put --eid acme --path /a.txt --text placed");
    Tool("put --eid acme --path /c.txt --text first");
    Tool("put --eid acme --path /d.txt --text never-placed");
    SignInAndSync();
    ASSERT_TRUE(LocalHas("a.txt", "placed") && LocalHas("c.txt", "first") &&
                LocalHas("d.txt", "never-placed"));
    DestroySyncEngine(engine_);
    engine_ = nullptr;

    // What a kill at that moment leaves: the record of the placement, no row; d.txt was not
    // moved into place yet.
    {
        CppSQLite3DB db;
        db.OpenFile((AccountDir() + "/filecache.db").c_str());
        const char* columns =
            "path_hash, server_path, name, local_ver, local_fj_hash, local_size, local_mtime, "
            "local_ctime, local_attrs, local_dir";
        for (const char* path : {"\\a.txt", "\\c.txt", "\\d.txt"}) {
            const std::string where = std::string(" from file_journal where server_path = '") + path + "';";
            db.RunStatement(
                ("insert into file_placing (" + std::string(columns) + ") select " + columns + where)
                    .c_str());
            db.RunStatement(("delete" + where).c_str());
        }
    }
    std::filesystem::remove(sync_ + "/d.txt");
    Tool("rename --eid acme --path /a.txt --new-name a-renamed.txt");
    Tool("put --eid acme --path /c.txt --text second");

    SignInAndSync();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return GetLocalStoreMgr().State() == kStateOk && LocalHas("a-renamed.txt", "placed") &&
                   !LocalExists("a.txt") && LocalHas("c.txt", "second") && LocalHas("d.txt", "never-placed");
        },
        std::chrono::seconds(60)))
        << CloudTree() << EngineScratch::EngineLogText();
    EXPECT_FALSE(CloudHasPath("/a.txt")) << CloudTree();
    EXPECT_TRUE(CloudHas("/c.txt", "second"));
    EXPECT_TRUE(CloudHas("/d.txt", "never-placed"));
    EXPECT_EQ(CloudTree().find("冲突"), std::string::npos) << CloudTree();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sync_))
        EXPECT_EQ(entry.path().string().find("冲突"), std::string::npos) << entry.path();
    EXPECT_EQ(LogCount("download placed before the stop, row written"), 2u) << EngineScratch::EngineLogText();
}

// Cloud items whose names this computer cannot use stay in the cloud, and the user is told
// which (once, not at every pass): the notice names them, the ordinary file comes down.
TEST_F(EngineScenarioTest, CloudNamesLeftOutAreToldOnce) {
    for (const char* path : {"/sub/a<b>.txt", "/q?.txt", "/desktop.ini", "/ok.txt"})
        Tool(std::string("put --eid acme --path \"") + path + "\" --text x");
    const size_t before = NoticeTexts().size();
    SignInAndSync();
    ASSERT_TRUE(LocalHas("ok.txt", "x"));
    std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), before + 1) << EngineScratch::EngineLogText();
    for (const char* name : {"\\sub\\a<b>.txt", "\\q?.txt", "\\desktop.ini"})
        EXPECT_NE(texts.back().find(name), std::string::npos) << name << " not in: " << texts.back();
    EXPECT_FALSE(LocalExists("sub/a<b>.txt"));
    EXPECT_FALSE(LocalExists("q?.txt"));

    Tool("put --eid acme --path /later.txt --text y");
    ASSERT_TRUE(
        WaitUntil([&] { return GetLocalStoreMgr().State() == kStateOk && LocalHas("later.txt", "y"); },
                  std::chrono::seconds(60)))
        << EngineScratch::EngineLogText();
    StopSync();
    StartSyncUntil([] { return true; });
    EXPECT_EQ(NoticeTexts().size(), before + 1) << NoticeTexts().back();
}

}  // namespace
}  // namespace engine_service
