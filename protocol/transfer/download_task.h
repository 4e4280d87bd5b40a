// CSyncDownloadFile: brings one cloud file into the sync folder. Asks where the file can be
// fetched, asks for its block list, reuses every block already on this disk (in its own
// temporary file, in the old local copy, or in another file of the burst), fetches the rest
// into a temporary file under ".Veskcache/files" of the sync root, checks each block, and
// finally gives the file its times and moves it over the local path in one step. Engine
// thread only; every end goes through Finish.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/transfer/block_map.h"
#include "protocol/transfer/sync_file.h"
#include "protocol/transfer/transfer_env.h"
#include "protocol/transfer/transfer_exec.h"

class CSyncDownloadFile final : public CSyncFile, public IDownloadAutoRetryCallback {
public:
    // localPath is where the engine decided the file goes; a path that is not below the
    // sync root (or is empty) makes Start refuse the task. listed: the download is on the
    // task lists already (it was queued before its task was made).
    CSyncDownloadFile(ITransferHost& host, ITransferEnv& env, BlockMap& blocks, CloudNode item,
                      const WString& syncRoot, const WString& localPath, bool listed = false);
    ~CSyncDownloadFile() override;

    // Entry of a task in state 0. The task may have ended when it returns.
    void Start();
    // Every reply of the task. The task may have ended (and been deleted) when it returns.
    void OnReply(CmdContext* context);
    // The service refused the block list (HTTP 500, errno 100401).
    void MarkMetaRefused();

    // IDownloadAutoRetryCallback
    WString GetServerAddr() override { return ServerAddr(); }
    WString GetServerAddrList() override { return ServerAddrList(); }
    void OnMetaReply(CmdContext* context) override;
    void OnBlockReply(CmdContext* context) override;
    int IsCompressed() override { return compress_; }

    const WString& TempPath() const { return tempPath_; }
    uint64_t LocallyReusedBytes() const { return reused_; }
    uint32_t LogNumber() const { return logNumber_; }
    // All its blocks are in and its file is being flushed: no request of it is in flight.
    bool IsFlushing() const { return flushing_; }

private:
    bool PrepareTmpFile();
    void RequestInfo();
    void OnInfoReply(CmdContext* context);
    void RequestMeta();
    void Resume();
    void ScanFile(HANDLE file, bool rewrite);
    void PumpBlocks();
    bool CopyLocalBlock(const BlockEntry& block, const WString& source, uint64_t offset);
    bool RequestBlock(const BlockEntry& block);
    DWORD StoreBlock(CmdContext& context, const BlockEntry& block);
    // The file's last block is in: the file is flushed (here or away from the engine thread)
    // before PlaceFile puts it in place; the task ends with the outcome.
    void FinishFile();
    // Gives the finished temporary file its times and closes it; 0 when its size is the
    // node's (otherwise the file is deleted).
    int32_t CloseFinishedFile();
    // Makes room at the local path, records the placement and moves the file there.
    int32_t PlaceFile();
    void EndFinished(int32_t result);

    ITransferEnv& env_;
    BlockMap& blockMap_;
    WString syncRoot_;
    int32_t pathOk_ = 0;
    WString nid_;
    WString dt_;
    uint64_t reused_ = 0;
    int32_t compress_ = 0;
    WString tempPath_;
    uint32_t logNumber_ = 0;
    bool skipLogged_ = false;
    bool flushing_ = false;  // the finished file is being flushed away from the engine thread
    // Whether the task still exists when its flush ends (both on the engine thread).
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};
