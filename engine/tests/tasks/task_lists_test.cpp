// Task lists, the snapshot of notification 108, the history file and the speed meter.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/tasks/speed_meter.h"
#include "engine/tasks/task_lists.h"
#include "tests/support/scratch.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

TaskItem Item(const std::string& path, int64_t size, int32_t percent = 0) {
    TaskItem e;
    e.node.path = Utf8ToWide(path);
    e.node.name = Util::GetFileName(e.node.path);
    e.node.size = size;
    e.percent = percent;
    return e;
}

class TaskListsTest : public ::testing::Test, public ITaskListHost, public IEngineState {
protected:
    void SetUp() override {
        SetClockForTesting(&clock_);
        lists_ = std::make_unique<TransferTaskLists>(nullptr, this, this);
        lists_->SetHistoryPath(scratch_.Wide("history.dat"));
    }
    void TearDown() override { SetClockForTesting(nullptr); }

    int32_t State() const override { return stopped_ ? kStateStop : kStateOk; }
    bool IsStopEvent() const override { return false; }
    void SendSnapshot(const SyncDetailSnapshot& s) override { sent_.push_back(s); }
    int64_t ReadFigure(const WString& k, int64_t def) override {
        auto it = figures_.find(k);
        return it == figures_.end() ? def : it->second;
    }
    void StoreFigure(const WString& k, int64_t v) override { figures_[k] = v; }

    ManualClock clock_{5000000, 1700000000000LL};
    ScratchFolder scratch_;
    std::unique_ptr<TransferTaskLists> lists_;
    std::vector<SyncDetailSnapshot> sent_;
    std::map<WString, int64_t> figures_;
    bool stopped_ = false;
};

TEST_F(TaskListsTest, TotalsAndPercent) {
    TaskList list;
    EXPECT_EQ(100, list.GetPercent()) << "an empty list is complete";
    list.AddEntry(Item("/s/a", 1000));
    list.AddEntry(Item("/s/b", 1000));
    EXPECT_EQ(2000u, list.GetTotalBytes());
    EXPECT_EQ(0, list.GetPercent());
    list.AddOrUpdate(Item("/s/a", 1000, 50));
    EXPECT_EQ(25, list.GetPercent());
    EXPECT_EQ(1500u, list.GetRemainingBytes());
    TaskItem held;
    ASSERT_TRUE(list.Find(u"/s/a", &held));
    EXPECT_EQ(0, held.flag) << "an updated entry is no longer new";
    EXPECT_EQ(clock_.UnixTimeMs() / 1000, held.time);
    EXPECT_FALSE(list.Find(u"/s/A")) << "paths are compared exactly";
    list.Remove(Item("/s/a", 1000));
    EXPECT_EQ(50, list.GetPercent());
    list.Remove(Item("/s/b", 1000));
    EXPECT_EQ(100, list.GetPercent());

    // Empty files count one byte each, so a list of them still reaches 100.
    TaskList empties;
    empties.AddEntry(Item("/s/e1", 0));
    empties.AddEntry(Item("/s/e2", 0));
    EXPECT_EQ(2u, empties.GetTotalBytes());
    empties.Remove(Item("/s/e1", 0));
    EXPECT_EQ(50, empties.GetPercent());
    empties.Remove(Item("/s/e2", 0));
    EXPECT_EQ(100, empties.GetPercent());
    // A removal of a path never added still counts as done, but never beyond complete.
    empties.Remove(Item("/s/never", 5000));
    EXPECT_EQ(100, empties.GetPercent());
}

TEST_F(TaskListsTest, EntriesOfOnePathAndTheProgressOfRemovedOnes) {
    // Two entries of one path: the first answers and takes updates until it goes.
    TaskList list;
    list.AddEntry(Item("/s/a", 1000));
    list.AddEntry(Item("/s/a", 3000));
    list.AddEntry(Item("/s/b", 4000));
    list.AddOrUpdate(Item("/s/a", 1000, 50));
    TaskItem held;
    ASSERT_TRUE(list.Find(u"/s/a", &held));
    EXPECT_EQ(1000, held.node.size);
    EXPECT_EQ(6, list.GetPercent());  // 500 of 8000
    list.Remove(Item("/s/a", 1000));
    ASSERT_TRUE(list.Find(u"/s/a", &held));
    EXPECT_EQ(3000, held.node.size);
    // The half of the removed entry is no longer counted twice: only its whole size is done.
    list.AddOrUpdate(Item("/s/b", 4000, 50));
    EXPECT_EQ(37, list.GetPercent());  // 1000 + 2000 of 8000
    list.Remove(Item("/s/a", 3000));
    EXPECT_FALSE(list.Find(u"/s/a"));
    list.Remove(Item("/s/b", 4000));
    EXPECT_EQ(100, list.GetPercent());
}

