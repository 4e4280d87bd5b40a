// The scriptable fake of the network library: what it records, how scripts are matched and
// numbered, the three ways of delivery, cancel-all and misuse counting.
#include "runtime/fake/fake_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace vesk::fake;

namespace {

// One report copied into plain values, so a test can check it after the callback has returned,
// from another thread too. OnTaskComplete fills it by position: two of the ints swapped here would
// still compile and mix up the checks.
struct Seen {
    int kind, status, netError, attempt, retries, noResend;
    std::string body, url, server, header;
    std::thread::id thread;
};

// Records every report; optionally releases the task at its first report.
class Sink : public IHttpTaskCallback {
public:
    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* r) override {
        Seen s{r->kind,
               r->httpStatus,
               r->netError,
               r->attempt,
               r->retries,
               r->noResend,
               std::string(reinterpret_cast<const char*>(r->data), r->dataLength),
               r->url,
               r->serverAddr,
               {},
               std::this_thread::get_id()};
        char value[32];
        // cap goes in as the buffer size and is passed by address. Without an "errno" header, the
        // header field stays empty.
        uint32_t cap = sizeof(value);
        if (task->GetHeaderA("errno", value, &cap, 0)) s.header = value;
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(s);
        // The size is 1 only right after the first push, so a later report can't release the task
        // again. mu is still held and isn't recursive, so Release must not lead to another report
        // on this thread.
        if (releaseAtFirst && seen.size() == 1) task->Release();
    }
    // Returns a copy made under the lock, so the caller can walk it while a worker may still be
    // adding reports.
    std::vector<Seen> All() {
        std::lock_guard<std::mutex> lock(mu);
        return seen;
    }
    std::mutex mu;
    std::vector<Seen> seen;
    bool releaseAtFirst = false;
};

