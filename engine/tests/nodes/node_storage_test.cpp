/*
 * These tests drive NodeStorage by hand: a fake host records each request, and the test feeds back
 * the reply it wants. A full listing runs from a base point through pages of nodes to a closing
 * incremental listing, whose gsp becomes the sync point that later listings start from. The tree
 * is then saved as a snapshot and passed to the compare as sorted paths that the tests check.
 * Engine state, the account record and the recovery flag are shared between host and storage, so a
 * test changes them between calls to steer the next step. The CloudPathListTest cases skip the
 * storage and check how paths are built from a packed tree.
 */
#include "engine/nodes/node_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "tests/support/test_log.h"

namespace {

// The defaults give a live file with nv 1. The deletion rows below pass status 1, and a non-zero
// type gets size 0 where a file gets 10. The path stays unset, since building paths is part of
// what is tested.
CloudNode Node(const WString& nid, const WString& pid, const WString& name, int32_t type = 0, int64_t nv = 1,
               int32_t status = 0) {
    CloudNode n;
    n.nid = nid;
    n.pid = pid;
    n.name = name;
    n.type = type;
    n.nv = nv;
    n.status = status;
    n.size = type ? 0 : 10;
    return n;
}

// Nodes go into a map keyed by nid, so a repeated id collapses to the last one given. A negative
// retnum takes the length of the vector before that collapse: two nodes with one nid give one map
// entry but retnum 2. Pass retnum to make a page look full or short whatever it holds; 0 is a real
// value here, not the default.
NodeListRecord Page(std::vector<CloudNode> nodes, const WString& gsp, int32_t ver = 7, int32_t retnum = -1) {
    NodeListRecord r;
    r.ver = ver;
    r.gsp = gsp;
    for (const CloudNode& n : nodes) r.nodes[n.nid] = n;
    r.retnum = retnum < 0 ? static_cast<int32_t>(nodes.size()) : retnum;
    r.total = r.retnum;
    return r;
}

// One record serves all three request kinds. Fields that a kind does not send stay empty or 0:
// bgsp is filled for "global", fromComet and uv for "incr".
struct Request {
    std::string kind;  // "bgsp", "global", "incr"
    WString bgsp, gsp, spnid;
    uint32_t count = 0, fromComet = 0;
    int32_t uv = 0;
};

// One object plays all three interfaces, so MakeStorage passes it three times. The request methods
// return true and do nothing else, so no reply arrives until the test calls the matching
// OnGet...Reply itself.
class FakeHost : public INodeStorageHost, public IListingRequests, public IEngineState {
public:
    bool ReqGetBgsp() override {
        requests.push_back({"bgsp", {}, {}, {}, 0, 0, 0});
        return true;
    }
    bool ReqGetGlobalNodes(const WString& bgsp, const WString& gsp, const WString& spnid,
                           uint32_t count) override {
        requests.push_back({"global", bgsp, gsp, spnid, count, 0, 0});
        return true;
    }
    bool ReqGetIncrGlobal(const WString& gsp, const WString& spnid, uint32_t count, uint32_t fromComet,
                          int32_t uv) override {
        requests.push_back({"incr", {}, gsp, spnid, count, fromComet, uv});
        return true;
    }
    int32_t State() const override { return state; }
    bool IsStopEvent() const override { return false; }
    void ReportError(const ErrorReport& r) override {
        errors.push_back({r.kind, r.code});
        errorTexts.push_back(r.text);
    }
    void AddStatSample(int32_t kind, int32_t, int32_t) override { samples.push_back(kind); }
    // State() returns what was set here, so a move to kStateOk made by the storage also affects
    // how it treats later replies. Tests that go on listing after an empty result put the state
    // back first.
    void SetState(int32_t s) override { state = s; }
    void ApplySelectiveSync(std::vector<EngineSelectiveItem> items) override { excluded = std::move(items); }
    void PrepareCompare() override { ++prepared; }
    // Each compare replaces the paths of the one before, so a test sees the latest result and uses
    // the counter to tell how many ran. The paths are sorted because the expected lists must not
    // depend on the order of list.nodes.
    void CompareCloud(CloudPathList& list) override {
        ++compares;
        compared.clear();
        incomplete = list.orphanSeen;
        for (const CloudNode& n : list.nodes) compared.push_back(WideToUtf8(n.path));
        std::sort(compared.begin(), compared.end());
    }

