// The end-to-end fixture: a scratch folder with its own home, the local cloud service on
// loopback with one account and space, and the headless sync runner (`vesk-sync`) as a
// separate process syncing one folder against it. Helpers change the service side as another
// client would (the service's command line) and the local side as a user would (plain file
// calls). The one assertion every scenario ends with: the local tree equals the service's
// tree (names, folders, sizes, SHA-1) and the engine is idle (state 6).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/tests/service_process.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The heavy variants (label "nightly") run with VESK_E2E_NIGHTLY=1: more files, more kills,
// longer outages.
inline bool Nightly() {
    const char* v = std::getenv("VESK_E2E_NIGHTLY");
    return v && *v == '1';
}

inline std::string Sha1Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, static_cast<size_t>(in.gcount()));
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Deterministic bytes of a given size (a content per seed).
inline std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Runs a program (argument vector, no shell) and gives its stdout and stderr.
inline std::string Run(const std::vector<std::string>& args, int* status = nullptr) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        int st = 0;
        waitpid(pid, &st, 0);
        if (status) *status = st;
    } else if (status) {
        *status = -1;
    }
    close(out[0]);
    return text;
}

inline std::string Field(const std::string& text, const std::string& key) {
    size_t at = 0;
    while ((at = text.find(key + "=", at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' || text[at - 1] == '\t') break;
        at += key.size();
    }
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 1;
    const size_t end = text.find_first_of(" \t\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One entry of a tree: a folder, or a file with its size and SHA-1.
struct Entry {
    bool dir = false;
    int64_t size = 0;
    std::string sha1;
    bool operator==(const Entry& o) const { return dir == o.dir && size == o.size && sha1 == o.sha1; }
};
// Keyed by the path in the service's form: "/a/" for a folder, "/a/b.txt" for a file.
using Tree = std::map<std::string, Entry>;

inline std::string Describe(const Tree& t, size_t limit = 40) {
    std::ostringstream out;
    size_t n = 0;
    for (const auto& [path, e] : t) {
        if (n++ == limit) {
            out << "  ... (" << t.size() << " entries)\n";
            break;
        }
        out << "  " << path << (e.dir ? "" : "  " + std::to_string(e.size) + " " + e.sha1.substr(0, 12))
            << "\n";
    }
    return out.str();
}

inline std::string Difference(const Tree& local, const Tree& service) {
    std::ostringstream out;
    int n = 0;
    for (const auto& [path, e] : local) {
        auto it = service.find(path);
        if (it == service.end())
            out << "  only local:   " << path << "\n";
        else if (!(it->second == e))
            out << "  differs:      " << path << " local " << e.size << " service " << it->second.size
                << "\n";
        else
            continue;
        if (++n > 30) return out.str() + "  ...\n";
    }
    for (const auto& [path, e] : service)
        if (!local.count(path)) {
            out << "  only service: " << path << "\n";
            if (++n > 30) return out.str() + "  ...\n";
        }
    return out.str();
}

// The local cloud service: the data folder, the running `serve`, and its command line.
class Service {
public:
    void Init(const std::string& program, const std::string& data) {
        program_ = program;
        data_ = data;
        fs::create_directories(data_);
        const std::string added = Tool({"account", "add", "--name", "alice", "--password", "e2e pw"});
        zid = Field(added, "zid");
        Tool({"space", "add", "--eid", "acme", "--name", "ACME", "--owner", "alice", "--quota", "0"});
        credential = Tool({"credential", "--name", "alice"});
        credential = credential.substr(0, credential.find_first_of("\r\n"));
    }
    bool Start() { return process_.Start(program_, data_); }
    bool Stop() { return process_.Stop(); }
    pid_t Pid() const { return process_.Pid(); }
    // An outage: the service goes away, then comes back on the ports the runner knows. The
    // control port, which the runner never uses, may be another one when it comes back: a
    // port let go for a while can be taken meanwhile by another program on the machine.
    void GoAway() {
        ports_ = {process_.httpsPort, process_.httpPort, process_.controlPort, process_.pushPort,
                  process_.listPort};
        process_.Stop();
    }
    // Tries again for a while when one of those ports is still held by someone else.
    bool ComeBack() {
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (process_.Start(
                    program_, data_,
                    {"--https-port", std::to_string(ports_[0]), "--http-port", std::to_string(ports_[1]),
                     "--push-port", std::to_string(ports_[3]), "--list-port", std::to_string(ports_[4])}))
                return true;
            process_.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }
    void SetQuota(int64_t bytes) {
        Tool({"space", "quota", "--eid", "acme", "--bytes", std::to_string(bytes)});
    }

    std::string Tool(std::vector<std::string> args) {
        args.insert(args.begin(), program_);
        args.push_back("--data");
        args.push_back(data_);
        return Run(args);
    }
    std::string Put(const std::string& path, const std::string& bytes) {
        const std::string source = data_ + "/../put-source";
        WriteFile(source, bytes);
        const std::string out = Tool({"put", "--eid", "acme", "--path", path, "--file", source});
        EXPECT_NE(Field(out, "sha1"), "") << "put " << path << ": " << out;
        return out;
    }
    void Mkdir(const std::string& path) { Tool({"mkdir", "--eid", "acme", "--path", path}); }
    void Rename(const std::string& path, const std::string& name) {
        Tool({"rename", "--eid", "acme", "--path", path, "--new-name", name});
    }
    void Move(const std::string& path, const std::string& dest) {
        Tool({"move", "--eid", "acme", "--path", path, "--dest", dest});
    }
    void Delete(const std::string& path) { Tool({"delete", "--eid", "acme", "--path", path}); }
    std::string AddFault(const std::string& target, const std::string& action, int count, int value = 0,
                         int err = 0) {
        std::vector<std::string> args = {"fault",    "add",  "--target", target,
                                         "--action", action, "--count",  std::to_string(count)};
        if (value) args.insert(args.end(), {"--value", std::to_string(value)});
        if (err) args.insert(args.end(), {"--errno", std::to_string(err)});
        return Tool(args);
    }
    void ClearFaults() { Tool({"fault", "clear"}); }

    // The space as `tree` prints it: "/a/\tdir\t..." and "/a/b.txt\t<size>\t<sha1>\t...".
    Tree GetTree() {
        Tree t;
        std::istringstream in(Tool({"tree", "--eid", "acme"}));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] != '/') continue;
            std::vector<std::string> cols;
            std::istringstream row(line);
            std::string col;
            while (std::getline(row, col, '\t')) cols.push_back(col);
            if (cols.size() < 2) continue;
            Entry e;
            if (cols[1] == "dir") {
                e.dir = true;
            } else if (cols.size() >= 3) {
                e.size = std::atoll(cols[1].c_str());
                e.sha1 = cols[2];
            }
            t[cols[0]] = e;
        }
        return t;
    }

    std::string zid, credential;
    const std::string& Data() const { return data_; }

private:
    std::string program_, data_;
    vesk_test_service::ServiceProcess process_;
    std::vector<int> ports_;
};

// The sync runner process and the lines it prints.
class Runner {
public:
    void Configure(std::string program, std::vector<std::string> args, std::vector<std::string> env,
                   std::string log) {
        program_ = std::move(program);
        args_ = std::move(args);
        env_ = std::move(env);
        logPath_ = std::move(log);
    }
    bool Start() {
        Reap();
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> args = args_;
        args.insert(args.begin(), program_);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        {
            std::lock_guard<std::mutex> hold(lock_);
            state_ = -1;
            ended_ = false;
        }
        const int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        if (rc != 0) {
            close(out[0]);
            close(in[1]);
            pid_ = -1;
            return false;
        }
        CloseInput();
        input_ = in[1];
        ++starts_;
        reader_ = std::thread([this, fd = out[0], pid = pid_] { ReadLines(fd, pid); });
        return true;
    }
    // SIGTERM and wait: true when it ended by itself with status 0.
    bool Stop(std::chrono::seconds limit = 30s) {
        if (pid_ <= 0) return true;
        kill(pid_, SIGTERM);
        const auto end = Clock::now() + limit;
        int st = 0;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                pid_ = -1;
                Reap();
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
        Reap();
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    // One line on the runner's stdin (read with --commands).
    bool Send(const std::string& line) {
        if (input_ < 0) return false;
        signal(SIGPIPE, SIG_IGN);  // a runner that has ended answers with EPIPE, not a signal
        const std::string text = line + "\n";
        return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void AddArgs(const std::vector<std::string>& more) {
        args_.insert(args_.end(), more.begin(), more.end());
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        Reap();
    }
    ~Runner() {
        Kill();
        CloseInput();
    }

    int State() {
        std::lock_guard<std::mutex> hold(lock_);
        return state_;
    }
    bool Alive() {
        std::lock_guard<std::mutex> hold(lock_);
        return pid_ > 0 && !ended_;
    }
    bool SawLine(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Lines that hold `part` anywhere.
    int CountWith(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    // Lines seen since the first start that begin with prefix.
    int CountLines(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::string Tail(size_t n = 25) {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out;
        for (size_t i = lines_.size() > n ? lines_.size() - n : 0; i < lines_.size(); ++i)
            out += "  | " + lines_[i] + "\n";
        return out;
    }
    // A sanitizer's report among the runner's lines (every run of this object), whole: the
    // tail alone shows only its last line.
    std::string SanitizerReport() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out;
        bool in = false;
        for (const std::string& l : lines_) {
            if (!in && (l.find("ERROR: AddressSanitizer") != std::string::npos ||
                        l.find("ERROR: LeakSanitizer") != std::string::npos ||
                        l.find("runtime error:") != std::string::npos))
                in = true;
            if (in) out += "  | " + l + "\n";
            if (in && l.find("ABORTING") != std::string::npos) in = false;
        }
        return out;
    }
    int Starts() const { return starts_; }
    pid_t Pid() const { return pid_; }

private:
    // Reads the runner's lines until it has ended. Not until the pipe's end: a program the
    // runner started (the session broker) keeps the pipe open after it, for as long as it
    // runs itself.
    void ReadLines(int fd, pid_t pid) {
        std::ofstream log(logPath_, std::ios::app);
        std::string pending;
        char buf[8192];
        auto take = [&](bool all) {
            size_t start = 0;
            for (size_t nl;
                 (nl = pending.find('\n', start)) != std::string::npos || (all && start < pending.size());) {
                std::string line =
                    pending.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                start = nl == std::string::npos ? pending.size() : nl + 1;
                while (!line.empty() && line.back() == '\r') line.pop_back();
                log << line << "\n";
                std::lock_guard<std::mutex> hold(lock_);
                if (line.rfind("state ", 0) == 0) state_ = std::atoi(line.c_str() + 6);
                lines_.push_back(std::move(line));
                if (lines_.size() > 4000) lines_.erase(lines_.begin(), lines_.begin() + 1000);
            }
            pending.erase(0, start);
            log.flush();
        };
        bool ended = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, ended ? 0 : 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // every writer is gone
                pending.append(buf, static_cast<size_t>(n));
                take(false);
                continue;
            }
            if (ended) break;  // the runner has ended and all it wrote is read
            // Has the runner ended? (Asked without reaping it: Stop and Kill do that.)
            siginfo_t info{};
            ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid == pid;
        }
        take(true);
        close(fd);
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
    }
    void Reap() {
        if (reader_.joinable()) reader_.join();
    }
    void CloseInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    std::string program_, logPath_;
    std::vector<std::string> args_, env_;
    pid_t pid_ = -1;
    int input_ = -1;  // the write end of the runner's stdin
    std::thread reader_;
    std::mutex lock_;
    int state_ = -1;
    bool ended_ = false;
    std::vector<std::string> lines_;
    int starts_ = 0;
};

// Set once a program's first login failed: later tests of the program then fail at once
// instead of waiting out the same bound again.
inline std::atomic<bool>& LoginBroken() {
    static std::atomic<bool> broken{false};
    return broken;
}

class E2eTest : public ::testing::Test {
protected:
    static constexpr int kStateOk = 6;

    void SetUp() override {
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "VESK_BIN_DIR is not set (run through ctest)";
        bin_ = bin;
        for (const char* p : {"vesk-service", "vesk-sync", "VeskNetUL.dll"})
            ASSERT_TRUE(fs::exists(bin_ + "/" + p)) << p << " is not built";
        ASSERT_FALSE(LoginBroken().load())
            << "an earlier test of this program could not log in; not trying again";
        std::string tmpl = (fs::temp_directory_path() / "vesk-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        folder_ = root_ + "/Sync";
        fs::create_directories(root_ + "/home/.local/share");
        fs::create_directories(root_ + "/run");
        chmod((root_ + "/run").c_str(), 0700);
        fs::create_directories(folder_);
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        service_.Init(bin_ + "/vesk-service", root_ + "/service");
        ASSERT_FALSE(service_.zid.empty());
        ASSERT_NE(service_.credential.find("Q="), std::string::npos) << service_.credential;
        ASSERT_TRUE(service_.Start());
        WriteFile(root_ + "/credential", service_.credential + "\n");
        chmod((root_ + "/credential").c_str(), 0600);

        ConfigureRunner(runner_, root_ + "/home", root_ + "/run", folder_, root_ + "/runner");
    }

    // Sets a runner up for the service's account with a home and runtime folder of its own.
    void ConfigureRunner(Runner& runner, const std::string& home, const std::string& run,
                         const std::string& folder, const std::string& state) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const std::string key = kv.substr(0, kv.find('='));
            static const std::set<std::string> replaced = {
                "HOME",           "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                "XDG_STATE_HOME", "ASAN_OPTIONS"};
            if (!replaced.count(key)) env.push_back(kv);
        }
        env.push_back("HOME=" + home);
        env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
        env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
        env.push_back("XDG_STATE_HOME=" + home + "/.local/state");
        env.push_back("XDG_RUNTIME_DIR=" + run);
        // Leaks are checked at exit: a run that ends by itself is checked by its exit status
        // (a runner killed on purpose has no exit to check).
        env.push_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=0");
        runner.Configure(
            bin_ + "/vesk-sync",
            {"--client-ini", service_.Data() + "/client.ini", "--account", service_.zid, "--credential-file",
             root_ + "/credential", "--eid", "acme", "--folder", folder, "--state", state},
            env, state + ".log");
    }

    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "runner output (last lines):\n%s", runner_.Tail().c_str());
            const std::string report = runner_.SanitizerReport();
            if (!report.empty()) std::fprintf(stderr, "sanitizer report of the runner:\n%s", report.c_str());
            const std::string log = EngineLogTail();
            if (!log.empty()) std::fprintf(stderr, "engine log (last lines):\n%s", log.c_str());
        }
        runner_.Kill();
        EXPECT_TRUE(service_.Stop()) << "the service did not end cleanly on SIGTERM";
        if (!root_.empty() && !(HasFailure() && std::getenv("VESK_E2E_KEEP"))) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }

    // The runner's data folder (where the engine keeps its log, settings and account folders).
    std::string DataFolder() const { return root_ + "/home/.local/share/VeskCloudEnterpriseBox"; }

    // The engine log of the runner (UTF-16LE), its last lines.
    std::string EngineLogTail(size_t n = 30) {
        const std::string text = EngineLogText();
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l))
            if (l.size() > 1) lines.push_back(l);
        std::string out;
        for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
            out += "  ! " + lines[i] + "\n";
        return out;
    }

    // The whole engine log as UTF-8.
    std::string EngineLogText() {
        const std::string bytes = ReadFile(DataFolder() + "/sync.log");
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned c = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
            if (c < 0x80)
                text.push_back(static_cast<char>(c));
            else if (c < 0x800)
                text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 63))};
            else
                text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 63)),
                         static_cast<char>(0x80 | (c & 63))};
        }
        return text;
    }

    // Starts the runner and waits for its first idle state (login, first sync).
    void StartRunner(std::chrono::seconds limit = 90s) {
        ASSERT_TRUE(runner_.Start());
        const auto end = Clock::now() + limit;
        while (runner_.State() != kStateOk) {
            if (!runner_.Alive()) {
                LoginBroken() = !runner_.SawLine("login ok");
                FAIL() << "the runner ended before it was idle";
            }
            if (Clock::now() > end) {
                LoginBroken() = !runner_.SawLine("login ok");
                FAIL() << "the runner was not idle (state 6) within " << limit.count() << " s"
                       << (runner_.SawLine("login ok") ? "" : "; it never logged in");
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    void StopRunner() { EXPECT_TRUE(runner_.Stop()) << "the runner did not end cleanly on SIGTERM"; }

    // Waits until `done` holds, or the limit passes.
    template <class Done>
    bool WaitFor(Done done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return done();
    }

    // The sync folder as a tree; the cache folder and the folder's own desktop.ini are the
    // client's, and names in `localOnly` (paths in the service's form) are left out.
    Tree LocalTree(const std::set<std::string>& localOnly = {}) {
        Tree t;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string rel = "/" + fs::relative(it->path(), folder_, ec).string();
            if (rel == "/.Veskcache" || rel == "/desktop.ini") {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            const bool dir = it->is_directory(ec);
            const std::string key = dir ? rel + "/" : rel;
            if (localOnly.count(key)) {
                if (dir) it.disable_recursion_pending();
                continue;
            }
            Entry e;
            e.dir = dir;
            if (!dir) {
                struct stat st {};
                if (lstat(it->path().c_str(), &st) != 0) continue;
                e.size = st.st_size;
                auto& cached = hashCache_[key];
                if (cached.first !=
                        std::make_pair<int64_t, int64_t>(st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
                                                         static_cast<int64_t>(st.st_ino) ^ st.st_size) ||
                    cached.second.empty()) {
                    cached.first = {st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
                                    static_cast<int64_t>(st.st_ino) ^ st.st_size};
                    cached.second = Sha1Hex(ReadFile(it->path()));
                }
                e.sha1 = cached.second;
            }
            t[key] = e;
        }
        return t;
    }

    // THE assertion: within `limit`, the local tree equals the service's tree and the engine
    // is idle; both must still hold a moment later (the engine may just be noticing a change).
    void ExpectInSync(std::chrono::seconds limit = 120s, const std::set<std::string>& localOnly = {}) {
        const auto end = Clock::now() + limit;
        int held = 0;
        Tree local, remote;
        while (Clock::now() < end) {
            const bool idle = runner_.State() == kStateOk;
            if (idle) {
                local = LocalTree(localOnly);
                remote = service_.GetTree();
            }
            if (idle && local == remote) {
                if (++held >= 3) return;
            } else {
                held = 0;
            }
            if (!runner_.Alive()) break;
            std::this_thread::sleep_for(400ms);
        }
        local = LocalTree(localOnly);
        remote = service_.GetTree();
        ADD_FAILURE() << "not in sync within " << limit.count() << " s (runner state " << runner_.State()
                      << (runner_.Alive() ? "" : ", runner ended") << ")\n"
                      << Difference(local, remote) << "local tree:\n"
                      << Describe(local) << "service tree:\n"
                      << Describe(remote);
    }

    // Local side, as a user would change it.
    std::string L(const std::string& rel) const { return folder_ + rel; }
    void LWrite(const std::string& rel, const std::string& bytes) { WriteFile(L(rel), bytes); }
    void LMkdir(const std::string& rel) { fs::create_directories(L(rel)); }
    void LMove(const std::string& from, const std::string& to) { fs::rename(L(from), L(to)); }
    void LDelete(const std::string& rel) { fs::remove_all(L(rel)); }

    std::string bin_, root_, folder_;
    Service service_;
    Runner runner_;
    std::map<std::string, std::pair<std::pair<int64_t, int64_t>, std::string>> hashCache_;
};

}  // namespace e2e
