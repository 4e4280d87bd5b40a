// Upload tasks against the scriptable network library: the roads a file takes (content the
// service holds, whole-file upload, compare and missing blocks, commit and add), the file
// hash rule, a file changed after hashing (also behind unchanged file times), and a file the
// service refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/sync_config.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/upload_task.h"
#include "runtime/fake/fake_http.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::RecordedTask;

namespace {

// Test sizes are built from this 512 KiB unit: 3 * kBlock + 100 means three full blocks and a
// fourth of 100 bytes.
constexpr uint32_t kBlock = 524288;

// kind starts at -1 because 0 is what the tests expect for success, so an outcome that was never
// reported can't pass for one.
struct Ending {
    int32_t kind = -1;
    int32_t code = 0;
    int count = 0;
};

// Plays both sides a task talks to: the tests pass the same object as host and as environment.
// Counters add up over the tasks of a test, so the loops below reset what they check.
class Host : public ITransferHost, public ITransferEnv {
public:
    void AddTaskToList(const TaskItem&, int32_t) override {}
    void OnTransferFinished(CSyncFile*, int32_t kind, int32_t code, const WString&) override {
        ending.kind = kind;
        ending.code = code;
        ++ending.count;
    }
    bool IsStopEvent() override { return stop; }
    void NotifyFileError(int32_t e, const WString&, int32_t, const WString&) override { notified = e; }
    int RunningTasks(int32_t) override { return 1; }
    void AddUploadBytes(uint64_t b) override { extraBytes += b; }
    void AddAlreadyStored(uint64_t b) override { stored += b; }
    void OnHashProgress() override { ++hashTicks; }
    void ReportError(const ErrorReport&) override {}
    bool ResolveDownloadConflict(const WString&, const CloudNode&) override { return true; }
    void NotePlacement(const CloudNode&) override { ADD_FAILURE() << "an upload placed a file"; }

    Ending ending;
    int32_t notified = 0;
    uint64_t extraBytes = 0, stored = 0;
    int hashTicks = 0;
    bool stop = false;
};

// Repeatable noise from a linear congruential step on 32-bit unsigned values, which wrap by
// definition. The top byte is taken because the low bits of such a sequence repeat after short
// periods.
std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Drives a task by hand. DoSync and OnReply make the task start requests, which http_ records; the
// test finds them with Sent, builds an answer with Reply and feeds it straight into OnReply, in an
// order it picks itself.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        std::filesystem::create_directories(WideToUtf8(GetSyncConfig().DataFolder()));
        GetCmdMgr().MainBinding().Attach(&http_);
        GetCmdMgr().SetEngineThreadId(0);
        TransferKey key;
        key.key = std::string(32, 'k');
        key.iv = std::string(16, 'i');
        SetTransferKey(key);
    }
    // Undoes SetUp while http_ still exists: the process-wide binding lets go of it before the
    // fixture's members are destroyed, and the key goes back to its default.
    void TearDown() override {
        http_.Set("cancel_all_task", 1);
        GetCmdMgr().MainBinding().Unload();
        SetTransferKey(TransferKey());
    }

    // Writes content to a new numbered file and makes a task for it. Each call overwrites
    // localPath_, so it names the file of the latest task.
    std::unique_ptr<CSyncUploadFile> Task(const std::string& content,
                                          const char16_t* name = u"\\dir\\file.bin") {
        const std::string path = scratch_.Root() + "/up_" + std::to_string(++files_);
        // The temporary stream ends with this statement, which flushes and closes the file before
        // the task can read it.
        std::ofstream(path, std::ios::binary) << content;
        localPath_ = Utf8ToWide(path);
        CloudNode item;
        item.path = name;
        item.size = static_cast<int64_t>(content.size());
        return std::make_unique<CSyncUploadFile>(host_, host_, item, localPath_);
    }

    // Builds a finished HTTP 200 exchange around record. Service errors come in through errorClass
    // and errNo, not the HTTP status; record may be null, as for block replies.
    static std::unique_ptr<CmdContext> Reply(int32_t command, uint32_t seq,
                                             std::unique_ptr<ReplyRecord> record, int32_t errorClass = 0,
                                             int32_t errNo = 0) {
        auto c = std::make_unique<CmdContext>();
        c->command = command;
        c->sequence = seq;
        c->errorClass = errorClass;
        c->serverErrno = errNo;
        HttpTaskResult r{};
        r.size = sizeof(r);
        r.kind = kHttpResultCompleted;
        r.httpStatus = 200;
        // Static so that the pointer stays valid after Reply returns. The length stays 0 from the
        // value initialisation, so this byte doesn't count as content.
        static const uint8_t zero = 0;
        r.data = &zero;
        r.errorText = r.errorDetail = r.url = "";
        r.contentLength = -1;
        c->StoreResult(r);
        c->reply = std::move(record);
        return c;
    }
    // autoCommit = 1 says that the service holds the content, which ends the upload with version
    // 3; compress = 1 lets the task send compressed data.
    static std::unique_ptr<UploadAddrRecord> Addr(int autoCommit = 0, int compress = 0) {
        auto a = std::make_unique<UploadAddrRecord>();
        a->http = u"up.example";
        a->tk = u"TK";
        a->autoCommit = autoCommit;
        a->ver = 3;
        a->compress = compress;
        return a;
    }
    // Tasks of one API method, in start order.
    std::vector<RecordedTask> Sent(const std::string& method) const {
        // The ampersand after the name keeps a method that merely begins with the same text from
        // matching. The result covers the requests of the whole test, not of one task.
        std::vector<RecordedTask> out;
        for (const RecordedTask& t : http_.Tasks())
            if (t.started && t.url.find("method=" + method + "&") != std::string::npos) out.push_back(t);
        return out;
    }
    // Call it after a step that sends a request: back() on an empty list is undefined.
    static uint32_t LastSeq(const CSyncFile& task) { return task.Outstanding().back(); }

    ScratchFolder scratch_;
    FakeHttpManager http_{FakeDelivery::kManual};
    Host host_;
    WString localPath_;
    int files_ = 0;
};

