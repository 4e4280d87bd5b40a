// The skin package and the resource manager: the package list, the theme's fonts and
// colours with the "default" fallback, the image cache and its frame counts, the scale
// variants, the copy fallback when the package is held, and missing or broken packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_skin.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Runs the skin package manager and the skin document loader against a built package copied into a
// scratch folder, so a test can hold, break or remove a copy without touching the build output.
// The fixture opens the UI log in the same folder, and the tests check failures through both
// return values and text found in that log. Held path, display setup and log belong to the process
// rather than to a manager object. TearDown therefore resets the held path and the display, while
// tests that use the shared manager delete it themselves after Init and their lookups.
std::string TestPackage() {
    const char* bin = std::getenv("VESK_BIN_DIR");
    for (const fs::path& p :
         {fs::path(bin ? bin : ".") / "skin_std.stg", fs::current_path() / "skin_std.stg"})
        if (fs::exists(p)) return p.string();
    // An empty result means that neither place has the package; SetUp turns that into a failure
    // before a test body runs.
    return {};
}

class SkinRes : public ::testing::Test {
protected:
    void SetUp() override {
        package = TestPackage();
        ASSERT_FALSE(package.empty()) << "skin_std.stg is not built";
        LogFileOptions o;
        logPath = Utf8ToWide(scratch.Native("sync_ui.log"));
        // The options take a bare pointer, so the path is kept in a member that outlives this
        // function.
        o.path = logPath.c_str();
        o.append = false;
        o.timeStamp = false;
        ASSERT_TRUE(UiLog().Open(o));
    }
    // SetTestDpi installs a 96 dpi monitor and detects the scale again. The empty display setup
    // comes after it, so the scale detected last is the one for 96 dpi.
    void TearDown() override {
        StgSetHeldForTest(nullptr);
        uitest::SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // A folder holding a copy of the package under each name.
    WString Folder(const std::string& name, std::initializer_list<const char*> copies) {
        // The folder is made even when the list is empty, which gives a test an existing folder
        // without packages. copy_file throws if the target exists, so a name can be used once per
        // folder.
        fs::create_directories(scratch.Native(name));
        for (const char* c : copies) fs::copy_file(package, scratch.Native(name + "/" + c));
        return scratch.Wide(name);
    }
    // The whole file is read again on each call, so a match may come from an earlier step of the
    // same test.
    std::string Log() { return ReadUtf16LeFileUtf8(scratch.Native("sync_ui.log")); }
    ScratchFolder scratch;
    std::string package;
    WString logPath;
};

TEST_F(SkinRes, ListsTheDefaultPackageFirstAndOnlyLowerCaseStgFiles) {
    CUISkinResManager res;
    // Alphabetical order would put blue first, so the expected order shows that the default
    // package is moved ahead. The upper-case extension drops the third copy, leaving two.
    const WString folder = Folder("skins", {"blue.stg", "skin_std.stg", "RED.STG"});
    ASSERT_TRUE(res.Init(folder, u""));
    const std::vector<WString> paths = res.GetSkinPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], folder + u"/skin_std.stg");
    EXPECT_EQ(paths[1], folder + u"/blue.stg");
    EXPECT_EQ(res.GetSkinCount(), 2);
    WString name;
    EXPECT_TRUE(res.GetSkinName(0, name));
    EXPECT_EQ(name, u"标准");
    EXPECT_TRUE(res.GetSkinName(1, name));

    // A missing folder falls back to the program's folder, where the build puts a package.
    CUISkinResManager beside;
    beside.Init(scratch.Wide("nowhere"), u"");
    // The program's folder may hold further packages, so the count has a lower bound and no exact
    // value.
    EXPECT_GE(beside.GetSkinCount(), 1);
    EXPECT_EQ(beside.GetDefaultSkinPath(), PathUtil::Combine(PathUtil::GetModuleDir(), u"skin_std.stg"));
}

