// CSyncUploadFile: puts one local file into the cloud. Hashes it in 512 KiB blocks, asks
// for an upload address, and then takes the cheapest road: nothing when the service holds
// the content, one whole-file request for a small file, or a compare of the block list
// followed by the missing blocks and a commit (and an add when the commit leaves it to the
// client). Engine thread only; the task ends through Finish, except for a local-file error,
// which leaves it for the scheduler to drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/transfer/block_list.h"
#include "protocol/transfer/sync_file.h"
#include "protocol/transfer/transfer_env.h"
#include "protocol/transfer/transfer_exec.h"

class CSyncUploadFile final : public CSyncFile, public IUploadAutoRetryCallback {
public:
    CSyncUploadFile(ITransferHost& host, ITransferEnv& env, const CloudNode& item, const WString& localPath);
    ~CSyncUploadFile() override;

    // Entry of a task in state 0.
    void DoSync();
    // Every reply of the task. The task may have ended (and been deleted) when it returns.
    void OnReply(CmdContext* context);

    // IUploadAutoRetryCallback
    WString GetServerAddr() override { return ServerAddr(); }
    WString GetServerAddrList() override { return ServerAddrList(); }
    void OnMetaReply(CmdContext* context) override;
    void OnBlockReply(CmdContext* context) override;
    void OnFileReply(CmdContext* context) override;

    bool HasLocalFileError() const { return localFileError_ != 0; }
    uint64_t BytesAlreadyStored() const { return alreadyStored_; }
    uint64_t BytesSent() const { return bytesSent_; }
    uint32_t LogNumber() const { return logNumber_; }

private:
    WString HashFile(HANDLE file);
    bool HashBlocksSideBySide(HANDLE file, uint64_t fileSize, BlockListBuilder& builder);
    void RequestAddr();
    void OnAddrReply(CmdContext* context);
    void RequestCompare();
    void PumpBlocks();
    bool SendBlock(const BlockEntry& block);
    void FastUpload();
    void Commit();
    void AddFile(const WString& token);
    void OnAddReply(CmdContext* context);
    bool TryCompress(const std::string& data, std::string& out, WString& rateText);
    void AccountCompressedBytes(const CmdContext& context, const WString& sizeKey);

    ITransferEnv& env_;
    std::shared_ptr<CHttpsUploadAutoRetry> compareRunner_;
    WString token_;
    uint64_t alreadyStored_ = 0;
    uint64_t bytesSent_ = 0;
    std::string smallContent_;
    // FastCheck64 of each block (by index - 1) over the bytes its hash was taken of: a block
    // read again for sending must give the same check, or the file changed since.
    std::vector<uint64_t> blockChecks_;
    std::string spareBody_;  // a block buffer no request needs any more
    int32_t localFileError_ = 0;
    int32_t compressionGivenUp_ = 0;
    uint32_t logNumber_ = 0;
};
