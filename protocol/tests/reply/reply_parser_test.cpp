/*
 * Checks that reply bodies turn into the expected error class, errno, message and typed record,
 * and that a refused body gives an error and no record. A typical test wraps elements with Xml or
 * Json under an errno of 0, runs them through Parse, and reads the record with RecordOf. Tests
 * that need more than the body fill a ReplyInput themselves and lend it a registry, an enterprise
 * list, request parameters, a popup callback or a dump folder before they call ParseReply. The
 * listing tests compare two readings of one page, in pieces and whole, and mangle bytes from fixed
 * seeds so that a failure repeats. The tests share no state except the store of bodies inside
 * Input.
 */
#include "protocol/reply/reply_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/text/text.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/servers/server_addr_registry.h"
#include "protocol/sign/sign_request.h"

namespace {

// The input keeps a copy of the body for the rest of the test program.
ReplyInput Input(int32_t command, const std::string& body) {
    // A deque leaves its elements where they are when it grows at the end, so the body pointers
    // handed out earlier stay valid. A vector would move its strings, and short ones keep their
    // characters inside the string object itself.
    static std::deque<std::string> bodies;
    bodies.push_back(body);
    ReplyInput in;
    in.command = command;
    in.body = bodies.back().data();
    // The length travels beside the pointer, so a body may hold zero bytes and still reach the
    // parser in full.
    in.length = bodies.back().size();
    return in;
}

// Leaves every optional part of the input at its default: no registry, enterprise list, request
// parameters, stored zid, popup callback or dump folder. Tests of those parts go through Input and
// ParseReply instead.
ReplyOutcome Parse(int32_t command, const std::string& body) {
    return ParseReply(Input(command, body));
}

// The errno of 0 comes first, so the reply passes as successful and the inner elements stand
// directly under the response root.
std::string Xml(const std::string& inner) {
    return "<?xml version=\"1.0\"?><response><errno>0</errno>" + inner + "</response>";
}
// The data is pasted in as raw JSON, so a caller must pass a complete value, such as {} or null,
// and quote its own strings.
std::string Json(const std::string& data) {
    return R"({"errno":0,"errmsg":"","data":)" + data + "}";
}

// Gives null both when there is no record and when the record has another type, so a non-null
// result also proves the type. The pointer is borrowed from the outcome: a record taken from a
// temporary outcome can be used only within the same statement.
template <class T>
const T* RecordOf(const ReplyOutcome& out) {
    return dynamic_cast<const T*>(out.record.get());
}

// The second list holds the direct neighbours of several JSON commands, such as 30 and 32 around
// 31 or 40 and 42 around 41, so a range test in place of the exact set would fail here.
TEST(ReplyParser, FormatByCommand) {
    for (int32_t c : {31, 41, 118, 119, 121, 122, 133, 365, 366}) EXPECT_TRUE(IsJsonReplyCommand(c)) << c;
    for (int32_t c : {0, 1, 2, 4, 30, 32, 40, 42, 43, 45, 80, 100, 132, 364, -1})
        EXPECT_FALSE(IsJsonReplyCommand(c)) << c;
}

// Two errnos tell the refusals apart: kErrnoResendReply where the body looks like a reply that was
// cut or damaged on the way, and kErrnoBadReply where it cannot be one. For JSON, "{" is the first
// kind, while an empty body or a bare 42 is the second.
TEST(ReplyParser, BadBodiesGiveProtocolErrorsAndNoRecord) {
    std::string nested;
    // Nesting this deep, 100000 open tags or brackets, would exhaust the stack of a parser that
    // recurses without a limit, so both bodies must come back as ordinary errors.
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    std::string deepJson(100000, '[');
    // The body with the zero byte needs its explicit length: 10 for the root tag, 5 for the ver
    // tag, 1 digit, 1 zero byte, 6 and 11 for the end tags make 34. Without it the string would
    // stop at the zero byte.
    const struct {
        int32_t command;
        std::string body;
        int32_t errNo;
    } cases[] = {
        {4, "", kErrnoBadReply},
        {4, "hello", kErrnoBadReply},
        {4, "abc no tags", kErrnoBadReply},
        {4, "<response><errno>0</errno>", kErrnoResendReply},  // cut short
        {4, "<?xml version=\"1.0\"?><response><errno>0", kErrnoResendReply},
        {4, "<response><a></b></response>", kErrnoBadReply},                             // syntax error
        {4, "<other><errno>0</errno></other>", kErrnoBadReply},                          // no response root
        {4, std::string("<response><ver>1\0</ver></response>", 34), kErrnoResendReply},  // cut by a zero byte
        {4, nested, kErrnoBadReply},  // nesting beyond reason
        {4, "<response>&#99999999;</response>", kErrnoBadReply},
        {31, "", kErrnoBadReply},
        {31, "{", kErrnoResendReply},
        {31, "{\"errno\":", kErrnoResendReply},
        {31, "garbage", kErrnoResendReply},
        {31, "\xFF\xFE\x01", kErrnoBadReply},  // not text at all
        {31, "[1,2]", kErrnoBadReply},         // not the reply object
        {31, "42", kErrnoBadReply},
        {31, deepJson, kErrnoResendReply},
    };
    for (const auto& c : cases) {
        const ReplyOutcome out = Parse(c.command, c.body);
        // Failure messages show only the first 40 bytes, since the nested XML body alone is 300000
        // bytes long.
        EXPECT_EQ(out.errorClass, CmdErrorServerProtocol) << c.body.substr(0, 40);
        EXPECT_EQ(out.errNo, c.errNo) << c.body.substr(0, 40);
        EXPECT_EQ(out.record, nullptr);
    }
    // Calls the two format parsers directly with an input that was never given a body, so each
    // must handle that case without relying on ParseReply.
    ReplyInput none;
    none.command = 4;
    EXPECT_EQ(ParseXmlReply(none).errorClass, CmdErrorServerProtocol);
    none.command = 133;
    EXPECT_EQ(ParseJsonReply(none).errNo, kErrnoBadReply);
}

TEST(ReplyParser, TrailingBytesAfterTheLastTagAreIgnored) {
    ReplyOutcome out = Parse(20, Xml("<ver>5</ver>") + "\r\n\0\0junk without tags");
    ASSERT_EQ(out.errorClass, CmdErrorOk);
    EXPECT_EQ(RecordOf<VersionNumberRecord>(out)->ver, 5);
    // A number that does not parse reads as 0 and does not make the reply an error. Command 44
    // yields the same record type as command 20.
    out = Parse(44, Xml("<ver>x</ver>"));
    EXPECT_EQ(RecordOf<VersionNumberRecord>(out)->ver, 0);
}

// A well-formed reply with a nonzero errno is a refusal by the server: the class is logic, errno
// and message are passed on, and the payload is dropped even when it is present, as with the eid
// here.
TEST(ReplyParser, ServerErrnoGivesLogicClassWithTheMessage) {
    // The message bytes are UTF-8 and come out as UTF-16: E8 BF 87 becomes U+8FC7 and E6 9C 9F
    // becomes U+671F.
    ReplyOutcome out = Parse(
        4, "<response><errno>2006</errno><errmsg>\xE8\xBF\x87\xE6\x9C\x9F</errmsg><eid>1</eid></response>");
    EXPECT_EQ(out.errorClass, CmdErrorLogic);
    EXPECT_EQ(out.errNo, 2006);
    EXPECT_EQ(out.errMsg, u"\u8FC7\u671F");
    EXPECT_EQ(out.record, nullptr);

    out = Parse(133, R"({"errno":3001,"errmsg":"gone","data":{"id":1}})");
    EXPECT_EQ(out.errorClass, CmdErrorLogic);
    EXPECT_EQ(out.errNo, 3001);
    EXPECT_EQ(out.errMsg, u"gone");
    EXPECT_EQ(out.record, nullptr);

    // The errno may arrive as a quoted string in JSON and still counts as a number.
    out = Parse(31, R"({"errno":"60001","data":{}})");
    EXPECT_EQ(out.errorClass, CmdErrorLogic);
    EXPECT_EQ(out.errNo, 60001);

    // The network tests read nothing.
    out = Parse(77, "<response><errno>5</errno></response>");
    // The errno of 5 in the body is ignored for command 77, which reports success whatever the
    // server wrote there.
    EXPECT_EQ(out.errorClass, CmdErrorOk);
    EXPECT_EQ(out.errNo, 0);
    // Commands without a record still report their errno.
    out = Parse(73, "<response><errno>60001</errno></response>");
    EXPECT_EQ(out.errNo, 60001);
    out = Parse(21, Xml(""));
    // Success with a null record is a normal outcome for a command such as 21, so callers cannot
    // take a missing record as a sign of failure.
    EXPECT_EQ(out.errorClass, CmdErrorOk);
    EXPECT_EQ(out.record, nullptr);
}

// A setting outside its range falls back to its default and not to the nearest bound: a limit of 5
// gives 170, not 10. The rows pin the edges, with a limit of 10 and of 10240 kept, a diff of 1 and
// of 10240 kept, and a diff of 0 or 10241 replaced by 10.
TEST(ReplyParser, ConfigClampsAndAddresses) {
    const struct {
        std::string cfg;
        // The default for exptime depends on the cfg element: 86400 when cfg is absent, but 604800
        // when cfg is there and the value is missing or too low, as with 100. For dtimeout 59999
        // is refused and gives 300000, while 70000 is kept; a ptimeout of exactly 60000 is kept.
        int32_t limit, diff, exptime, dtimeout, ptimeout;
    } cases[] = {
        {"", 170, 10, 86400, 300000, 1800000},
        {"<cfg><exptime>100</exptime></cfg>", 170, 10, 604800, 300000, 1800000},
        {"<cfg><limit>5</limit><diff>0</diff><exptime>3600</exptime><dtimeout>59999</"
         "dtimeout><ptimeout>60000</ptimeout></cfg>",
         170, 10, 3600, 300000, 60000},
        {"<cfg><limit>20000</limit><diff>10241</diff></cfg>", 170, 10, 604800, 300000, 1800000},
        {"<cfg><limit>10</limit><diff>1</diff><dtimeout>70000</dtimeout></cfg>", 10, 1, 604800, 70000,
         1800000},
        {"<cfg><limit>10240</limit><diff>10240</diff></cfg>", 10240, 10240, 604800, 300000, 1800000},
    };
    for (const auto& c : cases) {
        const ReplyOutcome out = Parse(1, Xml(c.cfg));
        const ConfigRecord* rec = RecordOf<ConfigRecord>(out);
        ASSERT_NE(rec, nullptr) << c.cfg;
        EXPECT_EQ(rec->limit, c.limit) << c.cfg;
        EXPECT_EQ(rec->diff, c.diff) << c.cfg;
        EXPECT_EQ(rec->exptime, c.exptime) << c.cfg;
        EXPECT_EQ(rec->dtimeout, c.dtimeout) << c.cfg;
        EXPECT_EQ(rec->ptimeout, c.ptimeout) << c.cfg;
    }

    // Second half: the api addresses go both into the record and into the registry, which is lent
    // to the input and must live through the parse.
    ServerAddrRegistry registry;
    ReplyInput in;
    const std::string body =
        Xml("<test_addr>/t.php</test_addr><cip>9.8.7.6</cip><is_https>1</is_https>"
            "<api><http>api.example</http><backup>5.5.5.5,6.6.6.6</backup><addr_1>1.1.1.1,one,p</addr_1>"
            "<addr_2>2.2.2.2,two</addr_2></api>");
    in = Input(1, body);
    in.registry = &registry;
    const ReplyOutcome out = ParseReply(in);
    const ConfigRecord* rec = RecordOf<ConfigRecord>(out);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->clientIp, u"9.8.7.6");
    EXPECT_EQ(rec->isHttps, 1);
    EXPECT_EQ(rec->apiAddress, u"api.example");
    EXPECT_EQ(rec->backup, u"5.5.5.5,6.6.6.6");
    EXPECT_EQ(rec->addr1.address, u"1.1.1.1");
    EXPECT_EQ(rec->addr1.name, u"one");
    EXPECT_EQ(rec->addr1.kind, u"p");
    // The test address is built from the address part of addr_1 and the path in test_addr. It
    // starts with http even though is_https is 1 in this reply.
    EXPECT_EQ(rec->testUrl1, u"http://1.1.1.1/t.php");
    EXPECT_EQ(rec->addr2.address, u"");  // fewer than three parts
    EXPECT_EQ(rec->testUrl2, u"");
    // The third part of an address entry becomes its type suffix, and each address of the
    // comma-separated backup list gets the type b.
    EXPECT_EQ(registry.AddrTypeSuffix(u"1.1.1.1", 4), "&addrtype=p");
    EXPECT_EQ(registry.AddrTypeSuffix(u"6.6.6.6", 4), "&addrtype=b");
    // Registration is tied to the kind of command: an address learned from the config has a suffix
    // for command 4 but none for command 30.
    EXPECT_EQ(registry.AddrTypeSuffix(u"1.1.1.1", 30), "");
}

