// Windows and messages between real processes through the session broker: a window of
// another process found by class, WM_COPYDATA copied by value both ways with a send
// nested in a pending send (also one that comes back to another thread's window), time-outs,
// the message filter and data-only rule, posts, a busy process that still answers what needs
// none of its threads, and a killed process whose windows go with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/session/session_client.h"
#include "platform/tests/session_child.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "platform/windows/remote.h"
#include "platform/windows/window.h"

namespace {

constexpr UINT kEcho = WM_APP + 1;
constexpr UINT kSlow = WM_APP + 2;
constexpr UINT kBump = WM_APP + 3;
constexpr UINT kCount = WM_APP + 4;
constexpr UINT kParent = WM_APP + 6;
constexpr UINT kShared = WM_APP + 7;
constexpr UINT kFindPane = WM_APP + 8;
constexpr UINT kQuit = WM_APP + 9;
constexpr UINT kRefused = WM_APP + 5;
constexpr UINT kBusy = WM_APP + 10;
constexpr UINT kDone = WM_APP + 11;  // a thread message of this process
constexpr UINT kIsChild = WM_APP + 12;
constexpr UINT kAncestor = WM_APP + 13;
constexpr UINT kLate = WM_APP + 14;

LRESULT Hash(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return static_cast<LRESULT>(h & 0x7FFFFFFF);
}

// Serves this thread's messages until `done` holds (true) or a long while passed.
template <class Done>
bool PumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}
void ExpectWindowRect(HWND hwnd, const RECT& want) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.left, want.left);
    EXPECT_EQ(r.top, want.top);
    EXPECT_EQ(r.right, want.right);
    EXPECT_EQ(r.bottom, want.bottom);
}
bool PumpUntilGone(HWND hwnd) {
    return PumpUntil([hwnd] { return !IsWindow(hwnd); });
}

// What the host window of this process received as WM_COPYDATA.
struct Received {
    ULONG_PTR code;
    WPARAM from;
    std::vector<uint8_t> bytes;
    DWORD thread;  // that served it
};
std::vector<Received> g_received;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* p = static_cast<const uint8_t*>(copy->lpData);
        g_received.push_back(
            {copy->dwData, wParam, std::vector<uint8_t>(p, p + copy->cbData), GetCurrentThreadId()});
        return 1;
    }
    if (msg == kSlow) {
        Sleep(static_cast<DWORD>(wParam));
        return 1;
    }
    if (msg == kEcho) return static_cast<LRESULT>(wParam) + 1;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A peer process serving one window of its class.
struct Peer : vesk::session::test::Child {
    HWND hwnd = nullptr;
    HWND pane = nullptr;  // a child of another window of the peer
    static Peer Start(const std::string& cls) {
        Peer p;
        p.Spawn("platform_helper_session_window_peer", {"serve", cls});
        const std::string line = p.Line();
        EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
        size_t used = 0;
        if (line.size() > 6)
            p.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(line.substr(6), &used, 16)));
        if (line.size() > 6 + used) {
            p.pane = reinterpret_cast<HWND>(
                static_cast<uintptr_t>(std::stoull(line.substr(6 + used), nullptr, 16)));
        }
        return p;
    }
    int Stop() {
        PostMessageW(hwnd, kQuit, 0, 0);
        return Wait();
    }
};

class SessionWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime_ = vesk::session::test::UsePrivateRuntimeFolder("session-windows");
        ASSERT_TRUE(vesk::session::UseSessionBroker());
        WNDCLASSW wc{};
        wc.lpfnWndProc = &HostProc;
        wc.lpszClassName = u"VeskTestHost";
        ASSERT_NE(RegisterClassW(&wc), 0);
        host_ = CreateWindowExW(0, u"VeskTestHost", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
        ChangeWindowMessageFilterEx(host_, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    }
    static void TearDownTestSuite() {
        DestroyWindow(host_);
        std::error_code ec;
        std::filesystem::remove_all(runtime_, ec);
    }
    void SetUp() override { g_received.clear(); }

    static std::string runtime_;
    static HWND host_;
};
std::string SessionWindows::runtime_;
HWND SessionWindows::host_ = nullptr;

