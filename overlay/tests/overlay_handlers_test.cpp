// The overlay handlers in this process against the client's real pipe server: which handler
// claims which state, the class objects and the unload rule, the overlay information, the
// loaded mutex inside and outside the system's file manager, the version block, and the
// answer limit and back-off of a stalled server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "overlay/overlay_module.h"
#include "overlay/overlay_table.h"
#include "overlay/shell_ext.h"
#include "overlay/tests/overlay_test_support.h"
#include "platform/com/host.h"
#include "platform/session/session_client.h"
#include "platform/threads/sync.h"
#include "tests/support/scratch.h"

namespace {

using namespace overlay_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The fixture fetches a class object and creates a handler for each row of the overlay table by
// direct calls in this process. It keeps the handlers in table order, so index i stands for state
// i + 1. Tests put path states into source_, start the real pipe server on it and ask the
// handlers, which reach that server through the pipe. The back-off is shared by the whole process
// and would leak from one test into the next, so it is cleared before each one.
class OverlayHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string run = scratch.Native("run");
        std::filesystem::create_directories(run);
        // create_directories leaves the mode to the umask, so the owner-only mode that a runtime
        // folder needs is set explicitly.
        chmod(run.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        StatusPipeClient::ResetBackoffForTesting();
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        modulePath_ = Utf8ToWide(std::string(bin) + "/Veskoverlay64.dll");
        TheOverlayModule().Init(&kOverlayTypeLib, modulePath_, 64);
        // Each factory is released at the end of its turn, so after SetUp only the handlers keep
        // the module from unloading.
        for (const OverlayRow& row : kOverlayTable) {
            ComPtr<IClassFactory> factory;
            ASSERT_EQ(OverlayGetClassObject(*row.clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
            ComPtr<IShellIconOverlayIdentifier> handler;
            ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, handler.PutVoid()),
                      S_OK);
            handlers_.push_back(handler);
        }
    }
    void TearDown() override {
        handlers_.clear();
        StopServer();
        // Undoes the image path that the mutex test sets, which would otherwise outlive that test.
        SetHostImagePath(u"");
        unsetenv("XDG_RUNTIME_DIR");
    }
    void StartServer() {
        server_ = std::make_unique<sync_stat_objects_manager>();
        server_->SetStatusSource(&source_);
        server_->Start();
    }
    void StopServer() {
        if (server_) server_->StopAll();
        server_.reset();
    }
    // The state (1-4) of the first handler that claims the path, 0 for none.
    int Winner(const WString& path) {
        // Asks in table order and stops at the first claim, so one call puts one to four
        // questions. A failed question counts as no claim, so 0 can also mean that the pipe did
        // not answer.
        for (size_t i = 0; i < handlers_.size(); ++i)
            if (handlers_[i]->IsMemberOf(path.c_str(), 0) == S_OK) return static_cast<int>(i) + 1;
        return 0;
    }
    // The winner once the pipe answers: on a loaded machine a connection can fail, and the
    // process-wide back-off then answers "no overlay" for a while; later questions get through.
    int AnsweredWinner(const WString& path) {
        int w = Winner(path);
        // The pause must stay above kBackoffMs (100), because a refused question restarts the
        // back-off window: retries every 50 ms would keep it open for good. Twenty pauses of 150
        // ms add 3 seconds at most, besides the time of the questions.
        for (int i = 0; w == 0 && i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            w = Winner(path);
        }
        return w;
    }

    ScratchFolder scratch;
    WString modulePath_;
    // Declared before server_, which is given a pointer to it: members are destroyed in reverse
    // order, so the source outlives the server.
    MapSource source_;
    std::unique_ptr<sync_stat_objects_manager> server_;
    std::vector<ComPtr<IShellIconOverlayIdentifier>> handlers_;
};

