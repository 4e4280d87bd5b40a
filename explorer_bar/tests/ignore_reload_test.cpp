// The bar's ignore list across processes: an engine process excludes a folder, and the
// bar's worker in this process reloads when the engine's shared event reaches it through
// the session broker. The clock stands still, so only the event can wake the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "explorer_bar/ignore_list.h"
#include "foundation/folders/folders.h"
#include "tests/support/scratch.h"
#include "platform/session/session_client.h"
#include "platform/tests/session_child.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

// Compares by prefix, because an entry can still carry the '\r' of its line: "\Away" matches the
// entry "\Away\r". The lock covers the whole walk, since the worker may replace the entries
// meanwhile.
bool Holds(BarIgnoreList& list, const WString& entry) {
    std::lock_guard<std::mutex> g(list.Lock());
    for (const WString& e : list.Entries())
        if (e.rfind(entry, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(BarIgnoreReload, AnEngineProcessChangingItsListWakesTheBarHere) {
    const std::string runtime = vesk::session::test::UsePrivateRuntimeFolder("bar-reload");
    ScratchFolder scratch;
    ASSERT_TRUE(vesk::session::UseSessionBroker());
    ManualClock clock(5000);
    // Installed before the list exists, so the worker started below sees standing time from its
    // first wait.
    SetClockForTesting(&clock);
    const WString zid = u"1000", eid = u"acme";
    const std::string data = "home/.local/share/VeskCloudEnterpriseBox";
    const std::string listFile =
        scratch.Native(data + "/" + WideToUtf8(GetAccountKey(zid, eid)) + "/notsyncdir.dat");
    const std::string pointerFile = scratch.Native(data + "/IgnoreFilePath.txt");
    std::filesystem::create_directories(std::filesystem::path(listFile).parent_path());
    {
        BarIgnoreList list;
        {
            std::lock_guard<std::mutex> g(list.Lock());
            list.SetAccount(zid, eid, scratch.Wide("Sync"));
        }
        list.StartWorker([] { return true; });

        // The second round shows that the worker goes back to waiting after a reload and that a
        // new engine process can wake it again.
        for (const char* folder : {"\\Away", "\\Later"}) {
            vesk::session::test::Child engine;
            engine.Spawn("explorer_bar_helper_engine_list_writer", {listFile, pointerFile, folder});
            // Exit code 0 means the helper saved its list, so a later timeout points at the signal
            // or the reload and not at the writing.
            ASSERT_EQ(engine.Wait(), 0);
            const auto set = std::chrono::steady_clock::now();
            bool seen = false;
            // At most 2000 sleeps of 5 ms, about ten seconds. The limit counts real sleeps because
            // the manual clock never advances.
            for (int i = 0; i < 2000 && !seen; ++i) {
                seen = Holds(list, Utf8ToWide(folder));
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(seen) << folder;
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - set);
            std::printf("reloaded %s %lld ms after the engine set the event\n", folder,
                        static_cast<long long>(ms.count()));
        }
        // The worker stops and the list goes out of scope before the test clock is taken away.
        list.StopWorker(true);
    }
    SetClockForTesting(nullptr);
    // With an error code, a failed clean-up does not throw and so cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}