// An entry keeps its name apart only where it is not the path's file name; every reader
// (a copy, the records of a snapshot) sees the name it was given, also after an update.
TEST_F(TaskListsTest, NamesAsGiven) {
    TaskList list;
    TaskItem own = Item("/s/local copy.txt", 10);
    own.node.name = u"Cloud Name.txt";
    TaskItem none = Item("/s/empty", 20);
    none.node.name.clear();
    list.AddEntry(own);
    list.AddEntry(none);
    list.AddEntry(Item("/s/plain.txt", 30));
    std::vector<SyncItemRecord> records;
    list.FillRecords(records, 1, 10);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(u"Cloud Name.txt", records[0].name);
    EXPECT_EQ(u"", records[1].name);
    EXPECT_EQ(u"plain.txt", records[2].name);
    TaskItem renamed = Item("/s/plain.txt", 30, 10);
    renamed.node.name = u"Other.txt";
    list.AddOrUpdate(renamed);
    own.node.name = u"local copy.txt";
    list.AddOrUpdate(own);
    const auto e = list.Entries();
    EXPECT_EQ(u"local copy.txt", e[0].node.name);
    EXPECT_EQ(u"", e[1].node.name);
    EXPECT_EQ(u"Other.txt", e[2].node.name);
}

// Paths of every shape come back exactly as given, however the list keeps them.
TEST_F(TaskListsTest, PathsOfEveryShape) {
    TaskList list;
    const std::vector<std::string> paths = {
        "/s/dir/a.txt",   "/s/dir/",         "/",           "", "plain", "/s/x\\y.txt",
        "/s/dir/a.txt/b", "//double//slash", "/s/Dir/a.txt"};
    for (const std::string& p : paths) list.AddEntry(Item(p, 1));
    const auto e = list.Entries();
    ASSERT_EQ(paths.size(), e.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const WString path = Utf8ToWide(paths[i]);
        EXPECT_EQ(path, e[i].node.path);
        EXPECT_EQ(Util::GetFileName(path), e[i].node.name) << paths[i];
        EXPECT_TRUE(list.Find(path)) << paths[i];
    }
    EXPECT_FALSE(list.Find(u"/s/dir/a.tx"));
    EXPECT_FALSE(list.Find(u"/s/dir"));
    EXPECT_FALSE(list.Find(u"/s/dira.txt"));
}

// A long run of adds, updates and removes, entries of one path among them, against a plain
// list of what should be held: the order, the first of a path, totals and the records hold
// while the list grows and shrinks.
TEST_F(TaskListsTest, ALongRunMatchesAPlainList) {
    TaskList list;
    struct Kept {
        std::string path;
        int64_t size;
        int32_t percent;
    };
    std::vector<Kept> model;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto pathOf = [](uint32_t k) { return "/s/d" + std::to_string(k % 37) + "/f" + std::to_string(k % 500); };
    for (int round = 0; round < 6000; ++round) {
        const uint32_t op = next(10);
        const std::string path = pathOf(next(round < 3000 ? 4000 : 600));
        auto first = std::find_if(model.begin(), model.end(), [&](const Kept& k) { return k.path == path; });
        if (op < 5) {
            const int64_t size = next(1000);
            list.AddEntry(Item(path, size));
            model.push_back({path, size, 0});
        } else if (op < 7) {
            const int32_t percent = static_cast<int32_t>(next(101));
            list.AddOrUpdate(Item(path, 77, percent));
            if (first == model.end())
                model.push_back({path, 77, percent});
            else
                *first = {path, 77, percent};
        } else {
            list.Remove(Item(path, 1));
            if (first != model.end()) model.erase(first);
        }
        if (round % 500 == 499 || round == 5999) {
            const auto e = list.Entries();
            ASSERT_EQ(model.size(), e.size()) << round;
            for (size_t i = 0; i < e.size(); ++i) {
                ASSERT_EQ(Utf8ToWide(model[i].path), e[i].node.path) << round;
                ASSERT_EQ(model[i].size, e[i].node.size) << round;
                ASSERT_EQ(model[i].percent, e[i].percent) << round;
            }
            for (uint32_t k = 0; k < 600; k += 7) {
                const std::string p = pathOf(k);
                auto m = std::find_if(model.begin(), model.end(), [&](const Kept& x) { return x.path == p; });
                TaskItem held;
                ASSERT_EQ(m != model.end(), list.Find(Utf8ToWide(p), &held)) << p;
                if (m != model.end()) EXPECT_EQ(m->size, held.node.size) << p;
            }
        }
    }
    // Emptied, it is whole again.
    while (!model.empty()) {
        list.Remove(Item(model.front().path, 1));
        model.erase(model.begin());
    }
    EXPECT_EQ(0u, list.Count());
    EXPECT_EQ(100, list.GetPercent());
    list.AddEntry(Item("/s/again", 5));
    EXPECT_TRUE(list.Find(u"/s/again"));
    EXPECT_EQ(1u, list.Entries().size());
}