// A login reply is accepted only with a key of 32 bytes, an iv of 16 bytes and a zid equal to the
// stored one. The rows break one condition at a time: an empty iv, an empty key, a key of 31
// bytes, an iv of 17, and another zid.
TEST(ReplyParser, LoginNeedsItsKeyIvAndAccount) {
    const std::string key(32, 'k');
    const std::string iv(16, 'i');
    auto body = [](const std::string& zid, const std::string& k, const std::string& v) {
        return Xml("<zid>" + zid + "</zid><eid>e9</eid><token>tok</token><key>" + k + "</key><iv>" + v +
                   "</iv>");
    };
    const struct {
        std::string body;
        int32_t errorClass;
    } cases[] = {
        {body("z1", key, iv), CmdErrorOk},
        {body("z1", key, ""), CmdErrorLoginData},
        {body("z1", "", iv), CmdErrorLoginData},
        {body("z1", key.substr(1), iv), CmdErrorLoginData},
        {body("z1", key, iv + "x"), CmdErrorLoginData},
        {body("z2", key, iv), CmdErrorLoginData},
    };
    for (const auto& c : cases) {
        ReplyInput in = Input(2, c.body);
        // The expected account comes from the caller and not from the reply, which is why the body
        // for z2 is refused although its key and iv are well formed.
        in.storedZid = "z1";
        const ReplyOutcome out = ParseReply(in);
        EXPECT_EQ(out.errorClass, c.errorClass);
        if (c.errorClass == CmdErrorOk) {
            const LoginRecord* rec = RecordOf<LoginRecord>(out);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->zid, "z1");
            EXPECT_EQ(rec->eid, "e9");
            EXPECT_EQ(rec->token, "tok");
            EXPECT_EQ(rec->key, key);
            EXPECT_EQ(rec->iv, iv);
        } else {
            // These replies parse without error, so the login class is what sets them apart; the
            // errno is the same one a malformed body gets.
            EXPECT_EQ(out.errNo, kErrnoBadReply);
            EXPECT_EQ(out.record, nullptr);
        }
    }
}

