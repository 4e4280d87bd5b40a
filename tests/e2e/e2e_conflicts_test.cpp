// Conflicts beyond "both changed", made while the engine is stopped so that both sides are
// settled when it starts again: a file deleted on one side and changed on the other, and a
// folder on one side where the other side has a file of that name. Each case lives in its
// own folder; one restart resolves them all. Nothing may be lost: every content written on
// either side must end up in both trees, and the name itself holds what the engine's rules
// say it should.
#include <functional>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr const char* kMarker = "(冲突时的文件备份";

struct ConflictCase {
    const char* what;
    const char* folder;
    // The synced state both sides start from, then the two changes made while stopped.
    std::function<void()> base;
    std::function<void()> change;
    // Contents that must be somewhere in the case's folder (conflict copies included).
    std::set<std::string> kept;
};

class E2eConflicts : public E2eTest {
protected:
    // Every file content below a folder of the local tree, with its path.
    std::map<std::string, std::string> ContentsUnder(const std::string& folder) {
        std::map<std::string, std::string> out;
        for (const auto& [path, e] : LocalTree())
            if (!e.dir && path.rfind(folder, 0) == 0) out[path] = ReadFile(L(path));
        return out;
    }
};

TEST_F(E2eConflicts, DeleteAgainstChangeAndFolderAgainstFile) {
    Service& s = service_;
    const std::vector<ConflictCase> cases = {
        {"deleted locally, changed on the service",
         "/c1",
         [&] { LWrite("/c1/f.txt", "base 1"); },
         [&] {
             LDelete("/c1/f.txt");
             s.Put("/c1/f.txt", "changed on the service 1");
         },
         {"changed on the service 1"}},
        {"changed locally, deleted on the service",
         "/c2",
         [&] { LWrite("/c2/f.txt", "base 2"); },
         [&] {
             LWrite("/c2/f.txt", "changed locally 2, a longer text");
             s.Delete("/c2/f.txt");
         },
         {"changed locally 2, a longer text"}},
        {"new folder on the service, new file of that name locally",
         "/c3",
         [&] { LWrite("/c3/keep.txt", "keep 3"); },
         [&] {
             s.Put("/c3/item/in.txt", "in the service's folder 3");
             LWrite("/c3/item", "the local file 3");
         },
         {"keep 3", "in the service's folder 3", "the local file 3"}},
        {"new file on the service, new folder of that name locally",
         "/c4",
         [&] { LWrite("/c4/keep.txt", "keep 4"); },
         [&] {
             s.Put("/c4/thing", "the service's file 4");
             LWrite("/c4/thing/inner.txt", "in the local folder 4");
         },
         {"keep 4", "the service's file 4", "in the local folder 4"}},
        {"synced file replaced locally by a folder, changed on the service",
         "/c5",
         [&] { LWrite("/c5/x", "base 5"); },
         [&] {
             LDelete("/c5/x");
             LWrite("/c5/x/sub.txt", "in the local folder 5");
             s.Put("/c5/x", "changed on the service 5");
         },
         {"changed on the service 5", "in the local folder 5"}},
        {"synced folder replaced on the service by a file, changed locally",
         "/c6",
         [&] { LWrite("/c6/y/a.txt", "base 6"); },
         [&] {
             LWrite("/c6/y/a.txt", "changed locally 6, a longer text");
             s.Delete("/c6/y");
             s.Put("/c6/y", "the service's file 6");
         },
         {"the service's file 6", "changed locally 6, a longer text"}},
    };

    for (const auto& c : cases) c.base();
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    if (HasFailure()) return;
    StopRunner();
    // Modification times are compared in whole seconds: let the changes fall in a later one.
    std::this_thread::sleep_for(1100ms);
    for (const auto& c : cases) c.change();

    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync(180s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto contents = ContentsUnder(std::string(c.folder) + "/");
        std::string listing;
        for (const auto& [path, bytes] : contents) listing += "  " + path + " = " + bytes + "\n";
        SCOPED_TRACE("files:\n" + listing);
        std::multiset<std::string> found;
        for (const auto& [path, bytes] : contents) found.insert(bytes);
        for (const auto& k : c.kept)
            EXPECT_EQ(found.count(k), 1u) << "content \"" << k << "\" was lost or doubled";
        EXPECT_EQ(found.size(), c.kept.size()) << "unexpected extra files";
    }
    // The name itself, per case.
    EXPECT_EQ(ReadFile(L("/c1/f.txt")), "changed on the service 1");
    EXPECT_EQ(ReadFile(L("/c2/f.txt")), "changed locally 2, a longer text");
    EXPECT_TRUE(fs::is_directory(L("/c3/item")));
    EXPECT_EQ(ReadFile(L("/c3/item/in.txt")), "in the service's folder 3");
    EXPECT_EQ(ReadFile(L("/c4/thing")), "the service's file 4");
    EXPECT_EQ(ReadFile(L("/c5/x")), "changed on the service 5");
    EXPECT_EQ(ReadFile(L("/c6/y")), "the service's file 6");
    // Where a folder met a file, the local item moved aside under the conflict name.
    for (const auto& [folder, base] :
         std::vector<std::pair<std::string, std::string>>{{"/c3", "item"}, {"/c4", "thing"}, {"/c5", "x"}}) {
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(L(folder)))
            copies += entry.path().filename().string().rfind(base + kMarker, 0) == 0;
        EXPECT_EQ(copies, 1) << folder << ": one conflict copy of " << base;
    }
    StopRunner();
}

}  // namespace
}  // namespace e2e
