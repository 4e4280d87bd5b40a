// Selective sync: the bytes of the three list files, the questions the engine asks, the
// changes and what they ask of the engine, damaged or hostile list files, the Explorer
// bar's event and the virtual-folder switch.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/selective/list_files.h"
#include "engine/selective/selective_sync.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/threads/sync.h"
#include "platform/text/text.h"
#include "tests/support/test_log.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a holder whose files lie in its own scratch folder: the excluded folders, the
// protected folders, and a small file that names the path of the first one.
class SelectiveSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is opened first because the holder is given a pointer to it, and many tests read
        // their results from its text.
        ASSERT_TRUE(OpenTestLog(log_, scratch_.Wide("sync.log")));
        fs::create_directories(scratch_.Native("acct"));
        holder_ = std::make_unique<SelectiveSyncHolder>(&log_);
        holder_->SetFiles(scratch_.Wide("acct/notsyncdir.dat"), scratch_.Wide("acct/notofflinedel.dat"),
                          scratch_.Wide("IgnoreFilePath.txt"));
    }
    WString LogText() const { return LogFileText(log_); }
    bool LogHas(const WString& text) const { return LogText().find(text) != WString::npos; }
    // Called before a step whose log lines matter, so LogHas() cannot be satisfied by an earlier
    // step.
    void ResetLog() { log_.Reset(); }
    std::vector<WString> List() const { return holder_->List(); }
    std::vector<WString> Protected() const {
        return {holder_->Protected().begin(), holder_->Protected().end()};
    }
    // Passes true for "there is a sync folder" and state 6, in which a saved change asks for a
    // restart. Tests for an engine that is not yet syncing pass 2.
    SelectiveSyncOutcome Apply(std::vector<SelectiveChange> items, int32_t state = 6) {
        return holder_->Apply(items.data(), static_cast<int32_t>(items.size()), true, state);
    }

    ScratchFolder scratch_;
    CLogFile log_;
    // Declared last, so it is destroyed before the log it points to and before the scratch folder.
    std::unique_ptr<SelectiveSyncHolder> holder_;
};

TEST_F(SelectiveSyncTest, FilesAreWrittenByteExact) {
    // Action 0 excludes a folder, action 1 includes it and puts it in the protected set. The
    // excluded list keeps the order of the request.
    Apply({{u"\\Docs", 0, 0}, {u"\\中文\\b", 0, 0}, {u"\\Zeta", 1, 0}, {u"\\Alpha", 1, 0}});
    EXPECT_EQ(scratch_.ReadFile("acct/notsyncdir.dat"),
              std::string("\xFF\xFE", 2) + Utf16LeBytes(u"\\Docs\r\n\\中文\\b\r\n"));
    // The protected set is ordered by code units.
    EXPECT_EQ(scratch_.ReadFile("acct/notofflinedel.dat"),
              std::string("\xFF\xFE", 2) + Utf16LeBytes(u"\\Alpha\r\n\\Zeta\r\n"));
    // This file holds one line, the full path of the excluded list, so a reader can find the list
    // without knowing the account folder.
    EXPECT_EQ(scratch_.ReadFile("IgnoreFilePath.txt"),
              std::string("\xFF\xFE", 2) + Utf16LeBytes(scratch_.Wide("acct/notsyncdir.dat") + u"\r\n"));
    // The list is written under the ".new" name first, and nothing of that name may remain after a
    // good save.
    EXPECT_FALSE(scratch_.Exists("acct/notsyncdir.dat.new"));

    // An empty list is the two mark bytes; the lists read back as written.
    holder_->ClearList();
    // The length of 2 is given explicitly in the expected bytes here and elsewhere, so that the
    // string holds just the two mark bytes FF FE.
    ASSERT_TRUE(holder_->Save());
    EXPECT_EQ(scratch_.ReadFile("acct/notsyncdir.dat"), std::string("\xFF\xFE", 2));
    holder_->LoadNotSyncDir();
    EXPECT_TRUE(List().empty());
    // ClearList() empties only the excluded list. The protected set is loaded by the same call and
    // comes back unchanged.
    EXPECT_EQ(Protected(), (std::vector<WString>{u"\\Alpha", u"\\Zeta"}));
}