TEST(ReplyParser, UserDetailFieldsAndThePopupText) {
    // Longer than the 259 characters the popup callback receives, so the test can tell the
    // shortened text from the full one kept in the record.
    const std::string popup(300, 'p');
    ReplyInput in = Input(
        4, Xml("<eid>e</eid><zid>z</zid><uid>u</uid><name>N</name><phone>1</phone><email>a@b</email>"
               "<active_time>11</active_time><login_count>3</login_count><max_file_size>4398046511104</"
               "max_file_size>"
               "<max_del_count>7</max_del_count><used_size>5000000000</used_size><total_size>6000000000</"
               "total_size>"
               "<e_used_size>1</e_used_size><e_total_size>2</e_total_size><free_size>3</free_size>"
               "<count_node>9</count_node><version>12</version><is_admin>1</is_admin><is_vip>1</is_vip>"
               "<package_id>4</package_id><vip_desc>V</vip_desc><headimage>H</headimage><expire>99</expire>"
               "<remaining_days>30</remaining_days><is_person>1</is_person><is_switch>1</is_switch>"
               "<hide_module>m</hide_module><expire_status>2</expire_status><expire_day>5</expire_day>"
               "<public_popup_window>" +
               popup + "</public_popup_window><ms>524288</ms><mt>*.iso</mt>"));
    WString shown;
    int calls = 0;
    // The callback writes to locals by reference, so it must not be called after this test body
    // ends. The counter proves a single call for the reply.
    in.onPopupWindow = [&](const WString& text) {
        shown = text;
        ++calls;
    };
    const ReplyOutcome out = ParseReply(in);
    const UserDetailRecord* d = RecordOf<UserDetailRecord>(out);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->eid, u"e");
    EXPECT_EQ(d->zid, u"z");
    EXPECT_EQ(d->uid, u"u");
    EXPECT_EQ(d->name, u"N");
    EXPECT_EQ(d->phone, u"1");
    EXPECT_EQ(d->email, u"a@b");
    EXPECT_EQ(d->activeTime, 11);
    EXPECT_EQ(d->loginCount, 3);
    // This value is 2 to the power of 42, and the used and total sizes also exceed 32 bits, so a
    // field narrowed to 32 bits would fail here.
    EXPECT_EQ(d->maxFileSize, 4398046511104LL);
    EXPECT_EQ(d->maxDelCount, 7);
    EXPECT_EQ(d->usedSize, 5000000000LL);
    EXPECT_EQ(d->totalSize, 6000000000LL);
    EXPECT_EQ(d->eUsedSize, 1);
    EXPECT_EQ(d->eTotalSize, 2);
    EXPECT_EQ(d->freeSize, 3);
    EXPECT_EQ(d->countNode, 9);
    EXPECT_EQ(d->version, 12);
    EXPECT_EQ(d->isAdmin, 1);
    EXPECT_EQ(d->isVip, 1);
    EXPECT_EQ(d->packageId, 4);
    EXPECT_EQ(d->vipDesc, u"V");
    EXPECT_EQ(d->headImage, u"H");
    EXPECT_EQ(d->expire, 99);
    EXPECT_EQ(d->remainingDays, u"30");
    EXPECT_EQ(d->isPerson, 1);
    EXPECT_EQ(d->isSwitch, 1);
    EXPECT_EQ(d->hideModule, u"m");
    EXPECT_EQ(d->expireStatus, 2);
    EXPECT_EQ(d->expireDay, 5);
    EXPECT_EQ(d->publicPopupWindow.size(), 300u);
    EXPECT_EQ(d->ms, 524288);
    EXPECT_EQ(d->mt, u"*.iso");
    EXPECT_EQ(calls, 1);
    // Only the text given to the callback is cut, from 300 to 259 characters; the record keeps the
    // whole.
    EXPECT_EQ(shown.size(), 259u);

    // Every missing element: defaults, and no popup.
    in = Input(8, Xml(""));
    // Assigning a new input dropped the earlier callback, so it is set again. The counter then has
    // to stay at 1, because a reply without the popup element must not open an empty popup.
    in.onPopupWindow = [&](const WString&) { ++calls; };
    const ReplyOutcome empty = ParseReply(in);
    ASSERT_NE(RecordOf<UserDetailRecord>(empty), nullptr);
    EXPECT_EQ(RecordOf<UserDetailRecord>(empty)->maxFileSize, 0);
    EXPECT_EQ(calls, 1);
}

// The server time comes from the HTTP date header and not from the body. The sample date is
// 784111777 seconds after the start of 1970, and an empty header gives 0 without failing the
// reply.
TEST(ReplyParser, VersionTakesTheDateHeader) {
    ReplyInput in = Input(5, Xml("<ver>77</ver>"));
    in.dateHeader = "Sun, 06 Nov 1994 08:49:37 GMT";
    ReplyOutcome out = ParseReply(in);
    ASSERT_NE(RecordOf<VersionRecord>(out), nullptr);
    EXPECT_EQ(RecordOf<VersionRecord>(out)->ver, 77);
    EXPECT_EQ(RecordOf<VersionRecord>(out)->serverTime, 784111777);
    in.dateHeader.clear();
    // Parses the same input a second time, which relies on the first parse having left the bytes
    // of the body as they were.
    out = ParseReply(in);
    EXPECT_EQ(RecordOf<VersionRecord>(out)->serverTime, 0);
}

// Paths become keys with backslashes and no trailing separator, so /Docs/ is stored as \Docs. Of
// the seven elements three remain: the root, the empty name, the reserved folder at top level and
// the unknown element are left out.
TEST(ReplyParser, FolderListingNamesAndFlags) {
    const ReplyOutcome out =
        Parse(11, Xml("<dir_info><fname>/Docs/</fname><is_share>1</is_share></dir_info>"
                      "<file_info><fname>/Docs/a.txt</fname></file_info>"
                      "<dir_info><fname>/.VESKSYSLIB/</fname></dir_info>"
                      "<dir_info><fname>/</fname></dir_info><file_info><fname></fname></file_info>"
                      "<dir_info><fname>/x/.Vesksyslib/</fname></dir_info><other><fname>/o</fname></other>"));
    const FolderListing* l = RecordOf<FolderListing>(out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text, u"");
    ASSERT_EQ(l->items.size(), 3u);
    EXPECT_EQ(l->items.at(u"\\Docs").isShare, 1);
    // The folder flag follows from the element name, dir_info or file_info, and not from a
    // trailing slash in the path.
    EXPECT_EQ(l->items.at(u"\\Docs").folder, 1);
    EXPECT_EQ(l->items.at(u"\\Docs\\a.txt").folder, 0);
    EXPECT_EQ(l->items.at(u"\\x\\.Vesksyslib").folder, 1);  // only the top-level one is left out
    // Command 13 shares the record type, and an empty listing is still a record, which sets an
    // empty folder apart from a failure.
    EXPECT_NE(RecordOf<FolderListing>(Parse(13, Xml(""))), nullptr);
}

TEST(ReplyParser, NodeListNodesAndCounts) {
    const ReplyOutcome out = Parse(
        15, Xml("<ver>3</ver><total>2</total><retnum>2</retnum><gsp>g</gsp><spnid>s</spnid>"
                "<node_list><nid>10</nid><pid>0</pid><eid>e</eid><zid>z</zid><file_hash></file_hash>"
                "<count_size>0</count_size><nv>5</nv><type>1</type><name>/Docs/</name><is_share>1</is_share>"
                "<share_zid>sz</share_zid><share_name>sn</share_name><owner>o</owner></node_list>"
                "<node_list><nid>11</nid><pid>10</pid><file_hash>ab</file_hash><count_size>6000000000</"
                "count_size>"
                "<create_time>100</create_time><modify_time>200</modify_time><attribute>32</attribute>"
                "<version>4</version><type>0</type><status>1</status><name>/Docs/a.txt</name></node_list>"));
    const NodeListRecord* r = RecordOf<NodeListRecord>(out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ver, 3);
    EXPECT_EQ(r->total, 2);
    EXPECT_EQ(r->retnum, 2);
    EXPECT_EQ(r->gsp, u"g");
    EXPECT_EQ(r->spnid, u"s");
    // The reply carries no such counts: they are tallied from the type of each node, 1 for a
    // folder and 0 for a file, independently of total and retnum.
    EXPECT_EQ(r->folders, 1);
    EXPECT_EQ(r->files, 1);
    ASSERT_EQ(r->nodes.size(), 2u);
    const CloudNode& dir = r->nodes.at(u"10");
    EXPECT_EQ(dir.name, u"Docs");
    EXPECT_EQ(dir.type, 1);
    EXPECT_EQ(dir.nv, 5);
    EXPECT_EQ(dir.isShare, 1u);
    EXPECT_EQ(dir.shareZid, u"sz");
    EXPECT_EQ(dir.shareName, u"sn");
    EXPECT_EQ(dir.owner, u"o");
    EXPECT_EQ(dir.eid, u"e");
    EXPECT_EQ(dir.zid, u"z");
    // No element supplies this value; the parser sets it for the node itself.
    EXPECT_EQ(dir.kind, 2);
    const CloudNode& file = r->nodes.at(u"11");
    EXPECT_EQ(file.name, u"a.txt");
    EXPECT_EQ(file.pid, u"10");
    EXPECT_EQ(file.fileHash, u"ab");
    EXPECT_EQ(file.size, 6000000000LL);
    EXPECT_EQ(file.ctime, 100u);
    EXPECT_EQ(file.mtime, 200u);
    EXPECT_EQ(file.attribute, 32u);
    EXPECT_EQ(file.version, 4u);
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(RecordOf<NodeListRecord>(Parse(16, Xml("")))->nodes.size(), 0u);
}

