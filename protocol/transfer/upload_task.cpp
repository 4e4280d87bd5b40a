/*
 * Carries one file upload from hashing to its new version, driven by replies. DoSync names the
 * file and its blocks and asks for an address; the address reply then ends the task, goes straight
 * to the add step, sends a small file whole, or starts a block compare. After a compare,
 * PumpBlocks keeps a window of blocks in flight, refills it on each block reply and commits once
 * every block is done. Network and service failures end in Finish, while local file failures set
 * localFileError_ and return.
 */
#include "protocol/transfer/upload_task.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/crypto/fast_check.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/sha1.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/transfer_requests.h"

namespace {

// Upper limit of the room TryCompress allocates for one packed body.
constexpr size_t kBufferSize = kTransferBlockSize + 1024;
// Files of more pieces are read and named by several readers at once.
constexpr uint64_t kSmallFilePieces = 8;
// A ceiling only: the block count and the number of cores can lower it.
constexpr uint64_t kHashReaders = 4;
std::atomic<uint32_t> g_logNumber{0};

// Reading stops at the first character that is not a digit: "12a" gives 12, and an empty text
// gives 0.
uint64_t ParseDecimal(const WString& text) {
    uint64_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        v = v * 10 + static_cast<uint64_t>(c - u'0');
    }
    return v;
}

// For these two codes the address step reports the file through NotifyFileError and finishes as
// left aside instead of as an error.
bool IsLeftAsideErrno(int32_t e) {
    return e == kErrnoTransferRefused || e == kErrnoTransferRefusedToo;
}

// Reads exactly length bytes at offset; false on a failed or short read.
bool ReadAt(HANDLE file, uint64_t offset, void* out, DWORD length, DWORD& got) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    got = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    // ReadFile also succeeds when the file ends early, so the count has to be compared as well.
    return ReadFile(file, out, length, &got, nullptr) && got == length;
}

}  // namespace

// Builds the comma-separated list, each entry ending in a comma. With host H, a first triple of
// kind "d", a second of kind "p" with address P and a backup B, the list is "H,P,B,". Other kinds
// add nothing. With dnsCross set the kinds are ignored and both addresses are listed.
void TakeTransferAddresses(CSyncFile& task, const WString& http, const AddressTriple& addr1,
                           const AddressTriple& addr2, const WString& backup, const WString& url1,
                           const WString& url2) {
    task.SetHost(http);
    WString list;
    if (GetSyncConfig().dnsCross.load()) {
        list += addr1.address + u",";
        list += addr2.address + u",";
    } else {
        for (const AddressTriple* a : {&addr1, &addr2}) {
            if (a->kind == u"d")
                list += http + u",";
            else if (a->kind == u"p")
                list += a->address + u",";
        }
    }
    if (!backup.empty()) list += backup + u",";
    task.SetServerAddr(http);
    task.SetServerAddrList(list);
    // Without a host, url1 and url2 replace both values, and the list built above is dropped. If
    // url1 is empty too, the server address stays empty, which OnAddrReply takes as nothing to
    // upload.
    if (http.empty()) {
        task.SetServerAddr(url1);
        task.SetServerAddrList(url2);
    }
}

// The remembered limit changes only after SetAccountInt succeeded, so a limit that could not be
// applied is tried again with the next reply. Values that did not change are not set again.
void StoreTemporaryLimits(int32_t up, int32_t down, const WString& key, const WString& url) {
    CSyncConfig& cfg = GetSyncConfig();
    // The temporary limits are applied, never written to the file: the last one applied is
    // kept in the settings object, so a limit the service lifts (0) is applied too.
    if (cfg.tempUploadLimit.load() != up && cfg.SetAccountInt(u"speed_limit_up_temp", up))
        cfg.tempUploadLimit = up;
    if (cfg.tempDownloadLimit.load() != down && cfg.SetAccountInt(u"speed_limit_down_temp", down))
        cfg.tempDownloadLimit = down;
    if (cfg.GetAccountString(u"speed_limit_tip_key", WString()) != key)
        cfg.SetAccountValue(u"speed_limit_tip_key", key);
    if (cfg.GetAccountString(u"speed_limit_tip_url", WString()) != url)
        cfg.SetAccountValue(u"speed_limit_tip_url", url);
}

