/*
 * Checks the status block, the timing of speed snapshots and the notification payloads built from
 * engine data. BuildStatusInfo gathers transfer lists, speeds, account figures and errors, and the
 * tests change one input at a time to show which list counts as active and which error wins.
 * Missing space figures are completed from settings before such a build. The payload tests cover
 * cuts and terminators in fixed-size texts, and the last test covers the notice sent once after
 * the first completed sync.
 */
#include "engine/notify/status_fill.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/notify/payloads.h"
#include "foundation/util/convert.h"

namespace {

// Most figures differ from one another, so a value copied into the wrong field shows up. Used 250
// of 1000 gives round results: 25 percent used and 750 free.
UserDetailRecord Account() {
    UserDetailRecord a;
    a.eid = u"e1";
    a.uid = u"u2";
    a.zid = u"z3";
    a.name = u"张三";
    a.phone = u"138";
    a.email = u"a@b.c";
    a.maxFileSize = 5000;
    a.maxDelCount = 200;
    a.usedSize = 250;
    a.totalSize = 1000;
    a.eUsedSize = 7;
    a.eTotalSize = 9;
    a.freeSize = 11;
    a.isAdmin = 1;
    a.isVip = 1;
    a.packageId = 4;
    a.expire = 86400;
    a.remainingDays = u"30";
    a.vipDesc = u"plan";
    a.headImage = u"img";
    a.publicPopupWindow = u"pop";
    a.hideModule = u"m";
    a.expireStatus = 2;
    a.expireDay = 3;
    a.isPerson = 1;
    a.isSwitch = 1;
    return a;
}

TEST(StatusFill, EveryFieldFromAFixedSetOfInputs) {
    const UserDetailRecord account = Account();
    StatusInputs in;
    in.publicState = 5;
    // Each list holds its entry count, its bytes and its progress in percent, in that order.
    in.downloads = {2, 4000, 50};
    in.uploads = {3, 1000000, 40};
    in.speedDownKBs = 80;
    in.speedUpKBs = 100;
    // This is 21480 bytes per second, which counts as 20 whole KB. Added to the measured 100 KB/s
    // it gives the upload speed of 120 expected below.
    in.ownUploadBytesPerSec = 20 * 1024 + 1000;
    in.busyDownloads = 1;
    in.account = &account;
    const SyncStatusInfo s = BuildStatusInfo(in);

    EXPECT_EQ(s.state, 5);
    EXPECT_EQ(s.reserved1, 0);
    EXPECT_EQ(s.downloadCount, 2);
    EXPECT_EQ(s.uploadCount, 3);
    EXPECT_EQ(s.uploadSpeed, 120u);
    // Upload list active: download speed and bytes 0.
    EXPECT_EQ(s.downloadSpeed, 0u);
    EXPECT_EQ(s.downloadBytes, 0);
    EXPECT_EQ(s.uploadBytes, 1000000);
    EXPECT_EQ(s.progress, 40);
    // (1000000 * 60 / 100 / 1000) / 120 + 3 entries = 5 + 3.
    EXPECT_EQ(s.remainingSeconds, 8);
    EXPECT_EQ(s.totalSpace, 1000);
    EXPECT_EQ(s.usedSpace, 250);
    // Free space is total minus used, 1000 - 250. The account's own free size of 11 travels
    // separately as serverFreeSize.
    EXPECT_EQ(s.freeSpace, 750);
    EXPECT_FLOAT_EQ(s.usedPercent, 25.0f);
    EXPECT_EQ(s.enterpriseTotal, 9);
    EXPECT_EQ(s.enterpriseUsed, 7);
    EXPECT_EQ(s.serverFreeSize, 11);
    EXPECT_EQ(s.errorKind, 0);
    EXPECT_EQ(s.errorText, u"");
    EXPECT_EQ(s.enterpriseId, u"e1");
    EXPECT_EQ(s.userId, u"u2");
    EXPECT_EQ(s.accountId, u"z3");
    EXPECT_EQ(s.name, u"张三");
    EXPECT_EQ(s.phone, u"138");
    EXPECT_EQ(s.email, u"a@b.c");
    EXPECT_EQ(s.busyDownloads, 1);
    EXPECT_EQ(s.maxFileSize, 5000);
    EXPECT_EQ(s.maxDeleteCount, 200);
    EXPECT_EQ(s.isAdmin, 1);
    EXPECT_EQ(s.isVip, 1);
    EXPECT_EQ(s.reserved2, 0);
    EXPECT_EQ(s.packageId, 4);
    // The expected value goes through the same conversion helper, so this checks that the expiry
    // field is used and converted, not the arithmetic itself.
    EXPECT_EQ(s.expiry, UnixTimeToFileTime64(86400));
    EXPECT_EQ(s.remainingDays, u"30");
    EXPECT_EQ(s.planText, u"plan");
    EXPECT_EQ(s.headImage, u"img");
    EXPECT_EQ(s.reserved3, u"");
    EXPECT_EQ(s.popupWindow, u"pop");
    EXPECT_EQ(s.hiddenModules, u"m");
    EXPECT_EQ(s.expiryStatus, 2);
    EXPECT_EQ(s.expiryDay, 3);
    EXPECT_EQ(s.isPerson, 1);
    EXPECT_EQ(s.isSwitch, 1);
}

TEST(StatusFill, ActiveListAndErrorsByState) {
    StatusInputs in;
    in.downloads = {4, 10000000, 0};
    in.uploads = {1, 500, 10};
    in.speedDownKBs = 1000;
    in.speedUpKBs = 7;
    in.busyDownloads = 2;

    // Checking the cloud before the compare ran: no active list.
    in.publicState = 4;
    // With no active list the progress, bytes and remaining time are 0, though both lists have
    // entries. The download speed is not cleared in this case.
    SyncStatusInfo s = BuildStatusInfo(in);
    EXPECT_EQ(s.progress, 0);
    EXPECT_EQ(s.remainingSeconds, 0);
    EXPECT_EQ(s.downloadBytes, 0);
    EXPECT_EQ(s.uploadBytes, 0);
    EXPECT_EQ(s.downloadSpeed, 1000u);

    // After the compare the download list is active and the upload side reads 0.
    in.compareDone = true;
    s = BuildStatusInfo(in);
    EXPECT_EQ(s.uploadSpeed, 0u);
    EXPECT_EQ(s.uploadBytes, 0);
    EXPECT_EQ(s.downloadBytes, 10000000);
    // Progress is 0, so all 10000000 bytes remain: 10000 KB at 1000 KB/s is 10 seconds, plus one
    // for each of the 4 entries, 14 in all.
    EXPECT_EQ(s.remainingSeconds, 10000 / 1000 + 4);

    // No busy download: download speed 0, so no remaining time either.
    in.busyDownloads = 0;
    s = BuildStatusInfo(in);
    EXPECT_EQ(s.downloadSpeed, 0u);
    EXPECT_EQ(s.remainingSeconds, 0);

    // The network error is shown without changing the state; a current error wins with 8.
    in.networkError = {20, u"net", 12029, u""};
    s = BuildStatusInfo(in);
    EXPECT_EQ(s.state, 4);
    EXPECT_EQ(s.errorKind, 20);
    EXPECT_EQ(s.errorText, u"net");
    in.currentError = {30, u"磁盘空间不足", 0, u"/a&&&b"};
    s = BuildStatusInfo(in);
    EXPECT_EQ(s.state, 8);
    EXPECT_EQ(s.errorKind, 30);
    EXPECT_EQ(s.errorText, u"磁盘空间不足");
    EXPECT_EQ(s.errorDetail, u"/a&&&b");
}

TEST(StatusFill, SpaceEdgesAndCompletionFromSettings) {
    // Used space exceeds the total here: free space stops at 0 instead of going to -50, while the
    // percentage is not capped and reads 150.
    UserDetailRecord a;
    a.totalSize = 100;
    a.usedSize = 150;
    StatusInputs in;
    // The inputs keep a pointer to the account, so the later changes to it reach the next build
    // without setting it again.
    in.account = &a;
    SyncStatusInfo s = BuildStatusInfo(in);
    EXPECT_EQ(s.freeSpace, 0);
    EXPECT_FLOAT_EQ(s.usedPercent, 150.0f);
    // A total of 0 must give 0 percent, not a division by zero.
    a.totalSize = 0;
    a.usedSize = 0;
    s = BuildStatusInfo(in);
    EXPECT_FLOAT_EQ(s.usedPercent, 0.0f);
    EXPECT_EQ(s.freeSpace, 0);

    std::map<std::string, int64_t> ini = {
        {"total_size", 40}, {"used_size", 10}, {"e_total_size", 8}, {"e_used_size", 2}};
    // The lookup gives 0 for a key that is not there, and checks first because indexing the map
    // would insert the key.
    auto read = [&](const char* key) { return ini.count(key) ? ini[key] : 0; };
    // All four figures are 0 at this point, so each is taken from the settings.
    CompleteSpaceFigures(a, read);
    EXPECT_EQ(a.totalSize, 40);
    EXPECT_EQ(a.usedSize, 10);
    EXPECT_EQ(a.eTotalSize, 8);
    EXPECT_EQ(a.eUsedSize, 2);
    // Figures from the reply are kept.
    UserDetailRecord b;
    b.totalSize = 5;
    b.eUsedSize = 1;
    // A used size of 0 beside a total of 5 is kept as a real figure, not replaced by the 10 in the
    // settings. The enterprise total of 0 beside a used size of 1 is kept in the same way.
    CompleteSpaceFigures(b, read);
    EXPECT_EQ(b.totalSize, 5);
    EXPECT_EQ(b.usedSize, 0);
    EXPECT_EQ(b.eUsedSize, 1);
    EXPECT_EQ(b.eTotalSize, 0);
}

TEST(StatusFill, ShownSpeedsAreTheMeasuredOnes) {
    StatusInputs in;
    in.publicState = 5;
    in.busyDownloads = 1;
    in.speedUpKBs = 100;
    in.uploads = {1, 1000, 0};
    // Repeated builds from the same inputs must give the same speed, with no variation or
    // carry-over from call to call.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(BuildStatusInfo(in).uploadSpeed, 100u);
}

TEST(SpeedSnapshot, DueOnlyInCheckingStatesAfterTheInterval) {
    // The arguments are the state, the interval, the last tick and the current tick. The interval
    // is inclusive: 6000 - 5000 is exactly 1000 and is due, while 5999 in the third line is one
    // short.
    EXPECT_TRUE(SpeedSnapshotDue(3, 1000, 5000, 6000));
    EXPECT_TRUE(SpeedSnapshotDue(5, 1000, 5000, 9000));
    EXPECT_FALSE(SpeedSnapshotDue(4, 1000, 5000, 5999));
    EXPECT_FALSE(SpeedSnapshotDue(6, 1000, 5000, 9000));
    EXPECT_FALSE(SpeedSnapshotDue(2, 1000, 5000, 9000));
    // An interval of 0 or a last tick of 0 means not due, however much time seems to have passed.
    EXPECT_FALSE(SpeedSnapshotDue(3, 0, 5000, 9000));
    EXPECT_FALSE(SpeedSnapshotDue(3, 1000, 0, 9000));
    // Unsigned subtraction carries over the wrap: from 0xFFFFFF00 to 1000 is 256 + 1000 = 1256
    // ticks, which is past the interval.
    EXPECT_TRUE(SpeedSnapshotDue(3, 1000, 0xFFFFFF00u, 1000));  // tick wrap
}

TEST(Payloads, FileErrorNoticeTipsNoticeAndTextSizes) {
    const FileErrorNotice n = BuildFileErrorNotice(3028, WString(500, u'm'), true, WString(3000, u'p'));
    EXPECT_EQ(n.serverCode, 3028);
    EXPECT_EQ(n.fromDownload, 1);
    // Long texts are cut so that a terminating zero still fits: 199 characters of the message and
    // 2047 of the path.
    EXPECT_EQ(WString(n.message).size(), 199u);
    EXPECT_EQ(WString(n.path).size(), 2047u);
    const FileErrorNotice u = BuildFileErrorNotice(3128, u"拒绝", false, u"/a/b");
    EXPECT_EQ(u.fromDownload, 0);
    EXPECT_EQ(WString(u.message), u"拒绝");
    EXPECT_EQ(WString(u.path), u"/a/b");
    // The message has two characters, so index 2 must already be the terminator.
    EXPECT_EQ(u.message[2], 0);
    EXPECT_EQ(u.message[199], 0);  // zero-filled past the text
    EXPECT_EQ(u.path[2047], 0);

    const FILEBIG_TIPS big = BuildFileTooBigTips(u"/x.iso", 9000, 5000);
    EXPECT_EQ(big.path, u"/x.iso");
    EXPECT_EQ(big.text, u"");
    EXPECT_EQ(big.fileSize, 9000);
    EXPECT_EQ(big.sizeLimit, 5000);

    NoticeRecord rec;
    rec.id = 77;
    rec.title = u"T";
    rec.content = u"C";
    rec.buttonName = u"B";
    rec.buttonColor = u"#fff";
    rec.jumpType = 1;
    rec.windowType = 2;
    rec.windowSize = 3;
    rec.devType = u"pc";
    rec.jumpUrl = u"https://x";
    rec.multipUrl = {{u"1", u"a"}, {u"1.5", u"b"}, {u"2", u"c"}};
    const NoticeInfo info = BuildNoticeInfo(rec);
    EXPECT_EQ(info.id, 77u);
    EXPECT_EQ(info.title, u"T");
    EXPECT_EQ(info.content, u"C");
    EXPECT_EQ(info.buttonName, u"B");
    EXPECT_EQ(info.buttonColor, u"#fff");
    EXPECT_EQ(info.jumpType, 1);
    EXPECT_EQ(info.windowType, 2);
    EXPECT_EQ(info.windowSize, 3);
    EXPECT_EQ(info.devType, u"pc");
    EXPECT_EQ(info.jumpUrl, u"https://x");
    // The image map is carried over whole, keys as text, so 1.5 stays a key of its own between 1
    // and 2.
    EXPECT_EQ(info.images, rec.multipUrl);

    const WString text = u"同步失败";
    // The size is in bytes and includes the terminator: four UTF-16 units and a zero make 5 * 2 =
    // 10. An empty text still needs 2 bytes, while a null pointer needs none.
    EXPECT_EQ(TextPayloadSize(&text), 10u);
    const WString empty;
    EXPECT_EQ(TextPayloadSize(&empty), 2u);
    EXPECT_EQ(TextPayloadSize(nullptr), 0u);

    const FixedNoticeText fixed = BuildFixedNoticeText(WString(400, u'z'));
    // The same cut applies to the fixed notice text, at 259 characters.
    EXPECT_EQ(WString(fixed.text).size(), 259u);
    EXPECT_EQ(WString(BuildFixedNoticeText(u"hi").text), u"hi");
}

TEST(FirstSync, NoticeComesWithTheFirstCompletedSyncOnly) {
    bool stored = false;
    int sent = 0;
    for (int entry = 0; entry < 3; ++entry) {
        // The function only answers the question, and the caller must store the flag. Without that
        // the notice would come again on the second and third pass.
        if (FirstSyncCompletes(true, stored)) {
            stored = true;
            ++sent;
        }
        if (entry == 0) {
            EXPECT_EQ(sent, 1);
        }
    }
    EXPECT_EQ(sent, 1);
    // A sync that hasn't completed gives no notice, even if none was sent before.
    EXPECT_FALSE(FirstSyncCompletes(false, false));
}

}  // namespace
