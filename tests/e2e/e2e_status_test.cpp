// What the status pipe tells a file manager about the items of the sync folder, asked as
// a file-manager extension asks (the runner serves the pipe), and the first-delete tip.
//  - a temporary file and a file above the account's size limit are "ignore" (1) at idle,
//    also after a later cloud change made the engine compare again;
//  - a synced file is "synced" (2);
//  - the first local delete sends notification 112 once and stores the tip as shown in the
//    per-account settings, so that it is not shown again after a restart.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>

#include "platform/ipc/pipe.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kRequestSize = 4096;

class E2eStatus : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        // The pipe's socket lives in the runner's runtime folder.
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    }

    // The state the status pipe gives for a local path (GET_FILE_EX), or -1 when the pipe
    // did not answer.
    int StatusOf(const std::string& localPath) {
        const std::string socketPath = PipeSocketPath(u"\\\\.\\pipe\\Veskenterprisecloudbox_0");
        if (socketPath.empty()) return -1;
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        int status = -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // The pipe layer's hello ('C': connect), then one request message.
            std::string request(kRequestSize, '\0');
            request[0] = 3;  // GET_FILE_EX
            std::u16string path;
            for (unsigned char c : localPath) path.push_back(c);  // the test paths are ASCII
            const int32_t n = static_cast<int32_t>(path.size() * 2);
            std::memcpy(&request[1], &n, 4);
            std::memcpy(&request[5], path.data(), path.size() * 2);
            const char hello = 'C';
            send(fd, &hello, 1, MSG_NOSIGNAL);
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            unsigned char got[16] = {};
            int total = 0;
            while (total < 6) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0) break;
                const ssize_t r = recv(fd, got + total, sizeof got - total, 0);
                if (r <= 0) break;
                total += static_cast<int>(r);
            }
            if (total >= 6 && got[0] == 'Y' && got[1] == 3) std::memcpy(&status, got + 2, 4);
        }
        close(fd);
        return status;
    }

    // Waits until the engine is idle and the path has the state; gives the last state seen.
    int WaitStatus(const std::string& rel, int want, std::chrono::seconds limit = 60s) {
        const auto end = Clock::now() + limit;
        int got = -1;
        while (Clock::now() < end) {
            got = StatusOf(L(rel));
            if (runner_.State() == kStateOk && got == want) return got;
            std::this_thread::sleep_for(200ms);
        }
        return got;
    }

    bool WaitLine(const std::string& prefix, std::chrono::seconds limit = 60s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (runner_.SawLine(prefix)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The per-account settings file (below the data folder, named config.ini, in a folder
    // of its own).
    std::string AccountConfigText() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(DataFolder(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().filename() == "config.ini" && it->path().parent_path() != fs::path(DataFolder())) {
                const std::string bytes = ReadFile(it->path().string());
                std::string text;  // UTF-16LE to ASCII, enough for keys and numbers
                for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                    if (bytes[i + 1] == 0 && bytes[i] != 0) text.push_back(bytes[i]);
                return text;
            }
        }
        return {};
    }
};

TEST_F(E2eStatus, TemporaryAndTooBigFilesAreIgnoredAtIdle) {
    service_.Tool({"account", "set", "--name", "alice", "--max-file-size", "100000"});
    service_.Put("/synced.txt", "synced");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    EXPECT_EQ(WaitStatus("/synced.txt", 2), 2);

    LWrite("/~$report.docx", "an office lock file");
    LWrite("/big.bin", Pattern(150000, 3));
    LWrite("/small.txt", "goes up");
    ExpectInSync(120s, {"/~$report.docx", "/big.bin"});
    EXPECT_EQ(WaitStatus("/~$report.docx", 1), 1) << "a temporary file";
    EXPECT_EQ(WaitStatus("/big.bin", 1), 1) << "a file above the size limit";
    EXPECT_EQ(WaitStatus("/small.txt", 2), 2);
    EXPECT_TRUE(WaitLine("notify 113")) << "the too-big tip was not shown";

    // A cloud change makes the engine compare the trees again; the states hold.
    service_.Put("/later.txt", "from the service");
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end && !fs::exists(L("/later.txt"))) std::this_thread::sleep_for(200ms);
    ExpectInSync(120s, {"/~$report.docx", "/big.bin"});
    EXPECT_EQ(WaitStatus("/~$report.docx", 1), 1) << "a temporary file, after a compare";
    EXPECT_EQ(WaitStatus("/big.bin", 1), 1) << "a file above the size limit, after a compare";
    EXPECT_EQ(service_.GetTree().count("/big.bin"), 0u);
    StopRunner();
}

TEST_F(E2eStatus, FirstDeleteTipIsShownOnceAndRemembered) {
    service_.Put("/a.txt", "one");
    service_.Put("/b.txt", "two");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    EXPECT_EQ(AccountConfigText().find("first_delete_tips=1"), std::string::npos);
    LDelete("/a.txt");
    ExpectInSync();
    EXPECT_TRUE(WaitLine("notify 112 a.txt")) << "no first-delete tip";
    EXPECT_NE(AccountConfigText().find("first_delete_tips=1"), std::string::npos) << AccountConfigText();
    StopRunner();

    ASSERT_NO_FATAL_FAILURE(StartRunner());
    LDelete("/b.txt");
    ExpectInSync();  // the delete has reached the service: a second tip would have come with it
    EXPECT_EQ(runner_.CountLines("notify 112"), 1) << "the tip came again after a restart";
    StopRunner();
}

}  // namespace
}  // namespace e2e
