// Every request of the command manager against the local cloud service, through the real
// network library over HTTPS: each reply arrives under its sequence number, is classified
// and parsed, and its record names what the service holds (its tree and its database). The
// service's fault rules drive the error policy: server protection is resent under the same
// sequence number, an expired token asks for a new login, error numbers of the whole
// client map to their reports, HTTP errors and broken connections get their classes.
#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>

#include "protocol/tests/cmd/command_service_env.h"
#include "protocol/transfer/upload_bodies.h"

namespace {

using namespace command_service;
using transfer_service::kBlock;
using transfer_service::Pattern;
using transfer_service::Sha1;

// Fixture for the tests over HTTPS. The service is started for each test and stopped after it, and
// the tests count on beginning with an empty tree: exact numbers such as 3 nodes or 15 used bytes
// hold because a test sees the files it put there itself and no others.
class CommandServiceTest : public CommandServiceEnv {
protected:
    void SetUp() override { StartService(true); }
    void TearDown() override { StopService(); }

    // The assertion is fatal for this helper alone. When the login chain fails, the test is marked
    // as failed with the reason in why, but its body runs on after LogIn() returns, so later
    // failures of the same test may be mere consequences of the login.
    void LogIn() {
        std::string why;
        ASSERT_TRUE(LoginChain(&why)) << why;
    }
    // The host and port as the service should name them in its replies. The port is read from the
    // running service, so expected addresses are built from this value and not written out as
    // constants.
    WString Host() const { return u"127.0.0.1:" + Utf8ToWide(std::to_string(service_.httpsPort)); }
    // The search covers the whole list of reports gathered so far, not just the last one. A test
    // that checks several requests in a row has to clear posted before each of them, or a report
    // of an earlier request would satisfy the check.
    bool Posted(int32_t kind, int32_t code) const {
        for (const PostedError& e : posted)
            if (e.kind == kind && e.code == code) return true;
        return false;
    }
};

// Gives null for three different failures: no reply came, the reply holds no record, or the record
// has another type than the one asked for. The pointer is borrowed from the context, so the
// unique_ptr it came from must stay alive, and must not be reassigned, while the record is in use.
template <class Record>
const Record* RecordOf(const std::unique_ptr<CmdContext>& ctx) {
    return ctx ? dynamic_cast<const Record*>(ctx->reply.get()) : nullptr;
}

// Text for failure messages. It accepts a null context, because a missing reply is one of the
// failures it has to describe, and it cuts the body to 300 characters so that a long listing does
// not bury the message.
std::string Describe(const std::unique_ptr<CmdContext>& ctx) {
    if (!ctx) return "no reply";
    return WideToUtf8(ctx->Describe()) + " " + WideToUtf8(ctx->ErrorText()) +
           " body: " + std::string(ctx->Body().substr(0, 300));
}

// ---- login chain and account ----

TEST_F(CommandServiceTest, LoginChainGivesTheConfigurationAndASessionTheServiceKnows) {
    // The configuration is asked for before LogIn() runs, so this part also shows that the request
    // needs no login by this test. The address checks below expect the direct entry to have kind d
    // and the relay entry kind p.
    auto config = Run([] { return GetCmdMgr().ReqGetConfig(); });
    const auto* cfg = RecordOf<ConfigRecord>(config);
    ASSERT_NE(cfg, nullptr) << Describe(config);
    EXPECT_EQ(config->errorClass, CmdErrorOk);
    EXPECT_EQ(cfg->apiAddress, Host());
    EXPECT_EQ(cfg->addr1.address, Host());
    EXPECT_EQ(cfg->addr1.kind, u"d");
    // The relay: the same service under the loopback name.
    EXPECT_EQ(cfg->addr2.address, u"localhost" + Host().substr(Host().find(u':')));
    EXPECT_EQ(cfg->addr2.kind, u"p");
    EXPECT_EQ(cfg->isHttps, 1);
    EXPECT_EQ(cfg->clientIp, u"127.0.0.1");
    EXPECT_EQ(cfg->testUrl1, u"http://" + Host() + u"/speedtest");
    EXPECT_EQ(cfg->exptime, 604800);
    EXPECT_EQ(cfg->limit, 170);

    LogIn();
    const std::string token = GetCmdMgr().LoginToken();
    EXPECT_EQ(GetCmdMgr().EngineZid(), zid_);
    EXPECT_EQ(GetCmdMgr().EngineEid(), "acme");
    ASSERT_FALSE(token.empty());
    // The session the service keeps has the block key and IV the client got.
    const TransferKey key = GetTransferKey();
    // The key is the search condition and the IV is part of the result, so both are verified at
    // once: an unknown key gives no row, a wrong IV gives another text, and two sessions with the
    // same key would give two rows.
    EXPECT_EQ(Query("SELECT zid || ',' || eid || ',' || aiv FROM sessions WHERE akey=?", key.key),
              std::vector<std::string>{zid_ + ",acme," + key.iv});

    // The level login presents the live token: no new session, nothing replaced.
    const std::vector<std::string> sessions = Query("SELECT count(*) FROM sessions");
    // The count is taken just before this request and compared as a whole query result afterwards.
    // Together with the token check at the end this separates a reused session from one that was
    // replaced by a new one.
    auto level = Run([] { return GetCmdMgr().ReqLevelLogin(); });
    ASSERT_TRUE(level);
    EXPECT_EQ(level->errorClass, CmdErrorOk) << Describe(level);
    EXPECT_EQ(level->command, kCmdLevelLogin);
    EXPECT_NE(level->Body().find("<token>" + token + "</token>"), std::string::npos);
    EXPECT_EQ(Query("SELECT count(*) FROM sessions"), sessions);
    EXPECT_EQ(GetCmdMgr().LoginToken(), token);

    // The HTTPS test goes once, over HTTPS, through the direct binding.
    auto https = Run([] { return GetCmdMgr().ReqHttpsTest(); });
    ASSERT_TRUE(https);
    EXPECT_EQ(https->errorClass, CmdErrorOk) << Describe(https);
    EXPECT_EQ(https->command, kCmdHttpsTest);
    // With start position 0, rfind can match at the very beginning and nowhere else, so this is a
    // starts-with test. The same form is used for the other address checks in these tests.
    EXPECT_EQ(https->Url().rfind("https://", 0), 0u) << https->Url();
    EXPECT_EQ(https->Result().httpStatus, 200);
    // Called directly and not through Run, since no reply is expected here: the second call
    // returns 0 in place of a sequence number.
    EXPECT_EQ(GetCmdMgr().ReqHttpsTest(), 0u);
}

TEST_F(CommandServiceTest, UserDetailAndVersionNameTheSpaceAsTheServiceHoldsIt) {
    LogIn();
    PutText("/Docs/readme.txt", "hello");
    PutText("/Docs/more.txt", "more bytes");
    const int64_t version = SpaceVersion();
    ASSERT_GT(version, 0);

    // The two forms are sent as different commands but must fill the same record with the same
    // values, so one set of expectations serves both passes.
    for (const bool spaceOnly : {false, true}) {
        SCOPED_TRACE(spaceOnly ? "space only" : "full detail");
        auto reply = Run([spaceOnly] { return GetCmdMgr().ReqUserDetail(spaceOnly); });
        const auto* d = RecordOf<UserDetailRecord>(reply);
        ASSERT_NE(d, nullptr) << Describe(reply);
        EXPECT_EQ(reply->command, spaceOnly ? kCmdUserSpace : kCmdUserDetail);
        EXPECT_EQ(d->name, u"alice");
        EXPECT_EQ(WideToUtf8(d->zid), zid_);
        EXPECT_EQ(d->eid, u"acme");
        // 5 bytes of "hello" and 10 bytes of "more bytes". The free size below is the quota minus
        // the same 15, that is 10737418240 - 15 = 10737418225.
        EXPECT_EQ(d->usedSize, 15);
        EXPECT_EQ(d->totalSize, int64_t{10} << 30);
        EXPECT_EQ(d->freeSize, (int64_t{10} << 30) - 15);
        EXPECT_EQ(d->countNode, 3);  // the folder and its two files
        EXPECT_EQ(d->version, version);
        EXPECT_EQ(d->isAdmin, 1);
    }
    for (const uint32_t type : {0u, 1u}) {
        SCOPED_TRACE(type);
        auto reply = Run([type] { return GetCmdMgr().ReqGetVersion(type); });
        const auto* v = RecordOf<VersionRecord>(reply);
        ASSERT_NE(v, nullptr) << Describe(reply);
        EXPECT_EQ(v->ver, version);
        // The difference is taken as an absolute value because the reported time may lie on either
        // side of the local clock. The window of 300 seconds keeps the check independent of how
        // long the request took.
        EXPECT_LE(std::llabs(v->serverTime - static_cast<int64_t>(std::time(nullptr))), 300);
    }
}

// ---- listings ----

TEST_F(CommandServiceTest, FolderListingsNameTheFilesPutOnTheService) {
    LogIn();
    PutText("/Docs/readme.txt", "hello");
    PutText("/Docs/Sub/deep.txt", "deep");
    PutText("/Docs/a<b>&\"c 文.txt", "markup");
    // This folder sits in the root beside Docs, yet the root listing below is expected to hold
    // Docs alone. The listing must therefore leave it out, and the case would fail if it came
    // through.
    Tool("mkdir --eid acme --path /.Vesksyslib");
    using Items = std::map<WString, int>;
    // The wanted items are compared as a complete map, so a surplus entry fails a case just as a
    // missing one or a wrong folder flag does.
    struct Case {
        const char* label;
        std::function<uint32_t()> send;
        int32_t command;
        Items want;  // name -> folder flag
    };
    // The last case writes the path without a leading separator, with a doubled one in the middle
    // and with one at the end. The names must still come back under the regular form \Docs\Sub.
    // The file name with markup characters must come back with the characters themselves, not with
    // their escaped forms.
    const Case cases[] = {
        {"dir list of the root",
         [] { return GetCmdMgr().ReqGetDirList(u"\\"); },
         kCmdGetDirList,
         {{u"\\Docs", 1}}},
        {"node list of a folder",
         [] { return GetCmdMgr().ReqGetNodeList(u"\\Docs"); },
         kCmdGetNodeList,
         {{u"\\Docs\\readme.txt", 0}, {u"\\Docs\\Sub", 1}, {u"\\Docs\\a<b>&\"c 文.txt", 0}}},
        {"dir list of a nested folder",
         [] { return GetCmdMgr().ReqGetDirList(u"Docs\\\\Sub\\"); },
         kCmdGetDirList,
         {{u"\\Docs\\Sub\\deep.txt", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto reply = Run(c.send);
        const auto* listing = RecordOf<FolderListing>(reply);
        ASSERT_NE(listing, nullptr) << Describe(reply);
        EXPECT_EQ(reply->command, c.command);
        Items got;
        // The items are keyed by their full path, not by the bare name, which is why the wanted
        // maps spell out the folder as well.
        for (const auto& [name, item] : listing->items) got[name] = item.folder;
        EXPECT_EQ(got, c.want) << reply->Body();
    }
}

TEST_F(CommandServiceTest, GlobalAndIncrementalListingsFollowTheServiceTree) {
    LogIn();
    const std::string readme = PutText("/Docs/readme.txt", "hello");
    const std::string deep = PutText("/Docs/Sub/deep.txt", "deep");
    PutText("/top.txt", "top");

    auto bgspReply = Run([] { return GetCmdMgr().ReqGetBgsp(); });
    const auto* bgsp = RecordOf<BgspRecord>(bgspReply);
    ASSERT_NE(bgsp, nullptr) << Describe(bgspReply);
    const int64_t version = SpaceVersion();
    EXPECT_EQ(bgsp->ver, version);
    EXPECT_EQ(bgsp->bgsp, Utf8ToWide(std::to_string(version)));
    // Two folders, Docs and Sub, and three files, readme.txt, deep.txt and top.txt. Folders count
    // as nodes of their own, though no step created them separately.
    EXPECT_EQ(bgsp->total, 5);

    // Pages of two nodes, each page starting after the last node of the one before.
    CloudNodeMap all;
    // Empty for the first page, which starts the listing at its beginning. Afterwards it carries
    // the last node of the page just read.
    WString spnid;
    // With five nodes the pages hold 2, 2 and 1 nodes, so the third one ends the loop. The limit
    // of ten is there for a listing that fails to advance: the test then ends with failures and
    // does not run forever.
    for (int page = 0; page < 10; ++page) {
        auto reply = Run([&] { return GetCmdMgr().ReqGetGlobalNodes(bgsp->bgsp, bgsp->bgsp, spnid, 2); });
        const auto* nodes = RecordOf<NodeListRecord>(reply);
        ASSERT_NE(nodes, nullptr) << Describe(reply);
        EXPECT_EQ(nodes->ver, version);
        EXPECT_LE(nodes->retnum, 2);
        EXPECT_EQ(static_cast<int>(nodes->nodes.size()), nodes->retnum);
        for (const auto& [nid, node] : nodes->nodes) {
            // A node that is already in the map makes emplace report false. This catches pages
            // that overlap, while the size check after the loop catches pages that skip a node.
            EXPECT_TRUE(all.emplace(nid, node).second) << "twice: " << WideToUtf8(nid);
        }
        // A page with fewer nodes than asked for is the last one. If the number of nodes were a
        // multiple of two, one more request would be made and its empty page would end the loop.
        if (nodes->retnum < 2) break;
        spnid = nodes->spnid;
    }
    ASSERT_EQ(all.size(), 5u);
    // The index operator adds an empty node for an unknown id. The size is therefore checked
    // before this first lookup, and a wrong id shows up as a mismatch in the fields below.
    const CloudNode& file = all[Utf8ToWide(Value(readme, "nid"))];
    EXPECT_EQ(file.name, u"readme.txt");
    EXPECT_EQ(file.type, 0);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(WideToUtf8(file.fileHash), Value(readme, "fhash"));
    EXPECT_EQ(file.eid, u"acme");
    EXPECT_EQ(file.version, 1u);
    const CloudNode& deepNode = all[Utf8ToWide(Value(deep, "nid"))];
    // The parent id is used as a key on the next line, so an empty one has to stop the test here.
    // The lookup then proves that the file's parent is a node of the same listing, namely the
    // folder Sub.
    ASSERT_FALSE(deepNode.pid.empty());
    const CloudNode& sub = all[deepNode.pid];
    EXPECT_EQ(sub.name, u"Sub");
    EXPECT_EQ(sub.type, 1);

    // Changes after the start point: a rename, a deletion and a new file.
    Tool("rename --eid acme --path /Docs/readme.txt --new-name read.txt");
    Tool("delete --eid acme --path /Docs/Sub/deep.txt");
    const std::string added = PutText("/Docs/new.txt", "new");
    // The flag changes how the request is sent, not what it returns: both passes start from the
    // same old point and must see the same three changes.
    for (const bool fromComet : {false, true}) {
        SCOPED_TRACE(fromComet);
        auto reply = Run([&] { return GetCmdMgr().ReqGetIncrGlobal(bgsp->bgsp, u"", 1000, fromComet, 7); });
        const auto* incr = RecordOf<NodeListRecord>(reply);
        ASSERT_NE(incr, nullptr) << Describe(reply);
        EXPECT_EQ(incr->ver, SpaceVersion());
        EXPECT_EQ(incr->gsp, Utf8ToWide(std::to_string(SpaceVersion())));
        // One entry for each change: the rename, the deletion and the new file. Five nodes existed
        // at the start point, so a listing that ignored the start point would give another number.
        EXPECT_EQ(incr->retnum, 3);
        const auto renamed = incr->nodes.find(Utf8ToWide(Value(readme, "nid")));
        ASSERT_NE(renamed, incr->nodes.end());
        EXPECT_EQ(renamed->second.name, u"read.txt");
        EXPECT_EQ(renamed->second.status, 0);
        const auto gone = incr->nodes.find(Utf8ToWide(Value(deep, "nid")));
        // A deleted file is still part of the incremental listing, marked with status 1. The
        // renamed file above keeps its id and has status 0, so a rename must not look like a
        // deletion followed by a new file.
        ASSERT_NE(gone, incr->nodes.end());
        EXPECT_EQ(gone->second.status, 1);
        EXPECT_EQ(incr->nodes.count(Utf8ToWide(Value(added, "nid"))), 1u);
    }
    // The same changes one by one: each page goes on from the start point the last one gave.
    std::vector<WString> seen;
    // Both values move on together from page to page: gsp is the start point and after is the last
    // node. The first request uses the start point taken before the changes and an empty node.
    WString gsp = bgsp->bgsp, after;
    // With a page size of one the expected course is three pages with one change each and a
    // fourth, empty one that ends the loop. Six passes leave some room and still bound the loop if
    // the start point fails to move.
    for (int page = 0; page < 6; ++page) {
        auto reply = Run([&] { return GetCmdMgr().ReqGetIncrGlobal(gsp, after, 1, false, 0); });
        const auto* incr = RecordOf<NodeListRecord>(reply);
        ASSERT_NE(incr, nullptr) << Describe(reply);
        for (const auto& [nid, node] : incr->nodes) seen.push_back(nid);
        if (incr->retnum < 1) break;
        gsp = incr->gsp;
        after = incr->spnid;
    }
    // The test asks for completeness, not for an order of the changes, so both lists are sorted
    // before they are compared. An id delivered twice still fails, because the vectors then differ
    // in length.
    std::sort(seen.begin(), seen.end());
    std::vector<WString> want = {Utf8ToWide(Value(readme, "nid")), Utf8ToWide(Value(deep, "nid")),
                                 Utf8ToWide(Value(added, "nid"))};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
}

// ---- file operations ----

TEST_F(CommandServiceTest, FileOperationsChangeTheServiceTreeByOneVersionEach) {
    LogIn();
    PutText("/Docs/old.txt", "old");
    PutText("/Docs/Sub/inner.txt", "inner");
    // One operation with its visible effect on the tree. Folder paths are written with a closing
    // slash, which keeps /Docs/Sub/ distinct from /Docs/Sub2/.
    struct Step {
        const char* label;
        std::function<uint32_t()> send;
        const char* present;  // a path `tree` must list afterwards ("" for none)
        const char* absent;   // a path it must no longer list
    };
    // The steps build on each other and cannot be reordered. For example, old.txt becomes new.txt,
    // is moved into the folder made by the first step and is deleted there; the folder Sub takes
    // the same path as Sub2 with its file inside.
    const Step steps[] = {
        {"create a folder", [] { return GetCmdMgr().ReqCreateDir(u"\\Made", 1700000000, 1700000100, 16); },
         "/Made/", ""},
        {"rename a file", [] { return GetCmdMgr().ReqRename(u"\\Docs\\old.txt", u"new.txt", false); },
         "/Docs/new.txt", "/Docs/old.txt"},
        {"rename a folder", [] { return GetCmdMgr().ReqRename(u"\\Docs\\Sub", u"Sub2", true); },
         "/Docs/Sub2/inner.txt", "/Docs/Sub/"},
        {"move a file", [] { return GetCmdMgr().ReqMove(u"\\Docs\\new.txt", u"\\Made\\", false); },
         "/Made/new.txt", "/Docs/new.txt"},
        {"move a folder", [] { return GetCmdMgr().ReqMove(u"\\Docs\\Sub2", u"\\Made\\", true); },
         "/Made/Sub2/inner.txt", "/Docs/Sub2/"},
        {"delete a file", [] { return GetCmdMgr().ReqDelete(u"\\Made\\new.txt", false); }, "",
         "/Made/new.txt"},
        {"delete a folder", [] { return GetCmdMgr().ReqDelete(u"\\Made\\Sub2", true); }, "", "/Made/Sub2/"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        const int64_t before = SpaceVersion();
        auto reply = Run(s.send);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->errorClass, CmdErrorOk) << Describe(reply);
        // Exactly one version for each operation, whatever it carries along: moving or deleting
        // Sub2 also affects inner.txt and still counts once.
        EXPECT_EQ(SpaceVersion(), before + 1);
        if (*s.present) {
            EXPECT_TRUE(TreeHas(s.present)) << Tree();
        }
        if (*s.absent) {
            EXPECT_FALSE(TreeHas(s.absent)) << Tree();
        }
    }
    // Names with the characters the Cookie text and its encoding use reach the service as
    // they are.
    const std::string odd = "x;y=z+%41 &文\xF0\x9F\x98\x80.txt";
    const std::string put = PutText("/Docs/" + odd, "odd");
    {
        // The node id is left empty here, so the service has to find the file by its path alone. A
        // path damaged on the way would miss the file, and the id in the reply is compared with
        // the one given when the file was put there.
        auto info = Run([&] { return GetCmdMgr().ReqDownloadInfo(u"\\Docs\\" + Utf8ToWide(odd), u""); });
        const auto* rec = RecordOf<DownloadInfoRecord>(info);
        ASSERT_NE(rec, nullptr) << Describe(info);
        EXPECT_EQ(WideToUtf8(rec->node.name), odd);
        EXPECT_EQ(WideToUtf8(rec->nid), Value(put, "nid"));
        const std::string renamed = "r;e=n+%42 &名.txt";
        auto rename = Run(
            [&] { return GetCmdMgr().ReqRename(u"\\Docs\\" + Utf8ToWide(odd), Utf8ToWide(renamed), false); });
        ASSERT_TRUE(rename);
        EXPECT_EQ(rename->errorClass, CmdErrorOk) << Describe(rename);
        EXPECT_TRUE(TreeHas("/Docs/" + renamed)) << Tree();
    }

    // The folder carries the times and attributes the request gave.
    EXPECT_EQ(Query("SELECT ctime || ',' || mtime || ',' || attr FROM nodes WHERE name='Made' AND status=0"),
              std::vector<std::string>{"1700000000,1700000100,16"});
}

// All of these requests reach the service and are refused there. The test pins the error number
// for each kind of refusal, the empty record on the client side, and the fact that a refused
// change leaves the space version alone.
TEST_F(CommandServiceTest, RefusedCommandsGetTheLogicClassAndChangeNothing) {
    LogIn();
    PutText("/Docs/a.txt", "a");
    PutText("/Docs/b.txt", "b");
    struct Case {
        const char* label;
        std::function<uint32_t()> send;
        int32_t errNo;
    };
    // Number 3001 covers whatever cannot be found, be it a file, a folder, a shared path or a
    // link. Conflicts with something that exists have their own numbers: 3005 for a new folder,
    // 3006 for a rename and 3008 for a target that is a file.
    const Case cases[] = {
        {"folder exists", [] { return GetCmdMgr().ReqCreateDir(u"\\Docs", 0, 0, 16); }, 3005},
        {"rename of a missing file", [] { return GetCmdMgr().ReqRename(u"\\Nope.txt", u"x.txt", false); },
         3001},
        {"rename onto an existing name",
         [] { return GetCmdMgr().ReqRename(u"\\Docs\\a.txt", u"b.txt", false); }, 3006},
        {"move into a file", [] { return GetCmdMgr().ReqMove(u"\\Docs\\a.txt", u"\\Docs\\b.txt", false); },
         3008},
        {"delete of a missing folder", [] { return GetCmdMgr().ReqDelete(u"\\Nope", true); }, 3001},
        {"listing of a missing folder", [] { return GetCmdMgr().ReqGetNodeList(u"\\Nope"); }, 3001},
        {"incremental listing from a bad start",
         [] { return GetCmdMgr().ReqGetIncrGlobal(u"x", u"", 10, false, 0); }, 3203},
        {"download info of a missing file", [] { return GetCmdMgr().ReqDownloadInfo(u"\\Nope.txt", u"0"); },
         3001},
        {"share of a missing path", [] { return GetCmdMgr().ReqSharePreCreate({u"/Nope"}, 1); }, 3001},
        {"cancel of an unknown link", [] { return GetCmdMgr().ReqShareCancel(u"nosuchlink"); }, 3001},
        {"jump address for a missing path", [] { return GetCmdMgr().ReqJumpUrlForPath(u"web", u"/Nope"); },
         3001},
        {"expiry of an unknown link", [] { return GetCmdMgr().ReqShareSetExpire(u"nosuchlink", 7); }, 3001},
    };
    // Read once before the loop and compared once after it. If the final check fails, one of the
    // cases changed the tree, and their individual results have to tell which.
    const int64_t version = SpaceVersion();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto reply = Run(c.send);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->errorClass, CmdErrorLogic) << Describe(reply);
        EXPECT_EQ(reply->serverErrno, c.errNo);
        EXPECT_FALSE(reply->serverMessage.empty());
        // A refused command leaves no record, even though its reply was read well enough to give
        // the number and the message. Code that handles replies must look at the error class
        // before it uses the record.
        EXPECT_EQ(reply->reply, nullptr);
        // These numbers are left to the handler of the command. The general policy neither shows a
        // report for them nor asks for a new login.
        EXPECT_EQ(ServerErrnoPolicy(reply->command, reply->errorClass, reply->serverErrno).step,
                  ServerErrnoAction::kHandler);
    }
    EXPECT_EQ(SpaceVersion(), version);
}

// ---- transfer addresses ----

TEST_F(CommandServiceTest, TransferAddressCommandsDescribeTheStoredFileAndPlaceNewOnes) {
    LogIn();
    // One full block and 100 bytes more, so the file has two blocks of different sizes. This makes
    // the offset and the size of the last block distinguishable from those of a full one.
    const std::string content = Pattern(kBlock + 100, 5);
    const std::string put = PutText("/Docs/two.bin", content);
    const WString nid = Utf8ToWide(Value(put, "nid"));
    const WString fhash = Utf8ToWide(Value(put, "fhash"));

    auto infoReply = Run([&] { return GetCmdMgr().ReqDownloadInfo(u"\\Docs\\two.bin", nid); });
    const auto* info = RecordOf<DownloadInfoRecord>(infoReply);
    ASSERT_NE(info, nullptr) << Describe(infoReply);
    EXPECT_EQ(info->node.fileHash, fhash);
    EXPECT_EQ(info->node.size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(info->node.path, u"\\Docs\\two.bin");
    EXPECT_EQ(info->node.name, u"two.bin");
    EXPECT_EQ(info->nid, nid);
    EXPECT_EQ(info->http, Host());
    EXPECT_EQ(info->addr2.kind, u"p");
    EXPECT_EQ(info->compress, 1);
    EXPECT_EQ(info->isHttps, 1);
    ASSERT_FALSE(info->dt.empty());

    // The second request lives on the results of the first: the dt value and the server address
    // both come from the download info reply, which is why dt was required to be present.
    auto metaReply =
        Run([&] { return GetCmdMgr().ReqDownloadMeta(fhash, nid, info->dt, info->http, u"", 1); });
    const auto* meta = RecordOf<BlockListRecord>(metaReply);
    ASSERT_NE(meta, nullptr) << Describe(metaReply);
    EXPECT_EQ(meta->fsize, static_cast<int64_t>(content.size()));
    // The size must be settled before the entries are read. Block numbers start at 1 while the
    // vector starts at 0, so blocks[1] has index 2, offset kBlock and size 100.
    ASSERT_EQ(meta->blocks.size(), 2u);
    EXPECT_EQ(WideToUtf8(meta->blocks[0].hash), Sha1(content.substr(0, kBlock)));
    EXPECT_EQ(meta->blocks[0].index, 1u);
    EXPECT_EQ(meta->blocks[1].index, 2u);
    EXPECT_EQ(meta->blocks[1].offset, kBlock);
    EXPECT_EQ(meta->blocks[1].size, 100u);
    EXPECT_EQ(meta->blocks[1].dt, info->dt);

    // Asks for an upload address the way a client does that has hashed the file already. Path and
    // content are parameters, so the three situations below differ only in these two.
    auto address = [&](const WString& path, const std::string& bytes) {
        CmdMgr::UploadAddrArgs args;
        args.path = path;
        args.size = bytes.size();
        // The file hash is the SHA-1 of the joined SHA-1 texts of the blocks, not of the content.
        // For kBlock + 100 bytes it covers the hash of the first kBlock bytes followed by that of
        // the last 100. Everything after the first block is hashed as one piece, so this form
        // holds for contents of up to two blocks.
        args.hash = Utf8ToWide(Sha1(bytes.size() <= kBlock
                                        ? Sha1(bytes)
                                        : Sha1(bytes.substr(0, kBlock)) + Sha1(bytes.substr(kBlock))));
        args.ctime = 1700000000;
        args.mtime = 1700000001;
        return Run([args] { return GetCmdMgr().ReqUploadAddr(args); });
    };
    // The same content at the same place: done at once.
    {
        auto reply = address(u"\\Docs\\two.bin", content);
        const auto* rec = RecordOf<UploadAddrRecord>(reply);
        ASSERT_NE(rec, nullptr) << Describe(reply);
        // With autoCommit set the upload is finished by this one request. There is no token, hence
        // nothing for a later step to use.
        EXPECT_EQ(rec->autoCommit, 1);
        EXPECT_TRUE(rec->tk.empty());
    }
    // The same content elsewhere: a token and no transfer address; adding the file places it.
    {
        auto reply = address(u"\\Copy\\two.bin", content);
        const auto* rec = RecordOf<UploadAddrRecord>(reply);
        ASSERT_NE(rec, nullptr) << Describe(reply);
        EXPECT_EQ(rec->autoCommit, 0);
        // An empty address together with a token tells the client that no content has to be sent.
        // A caller must not take the empty address for a failure.
        EXPECT_TRUE(rec->http.empty());
        ASSERT_FALSE(rec->tk.empty());
        const WString tk = rec->tk;
        auto add = Run([tk] { return GetCmdMgr().ReqAddFile(tk, u"\\Copy\\two.bin", 1); });
        const auto* placed = RecordOf<VersionNumberRecord>(add);
        ASSERT_NE(placed, nullptr) << Describe(add);
        EXPECT_EQ(placed->ver, 1);
        // A tree line holds the path, the size and the SHA-1 of the plain content, separated by
        // tabs. This hash differs from the file hash of the request, which is built from block
        // hashes, so the check shows that the stored content itself is the right one.
        EXPECT_NE(Tree().find("/Copy/two.bin\t" + std::to_string(content.size()) + "\t" + Sha1(content)),
                  std::string::npos)
            << Tree();
    }
    // New content: a transfer address; its one block is held already, so the compare finds
    // it and the commit places the file.
    {
        // The first block of two.bin taken as a file of its own. As a whole file it is new to the
        // service, so a transfer address is given, but its single block is already stored as part
        // of the larger file.
        const std::string block = content.substr(0, kBlock);
        auto reply = address(u"\\Up\\first.bin", block);
        const auto* rec = RecordOf<UploadAddrRecord>(reply);
        ASSERT_NE(rec, nullptr) << Describe(reply);
        EXPECT_EQ(rec->autoCommit, 0);
        EXPECT_EQ(rec->http, Host());
        ASSERT_FALSE(rec->tk.empty());

        // The description repeats what was sent when the address was requested: the same path,
        // size, hash and times. The hash is the one-block form, the SHA-1 of the block's SHA-1
        // text.
        CloudNode item;
        item.path = u"\\Up\\first.bin";
        item.size = kBlock;
        item.fileHash = Utf8ToWide(Sha1(Sha1(block)));
        item.ctime = 1700000000;
        item.mtime = 1700000001;
        BlockEntry entry;
        entry.index = 1;
        entry.hash = Utf8ToWide(Sha1(block));
        entry.size = kBlock;
        // Built on the address from the reply, and declared before the runner that is constructed
        // with it, so it is also destroyed after the runner.
        RunnerSide side(rec->http);
        CHttpsUploadAutoRetry runner(side);
        auto compare =
            Run([&] { return runner.StartCompare(MakeCompareRequest(item, {entry}, rec->tk), true); });
        const auto* plan = RecordOf<UploadPlanRecord>(compare);
        ASSERT_NE(plan, nullptr) << Describe(compare);
        ASSERT_EQ(plan->blocks.size(), 1u);
        // A block marked as done needs no transfer, so the test can go from the compare straight
        // to the commit. The tid checked next is what ties the commit to this plan.
        EXPECT_EQ(plan->blocks[0].done, 1);
        ASSERT_FALSE(plan->tid.empty());

        const WString tid = plan->tid, server = rec->http;
        auto commit = Run([tid, server] { return GetCmdMgr().ReqUploadCommit(tid, server, u"", 1); });
        const auto* done = RecordOf<CommitRecord>(commit);
        ASSERT_NE(done, nullptr) << Describe(commit);
        EXPECT_EQ(done->autoCommit, 1);
        EXPECT_EQ(done->ver, 1);
        EXPECT_NE(Tree().find("/Up/first.bin\t" + std::to_string(kBlock) + "\t" + Sha1(block)),
                  std::string::npos)
            << Tree();
    }
}

// ---- shares ----

TEST_F(CommandServiceTest, ShareCommandsKeepPathsAndRecipientsExactlyAsSent) {
    LogIn();
    // The name contains the separators of a form or cookie text and a percent sequence that looks
    // like an encoded letter. One step of encoding or decoding too many would change it, and the
    // stored path checked below would differ.
    const std::string odd = "/Docs/a b+c%41&d=e 文件.txt";
    PutText("/Docs/readme.txt", "hello");
    PutText(odd, "odd");
    auto pre = Run([&] {
        return GetCmdMgr().ReqSharePreCreate({u"/Docs/readme.txt", Utf8ToWide(odd), u"/Docs/"}, 7);
    });
    const auto* share = RecordOf<ShareResultRecord>(pre);
    ASSERT_NE(share, nullptr) << Describe(pre);
    ASSERT_EQ(share->isLink, 1);
    ASSERT_NE(share->link, nullptr);
    const ShareLinkRecord& link = *share->link;
    // The name is taken from the first path, followed by the number of the other ones: three paths
    // give +2. The description counts all three.
    EXPECT_EQ(link.name, u"readme.txt +2");
    EXPECT_EQ(link.description, u"3 item(s)");
    ASSERT_EQ(link.shorturl.size(), 10u);
    EXPECT_EQ(link.linkurl, u"https://" + Host() + u"/s/" + link.shorturl);
    EXPECT_EQ(link.password.size(), 4u);
    EXPECT_EQ(link.expireDayCount, 7);
    int selected = 0;
    // Adds up the ids of all selected choices instead of stopping at the first. A second selected
    // choice with a nonzero id would push the sum away from 7.
    for (const ExpiryChoice& c : link.expiryChoices) selected += c.selected ? c.id : 0;
    EXPECT_EQ(link.expiryChoices.size(), 4u);
    EXPECT_EQ(selected, 7);
    const std::string shortUrl = WideToUtf8(link.shorturl);
    // The service keeps the paths in the order sent, joined by a vertical bar. The odd name is
    // unchanged, while the folder given as /Docs/ is stored without its closing slash.
    EXPECT_EQ(Query("SELECT paths FROM shares WHERE shorturl=?", shortUrl),
              std::vector<std::string>{"/Docs/readme.txt|" + odd + "|/Docs"});
    EXPECT_EQ(Query("SELECT password FROM shares WHERE shorturl=?", shortUrl),
              std::vector<std::string>{WideToUtf8(link.password)});

    const WString su = link.shorturl;
    // The order of the passes matters: the first removes the password the share was created with,
    // the second sets one on a share that has none. Each time the reply must agree with what is
    // stored, an empty text included.
    for (const bool withPassword : {false, true}) {
        SCOPED_TRACE(withPassword);
        auto reply = Run([su, withPassword] { return GetCmdMgr().ReqSharePassword(su, withPassword); });
        const auto* pwd = RecordOf<SharePasswordRecord>(reply);
        ASSERT_NE(pwd, nullptr) << Describe(reply);
        EXPECT_EQ(pwd->pwd.size(), withPassword ? 4u : 0u);
        EXPECT_EQ(Query("SELECT password FROM shares WHERE shorturl=?", shortUrl),
                  std::vector<std::string>{WideToUtf8(pwd->pwd)});
    }
    // Zero days means a link without an end, for which the service answers with a fixed text. For
    // 30 days the text is required to be present but is not compared.
    for (const auto& [days, text] : {std::pair<uint32_t, const char*>{30, nullptr}, {0, "永久有效"}}) {
        SCOPED_TRACE(days);
        // The value is copied under a new name because a lambda cannot capture a structured
        // binding directly in C++17.
        auto reply = Run([su, d = days] { return GetCmdMgr().ReqShareSetExpire(su, d); });
        const auto* expiry = RecordOf<ShareExpiryRecord>(reply);
        ASSERT_NE(expiry, nullptr) << Describe(reply);
        EXPECT_EQ(expiry->expireDayCount, static_cast<int32_t>(days));
        if (text) {
            EXPECT_EQ(WideToUtf8(expiry->expire), text);
        } else {
            EXPECT_FALSE(expiry->expire.empty());
        }
        EXPECT_EQ(Query("SELECT expire_days FROM shares WHERE shorturl=?", shortUrl),
                  std::vector<std::string>{std::to_string(days)});
    }

    // The note has blanks at both ends and a tab, and is expected in the database without them;
    // the semicolon, the equals sign and the plus sign inside must survive. The recipients contain
    // a blank, angle brackets, a plus sign and a percent sequence for the same reason.
    auto send = Run([su] {
        return GetCmdMgr().ReqSendLink(su, u"  see; this=1+2 \t",
                                       {u"张三 <z@x.cn>", u"a+b@x.cn", u"100%41@x.cn"});
    });
    const auto* sent = RecordOf<SendResultRecord>(send);
    ASSERT_NE(sent, nullptr) << Describe(send);
    EXPECT_EQ(sent->retstatus, 1);
    EXPECT_EQ(sent->retmsg, u"sent to 3");
    // The addresses are stored in sorted order, not in the order sent: the one starting with a
    // digit comes first and the one starting with a Chinese character last. The comparison depends
    // on this order.
    EXPECT_EQ(Query("SELECT recipients FROM share_sends WHERE shorturl=?", shortUrl),
              std::vector<std::string>{"100%41@x.cn|a+b@x.cn|张三 <z@x.cn>"});
    EXPECT_EQ(Query("SELECT notes FROM share_sends WHERE shorturl=?", shortUrl),
              std::vector<std::string>{"see; this=1+2"});

    auto cancel = Run([su] { return GetCmdMgr().ReqShareCancel(su); });
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->errorClass, CmdErrorOk) << Describe(cancel);
    // Cancelling removes the row altogether, so an empty result is the proof. A share that was
    // merely marked as cancelled would still be found here.
    EXPECT_TRUE(Query("SELECT shorturl FROM shares WHERE shorturl=?", shortUrl).empty());
}

TEST_F(CommandServiceTest, PaidShareGoesThroughAnOrderThatCreateShareTurnsIntoALink) {
    LogIn();
    PutText("/Docs/readme.txt", "hello");
    // This setting of the space decides which kind of answer the same request gets. Without it the
    // reply holds a link, as in the test above; with it the reply holds an order and isLink is 0.
    Tool("space set --eid acme --key share_pay --value 1");
    // The 8 sent here is not echoed as a number of days: the order states 7. The same 8 is passed
    // again when the share is created from the order.
    auto pre = Run([] { return GetCmdMgr().ReqSharePreCreate({u"/Docs/readme.txt"}, 8); });
    const auto* order = RecordOf<ShareResultRecord>(pre);
    ASSERT_NE(order, nullptr) << Describe(pre);
    EXPECT_EQ(order->isLink, 0);
    ASSERT_NE(order->payOrder, nullptr);
    EXPECT_EQ(order->payOrder->orderId.size(), 16u);
    EXPECT_EQ(order->payOrder->expireDays, 7);
    EXPECT_EQ(order->payOrder->payType, 1);
    // Both values are copied out because two later steps need them: the order number creates the
    // share, and the sid must come back as the short address of the finished link.
    const WString orderId = order->payOrder->orderId, sid = order->payOrder->sid;

    auto create = Run([orderId] { return GetCmdMgr().ReqShareCreate(orderId, 1, 8); });
    const auto* made = RecordOf<ShareResultRecord>(create);
    ASSERT_NE(made, nullptr) << Describe(create);
    EXPECT_EQ(made->isLink, 1);
    ASSERT_NE(made->link, nullptr);
    EXPECT_EQ(made->link->shorturl, sid);
    EXPECT_EQ(Query("SELECT status FROM shares WHERE shorturl=?", WideToUtf8(sid)),
              std::vector<std::string>{"0"});
}

// ---- enterprise, jump address, notices, plan expiry ----

TEST_F(CommandServiceTest, EnterpriseListJumpAddressNoticeAndPlanExpiry) {
    LogIn();
    PutText("/Docs/readme.txt", "hello");
    // A second account owns two more spaces, and alice joins one as a member and the other as
    // overdue. Together with her own space this gives one entry for each of the three kinds, with
    // the VIP flag set on beta alone.
    Tool("account add --name bob --password pw2");
    Tool("space add --eid beta --name Beta --owner bob");
    Tool("space member --eid beta --name alice --kind member");
    Tool("space set --eid beta --key is_vip --value 1");
    Tool("space add --eid gamma --name Gamma --owner bob");
    Tool("space member --eid gamma --name alice --kind overdue");

    // A set, so the order in which the service lists the spaces does not matter. The entries are
    // compared complete, and a space too many fails as well.
    const std::set<std::tuple<std::string, std::string, int, int>> want = {
        {"acme", "ACME", kEnterpriseOwner, 0},
        {"beta", "Beta", kEnterpriseMember, 1},
        {"gamma", "Gamma", kEnterpriseOverdue, 0}};
    for (const bool useCache : {false, true}) {
        SCOPED_TRACE(useCache);
        // The result of this command is read from a list shared by the whole process, not from the
        // reply. Without clearing it, the second pass could succeed on the entries left by the
        // first.
        ProcessEnterpriseList().Clear();
        auto list = Run([useCache] { return GetCmdMgr().ReqUserEnterpriseList(true, useCache); });
        ASSERT_TRUE(list);
        EXPECT_EQ(list->errorClass, CmdErrorOk) << Describe(list);
        std::set<std::tuple<std::string, std::string, int, int>> got;
        for (const EnterpriseEntry& e : ProcessEnterpriseList().Copy())
            got.emplace(WideToUtf8(e.eid), WideToUtf8(e.name), e.kind, e.isVip);
        EXPECT_EQ(got, want);
    }

    // Jump addresses hold a ticket the service keeps with the destination and the path.
    struct Jump {
        std::function<uint32_t()> send;
        const char* stored;
    };
    // The stored text is the destination and the path with a bar between them. A jump without a
    // path leaves the part after the bar empty, hence "web|".
    const Jump jumps[] = {{[] { return GetCmdMgr().ReqJumpUrl(u"web"); }, "web|"},
                          {[] { return GetCmdMgr().ReqJumpUrlForPath(u"share", u"/Docs/readme.txt"); },
                           "share|/Docs/readme.txt"}};
    for (const Jump& j : jumps) {
        SCOPED_TRACE(j.stored);
        auto reply = Run(j.send);
        const auto* url = RecordOf<CStringPair>(reply);
        ASSERT_NE(url, nullptr) << Describe(reply);
        const WString prefix = u"https://" + Host() + u"/jump?ticket=";
        // Fatal on purpose: the lines below cut the prefix off to get the ticket, and with a
        // different address they would look up a meaningless piece of text, or throw if the
        // address were shorter than the prefix.
        ASSERT_EQ(url->second.rfind(prefix, 0), 0u) << WideToUtf8(url->second);
        EXPECT_EQ(Query("SELECT dest || '|' || path FROM tickets WHERE ticket=?",
                        WideToUtf8(url->second.substr(prefix.size()))),
                  std::vector<std::string>{j.stored});
    }

    // No notice yet: an empty record; then the newest notice.
    auto none = Run([] { return GetCmdMgr().ReqNoticeList(); });
    const auto* empty = RecordOf<NoticeRecord>(none);
    // Having no notice is a success with a record whose fields are empty. A null record would mean
    // that the request failed, so callers have to test the title and not the pointer for this
    // case.
    ASSERT_NE(empty, nullptr) << Describe(none);
    EXPECT_TRUE(empty->title.empty());
    Tool(
        "notice add --title 'Update' --content '新版本' --button-name Go --button-color '#ff0000' "
        "--jump-url https://example.invalid/n");
    auto notice = Run([] { return GetCmdMgr().ReqNoticeList(); });
    const auto* n = RecordOf<NoticeRecord>(notice);
    ASSERT_NE(n, nullptr) << Describe(notice);
    EXPECT_EQ(n->title, u"Update");
    EXPECT_EQ(WideToUtf8(n->content), "新版本");
    EXPECT_EQ(n->buttonName, u"Go");
    EXPECT_EQ(n->buttonColor, u"#ff0000");
    EXPECT_EQ(n->jumpUrl, u"https://example.invalid/n");
    EXPECT_EQ(n->devType, u"tvr_box");
    EXPECT_GT(n->id, 0);

    struct Plan {
        int64_t expireOffset;  // seconds from now; 0: no expiry
        int32_t show, expired, color;
    };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // No expiry, an expiry ahead and one that has passed. The second adds 600 seconds to the three
    // days, so that three whole days are still left when the service computes the answer a little
    // later; with exactly 3 * 86400 the result could drop to two.
    for (const Plan& p : {Plan{0, 0, 0, 0}, Plan{3 * 86400 + 600, 1, 0, 1}, Plan{-100, 1, 1, 2}}) {
        SCOPED_TRACE(p.expireOffset);
        // The offset 0 is stored as 0 and not as the current time, since 0 stands for a space that
        // does not expire. The other offsets are turned into points in time.
        Tool("space set --eid acme --key expire --value " +
             std::to_string(p.expireOffset ? now + p.expireOffset : 0));
        auto reply = Run([] { return GetCmdMgr().ReqCheckIsOverdue(); });
        const auto* o = RecordOf<OverdueRecord>(reply);
        ASSERT_NE(o, nullptr) << Describe(reply);
        EXPECT_EQ(o->show, p.show);
        EXPECT_EQ(o->expire, p.expired);
        EXPECT_EQ(o->colorCode, p.color);
        EXPECT_EQ(o->residentBarMembers > 0, p.show != 0);
        // The number of days is compared for the future expiry alone, where the offset gives a
        // definite value of 3.
        if (p.expireOffset > 0) {
            EXPECT_EQ(o->day, 3);
        }
    }
}

// ---- error policy ----

TEST_F(CommandServiceTest, ErrorNumbersOfTheServiceFollowTheWholeClientPolicy) {
    LogIn();
    PutText("/Docs/a.txt", "a");
    using Step = ServerErrnoAction::Step;
    // What the service is told to answer and what the policy must make of it. The kind, code and
    // two flags describe the report to show; they are zero and false where the step is not a
    // report.
    struct Case {
        const char* target;
        std::function<uint32_t()> send;
        int32_t errNo;
        Step step;
        int32_t kind, code;
        bool withMessage, withPathInfo;
    };
    const auto version = [] { return GetCmdMgr().ReqGetVersion(0); };
    const auto recycle = [] { return GetCmdMgr().ReqDelete(u"\\Docs\\a.txt", false); };
    // The command matters as well as the number: 2006 asks for a new login when it comes from an
    // ordinary command, but stays with the handler for the login and the configuration request.
    // Some reports carry the server's number as their code and others 0, for example 3109 gives
    // kind 10 with code 3109 while 1007 gives kind 13 with code 0.
    const Case cases[] = {
        {"User.getVersion", version, 1007, ServerErrnoAction::kReport, 13, 0, false, false},
        {"User.getVersion", version, 2006, ServerErrnoAction::kRelogin, 0, 0, false, false},
        {"User.getConfig", [] { return GetCmdMgr().ReqGetConfig(); }, 2006, ServerErrnoAction::kHandler, 0, 0,
         false, false},
        {"User.login", [] { return GetCmdMgr().ReqLogin(); }, 2006, ServerErrnoAction::kHandler, 0, 0, false,
         false},
        {"User.getVersion", version, 2008, ServerErrnoAction::kReport, 16, 0, false, false},
        {"User.getVersion", version, 2901, ServerErrnoAction::kReport, 46, 0, true, false},
        {"User.getVersion", version, 3109, ServerErrnoAction::kReport, 10, 3109, false, false},
        {"User.getVersion", version, 3999, ServerErrnoAction::kReport, 45, 3999, true, false},
        {"Notice.getNoticeList", [] { return GetCmdMgr().ReqNoticeList(); }, 32050,
         ServerErrnoAction::kReport, 45, 32050, true, false},
        {"User.getVersion", version, 8908, ServerErrnoAction::kReport, 44, 8908, true, false},
        {"Activity.checkIsOverdue", [] { return GetCmdMgr().ReqCheckIsOverdue(); }, 32052,
         ServerErrnoAction::kReport, 44, 32052, true, false},
        {"File.recycle", recycle, 9999, ServerErrnoAction::kReport, 15, 0, true, true},
        {"File.recycle", recycle, 42011, ServerErrnoAction::kReport, 17, 42011, true, true},
        {"User.getVersion", version, 3001, ServerErrnoAction::kHandler, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.errNo));
        const std::string message = "refused " + std::to_string(c.errNo);
        // The rule is good for a single request. Several cases use the same target in a row, so a
        // rule that lasted longer would answer the request of the next case with the wrong number.
        Fault(c.target, "errno", c.errNo, 1, 0, message);
        auto reply = Run(c.send);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->errorClass, CmdErrorLogic) << Describe(reply);
        EXPECT_EQ(reply->serverErrno, c.errNo);
        EXPECT_EQ(WideToUtf8(reply->serverMessage), message);
        // The action is computed from the command, the error class and the number alone. That
        // makes it possible to check it here without running the reactions it describes.
        const ServerErrnoAction a = ServerErrnoPolicy(reply->command, reply->errorClass, reply->serverErrno);
        EXPECT_EQ(a.step, c.step);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.withMessage, c.withMessage);
        EXPECT_EQ(a.withPathInfo, c.withPathInfo);
        if (c.withPathInfo) {
            // The request named the file with backslashes, while the parameter kept for the report
            // has the form with slashes that the service uses.
            EXPECT_EQ(reply->handlerParams.GetParam(u"fname"), u"/Docs/a.txt");
        }
    }
    // The rules were used up one by one: the file is still there and deletes normally.
    EXPECT_TRUE(TreeHas("/Docs/a.txt"));
    auto real = Run(recycle);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->errorClass, CmdErrorOk) << Describe(real);
    EXPECT_FALSE(TreeHas("/Docs/a.txt"));
}

