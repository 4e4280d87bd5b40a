// The retry runners of the block-level transfer commands and the executor that sends them.
// A runner owns one request (its parameters and, for uploads, its form fields and body),
// sends it through TransferExecute and, when the transport failed, sends it once more over
// HTTPS before the task sees the failure. A runner that is already on HTTPS never moves to
// plain HTTP: its failure goes straight to the task. Everything runs on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/sign/sign_request.h"
#include "protocol/transfer/block_codec.h"
#include "protocol/transfer/sync_file.h"
#include "protocol/transfer/upload_bodies.h"

class CmdContext;

// What a block request asked for, as its decoding needs it: "encrypt" = "2" and
// "compress" = "1" of the request's parameters.
DownloadBlockSpec BlockSpecOfRequest(const CSignRequest& params, const WString& hash, uint32_t size,
                                     const WString& storageTag);

// A downloaded block as the network library's thread decoded and checked it: the engine
// thread only writes the bytes (or drops the block on an error).
struct DecodedBlockRecord : ReplyRecord {
    WString hash;  // the block it was decoded for
    BlockDecodeError error = BlockDecodeError::None;
    std::string buffer;      // decoded bytes, unless the body itself is the block
    std::string_view bytes;  // the block's bytes: into buffer or the reply body
};

// The transfer key and IV of the login reply, for block bodies over plain HTTP. The engine
// sets it at login and clears it at logout. A secret: never logged.
void SetTransferKey(const TransferKey& key);
TransferKey GetTransferKey();

class CHttpsAutoRetry : public IRetryRunner {
public:
    ~CHttpsAutoRetry() override = default;

    // 1 when the reply was handed to the task, 0 when the runner resent the request.
    int HandleReply(CmdContext* context) override;
    // Moves to HTTPS and resends, once. False when the runner already switched or already
    // runs on HTTPS (an HTTPS request never falls back to plain HTTP).
    bool SwitchScheme();

    bool IsHttps() const { return https_ != 0; }
    // True once the runner moved from plain HTTP to HTTPS.
    bool Switched() const { return switched_ != 0; }
    int32_t Command() const { return command_; }
    uint32_t Sequence() const { return sequence_; }
    void SetSequence(uint32_t sequence) { sequence_ = sequence; }
    void SetTaskId(int id) { taskId_ = id; }

protected:
    CHttpsAutoRetry(int32_t command, bool https) : https_(https ? 1 : 0), command_(command) {}
    virtual void Reset() = 0;
    // Sends the request; the sequence number, 0 when nothing was sent.
    virtual uint32_t Send() = 0;
    virtual void OnReply(CmdContext* context) = 0;

    int32_t https_ = 0;
    int32_t switched_ = 0;
    int32_t command_ = 0;
    uint32_t sequence_ = 0;
    int taskId_ = 0;
};

// Download.downloadBlock of one block.
class CHttpsDownloadRetry final : public CHttpsAutoRetry {
public:
    explicit CHttpsDownloadRetry(IDownloadAutoRetryCallback& callback)
        : CHttpsAutoRetry(32, false), callback_(callback) {}
    // "bhash", "dt" and, for a compressed file and a block above 1024 bytes, "compress" = "1";
    // then the first send. The sequence number, 0 when nothing was sent.
    uint32_t Start(const BlockEntry& block, const WString& storageTag, bool https);

protected:
    void Reset() override {}
    uint32_t Send() override;
    void OnReply(CmdContext* context) override;

private:
    IDownloadAutoRetryCallback& callback_;
    CSignRequest params_;
    WString hash_;
    uint32_t size_ = 0;
    WString storageTag_;
};

// Upload.request (41), Upload.block (42) and Upload.uploadFile (45).
class CHttpsUploadAutoRetry final : public CHttpsAutoRetry {
public:
    explicit CHttpsUploadAutoRetry(IUploadAutoRetryCallback& callback)
        : CHttpsAutoRetry(0, false), callback_(callback) {}
    uint32_t StartCompare(const UploadRequestParts& parts, bool https);
    uint32_t StartBlock(const UploadRequestParts& parts, bool https);
    // The same, taking over the parts (a block body is not copied).
    uint32_t StartBlock(UploadRequestParts&& parts, bool https);
    uint32_t StartFile(const UploadRequestParts& parts, bool https);
    bool HoldsBody() const { return !body_.empty(); }
    // The body, once no send of this runner can need it again (the runner is on HTTPS, where
    // it never resends; the network library keeps a copy of its own), so the task can read
    // its next block into the same buffer. Empty while a resend may still need the body.
    std::string TakeSpentBody();

protected:
    void Reset() override {
        body_.clear();
        body_.shrink_to_fit();
    }
    uint32_t Send() override;
    void OnReply(CmdContext* context) override;

private:
    uint32_t StartCommand(int32_t command, UploadRequestParts parts, bool https);

    IUploadAutoRetryCallback& callback_;
    CSignRequest params_;
    std::map<std::string, std::string> form_;
    std::string body_;
};

// Scheme, host, "/intf.php?", the query, then the address-type suffix of the host.
std::string BuildTransferUrl(const WString& host, const WString& queryText, bool https, int32_t command);

// Sends one transfer request through the command manager's main network binding. params are
// the command's own parameters (they travel in the Cookie header with the login token and
// the credential's two values); serverAddr names the host; addrList (comma-separated) gives
// the address of the first attempt and the fallback addresses; body goes as the file part
// "file" ("file.dat"), form as form parts. The runner gets the sequence number (a fresh one
// when it had none) and the task id. Returns the sequence number, 0 when nothing was sent.
// onArrival, when given, runs on the network library's thread for a complete answer
// (CmdContext::onArrival).
uint32_t TransferExecute(CHttpsAutoRetry& runner, const CSignRequest& params, const WString& serverAddr,
                         const std::string& body, const WString& addrList,
                         const std::map<std::string, std::string>& form,
                         std::function<void(CmdContext&)> onArrival = nullptr);
