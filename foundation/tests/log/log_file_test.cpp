// The log writer: rotation to ".last", byte-order marks, line format, categories from
// "sync.ini", the four logs' places, and lines from many threads.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/time/time.h"
#include "tests/support/files.h"

namespace {

// The tests write lines through the shared program logs or a CLogFile of their own, then compare
// the files byte for byte. The path is the same throughout: options or a data folder go to an open
// call, Log formats and writes a line, and its result is 1 for a written line and 0 for one left
// out. Exact comparison works because the fixture fixes the time zone and the clock. The shared
// logs outlive a test, so the fixture also closes them and clears the enabled categories.
const std::string kBom = "\xFF\xFE";

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Changing TZ alone need not affect local time conversion; tzset makes the C library read
        // it again.
        tzset();
        SetClockForTesting(&clock_);
    }
    void TearDown() override {
        // The clock is a member of the fixture, so it is unhooked before it is destroyed.
        SetClockForTesting(nullptr);
        LogFileOptions none;  // leaves the shared logs closed for the next test
        for (auto which : {ProgramLog::Engine, ProgramLog::Ui, ProgramLog::Update, ProgramLog::ManualUpdate})
            ProgramLogObject(which).Open(none);
        EngineLog().SetEnabledCategories({});
    }
    // 2024-01-02 03:04:05.006 UTC
    ManualClock clock_{0, 1704164645006LL};
    ScratchFolder dir_;
};

TEST_F(LogFileTest, EngineLogOverItsLimitMovesToLastAndStartsWithMarkAndLine) {
    const std::string stamp = "[2024-01-02 03:04:05.006] ";
    const struct {
        size_t size;  // bytes in "sync.log" before the line
        bool rotates;
    } cases[] = {{10485760, false}, {10485761, true}};
    for (const auto& c : cases) {
        // The mark takes two bytes, so the filler is two shorter and the file has exactly c.size
        // bytes.
        dir_.WriteFile("data/sync.log", kBom + std::string(c.size - 2, 'x'));
        dir_.WriteFile("data/sync.log.last", "older generation");
        ASSERT_TRUE(OpenProgramLog(ProgramLog::Engine, dir_.Wide("data")));
        EXPECT_EQ(1, EngineLog().Log(0, u"line %d", 7));
        const std::string line = Utf16LeBytes(Utf8ToWide(stamp + "line 7\r\n"));
        const std::string now = dir_.ReadFile("data/sync.log"), last = dir_.ReadFile("data/sync.log.last");
        if (c.rotates) {
            EXPECT_EQ(kBom + line, now);
            // The old file is moved whole and replaces the older generation; only one is kept.
            EXPECT_EQ(c.size, last.size());
        } else {
            // The line is 26 characters of stamp and 8 of text with its line end, 68 bytes in
            // UTF-16. The file therefore grows to 10485828 bytes, past the limit, and is not split
            // or moved for that.
            EXPECT_EQ(c.size + line.size(), now.size());  // a file of exactly the limit stays
            EXPECT_EQ("older generation", last);
        }
    }
}