TEST_F(SelectiveSyncTest, Questions) {
    Apply({{u"\\a\\b", 0, 0}, {u"\\Work\\Old", 0, 0}, {u"\\p", 1, 0}});
    // The four answers: the path is at or below an entry; an entry is at or below the path; the
    // path is itself an entry; the path is not at or below a protected folder. For "\a" only the
    // second and the last hold, as the entry "\a\b" lies below it.
    struct Case {
        const char16_t* path;
        bool notSynced, contains, listed, protectedFree;
    };
    const Case cases[] = {
        {u"\\a\\b", true, true, true, true},
        {u"\\A\\B", true, true, true, true},    // A-Z folded
        {u"\\a\\b\\", true, true, true, true},  // trailing separator
        {u"\\a\\b\\c.txt", true, false, false, true},
        {u"\\a\\bc", false, false, false, true},  // a longer name is not below
        {u"\\a\\b c", false, false, false, true},
        {u"\\a", false, true, false, true},
        {u"\\work\\old\\x", true, false, false, true},
        {u"", false, true, false, true},  // the root holds every entry
        {u"\\p", false, false, false, false},
        {u"\\P\\q", false, false, false, false},
        {u"\\pq", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        EXPECT_EQ(c.notSynced, holder_->IsNotSynced(c.path));
        EXPECT_EQ(c.contains, holder_->ContainsNotSynced(c.path));
        EXPECT_EQ(c.listed, holder_->IsListed(c.path));
        EXPECT_EQ(c.protectedFree, holder_->IsProtectedFree(c.path));
    }
    // Only A-Z fold: a non-ASCII letter in another case is another name.
    Apply({{u"\\Ä", 0, 0}});
    EXPECT_TRUE(holder_->IsNotSynced(u"\\Ä\\x"));
    EXPECT_FALSE(holder_->IsNotSynced(u"\\ä\\x"));
    std::vector<WString> copy{u"first"};
    holder_->CopyList(copy);
    // CopyList() appends to what the vector already holds and gives the entries in code-unit
    // order: W (0x57), a (0x61), Ä (0xC4). In the list itself "\a\b" was added first.
    EXPECT_EQ(copy, (std::vector<WString>{u"first", u"\\Work\\Old", u"\\a\\b", u"\\Ä"}));
    EXPECT_EQ(holder_->Count(), 3);
}

TEST_F(SelectiveSyncTest, ChangesKeepTheListMinimal) {
    Apply({{u"\\A", 0, 0}});
    // "\A" already covers this folder, so the list does not grow.
    Apply({{u"\\A\\B", 0, 0}});
    EXPECT_EQ(List(), (std::vector<WString>{u"\\A"}));
    holder_->ClearList();
    Apply({{u"\\A\\B", 0, 0}});
    // A parent replaces the entries below it. The match ignores the case of A-Z, and the spelling
    // of the new request is the one kept.
    Apply({{u"\\a", 0, 0}});
    EXPECT_EQ(List(), (std::vector<WString>{u"\\a"}));

    // Including a folder drops it and everything below, and protects it.
    holder_->ClearList();
    // "\AB" shares its first letters with "\A" but is a sibling, so including "\A" must leave it
    // excluded.
    Apply({{u"\\A\\B", 0, 0}, {u"\\A\\C\\D", 0, 0}, {u"\\AB", 0, 0}});
    Apply({{u"\\A", 1, 0}});
    EXPECT_EQ(List(), (std::vector<WString>{u"\\AB"}));
    EXPECT_EQ(Protected(), (std::vector<WString>{u"\\A"}));
    EXPECT_TRUE(LogHas(u"[SelectSync][1] YES \\A"));

    // Action 2 only for an excluded folder unless forced.
    ResetLog();
    // "\X" is not excluded at this point, so the unforced request is skipped and does not reach
    // the protected set.
    Apply({{u"\\X", 2, 0}});
    EXPECT_TRUE(LogHas(u"[SelectSync][2] Skip \\X"));
    EXPECT_EQ(holder_->Protected().count(u"\\X"), 0u);
    Apply({{u"\\X", 2, 1}});
    EXPECT_TRUE(LogHas(u"[SelectSync][2] YES \\X"));
    EXPECT_EQ(holder_->Protected().count(u"\\X"), 1u);
    // Needs no force because "\AB", left in the list by the step above, covers "\AB\c".
    Apply({{u"\\AB\\c", 2, 0}});
    EXPECT_TRUE(LogHas(u"[SelectSync][2] YES \\AB\\c"));

    // The later of two items for one path wins; action -1 and empty slots are skipped.
    holder_->ClearList();
    // "\Q" is excluded by the first item and included by the last, so the list ends empty. "\R"
    // has action -1 and leaves no trace.
    Apply({{u"\\Q", 0, 0}, {u"", 0, 0}, {u"\\R", -1, 0}, {u"\\Q", 1, 0}});
    EXPECT_TRUE(List().empty());
}

TEST_F(SelectiveSyncTest, WhatAChangeAsksOfTheEngine) {
    // The event is created before the change because Apply() signals one that exists. It is a
    // manual-reset event, so the wait below does not clear it and ResetEvent() is needed before
    // the second round.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kIgnoreListChangedEventName);
    ASSERT_NE(event, nullptr);

    SelectiveSyncOutcome o = Apply({{u"\\A", 0, 0}}, 6);
    EXPECT_TRUE(o.saved);
    EXPECT_TRUE(o.restart);
    // A timeout of 0 only polls: the signal has to be there already when Apply() returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(scratch_.Exists("IgnoreFilePath.txt"));

    ResetEvent(event);
    // In state 2 the change is saved and signalled as before, but no restart is asked for.
    o = Apply({{u"\\B", 0, 0}}, 2);
    EXPECT_TRUE(o.saved);
    EXPECT_FALSE(o.restart);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);

    // An empty request clears the list in memory only before syncing started; nothing is
    // saved either way. Without the bar's event nothing is signalled and nothing fails.
    const std::string before = scratch_.ReadFile("acct/notsyncdir.dat");
    o = holder_->Apply(nullptr, 0, true, 6);
    EXPECT_FALSE(o.saved);
    // "\A" and "\B" from above are still there: in state 6 an empty request leaves the list alone.
    EXPECT_EQ(List().size(), 2u);
    o = holder_->Apply(nullptr, 0, true, 2);
    EXPECT_FALSE(o.saved || o.restart);
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(scratch_.ReadFile("acct/notsyncdir.dat"), before);

    // The message's own item type goes through the same road.
    struct Item {
        WString path;
        int32_t action, force;
    };
    const std::vector<Item> items{{u"\\C", 0, 0}, {u"", 0, 0}};
    // Item is a type local to this test, so ApplyItems() must work as a template and not for one
    // fixed item type. The second slot has an empty path and is skipped.
    o = holder_->ApplyItems(items.data(), 2, items.size(), false, 6);
    EXPECT_TRUE(o.saved);
    EXPECT_FALSE(o.restart);  // no sync folder
    EXPECT_EQ(List(), (std::vector<WString>{u"\\C"}));
}

