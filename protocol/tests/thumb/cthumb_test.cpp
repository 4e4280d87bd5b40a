// Thumbnail download: each reply reaches the window that asked for it; failed, refused and
// cut downloads leave no thumbnail and no temporary file; a closed window gets nothing but
// the file is kept; cache names never leave the cache folder. The last test downloads
// through the real network library from a loopback server.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <set>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/tests/thumb/loopback_http.h"
#include "protocol/thumb/cthumb.h"
#include "runtime/fake/fake_http.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;

namespace fs = std::filesystem;

namespace {

HWND Window(uintptr_t n) {
    return reinterpret_cast<HWND>(n);
}
const HWND kWindowA = Window(0xA0);
const HWND kWindowB = Window(0xB0);
const HWND kWindowC = Window(0xC0);

// One call to the sink's post. The code is 0 for a stored file, the HTTP status for a refusal such
// as 404, or the library's error number when the transfer failed.
struct Post {
    HWND window;
    UINT message;
    int32_t code;
    WString path;
};

// The window layer as the downloads see it: a set of live windows and the posts they got.
class Windows {
public:
    Windows() { alive_ = {kWindowA, kWindowB, kWindowC}; }
    // Both functions capture this, so the Windows object must outlive the CThumb that holds the
    // sink. They lock because replies may arrive on a library thread.
    ThumbnailSink Sink() {
        ThumbnailSink sink;
        sink.windowExists = [this](HWND w) {
            std::lock_guard<std::mutex> lock(mu_);
            return alive_.count(w) != 0;
        };
        // Records the post without looking at alive_, so a post to a closed window shows up in
        // Posts() instead of being hidden.
        sink.post = [this](HWND w, UINT m, int32_t code, const WString& path) {
            std::lock_guard<std::mutex> lock(mu_);
            posts_.push_back({w, m, code, path});
            cv_.notify_all();
            return true;
        };
        return sink;
    }
    void Close(HWND w) {
        std::lock_guard<std::mutex> lock(mu_);
        alive_.erase(w);
    }
    // Returns a copy, so the caller can walk it while further posts come in.
    std::vector<Post> Posts() {
        std::lock_guard<std::mutex> lock(mu_);
        return posts_;
    }
    // Returns false after 30 seconds. More than n posts also end the wait, so a test that needs an
    // exact number must compare it afterwards.
    bool WaitForPosts(size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return posts_.size() >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<HWND> alive_;
    std::vector<Post> posts_;
};

// Hashes the text exactly as given and returns 32 lower-case hex digits, two for each of the 16
// digest bytes.
std::string Md5Hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned char c = d[i];
        // High half first: 0xc1 gives 12, 'c', and then 1, '1'.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// A missing file reads as an empty string, so comparing with non-empty bytes also proves that the
// file exists.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry of the cache folder, by name.
std::set<std::string> CacheEntries() {
    std::set<std::string> names;
    // With an error code the iterator does not throw: a folder that cannot be opened gives an
    // empty set. Names are not filtered, so leftover temporary files appear too.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(WideToUtf8(CThumb::CacheFolder()), ec))
        names.insert(e.path().filename().string());
    return names;
}

class CThumbTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        thumb_.SetSink(windows_.Sink());
        thumb_.Binding().Attach(&http_);
        folder_ = WideToUtf8(CThumb::CacheFolder());
        // With an empty folder, FileOf would name files in the root directory, so the test stops
        // here.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        // Lets deliveries finish before the requests are dropped.
        http_.WaitIdle();
        thumb_.Unload();
    }
    // The search runs on past a match because a test may request one URL twice, and the earlier
    // task is already complete. Returns 0 when no task has the URL.
    int TaskIdOf(const std::string& url) {
        int id = 0;  // the latest task of the URL
        for (const auto& t : http_.Tasks())
            if (t.url == url) id = t.id;
        return id;
    }
    // CThumb lower-cases a URL before hashing and this does not, so pass it in lower case.
    std::string FileOf(const std::string& url) { return folder_ + "/" + Md5Hex(url); }

    // The order matters: members are destroyed from last to first, so thumb_ goes before the
    // manager and the windows it uses, and the scratch folder goes last.
    ScratchFolder scratch_;
    Windows windows_;
    FakeHttpManager http_{FakeDelivery::kManual};
    CThumb thumb_;
    std::string folder_;
};