TEST_F(SkinRes, ThemeFontsAndColoursFallBackToDefault) {
    CUISkinResManager res;
    res.Init(Folder("skins", {"skin_std.stg"}), u"");
    UIFontInfo title;
    ASSERT_TRUE(res.GetFont(u"common_title", title));
    EXPECT_TRUE(title.bBold);
    EXPECT_EQ(title.nSize, CUIDpiScale::GetInstance().ScaleFontSize(14));
    EXPECT_EQ(title.crColor, RGB(0x1F, 0x23, 0x29));
    EXPECT_EQ(title.nAlpha, 254);
    EXPECT_EQ(WString(title.sFaceName.GetData()), WString(GetSystemUIFontFace()));
    // This must come before the lookup of "default", which itself writes a "font not found" line.
    EXPECT_EQ(Log().find("font not found"), std::string::npos);

    UIFontInfo def, missing;
    ASSERT_TRUE(res.GetFont(u"default", def));
    // The lookup succeeds and still logs. The number is part of the searched text, so changing it
    // in the log message breaks this check.
    EXPECT_NE(Log().find("font not found, line=390"), std::string::npos);
    ASSERT_TRUE(res.GetFont(u"no_such_font", missing));
    EXPECT_EQ(missing.nSize, def.nSize);
    EXPECT_EQ(missing.crColor, def.crColor);
    EXPECT_NE(Log().find("begin,fontkey=no_such_font"), std::string::npos);

    tagTUIColorInfo c, d;
    ASSERT_TRUE(res.GetColor(u"default", d));
    ASSERT_TRUE(res.GetColor(u"no_such_colour", c));
    EXPECT_EQ(c, d);

    // Without any theme: false, and the records stay as given.
    CUISkinResManager empty;
    // The folder exists but is empty, so the fallback for a missing folder does not step in and
    // the count stays 0.
    empty.Init(Folder("none", {}), u"");
    EXPECT_EQ(empty.GetSkinCount(), 0);
    tagTUIColorInfo keep;
    // Marker values are set before the failing calls, so that any write to the record would show.
    keep.crColor = RGB(1, 2, 3);
    EXPECT_FALSE(empty.GetColor(u"no_such_colour", keep));
    EXPECT_EQ(keep.crColor, RGB(1, 2, 3));
    UIFontInfo font;
    font.nSize = 77;
    EXPECT_FALSE(empty.GetFont(u"common_title", font));
    EXPECT_EQ(font.nSize, 77);
    UIImageDrawInfo img;
    EXPECT_FALSE(empty.GetImage(u"btn_common_dark.png", img));
    EXPECT_EQ(img.pImage, nullptr);
    EXPECT_NE(Log().find("[UILoadError]reskey=btn_common_dark.png,errorcode="), std::string::npos);
}

