// What the user is told: a local file whose name the service cannot hold stays here, and the
// user hears which one (once), instead of finding it only in the engine log.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eMessages : public E2eTest {};

TEST_F(E2eMessages, LocalNameLeftOutIsToldOnce) {
    LWrite("/quo\"te.txt", "a name the service cannot hold");
    LWrite("/ok.txt", "fine");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync(90s, {"/quo\"te.txt"});
    EXPECT_TRUE(WaitFor([&] { return runner_.CountWith("quo\"te.txt") > 0; }, 30s))
        << "the user was not told of the file left out";
    EXPECT_EQ(runner_.CountWith("notify 102"), 1);
    // Another pass does not tell it again.
    LWrite("/ok2.txt", "more");
    ExpectInSync(90s, {"/quo\"te.txt"});
    EXPECT_EQ(runner_.CountWith("quo\"te.txt"), 1);
    StopRunner();
}

}  // namespace
}  // namespace e2e