TEST_F(CThumbTest, EachReplyGoesToTheWindowThatAskedForIt) {
    const std::string urlA = "http://thumbs.example/a.png", urlB = "http://thumbs.example/b.png";
    // Either order of the replies: the later request must not take over the earlier one.
    for (bool aFirst : {true, false}) {
        ASSERT_NE(0, thumb_.Request(Utf8ToWide(urlA), kWindowA, 0x4A1));
        ASSERT_NE(0, thumb_.Request(Utf8ToWide(urlB), kWindowB, 0x4B2));
        // Posts pile up over both rounds, so each round looks only from this index on. Taking it
        // after the requests is fine, as manual delivery posts nothing until a task is completed.
        const size_t before = windows_.Posts().size();
        const int idA = TaskIdOf(urlA), idB = TaskIdOf(urlB);
        if (aFirst) {
            ASSERT_TRUE(http_.CompleteTask(idA, {FakeReply::Ok("image-a")}));
            ASSERT_TRUE(http_.CompleteTask(idB, {FakeReply::Http(404, "<html>missing</html>")}));
        } else {
            ASSERT_TRUE(http_.CompleteTask(idB, {FakeReply::Http(404, "<html>missing</html>")}));
            ASSERT_TRUE(http_.CompleteTask(idA, {FakeReply::Ok("image-a")}));
        }
        const auto posts = windows_.Posts();
        ASSERT_EQ(before + 2, posts.size());
        std::map<HWND, Post> byWindow;
        for (size_t i = before; i < posts.size(); ++i) byWindow[posts[i].window] = posts[i];
        // Two posts to one window would share a key and leave a single entry here.
        ASSERT_EQ(2u, byWindow.size()) << "a reply went to the wrong window";
        EXPECT_EQ(0x4A1u, byWindow[kWindowA].message);
        EXPECT_EQ(0, byWindow[kWindowA].code);
        EXPECT_EQ(FileOf(urlA), WideToUtf8(byWindow[kWindowA].path));
        EXPECT_EQ("image-a", ReadAll(FileOf(urlA)));
        EXPECT_EQ(0x4B2u, byWindow[kWindowB].message);
        EXPECT_EQ(404, byWindow[kWindowB].code);
        // The error page that came with the 404 must not be taken for an image: no path is posted
        // and no file is stored.
        EXPECT_TRUE(byWindow[kWindowB].path.empty());
        EXPECT_FALSE(fs::exists(FileOf(urlB)));
        http_.DeliverPending();
        // Removed so that the second round has to write the file again, and its content check
        // cannot pass on the old copy.
        fs::remove(FileOf(urlA));
    }
    // What the requests asked for.
    const auto task = http_.Tasks().front();
    EXPECT_EQ(kHttpKindGet, task.kind);
    EXPECT_EQ("tvr_box/" + GetSyncConfig().ProgramVersion(), task.Header("User-Agent"));
    EXPECT_EQ("Close", task.Header("Connection"));
    EXPECT_EQ(30, task.IntOption("timeout"));
    EXPECT_EQ(1, task.IntOption("retry"));
    EXPECT_TRUE(task.released);
    EXPECT_EQ(0, http_.MisuseCount());
}

// Many requests under way at once, answered on the library's thread in any order.
TEST(CThumbWorkerTest, RepliesOnTheLibraryThreadReachTheirOwnWindows) {
    ScratchFolder scratch;
    GetSyncConfig().LoadSyncIni("tvr_box");
    // This manager replies from its own thread, so posts is guarded by mu. It is declared outside
    // the block below, as are the map and the sink, so that they outlive the CThumb.
    FakeHttpManager http(FakeDelivery::kWorker);
    std::mutex mu;
    std::condition_variable cv;
    std::map<HWND, Post> posts;
    ThumbnailSink sink;
    sink.windowExists = [](HWND) { return true; };
    sink.post = [&](HWND w, UINT m, int32_t code, const WString& path) {
        std::lock_guard<std::mutex> lock(mu);
        // Checked before the assignment, which would silently replace an earlier reply.
        EXPECT_EQ(0u, posts.count(w)) << "two replies for one window";
        posts[w] = {w, m, code, path};
        cv.notify_all();
        return true;
    };
    // Request i uses window 0x1000 + i and message 0x500 + i, so number 5 must give 0x1005, 0x505
    // and "bytes of 5". Any mix-up between requests shows in at least one of the three.
    constexpr int kCount = 24;
    {
        CThumb thumb(sink);
        thumb.Binding().Attach(&http);
        // Replies are queued in the reverse order of the requests.
        for (int i = kCount - 1; i >= 0; --i)
            http.QueueReplyFor("/pic" + std::to_string(i) + ".png",
                               FakeReply::Ok("bytes of " + std::to_string(i)));
        // The slash and the extension keep the names distinct: "/pic1.png" is not part of
        // "/pic11.png", while "/pic1" would be.
        for (int i = 0; i < kCount; ++i)
            ASSERT_NE(0, thumb.Request(Utf8ToWide("http://h/pic" + std::to_string(i) + ".png"),
                                       Window(0x1000 + i), 0x500 + i));
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return posts.size() == kCount; }));
        // The post function takes mu on the worker thread, so waiting for idle with the lock held
        // could block for good.
        lock.unlock();
        ASSERT_TRUE(http.WaitIdle());
    }
    // The CThumb is gone by now, so this also shows that finished files outlive it. With no more
    // replies to come, the map can be read without the lock.
    for (int i = 0; i < kCount; ++i) {
        const Post& p = posts[Window(0x1000 + i)];
        EXPECT_EQ(static_cast<UINT>(0x500 + i), p.message) << i;
        EXPECT_EQ(0, p.code) << i;
        EXPECT_EQ("bytes of " + std::to_string(i), ReadAll(WideToUtf8(p.path))) << i;
    }
}

