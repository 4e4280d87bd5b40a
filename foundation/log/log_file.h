// The log writer: a text file opened once, written line by line from any thread, kept
// under a size cap by moving it aside to one older generation (".last"), and filtered by a
// numeric category. The program owns four logs, reached through the accessors below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/text/format.h"
#include "platform/threads/sync.h"

struct LogFileOptions {
    const char16_t* path = nullptr;  // full path of the log file
    uint32_t sizeLimit = 0;          // bytes; 0 = no limit
    bool append = true;
    bool unicode = true;    // UTF-16LE with FF FE; else the ANSI code page
    bool timeStamp = true;  // each line starts with the local time
};

// Categories other than 0 that a log writes only when switched on.
enum LogCategory : int32_t {
    LOG_ALWAYS = 0,
    LOG_REQUEST = 1,
    LOG_RESPONSE = 2,
    LOG_BLOCK = 3,
    LOG_SHELL = 4,
    LOG_UIQUERY = 5,
    LOG_SPEED = 6,
    LOG_MONITOR = 7,
    LOG_DISKPERF = 8,
    LOG_QUEUE = 9,
    LOG_CHECKVER = 10,
    LOG_PROGRESS = 11,
    LOG_ALLNODES = 12,
    LOG_JUNCTION = 13,  // has no key: never written
    LOG_DEBUG = 999,
};

class CLogFile {
public:
    CLogFile();
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // (Re)opens the log; true when a file is held afterwards. Keeps the enabled list.
    bool Open(LogFileOptions options);
    // Appends raw bytes, rotating first when the file is over its limit; 0 when no file
    // is open, else 1.
    int Write(const void* bytes, uint32_t count);

    // Formats one line (MSVC printf semantics) and writes it with the time stamp and
    // "\r\n"; 0 when the format is null, no file is open or the category is off.
    template <class... Args>
    int Log(int32_t category, const char16_t* format, const Args&... args) {
        if (!format || !IsCategoryEnabled(category) || !IsOpen()) return 0;  // the category first: no lock
        const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
        return WriteLine(VFormatW(format, list, sizeof...(Args)));
    }
    // Writes an already formatted message as one line, under the same rules.
    int LogText(int32_t category, WStringView message);

    bool IsCategoryEnabled(int32_t category) const;
    // Empties the log and its older generation; 1.
    int Reset();

    // Assigned once, before other threads log.
    void SetEnabledCategories(std::vector<int32_t> categories) { categories_ = std::move(categories); }
    const std::vector<int32_t>& EnabledCategories() const { return categories_; }

    bool IsOpen() const;
    WString Path() const;

private:
    int WriteLine(WString message);
    HANDLE CreateLogFile(DWORD disposition) const;
    void WriteByteOrderMarkIfEmpty();

    HANDLE file_ = nullptr;
    std::atomic<int32_t> timeStamp_{1};  // read by the line formatting outside the lock
    std::atomic<int32_t> unicode_{0};
    uint32_t sizeLimit_ = 0;
    mutable CRITICAL_SECTION lock_;
    WString path_;
    std::vector<int32_t> categories_;
};

// The four logs of the program.
CLogFile& EngineLog();        // "sync.log", 10 MiB, categories from section "log" of "sync.ini"
CLogFile& UiLog();            // "sync_ui.log", 10 MiB, category 0 only
CLogFile& UpdateLog();        // "v3.log" in "v3_<program name>", 4 MiB
CLogFile& ManualUpdateLog();  // "manualv3.log" in "manualv3_<program name>", 4 MiB

inline constexpr uint32_t kEngineLogLimit = 10485760;
inline constexpr uint32_t kUiLogLimit = 10485760;
inline constexpr uint32_t kUpdateLogLimit = 4194304;
inline constexpr char16_t kEngineLogName[] = u"sync.log";
inline constexpr char16_t kUiLogName[] = u"sync_ui.log";
inline constexpr char16_t kUpdateLogName[] = u"v3.log";
inline constexpr char16_t kManualUpdateLogName[] = u"manualv3.log";
inline constexpr char16_t kLogSection[] = u"log";

// The keys of section "log" of "sync.ini" and the categories they switch on.
struct LogCategoryKey {
    const char16_t* key;
    int32_t category;
};
extern const LogCategoryKey kLogCategoryKeys[13];

// The enabled list from the "log" section: readKey gives a key's integer value (0 when
// missing); every key with a non-zero value adds its category. The settings store feeds
// it from "sync.ini".
std::vector<int32_t> LogCategoriesFromSettings(const std::function<int(const char16_t* key)>& readKey);
// The same from the "log" section of the given "sync.ini".
std::vector<int32_t> ReadLogCategories(const WString& syncIniPath);

// The four logs by their table: file, folder inside the data folder, size limit. All are
// opened with append, Unicode and time stamps.
enum class ProgramLog { Engine, Ui, Update, ManualUpdate };
CLogFile& ProgramLogObject(ProgramLog which);
// The full path of the log's file; the update logs live in "v3_<program name>" and
// "manualv3_<program name>" (the program file's name without extension).
WString ProgramLogPath(ProgramLog which, const WString& dataFolder);
uint32_t ProgramLogLimit(ProgramLog which);
// Opens the log at its place (creating an update log's own folder); true when open.
bool OpenProgramLog(ProgramLog which, const WString& dataFolder);
