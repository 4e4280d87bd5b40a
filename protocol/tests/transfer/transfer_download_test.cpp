// Download tasks against the scriptable network library: info, block list and blocks into
// the temporary file under the cache folder, checked and moved into place; resume from the
// temporary file and reuse of blocks elsewhere on disk; a corrupted block never lands in the
// file; paths and hashes from the service never leave the sync root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config/sync_config.h"
#include "tests/support/scratch.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/transfer_env.h"
#include "protocol/transfer/transfer_paths.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/replies.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::RecordedTask;

namespace {

// The tests count on contents being cut into blocks of this size: two of them plus 1000 bytes
// become three block requests, and 5000 bytes become one.
constexpr uint32_t kBlock = 524288;

// Plays both roles a download task is built with, so Task() passes the same object twice. It keeps
// only the latest outcome; the counters are what show that a task ended once, or not at all.
class Host : public ITransferHost, public ITransferEnv {
public:
    void AddTaskToList(const TaskItem&, int32_t) override {}
    // A later call overwrites the kind and code of an earlier one, so a test that cares about
    // double endings has to look at ends as well.
    void OnTransferFinished(CSyncFile*, int32_t k, int32_t c, const WString&) override {
        kind = k;
        code = c;
        ++ends;
    }
    bool IsStopEvent() override { return false; }
    void NotifyFileError(int32_t e, const WString&, int32_t, const WString&) override { notified = e; }
    int RunningTasks(int32_t) override { return 1; }
    void AddUploadBytes(uint64_t) override {}
    void AddAlreadyStored(uint64_t) override {}
    void OnHashProgress() override {}
    void ReportError(const ErrorReport& r) override { reported = r.kind; }
    bool ResolveDownloadConflict(const WString&, const CloudNode&) override { return true; }
    void NotePlacement(const CloudNode&) override { ++placements; }
    // With flushLater the flushes are only recorded; the test ends them.
    bool FlushLater(const WString& path, std::function<void(bool)> flushed) override {
        // False leaves the flush to the task. The tests that keep this setting find the file
        // placed by the time the last block reply returns.
        if (!flushLater) return false;
        // The callback outlives the call, so a test can run it late, twice, or after the task has
        // been destroyed.
        flushes.push_back({path, std::move(flushed)});
        return true;
    }

    // Success is kind 0, so the starting value is -1: a task that never reported its end cannot
    // pass for a finished one.
    int32_t kind = -1, code = 0, notified = 0, reported = 0;
    int ends = 0, placements = 0;
    bool flushLater = false;
    std::vector<std::pair<WString, std::function<void(bool)>>> flushes;
};

// Makes bytes that look random but are the same for the same size and seed. Unsigned arithmetic
// wraps by definition, so the result does not depend on the platform.
std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the state. The lowest byte of such a generator repeats every 256
        // steps, and 524288 is a multiple of 256, so with it the full blocks of a file would be
        // identical and a block written at the wrong offset would go unnoticed.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Reads in binary mode so that no line ending is translated. A file that cannot be opened gives an
// empty string, the same as an empty file, so absence has to be checked with exists().
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DownloadTest : public ::testing::Test {
protected:
    // The ini is loaded before DataFolder() is asked for, and the fake library is attached before
    // a test starts a task, so that the requests land in http_.
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        std::filesystem::create_directories(WideToUtf8(GetSyncConfig().DataFolder()));
        GetCmdMgr().MainBinding().Attach(&http_);
        GetCmdMgr().SetEngineThreadId(0);
        root_ = scratch_.Root() + "/Sync";
        std::filesystem::create_directories(root_);
    }
    // Requests still unanswered are cancelled while the library is attached; only then is the
    // binding unloaded. http_ itself is destroyed after this returns.
    void TearDown() override {
        http_.Set("cancel_all_task", 1);
        GetCmdMgr().MainBinding().Unload();
    }

