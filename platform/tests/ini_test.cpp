/*
 * Checks the settings-file layer from outside: exact bytes after writes, lookup and trimming
 * rules, buffer cuts, refusals, and what readers see while other threads and processes change the
 * file. A typical IniTest case puts known bytes in a file of its own folder, calls the
 * Windows-style functions or the Ini* ones, then compares the raw bytes or a second read. Cases
 * with several processes start the writer helper through Child and wait for its "done" or "ready"
 * line. The helper has to lie in the same folder as the test program.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "tests/support/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The bytes of a UTF-16LE file with its byte-order mark.
std::string U16File(const std::u16string& text) {
    return Utf16LeBytes(text, true);
}

// Takes the length from the caller because the lists hold NULs between items; a string built from
// the pointer alone would end at the first one.
std::u16string Units(const WCHAR* p, size_t n) {
    return std::u16string(p, n);
}

// The units of a double-NUL list: each item and a NUL, then the final NUL.
std::u16string List(std::initializer_list<std::u16string_view> items) {
    // With the items "a" and "bc" this gives a, NUL, b, c, NUL, NUL: 6 units. The functions return
    // the count without the last NUL, so callers compare n + 1 units.
    std::u16string out;
    for (auto i : items) {
        out += i;
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs apart that go on at the same time.
        dir_ = fs::temp_directory_path() / ("vesk_ini_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short can leave a folder whose name comes up again. Several tests
        // count on the settings file not existing at the start, so the old folder goes first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "config.ini";
        wfile_ = Utf8ToWide(file_.string());
    }
    void TearDown() override {
        std::error_code ec;
        // A folder without write permission could not be emptied, so the owner's rights come back
        // before the removal. Both calls take an error code, so a failure here does not throw.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    const WCHAR* F() const { return wfile_.c_str(); }
    // The buffer has one unit more than the size passed on. The result is built from the returned
    // count and not up to a NUL, and with the default size anything beyond 255 units is cut.
    WString Read(const WCHAR* section, const WCHAR* key, const WCHAR* def = u"<def>", DWORD size = 256) {
        std::vector<WCHAR> buf(size + 1, u'#');
        const DWORD n = GetPrivateProfileStringW(section, key, def, buf.data(), size, F());
        return WString(buf.data(), n);
    }
    fs::path dir_;
    fs::path file_;
    WString wfile_;
};

std::string HelperPath() {
    char self[4096];
    // readlink adds no NUL, hence the byte kept free and the explicit end on the next line. When
    // it fails, the path is empty and the helper's bare name is returned.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    return (fs::path(self).parent_path() / "platform_helper_ini_writer").string();
}

// A child running the writer helper with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    explicit Child(std::vector<std::string> args) {
        const std::string helper = HelperPath();
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        std::vector<char*> argv{const_cast<char*>(helper.c_str())};
        // The pointers lead into args, the constructor's own copy, which outlives the spawn call.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ), 0) << helper;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        // The write end is already closed on this side, so only the child holds one. ReadLine
        // therefore meets the end of the pipe when the child exits, instead of blocking.
        out = p[0];
    }
    // A test that leaves early still gets rid of its child: it is killed and then reaped, so no
    // zombie stays. After Wait the pid is -1 and nothing is signalled, since the system may have
    // given the number to another process.
    ~Child() {
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Reads a byte at a time so that nothing after the line end is taken from the pipe. If the
    // child ends first, what has come so far is returned, possibly an empty string.
    std::string ReadLine() {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // Returns the raw wait status. 0 stands for an exit with code 0; another exit code or a death
    // by signal gives something else.
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// ---- Layout of the file ------------------------------------------------------------------

TEST_F(IniTest, Utf16FileStaysUtf16WithNewKeysInTheirSectionAndNewSectionsAtTheEnd) {
    // A file holding nothing but the mark is enough to settle the encoding: the writes that follow
    // stay in UTF-16.
    WriteFileBytes(file_, std::string("\xFF\xFE", 2));
    ASSERT_TRUE(WritePrivateProfileStringW(u"global", u"version", u"3", F()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"user", u"name", u"云盘", F()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"GLOBAL", u"lang", u"zh", F()));    // appended to [global]
    ASSERT_TRUE(WritePrivateProfileStringW(u"global", u"VERSION", u"4", F()));  // replaced in place
    // "lang" was written after [user] existed and still stands in [global], before the [user]
    // header. New keys go to the end of their section, not of the file.
    EXPECT_EQ(ReadFileBytes(file_), U16File(u"[global]\r\nversion=4\r\nlang=zh\r\n[user]\r\nname=云盘\r\n"));
    EXPECT_EQ(Read(u"user", u"NAME"), u"云盘");

    // Lines the write does not touch keep their bytes: blanks, comments, a blank line
    // between sections, LF-only line ends and a last line without a line end.
    WriteFileBytes(file_, U16File(u"; top\n[a]\r\n x = 1 \r\n\r\n[b]\ny=2"));
    // The new key goes after the last line with content, so z=3 stands above the blank line that
    // separates the sections. In [b], y=2 had no line end and must get one first, or w=4 would run
    // on in the same line.
    ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"z", u"3", F()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"b", u"w", u"4", F()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"c", u"v", u"5", F()));
    EXPECT_EQ(ReadFileBytes(file_),
              U16File(u"; top\n[a]\r\n x = 1 \r\nz=3\r\n\r\n[b]\ny=2\r\nw=4\r\n[c]\r\nv=5\r\n"));
}

TEST_F(IniTest, FilesWithoutByteOrderMarkAreCodePage936) {
    // A file created by a write is in code page 936.
    ASSERT_TRUE(WritePrivateProfileStringW(u"设置", u"名", u"同步", F()));
    std::string expect = "[\xC9\xE8\xD6\xC3]\r\n\xC3\xFB=\xCD\xAC\xB2\xBD\r\n";
    // Compared as bytes because the read below would succeed with any encoding that the layer
    // writes and reads back alike.
    EXPECT_EQ(ReadFileBytes(file_), expect);
    EXPECT_EQ(Read(u"设置", u"名"), u"同步");

    // An existing 936 file: read in that page; untouched lines keep their bytes even when
    // they are not valid in it.
    WriteFileBytes(file_, "[\xD4\xC6\xC5\xCC]\nk=\xCD\xAC\n\xFF\xFF\n");
    EXPECT_EQ(Read(u"云盘", u"k"), u"同");
    // The line that is not valid in the code page belongs to this section, so k2 goes after it.
    // The new line ends in CRLF although the others end in LF.
    ASSERT_TRUE(WritePrivateProfileStringW(u"云盘", u"k2", u"步", F()));
    EXPECT_EQ(ReadFileBytes(file_), "[\xD4\xC6\xC5\xCC]\nk=\xCD\xAC\n\xFF\xFF\nk2=\xB2\xBD\r\n");
}

TEST_F(IniTest, NamesIgnoreCaseAndValuesAreTrimmedAndUnquoted) {
    WriteFileBytes(file_, U16File(u"[Sec]\r\n"
                                  u"  Plain  =  some value  \r\n"
                                  u"dq=\"quoted  \"\r\n"
                                  u"sq=' single '\r\n"
                                  u"mixed=\"abc'\r\n"
                                  u"one=\"\r\n"
                                  u"inner=a\"b\"\r\n"
                                  u"empty=\r\n"
                                  u"novalue\r\n"
                                  u";comment=1\r\n"
                                  u"dup=first\r\n"
                                  u"DUP=second\r\n"
                                  u"[sec]\r\n"
                                  u"other=x\r\n"));
    // Blanks around a value go first, then one matching pair of quotes; blanks inside the quotes
    // stay. A lone quote or two different ones are kept. "empty=" counts as found and gives "",
    // while a line without "=" gives the default. Of two equal keys the first wins, and the second
    // [sec] is not searched, so "other" is missing.
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expect;
    } cases[] = {
        {u"sec", u"plain", u"some value"}, {u"SEC", u"PLAIN", u"some value"},
        {u"sec", u"dq", u"quoted  "},      {u"sec", u"sq", u" single "},
        {u"sec", u"mixed", u"\"abc'"},     {u"sec", u"one", u"\""},
        {u"sec", u"inner", u"a\"b\""},     {u"sec", u"empty", u""},
        {u"sec", u"novalue", u"<def>"},    {u"sec", u";comment", u"<def>"},
        {u"sec", u"dup", u"first"},        {u"sec", u"other", u"<def>"},
        {u"sec", u"missing", u"<def>"},    {u"nosuch", u"plain", u"<def>"},
        {u"sec", u"", u"<def>"},           {u" sec\t", u" plain ", u"some value"},
        {u"sec", u"  ", u"<def>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.section, c.key), c.expect) << WideToUtf8(c.section) << "/" << WideToUtf8(c.key);
    }
    // The default loses trailing blanks only; nullptr is "".
    EXPECT_EQ(Read(u"sec", u"missing", u" d  "), u" d");
    // A line feed is not one of the blanks trimmed from the end of a default.
    EXPECT_EQ(Read(u"sec", u"missing", u"\n"), u"\n");
    EXPECT_EQ(Read(u"sec", u"missing", nullptr), u"");
    EXPECT_EQ(IniReadString(wfile_, u"SEC", u"Plain"), u"some value");
    EXPECT_EQ(IniReadString(wfile_, u"sec", u"x", u"dflt"), u"dflt");

    // A write finds the same key: the line keeps the file's spelling of the name.
    ASSERT_TRUE(IniWriteString(wfile_, u" SEC ", u" PLAIN ", u"new"));
    EXPECT_EQ(IniReadKeys(wfile_, u"sec").front(), u"Plain");
    EXPECT_EQ(Read(u"sec", u"plain"), u"new");
    // The old line was "  Plain  =  some value  ". Its spelling of the name survives the write,
    // but the blanks around the name and the value do not.
    EXPECT_EQ(IniReadSectionLines(wfile_, u"sec").front(), u"Plain=new");
}

TEST_F(IniTest, MissingFileGivesTheDefaultAndCreatesNothing) {
    EXPECT_EQ(Read(u"s", u"k", u"fallback"), u"fallback");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The default is signed and the result unsigned, so -7 comes back with the same bits, as
    // 4294967289.
    EXPECT_EQ(GetPrivateProfileIntW(u"s", u"k", -7, F()), static_cast<UINT>(-7));
    // Deleting from a file that does not exist counts as done, and must not create an empty file
    // on the way.
    EXPECT_TRUE(WritePrivateProfileStringW(u"s", u"k", nullptr, F()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"s", nullptr, nullptr, F()));
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(IniTest, IntegerReads) {
    // Parsing stops at the first character that does not fit: "12ab" is 12 and "ab" is 0. Decimal
    // numbers out of range stop at the nearest limit, so 99999999999 becomes 2147483647, whereas
    // 0xFFFFFFFF is taken as bits and gives -1. The lowest value is written as -2147483647 - 1
    // because 2147483648 does not fit an int.
    struct Case {
        const char16_t* text;
        INT expect;
    } cases[] = {
        {u"0", 0},
        {u"42", 42},
        {u"-1", -1},
        {u"+17", 17},
        {u"  12", 12},
        {u"12ab", 12},
        {u"ab", 0},
        {u"-", 0},
        {u"0x1F", 31},
        {u"0XfF", 255},
        {u"-0x10", -16},
        {u"0x", 0},
        {u"2147483647", 2147483647},
        {u"99999999999", 2147483647},
        {u"-2147483648", -2147483647 - 1},
        {u"-99999999999", -2147483647 - 1},
        {u"0xFFFFFFFF", -1},
        {u"\"5\"", 5},
        {u"1 2", 1},
    };
    std::u16string body = u"[n]\r\nempty=\r\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        body += u"k" + AsciiToWide(std::to_string(i)) + u"=" + cases[i].text + u"\r\n";
    }
    WriteFileBytes(file_, U16File(body));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const WString key = u"k" + AsciiToWide(std::to_string(i));
        // No case expects 99, so that result would show that the key was not found. Text without
        // digits has to give 0 and not the default.
        EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"n", key.c_str(), 99, F())), cases[i].expect)
            << WideToUtf8(cases[i].text);
    }
    // An empty value gives the default here, unlike in a string read, where it gives "".
    EXPECT_EQ(GetPrivateProfileIntW(u"n", u"empty", 99, F()), 99u);
    EXPECT_EQ(GetPrivateProfileIntW(u"n", u"absent", -5, F()), static_cast<UINT>(-5));
    EXPECT_EQ(GetPrivateProfileIntW(u"n", u"absent", 0, F()), 0u);
}

// ---- Buffers ------------------------------------------------------------------------------

TEST_F(IniTest, StringReadsAreCutToTheBuffer) {
    WriteFileBytes(file_, U16File(u"[s]\r\nk=abcdef\r\n"));
    // The result counts the units without the NUL: size 6 holds "abcde" and the NUL and returns 5.
    // Size 7 returns 6, also size - 1, though nothing was cut, so the count alone does not prove a
    // cut.
    struct Case {
        DWORD size;
        DWORD result;
        const char16_t* text;
    } cases[] = {{1, 0, u""}, {2, 1, u"a"}, {6, 5, u"abcde"}, {7, 6, u"abcdef"}, {100, 6, u"abcdef"}};
    for (const Case& c : cases) {
        std::vector<WCHAR> buf(c.size + 1, u'#');
        EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"", buf.data(), c.size, F()), c.result) << c.size;
        EXPECT_EQ(WString(buf.data()), c.text) << c.size;
        EXPECT_EQ(buf[c.size], u'#') << "wrote past the buffer at size " << c.size;
    }
    // Size 0 writes nothing at all; the default is cut the same way.
    WCHAR one = u'#';
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"", &one, 0, F()), 0u);
    EXPECT_EQ(one, u'#');
    WCHAR buf[4];
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"x", u"default", buf, 4, F()), 3u);
    EXPECT_EQ(WString(buf), u"def");
}

TEST_F(IniTest, ListsOfSectionsKeysAndLines) {
    WriteFileBytes(file_, U16File(u"[a]\r\nx=1\r\ny = 2\r\n;c\r\nlink|target\r\n[bc]\r\n[]\r\nz=3\r\n"));
    WCHAR buf[64];
    // Section names.
    DWORD n = GetPrivateProfileStringW(nullptr, u"ignored", u"def", buf, 64, F());
    // The section "[]" has an empty name and is listed too. The units are a, NUL, b, c, NUL, NUL,
    // so n is 6, and the final NUL makes 7.
    EXPECT_EQ(Units(buf, n + 1), List({u"a", u"bc", u""}));
    EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 64, F()), 6u);
    // Keys of a section; a missing or empty section gives the default instead.
    n = GetPrivateProfileStringW(u"A", nullptr, u"def", buf, 64, F());
    // A line without "=" is listed as a key, although a string read of such a key gives the
    // default. The comment line is left out.
    EXPECT_EQ(Units(buf, n + 1), List({u"x", u"y", u"link|target"}));
    EXPECT_EQ(Read(u"nosuch", nullptr, u"def"), u"def");
    EXPECT_EQ(Read(u"bc", nullptr, u"def"), u"def");
    // Section lines, trimmed, as written.
    n = GetPrivateProfileSectionW(u"a", buf, 64, F());
    EXPECT_EQ(Units(buf, n + 1), List({u"x=1", u"y = 2", u"link|target"}));
    EXPECT_EQ(GetPrivateProfileSectionW(u"nosuch", buf, 64, F()), 0u);
    // A missing section still leaves a proper empty list of two NULs, so a caller that walks the
    // buffer stops at once.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(IniReadSectionNames(wfile_), (std::vector<WString>{u"a", u"bc", u""}));
    EXPECT_EQ(IniReadKeys(wfile_, u"a"), (std::vector<WString>{u"x", u"y", u"link|target"}));

    // Lists cut to size - 2 and end in two NULs. "a\0bc\0" is 5 units.
    struct Case {
        // A list that fits needs its own units and one more NUL: 5 + 1 = 6, so size 6 returns all
        // 5. At size 5 only 3 units stay, a, NUL, b, and two NULs fill the rest.
        DWORD size;
        DWORD result;
        std::u16string units;
    } cases[] = {
        {8, 5, std::u16string(u"a\0bc\0\0", 6)}, {7, 5, std::u16string(u"a\0bc\0\0", 6)},
        {6, 5, std::u16string(u"a\0bc\0\0", 6)}, {5, 3, std::u16string(u"a\0b\0\0", 5)},
        {3, 1, std::u16string(u"a\0\0", 3)},     {2, 0, std::u16string(u"\0\0", 2)},
    };
    WriteFileBytes(file_, U16File(u"[a]\r\n[bc]\r\n"));
    for (const Case& c : cases) {
        WCHAR b[16];
        std::fill(std::begin(b), std::end(b), u'#');
        EXPECT_EQ(GetPrivateProfileSectionNamesW(b, c.size, F()), c.result) << c.size;
        EXPECT_EQ(Units(b, c.units.size()), c.units) << c.size;
        EXPECT_EQ(b[c.size], u'#') << c.size;
    }
}

// ---- Writes -------------------------------------------------------------------------------

TEST_F(IniTest, DeletesAndWholeSectionWrites) {
    WriteFileBytes(file_, U16File(u"[a]\r\nx=1\r\nX=again\r\ny=2\r\n\r\n[b]\r\nz=3\r\n[c]\r\nw=4\r\n"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"x", nullptr, F()));  // every occurrence
    // Had only the first line been deleted, this read would now find "X=again".
    EXPECT_EQ(Read(u"a", u"x"), u"<def>");
    ASSERT_TRUE(WritePrivateProfileStringW(u"B", nullptr, nullptr, F()));
    EXPECT_EQ(ReadFileBytes(file_), U16File(u"[a]\r\ny=2\r\n\r\n[c]\r\nw=4\r\n"));

    // Replacing a section keeps its place and the blank line after it.
    ASSERT_TRUE(WritePrivateProfileSectionW(u"a", u"/home/u/a|/data/b/\0k=v\0", F()));
    // Lines without "=" are accepted in a whole-section write. The literal ends in a written NUL
    // and the one the language adds, and together they close the list.
    EXPECT_EQ(ReadFileBytes(file_), U16File(u"[a]\r\n/home/u/a|/data/b/\r\nk=v\r\n\r\n[c]\r\nw=4\r\n"));
    EXPECT_EQ(IniReadSectionLines(wfile_, u"a"), (std::vector<WString>{u"/home/u/a|/data/b/", u"k=v"}));
    // A new section goes to the end; an empty list leaves the header alone; nullptr deletes.
    ASSERT_TRUE(WritePrivateProfileSectionW(u"junction", u"p|q\0", F()));
    ASSERT_TRUE(WritePrivateProfileSectionW(u"c", u"\0", F()));
    EXPECT_EQ(ReadFileBytes(file_),
              U16File(u"[a]\r\n/home/u/a|/data/b/\r\nk=v\r\n\r\n[c]\r\n[junction]\r\np|q\r\n"));
    ASSERT_TRUE(WritePrivateProfileSectionW(u"a", nullptr, F()));
    EXPECT_EQ(ReadFileBytes(file_), U16File(u"[c]\r\n[junction]\r\np|q\r\n"));
}

TEST_F(IniTest, WritesThatWouldChangeTheStructureAreRefused) {
    ASSERT_TRUE(IniWriteString(wfile_, u"s", u"k", u"v"));
    const std::string before = ReadFileBytes(file_);
    // Each case would be read back as something else: a line break starts another line, "=" splits
    // the key early, "[x]" looks like a header and ";k" like a comment. An empty key could not be
    // found again.
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"s", u"k", u"v\r\nadmin=1"}, {u"s", u"k", u"v\n[x]"}, {u"s", u"a=b", u"v"}, {u"s", u"[x]", u"v"},
        {u"s", u";k", u"v"},           {u"s]", u"k", u"v"},     {u"s\n", u"k", u"v"}, {u"s", u"", u"v"},
    };
    for (const Case& c : cases) {
        // Cleared so that a code left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, F())) << WideToUtf8(c.value);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // One bad line refuses the whole list. "ok=1" must not be written either, which the byte
    // comparison at the end proves.
    EXPECT_FALSE(WritePrivateProfileSectionW(u"s", u"ok=1\0[evil]\0", F()));
    EXPECT_FALSE(WritePrivateProfileSectionW(u"s", u"a=1\r\nb=2\0", F()));
    EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", F()));
    // With all names null the call is, as in Windows, only a request to flush: it succeeds and
    // changes nothing.
    EXPECT_TRUE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, F()));
    EXPECT_EQ(ReadFileBytes(file_), before);
}

TEST_F(IniTest, WriteErrorsAreMapped) {
    const WString missing = Utf8ToWide((dir_ / "nofolder" / "x.ini").string());
    EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"v", missing.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir_ / "nofolder"));

    // 300 bytes are more than the 255 that common Linux file systems allow for one name.
    const WString tooLong = Utf8ToWide((dir_ / std::string(300, 'n')).string());
    EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"v", tooLong.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    // A read-only file stays as it is.
    ASSERT_TRUE(IniWriteString(wfile_, u"s", u"k", u"v"));
    // Writes replace the file, and a rename needs rights on the folder, not on the old file. The
    // refusal therefore has to come from the layer looking at the file's own permissions.
    fs::permissions(file_, fs::perms::owner_read);
    EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"w", F()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WritePrivateProfileStringW(u"s", nullptr, nullptr, F()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(u"s", u"k"), u"v");
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IniTest, RewriteKeepsModeAndFollowsLinks) {
    WriteFileBytes(file_, U16File(u"[s]\r\n"));
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path link = dir_ / "link.ini";
    fs::create_symlink(file_, link);
    // The write must reach the file behind the link. Renaming over the link's own path would turn
    // it into a plain file and leave the target as it was.
    ASSERT_TRUE(IniWriteString(Utf8ToWide(link.string()), u"s", u"k", u"v"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(file_), U16File(u"[s]\r\nk=v\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // A replaced file is a new one, so the layer has to carry the old mode over; otherwise private
    // settings could become readable to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another user's file rewritten by root stays that user's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(IniWriteString(wfile_, u"s", u"k", u"w"));
        ASSERT_EQ(::stat(file_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }

    // A name as long as a component may be has room for the temporary name too.
    const WString longName = Utf8ToWide((dir_ / (std::string(250, 'n') + ".ini")).string());
    // The name has 254 bytes. A temporary name of the form used in the kill test adds 16, which
    // makes 270 and is over the limit of 255, so the layer cannot simply extend the name.
    ASSERT_TRUE(IniWriteString(longName, u"s", u"k", u"v"));
    ASSERT_TRUE(IniWriteString(longName, u"s", u"k", u"w"));
    EXPECT_EQ(IniReadString(longName, u"s", u"k"), u"w");
}

// ---- Concurrency and crashes ----------------------------------------------------------------

// ---- Reads of a file that changes ----------------------------------------------------------

// Rewrites the file where it is: the same inode, and the same size when the bytes are.
void RewriteInPlace(const fs::path& file, const std::string& bytes) {
    // Opened without O_TRUNC, so the file is not emptied first. The old bytes are written over,
    // and ftruncate then cuts what a longer old text left behind.
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ::close(fd);
}

std::string OneKey(const std::string& value) {
    return "[s]\r\nk=" + value + "\r\n";
}

// Every kind of change is seen by the next read: in place within the same clock tick and
// with the same size (the stamp may not tell it), by rename from another writer, by another
// process through this layer, through this layer here, and removal.
TEST_F(IniTest, ReadsSeeEveryChangeAtOnce) {
    WriteFileBytes(file_, OneKey("00"));
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"00");
    // i runs from 1 to 49, so the values are 11 to 59: two digits like the "00" before them, and
    // the file size stays the same.
    for (int i = 1; i < 50; ++i) {
        const std::string v = std::to_string(10 + i);
        RewriteInPlace(file_, OneKey(v));
        ASSERT_EQ(IniReadString(wfile_, u"s", u"k"), AsciiToWide(v)) << "same size, same tick, round " << i;
        ASSERT_EQ(GetPrivateProfileIntW(u"s", u"k", -1, F()), static_cast<UINT>(10 + i));
    }
    const fs::path other = dir_ / "other.tmp";
    WriteFileBytes(other, OneKey("renamed"));
    fs::rename(other, file_);
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"renamed");
    Child child({"keys", file_.string(), "s", "p", "2"});
    EXPECT_EQ(child.ReadLine(), "done");
    EXPECT_EQ(child.Wait(), 0);
    // "k" from the renamed file is still there, so the other process added to the current content
    // and did not write over it.
    EXPECT_EQ(IniReadKeys(wfile_, u"s"), (std::vector<WString>{u"k", u"p0", u"p1"}));
    for (int i = 0; i < 20; ++i) {
        const WString v = AsciiToWide(std::to_string(i));
        ASSERT_TRUE(IniWriteString(wfile_, u"s", u"k", v));
        ASSERT_EQ(IniReadString(wfile_, u"s", u"k"), v);
    }
    fs::remove(file_);
    EXPECT_EQ(Read(u"s", u"k"), u"<def>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A file unchanged for a while is answered without reading it again (a writer holding its
// lock does not hold the read up), and any change after that is still seen: in place with
// the same size, with the old modification time put back, and by rename.
TEST_F(IniTest, AFileUnchangedForAWhileIsNotReadAgainUntilItChanges) {
    WriteFileBytes(file_, OneKey("old"));
    struct stat st {};
    // These times are kept to be put back further down, when the test hides a change behind the
    // old modification time.
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Longer than a stamp takes to settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"old");

    const int held = ::open(file_.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // Stands in for a writer at work. flock locks belong to the open file, so this one also blocks
    // another open of the file within the same process. A read that asks for the lock would wait.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<bool> done{false};
    WString seen;
    // Reading on a second thread keeps a blocked read from hanging the test. "seen" is a plain
    // string and is looked at only after the join.
    std::thread reader([&] {
        seen = IniReadString(wfile_, u"s", u"k");
        done = true;
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Noted before the lock is released, because afterwards a reader that had been waiting would
    // finish as well.
    const bool answeredWhileLocked = done;
    ::flock(held, LOCK_UN);
    ::close(held);
    reader.join();
    EXPECT_TRUE(answeredWhileLocked);
    EXPECT_EQ(seen, u"old");

    RewriteInPlace(file_, OneKey("new"));
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"new");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"new");
    RewriteInPlace(file_, OneKey("put"));
    // Only the access and modification times can be set. The kernel still moves the inode's change
    // time, which leaves a trace even though size, inode and modification time match.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"put") << "the old modification time put back";
    const fs::path other = dir_ / "other.tmp";
    WriteFileBytes(other, OneKey("ren"));
    fs::rename(other, file_);
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k"), u"ren");
}

TEST_F(IniTest, ConcurrentWritersKeepEveryKey) {
    WriteFileBytes(file_, std::string("\xFF\xFE", 2));
    const int perWriter = 40;
    // Two processes and two threads add to the same section at once. A write reads the file and
    // puts back the whole of it, so two overlapping ones would lose a key unless the layer keeps
    // both processes and threads apart. The expected total is 4 * 40 = 160 keys.
    Child a({"keys", file_.string(), "shared", "a", std::to_string(perWriter)});
    Child b({"keys", file_.string(), "shared", "b", std::to_string(perWriter)});
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const WString prefix = t == 0 ? u"t" : u"u";
            for (int i = 0; i < perWriter; ++i) {
                const WString n = AsciiToWide(std::to_string(i));
                EXPECT_TRUE(IniWriteString(wfile_, u"shared", prefix + n, n));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(a.ReadLine(), "done");
    EXPECT_EQ(b.ReadLine(), "done");
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_EQ(IniReadKeys(wfile_, u"shared").size(), static_cast<size_t>(4 * perWriter));
    for (const char16_t* prefix : {u"a", u"b", u"t", u"u"}) {
        for (int i = 0; i < perWriter; ++i) {
            const WString n = AsciiToWide(std::to_string(i));
            EXPECT_EQ(IniReadString(wfile_, u"shared", prefix + n), n) << WideToUtf8(prefix) << i;
        }
    }
    EXPECT_EQ(ReadFileBytes(file_).substr(0, 2), "\xFF\xFE");
}

TEST_F(IniTest, AWriterKilledMidWriteLeavesAWholeFile) {
    const int keys = 4;
    const size_t length = 200000;  // large enough that a kill often lands inside a write
    // All the keys exist from the start, so the count of 4 holds even if the writer dies before it
    // has gone through them all.
    std::u16string body = u"[s]\r\n";
    for (int i = 0; i < keys; ++i)
        body += u"k" + AsciiToWide(std::to_string(i)) + u"=" + WString(length, u'A') + u"\r\n";
    WriteFileBytes(file_, U16File(body));
    for (int round = 0; round < 5; ++round) {
        Child churn({"churn", file_.string(), "s", std::to_string(keys), std::to_string(length)});
        ASSERT_EQ(churn.ReadLine(), "ready");
        // Wait for the file to be replaced a few times, then kill the writer.
        struct stat st {};
        ::stat(file_.c_str(), &st);
        ino_t last = st.st_ino;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A new inode shows that the file was replaced. Round 0 waits for 2 changes and round 4
        // for 6, so the kills come at different moments. The deadline keeps a slow machine from
        // looping here for good.
        for (int changes = 0; changes < 2 + round && std::chrono::steady_clock::now() < deadline;) {
            if (::stat(file_.c_str(), &st) == 0 && st.st_ino != last) {
                last = st.st_ino;
                ++changes;
            }
            // With WNOHANG, 0 means that the writer is still running. Any other answer means it
            // ended by itself, and its last line tells why.
            ASSERT_EQ(::waitpid(churn.pid, nullptr, WNOHANG), 0)
                << "the writer stopped: " << churn.ReadLine();
            ::usleep(1000);  // polling the file, not waiting for an outcome
        }
        ::kill(churn.pid, SIGKILL);
        // Reaped before the checks, so nothing can still be writing while the file is read.
        churn.Wait();
        // The file holds every key with a whole value of one letter.
        const std::vector<WString> names = IniReadKeys(wfile_, u"s");
        ASSERT_EQ(names.size(), static_cast<size_t>(keys));
        for (int i = 0; i < keys; ++i) {
            const WString v = IniReadString(wfile_, u"s", u"k" + AsciiToWide(std::to_string(i)));
            ASSERT_EQ(v.size(), length);
            // The writer fills a value with one letter and changes it from write to write. A
            // second letter would mean that parts of two writes were mixed.
            EXPECT_EQ(v.find_first_not_of(v[0]), WString::npos);
        }
    }
    // A temporary file left behind by the killed writer is never read, and the next write
    // clears it away.
    WriteFileBytes(dir_ / ".config.ini.ini-new-AbC123", U16File(u"[s]\r\nk0=half"));
    EXPECT_EQ(IniReadString(wfile_, u"s", u"k0").size(), length);
    ASSERT_TRUE(IniWriteString(wfile_, u"s", u"after", u"1"));
    for (const auto& e : fs::directory_iterator(dir_)) {
        // Covers the planted file and whatever the killed writers left: after one successful write
        // only the settings file may remain.
        EXPECT_EQ(e.path().filename(), "config.ini");
    }
}

}  // namespace
