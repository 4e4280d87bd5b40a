// The push channel's socket and its server list, against scripted servers and the
// local service's push hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "foundation/config/sync_config.h"
#include "tests/support/scratch.h"
#include "protocol/push/miop_server_list.h"
#include "protocol/push/tcp_socket.h"
#include "protocol/tests/push/script_server.h"
#include "service/push/push_hub.h"

using namespace std::chrono;
using namespace std::string_literals;
using pushtest::ScriptServer;

namespace {

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
double SecondsSince(steady_clock::time_point t) {
    return duration<double>(steady_clock::now() - t).count();
}

TEST(PushSocket, ConnectAddressTakesOnlyDottedAddresses) {
    ScriptServer server([](int, int) {});
    CTcpSocket socket;
    socket.SetConnectTimeout(10);
    // The server listens on this very port, so a lookup of the name could have led to a
    // connection. EINVAL and the count of 0 show that the text was refused before anything was
    // sent.
    EXPECT_FALSE(socket.ConnectAddress("localhost", static_cast<uint16_t>(server.Port())));
    EXPECT_EQ(EINVAL, socket.LastError());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(0, server.Connections());
    EXPECT_TRUE(socket.ConnectAddress("127.0.0.1", static_cast<uint16_t>(server.Port())));
    EXPECT_TRUE(socket.IsConnected());
    // The system can complete a connection before the server's accept returns, so the test waits
    // for the count instead of reading it at once.
    EXPECT_TRUE(server.WaitConnections(1));
    // A refused connection clears the flag again.
    EXPECT_FALSE(socket.ConnectAddress("127.0.0.1", static_cast<uint16_t>(pushtest::ClosedPort())));
    EXPECT_EQ(ECONNREFUSED, socket.LastError());
    EXPECT_FALSE(socket.IsConnected());
}

TEST(PushSocket, ConnectTimesOutAndAbortEndsItAtOnce) {
    pushtest::FullListener silent;
    CTcpSocket socket;
    socket.SetConnectTimeout(1);
    auto start = steady_clock::now();
    EXPECT_FALSE(socket.ConnectAddress("127.0.0.1", static_cast<uint16_t>(silent.Port())));
    EXPECT_EQ(ETIMEDOUT, socket.LastError());
    // The time-out is in seconds. The limit lies a little under the 1 s set and proves that the
    // call really waited.
    EXPECT_GE(SecondsSince(start), 0.9);

    CTcpSocket waiting;
    // 120 s lies far above the 30 s allowed below, so a return within that limit comes from Abort
    // and not from the time-out.
    waiting.SetConnectTimeout(120);
    // ConnectAddress blocks its caller, so it runs on a second thread while this one aborts it.
    // The socket is declared before the future, whose destructor waits for the call, so the socket
    // outlives it.
    auto result = std::async(std::launch::async, [&] {
        return waiting.ConnectAddress("127.0.0.1", static_cast<uint16_t>(silent.Port()));
    });
    EXPECT_EQ(std::future_status::timeout, result.wait_for(milliseconds(200)));  // it is waiting
    start = steady_clock::now();
    waiting.Abort();
    EXPECT_FALSE(result.get());
    EXPECT_LT(SecondsSince(start), 30.0);
    // ECANCELED lets a caller tell an abort from the ETIMEDOUT of a silent peer.
    EXPECT_EQ(ECANCELED, waiting.LastError());
    // An aborted object connects no more.
    ScriptServer server([](int, int) {});
    // This server would accept, so the failure can only come from the aborted state of the object.
    EXPECT_FALSE(waiting.ConnectAddress("127.0.0.1", static_cast<uint16_t>(server.Port())));
}

TEST(PushSocket, ReceiveEndsOnAbortAndOnPeerClose) {
    // Keeps the second connection open until the test lets go. The promise and its future are
    // declared before the server because the handler uses them; the 60 s limit ends the handler's
    // wait if a failed assertion leaves the test early.
    std::promise<void> release;
    auto released = release.get_future().share();
    ScriptServer server([&](int fd, int index) {
        if (index == 0) return;  // closes at once
        pushtest::SendAll(fd, "hello");
        released.wait_for(seconds(60));
    });
    const auto port = static_cast<uint16_t>(server.Port());

    CTcpSocket closing;
    ASSERT_TRUE(closing.ConnectAddress("127.0.0.1", port));
    char buf[16];
    // 0 means that the peer closed in good order. It also clears the connected flag, after which
    // Receive gives -1 and Send fails.
    EXPECT_EQ(0, closing.Receive(buf, sizeof buf));
    EXPECT_FALSE(closing.IsConnected());
    EXPECT_EQ(-1, closing.Receive(buf, sizeof buf));
    EXPECT_FALSE(closing.Send("x", 1));

    CTcpSocket socket;
    ASSERT_TRUE(socket.ConnectAddress("127.0.0.1", port));
    socket.SetReceiveTimeout(120);
    socket.SetReceiveTimeout(120);
    EXPECT_EQ(5, socket.Receive(buf, sizeof buf));
    socket.SetReceiveTimeout(120);
    // The server sends nothing after "hello", so this call has to block. The 200 ms check confirms
    // that it does before Abort is called.
    auto blocked = std::async(std::launch::async, [&] { return socket.Receive(buf, sizeof buf); });
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(milliseconds(200)));
    const auto start = steady_clock::now();
    socket.Abort();
    // An aborted read may end like a close, with 0, or as an error, so both are accepted.
    EXPECT_LE(blocked.get(), 0);
    EXPECT_LT(SecondsSince(start), 30.0);
    EXPECT_FALSE(socket.IsConnected());
    // The receive time-out, set three times to one value, reached the system once.
    EXPECT_EQ(1, socket.TimeoutApplications());
    // Lets the handler return now instead of after its 60 s. Done earlier, it would close the
    // connection, and the blocked Receive could end without the abort.
    release.set_value();
}

