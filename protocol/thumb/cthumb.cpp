/*
 * Fetches thumbnails over HTTP into a cache folder and tells a window the resulting file path or
 * an error code. Request enters the task in pending_ and starts it; OnTaskComplete takes the entry
 * out, writes the file and posts the outcome. Whoever removes a task from pending_ under mu_ is
 * the one to release it, which keeps a report, a failed start and Unload from releasing it twice.
 * handling_ counts reports in progress, and Unload waits for it to reach zero before the library
 * goes.
 */
#include "protocol/thumb/cthumb.h"

#include <algorithm>
#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/base/handle.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/files/temp.h"
#include "platform/text/text.h"
#include "platform/windows/window.h"

namespace {

constexpr DWORD kErrorWriteFault = 29;
// Writing in steps of 1 MiB keeps each length within a DWORD although size has 64 bits.
constexpr uint64_t kWriteStep = 1u << 20;

// A lone slash is kept, so the root stays a valid folder: "/a//" becomes "/a", "/" stays "/".
WString TrimTrailingSlashes(WString folder) {
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

}  // namespace

// Returns 0 or an error code. The data goes to a temporary file in the target's own folder and is
// then moved over path, so a reader finds the old file or the complete new one, not a half-written
// one.
DWORD WriteCacheFileAtomically(const WString& folder, const WString& path, const uint8_t* data,
                               uint64_t size) {
    WCHAR temp[MAX_PATH] = {};
    if (GetTempFileNameW(folder.c_str(), u"thm", 0, temp) == 0) return GetLastError();
    const WString tempPath(temp);
    HANDLE file = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetTempFileNameW has already created the file, so it has to be deleted even though opening
    // it failed.
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(tempPath.c_str());
        return error ? error : kErrorWriteFault;
    }
    DWORD error = 0;
    uint64_t done = 0;
    while (done < size) {
        const DWORD step = static_cast<DWORD>(std::min<uint64_t>(kWriteStep, size - done));
        DWORD written = 0;
        if (!WriteFile(file, data + done, step, &written, nullptr) || written != step) {
            error = GetLastError();
            if (!error) error = kErrorWriteFault;
            break;
        }
        done += written;
    }
    // Flushed before the move, so that the final name isn't given to data still waiting to be
    // written.
    if (!error && !FlushFileBuffers(file)) error = GetLastError() ? GetLastError() : kErrorWriteFault;
    CloseHandle(file);
    if (!error && !MoveFileExW(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        error = GetLastError() ? GetLastError() : kErrorWriteFault;
    if (error) DeleteFileW(tempPath.c_str());
    return error;
}

// On success the string belongs to the receiver of the message, who must free it with
// SysFreeString; if posting fails, it is freed here.
bool PostPathToWindow(HWND window, UINT message, WPARAM code, const WString& path) {
    BSTR text = SysAllocString(path.c_str());
    if (PostMessageW(window, message, code, reinterpret_cast<LPARAM>(text))) return true;
    SysFreeString(text);
    return false;
}

CThumb::~CThumb() {
    Unload();
}

void CThumb::SetSink(ThumbnailSink sink) {
    std::lock_guard<std::mutex> lock(mu_);
    sink_ = std::move(sink);
}

bool CThumb::Load(const WString& libraryPath) {
    return binding_.Load(libraryPath);
}

// The map is emptied under the lock but released outside it: a running report needs mu_ to finish,
// so holding it here would deadlock. For the same reason a sink must not call Unload, as its own
// report would never end.
void CThumb::Unload() {
    std::map<IHttpTask*, Target> left;
    {
        std::lock_guard<std::mutex> lock(mu_);
        left.swap(pending_);
    }
    // A report of one of these tasks that runs now finds it gone and leaves it alone;
    // Release waits for such a report to end.
    for (auto& entry : left) entry.first->Release();
    {
        std::unique_lock<std::mutex> lock(mu_);
        idle_.wait(lock, [this] { return handling_ == 0; });
    }
    binding_.Unload();
}

size_t CThumb::PendingCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.size();
}

bool CThumb::IsSafeCacheName(WStringView name) {
    if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

WString CThumb::CacheFileIn(const WString& folder, WStringView name) {
    if (folder.empty() || folder.front() != u'/' || !IsSafeCacheName(name)) return {};
    const WString base = TrimTrailingSlashes(folder);
    WString path = base == u"/" ? base : base + u"/";
    path.append(name);
    // The file's folder is the cache folder itself.
    const size_t cut = path.rfind(u'/');
    // For a file in the root, cut is 0 and one character is kept, so "/a" gives "/" and not an
    // empty folder.
    if (path.substr(0, cut == 0 ? 1 : cut) != base) return {};
    return path;
}

WString CThumb::CacheFolder() {
    const WString data = TrimTrailingSlashes(GetSyncConfig().DataFolder());
    if (data.empty() || data.front() != u'/') return {};
    const WString folder = data + u"/" + kFolderName;
    if (!CreateDirectoryTree(folder, true) || !PathIsDirectoryW(folder.c_str())) return {};
    return folder;
}

// The URL is lowercased before hashing, so URLs that differ just in ASCII case share one cache
// file.
WString CThumb::CachePath(const WString& url) {
    const WString folder = CacheFolder();
    if (folder.empty()) return {};
    return CacheFileIn(folder, Md5HexOfAnsi(WideToAnsi(ToLowerAscii(url))));
}

int CThumb::Request(const WString& url, HWND window, UINT message, const WString& cacheName,
                    const std::string& cookie) {
    if (url.empty() || !binding_.IsLoaded()) return 0;
    Target target;
    target.window = window;
    target.message = message;
    target.url = url;
    target.path = cacheName.empty() ? CachePath(url) : CacheFileIn(CacheFolder(), cacheName);
    if (target.path.empty()) {
        EngineLog().Log(LOG_ALWAYS, u"[thumb] no thumbnail folder for %s", url);
        return 0;
    }
    IHttpTask* task = binding_.CreateTask();
    if (!task) return 0;
    task->SetCallback(this);
    const std::string agent = GetSyncConfig().DeviceType() + "/" + GetSyncConfig().ProgramVersion();
    task->AddHeader("User-Agent", agent.c_str());
    task->AddHeader("Connection", "Close");
    if (!cookie.empty()) task->AddHeader("Cookie", cookie.c_str());
    task->SetIntOption("timeout", kTimeoutSeconds);
    task->SetIntOption("retry", kRetry);
    EngineLog().Log(LOG_ALWAYS, u"[thumb] %s", url);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Entered before Start, because the report may arrive before Start returns and is ignored
        // for an unknown task.
        pending_[task] = std::move(target);
    }
    const std::string narrow = WideToUtf8(url);
    const int started = task->Start(kHttpKindGet, narrow.c_str());
    // From here on the task may already be released by its report, so it isn't touched again.
    if (started != 0) return started;

    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        mine = pending_.erase(task) != 0;
    }
    if (mine) task->Release();
    EngineLog().Log(LOG_ALWAYS, u"[thumb] request not started: %s", url);
    return 0;
}