bool ReplyWantsHttps(int32_t isHttps) {
    const CSyncConfig& cfg = GetSyncConfig();
    // A failed HTTPS test of this run says what ssl_test 2 forces.
    return isHttps == 1 && cfg.tuning.sslTest != 2 && cfg.httpsTestState.load() != 2;
}

CSyncUploadFile::CSyncUploadFile(ITransferHost& host, ITransferEnv& env, const CloudNode& item,
                                 const WString& localPath)
    : CSyncFile(host, item, kTransferUpload, localPath), env_(env), logNumber_(++g_logNumber) {
    SetRetryCallback(this);
}

CSyncUploadFile::~CSyncUploadFile() = default;

// Names the file, then sends the address request; everything after that happens in reply handlers.
// A failure here sets localFileError_ and returns without calling Finish.
void CSyncUploadFile::DoSync() {
    CLogFile& log = EngineLog();
    HANDLE file = Util::OpenFileForRead(GetLocalPath());
    if (file == INVALID_HANDLE_VALUE) {
        localFileError_ = 1;
        log.Log(LOG_ALWAYS, u"[upload][%u] DoSync: CreateFile failed %d\r\n", logNumber_,
                static_cast<int>(GetLastError()));
        return;
    }
    // 67108864 bytes are 64 MiB; the flag only adds log lines and does not change how the file is
    // hashed.
    const bool big = GetNode().size > 67108864;
    if (big)
        log.Log(LOG_ALWAYS, u"[upload][%u] big file hashing %s, size:%I64d\r\n", logNumber_, GetNode().path,
                GetNode().size);
    const DWORD started = GetTickCount();
    const WString hash = HashFile(file);
    CloseHandle(file);
    // An empty hash stands for a failed read, a size that no longer fits and a stop alike.
    if (hash.empty()) {
        localFileError_ = 1;
        log.Log(LOG_ALWAYS, u"[upload][%u] ReadFile hashing failed %d\r\n", logNumber_,
                static_cast<int>(GetLastError()));
        return;
    }
    // Must be set before RequestAddr, whose request and signature both carry the hash.
    Node().fileHash = hash;
    if (big)
        log.Log(LOG_ALWAYS, u"[upload][%u] big file hashing %s, cost %d ms\r\n", logNumber_, GetNode().path,
                static_cast<int>(GetTickCount() - started));
    UpdateProgress();
    RequestAddr();
}

// Fills Blocks(), blockChecks_ and, for a small file, smallContent_, and returns the file hash, or
// an empty string on failure or stop. The lists are cleared first so that nothing from an earlier
// run mixes in.
WString CSyncUploadFile::HashFile(HANDLE file) {
    LARGE_INTEGER zero{}, size{};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    if (!GetFileSizeEx(file, &size)) return WString();
    const uint64_t fileSize = static_cast<uint64_t>(size.QuadPart);
    // The size found on disk wins over the node's, because the later requests send the node's size
    // along with this hash.
    if (static_cast<uint64_t>(GetNode().size) != fileSize) Node().size = static_cast<int64_t>(fileSize);
    Blocks().clear();
    blockChecks_.clear();
    smallContent_.clear();
    const int fastLimit =
        std::min(GetSyncConfig().tuning.fastUpFileSize, static_cast<int>(kTransferBlockSize));
    // FastUpload sends these kept bytes instead of reading the file again. A negative limit keeps
    // nothing, and the limit never exceeds one block.
    const bool keepSmall = fastLimit >= 0 && fileSize <= static_cast<uint64_t>(fastLimit);
    // Rounds up: one byte more than two blocks gives 3 pieces. An empty file gives 0, so the
    // buffer below is sized for at least one.
    const uint64_t filePieces = (fileSize + kTransferBlockSize - 1) / kTransferBlockSize;
    BlockListBuilder builder;
    if (filePieces > kSmallFilePieces) {
        if (!HashBlocksSideBySide(file, fileSize, builder)) return WString();
    } else {
        // A small file is read piece by piece into one buffer and named at once.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::max<uint64_t>(filePieces, 1)) *
                                    kTransferBlockSize);
        size_t filled = 0;
        while (filled < fileSize) {
            if (env_.IsStopEvent()) return WString();
            DWORD got = 0;
            if (!ReadFile(file, buffer.data() + filled, kTransferBlockSize, &got, nullptr) || got == 0) break;
            if (keepSmall) smallContent_.append(reinterpret_cast<const char*>(buffer.data() + filled), got);
            filled += got;
            env_.OnHashProgress();
        }
        // A failed read or a file that became shorter leaves filled below the size, and a hash of
        // part of the file must not get out.
        if (filled != fileSize || env_.IsStopEvent()) return WString();
        builder.Update(buffer.data(), filled);
        // One check per block on the same boundaries as the block list, so that SendBlock can find
        // a block's check by its index.
        for (size_t at = 0; at < filled; at += kTransferBlockSize)
            blockChecks_.push_back(
                FastCheck64(buffer.data() + at, std::min<size_t>(kTransferBlockSize, filled - at)));
    }
    builder.Finish();
    for (const BlockEntry& b : builder.Blocks()) AppendBlock(b);
    return builder.FileHash();
}

