// The status pipe server, driven by a client that speaks the pipe's bytes: states and
// their overlay mapping, the sync root, malformed requests, many clients at once, and
// stopping with or without clients.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "client/explorer/status_pipe.h"
#include "client/explorer/tests/status_pipe_test_client.h"
#include "foundation/log/log_file.h"
#include "platform/ipc/pipe.h"
#include "platform/text/text.h"
#include "tests/support/scratch.h"

namespace {

using namespace status_pipe_test;

// Stands in for the file status cache: fixed states by path, a root, and a count of the
// questions asked.
class FakeStatusSource : public IStatusSource {
public:
    int32_t GetFileStatus(const WString& path) override {
        std::lock_guard<std::mutex> g(m_);
        ++questions_;
        asked_.push_back(path);
        auto it = states_.find(path);
        return it == states_.end() ? FILE_SYNC_STATUS_UNKNOW : it->second;
    }
    WString GetStatusCacheRoot() override {
        std::lock_guard<std::mutex> g(m_);
        return root_;
    }
    void Set(const WString& path, int32_t state) {
        std::lock_guard<std::mutex> g(m_);
        states_[path] = state;
    }
    void SetRoot(const WString& root) {
        std::lock_guard<std::mutex> g(m_);
        root_ = root;
    }
    int Questions() {
        std::lock_guard<std::mutex> g(m_);
        return questions_;
    }
    WString LastAsked() {
        std::lock_guard<std::mutex> g(m_);
        return asked_.empty() ? WString() : asked_.back();
    }

private:
    std::mutex m_;
    std::map<WString, int32_t> states_;
    WString root_;
    int questions_ = 0;
    std::vector<WString> asked_;
};

// Threads of this process that carry the server threads' name.
int ServerThreadCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("filestat_Pipe_S", 0) == 0) ++count;
    }
    closedir(dir);
    return count;
}

// Waits (polling) until pred holds or waitMs passed; pred's last value.
template <class Pred>
bool WaitFor(Pred pred, int waitMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs fn and fails the test (and ends the program, since a hung thread cannot be
// recovered) when it has not returned within the limit.
template <class Fn>
void MustReturn(Fn fn, const char* what, int limitSeconds = 30) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(m);
        if (!cv.wait_for(g, std::chrono::seconds(limitSeconds), [&] { return done; })) {
            fprintf(stderr, "%s did not return within %d s\n", what, limitSeconds);
            std::abort();
        }
    });
    fn();
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
}

class StatusPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A runtime folder of our own, so that no other program's pipe of the same name
        // is met and the folder's mode can be changed.
        runDir_ = scratch_.Native("run");
        std::filesystem::create_directories(runDir_ + "/vesk");
        chmod(runDir_.c_str(), 0700);
        chmod((runDir_ + "/vesk").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runDir_.c_str(), 1);

        logPath_ = scratch_.Wide("sync.log");
        LogFileOptions options;
        options.path = logPath_.c_str();
        options.append = false;
        ASSERT_TRUE(log_.Open(options));
        log_.SetEnabledCategories({LOG_SHELL});

        server_.SetStatusSource(&source_);
        server_.SetLog(&log_);
    }
    void TearDown() override {
        MustReturn([&] { server_.StopAll(); }, "StopAll");
        unsetenv("XDG_RUNTIME_DIR");
    }

    // The log's text as UTF-8.
    std::string LogText() {
        const std::string bytes = scratch_.ReadFile("sync.log");
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                 (static_cast<uint8_t>(bytes[i + 1]) << 8)));
        return WideToUtf8(wide);
    }
    int LogCount(const std::string& piece) {
        const std::string text = LogText();
        int n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    }

    ScratchFolder scratch_;
    std::string runDir_;
    WString logPath_;
    CLogFile log_;
    FakeStatusSource source_;
    sync_stat_objects_manager server_;
};

