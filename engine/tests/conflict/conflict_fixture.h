// A sync root in a scratch folder with a real local database, the file helpers, the
// conflict code and a host that records what it is told; the clock stands at
// 2024-05-01 10:20:30 UTC and the process time zone is UTC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/conflict/conflict.h"
#include "engine/db/sync_db.h"
#include "engine/download/local_files.h"
#include "engine/tests/engine_fixture.h"
#include "foundation/crypto/hash.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "tests/support/test_log.h"

// Keeps calls in the order they arrive and turns wide text into UTF-8, so tests can compare with
// plain string literals.
class RecordingConflictHost : public IErrorReports, public IConflictStats {
public:
    void AddConflict(const WString& extension, const std::string& reason) override {
        conflicts.push_back({WideToUtf8(extension), reason});
    }
    void ReportError(const ErrorReport& r) override {
        errors.push_back({r.kind, r.code, WideToUtf8(r.text)});
    }
    struct Conflict {
        std::string extension, reason;
    };
    struct Error {
        int32_t kind, code;
        // Holds the report's text field, whatever the reporting code put there.
        std::string path;
    };
    std::vector<Conflict> conflicts;
    std::vector<Error> errors;
};

// The content hash of a text, worked out here piece by piece.
inline std::string ContentHash(const std::string& bytes) {
    // Hashing has two levels: the hex SHA-1 of each piece is appended to this text, and the text
    // itself is hashed at the end. One byte more than kHashPieceSize gives two pieces, so 80 hex
    // digits go into the final hash.
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += kHashPieceSize) {
        const size_t n = std::min<size_t>(kHashPieceSize, bytes.size() - at);
        text += WideToUtf8(HashHex(bytes.data() + at, n, HASH_SHA1));
    }
    return WideToUtf8(HashHex(text.data(), text.size(), HASH_SHA1));
}

inline constexpr int64_t kClockMs = 1714558830000LL;  // 2024-05-01 10:20:30 UTC
// Spells the same moment as kClockMs in UTC, with dashes in the time. Change the two together, or
// expected backup names no longer match the clock.
inline constexpr char kMarker[] = "(冲突时的文件备份2024-05-01 10-20-30)";

class ConflictFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // The clock is a member of the fixture, so TearDown must put nullptr back before the
        // fixture is destroyed, or later code would read a dead object.
        SetClockForTesting(&clock_);
        std::filesystem::create_directories(scratch_.Native("root"));
        files_.SetSyncRoot(scratch_.Wide("root"));
        // The database lies in acct, beside root and not in it, so it does not turn up in Names().
        ASSERT_EQ(db_.Open(scratch_.Wide("acct/filecache.db")), 1);
        ASSERT_TRUE(OpenTestLog(EngineLog(), scratch_.Wide("sync.log")));
    }
    void TearDown() override {
        db_.Close();
        SetClockForTesting(nullptr);
    }

    std::string R(const std::string& rel) const { return "root/" + rel; }
    WString Local(const std::string& rel) const { return scratch_.Wide(R(rel)); }
    void Write(const std::string& rel, const std::string& bytes, int64_t mtime = 1700000000) {
        scratch_.WriteFile(R(rel), bytes);
        // Comes after the write, because writing stamps the file with the system's time, which the
        // manual clock does not control.
        SetMtime(rel, mtime);
    }
    void SetMtime(const std::string& rel, int64_t mtime) {
        struct utimbuf t {
            static_cast<time_t>(mtime), static_cast<time_t>(mtime)
        };
        // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
        ASSERT_EQ(utime(scratch_.Native(R(rel)).c_str(), &t), 0);
    }
    std::string Read(const std::string& rel) const { return scratch_.ReadFile(R(rel)); }
    bool Exists(const std::string& rel) const { return scratch_.Exists(R(rel)); }
    // Whole seconds, or -1 when the file cannot be examined, for instance because it was moved
    // away.
    int64_t Mtime(const std::string& rel) const {
        struct stat st {};
        if (stat(scratch_.Native(R(rel)).c_str(), &st) != 0) return -1;
        return st.st_mtime;
    }
    // Names in a folder of the root, sorted.
    std::vector<std::string> Names(const std::string& folder = {}) const {
        std::vector<std::string> out;
        for (const auto& e :
             std::filesystem::directory_iterator(scratch_.Native(folder.empty() ? "root" : R(folder))))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> TrashNames() const {
        std::vector<std::string> out;
        // With the error code a missing trash folder gives an empty list instead of an exception,
        // so tests can check that nothing was trashed.
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(scratch_.Native("home/.local/share/Trash/files"), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // A cloud file node for a node path ("\a.txt") with that content.
    static CloudNode FileNode(const std::string& nodePath, const std::string& bytes,
                              uint32_t mtime = 1710000000) {
        CloudNode n;
        n.path = Utf8ToWide(nodePath);
        n.name = Utf8ToWide(nodePath.substr(nodePath.rfind('\\') + 1));
        n.size = static_cast<int64_t>(bytes.size());
        // Size and hash come from the same bytes, so the node agrees with a local file written
        // with that content.
        n.fileHash = Utf8ToWide(ContentHash(bytes));
        n.ctime = mtime - 100;
        n.mtime = mtime;
        n.type = 0;
        return n;
    }
    // The database row of a synced file: the node with the local file's time and size.
    void SaveRow(const std::string& nodePath, const std::string& bytes, int64_t mtime) {
        CloudNode row = FileNode(nodePath, bytes, static_cast<uint32_t>(mtime));
        ASSERT_TRUE(db_.SaveEntry(row));
    }

    EngineScratch scratch_;
    ManualClock clock_{1000, kClockMs};
    LocalFiles files_;
    CSyncDB db_;
    RecordingConflictHost host_;
    // Declared last because it is built from the members above; host_ is passed twice, once for
    // each interface it plays.
    ConflictResolver resolver_{files_, db_, host_, host_};
};