TEST_F(SkinRes, ImagesAreDecodedOnceAndCountFramesByName) {
    CUISkinResManager res;
    res.Init(Folder("skins", {"skin_std.stg"}), u"");
    UIImageDrawInfo a, b;
    ASSERT_TRUE(res.GetImage(u"btn_common_dark.png", a));
    // The count is taken after the first load. The second lookup differs in letter case and must
    // return the same picture without another open.
    const int opens = res.GetImageOpenCount();
    ASSERT_TRUE(res.GetImage(u"BTN_common_dark.png", b));
    EXPECT_EQ(a.pImage, b.pImage);
    EXPECT_EQ(res.GetImageOpenCount(), opens);
    EXPECT_EQ(a.nFrameCount, 4);
    EXPECT_EQ(a.nFramesPerRow, 4);
    EXPECT_EQ(a.nAlpha, 255);
    PixelFormat format = 0;
    GdipGetImagePixelFormat(a.pImage, &format);
    // Decoded pictures are expected as 32-bit pixels with premultiplied alpha.
    EXPECT_EQ(format, PixelFormat32bppPARGB);

    UIImageDrawInfo check, sub;
    ASSERT_TRUE(res.GetImage(u"menu_checkbox.png", check));
    EXPECT_EQ(check.nFrameCount, 8);
    ASSERT_TRUE(res.GetImage(u"sync_set\\treecheckbox.png", sub));
    EXPECT_EQ(sub.nFrameCount, 12);

    // The frame count is worked out from the name alone. A shared prefix does not settle it:
    // edit_bg.png has 1 frame and edit_common.png has 3.
    const struct {
        const char16_t* name;
        int frames;
    } cases[] = {{u"btn_close.png", 4}, {u"edit_bg.png", 1},     {u"edit_common.png", 3},
                 {u"bg_combo.png", 1},  {u"combo_arrow.png", 4}, {u"menu_checkbox.png", 8},
                 {u"radiobox.png", 8},  {u"icon_btn.png", 4},    {u"logo.png", 1}};
    for (const auto& c : cases) EXPECT_EQ(SkinFrameCountForName(c.name), c.frames) << WideToUtf8(c.name);

    // The keys are an empty one, an unknown folder, a doubled separator, a folder without a file
    // name and a missing file. Each gets a fresh record, so a null image cannot be left over from
    // another case.
    for (const char16_t* bad :
         {u"", u"no_folder\\x.png", u"sync_set\\\\treecheckbox.png", u"sync_set\\", u"nope.png"}) {
        UIImageDrawInfo none;
        EXPECT_FALSE(res.GetImage(bad, none)) << WideToUtf8(bad);
        EXPECT_EQ(none.pImage, nullptr);
    }
    EXPECT_NE(Log().find("[UILoadError]reskey=no_folder\\x.png, line=630"), std::string::npos);
    EXPECT_NE(Log().find("[UILoadError]reskey=nope.png,errorcode="), std::string::npos);
}

TEST_F(SkinRes, ScaleVariantsHaveTheirScaledSizes) {
    CUISkinResManager res;
    res.Init(Folder("skins", {"skin_std.stg"}), u"");
    UIImageDrawInfo base;
    ASSERT_TRUE(res.GetImage(u"menu\\logo.png", base));
    for (UINT dpi : {144u, 192u}) {
        ASSERT_TRUE(uitest::SetTestDpi(dpi));
        const float s = CUIDpiScale::GetInstance().GetScale();
        CStdString name = CUIDpiScale::GetInstance().ScaleImageName(u"menu\\logo.png");
        EXPECT_EQ(WString(name.GetData()), dpi == 144 ? u"menu\\logo_1.5.png" : u"menu\\logo_2.0.png");
        UIImageDrawInfo v;
        ASSERT_TRUE(res.GetImage(name, v));
        // The cast drops the fraction: at 144 dpi the scale is 1.5, so a base edge of 33 would
        // need a variant edge of 49.
        EXPECT_EQ(v.nSrcRight, static_cast<int>(base.nSrcRight * s));
        EXPECT_EQ(v.nSrcBottom, static_cast<int>(base.nSrcBottom * s));
    }
}

