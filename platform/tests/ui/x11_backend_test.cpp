// The X11 back-end against a real X server: an Xvfb the fixture starts on a free display and
// ends. Pixels read back from the server, input sent with xdotool, shapes and override-redirect
// as another X client sees them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls/clipboard.h"
#include "platform/gdi/compositor.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/layered.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"
#include "platform/windows/window.h"
#include "platform/x11/select.h"
#include "platform/x11/x11_backend.h"

// Xlib after the layer's headers (its macros would break them): the test plays the window
// manager.
#include <X11/Xlib.h>

using vesk::x11::X11Backend;

namespace {

// Runs a program with DISPLAY set, waits for it; its exit status.
int RunProgram(const std::string& display, std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb on a display number it picks itself (-displayfd), ended with the fixture.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        // A generous wait: the server starts in well under a second on an idle machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// ---- a window that paints a test picture and records its input ----------------------

struct Seen {
    UINT msg;
    WPARAM w;
    LPARAM l;
};
std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}
double& PaintScale() {
    static double s = 1.0;
    return s;
}

void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// A small dialog-like picture: a title band, a panel, a button and a line of text.
void PaintPicture(HDC dc, RECT client, double s) {
    auto S = [s](int v) { return static_cast<int>(std::lround(v * s)); };
    Fill(dc, client, RGB(0xF7, 0xF8, 0xFA));
    Fill(dc, RECT{0, 0, client.right, S(32)}, RGB(0x1F, 0x6F, 0xD1));
    Fill(dc, RECT{S(16), S(48), client.right - S(16), S(104)}, RGB(0xFF, 0xFF, 0xFF));
    Fill(dc, RECT{S(16), S(48), client.right - S(16), S(49)}, RGB(0xD9, 0xDE, 0xE6));
    Fill(dc, RECT{client.right - S(96), client.bottom - S(40), client.right - S(16), client.bottom - S(12)},
         RGB(0x1F, 0x6F, 0xD1));
    LOGFONTW lf{};
    lf.lfHeight = -S(13);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    const std::u16string title = u"Vesk云盘 X11";
    TextOutW(dc, S(12), S(8), title.c_str(), static_cast<int>(title.size()));
    SetTextColor(dc, RGB(0x33, 0x33, 0x33));
    const std::u16string body = u"同步完成 — 128 files";
    TextOutW(dc, S(28), S(66), body.c_str(), static_cast<int>(body.size()));
    SelectObject(dc, old);
    DeleteObject(font);
}

LRESULT TestProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MOUSEWHEEL:
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_CLOSE:
            Log().push_back(Seen{msg, w, l});
            if (msg == WM_CLOSE) return 0;
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client{};
            GetClientRect(hwnd, &client);
            PaintPicture(dc, client, PaintScale());
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

const WCHAR* TestClass() {
    static bool done = false;
    if (!done) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &TestProc;
        wc.lpszClassName = u"X11TestWnd";
        RegisterClassW(&wc);
        done = true;
    }
    return u"X11TestWnd";
}

// Dispatches the thread's messages with GetMessageW until `done`, or until a thread timer of
// a generous limit fires: GetMessageW sleeps on the X input and the timer at once, so input
// from the server and the timer each wake it. Answers `done` at the end.
bool PumpUntil(const std::function<bool()>& done, UINT limitMs = 15000) {
    const UINT_PTR guard = SetTimer(nullptr, 0, limitMs, nullptr);
    bool finished = done();
    MSG m;
    while (!finished && GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER && m.hwnd == nullptr && m.wParam == guard) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
        finished = done();
    }
    KillTimer(nullptr, guard);
    return finished || done();
}

// Pumps until the window has painted and the server has its frame.
void Settle(X11Backend& x) {
    for (int i = 0; i < 3; ++i) {
        PumpUntil([] { return false; }, 100);
        x.Sync();
    }
}