TEST_F(StatusPipeTest, StatesForOverlaysAndRawStates) {
    const WString root = u"/home/ming/Vesk云盘";
    source_.SetRoot(root);
    struct Case {
        const char16_t* path;
        int32_t stored;
        int32_t overlay;  // command 0
        int32_t raw;      // command 3
    };
    const Case cases[] = {
        {u"/home/ming/Vesk云盘/报告.docx", FILE_SYNC_STATUS_SYNCED, 2, 2},
        {u"/home/ming/Vesk云盘/up.bin", FILE_SYNC_STATUS_UP, 3, 3},
        {u"/home/ming/Vesk云盘/down.bin", FILE_SYNC_STATUS_DOWN, 3, 5},
        {u"/home/ming/Vesk云盘/bad.bin", FILE_SYNC_STATUS_ERR, 4, 4},
        {u"/home/ming/Vesk云盘/~tmp.swp", FILE_SYNC_STATUS_IGNORE, 1, 1},
        {u"/home/ming/Vesk云盘/held 😀", FILE_SYNC_STATUS_PAUSE, 6, 6},
        {u"/home/ming/outside.txt", -1, 0, 0},  // not stored: the cache knows nothing of it
    };
    for (const Case& c : cases)
        if (c.stored >= 0) source_.Set(c.path, c.stored);
    server_.Start();

    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        Bytes reply;
        ASSERT_TRUE(Exchange(Request(FSCOMMOND_GET_FILE, c.path), reply));
        EXPECT_EQ(reply.size(), 5u);
        EXPECT_EQ(StateOf(reply, FSCOMMOND_GET_FILE), c.overlay);
        EXPECT_EQ(source_.LastAsked(), c.path);  // the path arrives unit for unit
        ASSERT_TRUE(Exchange(Request(FSCOMMOND_GET_FILE_EX, c.path), reply));
        EXPECT_EQ(StateOf(reply, FSCOMMOND_GET_FILE_EX), c.raw);
    }
    // Each answer is logged with the name of the state sent and the path.
    EXPECT_EQ(LogCount("] [up] /home/ming/Vesk云盘/down.bin"), 1);
    EXPECT_EQ(LogCount("] [down] /home/ming/Vesk云盘/down.bin"), 1);
    EXPECT_EQ(LogCount("] [unknow] /home/ming/outside.txt"), 2);
    EXPECT_EQ(LogCount("[Shellext]: rsp ["), 14);
}

TEST_F(StatusPipeTest, PathIsCutAtNulAndOddByteIsDropped) {
    server_.Start();
    // A NUL unit ends the path even though the length covers more.
    Bytes withNul = Request(FSCOMMOND_GET_FILE_EX, std::u16string(u"/a/b\0/junk", 10));
    Bytes reply;
    ASSERT_TRUE(Exchange(withNul, reply));
    EXPECT_EQ(StateOf(reply, FSCOMMOND_GET_FILE_EX), 0);
    EXPECT_EQ(source_.LastAsked(), u"/a/b");

    // An odd length drops its last byte.
    Bytes odd = Request(FSCOMMOND_GET_FILE, u"/a/cd");
    odd[5 + 10] = 'x';
    PutInt32(odd, 1, 11);
    ASSERT_TRUE(Exchange(odd, reply));
    EXPECT_EQ(StateOf(reply, FSCOMMOND_GET_FILE), 0);
    EXPECT_EQ(source_.LastAsked(), u"/a/cd");

    // The longest path a request can hold is taken whole.
    const std::u16string longest(2045, u'p');
    Bytes full = Request(FSCOMMOND_GET_FILE, longest);
    PutInt32(full, 1, 4091);
    ASSERT_TRUE(Exchange(full, reply));
    EXPECT_EQ(StateOf(reply, FSCOMMOND_GET_FILE), 0);
    EXPECT_EQ(source_.LastAsked(), longest);
}