// A node name is a plain name or a path from the root; a separator inside a plain name is
// kept, so the node storage refuses the name instead of the cut naming another file.
TEST(ReplyParser, NodeListNamesKeepSeparatorsInsidePlainNames) {
    const std::pair<const char*, const char16_t*> cases[] = {
        {"plain.txt", u"plain.txt"}, {"/Docs/a.txt", u"a.txt"}, {"/Docs/", u"Docs"},
        {"a\\b.txt", u"a\\b.txt"},   {"c/d.txt", u"c/d.txt"},   {"/x/a\\b.txt", u"a\\b.txt"},
    };
    for (const auto& [given, expected] : cases) {
        const ReplyOutcome out = Parse(16, Xml(std::string("<node_list><nid>7</nid><type>0</type><name>") +
                                               given + "</name></node_list>"));
        const NodeListRecord* r = RecordOf<NodeListRecord>(out);
        ASSERT_NE(r, nullptr) << given;
        EXPECT_EQ(r->nodes.at(u"7").name, WString(expected)) << given;
    }
}

// Both commands fill the same registry, one after the other, so the test can also show that
// addresses registered for command 30 and for command 40 are kept apart.
TEST(ReplyParser, DownloadInfoAndUploadAddressRegisterTheirAddresses) {
    ServerAddrRegistry registry;
    // The file's own elements sit inside file_info, while k, u, t and d stand beside it. The empty
    // d element covers a limit that is present but has no number, and it reads as 0.
    ReplyInput in =
        Input(30, Xml("<file_info><fhash>h1</fhash><fsize>5000000000</fsize><ctime>1</ctime><mtime>2</"
                      "mtime><ver>3</ver>"
                      "<fpath>/a/b.txt</fpath><url_1>u1</url_1><url_2>u2</url_2><nid>n</nid><dt>109.x</dt>"
                      "<compress>1</compress><is_https>1</is_https><http>srv.example</http><addr_1></addr_1>"
                      "<addr_2>2.2.2.2,two,p</addr_2><backup>7.7.7.7</backup></file_info>"
                      "<k>key</k><u>url</u><t>30</t><d></d>"));
    in.registry = &registry;
    ReplyOutcome out = ParseReply(in);
    const DownloadInfoRecord* d = RecordOf<DownloadInfoRecord>(out);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->node.path, u"\\a\\b.txt");
    EXPECT_EQ(d->node.name, u"b.txt");
    EXPECT_EQ(d->node.size, 5000000000LL);
    EXPECT_EQ(d->node.ctime, 1u);
    EXPECT_EQ(d->node.mtime, 2u);
    EXPECT_EQ(d->node.version, 3u);
    EXPECT_EQ(d->node.fileHash, u"h1");
    EXPECT_EQ(d->http, u"srv.example");
    EXPECT_EQ(d->addr1.address, u"srv.example");  // the http address in place of an empty addr_1
    // An address taken over from the http element gets the kind d, which yields no type suffix, as
    // the registry check for srv.example shows.
    EXPECT_EQ(d->addr1.kind, u"d");
    EXPECT_EQ(d->addr2.address, u"2.2.2.2");
    EXPECT_EQ(d->addr2.name, u"two");
    EXPECT_EQ(d->backup, u"7.7.7.7");
    EXPECT_EQ(d->url1, u"u1");
    EXPECT_EQ(d->url2, u"u2");
    EXPECT_EQ(d->dt, u"109.x");
    EXPECT_EQ(d->nid, u"n");
    EXPECT_EQ(d->compress, 1);
    EXPECT_EQ(d->isHttps, 1);
    EXPECT_EQ(d->tempUpLimit, 30);
    EXPECT_EQ(d->tempDownLimit, 0);
    EXPECT_EQ(d->k, u"key");
    EXPECT_EQ(d->u, u"url");
    EXPECT_EQ(registry.AddrTypeSuffix(u"2.2.2.2", 30), "&addrtype=p");
    EXPECT_EQ(registry.AddrTypeSuffix(u"7.7.7.7", 30), "&addrtype=b");
    EXPECT_EQ(registry.AddrTypeSuffix(u"srv.example", 30), "");
    // The upload reply has not been parsed yet, so an address known from the download reply has no
    // suffix for command 40 at this point.
    EXPECT_EQ(registry.AddrTypeSuffix(u"2.2.2.2", 40), "");

    in = Input(40, Xml("<tk>tk1</tk><url_1>a</url_1><url_2>b</url_2><ver>4</ver><autoCommit>1</autoCommit>"
                       "<compress>1</compress><is_https>0</is_https><k>k</k><u>u</u><t></t><d>7</d>"
                       "<http>up.example</http><addr_1>1.1.1.1,one,p</addr_1><addr_2>x</"
                       "addr_2><backup>8.8.8.8,9.9.9.9</backup>"));
    // The new input starts without a registry, so the pointer has to be set again before the
    // parse.
    in.registry = &registry;
    out = ParseReply(in);
    const UploadAddrRecord* u = RecordOf<UploadAddrRecord>(out);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->tk, u"tk1");
    EXPECT_EQ(u->url1, u"a");
    EXPECT_EQ(u->url2, u"b");
    EXPECT_EQ(u->ver, 4);
    EXPECT_EQ(u->autoCommit, 1);
    EXPECT_EQ(u->compress, 1);
    EXPECT_EQ(u->tempUpLimit, 0);
    EXPECT_EQ(u->tempDownLimit, 7);
    EXPECT_EQ(u->http, u"up.example");
    EXPECT_EQ(u->addr1.address, u"1.1.1.1");
    EXPECT_EQ(u->addr2.address, u"x");  // up to three parts
    EXPECT_EQ(registry.AddrTypeSuffix(u"1.1.1.1", 40), "&addrtype=p");
    // The second address of the backup list is checked, so a parser that registered the list as
    // one string would fail.
    EXPECT_EQ(registry.AddrTypeSuffix(u"9.9.9.9", 40), "&addrtype=b");

    // Without file_info and without registry: a record of defaults.
    out = Parse(30, Xml(""));
    ASSERT_NE(RecordOf<DownloadInfoRecord>(out), nullptr);
    EXPECT_EQ(RecordOf<DownloadInfoRecord>(out)->node.path, u"");
}