TEST_F(CommandServiceTest, ServerProtectionIsSentAgainUnderTheSameSequenceAndThenSucceeds) {
    LogIn();
    PutText("/Docs/readme.txt", "hello");
    const std::string put = PutText("/Docs/two.txt", "two");
    // The flag ownedByTask and the retry value of the reply together choose the step. A case that
    // ends with the handler has no final reply, so its check stays empty and must not be called.
    struct Case {
        const char* target;
        std::function<uint32_t()> send;
        bool ownedByTask;
        ProtectStep step;
        std::function<void(const std::unique_ptr<CmdContext>&)> check;  // of the final reply
    };
    // Declared outside the table because the case for Sync.addFile holds a reference to it. The
    // table is built before the token exists; the loop fills it in right before that case is sent.
    WString tk;
    const WString nid = Utf8ToWide(Value(put, "nid"));
    const Case cases[] = {
        {"User.getUserDetail", [] { return GetCmdMgr().ReqUserDetail(false); }, false,
         ProtectStep::kWaitThenResend,
         [](const std::unique_ptr<CmdContext>& r) {
             const auto* d = RecordOf<UserDetailRecord>(r);
             ASSERT_NE(d, nullptr) << Describe(r);
             EXPECT_EQ(d->name, u"alice");
         }},
        // The resend carries the paths again.
        {"Share.preShare", [] { return GetCmdMgr().ReqSharePreCreate({u"/Docs/readme.txt"}, 3); }, false,
         ProtectStep::kWaitThenResend,
         [this](const std::unique_ptr<CmdContext>& r) {
             const auto* s = RecordOf<ShareResultRecord>(r);
             ASSERT_NE(s, nullptr) << Describe(r);
             ASSERT_NE(s->link, nullptr);
             EXPECT_EQ(Query("SELECT paths FROM shares WHERE shorturl=?", WideToUtf8(s->link->shorturl)),
                       std::vector<std::string>{"/Docs/readme.txt"});
         }},
        // A transfer reply that its task owns goes the generic way.
        {"Sync.getDownloadInfo", [nid] { return GetCmdMgr().ReqDownloadInfo(u"\\Docs\\two.txt", nid); }, true,
         ProtectStep::kWaitThenResend,
         [](const std::unique_ptr<CmdContext>& r) {
             const auto* i = RecordOf<DownloadInfoRecord>(r);
             ASSERT_NE(i, nullptr) << Describe(r);
             EXPECT_EQ(i->node.name, u"two.txt");
         }},
        // The resend carries the form field with the file's name again.
        {"Sync.addFile", [&tk] { return GetCmdMgr().ReqAddFile(tk, u"\\Copy\\readme.txt", 1); }, true,
         ProtectStep::kWaitThenResend,
         [this](const std::unique_ptr<CmdContext>& r) {
             const auto* v = RecordOf<VersionNumberRecord>(r);
             ASSERT_NE(v, nullptr) << Describe(r);
             EXPECT_TRUE(TreeHas("/Copy/readme.txt")) << Tree();
         }},
        // Retry value 0: no resend, the handler sees the refusal.
        {"User.getVersion", [] { return GetCmdMgr().ReqGetVersion(0); }, false, ProtectStep::kHandler,
         nullptr},
    };
    ProtectServerGate gate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // This case needs a fresh token. Asking for an address for the content of readme.txt at a
        // new path gives one without any transfer, since the content is already stored. It is done
        // before the fault is set, so that the request under test is the first one to meet it.
        if (std::string(c.target) == "Sync.addFile") {
            CmdMgr::UploadAddrArgs args;
            args.path = u"\\Copy\\readme.txt";
            args.size = 5;
            args.hash = Utf8ToWide(Sha1(Sha1("hello")));
            auto addr = Run([args] { return GetCmdMgr().ReqUploadAddr(args); });
            const auto* rec = RecordOf<UploadAddrRecord>(addr);
            ASSERT_NE(rec, nullptr) << Describe(addr);
            tk = rec->tk;
            ASSERT_FALSE(tk.empty());
        }
        // Valid for one request, so the first attempt is refused and the resend gets the real
        // answer.
        Fault(c.target, "errno", kErrnoProtectServer, 1);
        auto first = Run(c.send);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->errorClass, CmdErrorLogic) << Describe(first);
        ASSERT_EQ(first->serverErrno, kErrnoProtectServer);
        EXPECT_EQ(ServerErrnoPolicy(first->command, first->errorClass, first->serverErrno).step,
                  ServerErrnoAction::kHandler);
        // The general policy leaves this number to the handler; the decision about a resend is
        // made here, from the retry value the reply brought and from the owner.
        const ProtectStep step = ProtectServerStep(first->command, first->retry, c.ownedByTask);
        EXPECT_EQ(step, c.step);
        // Cases without a resend end here. Going on would wait for a second reply that nobody
        // asked for and call an empty check function, which throws.
        if (step != ProtectStep::kWaitThenResend) continue;
        EXPECT_EQ(gate.Wait([] { return false; }), 0);
        // The resend is built from the first reply's context, so that context has to be kept until
        // then. No new sequence number comes out of it, which is why the second reply is awaited
        // under the number of the first.
        ASSERT_TRUE(GetCmdMgr().Resend(*first));
        auto second = Await(first->sequence);
        ASSERT_TRUE(second) << "no reply under the same sequence number";
        EXPECT_EQ(second->sequence, first->sequence);
        EXPECT_EQ(second->errorClass, CmdErrorOk) << Describe(second);
        c.check(second);
    }
    // A reply of a transfer command that no task owns is dropped.
    EXPECT_EQ(ProtectServerStep(kCmdDownloadInfo, -1, false), ProtectStep::kDrop);
}

