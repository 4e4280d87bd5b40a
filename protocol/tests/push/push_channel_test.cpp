// The push channel's worker against the local service's push hub and against scripted
// servers on 127.0.0.1: change notices, broken packages, reconnects and prompt stops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/push/miop_mgr.h"
#include "protocol/tests/push/script_server.h"
#include "service/push/push_hub.h"
#include "tests/support/test_log.h"

using namespace std::chrono;
using namespace std::string_literals;
using pushtest::ScriptServer;
using vesk::service::push::PushHub;

namespace {

// Runs the push channel's worker against a hub in this process and against scripted servers. The
// worker asks a list server for push addresses, connects to one, polls there and passes change
// notices on. Its hooks store flags and notices in the fixture under one lock and wake the waiting
// test. Waits are shortened through the timings, except in the stop test, which needs long ones. A
// test starts its servers before the worker, and the worker is stopped before the objects its
// hooks refer to go away.
constexpr char kAccount[] = "1001";
// Notices for another enterprise are dropped, and letter case counts: "ENT-7" is not this one.
constexpr char kEnterprise[] = "ent-7";

double SecondsSince(steady_clock::time_point t) {
    return duration<double>(steady_clock::now() - t).count();
}

// A list server that names the given push addresses, for every request.
std::unique_ptr<ScriptServer> ListServer(const std::string& entries) {
    // The entries are copied into the handler, which is still called after this function has
    // returned.
    return std::make_unique<ScriptServer>([entries](int fd, int) {
        std::string head;
        // The request is read before the reply is sent; a connection that ends early gets no
        // answer.
        if (!pushtest::RecvHead(fd, head)) return;
        pushtest::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(entries.size()) +
                                  "\r\n\r\n" + entries);
    });
}

std::string GoodPackage(int64_t version) {
    // One notice for the test's own enterprise, so the worker has to deliver exactly this version.
    return pushtest::Package(pushtest::Record(42, pushtest::Notice(kEnterprise, version)));
}

class PushChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A log file per test, because the checks search its whole text.
        ASSERT_TRUE(OpenTestLog(EngineLog(), scratch_.Wide("sync.log")));
        EngineLog().SetEnabledCategories({LOG_CHECKVER});
    }
    void TearDown() override {
        // The worker stops first: its hooks use this fixture, and it may still talk to the hub and
        // write to the log.
        if (mgr_) mgr_->Stop();
        mgr_.reset();
        if (hub_) hub_->Stop();
        LogFileOptions none;
        // The engine log outlives the fixture, so it is opened anew with default options before
        // the scratch folder goes.
        EngineLog().Open(none);
        EngineLog().SetEnabledCategories({});
    }

    // The hooks capture the fixture itself, so it has to live until the worker has stopped.
    MiopHooks Hooks() {
        MiopHooks h;
        h.accountId = [] { return std::string(kAccount); };
        h.deviceType = [] { return std::string("tvr_box"); };
        h.enterpriseId = [] { return std::string(kEnterprise); };
        h.publicState = [this] { return state_.load(); };
        h.setPushFlag = [this](bool on) {
            std::lock_guard<std::mutex> hold(lock_);
            // Called at the first false, before that value is stored and with lock_ held. The
            // callback must therefore not use Notices(), Flags() or the waits, which take the same
            // lock.
            if (!on && onFlagCleared_ && flags_.end() == std::find(flags_.begin(), flags_.end(), false))
                onFlagCleared_();
            flags_.push_back(on);
            changed_.notify_all();
        };
        h.onChangeNotice = [this](int64_t v) {
            std::lock_guard<std::mutex> hold(lock_);
            notices_.push_back(v);
            changed_.notify_all();
        };
        return h;
    }
    static MiopTimings Fast() {
        MiopTimings t;
        // One second of the worker's waits lasts 10 ms, so a wait logged as 5 takes about 50 ms.
        t.msPerSecond = 10;
        t.connectTimeoutSeconds = 20;
        return t;
    }
    void StartWorker(const std::string& listHost, MiopTimings timings = Fast()) {
        mgr_ = std::make_unique<CMiopMgr>(Hooks(), listHost, timings);
        mgr_->Start();
    }
    void StartHub(int pushPort = 0, int listPort = 0) {
        // Keeps an existing hub, so that a stopped one can be started again.
        if (!hub_) hub_ = std::make_unique<PushHub>();
        PushHub::Options o;
        o.dataDir = scratch_.Root();
        // With 0 the hub chooses the ports itself; PushPort() and ListPort() tell which.
        o.pushPort = pushPort;
        o.listPort = listPort;
        std::string err;
        ASSERT_TRUE(hub_->Start(o, &err)) << err;
    }
    std::string HubListHost() const { return "127.0.0.1:" + std::to_string(hub_->ListPort()); }
    // The hub offers no wait of its own for its subscriptions.
    bool WaitHubConnections(int n) {
        // 2000 rounds of 10 ms give a limit of about 20 seconds.
        for (int i = 0; i < 2000; ++i) {
            if (hub_->ConnectionCount(kAccount) == n) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    bool WaitNotices(size_t n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> hold(lock_);
        // Counts all the notices stored so far, not those after the call: after one notice, the
        // next needs n = 2.
        return changed_.wait_for(hold, milliseconds(timeoutMs), [&] { return notices_.size() >= n; });
    }
    bool WaitFlag(bool value, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> hold(lock_);
        // True if the value was set at some time since the start, even if the flag has changed
        // since.
        return changed_.wait_for(hold, milliseconds(timeoutMs), [&] {
            return std::find(flags_.begin(), flags_.end(), value) != flags_.end();
        });
    }
    std::vector<int64_t> Notices() {
        // Returns a copy, since the worker may add a notice as soon as the lock is free.
        std::lock_guard<std::mutex> hold(lock_);
        return notices_;
    }
    std::vector<bool> Flags() {
        std::lock_guard<std::mutex> hold(lock_);
        return flags_;
    }
    std::string LogText() const { return LogFileUtf8(EngineLog()); }
    // Gives the logged waits in their order: a line with "second:15" yields 15, as atoi stops at
    // the first character that is not a digit.
    std::vector<int> LoggedWaits() const {
        std::vector<int> waits;
        const std::string text = LogText();
        const std::string line = "[miop] connect fail reconnect.retry wait second:";
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            waits.push_back(std::atoi(text.c_str() + at + line.size()));
        return waits;
    }

    ScratchFolder scratch_;
    std::unique_ptr<PushHub> hub_;
    std::unique_ptr<CMiopMgr> mgr_;
    // With 6 the worker sends its poll, with 3 it holds it back. Atomic, because a test changes it
    // while the worker runs.
    std::atomic<int> state_{6};
    // Guards notices_ and flags_, which the worker fills while the test reads them.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int64_t> notices_;
    std::vector<bool> flags_;
    // Has to be set before the worker starts, since the hook reads it from then on.
    std::function<void()> onFlagCleared_;
};

TEST_F(PushChannelTest, ChangeNoticeOfTheEnterpriseArrivesAtOnce) {
    StartHub();
    StartWorker(HubListHost());
    // A notice sent before the subscription stands might find no connection to travel on.
    ASSERT_TRUE(WaitHubConnections(1));

    const auto changed = steady_clock::now();
    // The foreign notice goes first, so if it were passed on, it would show up ahead of version 7.
    hub_->NotifySpaceChanged(kAccount, "ent-other", 5);
    hub_->NotifySpaceChanged(kAccount, kEnterprise, 7);
    ASSERT_TRUE(WaitNotices(1));
    // Pushed on the open connection: it takes milliseconds; the bound leaves room for a
    // loaded machine and still fails a notice that waits for a reconnect or a poll.
    const double latency = SecondsSince(changed);
    EXPECT_LT(latency, 5.0) << "a change notice took " << latency << " s";
    EXPECT_EQ(std::vector<int64_t>{7}, Notices());
    EXPECT_TRUE(WaitFlag(true));

    // The channel keeps listening on the same connection.
    hub_->NotifySpaceChanged(kAccount, kEnterprise, 8);
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ((std::vector<int64_t>{7, 8}), Notices());
    EXPECT_EQ(1, hub_->ConnectionCount(kAccount));

    mgr_->Stop();
    EXPECT_TRUE(mgr_->IsStopped());
    // Stopping takes the push flag down as the last change.
    EXPECT_FALSE(Flags().back());
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("[miop] connect ok. user:1001:tvr_box@norra_pc, addr:127.0.0.1:" +
                                          std::to_string(hub_->PushPort())));
    bool droppedNoticeLogged = false;  // a notice of another enterprise is logged, then dropped
    // Looks at one log line at a time, so that the name in some other kind of line does not count.
    for (size_t at = log.find("[miop] message info:"); at != std::string::npos;
         at = log.find("[miop] message info:", at + 1))
        droppedNoticeLogged =
            droppedNoticeLogged ||
            log.substr(at, log.find('\n', at) - at).find("\"ent-other\"") != std::string::npos;
    EXPECT_TRUE(droppedNoticeLogged) << log;
    EXPECT_NE(std::string::npos, log.find("[miop] exit. is connect="));
    mgr_->Stop();  // a second stop does nothing

    // The owner may start the channel again.
    ASSERT_TRUE(WaitHubConnections(0));
    mgr_->Start();
    ASSERT_TRUE(WaitHubConnections(1));
    hub_->NotifySpaceChanged(kAccount, kEnterprise, 9);
    // Versions 7 and 8 are still in the list, so the new notice is the third.
    ASSERT_TRUE(WaitNotices(3));
    EXPECT_EQ(9, Notices().back());
}

