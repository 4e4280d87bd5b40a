// The push channel and the server list, spoken to by a raw socket client that sends
// the desktop client's bytes and reads replies the way it does.
#include "service/push/push_hub.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vesk::service::push {
namespace {

// One entry of a reply body: on the wire an 8-byte id, a 4-byte content length, then the content.
struct Record {
    uint64_t id = 0;
    std::string content;
};

struct Reply {
    uint16_t v = 0, p = 0;
    uint32_t l = 0;
    std::vector<Record> records;
};

// Reads n bytes at off as one big-endian number, so the bytes 00 03 give 3. Without the cast to
// unsigned char, a byte of 0x80 or more could be sign-extended and overwrite the higher bits.
uint64_t BE(const std::string& s, std::size_t off, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
    return v;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};  // a bound for a broken hub, never reached when it works
    // When the bound runs out, recv returns -1 with EAGAIN. RecvExactly and ClosedByPeer both
    // report that as false, so a silent hub fails the test instead of hanging it.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a connection the hub has already closed into a plain error.
    // The SIGPIPE raised otherwise would end the whole test process.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RecvExactly(int fd, std::size_t n, std::string* out) {
    out->clear();
    char buf[4096];
    while (out->size() < n) {
        // Asking for no more than what is still wanted leaves the bytes of a following reply in
        // the socket for the next call.
        ssize_t got = recv(fd, buf, std::min(sizeof(buf), n - out->size()), 0);
        if (got <= 0) return false;
        out->append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

// True when the hub closed the connection (EOF or reset) rather than sending data.
bool ClosedByPeer(int fd) {
    char c;
    // A timeout (EAGAIN) counts as still open. If the hub did send data, this read consumes one
    // byte of it, so the socket is no use for ReadReply afterwards.
    ssize_t n = recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Builds a package: version 3 in two bytes, the parameter length in two, the body length in four,
// all big-endian, then the two texts. Package("u:nobody") starts with 00 03 00 08 00 00 00 00.
std::string Package(const std::string& params, const std::string& body = "") {
    std::string out;
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(3, 2);
    put(params.size(), 2);
    put(body.size(), 4);
    return out + params + body;
}

// The parameters are one "key:value" per line. Request("1001") sends u:1001:tvr_box@norra_pc,
// t:300, v:3 and k:1, which asks for a hold of 300 seconds and a connection that stays open after
// the answer.
std::string Request(const std::string& account, int hold = 300, int keep = 1) {
    return Package("u:" + account + ":tvr_box@norra_pc\nt:" + std::to_string(hold) +
                   "\nv:3\nk:" + std::to_string(keep));
}

// Reads exactly one reply: the 8-byte header, the parameter text it announces (read and dropped),
// then the body, which is cut into records. An empty body is a valid reply with no records.
bool ReadReply(int fd, Reply* r) {
    std::string h, skip, body;
    if (!RecvExactly(fd, 8, &h)) return false;
    r->v = static_cast<uint16_t>(BE(h, 0, 2));
    r->p = static_cast<uint16_t>(BE(h, 2, 2));
    r->l = static_cast<uint32_t>(BE(h, 4, 4));
    if (r->p && !RecvExactly(fd, r->p, &skip)) return false;
    if (r->l && !RecvExactly(fd, r->l, &body)) return false;
    r->records.clear();
    std::size_t off = 0;
    // Each round needs a full 12-byte record head. Two records with 20 and 30 content bytes move
    // off from 0 to 32 to 74, where the body ends and the loop stops.
    while (body.size() >= 12 && off + 12 <= body.size()) {
        Record rec;
        rec.id = BE(body, off, 8);
        std::size_t n = BE(body, off + 8, 4);
        rec.content = body.substr(off + 12, n);
        r->records.push_back(rec);
        off += 12 + n;
    }
    return true;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, &err);
    return v;
}

// Each test gets its own data directory and a hub that is not running yet, so a test can set
// hub_.validate or choose its limits before it calls StartHub.
class PushHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-push-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, which is why tmpl is a local array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The hub stops before its directory is deleted, so it is not running on files that
        // disappear under it.
        hub_.Stop();
        for (int fd : fds_) close(fd);
        std::filesystem::remove_all(dir_);
    }
    // The default limit of 600 seconds lies above the 300 that Request asks for, so a held request
    // does not expire during an ordinary test.
    void StartHub(int maxHold = 600, int stall = 30) {
        PushHub::Options o;
        o.dataDir = dir_;
        o.maxHoldSeconds = maxHold;
        o.stallTimeoutSeconds = stall;
        std::string err;
        ASSERT_TRUE(hub_.Start(o, &err)) << err;
        // The options name no ports, so the tests ask the running hub which ones it listens on.
        ASSERT_GT(hub_.PushPort(), 0);
        ASSERT_GT(hub_.ListPort(), 0);
    }
    int Client(int port) {
        int fd = Connect(port);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    // A client that has sent its first request and is held by the hub.
    int HeldClient(const std::string& account) {
        // The count is taken before connecting, so the helper also works for a second client of
        // the same account, which waits for 2. Without the wait a notice could be sent before the
        // hub had read the request.
        int before = hub_.ConnectionCount(account);
        int fd = Client(hub_.PushPort());
        // ASSERT macros return without a value, so they cannot be used in a function that returns
        // the socket; EXPECT can.
        EXPECT_TRUE(SendAll(fd, Request(account)));
        WaitForCount(account, before + 1);
        return fd;
    }
    // Polls every 10 ms for at most 500 rounds, about five seconds. A failed ASSERT here leaves
    // this helper only, and the calling test runs on with the failure recorded.
    void WaitForCount(const std::string& account, int n) {
        for (int i = 0; i < 500 && hub_.ConnectionCount(account) != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(hub_.ConnectionCount(account), n) << account;
    }

    std::string dir_;
    PushHub hub_;
    std::vector<int> fds_;
};

TEST_F(PushHubTest, ServerListNamesThePushPort) {
    StartHub();
    struct Case {
        std::string request;
        std::string status;
        std::string body;
    } cases[] = {
        {"GET /list/get?product=norra_pc&version=1 HTTP/1.1\r\nHost: openapi.local\r\n\r\n", "HTTP/1.1 200",
         "127.0.0.1:" + std::to_string(hub_.PushPort()) + "\n"},
        {"GET /other HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404", ""},
        {"POST /list/get HTTP/1.1\r\n\r\n", "HTTP/1.1 405", ""},
        {"garbage\r\n\r\n", "HTTP/1.1 400", ""},
    };
    for (const Case& c : cases) {
        // Each case has its own connection, because the read loop below takes everything up to the
        // close as one reply.
        int fd = Client(hub_.ListPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.request));
        std::string reply;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request << " -> " << reply;
        std::size_t end = reply.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(end + 4), c.body) << c.request;
    }
}