TEST_F(CThumbTest, FailedRefusedAndCutDownloadsLeaveNoThumbnail) {
    struct Case {
        const char* what;
        vesk::fake::FakeScript script;
        int32_t code;
    };
    FakeReply cut = FakeReply::Ok("first half");
    // The reply says 200 but brings 10 of the 4000 announced bytes, so only the length check can
    // catch it.
    cut.contentLength = 4000;
    FakeReply failedMidBody = FakeReply::Failed(kNetErrIoIncomplete);
    // The status was already good when the connection broke. The network error must win over it,
    // so the expected code is neither 200 nor 0.
    failedMidBody.httpStatus = 200;
    failedMidBody.body = "partial";
    const Case cases[] = {
        {"connection refused", {FakeReply::Failed(kNetErrCannotConnect)}, kNetErrCannotConnect},
        {"attempt, then time-out",
         {FakeReply::Attempt(kNetErrTimeout), FakeReply::Failed(kNetErrTimeout)},
         kNetErrTimeout},
        {"not found with an error page", {FakeReply::Http(404, "<html>not here</html>")}, 404},
        {"server error", {FakeReply::Http(500, "oops")}, 500},
        {"body shorter than announced", {cut}, kNetErrIoIncomplete},
        {"connection lost in the body", {failedMidBody}, kNetErrIoIncomplete},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new URL for each case makes TaskIdOf find this case's task.
        const std::string url = "http://thumbs.example/fail" + std::to_string(n++) + ".png";
        ASSERT_NE(0, thumb_.Request(Utf8ToWide(url), kWindowA, 0x401)) << c.what;
        ASSERT_TRUE(http_.CompleteTask(TaskIdOf(url), c.script)) << c.what;
        const auto posts = windows_.Posts();
        // Stops here on an empty list, since back() on one is undefined.
        ASSERT_FALSE(posts.empty()) << c.what;
        EXPECT_EQ(c.code, posts.back().code) << c.what;
        EXPECT_TRUE(posts.back().path.empty()) << c.what;
        EXPECT_EQ(c.code, thumb_.LastResult()) << c.what;
        // Checked after every case, so a leftover file is reported with the case that caused it.
        EXPECT_TRUE(CacheEntries().empty()) << c.what;
    }
    // One post for each case, also for the one whose script has an interim attempt: that report
    // must not reach the window.
    EXPECT_EQ(std::size(cases), windows_.Posts().size());
}

TEST_F(CThumbTest, AFileThatCannotBePutInPlaceIsReportedAndLeavesNothing) {
    // create_directory below makes a single level only, so the cache folder itself must exist once
    // SetUp is done.
    const std::string url = "http://thumbs.example/blocked.png";
    // A folder stands where the thumbnail would go: the finished file cannot replace it.
    fs::create_directory(FileOf(url));
    ASSERT_NE(0, thumb_.Request(Utf8ToWide(url), kWindowB, 0x402));
    ASSERT_TRUE(http_.CompleteTask(TaskIdOf(url), {FakeReply::Ok("image")}));
    const auto posts = windows_.Posts();
    ASSERT_EQ(1u, posts.size());
    // Any non-zero code will do; which one a failed replacement gives is left open.
    EXPECT_NE(0, posts[0].code);
    EXPECT_TRUE(posts[0].path.empty());
    // The blocking folder is the only entry allowed, and it must still be a folder afterwards.
    EXPECT_EQ(std::set<std::string>{Md5Hex(url)}, CacheEntries()) << "a temporary file was left";
    EXPECT_TRUE(fs::is_directory(FileOf(url)));
}