// Gives the same results as the one-buffer path for larger files: blocks in the builder and checks
// in blockChecks_. Returns false on a read error, a stop or a changed size, and then leaves both
// untouched.
bool CSyncUploadFile::HashBlocksSideBySide(HANDLE file, uint64_t fileSize, BlockListBuilder& builder) {
    // A few readers, each with a handle of its own, take the next block in turn, read it at
    // its offset and name it; this thread reports the progress and watches for the stop.
    const uint64_t count = (fileSize + kTransferBlockSize - 1) / kTransferBlockSize;
    // Each slot is written only by the reader that drew its index and read only after the joins,
    // so the slots need no lock.
    std::vector<std::array<uint8_t, 20>> digests(static_cast<size_t>(count));
    std::vector<uint64_t> checks(static_cast<size_t>(count));
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false}, stop{false};
    std::mutex mu;
    std::condition_variable cv;
    uint64_t done = 0;  // blocks taken care of, read or not (under mu)
    auto read = [&](HANDLE h) {
        std::vector<uint8_t> buffer(kTransferBlockSize);
        while (!failed && !stop) {
            // Hands each index out once. A reader that draws a number past the end is finished.
            const uint64_t i = next.fetch_add(1);
            if (i >= count) break;
            const uint64_t offset = i * kTransferBlockSize;
            const DWORD length =
                static_cast<DWORD>(std::min<uint64_t>(kTransferBlockSize, fileSize - offset));
            DWORD got = 0;
            if (ReadAt(h, offset, buffer.data(), length, got)) {
                Sha1Digest(buffer.data(), length, digests[static_cast<size_t>(i)].data());
                checks[static_cast<size_t>(i)] = FastCheck64(buffer.data(), length);
            } else {
                // Set before done is raised, so the waiting thread sees the failure when the count
                // wakes it.
                failed = true;
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                ++done;
            }
            cv.notify_one();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The smallest of the three: 20 blocks on 2 cores get 2 readers, on 16 cores 4.
    // hardware_concurrency may return 0, hence the minimum of 1 above.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>({count, cores, kHashReaders}));
    std::vector<std::thread> readers;
    std::vector<HANDLE> handles;
    for (size_t w = 0; w < wanted; ++w) {
        HANDLE h = Util::OpenFileForRead(GetLocalPath());
        if (h == INVALID_HANDLE_VALUE) break;
        handles.push_back(h);
        try {
            readers.emplace_back(read, h);
        } catch (const std::system_error&) {
            // The handle opened for this reader is already in the list and gets closed with the
            // others; the readers already started do the work.
            break;
        }
    }
    // No second handle or no thread: the task's own handle is read here.
    if (readers.empty()) read(file);
    uint64_t reported = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(mu);
        // The timeout bounds the wait when no block finishes, so a stop is noticed even during a
        // slow read.
        cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done > reported; });
        const uint64_t now = done;
        lock.unlock();
        // Called after unlocking, so progress handling does not hold up the readers, and once for
        // each block even if several finished since the last wake.
        for (; reported < now; ++reported) env_.OnHashProgress();
        if (env_.IsStopEvent()) stop = true;
        if (now == count || failed || stop) break;
    }
    // The readers use this function's locals and the handles, so they must all end before a handle
    // is closed or the function returns. After a failure or stop each one first completes the
    // block it holds.
    for (std::thread& t : readers) t.join();
    for (HANDLE h : handles) CloseHandle(h);
    if (failed || stop || env_.IsStopEvent()) return false;
    // A file that grew or shrank meanwhile is not the one just named.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) != fileSize) return false;
    // Readers finish in any order, but the builder has to receive the digests in file order. Only
    // the last block can be shorter than the block size.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = i * kTransferBlockSize;
        builder.AppendBlock(digests[static_cast<size_t>(i)].data(),
                            static_cast<uint32_t>(std::min<uint64_t>(kTransferBlockSize, fileSize - offset)));
    }
    blockChecks_ = std::move(checks);
    return true;
}