TEST_F(CommandServiceTest, ExpiredTokenAsksForANewLoginThatWorks) {
    LogIn();
    // The valid token is put aside because the next line replaces it with an invented one. It is
    // restored before the logout, which has to end the real session.
    const std::string live = GetCmdMgr().LoginToken();
    GetCmdMgr().SetLoginToken("0123456789abcdef0123456789abcdef");
    auto stale = Run([] { return GetCmdMgr().ReqUserDetail(false); });
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->errorClass, CmdErrorLogic) << Describe(stale);
    EXPECT_EQ(stale->serverErrno, 2006);
    EXPECT_EQ(ServerErrnoPolicy(stale->command, stale->errorClass, stale->serverErrno).step,
              ServerErrnoAction::kRelogin);

    // After a logout the old token is refused as expired; a new login chain works again.
    GetCmdMgr().SetLoginToken(live);
    ApiRequestSpec logout;
    logout.command = kCmdLogout;
    // The logout goes through the general entry point with a specification that names nothing but
    // the command, and with no parameters.
    auto out = Run([&] { return GetCmdMgr().SendApiRequest(logout, CSignRequest()); });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->errorClass, CmdErrorOk) << Describe(out);
    // The client still holds the key of the session, so it can be used to look for the row. The
    // row must be gone, not just marked.
    EXPECT_TRUE(Query("SELECT zid FROM sessions WHERE akey=?", GetTransferKey().key).empty());
    // The client still presents the token it had before the logout. Nothing on the client side was
    // reset, so the refusal comes from the service.
    auto after = Run([] { return GetCmdMgr().ReqGetBgsp(); });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->serverErrno, 2006) << Describe(after);
    EXPECT_EQ(ServerErrnoPolicy(after->command, after->errorClass, after->serverErrno).step,
              ServerErrnoAction::kRelogin);
    // The same errno in the headers of an HTTP 514 answer.
    Fault("Incr.getBgsp", "status", 514, 1, 2006, "token expired");
    // An HTTP error status alone would point to a server failure. The number in the headers takes
    // precedence: the reply gets the logic class and leads to a new login like a refusal in the
    // body.
    auto header = Run([] { return GetCmdMgr().ReqGetBgsp(); });
    ASSERT_TRUE(header);
    EXPECT_EQ(header->errorClass, CmdErrorLogic) << Describe(header);
    EXPECT_EQ(header->serverErrno, 2006);
    EXPECT_EQ(ServerErrnoPolicy(header->command, header->errorClass, header->serverErrno).step,
              ServerErrnoAction::kRelogin);
    LogIn();
    // A token equal to the old one would mean that the login chain had reused the session that was
    // logged out. The request after it shows that the new token is accepted.
    EXPECT_NE(GetCmdMgr().LoginToken(), live);
    auto detail = Run([] { return GetCmdMgr().ReqUserDetail(false); });
    ASSERT_NE(RecordOf<UserDetailRecord>(detail), nullptr) << Describe(detail);
}