TEST_F(SkinRes, AHeldPackageIsReadThroughItsCopy) {
    const WString folder = Folder("skins", {"skin_std.stg"});
    const WString path = folder + u"/skin_std.stg";
    // The package is marked as held before Init, and the copy is expected right after Init, before
    // any lookup.
    StgSetHeldForTest(path.c_str());
    CUISkinResManager res;
    res.Init(folder, u"");
    EXPECT_TRUE(scratch.Exists("skins/skin_stdEx.stg"));
    UIFontInfo f;
    EXPECT_TRUE(res.GetFont(u"common_title", f));
    UIImageDrawInfo img;
    EXPECT_TRUE(res.GetImage(u"login_relate\\bg.png", img));

    // Skin documents take the same road.
    CUISkinResManager* shared = CUISkinResManager::GetInstance();
    ASSERT_NE(shared, nullptr);
    // LoadFromPackage takes no manager, so the shared one has to be set up on this folder first.
    shared->Init(folder, u"");
    std::vector<char> bytes;
    ASSERT_TRUE(CUISkinLoader::GetInstance().LoadFromPackage(u"theme.xml", bytes));
    // A lone terminator would have size 1. The closing zero byte lets the text be read as a C
    // string below.
    ASSERT_GT(bytes.size(), 1u);
    EXPECT_EQ(bytes.back(), '\0');
    EXPECT_NE(std::string(bytes.data()).find("<fonts>"), std::string::npos);

    // When the copy cannot be written, the failure is logged and nothing is served.
    fs::remove(scratch.Native("skins/skin_stdEx.stg"));
    // A folder with something in it now has the copy's name, so no file can be written there.
    fs::create_directories(scratch.Native("skins/skin_stdEx.stg/blocked"));
    UIImageDrawInfo none;
    // This picture was not requested before, so the image cache cannot answer for the package.
    EXPECT_FALSE(res.GetImage(u"login_relate\\edit_login_box.png", none));
    EXPECT_NE(Log().find("[UILoadError]copyfileerror,errorcode="), std::string::npos);
    // Left alive, the shared manager would carry this scratch folder into later tests.
    CUISkinResManager::DeleteInstance();
}

TEST_F(SkinRes, TheLoaderReadsDocumentsByPathAndByKey) {
    CUISkinResManager* shared = CUISkinResManager::GetInstance();
    ASSERT_NE(shared, nullptr);
    shared->Init(Folder("skins", {"skin_std.stg"}), u"");
    std::vector<char> bytes;
    EXPECT_TRUE(CUISkinLoader::GetInstance().LoadFromPackage(u"theme.xml", bytes));
    for (const char16_t* bad : {u"", u"nowhere\\popup.xml", u"pop_wnd\\\\skin_feedback.xml", u"sync_set\\"}) {
        std::vector<char> none;
        EXPECT_FALSE(CUISkinLoader::GetInstance().LoadFromPackage(bad, none)) << WideToUtf8(bad);
        // A refused key must also leave the output buffer empty.
        EXPECT_TRUE(none.empty());
    }
    EXPECT_NE(Log().find("[UILoadError]loadskin,key=nowhere\\popup.xml"), std::string::npos);
    // No "skin_config.ini" beside the test program lists this key.
    EXPECT_FALSE(CUISkinLoader::GetInstance().LoadByKey(u"vesk_test_no_such_key", bytes));
    CUISkinResManager::DeleteInstance();
}

TEST_F(SkinRes, ABrokenPackageOrPictureFailsWithALogLine) {
    fs::create_directories(scratch.Native("bad"));
    // The file has the right name but its content is 4096 equal letters, so finding it works and
    // reading it must fail.
    scratch.WriteFile("bad/skin_std.stg", std::string(4096, 'x'));
    CUISkinResManager res;
    res.Init(scratch.Wide("bad"), u"");
    UIImageDrawInfo img;
    EXPECT_FALSE(res.GetImage(u"btn_common_dark.png", img));
    UIFontInfo f;
    EXPECT_FALSE(res.GetFont(u"default", f));
    EXPECT_NE(Log().find("[UILoadError]initfonterror,errorcode="), std::string::npos);
    EXPECT_NE(Log().find("[UILoadError]loadtheme,errorcode="), std::string::npos);

    // The eight signature bytes make the file look like a PNG at its start, but zeros follow where
    // the first chunk should be, so decoding has to fail after the type is recognised.
    scratch.WriteFile("bad/picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
    EXPECT_FALSE(LoadImageFile(scratch.Wide("bad/picture.png").c_str(), img));
    EXPECT_FALSE(LoadImageFile(scratch.Wide("bad/none.png").c_str(), img));
    EXPECT_EQ(img.pImage, nullptr);
}

}  // namespace