    // Builds a node whose size and hash truly belong to the content, so a test that wants a
    // mismatch has to alter one of them itself. The name stays movie.bin whatever path is passed.
    CloudNode Item(const std::string& content, const char16_t* path = u"\\dir\\movie.bin") {
        CloudNode item;
        item.path = path;
        item.name = u"movie.bin";
        item.size = static_cast<int64_t>(content.size());
        WString hash;
        // Only the hash of the whole content is wanted here; the returned blocks are dropped, and
        // ThroughBlockList computes them again for its reply.
        BlocksOfBuffer(content.data(), content.size(), &hash);
        item.fileHash = hash;
        item.nid = u"N1";
        item.mtime = 1700000000;
        item.ctime = 1600000000;
        return item;
    }
    // The task as the engine makes it: with the local path the node path map gives.
    std::unique_ptr<CSyncDownloadFile> Task(const CloudNode& item) {
        const WString root = Utf8ToWide(root_);
        WString local;
        // The result is not looked at, so a task is built for a refused path too. The test with
        // bad paths needs this: it expects Start() to end such a task.
        RootedLocalPath(root, item.path, local);
        return std::make_unique<CSyncDownloadFile>(host_, host_, map_, item, root, local);
    }

    // Builds a reply as if it had already been parsed. Info and block list replies carry a record,
    // block replies carry raw bytes, and an errorClass of 0 stands for success. Callers pass the
    // temporary's pointer to OnReply, and the reply is destroyed at the end of that statement.
    static std::unique_ptr<CmdContext> Reply(int32_t command, uint32_t seq,
                                             std::unique_ptr<ReplyRecord> record,
                                             const std::string& body = {}, int32_t errorClass = 0,
                                             int32_t errNo = 0) {
        TestHttpResult shape;
        shape.body = body;
        auto c = MakeTestReply(command, seq, shape);
        c->errorClass = errorClass;
        c->serverErrno = errNo;
        c->reply = std::move(record);
        return c;
    }

    // Start, info and block list: the task then has its block requests in flight.
    void ThroughBlockList(CSyncDownloadFile& task, const std::string& content, int isHttps = 1) {
        // Each step sends the next request, so the newest outstanding sequence number is the one
        // to answer: first the info request, then the block list request.
        task.Start();
        // A failed ASSERT leaves only this helper, and the calling test goes on after it.
        ASSERT_EQ(host_.ends, 0);
        auto info = std::make_unique<DownloadInfoRecord>();
        info->node = task.GetNode();
        info->http = u"dl.example";
        info->nid = u"N1";
        info->dt = u"dt1";
        // Chooses the transport of the block requests: with 1 they go to https on the host named
        // above, with 0 they go over plain HTTP and ask for encryption.
        info->isHttps = isHttps;
        task.OnReply(Reply(kCmdDownloadInfo, task.Outstanding().back(), std::move(info)).get());
        auto list = std::make_unique<BlockListRecord>();
        // The list is cut from the same content as the item, so its sizes add up to the file size
        // and its hashes match the bytes AnswerBlocks sends.
        list->blocks = BlocksOfBuffer(content.data(), content.size());
        task.OnReply(Reply(kCmdDownloadMeta, task.Outstanding().back(), std::move(list)).get());
    }
    // Answers every block request in flight with the block's bytes (through the runner).
    void AnswerBlocks(CSyncDownloadFile& task, const std::string& content, int corruptIndex = 0) {
        // Stops when nothing is in flight or the task has ended. The guard bounds the loop at 100
        // replies, so a task that kept asking for the same block would fail the test and not hang
        // it.
        for (int guard = 0; guard < 100 && !task.InFlight().empty() && host_.ends == 0; ++guard) {
            // A copy, because OnReply changes the in-flight list while the entry's values are
            // still in use.
            const InFlightBlock f = task.InFlight().front();
            // Block indexes start at 1 and the vector at 0: the block with index 1 is Blocks()[0].
            const BlockEntry& b = task.Blocks()[f.index - 1];
            std::string bytes = content.substr(b.offset, b.size);
            // Since indexes start at 1, the default corruptIndex of 0 matches no block. The block
            // chosen must be longer than 10 bytes.
            if (static_cast<int>(f.index) == corruptIndex) bytes[10] ^= 0x55;
            task.OnReply(Reply(kCmdDownloadBlock, f.sequence, nullptr, bytes).get());
        }
    }
    // Counts over the whole life of the fixture, so a test with several tasks subtracts an earlier
    // count. The "&" after the name keeps a method from matching a longer one that begins the same
    // way.
    size_t Sent(const std::string& method) const {
        size_t n = 0;
        for (const RecordedTask& t : http_.Tasks())
            if (t.started && t.url.find("method=" + method + "&") != std::string::npos) ++n;
        return n;
    }

