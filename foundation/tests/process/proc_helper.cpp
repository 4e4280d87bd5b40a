// A small program the process helpers' tests start (also under other names):
//   sleep                                  waits (at most two minutes) until it is ended
//   args <out file> [args...]              writes its working folder and arguments, one a line
//   spawn <pid file> <program> [args...]   starts the program, writes its id, waits for it
//   supervise <pid file> <program> <n>     keeps "<program> sleep" running: starts it again
//                                          n times when it ends, writing each new id
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "sleep") {
        for (int i = 0; i < 1200; ++i) usleep(100 * 1000);
        return 0;
    }
    if (mode == "args" && argc >= 3) {
        char cwd[4096];
        std::string text = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "\n" : "?\n";
        for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
        return WriteFileAtomically(argv[2], text) ? 0 : 1;
    }
    if (mode == "spawn" && argc >= 4) {
        std::vector<std::string> args(argv + 3, argv + argc);
        pid_t pid = Spawn(args);
        if (pid < 0 || !WriteFileAtomically(argv[2], std::to_string(pid))) return 1;
        int status = 0;
        waitpid(pid, &status, 0);
        return 0;
    }
    if (mode == "supervise" && argc >= 5) {
        int respawns = atoi(argv[4]);
        for (;;) {
            pid_t pid = Spawn({argv[3], "sleep"});
            if (pid < 0 || !WriteFileAtomically(argv[2], std::to_string(pid))) return 1;
            int status = 0;
            waitpid(pid, &status, 0);
            if (respawns-- <= 0) return 0;
        }
    }
    return 2;
}