TEST(PushSocket, ReceiveTimeOutClearsTheFlag) {
    ScriptServer server([](int fd, int) { pushtest::PeerCloses(fd, 60000); });
    CTcpSocket socket;
    ASSERT_TRUE(socket.ConnectAddress("127.0.0.1", static_cast<uint16_t>(server.Port())));
    socket.SetReceiveTimeout(1);
    char buf[4];
    // A time-out gives a negative result, which keeps it apart from the 0 of a peer that closed.
    EXPECT_LT(socket.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(EAGAIN, socket.LastError());
    // After a time-out the object no longer counts as connected, so a caller has to connect again
    // before it reads on.
    EXPECT_FALSE(socket.IsConnected());
}

// One scripted reply of the list server: the segments it sends, with a pause between them.
struct ListCase {
    const char* name;
    std::vector<std::string> segments;
    // When false, Fetch must fail and the entries are not compared.
    bool ok;
    std::vector<std::string> entries;
};

TEST(PushServerList, RepliesSplitChunkedOrCut) {
    // The blank line that ends a head is left out, so each case can add its own length header
    // first. In the case without a length, the "\r\n" before the first entry is that blank line.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    // The sizes are exact: two entries of 14 bytes make the 28, and the chunks "10.0.0." and
    // "1:8000\n" have 7 bytes each and join into one entry. The chunked reply cut before its last
    // chunk fails although it holds a whole entry: a list that may be short is refused.
    const ListCase cases[] = {
        {"length, head and body in pieces",
         {"HTTP/1.1 200 OK\r\nConte", "nt-Length: 28\r\n", "\r", "\n", "10.0.0.1:8000\n10.", "0.0.2:8001\n"},
         true,
         {"10.0.0.1:8000", "10.0.0.2:8001"}},
        {"chunked, an entry over two chunks",
         {head + "Transfer-Encoding: chunked\r\n\r\n", "7\r\n10.0.0.\r\n", "7\r\n1:8000\n\r\n",
          "e\r\n10.0.0.2:8001\n\r\n0\r\n\r\n"},
         true,
         {"10.0.0.1:8000", "10.0.0.2:8001"}},
        {"no length: until the close",
         {head + "\r\n10.0.0.1:8000\n", "10.0.0.2:8001"},
         true,
         {"10.0.0.1:8000", "10.0.0.2:8001"}},
        {"CR LF lines", {head + "Content-Length: 15\r\n\r\n1.2.3.4:5\r\n\r\n\r\n"}, true, {"1.2.3.4:5"}},
        {"status plays no part",
         {"HTTP/1.1 503 Busy\r\nContent-Length: 10\r\n\r\n1.2.3.4:5\n"},
         true,
         {"1.2.3.4:5"}},
        {"empty body", {head + "Content-Length: 0\r\n\r\n"}, false, {}},
        {"closed before the blank line", {"HTTP/1.1 200 OK\r\nContent-Len"}, false, {}},
        {"closed inside the body", {head + "Content-Length: 40\r\n\r\n10.0.0.1:8000\n"}, false, {}},
        {"chunked, closed before the last chunk",
         {head + "Transfer-Encoding: chunked\r\n\r\nE\r\n10.0.0.1:8000\n\r\n"},
         false,
         {}},
        {"chunked, bad size line", {head + "Transfer-Encoding: chunked\r\n\r\nnope\r\n"}, false, {}},
        {"two different lengths", {head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"}, false, {}},
    };
    for (const ListCase& c : cases) {
        // Declared before the server because its handler writes here through a reference.
        std::string request;
        ScriptServer server([&](int fd, int) {
            pushtest::RecvHead(fd, request);
            // Returning after the last segment closes the connection, which is what ends the body
            // in the case without a length.
            for (const std::string& s : c.segments) {
                pushtest::SendAll(fd, s);
                std::this_thread::sleep_for(milliseconds(15));  // separate segments on the wire
            }
        });
        CMiopServerList list;
        ASSERT_TRUE(list.Connect(server.Address())) << c.name;
        // Fetch replaces the list: "old" must be gone after a success, whereas SplitAny keeps what
        // its vector held.
        std::vector<std::string> entries{"old"};
        EXPECT_EQ(c.ok, list.Fetch(entries)) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.entries, entries) << c.name;
        }
        // The handler stores the request before it sends its first segment, so the text is
        // complete once Fetch has read a reply.
        EXPECT_EQ(ServerListRequest(server.Address()), request) << c.name;
    }
}

TEST(PushServerList, ServiceHubNamesItsPushPort) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("vesk-pushlist-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    {
        // The inner block destroys the hub before its data folder is removed below.
        vesk::service::push::PushHub hub;
        vesk::service::push::PushHub::Options o;
        o.dataDir = dir;
        std::string err;
        ASSERT_TRUE(hub.Start(o, &err)) << err;
        CMiopServerList list;
        ASSERT_TRUE(list.Connect("127.0.0.1:" + std::to_string(hub.ListPort())));
        std::vector<std::string> entries;
        ASSERT_TRUE(list.Fetch(entries));
        // The hub has two ports: the list port answers this request, and the single entry it
        // returns names the push port.
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1:" + std::to_string(hub.PushPort())}, entries);
        // A name is resolved for IPv4.
        CMiopServerList byName;
        // ConnectAddress refuses "localhost", so Connect has to turn the name into a dotted
        // address first.
        ASSERT_TRUE(byName.Connect("localhost:" + std::to_string(hub.ListPort())));
        EXPECT_TRUE(byName.Fetch(entries));
    }
    std::filesystem::remove_all(dir);
}