class X11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new Xvfb();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        std::string error;
        backend_ = X11Backend::Open(server_->display().c_str(), &error).release();
        ASSERT_NE(backend_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete backend_;
        backend_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(backend_, nullptr);
        vesk::windows::SetBackend(backend_);
        Log().clear();
        PaintScale() = 1.0;
    }
    void TearDown() override {
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        PumpUntil([] { return false; }, 50);
        vesk::windows::SetBackend(nullptr);
    }
    HWND Show(DWORD style, DWORD ex, RECT r) {
        HWND h = CreateWindowExW(ex, TestClass(), u"Vesk云盘", style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        made_.push_back(h);
        ShowWindow(h, SW_SHOW);
        UpdateWindow(h);
        Settle(*backend_);
        return h;
    }
    int Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const int rc = RunProgram(server_->display(), std::move(args));
        backend_->Sync();
        return rc;
    }
    X11Backend& x() { return *backend_; }

    static Xvfb* server_;
    static X11Backend* backend_;
    std::vector<HWND> made_;
};
Xvfb* X11Test::server_ = nullptr;
X11Backend* X11Test::backend_ = nullptr;

// Pixels that differ between two pictures of one size (-1: the sizes differ).
int Differences(const vesk::gdi::Surface& a, const vesk::gdi::Surface& b, int tolerance) {
    if (a.width() != b.width() || a.height() != b.height()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const uint32_t p = a.at(x, y), q = b.at(x, y);
            for (int sh = 0; sh < 24; sh += 8)
                if (std::abs(static_cast<int>((p >> sh) & 0xFF) - static_cast<int>((q >> sh) & 0xFF)) >
                    tolerance) {
                    ++n;
                    break;
                }
        }
    return n;
}

// What the server shows of a window equals what the headless back-end renders of it. On a
// 24-bit TrueColor screen the pixels go through unchanged: the tolerance is 0.
TEST_F(X11Test, ServerPixelsEqualTheHeadlessRendering) {
    struct Row {
        const char* name;
        DWORD style;
        double scale;
    };
    const Row rows[] = {
        {"popup_1x", WS_POPUP, 1.0},
        {"popup_2x", WS_POPUP, 2.0},
        {"overlapped_1x", WS_OVERLAPPEDWINDOW, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PaintScale() = row.scale;
        const int w = static_cast<int>(320 * row.scale), h = static_cast<int>(160 * row.scale);
        HWND hwnd = Show(row.style, 0, RECT{30, 40, 30 + w, 40 + h});
        X11Backend::ServerView view;
        ASSERT_TRUE(x().View(hwnd, &view));
        EXPECT_TRUE(view.mapped);
        EXPECT_EQ(view.overrideRedirect, (row.style & WS_POPUP) != 0);
        EXPECT_EQ(view.rect.left, 30);
        EXPECT_EQ(view.rect.top, 40);
        vesk::gdi::Surface server, headless;
        bool alpha = false;
        ASSERT_TRUE(x().ServerPixels(hwnd, &server));
        ASSERT_TRUE(vesk::gdi::ShownPixels(hwnd, &headless, &alpha));
        EXPECT_EQ(Differences(server, headless, 0), 0);
        x().ServerScreenshot(hwnd, gdi_test::ShotPath(std::string("x11_") + row.name + ".png"));
        DestroyWindow(hwnd);
    }
}

// A pointer click sent to the server arrives at the client coordinates under it; the wheel
// turns by one notch each way.
TEST_F(X11Test, PointerInputArrivesAtClientCoordinates) {
    HWND hwnd = Show(WS_POPUP, 0, RECT{100, 80, 340, 240});
    struct Row {
        const char* button;
        std::vector<UINT> messages;
        int wheel;
    };
    const Row rows[] = {
        {"1", {WM_LBUTTONDOWN, WM_LBUTTONUP}, 0},
        {"3", {WM_RBUTTONDOWN, WM_RBUTTONUP}, 0},
        {"4", {WM_MOUSEWHEEL}, 120},
        {"5", {WM_MOUSEWHEEL}, -120},
    };
    int x = 130;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        Log().clear();
        ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), "110", "click", row.button}), 0);
        ASSERT_TRUE(PumpUntil([&] { return Log().size() >= row.messages.size(); }));
        for (size_t i = 0; i < row.messages.size(); ++i) {
            EXPECT_EQ(Log()[i].msg, row.messages[i]);
            if (row.wheel != 0) {
                EXPECT_EQ(static_cast<short>(HIWORD(Log()[i].w)), row.wheel);
                EXPECT_EQ(static_cast<short>(LOWORD(Log()[i].l)), x);  // the wheel tells screen coordinates
            } else {
                EXPECT_EQ(static_cast<short>(LOWORD(Log()[i].l)), x - 100);
                EXPECT_EQ(static_cast<short>(HIWORD(Log()[i].l)), 30);
            }
        }
        x += 20;
    }
}

