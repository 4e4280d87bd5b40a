/*
 * Keeps the excluded folders in memory in step with a list file on disk and tests a selection
 * against them and the built-in names. A worker loads the list, then waits in slices until a
 * signal or a changed file stamp calls for another load. It ends when the window is gone, the
 * account is cleared or stop is signalled. SetAccount has to come before StartWorker, because a
 * worker that finds an empty id returns at once.
 */
#include "explorer_bar/ignore_list.h"

#include "explorer_bar/sync_root_profiles.h"
#include "foundation/folders/folders.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/shell/known_folders.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

namespace {

// Folder names the client keeps for itself, lower case, found anywhere in a path.
constexpr const char16_t* kBuiltInNames[] = {
    u".veskcache",  u".dropbox.cache", u".riduz",      u".fenwo.cache",
    u".pelk.cache", u"/.vesksyslib",   u".vesksyslib",
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Carriage returns count as blanks, which matters because ParseIgnoreData leaves the CR of each CR
// LF on its entries.
WString TrimBlanks(WStringView s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return WString(s);
}

WString DataFolder() {
    return ConcatPath(GetKnownFolderPath(CSIDL_APPDATA, false), kBoxDataFolderName);
}

// Size and last write time, or -1/-1 when the file is not there.
std::pair<int64_t, int64_t> FileStamp(const WString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {-1, -1};
    // The high half is widened before the shift, so sizes past 4 GB survive: high 1 and low 5 give
    // 4294967301.
    int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    int64_t time = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
    return {size, time};
}

}  // namespace

bool ReadWholeFile(const WString& path, WString& out) {
    out.clear();
    if (path.empty()) return false;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return false;
    }
    uint64_t want = static_cast<uint64_t>(size.QuadPart);
    // A larger file is cut, not refused. The two extra bytes leave room for the byte-order mark,
    // and the capped count fits the DWORD that ReadFile takes.
    if (want > kMaxIgnoreFileBytes + 2) want = kMaxIgnoreFileBytes + 2;
    std::string bytes(want, '\0');
    DWORD read = 0;
    // An empty file skips the read; read stays 0, equals want, and the result is empty text with
    // true.
    bool ok = want == 0 || ReadFile(h, bytes.data(), static_cast<DWORD>(want), &read, nullptr);
    CloseHandle(h);
    if (!ok || read != want) return false;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
        size_t units = (bytes.size() - 2) / 2;
        if (units > kMaxIgnoreFileBytes / 2) units = kMaxIgnoreFileBytes / 2;
        out.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + i * 2]) |
                                                (static_cast<uint8_t>(bytes[3 + i * 2]) << 8)));
        }
        return true;
    }
    if (bytes.size() > kMaxIgnoreFileBytes) bytes.resize(kMaxIgnoreFileBytes);
    out = AnsiToWide(bytes);
    return true;
}

bool ParseIgnoreData(const WString& path, std::vector<WString>& list) {
    WString text;
    if (!ReadWholeFile(path, text)) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find(u'\n', start);
        // The writer ends every line with CR LF; a last line without one is taken as well.
        if (lf == WString::npos) lf = text.size();
        // For "A\r\nB" the first LF is at 2, so "A\r" is stored and start becomes 3; no further LF
        // is found, so "B" is taken up to 4. An empty line becomes an empty entry.
        list.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return true;
}

bool IsBuiltInIgnoredPath(const WString& root, const WString& path) {
    WString lower = ToLowerAscii(path);
    for (const char16_t* name : kBuiltInNames) {
        if (lower.find(name) != WString::npos) return true;
    }
    // Only the desktop.ini directly in the root counts. An empty root is left out because
    // ConcatPath would turn it into "/desktop.ini".
    return !root.empty() && EqualsNoCase(path, ConcatPath(root, u"desktop.ini"));
}

BarIgnoreList::~BarIgnoreList() {
    // The worker waits on both handles, so it has to be joined before they are closed.
    StopWorker(true);
    if (event_ != nullptr) CloseHandle(event_);
    if (stop_ != nullptr) CloseHandle(stop_);
}

void BarIgnoreList::SetAccount(const WString& zid, const WString& eid, const WString& root) {
    zid_ = zid;
    eid_ = eid;
    root_ = root;
}

int BarIgnoreList::LoadIgnoreLists() {
    if (zid_.empty() || eid_.empty()) return 0;
    WString data = DataFolder();
    WString defaultFile = ConcatPath(ConcatPath(data, GetAccountKey(zid_, eid_)), kDefaultIgnoreListFileName);
    WString pointerFile = ConcatPath(data, kIgnorePointerFileName);
    WString pointer;
    // The result can be ignored: a pointer file that is missing or fails to read leaves the text
    // empty, which selects the default file below.
    ReadWholeFile(pointerFile, pointer);
    pointer = TrimBlanks(pointer);
    // The pointer is used up by this load; a later load takes the default file unless a new
    // pointer has been written.
    DeleteFileW(pointerFile.c_str());
    WString listFile = !pointer.empty() && !EqualsNoCase(pointer, defaultFile) ? pointer : defaultFile;
    if (!PathFileExistsW(listFile.c_str())) return 0;
    list_.clear();
    ParseIgnoreData(listFile, list_);
    // ListFileChanged compares against this path and stamp, so they are set together with the
    // list.
    loadedFile_ = listFile;
    std::tie(loadedSize_, loadedTime_) = FileStamp(listFile);
    return 1;
}

