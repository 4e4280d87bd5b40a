#include "platform/ipc/pipe.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ipc/runtime_dir.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

constexpr DWORD kMsgMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
constexpr uid_t kOtherUid = 65534;

// Every test gets its own runtime folder and pipe names.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-pipetest-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldXdg_ = old, hadXdg_ = true;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        static int counter = 0;
        name_ = AsciiToWide("\\\\.\\pipe\\VeskTest_" + std::to_string(::getpid()) + "_" +
                            std::to_string(++counter));
    }
    void TearDown() override {
        if (hadXdg_)
            ::setenv("XDG_RUNTIME_DIR", oldXdg_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    HANDLE Server(DWORD maxInstances = PIPE_UNLIMITED_INSTANCES) {
        return CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, kMsgMode, maxInstances, 4096, 4096, 0,
                                nullptr);
    }
    HANDLE Client() {
        HANDLE h = OpenNamedPipeW(name_.c_str());
        if (IsValidHandle(h)) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            EXPECT_TRUE(SetNamedPipeHandleState(h, &mode, nullptr, nullptr));
        }
        return h;
    }
    static std::string HelperPath() {
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        return fs::path(std::string(self, n > 0 ? n : 0)).parent_path() / "platform_helper_pipe_peer";
    }
    static pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return pid;
    }
    static int ExitCode(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // True once the thread `tid` of this process sleeps in a poll or epoll wait, that is
    // inside the pipe call it was started for (nothing else in these threads polls).
    static bool InPollWait(pid_t tid) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long nr = -1;
        if (!(in >> nr)) return false;  // "running", or the thread has ended
        for (long wait : kPollCalls)
            if (nr == wait) return true;
        return false;
    }
    // Runs `call` in a thread and returns once that thread is blocked in it.
    static std::thread BlockedIn(const std::function<void()>& call) {
        std::atomic<pid_t> tid{0};
        std::thread t([&tid, call] {
            tid = ::gettid();
            call();
        });
        EXPECT_TRUE(WaitUntil([&] { return tid.load() != 0 && InPollWait(tid.load()); }))
            << "the call never blocked";
        return t;
    }
    static constexpr long kPollCalls[] = {
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
        SYS_ppoll,
        SYS_epoll_pwait,
    };

    std::string dir_;
    std::string oldXdg_;
    bool hadXdg_ = false;
    WString name_;
};

}  // namespace

