// What the session tests share: helper processes with their output on a pipe, and a
// private runtime folder (so each test program has its own broker).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::session::test {

inline std::string HelperDir() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return std::filesystem::path(std::string(self, n > 0 ? n : 0)).parent_path().string();
}

// A helper program of the tests folder, started with arguments.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    void Spawn(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> full{HelperDir() + "/" + program};
        full.insert(full.end(), args.begin(), args.end());
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            std::vector<char*> argv;
            for (auto& a : full) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    // The next line, or "" when the child closed its output.
    std::string Line() {
        for (;;) {
            size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            char chunk[256];
            ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffered.append(chunk, static_cast<size_t>(n));
        }
    }
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (out >= 0) ::close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Points XDG_RUNTIME_DIR at a new private folder (mode 0700) and lets brokers end soon
// after their last process; returns the folder.
inline std::string UsePrivateRuntimeFolder(const std::string& tag) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vesk-" + tag + "-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder + "/vesk");
    ::chmod(folder.c_str(), 0700);
    ::chmod((folder + "/vesk").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::setenv("VESK_SESSION_IDLE_MS", "1000", 1);
    return folder;
}

}  // namespace vesk::session::test
