/*
 * Runs one download as a chain of replies. Start opens the temporary file and asks for the info;
 * OnInfoReply stores the addresses and asks for the block list; OnMetaReply loads that list, lets
 * Resume mark the blocks found on disk and calls PumpBlocks. Block replies come back through their
 * runner to OnBlockReply, which stores the block and calls PumpBlocks again until none is left;
 * FinishFile then leads on to PlaceFile. The steps share the block list, the in-flight list and
 * the file handle of CSyncFile. Finish gives the task up for deletion, so callers return without
 * touching it again.
 */
#include "protocol/transfer/download_task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/transfer_paths.h"
#include "protocol/transfer/transfer_requests.h"

namespace {

std::atomic<uint32_t> g_logNumber{0};
constexpr DWORD kNameTooLong = 206;

// Succeeds only with the full length: a short read at the end of the file counts as failure.
// Without seek it reads from the handle's current position.
bool ReadExactly(HANDLE file, uint64_t offset, bool seek, std::string& out, DWORD length) {
    out.assign(length, '\0');
    if (seek) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    }
    DWORD got = 0;
    return ReadFile(file, out.data(), length, &got, nullptr) && got == length;
}

// Whether the extension may be skipped under the account's "mt" list.
bool ExtensionQualifies(const WString& list, const WString& ext) {
    if (list.find(u"*.*") != WString::npos) return true;
    // Otherwise the list names the extensions that do not qualify: with ".docx,.pdf", ".mp4"
    // qualifies and ".pdf" does not. A file without an extension qualifies only through "*.*".
    return !ext.empty() && list.find(ext) == WString::npos;
}

// The result includes the dot and only ASCII letters are lowered: "Docs/A.TXT" gives ".txt". A dot
// before the last separator belongs to a folder, so "a.b/c" gives an empty string.
WString LowerExtension(const WString& path) {
    const size_t dot = path.find_last_of(u'.');
    const size_t sep = path.find_last_of(u"\\/");
    if (dot == WString::npos || (sep != WString::npos && dot < sep)) return WString();
    WString ext = path.substr(dot);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return ext;
}

}  // namespace

// A bad path is only noted here and refused in Start, because Finish lets the host delete the
// task, which must not happen inside its constructor.
CSyncDownloadFile::CSyncDownloadFile(ITransferHost& host, ITransferEnv& env, BlockMap& blocks, CloudNode item,
                                     const WString& syncRoot, const WString& localPath, bool listed)
    : CSyncFile(host, std::move(item), kTransferDownload, localPath, listed),
      env_(env),
      blockMap_(blocks),
      syncRoot_(syncRoot),
      logNumber_(++g_logNumber) {
    // Below the root, never the root itself.
    pathOk_ =
        !localPath.empty() && IsPathInsideRoot(syncRoot, localPath) && !IsPathInsideRoot(localPath, syncRoot);
    SetRetryCallback(this);
}

CSyncDownloadFile::~CSyncDownloadFile() = default;

void CSyncDownloadFile::Start() {
    CLogFile& log = EngineLog();
    // The hash becomes part of the temporary file's name, so it is checked before PrepareTmpFile
    // builds a path from it.
    if (!pathOk_ || !IsSafeFileHash(GetNode().fileHash)) {
        // Service data that would name a place outside the sync root or the cache folder.
        log.Log(LOG_ALWAYS, u"[download][%u] refused path or hash: %s\r\n", logNumber_, GetNode().path);
        Finish(CmdErrorServerData, kErrnoBadReply, WString());
        return;
    }
    if (!PrepareTmpFile()) {
        env_.ReportError({CmdErrorDiskWrite, static_cast<int32_t>(GetLastError()), GetNode().path});
        return;
    }
    log.Log(LOG_ALWAYS, u"[download][%u] Start Download: %s\r\n", logNumber_, GetNode().name);
    UpdateProgress();
    RequestInfo();
}