    // A page that arrives in another state is dropped, so the host starts in the one where
    // listings are taken.
    int32_t state = kStateCheckCloud;
    // 55 differs from the ver values used in the replies (3, 7, 8, 9), so a check on uv can tell
    // which source the number came from.
    UserDetailRecord account = [] {
        UserDetailRecord r;
        r.version = 55;
        return r;
    }();
    std::vector<Request> requests;
    std::vector<std::pair<int32_t, int32_t>> errors;
    std::vector<WString> errorTexts;
    std::vector<int32_t> samples;
    std::vector<EngineSelectiveItem> excluded;
    int prepared = 0, compares = 0;
    bool incomplete = false;
    std::vector<std::string> compared;
};

class NodeStorageTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test goes on without an open
    // log.
    void SetUp() override {
        ASSERT_TRUE(OpenTestLog(log_, scratch_.Wide("sync.log")));
        std::filesystem::create_directories(scratch_.Native("acct"));
    }
    // The host must outlive the storage, and so must the bool behind recovery, which the storage
    // sets once it has restarted a listing. Callers declare both before the storage, so they are
    // destroyed after it.
    std::unique_ptr<NodeStorage> MakeStorage(FakeHost& host, bool* recovery,
                                             const std::string& folder = "acct") {
        auto s = std::make_unique<NodeStorage>(host, host, host.account, host, &log_);
        s->SetAccountFolder(scratch_.Wide(folder));
        // With two nodes to a page, a handful of nodes is enough to cross page borders.
        s->SetPageSize(2);
        s->SetRecoveryFlag(recovery);
        return s;
    }
    // Runs a full listing of these pages (page size 2) and its closing incremental listing.
    void FullListing(NodeStorage& s, FakeHost& host, const std::vector<std::vector<CloudNode>>& pages,
                     const WString& bgsp = u"100", const WString& gsp = u"200") {
        // This needs a storage with neither a sync point nor a usable snapshot; otherwise the
        // request is "incr" and the check below fails. The ASSERT checks make this helper return
        // void, and a failing one leaves the helper, not the calling test.
        s.ReqGetAllNodes(0);
        ASSERT_EQ(host.requests.back().kind, "bgsp");
        BgspRecord b;
        b.ver = 3;
        b.bgsp = bgsp;
        s.OnGetBgspReply(&b, 0, {});
        // At least one page is needed, since without a "global" reply the closing "incr" request
        // never comes. Pages before the last must hold two nodes to count as full. They get gsp
        // "p0", "p1" and so on; the last gets an empty gsp, which ends the listing whatever its
        // length, so a single page of five nodes works too.
        for (size_t i = 0; i < pages.size(); ++i) {
            ASSERT_EQ(host.requests.back().kind, "global");
            const bool last = i + 1 == pages.size();
            NodeListRecord r =
                Page(pages[i], last ? WString() : WString(u"p") + Utf8ToWide(std::to_string(i)));
            s.OnGetGlobalNodesReply(&r, 0, host.requests.back().count);
        }
        ASSERT_EQ(host.requests.back().kind, "incr");
        // The empty closing page still matters: its gsp becomes the sync point, and the first
        // result for a new tree is saved and compared even though it brings no change.
        NodeListRecord closing = Page({}, gsp);
        s.OnGetIncrGlobalReply(&closing, 0, {}, 2, 0);
    }

    std::string LogText() const { return LogFileUtf8(log_); }

    // Members are destroyed in reverse order, so log_ goes before the scratch folder that holds
    // its file.
    ScratchFolder scratch_;
    CLogFile log_;
};

// Two folders with one file each, and a file at the top. top.txt has an empty pid where the
// folders have "0"; both mean directly below the root, as the expected path "\top.txt" shows.
std::vector<CloudNode> BaseTree() {
    return {Node(u"1", u"0", u"Docs", 1), Node(u"2", u"1", u"a.txt"), Node(u"3", u"0", u"Pics", 1),
            Node(u"4", u"3", u"p.jpg"), Node(u"5", u"", u"top.txt")};
}