// Values of every width, names of their own that change again and again, and letters past
// one byte come back exactly as given, across many blocks of entries, after the gaps of
// removed ones are closed, and newest first.
TEST_F(TaskListsTest, FieldsOfEveryWidthComeBackExactly) {
    struct Case {
        const char* path;
        const char16_t* name;  // null: the file name
        int32_t direction, metaRefused, percent, reserved, flag;
        int64_t time;
        uint32_t speed;
    };
    const Case cases[] = {
        {"/s/plain.txt", nullptr, 0, 0, 0, 0, 1, 1700000000, 0},
        {"/s/narrow edges", nullptr, 3, 3, 255, -128, 3, 4294967295LL, 0},
        {"/s/narrow edges too", nullptr, 0, 0, 0, 127, 0, 2, 0},
        {"/s/wide direction", nullptr, 4, 0, 0, 0, 1, 1, 0},
        {"/s/negative direction", nullptr, -1, 0, 0, 0, 1, 1, 0},
        {"/s/wide refused", nullptr, 0, 4, 0, 0, 1, 1, 0},
        {"/s/wide percent", nullptr, 0, 0, 256, 0, 1, 1, 0},
        {"/s/negative percent", nullptr, 0, 0, -1, 0, 1, 1, 0},
        {"/s/wide reserved", nullptr, 0, 0, 0, INT32_MIN, 1, 1, 0},
        {"/s/wide reserved too", nullptr, 0, 0, 0, 128, 1, 1, 0},
        {"/s/wide flag", nullptr, 0, 0, 0, 0, INT32_MAX, 1, 0},
        {"/s/negative flag", nullptr, 0, 0, 0, 0, -1, 1, 0},
        {"/s/negative time", nullptr, 0, 0, 0, 0, 1, -5, 0},
        {"/s/late time", nullptr, 1, 1, 50, 0, 1, 4294967296LL, 0},
        {"/s/under way", nullptr, 1, 0, 50, 0, 0, 1700000000, 0xFFFFFFFFu},
        {"/s/\xC3\xA9t\xC3\xA9.txt", u"\u00E9t\u00E9 cloud.txt", 0, 0, 0, 0, 1, 7, 0},
        {"/s/\xE6\x96\x87\xE4\xBB\xB6.txt", u"plain name", 0, 0, 0, 0, 1, 8, 0},
        {"/s/ascii.txt", u"\u6587\u4EF6", 0, 0, 0, 0, 1, 9, 0},
    };
    auto itemOf = [](const Case& c) {
        TaskItem e = Item(c.path, 42);
        if (c.name) e.node.name = c.name;
        e.node.direction = c.direction;
        e.node.metaRefused = c.metaRefused;
        e.percent = c.percent;
        e.reserved = c.reserved;
        e.flag = c.flag;
        e.time = c.time;
        e.speed = c.speed;
        return e;
    };
    auto expectSame = [](const TaskItem& want, const TaskItem& got) {
        EXPECT_EQ(want.node.path, got.node.path);
        EXPECT_EQ(want.node.name, got.node.name) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.node.size, got.node.size);
        EXPECT_EQ(want.node.direction, got.node.direction) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.node.metaRefused, got.node.metaRefused) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.percent, got.percent) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.reserved, got.reserved) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.flag, got.flag) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.time, got.time) << WideToUtf8(want.node.path);
        EXPECT_EQ(want.speed, got.speed);
    };
    TaskList list;
    // Filler before, between and after the cases: they sit in blocks of their own.
    auto filler = [&](int from, int n) {
        for (int i = from; i < from + n; ++i) list.AddEntry(Item("/s/fill/" + std::to_string(i), 1));
    };
    std::vector<TaskItem> want;
    filler(0, 700);
    for (const Case& c : cases) {
        want.push_back(itemOf(c));
        list.AddEntry(want.back());
        filler(1000 + 300 * static_cast<int>(want.size()), 300);
    }
    for (const TaskItem& w : want) {
        TaskItem got;
        ASSERT_TRUE(list.Find(w.node.path, &got)) << WideToUtf8(w.node.path);
        expectSame(w, got);
    }
    // Updates: each turns narrow into wide and back, names change length back and forth.
    for (int round = 0; round < 400; ++round) {
        for (size_t i = 0; i < want.size(); ++i) {
            TaskItem& w = want[i];
            const bool odd = (round + static_cast<int>(i)) % 2 != 0;
            w.node.name = odd ? WString(static_cast<size_t>(20 + round % 50), u'n') + u"\u00FC"
                              : Util::GetFileName(w.node.path);
            w.percent = odd ? 100000 : round % 101;
            w.reserved = odd ? -3 : 3;
            w.speed = odd ? 0 : static_cast<uint32_t>(round);
            w.flag = 0;  // an update clears it
            list.AddOrUpdate(w);
        }
    }
    // The filler goes, all but a few: the gaps are closed and the entries held move.
    for (int i = 0; i < 700; ++i)
        if (i % 100) list.Remove(Item("/s/fill/" + std::to_string(i), 1));
    for (size_t k = 1; k <= want.size(); ++k)
        for (int i = 1000 + 300 * static_cast<int>(k); i < 1300 + 300 * static_cast<int>(k); ++i)
            list.Remove(Item("/s/fill/" + std::to_string(i), 1));
    ASSERT_EQ(want.size() + 7, list.Count());
    const auto all = list.Entries();
    ASSERT_EQ(want.size() + 7, all.size());
    for (size_t i = 0; i < want.size(); ++i) expectSame(want[i], all[7 + i]);
    std::vector<SyncItemRecord> newest;
    list.FillRecordsNewest(newest, 3, 3);
    ASSERT_EQ(3u, newest.size());
    for (size_t i = 0; i < 3; ++i) {
        const TaskItem& w = want[want.size() - 1 - i];
        EXPECT_EQ(w.node.path, newest[i].path);
        EXPECT_EQ(w.node.name, newest[i].name);
        EXPECT_EQ(w.time, newest[i].time);
        EXPECT_EQ(w.percent, newest[i].percent);
    }
}

