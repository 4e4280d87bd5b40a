// Benchmarks of the whole client against the local service, outside the test run:
//   upload and download throughput of one large file through the engine (MiB/s);
//   initial sync of many small files (files/s, peak RSS of the runner);
//   time from a local change to its commit on the service (median and worst of 10).
// Usage: e2e_bench [--size-mib N] [--files N]   (VESK_BIN_DIR names the program folder)
// The service is asked whether a step is done only while the runner is idle, at most twice a
// second (its tree reads back every stored block): a step is timed until the runner became
// idle with it done, and the service is not kept busy while it is measured.
#include <algorithm>

#include "tests/e2e/e2e_fixture.h"

using namespace e2e;

namespace {

// The fixture's set-up without a test around it.
class Bench : public E2eTest {
public:
    void TestBody() override {}
    bool Begin() {
        SetUp();
        return !::testing::Test::HasFatalFailure();
    }
    void End() { TearDown(); }
    bool WaitIdle(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (runner_.State() != kStateOk) {
            if (Clock::now() > end || !runner_.Alive()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    template <class F>
    double Until(F done, std::chrono::seconds limit) {
        const auto start = Clock::now();
        while (!done()) {
            if (Clock::now() - start > limit) return -1;
            std::this_thread::sleep_for(20ms);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Seconds until the runner became idle with `done` true; `done` runs only while the
    // runner is idle, at most every half second.
    template <class F>
    double UntilIdleWith(F done, std::chrono::seconds limit) {
        const auto start = Clock::now();
        auto idleSince = start;
        auto nextCheck = start;
        bool idle = false;
        for (;;) {
            const auto now = Clock::now();
            if (now - start > limit || !runner_.Alive()) return -1;
            if (runner_.State() == kStateOk) {
                if (!idle) idleSince = nextCheck = now;
                idle = true;
                if (now >= nextCheck) {
                    if (done()) return std::chrono::duration<double>(idleSince - start).count();
                    nextCheck = now + 500ms;
                }
            } else {
                idle = false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    long PeakRssKb(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
    Runner& R() { return runner_; }
    Service& S() { return service_; }
    std::string Folder() const { return folder_; }
    Tree Local() { return LocalTree(); }
};

}  // namespace

int main(int argc, char** argv) {
    size_t sizeMib = 256;
    int files = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--size-mib") sizeMib = static_cast<size_t>(std::atol(argv[i + 1]));
        if (std::string(argv[i]) == "--files") files = std::atoi(argv[i + 1]);
    }
    {
        Bench b;
        if (!b.Begin()) return 1;
        for (int i = 0; i < files; ++i)
            WriteFile(b.Folder() + "/many/" + std::to_string(i / 200) + "/f" + std::to_string(i),
                      "x" + std::to_string(i));
        b.R().Start();
        const double took =
            b.UntilIdleWith([&] { return b.S().GetTree().size() >= static_cast<size_t>(files); }, 3600s);
        std::printf("initial sync of %d small files: %s", files, took < 0 ? "did not finish\n" : "");
        if (took >= 0)
            std::printf("%.1f s, %.0f files/s, peak RSS of the runner %ld KiB\n", took, files / took,
                        b.PeakRssKb(b.R().Pid()));
        b.End();
    }
    {
        Bench b;
        if (!b.Begin()) return 1;
        b.R().Start();
        if (!b.WaitIdle(120s)) {
            std::printf("the runner did not get idle\n");
            return 1;
        }
        const std::string up = Pattern(sizeMib << 20, 1);
        const std::string upSha = Sha1Hex(up);
        WriteFile(b.Folder() + "/up.bin", up);
        double t = b.UntilIdleWith(
            [&] {
                auto t = b.S().GetTree();
                return t.count("/up.bin") && t["/up.bin"].sha1 == upSha;
            },
            1800s);
        std::printf("upload of %zu MiB: %s\n", sizeMib,
                    t < 0 ? "did not finish" : (std::to_string(sizeMib / t) + " MiB/s").c_str());
        const std::string down = Pattern(sizeMib << 20, 2);
        const std::string downSha = Sha1Hex(down);
        b.S().Put("/down.bin", down);
        t = b.Until(
            [&] {
                return fs::exists(b.Folder() + "/down.bin") &&
                       fs::file_size(b.Folder() + "/down.bin") == down.size() &&
                       Sha1Hex(ReadFile(b.Folder() + "/down.bin")) == downSha;
            },
            1800s);
        std::printf("download of %zu MiB: %s\n", sizeMib,
                    t < 0 ? "did not finish" : (std::to_string(sizeMib / t) + " MiB/s").c_str());
        std::vector<double> lat;
        for (int i = 0; i < 10; ++i) {
            b.WaitIdle(60s);
            const std::string name = "/latency" + std::to_string(i) + ".txt";
            WriteFile(b.Folder() + name, "change " + std::to_string(i));
            const double l = b.UntilIdleWith([&] { return b.S().GetTree().count(name) != 0; }, 120s);
            if (l >= 0) lat.push_back(l);
        }
        std::sort(lat.begin(), lat.end());
        if (!lat.empty())
            std::printf("local change to commit: median %.0f ms, worst %.0f ms (%zu of 10)\n",
                        lat[lat.size() / 2] * 1000, lat.back() * 1000, lat.size());
        b.End();
    }
    return 0;
}
