// Local siblings whose names differ only in case: the service (like the client's home
// system) holds one of them, so one is synced and the other stays local, untouched.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eCase : public E2eTest {};

// Both made at once, before the first sync and while the engine runs: the first in ordinal
// order ("Report.txt" before "report.txt") is synced, the other stays local.
TEST_F(E2eCase, OnlyOneOfTheSiblingsIsSynced) {
    LWrite("/before/Report.txt", "upper, before the first sync");
    LWrite("/before/report.txt", "lower, before the first sync");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    LWrite("/live/Plan.txt", "upper, while running");
    LWrite("/live/plan.txt", "lower, while running");
    const std::set<std::string> localOnly = {"/before/report.txt", "/live/plan.txt"};
    ExpectInSync(120s, localOnly);
    EXPECT_EQ(ReadFile(L("/before/report.txt")), "lower, before the first sync");
    EXPECT_EQ(ReadFile(L("/live/plan.txt")), "lower, while running");
    const Tree remote = service_.GetTree();
    EXPECT_EQ(remote.count("/before/Report.txt"), 1u);
    EXPECT_EQ(remote.count("/live/Plan.txt"), 1u);
    EXPECT_EQ(ReadFile(L("/live/Plan.txt")), "upper, while running");
    StopRunner();
}

// Two folders that differ only in case, made while the engine runs: the files inside the
// one that stays local must stay local too: the file event of "dir/in.txt" must not reach
// the cloud's "DIR" (the service does not tell the two apart).
TEST_F(E2eCase, FilesInsideACaseVariantFolderStayLocal) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    LMkdir("/live/DIR");
    LWrite("/live/dir/in.txt", "in the folder that stays local");
    LWrite("/live/DIR/in.txt", "in the synced folder");
    ExpectInSync(120s, {"/live/dir/"});
    EXPECT_EQ(ReadFile(L("/live/dir/in.txt")), "in the folder that stays local");
    const Tree remote = service_.GetTree();
    ASSERT_EQ(remote.count("/live/DIR/in.txt"), 1u);
    EXPECT_EQ(remote.at("/live/DIR/in.txt").sha1, Sha1Hex("in the synced folder"));
    StopRunner();
}

// A case variant made next to a file that is already synced must not take the synced file's
// place in the cloud: the synced file keeps its name and content there, the newcomer stays
// local, and nothing of either is lost. Disabled: the sibling kept is the first in ordinal
// order ("NOTES.txt"), not the one the database knows, so the change road uploads
// "NOTES.txt" as a new version of the cloud's "notes.txt" and the next scan ignores the
// synced "notes.txt". Keeping the synced sibling needs the database row's spelling in the
// local scan and in the change road.
TEST_F(E2eCase, VariantOfASyncedFileStaysLocal) {
    LWrite("/notes.txt", "synced first");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    LWrite("/NOTES.txt", "a case variant made later");
    LWrite("/other.txt", "beside it");  // a later change that shows the engine went on
    ExpectInSync(120s, {"/NOTES.txt"});
    EXPECT_EQ(ReadFile(L("/notes.txt")), "synced first");
    EXPECT_EQ(ReadFile(L("/NOTES.txt")), "a case variant made later");
    const Tree remote = service_.GetTree();
    ASSERT_EQ(remote.count("/notes.txt"), 1u) << Describe(remote);
    EXPECT_EQ(remote.at("/notes.txt").sha1, Sha1Hex("synced first"));
    StopRunner();
}

}  // namespace
}  // namespace e2e
