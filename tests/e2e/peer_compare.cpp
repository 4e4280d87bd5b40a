// The client with the local service next to a mature file-sync program on the same generated
// trees, outside the test run: N small files (1-8 KiB) up and down, one large file up and
// down; seconds, files/s or MB/s, peak RSS and CPU seconds of every process, and the ratios
// client / peer. The peer is syncthing when it is installed (this program installs nothing):
// two instances on loopback with discovery, relays and NAT traversal off, one sending folder
// each way. Without it the client's figures are printed alone.
//
// Each step starts fresh processes on a tree made beforehand, and is timed until the
// receiving side holds the whole tree: for the client "up" is a runner uploading its folder
// until the service has it (asked only while the runner is idle, so that the question does
// not load the service it measures), "down" a second runner with an empty folder until the
// folder holds it all (a local look, as for the peer); for the peer "up" goes from instance
// A to B, "down" from B to A. A download step also shows when the runner was idle again
// (it settles its database and watches the folder for a while after the last file).
//
// Usage: peer_compare [--files N[,N...]] [--size-mib N] [--client-only 1]   (VESK_BIN_DIR names
// the program folder; the default is 10000 small files and 256 MiB; --client-only 1 leaves the
// peer out even when it is installed)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/e2e/e2e_fixture.h"

using namespace e2e;

namespace {

size_t SmallSize(int i) {
    return 1024 + static_cast<size_t>(i) * 7919 % 7169;
}
std::string SmallName(int i) {
    return "d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".dat";
}

// What one process used: CPU seconds and its peak resident set.
struct Usage {
    double cpu = 0;
    long rssKb = 0;
};

Usage UsageOf(pid_t pid) {
    Usage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 0; rest >> field; ++i) {
            if (i == 11) utime = std::stoull(field);
            if (i == 12) {
                stime = std::stoull(field);
                break;
            }
        }
        u.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    return u;
}

// The peak resident set starts again from the current one.
void ResetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

Usage Since(const Usage& now, const Usage& before) {
    return {now.cpu - before.cpu, now.rssKb};
}

// One step: how long, how much, and what each side used.
struct Step {
    double seconds = -1;
    double idleSeconds = -1;  // client downloads: when the runner was idle with everything held
    double amount = 0;        // files or MB
    Usage a, b;               // client: runner and service; peer: sender and receiver
    double Rate() const { return seconds > 0 ? amount / seconds : 0; }
};

void MakeSmallTree(const std::string& folder, int files) {
    for (int i = 0; i < files; ++i)
        WriteFile(folder + "/" + SmallName(i), Pattern(SmallSize(i), static_cast<uint32_t>(i)));
}

// Whether the folder holds all generated small files with their sizes (a name another
// program uses while it writes does not count).
bool HoldsSmallTree(const std::string& folder, int files) {
    int found = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name[0] != 'f' || name.compare(name.size() - 4, 4, ".dat") != 0) continue;
        const int i = std::atoi(name.c_str() + 1);
        if (name == "f" + std::to_string(i) + ".dat" && it->file_size(ec) == SmallSize(i)) ++found;
    }
    return found >= files;
}

bool HoldsFile(const std::string& path, size_t size) {
    std::error_code ec;
    return fs::file_size(path, ec) == size && !ec;
}

// ---- the client ----

class ClientBench : public E2eTest {
public:
    void TestBody() override {}
    bool Begin() {
        SetUp();
        if (::testing::Test::HasFatalFailure()) return false;
        down_ = root_ + "/Down";
        fs::create_directories(down_);
        fs::create_directories(root_ + "/home2/.local/share");
        fs::create_directories(root_ + "/run2");
        chmod((root_ + "/run2").c_str(), 0700);
        ConfigureRunner(second_, root_ + "/home2", root_ + "/run2", down_, root_ + "/runner2");
        return true;
    }
    void End() {
        second_.Kill();
        TearDown();
    }

