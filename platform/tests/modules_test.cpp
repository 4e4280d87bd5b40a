#include "platform/modules/modules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

fs::path TestsDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

using AddFn = int (*)(int, int);
using SelfFn = const void* (*)();

TEST(Modules, LoadedByNameFromTheProgramFolder) {
    HMODULE h = LoadLibraryW(u"VeskSample.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    auto add = reinterpret_cast<AddFn>(GetProcAddress(h, "VeskSampleAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    WString expected = Utf8ToWide((TestsDir() / "VeskSample.dll").string());
    char16_t buf[1024];
    DWORD n = GetModuleFileNameW(h, buf, 1024);
    EXPECT_EQ(WString(buf, n), expected);
    // Short buffer: cut to size - 1, result size.
    char16_t small[5];
    EXPECT_EQ(GetModuleFileNameW(h, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WString(small), expected.substr(0, 4));

    // Already loaded: found by file name without regard to case; the module knows its path.
    EXPECT_EQ(GetModuleHandleW(u"vesksample.DLL"), h);
    auto self = reinterpret_cast<SelfFn>(GetProcAddress(h, "VeskSampleSelf"));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetModulePathOfAddress(self()), expected);
    EXPECT_EQ(GetModuleOfAddress(self()), h);
    EXPECT_TRUE(FreeLibrary(h));

    n = GetModuleFileNameW(nullptr, buf, 1024);
    EXPECT_EQ(WString(buf, n), Utf8ToWide(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(GetModulePathOfAddress(reinterpret_cast<const void*>(&TestsDir)), WString(buf, n));
}

TEST(Modules, FoundOneFolderUpWhenNotBesideTheProgram) {
    fs::path up = TestsDir().parent_path() / "VeskSampleUp.dll";
    fs::copy_file(TestsDir() / "VeskSample.dll", up, fs::copy_options::overwrite_existing);
    HMODULE h = LoadLibraryW(u"VeskSampleUp.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    char16_t buf[1024];
    DWORD n = GetModuleFileNameW(h, buf, 1024);
    EXPECT_EQ(WString(buf, n), Utf8ToWide(up.string()));
    FreeLibrary(h);
    fs::remove(up);
    EXPECT_EQ(LoadLibraryW(u"VeskMissing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, RefusedWhenFileOrFolderIsWritableByOthers) {
    char tmpl[] = "/tmp/vesk-mod-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl, mod = dir / "VeskCopy.dll";
    fs::copy_file(TestsDir() / "VeskSample.dll", mod);
    chmod(mod.c_str(), 0755);
    WString wmod = Utf8ToWide(mod.string());

    HMODULE h = LoadLibraryW(wmod.c_str());
    ASSERT_NE(h, nullptr);
    FreeLibrary(h);

    struct Case {
        mode_t dirMode, fileMode;
    };
    for (Case c : {Case{0777, 0755}, Case{0775, 0755}, Case{0755, 0666}, Case{0755, 0775}}) {
        chmod(dir.c_str(), c.dirMode);
        chmod(mod.c_str(), c.fileMode);
        EXPECT_EQ(LoadLibraryW(wmod.c_str()), nullptr) << std::oct << c.dirMode << " " << c.fileMode;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // A link from a trusted folder to a module in an open one is refused too.
    chmod(mod.c_str(), 0755);
    chmod(dir.c_str(), 0777);
    char tmpl2[] = "/tmp/vesk-mod-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl2), nullptr);
    fs::path link = fs::path(tmpl2) / "VeskLink.dll";
    fs::create_symlink(mod, link);
    EXPECT_EQ(LoadLibraryW(Utf8ToWide(link.string()).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Not a module at all.
    chmod(dir.c_str(), 0700);
    {
        std::ofstream f(dir / "Text.dll");
        f << "not an object file";
    }
    chmod((dir / "Text.dll").c_str(), 0644);
    EXPECT_EQ(LoadLibraryW(Utf8ToWide((dir / "Text.dll").string()).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    fs::remove_all(dir);
    fs::remove_all(tmpl2);
}

}  // namespace
