// Named objects between real processes through the session broker: events, the
// auto-reset rule across processes, a mutex abandoned by a killed owner, shared memory,
// a killed broker started again, and a peer of another user refused.
#include "platform/session/session_client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/session/broker_server.h"
#include "platform/session/broker_wire.h"
#include "platform/windows/remote.h"
#include "platform/tests/session_child.h"
#include "platform/threads/sync.h"

namespace fs = std::filesystem;

namespace {

using vesk::session::test::HelperDir;

// A helper process of these tests, with its standard output on a pipe.
struct Child : vesk::session::test::Child {
    // Starts the helper and returns it by value. The struct has no destructor that reaps the
    // process or closes the pipe, so the caller has to call Wait.
    static Child Start(const std::vector<std::string>& args) {
        Child c;
        c.Spawn("platform_helper_session_peer", args);
        return c;
    }
};

class SessionBrokerTest : public ::testing::Test {
protected:
    // The runtime folder has to be set before the broker is used. Helpers started later inherit
    // the variable through exec, which is how they reach the same broker as this process.
    static void SetUpTestSuite() {
        runtime_ = vesk::session::test::UsePrivateRuntimeFolder("session-test");
        // One broker serves the whole suite, so objects from different tests share its names; the
        // tests use different object names for that reason.
        ASSERT_TRUE(vesk::session::UseSessionBroker())
            << "broker program: " << vesk::session::BrokerProgramPath();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(runtime_, ec);
    }
    // Reads the lock file anew on each call, so a restarted broker shows up as a different number.
    // A missing or empty file gives 0, which callers have to rule out before passing the result to
    // kill, where 0 would mean the whole process group.
    static pid_t BrokerPid() {
        std::ifstream in(runtime_ + "/vesk/session.lock");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    static std::string runtime_;
};
std::string SessionBrokerTest::runtime_;

}  // namespace

TEST_F(SessionBrokerTest, AnEventSetInAnotherProcessWakesAWaiterHere) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"Global\\vesk-test-event");
    ASSERT_NE(e, nullptr);
    // ERROR_SUCCESS, and not ERROR_ALREADY_EXISTS, shows that this call created the event instead
    // of opening an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    Child setter = Child::Start({"set-event", "Global\\vesk-test-event"});
    // The limit of 20 seconds only has to outlast a slow start of the helper; the wait ends as
    // soon as the event is set.
    EXPECT_EQ(WaitForSingleObject(e, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(setter.Wait(), 0);
    // Auto-reset: the wait took the signal.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

    // The other process sees the name; "Local\" is the plain namespace, "Global\" its own.
    Child again = Child::Start({"exists-event", "Global\\vesk-test-event"});
    EXPECT_EQ(again.Line(), "existed");
    again.Wait();
    // Created as "Local\" and looked up without a prefix, so the two spellings have to name one
    // object. The same name under "Global\" then has to count as new.
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, u"Local\\vesk-test-ns");
    Child plain = Child::Start({"exists-event", "vesk-test-ns"});
    EXPECT_EQ(plain.Line(), "existed");
    plain.Wait();
    Child global = Child::Start({"exists-event", "Global\\vesk-test-ns"});
    EXPECT_EQ(global.Line(), "new");
    global.Wait();
    CloseHandle(local);
    CloseHandle(e);
}

TEST_F(SessionBrokerTest, OneSignalOfAnAutoResetEventWakesOneWaiterAmongProcesses) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"vesk-test-one");
    ASSERT_NE(e, nullptr);
    Child a = Child::Start({"wait-event", "vesk-test-one", "3000"});
    Child b = Child::Start({"wait-event", "vesk-test-one", "3000"});
    // Both helpers have to report in before the signal is given, so that two processes compete for
    // it.
    ASSERT_EQ(a.Line(), "waiting");
    ASSERT_EQ(b.Line(), "waiting");
    ASSERT_TRUE(SetEvent(e));
    std::string ra = a.Line(), rb = b.Line();
    a.Wait();
    b.Wait();
    // Either helper may win, so the results are sorted before comparing. "0" is WAIT_OBJECT_0 for
    // the one that got the signal and "258" is WAIT_TIMEOUT for the one whose 3000 ms ran out.
    std::vector<std::string> results{ra, rb};
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"0", "258"}));
    CloseHandle(e);
}