TEST_F(NodeStorageTest, FullListingFollowsPagesThenAsksForChangesSinceTheBasePoint) {
    FakeHost host;
    bool used = false;
    auto s = MakeStorage(host, &used);
    s->ReqGetAllNodes(1);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].kind, "bgsp");

    BgspRecord b;
    b.ver = 3;
    b.bgsp = u"100";
    s->OnGetBgspReply(&b, 0, {});
    // The base point serves as the sync point until the closing listing brings a newer one.
    EXPECT_EQ(s->SyncPoint(), u"100");
    EXPECT_EQ(s->Version(), 3);
    ASSERT_EQ(host.requests.back().kind, "global");
    EXPECT_EQ(host.requests.back().bgsp, u"100");
    EXPECT_EQ(host.requests.back().gsp, u"100");
    EXPECT_EQ(host.requests.back().count, 2u);

    // A full page with a gsp asks for the next one, even if that turns out empty.
    NodeListRecord p1 = Page({Node(u"1", u"0", u"Docs", 1), Node(u"2", u"1", u"a.txt")}, u"150");
    p1.spnid = u"2";
    s->OnGetGlobalNodesReply(&p1, 0, 2);
    ASSERT_EQ(host.requests.back().kind, "global");
    EXPECT_EQ(host.requests.back().gsp, u"150");
    EXPECT_EQ(host.requests.back().spnid, u"2");
    EXPECT_EQ(s->PageCounter(), 1);

    // A page whose repeated node ids collapsed is still full when the service says so.
    NodeListRecord repeated = Page({Node(u"2", u"1", u"a.txt", 0, 2)}, u"155", 7, 2);
    // The map holds one node, but retnum 2 equals the requested count 2, so another page is asked
    // for. Counting map entries instead would end the listing early and lose the nodes after this
    // page.
    s->OnGetGlobalNodesReply(&repeated, 0, 2);
    ASSERT_EQ(host.requests.back().kind, "global");
    EXPECT_EQ(host.requests.back().gsp, u"155");

    // Outside CheckCloud a page is dropped.
    host.state = kStateOk;
    NodeListRecord stray = Page({Node(u"9", u"0", u"x")}, u"");
    s->OnGetGlobalNodesReply(&stray, 0, 2);
    EXPECT_EQ(s->Tree().count(u"9"), 0u);
    host.state = kStateCheckCloud;

    NodeListRecord p2 = Page({}, u"160", 9);
    // retnum 0 is below the count of 2, so the listing ends here although the page carries a gsp.
    // The "incr" request goes back to base point 100 instead of the page cursor 160, so changes
    // made while the pages were being read are not missed.
    s->OnGetGlobalNodesReply(&p2, 0, 2);
    ASSERT_EQ(host.requests.back().kind, "incr");
    EXPECT_EQ(host.requests.back().gsp, u"100");
    EXPECT_EQ(host.requests.back().spnid, u"");
    EXPECT_EQ(host.requests.back().fromComet, 0u);
    EXPECT_EQ(host.requests.back().uv, 9);  // the page's ver, not the user version
    // Node 2 came twice and replaced itself, node 9 was dropped with the stray page and the last
    // page was empty, which leaves ids 1 and 2.
    EXPECT_EQ(s->Tree().size(), 2u);

    // The closing incremental listing brings nothing new, yet a new tree is saved and
    // compared; the next empty listing only moves the engine to state ok.
    NodeListRecord closing = Page({}, u"200");
    s->OnGetIncrGlobalReply(&closing, 0, {}, 2, 0);
    EXPECT_EQ(host.compares, 1);
    EXPECT_EQ(host.compared, (std::vector<std::string>{"\\Docs", "\\Docs\\a.txt"}));
    EXPECT_EQ(s->SyncPoint(), u"200");
    EXPECT_TRUE(s->Snapshot().IsCurrent(200));
    EXPECT_FALSE(s->SaveFailed());
    EXPECT_EQ(host.state, kStateCheckCloud);

    // The storage now has a sync point, so this call sends "incr" and not "bgsp".
    s->ReqGetAllNodes(0);
    NodeListRecord none = Page({}, u"200");
    s->OnGetIncrGlobalReply(&none, 0, {}, 2, 0);
    EXPECT_EQ(host.state, kStateOk);
    EXPECT_EQ(host.compares, 1);
}

TEST_F(NodeStorageTest, FailedListingRepliesAreReportedAndLeaveTheTree) {
    FakeHost host;
    bool used = false;
    auto s = MakeStorage(host, &used);
    FullListing(*s, host, {{Node(u"1", u"0", u"Docs", 1)}});
    const size_t before = s->Tree().size();

    // Each reply type reports an error with a null record and a code. The three codes differ so
    // that the checks below can tie every report to its call.
    s->OnGetBgspReply(nullptr, 1001, u"no");
    s->OnGetGlobalNodesReply(nullptr, 1002, 2);
    s->OnGetIncrGlobalReply(nullptr, 1003, u"bad", 2, 0);
    ASSERT_EQ(host.errors.size(), 3u);
    EXPECT_EQ(host.errors[0], std::make_pair(kListingErrorKind, 1001));
    EXPECT_EQ(host.errors[1], std::make_pair(kListingErrorKind, 1002));
    EXPECT_EQ(host.errors[2], std::make_pair(kListingErrorKind, 1003));
    EXPECT_EQ(host.errorTexts[0], u"no");
    // OnGetGlobalNodesReply takes no error text, so its report carries an empty one.
    EXPECT_EQ(host.errorTexts[1], u"");
    EXPECT_EQ(host.errorTexts[2], u"bad");
    EXPECT_EQ(s->Tree().size(), before);
    // Keeping the sync point matters as much as keeping the tree: the next listing can then still
    // ask for changes alone.
    EXPECT_EQ(s->SyncPoint(), u"200");
}

// Incremental listings over the base tree: each row is a list of pages (the last page ends
// the listing) and the paths the compare sees afterwards.
struct IncrCase {
    const char* what;
    std::vector<std::vector<CloudNode>> pages;
    std::vector<std::string> paths;  // empty with compared=false: no compare ran
    // The last row alone turns this off. Dropping a deletion of an unknown id still ends in a
    // compare, because that listing did bring an entry.
    bool compared = true;
};