// Sizes and times of every width, in one block and after the block's entries move: narrow
// sizes and times near the block's own time come back as exactly as wide ones.
TEST_F(TaskListsTest, SizesAndTimesOfEveryWidthComeBackExactly) {
    constexpr int64_t t = 1700000000;
    const std::pair<int64_t, int64_t> cases[] = {
        {0, t},         {(int64_t{1} << 36) - 1, t - 8192}, {int64_t{1} << 36, t - 8193},
        {-1, t + 8191}, {INT64_MAX / 200, t + 8192},        {7, 1},
        {8, t},
    };
    TaskList list;
    std::vector<TaskItem> want;
    for (const auto& [size, time] : cases) {
        want.push_back(Item("/s/w" + std::to_string(want.size()), size));
        want.back().time = time;
        list.AddEntry(want.back());
    }
    auto expectAll = [&](const char* step) {
        for (const TaskItem& w : want) {
            TaskItem got;
            ASSERT_TRUE(list.Find(w.node.path, &got)) << step;
            EXPECT_EQ(w.node.size, got.node.size) << step << " " << WideToUtf8(w.node.path);
            EXPECT_EQ(w.time, got.time) << step << " " << WideToUtf8(w.node.path);
        }
    };
    expectAll("added");
    // Sizes swap between narrow and wide in place.
    for (size_t i = 0; i + 1 < want.size(); i += 2) {
        std::swap(want[i].node.size, want[i + 1].node.size);
        list.AddOrUpdate(want[i]);
        list.AddOrUpdate(want[i + 1]);
    }
    for (size_t i = 0; i < 300; ++i) list.AddEntry(Item("/s/fill/" + std::to_string(i), 1));
    for (size_t i = 0; i < 300; ++i) list.Remove(Item("/s/fill/" + std::to_string(i), 1));
    expectAll("updated");
    // The entries move to blocks of their own time when the gaps close.
    TaskList moved;
    for (size_t i = 0; i < 400; ++i) moved.AddEntry(Item("/s/fill/" + std::to_string(i), 1));
    for (const TaskItem& w : want) moved.AddEntry(w);
    for (size_t i = 0; i < 400; ++i) moved.Remove(Item("/s/fill/" + std::to_string(i), 1));
    ASSERT_EQ(want.size(), moved.Count());
    const auto all = moved.Entries();
    ASSERT_EQ(want.size(), all.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].node.size, all[i].node.size) << i;
        EXPECT_EQ(want[i].time, all[i].time) << i;
    }
}