// Also the way back in when the address reply asks for a resend; the file is not hashed again.
void CSyncUploadFile::RequestAddr() {
    EngineLog().Log(LOG_ALWAYS, u"[upload][%u] begin: %s, size:%I64d, fhash %s\r\n", logNumber_,
                    GetNode().path, GetNode().size, GetNode().fileHash);
    SetState(kTransferStateAddress);
    if (!AddOutstanding(ReqUploadAddr(GetNode()))) Finish(CmdErrorNetwork, 0, WString());
}

// Replies to the compare, block and whole-file requests pass through their runner first, because
// it may answer a transport failure by resending. The address, commit and add requests have no
// runner and are handled directly.
void CSyncUploadFile::OnReply(CmdContext* context) {
    switch (context->command) {
        case kCmdUploadAddr:
            OnAddrReply(context);
            break;
        case kCmdUploadRequest:
            if (compareRunner_) {
                // RequestCompare puts a new runner into compareRunner_. The extra reference keeps
                // the old one alive while its HandleReply is still running.
                std::shared_ptr<CHttpsUploadAutoRetry> keep = compareRunner_;
                keep->HandleReply(context);
            }
            break;
        case kCmdUploadBlock:
        case kCmdUploadFile:
            DispatchRunnerReply(context, context->sequence);
            break;
        case kCmdUploadCommit:
            OnFileReply(context);
            break;
        case kCmdAddFile:
            OnAddReply(context);
            break;
        default:
            break;
    }
}

// On success there are three ways on: finished at once with a version, an upload to the named
// server, or only the add step when no server was named.
void CSyncUploadFile::OnAddrReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    if (context->errorClass != CmdErrorOk) {
        if (IsLeftAsideErrno(context->serverErrno)) {
            log.Log(LOG_ALWAYS, u"[upload][%u] getAddr fail. %s\r\n", logNumber_, context->ErrorText());
            env_.NotifyFileError(context->serverErrno, context->serverMessage, 0, GetLocalPath());
            Finish(kTransferLeftAside, context->serverErrno, context->serverMessage);
            return;
        }
        if (context->serverErrno == kErrnoResendReply) {
            // The address request itself failed: ask for it again (a compare would go
            // nowhere without the address and token).
            RequestAddr();
            return;
        }
        log.Log(LOG_ALWAYS, u"[upload][%u] getAddr fail. %s\r\n", logNumber_, context->ErrorText());
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    // The cast gives null both for an empty reply and for a record of another type; either counts
    // as a protocol error.
    const auto* record = dynamic_cast<const UploadAddrRecord*>(context->reply.get());
    if (!record) {
        Finish(CmdErrorServerProtocol, kErrnoBadReply, WString());
        return;
    }
    SetHttps(ReplyWantsHttps(record->isHttps));
    TakeTransferAddresses(*this, record->http, record->addr1, record->addr2, record->backup, record->url1,
                          record->url2);
    token_ = record->tk;
    // Any other value gives up compression for this task; TryCompress passes the flag on with
    // every body.
    if (record->compress != 1) compressionGivenUp_ = 1;
    StoreTemporaryLimits(record->tempUpLimit, record->tempDownLimit, record->k, record->u);
    // No content is sent in this case: the full size counts as already stored and the version
    // comes from this reply.
    if (record->autoCommit) {
        SetDoneAtOnce(true);
        SetNewVersion(record->ver);
        alreadyStored_ = static_cast<uint64_t>(GetNode().size);
        log.Log(LOG_ALWAYS, u"[upload][%u] have, new_ver:%d, name:%s\r\n", logNumber_, record->ver,
                GetNode().path);
        env_.AddAlreadyStored(alreadyStored_);
        Finish(CmdErrorOk, 0, WString());
        return;
    }
    if (!ServerAddr().empty()) {
        log.Log(LOG_ALWAYS, u"[upload][%u] @ %s\r\n", logNumber_, ServerAddr());
        const int64_t fast = GetSyncConfig().tuning.fastUpFileSize;
        // A negative limit sends every file through the compare. Otherwise the limit is inclusive:
        // with 1000, a file of 1000 bytes goes whole and one of 1001 is compared.
        if (fast < 0 || GetNode().size > fast)
            RequestCompare();
        else
            FastUpload();
        return;
    }
    log.Log(LOG_ALWAYS, u"[upload][%u] have\r\n", logNumber_);
    SetAwaitingAdd(true);
    AddFile(token_);
}