// Follows one upload through its whole chain: address, compare, missing blocks, commit, add. Each
// reply has to trigger the next request, and success is reported after the last one.
TEST_F(UploadTest, MissingBlocksThenCommitThenAdd) {
    const std::string content = Pattern(3 * kBlock + 100, 1);
    auto task = Task(content);
    task->DoSync();
    ASSERT_FALSE(task->HasLocalFileError());
    // The file hash is the SHA-1 of the blocks' hex names joined.
    std::string names;
    // The last round takes the remaining 100 bytes. Four SHA-1 names of 40 hex digits join to 160
    // characters, and that text is hashed, not the file's bytes.
    for (int i = 0; i < 4; ++i)
        names += WideToUtf8(
            BlockHashHex(content.data() + i * kBlock, std::min<size_t>(kBlock, content.size() - i * kBlock)));
    EXPECT_EQ(task->GetNode().fileHash, BlockHashHex(names.data(), names.size()));
    ASSERT_EQ(task->Blocks().size(), 4u);
    EXPECT_EQ(host_.hashTicks, 4);
    ASSERT_EQ(Sent("Sync.getAddr").size(), 1u);
    const std::string addrCookie = Sent("Sync.getAddr")[0].Header("Cookie");
    EXPECT_NE(addrCookie.find("fsize=" + std::to_string(content.size())), std::string::npos) << addrCookie;
    EXPECT_NE(addrCookie.find("fsum="), std::string::npos);

    task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), Addr()).get());
    ASSERT_EQ(Sent("Upload.request").size(), 1u);
    EXPECT_EQ(Sent("Upload.request")[0].Field("fname"), "/dir/file.bin");
    EXPECT_EQ(task->State(), 2);

    auto plan = std::make_unique<UploadPlanRecord>();
    plan->tid = u"T1";
    for (const BlockEntry& b : task->Blocks()) {
        BlockEntry e = b;
        e.done = b.index == 2 ? 1 : 0;  // the service has block 2
        plan->blocks.push_back(e);
    }
    task->OnReply(Reply(kCmdUploadRequest, LastSeq(*task), std::move(plan)).get());
    const auto blocks = Sent("Upload.block");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(task->UploadTaskId(), u"T1");
    EXPECT_EQ(task->BytesAlreadyStored(), uint64_t{kBlock});
    EXPECT_NE(blocks[0].Header("Cookie").find("tid=T1; "), std::string::npos);
    // Block numbers start at 1: with block 2 held, blocks 1, 3 and 4 go out, so the second one
    // sent is number 3.
    EXPECT_NE(blocks[1].Header("Cookie").find("bidx=3; "), std::string::npos);
    // Compression was not offered: blocks go as they are (encrypted over plain HTTP).
    EXPECT_EQ(blocks[0].Header("Cookie").find("compress=1"), std::string::npos);

    // Replies in any order; an unknown sequence number changes nothing.
    std::vector<uint32_t> seqs;
    // The numbers are copied first because answering blocks changes the list being read.
    for (const InFlightBlock& f : task->InFlight()) seqs.push_back(f.sequence);
    ASSERT_EQ(seqs.size(), 3u);
    task->OnReply(Reply(kCmdUploadBlock, 999999, nullptr).get());
    for (auto it = seqs.rbegin(); it != seqs.rend(); ++it)
        task->OnReply(Reply(kCmdUploadBlock, *it, nullptr).get());
    EXPECT_TRUE(task->AllBlocksDone());
    // The commit waits for the last missing block and is sent once, not once per reply.
    ASSERT_EQ(Sent("Upload.commit").size(), 1u);
    EXPECT_NE(Sent("Upload.commit")[0].Header("Cookie").find("tid=T1"), std::string::npos);

    auto commit = std::make_unique<CommitRecord>();
    commit->tk = u"TK2";
    task->OnReply(Reply(kCmdUploadCommit, LastSeq(*task), std::move(commit)).get());
    ASSERT_EQ(Sent("Sync.addFile").size(), 1u);
    // The add carries the tk value of the commit reply, no longer the one from the address reply.
    EXPECT_NE(Sent("Sync.addFile")[0].Header("Cookie").find("tk=TK2"), std::string::npos);
    EXPECT_EQ(Sent("Sync.addFile")[0].Field("fname"), "/dir/file.bin");
    // A committed file isn't finished yet: the ending waits for the add reply, which also brings
    // the version number.
    EXPECT_EQ(host_.ending.count, 0);

    auto added = std::make_unique<VersionNumberRecord>();
    added->ver = 7;
    task->OnReply(Reply(kCmdAddFile, LastSeq(*task), std::move(added)).get());
    EXPECT_EQ(host_.ending.count, 1);
    EXPECT_EQ(host_.ending.kind, 0);
    EXPECT_EQ(task->GetNewVersion(), 7);
}

