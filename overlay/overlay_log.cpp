/*
 * Writes diagnostic lines to a text file, with one mutex per log object. A line passes from the
 * Print template through Passes and FormatW to WriteLine, which adds the time stamp and line end,
 * encodes the text and hands the bytes to Write. The module-wide log stays closed until
 * SwitchOverlayLogOn finds the switch file, opens it and raises g_logOn. OverlayLogLine tests that
 * flag first, so a log that is off costs no formatting.
 */
#include "overlay/overlay_log.h"

#include <algorithm>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

constexpr uint8_t kBom[2] = {0xFF, 0xFE};

std::atomic<bool> g_logOn{false};

bool FileIsEmpty(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) && size.QuadPart == 0;
}

}  // namespace

OverlayLog::~OverlayLog() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ != nullptr) CloseHandle(file_);
    file_ = nullptr;
}

bool OverlayLog::Open(const WString& path, uint64_t sizeLimit, bool append, bool unicode, bool timestamps) {
    std::lock_guard<std::mutex> guard(lock_);
    sizeLimit_ = sizeLimit;
    unicode_ = unicode;
    timestamps_ = timestamps;
    if (file_ != nullptr) {
        CloseHandle(file_);
        file_ = nullptr;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file_ = h;
    DWORD written = 0;
    // With append the file may already hold text, and the mark would then overwrite its first two
    // bytes; hence the test for size zero.
    if (unicode_ && FileIsEmpty(file_)) WriteFile(file_, kBom, sizeof kBom, &written, nullptr);
    // A newly opened file is positioned at offset 0, so without this move appended lines would
    // overwrite the oldest ones.
    if (append) SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_END);
    return true;
}

int OverlayLog::Write(const void* bytes, DWORD count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ == nullptr) return 0;
    LARGE_INTEGER size{};
    DWORD written = 0;
    // The size is tested before the write, so the file can pass the limit by one write and is
    // emptied by the next. A limit of 0 means no limit.
    if (sizeLimit_ != 0 && GetFileSizeEx(file_, &size) && static_cast<uint64_t>(size.QuadPart) > sizeLimit_) {
        // SetEndOfFile cuts at the current position, so the rewind has to come first.
        SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
        SetEndOfFile(file_);
        if (unicode_) WriteFile(file_, kBom, sizeof kBom, &written, nullptr);
    }
    // Write errors are ignored: the log is a diagnostic aid, never a reason to fail.
    WriteFile(file_, bytes, count, &written, nullptr);
    return 1;
}

void OverlayLog::EnableCategory(int category) {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(categories_.begin(), categories_.end(), category) == categories_.end()) {
        categories_.push_back(category);
    }
}

bool OverlayLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock_);
    return file_ != nullptr;
}

bool OverlayLog::Passes(int category) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_ || file_ == nullptr) return false;
    return category == 0 || std::find(categories_.begin(), categories_.end(), category) != categories_.end();
}

int OverlayLog::WriteLine(const WString& message) {
    WString line;
    bool unicode;
    {
        // The lock covers only the settings and is released before Write, which takes the same
        // non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        if (timestamps_) {
            SYSTEMTIME st;
            GetLocalTime(&st);
            line = FormatW(u"[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", st.wYear, st.wMonth, st.wDay, st.wHour,
                           st.wMinute, st.wSecond, st.wMilliseconds);
        }
        unicode = unicode_;
    }
    line += message;
    line += u"\r\n";
    if (unicode) {
        std::string bytes;
        bytes.reserve(line.size() * 2);
        for (char16_t c : line) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return Write(bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    std::string ansi = WideToAnsi(line);
    return Write(ansi.data(), static_cast<DWORD>(ansi.size()));
}

OverlayLog& TheOverlayLog() {
    static OverlayLog log;
    return log;
}

bool IsOverlayLogOn() {
    return g_logOn.load();
}

bool SwitchOverlayLogOn(const WString& modulePath) {
    if (g_logOn.load()) return true;
    // Two handlers asking their first question at once open the file once.
    static std::mutex opening;
    std::lock_guard<std::mutex> guard(opening);
    // Tested again under the lock: a thread that waited here would otherwise reopen the file with
    // CREATE_ALWAYS and lose the lines already written.
    if (g_logOn.load()) return true;
    WString path = modulePath.substr(0, std::min(modulePath.size(), kOverlayLogMaxModulePath)) + u".log";
    // Open would create a missing file, so existence has to be checked before it.
    if (!PathFileExistsW(path.c_str())) return false;
    OverlayLog& log = TheOverlayLog();
    if (!log.Open(path, kOverlayLogSizeLimit, false, true, true)) return false;
    g_logOn.store(true);
    log.Print(0, u"Exist file:%s,\r\n", path.c_str());
    return true;
}
