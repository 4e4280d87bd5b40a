// The bar module's copy of its account's not-synced folders, so that sharing is offered
// only for what is really synced. The sync engine keeps the list in a per-account file;
// whenever it rewrites it, it leaves the file's path in "IgnoreFilePath.txt" and sets a
// named auto-reset event. A worker thread per companion waits on that event and reloads.
//
// Entries are node paths ("\Docs"); they are mapped below the sync root with the one
// node-path to local-path rule, and a selected path lies under an entry on a '/'
// boundary. The client's cache and system folders are never offered, whether or not the
// account has excluded folders.
//
// Threading: the worker and the user-interface thread share the list and the account
// under Lock(); LoadIgnoreLists and IsSelectionIgnored are called with it held. Every
// worker has a stop event of its own, so stopping one never wakes another's.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"

// The event every companion of every file-manager process and the engine share.
inline constexpr char16_t kBarIgnoreListEventName[] =
    u"Global\\{26D7DF5C-8289-B646-1EEC-F32EADAEB872}_tvr_box";
inline constexpr char16_t kIgnorePointerFileName[] = u"IgnoreFilePath.txt";
inline constexpr char16_t kDefaultIgnoreListFileName[] = u"notsyncdir.dat";
// The most that is read of a text file after its byte-order mark.
inline constexpr uint64_t kMaxIgnoreFileBytes = 0x4000000;
// How long the worker waits for the event before it looks at its window (and the file).
inline constexpr DWORD kIgnoreWaitSliceMs = 2000;

// The text of a file: UTF-16LE after FF FE, else the ANSI code page. A file that cannot
// be opened reads as empty text (true); a short read gives empty text (false).
bool ReadWholeFile(const WString& path, WString& out);
// Appends the file's lines (split at LF, stored unchanged; a last line without LF is
// taken too). False when the file could not be read.
bool ParseIgnoreData(const WString& path, std::vector<WString>& list);
// A place the client keeps for itself: one of its cache or system folder names anywhere
// in the path, or the sync root's own desktop.ini (A-Z without case).
bool IsBuiltInIgnoredPath(const WString& root, const WString& path);

class BarIgnoreList {
public:
    BarIgnoreList() = default;
    ~BarIgnoreList();
    BarIgnoreList(const BarIgnoreList&) = delete;
    BarIgnoreList& operator=(const BarIgnoreList&) = delete;

    std::mutex& Lock() { return lock_; }
    // The worker's account and its sync root (under Lock()).
    void SetAccount(const WString& zid, const WString& eid, const WString& root);

    // Reloads from the pointer file or the account's default file: 1 when a list file was
    // found and read; 0 keeps the list (under Lock()).
    int LoadIgnoreLists();
    bool IsIgnoredPath(const WString& path) const;
    // Whether any selected path is an ignored place or lies in an excluded folder (under
    // Lock()).
    bool IsSelectionIgnored(const std::vector<WString>& selection) const;
    std::vector<WString> Entries() const { return list_; }

    // Starts the worker once; it runs while windowExists() and an account is set.
    void StartWorker(std::function<bool()> windowExists);
    // Clears the account and wakes the worker; with wait, until it has ended.
    void StopWorker(bool wait);

private:
    void WorkerLoop();
    bool ListFileChanged();

    mutable std::mutex lock_;
    WString zid_, eid_, root_;
    std::vector<WString> list_;
    WString loadedFile_;
    int64_t loadedSize_ = -1;
    int64_t loadedTime_ = -1;

    std::function<bool()> windowExists_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    HANDLE event_ = nullptr;
    HANDLE stop_ = nullptr;
};