TEST_F(PushHubTest, ChangeNoticeReachesOnlyTheAccountsConnections) {
    StartHub();
    int a = HeldClient("1001");
    int a2 = HeldClient("1001");
    int b = HeldClient("1002");
    hub_.NotifySpaceChanged("1001", "ent-7", 7);

    for (int fd : {a, a2}) {
        Reply r;
        ASSERT_TRUE(ReadReply(fd, &r));
        EXPECT_EQ(r.v, 3);
        ASSERT_EQ(r.records.size(), 1u);
        Json::Value m = ParseJson(r.records[0].content);
        EXPECT_EQ(m["t"].asInt(), 200);
        EXPECT_EQ(m["e"].asString(), "ent-7");
        EXPECT_EQ(m["v"].asInt64(), 7);
    }
    // The other account's held request got nothing.
    char c;
    // MSG_DONTWAIT makes the read return at once. -1 with EAGAIN means the connection is open and
    // has nothing to read, whereas a closed one would return 0.
    EXPECT_EQ(recv(b, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);

    // A notice that comes between two requests waits for the next one, in order.
    hub_.NotifySpaceChanged("1001", "ent-7", 8);
    hub_.NotifySpaceChanged("1001", "ent-7", 9);
    // The pause gives the hub time to take in both notices before the next request, so that one
    // reply carries the two.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(SendAll(a, Request("1001")));
    Reply r;
    ASSERT_TRUE(ReadReply(a, &r));
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(ParseJson(r.records[0].content)["v"].asInt64(), 8);
    EXPECT_EQ(ParseJson(r.records[1].content)["v"].asInt64(), 9);
    EXPECT_LT(r.records[0].id, r.records[1].id);
}

// A client connects and waits before its first request: what changed meanwhile for its
// account comes with that request; what changed before it connected, or for another
// account, does not.
TEST_F(PushHubTest, NoticeBeforeTheFirstRequestComesWithIt) {
    StartHub();
    int other = HeldClient("1002");
    hub_.NotifySpaceChanged("1001", "ent-7", 3);  // nobody of 1001 connected yet
    int fd = Client(hub_.PushPort());
    // Waits until the hub counts the connection as one that has sent no request. Sent earlier,
    // versions 4 and 5 could come before the connection, as version 3 does, and would then not be
    // delivered.
    for (int i = 0; i < 500 && hub_.FreshConnectionCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(hub_.FreshConnectionCount(), 1);
    hub_.NotifySpaceChanged("1001", "ent-7", 4);
    hub_.NotifySpaceChanged("1001", "ent-7", 5);
    hub_.NotifySpaceChanged("1003", "ent-9", 6);
    ASSERT_TRUE(SendAll(fd, Request("1001")));
    Reply r;
    ASSERT_TRUE(ReadReply(fd, &r));
    // Of the four notices just 4 and 5 qualify: 3 came before the connection and 6 belongs to
    // account 1003.
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(ParseJson(r.records[0].content)["v"].asInt64(), 4);
    EXPECT_EQ(ParseJson(r.records[1].content)["v"].asInt64(), 5);
    EXPECT_EQ(hub_.FreshConnectionCount(), 0);
    char c;
    EXPECT_EQ(recv(other, &c, 1, MSG_DONTWAIT), -1);
    // Later notices take the ordinary way.
    ASSERT_TRUE(SendAll(fd, Request("1001")));
    // No wait is needed after the request. Should the notice reach the hub first, it is kept for
    // the request that follows.
    hub_.NotifySpaceChanged("1001", "ent-7", 7);
    ASSERT_TRUE(ReadReply(fd, &r));
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(ParseJson(r.records[0].content)["v"].asInt64(), 7);
}

TEST_F(PushHubTest, ExpiredHoldAnswersEmptyPackageAndKeepsConnection) {
    // The client asks for 300 seconds but the hub's own limit of one second wins, so each answer
    // comes well inside the 10-second receive bound.
    StartHub(/*maxHold=*/1);
    int fd = Client(hub_.PushPort());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(SendAll(fd, Request("1001")));
        std::string raw;
        ASSERT_TRUE(RecvExactly(fd, 8, &raw)) << "round " << round;
        // The length 8 is given because the literal starts with a zero byte; built without it, the
        // string would be empty. The bytes are version 3 with no parameters and no body.
        EXPECT_EQ(raw, std::string("\x00\x03\x00\x00\x00\x00\x00\x00", 8));
    }
    // Without the keep flag the hub closes after its answer.
    ASSERT_TRUE(SendAll(fd, Request("1001", 1, 0)));
    std::string raw;
    ASSERT_TRUE(RecvExactly(fd, 8, &raw));
    EXPECT_TRUE(ClosedByPeer(fd));
}

TEST_F(PushHubTest, BadInputEndsOnlyThatConnection) {
    hub_.validate = [](const std::string& account, const std::string&) { return account != "666"; };
    StartHub();
    int good = HeldClient("1001");
    // The last case sends HTTP to the push port. Read as a package header, "GET " gives version
    // 0x4745 and a parameter length of 0x5420, which is 21536 bytes.
    const std::string cases[] = {
        Package(std::string(4097, 'x')),                            // parameter text over the limit
        Package("u:1:tvr_box@norra_pc", std::string(70000, '\0')),  // body over the limit
        Package("t:300\nv:3\nk:1"),                                 // no user
        Package("u:\nt:300"),                                       // empty user (the client's too-long case)
        Package("u:nobody"),                                        // malformed user
        Request("666"),                                             // refused by the service
        "GET /list/get?product=norra_pc&version=1 HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const std::string& bytes : cases) {
        int fd = Client(hub_.PushPort());
        ASSERT_GE(fd, 0);
        // The result is left unchecked, since the hub may close before it has taken all the bytes
        // of a long case.
        SendAll(fd, bytes);
        EXPECT_TRUE(ClosedByPeer(fd)) << bytes.substr(0, 40);
    }
    EXPECT_EQ(hub_.ConnectionCount("666"), 0);
    // The client held since before the bad input must still get its notice.
    hub_.NotifySpaceChanged("1001", "e", 3);
    Reply r;
    ASSERT_TRUE(ReadReply(good, &r));
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(ParseJson(r.records[0].content)["v"].asInt(), 3);
}

TEST_F(PushHubTest, SplitPackageIsReassembled) {
    StartHub();
    int fd = Client(hub_.PushPort());
    std::string req = Request("1001");
    // Sending single bytes with a pause makes it likely that the hub sees the header and the text
    // in many small reads.
    for (char ch : req) {
        ASSERT_TRUE(SendAll(fd, std::string(1, ch)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WaitForCount("1001", 1);
    hub_.NotifySpaceChanged("1001", "e", 11);
    Reply r;
    ASSERT_TRUE(ReadReply(fd, &r));
    ASSERT_EQ(r.records.size(), 1u);
}

TEST_F(PushHubTest, StalledRequestsAreDroppedButHeldOnesStay) {
    StartHub(/*maxHold=*/600, /*stall=*/1);
    int held = HeldClient("1001");
    int half = Client(hub_.PushPort());
    // Five bytes end inside the 8-byte header, so the hub does not even know the length of the
    // parameters yet.
    ASSERT_TRUE(SendAll(half, Request("1002").substr(0, 5)));
    int list = Client(hub_.ListPort());
    // Without the closing blank line this HTTP request stays incomplete.
    ASSERT_TRUE(SendAll(list, "GET /list/get?product=norra_pc"));
    EXPECT_TRUE(ClosedByPeer(half));
    EXPECT_TRUE(ClosedByPeer(list));
    // The held client has waited longer than the two that were just dropped, which shows that the
    // stall limit does not apply to a complete request.
    EXPECT_EQ(hub_.ConnectionCount("1001"), 1);
    hub_.NotifySpaceChanged("1001", "e", 5);
    Reply r;
    ASSERT_TRUE(ReadReply(held, &r));
    EXPECT_EQ(r.records.size(), 1u);
}

TEST_F(PushHubTest, StopClosesHeldConnectionsAndRestartWorks) {
    StartHub();
    int a = HeldClient("1001");
    int b = HeldClient("1002");
    hub_.Stop();
    EXPECT_TRUE(ClosedByPeer(a));
    EXPECT_TRUE(ClosedByPeer(b));
    EXPECT_EQ(hub_.ConnectionCount("1001"), 0);
    hub_.Stop();  // twice is harmless
    // The same hub object starts again on the same directory, so Stop must leave it in a state
    // that Start accepts.
    StartHub();
    int c = HeldClient("1003");
    hub_.NotifySpaceChanged("1003", "e", 1);
    Reply r;
    ASSERT_TRUE(ReadReply(c, &r));
    EXPECT_EQ(r.records.size(), 1u);
}

TEST_F(PushHubTest, StartRefusesBadOptions) {
    PushHub::Options o;
    std::string err;
    o.dataDir = dir_;
    o.bindHost = "localhost";
    EXPECT_FALSE(hub_.Start(o, &err));
    EXPECT_NE(err.find("IPv4"), std::string::npos) << err;
    o.bindHost = "127.0.0.1";
    // The parent directory does not exist either, and Start has to report failure for such a path.
    o.dataDir = dir_ + "/missing/deeper";
    EXPECT_FALSE(hub_.Start(o, &err));
    // A port that is taken fails and leaves nothing running.
    StartHub();
    PushHub other;
    // Set back to a directory that exists, so the refusal is not owed to the bad path of the
    // previous case.
    o.dataDir = dir_;
    o.pushPort = hub_.PushPort();
    EXPECT_FALSE(other.Start(o, &err));
}

}  // namespace
}  // namespace vesk::service::push
