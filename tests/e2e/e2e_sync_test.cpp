// First sync both ways, then changes of files and folders on either side, each step ending
// with both trees equal and the engine idle.
#include <functional>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eSync : public E2eTest {};

TEST_F(E2eSync, FirstSyncMergesBothSides) {
    service_.Mkdir("/空文件夹");
    service_.Put("/文档/readme.txt", "from the service");
    service_.Put("/文档/深/deep.bin", Pattern(700000, 1));  // two blocks
    LWrite("/local/notes.txt", "from the local side");
    LWrite("/local/zero.bin", "");
    LMkdir("/local/empty");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    EXPECT_EQ(ReadFile(L("/文档/readme.txt")), "from the service");
    EXPECT_EQ(service_.GetTree().count("/local/notes.txt"), 1u);
}

// Local changes as a user makes them; each step starts from the tree the one before left.
TEST_F(E2eSync, LocalChangesReachTheService) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    auto w = [this](const std::string& rel, const std::string& bytes) { LWrite(rel, bytes); };
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"create a file", [&] { w("/a.txt", "alpha"); }},
        {"create a folder with files",
         [&] {
             w("/d/one.txt", "1");
             w("/d/sub/two.bin", Pattern(600000, 2));
         }},
        {"modify a file (same size)", [&] { w("/a.txt", "ALPHA"); }},
        {"modify a file (grows past a block)", [&] { w("/d/one.txt", Pattern(1100000, 3)); }},
        {"rename a file", [&] { LMove("/a.txt", "/b.txt"); }},
        {"move a file into a folder", [&] { LMove("/b.txt", "/d/sub/b.txt"); }},
        {"rename a folder", [&] { LMove("/d/sub", "/d/子目录"); }},
        {"move a folder up", [&] { LMove("/d/子目录", "/top"); }},
        {"delete a file", [&] { LDelete("/top/b.txt"); }},
        {"delete a folder with files", [&] { LDelete("/d"); }},
    };
    for (const auto& [what, apply] : steps) {
        SCOPED_TRACE(what);
        apply();
        ExpectInSync();
        if (HasFailure()) return;
    }
    EXPECT_EQ(service_.GetTree().count("/top/two.bin"), 1u);
}

// The same changes made by another client of the space.
TEST_F(E2eSync, ServiceChangesReachTheFolder) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    Service& s = service_;
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"create a file", [&] { s.Put("/a.txt", "alpha"); }},
        {"create a folder with files",
         [&] {
             s.Put("/d/one.txt", "1");
             s.Put("/d/sub/two.bin", Pattern(600000, 4));
         }},
        {"new version of a file", [&] { s.Put("/a.txt", "alpha, second version"); }},
        {"rename a file", [&] { s.Rename("/a.txt", "b.txt"); }},
        {"move a file into a folder", [&] { s.Move("/b.txt", "/d/sub"); }},
        {"rename a folder", [&] { s.Rename("/d/sub", "子目录"); }},
        {"move a folder up", [&] { s.Move("/d/子目录", "/"); }},
        {"delete a file", [&] { s.Delete("/子目录/b.txt"); }},
        {"delete a folder with files", [&] { s.Delete("/d"); }},
    };
    for (const auto& [what, apply] : steps) {
        SCOPED_TRACE(what);
        apply();
        ExpectInSync();
        if (HasFailure()) return;
    }
    EXPECT_EQ(ReadFile(L("/子目录/two.bin")), Pattern(600000, 4));
    EXPECT_FALSE(fs::exists(L("/d")));
}

// Changes on both sides while the engine is stopped are picked up on the next start; a
// file changed on both sides keeps both contents (the local one in a conflict copy).
TEST_F(E2eSync, ChangesWhileStoppedAndConflicts) {
    LWrite("/both.txt", "base");
    LWrite("/keep/local-edit.txt", "base");
    service_.Put("/keep/cloud-edit.txt", "base");
    LWrite("/gone-locally.txt", "x");
    service_.Put("/gone-on-service.txt", "y");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    if (HasFailure()) return;
    StopRunner();

    LWrite("/keep/local-edit.txt", "edited locally while stopped");
    LWrite("/new-local.txt", "new while stopped");
    LDelete("/gone-locally.txt");
    service_.Put("/keep/cloud-edit.txt", "edited on the service while stopped");
    service_.Put("/new-cloud.txt", "new on the service while stopped");
    service_.Delete("/gone-on-service.txt");
    LWrite("/both.txt", "local side of the conflict");
    service_.Put("/both.txt", "service side of the conflict");

    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    EXPECT_EQ(ReadFile(L("/keep/local-edit.txt")), "edited locally while stopped");
    EXPECT_EQ(ReadFile(L("/keep/cloud-edit.txt")), "edited on the service while stopped");
    EXPECT_FALSE(fs::exists(L("/gone-locally.txt")));
    EXPECT_FALSE(fs::exists(L("/gone-on-service.txt")));
    // Both contents of the conflict are kept: one under the name, one in the backup copy.
    std::set<std::string> contents;
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name == "both.txt" || name.rfind("both(冲突时的文件备份", 0) == 0) {
            contents.insert(ReadFile(entry.path()));
            copies += name != "both.txt";
        }
    }
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(contents,
              (std::set<std::string>{"local side of the conflict", "service side of the conflict"}));
    StopRunner();
}

// Temporary files and names Windows forbids stay local; the rest of the folder syncs.
TEST_F(E2eSync, IgnoredAndForbiddenNamesStayLocal) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    const std::set<std::string> localOnly = {"/~$report.docx", "/~tmp1234",  "/Thumbs.db",
                                             "/a:b.txt",       "/what?.txt", "/pipe|name.txt",
                                             "/trailing.",     "/blank ",    "/bad<dir>/"};
    for (const auto& p : localOnly) {
        if (p.back() == '/')
            LWrite(p + "inside.txt", "in a folder with a forbidden name");
        else
            LWrite(p, "stays local: " + p);
    }
    LWrite("/fine.txt", "synced");
    ExpectInSync(120s, localOnly);
    const Tree remote = service_.GetTree();
    EXPECT_EQ(remote.count("/fine.txt"), 1u);
    for (const auto& p : localOnly) EXPECT_EQ(remote.count(p), 0u) << p;
    for (const auto& p : localOnly) EXPECT_TRUE(fs::exists(L(p))) << p << " must not be removed locally";
}

}  // namespace
}  // namespace e2e