// A child window of this process, made in a holder window of its own and then placed into
// `target` (a window of another process); both the holder and the child are returned.
std::pair<HWND, HWND> PlaceChildInto(HWND target) {
    HWND holder = CreateWindowExW(0, u"VeskTestHost", nullptr, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND placed = CreateWindowExW(0, u"VeskTestHost", u"placed", WS_CHILD | WS_VISIBLE, 1, 2, 30, 20, holder,
                                  nullptr, nullptr, nullptr);
    if (placed == nullptr) return {holder, nullptr};
    EXPECT_EQ(SetParent(placed, target), holder);
    EXPECT_EQ(GetParent(placed), target);
    return {holder, placed};
}

}  // namespace

TEST_F(SessionWindows, CopyDataCrossesByValueBothWaysWithANestedSend) {
    Peer peer = Peer::Start("VeskPeerA");
    ASSERT_NE(peer.hwnd, nullptr);
    // Handles are unique among the processes and fit 31 bits.
    EXPECT_LT(reinterpret_cast<uintptr_t>(peer.hwnd), uintptr_t{0x80000000});
    EXPECT_NE(peer.hwnd, host_);
    EXPECT_EQ(FindWindowW(u"vESKpEERa", nullptr), peer.hwnd);
    EXPECT_EQ(FindWindowW(u"VeskPeerA", u"PEER"), peer.hwnd);
    EXPECT_EQ(FindWindowW(u"VeskPeerA", u"other"), nullptr);

    vesk::windows::RemoteWindowInfo info;
    ASSERT_TRUE(vesk::windows::RemoteFor(peer.hwnd)->Describe(peer.hwnd, &info));
    EXPECT_EQ(info.className, u"VeskPeerA");
    EXPECT_EQ(info.pid, static_cast<DWORD>(peer.pid));
    EXPECT_FALSE(info.visible);
    EXPECT_EQ(info.rect.left, 10);
    EXPECT_EQ(info.rect.bottom, 220);

    // A small record inline, a large one through shared memory, and an empty one. The
    // peer sends each back while our send waits: it arrives here, whole.
    for (size_t size : {size_t{300}, size_t{200000}, size_t{0}}) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + size);
        COPYDATASTRUCT copy{7, static_cast<DWORD>(size), bytes.empty() ? nullptr : bytes.data()};
        g_received.clear();
        EXPECT_EQ(SendMessageW(peer.hwnd, WM_COPYDATA, reinterpret_cast<WPARAM>(host_),
                               reinterpret_cast<LPARAM>(&copy)),
                  Hash(bytes))
            << size;
        ASSERT_EQ(g_received.size(), 1u) << size;
        EXPECT_EQ(g_received[0].code, 8u);
        EXPECT_EQ(g_received[0].from, reinterpret_cast<WPARAM>(peer.hwnd));
        EXPECT_EQ(g_received[0].bytes, bytes);
    }
    EXPECT_EQ(peer.Stop(), 0);
}

// The send back may be read by any thread of this process (here most likely the waiting
// sender's); it is served by the thread of its window, which waits in GetMessageW.
TEST_F(SessionWindows, ASendBackReachesTheThreadOfItsWindow) {
    Peer peer = Peer::Start("VeskPeerG");
    const DWORD self = GetCurrentThreadId();
    const std::vector<uint8_t> bytes(5000, 0x5A);
    LRESULT answer = 0;
    std::thread sender([&] {
        COPYDATASTRUCT copy{7, static_cast<DWORD>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
        answer = SendMessageW(peer.hwnd, WM_COPYDATA, reinterpret_cast<WPARAM>(host_),
                              reinterpret_cast<LPARAM>(&copy));
        PostThreadMessageW(self, kDone, 0, 0);
    });
    const UINT_PTR guard = SetTimer(nullptr, 0, 30000, nullptr);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kDone && msg.message != WM_TIMER)
        DispatchMessageW(&msg);
    KillTimer(nullptr, guard);
    sender.join();
    EXPECT_EQ(msg.message, kDone);
    EXPECT_EQ(answer, Hash(bytes));
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].thread, self);
    EXPECT_EQ(g_received[0].code, 8u);
    EXPECT_EQ(g_received[0].bytes, bytes);
    EXPECT_EQ(peer.Stop(), 0);
}