TEST_F(LogFileTest, CategoriesFromSyncIni) {
    const struct {
        const char* ini;
        bool debugWritten;
    } cases[] = {{"[log]\r\ndebug=1\r\n", true},
                 {"[log]\r\ndebug=0\r\n", false},
                 {"[log]\r\nblock=1\r\n", false},
                 {"", false}};
    for (const auto& c : cases) {
        dir_.WriteFile("sync.ini", c.ini);
        // Emptied for each case, so that a debug line from the case before cannot be found in the
        // text.
        dir_.WriteFile("data/sync.log", "");
        EngineLog().SetEnabledCategories(ReadLogCategories(dir_.Wide("sync.ini")));
        ASSERT_TRUE(OpenProgramLog(ProgramLog::Engine, dir_.Wide("data")));
        // This category is written whatever the ini enables, even with an empty file.
        EXPECT_EQ(1, EngineLog().Log(LOG_ALWAYS, u"zero"));
        EXPECT_EQ(c.debugWritten ? 1 : 0, EngineLog().Log(LOG_DEBUG, u"debug"));
        EXPECT_EQ(0, EngineLog().Log(LOG_JUNCTION, u"junction"));
        // Skips the two mark bytes, which opening put into the empty file.
        const WString text = Utf16LeText(dir_.ReadFile("data/sync.log").substr(2));
        EXPECT_EQ(c.debugWritten, text.find(u"debug") != WString::npos) << c.ini;
        EXPECT_EQ(WString::npos, text.find(u"junction"));
        EXPECT_EQ(EngineLog().IsCategoryEnabled(LOG_DEBUG), c.debugWritten);
    }
    // Every key switches on its number, in the table's order; 13 has no key.
    std::string all = "[log]\r\n";
    for (const auto& k : kLogCategoryKeys) all += WideToUtf8(k.key) + "=1\r\n";
    // A key that is not in the table is ignored: it adds no number to the list below.
    all += "junction=1\r\n";
    dir_.WriteFile("sync.ini", all);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 999}),
              ReadLogCategories(dir_.Wide("sync.ini")));
}

TEST_F(LogFileTest, MarksAnsiNullFormatAndReset) {
    CLogFile log;
    EXPECT_EQ(0, log.Log(0, u"before open"));
    LogFileOptions o;
    const WString path = dir_.Wide("a.log");
    // The options hold a bare pointer, so the string must stay alive and unchanged as long as they
    // are used; hence the named variable and not a temporary.
    o.path = path.c_str();
    dir_.WriteFile("a.log", "");
    ASSERT_TRUE(log.Open(o));  // an existing empty file gets the mark
    EXPECT_EQ(kBom, dir_.ReadFile("a.log"));
    log.Log(0, u"one");
    // Opening again without closing is allowed, and with the default options the earlier line
    // stays.
    ASSERT_TRUE(log.Open(o));  // appending adds no second mark
    log.Log(0, u"two");
    EXPECT_EQ(kBom + Utf16LeBytes(u"[2024-01-02 03:04:05.006] one\r\n[2024-01-02 03:04:05.006] two\r\n"),
              dir_.ReadFile("a.log"));
    EXPECT_EQ(0, log.Log(0, nullptr));
    EXPECT_EQ(1, log.Log(0, u"ends in a line end\r\n"));  // the line end is added anyway
    EXPECT_NE(std::string::npos, dir_.ReadFile("a.log").find(Utf16LeBytes(u"line end\r\n\r\n")));
    dir_.WriteFile("a.log.last", "old");
    // Reset leaves a log with just its mark and also deletes the ".last" file.
    EXPECT_EQ(1, log.Reset());
    EXPECT_EQ(kBom, dir_.ReadFile("a.log"));
    EXPECT_FALSE(dir_.Exists("a.log.last"));

    // Without Unicode: code page bytes, no mark; without time stamps: the bare line.
    const WString ansiPath = dir_.Wide("ansi.log");
    LogFileOptions a;
    a.path = ansiPath.c_str();
    a.unicode = false;
    a.timeStamp = false;
    ASSERT_TRUE(log.Open(a));
    log.Log(0, u"中 %s", u"x");
    // The Chinese character becomes its two GBK bytes, D6 D0.
    EXPECT_EQ("\xD6\xD0 x\r\n", dir_.ReadFile("ansi.log"));
    // Not appending truncates.
    a.append = false;
    ASSERT_TRUE(log.Open(a));
    // Empty down to the last byte, since a log without Unicode gets no mark.
    EXPECT_EQ("", dir_.ReadFile("ansi.log"));
    LogFileOptions missing;
    const WString bad = dir_.Wide("no/such/folder/x.log");
    missing.path = bad.c_str();
    // Open does not create missing folders for a path given this way. After the failure the log is
    // closed, so it does not go on writing to the file it had before.
    EXPECT_FALSE(log.Open(missing));
    EXPECT_EQ(0, log.Log(0, u"silent"));
}