TEST(ReplyParser, CommitShareSendAndJumpRecords) {
    ReplyOutcome out = Parse(43, Xml("<ver>9</ver><autoCommit>1</autoCommit><tk>t</tk>"));
    ASSERT_NE(RecordOf<CommitRecord>(out), nullptr);
    EXPECT_EQ(RecordOf<CommitRecord>(out)->ver, 9);
    EXPECT_EQ(RecordOf<CommitRecord>(out)->autoCommit, 1);
    EXPECT_EQ(RecordOf<CommitRecord>(out)->tk, u"t");
    EXPECT_NE(RecordOf<CommitRecord>(Parse(45, Xml(""))), nullptr);

    // For command 80 is_link selects which half of the record is filled: 0 gives a payment order
    // and a null link, 1 gives a link. Code that reads the record must test the pointer before it
    // uses either half.
    out = Parse(80, Xml("<is_link>0</is_link><sid>s</sid><order_id>o</order_id><expire_days>3</"
                        "expire_days><pay_type>2</pay_type>"));
    const ShareResultRecord* pay = RecordOf<ShareResultRecord>(out);
    ASSERT_NE(pay, nullptr);
    EXPECT_EQ(pay->link, nullptr);
    ASSERT_NE(pay->payOrder, nullptr);
    EXPECT_EQ(pay->payOrder->sid, u"s");
    EXPECT_EQ(pay->payOrder->orderId, u"o");
    EXPECT_EQ(pay->payOrder->expireDays, 3);
    EXPECT_EQ(pay->payOrder->payType, 2);

    out = Parse(
        90,
        Xml("<name>n</name><description>d</description><linkurl>l</linkurl><shorturl>s</shorturl>"
            "<password>pw</password><expire>e</expire><expire_day_count>7</expire_day_count>"
            "<renew_tips>r</renew_tips><expire_day_count_arr><id>1</id><selected>0</selected><desc>a</desc>"
            "</expire_day_count_arr><expire_day_count_arr><id>7</id><selected>1</selected><desc>b</desc>"
            "</expire_day_count_arr>"));
    // Command 90 fills the link half without an is_link element, so isLink stays 0 here. The link
    // pointer, not that number, tells whether there is a link.
    const ShareResultRecord* link = RecordOf<ShareResultRecord>(out);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->link, nullptr);
    EXPECT_EQ(link->payOrder, nullptr);
    EXPECT_EQ(link->isLink, 0);
    EXPECT_EQ(link->link->name, u"n");
    EXPECT_EQ(link->link->description, u"d");
    EXPECT_EQ(link->link->linkurl, u"l");
    EXPECT_EQ(link->link->shorturl, u"s");
    EXPECT_EQ(link->link->password, u"pw");
    EXPECT_EQ(link->link->expire, u"e");
    EXPECT_EQ(link->link->expireDayCount, 7);
    EXPECT_EQ(link->link->renewTips, u"r");
    // Repeated elements of the same name become list entries in document order, so the second
    // entry is the one with id 7.
    ASSERT_EQ(link->link->expiryChoices.size(), 2u);
    EXPECT_EQ(link->link->expiryChoices[1].id, 7);
    EXPECT_EQ(link->link->expiryChoices[1].selected, 1);
    EXPECT_EQ(link->link->expiryChoices[1].desc, u"b");
    EXPECT_NE(RecordOf<ShareResultRecord>(Parse(80, Xml("<is_link>1</is_link>")))->link, nullptr);

    out = Parse(93, Xml("<pwd>1234</pwd>"));
    EXPECT_EQ(RecordOf<SharePasswordRecord>(out)->pwd, u"1234");
    // The two values are nested inside msgprompt. When that element is missing, the record still
    // exists with an empty message.
    out = Parse(94, Xml("<msgprompt><retstatus>1</retstatus><retmsg>ok</retmsg></msgprompt>"));
    EXPECT_EQ(RecordOf<SendResultRecord>(out)->retstatus, 1);
    EXPECT_EQ(RecordOf<SendResultRecord>(out)->retmsg, u"ok");
    out = Parse(94, Xml(""));
    ASSERT_NE(RecordOf<SendResultRecord>(out), nullptr);
    EXPECT_EQ(RecordOf<SendResultRecord>(out)->retmsg, u"");
    out = Parse(132, Xml("<jump_url>https://x/?ticket=1</jump_url>"));
    // The jump address is returned in the second half of a plain pair, and the first half stays
    // empty.
    EXPECT_EQ(RecordOf<CStringPair>(out)->first, u"");
    EXPECT_EQ(RecordOf<CStringPair>(out)->second, u"https://x/?ticket=1");
    out = Parse(14, Xml("<bgsp>b</bgsp><ver>2</ver><total>9</total>"));
    EXPECT_EQ(RecordOf<BgspRecord>(out)->bgsp, u"b");
    EXPECT_EQ(RecordOf<BgspRecord>(out)->ver, 2);
    EXPECT_EQ(RecordOf<BgspRecord>(out)->total, 9);
}

// Command 100 delivers its result through the list lent to the input and returns no record, so the
// caller has to look in the list.
TEST(ReplyParser, EnterpriseListIsRefilled) {
    EnterpriseList list;
    // An entry from before the parse, which must be gone afterwards: the reply names four
    // enterprises, and a list that was only appended to would hold five.
    list.Append({u"old", u"old", 0, 1, 0});
    ReplyInput in = Input(
        100, Xml("<member><eid>2</eid><name>M</name></member><owner><eid>1</eid><is_vip>1</is_vip></owner>"
                 "<overdue><eid>3</eid></overdue><not_pay><eid>4</eid></not_pay>"));
    in.enterprises = &list;
    const ReplyOutcome out = ParseReply(in);
    EXPECT_EQ(out.errorClass, CmdErrorOk);
    EXPECT_EQ(out.record, nullptr);
    const auto entries = list.Copy();
    // The reply names the member before the owner, yet the owner comes out first, since entries
    // are gathered tag by tag and not in document order.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].eid, u"1");  // by tag: owner, member, overdue, not paid
    EXPECT_EQ(entries[0].isVip, 1);
    EXPECT_EQ(entries[1].kind, 2);
    EXPECT_EQ(entries[1].name, u"M");
    EXPECT_EQ(entries[2].kind, 3);
    EXPECT_EQ(entries[3].kind, 4);
}

TEST(ReplyParser, BlockListAndUploadPlan) {
    // Numbers may come as JSON numbers or as quoted strings, so fsize and the second offset are
    // quoted here. The sizes add up: two blocks of 524288 and one of 1 make 1048577.
    ReplyOutcome out = Parse(31, Json(R"({"fsize":"1048577","block_info":[
        {"bsize":524288,"boffset":0,"bhash":"aa","dt":"d1"},
        {"bsize":524288,"boffset":"524288","bhash":"bb","dt":"d1"},
        {"bsize":1,"boffset":1048576,"bhash":"cc"}]})"));
    const BlockListRecord* b = RecordOf<BlockListRecord>(out);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->fsize, 1048577);
    ASSERT_EQ(b->blocks.size(), 3u);
    // A block gets its index from its place in the array, counted from 1, because the reply
    // carries no index of its own. The blocks of a download list are all marked done.
    const uint32_t indexes[] = {1, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b->blocks[i].index, indexes[i]);
        EXPECT_EQ(b->blocks[i].done, 1);
    }
    EXPECT_EQ(b->blocks[1].offset, 524288u);
    EXPECT_EQ(b->blocks[2].size, 1u);
    EXPECT_EQ(b->blocks[2].hash, u"cc");
    EXPECT_EQ(b->blocks[0].dt, u"d1");
    // A block_info of the wrong JSON type counts as an empty list and not as an error, and a reply
    // without any data still yields a record.
    EXPECT_EQ(RecordOf<BlockListRecord>(Parse(31, Json(R"({"block_info":{"a":1}})")))->blocks.size(), 0u);
    EXPECT_NE(RecordOf<BlockListRecord>(Parse(31, R"({"errno":0})")), nullptr);

    // The plan has btotal slots, and each entry goes to the slot its bidx names, counted from 1.
    // With a total of 3, the entry with bidx 4 falls outside and is dropped.
    out = Parse(41, Json(R"({"btotal":3,"tid":"t7","block_info":[{"found":1,"bidx":1,"bhash":"aa"},
        {"found":"1","bidx":2,"bhash":"bb"},{"found":0,"bidx":3,"bhash":"cc"},{"found":1,"bidx":4,"bhash":"dd"}]})"));
    const UploadPlanRecord* p = RecordOf<UploadPlanRecord>(out);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tid, u"t7");
    ASSERT_EQ(p->blocks.size(), 3u);
    EXPECT_EQ(p->blocks[0].done, 1);
    EXPECT_EQ(p->blocks[1].done, 1);
    EXPECT_EQ(p->blocks[2].done, 0);
    EXPECT_EQ(p->blocks[2].index, 3u);
    EXPECT_EQ(p->blocks[2].hash, u"cc");
    out = Parse(41, Json(R"({"btotal":5,"tid":"t","block_info":[{"found":1,"bidx":1,"bhash":"aa"}]})"));
    ASSERT_EQ(RecordOf<UploadPlanRecord>(out)->blocks.size(), 5u);
    // Slots that no entry filled keep the index 0. Since real indexes start at 1, a 0 marks a
    // block the server did not describe.
    EXPECT_EQ(RecordOf<UploadPlanRecord>(out)->blocks[4].index, 0u);

    // The total sets the number of blocks the plan holds, so a negative or huge total has to be
    // refused before it sizes anything. The class is server data, not protocol, because the JSON
    // itself is well formed.
    for (const char* total : {"-1", "2147483647", "\"99999999\""}) {
        out = Parse(41, Json(std::string(R"({"btotal":)") + total + "}"));
        EXPECT_EQ(out.errorClass, CmdErrorServerData) << total;
        EXPECT_EQ(out.record, nullptr);
    }
}

