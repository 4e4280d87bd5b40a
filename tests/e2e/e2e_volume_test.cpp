// Many small files and one large file, both ways. CI sizes by default; VESK_E2E_NIGHTLY=1
// gives the nightly sizes (10 000 files, 384 MiB).
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eVolume : public E2eTest {};

TEST_F(E2eVolume, ManySmallFilesBothWays) {
    const int count = Nightly() ? 10000 : 1000;
    for (int i = 0; i < count; ++i)
        LWrite("/many/" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
               "small file " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(StartRunner(Nightly() ? 1800s : 300s));
    ExpectInSync(Nightly() ? 1800s : 300s);
    if (HasFailure()) return;
    // And the other way: a second batch put on the service.
    const int back = count / 10;
    for (int i = 0; i < back; ++i)
        service_.Put("/back/b" + std::to_string(i) + ".txt", "from the service " + std::to_string(i));
    ExpectInSync(Nightly() ? 1800s : 300s);
}

TEST_F(E2eVolume, LargeFileBothWays) {
    const size_t size = Nightly() ? (384u << 20) : (64u << 20);
    const std::string up = Pattern(size + 12345, 7);  // not a whole number of blocks
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    LWrite("/large-up.bin", up);
    ExpectInSync(Nightly() ? 1800s : 300s);
    if (HasFailure()) return;
    const std::string down = Pattern(size, 8);
    service_.Put("/large-down.bin", down);
    ExpectInSync(Nightly() ? 1800s : 300s);
    EXPECT_EQ(Sha1Hex(ReadFile(L("/large-down.bin"))), Sha1Hex(down));
}

}  // namespace
}  // namespace e2e
