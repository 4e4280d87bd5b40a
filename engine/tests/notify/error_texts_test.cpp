/*
 * Pins how an error kind and code become user text, a held record, a pop-up and a statistics
 * sample. The first tests take the steps one at a time: the text lookup for ordinary and network
 * errors, the record update, the pop-up choice and the rule for which errors block sync progress.
 * The last test runs ApplyErrorReport, which combines text, record, pop-up and sample over two
 * records that live across calls. Its calls therefore depend on their order, each starting from
 * what the previous one left in the records.
 */
#include "engine/notify/error_texts.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/util/convert.h"

namespace {

// One expected result: the text for a kind and code, and whether that error may raise a pop-up.
struct Row {
    int32_t kind;
    int32_t code;
    const char16_t* text;
    bool show;
};

// The size limit is 2 GiB, 2147483648 bytes. The sync root has no trailing slash, so a path cut
// after it keeps its leading one.
const ErrorTextContext kContext{int64_t(2) * 1024 * 1024 * 1024, u"/home/u/Vesk"};

// The table also covers the fallbacks. An unlisted code of kind 10 gives a text with the code
// alone, as for 1234, while an unlisted kind gives both numbers, as in 99(7), and leaves out a
// zero code, as for 34.
TEST(ErrorTexts, EveryKindAndCodeGivesItsTextAndPopupFlag) {
    const std::vector<Row> rows = {
        {10, 2031, u"上传流量不足", true},
        {10, 3001, u"错误3001: 文件不存在", true},
        {10, 3004, u"错误3004: 上一级文件夹不存在", true},
        {10, 3005, u"错误3005: 同名文件已存在", true},
        {10, 3021, u"错误3021: 文件名太长，请重命名后重新同步", true},
        {10, 3022, u"错误3022: 文件名不合法", true},
        {10, 3023, u"错误3023: 文件名不合法", true},
        {10, 3109, u"文件个数超限，部分文件没有上传，请删除或压缩一些文件再试", true},
        {10, 6011, u"错误6011: 删除文件过多，请分批删除", true},
        {10, 82003, u"请重新关联同步文件夹", true},
        {10, 1234, u"错误1234", true},
        {11, 5, u"可用空间不足，请扩容套餐。", true},
        {12, 0, u"需要邀请码才能使用", false},
        {13, 9, u"请升级到最新版本", false},
        {14, 2027, u"登录失败(本IP注册用户超限)", false},
        {14, 2041, u"参数错误，企业不存在", false},
        {14, 60000, u"登录失败，请检查您的网络", false},
        {14, 77, u"登录失败(77)", false},
        {16, 3, u"密码错误", false},
        {22, 0, u"服务器返回信息无法识别，请检查您的网络环境", true},
        // Said as it happened: the data did not match (no antivirus to blame), and an upload
        // the service no longer knows is sent again.
        {23, 0, u"下载的数据校验失败，与服务器上的内容不符，稍后重新下载", true},
        {10, 4406, u"错误4406: 服务器上没有找到这次上传，将重新上传", true},
        {30, 0, u"磁盘空间不足", true},
        {31, 0, u"磁盘写入失败", true},
        {32, 0, u"文件夹创建失败", true},
        {33, 0, u"文件被占用中，无法更新", true},
        {35, 0, u"下载完成时暂停同步", false},
        {36, 0, u"无法读取数据库文件，建议您重新安装云盘", true},
        {47, 0, u"无权访问该文件", true},
        {47, 13, u"无权访问该文件(13)", true},
        {99, 7, u"错误99(7)", true},
        {34, 0, u"错误34", true},
    };
    for (const Row& row : rows) {
        // The one-letter detail and the null error info stay the same for all rows, so only kind
        // and code choose the text.
        const UserErrorText t = UserTextForError(row.kind, row.code, u"d", nullptr, kContext);
        EXPECT_EQ(t.text, WString(row.text)) << row.kind << "/" << row.code;
        EXPECT_EQ(t.show, row.show) << row.kind << "/" << row.code;
    }
}

TEST(ErrorTexts, TextsBuiltFromDetailSizeOrErrorInfo) {
    // The third value is the one that comes back below as text or detail; the first is the service
    // method.
    const CmdErrorInfo info{u"File.upload", u"srv", u"from service"};
    // The size text of the account's limit.
    UserErrorText t = UserTextForError(10, 3027, u"/home/u/Vesk/a.bin", nullptr, kContext);
    EXPECT_EQ(t.text, u"文件太大不能上传，超过您帐号的 " + FormatSizeText(kContext.maxFileSize) + u" 限制");
    EXPECT_EQ(t.detail, u"/home/u/Vesk/a.bin");
    // The detail's part after the sync root.
    t = UserTextForError(10, 4407, u"/home/u/Vesk/x/y.txt", nullptr, kContext);
    EXPECT_EQ(t.text, u"(/x/y.txt)文件下载失败，请尝试关闭同步重新开启");
    // 3109 drops the detail.
    EXPECT_EQ(UserTextForError(10, 3109, u"d", nullptr, kContext).detail, u"");
    // 91002: the error info's detail, else the detail text.
    t = UserTextForError(10, 91002, u"mine", &info, kContext);
    EXPECT_EQ(t.text, u"from service");
    EXPECT_EQ(t.detail, u"from service");
    EXPECT_EQ(UserTextForError(10, 91002, u"mine", nullptr, kContext).text, u"mine");
    // Login codes that show the detail.
    for (int32_t code : {2032, 40004, 40051}) {
        t = UserTextForError(14, code, u"服务说明", nullptr, kContext);
        EXPECT_EQ(t.text, u"服务说明") << code;
        EXPECT_FALSE(t.show);
    }
    // Kinds whose text is the detail and whose detail is the error info's.
    for (int32_t kind : {15, 17, 44, 45}) {
        t = UserTextForError(kind, 1, u"text", &info, kContext);
        EXPECT_EQ(t.text, u"text") << kind;
        EXPECT_EQ(t.detail, u"from service") << kind;
        EXPECT_TRUE(t.show);
        EXPECT_EQ(UserTextForError(kind, 1, u"text", nullptr, kContext).detail, u"") << kind;
    }
}

TEST(ErrorTexts, NetworkTextsAndStatisticsSample) {
    // The connection value is 1 for connected, 0 for no connection and -1 for a case that must
    // read like connected. The ssl flag changes the text for 12029 but not for 12007 or 8. For
    // kind 20 a connection of 0 overrides the code's own text and suppresses the sample. The two
    // 502 rows differ in the method alone: User.getVersion gets the same text but takes no sample.
    struct NetRow {
        int32_t kind, code;
        bool ssl;
        int connection;
        const char16_t* method;
        const char16_t* text;
        bool sample;
    } rows[] = {
        {21, 404, false, 1, u"File.list", u"网络异常(404) 请检查你的网络", true},
        {21, 502, false, 1, u"File.list", u"服务不可用(502) 重试中", true},
        {21, 502, false, 1, u"User.getVersion", u"服务不可用(502) 重试中", false},
        {20, 12007, true, 1, u"File.list", u"无法解析服务器域名 重试中", false},
        {20, 12029, true, 1, u"File.list",
         u"安全传输模式不可用(12029) 重试中\r\n您也可以在选项中去掉勾选试试", true},
        {20, 12029, false, 1, u"File.list", u"无法连接服务器(12029) 重试中", true},
        {20, 12029, false, -1, u"File.list", u"无法连接服务器(12029) 重试中", true},
        {20, 12029, false, 0, u"File.list", u"没有网络连接 稍后为您重试", false},
        {20, 12007, false, 0, u"File.list", u"没有网络连接 稍后为您重试", false},
        // A reply over the size cap is not a failure of the secure transfer.
        {20, 8, true, 1, u"File.list", u"服务器返回的数据过大，无法处理(8) 重试中", true},
        {20, 8, false, 1, u"File.list", u"服务器返回的数据过大，无法处理(8) 重试中", true},
    };
    for (const NetRow& r : rows) {
        const NetworkErrorText t = NetworkTextForError(r.kind, r.code, r.ssl, r.connection, r.method);
        EXPECT_EQ(t.text, WString(r.text)) << r.kind << "/" << r.code << "/" << r.connection;
        EXPECT_EQ(t.takeSample, r.sample) << r.kind << "/" << r.code << "/" << r.connection;
    }
}

// Holds one error for the record functions to fill. Kind 0 means that no error is held, which is
// how a fresh record starts.
struct Record {
    int32_t kind = 0;
    WString text;
    int32_t code = 0;
    WString detail;
};

TEST(ErrorRecord, DetailAmpersandsAndCutsAndChangeReport) {
    // A run of n ampersands comes out as 2n + 1: one becomes three, two become five. The result is
    // cut after escaping, so 3000 ampersands, which would grow to 6001, end at 2047 characters.
    EXPECT_EQ(EscapeErrorDetail(u"a&b&&c"), u"a&&&b&&&&&c");
    EXPECT_EQ(EscapeErrorDetail(u"&"), u"&&&");
    EXPECT_EQ(EscapeErrorDetail(u"x&&"), u"x&&&&&");
    EXPECT_EQ(EscapeErrorDetail(WString(3000, u'&')).size(), 2047u);

    Record r;
    // The return value tells whether kind or code changed, not whether the text did. The text is
    // cut to 2047 characters like the detail.
    EXPECT_TRUE(SetErrorRecord(r, 30, WString(3000, u'x'), 0, u"p&q"));
    EXPECT_EQ(r.text.size(), 2047u);
    EXPECT_EQ(r.detail, u"p&&&q");
    // Same kind and code, so no change is reported, yet the new text must still be stored.
    EXPECT_FALSE(SetErrorRecord(r, 30, u"other text", 0, u"other"));
    EXPECT_EQ(r.text, u"other text");
    // A different code under the same kind counts as a change, and so does going back to kind 0 in
    // the next call.
    EXPECT_TRUE(SetErrorRecord(r, 30, u"t", 1, u""));
    EXPECT_TRUE(SetErrorRecord(r, 0, u"", 0, u""));
    EXPECT_FALSE(SetErrorRecord(r, 0, u"", 0, u""));  // clearing an empty record changes nothing
}

TEST(ErrorPopupRule, FirstShownErrorOnlyAndWhichNotification) {
    UserErrorText shown{u"磁盘空间不足", u"", true};
    // The first argument says whether an error is already held. Code 102 is the general sync
    // failure notice, and its text is a heading and the error text on separate lines. An empty
    // detail adds no third line.
    ErrorPopup p = DecideErrorPopup(false, shown, 30, 0);
    EXPECT_EQ(p.code, 102);
    EXPECT_EQ(p.text, u"同步失败\r\n磁盘空间不足");
    shown.detail = u"/a/b";
    EXPECT_EQ(DecideErrorPopup(false, shown, 30, 0).text, u"同步失败\r\n磁盘空间不足\r\n/a/b");
    // A repeat while an error is held raises nothing; nor does a not-shown kind.
    EXPECT_EQ(DecideErrorPopup(true, shown, 30, 0).code, 0);
    EXPECT_EQ(DecideErrorPopup(false, UserErrorText{u"密码错误", u"", false}, 16, 0).code, 0);
    EXPECT_EQ(DecideErrorPopup(false, shown, 11, 0).code, 114);
    // Both codes select notification 113, which carries the path separately, taken from the
    // error's detail.
    for (int32_t code : {3027, 42011}) {
        p = DecideErrorPopup(false, UserErrorText{u"t", u"/home/u/Vesk/big.iso", true}, 10, code);
        EXPECT_EQ(p.code, 113) << code;
        EXPECT_EQ(p.filePath, u"/home/u/Vesk/big.iso");
    }
}

TEST(ErrorProgressRule, PerFileErrorsDoNotHoldTheEngine) {
    // These kinds must let the engine go on even with code 0. Kind 34 belongs here although its
    // text is only the numeric fallback.
    for (int32_t kind : {23, 30, 31, 32, 33, 34, 47}) EXPECT_FALSE(ErrorBlocksSyncProgress(kind, 0)) << kind;
    for (int32_t code : {3001, 3004, 3005, 3021, 3022, 3023, 3027, 4407, 42011})
        EXPECT_FALSE(ErrorBlocksSyncProgress(10, code)) << code;
    // Within kind 10 the code decides. An unlisted code such as 1234 blocks, and so does the
    // unlisted kind 99 below, so an unknown error holds progress by default.
    for (int32_t code : {2031, 3109, 6011, 82003, 1234})
        EXPECT_TRUE(ErrorBlocksSyncProgress(10, code)) << code;
    for (int32_t kind : {11, 12, 13, 14, 16, 22, 35, 36, 99})
        EXPECT_TRUE(ErrorBlocksSyncProgress(kind, 0)) << kind;
    // Kind 0 is the absence of an error and must not block.
    EXPECT_FALSE(ErrorBlocksSyncProgress(0, 0));
}

}  // namespace

