// Util: URL texts, splitting, line files, the credential split, path texts and deletes.
#include <gtest/gtest.h>

#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "foundation/util/util.h"
#include "platform/sysinfo/sysinfo.h"
#include "tests/support/files.h"

namespace {

TEST(Util, UrlEncoderTable) {
    // Every byte value: the unreserved set is kept, a blank is '+', the rest %XX.
    std::string all;
    // The text includes byte 0, so the encoder must go by the length it is given and not stop at a
    // terminator.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    size_t n = 0;
    // The caller owns the returned array and frees it with delete[]. The length written to n
    // leaves out the terminator that follows the text.
    char* enc = Util::UrlEncodeBytes(reinterpret_cast<const uint8_t*>(all.data()), all.size(), &n);
    std::string expect;
    for (int b = 0; b < 256; ++b) {
        if (isalnum(b) || b == '-' || b == '.' || b == '_')
            expect.push_back(static_cast<char>(b));
        else if (b == ' ')
            expect.push_back('+');
        else {
            char hex[4];
            snprintf(hex, sizeof(hex), "%%%02X", b);
            expect += hex;
        }
    }
    EXPECT_EQ(expect, std::string(enc, n));
    EXPECT_EQ('\0', enc[n]);
    delete[] enc;
    // The first 13 characters end just before the encoded tilde: "a+b" is 3, "%2F" makes 6, "c" 7,
    // and the two UTF-8 bytes of ü add 6 more. The tilde is checked on the next line.
    EXPECT_EQ("a+b%2Fc%C3%BC~", Util::UrlEncode(u"a b/cü~").substr(0, 13) + "~");
    EXPECT_EQ("%7E", Util::UrlEncode(u"~"));
    EXPECT_EQ("", Util::UrlEncode(u""));
}

TEST(Util, UrlHostAndNormalise) {
    EXPECT_EQ(u"h.example.com:8443", Util::GetHostFromUrl(u"https://h.example.com:8443/intf.php?x=1"));
    EXPECT_EQ(u"", Util::GetHostFromUrl(u"https://h.example.com"));
    EXPECT_EQ(u"", Util::GetHostFromUrl(u"ftp://h/x"));
    EXPECT_EQ(u"a.com", Util::GetHostFromUrl(u"see http://a.com/x"));
    // A scheme at the start wins over one inside the query.
    EXPECT_EQ(u"s.com", Util::GetHostFromUrl(u"https://s.com/p?u=http://evil/"));
    WString u = u"  WWW.Example.COM/a ";
    Util::NormalizeHttpUrl(u);
    EXPECT_EQ(u"http://www.example.com/a", u);
    u = u"HTTPS://x/";
    Util::NormalizeHttpUrl(u);
    EXPECT_EQ(u"https://x/", u);
}

TEST(Util, Splitting) {
    // The pieces point into this buffer, which is cut up by the call, so it must outlive them and
    // can't be read as one text afterwards.
    WString text = u"a;b;";
    char16_t* pieces[5];
    // The trailing separator yields a third, empty piece. Slots beyond the count also point to an
    // empty text, so reading pieces[4] is allowed.
    EXPECT_EQ(3, Util::SplitInPlace(text.data(), u';', pieces, 5, false));
    EXPECT_EQ(u"a", WString(pieces[0]));
    EXPECT_EQ(u"b", WString(pieces[1]));
    EXPECT_EQ(u"", WString(pieces[2]));
    EXPECT_EQ(u"", WString(pieces[4]));
    WString bounded = u"1,2,3,4";
    char16_t* two[2];
    // The count never exceeds the size of the array, even though the text holds four values.
    EXPECT_EQ(2, Util::SplitInPlace(bounded.data(), u',', two, 2, false));
    EXPECT_EQ(u"1", WString(two[0]));
    WString sanitise = u"x<y>&\"z|w";
    std::vector<char16_t*> v;
    // The last argument turns on the replacement of markup characters by underscores: after y, the
    // three characters > & " become three underscores.
    EXPECT_EQ(2, Util::SplitInPlaceToVector(sanitise.data(), u'|', v, true));
    EXPECT_EQ(u"x_y___z", WString(v[0]));
    WString empty;
    // An empty text still counts as one empty piece; only a null text gives 0.
    EXPECT_EQ(1, Util::SplitInPlace(empty.data(), u';', pieces, 5, false));
    EXPECT_EQ(0, Util::SplitInPlace(nullptr, u';', pieces, 5, false));

    std::vector<WString> out;
    // Unlike SplitInPlace, a text without the separator gives no pieces at all, not the whole
    // text, and empty pieces are dropped, so "a,,b" gives two.
    EXPECT_EQ(0u, Util::SplitString(u",", u"abc", out));
    EXPECT_EQ(2u, Util::SplitString(u",", u"a,,b", out));
    EXPECT_EQ((std::vector<WString>{u"a", u"b"}), out);

    EXPECT_EQ(u"1,234,567", Util::FormatThousands(1234567));
    EXPECT_EQ(u"999", Util::FormatThousands(999));
    EXPECT_EQ(u"1,000", Util::FormatThousands(1000));
    EXPECT_EQ(u"0", Util::FormatThousands(0));
    // Digits, blanks and minus signs pass in any position, and so does an empty text, so a true
    // result does not promise that the text parses as one number.
    EXPECT_TRUE(Util::IsNumberText(u"12-3 4"));
    EXPECT_TRUE(Util::IsNumberText(u""));
    EXPECT_FALSE(Util::IsNumberText(u"1a"));
    EXPECT_EQ(-17, Util::TextToInt(u"  -17abc"));
    EXPECT_EQ(0, Util::TextToInt(u"x"));
}

TEST(Util, CredentialSplitNeverLogsTheText) {
    ScratchFolder dir;
    const WString logPath = dir.Wide("sync.log");
    LogFileOptions o;
    o.path = logPath.c_str();
    ASSERT_TRUE(EngineLog().Open(o));
    std::string q, t;
    EXPECT_TRUE(Util::FindQTFromPwd("Q=1;T=2;", q, t));
    EXPECT_EQ("1", q);
    EXPECT_EQ("2", t);
    // A Q value holding "T=" does not give a wrong T.
    EXPECT_TRUE(Util::FindQTFromPwd("Q=aT=bad; T=good;", q, t));
    EXPECT_EQ("aT=bad", q);
    EXPECT_EQ("good", t);
    // Both values must be closed by a semicolon. Here T is not, so the call fails, but q has
    // already been written: the outputs mean nothing to a caller unless the result is true.
    EXPECT_FALSE(Util::FindQTFromPwd("Q=secretq;T=secrett", q, t));
    EXPECT_EQ("secretq", q);
    EXPECT_FALSE(Util::FindQTFromPwd("", q, t));
    EXPECT_FALSE(Util::FindQTFromPwd("T=1;", q, t));
    // "T=" counts only where a pair starts.
    EXPECT_FALSE(Util::FindQTFromPwd("Q=aT=bad;", q, t));
    EXPECT_TRUE(Util::FindQTFromPwd("T=first;Q=q;", q, t));
    EXPECT_EQ("first", t);
    EngineLog().Reset();
    EngineLog().Open(o);
    EXPECT_FALSE(Util::FindQTFromPwd("Q=secretq;T=secrett", q, t));
    WString log;
    Util::ReadWholeFile(logPath, log);
    // The error line must be there, or the check that no secret was written would also pass on an
    // empty log.
    EXPECT_NE(WString::npos, log.find(u"Util::FindQTFromPwd error: "));
    EXPECT_EQ(WString::npos, log.find(u"secret"));
    LogFileOptions none;
    EngineLog().Open(none);
}

// Lines of the engine log as text (UTF-16LE after the mark).
WString LogText(const ScratchFolder& dir, const std::string& rel) {
    return ReadUtf16LeFile(dir.Native(rel));
}

TEST(Util, ProxyDiagnostics) {
    ScratchFolder dir;
    const WString logPath = dir.Wide("sync.log");
    LogFileOptions o;
    o.path = logPath.c_str();
    // Without time stamps the log can be compared as a whole text.
    o.timeStamp = false;
    // A proxy set on the machine that runs the test would change the expected lines, so every
    // spelling is cleared first.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(v);
    const struct {
        const char* proxy;  // http_proxy, or nullptr
        bool configured;
        const char16_t* line;
        const char16_t* host;
        const char16_t* port;
    } cases[] = {
        {nullptr, false, u"代理服务器：无\r\n", u"", u""},
        {"http://user:pw@127.0.0.1:3128/", true, u"代理服务器: 127.0.0.1:3128\r\n", u"127.0.0.1", u"3128"}};
    for (const auto& c : cases) {
        if (c.proxy)
            setenv("http_proxy", c.proxy, 1);
        else
            unsetenv("http_proxy");
        // The log is emptied before each case, so it holds only the lines of that case when it is
        // compared.
        dir.WriteFile("sync.log", "");
        ASSERT_TRUE(EngineLog().Open(o));
        ProxyInfo info;
        // The result is 1 with and without a proxy; the empty host and port are what show that
        // none is set. User name and password are split off the host.
        EXPECT_EQ(1, Util::ReadIeProxySettings(info));
        EXPECT_EQ(c.host, info.proxyHost);
        EXPECT_EQ(c.port, info.proxyPort);
        EXPECT_EQ(c.configured, Util::ProxyDiagnosticText());
        const WString log = LogText(dir, "sync.log");
        // The kind of connection depends on the machine. On dial-up only the first line is
        // expected, on a local network the proxy line follows it.
        EXPECT_EQ(Util::IsDialUpConnection() ? u"上网方式：拨号上网\r\n"
                                             : WString(u"上网方式：局域网\r\n") + c.line,
                  log);
        EXPECT_EQ(WString::npos, log.find(u"pw"));  // proxy credentials never reach the log
    }
    unsetenv("http_proxy");
    LogFileOptions none;
    EngineLog().Open(none);
}

TEST(Util, SystemFacts) {
    SetOsVersionText("10.0.19045");
    // The version text splits at its dots: 10 is the major number, 19045 the build, and the short
    // text "10.0" leaves the build out.
    EXPECT_EQ(10, Util::GetOsMajorVersion());
    EXPECT_EQ(19045, Util::GetOsBuildNumber());
    EXPECT_EQ(u"10.0", Util::GetOsVersionText());
    SetOsVersionText("");
    ScratchFolder dir;
    dir.WriteFile("plain.bin", "no version here");
    // A file without version data and a file that does not exist give the same empty text.
    EXPECT_EQ(u"", Util::GetFileVersion(dir.Wide("plain.bin")));
    EXPECT_EQ(u"", Util::GetFileVersion(dir.Wide("missing")));
    EXPECT_EQ(u"", Util::GetInstallPid());
    EXPECT_EQ("", Util::GetIeVersion());
}

TEST(Util, PathTexts) {
    EXPECT_EQ(u"c.txt", Util::GetFileName(u"/a/b\\c.txt"));
    EXPECT_EQ(u"/a/b/", Util::GetDirectoryPart(u"/a/b/c.txt"));
    EXPECT_EQ(u"", Util::GetDirectoryPart(u"c.txt"));
    // Exactly one separator joins the parts, and backslashes turn into slashes. A doubled slash at
    // the start is also reduced to one, so "//srv" becomes "/srv".
    EXPECT_EQ(u"/a/b/c", Util::CombinePath(u"/a/b/", u"/c"));
    EXPECT_EQ(u"/root/Docs/a.txt", Util::CombinePath(u"/root", u"\\Docs\\a.txt"));
    EXPECT_EQ(u"/srv/x", Util::CombinePath(u"//srv", u"x"));
    EXPECT_EQ(u"\\a\\b", Util::EnsureLeadingBackslash(u"a/b"));
    EXPECT_EQ(u"\\a", Util::EnsureLeadingBackslash(u"\\a"));
    // An empty text stays empty; it does not become a lone backslash, which would name the root.
    EXPECT_EQ(u"", Util::EnsureLeadingBackslash(u""));
    // Letter case and a trailing separator are ignored, but the child must lie exactly one level
    // down and the folder name must match whole: "/r/ab" is not inside "/r/a".
    EXPECT_TRUE(Util::IsDirectChildPath(u"/r/A/", u"/r/a/f.txt"));
    EXPECT_FALSE(Util::IsDirectChildPath(u"/r/a", u"/r/a/s/f.txt"));
    EXPECT_FALSE(Util::IsDirectChildPath(u"/r/a", u"/r/ab"));
    EXPECT_EQ(u"/r/a", Util::NormalizeFolderPath(u" /r\\a// "));
    // A dot in a folder name is no extension. The flag decides whether the dot is returned, and
    // the result is in lower case.
    EXPECT_EQ(u"", Util::GetFileExtension(u"/r/a.b/file", true));
    EXPECT_EQ(u".txt", Util::GetFileExtension(u"/r/NOTE.TXT", true));
    EXPECT_EQ(u"txt", Util::GetFileExtension(u"/r/NOTE.TXT", false));
    EXPECT_TRUE(Util::IsExtensionInList(u"/r/a.DOC", u".txt;.doc;"));
    // List entries are matched whole, so ".do" does not match ".doc".
    EXPECT_FALSE(Util::IsExtensionInList(u"/r/a.do", u".txt;.doc;"));
    EXPECT_FALSE(Util::IsExtensionInList(u"/r/a", u".txt;"));
}

TEST(Util, LineFilesRoundTrip) {
    ScratchFolder dir;
    const WString path = dir.Wide("lines.txt");
    ASSERT_TRUE(Util::WriteLinesToFile(path, {u"one", u"二"}));
    // The length is given because the text contains zero bytes: 2 for the mark, 6 for "one", 2 for
    // 二, and 4 for each of the two line ends make 18.
    EXPECT_EQ(std::string("\xFF\xFEo\0n\0e\0\r\0\n\0\x8C\x4E\r\0\n\0", 18), dir.ReadFile("lines.txt"));
    std::vector<WString> lines;
    Util::ReadLinesFromFile(path, lines);
    EXPECT_EQ((std::vector<WString>{u"one", u"二"}), lines);
    // There is no mark here, so the bytes are read in the ANSI code page, where D6 D0 is 中. Lines
    // are trimmed, empty ones are dropped, and the two spellings of b become one entry.
    dir.WriteFile("ansi.txt", "  b \r\n\r\na\n\xD6\xD0\nb");
    std::set<WString> set;
    Util::ReadLinesToSet(dir.Wide("ansi.txt"), set);
    EXPECT_EQ((std::set<WString>{u"a", u"b", u"中"}), set);
    WString text;
    // A missing file counts as read, with an empty text; only an empty path is an error.
    EXPECT_TRUE(Util::ReadWholeFile(dir.Wide("missing"), text));
    EXPECT_EQ(u"", text);
    EXPECT_FALSE(Util::ReadWholeFile(u"", text));
    Util::CreateUnicodeFileIfMissing(dir.Wide("config.ini"));
    EXPECT_EQ("\xFF\xFE", dir.ReadFile("config.ini"));
    dir.WriteFile("kept.ini", "x=1");
    Util::CreateUnicodeFileIfMissing(dir.Wide("kept.ini"));
    EXPECT_EQ("x=1", dir.ReadFile("kept.ini"));
}

TEST(Util, DeletesNeverFollowLinks) {
    ScratchFolder dir;
    dir.WriteFile("tree/ro.txt", "r");
    dir.WriteFile("tree/sub/x.txt", "x");
    dir.WriteFile("target/keep.txt", "keep");
    std::filesystem::create_directory_symlink(dir.Native("target"), dir.Native("tree/sub/link"));
    // Taking away the write permission makes the file read-only, which must not stop the delete of
    // the tree.
    std::filesystem::permissions(dir.Native("tree/ro.txt"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_TRUE(Util::DeleteDirectoryRecursive(dir.Wide("tree")));
    EXPECT_FALSE(dir.Exists("tree"));
    EXPECT_EQ("keep", dir.ReadFile("target/keep.txt"));
    // The emptied folder went to the Trash.
    EXPECT_TRUE(dir.Exists("home/.local/share/Trash/files/tree"));

    std::filesystem::create_directory_symlink(dir.Native("target"), dir.Native("link2"));
    EXPECT_TRUE(Util::DeletePathForce(dir.Wide("link2")));
    EXPECT_FALSE(dir.Exists("link2"));
    EXPECT_EQ("keep", dir.ReadFile("target/keep.txt"));

    dir.WriteFile("perm/a/b.txt", "b");
    DWORD err = 0;
    EXPECT_TRUE(Util::DeletePermanently(dir.Wide("perm"), &err));
    EXPECT_FALSE(dir.Exists("perm"));
    // The second delete finds nothing and must fail with an error code, so deleting a missing path
    // is not treated as success.
    EXPECT_FALSE(Util::DeletePermanently(dir.Wide("perm"), &err));
    EXPECT_NE(0u, err);

    dir.WriteFile("bin.txt", "b");
    EXPECT_TRUE(Util::RecycleDelete(dir.Wide("bin.txt")));
    EXPECT_FALSE(dir.Exists("bin.txt"));
    EXPECT_FALSE(Util::RecycleDelete(u""));
    // A path far beyond any fixed buffer is handled whole, never cut to a parent.
    WString longPath = dir.Wide("tree2");
    for (int i = 0; i < 30; ++i)
        longPath += u"/abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";
    dir.WriteFile("tree2/keep.txt", "k");
    EXPECT_FALSE(Util::RecycleDelete(longPath));
    EXPECT_EQ("k", dir.ReadFile("tree2/keep.txt"));
}

TEST(Util, FilesAndFolders) {
    ScratchFolder dir;
    dir.WriteFile("f.bin", std::string(1234, 'x'));
    EXPECT_TRUE(Util::PathExists(dir.Wide("f.bin")));
    EXPECT_TRUE(Util::IsExistingFile(dir.Wide("f.bin")));
    EXPECT_FALSE(Util::IsExistingDirectory(dir.Wide("f.bin")));
    EXPECT_TRUE(Util::IsExistingDirectory(dir.Wide()));
    EXPECT_EQ(1234u, Util::GetFileSize64(dir.Wide("f.bin")));
    // A missing file has size 0, the same as an empty one, so existence must be checked
    // separately.
    EXPECT_EQ(0u, Util::GetFileSize64(dir.Wide("none")));
    // With true the whole path is made as folders; with false the last part is taken as a file
    // name, and only the folders above it are made.
    EXPECT_TRUE(Util::MakeFolders(dir.Wide("m/n/o"), true));
    EXPECT_TRUE(Util::IsExistingDirectory(dir.Wide("m/n/o")));
    EXPECT_TRUE(Util::MakeFolders(dir.Wide("p/q/file.txt"), false));
    EXPECT_TRUE(Util::IsExistingDirectory(dir.Wide("p/q")));
    EXPECT_FALSE(Util::PathExists(dir.Wide("p/q/file.txt")));
    HANDLE h = Util::OpenFileForRead(dir.Wide("f.bin"));
    // Failure is INVALID_HANDLE_VALUE and not null, and the caller closes the handle.
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    EXPECT_NE(u"", Util::GetFileSystemName(dir.Wide()));
    EXPECT_EQ(u"NotFound", Util::GetFileSystemName(dir.Wide("no/such/place")));
    EXPECT_EQ(u"Network", Util::GetFileSystemName(u"\\\\srv\\share"));
    EXPECT_FALSE(Util::GetModulePath().empty());
}

}  // namespace