TEST_F(SelectiveSyncTest, RenameRebasesEntriesAndSaves) {
    holder_->AddNotSynced(u"\\Other\\x");
    holder_->AddNotSynced(u"\\Keep");
    holder_->AddNotSynced(u"\\Old\\Sub");
    holder_->RenameNotSynced(u"\\old", u"\\New Name");
    // "\old" matches "\Old\Sub" without regard to case; only the parent part is replaced, so "Sub"
    // stays as spelled and the entry keeps its place in the list.
    EXPECT_EQ(List(), (std::vector<WString>{u"\\Other\\x", u"\\Keep", u"\\New Name\\Sub"}));
    // No Save() was called here, so the rename wrote the file by itself.
    EXPECT_EQ(scratch_.ReadFile("acct/notsyncdir.dat"),
              std::string("\xFF\xFE", 2) + Utf16LeBytes(u"\\Other\\x\r\n\\Keep\r\n\\New Name\\Sub\r\n"));
    // A folder renamed into an excluded one is covered by it.
    holder_->RenameNotSynced(u"\\Other", u"\\Keep\\Other");
    // "\Other\x" first becomes "\Keep\Other\x", which "\Keep" covers, so it is dropped.
    EXPECT_EQ(List(), (std::vector<WString>{u"\\Keep", u"\\New Name\\Sub"}));
    // "\Ol" is not a parent of "\Old...".
    holder_->RenameNotSynced(u"\\New", u"\\Z");
    // "\New" is a prefix of "\New Name\Sub" as text, but a space follows it and not a separator,
    // so nothing is renamed.
    EXPECT_EQ(List(), (std::vector<WString>{u"\\Keep", u"\\New Name\\Sub"}));
}