TEST_F(StatusPipeTest, MalformedRequestsGetTheErrorByte) {
    source_.Set(u"/r/f", FILE_SYNC_STATUS_SYNCED);
    auto withLength = [](uint8_t command, int32_t n) {
        Bytes b = Request(command, u"/r/f");
        PutInt32(b, 1, n);
        return b;
    };
    struct Case {
        const char* what;
        Bytes message;
        const char* logLine;
    };
    Bytes fiveBytesClaimingTen = {FSCOMMOND_GET_FILE, 10, 0, 0, 0};
    Bytes tooLong = Request(FSCOMMOND_GET_FILE, u"/r/f");
    tooLong.push_back(0);
    const Case cases[] = {
        {"length 0", withLength(FSCOMMOND_GET_FILE, 0), "FSCOMMOND_GET_FILE path is empty"},
        {"negative length", withLength(FSCOMMOND_GET_FILE, -8), "FSCOMMOND_GET_FILE path is empty"},
        {"length 4096", withLength(FSCOMMOND_GET_FILE_EX, 4096), "FSCOMMOND_GET_FILE_EX path is empty"},
        {"length past the message end", withLength(FSCOMMOND_GET_FILE_EX, 4092),
         "FSCOMMOND_GET_FILE_EX path is empty"},
        {"huge length", withLength(FSCOMMOND_GET_FILE, 0x7FFFFFFF), "FSCOMMOND_GET_FILE path is empty"},
        {"5-byte message claiming 10 bytes", fiveBytesClaimingTen, "FSCOMMOND_GET_FILE path is empty"},
        {"3-byte message", Bytes{FSCOMMOND_GET_FILE, 8, 0}, "FSCOMMOND_GET_FILE path is empty"},
        {"command byte only", Bytes{FSCOMMOND_GET_FILE_EX}, "FSCOMMOND_GET_FILE_EX path is empty"},
        {"command 7", Request(7, u"/r/f"), "unknown command: 7"},
        {"reply-only command 2", Request(FSCOMMOND_ERROR, u"/r/f"), "unknown command: 2"},
        {"command 255", Request(255, u"/r/f"), "unknown command: 255"},
        {"4097-byte message", tooLong, "ReadFile failed, last_error: 234"},
    };
    server_.Start();
    // A good request first, so that its bytes are what a short request could pick up.
    ASSERT_EQ(AskState(FSCOMMOND_GET_FILE, u"/r/f"), 2);
    const int asked = source_.Questions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int lines = LogCount(c.logLine);
        const int fakes = LogCount("[ShellExt] construct a fake command: 2");
        Bytes reply;
        ASSERT_TRUE(Exchange(c.message, reply));
        EXPECT_EQ(reply, Bytes{FSCOMMOND_ERROR});
        EXPECT_EQ(LogCount(c.logLine), lines + 1);
        EXPECT_EQ(LogCount("[ShellExt] construct a fake command: 2"), fakes + 1);
    }
    EXPECT_EQ(source_.Questions(), asked);                // no malformed request reached the cache
    EXPECT_EQ(AskState(FSCOMMOND_GET_FILE, u"/r/f"), 2);  // and the server still answers
}

