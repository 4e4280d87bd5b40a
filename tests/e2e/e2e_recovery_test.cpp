// Recovery without a restart: after a failed upload (space full), an outage of the service
// and a refused delete, the engine goes back to idle and to checking the cloud by itself,
// and no cloud change is missed. A cloud folder deleted while a new local file lands in it
// keeps the new file and drops the others in the same pass.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eRecovery : public E2eTest {
protected:
    int Idles() { return runner_.CountWith("state 6 "); }
    // Waits for the engine to reach idle once more after `before` idles were counted.
    bool IdleAgain(int before, std::chrono::seconds limit = 90s) {
        return WaitFor([&] { return Idles() > before && runner_.State() == kStateOk; }, limit);
    }
};

// A file refused for want of space holds nothing back once there is room again: the other
// local and cloud changes sync without a restart.
TEST_F(E2eRecovery, SpaceFullThenRoomAgainSyncsWithoutRestart) {
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    service_.SetQuota(1000);
    LWrite("/full.bin", Pattern(300000, 1));
    ASSERT_TRUE(WaitFor([&] { return runner_.CountWith("code=2007") > 0; }, 90s))
        << "no space-full error was shown";
    service_.SetQuota(0);
    LDelete("/full.bin");
    LWrite("/later.txt", "a new local file");
    service_.Put("/cloud1.txt", "first cloud file");
    service_.Put("/cloud2.txt", "second cloud file");
    ExpectInSync(150s);
    EXPECT_EQ(ReadFile(L("/cloud2.txt")), "second cloud file");
    StopRunner();
}

// The service away with a local file waiting: once it is back, the file goes up and a new
// cloud file comes down, without a restart. Either the whole service is gone (the push
// channel too), or only its HTTPS listener refuses connections. The outage lasts 20 s, and
// a minute in the nightly variant (long enough for the waiting upload to fail and be given
// up for now).
class E2eOutage : public E2eRecovery, public ::testing::WithParamInterface<bool> {};

TEST_P(E2eOutage, ShortOutageResumesWhenTheServiceIsBack) {
    const bool whole = GetParam();
    const std::string tag = whole ? "gone" : "refused";
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    const int errors = runner_.CountWith("error kind=");
    if (whole) {
        service_.GoAway();
    } else {
        ASSERT_NE(Field(service_.AddFault("https", "refuse", -1), "id"), "");
    }
    LWrite("/waiting-" + tag + ".txt", "written while the service was away");
    ASSERT_TRUE(WaitFor([&] { return runner_.CountWith("error kind=") > errors; }, 90s))
        << "the outage was never shown";
    std::this_thread::sleep_for(Nightly() ? 60s : 20s);
    if (whole) {
        ASSERT_TRUE(service_.ComeBack());
    } else {
        service_.ClearFaults();
    }
    service_.Put("/after-" + tag + ".txt", "put once the service was back");
    ExpectInSync(120s);
    EXPECT_EQ(ReadFile(L("/after-" + tag + ".txt")), "put once the service was back");
    StopRunner();
}

INSTANTIATE_TEST_SUITE_P(Outage, E2eOutage, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ServiceGone" : "HttpsRefused");
});

// A space-full error holds the engine, checked again on a growing schedule; what ends the
// hold sooner is seen at once: a change on the service, or the service answering again after
// it was away meanwhile. The case waits until the schedule's next check is 40 s away, so a
// resume within it is the engine's own noticing.
class E2eHold : public E2eRecovery, public ::testing::WithParamInterface<bool> {
protected:
    size_t Count(const std::string& text) {
        const std::string log = EngineLogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_P(E2eHold, WhatEndsTheHoldResumesSyncAtOnce) {
    const bool outage = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    service_.SetQuota(1000);
    LWrite("/full.bin", Pattern(300000, 1));
    ASSERT_TRUE(WaitFor([&] { return runner_.CountWith("code=2007") > 0; }, 90s))
        << "no space-full error was shown";
    ASSERT_TRUE(WaitFor([&] { return Count("[retry] check again in 40 s") > 0; }, 150s))
        << "the hold was not checked again on its schedule";
    service_.SetQuota(0);
    if (outage) {
        const size_t refused = Count("Couldn't connect to server");
        ASSERT_NE(Field(service_.AddFault("https", "refuse", -1), "id"), "");
        ASSERT_TRUE(WaitFor([&] { return Count("Couldn't connect to server") > refused; }, 30s))
            << "nothing was asked of the service while it was away";
        service_.ClearFaults();
    } else {
        service_.Put("/cloud.txt", "put while the engine was held");
    }
    // A cloud change is seen by the push channel or the engine's own asking, whichever is first.
    const std::string why = outage ? "the service answers again" : "";
    EXPECT_TRUE(WaitFor([&] { return Count("[retry] checking again now: " + why) > 0; }, 60s))
        << "the engine did not notice what ended its hold";
    ExpectInSync(120s);
    StopRunner();
}

INSTANTIATE_TEST_SUITE_P(Hold, E2eHold, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "OutageWhileHeld" : "CloudChangeWhileHeld");
});