// Covers two ways of sending no content: the address reply settles it for the first file, the
// block compare for the second.
TEST_F(UploadTest, ContentTheServiceHoldsSendsNothingMore) {
    auto task = Task(Pattern(2 * kBlock, 2));
    task->DoSync();
    task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), Addr(1)).get());
    EXPECT_EQ(host_.ending.kind, 0);
    EXPECT_EQ(task->GetNewVersion(), 3);
    EXPECT_EQ(task->BytesAlreadyStored(), 2u * kBlock);
    EXPECT_EQ(host_.stored, 2u * kBlock);
    EXPECT_EQ(http_.StartedCount(), 1u);  // the address request only

    // A compare that finds every block: no block is sent, the commit follows at once.
    auto again = Task(Pattern(kBlock + 1, 3));
    // One byte over a block, so this file takes the compare road and has a second block of 1 byte.
    again->DoSync();
    again->OnReply(Reply(kCmdUploadAddr, LastSeq(*again), Addr()).get());
    auto plan = std::make_unique<UploadPlanRecord>();
    plan->tid = u"T";
    for (BlockEntry b : again->Blocks()) {
        b.done = 1;
        plan->blocks.push_back(b);
    }
    again->OnReply(Reply(kCmdUploadRequest, LastSeq(*again), std::move(plan)).get());
    EXPECT_TRUE(Sent("Upload.block").empty());
    EXPECT_EQ(Sent("Upload.commit").size(), 1u);
    EXPECT_EQ(again->BytesAlreadyStored(), uint64_t{kBlock} + 1);
}