TEST_F(PipeTest, NamesMapToSocketFilesInThePrivateFolder) {
    struct Case {
        const char16_t* name;
        bool pipe;
    } cases[] = {
        {u"\\\\.\\pipe\\Veskenterprisecloudbox_0", true},
        {u"\\\\.\\PIPE\\x", true},
        {u"\\\\.\\pipe\\", false},
        {u"\\\\server\\pipe\\x", false},
        {u"/tmp/x", false},
        {u"pipe\\x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPipeName(c.name), c.pipe) << WideToUtf8(c.name);
        EXPECT_EQ(PipeSocketPath(c.name).empty(), !c.pipe) << WideToUtf8(c.name);
    }
    const std::string folder = dir_ + "/vesk";
    const std::string a = PipeSocketPath(u"\\\\.\\pipe\\Veskenterprisecloudbox_0");
    EXPECT_EQ(a, folder + "/pipe.veskenterprisecloudbox_0");
    EXPECT_EQ(PipeSocketPath(u"\\\\.\\Pipe\\VESKENTERPRISECLOUDBOX_0"), a);  // names ignore case
    EXPECT_TRUE(vesk::ipc::IsPrivateFolder(folder, ::geteuid()));
    // Separators and dots in a name stay inside the folder.
    for (const char16_t* hostile :
         {u"\\\\.\\pipe\\..\\..\\etc\\x", u"\\\\.\\pipe\\a/../../b", u"\\\\.\\pipe\\云盘"}) {
        const std::string p = PipeSocketPath(hostile);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(fs::path(p).parent_path(), fs::path(folder)) << p;
    }
    // A name too long for a socket address gets a digest that still fits.
    const WString longName = u"\\\\.\\pipe\\" + WString(300, u'x');
    const std::string p = PipeSocketPath(longName);
    EXPECT_LT(p.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_NE(p, PipeSocketPath(u"\\\\.\\pipe\\" + WString(301, u'x')));
}

TEST_F(PipeTest, RuntimeFolderIsCheckedBeforeUse) {
    const uid_t me = ::geteuid();
    const std::string fallback = dir_ + "/fallback";
    ASSERT_EQ(::mkdir(fallback.c_str(), 0755), 0);
    const std::string open = dir_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ::chmod(open.c_str(), 0755);
    const std::string mine = fallback + "/vesk-" + std::to_string(me);

    // XDG folder private: used. Open to others, relative or unset: the fallback.
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(dir_.c_str(), me, fallback), dir_ + "/vesk");
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(open.c_str(), me, fallback), mine);
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder("relative/dir", me, fallback), mine);
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(nullptr, me, fallback), mine);
    struct stat st {};
    ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A fallback folder that others may enter, or a link in its place, is refused; with a
    // home folder of ours the folder there is taken instead, and the reason is told.
    ASSERT_EQ(::chmod(mine.c_str(), 0711), 0);
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(nullptr, me, fallback), "");
    EXPECT_NE(vesk::ipc::RuntimeFolderNote().find(mine + " belongs to another user or is open to others"),
              std::string::npos);
    const std::string home = dir_ + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ::chmod(home.c_str(), 0755);
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(nullptr, me, fallback, home), home + "/.vesk-run");
    EXPECT_NE(vesk::ipc::RuntimeFolderNote().find("using " + home + "/.vesk-run"), std::string::npos);
    ASSERT_EQ(::lstat((home + "/.vesk-run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(home.c_str(), 0777);  // a home others may write to is no refuge
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(nullptr, me, fallback, home), "");
    ::chmod(home.c_str(), 0755);
    ASSERT_EQ(::rmdir(mine.c_str()), 0);
    ASSERT_EQ(::symlink(dir_.c_str(), mine.c_str()), 0);
    EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(nullptr, me, fallback), "");
    ASSERT_EQ(::unlink(mine.c_str()), 0);

    // A folder of another user (needs root to make one).
    if (me == 0) {
        const std::string theirs = fallback + "/vesk-0";
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
        EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(nullptr, 0, fallback), "");
        // ... and an XDG folder of another user is not ours either.
        EXPECT_EQ(vesk::ipc::ChooseRuntimeFolder(theirs.c_str(), 0, dir_), dir_ + "/vesk-0");
    }
}

TEST_F(PipeTest, ExchangeOfA4096ByteRequestAndItsReply) {
    HANDLE server = Server();
    ASSERT_TRUE(IsValidHandle(server)) << GetLastError();
    std::vector<char> got;
    std::atomic<DWORD> serverError{0};
    std::thread t([&] {
        if (!ConnectNamedPipe(server) && GetLastError() != ERROR_PIPE_CONNECTED) {
            serverError = GetLastError();
            return;
        }
        char buf[4096];
        DWORD n = 0;
        if (!ReadPipe(server, buf, sizeof buf, &n)) {
            serverError = GetLastError();
            return;
        }
        got.assign(buf, buf + n);
        const char reply[5] = {3, 2, 0, 0, 0};
        DWORD w = 0;
        if (!WritePipe(server, reply, sizeof reply, &w) || w != sizeof reply) serverError = GetLastError();
        FlushPipeBuffers(server);
        // The client closes after its answer: the next read sees the end.
        if (ReadPipe(server, buf, sizeof buf, &n) || GetLastError() != ERROR_BROKEN_PIPE) serverError = 999;
        DisconnectNamedPipe(server);
    });

    HANDLE client = Client();
    ASSERT_TRUE(IsValidHandle(client)) << GetLastError();
    ULONG pid = 0;
    EXPECT_TRUE(GetNamedPipeServerProcessId(client, &pid));
    EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
    std::vector<char> request(4096, 0);
    request[0] = 3;
    for (int i = 0; i < 4091; ++i) request[5 + i] = static_cast<char>(i * 7);
    char reply[4096] = {};
    DWORD read = 0;
    ASSERT_TRUE(TransactNamedPipe(client, request.data(), 4096, reply, sizeof reply, &read, 1000))
        << GetLastError();
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[1], 2);
    CloseHandle(client);
    t.join();
    EXPECT_EQ(serverError.load(), 0u);
    EXPECT_EQ(got, request);
    EXPECT_TRUE(IsPipeHandle(server));
    CloseHandle(server);
    // The last instance took the socket with it: nobody serves the name now.
    EXPECT_FALSE(IsValidHandle(OpenNamedPipeW(name_.c_str())));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A server that speaks first: its message never gets ahead of the connect answer, whether