TEST_F(NodeStorageTest, IncrementalListingsGiveTheExpectedTree) {
    const std::vector<std::string> base = {"\\Docs", "\\Docs\\a.txt", "\\Pics", "\\Pics\\p.jpg", "\\top.txt"};
    // The trailing Node arguments are type, nv and status, so (1, 2, 1) is a folder with nv 2
    // being deleted. Entries for one id are settled by nv across pages, not by arrival alone:
    // new.txt with nv 5 on page one stays when old.txt with nv 3 follows, while at nv 4 on both
    // pages the later second.txt wins. Moving or renaming a folder lists just the folder; its
    // children get new paths because paths are built from parent ids.
    const std::vector<IncrCase> cases = {
        {"add a folder with a file",
         {{Node(u"6", u"0", u"New", 1), Node(u"7", u"6", u"n.txt")}},
         {"\\Docs", "\\Docs\\a.txt", "\\New", "\\New\\n.txt", "\\Pics", "\\Pics\\p.jpg", "\\top.txt"}},
        {"rename a file",
         {{Node(u"2", u"1", u"b.txt", 0, 2)}},
         {"\\Docs", "\\Docs\\b.txt", "\\Pics", "\\Pics\\p.jpg", "\\top.txt"}},
        {"rename a folder moves its children",
         {{Node(u"1", u"0", u"Papers", 1, 2)}},
         {"\\Papers", "\\Papers\\a.txt", "\\Pics", "\\Pics\\p.jpg", "\\top.txt"}},
        {"move a file into another folder",
         {{Node(u"5", u"3", u"top.txt", 0, 2)}},
         {"\\Docs", "\\Docs\\a.txt", "\\Pics", "\\Pics\\p.jpg", "\\Pics\\top.txt"}},
        {"delete a folder and its file",
         {{Node(u"3", u"0", u"Pics", 1, 2, 1), Node(u"4", u"3", u"p.jpg", 0, 2, 1)}},
         {"\\Docs", "\\Docs\\a.txt", "\\top.txt"}},
        {"a deletion of an unknown id is dropped", {{Node(u"99", u"0", u"ghost", 0, 2, 1)}}, base},
        {"the larger nv wins over pages",
         {{Node(u"2", u"1", u"new.txt", 0, 5), Node(u"8", u"0", u"f1")},
          {Node(u"2", u"1", u"old.txt", 0, 3)}},
         {"\\Docs", "\\Docs\\new.txt", "\\Pics", "\\Pics\\p.jpg", "\\f1", "\\top.txt"}},
        {"an equal nv: the later page wins",
         {{Node(u"2", u"1", u"first.txt", 0, 4), Node(u"8", u"0", u"f1")},
          {Node(u"2", u"1", u"second.txt", 0, 4)}},
         {"\\Docs", "\\Docs\\second.txt", "\\Pics", "\\Pics\\p.jpg", "\\f1", "\\top.txt"}},
        {"a deletion with a larger nv beats an earlier change",
         {{Node(u"4", u"3", u"q.jpg", 0, 2), Node(u"8", u"0", u"f1")}, {Node(u"4", u"3", u"p.jpg", 0, 3, 1)}},
         {"\\Docs", "\\Docs\\a.txt", "\\Pics", "\\f1", "\\top.txt"}},
        {"nothing new: state ok, no compare", {{}}, {}, false},
    };
    int row = 0;
    for (const IncrCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        bool used = false;
        // A folder of its own for each row, "acct1" to "acct10", keeps a row from loading the
        // snapshot saved by the row before and skipping its full listing.
        auto s = MakeStorage(host, &used, "acct" + std::to_string(++row));
        FullListing(*s, host,
                    {{BaseTree()[0], BaseTree()[1]}, {BaseTree()[2], BaseTree()[3]}, {BaseTree()[4]}});
        host.state = kStateCheckCloud;
        // The full listing has already compared once, so the counter starts again to count this
        // row alone.
        host.compares = 0;
        const size_t sent = host.requests.size();
        host.account.version = 55 + row;  // a user detail that came after the listing began

        // The argument comes back as fromComet, in the first request and in those for further
        // pages.
        s->ReqGetAllNodes(1);
        ASSERT_EQ(host.requests.size(), sent + 1);
        EXPECT_EQ(host.requests.back().kind, "incr");
        EXPECT_EQ(host.requests.back().gsp, u"200");
        EXPECT_EQ(host.requests.back().fromComet, 1u);
        // The first incremental request takes uv from the account record at the time of the call:
        // row 1 expects 56 although the storage was built when the version was 55. After a full
        // listing it is the page's ver instead.
        EXPECT_EQ(host.requests.back().uv, 55 + row);
        for (size_t i = 0; i < c.pages.size(); ++i) {
            // The last page gets retnum 0 even when it holds nodes, since a count below 2 is what
            // ends the listing. Unlike in a full listing, its gsp is not empty: 300 becomes the
            // new sync point.
            const bool last = i + 1 == c.pages.size();
            // A page that is not the last one is full (retnum = count).
            NodeListRecord r = Page(c.pages[i], last ? WString(u"300") : WString(u"250"),
                                    8 + static_cast<int>(i), last ? 0 : 2);
            r.spnid = u"sp";
            s->OnGetIncrGlobalReply(&r, 0, {}, 2, 1);
            if (!last) {
                EXPECT_EQ(host.requests.back().gsp, u"250");
                EXPECT_EQ(host.requests.back().spnid, u"sp");
                EXPECT_EQ(host.requests.back().fromComet, 1u);
            }
        }
        EXPECT_EQ(s->SyncPoint(), u"300");
        // Changes are collected over the pages and merged into the tree at the end; anything left
        // here would leak into the next listing.
        EXPECT_TRUE(s->Pending().empty());
        if (c.compared) {
            EXPECT_EQ(host.compares, 1);
            std::vector<std::string> want = c.paths;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(host.compared, want);
            EXPECT_EQ(host.state, kStateCheckCloud);
            EXPECT_EQ(s->CompareFlag(), 1);
            // The snapshot now holds the tree at the new sync point.
            EXPECT_TRUE(s->Snapshot().IsCurrent(300));
        } else {
            EXPECT_EQ(host.compares, 0);
            EXPECT_EQ(host.state, kStateOk);
        }
    }
}

