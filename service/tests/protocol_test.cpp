// The service's side of the protocol, method by method, as the desktop client speaks it:
// the login chain, listings and the incremental tree, file operations, block transfers
// with compression and encryption, quotas, and the rest of the command table.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <json/json.h>

#include <set>

#include "service/tests/service_harness.h"

namespace vesk::service::test {
namespace {

// Speaks the client's protocol to one running service and compares the replies with values worked
// out in the test. The tests share the process but use accounts and spaces of their own, so their
// trees, versions and quotas do not mix. RunCli changes the same data folder from outside, which
// makes it a second writer whose changes the service has to show. An upload starts with
// SyncGetAddr for a token and goes on as blocks or as a whole file; results are read back through
// listings, Nodes or the tree command. Error numbers are part of what is checked, so most refusals
// are compared exactly.
constexpr size_t kBlock = 524288;

Json::Value ParseJson(const std::string& s) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    r->parse(s.data(), s.data() + s.size(), &v, &err);
    return v;
}

// Bytes that compress somewhat but are not all alike.
std::string Pattern(size_t n, unsigned seed) {
    // The same length and seed give the same bytes, so a test can call this twice and get content
    // with the same hash. Another seed gives other content.
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // The unsigned arithmetic wraps at 32 bits, which this kind of generator relies on. The
        // top byte is used below because the low bits of such a sequence repeat after a short
        // period.
        x = x * 1103515245u + 12345u;
        // One byte in seven is pseudo-random; the others are a letter that changes every 64 bytes:
        // 'a' for 0 to 63, 'b' from 64 on, and 'a' again from 1664. The letters let the data
        // shrink, and the random bytes keep the blocks of a file different.
        s[i] = (i % 7 == 0) ? (char)(x >> 24) : (char)('a' + (i / 64) % 26);
    }
    return s;
}

// The service starts on a folder without accounts, and the tests add accounts and spaces while it
// runs. It therefore has to find new ones without a restart. The members are static because the
// suite's set-up has no fixture object.
class Protocol : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        sp_ = new ServiceProcess;
        ASSERT_TRUE(sp_->Start(scratch_->Path("data")));
    }
    // The exit code is taken first and the folder is deleted last, as the process uses the folder
    // until it has stopped.
    static void TearDownTestSuite() {
        EXPECT_EQ(0, sp_->Stop()) << "a clean stop, nothing left for the sanitizers";
        delete sp_;
        delete scratch_;
    }
    static std::string Data() { return scratch_->Path("data"); }
    // A logged-in client of a new account and space.
    static ApiClient Client(const std::string& name, const std::string& eid, bool https = true,
                            int64_t quota = 0) {
        std::string cred = Provision(Data(), name, eid, quota);
        ApiClient api(*sp_, https);
        // A failed login is recorded with EXPECT because the ASSERT macros return without a value
        // and cannot be used in a function that returns a client. The caller goes on with a client
        // that is not logged in, so later failures may follow from this one.
        EXPECT_TRUE(api.Login(cred, eid)) << name;
        return api;
    }
    // A reply without "ver" reads as 0, since atoll gives 0 for an empty text. A failed call
    // therefore shows up as a wrong version in the comparisons.
    static int64_t Version(ApiClient& api) {
        return atoll(XmlText(api.Call("User.getVersion", {{"type", "0"}}).body, "ver").c_str());
    }
    static Scratch* scratch_;
    static ServiceProcess* sp_;
};
Scratch* Protocol::scratch_ = nullptr;
ServiceProcess* Protocol::sp_ = nullptr;

// The large count asks for the whole folder in one page, so the callers need not follow pages.
Pairs NodeListParams(const std::string& path) {
    return {{"path", path}, {"start", "0"}, {"count", "1000000"}, {"thumb", "0"}};
}

// One node of an incremental or full listing. The tests take type 1 as a folder and a status other
// than 0 as deleted, and they match nodes by nid, because the name changes with a rename while nid
// stays.
struct Listed {
    std::string nid, pid, name, hash;
    int type = 0, status = 0;
    int64_t size = 0, nv = 0;
};

// Keeps the order of the reply, which matters to callers that let a later record of a node replace
// an earlier one. Missing numbers become 0 and missing texts stay empty.
std::vector<Listed> Nodes(const std::string& xml) {
    std::vector<Listed> out;
    for (const auto& n : XmlAll(xml, "node_list")) {
        Listed l;
        l.nid = XmlText(n, "nid");
        l.pid = XmlText(n, "pid");
        l.name = XmlText(n, "name");
        l.hash = XmlText(n, "file_hash");
        l.type = atoi(XmlText(n, "type").c_str());
        l.status = atoi(XmlText(n, "status").c_str());
        l.size = atoll(XmlText(n, "count_size").c_str());
        l.nv = atoll(XmlText(n, "nv").c_str());
        out.push_back(l);
    }
    return out;
}

// Follows an incremental listing from gsp page by page, as the engine does.
std::vector<Listed> IncrAll(ApiClient& api, std::string* gsp, int count, int* pages = nullptr) {
    std::vector<Listed> all;
    std::string spnid;
    // The limit of 100 pages ends the loop if the replies never come to an end, so that such a
    // fault gives a failed test and not an endless one.
    for (int page = 0; page < 100; ++page) {
        Pairs p = {{"gsp", *gsp}};
        // The first page is asked for with gsp alone; spnid is added once a reply has given one.
        // Both marks for the next page come from the last reply, and the caller's gsp moves along,
        // ready for a later call.
        if (!spnid.empty()) p.push_back({"spnid", spnid});
        p.push_back({"count", std::to_string(count)});
        p.push_back({"from_comet", "0"});
        p.push_back({"uv", "0"});
        Reply r = api.Call("Incr.getIncrGlobal", p);
        EXPECT_EQ(0, XmlErrno(r.body)) << r.body;
        auto nodes = Nodes(r.body);
        all.insert(all.end(), nodes.begin(), nodes.end());
        int retnum = atoi(XmlText(r.body, "retnum").c_str());
        // The service's own count has to agree with the nodes in the page, because the end of the
        // listing is judged by that count.
        EXPECT_EQ((int)nodes.size(), retnum);
        *gsp = XmlText(r.body, "gsp");
        spnid = XmlText(r.body, "spnid");
        if (pages) *pages = page + 1;
        // A page shorter than asked for is the last one. A full page does not say whether more
        // follows, so with count 1 the loop goes on after each node until a page is empty or gsp
        // is blank. The page counter is set before this line and includes the last page.
        if (retnum < count || gsp->empty()) break;
    }
    return all;
}