TEST_F(PushChannelTest, ReconnectsAfterTheServiceDropsTheConnection) {
    StartHub();
    // Read before the stop: the worker keeps the list address it was given, so the hub has to come
    // back on the same ports.
    const int pushPort = hub_->PushPort(), listPort = hub_->ListPort();
    StartWorker(HubListHost());
    ASSERT_TRUE(WaitHubConnections(1));
    hub_->Stop();
    StartHub(pushPort, listPort);
    ASSERT_TRUE(WaitHubConnections(1));
    hub_->NotifySpaceChanged(kAccount, kEnterprise, 4);
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(std::vector<int64_t>{4}, Notices());
}

// How the scripted push server answers the first request of the first connection.
struct BrokenCase {
    const char* name;
    std::string first;
    bool closeAfter;       // the server closes after sending it
    bool clientMustClose;  // the client has to end the connection itself
    bool sameConnection;   // the next request on this connection is answered normally
    // 2 where the first connection is lost or given up, 1 where the client must stay on it in
    // spite of the bad package.
    int connections;       // connections the client makes up to the good notice
};

TEST_F(PushChannelTest, BrokenPackagesNeverDeliverWrongNotices) {
    using pushtest::Notice;
    using pushtest::Package;
    using pushtest::Record;
    // The last four header bytes are the body's length, high byte first: 04 00 00 01 is 0x04000001
    // = 67108865, the number the log check expects. The s suffix keeps the zero bytes, which would
    // otherwise end the string.
    const std::string oversizedHead = "\x00\x03\x00\x00\x04\x00\x00\x01"s;  // 64 MiB + 1
    // The truncated body stops after 28 of 108 bytes: the eight of the header and 20 of the 100
    // announced. Versions 96 to 99 sit in entries that must not get through, so a wrong delivery
    // tells which entry it came from; version 2 is the good one.
    const BrokenCase cases[] = {
        {"truncated body", Package(std::string(100, 'x')).substr(0, 28), true, false, false, 2},
        {"truncated header", "\x00\x03\x00"s, true, false, false, 2},
        // What follows an oversized header looks like a package; reading it would deliver 99.
        {"oversized body", oversizedHead + Package(Record(1, Notice(kEnterprise, 99))), false, true, false,
         2},
        {"parameter bytes before the body", Package(Record(1, Notice(kEnterprise, 2)), "abcde"), false, false,
         false, 1},
        {"eleven-byte body", Package(std::string(11, '\x01')), false, false, true, 1},
        {"empty body", Package(""), false, false, true, 1},
        {"dropped messages",
         Package(Record(1, "not json") + Record(2, Notice(kEnterprise, 97, 201)) +
                 Record(3, Notice("ENT-7", 98)) + Record(4, "{\"t\":200,\"v\":96}") +
                 Record(5, Notice(kEnterprise, 2))),
         false, false, false, 1},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The cases share the fixture's list; without clearing it, the wait below would end on
            // an old notice.
            std::lock_guard<std::mutex> hold(lock_);
            notices_.clear();
        }
        // Written on the server's thread, and declared before the server so that it outlives it.
        std::atomic<bool> clientClosed{false};
        auto push = std::make_unique<ScriptServer>([&](int fd, int index) {
            if (!pushtest::RecvPackage(fd)) return;
            // Just the first connection meets the broken answer; a reconnecting client gets the
            // good package.
            if (index > 0) {
                pushtest::SendAll(fd, GoodPackage(2));
            } else {
                pushtest::SendAll(fd, c.first);
                if (c.closeAfter) return;
                if (c.clientMustClose) {
                    clientClosed.store(pushtest::PeerCloses(fd));
                    return;
                }
                // After a body that is empty or too short for a message, the client has to poll
                // again on the same connection.
                if (c.sameConnection && pushtest::RecvPackage(fd)) pushtest::SendAll(fd, GoodPackage(2));
            }
            pushtest::PeerCloses(fd, 60000);  // hold the connection
        });
        auto list = ListServer(push->Address() + "\n");
        StartWorker(list->Address());
        ASSERT_TRUE(WaitNotices(1));
        // Once the worker has stopped, no late notice can change the comparison.
        mgr_->Stop();
        EXPECT_EQ(std::vector<int64_t>{2}, Notices());
        EXPECT_EQ(c.connections, push->Connections());
        if (c.clientMustClose) {
            EXPECT_TRUE(clientClosed.load());
        }
        // The worker goes before this round's list and push servers do.
        mgr_.reset();
    }
    const std::string log = LogText();
    // The 5 is the length of the parameter bytes "abcde".
    EXPECT_NE(std::string::npos, log.find("[miop] package header v:3, p:5, l:"));
    EXPECT_NE(std::string::npos, log.find("[miop] empty message."));
    EXPECT_NE(std::string::npos, log.find("[miop] package body too large:67108865"));
}