TEST_F(NodeStorageTest, TooOldSyncPointRestartsAFullListingOncePerRun) {
    FakeHost host;
    bool used = false;
    auto s = MakeStorage(host, &used);
    FullListing(*s, host, {{Node(u"1", u"0", u"Docs", 1)}});
    // Make the set exist on disk: a change saves it.
    s->ReqGetAllNodes(0);
    NodeListRecord change = Page({Node(u"2", u"1", u"a.txt")}, u"210", 7, 0);
    // retnum 0 makes this a last page, so the change is merged and saved at once.
    s->OnGetIncrGlobalReply(&change, 0, {}, 2, 0);
    ASSERT_TRUE(scratch_.Exists("acct/nodes_page.dat"));
    ASSERT_TRUE(scratch_.Exists("acct/nodes_page.dat.1"));

    s->ReqGetAllNodes(1);
    // With the flag still false, this error starts a recovery: the flag is set, both snapshot
    // files and the sync point go, and a full listing is requested. If the files stayed, the next
    // start would load the same old sync point and fail again.
    s->OnGetIncrGlobalReply(nullptr, kErrSyncPointTooOld, u"too old", 2, 1);
    EXPECT_TRUE(used);
    EXPECT_FALSE(scratch_.Exists("acct/nodes_page.dat"));
    EXPECT_FALSE(scratch_.Exists("acct/nodes_page.dat.1"));
    EXPECT_TRUE(s->SyncPoint().empty());
    EXPECT_EQ(host.requests.back().kind, "bgsp");
    EXPECT_EQ(host.samples, std::vector<int32_t>{kStatSampleSyncPointTooOld});
    // A recovery is counted as a statistics sample and not shown as an error.
    EXPECT_TRUE(host.errors.empty());

    // The full listing runs again; a second too-old error is only reported.
    FullListing(*s, host, {{Node(u"1", u"0", u"Docs", 1)}});
    s->ReqGetAllNodes(0);
    const size_t sent = host.requests.size();
    // The flag is already true, so there is no new request and the sync point stays. This keeps a
    // service that always answers "too old" from causing endless full listings.
    s->OnGetIncrGlobalReply(nullptr, kErrSyncPointTooOld, u"too old", 2, 0);
    EXPECT_EQ(host.requests.size(), sent);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], std::make_pair(kListingErrorKind, kErrSyncPointTooOld));
    EXPECT_EQ(s->SyncPoint(), u"200");

    // The flag is per run: another storage with the same flag does not recover either.
    FakeHost other;
    auto t = MakeStorage(other, &used);
    // The reply is passed in without a request before it, so an empty request list proves that no
    // recovery was started.
    t->OnGetIncrGlobalReply(nullptr, kErrSyncPointTooOld, {}, 2, 0);
    EXPECT_EQ(other.errors.size(), 1u);
    EXPECT_TRUE(other.requests.empty());
}