TEST(ReplyParser, PermissionsInvitationsNoticeOverdueExpiry) {
    // The permission replies do not say which path they are about; the parser copies it from the
    // parameters of the request.
    CSignRequest params;
    params.AddW(u"path", u"/Docs");
    params.AddW(u"permission_is_all_none", u"1");
    // A flag may be given as true, as the string "true" or as a number. Departments and users are
    // objects keyed by id, so the user array at level 2 is of the wrong type and is skipped.
    ReplyInput in = Input(118, Json(R"({"permissions":{"read_all":true,"upload_all":"true","edit_all":0,
        "0":{"depart":{"5":{"did":"5","dname":"D"}},"user":{"u":{"zid":"u","name":"U"}}},
        "2":{"user":[{"zid":"x"}]}}})"));
    // The input only points to the parameters, so they must stay alive until ParseReply returns.
    in.requestParams = &params;
    ReplyOutcome out = ParseReply(in);
    const PermissionRecord* perm = RecordOf<PermissionRecord>(out);
    ASSERT_NE(perm, nullptr);
    EXPECT_EQ(perm->path, u"/Docs");
    EXPECT_TRUE(perm->readAll);
    EXPECT_TRUE(perm->uploadAll);
    EXPECT_FALSE(perm->editAll);
    ASSERT_EQ(perm->levels[0].departs.size(), 1u);
    EXPECT_EQ(perm->levels[0].departs[0].name, u"D");
    ASSERT_EQ(perm->levels[0].users.size(), 1u);
    EXPECT_EQ(perm->levels[0].users[0].id, u"u");
    // Level 1 is absent from the reply, yet its slot exists and is empty, so the levels can be
    // indexed without a lookup.
    EXPECT_TRUE(perm->levels[1].users.empty());
    EXPECT_TRUE(perm->levels[2].users.empty());

    in = Input(119, Json("{}"));
    in.requestParams = &params;
    out = ParseReply(in);
    EXPECT_EQ(RecordOf<PermissionFlagRecord>(out)->path, u"/Docs");
    // This flag also comes from the request, where it was sent as the text 1; the data object of
    // the reply is empty.
    EXPECT_EQ(RecordOf<PermissionFlagRecord>(out)->permissionIsAllNone, 1);

    // The key must be spelled entriprise_name, just as it is in the reply. The second entry shows
    // that a numeric eid is turned into text and that missing names are tolerated.
    out = Parse(121, Json(R"([{"eid":"1","entriprise_name":"E","inviter_name":"I"},{"eid":2}])"));
    const InvitationListRecord* inv = RecordOf<InvitationListRecord>(out);
    ASSERT_NE(inv, nullptr);
    ASSERT_EQ(inv->entries.size(), 2u);
    EXPECT_EQ(inv->entries[0].enterpriseName, u"E");
    EXPECT_EQ(inv->entries[0].inviterName, u"I");
    EXPECT_EQ(inv->entries[1].eid, u"2");
    EXPECT_EQ(RecordOf<InvitationListRecord>(Parse(121, Json("{}")))->entries.size(), 0u);
    // Command 122 is read as JSON but has no record, so nothing is returned even for a successful
    // reply.
    EXPECT_EQ(Parse(122, Json("null")).record, nullptr);

    out = Parse(133, Json(R"({"id":3,"title":"T","multip_url":{"2":"a","3":"b"}})"));
    EXPECT_EQ(RecordOf<NoticeRecord>(out)->id, 3);
    EXPECT_EQ(RecordOf<NoticeRecord>(out)->multipUrl.size(), 2u);

    out =
        Parse(365, Json(R"({"show":true,"expire":1,"extra_content":"x","is_delete":"1","delete_content":"dc",
        "resident_bar":{"color_code":2,"content":"c","day":4,"expire_not_delete":"e"}})"));
    const OverdueRecord* o = RecordOf<OverdueRecord>(out);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->show, 1);
    EXPECT_EQ(o->expire, 1);
    EXPECT_EQ(o->extraContent, u"x");
    EXPECT_EQ(o->isDelete, 1);
    EXPECT_EQ(o->deleteContent, u"dc");
    // Counts the members found in resident_bar, four in this reply: color_code, content, day and
    // expire_not_delete. An array in its place counts as 0, as checked below.
    EXPECT_EQ(o->residentBarMembers, 4);
    EXPECT_EQ(o->colorCode, 2);
    EXPECT_EQ(o->content, u"c");
    EXPECT_EQ(o->day, 4);
    EXPECT_EQ(o->expireNotDelete, u"e");
    out = Parse(365, Json(R"({"resident_bar":[1,2]})"));
    EXPECT_EQ(RecordOf<OverdueRecord>(out)->residentBarMembers, 0);

    out = Parse(366, Json(R"({"expire":"2030-01-01","expire_day_count":"30","renew_tips":"r"})"));
    EXPECT_EQ(RecordOf<ShareExpiryRecord>(out)->expire, u"2030-01-01");
    // The day count arrives as a quoted string and is converted, while the expiry date stays the
    // text the server sent.
    EXPECT_EQ(RecordOf<ShareExpiryRecord>(out)->expireDayCount, 30);
    EXPECT_EQ(RecordOf<ShareExpiryRecord>(out)->renewTips, u"r");
}

TEST(ReplyParser, NonUtf8TextAndHugeBodiesStayReadable) {
    // The three bytes can never occur in UTF-8. The text becomes empty, but the reply as a whole
    // is still accepted.
    ReplyOutcome out = Parse(93, Xml("<pwd>\xC0\xC1\xFF</pwd>"));
    ASSERT_EQ(out.errorClass, CmdErrorOk);
    EXPECT_EQ(RecordOf<SharePasswordRecord>(out)->pwd, u"");

    // Every nid is different, so the map must end up with exactly as many nodes as the page has
    // elements.
    std::string nodes;
    for (int i = 0; i < 20000; ++i)
        nodes += "<node_list><nid>" + std::to_string(i) + "</nid><type>0</type></node_list>";
    out = Parse(16, Xml(nodes));
    ASSERT_EQ(out.errorClass, CmdErrorOk);
    EXPECT_EQ(RecordOf<NodeListRecord>(out)->nodes.size(), 20000u);
    EXPECT_EQ(RecordOf<NodeListRecord>(out)->files, 20000);

    // Three MiB of a byte that in UTF-8 can only continue a character. As JSON this is refused as
    // not being text at all, whereas 5000 letters are text with broken syntax and ask for a
    // resend.
    const std::string bigGarbage(3 * 1024 * 1024, '\x9C');
    EXPECT_EQ(Parse(4, bigGarbage).errorClass, CmdErrorServerProtocol);
    EXPECT_EQ(Parse(133, bigGarbage).errNo, kErrnoBadReply);
    EXPECT_EQ(Parse(133, std::string(5000, 'a')).errNo, kErrnoResendReply);
}

// Every cut of a valid reply and scattered byte changes: never a crash, always a known class.
// Every field of two listing records, node by node.
void ExpectSameListing(const NodeListRecord& a, const NodeListRecord& b, const std::string& what) {
    EXPECT_EQ(a.ver, b.ver) << what;
    EXPECT_EQ(a.total, b.total) << what;
    EXPECT_EQ(a.retnum, b.retnum) << what;
    EXPECT_EQ(a.gsp, b.gsp) << what;
    EXPECT_EQ(a.spnid, b.spnid) << what;
    EXPECT_EQ(a.folders, b.folders) << what;
    EXPECT_EQ(a.files, b.files) << what;
    // Has to stop the helper on a mismatch, because the loop below tests only the first iterator
    // for its end and would run the second one past its own. It returns from this helper alone;
    // the calling test goes on.
    ASSERT_EQ(a.nodes.size(), b.nodes.size()) << what;
    for (auto i = a.nodes.begin(), j = b.nodes.begin(); i != a.nodes.end(); ++i, ++j) {
        const CloudNode& x = i->second;
        const CloudNode& y = j->second;
        EXPECT_EQ(i->first, j->first) << what;
        // One check covers the whole node, so a failure names the node but not the field. A field
        // added to CloudNode needs its own comparison here, or a difference in it goes unseen.
        EXPECT_TRUE(x.nid == y.nid && x.pid == y.pid && x.eid == y.eid && x.zid == y.zid &&
                    x.fileHash == y.fileHash && x.size == y.size && x.nv == y.nv && x.ctime == y.ctime &&
                    x.mtime == y.mtime && x.attribute == y.attribute && x.version == y.version &&
                    x.type == y.type && x.status == y.status && x.isShare == y.isShare &&
                    x.shareZid == y.shareZid && x.shareName == y.shareName && x.owner == y.owner &&
                    x.name == y.name && x.path == y.path && x.kind == y.kind)
            << what << " node " << WideToUtf8(i->first);
    }
}

