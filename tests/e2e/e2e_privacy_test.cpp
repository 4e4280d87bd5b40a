// What the client keeps for itself is for no other local user: after a sync, every folder
// below the data folder is 0700 and every file 0600 (the settings with the sealed
// credential, the engine log naming every path, the database, the saved cloud tree), while
// the files of the sync folder keep their usual modes.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2ePrivacy : public E2eTest {};

TEST_F(E2ePrivacy, DataFolderIsTheUsersAlone) {
    service_.Put("/Docs/a.txt", "from the service");
    LWrite("/local.txt", "from the folder");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    StopRunner();

    std::set<std::string> seen;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        const mode_t mode = st.st_mode & 0777;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(mode, 0700u) << p << " is a folder of mode " << std::oct << mode;
        } else if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(mode & 077, 0u) << p << " is a file of mode " << std::oct << mode;
        }
        seen.insert(p.filename().string());
    };
    check(DataFolder());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(DataFolder(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        check(it->path());
    }
    for (const char* name : {"config.ini", "sync.log", "filecache.db", "nodes_page.dat", "nodes_page.dat.1"})
        EXPECT_TRUE(seen.count(name)) << name << " was not found below " << DataFolder();

    const mode_t mask = umask(022);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(L("/Docs/a.txt").c_str(), &st), 0);
    if ((mask & 044) == 0) {
        EXPECT_NE(st.st_mode & 044, 0u) << "a downloaded file lost its usual mode";
    }
}

}  // namespace
}  // namespace e2e