TEST_F(NodeStorageTest, RestartReusesACurrentSnapshotAndRefusesAStaleOne) {
    bool used = false;
    {
        FakeHost host;
        auto s = MakeStorage(host, &used);
        FullListing(*s, host, {BaseTree()});
        s->ReqGetAllNodes(0);
        // Adding b.txt makes six nodes, the number the next block expects to find after loading
        // the snapshot.
        NodeListRecord change = Page({Node(u"6", u"1", u"b.txt")}, u"4242", 7, 0);
        s->OnGetIncrGlobalReply(&change, 0, {}, 2, 0);
        ASSERT_TRUE(s->Snapshot().IsCurrent(4242));
    }
    {
        // After a restart the saved tree is used and only the changes are asked for.
        FakeHost host;
        // A new storage over the same folder stands for a restart: nothing but the files on disk
        // carries over.
        auto s = MakeStorage(host, &used);
        s->ReqGetAllNodes(0);
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_EQ(host.requests[0].kind, "incr");
        EXPECT_EQ(host.requests[0].gsp, u"4242");
        EXPECT_EQ(s->Tree().size(), 6u);
        // The first result of a run is compared even without a change; later empty ones
        // are not.
        NodeListRecord none = Page({}, u"4242", 7, 0);
        s->OnGetIncrGlobalReply(&none, 0, {}, 2, 0);
        EXPECT_EQ(host.compares, 1);
        EXPECT_EQ(host.compared.size(), 6u);
        s->ReqGetAllNodes(0);
        s->OnGetIncrGlobalReply(&none, 0, {}, 2, 0);
        EXPECT_EQ(host.state, kStateOk);
        EXPECT_EQ(host.compares, 1);

        // The logout reset forgets the sync point: the next listing reloads the snapshot
        // and compares even though nothing changed.
        host.state = kStateCheckCloud;
        s->ForgetSyncPoint();
        s->ReqGetAllNodes(0);
        // "incr" and not "bgsp": the sync point is gone from memory, but the snapshot on disk
        // still supplies one.
        EXPECT_EQ(host.requests.back().kind, "incr");
        s->OnGetIncrGlobalReply(&none, 0, {}, 2, 0);
        EXPECT_EQ(host.compares, 2);
        EXPECT_FALSE(s->SaveFailed());
    }
    {
        // A page from another save (other stamps) makes the set stale: it is deleted and a
        // full listing starts.
        const std::string page = scratch_.ReadFile("acct/nodes_page.dat.1");
        // A second, separate save provides a well-formed page with different stamps. Copying just
        // its ".1" file leaves a main file from one save beside a page from another.
        CloudNodeMap other;
        other[u"x"] = Node(u"x", u"0", u"x");
        ASSERT_TRUE(SaveNodeSnapshot(u"1", scratch_.Wide("acct/other.dat"), other, &log_));
        std::filesystem::copy_file(scratch_.Native("acct/other.dat.1"),
                                   scratch_.Native("acct/nodes_page.dat.1"),
                                   std::filesystem::copy_options::overwrite_existing);
        FakeHost host;
        auto s = MakeStorage(host, &used);
        s->ReqGetAllNodes(0);
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_EQ(host.requests[0].kind, "bgsp");
        // Nothing from the mismatched set may reach the tree, or nodes of another save would be
        // compared as if they were current.
        EXPECT_TRUE(s->Tree().empty());
        EXPECT_FALSE(scratch_.Exists("acct/nodes_page.dat"));
        EXPECT_FALSE(scratch_.Exists("acct/nodes_page.dat.1"));
        // Shows that the page file had content before it was overwritten, so the stale set was
        // made from a real saved one.
        EXPECT_FALSE(page.empty());
    }
}

TEST_F(NodeStorageTest, FailedSaveClearsTheSyncPointButStillCompares) {
    FakeHost host;
    bool used = false;
    auto s = MakeStorage(host, &used);
    // The account "folder" is a file: nothing can be written below it.
    scratch_.WriteFile("blocked", "x");
    s->SetAccountFolder(scratch_.Wide("blocked"));
    // The first page is full, so the listing needs the empty second page to finish.
    FullListing(*s, host, {{Node(u"1", u"0", u"Docs", 1), Node(u"2", u"1", u"a.txt")}, {}});
    EXPECT_TRUE(s->SaveFailed());
    // With nothing saved, a kept sync point would claim a tree that the disk does not hold.
    // Clearing it forces a full listing next time, while the compare can still run on the tree in
    // memory.
    EXPECT_TRUE(s->SyncPoint().empty());
    EXPECT_EQ(host.compares, 1);
    EXPECT_EQ(host.compared, (std::vector<std::string>{"\\Docs", "\\Docs\\a.txt"}));
    EXPECT_TRUE(LogText().find("[NodeStorage] save FAILED gsp: count:2") != std::string::npos);

    // Without a sync point the next listing is a full one; once the folder is usable it is
    // saved.
    s->SetAccountFolder(scratch_.Wide("acct"));
    // The base point 300 and the closing gsp 310 differ, so the checks below show that the
    // snapshot is stamped with the closing one.
    FullListing(*s, host, {{Node(u"1", u"0", u"Docs", 1)}}, u"300", u"310");
    EXPECT_FALSE(s->SaveFailed());
    EXPECT_EQ(s->SyncPoint(), u"310");
    EXPECT_TRUE(s->Snapshot().IsCurrent(310));
    EXPECT_EQ(host.compares, 2);
}

TEST_F(NodeStorageTest, NewlySharedFoldersAreExcluded) {
    FakeHost host;
    bool used = false;
    auto s = MakeStorage(host, &used);
    FullListing(*s, host, {{Node(u"1", u"0", u"Docs", 1)}});
    s->ReqGetAllNodes(0);
    CloudNode shared = Node(u"6", u"1", u"Team", 1);
    shared.isShare = 1;
    // A shared folder named ".." gets no valid path, so it must not become an exclusion. Of the
    // two shared folders in this change, one item is expected.
    CloudNode badShared = Node(u"7", u"0", u"..", 1);
    badShared.isShare = 1;
    NodeListRecord change = Page({shared, badShared}, u"210", 7, 0);
    s->OnGetIncrGlobalReply(&change, 0, {}, 2, 0);
    ASSERT_EQ(host.excluded.size(), 1u);
    // The change names just the parent id "1"; the full path shows that exclusions are made from
    // built paths and not from bare names.
    EXPECT_EQ(host.excluded[0].path, u"\\Docs\\Team");
    EXPECT_EQ(host.excluded[0].action, 0);
    EXPECT_EQ(host.excluded[0].force, 1);
}