// Tries three things in turn: the temporary file left by an earlier try, a new file of the same
// name, and a new file with a short numbered name. On success the base class owns the handle.
bool CSyncDownloadFile::PrepareTmpFile() {
    CLogFile& log = EngineLog();
    const WString folder = DownloadTempFolder(syncRoot_);
    // The name is made from the cloud path and the hash, so a new try for the same content looks
    // for the same file and can resume from it.
    tempPath_ = DownloadTempName(folder, GetNode().path, GetNode().fileHash);
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
    // A name longer than a file system takes gets the numbered form.
    const size_t nameBytes = WideToUtf8(tempPath_.substr(folder.size() + 1)).size();
    // The limit counts UTF-8 bytes, not characters: a name of 90 Chinese characters takes 270
    // bytes and is not tried. OPEN_EXISTING keeps the old content, which ScanFile needs; if the
    // open fails, the code below creates the file anew.
    if (nameBytes <= 255 && Util::IsExistingFile(tempPath_)) {
        HANDLE h =
            CreateFileW(tempPath_.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            SetFileHandle(h);
            return true;
        }
    }
    if (!Util::MakeFolders(folder, true)) {
        log.Log(LOG_ALWAYS, u"[download][%u] PrepareTmpFile faild", logNumber_);
        return false;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    // Starts as "name too long" so that a name over 255 bytes, for which no create is tried, still
    // reaches the numbered form below.
    DWORD error = kNameTooLong;
    if (nameBytes <= 255) {
        h = CreateFileW(tempPath_.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, flags, nullptr);
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    // Besides 206, Win32 errors 3 (path not found) and 123 (invalid name) can come from the name
    // itself. Others, such as 5 (access denied), would not be cured by another name and fail
    // below.
    if (h == INVALID_HANDLE_VALUE && (error == kNameTooLong || error == 3 || error == 123)) {
        log.Log(LOG_BLOCK, u"[download][%u] PrepareTmpFile fail, name too long:%s,\r\n errno=%d", logNumber_,
                tempPath_, static_cast<int>(error));
        // This name cannot be rebuilt from path and hash, so a later task does not find the file
        // and starts without its blocks.
        tempPath_ = FormatW(u"%s/%u_%s.tmp", folder, GetCmdMgr().NextSequence(), GetNode().fileHash);
        h = CreateFileW(tempPath_.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            log.Log(LOG_BLOCK, u"[download][%u] PrepareTmpFile mod, new is:%s", logNumber_, tempPath_);
    }
    if (h == INVALID_HANDLE_VALUE) {
        log.Log(LOG_ALWAYS, u"[download][%u] PrepareTmpFile faild, errno=%d, tmpfile is:%s", logNumber_,
                static_cast<int>(GetLastError()), tempPath_);
        return false;
    }
    SetFileHandle(h);
    return true;
}

void CSyncDownloadFile::RequestInfo() {
    SetState(kTransferStateAddress);
    EngineLog().Log(LOG_ALWAYS, u"[download][%u] Req  Info %s, filesize %u\r\n", logNumber_, GetNode().path,
                    static_cast<uint32_t>(GetNode().size));
    // AddOutstanding refuses sequence 0, which turns a request without a sequence number into a
    // network error.
    if (!AddOutstanding(ReqDownloadInfo(GetNode().path, GetNode().nid)))
        Finish(CmdErrorNetwork, 0, WString());
}

// Info and meta replies are handled directly. Block replies go to the runner that sent the
// request, which hands its outcome to OnBlockReply.
void CSyncDownloadFile::OnReply(CmdContext* context) {
    switch (context->command) {
        case kCmdDownloadInfo:
            OnInfoReply(context);
            break;
        case kCmdDownloadMeta:
            OnMetaReply(context);
            break;
        case kCmdDownloadBlock:
            // Reported before the dispatch, because the task may be gone afterwards; the block in
            // this reply is therefore not counted yet.
            UpdateProgress();
            DispatchRunnerReply(context, context->sequence);
            break;
        default:
            EngineLog().Log(LOG_ALWAYS, u"[download][%u] unknow cmd:%d\r\n", logNumber_, context->command);
            break;
    }
}

// The flag stays on the node until OnMetaReply accepts a block list. Commit is one of the states
// in which CanPause answers no.
void CSyncDownloadFile::MarkMetaRefused() {
    SetState(kTransferStateCommit);
    Node().metaRefused = 1;
}

void CSyncDownloadFile::OnInfoReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    if (context->errorClass != CmdErrorOk) {
        const int32_t e = context->serverErrno;
        // These two codes set the file aside instead of failing it. The notice goes out before
        // Finish because it still needs the task's local path.
        if (e == kErrnoTransferRefused || e == kErrnoTransferRefusedToo) {
            env_.NotifyFileError(context->serverErrno, context->serverMessage, 1, GetLocalPath());
            Finish(kTransferLeftAside, context->serverErrno, context->serverMessage);
            return;
        }
        log.Log(LOG_ALWAYS, u"[download][%u] Resp Info error:%d, errmsg:%s\r\n", logNumber_,
                context->serverErrno, context->serverMessage);
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    const auto* info = dynamic_cast<const DownloadInfoRecord*>(context->reply.get());
    // A reply without a path means that the file is no longer there, even though the request
    // itself succeeded.
    if (!info || info->node.path.empty()) {
        log.Log(LOG_ALWAYS, u"[download][%u] Resp Info. not exist\r\n", logNumber_);
        Finish(CmdErrorLogic, kErrnoNotFound, WString());
        return;
    }
    log.Log(LOG_ALWAYS, u"[download][%u] Resp Info. @ %s, nid %s\r\n", logNumber_, Utf8ToWide(context->Url()),
            info->nid);
    // The file may have changed since it was listed. Hash and size must be taken over together:
    // RequestMeta asks by the hash, and OnMetaReply compares the block total with the size. The
    // temporary file keeps the name made from the old hash.
    if (info->node.fileHash != GetNode().fileHash || info->node.version != GetNode().version) {
        // Start checked only the old hash, so the new one has to pass the same test before it
        // replaces it.
        if (!IsSafeFileHash(info->node.fileHash)) {
            Finish(CmdErrorServerData, kErrnoBadReply, WString());
            return;
        }
        Node().fileHash = info->node.fileHash;
        Node().version = info->node.version;
        Node().mtime = info->node.mtime;
        Node().ctime = info->node.ctime;
        Node().size = info->node.size;
        log.Log(LOG_ALWAYS, u"[download][%u] info changed!\r\n", logNumber_);
    }
    TakeTransferAddresses(*this, info->http, info->addr1, info->addr2, info->backup, info->url1, info->url2);
    nid_ = info->nid;
    compress_ = info->compress;
    SetHttps(ReplyWantsHttps(info->isHttps));
    // Kept for the whole task: the meta request, each block request and the decoding of a block in
    // StoreBlock use it.
    dt_ = info->dt;
    StoreTemporaryLimits(info->tempUpLimit, info->tempDownLimit, info->k, info->u);
    // Comes last because the meta request is built from the addresses, nid_, dt_ and the scheme
    // stored above.
    RequestMeta();
}

void CSyncDownloadFile::RequestMeta() {
    SetState(kTransferStateBlockList);
    EngineLog().Log(LOG_ALWAYS, u"[download][%u] Req Meta %s:%s\r\n", logNumber_, GetNode().fileHash,
                    ServerAddr());
    if (!AddOutstanding(
            ReqDownloadMeta(GetNode().fileHash, nid_, dt_, ServerAddr(), ServerAddrList(), IsHttps())))
        Finish(CmdErrorNetwork, 0, WString());
}

void CSyncDownloadFile::OnMetaReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    if (context->errorClass != CmdErrorOk) {
        log.Log(LOG_ALWAYS, u"[download][%u] Resp Meta error:%d, errmsg:%s\r\n", logNumber_,
                context->serverErrno, context->serverMessage);
        Finish(context->errorClass, context->serverErrno, context->serverMessage);
        return;
    }
    const auto* list = dynamic_cast<const BlockListRecord*>(context->reply.get());
    if (!list) {
        Finish(CmdErrorServerProtocol, kErrnoBadReply, WString());
        return;
    }
    log.Log(LOG_ALWAYS, u"[download][%u] Resp Meta @%s, BlockCount:%d\r\n", logNumber_, ServerAddr(),
            static_cast<int>(list->blocks.size()));
    Blocks().clear();
    // Serves as the running size and as the offset the next block must have. Blocks of 100, 100
    // and 50 bytes must start at 0, 100 and 200, and the total of 250 must then equal the node's
    // size.
    uint64_t total = 0;
    for (BlockEntry b : list->blocks) {
        // A block list that does not tile the file is unusable.
        if (b.size == 0 || b.size > kTransferBlockSize || b.offset != total) {
            log.Log(LOG_ALWAYS, u"[download][%u] Resp Meta bad block list\r\n", logNumber_);
            Finish(CmdErrorServerData, kErrnoBadReply, WString());
            return;
        }
        total += b.size;
        // Whatever the list says, a block counts as done only once its bytes were found on this
        // disk or written.
        b.done = 0;
        AppendBlock(b);
    }
    // A list cut off at the end still tiles from zero, so only the total reveals that blocks are
    // absent.
    if (total != static_cast<uint64_t>(GetNode().size)) {
        log.Log(LOG_ALWAYS, u"[download][%u] Resp Meta size %I64d, file %I64d\r\n", logNumber_,
                static_cast<int64_t>(total), GetNode().size);
        Finish(CmdErrorServerData, kErrnoBadReply, WString());
        return;
    }
    // list points into this reply and must not be used below; the blocks now live in the task's
    // own list.
    context->reply.reset();
    // Has to run before PumpBlocks, which would otherwise request blocks that are already on disk.
    Resume();
    Node().metaRefused = 0;
    PumpBlocks();
}

// The temporary file is scanned first because its blocks already lie in place; the old local copy
// then only supplies, by copying, those still open.
void CSyncDownloadFile::Resume() {
    if (IsValidHandle(FileHandle())) {
        LARGE_INTEGER zero{};
        // ScanFile reads from the current position, and its first piece must be the start of the
        // file.
        SetFilePointerEx(FileHandle(), zero, nullptr, FILE_BEGIN);
        ScanFile(FileHandle(), false);
    }
    if (Util::IsExistingFile(GetLocalPath())) {
        // Full sharing lets other programs go on writing, renaming or deleting the user's file
        // while it is scanned.
        HANDLE h = CreateFileW(GetLocalPath().c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ScanFile(h, true);
            CloseHandle(h);
        }
    }
}

// Reads the file in pieces of kTransferBlockSize and marks a block done when position, hash and
// size all match. With rewrite, the piece is first copied into the temporary file; without it, the
// file is the temporary file and nothing is written.
void CSyncDownloadFile::ScanFile(HANDLE file, bool rewrite) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) return;
    std::vector<uint8_t> piece(kTransferBlockSize);
    uint32_t index = 0;
    uint64_t offset = 0;
    int count = 0;
    for (;;) {
        // Stopping early is harmless to the result: pieces not reached simply stay open and are
        // fetched.
        if (env_.IsStopEvent()) break;
        DWORD got = 0;
        if (!ReadFile(file, piece.data(), kTransferBlockSize, &got, nullptr) || got == 0) break;
        // Block indexes count from 1: the piece at offset 0 is compared with block 1, the next
        // with block 2. Content that moved to another position is not matched here.
        ++index;
        const WString hash = BlockHashHex(piece.data(), got);
        for (BlockEntry& b : Blocks()) {
            if (b.index != index || b.done || b.hash != hash || b.size != got) continue;
            // A failed write leaves the block open, so it is never marked done without its bytes
            // in the temporary file.
            if (rewrite && WriteAt(b.offset, piece.data(), got) != 0) break;
            b.done = 1;
            ++count;
            // Both paths are given because the bytes lie under tempPath_ until PlaceFile moves
            // them to the local path.
            blockMap_.Add(hash, got, offset, tempPath_, GetLocalPath());
            break;
        }
        offset += got;
    }
    EngineLog().Log(LOG_ALWAYS, u"[download][%u] Total Resume block[%d] counts:%d\r\n", logNumber_,
                    rewrite ? 1 : 0, count);
}