    // Declared first and therefore destroyed last, after the members that may still refer to files
    // inside the folder.
    ScratchFolder scratch_;
    // With manual delivery the fake records the requests and the tests hand the replies to the
    // task themselves, which fixes their order.
    FakeHttpManager http_{FakeDelivery::kManual};
    Host host_;
    // Empty unless a test fills it, so normally no block can be taken from elsewhere on disk and
    // each one has to be requested.
    BlockMap map_;
    std::string root_;
};

TEST_F(DownloadTest, BlocksLandInTheTempFileAndTheFileMovesIntoPlace) {
    const std::string content = Pattern(2 * kBlock + 1000, 1);
    const CloudNode item = Item(content);
    auto task = Task(item);
    ThroughBlockList(*task, content);
    // The temporary name joins the node path, its backslashes turned into underscores, with the
    // file hash. The same path with other content therefore gets another file, and a later task
    // for the same item finds this one again.
    EXPECT_EQ(task->TempPath(),
              Utf8ToWide(root_) + u"/.Veskcache/files/_dir_movie.bin_" + item.fileHash + u".tmp");
    EXPECT_EQ(Sent("Sync.getDownloadInfo"), 1u);
    EXPECT_EQ(Sent("Download.getMetaInfo"), 1u);
    EXPECT_EQ(Sent("Download.downloadBlock"), 3u);
    // The latest request is a block request, since the block list reply was the last thing
    // handled.
    const RecordedTask block = http_.LastTask();
    EXPECT_EQ(block.url.rfind("https://dl.example/", 0), 0u) << block.url;
    EXPECT_EQ(block.Header("Cookie").find("encrypt="), std::string::npos);
    AnswerBlocks(*task, content);
    EXPECT_EQ(host_.ends, 1);
    EXPECT_EQ(host_.kind, 0);
    EXPECT_EQ(host_.placements, 1);  // recorded for the engine before the move
    EXPECT_EQ(ReadAll(root_ + "/dir/movie.bin"), content);
    EXPECT_FALSE(std::filesystem::exists(WideToUtf8(task->TempPath())));
    EXPECT_EQ(std::filesystem::last_write_time(root_ + "/dir/movie.bin").time_since_epoch().count() != 0,
              true);
}

// A file flushed away from the engine thread is closed, and is put in place (its placement
// recorded first) only once its flush has ended; a failed flush never places it, and a task
// that ended meanwhile is left alone.
TEST_F(DownloadTest, FileGoesIntoPlaceOnlyAfterItsFlushEnded) {
    // One full block and 333 bytes, so two replies are needed before the flush can start.
    const std::string content = Pattern(kBlock + 333, 4);
    const CloudNode item = Item(content);
    const std::string placed = root_ + "/dir/movie.bin";
    host_.flushLater = true;
    for (const bool flushed : {true, false}) {
        SCOPED_TRACE(flushed);
        // Only the records are cleared. Assigning a fresh Host would also switch flushLater off.
        host_.ends = host_.placements = 0;
        host_.flushes.clear();
        auto task = Task(item);
        ThroughBlockList(*task, content);
        AnswerBlocks(*task, content);
        // The entry is indexed from here on, so the test stops if there is none.
        ASSERT_EQ(host_.flushes.size(), 1u);
        EXPECT_EQ(host_.flushes[0].first, task->TempPath());
        EXPECT_EQ(host_.ends, 0);
        // No placement may be recorded yet: if the flush fails, none must have been.
        EXPECT_EQ(host_.placements, 0);
        EXPECT_FALSE(std::filesystem::exists(placed));
        EXPECT_EQ(ReadAll(WideToUtf8(task->TempPath())), content);  // whole and closed
        host_.flushes[0].second(flushed);
        EXPECT_EQ(host_.ends, 1);
        // The kind is not reset between the two passes, so it speaks for this pass only together
        // with the count of ends above.
        EXPECT_EQ(host_.kind, flushed ? 0 : CmdErrorDiskWrite);
        EXPECT_EQ(host_.placements, flushed ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(placed), flushed);
        if (flushed) {
            EXPECT_EQ(ReadAll(placed), content);
        }
        // Kept for the next try when its flush failed.
        EXPECT_EQ(std::filesystem::exists(WideToUtf8(task->TempPath())), !flushed);
        host_.flushes[0].second(true);  // a second end changes nothing
        EXPECT_EQ(host_.ends, 1);
        // Each pass leaves one of the two files behind, and remove() merely returns false for the
        // other. A leftover temporary file would let the next task resume without fetching the
        // blocks this test answers.
        std::filesystem::remove(placed);
        std::filesystem::remove(WideToUtf8(task->TempPath()));
    }
    // Deleted while its flush is under way (a cancel): the late end touches nothing.
    host_.ends = 0;
    host_.flushes.clear();
    auto task = Task(item);
    ThroughBlockList(*task, content);
    AnswerBlocks(*task, content);
    ASSERT_EQ(host_.flushes.size(), 1u);
    // The task goes first and the callback runs after it, so the callback has to notice that its
    // task no longer exists before touching it.
    task.reset();
    host_.flushes[0].second(true);
    EXPECT_EQ(host_.ends, 0);
    EXPECT_FALSE(std::filesystem::exists(placed));
}