// A delete answered "not found" (3001) changed nothing on the service, so it must not move
// the engine's version count: the next real change on the service still gets noticed.
TEST_F(E2eRecovery, DeleteAnsweredNotFoundDoesNotHideTheNextCloudChange) {
    LWrite("/gone.txt", "to be deleted");
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ExpectInSync(60s);
    ASSERT_NE(Field(service_.AddFault("File.recycle", "errno", 1, 3001), "id"), "");
    int idles = Idles();
    LDelete("/gone.txt");
    ASSERT_TRUE(WaitFor([&] { return Idles() > idles && runner_.State() == kStateOk; }, 60s));
    // The engine went back to idle after the refused delete; the next change comes from
    // another client.
    idles = Idles();
    service_.Put("/next.txt", "the next change on the service");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(L("/next.txt")) == "the next change on the service"; }, 75s))
        << "a cloud change after a delete answered 3001 was not downloaded";
    // The service still holds the file it said it did not find; deleting it tidies up.
    service_.Delete("/gone.txt");
    ExpectInSync(90s);
    StopRunner();
}

// The cloud deletes a folder while a new local file is written into it: the folder stays
// with the new file (uploaded), and its other files go in the same pass, whether the
// deletion comes before the upload starts or while it runs.
TEST_F(E2eRecovery, CloudFolderDeletedWhileALocalFileLandsInIt) {
    struct Case {
        const char* folder;
        size_t size;       // of the new local file
        bool deleteFirst;  // the deletion comes before the local file, else while it goes up
    };
    const Case cases[] = {{"/f1", 20, true}, {"/f2", 6u << 20, false}};
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string f = c.folder;
        service_.Put(f + "/a.txt", "old a");
        service_.Put(f + "/b.txt", "old b");
        ASSERT_TRUE(WaitFor([&] { return fs::exists(L(f + "/b.txt")) && runner_.State() == kStateOk; }, 60s));
        const std::string bytes = Pattern(c.size, 9);
        if (c.deleteFirst) {
            service_.Delete(f);
            LWrite(f + "/new.bin", bytes);
        } else {
            // Slow blocks keep the upload in flight when the deletion comes, however fast
            // the machine is.
            ASSERT_NE(Field(service_.AddFault("Upload.block", "delay", 6, 1500), "id"), "");
            const int uploads = runner_.CountWith(" up=1 ");
            LWrite(f + "/new.bin", bytes);
            WaitFor([&] { return runner_.CountWith(" up=1 ") > uploads; }, 30s);
            service_.Delete(f);
        }
        // The pass that takes the deletion is the one that keeps the folder for the new file:
        // when the service holds the new file and the engine is idle, the old files are gone.
        ASSERT_TRUE(WaitFor(
            [&] {
                const Tree t = service_.GetTree();
                return t.count(f + "/new.bin") && t.at(f + "/new.bin").sha1 == Sha1Hex(bytes) &&
                       runner_.State() == kStateOk;
            },
            90s))
            << "the new local file was not uploaded";
        const int idles = Idles();
        WaitFor([&] { return Idles() > idles; }, 3s);  // a pass already under way ends first
        EXPECT_FALSE(fs::exists(L(f + "/a.txt"))) << "a file of the deleted folder was left on disk";
        EXPECT_FALSE(fs::exists(L(f + "/b.txt"))) << "a file of the deleted folder was left on disk";
    }
    ExpectInSync(90s);
    StopRunner();
}

}  // namespace
}  // namespace e2e