// Fills the window of parallel requests, one block per round. Blocks copied from this disk take no
// slot, so one call can settle many of them before it sends a request.
void CSyncDownloadFile::PumpBlocks() {
    CLogFile& log = EngineLog();
    for (;;) {
        // At least 1, because with a window of 0 the task would return below with nothing in
        // flight and no reply to wake it.
        uint32_t window = static_cast<uint32_t>(std::max(GetSyncConfig().tuning.minDownloadBlockQueue, 1));
        int speed = 0;
        GetCmdMgr().MainBinding().Query("speed_down", &speed);
        // The measured speed replaces the configured value. With a configured 2, a speed of 6000
        // gives 10, 2000 gives 5, and 500 gives 5 with up to three downloads running, otherwise 2.
        if (speed > 5000)
            window = 10;
        else if (speed > 1000 || env_.RunningTasks(kTransferDownload) <= 3)
            window = 5;
        if (CountInFlight() >= window) return;
        const BlockEntry* next = NextBlockToSend();
        if (!next) break;
        // Copied because next points into the task's block list, while RequestBlock can end the
        // task.
        const BlockEntry block = *next;
        uint64_t at = 0;
        WString source;
        // Only full-size blocks are looked up; a shorter one, such as the tail of a file, is
        // requested.
        if (block.size == kTransferBlockSize && blockMap_.Find(block.hash, at, source)) {
            if (CopyLocalBlock(block, source, at)) {
                log.Log(LOG_BLOCK, u"[download][%u] block:%s local exist, hash ok\r\n", logNumber_,
                        block.hash);
                reused_ += block.size;
                continue;
            }
            log.Log(LOG_ALWAYS, u"[download][%u] Use local exist block Err:%s\r\n", logNumber_, block.hash);
        }
        if (!RequestBlock(block)) return;
    }
    // Blocks not done at this point are in flight, and their replies call PumpBlocks again.
    if (!AllBlocksDone()) return;
    FinishFile();
}

