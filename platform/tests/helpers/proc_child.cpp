// A child program for the process tests.
//   sleep            sleeps up to a minute
//   exit <n>         exits with n
//   args <file> ...  writes its working folder, its open descriptors and the remaining
//                    arguments, one per line, to <file>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "sleep") {
        for (int i = 0; i < 600; ++i) usleep(100000);
        return 0;
    }
    if (mode == "exit" && argc > 2) return atoi(argv[2]);
    if (mode == "args" && argc > 2) {
        // Descriptors first, before fopen adds one.
        std::string fds;
        if (DIR* d = opendir("/proc/self/fd")) {
            int own = dirfd(d);
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
                fds += std::string(fds.empty() ? "" : ",") + e->d_name;
            }
            closedir(d);
        }
        FILE* f = fopen(argv[2], "w");
        if (!f) return 3;
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        fprintf(f, "%s\n%s\n", cwd, fds.c_str());
        for (int i = 3; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
        fclose(f);
        return 0;
    }
    return 2;
}
