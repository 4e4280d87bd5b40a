// The sync statistics reach the local cloud service's statistics endpoint, which keeps them.
#include <sqlite3.h>

#include "engine/tests/engine_service_fixture.h"

namespace engine_service {
namespace {

class StatsUploadTest : public EngineServiceTest {
protected:
    // The records the service has kept, as JSON texts.
    std::vector<std::string> StoredRecords() {
        std::vector<std::string> records;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((data_ + "/pstat.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT record FROM stats_record ORDER BY id", -1, &st, nullptr) ==
                SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW)
                    records.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return records;
    }
    size_t StoredWith(const std::vector<std::string>& parts) {
        size_t n = 0;
        for (const std::string& r : StoredRecords()) {
            bool all = true;
            for (const std::string& p : parts) all = all && r.find(p) != std::string::npos;
            n += all;
        }
        return n;
    }
};

TEST_F(StatsUploadTest, APhaseOfTheSyncBecomesARecordTheServiceKeeps) {
    Tool("put --eid acme --path /down.bin --text " + std::string(3000, 'd'));
    SignInAndSync();
    ASSERT_TRUE(LocalHas("down.bin", std::string(3000, 'd')));
    // The download phase of the first check: one file of 3000 bytes, from the service's
    // address, with the account's ids in the header and no path anywhere.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return StoredWith({"\"type\":\"dl\"", "\"count\":1", "\"size\":3000"}) == 1;
        },
        std::chrono::seconds(60)))
        << StoredRecords().size() << " records\n"
        << EngineScratch::EngineLogText();
    EXPECT_EQ(StoredWith({"\"zid\":\"" + zid_ + "\"", "\"eid\":\"acme\""}), StoredRecords().size());
    EXPECT_EQ(StoredWith({"down.bin"}), 0u);
    EXPECT_EQ(StoredWith({"\"ip\":\"127.0.0.1\""}), 1u);

    // The user's download limit is the next phase's figure.
    engine_->SetAccountInt(u"speed_limit_down", 4000);
    Tool("put --eid acme --path /second.bin --text more");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return StoredWith({"\"type\":\"dl\"", "\"size\":4,", "\"limit\":4000"}) == 1;
        },
        std::chrono::seconds(60)))
        << StoredRecords().size() << " records\n"
        << EngineScratch::EngineLogText();
    engine_->SetAccountInt(u"speed_limit_down", 0);

    // Left out of the plan, the account sends nothing more.
    ASSERT_TRUE(WaitUntil([&] { return GetLocalStoreMgr().State() == kStateOk; }));
    const size_t before = StoredRecords().size();
    GetSyncConfig().joinPlan.store(0);
    Tool("put --eid acme --path /third.bin --text third");
    ASSERT_TRUE(
        WaitUntil([&] { return LocalHas("third.bin", "third") && GetLocalStoreMgr().State() == kStateOk; }));
    EXPECT_EQ(StoredRecords().size(), before);
    GetSyncConfig().joinPlan.store(1);
}

}  // namespace
}  // namespace engine_service