TEST_F(CThumbTest, ClosedWindowOrNoMessageGetsNothingButTheFileIsKept) {
    const std::string closedUrl = "http://thumbs.example/closed.png",
                      silentUrl = "http://thumbs.example/silent.png";
    ASSERT_NE(0, thumb_.Request(Utf8ToWide(closedUrl), kWindowA, 0x403));
    // Message 0 asks for the file without a notice, although the window is alive.
    ASSERT_NE(0, thumb_.Request(Utf8ToWide(silentUrl), kWindowB, 0));
    // Closed after the request but before the reply, so the window has to be looked up when the
    // reply arrives, not when the request is made.
    windows_.Close(kWindowA);
    ASSERT_TRUE(http_.CompleteTask(TaskIdOf(closedUrl), {FakeReply::Ok("closed-bytes")}));
    ASSERT_TRUE(http_.CompleteTask(TaskIdOf(silentUrl), {FakeReply::Ok("silent-bytes")}));
    EXPECT_TRUE(windows_.Posts().empty());
    EXPECT_EQ("closed-bytes", ReadAll(FileOf(closedUrl)));
    EXPECT_EQ("silent-bytes", ReadAll(FileOf(silentUrl)));
    // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::set<std::string>{Md5Hex(closedUrl), Md5Hex(silentUrl)}), CacheEntries());
}

TEST_F(CThumbTest, CacheNamesStayInsideTheCacheFolder) {
    // Names that are not a plain file name are refused.
    for (const char16_t* bad : {u"", u".", u"..", u"../x", u"a/b", u"a\\b", u"x\ny", u"\x7f"})
        EXPECT_FALSE(CThumb::IsSafeCacheName(bad)) << WideToUtf8(bad);
    EXPECT_TRUE(CThumb::IsSafeCacheName(u"0cc175b9c0f1b6a831c399e269772661"));
    const WString folder = CThumb::CacheFolder();
    // An unsafe name gives an empty path rather than a corrected one, so callers must check for
    // empty before using it.
    EXPECT_TRUE(CThumb::CacheFileIn(folder, u"..").empty());
    EXPECT_TRUE(CThumb::CacheFileIn(folder, u"../../etc/passwd").empty());
    // The name is fine here; the folder is refused because it is not absolute.
    EXPECT_TRUE(CThumb::CacheFileIn(u"relative/thumb", u"abc").empty());
    // A slash already at the end of the folder is not doubled.
    EXPECT_EQ(folder + u"/abc", CThumb::CacheFileIn(folder + u"/", u"abc"));

    // Hostile URLs still give a digest name in the folder; case does not matter.
    for (const std::string url : {"../../../../etc/passwd", "http://h/../../x/..", "\\..\\..\\Windows\\x.png",
                                  "http://h/a%2f..%2fb"}) {
        const WString path = CThumb::CachePath(Utf8ToWide(url));
        std::string lower = url;
        // The cast is needed because tolower is undefined for negative char values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The expected name hashes the lower-cased URL, so the dots, slashes and backslashes only
        // feed the digest and never reach the path.
        EXPECT_EQ(FileOf(lower), WideToUtf8(path)) << url;
    }
    EXPECT_EQ(CThumb::CachePath(u"HTTP://H/Pic.PNG"), CThumb::CachePath(u"http://h/pic.png"));

    // Already in lower case, so its MD5 can be compared directly with the file name.
    const std::string hostile = "http://h/../../../escape.png";
    ASSERT_NE(0, thumb_.Request(Utf8ToWide(hostile), kWindowA, 0x404));
    ASSERT_TRUE(http_.CompleteTask(TaskIdOf(hostile), {FakeReply::Ok("x")}));
    EXPECT_EQ(std::set<std::string>{Md5Hex(hostile)}, CacheEntries());
    EXPECT_FALSE(fs::exists(fs::path(folder_).parent_path() / "escape.png"));
}