TEST_F(TaskListsTest, RoutingAndSnapshots) {
    lists_->AddTaskToList(Item("/s/d1", 10), TransferTaskLists::kDownloadStarted);
    lists_->AddTaskToList(Item("/s/u1", 10), TransferTaskLists::kUploadQueued);
    EXPECT_EQ(1u, lists_->Downloads().Count());
    EXPECT_EQ(1, lists_->Downloads().Entries()[0].node.direction);
    EXPECT_EQ(0, lists_->Uploads().Entries()[0].node.direction);

    // An end at 100 % is finished; an end in the stopped state leaves the lists alone.
    lists_->AddTaskToList(Item("/s/d1", 10, 100), TransferTaskLists::kDownloadEnded);
    EXPECT_EQ(0u, lists_->Downloads().Count());
    EXPECT_EQ(1u, lists_->Finished().Count());
    EXPECT_EQ(1, lists_->finishTaskCount());
    stopped_ = true;
    lists_->AddTaskToList(Item("/s/u1", 10, 100), TransferTaskLists::kUploadEnded);
    EXPECT_EQ(1u, lists_->Uploads().Count());
    stopped_ = false;
    lists_->AddTaskToList(Item("/s/u1", 10, 40), TransferTaskLists::kUploadEnded);
    EXPECT_EQ(0u, lists_->Uploads().Count());
    EXPECT_EQ(1u, lists_->Finished().Count()) << "an unfinished end is not a finished transfer";

    // Page 0 is capped at 360 records but reports the whole count.
    for (int i = 0; i < 400; ++i)
        lists_->AddTaskToList(Item("/s/up" + std::to_string(i), 1), TransferTaskLists::kUploadQueued);
    lists_->AddErrorTask(u"/s/broken");
    lists_->SendTaskList(0);
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ(361u, sent_[0].records.size());
    EXPECT_EQ(361, sent_[0].entries);
    EXPECT_EQ(401, sent_[0].total);
    EXPECT_EQ(kSyncItemError, sent_[0].records[0].kind);
    EXPECT_EQ(u"broken", sent_[0].records[0].name);
    EXPECT_EQ(kSyncItemUpload, sent_[0].records[1].kind);
    EXPECT_EQ(u"/s/up0", sent_[0].records[1].path);

    // Page 1: the newest finished first; the 362nd finished entry drops the oldest.
    for (int i = 0; i < 362; ++i) lists_->AddFinishedTask(Item("/s/f" + std::to_string(i), 1, 100));
    EXPECT_EQ(kFinishedListCap, lists_->Finished().Count());
    EXPECT_FALSE(lists_->Finished().Find(u"/s/d1"));
    lists_->SendTaskList(1);
    ASSERT_EQ(2u, sent_.size());
    EXPECT_EQ(360u, sent_[1].records.size());
    EXPECT_EQ(u"/s/f361", sent_[1].records[0].path);
    EXPECT_EQ(363, sent_[1].total);
    lists_->SendTaskList(7);
    EXPECT_TRUE(sent_[2].records.empty());
    EXPECT_EQ(0, sent_[2].total);
}