void CSyncDownloadFile::EndFinished(int32_t result) {
    CLogFile& log = EngineLog();
    if (result != 0)
        log.Log(LOG_ALWAYS, u"[download][%u] sync error %d: %s\r\n", logNumber_, result, GetNode().path);
    else
        log.Log(LOG_ALWAYS, u"[download][%u] sync success %s\r\n", logNumber_, GetNode().path);
    Finish(result, 0, WString());
}

// Copies a block the map knows into this task's file. It is marked done only after the bytes were
// read in full, hashed again and written; on false the caller requests it instead.
bool CSyncDownloadFile::CopyLocalBlock(const BlockEntry& block, const WString& source, uint64_t offset) {
    std::string bytes;
    bool read = false;
    if (source == tempPath_) {
        if (!IsValidHandle(FileHandle())) return false;
        LARGE_INTEGER zero{}, here{};
        // A move by zero from the current position only reports where the pointer stands, so that
        // it can be put back after the read.
        SetFilePointerEx(FileHandle(), zero, &here, FILE_CURRENT);
        read = ReadExactly(FileHandle(), offset, true, bytes, block.size);
        SetFilePointerEx(FileHandle(), here, nullptr, FILE_BEGIN);
    } else {
        // The source may be the temporary file of another task that still holds it open for
        // writing; without FILE_SHARE_WRITE this open would then fail.
        HANDLE h = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        read = ReadExactly(h, offset, offset != 0, bytes, block.size);
        CloseHandle(h);
    }
    // The source may have changed since the map recorded it, so its bytes are hashed again.
    if (!read || BlockHashHex(bytes.data(), bytes.size()) != block.hash) return false;
    if (WriteAt(block.offset, bytes.data(), block.size) != 0) return false;
    return MarkBlockDone(block.hash, 1);
}