TEST_F(UploadTest, SmallFilesGoWholeLargerOnesThroughTheCompare) {
    // The dividing line is one block: 524288 bytes still go in a single request, 524289 go to the
    // compare.
    struct Case {
        size_t size;
        const char* method;
    } cases[] = {{0, "Upload.uploadFile"},
                 {100, "Upload.uploadFile"},
                 {kBlock, "Upload.uploadFile"},
                 {kBlock + 1, "Upload.request"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // http_ keeps the requests of earlier cases, so each case looks for one more than before.
        const size_t before = Sent(c.method).size();
        const std::string content = Pattern(c.size, 4);
        auto task = Task(content, u"\\a.txt");
        task->DoSync();
        if (c.size == 0) {
            EXPECT_EQ(task->GetNode().fileHash, u"da39a3ee5e6b4b0d3255bfef95601890afd80709");
        }
        task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), Addr(0, 1)).get());
        ASSERT_EQ(Sent(c.method).size(), before + 1);
        if (std::string(c.method) != "Upload.uploadFile") continue;
        const RecordedTask sent = Sent(c.method).back();
        EXPECT_EQ(sent.Field("fname"), "/a.txt");
        if (c.size == 0) {
            EXPECT_EQ(sent.File("file"), nullptr);
        } else {
            // Compressible? This pattern is not: sent as it is, encrypted over plain HTTP.
            ASSERT_NE(sent.File("file"), nullptr);
            // Encryption pads to a multiple of 16 and adds a full 16 bytes when the size already
            // is one: 100 bytes become 112, 524288 become 524304.
            EXPECT_EQ(sent.File("file")->bytes.size(), 16 * (c.size / 16 + 1));
        }
        // The whole-file reply ends the task.
        auto commit = std::make_unique<CommitRecord>();
        commit->autoCommit = 1;
        commit->ver = 9;
        // host_ outlives the cases, so the earlier ending is cleared to let count show a single
        // report for this file.
        host_.ending = Ending();
        task->OnReply(Reply(kCmdUploadFile, LastSeq(*task), std::move(commit)).get());
        EXPECT_EQ(host_.ending.count, 1);
        EXPECT_EQ(host_.ending.kind, 0);
        EXPECT_EQ(task->GetNewVersion(), 9);
    }
}

TEST_F(UploadTest, CompressedBlockCountsWithItsFullSize) {
    // One repeated letter compresses well, unlike Pattern. The 10 extra bytes push the file past
    // one block and onto the compare road.
    const std::string content(kBlock + 10, 'a');
    auto task = Task(content, u"\\z.txt");
    task->DoSync();
    task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), Addr(0, 1)).get());
    auto plan = std::make_unique<UploadPlanRecord>();
    plan->tid = u"T";
    plan->blocks = task->Blocks();
    task->OnReply(Reply(kCmdUploadRequest, LastSeq(*task), std::move(plan)).get());
    const auto blocks = Sent("Upload.block");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_NE(blocks[0].Header("Cookie").find("compress=1"), std::string::npos);
    const uint32_t seq = task->InFlight()[0].sequence;
    // The reply context carries the request's parameters as the executor sent them.
    auto reply = Reply(kCmdUploadBlock, seq, nullptr);
    CSignRequest sentParams;
    sentParams.AddUInt("bsize", kBlock);
    sentParams.AddA("compress", "1");
    // 1000 is a made-up size, unrelated to what was really sent; the task has to take it from the
    // reply's parameters.
    sentParams.AddUInt("compress_size", 1000);
    reply->requestParams = sentParams;
    task->OnReply(reply.get());
    // The reply adds what compression saved: 524288 - 1000 = 523288.
    EXPECT_EQ(task->BytesSent(), uint64_t{kBlock - 1000});
    EXPECT_EQ(host_.extraBytes, uint64_t{kBlock - 1000});
}