    Step SmallUp(int files) {
        MakeSmallTree(folder_, files);
        return Run(runner_, files, [&] { return service_.GetTree().size() >= static_cast<size_t>(files); });
    }
    Step SmallDown(int files) {
        return Run(
            second_, files, [&] { return HoldsSmallTree(down_, files); }, 250ms);
    }
    Step BigUp(size_t bytes) {
        const std::string data = Pattern(bytes, 77);
        const std::string sha = Sha1Hex(data);
        WriteFile(folder_ + "/big.bin", data);
        return Run(runner_, bytes / 1e6, [&] {
            auto t = service_.GetTree();
            return t.count("/big.bin") && t["/big.bin"].sha1 == sha;
        });
    }
    Step BigDown(size_t bytes) {
        return Run(
            second_, bytes / 1e6, [&] { return HoldsFile(down_ + "/big.bin", bytes); }, 20ms);
    }

private:
    // Starts the runner and times it until it is idle with `done` true; `done` is asked only
    // while the runner is idle, at most twice a second, so that the check does not load the
    // service it measures. With a `held` interval (downloads: `done` looks at the local
    // folder only) `done` is also asked that often while the runner works, the step's time is
    // when it first held true, and the runner still runs on until it is idle.
    template <class F>
    Step Run(Runner& runner, double amount, F done, std::chrono::milliseconds held = 0ms) {
        Step s;
        s.amount = amount;
        const Usage service0 = UsageOf(service_.Pid());
        ResetPeak(service_.Pid());
        const auto start = Clock::now();
        if (!runner.Start()) return s;
        auto idleSince = start, nextCheck = start, nextHeldCheck = start;
        bool idle = false;
        double heldSeconds = -1;
        while (Clock::now() - start < 3600s && runner.Alive()) {
            const auto now = Clock::now();
            if (held > 0ms && heldSeconds < 0 && now >= nextHeldCheck) {
                if (done()) heldSeconds = std::chrono::duration<double>(now - start).count();
                nextHeldCheck = now + held;
            }
            if (runner.State() == kStateOk) {
                if (!idle) idleSince = nextCheck = now;
                idle = true;
                if (now >= nextCheck) {
                    if (done()) {
                        s.seconds = std::chrono::duration<double>(idleSince - start).count();
                        if (held > 0ms) {
                            s.idleSeconds = s.seconds;
                            s.seconds = heldSeconds >= 0 ? std::min(heldSeconds, s.seconds) : s.seconds;
                        }
                        break;
                    }
                    nextCheck = now + 500ms;
                }
            } else {
                idle = false;
            }
            std::this_thread::sleep_for(20ms);
        }
        s.a = UsageOf(runner.Pid());
        s.b = Since(UsageOf(service_.Pid()), service0);
        runner.Stop();
        return s;
    }

    Runner second_;
    std::string down_;
};

