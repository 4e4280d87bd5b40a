// The cloud-bar records byte by byte, the size rules with hostile records, and the send
// discipline over a scripted transport.
#include "client/explorer/cloudbar_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

using namespace cloudbar;

namespace {

// Joins two record bytes, low byte first, into one UTF-16 unit, so the bytes 5A 00 give u'Z'. The
// offset counts bytes, not units, and offset + 1 must lie inside the record, since operator[] does
// not check it.
uint16_t Unit(const Bytes& b, size_t offset) {
    return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

}  // namespace

// The expected sizes are written as plain numbers rather than taken from the protocol header, so a
// changed field width or added padding fails here instead of silently changing both sides.
TEST(CloudBarRecords, SizesAreTheProtocolsOwn) {
    CloudBarAccountHeader acct{u"zid", u"eid"};
    // The account header takes 264 bytes: 32 units for zid and 100 for eid, each with its NUL, at
    // two bytes a unit. A window handle adds 8 and an int32 adds 4, so a move is 264 + 8 + 4 * 4 =
    // 288. A sized list adds 9 bytes to its n bytes of text, a share list 17 because a window
    // value comes first. The file history is 8 units and a NUL, 18 bytes.
    struct Case {
        const char* name;
        Bytes record;
        size_t size;
    } cases[] = {
        {"header", BuildAccountHeader(acct), 264},
        {"create", BuildCreateParam({}, Side::Module), 4388},
        {"bar created", BuildWindowRecord({acct, 7}, Side::Host), 272},
        {"hide/show", BuildHideShow({acct, 1}), 268},
        {"move", BuildMove({acct, 7, 1, 2, 3, 4}, Side::Module), 288},
        {"command", BuildCommand({acct, CLOUDBAR_CMD_SET_HEIGHT, 32}), 2316},
        {"selection count", BuildSelectionCount({acct, 9, 3}, Side::Module), 276},
        {"ping", BuildPing({5, 0}, Side::Host), 12},
        // n = (3 + 1) * 2 + (2 + 1) * 2 + 2 = 16
        {"sized list", BuildSizedPathList({u"abc", u"de"}), 16 + 9},
        {"share list", BuildShareList({0, {u"abc", u"de"}}, Side::Module), 16 + 17},
        {"empty selection", BuildSelectionList({acct, 7, {}}, Side::Module), 285},
        {"file history", BuildFileHistory(u"/a/b.txt"), 18},
        {"selection flag", BuildSelectionFlag(true), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.record.size(), c.size) << c.name;
}

// The offsets follow from the widths before them: 8 bytes of handle, 64 of zid (to 72), 200 of eid
// (to 272), then two names of 2048 bytes each (to 2320 and 4368), two int32 values, a handle at
// 4376 and the float at 4384, which ends the record at 4388.
TEST(CloudBarRecords, CreateParamFieldsSitAtTheirOffsets) {
    CloudBarCreateParam p;
    p.notifyWindow = 0x11223344;
    p.zid = u"Z1";
    p.eid = u"E1";
    p.userName = u"用户";
    p.enterpriseName = u"企业";
    p.userType = 1;
    p.manual = 1;
    p.parentWindow = 0x55667788;
    p.dpi = 1.5f;
    Bytes b = BuildCreateParam(p, Side::Module);
    EXPECT_EQ(GetUInt64(b.data(), 0), 0x11223344u);
    EXPECT_EQ(Unit(b, 8), u'Z');
    EXPECT_EQ(Unit(b, 72), u'E');
    EXPECT_EQ(Unit(b, 272), u'用');
    EXPECT_EQ(Unit(b, 2320), u'企');
    EXPECT_EQ(GetInt32(b.data(), 4368), 1);
    EXPECT_EQ(GetInt32(b.data(), 4372), 1);
    EXPECT_EQ(GetUInt64(b.data(), 4376), 0x55667788u);
    // The float is copied out with memcpy because reading a byte buffer through a float pointer
    // would break the language's aliasing rules.
    float dpi;
    std::memcpy(&dpi, b.data() + 4384, 4);
    EXPECT_EQ(dpi, 1.5f);

    // Written as the module and read as the host, the way the record travels. The handle
    // 0x55667788 has bit 31 clear, so it looks the same with or without sign extension; the next
    // test covers the other case.
    auto back = ReadCreateParam(b.data(), b.size(), Side::Host);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userName, u"用户");
    EXPECT_EQ(back->enterpriseName, u"企业");
    EXPECT_EQ(back->parentWindow, 0x55667788u);
    EXPECT_EQ(back->dpi, 1.5f);
}

// 0x80001234 has bit 31 set, so the host writes it with the upper 32 bits filled with ones.
// Reading as the host drops that upper half again, while reading as the module keeps all 64 bits.
TEST(CloudBarRecords, HandlesAreSignExtendedByTheHostAndReadFromTheLowHalf) {
    Bytes b = BuildWindowRecord({{u"z", u"e"}, 0x80001234u}, Side::Host);
    EXPECT_EQ(GetUInt64(b.data(), 264), 0xFFFFFFFF80001234ull);
    EXPECT_EQ(ReadWindowRecord(b.data(), b.size(), Side::Host)->window, 0x80001234u);
    EXPECT_EQ(ReadWindowRecord(b.data(), b.size(), Side::Module)->window, 0xFFFFFFFF80001234ull);

    // The upper half 0x11223344 is lost when the host reads the handle, so two handles that differ
    // only there would look equal to it.
    Bytes m = BuildMove({{u"z", u"e"}, 0x1122334455667788ull, 0, 0, 10, 20}, Side::Module);
    EXPECT_EQ(ReadMove(m.data(), m.size(), Side::Host)->barWindow, 0x55667788u);
}

TEST(CloudBarRecords, TextsAreCutToTheirFieldAndComparedWithoutCase) {
    // 40 units are more than the 32-unit zid field holds: 31 are kept, and the unit at byte 31 * 2
    // = 62 remains the terminator.
    WString longZid(40, u'a');
    Bytes b = BuildAccountHeader({longZid, u"Acme"});
    auto header = ReadAccountHeader(b.data(), b.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->zid, WString(31, u'a'));
    EXPECT_EQ(Unit(b, 62), 0);  // the last unit of the field stays NUL
    EXPECT_TRUE(SameAccount(header->zid, header->eid, WString(31, u'A'), u"ACME"));
    // A shorter eid must not match as a prefix: Acm and Acme are different accounts, although case
    // is ignored.
    EXPECT_FALSE(SameAccount(header->zid, header->eid, WString(31, u'a'), u"Acm"));

    // A field filled to its end without a NUL is still read no further than 31 units.
    Bytes hostile(264, 0x41);
    auto read = ReadAccountHeader(hostile.data(), hostile.size());
    EXPECT_EQ(read->zid.size(), 31u);
    EXPECT_EQ(read->eid.size(), 99u);
}

TEST(CloudBarRecords, PathListsRoundTripAndSurviveMissingTerminators) {
    std::vector<WString> paths{u"/home/u/Vesk云盘/a.txt", u"/tmp/b"};
    Bytes sized = BuildSizedPathList(paths);
    auto back = ReadSizedPathList(sized.data(), sized.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, paths);

    // An empty list still has its two NUL units, four bytes, and reads back as no paths rather
    // than as one empty path.
    Bytes empty = BuildPathList({});
    EXPECT_EQ(empty, Bytes(4, 0));
    EXPECT_TRUE(ReadPathList(empty.data(), empty.size()).empty());

    // The list's closing NULs are missing: the reader's padding ends it.
    Bytes cut = BuildPathList({u"abc"});
    // The whole list is (3 + 1) * 2 + 2 = 10 bytes; six bytes leave just the three letters,
    // without the path's NUL or the list's.
    cut.resize(6);
    EXPECT_EQ(ReadPathList(cut.data(), cut.size()), std::vector<WString>{u"abc"});
    // An odd byte count reads the last unit against the padding.
    Bytes odd = {'x', 0, 'y'};
    // The lone byte 'y' is paired with a zero byte of padding, which makes it u'y'. The reader
    // must not take the missing half from beyond the record.
    EXPECT_EQ(ReadPathList(odd.data(), odd.size()), std::vector<WString>{u"xy"});

    CloudBarSelectionList sel{{u"z", u"e"}, 0x42, {u"/a", u"/b"}};
    Bytes s = BuildSelectionList(sel, Side::Module);
    auto selBack = ReadSelectionList(s.data(), s.size(), Side::Module);
    ASSERT_TRUE(selBack);
    EXPECT_EQ(selBack->paths, sel.paths);
    EXPECT_EQ(selBack->barWindow, 0x42u);
}

TEST(CloudBarRecords, HostRefusesRecordsThatBreakTheirSizeRule) {
    Bytes big(5000, 0);
    // Sets the length n at offset 0 independently of the real record size, so that the two can
    // contradict each other. With 13 bytes, n may be at most 13 - 8 = 5: 4 passes and 6 is
    // refused.
    auto sizedWithN = [](uint64_t n, size_t size) {
        Bytes b(size, 0);
        PutUInt64(b, 0, n);
        return b;
    };
    // The same for a share list, whose n sits at offset 8 behind the window value. Of 21 bytes, 21
    // - 16 = 5 are left for it, so again 4 passes and 6 does not.
    auto shareWithN = [](uint64_t n, size_t size) {
        Bytes b(size, 0);
        PutUInt64(b, 8, n);
        return b;
    };
    Bytes noNul = {'a', 0, 'b', 0};
    struct Case {
        uint32_t code;
        Bytes record;
        // Passes a null pointer while the size stays that of the record, so a correct size alone
        // must not be enough for codes that need data.
        bool nullData;
        bool accepted;
    } cases[] = {
        {CLOUDBAR_MOVE, Bytes(288, 0), false, true},
        {CLOUDBAR_MOVE, Bytes(287, 0), false, false},
        {CLOUDBAR_MOVE, Bytes(289, 0), false, false},
        {CLOUDBAR_MOVE, Bytes(288, 0), true, false},
        {CLOUDBAR_CREATE, Bytes(4388, 0), false, true},
        {CLOUDBAR_CREATE, Bytes(4387, 0), false, false},
        {CLOUDBAR_COMMAND, Bytes(2316, 0), false, true},
        {CLOUDBAR_COMMAND, Bytes(2317, 0), false, false},
        {CLOUDBAR_SELECTION_COUNT, Bytes(276, 0), false, true},
        {CLOUDBAR_SELECTION_COUNT, Bytes(280, 0), false, false},
        {CLOUDBAR_SELECTION_FLAG, Bytes(1, 1), false, true},
        {CLOUDBAR_SELECTION_FLAG, Bytes(2, 1), false, false},
        {CLOUDBAR_SYNC_PATHS, sizedWithN(4, 13), false, true},
        {CLOUDBAR_SYNC_PATHS, sizedWithN(6, 13), false, false},  // n > cbData - 8
        {CLOUDBAR_SYNC_PATHS, Bytes(7, 0), false, false},
        {CLOUDBAR_UPLOAD_FIRST, sizedWithN(0x20000001ull, 64), false, false},
        {CLOUDBAR_UPLOAD_FIRST, sizedWithN(UINT64_MAX, 64), false, false},
        {CLOUDBAR_SHARE, shareWithN(4, 21), false, true},
        {CLOUDBAR_SHARE, shareWithN(6, 21), false, false},
        {CLOUDBAR_SHARE, Bytes(15, 0), false, false},
        {CLOUDBAR_FILE_HISTORY, BuildFileHistory(u"/a"), false, true},
        {CLOUDBAR_FILE_HISTORY, noNul, false, false},
        {CLOUDBAR_SELECTION, Bytes(1, 0), true, false},
        {CLOUDBAR_CREATE_EX, Bytes(4388, 0), false, true},  // no handler: answered 1
        {CLOUDBAR_OPEN_WEB, Bytes(), true, true},
        {40000, Bytes(), true, true},  // unknown codes are accepted too
    };
    // The UINT64_MAX case guards the arithmetic of the size rule: a check formed as n + 9 <= size
    // would wrap to 8 and let the record through a 64-byte limit.
    for (const Case& c : cases) {
        const void* data = c.nullData ? nullptr : c.record.data();
        EXPECT_EQ(HostAcceptsRecord(c.code, data, c.record.size()), c.accepted)
            << c.code << " size " << c.record.size();
    }
    // The buffer really holds 5000 bytes, so the refusal has to come from the size passed in, one
    // short of 288.
    EXPECT_FALSE(ReadMove(big.data(), 287, Side::Host));
    // The reader applies the size rule itself and does not depend on HostAcceptsRecord having been
    // called before it.
    Bytes tooLong = sizedWithN(6, 13);
    EXPECT_FALSE(ReadSizedPathList(tooLong.data(), tooLong.size()));
}

// For the companion the table size is a minimum: 272 and 300 pass, 271 does not. The host, in
// contrast, wants fixed-size records to match exactly.
TEST(CloudBarRecords, CompanionNeedsDataAndAtLeastTheTableSize) {
    Bytes r(272, 0);
    EXPECT_TRUE(CompanionAcceptsRecord(CLOUDBAR_BAR_CREATED, r.data(), 272));
    EXPECT_TRUE(CompanionAcceptsRecord(CLOUDBAR_BAR_CREATED, r.data(), 300));
    EXPECT_FALSE(CompanionAcceptsRecord(CLOUDBAR_BAR_CREATED, r.data(), 271));
    EXPECT_FALSE(CompanionAcceptsRecord(CLOUDBAR_HOST_CREATED, nullptr, 264));
    EXPECT_TRUE(CompanionAcceptsRecord(CLOUDBAR_CLOSE_EXPLORER, nullptr, 0));
    EXPECT_FALSE(CompanionAcceptsRecord(CLOUDBAR_MOVE, r.data(), 272));  // not a companion's code
    Bytes hide = BuildHideShow({{u"z", u"e"}, 1});
    // The flag, not the code, says show.
    EXPECT_EQ(ReadHideShow(hide.data(), hide.size())->show, 1);
    Bytes cmd = BuildCommand({{u"z", u"e"}, CLOUDBAR_CMD_SET_HEIGHT, 28});
    // Grown from 2316 to 2400 bytes, the same command is refused when read as the host but read
    // normally as the module, which ignores the tail.
    cmd.resize(2400);
    EXPECT_FALSE(ReadCommand(cmd.data(), cmd.size(), Side::Host));
    EXPECT_EQ(ReadCommand(cmd.data(), cmd.size(), Side::Module)->value, 28);
}

namespace {

// A transport whose windows and answers the test scripts.
class ScriptedTransport : public ICloudBarTransport {
public:
    // Zero stands for no host window, so a test that expects a send to the host has to set it.
    uint64_t host = 0;
    std::vector<uint64_t> companions;
    std::vector<uint64_t> dead;
    // Per send, in order: true = answered with `answer`, false = timed out.
    std::deque<bool> outcomes;
    LRESULT answer = 1;
    std::vector<std::pair<uint64_t, uint32_t>> sends;
    std::vector<DWORD> sleeps;

