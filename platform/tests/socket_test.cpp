/*
 * Checks a TCP client socket against listeners on the loopback address, so no outside network is
 * needed. Most tests open a Listener on a port chosen by the kernel, connect a TcpSocket to it and
 * play the peer with raw socket calls. The failure tests look at the stored error as well as the
 * return value, telling a refusal, a timeout and a cancelled wait apart. Blocking calls are ended
 * from a second thread, which is joined before the test returns.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using vesk::net::ParseIPv4;
using vesk::net::TcpSocket;

namespace {

// A loopback listener on an ephemeral port.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(int backlog = 8) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed structure leaves the port at 0, which asks the kernel for a free one;
        // getsockname then fills in the port it chose.
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        socklen_t len = sizeof sin;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
        port = ntohs(sin.sin_port);
    }
    int Accept() { return ::accept(fd, nullptr, nullptr); }
    ~Listener() { ::close(fd); }
};

}  // namespace

TEST(SocketTest, ParseIPv4AcceptsOnlyDottedAddresses) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"127.0.0.1", true},  {"255.255.255.255", true}, {"0.0.0.0", true},
        {"256.1.1.1", false}, {"1.2.3", false},          {"1.2.3.4.5", false},
        {"1.2.3.", false},    {"localhost", false},      {"1.2.3.4 ", false},
        {"", false},          {"1..2.3", false},         {"1234.1.1.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIPv4(c.text, nullptr), c.ok) << c.text;
    uint32_t a = 0;
    ASSERT_TRUE(ParseIPv4("10.1.2.3", &a));
    EXPECT_EQ(ntohl(a), 0x0A010203u);
}

TEST(SocketTest, ExchangeAndPeerClose) {
    Listener l;
    TcpSocket s;
    ASSERT_TRUE(s.ConnectAddress("127.0.0.1", l.port, 2000)) << s.LastError();
    // One thread is enough here: the kernel completes the handshake through the listen queue, so
    // the connect above returns before anyone calls accept.
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(s.SendAll("ping", 4));
    char buf[16] = {};
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(::send(peer, "pong!", 5, 0), 5);
    EXPECT_EQ(s.Receive(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "pong!");
    ::close(peer);
    // Zero means the peer closed in an orderly way; an error or a timeout would be -1.
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    // Sending to a closed peer fails instead of raising SIGPIPE.
    bool failed = false;
    // The first send after the close can still succeed, because the data only goes into the local
    // buffer. The peer's reset makes a later one fail, hence the repeated tries.
    for (int i = 0; i < 10 && !failed; ++i) failed = s.Send("x", 1) < 0;
    EXPECT_TRUE(failed);
}

TEST(SocketTest, ConnectErrors) {
    TcpSocket s;
    // A host name is not an address: no attempt is made.
    EXPECT_FALSE(s.ConnectAddress("localhost", 80, 1000));
    EXPECT_EQ(s.LastError(), EINVAL);
    EXPECT_FALSE(s.IsOpen());

    // A closed port is refused at once.
    uint16_t closedPort = 0;
    {
        Listener l;
        // The listener is destroyed at the end of this block, which leaves a port number that
        // nobody listens on.
        closedPort = l.port;
    }
    EXPECT_FALSE(s.ConnectAddress("127.0.0.1", closedPort, 2000));
    EXPECT_EQ(s.LastError(), ECONNREFUSED);

    // By name: loopback resolves to IPv4 and connects.
    Listener l;
    EXPECT_TRUE(s.ConnectHost("localhost", l.port, 2000)) << s.LastError() << " " << s.ResolveError();
    // The .invalid domain is reserved and has no hosts, so the lookup itself fails and the reason
    // is in ResolveError, not in a connect error.
    EXPECT_FALSE(s.ConnectHost("no-such-host.invalid", l.port, 2000));
    EXPECT_NE(s.ResolveError(), 0);
}

TEST(SocketTest, ConnectTimesOutWhenNobodyAnswers) {
    // A listener whose accept queue is full drops further handshakes, which is what an
    // address that does not answer looks like.
    Listener l(0);
    TcpSocket fill[2];
    // The results are ignored on purpose: these sockets only have to take up the queue, and
    // whether the second one connects does not matter. They stay open until the test ends, or the
    // queue could drain.
    for (auto& f : fill) f.ConnectAddress("127.0.0.1", l.port, 100);
    TcpSocket s;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.ConnectAddress("127.0.0.1", l.port, 200));
    EXPECT_EQ(s.LastError(), ETIMEDOUT);
    EXPECT_TRUE(s.TimedOut());
    // Generous on purpose, so a loaded machine does not fail the test; it only rules out the much
    // longer wait of the system's own connect timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(SocketTest, CancelDescriptorEndsAConnectWait) {
    Listener l(0);
    TcpSocket fill[2];
    for (auto& f : fill) f.ConnectAddress("127.0.0.1", l.port, 100);
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t one = 1;
        EXPECT_EQ(::write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    TcpSocket s;
    const auto t0 = std::chrono::steady_clock::now();
    // The limit of 120 seconds is far beyond the 200 ms after which the other thread writes, so
    // ending within 20 seconds can only come from the cancel descriptor.
    EXPECT_FALSE(s.ConnectAddress("127.0.0.1", l.port, 120000, cancel));
    EXPECT_EQ(s.LastError(), ECANCELED);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // Joined before the descriptor is closed, so the thread cannot write to a closed or reused
    // number.
    canceller.join();
    ::close(cancel);
}

TEST(SocketTest, ReceiveTimeoutAndShutdownFromAnotherThread) {
    Listener l;
    TcpSocket s;
    ASSERT_TRUE(s.ConnectAddress("127.0.0.1", l.port, 2000));
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    char buf[8];

    ASSERT_TRUE(s.SetReceiveTimeout(50));
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
    EXPECT_TRUE(s.TimedOut());

    // No limit, and a receive that nobody answers: a shutdown from here ends it.
    ASSERT_TRUE(s.SetReceiveTimeout(0));
    // With a buffer of 8 bytes Receive cannot return 99, so this value means that the call has not
    // come back yet.
    std::atomic<long> result{99};
    std::thread reader([&] { result = s.Receive(buf, sizeof buf); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), 99);  // still blocked
    ASSERT_TRUE(s.Shutdown());
    reader.join();
    // A local shutdown ends the blocked receive with 0, the same result as a peer that closed.
    EXPECT_EQ(result.load(), 0);
    ::close(peer);
}
