// The overlay module as the file manager uses it: registered by regsvr32, loaded by the
// stand-in file manager (explorer-host) through the registry, asking the real sync runner's
// pipe server while it syncs against the local cloud service.
//  - a synced file shows the synced icon, a file being uploaded the syncing icon, a file whose
//    upload the service refuses the error icon, a file outside the sync folder none;
//  - the loaded mutex exists only while a host that reports the file manager's image has
//    the module, never for another program;
//  - the module's log appears only beside a module that has its switch file.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/base/error.h"
#include "platform/session/session_client.h"
#include "platform/threads/sync.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr char16_t kLoadedMutex[] = u"{8EA635E7-C0BA-41ed-B3B5-56EC1B5FB166}";

// explorer-host with --stdin: one path per line in, one "item" line per path out.
class Host {
public:
    bool Start(const std::string& program, std::vector<std::string> args) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), program);
        args.push_back("--stdin");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
        return rc == 0;
    }
    // The icon name ("synced", ..., "none") the host shows for a path; "" when it ended.
    std::string Ask(const std::string& path) {
        const std::string line = path + "\n";
        if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        char buf[8192];
        while (fgets(buf, sizeof buf, output_)) {
            std::string got(buf);
            while (!got.empty() && got.back() == '\n') got.pop_back();
            lines_.push_back(got);
            const std::string tail = " " + path;
            if (got.rfind("item ", 0) == 0 && got.size() > tail.size() &&
                got.compare(got.size() - tail.size(), tail.size(), tail) == 0)
                return got.substr(5, got.size() - 5 - tail.size());
        }
        return "";
    }
    // Ends the host (end of input) and waits; true when it ended cleanly.
    bool Stop() {
        if (pid_ <= 0) return true;
        close(input_);
        input_ = -1;
        char buf[8192];
        while (fgets(buf, sizeof buf, output_)) lines_.push_back(buf);
        fclose(output_);
        output_ = nullptr;
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    ~Host() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Stop();
        }
    }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    std::vector<std::string> lines_;
};

class OverlayHost : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (HasFatalFailure()) return;
        // The hosts and regsvr32 share the runner's home (registry), runtime folder (pipe,
        // session broker) and a machine hive of their own.
        const std::string home = root_ + "/home";
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        setenv("VESK_REGISTRY_MACHINE_DIR", (root_ + "/machine").c_str(), 1);
        // The module is installed in a program folder of its own with its icons, so that its
        // log switch file is this test's alone.
        prog_ = root_ + "/prog";
        fs::create_directories(prog_ + "/icons");
        chmod(prog_.c_str(), 0755);
        chmod((prog_ + "/icons").c_str(), 0755);
        fs::copy_file(bin_ + "/Veskoverlay64.dll", prog_ + "/Veskoverlay64.dll");
        for (const char* icon : {"ignore.ico", "synced.ico", "syncing.ico", "errors.ico"})
            fs::copy_file(bin_ + "/icons/" + icon, prog_ + "/icons/" + icon);
        int status = -1;
        const std::string out = e2e::Run({bin_ + "/regsvr32", "/s", prog_ + "/Veskoverlay64.dll"}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    }

    // Asks until the host shows `want` for the path (the engine may still be on its way).
    std::string WaitIcon(Host& host, const std::string& path, const std::string& want,
                         std::chrono::seconds limit = 90s) {
        std::string got;
        WaitFor([&] { return (got = host.Ask(path)) == want; }, limit);
        return got;
    }

    std::string prog_;
};

TEST_F(OverlayHost, IconsFollowTheSyncStateOfEachFile) {
    service_.Put("/synced.txt", "from the service");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    WriteFile(root_ + "/outside.txt", "not synced");

    Host host;
    ASSERT_TRUE(host.Start(bin_ + "/explorer-host", {}));
    EXPECT_EQ(WaitIcon(host, L("/synced.txt"), "synced"), "synced");
    EXPECT_EQ(host.Ask(root_ + "/outside.txt"), "none");

    // Slow blocks keep an upload in flight long enough to be seen.
    ASSERT_NE(Field(service_.AddFault("Upload.block", "delay", 8, 2000), "id"), "");
    LWrite("/uploading.bin", Pattern(1600000, 21));
    EXPECT_EQ(WaitIcon(host, L("/uploading.bin"), "syncing"), "syncing");
    EXPECT_EQ(WaitIcon(host, L("/uploading.bin"), "synced", 120s), "synced");
    service_.ClearFaults();

    // A file whose blocks the service refuses shows the error icon.
    ASSERT_NE(Field(service_.AddFault("Upload.block", "errno", -1, 0, 4031), "id"), "");
    LWrite("/refused.bin", Pattern(700000, 22));
    EXPECT_EQ(WaitIcon(host, L("/refused.bin"), "errors"), "errors");
    service_.ClearFaults();
    EXPECT_EQ(host.Ask(L("/synced.txt")), "synced");
    EXPECT_TRUE(host.Stop());
    StopRunner();
}

TEST_F(OverlayHost, LoadedMutexAndLogFollowTheHostAndTheSwitchFile) {
    // No client runs: every question fails, which the log records. This process reaches the
    // hosts' named objects through the session broker (started here, so that it holds none
    // of a runner's output).
    ASSERT_TRUE(vesk::session::UseSessionBroker());
    auto mutexExists = [] {
        HANDLE h = CreateMutexW(nullptr, FALSE, kLoadedMutex);
        const bool existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
        if (h) CloseHandle(h);
        return existed;
    };
    const std::string log = prog_ + "/Veskoverlay64.dll.log";
    {
        Host other;
        ASSERT_TRUE(other.Start(bin_ + "/explorer-host", {"--own-image"}));
        EXPECT_EQ(other.Ask(L("/nothing-here.txt")), "none");
        EXPECT_FALSE(mutexExists()) << "another program than the file manager";
        EXPECT_TRUE(other.Stop());
    }
    EXPECT_FALSE(fs::exists(log)) << "no log without its switch file";
    WriteFile(log, "");
    {
        Host fileManager;
        ASSERT_TRUE(fileManager.Start(bin_ + "/explorer-host", {}));
        EXPECT_EQ(fileManager.Ask(L("/nothing-here.txt")), "none");
        EXPECT_TRUE(mutexExists()) << "the module is loaded in the file manager";
        EXPECT_TRUE(fileManager.Stop());
    }
    EXPECT_TRUE(WaitFor([&] { return !mutexExists(); }, 10s)) << "the mutex ends with the file manager";

    const std::string bytes = ReadFile(log);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        if (bytes[i + 1] == 0) text.push_back(bytes[i]);
    EXPECT_NE(text.find("Exist file:" + log + ",\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GetOverlayInfo[state=2]: " + prog_ + "/icons/synced.ico\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("GetStatusFromRemoteCache Failed[1]:[" + L("/nothing-here.txt") + "]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Open Pipe Failed,err=2"), std::string::npos) << text;
}

}  // namespace
}  // namespace e2e