TEST_F(CommandServiceTest, HttpErrorsAndBrokenConnectionsGetTheirClasses) {
    LogIn();
    int connected = 1;
    const bool online = GetCmdMgr().MainBinding().Query("network_connect", &connected) == 0 || connected != 0;
    // The class and number describe the final reply, the posted kind and code a report made along
    // the way. They can differ: an error page ends as a protocol error with kErrnoBadReply, while
    // the report says server error 500.
    struct Case {
        const char* label;
        const char* target;
        const char* action;
        long value;
        // With -1 the rule keeps applying, so retries by the library meet the same fault and the
        // command fails in the end. With 1 just the first attempt is hit and a retry can succeed.
        int count;
        long errNo;
        std::function<uint32_t()> send;
        int32_t errorClass;
        int32_t serverErrno;  // -1: any nonzero
        int32_t postedKind;   // an error report of this kind and code must have been posted (0: none needed)
        int32_t postedCode;
    };
    const auto version = [] { return GetCmdMgr().ReqGetVersion(0); };
    const auto detail = [] { return GetCmdMgr().ReqUserDetail(false); };
    const Case cases[] = {
        // An error page is no reply: the body cannot be read.
        {"HTTP 500 error page", "User.getVersion", "status", 500, -1, 0, version, CmdErrorServerProtocol,
         kErrnoBadReply, CmdErrorServer, 500},
        // HTTP 514 is final at once; its errno travels in the reply headers.
        // The same page on a JSON command: no reply either, and not sent again (it would meet
        // the same page for as long as the service fails).
        {"HTTP 500 error page on a JSON command", "Notice.getNoticeList", "status", 500, -1, 0,
         [] { return GetCmdMgr().ReqNoticeList(); }, CmdErrorServerProtocol, kErrnoBadReply, CmdErrorServer,
         500},
        // HTTP 500 with errno 4407: once the library gives up, the server's errno is final.
        {"HTTP 500 with errno 4407", "User.getVersion", "status", 500, -1, 4407, version, CmdErrorLogic, 4407,
         0, 0},
        {"HTTP 514 with errno headers", "User.getVersion", "status", 514, -1, 3001, version, CmdErrorLogic,
         3001, CmdErrorServer, 514},
        {"connection dropped in the body", "User.getVersion", "drop", 0, -1, 0, version, CmdErrorNetwork,
         kNetErrConnectionAborted, CmdErrorNetwork, kNetErrConnectionAborted},
        {"no answer, then closed", "User.getVersion", "noanswer", 300, -1, 0, version, CmdErrorNetwork,
         kNetErrConnectionAborted, CmdErrorNetwork, kNetErrConnectionAborted},
        // The library tries again by itself and the command succeeds.
        {"one HTTP 500, then the answer", "User.getUserDetail", "status", 500, 1, 0, detail, CmdErrorOk, 0,
         CmdErrorServer, 500},
        {"one dropped connection, then the answer", "User.getUserDetail", "drop", 0, 1, 0, detail, CmdErrorOk,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rules with the count -1 are not used up by the case that set them. Without this they
        // would still answer the requests of the next case, many of which have the same target.
        Tool("fault clear");
        // The checks below look at all reports in the list, so it must hold those of the current
        // case and nothing older.
        posted.clear();
        Fault(c.target, c.action, c.value, c.count, c.errNo, c.errNo ? "gone" : "");
        auto reply = Run(c.send);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->errorClass, c.errorClass) << Describe(reply);
        if (c.serverErrno >= 0) {
            EXPECT_EQ(reply->serverErrno, c.serverErrno);
        } else {
            EXPECT_NE(reply->serverErrno, 0);
        }
        if (c.errNo) {
            EXPECT_EQ(reply->serverMessage, u"gone");
        }
        if (c.postedKind) {
            EXPECT_TRUE(Posted(c.postedKind, c.postedCode));
        }
        if (c.errorClass == CmdErrorOk) {
            EXPECT_NE(reply->reply, nullptr);
            // The answer that came clears the error shown.
            ASSERT_FALSE(posted.empty());
            // A report of kind 0 takes back the error shown before, and it has to be the last one.
            // If an error came after it, the user would be left with a message about a command
            // that succeeded.
            EXPECT_EQ(posted.back().kind, 0);
            // A connection lost while the machine is connected stays quiet during the retries.
            if (std::string(c.action) == "drop") {
                EXPECT_EQ(Posted(CmdErrorNetwork, kNetErrConnectionAborted), !online);
            }
        }
        // Reports of kind 0 are left out here because they announce no error; the others must name
        // the command that met the fault.
        for (const PostedError& e : posted)
            if (e.kind != 0) {
                EXPECT_EQ(WideToUtf8(e.method), c.target);
            }
    }
}

