// Crash-report uploader, started by the client's crash handler as
//   Crellet.exe <dump path> <client path> <1>
// (its own path first). It records what it was given, the dump's size and SHA-1, in
// "<dump path>.report" beside the dump (mode 0600, replaced atomically), together with the
// descriptors it was started with, and ends.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool Sha1OfFile(const char* path, std::string& hex, long long& size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
    size = 0;
    unsigned char buf[65536];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        size += n;
        ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ok) ok = EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    close(fd);
    if (!ok) return false;
    hex.clear();
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return true;
}

// Arguments are written one per line; a line break inside one is shown as "\n".
std::string Escaped(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '\n')
            out += "\\n";
        else if (*s == '\r')
            out += "\\r";
        else if (*s == '\\')
            out += "\\\\";
        else
            out.push_back(*s);
    }
    return out;
}

// The descriptors it was started with, in order ("0 1 2" when it was handed nothing else).
std::string OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?";
    int own = dirfd(dir);
    std::vector<int> fds;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) {
        if (!out.empty()) out += ' ';
        out += std::to_string(fd);
    }
    return out;
}

bool WriteAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    fchmod(fd, 0600);
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !argv[1][0]) {
        fprintf(stderr, "usage: Crellet.exe <dump path> <client path> <flag>\n");
        return 2;
    }
    const char* dump = argv[1];
    std::string record = "argc: " + std::to_string(argc) + "\n";
    const std::string fds = OpenDescriptors();
    for (int i = 0; i < argc; ++i) record += "arg" + std::to_string(i) + ": " + Escaped(argv[i]) + "\n";
    std::string hex;
    long long size = -1;
    if (Sha1OfFile(dump, hex, size)) {
        record += "dump_size: " + std::to_string(size) + "\n";
        record += "dump_sha1: " + hex + "\n";
    } else {
        record += "dump_size: -1\ndump_error: " + std::string(strerror(errno)) + "\n";
    }
    record += "descriptors: " + fds + "\n";
    record += "sent: no (no crash-report service)\n";
    if (!WriteAtomically(std::string(dump) + ".report", record)) {
        fprintf(stderr, "Crellet.exe: cannot write the record beside %s\n", dump);
        return 1;
    }
    return 0;
}