// Sends the hashes of all blocks, so that the reply can tell which of them need no upload. Each
// call makes a fresh runner, since a runner switches its scheme only once.
void CSyncUploadFile::RequestCompare() {
    EngineLog().Log(LOG_ALWAYS, u"[upload][%u] compare request. size:%I64d, blocks %u\r\n", logNumber_,
                    GetNode().size, static_cast<uint32_t>(Blocks().size()));
    compareRunner_ = std::make_shared<CHttpsUploadAutoRetry>(*this);
    SetState(kTransferStateBlockList);
    const uint32_t seq =
        compareRunner_->StartCompare(MakeCompareRequest(GetNode(), Blocks(), token_), IsHttps());
    if (!AddOutstanding(seq)) Finish(CmdErrorNetwork, 0, WString());
}

void CSyncUploadFile::OnMetaReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    if (context->errorClass != CmdErrorOk) {
        // Comes before the resend because RequestCompare reads IsHttps() anew.
        CheckHttpsFallback(context->Result());
        if (context->serverErrno == kErrnoResendReply) {
            RequestCompare();
            return;
        }
        log.Log(LOG_ALWAYS, u"[upload][%u] meta fail. %s\r\n", logNumber_, context->ErrorText());
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    const auto* plan = dynamic_cast<const UploadPlanRecord*>(context->reply.get());
    if (!plan) {
        Finish(CmdErrorServerProtocol, kErrnoBadReply, WString());
        return;
    }
    // SendBlock and Commit both send this id, so it has to be stored before PumpBlocks runs.
    SetUploadTaskId(plan->tid);
    uint32_t found = 0;
    for (const BlockEntry& e : plan->blocks) {
        if (!e.done) continue;
        // Counts only the hashes that MarkBlockDone accepted, not every block the reply lists as
        // done.
        if (MarkBlockDone(e.hash, 1)) ++found;
    }
    log.Log(LOG_ALWAYS, u"[upload][%u] compare ok, block:%d, server_have:%d, taskid %s\r\n", logNumber_,
            static_cast<int>(plan->blocks.size()), static_cast<int>(found), plan->tid);
    // The last block may be short, so a complete match takes the true file size. Otherwise each
    // found block counts as a full one: 3 of 5 gives 3 * kTransferBlockSize.
    alreadyStored_ = found == Blocks().size() ? static_cast<uint64_t>(GetNode().size)
                                              : static_cast<uint64_t>(found) * kTransferBlockSize;
    // The plan points into this reply and must not be used from here on.
    context->reply.reset();
    PumpBlocks();
}

// Runs after the compare reply and after each finished block. It tops up the blocks in flight to a
// window derived from the upload speed and the number of running uploads, then commits if nothing
// is left to do.
void CSyncUploadFile::PumpBlocks() {
    const CSyncConfig& cfg = GetSyncConfig();
    int speed = 0;
    GetCmdMgr().MainBinding().Query("speed_up", &speed);
    // One block more for each full 100 of speed, at most 10: a speed of 250 gives 3, and 900 or
    // more gives 10.
    uint32_t window = std::min(static_cast<uint32_t>(std::max(speed, 0)) / 100u + 1u, 10u);
    const int running = env_.RunningTasks(kTransferUpload);
    const uint32_t share = 30u / static_cast<uint32_t>(std::max(running, 0) + 1);
    // With 5 uploads running the share is 30 / 6 = 5, so a window of 10 drops to 5. Windows of 1
    // or 2 are not cut.
    if (window > share && window > 2) window = share;
    // With at most one upload running, the configured minimum queue raises a smaller window, so a
    // low measured speed does not hold the transfer back.
    if (running <= 1 && window < static_cast<uint32_t>(std::max(cfg.tuning.minUploadBlockQueue, 1)))
        window = static_cast<uint32_t>(std::max(cfg.tuning.minUploadBlockQueue, 1));
    while (CountInFlight() < window) {
        const BlockEntry* next = NextBlockToSend();
        if (!next) break;
        const BlockEntry block = *next;
        if (!SendBlock(block)) return;  // local-file error, or the task ended
    }
    // Blocks still in flight are not done, so the commit waits for the last reply. If the compare
    // found every block, it follows at once without any block being sent.
    if (AllBlocksDone()) Commit();
}

