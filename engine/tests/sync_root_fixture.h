// Test fixture of the parts that write rows and statuses: a sync root "root" in an engine
// scratch home, the account's database and the file status cache, and what the tests read
// back (rows, statuses, the shell being told).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/db/sync_db.h"
#include "engine/status/status_cache.h"
#include "engine/tests/engine_fixture.h"
#include "platform/files/paths.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"

// Where the engine puts a node path below the root; empty for a refused one.
inline WString LocalPathBelow(const WString& root, const WString& nodePath) {
    WString out;
    return NodePathToLocal(root, nodePath, out) ? out : WString();
}

class SyncRootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.WriteFile("root/.keep", "");
        root_ = scratch_.Wide("root");
        ASSERT_EQ(db_.Open(SyncDbFilePath(scratch_.Wide("acct"))), 1);
        status_.SetRoot(root_.c_str());
        ClearShellNotifyRecords();
    }

    WString Local(const std::string& node) const { return LocalPathBelow(root_, Utf8ToWide(node)); }
    // The status the cache holds for the node path; -1 without an entry.
    int32_t Status(const std::string& node) {
        int32_t s = -1;
        return status_.PeekEntry(Local(node), &s) ? s : -1;
    }
    bool HasRow(const std::string& path) {
        CloudNode row;
        return db_.GetEntry(Utf8ToWide(path), row) == 1;
    }
    CloudNode Row(const std::string& path) {
        CloudNode row;
        db_.GetEntry(Utf8ToWide(path), row);
        return row;
    }
    // Whether the shell was told of the node path's local item.
    bool Notified(const std::string& node) const {
        const WString local = Local(node);
        for (const auto& r : ShellNotifyRecords())
            if (r.item1 == local) return true;
        return false;
    }

    EngineScratch scratch_;
    WString root_;
    CSyncDB db_;
    CFileStatusCache status_;
};
