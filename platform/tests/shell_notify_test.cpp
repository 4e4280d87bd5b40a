// The record of shell change notifications: what each call leaves, the cap, and the switch
// that turns the record off for a process that never reads it.
#include <gtest/gtest.h>

#include "platform/shell/shell_notify.h"

namespace {

TEST(ShellNotify, RecordsEachKindOfItemUntilTurnedOff) {
    ClearShellNotifyRecords();
    LPITEMIDLIST list = ILCreateFromPathW(u"/sync/a");
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_IDLIST, list, nullptr);
    SHChangeNotify(SHCNE_RENAMEITEM, SHCNF_PATHW, u"/sync/b", u"/sync/c");
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, "/sync/\xc4\xe3", nullptr);  // code page 936
    ILFree(list);
    std::vector<ShellNotifyRecord> seen = ShellNotifyRecords();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].item1, u"/sync/a");
    EXPECT_EQ(seen[1].eventId, SHCNE_RENAMEITEM);
    EXPECT_EQ(seen[1].item2, u"/sync/c");
    EXPECT_EQ(seen[2].item1, u"/sync/\u4f60");
    EXPECT_TRUE(seen[2].item2.empty());

    for (int i = 0; i < 5000; ++i) SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, u"/sync/d", nullptr);
    EXPECT_EQ(ShellNotifyRecords().size(), 4096u) << "only the last 4096 are kept";

    KeepShellNotifyRecords(false);
    EXPECT_TRUE(ShellNotifyRecords().empty()) << "turning the record off drops it";
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, u"/sync/e", nullptr);
    EXPECT_TRUE(ShellNotifyRecords().empty());

    KeepShellNotifyRecords(true);
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, u"/sync/f", nullptr);
    seen = ShellNotifyRecords();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].item1, u"/sync/f");
}

}  // namespace