TEST_F(PushChannelTest, PollsOnlyWhileTheEngineIsIdle) {
    state_.store(3);
    // The promises carry results out of the server's handler and are declared before the server,
    // which uses them.
    std::promise<bool> quiet;
    std::promise<std::string> request;
    auto push = std::make_unique<ScriptServer>([&](int fd, int index) {
        // A promise can be set only once, so a second connection must not get as far as these
        // lines.
        if (index > 0) return;
        std::string any;
        // Waits 300 ms for a single byte; the worker is connected but must stay silent in state 3.
        quiet.set_value(!pushtest::RecvExactly(fd, 1, any, 300));
        std::string bytes;
        if (!pushtest::RecvPackage(fd, &bytes)) return;
        request.set_value(bytes);
        pushtest::SendAll(fd, GoodPackage(5));
        pushtest::PeerCloses(fd, 60000);
    });
    auto list = ListServer(push->Address() + "\n");
    StartWorker(list->Address());
    auto wasQuiet = quiet.get_future();
    auto sent = request.get_future();
    // The state may change only after the quiet period has been judged; otherwise a rightful poll
    // could fall into it.
    ASSERT_EQ(std::future_status::ready, wasQuiet.wait_for(seconds(20)));
    EXPECT_TRUE(wasQuiet.get()) << "a poll was sent while the engine was busy";
    state_.store(6);
    ASSERT_TRUE(WaitNotices(1));
    mgr_->Stop();
    const std::string params = "u:1001:tvr_box@norra_pc\nt:300\nv:3\nk:1";
    // Eight header bytes: version 3, the parameters' length and a body length of 0, high bytes
    // first. The parameters have 37 characters, so one byte holds their length.
    EXPECT_EQ("\x00\x03\x00"s + static_cast<char>(params.size()) + "\x00\x00\x00\x00"s + params, sent.get());
}