TEST_F(SessionBrokerTest, AMutexComesBackAbandonedWhenItsOwnerIsKilled) {
    Child owner = Child::Start({"hold-mutex", "Global\\vesk-test-mutex"});
    // Reading this line first makes sure the helper owns the mutex before it is opened and tested
    // here.
    ASSERT_EQ(owner.Line(), "owned");
    HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\vesk-test-mutex");
    ASSERT_NE(m, nullptr);
    // A zero timeout only probes: the mutex is held elsewhere, so the call returns at once.
    // Releasing it from here has to fail too, because ownership and not an open handle gives that
    // right.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    ::kill(owner.pid, SIGKILL);
    owner.Wait();
    // The broker has to notice the death first, hence the long limit. The abandoned result still
    // grants ownership, so this counts as the first of two acquisitions.
    EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_ABANDONED_0);
    // Recursive for its new owner, and free again after the last release.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // Two acquisitions were matched by two releases, so a third finds no ownership left.
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(SessionBrokerTest, AMutexComesBackAbandonedWhenItsOwningThreadEnds) {
    HANDLE m = CreateMutexW(nullptr, FALSE, u"vesk-test-thread-mutex");
    ASSERT_NE(m, nullptr);
    std::thread owner([] {
        HANDLE mine = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"vesk-test-thread-mutex");
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);  // owned twice, released never
        // Closing the handle does not release the mutex, and m in the outer thread keeps the
        // object alive. It is the end of the owning thread that abandons it.
        CloseHandle(mine);
    });
    owner.join();
    // Another process sees it abandoned first, then free for good.
    Child taker = Child::Start({"take-mutex", "vesk-test-thread-mutex"});
    // 128 is WAIT_ABANDONED. The state is reported once, to the first taker; the later wait in
    // this process has to get a plain WAIT_OBJECT_0.
    EXPECT_EQ(taker.Line(), "128");
    EXPECT_EQ(taker.Wait(), 0);
    EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(SessionBrokerTest, SharedMemoryIsSeenByAnotherProcess) {
    HANDLE m =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 600, u"Global\\vesk-test-map");
    ASSERT_NE(m, nullptr);
    // A length of 0 maps the whole section.
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "1.2.3.4 共享");
    Child reader = Child::Start({"read-mapping", "Global\\vesk-test-map"});
    EXPECT_EQ(reader.Line(), "1.2.3.4 共享");
    EXPECT_EQ(reader.Wait(), 0);

    // Creating the name again gives a valid handle to the same section, and only the last error
    // tells it from a new one. This handle also has to be closed before the name can disappear.
    HANDLE second =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 600, u"Global\\vesk-test-map");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The section has 600 bytes, so a view of 601 is refused.
    EXPECT_EQ(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 601), nullptr);  // past the end
    // Without a file behind it a section has no size to fall back on, so a size of 0 is an error.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"zero"), nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));
    CloseHandle(second);
    CloseHandle(m);
    // The last handle took the name with it.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\vesk-test-map"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SessionBrokerTest, AKilledBrokerIsStartedAgainByTheNextCall) {
    HANDLE before = CreateEventW(nullptr, TRUE, FALSE, u"vesk-test-before");
    ASSERT_NE(before, nullptr);
    vesk::windows::RemoteWindows* link = vesk::windows::RemoteLink();
    ASSERT_NE(link, nullptr);
    const UINT kept = link->RegisterMessage(u"vesk-test-kept");
    // Registered window messages start at 0xC000 in Windows; lower numbers are used for other
    // kinds of messages.
    EXPECT_GE(kept, 0xC000u);
    pid_t broker = BrokerPid();
    ASSERT_GT(broker, 0);
    ASSERT_EQ(::kill(broker, SIGKILL), 0);
    // The old broker's objects are gone with it; a new call starts a new broker.
    HANDLE after = nullptr;
    // A call can fail while the old connection is broken and the new broker is not yet up. Up to
    // 100 tries with 20 ms between them give it about two seconds, plus the time of the calls.
    for (int i = 0; i < 100 && after == nullptr; ++i) {
        after = CreateEventW(nullptr, TRUE, FALSE, u"vesk-test-after");
        if (after == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(after, nullptr);
    EXPECT_NE(BrokerPid(), broker);
    // Registered message numbers outlive the broker: the user's processes keep them.
    EXPECT_EQ(link->RegisterMessage(u"vesk-test-kept"), kept);
    const UINT fresh = link->RegisterMessage(u"vesk-test-fresh");
    EXPECT_GE(fresh, 0xC000u);
    // The new broker has to know which numbers are already taken, or it could give the number of
    // "vesk-test-kept" to another message.
    EXPECT_NE(fresh, kept);
    // The handle belongs to an object of the dead broker and is not connected to anything in the
    // new one, so using it has to fail with an error.
    EXPECT_FALSE(SetEvent(before));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A helper that sets the new event shows that other processes find the replacement broker too.
    Child setter = Child::Start({"set-event", "vesk-test-after"});
    EXPECT_EQ(WaitForSingleObject(after, 20000), WAIT_OBJECT_0);
    setter.Wait();
    CloseHandle(before);
    CloseHandle(after);
}

TEST(SessionBrokerPeers, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
    // A broker on a folder the other user can reach, so that only the uid check stands
    // in the way.
    std::string folder =
        (fs::temp_directory_path() / ("vesk-session-peer-" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    vesk::session::BrokerOptions options;
    options.runtimeFolder = folder;
    // The broker ends by itself after 3 seconds without clients, which is what lets the join at
    // the end return.
    options.idleExitMs = 3000;
    std::thread broker([&] { vesk::session::RunSessionBroker(options); });
    std::string socket = folder + "/" + vesk::session::kBrokerSocketName;
    // However slowly a loaded machine starts the broker's thread.
    for (int i = 0; i < 3000 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, and
    // that terminates the program.
    EXPECT_TRUE(fs::exists(socket));
    ::chmod(socket.c_str(), 0666);
    // A connection of ours keeps the broker from ending while the peer starts.
    int keep = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    // Connected under our own uid, this also shows that the broker does answer on this socket, so
    // the refusal below is not just a dead broker.
    EXPECT_EQ(::connect(keep, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string helper = HelperDir() + "/platform_helper_pipe_peer";
        ::execl(helper.c_str(), helper.c_str(), "client", socket.c_str(), "65534",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // An exec that failed exits with 127 and so fails this check as well.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: refused, 2: answered";
    ::close(keep);
    // Has to come after the connection above is closed, since an open one keeps the broker running
    // and the join would not return.
    broker.join();
    std::error_code ec;
    fs::remove_all(folder, ec);
}

TEST(SessionWire, MalformedMessagesAreRefused) {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send is one receive and the rest of a
    // refused message cannot run into the next.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    EXPECT_TRUE(vesk::session::PeerIsSameUser(pair[0]));
    vesk::session::WireHeader h;
    WString name;
    // Five bytes are fewer than a header.
    char shortMessage[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(::send(pair[1], shortMessage, sizeof shortMessage, 0), 5);
    EXPECT_FALSE(vesk::session::ReceiveWire(pair[0], h, name, nullptr));
    // A whole header followed by 3 bytes, which cannot be a name made of two-byte characters.
    std::vector<char> odd(sizeof h + 3, 0);
    ASSERT_EQ(::send(pair[1], odd.data(), odd.size(), 0), static_cast<ssize_t>(odd.size()));
    EXPECT_FALSE(vesk::session::ReceiveWire(pair[0], h, name, nullptr));
    h.type = 7;
    // A good message after two refused ones shows that the socket is still usable.
    ASSERT_TRUE(vesk::session::SendWire(pair[1], h, u"名字"));
    vesk::session::WireHeader got;
    ASSERT_TRUE(vesk::session::ReceiveWire(pair[0], got, name, nullptr));
    EXPECT_EQ(got.type, 7u);
    EXPECT_EQ(name, u"名字");
    ::close(pair[0]);
    ::close(pair[1]);
}