TEST_F(StatusPipeTest, ClientThatHangsUpIsLoggedAndServingGoesOn) {
    server_.Start();
    for (int i = 0; i < 3; ++i) {
        HANDLE h = Connect();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    EXPECT_TRUE(WaitFor([&] { return LogCount("client disconnected, last_error: 109") == 3; }));
    source_.Set(u"/r/x", FILE_SYNC_STATUS_UP);
    EXPECT_EQ(AskState(FSCOMMOND_GET_FILE_EX, u"/r/x"), 3);
}

TEST_F(StatusPipeTest, SyncRootReply) {
    server_.Start();
    Bytes reply;

    // No root: the 5-byte reply with length 0.
    ASSERT_TRUE(Exchange(Request(FSCOMMOND_GET_SYNC_ROOT, u""), reply));
    EXPECT_EQ(reply, (Bytes{FSCOMMOND_GET_SYNC_ROOT, 0, 0, 0, 0}));

    const std::u16string root = u"/home/ming/Vesk云盘 😀";
    source_.SetRoot(root);
    Bytes expected = {FSCOMMOND_GET_SYNC_ROOT, 0, 0, 0, 0};
    PutInt32(expected, 1, static_cast<int32_t>(root.size() * 2));
    AppendUtf16Le(expected, root);
    ASSERT_TRUE(Exchange(Request(FSCOMMOND_GET_SYNC_ROOT, u""), reply));
    EXPECT_EQ(reply, expected);
    // Length and path of the request do not matter.
    Bytes noise = Request(FSCOMMOND_GET_SYNC_ROOT, u"whatever");
    PutInt32(noise, 1, -5);
    ASSERT_TRUE(Exchange(noise, reply));
    EXPECT_EQ(reply, expected);
    ASSERT_TRUE(Exchange(Bytes{FSCOMMOND_GET_SYNC_ROOT}, reply));
    EXPECT_EQ(reply, expected);

    // The longest root that fits fills the reply; a longer one is refused, never cut.
    const std::u16string longest(kFileStatMaxRootUnits, u'r');
    source_.SetRoot(longest);
    ASSERT_TRUE(Exchange(Request(FSCOMMOND_GET_SYNC_ROOT, u""), reply));
    ASSERT_EQ(reply.size(), 4095u);
    EXPECT_EQ(GetInt32(reply, 1), 4090);
    source_.SetRoot(longest + u"r");
    ASSERT_TRUE(Exchange(Request(FSCOMMOND_GET_SYNC_ROOT, u""), reply));
    EXPECT_EQ(reply, Bytes{FSCOMMOND_ERROR});
    EXPECT_EQ(source_.Questions(), 0);
}

TEST_F(StatusPipeTest, SixteenClientsAtOnceAreAllAnswered) {
    constexpr int kClients = 16;
    constexpr int kEach = 25;
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kEach; ++i)
            source_.Set(Utf8ToWide("/r/c" + std::to_string(c) + "/f" + std::to_string(i)), (c + i) % 7);
    server_.Start();
    std::atomic<int> right{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                const WString path = Utf8ToWide("/r/c" + std::to_string(c) + "/f" + std::to_string(i));
                const int32_t stored = (c + i) % 7;
                const uint8_t command = i % 2 ? FSCOMMOND_GET_FILE_EX : FSCOMMOND_GET_FILE;
                const int32_t expected = command == FSCOMMOND_GET_FILE && stored == 5 ? 3 : stored;
                (AskState(command, path) == expected ? right : wrong)++;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(right.load(), kClients * kEach);
}

constexpr int kAllInstances =
    sync_stat_objects_manager::kServerThreads * file_stat_interface::kInstancesPerThread;

// Holds one connection to every instance of the server at the same time, so that all of
// them exist, then lets them go.
void TouchEveryInstance() {
    std::vector<HANDLE> held;
    for (int i = 0; i < kAllInstances; ++i) held.push_back(Connect());
    for (HANDLE h : held) {
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
}

// Fewer clients than instances, each connect one attempt as the extensions make it: none
// hears "busy", neither when all of them are connected at the same moment nor while they
// keep asking (every instance disconnects and listens again after each request).
TEST_F(StatusPipeTest, FewerClientsThanInstancesAreNeverBusy) {
    source_.Set(u"/r/f", FILE_SYNC_STATUS_SYNCED);
    server_.Start();
    TouchEveryInstance();
    for (const int clients : {4, 16}) {
        SCOPED_TRACE(testing::Message() << clients << " clients");
        constexpr int kEach = 150;
        std::atomic<int> right{0}, busy{0}, other{0};
        std::atomic<int> open{0};
        auto ask = [&](HANDLE h) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            const Bytes request = Request(FSCOMMOND_GET_FILE, u"/r/f");
            Bytes reply(kFileStatMessageSize, 0);
            DWORD read = 0;
            const bool ok = SetNamedPipeHandleState(h, &mode, nullptr, nullptr) &&
                            TransactNamedPipe(h, request.data(), kFileStatMessageSize, reply.data(),
                                              kFileStatMessageSize, &read, 20000);
            CloseHandle(h);
            reply.resize(read);
            (ok && StateOf(reply, FSCOMMOND_GET_FILE) == FILE_SYNC_STATUS_SYNCED ? right : other)++;
        };
        auto connectOnce = [&]() {
            HANDLE h = OpenNamedPipeW(kStatusPipeName);
            if (h == INVALID_HANDLE_VALUE) (GetLastError() == ERROR_PIPE_BUSY ? busy : other)++;
            return h;
        };
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                // All connected at once before any asks.
                HANDLE first = connectOnce();
                ++open;
                WaitFor([&] { return open.load() == clients; });
                if (first != INVALID_HANDLE_VALUE) ask(first);
                for (int i = 1; i < kEach; ++i)
                    if (HANDLE h = connectOnce(); h != INVALID_HANDLE_VALUE) ask(h);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(busy.load(), 0);
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(right.load(), clients * kEach);
    }
}

TEST_F(StatusPipeTest, StopEndsAllFiveThreadsWithoutAClient) {
    server_.Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount("filestat_Pipe_Server run") == 5; }));
    // The five, and the pipe layer's acceptor, which takes the name of the thread that
    // started it (an acceptor of an earlier test ends a moment after its last instance).
    WaitFor([&] { return ServerThreadCount() <= 6; });
    const int running = ServerThreadCount();
    EXPECT_GE(running, 5);
    EXPECT_LE(running, 6);
    server_.Start();  // a second start does nothing
    EXPECT_EQ(ServerThreadCount(), running);
    EXPECT_EQ(LogCount("filestat_Pipe_Server run"), 5);

    MustReturn([&] { server_.StopAll(); }, "StopAll with no client");
    EXPECT_TRUE(WaitFor([] { return ServerThreadCount() == 0; }));
    EXPECT_EQ(LogCount("file stat interface thread exit"), 5);
    EXPECT_EQ(source_.Questions(), 0);  // nothing was served

    server_.Start();  // not again after a stop either
    EXPECT_EQ(ServerThreadCount(), 0);
    EXPECT_EQ(LogCount("filestat_Pipe_Server run"), 5);
    EXPECT_EQ(Connect(300), INVALID_HANDLE_VALUE);
}