TEST_F(SelectiveSyncTest, ClearProtectedDeletesItsFile) {
    Apply({{u"\\A", 1, 0}});
    ASSERT_TRUE(scratch_.Exists("acct/notofflinedel.dat"));
    // Both sides have to go: a file left behind would bring the protected folders back at the next
    // load.
    holder_->ClearProtected();
    EXPECT_TRUE(holder_->Protected().empty());
    EXPECT_TRUE(holder_->IsProtectedFree(u"\\A"));
    EXPECT_FALSE(scratch_.Exists("acct/notofflinedel.dat"));
    holder_->ClearProtected();  // nothing there: no harm
}

TEST_F(SelectiveSyncTest, DamagedOrHostileListFiles) {
    const std::string bom("\xFF\xFE", 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<WString> want;
        const char16_t* logged;  // nullptr: nothing expected
    };
    // Long enough to pass the limit on a single line; the line is skipped whole and not cut short.
    const std::u16string longName(40000, u'x');
    // Each bad line is dropped on its own, and most cases end in a good "\ok" to prove that
    // reading went on. Paths with ".." are refused, not resolved. In the NUL case the length of 9
    // is needed, or the literal would end at the NUL. Of the covered entries "\a\b" and "\a" go,
    // because "\A" stands for both, while "\ab" is another folder.
    const std::vector<Case> cases = {
        {"good file", bom + Utf16LeBytes(u"\\a\r\n\\b\\c\r\n"), {u"\\a", u"\\b\\c"}, nullptr},
        {"LF and CR line ends, blanks",
         bom + Utf16LeBytes(u"  \\a \n\r\n\\b\r\\c"),
         {u"\\a", u"\\b", u"\\c"},
         nullptr},
        {"empty file", "", {}, nullptr},
        {"no mark: ANSI text", "\\a\r\n\\b\r\n", {u"\\a", u"\\b"}, u"has no UTF-16 byte-order mark"},
        {"half a character at the end",
         bom + Utf16LeBytes(u"\\a\r\n") + "X",
         {u"\\a"},
         u"ends in half a character"},
        {"unpaired surrogate",
         bom + Utf16LeBytes(u"\\a\xD800z\r\n\\ok\r\n"),
         {u"\\ok"},
         u"line 1 skipped (bad UTF-16)"},
        {"lone low surrogate",
         bom + Utf16LeBytes(u"\\ok\r\n\\\xDC00\r\n"),
         {u"\\ok"},
         u"line 2 skipped (bad UTF-16)"},
        {"NUL inside",
         bom + Utf16LeBytes(std::u16string(u"\\a\0b\r\n\\ok", 9)),
         {u"\\ok"},
         u"(control character)"},
        {"huge line",
         bom + Utf16LeBytes(u"\\" + longName + u"\r\n\\ok\r\n"),
         {u"\\ok"},
         u"line 1 skipped (too long)"},
        {"parent names",
         bom + Utf16LeBytes(u"\\..\\x\r\n\\a\\..\\..\\etc\r\n\\ok\r\n"),
         {u"\\ok"},
         u"list entry refused, not a folder path of the sync root: \\..\\x"},
        {"absolute paths",
         bom + Utf16LeBytes(u"C:\\Windows\r\n/etc/passwd\r\n\\a/b\r\n\\d:x\r\n\\ok\r\n"),
         {u"\\ok"},
         u"refused, not a folder path of the sync root: C:\\Windows"},
        {"root and empty names",
         bom + Utf16LeBytes(u"\\\r\n\\\\\r\n\\a\\\\b\r\nrel\\x\r\n\\ok\\\r\n"),
         {u"\\ok"},
         u"refused, not a folder path of the sync root: \\a\\\\b"},
        {"covered entries",
         bom + Utf16LeBytes(u"\\a\\b\r\n\\A\r\n\\a\r\n\\ab\r\n"),
         {u"\\A", u"\\ab"},
         u"2 entries dropped, covered by another entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLog();
        scratch_.WriteFile("acct/notsyncdir.dat", c.bytes);
        // The holder still has the list of the previous case, so the comparison also proves that
        // loading replaces the list and does not add to it.
        holder_->LoadNotSyncDir();
        EXPECT_EQ(List(), c.want);
        EXPECT_EQ(holder_->Count(), static_cast<int32_t>(c.want.size()));
        if (c.logged) {
            EXPECT_TRUE(LogHas(c.logged)) << WideToUtf8(LogText());
        }
    }

    // Many bad lines: the first ones are named, then one count.
    std::u16string many;
    // The escape ends at 01 because n is no hex digit, so each line holds one control character
    // and is skipped.
    for (int i = 0; i < 30; ++i) many += u"\\bad\x01name\r\n";
    ResetLog();
    scratch_.WriteFile("acct/notsyncdir.dat", bom + Utf16LeBytes(many + u"\\ok\r\n"));
    holder_->LoadNotSyncDir();
    EXPECT_EQ(List(), (std::vector<WString>{u"\\ok"}));
    const WString log = LogText();
    EXPECT_NE(log.find(u"line 20 skipped"), WString::npos);
    EXPECT_EQ(log.find(u"line 21 skipped"), WString::npos);
    EXPECT_NE(log.find(u"30 bad lines skipped in all"), WString::npos);

    // The protected file is checked the same way.
    scratch_.WriteFile("acct/notofflinedel.dat", bom + Utf16LeBytes(u"\\..\r\n\\P\r\n"));
    holder_->LoadNotSyncDir();
    EXPECT_EQ(Protected(), (std::vector<WString>{u"\\P"}));

    // Changes with such paths are refused too.
    ResetLog();
    Apply({{u"\\..\\..", 0, 0}, {u"/etc", 1, 0}, {u"\\fine", 0, 0}});
    // "\ok" is left from the load above. Only "\fine" is added, so a refused item does not stop
    // the rest of its request.
    EXPECT_EQ(List(), (std::vector<WString>{u"\\ok", u"\\fine"}));
    EXPECT_EQ(Protected(), (std::vector<WString>{u"\\P"}));
    EXPECT_TRUE(LogHas(u"change refused, not a folder path of the sync root: /etc"));
}

TEST_F(SelectiveSyncTest, AFailedWriteLeavesTheOldFileWhole) {
    Apply({{u"\\A", 0, 0}});
    const std::string before = scratch_.ReadFile("acct/notsyncdir.dat");
    // Something that is not a file stands where the new list is written first.
    fs::create_directories(scratch_.Native("acct/notsyncdir.dat.new/x"));
    // The obstacle is a folder with something in it, so it cannot be overwritten as a file or
    // removed as an empty folder.
    ResetLog();
    Apply({{u"\\B", 0, 0}});
    // The old bytes survive because the new list never got as far as replacing them.
    EXPECT_EQ(scratch_.ReadFile("acct/notsyncdir.dat"), before);
    EXPECT_TRUE(LogHas(u"[SelectSync] cannot create"));
    // The list in memory stays and is written at the next save that can.
    EXPECT_EQ(List(), (std::vector<WString>{u"\\A", u"\\B"}));
    fs::remove_all(scratch_.Native("acct/notsyncdir.dat.new"));
    ASSERT_TRUE(holder_->Save());
    EXPECT_EQ(scratch_.ReadFile("acct/notsyncdir.dat"),
              std::string("\xFF\xFE", 2) + Utf16LeBytes(u"\\A\r\n\\B\r\n"));

    // Without a list path nothing is read or written.
    SelectiveSyncHolder bare(&log_);
    // A holder that was never given its files has to report the failed save and stay usable.
    EXPECT_FALSE(bare.Save());
    bare.LoadNotSyncDir();
    EXPECT_EQ(bare.Count(), 0);
}

TEST_F(SelectiveSyncTest, LoadLogsItsCost) {
    Apply({{u"\\A", 0, 0}, {u"\\B", 0, 0}});
    ResetLog();
    holder_->LoadNotSyncDir();
    EXPECT_TRUE(LogHas(u"[SelectSync] LoadNotSyncDir cost:"));
    // Only the text around the time is checked, as the time itself differs from run to run; the 2
    // is the number of entries loaded.
    EXPECT_TRUE(LogHas(u"ms, dirs=2"));
}

TEST_F(SelectiveSyncTest, NodeExclusionSwitch) {
    uint32_t share = 0;
    // Action 3 sets the caller's word to 1 and excludes the folder in one call.
    SelectiveSyncOutcome o = holder_->ApplyNodeExclusion(u"\\Shared", 3, &share, true, 6);
    EXPECT_EQ(share, 1u);
    EXPECT_TRUE(o.saved && o.restart);
    EXPECT_EQ(List(), (std::vector<WString>{u"\\Shared"}));
    o = holder_->ApplyNodeExclusion(u"\\Shared", 2, &share, true, 6);
    EXPECT_EQ(share, 0u);
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(List().size(), 1u);  // action 2 only clears the word
    // The word may be null. Including a folder that is not in the list changes nothing, so nothing
    // is saved.
    o = holder_->ApplyNodeExclusion(u"\\Missing", 1, nullptr, true, 6);
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(List().size(), 1u);
}

TEST_F(SelectiveSyncTest, VirtualFolderSwitch) {
    std::vector<std::string> calls;
    // The callbacks capture these by reference, so changing them between calls changes what the
    // next call sees. Registering does not set "registered" itself, which is why the second call
    // tries again.
    bool registered = false, registerWorks = true;
    ShellFolderShortcutOps ops;
    ops.isRegistered = [&](const WString&) { return registered; };
    ops.registerFolder = [&](const WString& f) {
        calls.push_back("register " + WideToUtf8(f));
        return registerWorks;
    };
    ops.unregisterFolder = [&] { calls.push_back("unregister"); };

    ApplyVirtualFolder(true, u"/s", ops, &log_);
    EXPECT_TRUE(LogHas(u"注册虚拟目录成功"));
    registerWorks = false;
    ApplyVirtualFolder(true, u"/s", ops, &log_);
    EXPECT_TRUE(LogHas(u"注册虚拟目录失败"));
    registered = true;
    ApplyVirtualFolder(true, u"/s", ops, &log_);  // already there
    ApplyVirtualFolder(true, u"", ops, &log_);    // no sync folder
    ApplyVirtualFolder(false, u"/s", ops, &log_);
    // In order: the first call registers, the second tries and fails, the third finds the folder
    // registered and does nothing, the fourth has no sync folder and unregisters, and the last is
    // switched off and unregisters.
    EXPECT_EQ(calls, (std::vector<std::string>{"register /s", "register /s", "unregister", "unregister"}));
    EXPECT_TRUE(LogHas(u"注销虚拟目录"));
}

}  // namespace