#include "engine/notify/error_report.h"

namespace {

TEST(ErrorReport, RecordsNotificationsAndSamples) {
    // Both records persist through the whole test. Kinds 20 and 21 go to the network record, kinds
    // 10 and 33 to the current one.
    Record current, network;
    int queries = 0;
    ErrorReportEnv env;
    env.texts = kContext;
    // The counter shows when the report really asks for the connection state, which the test
    // expects for kind 20 alone.
    env.networkConnect = [&] {
        ++queries;
        return 1;
    };

    // Clearing an empty network record sends nothing.
    ErrorReportOutcome out = ApplyErrorReport(current, network, 0, 0, u"", nullptr, env);
    EXPECT_FALSE(out.sendStatus);

    const CmdErrorInfo version{u"User.getVersion", u"", u""};
    // The detail passed here must not reach the network record. The sample is held back because
    // the method is User.getVersion; with File.list the table above expects one for the same 404.
    out = ApplyErrorReport(current, network, 21, 404, u"ignored", &version, env);
    EXPECT_TRUE(out.sendStatus);
    EXPECT_FALSE(out.takeSample);
    EXPECT_EQ(out.popup.code, 0);
    EXPECT_EQ(network.text, u"网络异常(404) 请检查你的网络");
    EXPECT_EQ(network.detail, u"");
    EXPECT_EQ(current.kind, 0);
    EXPECT_EQ(queries, 0);  // only kind 20 asks for the connection

    out = ApplyErrorReport(current, network, 20, 12029, u"", nullptr, env);
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(out.takeSample);
    // Replacing the callback makes the same kind and code read as offline, which changes the text
    // and drops the sample.
    env.networkConnect = [] { return 0; };
    out = ApplyErrorReport(current, network, 20, 12029, u"", nullptr, env);
    EXPECT_EQ(network.text, u"没有网络连接 稍后为您重试");
    EXPECT_FALSE(out.takeSample);

    // Clearing a held network record sends the status; the current record is untouched.
    current.kind = 0;
    out = ApplyErrorReport(current, network, 0, 0, u"", nullptr, env);
    EXPECT_TRUE(out.sendStatus);
    EXPECT_EQ(network.kind, 0);
    EXPECT_EQ(network.text, u"");

    // The first shown error raises its pop-up; the repeat updates the record only.
    out = ApplyErrorReport(current, network, 10, 3027, u"/home/u/Vesk/big.iso", nullptr, env);
    EXPECT_TRUE(out.sendStatus);
    EXPECT_TRUE(out.takeSample);
    EXPECT_EQ(out.popup.code, 113);
    EXPECT_EQ(out.popup.filePath, u"/home/u/Vesk/big.iso");
    EXPECT_EQ(current.kind, 10);
    EXPECT_EQ(current.code, 3027);
    // Kind 33 is a shown error, but kind 10 is still held, so no pop-up follows. The record takes
    // over the new error, with its detail escaped: the single ampersand becomes three and the pair
    // five.
    out = ApplyErrorReport(current, network, 33, 0, u"a&b&&c", nullptr, env);
    EXPECT_EQ(out.popup.code, 0);
    EXPECT_EQ(current.text, u"文件被占用中，无法更新");
    EXPECT_EQ(current.detail, u"a&&&b&&&&&c");
}

}  // namespace