// A listing page of many nodes, its header elements before, among and after the nodes (the
// first of each name counts), a nid given twice and texts with entities and nested elements.
std::string LongListing() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<response>\n<errno>0</errno><ver>9</ver>";
    // With 75 nodes over 70 ids, the last five repeat the ids 0 to 4: node 73 has the nid 73 % 70
    // = 3. Since z, the hash and the name use the running number, a test can tell which of the two
    // was kept.
    for (int i = 0; i < 75; ++i) {
        const std::string n = std::to_string(i);
        xml += "<node_list><nid>" + std::to_string(i % 70) + "</nid><pid>" + std::to_string(i / 10) +
               "</pid><eid>e</eid><zid>z" + n + "</zid><file_hash>h" + n + "</file_hash><count_size>" +
               std::to_string(i * 1000003LL) + "</count_size><nv>" + n + "</nv><create_time>" + n +
               "</create_time><modify_time>" + n + "</modify_time><attribute>" + n + "</attribute><version>" +
               n + "</version><type>" + std::to_string(i % 3 == 0 ? 1 : 0) + "</type><status>" +
               std::to_string(i % 5) + "</status><is_share>" + std::to_string(i % 2) +
               "</is_share><share_zid>s&amp;" + n + "</share_zid><share_name>a<b>x</b>" + n +
               "</share_name><owner/><name>/d" + n + "/f&#x41;" + n + ".txt</name></node_list>\r\n";
        // The ver inside other is nested one level deeper, so it must not be taken for the version
        // of the listing.
        if (i == 20) xml += "<total>75</total><gsp>g&lt;1</gsp><other><ver>1</ver></other>";
        // These repeat elements given at the top with other values. The errno of 7 has no effect
        // while the leading 0 is there, but it counts once a test removes that one.
        if (i == 50) xml += "<ver>2</ver><retnum>70</retnum><errno>7</errno><empty/>";
    }
    return xml + "<spnid>sp</spnid><gsp>late</gsp></response>\n";
}

// A page is read the same whether it is read a few elements at a time (the plain shape the
// service sends) or whole (a comment or a text among the elements asks for that).
TEST(ReplyParser, ListingPagesReadInPiecesMatchTheWholeRead) {
    const std::string plain = LongListing();
    std::string commented = plain;
    // The comment goes in right after node 20, so the page differs from the plain one in its form
    // only and every value must match.
    commented.insert(commented.find("<total>"), "<!-- whole -->");
    std::string textual = plain;
    textual.insert(textual.find("<total>"), "text beside the nodes");
    // Each command gets one of the two variants, so both listing commands and both triggers for a
    // whole read are covered.
    for (const auto& [command, other] : {std::pair(15, commented), std::pair(16, textual)}) {
        const ReplyOutcome a = Parse(command, plain);
        const ReplyOutcome b = Parse(command, other);
        const NodeListRecord* ra = RecordOf<NodeListRecord>(a);
        const NodeListRecord* rb = RecordOf<NodeListRecord>(b);
        ASSERT_NE(ra, nullptr);
        ASSERT_NE(rb, nullptr);
        EXPECT_EQ(ra->ver, 9);
        EXPECT_EQ(ra->gsp, u"g<1");
        EXPECT_EQ(ra->nodes.size(), 70u);
        EXPECT_EQ(ra->nodes.at(u"3").zid, u"z73");  // the later node of a nid given twice wins
        // The share name is written as a, then a nested b element, then the number; only the
        // characters before the child count.
        EXPECT_EQ(ra->nodes.at(u"3").shareName, u"a");
        // Node 73 has the name /d73/f&#x41;73.txt: the entity expands to A, and the path is cut to
        // its last part.
        EXPECT_EQ(ra->nodes.at(u"3").name, u"fA73.txt");
        ExpectSameListing(*ra, *rb, std::to_string(command));
    }
    // The first errno counts wherever it stands (here after the 50th node).
    std::string failed = plain;
    // The 16 is the length of the errno element with its value of 0. With it gone, the errno of 7
    // further down becomes the first one, although dozens of nodes have been read by then.
    failed.replace(failed.find("<errno>0</errno>"), 16, "");
    failed.insert(failed.find("<spnid>"), "<errmsg>gone</errmsg>");
    const ReplyOutcome out = Parse(16, failed);
    EXPECT_EQ(out.errorClass, CmdErrorLogic);
    EXPECT_EQ(out.errNo, 7);
    EXPECT_EQ(out.errMsg, u"gone");
    EXPECT_EQ(out.record, nullptr);
}

// Cut and mangled pages: read in pieces where the shape allows, and whole where a comment
// right after the root forbids it, they give the same outcome and the same record.
TEST(ReplyParser, MangledListingPagesGiveTheWholeReadsOutcome) {
    // Keeps the header and nodes 0 to 11 and closes the root again, which is short enough to try
    // every cut position.
    const std::string page =
        LongListing().substr(0, LongListing().find("<node_list><nid>12<")) + "</response>";
    // The root tag is 10 characters long, so this is the offset just behind it. Cuts and changes
    // stay at or after it, and the root tag survives in every variant.
    const size_t root = page.find("<response>") + 10;
    uint32_t seed = 99;
    for (size_t cut = root; cut <= page.size(); ++cut) {
        // Variant 0 is the plain cut; the other two also replace one byte.
        for (int variant = 0; variant < 3; ++variant) {
            std::string text = page.substr(0, cut);
            if (variant > 0) {
                seed = seed * 1103515245u + 12345u;
                // The added 1 keeps the divisor above zero when the text ends right at the root.
                // The position may then equal the size of the text, and in that case nothing is
                // changed.
                const size_t at = root + seed % (text.size() - root + 1);
                // Picks one of 11 characters, mostly ones with a meaning in markup, so that
                // changes hit the syntax often. The index uses the upper bits of the seed, because
                // the low bits of such a generator repeat after short periods.
                if (at < text.size()) text[at] = "<>/ax\"!?&;0"[(seed >> 16) % 11];
            }
            std::string whole = text;
            // The empty comment is inserted after the change, so both texts carry the same damage
            // and differ only in how they are read.
            whole.insert(root, "<!---->");
            const ReplyOutcome a = Parse(15, text);
            const ReplyOutcome b = Parse(15, whole);
            ASSERT_EQ(a.errorClass, b.errorClass) << text;
            ASSERT_EQ(a.errNo, b.errNo) << text;
            ASSERT_EQ(a.errMsg, b.errMsg) << text;
            ASSERT_EQ(a.record == nullptr, b.record == nullptr) << text;
            if (a.record) ExpectSameListing(*RecordOf<NodeListRecord>(a), *RecordOf<NodeListRecord>(b), text);
        }
    }
}

// A page broken far into its nodes is refused as the whole read refuses it.
TEST(ReplyParser, ListingPagesBrokenLateAreRefusedAsWhole) {
    const std::string plain = LongListing();
    const size_t late = plain.find("<nid>60</nid>");
    // The third argument of each replace is the length of the text taken out: 5 for the start tag,
    // 13 for the whole nid element, 11 for the closing root tag. The last rows show the rule for
    // the errno: an error after a finished element text asks for a resend, and one before any such
    // text is a bad reply.
    const struct {
        std::string body;
        int32_t errNo;
    } cases[] = {
        {plain.substr(0, late), kErrnoResendReply},                             // cut short
        {std::string(plain).replace(late, 5, "<nid x=1>"), kErrnoResendReply},  // past the first text
        {std::string(plain).replace(late, 13, "<nid>60</pid>"), kErrnoResendReply},
        {std::string(plain).replace(plain.rfind("</response>"), 11, "</respons>"), kErrnoResendReply},
        {"<response><node_list><nid>1</nid></node_list><a =></a></response>", kErrnoResendReply},
        {"<response><node_list><a =></a></node_list></response>", kErrnoBadReply},
        {"<response></node_list></response>", kErrnoBadReply},
    };
    for (const auto& c : cases) {
        const ReplyOutcome out = Parse(16, c.body);
        EXPECT_EQ(out.errorClass, CmdErrorServerProtocol) << c.body.substr(0, 60);
        EXPECT_EQ(out.errNo, c.errNo) << c.body.substr(0, 60);
        EXPECT_EQ(out.record, nullptr);
    }
}