    uint64_t FindHostWindow() override { return host; }
    std::vector<uint64_t> FindCompanionWindows() override { return companions; }
    bool IsWindow(uint64_t w) override { return std::find(dead.begin(), dead.end(), w) == dead.end(); }
    bool SendCopyData(uint64_t window, uint32_t code, const Bytes&, UINT timeoutMs, LRESULT* result,
                      DWORD* error) override {
        EXPECT_EQ(timeoutMs, 500u);
        // Recorded before the outcome is looked up, so sends that time out are counted too.
        sends.emplace_back(window, code);
        // Once the script is used up, every further send is answered; a test that sets no outcomes
        // gets answers throughout.
        bool ok = outcomes.empty() ? true : outcomes.front();
        if (!outcomes.empty()) outcomes.pop_front();
        if (ok) {
            *result = answer;
            return true;
        }
        *error = kErrorTimeout;
        // The result is left unwritten on this path; the caller learns of the time-out from the
        // false return and the error code.
        return false;
    }
    // Records the pause instead of waiting, which keeps the tests fast and lets them check its
    // length.
    void Sleep(DWORD ms) override { sleeps.push_back(ms); }
};

}  // namespace

TEST(CloudBarSend, OnlyCreateShareAndSelectionAreRetriedOnceAfterATimeOut) {
    struct Case {
        uint32_t code;
        std::deque<bool> outcomes;
        size_t sends;
        bool sent;
    } cases[] = {
        {CLOUDBAR_CREATE, {false, true}, 2, true},      {CLOUDBAR_CREATE, {false, false}, 2, false},
        {CLOUDBAR_CREATE_EX, {false, true}, 2, true},   {CLOUDBAR_SHARE, {false, true}, 2, true},
        {CLOUDBAR_SELECTION, {false, true}, 2, true},   {CLOUDBAR_MOVE, {false, true}, 1, false},
        {CLOUDBAR_SYNC_PATHS, {false, true}, 1, false}, {CLOUDBAR_CREATE, {true}, 1, true},
    };
    for (const Case& c : cases) {
        // A fresh transport for each case, so that an outcome left over, such as the unused true
        // of CLOUDBAR_MOVE, does not reach the next one.
        ScriptedTransport t;
        t.host = 0x10;
        t.outcomes = c.outcomes;
        SendResult r = SendToHost(t, c.code, Bytes(4, 0));
        EXPECT_EQ(t.sends.size(), c.sends) << c.code;
        EXPECT_EQ(r.sent, c.sent) << c.code;
        // One pause of 20 ms goes with the second send. CLOUDBAR_CREATE with two time-outs also
        // stops at two sends and reports failure.
        EXPECT_EQ(t.sleeps, c.sends == 2 ? std::vector<DWORD>{20} : std::vector<DWORD>{}) << c.code;
    }
}

TEST(CloudBarSend, NoHostMeansNoSendAndBroadcastsSkipDeadWindows) {
    ScriptedTransport t;
    EXPECT_FALSE(SendToHost(t, CLOUDBAR_CREATE, Bytes(4388, 0)).sent);
    EXPECT_TRUE(t.sends.empty());
    EXPECT_TRUE(t.sleeps.empty());

    t.companions = {1, 2, 3};
    t.dead = {2};
    t.outcomes = {false, true};  // the first companion does not answer in time
    // Window 1 uses up the time-out, window 2 is skipped without using an outcome, and window 3
    // gets the answer. The return value counts the windows that answered, hence 1 although two
    // sends were made.
    EXPECT_EQ(BroadcastToCompanions(t, CLOUDBAR_HIDE, BuildHideShow({{u"z", u"e"}, 0})), 1);
    ASSERT_EQ(t.sends.size(), 2u);
    EXPECT_EQ(t.sends[0].first, 1u);
    EXPECT_EQ(t.sends[1].first, 3u);
}

TEST(CloudBarSend, PingReadsTheFirstCompanionsAnswer) {
    ScriptedTransport t;
    EXPECT_FALSE(PingFirstCompanion(t, 0x99));
    t.companions = {7, 8};
    t.answer = 1;
    EXPECT_TRUE(PingFirstCompanion(t, 0x99));
    // Window 8 is not asked: the first companion's answer decides.
    ASSERT_EQ(t.sends.size(), 1u);
    EXPECT_EQ(t.sends[0], std::make_pair(uint64_t{7}, uint32_t{CLOUDBAR_PING}));
    // A ping that is delivered but answered 0 counts as failed, just like having no companion at
    // all.
    t.answer = 0;
    EXPECT_FALSE(PingFirstCompanion(t, 0x99));
}