TEST_F(UploadTest, BigFilesAreNamedInOrderBySeveralReaders) {
    // Sizes past the few pieces read in one go, where readers take blocks side by side.
    for (const size_t size : {9 * kBlock, 20 * kBlock + 1, 33 * kBlock - 7}) {
        // The sizes give 9 full blocks, 21 with a last one of 1 byte, and 33 with a last one of
        // 524281 bytes.
        const std::string content = Pattern(size, static_cast<uint32_t>(size));
        host_.hashTicks = 0;
        auto task = Task(content);
        task->DoSync();
        ASSERT_FALSE(task->HasLocalFileError()) << size;
        WString fileHash;
        // The same bytes hashed from memory serve as the reference. Comparing entry by entry
        // catches blocks listed in the order the readers finish instead of file order.
        const std::vector<BlockEntry> expected = BlocksOfBuffer(content.data(), content.size(), &fileHash);
        EXPECT_EQ(task->GetNode().fileHash, fileHash) << size;
        ASSERT_EQ(task->Blocks().size(), expected.size()) << size;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(task->Blocks()[i].hash, expected[i].hash) << size << " block " << i;
            EXPECT_EQ(task->Blocks()[i].index, expected[i].index);
            EXPECT_EQ(task->Blocks()[i].offset, expected[i].offset);
            EXPECT_EQ(task->Blocks()[i].size, expected[i].size);
        }
        EXPECT_EQ(host_.hashTicks, static_cast<int>(expected.size())) << size;
    }
    // A stop while hashing ends the task's work without an address request.
    const size_t asked = Sent("Sync.getAddr").size();
    // Set before DoSync, so the stop already holds when hashing begins. It shows in the same flag
    // as an unreadable file.
    host_.stop = true;
    auto stopped = Task(Pattern(12 * kBlock, 3));
    stopped->DoSync();
    EXPECT_TRUE(stopped->HasLocalFileError());
    EXPECT_EQ(Sent("Sync.getAddr").size(), asked);
}

TEST_F(UploadTest, FileChangedAfterHashingIsALocalFileError) {
    auto task = Task(Pattern(2 * kBlock, 5));
    task->DoSync();
    task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), Addr()).get());
    // Replaces the content between hashing and sending but keeps the size, so the size can't give
    // the change away. The plan still carries the old block names, which the new bytes no longer
    // match.
    std::ofstream(WideToUtf8(localPath_), std::ios::binary) << Pattern(2 * kBlock, 6);
    auto plan = std::make_unique<UploadPlanRecord>();
    plan->tid = u"T";
    plan->blocks = task->Blocks();
    task->OnReply(Reply(kCmdUploadRequest, LastSeq(*task), std::move(plan)).get());
    EXPECT_TRUE(task->HasLocalFileError());
    EXPECT_TRUE(Sent("Upload.block").empty());
    EXPECT_EQ(host_.ending.count, 0);  // left for the scheduler to drop

    // A file that can't be opened sets the same flag during DoSync itself, without a reply.
    CloudNode item;
    item.path = u"\\gone";
    CSyncUploadFile missing(host_, host_, item, Utf8ToWide(scratch_.Root() + "/no-such-file"));
    missing.DoSync();
    EXPECT_TRUE(missing.HasLocalFileError());
}