TEST(FakeHttp, RecordsWhatTheTaskWasGivenAndPlaysAScript) {
    FakeHttpManager http;
    Sink sink;
    IHttpTask* t = http.CreateTask();
    t->SetCallback(&sink);
    t->AddHeader("User-Agent", "tvr_box/1.0");
    // U+5F20 takes three bytes in UTF-8, e5 bc a0, which is how the recorded header is compared
    // below.
    t->AddHeaderW("Cookie", u"name=\u5f20");
    t->AddFormField("paths", "a|b");
    // The explicit length 2 keeps the bytes from the leading zero on; read as a C string this
    // content would be empty.
    t->AddFormFile("file", "\0\1", 2, "file.dat", "");
    t->SetStringOption("retry_url", "https://10.0.0.2/intf.php?method=X");
    t->SetStringOption("retry_url", "http://10.0.0.2/intf.php?method=X");
    t->SetIntOption("timeout", 60);
    // The fake only records this number. The script decides how many reports come: three are
    // played below although retry is 1.
    t->SetIntOption("retry", 1);
    EXPECT_GT(t->Send(kHttpKindMultipart, "https://10.0.0.1/intf.php?method=X"), 0);
    EXPECT_FALSE(t->AddHeader("Late", "1"));  // configuration after the start

    RecordedTask rec = http.LastTask();
    EXPECT_EQ(rec.kind, kHttpKindMultipart);
    EXPECT_TRUE(rec.viaSend);
    EXPECT_EQ(rec.Header("user-agent"), "tvr_box/1.0");
    EXPECT_EQ(rec.Header("Cookie"), "name=\xe5\xbc\xa0");
    EXPECT_EQ(rec.Field("paths"), "a|b");
    ASSERT_NE(rec.File("file"), nullptr);
    EXPECT_EQ(rec.File("file")->bytes, std::string("\0\1", 2));
    EXPECT_EQ(rec.RetryUrls().size(), 2u);
    EXPECT_EQ(rec.IntOption("timeout"), 60);
    // This option was never set, so the caller's default comes back.
    EXPECT_EQ(rec.IntOption("redirect_mode", -5), -5);
    // The task started before any script was queued, so it waits and takes the one queued next.
    EXPECT_EQ(http.WaitingCount(), 1u);

    // Nothing is delivered before the test asks; attempts are numbered and walk the URLs.
    http.QueueScript({FakeReply::Attempt(kNetErrCannotConnect),
                      FakeReply::Attempt(0, 500).Header("errno", "4407"),
                      FakeReply::Ok("<ok/>").From("10.0.0.2")});
    EXPECT_TRUE(sink.All().empty());
    // The result counts tasks played to, not reports: one task, three reports.
    EXPECT_EQ(http.DeliverPending(), 1u);
    auto seen = sink.All();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, kHttpResultAttempt);
    EXPECT_EQ(seen[0].netError, kNetErrCannotConnect);
    EXPECT_EQ(seen[0].url, "https://10.0.0.1/intf.php?method=X");
    EXPECT_EQ(seen[1].status, 500);
    EXPECT_EQ(seen[1].header, "4407");
    // The second attempt uses the first "retry_url"; the third would move on to the http one.
    EXPECT_EQ(seen[1].url, "https://10.0.0.2/intf.php?method=X");
    EXPECT_EQ(seen[2].kind, kHttpResultCompleted);
    EXPECT_EQ(seen[2].body, "<ok/>");
    EXPECT_EQ(seen[2].server, "10.0.0.2");
    EXPECT_EQ(seen[2].attempt, 3);
    EXPECT_EQ(seen[2].retries, 2);
    EXPECT_EQ(seen[2].header, "");  // headers belong to their report
    ASSERT_NE(t->GetResult(), nullptr);
    EXPECT_EQ(t->GetResult()->kind, kHttpResultCompleted);
    EXPECT_EQ(http.LastTask().reports, 3);
    t->Release();
    EXPECT_EQ(http.MisuseCount(), 1);  // the late header
    // The total of 2 expected below is the late header plus the second Release, so GetId on a
    // released task must not count.
    t->GetId();
    t->Release();
    EXPECT_EQ(http.MisuseCount(), 2);  // the second release
}

TEST(FakeHttp, PatternsBeforeOrderAndStandingReplies) {
    FakeHttpManager http(FakeDelivery::kInline);
    http.QueueReply(FakeReply::Ok("first in order"));
    http.QueueReplyFor("method=User.login", FakeReply::Ok("login"));
    http.QueueReplyFor("*://*/pstat/plog.php*", FakeReply::Http(500));
    http.AlwaysReplyFor("method=File.getNodeList", FakeReply::Ok("nodes"));
    // Each call has its own sink, and the task is released before that sink goes out of scope. The
    // result is the last report's status, a space and its body.
    auto run = [&](const char* url) {
        Sink sink;
        IHttpTask* t = http.CreateTask();
        t->SetCallback(&sink);
        t->Start(kHttpKindGet, url);  // delivered inline, before Start returns
        auto seen = sink.All();
        t->Release();
        return seen.empty() ? std::string("(none)")
                            : std::to_string(seen.back().status) + " " + seen.back().body;
    };
    EXPECT_EQ(run("https://h/intf.php?method=User.login&zid=1"), "200 login");
    // No queued pattern fits this URL, so the reply queued without a pattern goes first; the
    // standing one answers only once that is used up.
    EXPECT_EQ(run("https://h/intf.php?method=File.getNodeList"), "200 first in order");
    EXPECT_EQ(run("https://h/intf.php?method=File.getNodeList"), "200 nodes");
    EXPECT_EQ(run("https://h/intf.php?method=File.getNodeList"), "200 nodes");
    // The body is empty, so only the status and the space remain. The glob reply is then spent,
    // and the same URL gets nothing on the next call.
    EXPECT_EQ(run("http://h/pstat/plog.php"), "500 ");
    EXPECT_EQ(run("http://h/pstat/plog.php"), "(none)");
    EXPECT_EQ(http.WaitingCount(), 0u);  // the released waiting task does not count

    // Released during its first report: the rest of the script is never played.
    Sink once;
    once.releaseAtFirst = true;
    IHttpTask* t = http.CreateTask();
    t->SetCallback(&once);
    // Queued before the start, so inline delivery plays it inside StartW.
    http.QueueScript({FakeReply::Attempt(kNetErrTimeout), FakeReply::Ok("never")});
    t->StartW(kHttpKindGet, u"https://h/x");
    EXPECT_EQ(once.All().size(), 1u);
    EXPECT_TRUE(http.LastTask().startedWide);
    // The release made inside the report was the task's only one, so nothing counts as misuse.
    EXPECT_EQ(http.MisuseCount(), 0);
}

