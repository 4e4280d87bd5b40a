// A file held open by another program with a deny share mode is not uploaded while it is
// held; once released it syncs. The file layer's share modes reach across processes (file
// locks between processes that use the layer), so this test holds the file in its own
// process through the same layer.
#include "platform/base/handle.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eShareMode : public E2eTest {};

TEST_F(E2eShareMode, HeldFileWaitsUntilReleased) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    const std::string bytes = Pattern(300000, 21);
    const WString path = Utf8ToWide(L("/held.bin"));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    LWrite("/free.txt", "not held");
    // The free file goes up while the held one waits.
    const auto end = Clock::now() + 60s;
    while (!service_.GetTree().count("/free.txt") && Clock::now() < end) std::this_thread::sleep_for(200ms);
    ASSERT_EQ(service_.GetTree().count("/free.txt"), 1u) << "the file that is not held was not uploaded";
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(service_.GetTree().count("/held.bin"), 0u) << "a file held with a deny share mode was uploaded";
    EXPECT_TRUE(runner_.Alive());
    CloseHandle(h);
    ExpectInSync();
    EXPECT_EQ(ReadFile(L("/held.bin")), bytes);
}

}  // namespace
}  // namespace e2e