// Typed text arrives as WM_CHAR once per character: letters through their keys, and
// characters no key has (the Chinese ones) as the committed string.
TEST_F(X11Test, TypedTextArrivesAsCharacters) {
    HWND hwnd = Show(WS_POPUP, 0, RECT{100, 300, 340, 420});
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    ASSERT_EQ(Xdotool({"mousemove", "200", "350"}), 0);
    const std::u16string text = u"Ab1 中文!";
    ASSERT_EQ(Xdotool({"type", "--delay", "40", "Ab1 中文!"}), 0);
    std::u16string got;
    auto chars = [&] {
        got.clear();
        for (const Seen& s : Log())
            if (s.msg == WM_CHAR) got += static_cast<char16_t>(s.w);
        return got.size() >= text.size();
    };
    EXPECT_TRUE(PumpUntil(chars));
    EXPECT_EQ(got, text);
    Log().clear();
    ASSERT_EQ(Xdotool({"key", "Left"}), 0);
    ASSERT_TRUE(PumpUntil([] { return !Log().empty(); }));
    EXPECT_EQ(Log()[0].msg, WM_KEYDOWN);
    EXPECT_EQ(Log()[0].w, static_cast<WPARAM>(VK_LEFT));
}

// The window manager's close (WM_DELETE_WINDOW, as any manager sends it) reaches the
// window as WM_CLOSE; the window stays until it decides.
TEST_F(X11Test, WindowManagerCloseIsWmClose) {
    HWND hwnd = Show(WS_OVERLAPPEDWINDOW, 0, RECT{400, 40, 640, 200});
    X11Backend::ServerView view;
    ASSERT_TRUE(x().View(hwnd, &view));
    Display* manager = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(manager, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = view.xid;
    ev.xclient.message_type = XInternAtom(manager, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(manager, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(manager, view.xid, False, NoEventMask, &ev);
    XCloseDisplay(manager);
    ASSERT_TRUE(PumpUntil([] { return !Log().empty(); }));
    EXPECT_EQ(Log()[0].msg, WM_CLOSE);
    EXPECT_TRUE(IsWindow(hwnd));
}

// Whether a window point is inside the X shape.
bool InShape(const X11Backend::ServerView& v, int x, int y) {
    if (v.shape.empty()) return true;
    for (const RECT& r : v.shape)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

// A pop-up has no frame of a window manager (override-redirect) and its X shape is its
// window region; a layered window's shape is where its pixels show, and it shows blended
// over what the layer has beneath it.
TEST_F(X11Test, PopupShapeIsItsRegion) {
    HWND hwnd = Show(WS_POPUP, 0, RECT{60, 400, 300, 560});
    // An L: the top band and the left column.
    HRGN l = CreateRectRgn(0, 0, 240, 50);
    HRGN col = CreateRectRgn(0, 0, 80, 160);
    CombineRgn(l, l, col, RGN_OR);
    DeleteObject(col);
    HRGN check = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(check, l, nullptr, RGN_COPY);
    ASSERT_NE(SetWindowRgn(hwnd, l, TRUE), 0);
    Settle(x());
    X11Backend::ServerView view;
    ASSERT_TRUE(x().View(hwnd, &view));
    EXPECT_TRUE(view.overrideRedirect);
    int wrong = 0;
    for (int y = 0; y < 160; ++y)
        for (int xx = 0; xx < 240; ++xx)
            if (InShape(view, xx, y) != (PtInRegion(check, xx, y) != FALSE)) ++wrong;
    EXPECT_EQ(wrong, 0);
    DeleteObject(check);

    // A layered disc of half-transparent blue over the first window.
    const int d = 120;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = d;
    bi.bmiHeader.biHeight = -d;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < d; ++y)
        for (int xx = 0; xx < d; ++xx) {
            const double r = std::hypot(xx + 0.5 - d / 2.0, y + 0.5 - d / 2.0);
            px[y * d + xx] = r < d / 2.0 - 1 ? 0x80102E68u : 0;  // premultiplied (0x20, 0x5C, 0xD0) at 50%
        }
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, bmp);
    HWND disc = CreateWindowExW(WS_EX_LAYERED, TestClass(), u"", WS_POPUP, 20, 380, d, d, nullptr, nullptr,
                                nullptr, nullptr);
    made_.push_back(disc);
    POINT at{20, 380}, zero{0, 0};
    SIZE size{d, d};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(disc, nullptr, &at, &size, mem, &zero, 0, &blend, ULW_ALPHA));
    ShowWindow(disc, SW_SHOWNOACTIVATE);
    Settle(x());
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bmp);
    X11Backend::ServerView dv;
    ASSERT_TRUE(x().View(disc, &dv));
    EXPECT_FALSE(InShape(dv, 0, 0));
    EXPECT_TRUE(InShape(dv, d / 2, d / 2));
    vesk::gdi::Surface server;
    ASSERT_TRUE(x().ServerPixels(disc, &server));
    const vesk::gdi::Surface& screen = vesk::gdi::ComposeScreen();
    int differ = 0;
    for (int y = 0; y < d; ++y)
        for (int xx = 0; xx < d; ++xx)
            if (InShape(dv, xx, y) &&
                (server.at(xx, y) & 0xFFFFFF) != (screen.at(20 + xx, 380 + y) & 0xFFFFFF))
                ++differ;
    EXPECT_EQ(differ, 0);
    x().ServerScreenshot(disc, gdi_test::ShotPath("x11_layered_disc.png"));
    x().ServerScreenshot(nullptr, gdi_test::ShotPath("x11_screen_shaped_and_layered.png"));
}