// The peer's only thread sleeps for a minute: a message its filter refuses is refused, and
// a window of ours is placed into its window, long before that thread would answer.
TEST_F(SessionWindows, ABusyProcessStillRefusesAndAdopts) {
    Peer peer = Peer::Start("VeskPeerH");
    HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, u"vesk-peer-busy");
    ASSERT_NE(busy, nullptr);
    ASSERT_TRUE(PostMessageW(peer.hwnd, kBusy, 60000, 0));
    ASSERT_EQ(WaitForSingleObject(busy, 20000), WAIT_OBJECT_0);

    DWORD_PTR result = 99;
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd, kRefused, 1, 0, SMTO_NORMAL, 10000, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    auto [holder, placed] = PlaceChildInto(peer.hwnd);
    ASSERT_NE(placed, nullptr);

    ::kill(peer.pid, SIGKILL);
    peer.Wait();
    EXPECT_TRUE(PumpUntilGone(placed));
    DestroyWindow(holder);
    CloseHandle(busy);
}

// Threads of this process send at once on the one link to the peer, each reading whatever
// comes on it: every answer reaches its own sender.
// The peer sends to us on the link it asked for; its first send times out (we answer it
// late, before its second) and it goes back to GetMessageW, watching that link. Our first
// send to it comes on a link of our own, new to the peer while it sleeps: it is answered
// within a time-out shorter than the peer's wait would take to look again by itself.
TEST_F(SessionWindows, ASendAnswersAfterTheOtherWayTimedOut) {
    Peer peer = Peer::Start("VeskPeerK");
    ChangeWindowMessageFilterEx(host_, kSlow, MSGFLT_ALLOW, nullptr);
    ChangeWindowMessageFilterEx(host_, kEcho, MSGFLT_ALLOW, nullptr);
    ASSERT_TRUE(PostMessageW(peer.hwnd, kLate, reinterpret_cast<WPARAM>(host_), 0));
    // Our thread serves the peer's two sends while another waits for its line.
    std::string line;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        line = peer.Line();
        read = true;
    });
    const bool done = PumpUntil([&] { return read.load(); });
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(line, "late 0 1 42");
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd, kEcho, 7, 0, SMTO_NORMAL, 700, &result), TRUE) << GetLastError();
    EXPECT_EQ(result, 8u);
    EXPECT_EQ(peer.Stop(), 0);
}

TEST_F(SessionWindows, SendsFromSeveralThreadsGetTheirOwnAnswers) {
    Peer peer = Peer::Start("VeskPeerJ");
    constexpr int kThreads = 4;
    constexpr int kSends = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kSends; ++i) {
                const WPARAM v = static_cast<WPARAM>(t) * 100000 + static_cast<WPARAM>(i);
                DWORD_PTR result = 0;
                if (!SendMessageTimeoutW(peer.hwnd, kEcho, v, 0, SMTO_NORMAL, 20000, &result) ||
                    result != v + 1)
                    ++wrong;
            }
        });
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(peer.Stop(), 0);
}