TEST_F(Protocol, LoginChainGivesSessionKeysAndAccountDetail) {
    std::string cred = Provision(Data(), "carol", "c1", 1 << 20);
    ApiClient api(*sp_);
    Reply bad = api.Call("User.getConfig", {{"q", "nope"}, {"t", "nope"}});
    EXPECT_EQ(2008, XmlErrno(bad.body));
    std::string q, t;
    ASSERT_TRUE(SplitCredential(cred, &q, &t));
    // The right q with a wrong t gives the same 2008 as two wrong values, so the reply does not
    // tell which half was at fault.
    api.q = q;
    api.t = t + "x";
    EXPECT_EQ(2008, XmlErrno(api.Call("User.login", {{"q", q}, {"t", t + "x"}, {"sv", "1"}}).body));

    Reply cfg = api.Call("User.getConfig", {{"q", q}, {"t", t}});
    ASSERT_EQ(0, XmlErrno(cfg.body)) << cfg.body;
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp_->https), XmlText(cfg.body, "http"));
    EXPECT_EQ("1", XmlText(cfg.body, "is_https"));
    EXPECT_FALSE(XmlText(cfg.body, "cfg").empty());
    EXPECT_NE(std::string::npos, XmlText(cfg.body, "addr_1").find(','));
    // The element is called "http" for both schemes, but its port follows the connection: the
    // HTTPS port for the client above and the plain port for this one. A client that took over the
    // wrong one would change scheme on its next call.
    ApiClient plain(*sp_, /*https=*/false);
    Reply pcfg = plain.Call("User.getConfig", {{"q", q}, {"t", t}});
    EXPECT_EQ("127.0.0.1:" + std::to_string(sp_->http), XmlText(pcfg.body, "http"))
        << "the address of its own scheme";
    EXPECT_EQ("0", XmlText(pcfg.body, "is_https"));

    ASSERT_TRUE(api.Login(cred, "c1"));
    EXPECT_EQ("c1", api.eid);
    EXPECT_LE(api.zid.size(), 15u);
    Reply d = api.Call("User.getUserDetail", {});
    ASSERT_EQ(0, XmlErrno(d.body)) << d.body;
    EXPECT_EQ(api.zid, XmlText(d.body, "zid"));
    EXPECT_EQ("carol", XmlText(d.body, "name"));
    // The quota given when the space was made comes back as total_size: 1 << 20 is 1048576 bytes.
    // Nothing has been stored yet, so used_size is 0.
    EXPECT_EQ(std::to_string(1 << 20), XmlText(d.body, "total_size"));
    EXPECT_EQ("0", XmlText(d.body, "used_size"));
    Reply v = api.Call("User.getVersion", {{"type", "0"}});
    EXPECT_EQ(XmlText(d.body, "version"), XmlText(v.body, "ver"));
    EXPECT_FALSE(v.Header("Date").empty());
    Reply ent = api.Call("Enterprise.getListByUser", {{"notify_ui", "1"}, {"cache_status", "2"}});
    EXPECT_EQ("c1", XmlText(XmlText(ent.body, "owner"), "eid")) << ent.body;

    // A login to a space the account is not a member of is refused.
    ApiClient other(*sp_);
    other.eid = "not-mine";
    other.q = q;
    other.t = t;
    EXPECT_NE(0, XmlErrno(other.Call("User.login", {{"q", q}, {"t", t}, {"sv", "1"}}).body));

    // The level login (User.login without "sv", with the live token) keeps the session.
    Reply level = api.Call("User.login", {{"q", q}, {"t", t}});
    // Login has stored the token and key in the client. A new key here would leave that stored key
    // without use for the blocks that follow, so both have to come back unchanged.
    EXPECT_EQ(api.token, XmlText(level.body, "token"));
    EXPECT_EQ(api.key, XmlText(level.body, "key"));

    // The logout comes last because it ends the session that the checks above need. The next call
    // sends the same token and gets 2006, the answer for a request without a live session.
    EXPECT_EQ(0, XmlErrno(api.Call("User.logout", {}).body));
    EXPECT_EQ(2006, XmlErrno(api.Call("User.getUserDetail", {}).body)) << "the token is gone after logout";
}

TEST_F(Protocol, FilePutByTheCommandLineAppearsInNodeListAndIncrementalListing) {
    ApiClient api = Client("dave", "d1");
    Reply b = api.Call("Incr.getBgsp", {});
    ASSERT_EQ(0, XmlErrno(b.body));
    // The start point is taken before anything is stored. The incremental listing from it then has
    // to hold exactly what the following commands change.
    std::string gsp = XmlText(b.body, "bgsp");
    ASSERT_FALSE(gsp.empty());

    ASSERT_EQ(0,
              RunCli({"put", "--data", Data(), "--eid", "d1", "--path", "/Docs/a.txt", "--text", "hello"}));
    Reply root = api.Call("File.getNodeList", NodeListParams("/"));
    ASSERT_EQ(1u, XmlAll(root.body, "dir_info").size()) << root.body;
    EXPECT_EQ("/Docs/", XmlText(XmlAll(root.body, "dir_info")[0], "fname"));
    Reply docs = api.Call("File.getNodeList", NodeListParams("/Docs/"));
    ASSERT_EQ(1u, XmlAll(docs.body, "file_info").size()) << docs.body;
    EXPECT_EQ("/Docs/a.txt", XmlText(XmlAll(docs.body, "file_info")[0], "fname"));
    // A folder that does not exist gives 3001 and not an empty list, so that a client can tell a
    // missing folder from one without content.
    EXPECT_EQ(3001, XmlErrno(api.Call("File.getNodeList", NodeListParams("/Nope/")).body));

    auto changes = IncrAll(api, &gsp, 1000);
    // One stored file makes two changes, as the folder /Docs did not exist and is made along with
    // it.
    ASSERT_EQ(2u, changes.size());
    // The order of the two nodes is not taken for granted, so they are told apart by type. The
    // links are then checked: the folder lies at the top with pid "0", and the file's pid is the
    // folder's nid.
    const Listed& dir = changes[0].type == 1 ? changes[0] : changes[1];
    const Listed& file = changes[0].type == 1 ? changes[1] : changes[0];
    EXPECT_EQ("Docs", dir.name);
    EXPECT_EQ("0", dir.pid);
    EXPECT_EQ("a.txt", file.name);
    EXPECT_EQ(dir.nid, file.pid);
    EXPECT_EQ(5, file.size);
    EXPECT_EQ(ContentHash("hello"), file.hash);

    // Nothing new: an empty page and the same start point.
    std::string same = gsp;
    EXPECT_TRUE(IncrAll(api, &same, 1000).empty());
    EXPECT_EQ(gsp, same);

    // The full listing in pages of one node.
    std::vector<Listed> full;
    // The full listing keeps one start point for all its pages, passed as both bgsp and gsp, and
    // moves on by spnid alone. In IncrAll, by contrast, gsp changes with each reply.
    std::string page = XmlText(api.Call("Incr.getBgsp", {}).body, "bgsp"), spnid;
    for (int i = 0; i < 10; ++i) {
        Pairs p = {{"bgsp", page}, {"gsp", page}, {"count", "1"}};
        if (!spnid.empty()) p.push_back({"spnid", spnid});
        Reply r = api.Call("Incr.getGlobalNodes", p);
        auto nodes = Nodes(r.body);
        full.insert(full.end(), nodes.begin(), nodes.end());
        spnid = XmlText(r.body, "spnid");
        if (nodes.size() < 1 || XmlText(r.body, "gsp").empty()) break;
    }
    EXPECT_EQ(2u, full.size());

    // A rename and a delete by another client show up, paged one by one.
    ASSERT_EQ(0, RunCli({"rename", "--data", Data(), "--eid", "d1", "--path", "/Docs/a.txt", "--new-name",
                         "b.txt"}));
    ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "d1", "--path", "/Docs/c.txt", "--text", "c"}));
    ASSERT_EQ(0, RunCli({"delete", "--data", Data(), "--eid", "d1", "--path", "/Docs"}));
    int pages = 0;
    // IncrAll moves gsp forward, so the old start point is saved first. It is needed below for the
    // request that has to be refused as too old.
    std::string before = gsp;
    auto later = IncrAll(api, &gsp, 1, &pages);
    EXPECT_GE(pages, 3);
    // A node may turn up more than once while the changes are paged one by one. The map keeps the
    // last record for each nid, which is its final state. Three remain: the folder, the renamed
    // file and c.txt.
    std::map<std::string, Listed> last;
    for (const auto& n : later) last[n.nid] = n;
    ASSERT_EQ(3u, last.size());
    for (const auto& [nid, n] : last) EXPECT_NE(0, n.status) << n.name << " is deleted with its folder";
    EXPECT_EQ("b.txt", last[file.nid].name);

    // Once the service forgets deleted nodes, an old start point is too old.
    ASSERT_EQ(0, RunCli({"space", "purge", "--data", Data(), "--eid", "d1"}));
    // The point saved in "before" lies ahead of the purged deletions, so the service can no longer
    // tell a client at that point what was deleted. The current gsp has already passed them and
    // needs nothing from the purged part.
    Reply old =
        api.Call("Incr.getIncrGlobal", {{"gsp", before}, {"count", "100"}, {"from_comet", "0"}, {"uv", "0"}});
    EXPECT_EQ(3203, XmlErrno(old.body));
    Reply fresh =
        api.Call("Incr.getIncrGlobal", {{"gsp", gsp}, {"count", "100"}, {"from_comet", "0"}, {"uv", "0"}});
    EXPECT_EQ(0, XmlErrno(fresh.body)) << "the current start point stays usable";
}