bool BarIgnoreList::IsIgnoredPath(const WString& path) const {
    return IsBuiltInIgnoredPath(root_, path);
}

bool BarIgnoreList::IsSelectionIgnored(const std::vector<WString>& selection) const {
    // The client's own places are never offered, whether or not folders are excluded.
    for (const WString& path : selection) {
        if (IsIgnoredPath(ToLowerAscii(TrimBlanks(path)))) return true;
    }
    for (const WString& entry : list_) {
        WString local;
        if (!RootedLocalPath(root_, TrimBlanks(entry), local)) continue;
        WString excluded = ToLowerAscii(TrimBlanks(local));
        // An empty folder would make the prefix below just "/", which matches every path that
        // contains a separator.
        if (excluded.empty()) continue;
        WString below = excluded + u"/";
        for (const WString& path : selection) {
            WString p = ToLowerAscii(TrimBlanks(path));
            // The added slash keeps siblings apart: with "/box/docs" excluded, "/box/docs/a.txt"
            // matches and "/box/docs2" does not.
            if (p == excluded || p.find(below) != WString::npos) return true;
        }
    }
    return false;
}

bool BarIgnoreList::ListFileChanged() {
    WString file = loadedFile_;
    // Before the first load the default file is watched. The stored stamp is still -1/-1, the same
    // as for a missing file, so a change is reported only once the file appears.
    if (file.empty() && !zid_.empty() && !eid_.empty()) {
        file = ConcatPath(ConcatPath(DataFolder(), GetAccountKey(zid_, eid_)), kDefaultIgnoreListFileName);
    }
    if (file.empty()) return false;
    auto [size, time] = FileStamp(file);
    return size != loadedSize_ || time != loadedTime_;
}

void BarIgnoreList::StartWorker(std::function<bool()> windowExists) {
    if (worker_.joinable()) {
        if (running_.load()) return;
        // The thread has ended by itself but is still joinable, and assigning to a joinable
        // std::thread would terminate the process.
        worker_.join();
    }
    if (event_ == nullptr) event_ = CreateEventW(nullptr, FALSE, FALSE, kBarIgnoreListEventName);
    if (stop_ == nullptr) stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    windowExists_ = std::move(windowExists);
    // Set before the thread exists, so that a second call made before the new thread gets to run
    // does not take it for a finished one.
    running_.store(true);
    worker_ = std::thread([this] {
        WorkerLoop();
        running_.store(false);
    });
}

void BarIgnoreList::StopWorker(bool wait) {
    {
        // The lock is released before the join below, since the worker needs it to finish its
        // pass. For the same reason the caller must not hold Lock() here.
        std::lock_guard<std::mutex> guard(lock_);
        zid_.clear();
        eid_.clear();
    }
    if (stop_ != nullptr) SetEvent(stop_);
    if (wait && worker_.joinable()) worker_.join();
}

void BarIgnoreList::WorkerLoop() {
    while (windowExists_()) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (zid_.empty() || eid_.empty()) return;
            LoadIgnoreLists();
        }
        bool reload = false;
        while (!reload && windowExists_()) {
            if (event_ == nullptr) {
                // Without the shared event the list is still kept fresh by its file's
                // stamp, one look per slice, and the thread never spins.
                if (WaitForSingleObject(stop_, kIgnoreWaitSliceMs) == WAIT_OBJECT_0) return;
            } else {
                HANDLE handles[2] = {event_, stop_};
                // If both events are set, the lower index wins and a reload is started. A stop is
                // still noticed then, because StopWorker clears the account first and the next
                // pass returns on the empty ids.
                DWORD r = WaitForMultipleObjects(2, handles, FALSE, kIgnoreWaitSliceMs);
                if (r == WAIT_OBJECT_0) {
                    reload = true;
                    continue;
                }
                if (r == WAIT_OBJECT_0 + 1) return;
                // A failed wait returns at once, so the slice is spent waiting on the stop event
                // instead; otherwise the loop would spin.
                if (r != WAIT_TIMEOUT && WaitForSingleObject(stop_, kIgnoreWaitSliceMs) == WAIT_OBJECT_0)
                    return;
            }
            // One signal wakes one worker of one process; the others notice the rewritten
            // file by its size and time.
            std::lock_guard<std::mutex> guard(lock_);
            if (ListFileChanged()) reload = true;
        }
    }
}
