/*
 * Checks how the resolver clears a local path for a cloud item without losing local bytes, and how
 * it copies a local file of equal content in place of a download. The tests lay out files with
 * Write, record the last synced state with SaveRow, then call the resolver with a CloudNode. A
 * result of 1 means the path may be used, 0 that the resolver refused. Outcomes are read from
 * disk, the Trash, and the conflicts and errors that host_ collects. The clock moves only when a
 * test advances it, so the dated copy names can be predicted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tests/conflict/conflict_fixture.h"
#include "platform/files/files.h"

namespace {

using List = std::vector<std::string>;

// The name a conflict copy gets at the clock's starting time. The marker goes between stem and
// extension, and ext brings its own dot: Copy("a", ".txt") gives "a(冲突时的文件备份2024-05-01
// 10-20-30).txt".
std::string Copy(const std::string& stem, const std::string& ext) {
    return stem + kMarker + ext;
}

// ---- The download conflict table ------------------------------------------------------

struct Situation {
    const char* label;
    // What lies at d/a.txt before the call. Changed has a row that no longer matches the file,
    // while ChangedNoRow has a file but no row.
    enum Local { None, Unchanged, Changed, ChangedNoRow, Folder } local;
    // For Folder these are the bytes of inner.bin inside the folder, not of d/a.txt itself.
    const char* localBytes;
    const char* cloudBytes;  // nullptr: the cloud item is a folder
    // The return value. It is 1 in every row of the table, with or without a rename, so the reason
    // column is what tells the outcomes apart.
    int expected;
    const char* reason;  // nullptr: nothing renamed
};

class DownloadConflictTable : public ConflictFixture, public ::testing::WithParamInterface<Situation> {};

TEST_P(DownloadConflictTable, KeepsEveryLocalByte) {
    const Situation& s = GetParam();
    const int64_t rowTime = 1700000000;
    switch (s.local) {
        case Situation::None:
            break;
        case Situation::Unchanged:
            // File and row agree in bytes and time, which is what makes the file count as
            // unchanged since the last sync.
            Write("d/a.txt", s.localBytes, rowTime);
            SaveRow("\\d\\a.txt", s.localBytes, rowTime);
            break;
        case Situation::Changed:
            // The row holds other bytes and a time 50 s earlier than the file, so the file reads
            // as edited after its last sync.
            SaveRow("\\d\\a.txt", "synced", rowTime);
            Write("d/a.txt", s.localBytes, rowTime + 50);
            break;
        case Situation::ChangedNoRow:
            Write("d/a.txt", s.localBytes, rowTime + 50);
            break;
        case Situation::Folder:
            Write("d/a.txt/inner.bin", s.localBytes);
            break;
    }
    // With None nothing has been written below d yet, so the parent folder is made here and the
    // rows differ only in what is at a.txt.
    std::filesystem::create_directories(scratch_.Native(R("d")));
    CloudNode node = FileNode("\\d\\a.txt", s.cloudBytes ? s.cloudBytes : "");
    // A folder node has type 1 and carries neither size nor hash, so the values FileNode filled in
    // are taken back.
    if (!s.cloudBytes) {
        node.type = 1;
        node.size = 0;
        node.fileHash.clear();
    }
    EXPECT_EQ(resolver_.ResolveDownloadConflict(Local("d/a.txt"), node), s.expected);

    const std::string copy = Copy("a", ".txt");
    if (s.reason) {
        // ASSERT rather than EXPECT, because the next line indexes conflicts[0] and must not run
        // on an empty list.
        ASSERT_EQ(host_.conflicts.size(), 1u);
        EXPECT_EQ(host_.conflicts[0].reason, s.reason);
        // The original name has to be free afterwards, as the download is about to take it. The
        // bytes must turn up under the copy's name instead.
        EXPECT_FALSE(Exists("d/a.txt"));
        if (s.local == Situation::Folder) {
            // A folder is renamed as a whole: the copy has the folder's name with the marker, and
            // inner.bin keeps its own name inside it.
            EXPECT_EQ(Read("d/" + copy + "/inner.bin"), s.localBytes);
        } else {
            EXPECT_EQ(Read("d/" + copy), s.localBytes);
        }
    } else {
        EXPECT_TRUE(host_.conflicts.empty());
        EXPECT_FALSE(Exists("d/" + copy));
        if (s.local == Situation::Folder) {
            EXPECT_EQ(Read("d/a.txt/inner.bin"), s.localBytes);
        } else if (s.local != Situation::None) {
            EXPECT_EQ(Read("d/a.txt"), s.localBytes);
        }
    }
}

// A changed file is kept aside only if its content differs from the cloud's. "local" and "cloud"
// are both 5 bytes, so size cannot settle that row and the content must, whereas "local edit" has
// 10 bytes against 5. A file meeting a folder is moved in either direction, but two folders share
// the name and nothing is renamed.
INSTANTIATE_TEST_SUITE_P(
    Situations, DownloadConflictTable,
    ::testing::Values(
        Situation{"NothingLocal", Situation::None, "", "cloud", 1, nullptr},
        Situation{"UnchangedCloudChanged", Situation::Unchanged, "old", "cloud new", 1, nullptr},
        Situation{"ChangedSameContent", Situation::Changed, "cloud", "cloud", 1, nullptr},
        Situation{"ChangedSameSizeOtherContent", Situation::Changed, "local", "cloud", 1, "after_down"},
        Situation{"ChangedOtherSize", Situation::Changed, "local edit", "cloud", 1, "after_down"},
        Situation{"NewLocalOtherContent", Situation::ChangedNoRow, "mine", "theirs!", 1, "after_down"},
        Situation{"NewLocalSameContent", Situation::ChangedNoRow, "same", "same", 1, nullptr},
        Situation{"BothEmpty", Situation::ChangedNoRow, "", "", 1, nullptr},
        Situation{"FolderMeetsFile", Situation::Folder, "kept", "cloud", 1, "dir_vs_file"},
        Situation{"FileMeetsFolder", Situation::ChangedNoRow, "file", nullptr, 1, "dir_vs_file"},
        Situation{"FolderMeetsFolder", Situation::Folder, "kept", nullptr, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConflictFixture, SameContentMatchesWhateverTheCaseOfTheCloudHash) {
    Write("a.txt", "content", 1700000050);
    CloudNode node = FileNode("\\a.txt", "content");
    // Digits stay as they are and only the hash letters change case. A case-sensitive comparison
    // would report a conflict for identical content.
    for (auto& c : node.fileHash) c = static_cast<char16_t>(toupper(c));
    EXPECT_EQ(resolver_.ResolveDownloadConflict(Local("a.txt"), node), 1);
    EXPECT_TRUE(host_.conflicts.empty());
}

TEST_F(ConflictFixture, AHashThatCannotBeTakenIsNoMatch) {
    // The hash ends early (a stop request) and the node carries none: the two empty texts
    // never count as the same content.
    Write("a.txt", "12345", 1700000050);
    // Both texts are 5 bytes long, so a size comparison cannot tell them apart and the outcome
    // hangs on the hashes.
    CloudNode node = FileNode("\\a.txt", "abcde");
    node.fileHash.clear();
    files_.SetStopCheck([] { return true; });
    EXPECT_EQ(resolver_.ResolveDownloadConflict(Local("a.txt"), node), 1);
    EXPECT_EQ(Read(Copy("a", ".txt")), "12345");
    EXPECT_FALSE(Exists("a.txt"));
}

// ---- Conflict names ------------------------------------------------------------------

TEST_F(ConflictFixture, ConflictNamesUnderAFixedClock) {
    Write("a.txt", "1");
    Write("README", "2");
    Write("x.tar.gz", "3");
    for (const char* name : {"a.txt", "README", "x.tar.gz"})
        EXPECT_EQ(resolver_.BackupConflict(Local(name), kConflictBeforeDown), 1) << name;
    // The extension starts at the last dot, so x.tar.gz splits into "x.tar" and ".gz", and README
    // has none. The expected list is in byte order, where capitals come before small letters.
    EXPECT_EQ(Names(), (List{Copy("README", ""), Copy("a", ".txt"), Copy("x.tar", ".gz")}));
    // n + 29 characters.
    EXPECT_EQ(Utf8ToWide(Copy("a", ".txt")).size(), WString(u"a.txt").size() + 29);
    EXPECT_EQ(Read(Copy("x.tar", ".gz")), "3");
    ASSERT_EQ(host_.conflicts.size(), 3u);
    // The host is given the extension without its dot, and an empty text for a name that has none.
    EXPECT_EQ(host_.conflicts[0].extension, "txt");
    EXPECT_EQ(host_.conflicts[1].extension, "");
    EXPECT_EQ(host_.conflicts[0].reason, "before_down");
}

// With nothing to rename the call still succeeds, since the path is free, and the host still gets
// its conflict with the extension taken from the name. No file is created.
TEST_F(ConflictFixture, MissingPathCountsAConflictAndIsFree) {
    EXPECT_EQ(resolver_.BackupConflict(Local("gone.doc"), kConflictBeforeDown), 1);
    ASSERT_EQ(host_.conflicts.size(), 1u);
    EXPECT_EQ(host_.conflicts[0].extension, "doc");
    EXPECT_TRUE(Names().empty());
}

TEST_F(ConflictFixture, ASecondConflictSendsTheEarlierCopyToTheTrashOnly) {
    Write("a.txt", "first");
    // Look-alikes that are no copies of a.txt.
    Write("a(冲突时的文件备份2024-05-01 10-2x-30).txt", "letters in the date");
    Write(Copy("a", ".doc"), "other extension");
    // One digit more than a real stamp, so a match on the beginning of the name alone would take
    // it for a copy.
    Write("a(冲突时的文件备份2024-05-01 10-20-301).txt", "other length");
    ASSERT_EQ(resolver_.BackupConflict(Local("a.txt"), kConflictAfterDown), 1);

    // 65 s after 10-20-30, so the second copy gets a name of its own and the first one can
    // disappear only by being recycled.
    clock_.Advance(65000);  // 10-21-35
    Write("a.txt", "second");
    ASSERT_EQ(resolver_.BackupConflict(Local("a.txt"), kConflictAfterDown), 1);
    const std::string second = "a(冲突时的文件备份2024-05-01 10-21-35).txt";
    EXPECT_EQ(Read(second), "second");
    EXPECT_FALSE(Exists(Copy("a", ".txt")));
    EXPECT_EQ(TrashNames(), (List{Copy("a", ".txt")}));
    // The content is checked too: the earlier copy has to be recoverable from the Trash, not just
    // listed there.
    EXPECT_EQ(scratch_.ReadFile("home/.local/share/Trash/files/" + Copy("a", ".txt")), "first");
    EXPECT_EQ(Read("a(冲突时的文件备份2024-05-01 10-2x-30).txt"), "letters in the date");
    EXPECT_EQ(Read(Copy("a", ".doc")), "other extension");
    EXPECT_EQ(Read("a(冲突时的文件备份2024-05-01 10-20-301).txt"), "other length");
}

TEST_F(ConflictFixture, WildcardsInANameMatchLiterally) {
    // "x*.txt" and "xy.txt" have names of the same length; the copy of xy.txt is not one
    // of x*.txt.
    Write(Copy("xy", ".txt"), "copy of xy");
    Write("x*.txt", "star");
    Write("x?.txt", "question");
    // If the star were taken as a wildcard, the search for earlier copies of x*.txt would also
    // find the copy of xy.txt and recycle it.
    ASSERT_EQ(resolver_.BackupConflict(Local("x*.txt"), kConflictAfterDown), 1);
    clock_.Advance(1000);
    Write("x*.txt", "star again");
    // A question mark read as a wildcard would match both "xy" and "x*", so two copies that belong
    // to other files would go to the Trash.
    ASSERT_EQ(resolver_.BackupConflict(Local("x?.txt"), kConflictAfterDown), 1);
    EXPECT_EQ(Read(Copy("xy", ".txt")), "copy of xy");
    EXPECT_EQ(Read(Copy("x*", ".txt")), "star");
    EXPECT_TRUE(TrashNames().empty());
}

TEST_F(ConflictFixture, TwoConflictsInOneSecond) {
    Write("a.txt", "first");
    ASSERT_EQ(resolver_.BackupConflict(Local("a.txt"), kConflictAfterDown), 1);
    // The earlier copy cannot go to the Trash while it is held open without delete
    // sharing: the second copy takes the next free name, nothing is replaced.
    HANDLE held = CreateFileW(Local(Copy("a", ".txt")).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Write("a.txt", "second");
    // The clock has not moved, so the plain copy name is both wanted and taken. The call still
    // returns 1, as failing to recycle the earlier copy does not stop the rename.
    EXPECT_EQ(resolver_.BackupConflict(Local("a.txt"), kConflictAfterDown), 1);
    CloseHandle(held);
    EXPECT_EQ(Read(Copy("a", ".txt")), "first");
    EXPECT_EQ(Read(Copy("a", " (2).txt")), "second");
    EXPECT_FALSE(Exists("a.txt"));

    // Once the earlier copy can be recycled, a third conflict in the same second reuses
    // the plain name after the earlier copy went to the Trash.
    Write("a.txt", "third");
    EXPECT_EQ(resolver_.BackupConflict(Local("a.txt"), kConflictAfterDown), 1);
    EXPECT_EQ(Read(Copy("a", ".txt")), "third");
    // The numbered copy stays where it is: only the copy with the plain dated name was recycled.
    EXPECT_EQ(Read(Copy("a", " (2).txt")), "second");
    EXPECT_EQ(TrashNames(), (List{Copy("a", ".txt")}));
}

TEST_F(ConflictFixture, AFileHeldOpenStaysWhereItIs) {
    Write("a.txt", "in use");
    // Sharing read and write but not delete lets others open the file, yet a rename fails with
    // error 32, the Windows sharing violation.
    HANDLE held = CreateFileW(Local("a.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The 0 tells the caller not to put the download here, because the local file could not be
    // moved out of the way.
    EXPECT_EQ(resolver_.ResolveDownloadConflict(Local("a.txt"), FileNode("\\a.txt", "cloud!")), 0);
    CloseHandle(held);
    EXPECT_EQ(Read("a.txt"), "in use");
    // No copy may be left behind by the failed rename.
    EXPECT_EQ(Names(), (List{"a.txt"}));
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0].kind, 33);
    EXPECT_EQ(host_.errors[0].path, scratch_.Native(R("a.txt")));
    EXPECT_NE(EngineScratch::EngineLogText().find("[Conflict] rename failed, error 32"), std::string::npos);
}

TEST_F(ConflictFixture, CaseOnlyDifferencesMeetTheExistingEntry) {
    Write("Docs/Report.TXT", "local edit", 1700000050);
    const CloudNode node = FileNode("\\docs\\report.txt", "cloud text");
    const WString path = files_.MakeLocalPath(node.path);
    // The cloud's lower-case path is mapped to the spelling already on disk, and the copy below
    // keeps that spelling too.
    EXPECT_EQ(path, Local("Docs/Report.TXT"));
    // Whichever spelling the caller holds, the existing entry is the one kept aside.
    EXPECT_EQ(resolver_.ResolveDownloadConflict(Local("docs/report.txt"), node), 1);
    EXPECT_EQ(Names("Docs"), (List{Copy("Report", ".TXT")}));
    EXPECT_EQ(Read("Docs/" + Copy("Report", ".TXT")), "local edit");
    // Where file names are case-sensitive, "docs" would be a second folder beside "Docs". None may
    // appear.
    EXPECT_FALSE(Exists("docs"));
}

TEST_F(ConflictFixture, HostileCloudNamesAndPathsOutsideTheRootAreRefused) {
    scratch_.WriteFile("outside.txt", "not ours");
    Write("a.txt", "local");
    // These climb above the root at once, climb above it after going down one level, hide ".."
    // behind a forward slash, and use a colon. For such names MakeLocalPath gives an empty path,
    // and CopySameHashFile returns 0.
    for (const char* hostile : {"\\..\\outside.txt", "\\a\\..\\..\\outside.txt", "\\a/..\\x", "\\a:b"}) {
        const CloudNode node = FileNode(hostile, "cloud");
        EXPECT_TRUE(files_.MakeLocalPath(node.path).empty()) << hostile;
        EXPECT_EQ(resolver_.CopySameHashFile(node), 0) << hostile;
    }
    EXPECT_EQ(resolver_.ResolveDownloadConflict(scratch_.Wide("outside.txt"), FileNode("\\outside.txt", "x")),
              0);
    EXPECT_EQ(resolver_.BackupConflict(scratch_.Wide("outside.txt"), kConflictAfterDown), 0);
    // The sync root itself is refused as well, since renaming it would move the whole synced tree.
    EXPECT_EQ(resolver_.BackupConflict(scratch_.Wide("root"), kConflictDirVsFile), 0);
    EXPECT_EQ(scratch_.ReadFile("outside.txt"), "not ours");
    EXPECT_TRUE(Exists(""));
    EXPECT_EQ(Names(), (List{"a.txt"}));
}

// ---- Copying a local file of the same content ------------------------------------------

TEST_F(ConflictFixture, SameContentIsCopiedInsteadOfDownloaded) {
    Write("src/photo.jpg", "jpeg bytes", 1700000000);
    SaveRow("\\src\\photo.jpg", "jpeg bytes", 1700000000);
    // The node's time differs from the source's, so the checks below can tell that the copy takes
    // the node's time and the source keeps its own.
    const CloudNode node = FileNode("\\dst\\photo copy.jpg", "jpeg bytes", 1710000000);
    EXPECT_EQ(resolver_.CopySameHashFile(node), 1);
    EXPECT_EQ(Read("dst/photo copy.jpg"), "jpeg bytes");
    EXPECT_EQ(Mtime("dst/photo copy.jpg"), 1710000000);
    EXPECT_EQ(Read("src/photo.jpg"), "jpeg bytes");
    EXPECT_EQ(Mtime("src/photo.jpg"), 1700000000);
    // The working folder must be empty again once the copy is in place.
    EXPECT_TRUE(Names(".Veskcache/files").empty());
}

TEST_F(ConflictFixture, SameHashCopyRefusesASourceThatChanged) {
    SaveRow("\\src.bin", "0123456789", 1700000000);
    const CloudNode node = FileNode("\\dst.bin", "0123456789");
    struct Case {
        const char* label;
        const char* bytes;
        int64_t mtime;
    } cases[] = {
        {"time differs from its row", "0123456789", 1700000077},
        // Same size and time as the row, other bytes: only the content hash shows it.
        {"content differs, time restored", "abcdefghij", 1700000000},
    };
    for (const Case& c : cases) {
        Write("src.bin", c.bytes, c.mtime);
        EXPECT_EQ(resolver_.CopySameHashFile(node), 0) << c.label;
        EXPECT_FALSE(Exists("dst.bin")) << c.label;
        EXPECT_EQ(Read("src.bin"), c.bytes);
    }
    // A refusal may come before anything is copied, so the folder need not exist. If it does,
    // nothing may remain in it.
    if (Exists(".Veskcache/files")) {
        EXPECT_TRUE(Names(".Veskcache/files").empty());
    }
}

TEST_F(ConflictFixture, SameHashCopyRefusesASourceChangedDuringTheCopy) {
    Write("src.bin", "0123456789", 1700000000);
    SaveRow("\\src.bin", "0123456789", 1700000000);
    Write("dst.bin", "synced old", 1700000000);
    // The destination matches its row, so it gives no cause for refusal and the 0 below can only
    // come from the source.
    SaveRow("\\dst.bin", "synced old", 1700000000);
    // The hook runs inside CopySameHashFile, after the bytes were read, and changes the source's
    // size and time. The source therefore has to be checked again before the copy is put in place.
    resolver_.SetAfterCopyHookForTesting([this] { Write("src.bin", "0123456789 and more", 1700000100); });
    EXPECT_EQ(resolver_.CopySameHashFile(FileNode("\\dst.bin", "0123456789")), 0);
    EXPECT_EQ(Read("dst.bin"), "synced old");
    EXPECT_EQ(Mtime("dst.bin"), 1700000000);  // not given the node's times
    EXPECT_EQ(Read("src.bin"), "0123456789 and more");
    EXPECT_TRUE(Names(".Veskcache/files").empty());
}

TEST_F(ConflictFixture, SameHashCopyNeverReplacesAChangedDestination) {
    Write("src.bin", "same bytes", 1700000000);
    SaveRow("\\src.bin", "same bytes", 1700000000);
    // A destination edited locally is kept aside before the copy takes its name.
    Write("dst.bin", "my edit", 1700000500);
    EXPECT_EQ(resolver_.CopySameHashFile(FileNode("\\dst.bin", "same bytes")), 1);
    EXPECT_EQ(Read("dst.bin"), "same bytes");
    EXPECT_EQ(Read(Copy("dst", ".bin")), "my edit");

    // A destination that appears while the copy runs is never replaced.
    resolver_.SetAfterCopyHookForTesting([this] { Write("dst2.bin", "appeared", 1700000900); });
    EXPECT_EQ(resolver_.CopySameHashFile(FileNode("\\dst2.bin", "same bytes")), 0);
    EXPECT_EQ(Read("dst2.bin"), "appeared");

    // Nor one edited while the copy runs.
    resolver_.SetAfterCopyHookForTesting([this] { Write("dst2.bin", "edited again", 1700000950); });
    // This row matches the file on disk, so dst2.bin counts as synced when the call starts.
    // Without it the file would be kept aside first, and the edit made by the hook would not be
    // what is tested.
    SaveRow("\\dst2.bin", "appeared", 1700000900);
    EXPECT_EQ(resolver_.CopySameHashFile(FileNode("\\dst2.bin", "same bytes")), 0);
    EXPECT_EQ(Read("dst2.bin"), "edited again");
}

TEST_F(ConflictFixture, EmptyCloudFileKeepsAChangedLocalFileAside) {
    Write("notes.txt", "unsaved work", 1700000500);
    const CloudNode node = FileNode("\\notes.txt", "", 1710000000);
    // Neither a row nor a source file was set up, and the call still returns 1: an empty file can
    // be made without a source. The changed local file is moved aside first, as in any other
    // conflict.
    EXPECT_EQ(resolver_.CopySameHashFile(node), 1);
    EXPECT_EQ(Read("notes.txt"), "");
    EXPECT_EQ(Mtime("notes.txt"), 1710000000);
    EXPECT_EQ(Read(Copy("notes", ".txt")), "unsaved work");

    // Without anything local only the empty file is made, with the node's times.
    EXPECT_EQ(resolver_.CopySameHashFile(FileNode("\\new\\empty.dat", "", 1710000111)), 1);
    EXPECT_EQ(Read("new/empty.dat"), "");
    EXPECT_EQ(Mtime("new/empty.dat"), 1710000111);
}

}  // namespace