// Reads, verifies, maybe compresses and sends one block. False means that the caller must stop:
// either localFileError_ is set, or Finish was already called because the request did not go out.
bool CSyncUploadFile::SendBlock(const BlockEntry& block) {
    CLogFile& log = EngineLog();
    HANDLE file = Util::OpenFileForRead(GetLocalPath());
    if (file == INVALID_HANDLE_VALUE) {
        localFileError_ = 1;
        log.Log(LOG_ALWAYS, u"[upload][%u] UploadBlock,CreateFile Failed:%d\r\n", logNumber_,
                static_cast<int>(GetLastError()));
        return false;
    }
    // The block is read straight into the body it travels in, the buffer of an earlier
    // block when one came back (no fresh pages to zero and fault in for every block).
    std::string plain = std::move(spareBody_);
    // A moved-from string has no specified content, so it is emptied explicitly.
    spareBody_.clear();
    plain.resize(block.size);
    DWORD got = 0;
    const bool read = ReadAt(file, block.offset, plain.data(), block.size, got);
    CloseHandle(file);
    if (!read) {
        localFileError_ = 1;
        log.Log(LOG_ALWAYS, u"[upload][%u] UploadBlock,ReadFile Failed:%d\r\n", logNumber_,
                static_cast<int>(GetLastError()));
        return false;
    }
    plain.resize(got);
    // The bytes must be the ones named when the file was hashed: the check taken of them
    // then says so at a fraction of the digest's cost (a list without checks is named again).
    const size_t slot = static_cast<size_t>(block.index) - 1;
    const bool same = slot < blockChecks_.size() && blockChecks_.size() == Blocks().size()
                          ? FastCheck64(plain.data(), plain.size()) == blockChecks_[slot]
                          : BlockHashHex(plain.data(), plain.size()) == block.hash;
    // The file changed after it was hashed; sending these bytes under the old hash would not match
    // the block list.
    if (!same) {
        localFileError_ = 1;
        log.Log(LOG_BLOCK, u"[upload][%u] UploadBlock,HashBlock Diff\r\n", logNumber_);
        return false;
    }
    UploadBlockParams params;
    params.tid = UploadTaskId();
    params.hash = block.hash;
    params.size = block.size;
    params.index = block.index;
    params.offset = block.offset;
    WString rate;
    std::string packed;
    params.zip = TryCompress(plain, packed, rate);
    // Kept apart because params is moved into the request before the flag is needed again.
    const bool zip = params.zip;
    if (zip) {
        params.body = std::move(packed);
        // Only the packed copy travels, so the read buffer is free for the next block at once.
        spareBody_ = std::move(plain);
    } else {
        params.body = std::move(plain);
    }
    log.Log(LOG_BLOCK, u"[upload][%u] block req hash:%s index:%d zip:%d %s\r\n", logNumber_, block.hash,
            static_cast<int>(block.index), params.zip ? 1 : 0, rate);
    std::string q, t;
    Util::FindQTFromPwd(WideToAnsi(GetSyncConfig().SavedCredential()), q, t);
    auto runner = std::make_shared<CHttpsUploadAutoRetry>(*this);
    // Either the global setting or this task's own state is enough to use HTTPS.
    const bool https = GetSyncConfig().ssl.load() != 0 || IsHttps();
    const uint32_t seq = runner->StartBlock(MakeBlockRequest(std::move(params), q, t), https);
    // With zip the spare buffer already holds the plain block's memory, and taking the runner's
    // body would replace it.
    if (!zip) spareBody_ = runner->TakeSpentBody();
    SetState(kTransferStateBlocks);
    // OnBlockReply finds the block by this sequence number. Replies are handled on the same engine
    // thread, so none can be processed before the block is registered here.
    if (!AddOutstanding(seq) || !AddInFlight(block.hash, block.index, seq, 0, runner)) {
        log.Log(LOG_ALWAYS, u"[upload][%u] block not sent, hash:%s\r\n", logNumber_, block.hash);
        Finish(CmdErrorNetwork, 0, WString());
        return false;
    }
    return true;
}