TEST_F(LogFileTest, FourLogsInTheirPlaces) {
    const WString data = dir_.Wide("data");
    ASSERT_TRUE(CreateDirectoryLong(data));
    // The two update logs carry the running program's name in their folder, so the expected paths
    // are built from it and not written out.
    const WString title = GetModuleFileTitle(true);
    EXPECT_EQ(data + u"/sync.log", ProgramLogPath(ProgramLog::Engine, data));
    EXPECT_EQ(data + u"/sync_ui.log", ProgramLogPath(ProgramLog::Ui, data));
    EXPECT_EQ(data + u"/v3_" + title + u"/v3.log", ProgramLogPath(ProgramLog::Update, data));
    EXPECT_EQ(data + u"/manualv3_" + title + u"/manualv3.log",
              ProgramLogPath(ProgramLog::ManualUpdate, data));
    EXPECT_EQ(10485760u, ProgramLogLimit(ProgramLog::Ui));
    EXPECT_EQ(4194304u, ProgramLogLimit(ProgramLog::ManualUpdate));
    for (auto which : {ProgramLog::Engine, ProgramLog::Ui, ProgramLog::Update, ProgramLog::ManualUpdate}) {
        // The test makes only the data folder; the subfolders of the update logs have to come from
        // this call.
        ASSERT_TRUE(OpenProgramLog(which, data));
        EXPECT_EQ(1, ProgramLogObject(which).Log(0, u"hello"));
        // Category 1 is not enabled, so the line is dropped, and the whole-file comparison below
        // proves it left no trace.
        EXPECT_EQ(0, ProgramLogObject(which).Log(1, u"request"));
        std::ifstream in(WideToUtf8(ProgramLogPath(which, data)), std::ios::binary);
        EXPECT_EQ(kBom + Utf16LeBytes(u"[2024-01-02 03:04:05.006] hello\r\n"),
                  std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

TEST_F(LogFileTest, LinesOfManyThreadsStayWholeAcrossRotation) {
    CLogFile log;
    LogFileOptions o;
    const WString path = dir_.Wide("mt.log");
    o.path = path.c_str();
    // Small enough to force many rotations: 600 lines of 38 bytes make 22,800 bytes.
    o.sizeLimit = 2000;
    o.timeStamp = false;
    ASSERT_TRUE(log.Open(o));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The padded number gives each line the same length, 17 characters, so a torn or mixed
            // line shows up by its size.
            for (int i = 0; i < 150; ++i) log.Log(0, u"thread %d line %03d", t, i);
        });
    // The files are read only after the writers have finished, as a rotation in between would move
    // them.
    for (auto& t : threads) t.join();
    // Just the last two generations remain, so the test checks the form of the lines and not that
    // all 600 are there.
    for (const char* name : {"mt.log", "mt.log.last"}) {
        const std::string bytes = dir_.ReadFile(name);
        ASSERT_EQ(kBom, bytes.substr(0, 2)) << name;
        const std::u16string text = Utf16LeText(bytes.substr(2));
        size_t pos = 0, lines = 0;
        while (pos < text.size()) {
            // A line without its end would mean that rotation had cut it in two.
            const size_t end = text.find(u"\r\n", pos);
            ASSERT_NE(WString::npos, end) << name;
            const WString line = text.substr(pos, end - pos);
            EXPECT_EQ(17u, line.size()) << WideToUtf8(line);
            EXPECT_EQ(0u, line.find(u"thread ")) << WideToUtf8(line);
            pos = end + 2;
            ++lines;
        }
        EXPECT_GT(lines, 0u);
        // The size is compared with the limit before a line is added, so a file may pass 2000 by
        // at most one line: 19 characters with the line end, 38 bytes.
        EXPECT_LE(bytes.size(), 2000u + 2u * 19u);
    }
}

}  // namespace