TEST_F(CThumbTest, NothingStartsWithoutLibraryTaskOrDataFolder) {
    EXPECT_EQ(0, thumb_.Request(u"", kWindowA, 0x405));
    // The causes are tried one at a time. Creation is allowed again before the library is
    // detached, so the last 0 can only come from the missing library.
    http_.SetCreateTaskFails(true);
    EXPECT_EQ(0, thumb_.Request(u"http://h/x.png", kWindowA, 0x405));
    http_.SetCreateTaskFails(false);
    thumb_.Binding().Unload();
    EXPECT_EQ(0, thumb_.Request(u"http://h/x.png", kWindowA, 0x405));
    EXPECT_EQ(0u, http_.StartedCount());
    // A request that does not start is told by the return value 0 alone; the window hears nothing.
    EXPECT_TRUE(windows_.Posts().empty());
}

TEST_F(CThumbTest, UnloadReleasesRequestsUnderWay) {
    ASSERT_NE(0, thumb_.Request(u"http://thumbs.example/late.png", kWindowA, 0x406));
    EXPECT_EQ(1u, thumb_.PendingCount());
    // No reply has been delivered, so the task must be released by Unload itself. TearDown calls
    // Unload again, so a second call has to be harmless.
    thumb_.Unload();
    EXPECT_EQ(0u, thumb_.PendingCount());
    EXPECT_TRUE(http_.Tasks().front().released);
    // A dropped request is not reported as a failure; its window simply gets no post.
    EXPECT_TRUE(windows_.Posts().empty());
    EXPECT_EQ(0, http_.MisuseCount());
}

// Through the real network library from a loopback server.
TEST(CThumbLoopbackTest, DownloadsThroughTheNetworkLibrary) {
    ScratchFolder scratch;
    GetSyncConfig().LoadSyncIni("tvr_box");
    // More than 64 KiB of a byte outside ASCII, so a lost block or a text conversion on the way
    // would show in the comparison.
    const std::string image(70000, '\x89');
    looptest::Server server([&](const looptest::Request& r) {
        if (r.target == "/a.png") return looptest::Response(200, image);
        // Sends 9 of the 5000 announced bytes, the live counterpart of the scripted short body.
        if (r.target == "/cut.png")  // announces more than it sends, then closes
            return std::string(
                "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\nonly this");
        return looptest::Response(404, "<html>no</html>");
    });
    const char* bin = std::getenv("VESK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    Windows windows;
    const std::string base = "http://" + server.HostPort();
    {
        CThumb thumb(windows.Sink());
        ASSERT_TRUE(thumb.Load(Utf8ToWide(std::string(bin) + "/VeskNetUL.dll")));
        ASSERT_NE(0, thumb.Request(Utf8ToWide(base + "/a.png"), kWindowA, 0x410));
        ASSERT_NE(0, thumb.Request(Utf8ToWide(base + "/missing.png"), kWindowB, 0x411));
        ASSERT_NE(0, thumb.Request(Utf8ToWide(base + "/cut.png"), kWindowC, 0x412));
        // Replies come from the library's thread in no fixed order, so the posts are matched by
        // window afterwards.
        ASSERT_TRUE(windows.WaitForPosts(3));
        std::map<HWND, Post> byWindow;
        for (const Post& p : windows.Posts()) byWindow[p.window] = p;
        EXPECT_EQ(0, byWindow[kWindowA].code);
        EXPECT_EQ(WideToUtf8(CThumb::CachePath(Utf8ToWide(base + "/a.png"))),
                  WideToUtf8(byWindow[kWindowA].path));
        EXPECT_EQ(image, ReadAll(WideToUtf8(byWindow[kWindowA].path)));
        EXPECT_EQ(0x411u, byWindow[kWindowB].message);
        EXPECT_EQ(404, byWindow[kWindowB].code);
        EXPECT_TRUE(byWindow[kWindowB].path.empty());
        // The scripted test expects one exact error for a short body; here any non-zero code is
        // accepted.
        EXPECT_NE(0, byWindow[kWindowC].code);
        EXPECT_TRUE(byWindow[kWindowC].path.empty());
        // Relies on a request leaving the pending list before its result is posted, as this is
        // read soon after the third post.
        EXPECT_EQ(0u, thumb.PendingCount());
    }
    // Read after the CThumb is destroyed: tearing it down must not add posts.
    EXPECT_EQ(3u, windows.Posts().size());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(WideToUtf8(CThumb::CacheFolder())))
        names.insert(e.path().filename().string());
    // Just the complete download remains; the 404 page and the cut body left neither a thumbnail
    // nor a temporary file.
    EXPECT_EQ(std::set<std::string>{Md5Hex(base + "/a.png")}, names);
}

}  // namespace