TEST_F(CommandServiceTest, AnAnswerThatNeverComesEndsWithTheClientsTimeOut) {
    LogIn();
    Fault("User.getVersion", "noanswer", 20000, 1);
    // The request goes out on the kept-alive connection of the login: a read that times
    // out there is a time-out, not a dead address.
    CSignRequest params;
    // The request is put together by hand with the type 0 that the ordinary version request below
    // uses, so that it can be sent with a time limit of its own.
    params.AddUInt("type", 0);
    const auto start = std::chrono::steady_clock::now();
    // The limits are staggered: the client gives up after 2 seconds, the whole course must take
    // less than 10, and the test waits up to 15. A late time-out is thus reported as too slow and
    // not as a missing reply.
    auto reply = Await(SendWithTimeout(kCmdGetVersion, params, 2), std::chrono::seconds(15));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorClass, CmdErrorNetwork) << Describe(reply);
    EXPECT_EQ(reply->serverErrno, kNetErrTimeout);
    EXPECT_TRUE(Posted(CmdErrorNetwork, kNetErrTimeout));
    EXPECT_LT(took, std::chrono::seconds(10));
    // The service answers the next request as usual.
    auto next = Run([] { return GetCmdMgr().ReqGetVersion(0); });
    EXPECT_NE(RecordOf<VersionRecord>(next), nullptr) << Describe(next);
}