bool CSyncDownloadFile::RequestBlock(const BlockEntry& block) {
    auto runner = std::make_shared<CHttpsDownloadRetry>(*this);
    const bool https = GetSyncConfig().ssl.load() != 0 || IsHttps();
    const uint32_t seq = runner->Start(block, dt_, https);
    // The sequence goes into two lists: the outstanding one answers OwnsSequence, the in-flight
    // one counts for the window and keeps the runner alive until the reply. After a false return
    // the task has ended.
    if (!AddOutstanding(seq) || !AddInFlight(block.hash, block.index, seq, 0, runner)) {
        EngineLog().Log(LOG_ALWAYS, u"[download][%u] block not sent, hash:%s\r\n", logNumber_, block.hash);
        Finish(CmdErrorNetwork, 0, WString());
        return false;
    }
    EngineLog().Log(LOG_BLOCK, u"[download][%u] block req hash:%s, index:%u\r\n", logNumber_, block.hash,
                    block.index);
    return true;
}

void CSyncDownloadFile::OnBlockReply(CmdContext* context) {
    CLogFile& log = EngineLog();
    WString hash;
    // A sequence no longer in the list was answered or replaced already, so its reply is dropped.
    if (!GetInFlightHash(context->sequence, hash)) return;
    // The runner delivering this reply stays alive until the call returns.
    std::shared_ptr<IRetryRunner> keep = GetRunnerBySeq(context->sequence);
    RemoveInFlight(hash);

    int32_t errorClass = context->errorClass;
    int32_t errNo = context->serverErrno;
    bool skipped = false;
    const CSyncConfig& cfg = GetSyncConfig();
    const int64_t ms = cfg.GetAccountInt64(u"ms");
    const bool withheld = errNo == kErrnoBlockWithheld || errNo == kErrnoBlockWithheldToo;
    // ms is the smallest file size in bytes for this: with 1000, a file of 1000 bytes qualifies
    // and one of 999 does not. Zero or less switches it off, and testing that first keeps a
    // negative value out of the unsigned cast.
    if (errorClass == CmdErrorLogic && withheld && ms > 0 &&
        static_cast<uint64_t>(GetNode().size) >= static_cast<uint64_t>(ms)) {
        // Zero-filled blocks only where the account asks for them.
        const WString ext = LowerExtension(GetNode().path);
        if (ExtensionQualifies(cfg.GetAccountString(u"mt", u"*.*"), ext)) {
            log.Log(LOG_BLOCK, u"[block][%u] jump block, hash:%s ,ext:%s, size:%d \r\n", context->sequence,
                    hash, ext, static_cast<int>(ms));
            if (!skipLogged_) {
                log.Log(LOG_ALWAYS, u"[download][%u] zero-filled blocks in %s\r\n", logNumber_,
                        GetNode().path);
                skipLogged_ = true;
            }
            errorClass = CmdErrorOk;
            skipped = true;
        }
    }
    if (errorClass == CmdErrorOk) {
        const BlockEntry* found = nullptr;
        // Takes the first open block with this hash, the same one MarkBlockDone will mark, so
        // offset and mark agree when content repeats within the file.
        for (const BlockEntry& b : Blocks())
            if (b.hash == hash && !b.done) {
                found = &b;
                break;
            }
        if (!found) return;
        const BlockEntry block = *found;
        DWORD outcome = 0;
        // With ms of at least one block size, the block at offset 0 is not zero-filled: the error
        // class goes back to logic, and the download ends with the service's own errno.
        if (skipped && block.offset == 0 && ms >= static_cast<int64_t>(kTransferBlockSize)) {
            log.Log(LOG_BLOCK, u"[block][%u] frist block, jump failed \r\n", context->sequence);
            errorClass = CmdErrorLogic;
        } else if (skipped) {
            const std::string zeros(block.size, '\0');
            outcome = WriteAt(block.offset, zeros.data(), block.size);
            if (outcome == 0) MarkBlockDone(block.hash, 1);
        } else {
            outcome = StoreBlock(*context, block);
        }
        if (errorClass == CmdErrorOk && outcome != 0) {
            errNo = static_cast<int32_t>(outcome);
            // 112 is the Win32 code for a full disk, and 23 is what StoreBlock returns for a block
            // that does not decode. A write failing with 112 thus ends as CmdErrorDiskFull with
            // errno 112.
            errorClass = outcome == 112  ? CmdErrorDiskFull
                         : outcome == 23 ? CmdErrorServerData
                                         : CmdErrorDiskWrite;
        }
        if (errorClass == CmdErrorOk) {
            log.Log(LOG_BLOCK, u"[download][%u] block ok, hash:%s \r\n", logNumber_, hash);
            // Recorded before PumpBlocks, so that a full-size block with the same content can be
            // copied instead of fetched.
            blockMap_.Add(hash, block.size, block.offset, tempPath_, GetLocalPath());
            PumpBlocks();
            return;
        }
    }
    if (errorClass == CmdErrorServerData) {
        log.Log(LOG_ALWAYS, u"[download][%u] block hash error:%s\r\n", logNumber_, hash);
        Finish(CmdErrorServerData, 0, WString());
        return;
    }
    // Only logs an https failure, so its result is not used. It reads the task's state and must
    // come before Finish.
    CheckHttpsFallback(context->Result());
    log.Log(LOG_ALWAYS, u"[download][%u] block %s\r\n", logNumber_, context->ErrorText());
    WString message = context->serverMessage;
    // This code gets a text that names the file and advises turning sync off and on again, in
    // place of the service's message.
    if (errNo == kErrnoDownloadFailed)
        message = FormatW(u"%s文件下载失败，请尝试关闭同步重新开启", GetNode().name);
    Finish(errorClass, errNo, message);
}