// A block rewritten in place after hashing, with the size and the last-write time put back as
// they were, is still caught when it is read for sending; a file only touched goes up. The
// blocks before it (and every block of a file left alone) go with exactly the file's bytes,
// the last short one included, though each is read into the buffer of an earlier one.
TEST_F(UploadTest, RewrittenBlockIsCaughtWhateverTheFileTimesSay) {
    struct Case {
        size_t size;
        // Counted from 0 in file order, unlike the block numbers sent to the service.
        int changed;  // block rewritten after hashing, -1: none (the file is only touched)
    };
    // In the first case the rewritten block is the short last one; the two untouched files end in
    // blocks of 3 and 524287 bytes.
    for (const Case c : {Case{2 * kBlock - 10, 1}, Case{12 * kBlock, 3}, Case{12 * kBlock, 0},
                         Case{7 * kBlock + 3, -1}, Case{13 * kBlock - 1, -1}}) {
        const std::string content = Pattern(c.size, static_cast<uint32_t>(c.size) + c.changed);
        const size_t before = Sent("Upload.block").size();
        auto task = Task(content);
        task->DoSync();
        ASSERT_FALSE(task->HasLocalFileError()) << c.size;
        auto addr = Addr();
        // Over HTTPS the blocks go unencrypted, so the sent bytes can be compared directly with
        // the file's.
        addr->isHttps = 1;
        task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), std::move(addr)).get());
        ASSERT_TRUE(task->IsHttps());

        const std::filesystem::path path = WideToUtf8(localPath_);
        const auto written = std::filesystem::last_write_time(path);
        if (c.changed >= 0) {
            // Opening for reading and writing keeps the content, where a plain output stream would
            // empty the file. The XOR flips one bit, so the byte is sure to differ.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(c.changed) * kBlock + 77);
            f.put(static_cast<char>(content[static_cast<size_t>(c.changed) * kBlock + 77] ^ 0x20));
            // Closed before the time is put back, because the buffered byte is written at the
            // latest on close and would move the file time again.
            f.close();
            std::filesystem::last_write_time(path, written);
        } else {
            std::filesystem::last_write_time(path, written + std::chrono::seconds(5));
        }
        ASSERT_EQ(std::filesystem::file_size(path), c.size);

        auto plan = std::make_unique<UploadPlanRecord>();
        plan->tid = u"T";
        plan->blocks = task->Blocks();
        task->OnReply(Reply(kCmdUploadRequest, LastSeq(*task), std::move(plan)).get());
        // Every block sent is answered, so the next ones go until the task stops or is done.
        for (size_t answered = 0; !task->HasLocalFileError() && !task->AllBlocksDone();) {
            // A snapshot of this round; blocks started by its answers wait for the next one. An
            // empty snapshot means that the task is stuck, and the assertion ends what would be an
            // endless loop.
            std::vector<uint32_t> seqs;
            for (const InFlightBlock& f : task->InFlight()) seqs.push_back(f.sequence);
            ASSERT_FALSE(seqs.empty()) << c.size;
            for (const uint32_t seq : seqs) {
                task->OnReply(Reply(kCmdUploadBlock, seq, nullptr).get());
                ++answered;
                if (task->HasLocalFileError()) break;
            }
            ASSERT_LE(answered, task->Blocks().size());
        }
        const std::vector<RecordedTask> sent = Sent("Upload.block");
        // With block 3 rewritten, blocks 0 to 2 go out before the task stops; with block 0
        // rewritten nothing is sent and the loop above isn't entered.
        const size_t expected = c.changed >= 0 ? static_cast<size_t>(c.changed) : task->Blocks().size();
        EXPECT_EQ(task->HasLocalFileError(), c.changed >= 0) << c.size;
        ASSERT_EQ(sent.size() - before, expected) << c.size;
        for (size_t i = before; i < sent.size(); ++i) {
            // Blocks are expected in file order. substr stops at the end of the string, so the
            // block at 3670016 in the 7 * kBlock + 3 case compares as 3 bytes.
            const size_t at = (i - before) * kBlock;
            ASSERT_NE(sent[i].File("file"), nullptr);
            EXPECT_TRUE(sent[i].File("file")->bytes == content.substr(at, kBlock))
                << c.size << " block " << i - before;
        }
        EXPECT_EQ(task->AllBlocksDone(), c.changed < 0) << c.size;
    }
}

TEST_F(UploadTest, RefusedFileIsLeftAsideNotSynced) {
    auto task = Task("hello");
    task->DoSync();
    // The refusal has no record, just the error pair. Its number reaches the host through
    // NotifyFileError, and the task still reports an ending.
    task->OnReply(Reply(kCmdUploadAddr, LastSeq(*task), nullptr, 10, 3028).get());
    EXPECT_EQ(host_.notified, 3028);
    EXPECT_EQ(host_.ending.kind, kTransferLeftAside);
    // 0 means a finished upload, so this also makes sure that the constant itself isn't 0.
    EXPECT_NE(host_.ending.kind, 0);

    // A cut-short address reply asks for the address again, not for a compare.
    auto other = Task("hello again");
    other->DoSync();
    other->OnReply(Reply(kCmdUploadAddr, LastSeq(*other), nullptr, 21, kErrnoResendReply).get());
    EXPECT_EQ(Sent("Sync.getAddr").size(), 3u);
    EXPECT_TRUE(Sent("Upload.request").empty());
}

}  // namespace