// Copy in one X client and paste in another through the CLIPBOARD selection: each back-end
// is a connection of its own, so the text travels through the server both ways.
TEST_F(X11Test, ClipboardTravelsThroughTheSelection) {
    std::string error;
    std::unique_ptr<X11Backend> other = X11Backend::Open(server_->display().c_str(), &error);
    ASSERT_NE(other, nullptr) << error;
    const struct {
        X11Backend* copier;
        X11Backend* paster;
        std::u16string text;
    } rows[] = {
        {&x(), other.get(), u"复制 from one window"},
        {other.get(), &x(), u"粘贴 into the other 🙂"},
    };
    for (const auto& row : rows) {
        vesk::controls::ResetClipboardForTesting();
        row.copier->JoinClipboard();
        ASSERT_TRUE(vesk::controls::SetClipboardText(nullptr, row.text));
        vesk::controls::ResetClipboardForTesting();  // only the server still has it
        row.paster->JoinClipboard();
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
        WString pasted;
        ASSERT_TRUE(vesk::controls::GetClipboardText(nullptr, &pasted));
        EXPECT_EQ(pasted, row.text);
    }
    vesk::controls::SetClipboardPeer(nullptr);
    vesk::controls::ResetClipboardForTesting();
}

// The environment wins over the program's setting; X11 needs a display; anything else stays
// headless and says why.
TEST(BackendChoice, EnvironmentThenSettingThenHeadless) {
    using vesk::x11::BackendKind;
    struct Row {
        const char* setting;
        const char* env;
        const char* display;
        BackendKind kind;
        bool explained;
    } rows[] = {
        {nullptr, nullptr, ":0", BackendKind::Headless, false},
        {"x11", nullptr, ":0", BackendKind::X11, false},
        {"x11", "", ":0", BackendKind::X11, false},
        {"headless", "x11", ":1", BackendKind::X11, false},
        {"x11", "headless", ":0", BackendKind::Headless, false},
        {"x11", nullptr, nullptr, BackendKind::Headless, true},
        {"x11", nullptr, "", BackendKind::Headless, true},
        {nullptr, "wayland", ":0", BackendKind::Headless, true},
        {nullptr, "X11; rm -rf /", ":0", BackendKind::Headless, true},
    };
    for (const Row& r : rows) {
        std::string why;
        EXPECT_EQ(vesk::x11::ChooseBackend(r.setting, r.env, r.display, &why), r.kind)
            << (r.env ? r.env : "-");
        EXPECT_EQ(!why.empty(), r.explained) << why;
    }
    // A server that does not answer: no back-end, the reason in the error.
    std::string error;
    EXPECT_EQ(X11Backend::Open(":65000", &error), nullptr);
    EXPECT_NE(error.find(":65000"), std::string::npos);
}

}  // namespace
