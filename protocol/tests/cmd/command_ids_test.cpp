/*
 * Pins the mapping from command ids to API method names against a table written out by hand. One
 * test walks the listed ids, another takes the ids around and far outside them and expects
 * "unknown", and the last covers ids that share a name, gaps and use at compile time. A new
 * command id therefore needs a row here and new totals in the first test.
 */
#include "protocol/cmd/command_ids.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

const std::map<int, std::u16string>& ExpectedTable() {
    static const std::map<int, std::u16string> table = {
        {1, u"User.getConfig"},
        {2, u"User.login"},
        {3, u"User.logout"},
        {4, u"User.getUserDetail"},
        {5, u"User.getVersion"},
        {8, u"User.getUserDetail"},
        {11, u"File.getNodeList"},
        {13, u"File.getNodeList"},
        {14, u"Incr.getBgsp"},
        {15, u"Incr.getGlobalNodes"},
        {16, u"Incr.getIncrGlobal"},
        {20, u"File.createDir"},
        {21, u"File.recycle"},
        {22, u"File.rename"},
        {23, u"File.move"},
        {30, u"Sync.getDownloadInfo"},
        {31, u"Download.getMetaInfo"},
        {32, u"Download.downloadBlock"},
        {40, u"Sync.getAddr"},
        {41, u"Upload.request"},
        {42, u"Upload.block"},
        {43, u"Upload.commit"},
        {44, u"Sync.addFile"},
        {45, u"Upload.uploadFile"},
        {64, u"User.login"},
        {73, u"User.getConfig"},
        {77, u"User.DirectTest"},
        {78, u"User.ProxyTest"},
        {79, u"Download.SpeedTest"},
        {80, u"Share.preShare"},
        {90, u"Share.createShare"},
        {91, u"Link.cancelShareLink"},
        {92, u"Link.cancelShareNode"},
        {93, u"Share.setPassword"},
        {94, u"Link.sendSmsOremail"},
        {95, u"Link.getShareNodeNamesByZid"},
        {100, u"Enterprise.getListByUser"},
        {101, u"Depart.getAllDeparts"},
        {110, u"FileShare.createDir"},
        {111, u"FileShare.openShare"},
        {112, u"FileShare.queryShareStatus"},
        {115, u"FileShare.shareNodeByPath"},
        {116, u"FileShare.getShareNodeList"},
        {118, u"FileShare.getPermission"},
        {119, u"FileShare.setPermission"},
        {121, u"User.getUnConfirmEnterprise"},
        {122, u"User.memberConfirm"},
        {130, u"EditLock.getEditLock"},
        {131, u"EditLock.releaseEditLock"},
        {132, u"User.getJumpUrl"},
        {133, u"Notice.getNoticeList"},
        {365, u"Activity.checkIsOverdue"},
        {366, u"Share.setExpire"},
    };
    return table;
}

TEST(ApiMethodTable, EveryListedIdHasItsName) {
    // A std::map silently drops a repeated key, so the count exposes an id listed twice.
    ASSERT_EQ(ExpectedTable().size(), 53u);
    std::set<std::u16string> names;
    for (const auto& [id, name] : ExpectedTable()) {
        EXPECT_EQ(std::u16string(ApiMethodTable(id)), name) << "id " << id;
        names.insert(name);
    }
    // Four pairs of ids share a name (1 and 73, 2 and 64, 4 and 8, 11 and 13), so 53 ids give 49
    // names.
    EXPECT_EQ(names.size(), 49u);
}

TEST(ApiMethodTable, EveryOtherIdIsUnknown) {
    const std::u16string unknown = u"unknown";
    for (int id = -1000; id <= 1000; ++id) {
        if (ExpectedTable().count(id)) continue;
        ASSERT_EQ(std::u16string(ApiMethodTable(id)), unknown) << "id " << id;
    }
    // 65537 has 1 in its low 16 bits, so a lookup that cut the id to 16 bits would answer
    // User.getConfig here.
    for (int id : {INT32_MIN, INT32_MAX, 0x10001, 65536 + 1})
        EXPECT_EQ(std::u16string(ApiMethodTable(id)), unknown);
}

TEST(ApiMethodTable, SharedNamesAndGaps) {
    const std::pair<int, int> shared[] = {{4, 8}, {11, 13}, {2, 64}, {1, 73}};
    for (auto [a, b] : shared)
        EXPECT_EQ(std::u16string(ApiMethodTable(a)), std::u16string(ApiMethodTable(b)));
    // Many of these sit right beside listed ids, such as 364 and 367 around 365 and 366, where a
    // range written one too wide would show.
    for (int gap : {0, -1, 6, 9, 12, 17, 24, 33, 46, 65, 96, 102, 113, 114, 117, 120, 123, 134, 364, 367})
        EXPECT_EQ(std::u16string(ApiMethodTable(gap)), u"unknown") << "id " << gap;
    // The same constant every time: callers keep the pointer.
    EXPECT_EQ(ApiMethodTable(30), ApiMethodTable(30));
    // This compiles only while the lookup can run in a constant expression.
    static_assert(ApiMethodTable(kCmdDownloadMeta)[0] == u'D');
}

}  // namespace