DWORD CSyncDownloadFile::StoreBlock(CmdContext& context, const BlockEntry& block) {
    // data may point into this buffer or into the reply, so both must last until WriteAt has
    // returned.
    std::string buffer;
    std::string_view data;
    BlockDecodeError error;
    const auto* decoded = dynamic_cast<const DecodedBlockRecord*>(context.reply.get());
    // A decoded record counts only if it belongs to this block; otherwise the body is decoded
    // anew.
    if (decoded && decoded->hash == block.hash) {
        error = decoded->error;
        data = decoded->bytes;
    } else {
        // A reply that did not pass the network thread's check is decoded here.
        const DownloadBlockSpec spec = BlockSpecOfRequest(context.requestParams, block.hash, block.size, dt_);
        error = DecodeDownloadBlockView(spec, GetTransferKey(), context.Body(), buffer, data);
    }
    if (error != BlockDecodeError::None) {
        // A block that does not decode to exactly its bytes is never written.
        EngineLog().Log(LOG_ALWAYS, u"[download][%u] block err, http_size=%d, %s\r\n", logNumber_,
                        static_cast<int>(context.Body().size()), BlockDecodeErrorText(error));
        return 23;
    }
    const DWORD written = WriteAt(block.offset, data.data(), block.size);
    if (written == 0) MarkBlockDone(block.hash, 1);
    return written;
}