void CThumb::OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) {
    if (!task || !result) return;
    if (result->kind != kHttpResultCompleted && result->kind != kHttpResultFailed) return;
    Target target;
    ThumbnailSink sink;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = pending_.find(task);
        if (it == pending_.end()) return;  // released by Unload
        target = std::move(it->second);
        pending_.erase(it);
        sink = sink_;
        // Raised under the same lock that removes the entry, so Unload finds the task in one of
        // the two counts.
        ++handling_;
    }

    int32_t code = 0;
    WString path;
    // A negative length means none was announced; 1000 announced and 600 received is a cut body.
    const bool complete =
        result->contentLength < 0 || static_cast<uint64_t>(result->contentLength) == result->dataLength;
    const bool success = result->httpStatus >= 200 && result->httpStatus < 300;
    if (result->kind == kHttpResultCompleted && success && result->data && result->dataLength > 0 &&
        complete) {
        const DWORD error = WriteCacheFileAtomically(target.path.substr(0, target.path.rfind(u'/')),
                                                     target.path, result->data, result->dataLength);
        if (error == 0) {
            path = target.path;
        } else {
            code = static_cast<int32_t>(error);
            EngineLog().Log(LOG_ALWAYS, u"[thumb] not written (%d): %s", code, target.path);
        }
    } else if (result->kind == kHttpResultCompleted && success && result->dataLength > 0 && !complete) {
        code = kNetErrIoIncomplete;  // a cut body is never kept
    } else {
        // A 404 is reported as 404; a status below 303, such as 0 without a response, gives the
        // network error instead.
        code = result->httpStatus < 303 ? result->netError : result->httpStatus;
    }
    lastResult_.store(code);
    task->Release();

    const bool exists =
        sink.windowExists ? sink.windowExists(target.window) : IsWindow(target.window) != FALSE;
    if (target.message != 0 && exists) {
        // The cast through uint32_t keeps a negative code from being sign-extended in a 64-bit
        // WPARAM.
        if (sink.post)
            sink.post(target.window, target.message, code, path);
        else
            PostPathToWindow(target.window, target.message, static_cast<WPARAM>(static_cast<uint32_t>(code)),
                             path);
    }

    std::lock_guard<std::mutex> lock(mu_);
    --handling_;
    // Notified under the lock, so that a destructor waiting in Unload can't destroy idle_ during
    // this call.
    idle_.notify_all();
}