// Trees the service might send. Every path the compare sees must be a valid node path
// inside the sync root, or an orphan path (no leading "\") that the compare refuses.
struct HostileCase {
    const char* what;
    std::vector<CloudNode> tree;
    std::vector<std::string> paths;
    // Set by a missing parent and by a parent loop, with different results. Below the missing id
    // 77 the nodes keep a path without the root, such as "lost\f.txt", and none are refused; nodes
    // in or below a loop get no path and are refused.
    bool orphan = false;
    // Set when siblings clash, ignoring case. Two spellings of the reserved ".Veskcache" do not
    // set it, since both are refused for their name.
    bool duplicate = false;
    // Counts nodes left without a path, including those that merely lie below a refused folder. In
    // the sibling row, ids 2, 6 and 7 lose to a smaller id and 4 lies below 2: refused is 4, but
    // told lists three.
    size_t refused = 0;
    // The paths the user is told of (only those refused for their own name), when given.
    std::vector<std::string> told = {};
};

TEST(CloudPathListTest, HostileTreesNeverLeaveTheRoot) {
    // The NUL name is built with an explicit length, because a plain literal would stop at the NUL
    // and give the valid name "n". The told lists must be written in sorted byte order, since they
    // are compared as they stand, while paths is sorted before the check.
    const std::vector<HostileCase> cases = {
        {"dot and dot-dot names and their children",
         {Node(u"1", u"0", u".", 1), Node(u"2", u"1", u"x"), Node(u"3", u"0", u"..", 1),
          Node(u"4", u"3", u"etc", 1), Node(u"5", u"4", u"passwd"), Node(u"6", u"0", u"ok")},
         {"\\ok"},
         false,
         false,
         5},
        {"separators, colon, NUL and an empty name",
         {Node(u"1", u"0", u"a\\..\\..\\b"), Node(u"2", u"0", u"a/b"), Node(u"3", u"0", u"c:d"),
          Node(u"4", u"0", WString(u"n\0ul", 4)), Node(u"5", u"0", u""), Node(u"6", u"0", u"fine.txt")},
         {"\\fine.txt"},
         false,
         false,
         5},
        {"a parent loop and a node hanging below it",
         {Node(u"1", u"2", u"A", 1), Node(u"2", u"1", u"B", 1), Node(u"3", u"1", u"c"),
          Node(u"4", u"4", u"self"), Node(u"5", u"0", u"ok")},
         {"\\ok"},
         true,
         false,
         4},
        {"a missing parent gives a path without the root",
         {Node(u"1", u"77", u"lost", 1), Node(u"2", u"1", u"f.txt"), Node(u"3", u"0", u"ok")},
         {"\\ok", "lost", "lost\\f.txt"},
         true,
         false,
         0},
        {"siblings differing only in case: the smaller id wins, with its subtree",
         {Node(u"1", u"0", u"Docs", 1), Node(u"2", u"0", u"docs", 1), Node(u"3", u"1", u"a.txt"),
          Node(u"4", u"2", u"b.txt"), Node(u"5", u"1", u"R.txt"), Node(u"6", u"1", u"r.TXT"),
          Node(u"7", u"", u"DOCS")},
         {"\\Docs", "\\Docs\\R.txt", "\\Docs\\a.txt"},
         false,
         true,
         4,
         {"\\DOCS", "\\Docs\\r.TXT", "\\docs"}},
        {"the same name twice under one parent",
         {Node(u"1", u"0", u"same.txt"), Node(u"2", u"0", u"same.txt")},
         {"\\same.txt"},
         false,
         true,
         1},
        {"the system library folder stays out",
         {Node(u"1", u"0", u".Vesksyslib", 1), Node(u"2", u"1", u"x.dll"), Node(u"3", u"0", u".Vesksyslib2")},
         {"\\.Vesksyslib2"},
         false,
         false,
         0},
        {"names Windows forbids, and what lies below such a folder",
         {Node(u"1", u"0", u"a<b>.txt"), Node(u"2", u"0", u"pipe|name.txt"), Node(u"3", u"0", u"q?.txt"),
          Node(u"4", u"0", u"trail. "), Node(u"5", u"0", u"dot."), Node(u"6", u"0", u"star*", 1),
          Node(u"7", u"6", u"in.txt"), Node(u"8", u"0", u"quo\"te"), Node(u"9", u"0", u"tab\there"),
          Node(u"10", u"0", u"a.b c")},
         {"\\a.b c"},
         false,
         false,
         9,
         {"\\a<b>.txt", "\\dot.", "\\pipe|name.txt", "\\q?.txt", "\\quo\"te", "\\star*", "\\tab\there",
          "\\trail. "}},
        {"names the client keeps for itself, at the top only",
         {Node(u"1", u"0", u".Veskcache", 1), Node(u"2", u"1", u"x.txt"), Node(u"3", u"0", u"Desktop.INI"),
          Node(u"4", u"0", u".veskCACHE"), Node(u"5", u"0", u"sub", 1), Node(u"6", u"5", u"desktop.ini"),
          Node(u"7", u"5", u".Veskcache", 1)},
         {"\\sub", "\\sub\\desktop.ini", "\\sub\\.Veskcache"},
         false,
         false,
         4,
         {"\\.Veskcache", "\\.veskCACHE", "\\Desktop.INI"}},
        {"non-Latin names pass",
         {Node(u"1", u"0", u"文档", 1), Node(u"2", u"1", u"报告.docx")},
         {"\\文档", "\\文档\\报告.docx"}},
    };
    const WString root = u"/sync/root";
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        PackedTree tree;
        for (const CloudNode& n : c.tree) tree.Put(n);
        const CloudPathList list = BuildCloudPathList(tree);
        // The tree's own records carry the paths the list got; a refused node has none.
        size_t withPath = 0;
        for (const PackedNode& n : tree) withPath += n.Path().empty() ? 0 : 1;
        // Every node either has a path or is counted as refused. Nodes can have a path and still
        // be kept off the list: in the system library row all three records have one, refused is 0
        // and the list holds a single node.
        EXPECT_EQ(withPath + list.refused, tree.size());
        std::vector<std::string> got;
        for (const CloudNode& n : list.nodes) {
            got.push_back(WideToUtf8(n.path));
            // Rooted paths must map to a local path inside the root. Orphan paths lack the leading
            // "\" and skip this check.
            if (!n.path.empty() && n.path[0] == u'\\') {
                WString local;
                EXPECT_TRUE(NodePathToLocal(root, n.path, local)) << WideToUtf8(n.path);
                EXPECT_TRUE(IsPathInsideRoot(root, local));
            }
        }
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.paths;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(list.orphanSeen, c.orphan);
        EXPECT_EQ(list.duplicateSeen, c.duplicate);
        EXPECT_EQ(list.refused, c.refused);
        // An empty told means the row does not check the names, not that none were reported: the
        // first row refuses five nodes and says nothing here.
        if (!c.told.empty()) {
            std::vector<std::string> told;
            for (const WString& p : list.refusedNames) told.push_back(WideToUtf8(p));
            std::sort(told.begin(), told.end());
            EXPECT_EQ(told, c.told);
        }
    }
}