// The live node count every listing carries follows each change at once: one made through
// the service, one made by another writer of the database (the command line), a delete, a
// refused operation; and pages of one listing agree.
TEST_F(Protocol, ListingTotalsFollowEveryChange) {
    ApiClient api = Client("kate", "k1");
    // Reads the node count from five replies: the start point, two pages of the full listing, the
    // incremental listing and the account detail. They have to agree before the number is used, so
    // a count that is right in one reply and stale in another fails here.
    auto totals = [&] {
        const std::string bgsp = XmlText(api.Call("Incr.getBgsp", {}).body, "bgsp");
        std::vector<std::string> seen;
        seen.push_back(XmlText(api.Call("Incr.getBgsp", {}).body, "total"));
        for (const char* spnid : {"", "1"}) {
            Pairs p = {{"bgsp", bgsp}, {"gsp", bgsp}, {"count", "1"}};
            if (*spnid) p.push_back({"spnid", spnid});
            seen.push_back(XmlText(api.Call("Incr.getGlobalNodes", p).body, "total"));
        }
        seen.push_back(XmlText(
            api.Call("Incr.getIncrGlobal", {{"gsp", bgsp}, {"count", "1"}, {"from_comet", "0"}, {"uv", "0"}})
                .body,
            "total"));
        seen.push_back(XmlText(api.Call("User.getUserDetail", {}).body, "count_node"));
        for (const std::string& t : seen) EXPECT_EQ(seen[0], t) << "every reply counts alike";
        return atoll(seen[0].c_str());
    };
    auto mkdir = [&](const char* name) {
        return XmlErrno(
            api.Call("File.createDir", {{"fname", name}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}})
                .body);
    };
    // The checks compare with this first value and not with fixed numbers, so they do not depend
    // on how many nodes a new space starts with.
    const int64_t t0 = totals();
    ASSERT_EQ(0, mkdir("/A/"));
    EXPECT_EQ(t0 + 1, totals());
    // The folder exists, so the call is refused with 3005. The count is read again because a
    // refused operation must not leave a change in it.
    EXPECT_EQ(3005, mkdir("/A/"));
    EXPECT_EQ(t0 + 1, totals());
    ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "k1", "--path", "/A/x.txt", "--text", "x"}));
    EXPECT_EQ(t0 + 2, totals());
    ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "k1", "--path", "/A/x.txt", "--text", "y"}));
    EXPECT_EQ(t0 + 2, totals()) << "a new version is the same node";
    // Recycling the folder takes two nodes from the count in one call, itself and x.txt, and so
    // returns from t0 + 2 to t0.
    ASSERT_EQ(0, XmlErrno(api.Call("File.recycle", {{"fname", "/A/"}}).body));
    EXPECT_EQ(t0, totals()) << "the folder and its file are gone";
    ASSERT_EQ(0, RunCli({"mkdir", "--data", Data(), "--eid", "k1", "--path", "/C"}));
    EXPECT_EQ(t0 + 1, totals());
    ASSERT_EQ(0, RunCli({"delete", "--data", Data(), "--eid", "k1", "--path", "/C"}));
    EXPECT_EQ(t0, totals());
}

