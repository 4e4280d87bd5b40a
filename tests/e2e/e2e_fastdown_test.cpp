// A priority download: the file the user asks for arrives before the downloads that were
// already under way, which stop and go on afterwards from what they had.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eFastDown : public E2eTest {
protected:
    // Where the engine log says the download of the cloud file ended; npos before it has.
    size_t DoneAt(const std::string& text, const std::string& name) {
        return text.find("sync success \\" + name);
    }
    bool PartOnDisk(const std::string& name) {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(folder_ + "/.Veskcache/files", ec))
            if (e.path().filename().string().rfind("_" + name + "_", 0) == 0 && e.file_size(ec) > 0)
                return true;
        return false;
    }
};

TEST_F(E2eFastDown, TheFileAskedForArrivesFirst) {
    // All three wait for the first sync; slow blocks keep every download in flight long
    // enough to be overtaken.
    const std::string a = Pattern(8u << 20, 1), b = Pattern(8u << 20, 2), c = Pattern(8u << 20, 3);
    service_.Put("/a.bin", a);
    service_.Put("/b.bin", b);
    service_.Put("/c.bin", c);
    ASSERT_NE(Field(service_.AddFault("Download.downloadBlock", "delay", 100000, 3000), "id"), "");
    runner_.AddArgs({"--commands"});
    ASSERT_TRUE(runner_.Start());
    ASSERT_TRUE(WaitFor([&] { return PartOnDisk("a.bin"); }, 90s)) << "the downloads did not start";
    ASSERT_TRUE(runner_.Send("fastdown /c.bin"));
    ASSERT_TRUE(WaitFor([&] { return runner_.CountWith("fastdown /c.bin ok") == 1; }, 30s));
    ASSERT_TRUE(WaitFor([&] { return DoneAt(EngineLogText(), "c.bin") != std::string::npos; }, 180s))
        << "the file asked for never arrived";
    const std::string log = EngineLogText();
    EXPECT_LT(DoneAt(log, "c.bin"), DoneAt(log, "a.bin")) << "a download under way finished first";
    EXPECT_LT(DoneAt(log, "c.bin"), DoneAt(log, "b.bin")) << "a download under way finished first";
    EXPECT_EQ(ReadFile(L("/c.bin")), c);
    service_.ClearFaults();
    ExpectInSync(180s);
    EXPECT_EQ(ReadFile(L("/a.bin")), a);
    StopRunner();
}

}  // namespace
}  // namespace e2e