TEST_F(PushChannelTest, FailedConnectionsWaitLongerAndClearThePushFlag) {
    // The list names a port where nobody listens, so fetching it succeeds and each connection
    // attempt fails.
    auto list = ListServer("127.0.0.1:" + std::to_string(pushtest::ClosedPort()) + "\n");
    MiopTimings t = Fast();
    t.msPerSecond = 2;
    std::vector<int> waitsBeforeClear;
    // Copies the waits at the moment the flag first goes down. It runs under the fixture's lock,
    // which reading the log does not need.
    onFlagCleared_ = [&] { waitsBeforeClear = LoggedWaits(); };
    StartWorker(list->Address(), t);
    ASSERT_TRUE(WaitFlag(false));
    mgr_->Stop();
    // The flag went down at the fourth failed attempt, before its wait.
    EXPECT_EQ((std::vector<int>{5, 15, 30}), waitsBeforeClear);
    const std::vector<int> waits = LoggedWaits();
    ASSERT_GE(waits.size(), 4u);
    EXPECT_EQ((std::vector<int>{5, 15, 30, 50}), std::vector<int>(waits.begin(), waits.begin() + 4));
    // No connection came about, so the flag was never raised.
    for (bool f : Flags()) EXPECT_FALSE(f);
}

TEST_F(PushChannelTest, FiveFailedListRequestsEndTheWorker) {
    auto list = ListServer("");  // a reply without entries
    MiopTimings t = Fast();
    t.msPerSecond = 1;
    StartWorker(list->Address(), t);
    // The worker has to end by itself; Stop() is not called, and the loop gives up after about 20
    // seconds.
    for (int i = 0; i < 2000 && !mgr_->IsStopped(); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(mgr_->IsStopped());
    EXPECT_EQ(5, list->Connections());
    // Cleared once and never raised.
    EXPECT_EQ(std::vector<bool>{false}, Flags());
}

TEST_F(PushChannelTest, StopReturnsPromptlyWhateverTheWorkerDoes) {
    const std::string closedPort = "127.0.0.1:" + std::to_string(pushtest::ClosedPort());
    // Accepts the connection but sends nothing, so the worker stays in its wait for the list.
    auto silentList = std::make_unique<ScriptServer>([](int fd, int) { pushtest::PeerCloses(fd, 120000); });
    pushtest::FullListener unanswered;
    auto listToUnanswered = ListServer(unanswered.Address() + "\n");
    auto listToClosed = ListServer(closedPort + "\n");
    StartHub();

    struct Scenario {
        const char* name;
        std::string listHost;
        std::function<bool()> ready;  // true once the worker is where the scenario wants it
    } scenarios[] = {
        {"the list host does not answer", silentList->Address(),
         [&] { return silentList->WaitConnections(1); }},
        {"connecting to a push server", listToUnanswered->Address(),
         [&] { return listToUnanswered->WaitConnections(1); }},
        {"waiting to fetch the list again", closedPort, [] { return true; }},
        {"waiting to reconnect", listToClosed->Address(), [&] { return listToClosed->WaitConnections(1); }},
        {"holding a poll", HubListHost(), [&] { return WaitHubConnections(1); }},
    };
    MiopTimings slow;  // the program's own waits, and long time-outs
    // These limits are at least 120 seconds, far above the 20 allowed below, so a quick return
    // cannot come from a wait that ran out.
    slow.listReceiveTimeoutSeconds = 600;
    slow.connectTimeoutSeconds = 120;
    slow.listRetrySeconds = 120;
    slow.reconnectStepSeconds = 120;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        StartWorker(s.listHost, slow);
        ASSERT_TRUE(s.ready());
        std::this_thread::sleep_for(milliseconds(200));  // give it time to block there
        // Stop() would prove nothing on a worker that had already ended.
        EXPECT_FALSE(mgr_->IsStopped());
        const auto start = steady_clock::now();
        mgr_->Stop();
        EXPECT_LT(SecondsSince(start), 20.0);
        EXPECT_TRUE(mgr_->IsStopped());
        // Destroys the stopped worker before the next scenario makes its own.
        mgr_.reset();
    }
}

}  // namespace