// the waiting server thread or the acceptor connected the client.
TEST_F(PipeTest, ServerThatSpeaksFirst) {
    HANDLE server = Server();
    ASSERT_TRUE(IsValidHandle(server));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto serve = [&] {
            if (ConnectNamedPipe(server) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD w = 0;
                WritePipe(server, "hi", 2, &w);
            }
        };
        // Odd rounds: the server thread waits first; even rounds: either may come first.
        std::thread t = round % 2 ? BlockedIn(serve) : std::thread(serve);
        HANDLE client = Client();
        ASSERT_TRUE(IsValidHandle(client)) << GetLastError();
        char buf[8] = {};
        DWORD n = 0;
        ASSERT_TRUE(ReadPipe(client, buf, sizeof buf, &n, 10000)) << GetLastError();
        EXPECT_EQ(std::string(buf, n), "hi");
        t.join();
        CloseHandle(client);
        ASSERT_TRUE(DisconnectNamedPipe(server));
    }
    CloseHandle(server);
}

TEST_F(PipeTest, LongMessagesGiveMoreData) {
    HANDLE server = Server();
    ASSERT_TRUE(IsValidHandle(server));
    HANDLE client = Client();
    ASSERT_TRUE(IsValidHandle(client)) << GetLastError();
    SetLastError(0);
    EXPECT_FALSE(ConnectNamedPipe(server));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);  // the client came first

    // 4097 bytes into a 4096-byte buffer: more data, and the last byte on the next read.
    std::vector<char> big(4097);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i);
    DWORD n = 0;
    ASSERT_TRUE(WritePipe(client, big.data(), 4097, &n));
    ASSERT_TRUE(WritePipe(client, "next", 4, &n));
    std::vector<char> buf(4096);
    EXPECT_FALSE(ReadPipe(server, buf.data(), 4096, &n, 1000));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(n, 4096u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), big.begin()));
    ASSERT_TRUE(ReadPipe(server, buf.data(), 4096, &n, 1000));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(buf[0], big[4096]);
    // Boundaries stay: the next message comes whole and alone.
    ASSERT_TRUE(ReadPipe(server, buf.data(), 4096, &n, 1000));
    EXPECT_EQ(std::string(buf.data(), n), "next");

    // A client in message mode reading a reply in small pieces.
    ASSERT_TRUE(WritePipe(server, "0123456789", 10, &n));
    char small[4];
    EXPECT_FALSE(ReadPipe(client, small, 4, &n, 1000));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_FALSE(ReadPipe(client, small, 4, &n, 1000));
    EXPECT_EQ(std::string(small, n), "4567");
    ASSERT_TRUE(ReadPipe(client, small, 4, &n, 1000));
    EXPECT_EQ(std::string(small, n), "89");

    // Nothing to read: a time-out, not a hang.
    EXPECT_FALSE(ReadPipe(client, small, 4, &n, 20));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT_ERROR);
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(PipeTest, BusyWhenEveryInstanceIsTakenThenWaitAndRetry) {
    HANDLE server = Server(1);
    ASSERT_TRUE(IsValidHandle(server));
    EXPECT_FALSE(IsValidHandle(Server(1)));  // one instance allowed
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    EXPECT_TRUE(WaitNamedPipeW(name_.c_str(), 30));  // free before anyone connects
    HANDLE first = Client();
    ASSERT_TRUE(IsValidHandle(first));
    EXPECT_FALSE(IsValidHandle(Client()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_FALSE(WaitNamedPipeW(name_.c_str(), 30));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    // The server finishes with the first client and listens again.
    EXPECT_FALSE(ConnectNamedPipe(server));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    ASSERT_TRUE(DisconnectNamedPipe(server));
    DWORD n = 0;
    char c;
    EXPECT_FALSE(ReadPipe(first, &c, 1, &n, 1000));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(first);
    EXPECT_FALSE(IsValidHandle(Client()));  // disconnected is not listening yet
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    std::atomic<BOOL> connected{FALSE};
    std::thread t([&] { connected = ConnectNamedPipe(server); });
    ASSERT_TRUE(WaitNamedPipeW(name_.c_str(), 5000)) << GetLastError();
    HANDLE second = Client();
    ASSERT_TRUE(IsValidHandle(second)) << GetLastError();
    t.join();
    EXPECT_TRUE(connected.load());
    ASSERT_TRUE(WritePipe(second, "hi", 2, &n));
    char buf[8];
    ASSERT_TRUE(ReadPipe(server, buf, sizeof buf, &n, 1000));
    EXPECT_EQ(std::string(buf, n), "hi");
    CloseHandle(second);
    CloseHandle(server);
}

TEST_F(PipeTest, WaitsEndOnStopAndOnClose) {
    // Nobody serves the name.
    EXPECT_FALSE(IsValidHandle(OpenNamedPipeW(name_.c_str())));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WaitNamedPipeW(name_.c_str(), 30));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A stop event ends a connect wait.
    HANDLE server = Server();
    ASSERT_TRUE(IsValidHandle(server));
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> result{-1};
    std::atomic<DWORD> error{0};
    std::thread t = BlockedIn([&] {
        result = ConnectNamedPipe(server, stop);
        error = GetLastError();
    });
    EXPECT_EQ(result.load(), -1);
    SetEvent(stop);
    t.join();
    EXPECT_EQ(result.load(), FALSE);
    EXPECT_EQ(error.load(), ERROR_OPERATION_ABORTED);

    // Closing the instance from another thread ends a wait without an event (the close
    // comes while the call waits: a handle closed before the call is no handle at all).
    result = -1;
    std::thread t2 = BlockedIn([&] {
        result = ConnectNamedPipe(server);
        error = GetLastError();
    });
    CloseHandle(server);
    t2.join();
    EXPECT_EQ(result.load(), FALSE);
    EXPECT_EQ(error.load(), ERROR_OPERATION_ABORTED);

    // Closing a client from another thread ends its blocked read.
    server = Server();
    HANDLE client = Client();
    ASSERT_TRUE(IsValidHandle(client));
    result = -1;
    std::thread t3 = BlockedIn([&] {
        char b[4];
        DWORD n = 0;
        result = ReadPipe(client, b, sizeof b, &n);
        error = GetLastError();
    });
    CloseHandle(client);
    t3.join();
    EXPECT_EQ(result.load(), FALSE);
    EXPECT_EQ(error.load(), ERROR_OPERATION_ABORTED);
    CloseHandle(server);
    CloseHandle(stop);
}

// One thread keeps several instances and serves whichever has something: a client's
// message or hang-up, or a client that has been silent for the idle limit; a silent client
// holds up nobody.
TEST_F(PipeTest, OneThreadWaitsOnSeveralInstances) {
    HANDLE inst[3];
    for (HANDLE& h : inst) {
        h = Server();
        ASSERT_TRUE(IsValidHandle(h));
    }
    const WString otherName = name_ + u"_other";
    HANDLE other =
        CreateNamedPipeW(otherName.c_str(), PIPE_ACCESS_DUPLEX, kMsgMode, 1, 4096, 4096, 0, nullptr);
    ASSERT_TRUE(IsValidHandle(other));
    {
        const HANDLE repeated[2] = {inst[0], inst[0]};
        const HANDLE mixed[2] = {inst[0], other};
        struct Case {
            const HANDLE* pipes;
            DWORD count;
        } bad[] = {{inst, 0}, {repeated, 2}, {mixed, 2}, {nullptr, 1}};
        for (const Case& c : bad) {
            EXPECT_EQ(WaitForPipeInstances(c.pipes, c.count, nullptr, 0), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    CloseHandle(other);
    EXPECT_EQ(WaitForPipeInstances(inst, 3, nullptr, 0, 0), WAIT_TIMEOUT);  // nobody connected
    HANDLE wake = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForPipeInstances(inst, 3, wake, INFINITE), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(WaitForPipeInstances(inst, 3, wake, 0), WAIT_TIMEOUT);  // the auto-reset event was taken

    HANDLE client[3];
    for (HANDLE& c : client) {
        c = Client();
        ASSERT_TRUE(IsValidHandle(c)) << GetLastError();
    }
    EXPECT_FALSE(IsValidHandle(Client()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_EQ(WaitForPipeInstances(inst, 3, nullptr, 0), WAIT_TIMEOUT);  // connected, nothing said
    // Past the idle limit every silent client comes up, each in turn.
    bool seen[3] = {};
    for (int i = 0; i < 3; ++i) {
        const DWORD r = WaitForPipeInstances(inst, 3, nullptr, 0, 0);
        ASSERT_LT(r, 3u);
        EXPECT_FALSE(seen[r]);
        seen[r] = true;
    }

    // Which instance holds which client: each client says its number.
    DWORD n = 0;
    for (char k = 1; k < 3; ++k) ASSERT_TRUE(WritePipe(client[static_cast<int>(k)], &k, 1, &n));
    int served = 0;
    int silentAt = 0 + 1 + 2;
    while (served < 2) {
        const DWORD r = WaitForPipeInstances(inst, 3, nullptr, 10000);
        ASSERT_LT(r, 3u);
        char got = 0;
        ASSERT_TRUE(ReadPipe(inst[r], &got, 1, &n, 0));
        ASSERT_TRUE(got == 1 || got == 2);
        const char back = static_cast<char>(got + 10);
        ASSERT_TRUE(WritePipe(inst[r], &back, 1, &n));
        silentAt -= static_cast<int>(r);
        ++served;
    }
    for (int k = 1; k < 3; ++k) {
        char back = 0;
        ASSERT_TRUE(ReadPipe(client[k], &back, 1, &n, 10000));
        EXPECT_EQ(back, k + 10);
    }
    // The silent client's instance comes up once it hangs up.
    EXPECT_EQ(WaitForPipeInstances(inst, 3, nullptr, 0), WAIT_TIMEOUT);
    CloseHandle(client[0]);
    EXPECT_EQ(WaitForPipeInstances(inst, 3, nullptr, 10000), static_cast<DWORD>(silentAt));
    char none = 0;
    EXPECT_FALSE(ReadPipe(inst[silentAt], &none, 1, &n, 0));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

    // A disconnected instance listens again once waited on.
    ASSERT_TRUE(DisconnectNamedPipe(inst[silentAt]));
    EXPECT_EQ(WaitForPipeInstances(inst, 3, nullptr, 0), WAIT_TIMEOUT);
    HANDLE next = Client();
    ASSERT_TRUE(IsValidHandle(next)) << GetLastError();
    ASSERT_TRUE(WritePipe(next, "z", 1, &n));
    EXPECT_EQ(WaitForPipeInstances(inst, 3, nullptr, 10000), static_cast<DWORD>(silentAt));

    for (HANDLE c : {client[1], client[2], next}) CloseHandle(c);
    for (HANDLE h : inst) CloseHandle(h);
    CloseHandle(wake);
}

// A peer that connects and says hello late holds up nobody: while the thread waiting on
// its instances watches it, other clients are connected and served; its hello, when it
// comes, is answered; one that never says it is dropped without an answer.
TEST_F(PipeTest, LateHelloHoldsUpNobody) {
    HANDLE inst[2] = {Server(), Server()};
    ASSERT_TRUE(IsValidHandle(inst[0]) && IsValidHandle(inst[1]));
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> served{0};
    std::thread server([&] {
        for (;;) {
            const DWORD r = WaitForPipeInstances(inst, 2, stop, INFINITE);
            if (r >= 2) break;
            char buf[16];
            DWORD n = 0, w = 0;
            if (ReadPipe(inst[r], buf, sizeof buf, &n, 0)) {
                buf[0] = static_cast<char>(buf[0] + 1);
                ++served;  // before the reply, which the client waits for
                WritePipe(inst[r], buf, n, &w);
            }
            DisconnectNamedPipe(inst[r]);
        }
    });
    const std::string path = PipeSocketPath(name_);
    auto rawConnect = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    const auto lateSince = std::chrono::steady_clock::now();
    const int late = rawConnect();
    const int silent = rawConnect();
    for (char k = 'a'; k < 'd'; ++k) {
        HANDLE client = Client();
        ASSERT_TRUE(IsValidHandle(client)) << GetLastError();
        char back = 0;
        DWORD n = 0;
        ASSERT_TRUE(TransactNamedPipe(client, &k, 1, &back, 1, &n, 10000)) << GetLastError();
        EXPECT_EQ(back, k + 1);
        CloseHandle(client);
    }
    EXPECT_EQ(served.load(), 3);
    char answer[2] = {};
    // A peer may take half a second to say hello. On a loaded machine the three exchanges
    // may have taken longer than that: then the late peer has been dropped (or is dropped
    // while its hello is on the way), never before its half second was up.
    const bool sent = ::send(late, "C", 1, MSG_NOSIGNAL) == 1;
    const ssize_t got = sent ? ::recv(late, answer, sizeof answer, 0) : 0;
    if (got == 1) {
        EXPECT_EQ(answer[0], 'Y');
        ASSERT_EQ(::send(late, "x", 1, MSG_NOSIGNAL), 1);
        ASSERT_EQ(::recv(late, answer, sizeof answer, 0), 1);
        EXPECT_EQ(answer[0], 'y');
    } else {
        EXPECT_EQ(got, 0) << "dropped without closing";
        EXPECT_GE(std::chrono::steady_clock::now() - lateSince, 500ms) << "dropped before its time";
    }
    EXPECT_EQ(::recv(silent, answer, sizeof answer, 0), 0);  // closed, never answered
    EXPECT_GE(std::chrono::steady_clock::now() - lateSince, 500ms) << "silent peer dropped before its time";
    ::close(late);
    ::close(silent);
    SetEvent(stop);
    server.join();
    for (HANDLE h : inst) CloseHandle(h);
    CloseHandle(stop);
}

// The status server's shape: threads that each create an instance, serve one request
// (the 4096-byte message, answered by 9 bytes with the first byte raised), disconnect and
// close it, until stopped; pauseMs holds a thread back between closing and creating.
class OneRequestServers {
public:
    OneRequestServers(const WString& name, int threads, int pauseMs = 0)
        : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        for (int s = 0; s < threads; ++s) {
            threads_.emplace_back([this, name, pauseMs, s] {
                bool counted = false;
                for (int round = 0; !stopping_.load(); ++round) {
                    HANDLE h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, kMsgMode,
                                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
                    if (!IsValidHandle(h)) {
                        std::this_thread::sleep_for(5ms);
                        continue;
                    }
                    if (!counted) counted = true, ++created_;
                    if (ConnectNamedPipe(h, stop_) || GetLastError() == ERROR_PIPE_CONNECTED) {
                        char buf[4096];
                        DWORD n = 0, w = 0;
                        // Generous limits: a loaded machine may hold a client back for a while.
                        if (ReadPipe(h, buf, sizeof buf, &n, 10000) && n == 4096) {
                            buf[0] = static_cast<char>(buf[0] + 1);
                            if (WritePipe(h, buf, 9, &w, 10000)) ++served_;
                        }
                    }
                    DisconnectNamedPipe(h);
                    CloseHandle(h);
                    if (pauseMs > 0 && (round + s) % 2 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                }
            });
        }
    }
    ~OneRequestServers() {
        Stop();
        CloseHandle(stop_);
    }
    // Ends every thread; a thread counts its request after its reply has gone out, so the
    // count is only complete once they have all ended.
    void Stop() {
        stopping_ = true;
        SetEvent(stop_);
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    int Served() const { return served_.load(); }
    int Created() const { return created_.load(); }  // threads that have made an instance

private:
    HANDLE stop_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::atomic<int> created_{0};
    std::vector<std::thread> threads_;
};

// One exchange as the status clients make it; true when the reply matches.
bool AskOnce(HANDLE h, int c, int r) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    char req[4096] = {};
    req[0] = static_cast<char>(c * 16 + r % 16);
    std::memcpy(req + 1, &r, sizeof r);
    char rep[4096] = {};
    DWORD n = 0;
    const bool ok = TransactNamedPipe(h, req, sizeof req, rep, sizeof rep, &n, 15000);
    return ok && n == 9 && rep[0] == static_cast<char>(req[0] + 1) && std::memcmp(rep + 1, &r, sizeof r) == 0;
}

// Against more clients than instances that wait and retry when the pipe is busy.
TEST_F(PipeTest, ServerThreadsAndBusyClientsUnderLoad) {
    constexpr int kServers = 3, kClients = 6, kRequests = 15;
    std::atomic<int> good{0}, wrong{0};
    int served = 0;
    {
        OneRequestServers servers(name_, kServers);
        // Let the first instances appear before the clients start.
        for (int i = 0; i < 200 && !WaitNamedPipeW(name_.c_str(), 10); ++i) std::this_thread::sleep_for(5ms);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                for (int r = 0; r < kRequests; ++r) {
                    HANDLE h = INVALID_HANDLE_VALUE;
                    for (int attempt = 0; attempt < 500 && !IsValidHandle(h); ++attempt) {
                        h = OpenNamedPipeW(name_.c_str());
                        if (!IsValidHandle(h) && GetLastError() == ERROR_PIPE_BUSY)
                            WaitNamedPipeW(name_.c_str(), 30);
                        else if (!IsValidHandle(h))
                            std::this_thread::sleep_for(2ms);
                    }
                    if (IsValidHandle(h) && AskOnce(h, c, r))
                        ++good;
                    else
                        ++wrong;
                    if (IsValidHandle(h)) CloseHandle(h);
                }
            });
        }
        for (auto& t : clients) t.join();
        servers.Stop();
        served = servers.Served();
    }
    EXPECT_EQ(good.load(), kClients * kRequests);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(served, kClients * kRequests);
}

// Fewer clients than server threads never hear "busy", not even while instances are
// passing from one client to the next (disconnected, closed and not yet replaced, some
// threads held back between close and create): each connect is one attempt, no retry.
TEST_F(PipeTest, FewerClientsThanInstancesAreNeverBusy) {
    struct Case {
        int servers, clients, pauseMs;
    } cases[] = {{5, 4, 0}, {3, 2, 2}, {2, 1, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.servers << " servers, " << k.clients << " clients, pause " << k.pauseMs);
        constexpr int kRequests = 150;
        std::atomic<int> good{0}, busy{0}, other{0};
        {
            OneRequestServers servers(name_, k.servers, k.pauseMs);
            // Every thread has its first instance before the clients start.
            for (int i = 0; i < 4000 && servers.Created() < k.servers; ++i) std::this_thread::sleep_for(5ms);
            std::vector<std::thread> clients;
            for (int c = 0; c < k.clients; ++c) {
                clients.emplace_back([&, c] {
                    for (int r = 0; r < kRequests; ++r) {
                        HANDLE h = OpenNamedPipeW(name_.c_str());
                        if (!IsValidHandle(h)) {
                            (GetLastError() == ERROR_PIPE_BUSY ? busy : other)++;
                            continue;
                        }
                        (AskOnce(h, c, r) ? good : other)++;
                        CloseHandle(h);
                    }
                });
            }
            for (auto& t : clients) t.join();
        }
        EXPECT_EQ(busy.load(), 0);
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(good.load(), k.clients * kRequests);
    }
}
