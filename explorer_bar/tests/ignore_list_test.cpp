// The bar's ignore list: both file encodings, the pointer file, the selection rules with
// the built-in places, and the worker reloading on the shared event and on a rewritten file.
#include "explorer_bar/ignore_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/folders/folders.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

namespace {

std::string Utf16LeWithBom(const std::u16string& text) {
    std::string b("\xFF\xFE", 2);
    for (char16_t c : text) {
        b.push_back(static_cast<char>(c & 0xFF));
        b.push_back(static_cast<char>(c >> 8));
    }
    return b;
}

class BarIgnoreListTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    const WString zid = u"1000", eid = u"acme";

    std::string DataRel() const { return "home/.local/share/VeskCloudEnterpriseBox"; }
    std::string ListRel() const {
        return DataRel() + "/" + WideToUtf8(GetAccountKey(zid, eid)) + "/notsyncdir.dat";
    }
    WString Root() const { return scratch.Wide("Sync"); }

    // Waits (bounded) until the list holds `want`.
    bool WaitForEntries(BarIgnoreList& list, const std::vector<WString>& want) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> g(list.Lock());
                if (list.Entries() == want) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace

TEST_F(BarIgnoreListTest, BothEncodingsGiveTheSameListAndTheLastLineIsKept) {
    scratch.WriteFile("u16.dat", Utf16LeWithBom(u"\\跳过\r\n\\Docs\r\n\\tail"));
    scratch.WriteFile("ansi.dat", WideToAnsi(u"\\跳过\r\n\\Docs\r\n\\tail"));
    std::vector<WString> a, b;
    ASSERT_TRUE(ParseIgnoreData(scratch.Wide("u16.dat"), a));
    ASSERT_TRUE(ParseIgnoreData(scratch.Wide("ansi.dat"), b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, (std::vector<WString>{u"\\跳过\r", u"\\Docs\r", u"\\tail"}));

    WString text = u"x";
    EXPECT_TRUE(ReadWholeFile(scratch.Wide("missing.dat"), text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(ReadWholeFile(u"", text));
}

TEST_F(BarIgnoreListTest, SelectionsUnderExcludedFoldersAndBuiltInPlaces) {
    BarIgnoreList list;
    WString root = Root();
    std::lock_guard<std::mutex> g(list.Lock());
    list.SetAccount(zid, eid, root);
    // No list yet: the client's own places are refused all the same.
    EXPECT_TRUE(list.IsSelectionIgnored({root + u"/.Veskcache/x"}));
    EXPECT_TRUE(list.IsSelectionIgnored({root + u"/DESKTOP.INI"}));
    EXPECT_FALSE(list.IsSelectionIgnored({root + u"/Docs/a.txt"}));
    EXPECT_FALSE(list.IsSelectionIgnored({}));

    scratch.WriteFile(ListRel(), Utf16LeWithBom(u"\\Docs\r\n\\深\\层\r\n"));
    ASSERT_EQ(list.LoadIgnoreLists(), 1);
    struct Case {
        std::vector<WString> selection;
        bool ignored;
    } cases[] = {
        {{root + u"/Docs/a.txt"}, true},     {{root + u"/Docs"}, true},
        {{root + u"/docs/A.txt"}, true},  // A-Z without case
        {{root + u"/Docs2/a.txt"}, false},   {{root + u"/Other/a.txt", root + u"/Docs/b"}, true},
        {{root + u"/深/层/文件"}, true},     {{root + u"/深/层二"}, false},
        {{root + u"/a/desktop.ini"}, false}, {{root + u"/x.Vesksyslib/y"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.IsSelectionIgnored(c.selection), c.ignored) << WideToUtf8(c.selection[0]);
}

TEST_F(BarIgnoreListTest, ThePointerFileNamesTheListAndIsDeleted) {
    BarIgnoreList list;
    std::lock_guard<std::mutex> g(list.Lock());
    list.SetAccount(zid, eid, Root());
    EXPECT_EQ(list.LoadIgnoreLists(), 0);  // nothing written yet

    scratch.WriteFile("elsewhere/list.dat", Utf16LeWithBom(u"\\A\r\n"));
    scratch.WriteFile(DataRel() + "/IgnoreFilePath.txt",
                      Utf16LeWithBom(u"  " + scratch.Wide("elsewhere/list.dat") + u"\r\n"));
    ASSERT_EQ(list.LoadIgnoreLists(), 1);
    EXPECT_EQ(list.Entries(), std::vector<WString>{u"\\A\r"});
    EXPECT_FALSE(scratch.Exists(DataRel() + "/IgnoreFilePath.txt"));

    // A pointer to a missing file: the default file is not tried, the list stays.
    scratch.WriteFile(ListRel(), Utf16LeWithBom(u"\\Default\r\n"));
    scratch.WriteFile(DataRel() + "/IgnoreFilePath.txt", Utf16LeWithBom(scratch.Wide("gone.dat")));
    EXPECT_EQ(list.LoadIgnoreLists(), 0);
    EXPECT_EQ(list.Entries(), std::vector<WString>{u"\\A\r"});
    // Without a pointer the default file counts.
    ASSERT_EQ(list.LoadIgnoreLists(), 1);
    EXPECT_EQ(list.Entries(), std::vector<WString>{u"\\Default\r"});
}

TEST_F(BarIgnoreListTest, TheWorkerReloadsOnTheEventAndOnARewrittenFile) {
    ManualClock clock(5000);
    SetClockForTesting(&clock);
    scratch.WriteFile(ListRel(), Utf16LeWithBom(u"\\One\r\n"));
    std::atomic<bool> window{true};
    {
        BarIgnoreList list;
        {
            std::lock_guard<std::mutex> g(list.Lock());
            list.SetAccount(zid, eid, Root());
        }
        list.StartWorker([&] { return window.load(); });
        ASSERT_TRUE(WaitForEntries(list, {u"\\One\r"}));

        // The engine's way: the file, the pointer, then the shared event.
        scratch.WriteFile(ListRel(), Utf16LeWithBom(u"\\Two\r\n"));
        scratch.WriteFile(DataRel() + "/IgnoreFilePath.txt", Utf16LeWithBom(scratch.Wide(ListRel())));
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kBarIgnoreListEventName);
        ASSERT_NE(event, nullptr);
        SetEvent(event);
        EXPECT_TRUE(WaitForEntries(list, {u"\\Two\r"}));

        // Another process's worker took the signal: the file's new stamp is noticed at
        // the end of the slice.
        scratch.WriteFile(ListRel(), Utf16LeWithBom(u"\\Three\r\n\\Four\r\n"));
        bool seen = false;
        for (int i = 0; i < 20 && !seen; ++i) {
            clock.Advance(kIgnoreWaitSliceMs);
            seen = WaitForEntries(list, {u"\\Three\r", u"\\Four\r"});
        }
        EXPECT_TRUE(seen);
        CloseHandle(event);
        // Stopping wakes only this worker, through its own event.
        list.StopWorker(true);
    }
    SetClockForTesting(nullptr);
}