// A second build over an unchanged tree keeps every record where it is: only a path that
// changed is packed anew, and a node that loses its path (here by a rename into a clash)
// has it cleared.
TEST(CloudPathListTest, PathsArePackedAnewOnlyWhenTheyChange) {
    PackedTree tree;
    for (const CloudNode& n :
         {Node(u"1", u"0", u"Docs", 1), Node(u"2", u"1", u"a.txt"), Node(u"3", u"0", u"b")})
        tree.Put(n);
    // Called for its effect on the tree: the built paths are stored in the records, and the return
    // value is not needed.
    BuildCloudPathRefs(tree);
    std::vector<const void*> before;
    // Addresses are kept, not text, because a path packed anew with the same characters would pass
    // a text comparison.
    for (const PackedNode& n : tree) before.push_back(n.Path().data());
    const CloudPathRefs again = BuildCloudPathRefs(tree);
    ASSERT_EQ(again.nodes.size(), 3u);
    size_t i = 0;
    for (const PackedNode& n : tree) EXPECT_EQ(n.Path().data(), before[i++]);

    CloudNode renamed = Node(u"3", u"0", u"DOCS", 1);
    renamed.path = u"\\b";  // the path it had before
    tree.Put(renamed);
    const CloudPathRefs clash = BuildCloudPathRefs(tree);
    // Ids 1 and 3 now clash as "Docs" and "DOCS", and the smaller id keeps the name. The renamed
    // record arrived with "\b" as its path, so the empty path below shows that it was cleared.
    EXPECT_EQ(clash.refused, 1u);
    EXPECT_TRUE(tree.Find(u"3")->Path().empty());
    EXPECT_EQ(tree.Find(u"2")->Path(), WStringView(u"\\Docs\\a.txt"));
    // Entry 1 is node 2, the second record in the tree's order. Its path stays where it was even
    // though another record was replaced.
    EXPECT_EQ(tree.Find(u"2")->Path().data(), before[1]);
}

TEST_F(NodeStorageTest, CompareSamplesOrphansAndDuplicates) {
    FakeHost host;
    bool used = false;
    auto s = MakeStorage(host, &used);
    // "A" and "a" clash, and parent 404 does not exist, so one tree holds both conditions.
    FullListing(*s, host,
                {{Node(u"1", u"0", u"A", 1), Node(u"2", u"0", u"a", 1)}, {Node(u"3", u"404", u"lost")}});
    s->ReqGetAllNodes(0);
    NodeListRecord change = Page({Node(u"4", u"1", u"x")}, u"210", 7, 0);
    // The full listing has already compared this tree once, so its samples and its prepare call
    // are cleared to count the next compare alone.
    host.samples.clear();
    host.prepared = 0;
    s->OnGetIncrGlobalReply(&change, 0, {}, 2, 0);
    // The order counts in this check: one duplicate sample, then one orphan sample, however many
    // nodes are affected.
    EXPECT_EQ(host.samples, (std::vector<int32_t>{kStatSampleDuplicatePath, kStatSampleOrphan}));
    EXPECT_EQ(host.prepared, 1);
    EXPECT_TRUE(host.incomplete);
    // Node 2 is missing because "a" lost to the smaller id, and "lost" has no leading "\" because
    // its parent is unknown.
    EXPECT_EQ(host.compared, (std::vector<std::string>{"\\A", "\\A\\x", "lost"}));
}

}  // namespace