void CSyncDownloadFile::FinishFile() {
    if (flushing_) return;  // its flush is under way: the task goes on when it ends
    // The file is closed first, so that nothing writes to it while it is flushed; the flush
    // goes away from the engine thread where the engine offers it.
    const std::weak_ptr<char> alive = alive_;
    int32_t result = CloseFinishedFile();
    // alive expires with the task and is tested before any member, because this may be gone when
    // the callback runs.
    if (result == 0 && env_.FlushLater(tempPath_, [this, alive](bool flushed) {
            // A task that ended meanwhile (stopped, cancelled) is left as it is.
            if (alive.expired() || !flushing_ || IsFinished()) return;
            flushing_ = false;
            // Without its content on disk the file never goes into place; the temporary
            // file stays for the next try, whose scan checks every block again.
            EndFinished(flushed ? PlaceFile() : CmdErrorDiskWrite);
        })) {
        // Set once FlushLater has accepted, so the callback must come after that call returns: run
        // inside it, it would find the flag off and do nothing.
        flushing_ = true;
        return;
    }
    if (result == 0) {
        // No help from the engine: flushed here, by a handle of its own.
        HANDLE file = CreateFileW(tempPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        result = flushed ? PlaceFile() : CmdErrorDiskWrite;
    }
    EndFinished(result);
}

int32_t CSyncDownloadFile::CloseFinishedFile() {
    LARGE_INTEGER size{};
    // The size is read before CloseFile takes the handle away. If a failed write closed the file
    // earlier, sized is false and the file is discarded.
    const bool sized = IsValidHandle(FileHandle()) && GetFileSizeEx(FileHandle(), &size);
    if (IsValidHandle(FileHandle())) {
        const FILETIME created = UnixTimeToFileTime(GetNode().ctime);
        const FILETIME written = UnixTimeToFileTime(GetNode().mtime);
        // Done after the last block, since a later write would change the write time again. The
        // access time is left alone.
        SetFileTime(FileHandle(), &created, nullptr, &written);
    }
    CloseFile();
    if (!sized || size.QuadPart != GetNode().size) {
        // Blocks overwrite a leftover file without shortening it: 300 old bytes under a new
        // version of 250 still measure 300. Deleting the file lets the next try start afresh.
        DeleteFileW(tempPath_.c_str());
        return CmdErrorServerData;
    }
    return 0;
}

int32_t CSyncDownloadFile::PlaceFile() {
    CLogFile& log = EngineLog();
    if (!env_.ResolveDownloadConflict(GetLocalPath(), GetNode())) return CmdErrorFileUsing;
    // Comes before the move, so the placement is on record when the file appears at the local
    // path.
    env_.NotePlacement(GetNode());
    Util::MakeFolders(GetLocalPath(), false);
    // MoveFileExW does not replace a read-only file, so the attributes of the one in place are
    // cleared first.
    SetFileAttributesW(GetLocalPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    int32_t result = CmdErrorFileUsing;
    // Another program may hold the local file for a moment, so the move is tried up to ten times,
    // a second apart. The calling thread waits meanwhile.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExW(tempPath_.c_str(), GetLocalPath().c_str(), MOVEFILE_REPLACE_EXISTING)) {
            result = 0;
            break;
        }
        const DWORD error = GetLastError();
        log.Log(LOG_ALWAYS, u"[download][%u] move to %s error:%d\r\n", logNumber_, GetNode().path,
                static_cast<int>(error));
        // 17 means that the two paths are on different volumes, where this move cannot work
        // however often it is tried; the file is copied over instead and the temporary one
        // deleted.
        if (error == 17) {
            result = CopyFileW(tempPath_.c_str(), GetLocalPath().c_str(), FALSE) ? 0 : CmdErrorFileUsing;
            if (result == 0) DeleteFileW(tempPath_.c_str());
            break;
        }
        // 3 is a folder not found and 2 the temporary file not found; anything else, such as a
        // sharing violation, counts as the file being in use. The result of the last attempt
        // stands.
        result = error == 3 ? CmdErrorDiskWrite : error == 2 ? CmdErrorServerData : CmdErrorFileUsing;
        if (env_.IsStopEvent()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (result == 0 && GetNode().attribute != 0)
        Util::SetFileAttributesSafe(GetLocalPath(), GetNode().attribute);
    return result;
}
