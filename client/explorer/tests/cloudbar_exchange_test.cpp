// The cloud-bar protocol between two real processes through the session broker: this
// process is the host, a helper process the companion. Every record arrives byte for byte
// both ways; a time-out is retried once for the codes that are retried, and only those;
// a record of the wrong size is refused by the companion; the ping is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/explorer/cloudbar_transport.h"
#include "client/explorer/tests/cloudbar_exchange_records.h"
#include "platform/session/session_client.h"
#include "platform/tests/session_child.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

namespace {

using namespace cloudbar;

// The host's handler sleeps past the send time-out the first time these codes come.
constexpr DWORD kStallMs = kSendTimeoutMs + 50;

struct HostLog {
    std::mutex lock;
    std::vector<std::pair<uint32_t, Bytes>> received;
    std::map<uint32_t, int> stalled;
};
HostLog g_host;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COPYDATA) return DefWindowProcW(hwnd, msg, wParam, lParam);
    const ReceivedRecord r = ReceivedCopyData(lParam);
    const bool accepted = HostAcceptsRecord(r.code, r.data, r.size);
    const auto* p = static_cast<const uint8_t*>(r.data);
    bool stall = false;
    {
        std::lock_guard<std::mutex> guard(g_host.lock);
        g_host.received.emplace_back(r.code, Bytes(p, p + r.size));
        stall = (r.code == CLOUDBAR_CREATE || r.code == CLOUDBAR_MOVE) && g_host.stalled[r.code]++ == 0;
    }
    if (stall) Sleep(kStallMs);
    return accepted ? 1 : 0;
}

// The companion's output, read on a thread of its own while this thread serves the host.
struct Companion : vesk::session::test::Child {
    std::mutex lock;
    std::vector<std::string> lines;
    std::thread reader;

    void Start() {
        Spawn("explorer_helper_cloudbar_peer", {});
        reader = std::thread([this] {
            for (std::string line = Line(); !line.empty(); line = Line()) {
                std::lock_guard<std::mutex> guard(lock);
                lines.push_back(line);
            }
        });
    }
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Serves this thread's messages until the line has come (at most a minute).
    bool PumpUntil(const std::string& line) {
        for (int i = 0; i < 6000; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            if (Has(line)) return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT | QS_SENDMESSAGE);
        }
        return false;
    }
    int Finish() {
        int code = Wait();
        reader.join();
        return code;
    }
};

uint64_t Value(HWND h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

}  // namespace

TEST(CloudBarExchange, EveryRecordCrossesBothWaysWithTheRetryOnATimeOut) {
    const std::string runtime = vesk::session::test::UsePrivateRuntimeFolder("cloudbar-exchange");
    ASSERT_TRUE(vesk::session::UseSessionBroker());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostProc;
    wc.lpszClassName = kHostWindowClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND host = CreateWindowExW(0, kHostWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(AdmitCloudBarMessages(host));

    Companion companion;
    companion.Start();
    ASSERT_TRUE(companion.PumpUntil("sending done"));

    WindowCloudBarTransport transport;
    const std::vector<uint64_t> companions = transport.FindCompanionWindows();
    ASSERT_EQ(companions.size(), 1u);
    const uint64_t bar = companions.front();

    // Module to host: each record as built, in order; CREATE came twice (its first send
    // timed out and was sent again), MOVE once (not retried: the send failed).
    std::vector<std::pair<uint32_t, Bytes>> expected;
    for (auto& [code, record] : exchange::ToHost(bar)) {
        expected.emplace_back(code, record);
        if (code == CLOUDBAR_CREATE) expected.emplace_back(code, record);
        const bool failed = code == CLOUDBAR_MOVE;
        EXPECT_TRUE(companion.Has("sent " + std::to_string(code) + (failed ? " 0 0" : " 1 1"))) << code;
    }
    {
        std::lock_guard<std::mutex> guard(g_host.lock);
        ASSERT_EQ(g_host.received.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(g_host.received[i].first, expected[i].first) << i;
            EXPECT_EQ(g_host.received[i].second, expected[i].second) << "record " << expected[i].first;
        }
    }

    // Host to companions: every record arrives whole; the ping is answered 1.
    for (auto& [code, record] : exchange::ToCompanions(Value(host), bar)) {
        if (code == CLOUDBAR_PING) continue;
        EXPECT_EQ(BroadcastToCompanions(transport, code, record), 1) << code;
        EXPECT_TRUE(companion.PumpUntil("got " + std::to_string(code) + " " +
                                        std::to_string(exchange::Hash(record.data(), record.size()))))
            << code;
    }
    EXPECT_TRUE(PingFirstCompanion(transport, Value(host)));
    // A record one byte short of its size is refused.
    Bytes shortHide = BuildHideShow({exchange::Account(), 1});
    shortHide.pop_back();
    EXPECT_EQ(SendToWindow(transport, bar, CLOUDBAR_HIDE, shortHide).answer, 0);
    EXPECT_TRUE(companion.PumpUntil("refused " + std::to_string(CLOUDBAR_HIDE) + " " +
                                    std::to_string(shortHide.size())));

    EXPECT_EQ(BroadcastToCompanions(transport, CLOUDBAR_CLOSE_EXPLORER, {}), 1);
    EXPECT_EQ(companion.Finish(), 0);
    // Its window went with it.
    EXPECT_FALSE(transport.IsWindow(bar));
    EXPECT_TRUE(transport.FindCompanionWindows().empty());
    DestroyWindow(host);
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}
