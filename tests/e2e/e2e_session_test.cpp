// e2e: the engine's word to the file manager's bar crosses processes: excluding a folder
// through the runner rewrites the ignore list and sets the named event, and a waiter in
// another process (this test) wakes and finds the folder in the list.
#include "tests/e2e/e2e_fixture.h"

#include "platform/session/session_client.h"
#include "platform/threads/sync.h"

namespace e2e {
namespace {

constexpr char16_t kIgnoreEvent[] = u"Global\\{26D7DF5C-8289-B646-1EEC-F32EADAEB872}_tvr_box";

class E2eSession : public E2eTest {};

TEST_F(E2eSession, AnExcludedFolderWakesTheBarInAnotherProcess) {
    // This process plays the bar: same user, same runtime folder as the runner.
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ASSERT_TRUE(vesk::session::UseSessionBroker());
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kIgnoreEvent);
    ASSERT_NE(event, nullptr);

    service_.Put("/keep/a.txt", "kept");
    service_.Put("/away/b.txt", "left out");
    runner_.AddArgs({"--commands"});
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync();
    // Whatever the first sync signalled is not what this test waits for.
    while (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
    }

    ASSERT_TRUE(runner_.Send("exclude /away"));
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    // The pointer file names the list, and the list holds the folder.
    const std::string data = root_ + "/home/.local/share/VeskCloudEnterpriseBox";
    std::string pointer = ReadFile(data + "/IgnoreFilePath.txt");
    ASSERT_GE(pointer.size(), 2u);
    std::string listPath;
    for (size_t i = 2; i + 1 < pointer.size(); i += 2) {
        if (pointer[i] == '\r' || pointer[i] == '\n') break;
        listPath.push_back(pointer[i]);  // the test's paths are ASCII
    }
    const std::string list = ReadFile(listPath);
    std::string ascii;
    for (size_t i = 2; i < list.size(); i += 2) ascii.push_back(list[i]);
    EXPECT_NE(ascii.find("\\away"), std::string::npos) << ascii;
    CloseHandle(event);
}

}  // namespace
}  // namespace e2e