TEST_F(OverlayHandlers, EachHandlerClaimsOnlyItsOwnState) {
    StartServer();
    const WString longPath = u"/sync/" + WString(1017, u'x');  // 1023 characters
    {
        // The server is already running and may read the map from its own threads, so it is filled
        // under the lock.
        std::lock_guard<std::mutex> g(source_.m);
        source_.states = {
            {u"/sync/ignored.tmp", 1}, {u"/sync/synced.txt", 2}, {u"/sync/up.txt", 3}, {u"/sync/down.txt", 5},
            {u"/sync/failed.txt", 4},  {u"/sync/paused.txt", 6}, {longPath, 2},        {u"/ab", 2},
            {longPath + u"y", 2}};
    }
    struct Case {
        WString path;
        int winner;
    } cases[] = {
        {u"/sync/ignored.tmp", 1}, {u"/sync/synced.txt", 2},
        {u"/sync/up.txt", 3},      {u"/sync/down.txt", 3},  // a download shows as syncing
        {u"/sync/failed.txt", 4},  {u"/sync/paused.txt", 0},
        {u"/sync/unknown.txt", 0}, {longPath, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path.substr(0, 40)));
        // Cases that expect 0 are asked once, since AnsweredWinner takes 0 for a failed pipe and
        // would go through all its pauses.
        EXPECT_EQ(c.winner != 0 ? AnsweredWinner(c.path) : Winner(c.path), c.winner);
    }
    // Too short, or too long to be sent whole: no overlay, and nobody is asked.
    const int asked = source_.questions.load();
    EXPECT_EQ(Winner(u"/ab"), 0);
    EXPECT_EQ(Winner(longPath + u"y"), 0);
    EXPECT_EQ(handlers_[0]->IsMemberOf(nullptr, 0), S_FALSE);
    EXPECT_EQ(source_.questions.load(), asked);
}

TEST_F(OverlayHandlers, ClassObjectsAndTheUnloadRule) {
    EXPECT_EQ(OverlayCanUnloadNow(), S_FALSE) << "the handlers of the fixture are alive";
    handlers_.clear();
    EXPECT_EQ(OverlayCanUnloadNow(), S_OK);

    EXPECT_EQ(OverlayGetClassObject(CLSID_OverlaySynced, IID_IClassFactory, nullptr), E_POINTER);
    // Starts as a non-null value, so that the null check below proves the refused call cleared it.
    void* raw = reinterpret_cast<void*>(1);
    const CLSID other = {0x39BCBD45, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}};
    EXPECT_EQ(OverlayGetClassObject(other, IID_IClassFactory, &raw), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(OverlayGetClassObject(CLSID_OverlaySynced, IID_IShellIconOverlayIdentifier, &raw),
              E_NOINTERFACE);
    EXPECT_EQ(OverlayCanUnloadNow(), S_OK) << "a refused request leaves nothing alive";

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(OverlayGetClassObject(CLSID_OverlayError, IID_IUnknown, factory.PutVoid()), S_OK);
    EXPECT_EQ(OverlayCanUnloadNow(), S_FALSE) << "a factory holds the module";
    EXPECT_EQ(factory->LockServer(TRUE), E_NOTIMPL);
    ComPtr<IShellIconOverlayIdentifier> handler;
    // Any non-null outer object asks for aggregation; the factory itself merely serves as one.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.Get()),
                                      IID_IShellIconOverlayIdentifier, handler.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, handler.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, nullptr), E_POINTER);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, handler.PutVoid()), S_OK);
    factory.Reset();
    EXPECT_EQ(OverlayCanUnloadNow(), S_FALSE) << "a handler holds the module";
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(QueryInterfaceAs(handler.Get(), IID_IUnknown, &unknown), S_OK);
    // The object now lives on through unknown alone: the unload rule counts live objects,
    // whichever interface holds them. The S_OK at the end also shows that the refused
    // CreateInstance calls left no handler behind.
    handler.Reset();
    EXPECT_EQ(OverlayCanUnloadNow(), S_FALSE);
    unknown.Reset();
    EXPECT_EQ(OverlayCanUnloadNow(), S_OK);
}

TEST_F(OverlayHandlers, OverlayInformationNamesTheIconBesideTheModule) {
    const WString folder = modulePath_.substr(0, modulePath_.rfind(u'/'));
    for (size_t i = 0; i < handlers_.size(); ++i) {
        // Both start at -1, so the expected zeros must have been written by the calls.
        WCHAR icon[260] = {};
        int index = -1, priority = -1;
        DWORD flags = 0;
        ASSERT_EQ(handlers_[i]->GetOverlayInfo(icon, 260, &index, &flags), S_OK);
        EXPECT_EQ(WString(icon), folder + u"/icons/" + kOverlayTable[i].iconFile);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(flags, ISIOI_ICONFILE | ISIOI_ICONINDEX);
        ASSERT_EQ(handlers_[i]->GetPriority(&priority), S_OK);
        EXPECT_EQ(priority, 0);
    }
    // Eight characters hold seven of the folder path and the terminator. The null index and flags
    // must be accepted too.
    WCHAR small[8];
    ASSERT_EQ(handlers_[1]->GetOverlayInfo(small, 8, nullptr, nullptr), S_OK);
    EXPECT_EQ(WString(small), folder.substr(0, 7)) << "cut to the buffer with its terminator";
}