TEST_F(StatusPipeTest, StopRightAfterStartNeverHangs) {
    for (int i = 0; i < 25; ++i) {
        sync_stat_objects_manager server;
        server.SetStatusSource(&source_);
        server.Start();
        MustReturn([&] { server.StopAll(); }, "StopAll right after Start");
    }
    EXPECT_TRUE(WaitFor([] { return ServerThreadCount() == 0; }));
}

TEST_F(StatusPipeTest, StopIsNotHeldUpBySilentClients) {
    server_.Start();
    // Every instance taken by a client that connects and never sends its request.
    std::vector<HANDLE> silent;
    for (int i = 0; i < kAllInstances; ++i) {
        HANDLE h = Connect();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        silent.push_back(h);
    }
    HANDLE more = OpenNamedPipeW(kStatusPipeName);
    EXPECT_EQ(more, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    MustReturn([&] { server_.StopAll(); }, "StopAll with silent clients");
    EXPECT_TRUE(WaitFor([] { return ServerThreadCount() == 0; }));
    for (HANDLE h : silent) CloseHandle(h);
}

TEST_F(StatusPipeTest, SilentClientIsGivenUpAndOthersAreServed) {
    source_.Set(u"/r/s", FILE_SYNC_STATUS_SYNCED);
    server_.Start();
    HANDLE silent = Connect();
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AskState(FSCOMMOND_GET_FILE, u"/r/s"), 2);  // the other threads go on
    // After its time the silent client gets the error byte, and its thread serves again.
    uint8_t got[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadPipe(silent, got, sizeof got, &read, 30000));
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(got[0], FSCOMMOND_ERROR);
    EXPECT_EQ(LogCount("ReadFile failed, last_error: 258"), 1);
    CloseHandle(silent);
    EXPECT_EQ(AskState(FSCOMMOND_GET_FILE_EX, u"/r/s"), 2);
}