// A client on plain HTTP: the configuration names the plain HTTP port, the commands go over
// it, and the HTTPS test alone goes to the HTTPS host of the settings.
class PlainHttpCommandTest : public CommandServiceEnv {
protected:
    void SetUp() override {
        StartService(false);
        // A fatal failure or a skip inside StartService returns from that method but not from this
        // one. Without the check the settings would be written with ports of a service that is not
        // running.
        if (HasFatalFailure() || IsSkipped()) return;
        // The default host and the http entry name the plain port, the https entry names the other
        // one. The file must exist before the settings are loaded from it on the next line.
        scratch_.WriteFile("prog/sync.ini",
                           std::string("[server]\r\nsign_key=") + kTestSignKey +
                               "\r\ndefault_host=127.0.0.1:" + std::to_string(service_.httpPort) +
                               "\r\nhttp=127.0.0.1:" + std::to_string(service_.httpPort) +
                               "\r\nhttps=127.0.0.1:" + std::to_string(service_.httpsPort) + "\r\n");
        GetSyncConfig().LoadSyncIni("tvr_box");
        // Set after loading, so that nothing read from the file can override it.
        GetSyncConfig().ssl = 0;
    }
    void TearDown() override { StopService(); }
};

TEST_F(PlainHttpCommandTest, CommandsStayOnPlainHttpAndTheHttpsTestGoesOverHttps) {
    std::string why;
    ASSERT_TRUE(LoginChain(&why)) << why;
    // The host in use after the login chain must be the plain port. The login takes in the
    // configuration of the service, so an HTTPS address in that configuration would show up here.
    EXPECT_EQ(ApiHost(), u"127.0.0.1:" + Utf8ToWide(std::to_string(service_.httpPort)));
    auto config = Run([] { return GetCmdMgr().ReqGetConfig(); });
    const auto* cfg = RecordOf<ConfigRecord>(config);
    ASSERT_NE(cfg, nullptr) << Describe(config);
    EXPECT_EQ(cfg->isHttps, 0);
    EXPECT_EQ(config->Url().rfind("http://", 0), 0u) << config->Url();

    PutText("/Docs/readme.txt", "hello");
    auto listing = Run([] { return GetCmdMgr().ReqGetNodeList(u"\\Docs"); });
    const auto* items = RecordOf<FolderListing>(listing);
    ASSERT_NE(items, nullptr) << Describe(listing);
    EXPECT_EQ(items->items.count(u"\\Docs\\readme.txt"), 1u);
    EXPECT_EQ(listing->Url().rfind("http://127.0.0.1:" + std::to_string(service_.httpPort) + "/", 0), 0u)
        << listing->Url();

    // A server error of the login over plain HTTP asks for the HTTPS test; the test goes to
    // the HTTPS host.
    EXPECT_EQ(httpsTestAsked, 0);
    // One failed attempt is enough. The login itself still succeeds by a retry, and the failure
    // must have asked for the HTTPS test exactly once, which is why the counter was checked to be
    // 0 before.
    Fault("User.login", "status", 502, 1);
    auto login = Run([] { return GetCmdMgr().ReqLogin(); });
    ASSERT_NE(RecordOf<LoginRecord>(login), nullptr) << Describe(login);
    EXPECT_EQ(httpsTestAsked, 1);
    // The request for the test was merely counted above; here the test sends it itself, and its
    // address must have the HTTPS port although all other commands use the plain one.
    auto https = Run([] { return GetCmdMgr().ReqHttpsTest(); });
    ASSERT_TRUE(https);
    EXPECT_EQ(https->errorClass, CmdErrorOk) << Describe(https);
    EXPECT_EQ(https->Url().rfind("https://127.0.0.1:" + std::to_string(service_.httpsPort) + "/", 0), 0u)
        << https->Url();
    // A successful HTTPS test leaves the client on plain HTTP; the outcome is recorded in the
    // separate state checked next.
    EXPECT_EQ(GetSyncConfig().ssl.load(), 0);
    EXPECT_EQ(GetSyncConfig().httpsTestState.load(), 3);
}

}  // namespace
