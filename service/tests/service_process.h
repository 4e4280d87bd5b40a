// The local cloud service as a child process of a test: `vesk-service serve` on free
// loopback ports, started with posix_spawn and read up to its "ready" line, which names
// the ports; stopped with SIGTERM when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vesk_test_service {

// The number after " key=" in a "ready" line (0 when absent).
inline int ReadyPort(const std::string& line, const char* key) {
    const std::string tag = std::string(" ") + key + "=";
    const size_t at = line.find(tag);
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + tag.size());
}

class ServiceProcess {
public:
    ServiceProcess() = default;
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() { Stop(); }

    // Starts "<program> serve --data <data> --bind 127.0.0.1" with the extra options and
    // waits for its "ready" line. False when it did not start or never got ready.
    bool Start(const std::string& program, const std::string& data,
               const std::vector<std::string>& extra = {}) {
        Stop();
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {program, "serve", "--data", data, "--bind", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        // A start that ends without its "ready" line has no ports, not the last run's.
        httpsPort = httpPort = controlPort = pushPort = listPort = 0;
        FILE* in = fdopen(out[0], "r");
        char line[1024];
        while (fgets(line, sizeof line, in)) {
            const std::string text(line);
            if (text.rfind("ready ", 0) != 0) continue;
            httpsPort = ReadyPort(text, "https");
            httpPort = ReadyPort(text, "http");
            controlPort = ReadyPort(text, "control");
            pushPort = ReadyPort(text, "push");
            listPort = ReadyPort(text, "list");
            break;
        }
        fclose(in);
        return httpsPort > 0 && httpPort > 0;
    }

    // SIGTERM and wait; nothing when it is not running. True when it ended by itself with
    // status 0 (a sanitizer build that finds a leak at exit ends with another).
    bool Stop() {
        if (pid_ <= 0) return true;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    int httpsPort = 0;
    int httpPort = 0;
    int controlPort = 0;
    int pushPort = 0;
    int listPort = 0;

private:
    pid_t pid_ = -1;
};

}  // namespace vesk_test_service