// Adds the bytes that compression saved, so progress adds up to the file size: a bsize of 1000
// sent as 400 bytes adds 600. sizeKey names the parameter with the full size, "bsize" for a block
// and "fsize" for a whole file.
void CSyncUploadFile::AccountCompressedBytes(const CmdContext& context, const WString& sizeKey) {
    // A compressed body counts with its full size; an uncompressed one was counted as sent.
    if (context.requestParams.GetParam(u"compress") != u"1") return;
    const uint64_t full = ParseDecimal(context.requestParams.GetParam(sizeKey));
    const uint64_t sent = ParseDecimal(context.requestParams.GetParam(u"compress_size"));
    // A missing number parses as 0 and adds nothing. The last test keeps the unsigned subtraction
    // from wrapping.
    if (full == 0 || sent == 0 || sent >= full) return;
    bytesSent_ += full - sent;
    env_.AddUploadBytes(full - sent);
}

// Marks the block done, frees its place in the window and pumps the next one. An error reply that
// reaches this point ends the whole task, not just the block.
void CSyncUploadFile::OnBlockReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    if (context->errorClass != CmdErrorOk) {
        CheckHttpsFallback(context->Result());
        log.Log(LOG_ALWAYS, u"[upload][%u] block fail. %s\r\n", logNumber_, context->ErrorText());
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    AccountCompressedBytes(*context, u"bsize");
    UpdateProgress();
    const InFlightBlock* entry = FindInFlightBySeq(context->sequence);
    if (!entry) {
        log.Log(LOG_ALWAYS, u"[upload][%u] block error, invalid taskid:%d name:%s\r\n", logNumber_,
                static_cast<int>(context->sequence), GetNode().path);
        return;
    }
    // Copied because entry must not be used once RemoveInFlight has taken the block off the list.
    const WString hash = entry->hash;
    const uint32_t index = entry->index;
    for (BlockEntry& b : Blocks()) {
        // Blocks with equal content share a hash, so the index decides which of them is done.
        if (b.hash == hash && b.index == index && !b.done) {
            b.done = 1;
            log.Log(LOG_BLOCK, u"[upload][%u] block ok, hash:%s index %d\r\n", logNumber_, hash,
                    static_cast<int>(index));
            break;
        }
    }
    // The runner may be the one running this call: keep it alive until the call returns.
    std::shared_ptr<IRetryRunner> keep = GetRunnerBySeq(context->sequence);
    // Must come before PumpBlocks, which counts the blocks in flight to see whether there is room
    // for another.
    RemoveInFlight(hash);
    PumpBlocks();
}

// Sends the content kept by HashFile in one request, without a compare or a separate commit
// request. The reply is handled by OnFileReply, like that of a commit.
void CSyncUploadFile::FastUpload() {
    std::string packed;
    WString rate;
    const bool zip = TryCompress(smallContent_, packed, rate);
    EngineLog().Log(LOG_ALWAYS, u"[upload][%u] fast upload zip:%d %s\r\n", logNumber_, zip ? 1 : 0, rate);
    auto runner = std::make_shared<CHttpsUploadAutoRetry>(*this);
    const uint32_t seq = runner->StartFile(
        MakeFileRequest(GetNode(), token_, zip ? std::move(packed) : smallContent_, zip), IsHttps());
    // The block list shrinks to one entry for the whole file, with the file's hash and index 0,
    // matching the in-flight entry registered below.
    Blocks().clear();
    BlockEntry whole;
    whole.index = 0;
    whole.hash = GetNode().fileHash;
    whole.size = static_cast<uint32_t>(GetNode().size);
    AppendBlock(whole);
    SetState(kTransferStateCommit);
    if (!AddOutstanding(seq) || !AddInFlight(GetNode().fileHash, 0, seq, 0, runner))
        Finish(CmdErrorNetwork, 0, WString());
}

void CSyncUploadFile::Commit() {
    SetState(kTransferStateCommit);
    EngineLog().Log(LOG_ALWAYS, u"[upload][%u] commit req\r\n", logNumber_);
    if (!AddOutstanding(ReqUploadCommit(UploadTaskId(), ServerAddr(), ServerAddrList(), IsHttps())))
        Finish(CmdErrorNetwork, 0, WString());
}