// An element's text is its first run of characters, entities expanded; CDATA sections,
// comments and the text after a child element never make it.
TEST(ReplyParser, ElementTextIsItsFirstCharacterRun) {
    // A leading child or CDATA section is skipped, so the b element followed by after reads as
    // after, while text that comes first ends at the child. Spaces are kept, and an element
    // holding nothing but CDATA reads as empty.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"a&amp;b&lt;&#x41;", u"a&b<A"}, {"<![CDATA[hidden]]>shown", u"shown"},
        {"<![CDATA[only]]>", u""},       {"first<b>inner</b>second", u"first"},
        {"<b>inner</b>after", u"after"}, {"<!-- note -->w", u"w"},
        {"  spaced  ", u"  spaced  "},   {"", u""},
    };
    for (const auto& [given, expected] : cases) {
        const ReplyOutcome out =
            Parse(16, Xml(std::string("<node_list><nid>7</nid><name>") + given + "</name></node_list>"));
        const NodeListRecord* r = RecordOf<NodeListRecord>(out);
        ASSERT_NE(r, nullptr) << given;
        // None of the expected texts begins with a slash, so the cutting of paths to a name does
        // not interfere with what is checked here.
        EXPECT_EQ(r->nodes.at(u"7").name, WString(expected)) << given;
    }
}

// Where a refused text is reported depends on the text the parser had already ended in place
// (element texts and CDATA sections alike): an error past the first such end counts as a
// reply cut short.
TEST(ReplyParser, RefusedTextsKeepTheirErrorClassAroundCdataAndTexts) {
    // The same faulty tag appears behind different beginnings: alone or after a comment it is a
    // bad reply, after a CDATA section or a finished text it asks for a resend. An unterminated
    // CDATA section also asks for a resend.
    const std::pair<std::string, int32_t> cases[] = {
        {"<response><a =></a></response>", kErrnoBadReply},
        {"<response><![CDATA[x]]><a =></a></response>", kErrnoResendReply},
        {"<response><ver>1</ver><a =></a></response>", kErrnoResendReply},
        {"<response><!-- c --><a =></a></response>", kErrnoBadReply},
        {"<response><![CDATA[x]]><a></b></response>", kErrnoResendReply},
        {"<response><![CDATA[x</response>", kErrnoResendReply},
    };
    for (const auto& [body, errNo] : cases) {
        const ReplyOutcome out = Parse(16, body);
        EXPECT_EQ(out.errorClass, CmdErrorServerProtocol) << body;
        EXPECT_EQ(out.errNo, errNo) << body;
        EXPECT_EQ(out.record, nullptr) << body;
    }
}

TEST(ReplyParser, TruncatedAndMangledRepliesNeverCrash) {
    const std::pair<int32_t, std::string> samples[] = {
        {30, Xml("<file_info><fhash>h</fhash><fsize>9</fsize><fpath>/a/b</fpath><addr_1>1.1.1.1,n,p</addr_1>"
                 "<backup>2.2.2.2</backup></file_info><t>1</t>")},
        {15, Xml("<ver>1</ver><node_list><nid>1</nid><name>/x</name><type>1</type></node_list>")},
        {90, Xml("<name>n</name><expire_day_count_arr><id>1</id></expire_day_count_arr>")},
        {41, Json(R"({"btotal":2,"tid":"t","block_info":[{"found":1,"bidx":1,"bhash":"aa"}]})")},
        {118, Json(R"({"permissions":{"read_all":true,"0":{"depart":{"1":{"did":"1"}}}}})")},
        {365, Json(R"({"show":true,"resident_bar":{"color_code":1}})")},
    };
    ServerAddrRegistry registry;
    EnterpriseList list;
    uint32_t seed = 12345;
    for (const auto& [command, body] : samples) {
        // Runs up to and including the full length, so the unshortened sample and its mangled
        // variants are tried as well.
        for (size_t cut = 0; cut <= body.size(); ++cut) {
            for (int variant = 0; variant < 3; ++variant) {
                std::string text = body.substr(0, cut);
                // An empty text has no byte to change, and taking the remainder by its size would
                // divide by zero.
                if (variant > 0 && !text.empty()) {
                    seed = seed * 1103515245u + 12345u;
                    // Unlike in the listing test, the new byte can have any value, including zero
                    // and bytes that are not valid UTF-8.
                    text[seed % text.size()] = static_cast<char>(seed >> 16);
                }
                ReplyInput in = Input(command, text);
                // Lent to each input so that the code which registers addresses from damaged
                // replies runs too.
                in.registry = &registry;
                in.enterprises = &list;
                const ReplyOutcome out = ParseReply(in);
                // The login class is not accepted here, since none of the samples is a login
                // reply.
                const bool known = out.errorClass == CmdErrorOk || out.errorClass == CmdErrorLogic ||
                                   out.errorClass == CmdErrorServerProtocol ||
                                   out.errorClass == CmdErrorServerData;
                ASSERT_TRUE(known) << command << " cut " << cut;
                // An error never comes with a partly filled record, however late in the body the
                // damage was found.
                if (out.errorClass != CmdErrorOk) {
                    ASSERT_EQ(out.record, nullptr);
                }
            }
        }
    }
}

TEST(ReplyParser, XmlNestingBound) {
    // Neither the self-closed b nor the > inside the quoted attribute value may disturb the count,
    // so a with c inside it gives 2.
    EXPECT_EQ(XmlNestingBound("<a><b/><c x='>'>t</c></a>"), 2u);
    // The XML declaration and the comment are not elements and add no depth.
    EXPECT_EQ(XmlNestingBound("<?xml version=\"1.0\"?><!-- c --><r></r>"), 1u);
    // A tag that is cut off before its end already counts as a level, so the bound does not come
    // out too low for a shortened body.
    EXPECT_EQ(XmlNestingBound("<a><b><c"), 3u);
    EXPECT_EQ(XmlNestingBound(""), 0u);
}

TEST(WriteProtocolDump, PrivateFilesAndNoSecrets) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesk-dump-" + std::to_string(::getpid())) / "Protocol";
    // Creates only the parent, so the Protocol folder itself has to be made by the dump.
    std::filesystem::create_directories(dir.parent_path());
    const WString folder = Utf8ToWide(dir.string());
    const std::string body = Xml("<ver>1</ver>");
    ReplyInput in = Input(20, body);
    in.dumpFolder = folder;
    EXPECT_EQ(ParseReply(in).errorClass, CmdErrorOk);
    const std::filesystem::path file = dir / "File.createDir.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The keyword struct is needed, because stat is also the name of a function.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits only; the file must be readable and writable by its owner
    // and closed to group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream f(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), body);

    in = Input(133, Json("{}"));
    in.dumpFolder = folder;
    ParseReply(in);
    // The method name of the command gives the file name, and JSON replies get the ending txt
    // where XML replies get xml.
    EXPECT_TRUE(std::filesystem::exists(dir / "Notice.getNoticeList.txt"));

    // The user detail is dumped without the user's contact data.
    for (int32_t detail : {4, 8}) {
        const std::string b =
            Xml("<eid>acme</eid><phone>13800138000</phone><email>a@b.cn</email><email/><name>n</name>");
        // Calls the writer directly, so the blanking of contact data is shown to happen there and
        // not in the parser.
        ASSERT_TRUE(WriteProtocolDump(folder, detail, u".xml", b.data(), b.size()));
        std::ifstream d(dir / (WideToUtf8(ApiMethodTable(detail)) + ".xml"), std::ios::binary);
        const std::string dumped(std::istreambuf_iterator<char>(d), {});
        // Only the contents of phone and email are removed. Their tags, an element that is already
        // empty and all other text stay as they were, so the dump keeps the form of the reply.
        EXPECT_EQ(dumped, Xml("<eid>acme</eid><phone></phone><email></email><email/><name>n</name>"))
            << detail;
    }

    // Replies to these commands must not reach the disk. Both ways are tried, through the parser
    // with a dump folder set and through the writer itself, which reports false.
    for (int32_t secret : {2, 80, 90, 93, 132}) {
        const std::string b = Xml("<pwd>x</pwd>");
        ReplyInput s = Input(secret, b);
        s.dumpFolder = folder;
        s.storedZid = "";
        ParseReply(s);
        EXPECT_FALSE(WriteProtocolDump(folder, secret, u".xml", b.data(), b.size()));
    }
    // Counts what is left on disk at the end: one file for command 20, one for 133 and one for 4
    // and 8 together. A dump of a withheld reply made by the parser would raise the number.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // 4 and 8 share their method's file
    // Removes the folder named after the process along with its contents. A failed ASSERT above
    // returns early and leaves it in place.
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