TEST(FakeHttp, WorkerDeliveryAndCancelAll) {
    FakeHttpManager http(FakeDelivery::kWorker);
    Sink a, b, c;
    http.SetQueryValue("speed_down", 1234);
    int value = 0;
    ASSERT_TRUE(http.Query("speed_down", &value));
    EXPECT_EQ(value, 1234);
    ASSERT_TRUE(http.Query("network_connect", &value));
    EXPECT_EQ(value, 1);

    ASSERT_TRUE(http.Set("direct_noproxy", 1));
    // The switch is read at creation: ta keeps it although it is turned off before ta starts.
    IHttpTask* ta = http.CreateTask();
    ASSERT_TRUE(http.Set("direct_noproxy", 0));
    IHttpTask* tb = http.CreateTask();
    IHttpTask* tc = http.CreateTask();
    ta->SetCallback(&a);
    tb->SetCallback(&b);
    tc->SetCallback(&c);
    // One reply for three tasks: ta starts first and takes it, leaving tb and tc waiting.
    http.QueueReply(FakeReply::Ok("done"));
    ta->Start(kHttpKindGet, "https://h/a");
    tb->Start(kHttpKindGet, "https://h/b");  // no script: stays running
    tc->Start(kHttpKindGet, "https://h/c");
    // Waiting tasks without a script don't hold this up.
    ASSERT_TRUE(http.WaitIdle());
    ASSERT_EQ(a.All().size(), 1u);
    EXPECT_NE(a.All()[0].thread, std::this_thread::get_id());
    // ta has ended, so it no longer counts although it isn't released yet; tb and tc remain.
    EXPECT_EQ(http.GetTaskCount(), 2);
    EXPECT_TRUE(http.Task(0).directNoProxy);
    EXPECT_FALSE(http.Task(1).directNoProxy);

    ASSERT_TRUE(http.Set("cancel_all_task", 1));
    for (Sink* s : {&b, &c}) {
        auto seen = s->All();  // delivered before Set returned
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, kHttpResultFailed);
        EXPECT_EQ(seen[0].netError, kNetErrCancelled);
        EXPECT_NE(seen[0].noResend, 0);
        EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(http.Task(1).cancelled);
    EXPECT_EQ(http.GetTaskCount(), 0);
    EXPECT_EQ(http.SettingValue("cancel_all_task"), 1);
    // A reply queued later is not taken by the ended tasks.
    http.QueueReply(FakeReply::Ok("late"));
    // Had an ended task taken the reply, it would have been played by now and b would hold two
    // reports.
    ASSERT_TRUE(http.WaitIdle());
    EXPECT_EQ(b.All().size(), 1u);
    for (IHttpTask* t : {ta, tb, tc}) t->Release();

    http.SetCreateTaskFails(true);
    EXPECT_EQ(http.CreateTask(), nullptr);
    EXPECT_TRUE(http.SetText("ca_file", "/x/ca.pem"));
    EXPECT_EQ(http.TextSetting("ca_file"), "/x/ca.pem");
}

}  // namespace