// ---- the peer ----

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class Peer {
public:
    static bool Installed() { return ::access("/usr/bin/syncthing", X_OK) == 0; }

    bool Begin() {
        std::string tmpl = (fs::temp_directory_path() / "vesk-peer-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return false;
        root_ = tmpl;
        for (Side* s : {&a_, &b_}) {
            s->home = root_ + (s == &a_ ? "/a" : "/b");
            s->data = s->home + "/data";
            fs::create_directories(s->data + "/.stfolder");
            s->port = FreePort();
            s->gui = FreePort();
            Capture("syncthing generate --home='" + s->home +
                    "' --no-default-folder --skip-port-probing 2>&1");
            const std::string id =
                Capture("syncthing serve --home='" + s->home + "' --device-id 2>/dev/null");
            s->id = id.substr(0, id.find_first_of("\r\n"));
            if (s->id.size() < 50) return false;
        }
        return WriteConfig(a_) && WriteConfig(b_);
    }
    void End() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    std::string A() const { return a_.data; }
    std::string B() const { return b_.data; }

    // Starts both and times them until `done`; usage of the sender (A when up) and receiver.
    template <class F>
    Step Run(bool up, double amount, F done) {
        Step s;
        s.amount = amount;
        const auto start = Clock::now();
        const pid_t pa = Spawn(a_), pb = Spawn(b_);
        if (pa <= 0 || pb <= 0)
            std::fprintf(stderr, "peer: cannot start syncthing: %s\n", std::strerror(errno));
        while (Clock::now() - start < 3600s) {
            if (done()) {
                s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        const Usage ua = UsageOf(pa), ub = UsageOf(pb);
        s.a = up ? ua : ub;
        s.b = up ? ub : ua;
        for (pid_t p : {pa, pb}) {
            if (p <= 0) continue;  // a failed fork: -1 would signal every process
            ::kill(p, SIGTERM);
            int status = 0;
            ::waitpid(p, &status, 0);
        }
        return s;
    }

private:
    struct Side {
        std::string home, data, id;
        int port = 0, gui = 0;
    };

    bool WriteConfig(const Side& self) {
        const Side& other = &self == &a_ ? b_ : a_;
        auto device = [](const Side& s, const char* name) {
            return "    <device id=\"" + s.id + "\" name=\"" + name +
                   "\" compression=\"metadata\">\n      <address>tcp://127.0.0.1:" + std::to_string(s.port) +
                   "</address>\n    </device>\n";
        };
        std::ofstream out(self.home + "/config.xml");
        out << "<configuration version=\"36\">\n"
            << "  <folder id=\"bench\" label=\"bench\" path=\"" << self.data
            << "\" type=\"sendreceive\" rescanIntervalS=\"3600\" fsWatcherEnabled=\"true\" "
               "fsWatcherDelayS=\"1\">\n"
            << "    <filesystemType>basic</filesystemType>\n"
            << "    <device id=\"" << a_.id << "\"></device>\n    <device id=\"" << b_.id << "\"></device>\n"
            << "  </folder>\n"
            << device(self, "self") << device(other, "other")
            << "  <gui enabled=\"true\" tls=\"false\">\n    <address>127.0.0.1:" << self.gui
            << "</address>\n  </gui>\n"
            << "  <options>\n    <listenAddress>tcp://127.0.0.1:" << self.port << "</listenAddress>\n"
            << "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
            << "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
            << "    <relaysEnabled>false</relaysEnabled>\n    <natEnabled>false</natEnabled>\n"
            << "    <urAccepted>-1</urAccepted>\n    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
            << "    <crashReportingEnabled>false</crashReportingEnabled>\n    "
               "<startBrowser>false</startBrowser>\n"
            << "  </options>\n</configuration>\n";
        return static_cast<bool>(out);
    }

    pid_t Spawn(const Side& s) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("STNOUPGRADE", "1", 1);
            ::setenv("STMONITORED", "yes", 1);  // no monitor process: the pid is the one that works
            // Its log goes to a file beside its configuration, not into the table.
            const int log = ::open((s.home + "/syncthing.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            const std::string home = "--home=" + s.home;
            ::execlp("syncthing", "syncthing", "serve", home.c_str(), "--no-browser", "--no-restart",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    std::string root_;
    Side a_, b_;
};

// ---- the table ----

void Print(const char* what, const char* unit, const Step& client, const Step* peer) {
    auto figures = [&](const Step& s, const char* a, const char* b) {
        if (s.seconds < 0) return std::string("did not finish");
        char buf[256];
        std::snprintf(buf, sizeof buf, "%7.1f s %8.1f %s; %s %6.1f MB %6.1f CPU s; %s %6.1f MB %6.1f CPU s",
                      s.seconds, s.Rate(), unit, a, s.a.rssKb / 1024.0, s.a.cpu, b, s.b.rssKb / 1024.0,
                      s.b.cpu);
        return std::string(buf);
    };
    std::printf("%-28s client %s\n", what, figures(client, "runner", "service").c_str());
    if (client.idleSeconds >= 0)
        std::printf("%-28s client runner idle after %.1f s (%.1f %s until then)\n", "", client.idleSeconds,
                    client.idleSeconds > 0 ? client.amount / client.idleSeconds : 0.0, unit);
    if (!peer) return;
    std::printf("%-28s peer   %s\n", "", figures(*peer, "sender", "receiver").c_str());
    if (client.seconds > 0 && peer->seconds > 0)
        std::printf("%-28s ratio  %.2fx (client / peer)\n", "", client.Rate() / peer->Rate());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {10000};
    size_t sizeMib = 256;
    bool clientOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--size-mib") sizeMib = static_cast<size_t>(std::atol(argv[i + 1]));
        if (key == "--client-only") clientOnly = std::atoi(argv[i + 1]) != 0;
        if (key == "--files") {
            counts.clear();
            std::istringstream list(argv[i + 1]);
            std::string n;
            while (std::getline(list, n, ',')) counts.push_back(std::atoi(n.c_str()));
        }
    }
    const bool withPeer = !clientOnly && Peer::Installed();
    if (!withPeer)
        std::printf(clientOnly ? "the client's figures alone\n"
                               : "syncthing is not installed: the client's figures alone\n");
    const size_t bytes = sizeMib << 20;
    for (size_t k = 0; k < counts.size(); ++k) {
        const int files = counts[k];
        const bool big = k + 1 == counts.size();  // the large file once, after the last tree
        Step up, down, bigUp, bigDown, peerUp, peerDown, peerBigUp, peerBigDown;
        {
            ClientBench c;
            if (!c.Begin()) return 1;
            up = c.SmallUp(files);
            down = c.SmallDown(files);
            if (big) {
                bigUp = c.BigUp(bytes);
                bigDown = c.BigDown(bytes);
            }
            c.End();
        }
        if (withPeer) {
            Peer p;
            if (!p.Begin()) {
                std::printf("the peer could not be set up\n");
                return 1;
            }
            MakeSmallTree(p.A() + "/up", files);
            peerUp = p.Run(true, files, [&] { return HoldsSmallTree(p.B() + "/up", files); });
            MakeSmallTree(p.B() + "/down", files);
            peerDown = p.Run(false, files, [&] { return HoldsSmallTree(p.A() + "/down", files); });
            if (big) {
                WriteFile(p.A() + "/big.bin", Pattern(bytes, 77));
                peerBigUp = p.Run(true, bytes / 1e6, [&] { return HoldsFile(p.B() + "/big.bin", bytes); });
                WriteFile(p.B() + "/big2.bin", Pattern(bytes, 78));
                peerBigDown =
                    p.Run(false, bytes / 1e6, [&] { return HoldsFile(p.A() + "/big2.bin", bytes); });
            }
            p.End();
        }
        const std::string n = std::to_string(files) + " small files";
        Print((n + " up").c_str(), "files/s", up, withPeer ? &peerUp : nullptr);
        Print((n + " down").c_str(), "files/s", down, withPeer ? &peerDown : nullptr);
        // Scaled from a smaller tree the figure would mostly be the runner's fixed part
        // multiplied, so it is given from 100 000 files on.
        if (up.seconds > 0 && files >= 100000)
            std::printf(
                "%-28s client runner peak RSS per 100 000 files (from %d): %.1f MB up, %.1f MB down\n", "",
                files, up.a.rssKb / 1024.0 * 100000 / files, down.a.rssKb / 1024.0 * 100000 / files);
        if (big) {
            const std::string m = "one " + std::to_string(sizeMib) + " MiB file";
            Print((m + " up").c_str(), "MB/s", bigUp, withPeer ? &peerBigUp : nullptr);
            Print((m + " down").c_str(), "MB/s", bigDown, withPeer ? &peerBigDown : nullptr);
        }
        std::fflush(stdout);
    }
    return 0;
}
