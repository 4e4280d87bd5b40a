// Upload and download against the local cloud service through the real network library:
// a multi-block file goes up and the service's tree shows the same size and SHA-1; a file
// the service stores comes down byte for byte.
#include "protocol/tests/transfer/transfer_service_env.h"

namespace {

using transfer_service::RunTool;
using transfer_service::Value;

// Parameter: HTTPS (true) or plain HTTP with encrypted block bodies (false).
class TransferServiceTest : public transfer_service::ServiceTransferEnv,
                            public ::testing::WithParamInterface<bool> {
protected:
    // A skip or fatal failure inside StartAll returns only from StartAll. Nothing follows the call
    // here, and GoogleTest then leaves out the test body but still runs TearDown.
    void SetUp() override { StartAll(GetParam()); }
    void TearDown() override { StopAll(); }
};

// The fixed seed means every call yields the same stream, cut at a different length.
std::string Pattern(size_t size) {
    return transfer_service::Pattern(size, 99);
}

// Covers three transfers in one session: a new file, the same content under a second name, and a
// download of a file the client never sent. The engine's finished flag is cleared before the
// second and third.
TEST_P(TransferServiceTest, MultiBlockUploadAndDownloadMatchTheService) {
    ASSERT_TRUE(Login()) << loginError_ << " cred:" << credential_.size();
    // 1573641 bytes: three full blocks and a last one of 777 bytes, so both full and short blocks
    // are sent.
    const std::string content = Pattern(3 * 524288 + 777);
    const std::string local = root_ + "/big.bin";
    std::ofstream(local, std::ios::binary) << content;
    CloudNode item;
    item.path = u"\\up\\big.bin";
    item.name = u"big.bin";
    item.size = static_cast<int64_t>(content.size());
    item.mtime = item.ctime = 1700000000;
    {
        CSyncUploadFile task(engine_, engine_, item, Utf8ToWide(local));
        task.DoSync();
        ASSERT_FALSE(task.HasLocalFileError());
        ASSERT_TRUE(engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; }));
        EXPECT_EQ(engine_.kind, 0) << engine_.code;
    }
    // The same content under another name: the service holds it, the client only adds it.
    {
        engine_.finished = false;
        CloudNode copy = item;
        copy.path = u"\\up\\copy.bin";
        copy.name = u"copy.bin";
        CSyncUploadFile task(engine_, engine_, copy, Utf8ToWide(local));
        task.DoSync();
        ASSERT_TRUE(engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; }));
        EXPECT_EQ(engine_.kind, 0) << engine_.code;
        EXPECT_TRUE(task.IsAwaitingAdd());
        EXPECT_TRUE(task.Blocks().empty() || task.InFlight().empty());
    }
    // Read once after both uploads; the same snapshot serves the checks on big.bin here and on
    // copy.bin at the end.
    const std::string tree = RunTool(bin_ + "/vesk-service tree --data " + data_ + " --eid acme");
    const std::string sha1 = WideToUtf8(BlockHashHex(content.data(), content.size()));
    const size_t line = tree.find("big.bin");
    ASSERT_NE(line, std::string::npos) << tree;
    // The slice starts at the name, not at the start of the line, so the size and hash are looked
    // for behind the name.
    const std::string row = tree.substr(line, tree.find('\n', line) - line);
    EXPECT_NE(row.find(std::to_string(content.size())), std::string::npos) << row;
    EXPECT_NE(row.find(sha1), std::string::npos) << row;

    // A file put by another client comes down byte for byte.
    const std::string source = scratch_.Native("put.bin");
    // The seed is the same as for the upload, so the stream is moved on by three bytes to give
    // blocks the service does not hold yet. What remains is 1048578 bytes: two full blocks and 2
    // bytes.
    const std::string other = Pattern(2 * 524288 + 5).substr(3);
    std::ofstream(source, std::ios::binary) << other;
    const std::string put = RunTool(bin_ + "/vesk-service put --data " + data_ +
                                    " --eid acme --path /Docs/d.bin --file " + source);
    CloudNode down;
    down.path = u"\\Docs\\d.bin";
    down.name = u"d.bin";
    down.size = static_cast<int64_t>(other.size());
    // Hash, id and version come from the service's own answer, so the node describes exactly the
    // stored file. An empty hash means the put failed, and the check below prints its output.
    down.fileHash = Utf8ToWide(Value(put, "fhash"));
    down.nid = Utf8ToWide(Value(put, "nid"));
    down.version = static_cast<uint32_t>(std::atoi(Value(put, "ver").c_str()));
    ASSERT_FALSE(down.fileHash.empty()) << put;
    engine_.finished = false;
    BlockMap map;
    {
        WString local;
        RootedLocalPath(Utf8ToWide(root_), down.path, local);
        CSyncDownloadFile task(engine_, engine_, map, down, Utf8ToWide(root_), local);
        task.Start();
        ASSERT_TRUE(engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; }));
        EXPECT_EQ(engine_.kind, 0) << engine_.code;
    }
    // Read only after the task has gone out of scope, so the task can no longer hold the file
    // open.
    std::ifstream in(root_ + "/Docs/d.bin", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), other);
    const size_t copyLine = tree.find("copy.bin");
    ASSERT_NE(copyLine, std::string::npos) << tree;
    EXPECT_NE(tree.substr(copyLine, tree.find('\n', copyLine) - copyLine).find(sha1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schemes, TransferServiceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return info.param ? "Https" : "PlainHttp";
                         });

}  // namespace
