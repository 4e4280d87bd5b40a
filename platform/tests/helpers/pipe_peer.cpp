// A pipe peer under another uid, for the tests of the uid check (run as root only).
//   platform_helper_pipe_peer client <socket path> <uid>
//     drops to uid, connects with a raw socket and says hello as a pipe client would.
//     Exit 0: the server closed without an answer (refused); 2: it answered; 1: no test.
//   platform_helper_pipe_peer server <socket path> <uid>
//     drops to uid, listens on the path and answers one client "connected".
//     Exit 0 after one client; 1 on failure.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool DropTo(uid_t uid) {
    return ::setgid(uid) == 0 && ::setuid(uid) == 0 && ::geteuid() == uid;
}

bool Address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Client(const std::string& path) {
    sockaddr_un addr;
    if (!Address(path, addr)) return 1;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const char hello = 'C';
    if (::send(fd, &hello, 1, MSG_NOSIGNAL) != 1) return 0;  // already dropped: refused
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return 2;  // kept waiting: not refused
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    return n == 1 ? 2 : 0;
}

int Server(const std::string& path) {
    sockaddr_un addr;
    if (!Address(path, addr)) return 1;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
        return 1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return 1;
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return 1;
    char hello = 0;
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 2000) > 0 && ::recv(c, &hello, 1, 0) == 1) {
        const char yes = 'Y';
        ::send(c, &yes, 1, MSG_NOSIGNAL);
    }
    ::usleep(100 * 1000);
    ::close(c);
    ::unlink(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 1;
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (!DropTo(static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10)))) return 1;
    if (mode == "client") return Client(path);
    if (mode == "server") return Server(path);
    return 1;
}
