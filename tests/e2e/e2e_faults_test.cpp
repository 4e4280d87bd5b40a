// Service faults while syncing: error replies, server protection (60001), HTTP errors and
// dropped connections. The engine keeps going and the trees still converge.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Runs the same two-way transfer once per row of a fault table: the row goes to the service's
// fault command, small and multi-block files then change on both sides, and both trees must become
// equal.
struct Fault {
    const char* name;
    const char* target;
    const char* action;
    int count;
    // Zero leaves --value off the command; err does the same for --errno.
    int value;
    int err;
};

class E2eFaults : public E2eTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(E2eFaults, TreesConvergeDespiteTheFault) {
    const Fault& f = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    // Added after the first idle state, so login and first sync do not use up the count of a "*"
    // fault.
    const std::string added = service_.AddFault(f.target, f.action, f.count, f.value, f.err);
    // Without an id no fault is set, and the test would pass having shown nothing.
    ASSERT_NE(Field(added, "id"), "") << added;
    LWrite("/up/small.txt", "small upload");
    LWrite("/up/blocks.bin", Pattern(1600000, 11));  // four blocks
    service_.Put("/down/small.txt", "small download");
    service_.Put("/down/blocks.bin", Pattern(1300000, 12));
    // Compares SHA-1 too, so a corrupt block kept on disk fails here.
    ExpectInSync(240s);
    service_.ClearFaults();
}

// Each name becomes a test name suffix: unique, letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Faults, E2eFaults,
    ::testing::Values(Fault{"ProtectServer", "Sync.getAddr", "errno", 3, 60001, 0},
                      Fault{"RefusedBlockUpload", "Upload.block", "errno", 2, 4031, 0},
                      Fault{"Http500OnAllNodes", "*", "status", 4, 500, 0},
                      Fault{"DroppedDownload", "Download.downloadBlock", "drop", 3, 0, 0},
                      Fault{"DroppedAnything", "*", "drop", 5, 0, 0},
                      Fault{"CorruptBlock", "Download.downloadBlock", "corrupt", 2, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