TEST_F(OverlayHandlers, LoadedMutexOnlyInsideTheSystemFileManager) {
    const CLSID& synced = CLSID_OverlaySynced;
    auto mutexExists = [] {
        // Opens and never creates, so that the probe cannot bring about the mutex it looks for.
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kOverlayLoadedMutexName);
        if (h) CloseHandle(h);
        return h != nullptr;
    };
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(OverlayGetClassObject(synced, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_FALSE(mutexExists()) << "this test program is no file manager";
    // Another program's path that only ends like the file manager's is not it.
    SetHostImagePath(u"/home/user/explorer.exe");
    // The host's image is judged when a class object is requested, so each change of path is
    // followed by a new request.
    ASSERT_EQ(OverlayGetClassObject(synced, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_FALSE(mutexExists());
    WString upper;
    for (char16_t c : SystemFileManagerPath()) upper.push_back(c >= u'a' && c <= u'z' ? c - 32 : c);
    SetHostImagePath(upper);
    ASSERT_EQ(OverlayGetClassObject(synced, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_TRUE(mutexExists()) << "the file manager's path, compared without case";
    // Releasing everything does not take the mutex away.
    factory.Reset();
    handlers_.clear();
    EXPECT_TRUE(mutexExists());
}

TEST_F(OverlayHandlers, VersionBlockHoldsTheModuleVersion) {
    ASSERT_TRUE(PublishVersionBlock());
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kOverlayVersionBlockName);
    ASSERT_NE(mapping, nullptr);
    auto* bytes = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    const WString version = u"1, 0, 0, 1";
    // The text is stored as UTF-16, low byte first: its 10 characters fill bytes 0 to 19, and the
    // rest of the block must be zero.
    for (size_t i = 0; i < version.size(); ++i) {
        EXPECT_EQ(bytes[2 * i], version[i]);
        EXPECT_EQ(bytes[2 * i + 1], 0);
    }
    for (size_t i = version.size() * 2; i < kOverlayVersionBlockSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
    UnmapViewOfFile(bytes);
    CloseHandle(mapping);
    OverlayProcessDetach();
}

TEST_F(OverlayHandlers, StalledServerGivesNoOverlayWithinItsLimitThenTheBackoffHolds) {
    {
        // The inner scope ends this server before the real one starts on the same pipe.
        ScriptedServer stalled({}, false);
        const auto started = Clock::now();
        EXPECT_EQ(handlers_[1]->IsMemberOf(u"/sync/synced.txt", 0), S_FALSE);
        const auto took = Clock::now() - started;
        // The answer limit is 1000 ms; the lower bound leaves some slack for timing, the upper one
        // much more for a loaded machine.
        EXPECT_GE(took, 900ms) << "it gave up before its answer limit";
        EXPECT_LT(took, 10s);
    }
    // A server that answers is there now, but questions right after the failure are refused
    // without reaching it, in every handler of the process.
    {
        std::lock_guard<std::mutex> g(source_.m);
        source_.states[u"/sync/synced.txt"] = 2;
    }
    StartServer();
    EXPECT_EQ(handlers_[1]->IsMemberOf(u"/sync/synced.txt", 0), S_FALSE);
    // The refusal just before restarted the window, and this other handler, with its own pipe
    // client, meets the same back-off.
    EXPECT_EQ(handlers_[2]->IsMemberOf(u"/sync/synced.txt", 0), S_FALSE);
    EXPECT_EQ(source_.questions.load(), 0);
    // After a quiet moment longer than the back-off the question goes through.
    std::this_thread::sleep_for(250ms);
    // 250 ms without a question exceeds the 100 ms window, so this one connects, and its success
    // ends the back-off.
    EXPECT_EQ(handlers_[1]->IsMemberOf(u"/sync/synced.txt", 0), S_OK);
    EXPECT_EQ(source_.questions.load(), 1);
}

}  // namespace