TEST_F(Protocol, FolderAndFileOperationsChangeTheTreeAndBumpTheVersion) {
    ApiClient api = Client("erin", "f1");
    int64_t v0 = Version(api);
    Reply mk =
        api.Call("File.createDir", {{"fname", "/A/"}, {"fctime", "100"}, {"fmtime", "200"}, {"fattr", "16"}});
    ASSERT_EQ(0, XmlErrno(mk.body)) << mk.body;
    EXPECT_FALSE(XmlText(mk.body, "ver").empty());
    api.Call("File.createDir", {{"fname", "/B/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}});
    ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "f1", "--path", "/A/x.txt", "--text", "x"}));
    // This version is read after the set-up, and the steps are counted from it. How much the
    // set-up calls and the command line have added is left open, apart from its being more than
    // nothing.
    int64_t v1 = Version(api);
    EXPECT_GT(v1, v0);

    // The steps build on each other and cannot be reordered: the file must be y.txt before it
    // moves to /B/, and /A/ must still exist when /B/ is to take its name. Creating a folder over
    // a folder gives 3005, over a file 3006, and a rename onto a taken name gives 3006 as well.
    // /B/C/D/ needs the missing folder C too, yet counts as one change.
    struct Step {
        const char* method;
        Pairs params;
        int wantErrno;
    } steps[] = {
        {"File.rename", {{"src_name", "/A/x.txt"}, {"new_name", "y.txt"}}, 0},
        {"File.rename", {{"src_name", "/A/missing.txt"}, {"new_name", "z.txt"}}, 3001},
        {"File.move", {{"src_name", "/A/y.txt"}, {"new_name", "/B/"}}, 0},
        {"File.move", {{"src_name", "/A/"}, {"new_name", "/A/"}}, 1001},
        {"File.rename", {{"src_name", "/B/"}, {"new_name", "A/"}}, 3006},
        {"File.createDir", {{"fname", "/B/y.txt/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}}, 3006},
        {"File.createDir", {{"fname", "/B/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}}, 3005},
        {"File.createDir", {{"fname", "/B/C/D/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}}, 0},
        {"File.recycle", {{"fname", "/A/"}}, 0},
        {"File.recycle", {{"fname", "/A/"}}, 3001},
    };
    int64_t last = v1;
    for (const auto& s : steps) {
        Reply r = api.Call(s.method, s.params);
        EXPECT_EQ(s.wantErrno, XmlErrno(r.body)) << s.method << " " << s.params[0].second << ": " << r.body;
        // The version is read after refused steps as well. An operation that raised it and then
        // failed would make clients look for changes that do not exist.
        int64_t now = Version(api);
        if (s.wantErrno == 0)
            EXPECT_EQ(now, last + 1) << s.method << " raises the version by one, as the client counts";
        else
            EXPECT_EQ(now, last) << s.method << " refused, version kept";
        last = now;
    }
    std::string tree;
    ASSERT_EQ(0, RunCli({"tree", "--data", Data(), "--eid", "f1"}, &tree));
    // A line of the tree holds path, size and SHA-1 with tabs between them. The file was renamed
    // and moved since it was stored, and its one byte "x" has to be the same.
    EXPECT_NE(std::string::npos, tree.find("/B/y.txt\t1\t" + Sha1Hex("x"))) << tree;
    EXPECT_EQ(std::string::npos, tree.find("/A/")) << tree;

    // The same operations from the command line, as another client of the space.
    ASSERT_EQ(0, RunCli({"mkdir", "--data", Data(), "--eid", "f1", "--path", "/C"}));
    EXPECT_NE(0, RunCli({"mkdir", "--data", Data(), "--eid", "f1", "--path", "/C"}));
    ASSERT_EQ(0, RunCli({"move", "--data", Data(), "--eid", "f1", "--path", "/B/y.txt", "--dest", "/C"}));
    EXPECT_NE(0, RunCli({"move", "--data", Data(), "--eid", "f1", "--path", "/C", "--dest", "/C"}));
    std::string list;
    ASSERT_EQ(0, RunCli({"list", "--data", Data(), "--eid", "f1", "--path", "/C"}, &list));
    // The list command prints names within the folder, not full paths, so the one entry of /C has
    // to begin at position 0.
    EXPECT_EQ(0u, list.find("y.txt\t1\t")) << list;
    EXPECT_GT(Version(api), last);
    Reply c = api.Call("File.getNodeList", NodeListParams("/C/"));
    EXPECT_EQ("/C/y.txt", XmlText(XmlAll(c.body, "file_info").at(0), "fname"));
}

TEST_F(Protocol, NamesTravelExactlyAndCompareWithoutCase) {
    ApiClient api = Client("nina", "n1");
    // The names hold the characters that separate or escape something on the way: '&', '=', '+'
    // and '%' in queries, ';' in cookies, '<' and quotes in XML, besides text outside ASCII. A
    // missing or doubled encoding step changes at least one of them.
    const char* names[] = {"报告 2024", "a+b&c=d", "100% <sure>", "it's \"quoted\"", "semi;colon"};
    for (const char* n : names) {
        Reply r = api.Call(
            "File.createDir",
            {{"fname", "/" + std::string(n) + "/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}});
        EXPECT_EQ(0, XmlErrno(r.body)) << n << ": " << r.body;
    }
    Reply root = api.Call("File.getNodeList", NodeListParams("/"));
    // The names are gathered in a set because the order in which the service lists folders is not
    // part of this check.
    std::set<std::string> listed;
    for (const auto& d : XmlAll(root.body, "dir_info")) listed.insert(XmlText(d, "fname"));
    for (const char* n : names)
        EXPECT_TRUE(listed.count("/" + std::string(n) + "/")) << n << "\n" << root.body;
    // This path differs from "a+b&c=d" in case alone. It counts as taken when a folder is created,
    // giving 3005, and it finds the existing folder when it is the source of the rename below.
    EXPECT_EQ(3005,
              XmlErrno(api.Call("File.createDir",
                                {{"fname", "/A+B&C=D/"}, {"fctime", "1"}, {"fmtime", "1"}, {"fattr", "16"}})
                           .body));
    EXPECT_EQ(0,
              XmlErrno(api.Call("File.rename", {{"src_name", "/A+B&C=D/"}, {"new_name", "Renamed/"}}).body));
    std::string tree;
    ASSERT_EQ(0, RunCli({"tree", "--data", Data(), "--eid", "n1"}, &tree));
    EXPECT_NE(std::string::npos, tree.find("/Renamed/")) << tree;
    EXPECT_NE(std::string::npos, tree.find("/报告 2024/")) << tree;
}

// Sends a file by the block road: Sync.getAddr, Upload.request, Upload.block, Upload.commit.
struct UploadOutcome {
    // The value stays -1 until SyncGetAddr has filled it from a reply. In the tests an empty http
    // with errno 0 means that the service already holds the content, and autoCommit means that
    // nothing more has to be sent for this path.
    int errnoValue = -1;
    std::string ver, tk, http;
    bool autoCommit = false;
};

UploadOutcome SyncGetAddr(ApiClient& api, const std::string& path, const std::string& data) {
    std::string fhash = ContentHash(data);
    // The same account, space, hash, path and size go into the sum and into the call. Sync.getAddr
    // refuses a sum that does not match, so a value changed in one place has to be changed in the
    // other.
    Pairs sum = {{"zid", api.zid},
                 {"eid", api.eid},
                 {"fhash", fhash},
                 {"fname", path},
                 {"fsize", std::to_string(data.size())}};
    Reply r = api.Call("Sync.getAddr", {{"fname", path},
                                        {"fsize", std::to_string(data.size())},
                                        {"fhash", fhash},
                                        {"fctime", "1000"},
                                        {"fmtime", "2000"},
                                        {"fattr", "32"},
                                        {"fsum", Sign(sum, api.signKey)},
                                        {"feedback", "default"}});
    UploadOutcome o;
    o.errnoValue = XmlErrno(r.body);
    o.ver = XmlText(r.body, "ver");
    o.tk = XmlText(r.body, "tk");
    o.http = XmlText(r.body, "http");
    o.autoCommit = XmlText(r.body, "autoCommit") == "1";
    return o;
}

// Describes the file as the block list that Upload.request expects. Indexes start at 1, offsets
// are texts, and sizes are numbers. A file of 1049810 bytes gives offsets 0, 524288 and 1048576,
// the last block with 1234 bytes. Empty data gives an empty list.
std::string CompareBody(const std::string& data) {
    Json::Value arr(Json::arrayValue);
    for (size_t off = 0, i = 1; off < data.size(); off += kBlock, ++i) {
        Json::Value e(Json::objectValue);
        e["bhash"] = Sha1Hex(data.substr(off, kBlock));
        e["bidx"] = (int)i;
        e["boffset"] = std::to_string(off);
        e["bsize"] = (int)std::min(kBlock, data.size() - off);
        arr.append(e);
    }
    Json::Value root(Json::objectValue);
    root["request"]["block_info"] = arr;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, root) + "\n";
}

// The times and the attribute repeat those sent by SyncGetAddr, so both steps of an upload
// describe the same file. The path is not among these values; the callers send it as a form field
// of its own.
Pairs FileParams(const std::string& data, const std::string& tk) {
    return {{"fsize", std::to_string(data.size())},
            {"fhash", ContentHash(data)},
            {"fctime", "1000"},
            {"fmtime", "2000"},
            {"fattr", "32"},
            {"tk", tk}};
}

TEST_F(Protocol, BlockUploadAndCommitYieldAFileWhoseSha1AndSizeMatch) {
    ApiClient api = Client("frank", "g1", /*https=*/false);
    // Two whole blocks and 1234 bytes more make three blocks, so the upload covers a first, a
    // middle and a short last one.
    std::string data = Pattern(2 * kBlock + 1234, 7);
    UploadOutcome a = SyncGetAddr(api, "/big/file.bin", data);
    ASSERT_EQ(0, a.errnoValue);
    ASSERT_FALSE(a.tk.empty());
    EXPECT_FALSE(a.autoCommit);
    EXPECT_FALSE(a.http.empty());

    Reply cmp = api.Call("Upload.request", FileParams(data, a.tk),
                         {{"file", CompareBody(data), "file.dat"}, {"fname", "/big/file.bin", ""}});
    Json::Value plan = ParseJson(cmp.body);
    ASSERT_EQ(0, plan["errno"].asInt()) << cmp.body;
    std::string tid = plan["data"]["tid"].asString();
    ASSERT_EQ(3, plan["data"]["btotal"].asInt());
    ASSERT_EQ(3u, plan["data"]["block_info"].size());
    EXPECT_EQ(0, plan["data"]["block_info"][0]["found"].asInt());

    // The early commit has to be refused without ending the upload: the same tid is used
    // afterwards for the blocks and for the commit that succeeds.
    Reply early = api.Call("Upload.commit", {{"tid", tid}});
    EXPECT_NE(0, XmlErrno(early.body)) << "a commit before the blocks arrive is refused";

    for (size_t off = 0, i = 1; off < data.size(); off += kBlock, ++i) {
        std::string block = data.substr(off, kBlock);
        // A block is deflated first and encrypted after, as encrypted bytes no longer shrink.
        // bhash and bsize describe the original block, while compress_size is the length between
        // the two steps, before the padding of the cipher.
        std::string z = Deflate(block);
        std::string body = Aes256CbcEncrypt(api.key, api.iv, z);
        Pairs p = {{"tid", tid},
                   {"bhash", Sha1Hex(block)},
                   {"bidx", std::to_string(i)},
                   {"boffset", std::to_string(off)},
                   {"bsize", std::to_string(block.size())},
                   {"q", api.q},
                   {"t", api.t},
                   {"compress", "1"},
                   {"compress_size", std::to_string(z.size())},
                   {"encrypt", "2"}};
        if (i == 2) {
            // A block whose bytes were changed on the way is refused, and can be sent again.
            std::string bad = body;
            // One changed bit in the encrypted bytes garbles a whole 16-byte piece after
            // decryption, so the block cannot come out with its hash. The good body is then sent
            // with the same parameters, which shows that the refusal has not used up the block's
            // place.
            bad[bad.size() / 2] ^= 1;
            Reply r = api.Call("Upload.block", p, {{"file", bad, "file.dat"}});
            EXPECT_NE(0, XmlErrno(r.body)) << "a damaged block";
        }
        Reply r = api.Call("Upload.block", p, {{"file", body, "file.dat"}});
        ASSERT_EQ(0, XmlErrno(r.body)) << r.body;
    }
    Reply commit = api.Call("Upload.commit", {{"tid", tid}});
    ASSERT_EQ(0, XmlErrno(commit.body)) << commit.body;
    EXPECT_EQ("1", XmlText(commit.body, "autoCommit"));
    EXPECT_FALSE(XmlText(commit.body, "ver").empty());

    std::string tree;
    ASSERT_EQ(0, RunCli({"tree", "--data", Data(), "--eid", "g1"}, &tree));
    // The size and SHA-1 are those of the whole file, though the service was sent three blocks. A
    // block stored in the wrong order or cut short would change the hash.
    EXPECT_NE(std::string::npos,
              tree.find("/big/file.bin\t" + std::to_string(data.size()) + "\t" + Sha1Hex(data)))
        << tree;

    // The same content at another path is not sent again: Sync.addFile by token.
    UploadOutcome held = SyncGetAddr(api, "/copy.bin", data);
    // The content is known but the path is new: there is no upload address, and the file is not
    // there yet either. Sync.addFile then needs the token and the path alone, without a body.
    ASSERT_EQ(0, held.errnoValue);
    EXPECT_TRUE(held.http.empty());
    EXPECT_FALSE(held.autoCommit);
    Reply add = api.Call("Sync.addFile", {{"tk", held.tk}}, {{"fname", "/copy.bin", ""}});
    ASSERT_EQ(0, XmlErrno(add.body)) << add.body;
    // And at its own path again it is done at once.
    UploadOutcome same = SyncGetAddr(api, "/copy.bin", data);
    EXPECT_TRUE(same.autoCommit);
    // Asks for the block plan of the same content under a third path. The first request had found
    // = 0 for its first block; now each block has to be found, so a client has nothing left to
    // send.
    Reply compare = api.Call("Upload.request", FileParams(data, held.tk),
                             {{"file", CompareBody(data), "file.dat"}, {"fname", "/x.bin", ""}});
    Json::Value again = ParseJson(compare.body);
    for (const auto& b : again["data"]["block_info"])
        EXPECT_EQ(1, b["found"].asInt()) << "known blocks are found";

    ASSERT_EQ(0, RunCli({"tree", "--data", Data(), "--eid", "g1"}, &tree));
    EXPECT_NE(std::string::npos,
              tree.find("/copy.bin\t" + std::to_string(data.size()) + "\t" + Sha1Hex(data)))
        << tree;
}

TEST_F(Protocol, AnEncryptedCompressedBlockDecodesWithTheSessionKeyAndIv) {
    ApiClient api = Client("gina", "h1", /*https=*/false);
    // The length of 528288 bytes gives two blocks, a full one and one of 4000 bytes.
    std::string data = Pattern(kBlock + 4000, 3);
    std::string local = scratch_->Path("h1.bin");
    {
        FILE* f = fopen(local.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
    ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "h1", "--path", "/d/h1.bin", "--file", local}));
    Reply info =
        api.Call("Sync.getDownloadInfo", {{"fpath", "/d/h1.bin"}, {"nid", ""}, {"feedback", "default"}});
    ASSERT_EQ(0, XmlErrno(info.body)) << info.body;
    std::string fi = XmlText(info.body, "file_info");
    EXPECT_EQ(std::to_string(data.size()), XmlText(fi, "fsize"));
    EXPECT_EQ(ContentHash(data), XmlText(fi, "fhash"));
    EXPECT_EQ("1", XmlText(fi, "compress"));
    std::string dt = XmlText(fi, "dt");

    Reply meta = api.Call("Download.getMetaInfo",
                          {{"fhash", XmlText(fi, "fhash")}, {"nid", XmlText(fi, "nid")}, {"dt", dt}});
    Json::Value m = ParseJson(meta.body);
    ASSERT_EQ(0, m["errno"].asInt()) << meta.body;
    ASSERT_EQ(2u, m["data"]["block_info"].size());
    std::string whole;
    for (const auto& b : m["data"]["block_info"]) {
        // Each block is fetched once in the clear and once encrypted, and both have to inflate to
        // the bytes that bhash names. The encrypted one alone is added to the whole, so no block
        // is counted twice.
        for (int encrypt = 0; encrypt < 2; ++encrypt) {
            Pairs p = {{"bhash", b["bhash"].asString()}, {"dt", dt}, {"compress", "1"}};
            if (encrypt) p.push_back({"encrypt", "2"});
            Reply r = api.Call("Download.downloadBlock", p);
            ASSERT_EQ(200, r.status);
            std::string plain = r.body;
            if (encrypt) {
                ASSERT_TRUE(Aes256CbcDecrypt(api.key, api.iv, r.body, &plain))
                    << "decrypts with the session's key and IV";
                // CBC with padding gives a multiple of 16 bytes. A body of another length would
                // mean that the data was not encrypted or was cut.
                EXPECT_EQ(0u, r.body.size() % 16);
            }
            std::string block;
            ASSERT_TRUE(Inflate(plain, kBlock + 64, &block));
            EXPECT_EQ(b["bsize"].asUInt(), block.size());
            EXPECT_EQ(b["bhash"].asString(), Sha1Hex(block));
            // About a seventh of a full block is random, some 75000 of 524288 bytes, and the rest
            // shrinks well. The result therefore lies far below half, while a block sent stored
            // would fail.
            if (!encrypt && block.size() == kBlock)
                EXPECT_LT(r.body.size(), block.size() / 2) << "a block that shrinks is deflated";
            if (encrypt) whole += block;
        }
    }
    EXPECT_EQ(Sha1Hex(data), Sha1Hex(whole));
    // A block that does not shrink still comes as a stream, stored rather than deflated: whole
    // stored pieces of 65535 bytes, a short last one, and a block just above the trial's size.
    uint64_t x = 88172645463325252ull;
    // The sizes meet the borders of the 65535-byte pieces: 524288 is eight whole ones and 8 bytes,
    // 65535 exactly one, 65536 one and a single byte, 196605 exactly three, and 16385 one short
    // piece.
    for (size_t size : {kBlock, size_t{16385}, size_t{65535}, size_t{65536}, size_t{3 * 65535}}) {
        SCOPED_TRACE(size);
        std::string noise(size, '\0');
        for (char& ch : noise) {
            // The generator's state runs on from one size to the next, so the files have different
            // contents and hashes. The top byte of each state gives noise that deflate cannot
            // shrink.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            ch = static_cast<char>(x >> 56);
        }
        const std::string name = "noise" + std::to_string(size) + ".bin";
        std::string path = scratch_->Path(name);
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(noise.data(), 1, noise.size(), f);
        fclose(f);
        ASSERT_EQ(0,
                  RunCli({"put", "--data", Data(), "--eid", "h1", "--path", "/d/" + name, "--file", path}));
        // The token dt was given out for /d/h1.bin and is used here for blocks of other files in
        // the same space. The block itself is chosen by its SHA-1.
        Reply z =
            api.Call("Download.downloadBlock", {{"bhash", Sha1Hex(noise)}, {"dt", dt}, {"compress", "1"}});
        ASSERT_EQ(200, z.status);
        std::string block;
        ASSERT_TRUE(Inflate(z.body, size + 64, &block));
        EXPECT_EQ(Sha1Hex(noise), Sha1Hex(block));
        EXPECT_EQ(size, block.size());
        // The stream may add 6 bytes, 2 of header and 4 of checksum, and 5 for each stored piece.
        // For 65536 bytes that is 6 + 5 * 2 = 16. An exact multiple of 65535 leaves room for one
        // more, empty piece.
        EXPECT_LE(z.body.size(), noise.size() + 6 + 5 * (size / 65535 + 1));
    }
    // Another session's key does not open it.
    ApiClient second(*sp_, false);
    // The same account logs in a second time, which gives a second session in the same space. The
    // difference tested here is thus the session's key and not the right to read the block.
    ASSERT_TRUE(second.Login("Q=" + api.q + ";T=" + api.t + ";", "h1"));
    Reply r =
        second.Call("Download.downloadBlock", {{"bhash", m["data"]["block_info"][0]["bhash"].asString()},
                                               {"dt", dt},
                                               {"compress", "1"},
                                               {"encrypt", "2"}});
    std::string plain, blk;
    EXPECT_NE(second.key, api.key);
    // Decryption with a wrong key can now and then end in bytes that look like valid padding. The
    // block counts as opened only if it also inflates and has the right hash, so the test does not
    // depend on that chance.
    bool opened = Aes256CbcDecrypt(api.key, api.iv, r.body, &plain) && Inflate(plain, kBlock + 64, &blk) &&
                  Sha1Hex(blk) == m["data"]["block_info"][0]["bhash"].asString();
    EXPECT_FALSE(opened) << "each session has its own key";
    // A block of another space is not served.
    ApiClient stranger = Client("hank", "h2", false);
    Reply s = stranger.Call("Download.downloadBlock",
                            {{"bhash", m["data"]["block_info"][0]["bhash"].asString()}, {"dt", dt}});
    // A refused download has an HTTP status of its own, 514, with the number in an "errno" header.
    // The body of a download is block data, so an error written there could be taken for content.
    EXPECT_EQ(514, s.status);
    EXPECT_FALSE(s.Header("errno").empty());
}

TEST_F(Protocol, SmallFilesGoWholeAndTheQuotaIsEnforced) {
    ApiClient api = Client("ivan", "q1", /*https=*/true, /*quota=*/3000);
    std::string small = Pattern(2000, 9);
    UploadOutcome a = SyncGetAddr(api, "/s.txt", small);
    ASSERT_EQ(0, a.errnoValue);
    std::string z = Deflate(small);
    Pairs p = FileParams(small, a.tk);
    // A small file is sent deflated but not encrypted here, so there is no "encrypt" value, and
    // compress_size is the length of the body itself.
    p.push_back({"compress", "1"});
    p.push_back({"compress_size", std::to_string(z.size())});
    Reply up = api.Call("Upload.uploadFile", p, {{"file", z, "file.dat"}, {"fname", "/s.txt", ""}});
    ASSERT_EQ(0, XmlErrno(up.body)) << up.body;
    EXPECT_EQ("1", XmlText(up.body, "autoCommit"));

    // An empty file: an empty body.
    UploadOutcome e = SyncGetAddr(api, "/empty.txt", "");
    ASSERT_EQ(0, e.errnoValue);
    // The service may finish an empty file at the first step or ask for its upload. Both roads are
    // accepted, and the tree below decides whether the file is there with size 0.
    if (!e.autoCommit) {
        Reply r = api.Call("Upload.uploadFile", FileParams("", e.tk),
                           {{"file", "", "file.dat"}, {"fname", "/empty.txt", ""}});
        ASSERT_EQ(0, XmlErrno(r.body)) << r.body;
    }
    std::string tree;
    ASSERT_EQ(0, RunCli({"tree", "--data", Data(), "--eid", "q1"}, &tree));
    EXPECT_NE(std::string::npos, tree.find("/s.txt\t2000\t" + Sha1Hex(small))) << tree;
    EXPECT_NE(std::string::npos, tree.find("/empty.txt\t0\t" + Sha1Hex(""))) << tree;

    // 2000 of 3000 bytes used: 1500 more do not fit, 900 do; replacing the file counts once.
    EXPECT_EQ(2007, SyncGetAddr(api, "/more.txt", Pattern(1500, 1)).errnoValue);
    EXPECT_EQ(0, SyncGetAddr(api, "/more.txt", Pattern(900, 1)).errnoValue);
    // The old 2000 bytes of /s.txt are given back in the reckoning, so 2900 fit into 3000. Adding
    // old and new would give 4900 and a refusal.
    EXPECT_EQ(0, SyncGetAddr(api, "/s.txt", Pattern(2900, 2)).errnoValue);
    std::string err;
    EXPECT_NE(0, RunCli({"put", "--data", Data(), "--eid", "q1", "--path", "/cli.txt", "--text",
                         std::string(1500, 'c')},
                        nullptr, &err));
    Reply d = api.Call("User.getUserDetail", {});
    // The accepted requests above were never followed by data, and the command line's file was
    // refused. What counts is stored content: 2000 bytes of /s.txt and 0 of the empty file.
    EXPECT_EQ("2000", XmlText(d.body, "used_size"));
    // A larger quota from the command line lets it in; a per-account size limit still refuses.
    ASSERT_EQ(0, RunCli({"space", "quota", "--data", Data(), "--eid", "q1", "--bytes", "100000"}));
    // The same request got 2007 before. Now 2000 + 1500 = 3500 bytes fit into 100000.
    EXPECT_EQ(0, SyncGetAddr(api, "/more.txt", Pattern(1500, 1)).errnoValue);
    EXPECT_EQ("100000", XmlText(api.Call("User.getUserDetail", {}).body, "total_size"));
    ASSERT_EQ(0, RunCli({"account", "add", "--data", Data(), "--name", "oleg", "--password", "o",
                         "--max-file-size", "1000"}));
    ASSERT_EQ(0, RunCli({"space", "member", "--data", Data(), "--eid", "q1", "--name", "oleg"}));
    std::string cred;
    ASSERT_EQ(0, RunCli({"credential", "--data", Data(), "--name", "oleg"}, &cred));
    ApiClient oleg(*sp_);
    ASSERT_TRUE(oleg.Login(cred.substr(0, cred.find('\n')), "q1"));
    // The 1500 bytes fit the space, as the call before has shown, but exceed this account's own
    // limit of 1000. The number 3010 keeps this apart from a full space, which gives 2007.
    EXPECT_EQ(3010, SyncGetAddr(oleg, "/big.txt", Pattern(1500, 1)).errnoValue);
    EXPECT_EQ("1000", XmlText(oleg.Call("User.getUserDetail", {}).body, "max_file_size"));
    // A wrong fsum is refused.
    Reply r = api.Call("Sync.getAddr", {{"fname", "/z"},
                                        {"fsize", "1"},
                                        {"fhash", ContentHash("z")},
                                        {"fctime", "1"},
                                        {"fmtime", "1"},
                                        {"fattr", "0"},
                                        {"fsum", std::string(32, 'a')}});
    EXPECT_NE(0, XmlErrno(r.body));
}

// A picture of width x height in the format ("png", "jpeg"), its left half red and its
// right half blue.
std::string Picture(const char* format, int width, int height) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A row may be padded at its end, so the row's start is found with the rowstride and
            // not with width * 3. The factor 3 holds because the picture has no alpha channel and
            // 8 bits for each colour.
            guchar* p = pixels + y * gdk_pixbuf_get_rowstride(picture) + x * 3;
            p[0] = x < width / 2 ? 255 : 0;
            p[1] = 0;
            p[2] = x < width / 2 ? 0 : 255;
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(picture, &buffer, &size, format, nullptr, nullptr);
    std::string bytes(buffer, size);
    // The buffer was allocated by the library and belongs to the caller. It is freed with g_free
    // after its bytes have been copied into the string.
    g_free(buffer);
    g_object_unref(picture);
    return bytes;
}

TEST_F(Protocol, ThumbnailsAreSmallPngsOfTheSpacesPicturesAndNeedTheLogin) {
    ApiClient api = Client("thea", "p1");
    // Pictures are fitted into 128 by 128 with their proportions kept: 1000 x 500 becomes 128 x
    // 64, and 60 x 240 is scaled by 128 / 240 to 32 x 128. A picture of 20 x 10 is not enlarged.
    const struct {
        const char* path;
        std::string bytes;
        int status, width, height;
    } cases[] = {
        {"/p/wide.jpg", Picture("jpeg", 1000, 500), 200, 128, 64},
        {"/p/tall.png", Picture("png", 60, 240), 200, 32, 128},
        {"/p/small.png", Picture("png", 20, 10), 200, 20, 10},  // already fits: its own size
        {"/p/note.txt", "no picture", 404, 0, 0},
        {"/p/noise.png", Pattern(5000, 9), 404, 0, 0},  // named as a picture, but none
    };
    for (const auto& c : cases) {
        const std::string local = scratch_->Path("thumb.src");
        FILE* f = fopen(local.c_str(), "wb");
        fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        fclose(f);
        ASSERT_EQ(0, RunCli({"put", "--data", Data(), "--eid", "p1", "--path", c.path, "--file", local}));
        Reply r = api.Call("File.getThumbnail", {{"path", c.path}});
        ASSERT_EQ(c.status, r.status) << c.path << " " << r.body;
        if (c.status != 200) {
            EXPECT_EQ("3001", r.Header("errno")) << c.path;
            continue;
        }
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(r.body.data()),
                                            r.body.size(), nullptr));
        // The loader has to be closed before the picture is read, because closing tells it that
        // the data is complete and reports a cut or broken PNG.
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr)) << c.path << ": a PNG";
        GdkPixbuf* small = gdk_pixbuf_loader_get_pixbuf(loader);
        EXPECT_EQ(c.width, gdk_pixbuf_get_width(small)) << c.path;
        EXPECT_EQ(c.height, gdk_pixbuf_get_height(small)) << c.path;
        // Looks at the middle row. The first byte is the red of the leftmost pixel; for width 128
        // and 3 channels the blue of the rightmost is at 127 * 3 + 2 = 383. The limit of 200
        // instead of 255 leaves room for JPEG loss and scaling.
        const guchar* row = gdk_pixbuf_get_pixels(small) + (c.height / 2) * gdk_pixbuf_get_rowstride(small);
        const int step = gdk_pixbuf_get_n_channels(small);
        EXPECT_GT(row[0], 200) << c.path << ": red on the left";
        EXPECT_GT(row[(c.width - 1) * step + 2], 200) << c.path << ": blue on the right";
        // The picture belongs to the loader, since no reference of its own was taken. Releasing
        // the loader earlier would leave "small" and "row" pointing at freed memory.
        g_object_unref(loader);
    }
    EXPECT_EQ(404, api.Call("File.getThumbnail", {{"path", "/p/missing.png"}}).status);

    // Another space's member finds no such picture in its own space; without a valid login
    // nothing is served.
    ApiClient stranger = Client("tom", "p2");
    EXPECT_EQ(404, stranger.Call("File.getThumbnail", {{"path", "/p/wide.jpg"}}).status);
    // The rest of the client stays as it was, so the refusal is due to the token alone. The
    // picture exists in this space, and 2006 must win over any answer about the path.
    api.token = "not-a-token";
    Reply refused = api.Call("File.getThumbnail", {{"path", "/p/wide.jpg"}});
    EXPECT_EQ(514, refused.status);
    EXPECT_EQ("2006", refused.Header("errno"));
}

TEST_F(Protocol, EveryOtherMethodOfTheCommandTableAnswersWithItsMembers) {
    ApiClient api = Client("judy", "t1");
    ASSERT_EQ(
        0, RunCli({"put", "--data", Data(), "--eid", "t1", "--path", "/Share Me/doc.txt", "--text", "doc"}));
    ASSERT_EQ(0, RunCli({"depart", "add", "--data", Data(), "--eid", "t1", "--name", "Sales"}));
    ASSERT_EQ(0, RunCli({"notice", "add", "--data", Data(), "--title", "Hello", "--content", "News"}));
    ASSERT_EQ(0, RunCli({"account", "add", "--data", Data(), "--name", "kim", "--password", "pw-kim"}));
    ASSERT_EQ(
        0, RunCli({"space", "member", "--data", Data(), "--eid", "t1", "--name", "kim", "--kind", "member"}));
    ASSERT_EQ(0,
              RunCli({"space", "add", "--data", Data(), "--eid", "t2", "--name", "Other", "--owner", "kim"}));
    // Sets up the second space, owned by kim, with judy invited but not yet a member. The
    // invitation is read and confirmed further down, and until then t2 is not her space.
    ASSERT_EQ(0, RunCli({"space", "member", "--data", Data(), "--eid", "t2", "--name", "judy", "--kind",
                         "invited", "--inviter", "kim"}));

    // Shares: the path list is URL-encoded by the client and once more as a form field.
    std::string paths = Encode(Encode("\\Share Me\\doc.txt"));
    Reply pre = api.Call("Share.preShare", {{"client_context", "7"}}, {}, "paths=" + paths);
    ASSERT_EQ(0, XmlErrno(pre.body)) << pre.body;
    ASSERT_EQ("1", XmlText(pre.body, "is_link"));
    std::string shorturl = XmlText(pre.body, "shorturl");
    EXPECT_FALSE(XmlText(pre.body, "linkurl").empty());
    EXPECT_FALSE(XmlAll(pre.body, "expire_day_count_arr").empty());
    // The value "0" for is_pwd asks for a share without a password, so the reply carries an empty
    // pwd.
    Reply pwd = api.Call("Share.setPassword", {{"shorturl", shorturl}, {"is_pwd", "0"}});
    EXPECT_EQ(0, XmlErrno(pwd.body));
    EXPECT_EQ("", XmlText(pwd.body, "pwd"));
    Json::Value exp =
        ParseJson(api.Call("Share.setExpire", {{"expire_day_count", "30"}, {"shorturl", shorturl}}).body);
    EXPECT_EQ(0, exp["errno"].asInt());
    EXPECT_EQ(30, exp["data"]["expire_day_count"].asInt());
    Reply send = api.Call("Link.sendSmsOremail", {{"shorturl", shorturl}, {"q", api.q}, {"t", api.t}}, {},
                          "sendlist=" + Encode("a@example.com|b@example.com"));
    EXPECT_EQ("1", XmlText(XmlText(send.body, "msgprompt"), "retstatus")) << send.body;
    Reply names = api.Call("Link.getShareNodeNamesByZid", {});
    EXPECT_NE(std::string::npos, names.body.find("doc.txt"));
    EXPECT_EQ(
        0, XmlErrno(
               api.Call("Link.cancelShareLink", {{"shorturl", shorturl}, {"q", api.q}, {"t", api.t}}).body));
    // The link was cancelled just before, so its short address must no longer be accepted by a
    // call that worked earlier.
    EXPECT_NE(0, XmlErrno(api.Call("Share.setPassword", {{"shorturl", shorturl}, {"is_pwd", "1"}}).body));

    // A space whose shares need an order: preShare gives the order, createShare the link.
    ASSERT_EQ(
        0, RunCli({"space", "set", "--data", Data(), "--eid", "t1", "--key", "share_pay", "--value", "1"}));
    Reply order = api.Call("Share.preShare", {{"client_context", "8"}}, {}, "paths=" + paths);
    ASSERT_EQ("0", XmlText(order.body, "is_link")) << order.body;
    // The order's type and number are handed back unchanged, with the same client_context. With
    // share_pay set, preShare gives is_link "0", and the short address comes from this second
    // call.
    Reply created = api.Call("Share.createShare", {{"pay_type", XmlText(order.body, "pay_type")},
                                                   {"order_id", XmlText(order.body, "order_id")},
                                                   {"client_context", "8"}});
    EXPECT_EQ(0, XmlErrno(created.body));
    EXPECT_FALSE(XmlText(created.body, "shorturl").empty());
    EXPECT_EQ(0, XmlErrno(api.Call("Link.cancelShareNode", {{"path", "/Share Me/doc.txt"}}).body));

    // Departments, folder sharing and permissions.
    EXPECT_EQ("Sales", XmlText(api.Call("Depart.getAllDeparts", {}).body, "dname"));
    EXPECT_EQ("1", XmlText(api.Call("FileShare.createDir", {{"path", "/Team/"}}).body, "is_share"));
    EXPECT_EQ("1", XmlText(api.Call("FileShare.openShare", {{"path", "/Share Me/"}}).body, "is_share"));
    EXPECT_EQ("1",
              XmlText(api.Call("FileShare.queryShareStatus", {{"path", "/Share Me/"}}).body, "is_share"));
    std::string judyZid = XmlText(api.Call("User.getUserDetail", {}).body, "zid");
    // The department is named by its id "1", which belongs to Sales, the first one added. The user
    // is named by zid, so judy's own has to be read from the account detail first.
    EXPECT_EQ(0,
              XmlErrno(api.Call("FileShare.shareNodeByPath",
                                {{"path", "/Team/"}, {"read_all", "1"}, {"users", judyZid}, {"departs", "1"}})
                           .body));
    Json::Value shared = ParseJson(api.Call("FileShare.getPermission", {{"path", "/Team/"}}).body);
    // Levels are keys of an object and therefore texts, "0" and not 0. Below them users and
    // departments are objects keyed by id, so an array in their place would break the look-up.
    const Json::Value& level0 = shared["data"]["permissions"]["0"];
    ASSERT_TRUE(level0["user"].isObject()) << "users by id, as the client reads them";
    EXPECT_EQ("judy", level0["user"][judyZid]["name"].asString());
    ASSERT_TRUE(level0["depart"].isObject());
    EXPECT_EQ("Sales", level0["depart"]["1"]["dname"].asString());
    // The two shared nodes are /Team/, created as shared, and /Share Me/, opened for sharing after
    // it existed.
    EXPECT_EQ(2u, XmlAll(api.Call("FileShare.getShareNodeList", {}).body, "node_list").size());
    Json::Value perm = ParseJson(
        api.Call("FileShare.setPermission", {{"path", "/Team/"}, {"permission_is_all_none", "1"}}).body);
    EXPECT_EQ(0, perm["errno"].asInt());
    perm = ParseJson(api.Call("FileShare.getPermission", {{"path", "/Team/"}}).body);
    EXPECT_FALSE(perm["data"]["permissions"]["read_all"].asBool());

    // Invitations.
    Json::Value inv = ParseJson(api.Call("User.getUnConfirmEnterprise", {}).body);
    ASSERT_EQ(1u, inv["data"].size());
    EXPECT_EQ("t2", inv["data"][0]["eid"].asString());
    // The key is written here as the service sends it. Another spelling would give an empty value
    // and fail the comparison.
    EXPECT_EQ("Other", inv["data"][0]["entriprise_name"].asString());
    EXPECT_EQ(0, ParseJson(api.Call("User.memberConfirm", {{"eid", "t2"}}).body)["errno"].asInt());
    Reply ent = api.Call("Enterprise.getListByUser", {{"notify_ui", "1"}, {"cache_status", "2"}});
    // After the confirmation the space is listed under "member". A space that the account owns
    // stands under "owner" in the same reply.
    EXPECT_EQ("t2", XmlText(XmlText(ent.body, "member"), "eid"));

    // Edit locks: the second account sees who holds it.
    EXPECT_EQ(0, XmlErrno(api.Call("EditLock.getEditLock", {{"path", "/Share Me/doc.txt"}}).body));
    std::string out;
    ASSERT_EQ(0, RunCli({"credential", "--data", Data(), "--name", "kim"}, &out));
    ApiClient kim(*sp_);
    ASSERT_TRUE(kim.Login(out.substr(0, out.find('\n')), "t1"));
    // Kim is a member of t1 and may lock the file in general, as the last call of this block
    // shows. The refusal here therefore comes from judy's lock, and the error text has to name
    // her.
    Reply busy = kim.Call("EditLock.getEditLock", {{"path", "/Share Me/doc.txt"}});
    EXPECT_NE(0, XmlErrno(busy.body));
    EXPECT_NE(std::string::npos, XmlText(busy.body, "errmsg").find("judy"));
    EXPECT_EQ(0, XmlErrno(api.Call("EditLock.releaseEditLock", {{"path", "/Share Me/doc.txt"}}).body));
    EXPECT_EQ(0, XmlErrno(kim.Call("EditLock.getEditLock", {{"path", "/Share Me/doc.txt"}}).body));

    // Jump URL with a one-time ticket.
    Reply jump = api.Call("User.getJumpUrl", {{"dest_addr", "home"}, {"path", "/Share Me/doc.txt"}});
    std::string url = XmlText(jump.body, "jump_url");
    ASSERT_NE(std::string::npos, url.find("/jump?ticket="));
    auto web = sp_->HttpsClient();
    // This web client has not logged in. The page greets judy on the strength of the ticket in the
    // address, which is why the same address has to fail when it is fetched again.
    auto page = web->Get(url.substr(url.find("/jump")).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(200, page->status);
    EXPECT_NE(std::string::npos, page->body.find("user=judy"));
    page = web->Get(url.substr(url.find("/jump")).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(403, page->status) << "a ticket is good once";

    // Notices, plan check, network tests.
    Json::Value notice = ParseJson(api.Call("Notice.getNoticeList", {}).body);
    EXPECT_EQ("Hello", notice["data"]["title"].asString());
    Json::Value over = ParseJson(api.Call("Activity.checkIsOverdue", {}).body);
    EXPECT_EQ(0, over["errno"].asInt());
    EXPECT_TRUE(over["data"].isMember("is_delete"));
    EXPECT_EQ(0, XmlErrno(api.Call("User.DirectTest", {}).body));
    EXPECT_EQ(0, XmlErrno(api.Call("User.ProxyTest", {}).body));
    Reply speed = api.Call("Download.SpeedTest", {{"size", "4096"}});
    EXPECT_EQ(4096u, speed.body.size());
    auto probe = sp_->HttpClient()->Get("/speedtest?size=1000");
    ASSERT_TRUE(probe);
    EXPECT_EQ(1000u, probe->body.size());
    // The client's probe URLs are "http://" + an API address, the HTTPS port here: that port
    // serves the probe in the clear, and nothing else.
    httplib::Client clearOnTls("127.0.0.1", sp_->https);
    // The limits keep the test from waiting long if the TLS port takes the plain connection but
    // does not answer it.
    clearOnTls.set_connection_timeout(10);
    clearOnTls.set_read_timeout(20);
    probe = clearOnTls.Get("/speedtest?size=700");
    ASSERT_TRUE(probe);
    EXPECT_EQ(700u, probe->body.size());
    // The same client now asks for a protocol method in the clear and gets 400, so the exception
    // covers the probe and does not open the API to plain text on this port.
    auto refused = clearOnTls.Get("/intf.php?method=User.DirectTest");
    ASSERT_TRUE(refused);
    EXPECT_EQ(400, refused->status);
    // A new TLS connection follows the plain ones, which shows that they have not left the port in
    // a state where the normal clients fail.
    auto stillTls = sp_->HttpsClient()->Get("/speedtest?size=10");
    ASSERT_TRUE(stillTls);
    EXPECT_EQ(10u, stillTls->body.size());
}

}  // namespace
}  // namespace vesk::service::test
