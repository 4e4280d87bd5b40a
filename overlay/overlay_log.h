// The overlay module's optional log. The module has no window; this text file is its only
// diagnostic output, and it is off unless a file named like the module's full path
// followed by ".log" exists. Each process that turns it on starts the file empty.
//
// File format: UTF-16LE with FF FE at the start (or the ANSI code page without the unicode
// flag), one line per call: "[YYYY-MM-DD hh:mm:ss.mmm] " (local time), the message, CR LF.
//
// Threading: any thread may write; Open and Write hold the log's lock, so lines never
// interleave. The module-wide log-on flag changes once, off to on.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/text/format.h"

// The size past which the module's log is emptied before the next line.
inline constexpr uint64_t kOverlayLogSizeLimit = 4194304;
// The longest module path the log name is formed from.
inline constexpr size_t kOverlayLogMaxModulePath = 1023;

class OverlayLog {
public:
    OverlayLog() = default;
    ~OverlayLog();
    OverlayLog(const OverlayLog&) = delete;
    OverlayLog& operator=(const OverlayLog&) = delete;

    // Opens (append: at its end; else emptied) the file for writing with read sharing;
    // writes FF FE into an empty file when unicode is set. False leaves no file open.
    bool Open(const WString& path, uint64_t sizeLimit, bool append, bool unicode, bool timestamps);
    // Appends bytes, first emptying a file grown past the size limit (FF FE written again
    // with the unicode flag). 1, or 0 when no file is open.
    int Write(const void* bytes, DWORD count);
    // One line of a category that passes (0 always does): 0 without writing when the
    // format is missing, the log is disabled or no file is open.
    template <typename... Args>
    int Print(int category, const char16_t* format, const Args&... args) {
        if (format == nullptr || !Passes(category)) return 0;
        return WriteLine(FormatW(format, args...));
    }
    void EnableCategory(int category);
    bool IsOpen();

private:
    bool Passes(int category);
    int WriteLine(const WString& message);

    std::mutex lock_;
    HANDLE file_ = nullptr;
    bool timestamps_ = true;
    bool enabled_ = true;
    bool unicode_ = false;
    uint64_t sizeLimit_ = 0;
    std::vector<int> categories_;
};

// The module's one log, and the flag every writer tests before it builds a line.
OverlayLog& TheOverlayLog();
bool IsOverlayLogOn();
// Turns the module's log on when "<module path>.log" exists: opens it emptied, with the
// 4 MiB limit, unicode and time stamps, and writes "Exist file:<log path>,". True when the
// log is on afterwards. Nothing is created when the switch file is missing.
bool SwitchOverlayLogOn(const WString& modulePath);

// A line in the module's log when it is on; formats nothing otherwise.
template <typename... Args>
void OverlayLogLine(const char16_t* format, const Args&... args) {
    if (IsOverlayLogOn()) TheOverlayLog().Print(0, format, args...);
}