// Goes over plain HTTP with a transfer key set: the request asks for encryption in its Cookie, the
// reply carries sealed bytes, and the file on disk must hold the clear ones.
TEST_F(DownloadTest, EncryptedBlockOverPlainHttpIsDecryptedAndChecked) {
    TransferKey key;
    key.key = std::string(32, 'k');
    key.iv = std::string(16, 'i');
    // The key has to be in place before the block request is made, since the request already asks
    // for encryption.
    SetTransferKey(key);
    const std::string content = Pattern(5000, 2);
    auto task = Task(Item(content, u"\\small.txt"));
    ThroughBlockList(*task, content, 0);
    ASSERT_EQ(task->InFlight().size(), 1u);
    EXPECT_NE(http_.LastTask().Header("Cookie").find("encrypt=2"), std::string::npos);
    std::string sealed;
    ASSERT_GT(EncryptTransferBody(key, content.data(), content.size(), sealed), 0);
    // Built by hand because AnswerBlocks sends the content in clear and sets no request
    // parameters. The "encrypt" parameter below marks the reply as belonging to an encrypted
    // request.
    auto reply = Reply(kCmdDownloadBlock, task->InFlight()[0].sequence, nullptr, sealed);
    reply->requestParams.AddA("encrypt", "2");
    task->OnReply(reply.get());
    EXPECT_EQ(host_.kind, 0);
    EXPECT_EQ(ReadAll(root_ + "/small.txt"), content);
    // The key is shared by the whole process and this fixture's TearDown does not clear it, so it
    // is removed here for the tests that follow.
    SetTransferKey(TransferKey());
}

TEST_F(DownloadTest, CorruptedBlockNeverLandsAndTheRetryFetchesOnlyWhatIsMissing) {
    const std::string content = Pattern(3 * kBlock, 3);
    const CloudNode item = Item(content);
    auto task = Task(item);
    ThroughBlockList(*task, content);
    // Index 2 is the middle block, bytes 524288 to 1048575 of the content.
    AnswerBlocks(*task, content, 2);
    EXPECT_EQ(host_.kind, CmdErrorServerData);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/dir/movie.bin"));
    const std::string temp = WideToUtf8(task->TempPath());
    const std::string partial = ReadAll(temp);
    // The bad block's bytes are nowhere in the temporary file.
    std::string bad = content.substr(kBlock, kBlock);
    // Repeats the change AnswerBlocks made. Byte 10 lies within the 64 bytes searched for below,
    // so the intact block could not match them.
    bad[10] ^= 0x55;
    EXPECT_EQ(partial.find(bad.substr(0, 64)), std::string::npos);
    // The first task is destroyed before a second one opens the same temporary file.
    task.reset();

    // A later task resumes from the temporary file: the good blocks are not fetched again.
    host_ = Host();
    // The first task's requests are part of the count, so the second one is measured by the
    // difference.
    const size_t before = Sent("Download.downloadBlock");
    auto again = Task(item);
    ThroughBlockList(*again, content);
    // Asks only that at least one of the three blocks is not requested again. AnswerBlocks stops
    // once the task has ended, so a block after the corrupted one may never have been answered.
    EXPECT_LT(Sent("Download.downloadBlock") - before, 3u);
    AnswerBlocks(*again, content);
    EXPECT_EQ(host_.kind, 0);
    EXPECT_EQ(ReadAll(root_ + "/dir/movie.bin"), content);
}