TEST_F(StatusPipeTest, FailingInstancesAreLoggedOnceAndRetried) {
    // A runtime folder open to others is refused, so no instance can be made.
    ASSERT_EQ(chmod((runDir_ + "/vesk").c_str(), 0755), 0);
    server_.Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount("CreateNamedPipe Error, last_error: 5") == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // several retries each
    EXPECT_EQ(LogCount("CreateNamedPipe Error"), 5);              // one line per thread, not per retry

    ASSERT_EQ(chmod((runDir_ + "/vesk").c_str(), 0700), 0);
    source_.Set(u"/r/y", FILE_SYNC_STATUS_SYNCED);
    EXPECT_EQ(AskState(FSCOMMOND_GET_FILE, u"/r/y"), 2);
}

TEST_F(StatusPipeTest, StopWhileInstancesFailEndsAtOnce) {
    ASSERT_EQ(chmod((runDir_ + "/vesk").c_str(), 0755), 0);
    server_.Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount("CreateNamedPipe Error") == 5; }));
    MustReturn([&] { server_.StopAll(); }, "StopAll while retrying");
    EXPECT_TRUE(WaitFor([] { return ServerThreadCount() == 0; }));
    chmod((runDir_ + "/vesk").c_str(), 0700);
}

// Raw socket steps of the pipe layer, so that a peer can be played without the layer's own
// client (which refuses a server of another uid before the server could refuse it).
int RawConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
// Asks to connect and sends a request; the bytes received within waitMs (-1: none, the
// connection was closed or reset).
int RawAsk(int fd, const Bytes& request, uint8_t* out, int size, int waitMs) {
    const char hello = 'C';
    send(fd, &hello, 1, MSG_NOSIGNAL);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    int total = 0;
    while (total < size) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) break;
        const ssize_t n = recv(fd, out + total, size - total, 0);
        if (n <= 0) break;
        total += static_cast<int>(n);
    }
    return total == 0 ? -1 : total;
}

TEST_F(StatusPipeTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
    source_.Set(u"/r/z", FILE_SYNC_STATUS_SYNCED);
    server_.Start();
    const std::string socketPath = PipeSocketPath(kStatusPipeName);
    ASSERT_FALSE(socketPath.empty());
    ASSERT_TRUE(WaitFor([&] { return access(socketPath.c_str(), F_OK) == 0; }));

    // The same steps under our own uid are served: 'Y' (connected), then the reply.
    {
        const int fd = RawConnect(socketPath);
        ASSERT_GE(fd, 0);
        uint8_t got[16] = {};
        EXPECT_EQ(RawAsk(fd, Request(FSCOMMOND_GET_FILE, u"/r/z"), got, 6, 10000), 6);
        EXPECT_EQ(got[0], 'Y');
        EXPECT_EQ(got[1], FSCOMMOND_GET_FILE);
        EXPECT_EQ(got[2], 2);
        close(fd);
    }
    const int asked = source_.Questions();

    // Let another user reach the socket, so that only the server's own check stands.
    const std::string scratchRoot = scratch_.Root();
    const std::string folders[] = {scratchRoot, runDir_, runDir_ + "/vesk"};
    for (const std::string& f : folders) ASSERT_EQ(chmod(f.c_str(), 0711), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const int fd = RawConnect(socketPath);
        if (fd < 0) _exit(11);
        uint8_t got[16];
        _exit(RawAsk(fd, Request(FSCOMMOND_GET_FILE, u"/r/z"), got, 6, 5000) < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    chmod(socketPath.c_str(), 0600);
    for (const std::string& f : folders) chmod(f.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: could not change user, 11: could not reach the socket, 1: answered";
    EXPECT_EQ(source_.Questions(), asked);
    EXPECT_EQ(AskState(FSCOMMOND_GET_FILE, u"/r/z"), 2);
}

TEST(StatusPipeNames, StateNames) {
    const char16_t* names[] = {u"unknow", u"ignore", u"synced", u"up", u"err", u"down", u"pause"};
    for (int32_t v = 0; v < 7; ++v) EXPECT_EQ(WString(FileSyncStatusName(v)), names[v]);
    EXPECT_EQ(WString(FileSyncStatusName(7)), u"undefined");
    EXPECT_EQ(WString(FileSyncStatusName(-1)), u"undefined");
}

}  // namespace
