// The engine's small local-file helpers around the sync root: the content hash of a local
// file, creating an empty file, setting a file's times, comparing times, and the paths of
// the sync root and its cache folders.
//
// Local paths are native Linux paths. Node paths ("\Docs\a.txt") come from the service or
// the database; MakeLocalPath maps them through RootedLocalPath, the one node path map: it
// checks every name and resolves the path against existing entries without regard to
// case, so that a cloud name never leads outside the sync root and never creates a second
// spelling of an existing entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/types.h"

class LocalFiles {
public:
    // Asked between the pieces of a long hash; true ends the hash early (empty result).
    using StopCheck = std::function<bool()>;

    LocalFiles() = default;
    explicit LocalFiles(WString syncRoot) : root_(std::move(syncRoot)) {}

    void SetSyncRoot(const WString& root) { root_ = root; }
    WString GetSyncRoot() const { return root_; }
    // Set when the sync folder lies on a FAT32 volume, whose times have 2-second steps.
    void SetCoarseTimes(bool on) { coarseTimes_ = on; }
    bool CoarseTimes() const { return coarseTimes_; }
    void SetStopCheck(StopCheck check) { stop_ = std::move(check); }
    bool StopRequested() const { return stop_ && stop_(); }

    // Equal seconds, or one second apart with coarse times.
    bool TimesEqual(int64_t a, int64_t b) const;

    // The local path of a node path, resolved against existing entries without case.
    // Empty when the node path holds a name that cannot be stored safely ("..", a
    // separator, ':', NUL, too long) or no sync root is set; the reason is logged.
    WString MakeLocalPath(const WString& nodePath) const;
    // The same for a node path the local scan just listed with exactly that spelling: the
    // names are checked as there, but not looked up on the disk again.
    WString MakeListedLocalPath(const WString& nodePath) const;
    // The node path ("\a\b.txt") of a local path below the sync root; "\" for the root
    // itself; empty when the path lies outside the root.
    WString ToRelativePath(const WString& localPath) const;
    // True when the path is the sync root or lies below it (on component boundaries).
    bool IsInsideRoot(const WString& localPath) const;

    WString GetCacheDir() const;   // <root>/.Veskcache
    WString GetBlocksDir() const;  // <root>/.Veskcache/blocks
    WString GetFilesDir() const;   // <root>/.Veskcache/files
    // Inside the sync root, outside its cache folder and not a cache folder path.
    bool IsSyncablePath(const WString& localPath) const;

    // True when the path's extension, lower-cased with its dot and followed by ';', is in
    // the account's manual ignore list (lower-case entries, each followed by ';') or is ".%%%", ".---" or
    // ".___", which are always ignored.
    static bool IsIgnoredExtension(const WString& path, const WString& manualIgnoreList);

    // Lower-case hex SHA-1 of the text made of the lower-case hex SHA-1 of each 512 KiB
    // piece of the file. Empty when the file cannot be opened, a read fails, the file
    // shrank or grew while it was read, or a stop was requested between pieces. The file
    // is closed between pieces so that other programs can write it meanwhile.
    WString ComputeFileHash(const WString& path) const;

    // Creates (or truncates) the file with the given times; missing folders are made.
    // The callers decide beforehand that the path may be written. On failure errorKind
    // becomes 31 (a folder on the way is missing), 23 (file not found), 34 (the name is
    // too long, or errorKind held 206 already) or 33 (anything else).
    bool CreateEmptyFile(const WString& path, int64_t creationTime, int64_t modificationTime,
                         int& errorKind) const;

    // Sets creation and last-write time; a read-only file is opened after clearing the
    // attribute, which is then restored.
    bool SetFileTimes(const WString& path, int64_t creationTime, int64_t modificationTime) const;

private:
    WString MakePath(const WString& nodePath, bool listed) const;
    WString root_;
    bool coarseTimes_ = false;
    StopCheck stop_;
};

// The size of one hashed piece of a file.
inline constexpr uint32_t kHashPieceSize = 524288;
