/*
 * Writes log lines to size-capped files and sets up the program's four logs. OpenProgramLog works
 * out path and limit for one of them and opens it. A message then passes the category test, gets
 * its time stamp and line end in WriteLine, is encoded, and reaches the file through Write, which
 * first rotates a file that has grown too large. lock_ guards the handle and path; formatting
 * happens outside it, and the category list is read without it, so that list must be set before
 * threads start logging.
 */
#include "foundation/log/log_file.h"

#include <algorithm>

#include "foundation/file/file_helpers.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {
// The mark announces low byte first, which is the order WriteLine produces; the two must change
// together.
const uint8_t kByteOrderMark[2] = {0xFF, 0xFE};
}

const LogCategoryKey kLogCategoryKeys[13] = {
    {u"request", LOG_REQUEST},   {u"response", LOG_RESPONSE}, {u"block", LOG_BLOCK},
    {u"shell", LOG_SHELL},       {u"uiquery", LOG_UIQUERY},   {u"speed", LOG_SPEED},
    {u"monitor", LOG_MONITOR},   {u"diskperf", LOG_DISKPERF}, {u"queue", LOG_QUEUE},
    {u"checkver", LOG_CHECKVER}, {u"progress", LOG_PROGRESS}, {u"allnodes", LOG_ALLNODES},
    {u"debug", LOG_DEBUG},
};

// The result follows the table's order, and the callback lets the same table serve any settings
// source.
std::vector<int32_t> LogCategoriesFromSettings(const std::function<int(const char16_t* key)>& readKey) {
    std::vector<int32_t> out;
    for (const auto& k : kLogCategoryKeys)
        if (readKey(k.key) != 0) out.push_back(k.category);
    return out;
}

std::vector<int32_t> ReadLogCategories(const WString& syncIniPath) {
    return LogCategoriesFromSettings([&](const char16_t* key) {
        // The default of 0 leaves a category off when its key is missing.
        return static_cast<int>(GetPrivateProfileIntW(kLogSection, key, 0, syncIniPath.c_str()));
    });
}

CLogFile& ProgramLogObject(ProgramLog which) {
    switch (which) {
        case ProgramLog::Engine:
            return EngineLog();
        case ProgramLog::Ui:
            return UiLog();
        case ProgramLog::Update:
            return UpdateLog();
        case ProgramLog::ManualUpdate:
            break;
    }
    return ManualUpdateLog();
}

uint32_t ProgramLogLimit(ProgramLog which) {
    return which == ProgramLog::Engine || which == ProgramLog::Ui ? kEngineLogLimit : kUpdateLogLimit;
}

// For a program titled "app", Update gives "v3_app/v3.log" under the data folder, so programs
// sharing that folder keep separate update logs.
WString ProgramLogPath(ProgramLog which, const WString& dataFolder) {
    switch (which) {
        case ProgramLog::Engine:
            return PathUtil::Combine(dataFolder, kEngineLogName);
        case ProgramLog::Ui:
            return PathUtil::Combine(dataFolder, kUiLogName);
        case ProgramLog::Update:
            return PathUtil::Combine(PathUtil::Combine(dataFolder, u"v3_" + GetModuleFileTitle(true)),
                                     kUpdateLogName);
        case ProgramLog::ManualUpdate:
            break;
    }
    return PathUtil::Combine(PathUtil::Combine(dataFolder, u"manualv3_" + GetModuleFileTitle(true)),
                             kManualUpdateLogName);
}

bool OpenProgramLog(ProgramLog which, const WString& dataFolder) {
    const WString path = ProgramLogPath(which, dataFolder);
    // Engine and Ui write straight into the data folder, which is not created here.
    if (which == ProgramLog::Update || which == ProgramLog::ManualUpdate)
        CreateDirectoryLong(PathUtil::GetFolder(path));
    LogFileOptions o;
    // Borrowed pointer: path must outlive the Open call, which makes its own copy.
    o.path = path.c_str();
    o.sizeLimit = ProgramLogLimit(which);
    o.append = true;
    o.unicode = true;
    o.timeStamp = true;
    return ProgramLogObject(which).Open(o);
}

CLogFile::CLogFile() {
    InitializeCriticalSection(&lock_);
}

CLogFile::~CLogFile() {
    if (IsValidHandle(file_)) CloseHandle(file_);
    file_ = nullptr;
    DeleteCriticalSection(&lock_);
}

bool CLogFile::IsOpen() const {
    CritSecLock guard(lock_);
    return IsValidHandle(file_);
}

WString CLogFile::Path() const {
    CritSecLock guard(lock_);
    return path_;
}

