// Names that must not cross between the cloud and the folder: names Windows forbids (on
// either side), and the names the client keeps for itself at the top of the folder. None of
// them is downloaded, uploaded, deleted or renamed, on a first sync and after a restart
// (the saved cloud tree must bring every name back exactly), and the engine log says why.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eNames : public E2eTest {
protected:
    // Within `limit`: idle, the folder equals the service's tree less `cloudOnly`, and it
    // holds `localOnly` beside it.
    void ExpectInSyncExcept(const std::set<std::string>& cloudOnly, const std::set<std::string>& localOnly,
                            std::chrono::seconds limit = 90s) {
        const auto end = Clock::now() + limit;
        int held = 0;
        Tree local, remote;
        while (Clock::now() < end && runner_.Alive()) {
            const bool idle = runner_.State() == kStateOk;
            local = LocalTree(localOnly);
            remote = service_.GetTree();
            for (const std::string& p : cloudOnly) remote.erase(p);
            held = idle && local == remote ? held + 1 : 0;
            if (held >= 3) return;
            std::this_thread::sleep_for(400ms);
        }
        ADD_FAILURE() << "not in sync within " << limit.count() << " s\n" << Difference(local, remote);
    }
};

TEST_F(E2eNames, NamesThatMustNotCrossStayWhereTheyAre) {
    // Cloud side: path, content.
    const std::vector<std::pair<std::string, std::string>> cloud = {
        {"/a<b>.txt", "angle"},
        {"/pipe|name.txt", "pipe"},
        {"/q?.txt", "question"},
        {"/trail. ", "trailing blank"},
        {"/dot.", "trailing dot"},
        {"/quo\"te.txt", "quote"},
        {"/star*/in.txt", "below a forbidden folder"},
        {"/.Veskcache/evil.txt", "into the cache"},
        {"/desktop.ini", "[.ShellClassInfo]\r\nIconResource=evil\r\n"},
        {"/ok.txt", "an ordinary file"},
    };
    for (const auto& [path, bytes] : cloud) service_.Put(path, bytes);
    const std::set<std::string> cloudOnly = {
        "/a<b>.txt",    "/pipe|name.txt",       "/q?.txt",     "/trail. ",
        "/dot.",        "/quo\"te.txt",         "/star*/",     "/star*/in.txt",
        "/.Veskcache/", "/.Veskcache/evil.txt", "/desktop.ini"};
    // Local side: names Windows forbids stay here and are never uploaded.
    LWrite("/local|bar.txt", "local pipe");
    LWrite("/loc<al>.txt", "local angle");
    const std::set<std::string> localOnly = {"/local|bar.txt", "/loc<al>.txt"};
    const Tree before = service_.GetTree();

    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSyncExcept(cloudOnly, localOnly);
    EXPECT_EQ(ReadFile(L("/ok.txt")), "an ordinary file");
    EXPECT_FALSE(fs::exists(L("/.Veskcache/evil.txt")));
    const std::string ownIni = ReadFile(L("/desktop.ini"));
    EXPECT_EQ(ownIni.find("IconResource=evil"), std::string::npos)
        << "the cloud desktop.ini replaced the folder's own";
    const std::string log = EngineLogText();
    for (const char* name : {"pipe|name.txt", "a<b>.txt", "trail. "})
        EXPECT_NE(log.find(std::string("name Windows forbids, not synced:") + name), std::string::npos)
            << name;
    EXPECT_NE(log.find("name the client keeps for itself, not synced:desktop.ini"), std::string::npos);

    // After a restart (the cloud tree comes from its saved copy) nothing changes either: no
    // name turned into another, nothing deleted or renamed on either side.
    StopRunner();
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    service_.Put("/later.txt", "a change after the restart");
    ExpectInSyncExcept(cloudOnly, localOnly);
    EXPECT_EQ(ReadFile(L("/later.txt")), "a change after the restart");
    Tree after = service_.GetTree();
    after.erase("/later.txt");
    EXPECT_EQ(after, before) << "the service's tree changed:\n" << Difference(after, before);
    for (const std::string& path : cloudOnly) {
        if (path == "/desktop.ini" || path == "/.Veskcache/") continue;  // the client's own are there
        EXPECT_FALSE(fs::exists(L(path))) << path << " was taken in";
    }
    for (const char* renamed : {"/pipe name.txt", "/a b .txt", "/q .txt"})
        EXPECT_FALSE(fs::exists(L(renamed))) << renamed;
    EXPECT_EQ(ReadFile(L("/local|bar.txt")), "local pipe");
    EXPECT_EQ(ReadFile(L("/loc<al>.txt")), "local angle");
    StopRunner();
}

}  // namespace
}  // namespace e2e