TEST_F(SessionWindows, TimeOutsFilterAndDataOnly) {
    Peer peer = Peer::Start("VeskPeerB");
    DWORD_PTR result = 99;
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd, kEcho, 41, 0, SMTO_NORMAL, 20000, &result), TRUE);
    EXPECT_EQ(result, 42u);

    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd, kSlow, 1500, 0, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 0u);

    // Not admitted by the peer's filter; a pointer parameter never crosses.
    EXPECT_EQ(SendMessageTimeoutW(peer.hwnd, kRefused, 1, 0, SMTO_NORMAL, 20000, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SendMessageW(peer.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PostMessageW(peer.hwnd, WM_COPYDATA, 0, 0));

    // Posts arrive, all of them (posted messages come after sent ones, so ask until then).
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(PostMessageW(peer.hwnd, kBump, 0, 0));
    LRESULT seen = 0;
    for (int i = 0; i < 400 && seen < 5; ++i) {
        seen = SendMessageW(peer.hwnd, kCount, 0, 0);
        if (seen < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(peer.Stop(), 0);
}

TEST_F(SessionWindows, AKilledProcessTakesItsWindowsAlong) {
    Peer peer = Peer::Start("VeskPeerC");
    ASSERT_EQ(FindWindowW(u"VeskPeerC", nullptr), peer.hwnd);
    EXPECT_TRUE(vesk::windows::IsSessionWindow(peer.hwnd));
    bool listed = false;
    for (const auto& w : vesk::windows::SessionTopLevelWindows()) listed = listed || w.hwnd == peer.hwnd;
    EXPECT_TRUE(listed);

    // A send in progress when the peer dies comes back at once.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(peer.pid, SIGKILL);
    });
    EXPECT_EQ(SendMessageW(peer.hwnd, kSlow, 60000, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    killer.join();
    peer.Wait();
    EXPECT_FALSE(vesk::windows::IsSessionWindow(peer.hwnd));
    EXPECT_EQ(FindWindowW(u"VeskPeerC", nullptr), nullptr);
    EXPECT_FALSE(PostMessageW(peer.hwnd, kBump, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Another process's windows answer the window functions under their own names, and are
// moved, shown and re-parented by them; both processes see the result, and a registered
// message has one number in both.
TEST_F(SessionWindows, AnotherProcessWindowsAnswerAndMoveUnderTheWindowFunctions) {
    Peer peer = Peer::Start("VeskPeerD");
    ASSERT_NE(peer.pane, nullptr);
    EXPECT_TRUE(IsWindow(peer.hwnd));
    WCHAR text[64];
    EXPECT_EQ(GetClassNameW(peer.hwnd, text, 64), 9);
    EXPECT_EQ(WString(text), u"VeskPeerD");
    EXPECT_EQ(GetWindowTextW(peer.hwnd, text, 3), 2);  // cut to the buffer
    EXPECT_EQ(WString(text), u"pe");
    EXPECT_EQ(GetWindowTextLengthW(peer.hwnd), 4);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(peer.hwnd, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(peer.pid));
    EXPECT_FALSE(IsWindowVisible(peer.hwnd));

    struct Seen {
        HWND wanted;
        bool found = false;
    } seen{peer.hwnd};
    auto look = [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Seen*>(p);
        s->found = s->found || h == s->wanted;
        return TRUE;
    };
    EXPECT_TRUE(EnumWindows(look, reinterpret_cast<LPARAM>(&seen)));
    EXPECT_TRUE(seen.found);

    EXPECT_TRUE(SetWindowPos(peer.hwnd, nullptr, 40, 50, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE));
    ExpectWindowRect(peer.hwnd, RECT{40, 50, 360, 290});
    EXPECT_FALSE(ShowWindow(peer.hwnd, SW_SHOWNA));  // it was hidden
    EXPECT_TRUE(IsWindowVisible(peer.hwnd));

    EXPECT_NE(GetParent(peer.pane), peer.hwnd);
    EXPECT_NE(SetParent(peer.pane, peer.hwnd), nullptr);
    EXPECT_EQ(GetParent(peer.pane), peer.hwnd);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(peer.hwnd, kParent, 0, 0)), peer.hwnd);
    seen = Seen{peer.pane};
    EXPECT_TRUE(EnumChildWindows(peer.hwnd, look, reinterpret_cast<LPARAM>(&seen)));
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(FindWindowExW(peer.hwnd, nullptr, u"vESKpEERd", u"PANE"), peer.pane);
    EXPECT_EQ(FindWindowExW(peer.hwnd, peer.pane, u"VeskPeerD", nullptr), nullptr);

    const UINT shared = RegisterWindowMessageW(u"vesk.session.TEST");
    EXPECT_GE(shared, 0xC000u);
    EXPECT_EQ(static_cast<UINT>(SendMessageW(peer.hwnd, kShared, 0, 0)), shared);
    EXPECT_EQ(RegisterWindowMessageW(u"Vesk.Session.Test"), shared);
    EXPECT_NE(RegisterWindowMessageW(u"Vesk.Session.Other"), shared);
    EXPECT_EQ(peer.Stop(), 0);
    EXPECT_FALSE(IsWindow(peer.hwnd));
    EXPECT_EQ(GetClassNameW(peer.hwnd, text, 64), 0);
}

// A window of another process placed into a window of this one: both processes see the new
// parent and list the child under it (and no more among the top-level windows), the
// child's place is relative to the parent's client area and follows it, the desktop takes
// it back, and it goes when the parent is destroyed.
TEST_F(SessionWindows, AnotherProcessWindowIsPlacedIntoOneOfOurs) {
    Peer peer = Peer::Start("VeskPeerE");
    ASSERT_NE(peer.pane, nullptr);
    HWND frame = CreateWindowExW(0, u"VeskTestHost", u"frame", WS_POPUP | WS_BORDER | WS_VISIBLE, 100, 200,
                                 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    const HWND holder = GetParent(peer.pane);
    EXPECT_EQ(SetParent(peer.pane, frame), holder);
    EXPECT_EQ(GetParent(peer.pane), frame);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(peer.hwnd, kParent, 0, 0)), frame);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(peer.hwnd, kFindPane, reinterpret_cast<WPARAM>(frame), 0)),
              peer.pane);
    EXPECT_EQ(FindWindowExW(frame, nullptr, u"VESKPEERE", u"pane"), peer.pane);
    EXPECT_EQ(FindWindowExW(frame, peer.pane, nullptr, nullptr), nullptr);
    EXPECT_EQ(FindWindowExW(holder, nullptr, nullptr, u"pane"), nullptr);
    EXPECT_EQ(FindWindowW(u"VeskPeerE", u"pane"), nullptr);
    HWND seen = nullptr;
    EXPECT_TRUE(EnumChildWindows(
        frame,
        [](HWND h, LPARAM p) -> BOOL {
            *reinterpret_cast<HWND*>(p) = h;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen)));
    EXPECT_EQ(seen, peer.pane);
    // The pane sat at (5, 5) in its holder; now at (5, 5) in the frame's client area,
    // inside its one-pixel border.
    ExpectWindowRect(peer.pane, RECT{106, 206, 156, 246});
    // It moves with the frame.
    EXPECT_TRUE(MoveWindow(frame, 300, 400, 400, 300, FALSE));
    RECT r{};
    EXPECT_TRUE(PumpUntil([&] { return GetWindowRect(peer.pane, &r) && r.left == 306 && r.top == 406; }));

    // Back to the desktop: no process sees it under the frame any more.
    EXPECT_EQ(SetParent(peer.pane, nullptr), frame);
    EXPECT_EQ(GetParent(peer.pane), nullptr);
    EXPECT_EQ(FindWindowExW(frame, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(SendMessageW(peer.hwnd, kFindPane, reinterpret_cast<WPARAM>(frame), 0), 0);

    // Placed again, it goes with the frame.
    EXPECT_EQ(SetParent(peer.pane, frame), GetDesktopWindow());
    EXPECT_TRUE(DestroyWindow(frame));
    EXPECT_TRUE(PumpUntilGone(peer.pane));
    EXPECT_TRUE(IsWindow(peer.hwnd));
    EXPECT_EQ(peer.Stop(), 0);
}

// The tree across processes: the peer's pane placed into a child window of ours, and a
// window of ours placed into the peer's window, seen alike by IsChild and GetAncestor in
// both processes.
TEST_F(SessionWindows, IsChildAndGetAncestorSeeTheTreeAcrossProcesses) {
    Peer peer = Peer::Start("VeskPeerI");
    ASSERT_NE(peer.pane, nullptr);
    const HWND holder = GetParent(peer.pane);
    HWND top = CreateWindowExW(0, u"VeskTestHost", u"top", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
    HWND frame = CreateWindowExW(0, u"VeskTestHost", u"frame", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, top,
                                 nullptr, nullptr, nullptr);
    HWND mine = CreateWindowExW(0, u"VeskTestHost", u"mine", WS_CHILD | WS_VISIBLE, 1, 1, 20, 20, top,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(SetParent(peer.pane, frame), holder);
    ASSERT_EQ(SetParent(mine, peer.hwnd), top);

    struct Case {
        const char* what;
        UINT message;  // kIsChild (parent, child) or kAncestor (window, flags)
        HWND a;
        LPARAM b;
        LRESULT want;
    };
    auto h = [](HWND w) { return reinterpret_cast<LPARAM>(w); };
    const Case cases[] = {
        {"the pane is a child of the frame", kIsChild, frame, h(peer.pane), TRUE},
        {"and of the frame's top-level window", kIsChild, top, h(peer.pane), TRUE},
        {"no more of its old holder", kIsChild, holder, h(peer.pane), FALSE},
        {"the frame no child of the pane", kIsChild, peer.pane, h(frame), FALSE},
        {"the pane's parent", kAncestor, peer.pane, GA_PARENT, h(frame)},
        {"the pane's root", kAncestor, peer.pane, GA_ROOT, h(top)},
        {"mine is a child of the peer's window", kIsChild, peer.hwnd, h(mine), TRUE},
        {"no more of its old parent", kIsChild, top, h(mine), FALSE},
        {"mine's parent", kAncestor, mine, GA_PARENT, h(peer.hwnd)},
        {"mine's root", kAncestor, mine, GA_ROOT, h(peer.hwnd)},
    };
    for (const Case& c : cases) {
        const LRESULT here = c.message == kIsChild
                                 ? IsChild(c.a, reinterpret_cast<HWND>(c.b))
                                 : reinterpret_cast<LRESULT>(GetAncestor(c.a, static_cast<UINT>(c.b)));
        EXPECT_EQ(here, c.want) << c.what << ", here";
        EXPECT_EQ(SendMessageW(peer.hwnd, c.message, reinterpret_cast<WPARAM>(c.a), c.b), c.want)
            << c.what << ", in the peer";
    }
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_TRUE(PumpUntilGone(peer.pane));
    EXPECT_EQ(peer.Stop(), 0);
}

// A window of this process placed into another process's window goes when that process is
// killed.
TEST_F(SessionWindows, AWindowPlacedIntoAKilledProcessGoesWithIt) {
    Peer peer = Peer::Start("VeskPeerF");
    auto [holder, placed] = PlaceChildInto(peer.hwnd);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(FindWindowExW(peer.hwnd, nullptr, u"VeskTestHost", u"placed"), placed);
    EXPECT_EQ(FindWindowExW(holder, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(FindWindowW(u"VeskTestHost", u"placed"), nullptr);
    // The peer's window is at (10, 20) without a border.
    ExpectWindowRect(placed, RECT{11, 22, 41, 42});

    ::kill(peer.pid, SIGKILL);
    peer.Wait();
    EXPECT_TRUE(PumpUntilGone(placed));
    EXPECT_TRUE(IsWindow(holder));
    DestroyWindow(holder);
}