// Serves both the commit after the blocks and the whole-file upload; the command tells them apart.
// Either the reply carries the new version, or an add request has to follow.
void CSyncUploadFile::OnFileReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    if (context->errorClass != CmdErrorOk) {
        log.Log(LOG_ALWAYS, u"[upload][%u] commit error, %s, %s\r\n", logNumber_, GetNode().path,
                context->ErrorText());
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    // Only the whole-file request has a body to account for here; after a commit the blocks were
    // counted one by one.
    if (context->command == kCmdUploadFile) {
        AccountCompressedBytes(*context, u"fsize");
        // The whole file is in.
        for (BlockEntry& b : Blocks()) b.done = 1;
    }
    const auto* record = dynamic_cast<const CommitRecord*>(context->reply.get());
    if (!record) {
        Finish(CmdErrorServerProtocol, kErrnoBadReply, WString());
        return;
    }
    if (record->autoCommit) {
        SetDoneAtOnce(true);
        SetNewVersion(record->ver);
        log.Log(LOG_ALWAYS, u"[upload][%u] commit ok, new_ver:%d, name:%s\r\n", logNumber_, record->ver,
                GetNode().path);
        Finish(CmdErrorOk, 0, WString());
        return;
    }
    SetAwaitingAdd(true);
    log.Log(LOG_ALWAYS, u"[upload][%u] commit ok, need add, name:%s\r\n", logNumber_, GetNode().path);
    // Uses the token of this reply, not token_ from the address reply.
    AddFile(record->tk);
}

// The last request of an upload that was not completed automatically, reached from the address
// reply or from the commit.
void CSyncUploadFile::AddFile(const WString& token) {
    EngineLog().Log(LOG_ALWAYS, u"[upload][%u] name:%s, add\r\n", logNumber_, GetNode().path);
    SetState(kTransferStateAddFile);
    if (!AddOutstanding(ReqAddFile(GetNode(), token, IsHttps()))) Finish(CmdErrorNetwork, 0, WString());
}

void CSyncUploadFile::OnAddReply(CmdContext* context) {
    if (context->errorClass != CmdErrorOk) {
        CheckHttpsFallback(context->Result());
        EngineLog().Log(LOG_ALWAYS, u"[upload][%u] add error, %s, %s\r\n", logNumber_, GetNode().path,
                        context->ErrorText());
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    const auto* record = dynamic_cast<const VersionNumberRecord*>(context->reply.get());
    // Unlike the earlier steps, a reply without the expected record still ends the task as
    // successful, with version 0.
    const int32_t ver = record ? record->ver : 0;
    SetNewVersion(ver);
    EngineLog().Log(LOG_ALWAYS, u"[upload][%u] add ok, new_ver:%d, name:%s\r\n", logNumber_, ver,
                    GetNode().path);
    Finish(CmdErrorOk, 0, WString());
}

// Returns false and leaves out untouched when the body should travel as it is. Callers then send
// the plain bytes.
bool CSyncUploadFile::TryCompress(const std::string& data, std::string& out, WString& rateText) {
    // Packed into room for the worst case of this body alone, held for this call only: a
    // small file's is small, and no block-sized buffer stays behind after the last upload.
    const size_t room =
        std::min(kBufferSize, static_cast<size_t>(compressBound(static_cast<uLong>(data.size()))));
    // The memory is not initialized; only the first length bytes are copied out below.
    const auto packBuffer = std::make_unique_for_overwrite<uint8_t[]>(room);
    const SyncTuning& tuning = GetSyncConfig().tuning;
    ZipSettings zip;
    zip.level = ClampZipLevel(tuning.zipLevel);
    // A negative setting becomes 0 first, since the cast to unsigned would turn it into a huge
    // minimum.
    zip.minSize = static_cast<uint32_t>(std::max(tuning.zipMinSize, 0));
    zip.minRate = tuning.zipMinRate;
    zip.blacklist = tuning.zipBlacklist;
    bool givenUp = compressionGivenUp_ != 0;
    size_t length = 0;
    const bool packed = TryCompressBody(data.data(), data.size(), GetNode().path, zip, givenUp,
                                        packBuffer.get(), room, length, rateText);
    // Written back even when nothing was packed, so a decision to give up holds for the later
    // blocks of this file.
    compressionGivenUp_ = givenUp ? 1 : 0;
    if (!packed) return false;
    out.assign(reinterpret_cast<const char*>(packBuffer.get()), length);
    return true;
}