TEST(PushServerList, UnusableHostSettingsFail) {
    CMiopServerList list;
    EXPECT_FALSE(list.Connect(""));
    EXPECT_FALSE(list.Connect("127.0.0.1:notaport"));
    EXPECT_FALSE(list.Connect("127.0.0.1:" + std::to_string(pushtest::ClosedPort())));
    // The top-level name "invalid" is reserved and never resolves, so this fails in the lookup,
    // while the line before fails in the connect.
    EXPECT_FALSE(list.Connect("no-such-host.invalid:80"));
    EXPECT_NE(0, list.Socket().ResolveError());
}

TEST(PushServerList, HostComesFromTheProgramSettings) {
    ScratchFolder scratch;
    SetSyncProgramFolder(scratch.Wide("prog"));
    // The folder has no settings file yet, and that reads as an empty host. The later read must
    // see the new file, so the first answer may not be kept.
    EXPECT_EQ("", ReadOpenApiHostSetting());
    scratch.WriteFile("prog/sync.ini", "[server]\r\nopen_api_host=127.0.0.1:8123\r\n");
    EXPECT_EQ("127.0.0.1:8123", ReadOpenApiHostSetting());
    // The program folder setting outlives this test, so it is reset; later tests would otherwise
    // look in a scratch folder that is no longer theirs.
    SetSyncProgramFolder({});
}

}  // namespace