TEST_F(TaskListsTest, HistoryRoundTripAndFigures) {
    TaskItem a = Item("/s/docs/a.txt", 12345, 100);
    a.node.direction = 1;
    lists_->AddFinishedTask(a);
    TaskItem odd = Item("/s/odd|name\nx", 7, 100);
    lists_->AddFinishedTask(odd);
    lists_->SetLastUploadSpeed(0);
    lists_->AddPendingHave(1048576, 1);
    lists_->SaveHistory();
    EXPECT_EQ(1048576, figures_[kFigureSaveTime])
        << "1 MB at speed 0 saves 1048576 s (divisor speed x 1000 + 1)";
    EXPECT_EQ(2, figures_[kFigureFinishCount]);

    TransferTaskLists again(nullptr, this, this);
    again.SetHistoryPath(lists_->HistoryPath());
    again.LoadHistoryOnce();
    again.LoadHistoryOnce();
    auto e = again.Finished().Entries();
    ASSERT_EQ(2u, e.size()) << "loaded once, and a name with the separator stays one line";
    EXPECT_EQ(u"/s/docs/a.txt", e[0].node.path);
    EXPECT_EQ(u"a.txt", e[0].node.name);
    EXPECT_EQ(12345, e[0].node.size);
    EXPECT_EQ(1, e[0].node.direction);
    EXPECT_EQ(100, e[0].percent);
    EXPECT_EQ(clock_.UnixTimeMs() / 1000, e[0].time);
    EXPECT_EQ(2, again.finishTaskCount());
    EXPECT_EQ(1048576, again.finishTaskSaveTime());

    // Clearing empties the list, resets the figures, deletes the file and tells the UI.
    again.ClearFinishedTasks();
    EXPECT_FALSE(Util::PathExists(lists_->HistoryPath()));
    EXPECT_EQ(0, figures_[kFigureFinishCount]);
    EXPECT_EQ(200, figures_[kFigureLastUploadSpeed]);
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(1, sent_.back().page);
    EXPECT_EQ(0, sent_.back().entries);
}

TEST_F(TaskListsTest, CorruptHistoryKeepsTheGoodLines) {
    std::vector<WString> lines = {
        u"/s/four|four|10|1600000000",  // four fields: direction 0
        u"/s/five|five|20|1600000001|1",
        u"only|three|fields",
        u"/s/x|x|notanumber|1",
        u"/s/y|y|1|2|3|4",
        u"/s/z|z|99999999999999999999999|1",  // out of range
        u"|empty|1|1",
    };
    ASSERT_TRUE(Util::WriteLinesToFile(lists_->HistoryPath(), lines));
    lists_->LoadHistory();
    auto e = lists_->Finished().Entries();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(u"/s/four", e[0].node.path);
    EXPECT_EQ(0, e[0].node.direction);
    EXPECT_EQ(1600000000, e[0].time);
    EXPECT_EQ(1, e[1].node.direction);

    // Bytes that are no text at all: nothing loaded, nothing broken.
    {
        std::ofstream out(scratch_.Native("history.dat"), std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
    }
    TransferTaskLists fresh(nullptr, this, this);
    fresh.SetHistoryPath(lists_->HistoryPath());
    fresh.LoadHistory();
    EXPECT_LE(fresh.Finished().Count(), 1u);
    // A missing file leaves the list empty and the figures at their defaults.
    TransferTaskLists none(nullptr, nullptr, nullptr);
    none.SetHistoryPath(scratch_.Wide("nothing.dat"));
    none.LoadHistory();
    EXPECT_EQ(0u, none.Finished().Count());
    EXPECT_EQ(200, none.finishTaskLastUploadSpeed());
}

TEST(SpeedMeterTest, UnderTheTestClock) {
    ManualClock clock(10000000);
    SetClockForTesting(&clock);
    {
        // A steady 10000 bytes per 100 ms over the 5 s window.
        SpeedMeter m;
        for (int i = 0; i < 100; ++i) {
            m.AddBytes(10000);
            clock.Advance(100);
        }
        m.AddBytes(10000);
        // 49 full buckets before the current one over a span of 48 ticks.
        EXPECT_EQ(490000u * 10 / 48, m.GetSpeed());
        EXPECT_EQ(1010000, m.TotalBytes());

        // Silence longer than the window: nothing left.
        clock.Advance(6000);
        EXPECT_EQ(0u, m.GetSpeed());
    }
    {
        // A young window with a burst reports the last second, not the average.
        SpeedMeter m;
        m.AddBytes(10000);
        clock.Advance(2000);
        m.AddBytes(100000);
        clock.Advance(100);
        EXPECT_EQ(100000u, m.GetSpeed());
        // With a 1 s window the average is kept.
        m.SetWindow(1);
        m.AddBytes(30000);
        clock.Advance(300);
        EXPECT_EQ(30000u * 10 / 2, m.GetSpeed());
        m.SetWindow(0);
        EXPECT_EQ(5, m.Window());
        EXPECT_EQ(0, m.TotalBytes()) << "a changed window resets";
    }
    SetClockForTesting(nullptr);
}

}  // namespace
