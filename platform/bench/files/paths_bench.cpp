// RootedLocalPath over a synced folder of 20 000 files in 200 folders whose root lies six
// levels deep, as the start of a sync pass asks for every row: node paths that exist with
// the exact spelling, that exist only with other letter case, and that do not exist (in an
// existing folder, and below a folder that does not exist). Each run walks through all the
// node paths of its kind in turn, so that no single entry stays hot.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// The tree, made once for all the benchmarks and removed at exit.
struct Tree {
    std::string base;  // <temp>/vesk-paths-bench-XXXXXX
    WString root;      // <base>/home/u/.local/share/Vesk云盘
    Tree();
    ~Tree() { std::filesystem::remove_all(base); }
};

Tree::Tree() {
    base = (std::filesystem::temp_directory_path() / "vesk-paths-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) std::abort();
    std::string native = base;
    for (const char* level : {"home", "u", ".local", "share", "Vesk云盘"}) {
        native += '/';
        native += level;
        ::mkdir(native.c_str(), 0700);
    }
    root = Utf8ToWide(native);
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = native + "/d" + std::to_string(d);
        ::mkdir(folder.c_str(), 0700);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const std::string file = folder + "/f" + std::to_string(d * kFilesPerFolder + f) + ".dat";
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
}

const Tree& TheTree() {
    static const Tree tree;
    return tree;
}

enum class Kind { Exact, OtherCaseFile, OtherCaseFolderAndFile, MissingFile, MissingFolder };

std::vector<WString> NodePaths(Kind kind) {
    std::vector<WString> paths;
    for (int d = 0; d < kFolders; ++d) {
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const std::string n = std::to_string(d * kFilesPerFolder + f);
            const std::string folder = std::to_string(d);
            std::string node;
            switch (kind) {
                case Kind::Exact:
                    node = "\\d" + folder + "\\f" + n + ".dat";
                    break;
                case Kind::OtherCaseFile:
                    node = "\\d" + folder + "\\F" + n + ".DAT";
                    break;
                case Kind::OtherCaseFolderAndFile:
                    node = "\\D" + folder + "\\F" + n + ".DAT";
                    break;
                case Kind::MissingFile:
                    node = "\\d" + folder + "\\new" + n + ".dat";
                    break;
                case Kind::MissingFolder:
                    node = "\\new" + folder + "\\f" + n + ".dat";
                    break;
            }
            paths.push_back(Utf8ToWide(node));
        }
    }
    return paths;
}

void BM_RootedLocalPath(benchmark::State& state, Kind kind) {
    const Tree& tree = TheTree();
    const std::vector<WString> nodes = NodePaths(kind);
    size_t i = 0;
    WString out;
    for (auto _ : state) {
        DWORD error = 0;
        const bool ok = RootedLocalPath(tree.root, nodes[i], out, &error);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
        if (++i == nodes.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The check a caller makes again on the path it got.
void BM_IsPathInsideRoot(benchmark::State& state) {
    const Tree& tree = TheTree();
    const WString path = tree.root + u"/d123/f12345.dat";
    for (auto _ : state) benchmark::DoNotOptimize(IsPathInsideRoot(tree.root, path));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_RootedLocalPath, exact, Kind::Exact);
BENCHMARK_CAPTURE(BM_RootedLocalPath, other_case_file, Kind::OtherCaseFile);
BENCHMARK_CAPTURE(BM_RootedLocalPath, other_case_folder_and_file, Kind::OtherCaseFolderAndFile);
BENCHMARK_CAPTURE(BM_RootedLocalPath, missing_file, Kind::MissingFile);
BENCHMARK_CAPTURE(BM_RootedLocalPath, missing_folder, Kind::MissingFolder);
BENCHMARK(BM_IsPathInsideRoot);

}  // namespace

BENCHMARK_MAIN();