// Reads path_, so callers hold lock_. Failure is turned into nullptr, which lets them test the
// handle with a plain if. Other processes may read the log while it is open.
HANDLE CLogFile::CreateLogFile(DWORD disposition) const {
    HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void CLogFile::WriteByteOrderMarkIfEmpty() {
    LARGE_INTEGER size;
    // The size test keeps a second mark from landing in the middle of a log that is being
    // continued.
    if (unicode_ && IsValidHandle(file_) && GetFileSizeEx(file_, &size) && size.QuadPart == 0) {
        DWORD written = 0;
        WriteFile(file_, kByteOrderMark, 2, &written, nullptr);
    }
}

bool CLogFile::Open(LogFileOptions options) {
    if (!options.path) return false;
    CritSecLock guard(lock_);
    timeStamp_ = options.timeStamp ? 1 : 0;
    sizeLimit_ = options.sizeLimit;
    unicode_ = options.unicode ? 1 : 0;
    if (IsValidHandle(file_)) CloseHandle(file_);
    file_ = nullptr;
    path_ = options.path;
    // OPEN_ALWAYS keeps existing content, CREATE_ALWAYS empties the file. If this fails, path_ is
    // still set, so a later Reset can try again.
    file_ = CreateLogFile(options.append ? OPEN_ALWAYS : CREATE_ALWAYS);
    if (file_) {
        WriteByteOrderMarkIfEmpty();
        if (options.append) {
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            // A newly opened file is positioned at its start; without this move new lines would
            // overwrite the oldest ones.
            SetFilePointerEx(file_, zero, nullptr, FILE_END);
        }
    }
    return file_ != nullptr;
}

int CLogFile::Write(const void* bytes, uint32_t count) {
    CritSecLock guard(lock_);
    if (!IsValidHandle(file_)) return 0;
    if (sizeLimit_) {
        LARGE_INTEGER size;
        // Checked before writing and with a strict comparison. With a limit of 4194304, a file of
        // exactly that size still takes one more write, and the next call rotates it. The file can
        // thus exceed the limit by one write.
        if (GetFileSizeEx(file_, &size) && static_cast<uint64_t>(size.QuadPart) > sizeLimit_) {
            const WString older = path_ + u".last";
            // The older generation has to go first, because MoveFileW does not replace an existing
            // file.
            DeleteFileW(older.c_str());
            CloseHandle(file_);
            file_ = nullptr;
            MoveFileW(path_.c_str(), older.c_str());
            // If the move failed, CREATE_ALWAYS empties the old file, so the log starts afresh
            // either way.
            file_ = CreateLogFile(CREATE_ALWAYS);
            if (file_ && unicode_) {
                DWORD written = 0;
                WriteFile(file_, kByteOrderMark, 2, &written, nullptr);
            }
        }
    }
    if (file_ && count) {
        DWORD written = 0;
        WriteFile(file_, bytes, count, &written, nullptr);
    }
    // Says that a file was open on entry, not that the bytes reached it.
    return 1;
}

bool CLogFile::IsCategoryEnabled(int32_t category) const {
    if (category == 0) return true;
    return std::find(categories_.begin(), categories_.end(), category) != categories_.end();
}

int CLogFile::LogText(int32_t category, WStringView message) {
    if (!IsCategoryEnabled(category) || !IsOpen()) return 0;
    return WriteLine(WString(message));
}

// The finished line goes out in a single Write call, so lines from different threads do not mix.
// Two threads may still be written in a different order than their time stamps suggest.
int CLogFile::WriteLine(WString message) {
    WString line;
    if (timeStamp_) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        line = FormatW(u"[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", st.wYear, st.wMonth, st.wDay, st.wHour,
                       st.wMinute, st.wSecond, st.wMilliseconds);
    }
    line += message;
    line += u"\r\n";
    if (unicode_) {
        // Splitting by hand fixes the byte order whatever the machine: "A" becomes 41 00.
        std::string bytes(line.size() * 2, '\0');
        for (size_t i = 0; i < line.size(); ++i) {
            bytes[2 * i] = static_cast<char>(line[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(line[i] >> 8);
        }
        return Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    const std::string ansi = WideToAnsi(line);
    return Write(ansi.data(), static_cast<uint32_t>(ansi.size()));
}

int CLogFile::Reset() {
    CritSecLock guard(lock_);
    // Does nothing before the first Open with a path, but does reopen a log whose last open
    // failed.
    if (!path_.empty()) {
        if (IsValidHandle(file_)) CloseHandle(file_);
        file_ = nullptr;
        const WString older = path_ + u".last";
        DeleteFileW(older.c_str());
        DeleteFileW(path_.c_str());
        file_ = CreateLogFile(CREATE_ALWAYS);
        if (file_ && unicode_) {
            DWORD written = 0;
            WriteFile(file_, kByteOrderMark, 2, &written, nullptr);
        }
    }
    return 1;
}

CLogFile& EngineLog() {
    // Built on first use, so the log can be used even while other static objects are being
    // constructed.
    static CLogFile log;
    return log;
}
CLogFile& UiLog() {
    static CLogFile log;
    return log;
}
CLogFile& UpdateLog() {
    static CLogFile log;
    return log;
}
CLogFile& ManualUpdateLog() {
    static CLogFile log;
    return log;
}
