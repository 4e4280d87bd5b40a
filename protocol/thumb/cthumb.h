// CThumb: downloads thumbnail images into the thumbnail cache, the folder "thumb" of the
// data folder, and tells the window that asked where the file is.
//
// A request remembers its own window and message, so every reply goes to the window that
// asked for it, however many requests are under way. The body is written to a temporary
// file in the cache folder and moved into place only when all of it was written, so a
// failed or cut download never leaves a file under the thumbnail's name. A cache file has
// the name its requester gives, by default the lower-case hex MD5 of the lower-cased URL
// text in the ANSI code page; the name is checked before use and the file always stays
// inside the cache folder.
//
// The sender holds its own binding of the network library. Request runs on the caller's
// thread (the UI thread); the reports run on the library's thread. Unload (and the
// destructor) releases the requests under way and waits for a report being handled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "foundation/dll/http_dll.h"
#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "runtime/VeskNetUL/http_interface.h"

// Where the outcome of a download is told: the window layer. Unset members fall back to the
// window system (IsWindow, and PostPathToWindow below).
struct ThumbnailSink {
    // True while the window exists.
    std::function<bool(HWND window)> windowExists;
    // Posts the message to the window with wParam = the result code and lParam = a copy of
    // the path that the receiver frees; false when the post failed (the copy is freed then).
    std::function<bool(HWND window, UINT message, int32_t resultCode, const WString& path)> post;
};

// Posts the message to the window with wParam = code and lParam = a string of the automation
// type (SysAllocString) holding the path, which the receiver frees with SysFreeString; the
// string is freed here when the post fails.
bool PostPathToWindow(HWND window, UINT message, WPARAM code, const WString& path);

class CThumb final : public IHttpTaskCallback {
public:
    static constexpr char16_t kFolderName[] = u"thumb";
    static constexpr int kTimeoutSeconds = 30;
    static constexpr int kRetry = 1;

    CThumb() = default;
    explicit CThumb(ThumbnailSink sink) : sink_(std::move(sink)) {}
    ~CThumb();
    CThumb(const CThumb&) = delete;
    CThumb& operator=(const CThumb&) = delete;

    void SetSink(ThumbnailSink sink);
    bool Load(const WString& libraryPath);
    // Releases the requests under way, waits for a report being handled, then the binding.
    void Unload();
    CHttpDll& Binding() { return binding_; }

    // Starts the download of the URL for the window and message. The task's start result;
    // 0 when there is no network library, no task, no usable cache folder or the start was
    // refused. The file is named cacheName in the cache folder (by default the URL's name,
    // CachePath); a cookie, when given, goes with the request as its Cookie header and is
    // never logged.
    int Request(const WString& url, HWND window, UINT message, const WString& cacheName = {},
                const std::string& cookie = {});

    // Result code of the last download that ended: 0, the network error or the HTTP status.
    int32_t LastResult() const { return lastResult_.load(); }
    size_t PendingCount() const;

    // The cache folder ("thumb" in the data folder), created when missing; empty when there
    // is no absolute data folder or it cannot be created.
    static WString CacheFolder();
    // The cache file of a URL; empty when no cache folder is there or the name is unsafe.
    static WString CachePath(const WString& url);
    // A plain file name: not empty, not "." or "..", no '/', '\\' or control character.
    static bool IsSafeCacheName(WStringView name);
    // The cache file's path for a name inside the folder; empty when the name is unsafe.
    static WString CacheFileIn(const WString& folder, WStringView name);

    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) override;

private:
    struct Target {
        HWND window = nullptr;
        UINT message = 0;
        WString url;
        WString path;  // the cache file
    };

    CHttpDll binding_;
    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::map<IHttpTask*, Target> pending_;
    int handling_ = 0;  // reports being handled outside the lock
    ThumbnailSink sink_;
    std::atomic<int32_t> lastResult_{0};
};

// Writes the bytes to a temporary file in the folder and moves it to the path when all were
// written; nothing stays behind otherwise. 0, or the error code of the failure.
DWORD WriteCacheFileAtomically(const WString& folder, const WString& path, const uint8_t* data,
                               uint64_t size);