// The block map says where a block with a given hash was last seen. The task has to check the
// bytes found there against the hash: one of the two entries is still right, the other is stale.
TEST_F(DownloadTest, BlocksAlreadyOnDiskAreCopiedUnlessTheyChanged) {
    const std::string content = Pattern(2 * kBlock, 4);
    const std::string other = scratch_.Root() + "/other.bin";
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the file is edited below.
    std::ofstream(other, std::ios::binary) << content;
    const auto blocks = BlocksOfBuffer(content.data(), content.size());
    // After the hash come the size and the offset in the source file: the first block lies at 0,
    // the second at kBlock.
    map_.Add(blocks[0].hash, kBlock, 0, u"", Utf8ToWide(other));
    map_.Add(blocks[1].hash, kBlock, kBlock, u"", Utf8ToWide(other));
    // The second block of the source changes after it was indexed.
    {
        // Opened for reading and writing together, which keeps the contents; writing alone would
        // empty the file. Closing the scope writes the change out before the task reads it.
        std::fstream f(other, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 524293 is the sixth byte of the second block, so the first block stays as
        // indexed.
        f.seekp(kBlock + 5);
        f.put('!');
    }
    auto task = Task(Item(content));
    ThroughBlockList(*task, content);
    EXPECT_EQ(Sent("Download.downloadBlock"), 1u);  // only the changed one
    EXPECT_EQ(task->LocallyReusedBytes(), uint64_t{kBlock});
    AnswerBlocks(*task, content);
    EXPECT_EQ(host_.kind, 0);
    EXPECT_EQ(ReadAll(root_ + "/dir/movie.bin"), content);
}

TEST_F(DownloadTest, ServiceDataNeverNamesAPlaceOutsideTheSyncRoot) {
    // Paths with parent steps, a colon, forward slashes, a lone dot, an empty component and no
    // name at all. Forward slashes count too, since they separate folders in the local path.
    const char16_t* bad[] = {
        u"\\..\\escape.txt", u"\\a\\..\\..\\b", u"\\a:b", u"\\a/../../b", u"\\.", u"\\a\\\\b", u"\\"};
    for (const char16_t* path : bad) {
        SCOPED_TRACE(WideToUtf8(path));
        // Assigning clears the records in place. The object keeps its address, so tasks holding a
        // reference to it go on working.
        host_ = Host();
        auto task = Task(Item("x", path));
        task->Start();
        // No reply was delivered, so it is Start() itself that refuses the path.
        EXPECT_EQ(host_.ends, 1);
        EXPECT_EQ(host_.kind, CmdErrorServerData);
    }
    WString nul = u"\\a";
    // The zero is appended on its own because a literal holding it would be cut short there.
    // System calls that take a path stop at a zero as well and would see another name than the one
    // checked.
    nul.push_back(0);
    nul += u"b";
    WString out;
    EXPECT_FALSE(RootedLocalPath(u"/r", nul, out));
    // A slash at the end of the root is not doubled, and "..c" is an ordinary name: only a
    // component that is exactly ".." steps up.
    EXPECT_TRUE(RootedLocalPath(u"/r/", u"\\a b\\..c\\d.txt", out));
    EXPECT_EQ(out, u"/r/a b/..c/d.txt");

    CloudNode item = Item("x", u"\\ok.txt");
    // The hash becomes part of the temporary file's name, so it could lead out of the cache folder
    // just as a path could.
    item.fileHash = u"..\\..\\..\\x";
    host_ = Host();
    auto task = Task(item);
    task->Start();
    EXPECT_EQ(host_.kind, CmdErrorServerData);
    // The count covers the whole test, so the bad paths above sent no info request either.
    EXPECT_EQ(Sent("Sync.getDownloadInfo"), 0u);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/.Veskcache"));
}

TEST_F(DownloadTest, RefusedFileIsLeftAsideAndMissingFileFails) {
    const std::string content = "abc";
    auto task = Task(Item(content, u"\\a.txt"));
    task->Start();
    // Errno 3128 is passed on to the host, and the task ends as left aside and not with an error
    // kind.
    task->OnReply(Reply(kCmdDownloadInfo, task->Outstanding().back(), nullptr, {}, 10, 3128).get());
    EXPECT_EQ(host_.notified, 3128);
    EXPECT_EQ(host_.kind, kTransferLeftAside);

    host_ = Host();
    auto gone = Task(Item(content, u"\\b.txt"));
    gone->Start();
    // The reply reports no error but its record is empty, and the task takes that as a missing
    // file, with code 3001.
    gone->OnReply(
        Reply(kCmdDownloadInfo, gone->Outstanding().back(), std::make_unique<DownloadInfoRecord>()).get());
    EXPECT_EQ(host_.kind, CmdErrorLogic);
    EXPECT_EQ(host_.code, 3001);

    // A block list that does not add up to the file is refused.
    host_ = Host();
    auto wrong = Task(Item(content, u"\\c.txt"));
    wrong->Start();
    auto info = std::make_unique<DownloadInfoRecord>();
    info->node = wrong->GetNode();
    info->http = u"dl.example";
    wrong->OnReply(Reply(kCmdDownloadInfo, wrong->Outstanding().back(), std::move(info)).get());
    auto list = std::make_unique<BlockListRecord>();
    // Four bytes against an item of three: the blocks are consistent among themselves and only
    // their sum is wrong.
    const std::string longer = "abcd";
    list->blocks = BlocksOfBuffer(longer.data(), longer.size());
    wrong->OnReply(Reply(kCmdDownloadMeta, wrong->Outstanding().back(), std::move(list)).get());
    EXPECT_EQ(host_.kind, CmdErrorServerData);
}

TEST_F(DownloadTest, RefusedBlockEndsTheTaskUnlessTheAccountAsksForZeroFill) {
    // No "ms" setting for the account: a refused block is never replaced by zeros.
    const std::string content = Pattern(2 * kBlock, 5);
    auto task = Task(Item(content));
    ThroughBlockList(*task, content);
    ASSERT_FALSE(task->InFlight().empty());
    // Refuses the last request in flight while the other is still unanswered; the task ends at
    // once and reports the service's number as its code.
    task->OnReply(Reply(kCmdDownloadBlock, task->InFlight().back().sequence, nullptr, {}, 10, 4031).get());
    EXPECT_EQ(host_.kind, CmdErrorLogic);
    EXPECT_EQ(host_.code, 4031);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/dir/movie.bin"));
}

TEST_F(DownloadTest, ZeroFillOnlyWhereTheAccountAsksForIt) {
    CSyncConfig& cfg = GetSyncConfig();
    cfg.SetAccountId(u"alice");
    cfg.SetEnterpriseId(u"acme");
    // The settings below are written to the account's configuration, which needs both ids set and
    // loaded first.
    cfg.LoadUserConfig(false);
    ASSERT_FALSE(cfg.AccountConfigPath().empty());
    // The first two rows differ by one, at kBlock and just below it, and so pin the exact edge.
    // The last two differ in whether the list names the extension of the files used here.
    struct Case {
        int64_t ms;
        const char16_t* mt;
        bool filled;  // the refused first block becomes zeros and the download completes
    } cases[] = {
        {524288, u"*.*", false},  // a first block is never skipped at this size
        {524287, u"*.*", true},
        {524287, u".bin|.iso", false},  // the extension is on the list
        {524287, u".iso", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(cfg.SetAccountInt64(u"ms", c.ms));
        ASSERT_TRUE(cfg.SetAccountValue(u"mt", c.mt));
        host_ = Host();
        // Each case has its own seed and its own path, \z0.bin to \z3.bin, so none can resume from
        // or collide with files of an earlier one. The counter moves on in the next line, and the
        // single digit there allows ten cases at most.
        const std::string content = Pattern(kBlock + 100, 10 + n);
        const std::u16string path = u"\\z" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u".bin";
        auto task = Task(Item(content, path.c_str()));
        ThroughBlockList(*task, content);
        ASSERT_EQ(task->InFlight().size(), 2u);
        const uint32_t first = task->InFlight()[0].sequence;
        task->OnReply(Reply(kCmdDownloadBlock, first, nullptr, {}, 10, 4031).get());
        if (!c.filled) {
            EXPECT_EQ(host_.kind, CmdErrorLogic);
            continue;
        }
        // The refusal did not end the task; the second block is still in flight and is answered
        // next.
        EXPECT_EQ(host_.ends, 0);
        AnswerBlocks(*task, content);
        EXPECT_EQ(host_.kind, 0);
        const std::string got = ReadAll(root_ + "/" + WideToUtf8(path.substr(1)));
        // The first 524288 bytes are zeros and only the last 100 are real. The download still ends
        // with kind 0, although this content no longer has the item's hash.
        EXPECT_EQ(got, std::string(kBlock, '\0') + content.substr(kBlock));
    }
    // The configuration is shared by the whole process, so the account is taken out again for
    // later tests.
    cfg.SetAccountId(u"");
    cfg.SetEnterpriseId(u"");
}

// A transfer reply's temporary limits reach the network library when they change, a lifted
// one (0) included; a reply with the same limits applies nothing again.
TEST_F(DownloadTest, TemporaryLimitsOfRepliesAreAppliedAndLifted) {
    CSyncConfig& cfg = GetSyncConfig();
    cfg.SetAccountId(u"alice");
    cfg.SetEnterpriseId(u"acme");
    cfg.LoadUserConfig(false);
    std::vector<std::pair<std::string, int>> net;
    // Only the link that hands number options to the network library is given. It captures net by
    // reference and therefore has to be removed before net goes out of scope, as done at the end.
    cfg.SetLinks({nullptr, [&](const char* n, int v) { net.emplace_back(n, v); }, nullptr, nullptr, nullptr});
    // Both limits start at 0, so the first call below changes the upload limit alone and one
    // option is expected.
    cfg.uploadLimit = 0;
    cfg.downloadLimit = 0;
    using Calls = std::vector<std::pair<std::string, int>>;
    StoreTemporaryLimits(30, 0, u"k1", u"http://tip");
    EXPECT_EQ(net, (Calls{{"speed_limit_up", 30}}));
    EXPECT_EQ(cfg.GetAccountString(u"speed_limit_tip_key", WString()), u"k1");
    net.clear();
    StoreTemporaryLimits(30, 0, u"k1", u"http://tip");
    EXPECT_TRUE(net.empty());
    StoreTemporaryLimits(0, 20, u"k1", u"http://tip");
    // Both values changed, upload from 30 to 0 and download from 0 to 20, and upload is applied
    // first.
    EXPECT_EQ(net, (Calls{{"speed_limit_up", 0}, {"speed_limit_down", 20}}));
    net.clear();
    StoreTemporaryLimits(0, 0, u"", u"");
    // Upload was already 0, so only the lifted download limit is sent.
    EXPECT_EQ(net, (Calls{{"speed_limit_down", 0}}));
    cfg.SetLinks({});
    cfg.SetAccountId(u"");
    cfg.SetEnterpriseId(u"");
}

TEST_F(DownloadTest, TooLongTemporaryNameGetsTheNumberedForm) {
    // With the separators, the 240 letters and ".tmp", the usual temporary name would have 246
    // characters before the hash is even added, close to the 255 many file systems allow.
    const std::u16string name = u"\\" + std::u16string(240, u'n');
    const std::string content = "abc";
    auto task = Task(Item(content, name.c_str()));
    task->Start();
    EXPECT_EQ(host_.ends, 0);
    const std::string temp = WideToUtf8(task->TempPath());
    const std::string file = temp.substr(temp.find_last_of('/') + 1);
    EXPECT_LT(file.size(), 80u) << file;
    // No reply has been given yet, so the temporary file is created by Start() itself.
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(temp.rfind(root_ + "/.Veskcache/files/", 0), 0u);
}

}  // namespace
