// The built skin package: it opens through the storage layer, its keys resolve without
// regard to case, its theme holds every listed font and colour, and every image key has
// all its scale variants at the exact sizes, divisible into the frames its name implies.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdiplus/gdiplus.h"
#include "platform/storage/storage.h"
#include "platform/text/text.h"

#include <png.h>
#include <tinyxml.h>

// Checks a built skin package by reading it as its consumers would. The fixture copies the package
// into a scratch folder and opens it once. The tests then resolve backslash-separated keys from
// that shared root, read the streams whole and decode the PNGs. Key lists in the source tree drive
// the loops over images, fonts and colours, and a frame grid worked out per key ties image sizes
// to the states drawn in them. Two further tests need no package: one compares program icons on
// disk, the other runs the packing script on a small tree and checks its exit status.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Storages and streams inside a compound file have to be opened with exclusive sharing, so one
// mode serves the root and everything below it. It also makes a second open of the same file fail,
// which the held-package test relies on.
constexpr DWORD kMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

WString W(const fs::path& p) {
    return Utf8ToWide(p.string());
}

// An unset variable gives an empty path instead of building a path from a null pointer. The
// folders built on it then become relative, so SourceDir() would be plain "skin".
fs::path FromEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? fs::path(v) : fs::path();
}

fs::path SourceDir() {
    return FromEnv("VESK_SOURCE_DIR") / "skin";
}
fs::path Package() {
    return FromEnv("VESK_BIN_DIR") / "skin_std.stg";
}

// One entry per line. A missing file gives an empty list, not an error, so a loop over it would
// check nothing; that is why tests also demand a minimum number of entries or images.
std::vector<std::string> ReadList(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    // Trailing blanks go first, which also drops the carriage return of a CRLF line, so a line of
    // blanks counts as empty. Leading blanks stay, and a "#" starts a comment only in the first
    // column.
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

std::string ReadFile(const fs::path& p) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string,
    // which DecodePng then refuses.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The skin loader's walk: every part but the last is a sub-storage, the last a stream.
// The storages opened on the way go to `opened` (the caller releases them).
HRESULT OpenKey(IStorage* root, const std::string& key, IStream** s, std::vector<IStorage*>& opened) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    // The loop runs one step past the last character so that the final part is pushed too.
    // "menu\menu_set.png" gives "menu" and "menu_set.png"; two backslashes in a row give an empty
    // part between them.
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '\\') {
            parts.push_back(Utf8ToWide(key.substr(start, i - start)));
            start = i + 1;
        }
    }
    IStorage* cur = root;
    HRESULT hr = S_OK;
    // A key without a backslash has a single part, so this loop does not run and the stream is
    // opened in the root itself.
    for (size_t i = 0; i + 1 < parts.size() && SUCCEEDED(hr); ++i) {
        IStorage* next = nullptr;
        hr = cur->OpenStorage(parts[i].c_str(), nullptr, kMode, nullptr, 0, &next);
        // `cur` moves on only after a successful open, so a failed step ends the loop with its own
        // error code and no null storage is used.
        if (SUCCEEDED(hr)) opened.push_back(cur = next);
    }
    if (SUCCEEDED(hr)) hr = cur->OpenStream(parts.back().c_str(), nullptr, kMode, 0, s);
    return hr;
}

// A key's stream read whole after seeking to its end and back.
HRESULT ReadKey(IStorage* root, const std::string& key, std::string& out) {
    std::vector<IStorage*> opened;
    IStream* s = nullptr;
    HRESULT hr = OpenKey(root, key, &s, opened);
    if (SUCCEEDED(hr)) {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end{};
        // Seeking to the end reports the stream's length, which sizes the buffer. The second seek
        // is needed because reading would otherwise start at the end and return nothing.
        hr = s->Seek(zero, STREAM_SEEK_END, &end);
        if (SUCCEEDED(hr)) hr = s->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        out.assign(end.QuadPart, '\0');
        if (SUCCEEDED(hr)) hr = s->Read(out.data(), end.QuadPart, &got);
        // Cut to what was really read: a short read leaves no padding of zero bytes, and a failed
        // seek leaves an empty string.
        out.resize(got);
        s->Release();
    }
    for (IStorage* o : opened) o->Release();
    return hr;
}

// Decodes a whole PNG into RGBA; false when it is not one.
bool DecodePng(const std::string& bytes, unsigned& w, unsigned& h,
               std::vector<unsigned char>* rgba = nullptr) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // Asking for RGBA makes libpng convert other colour types, so each pixel takes four bytes
    // whatever the file holds. FrameDifference and the icon comparison count on that.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, so pixel (x, y) starts at byte (y * width + x)
    // * 4.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    w = image.width;
    h = image.height;
    if (rgba != nullptr) *rgba = std::move(pixels);
    return ok;
}

// Share of the pixels of two frames that differ clearly (by more than 12 in a channel).
double FrameDifference(const std::vector<unsigned char>& px, unsigned width, unsigned fw, unsigned fh,
                       unsigned a, unsigned b) {
    size_t differing = 0;
    for (unsigned y = 0; y < fh; ++y) {
        for (unsigned x = 0; x < fw; ++x) {
            // Frame 5 lies in row 5 / 4 = 1 and column 5 % 4 = 1. With frames of 20 by 10 in an
            // image 80 wide, its first pixel is 10 * 80 + 20 = 820, at byte 3280.
            const size_t pa = (static_cast<size_t>((a / 4) * fh + y) * width + (a % 4) * fw + x) * 4;
            const size_t pb = (static_cast<size_t>((b / 4) * fh + y) * width + (b % 4) * fw + x) * 4;
            for (int c = 0; c < 4; ++c) {
                if (std::abs(int(px[pa + c]) - int(px[pb + c])) > 12) {
                    ++differing;
                    // One channel over the limit is enough. Leaving here counts the pixel once, so
                    // the share cannot go above 1.
                    break;
                }
            }
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(fw) * fh);
}

// The frame grid a consumer cuts an image into: the count the code gives for some images,
// else the count the stream name implies (first match wins); at most four frames per row.
std::pair<unsigned, unsigned> FrameGrid(const std::string& key) {
    // Looked up by the full key with its exact case, before the name rules. "list_status_bg.png"
    // needs its entry because the "bg" rule would give 1 frame, and "LoginVeskDlg_Del_Button.png"
    // because "button" does not contain "btn".
    static const std::map<std::string, unsigned> byCode = {
        {"list_scroll_v.png", 24},
        {"list_scroll_v_1.png", 24},  // four states by six parts
        {"list_status_bg.png", 8},
        {"progressbar.png", 2},
        {"cloudbar\\group_bg.png", 4},
        {"cloudbar\\prg_volume.png", 2},
        {"login_relate\\LoginVeskDlg_Del_Button.png", 4},
        {"login_relate\\arrow_black.png", 4},
        {"menu\\menu_item_bk.png", 2},
        {"menu\\menu_progress.png", 2},
        {"menu\\menu_sub_arrow.png", 4},
        {"pop_wnd\\pop_wnd_close.png", 4},
        {"sync_stateinfo\\prg_detail_info_big.png", 2},
        {"sync_stateinfo\\prg_detail_info_small.png", 2},
        {"sync_stateinfo\\table_bg.png", 3}};
    unsigned frames = 1;
    if (auto it = byCode.find(key); it != byCode.end()) {
        frames = it->second;
    } else {
        // Only the part after the last backslash is matched, so a folder name cannot trigger a
        // rule. Without a backslash, rfind gives npos, and npos + 1 wraps to 0, which keeps the
        // whole key.
        std::string name = key.substr(key.rfind('\\') + 1);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // The order matters. "treecheckbox" has to come before "checkbox", which it contains, or
        // it would get 8 frames instead of 12. "icon" and "bg" give the default of 1 but still
        // stop the search, so a name with both "icon" and "edit" has 1 frame, not 3.
        const std::pair<const char*, unsigned> rules[] = {
            {"btn", 4},   {"icon", 1},          {"bg", 1},       {"edit", 3},
            {"combo", 4}, {"treecheckbox", 12}, {"checkbox", 8}, {"radiobox", 8}};
        for (const auto& [part, count] : rules) {
            if (name.find(part) != std::string::npos) {
                frames = count;
                break;
            }
        }
    }
    // Columns first, then rows rounded up: 24 frames give 4 by 6, 12 give 4 by 3, 3 give 3 by 1
    // and 1 gives 1 by 1.
    return {std::min(frames, 4u), (frames + 3) / 4};
}

// Each test opens its own copy of the built package: an exclusive open of the package
// itself would keep other test programs, running alongside, out of it.
class SkinPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(Package())) << Package();
        // The process id keeps programs running side by side apart, and the test name keeps the
        // tests of one program apart. A folder left by an earlier run under the same id is removed
        // first.
        dir_ = fs::temp_directory_path() / ("vesk_skin_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        pkg_ = dir_ / "skin_std.stg";
        fs::copy_file(Package(), pkg_);
        ASSERT_EQ(StgOpenStorage(W(pkg_).c_str(), nullptr, kMode, nullptr, 0, &root_), S_OK);
    }
    // Runs after a failed SetUp too, so the root may still be null. The package is released before
    // its folder is deleted, and the held mark is cleared so that it does not reach the next test.
    // The error-code form of remove_all keeps a failed cleanup from throwing.
    void TearDown() override {
        if (root_ != nullptr) root_->Release();
        StgSetHeldForTest(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    IStorage* root_ = nullptr;
    fs::path dir_;
    fs::path pkg_;
};

TEST_F(SkinPackageTest, ThePackageLiesBesideTheProgramsAndTheTests) {
    // The "tests" folder is a sibling of the program folder: /b/bin leads to
    // /b/tests/skin_std.stg. This needs the variable without a trailing slash, since parent_path()
    // of "/b/bin/" is only "/b/bin".
    const fs::path besideTests = fs::path(FromEnv("VESK_BIN_DIR")).parent_path() / "tests" / "skin_std.stg";
    ASSERT_TRUE(fs::exists(besideTests));
    EXPECT_EQ(ReadFile(besideTests), ReadFile(Package()));
}

TEST_F(SkinPackageTest, KeysResolveWithoutRegardToCase) {
    std::string exact, other;
    for (const auto& [a, b] :
         std::vector<std::pair<std::string, std::string>>{{"pop_wnd\\SucTips.png", "POP_WND\\suctips.PNG"},
                                                          {"login_relate\\LoginVeskDlg_Del_Button_1.5.png",
                                                           "Login_Relate\\loginveskdlg_del_button_1.5.png"},
                                                          {"menu\\menu_set.png", "Menu\\Menu_Set.png"},
                                                          {"theme.xml", "THEME.XML"}}) {
        SCOPED_TRACE(a);
        ASSERT_EQ(ReadKey(root_, a, exact), S_OK);
        ASSERT_EQ(ReadKey(root_, b, other), S_OK);
        // Two empty reads would compare equal, so the content has to be there before the
        // comparison means anything.
        EXPECT_FALSE(exact.empty());
        EXPECT_EQ(exact, other);
    }
    EXPECT_EQ(ReadKey(root_, "menu\\no_such_image.png", other), STG_E_FILENOTFOUND);
    // The doubled backslash makes an empty middle part, which is refused as an invalid name and
    // not reported as a missing one.
    EXPECT_EQ(ReadKey(root_, "menu\\\\menu_set.png", other), STG_E_INVALIDNAME);
}

TEST_F(SkinPackageTest, ThemeHoldsEveryListedFontAndColour) {
    std::string bytes;
    ASSERT_EQ(ReadKey(root_, "theme.xml", bytes), S_OK);
    TiXmlDocument doc;
    doc.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    const TiXmlElement* info = root->FirstChildElement("info");
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->Attribute("name"), nullptr);

    // Exactly six hex digits, without "#" or an alpha part. The length is tested first so that the
    // scan up to v + 6 stays inside the text.
    auto isHex6 = [](const char* v) {
        return v != nullptr && std::string(v).size() == 6 &&
               std::all_of(v, v + 6, [](unsigned char c) { return std::isxdigit(c) != 0; });
    };
    // The elements belong to `doc`, so these pointers are good only while it lives. emplace keeps
    // the first element when a key appears twice, and that is the one checked below.
    std::map<std::string, const TiXmlElement*> fonts, colors;
    if (const TiXmlElement* f = root->FirstChildElement("fonts")) {
        for (const TiXmlElement* e = f->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            if (e->Attribute("key") != nullptr) fonts.emplace(e->Attribute("key"), e);
        }
    }
    if (const TiXmlElement* c = root->FirstChildElement("colors")) {
        for (const TiXmlElement* e = c->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            if (e->Attribute("key") != nullptr) colors.emplace(e->Attribute("key"), e);
        }
    }
    const auto fontKeys = ReadList(SourceDir() / "font_keys.txt");
    ASSERT_GT(fontKeys.size(), 30u);
    EXPECT_NE(std::find(fontKeys.begin(), fontKeys.end(), "default"), fontKeys.end());
    for (const std::string& key : fontKeys) {
        SCOPED_TRACE(key);
        auto it = fonts.find(key);
        ASSERT_NE(it, fonts.end());
        ASSERT_NE(it->second->Attribute("fontname"), nullptr);
        int size = 0;
        EXPECT_EQ(it->second->QueryIntAttribute("fontsize", &size), TIXML_SUCCESS);
        EXPECT_GE(size, 9);
        EXPECT_LE(size, 24);
        EXPECT_TRUE(isHex6(it->second->Attribute("fontcolor")));
    }
    for (const std::string& key : ReadList(SourceDir() / "color_keys.txt")) {
        SCOPED_TRACE(key);
        auto it = colors.find(key);
        ASSERT_NE(it, colors.end());
        EXPECT_TRUE(isHex6(it->second->Attribute("value")));
    }
    EXPECT_TRUE(colors.count("default"));
}

// Every image key of the list, at 1.0 and at each variant: a whole PNG of exactly
// trunc(size at 1.0 x scale) pixels that divides into whole frames.
TEST_F(SkinPackageTest, EveryImageHasItsScaleVariantsAtTheExactSizes) {
    // Scales are held in tenths so that the expected size comes from whole-number arithmetic,
    // which cuts off the fraction: a width of 25 at 1.5 is 25 * 15 / 10 = 37.
    const std::pair<const char*, unsigned> scales[] = {
        {"_1.5", 15}, {"_2.0", 20}, {"_2.5", 25}, {"_3.0", 30}};
    size_t images = 0;
    for (const std::string& key : ReadList(SourceDir() / "keys.txt")) {
        if (!key.ends_with(".png")) continue;
        SCOPED_TRACE(key);
        ++images;
        // Drops the four characters of ".png" so that the scale goes before the extension:
        // "menu_set.png" is looked up as "menu_set_1.5.png".
        const std::string stem = key.substr(0, key.size() - 4);
        const auto [cols, rows] = FrameGrid(key);
        std::string bytes;
        ASSERT_EQ(ReadKey(root_, key, bytes), S_OK);
        unsigned w1 = 0, h1 = 0;
        ASSERT_TRUE(DecodePng(bytes, w1, h1));
        EXPECT_EQ(w1 % cols, 0u);
        EXPECT_EQ(h1 % rows, 0u);
        for (const auto& [suffix, tenths] : scales) {
            SCOPED_TRACE(suffix);
            ASSERT_EQ(ReadKey(root_, stem + suffix + ".png", bytes), S_OK);
            unsigned w = 0, h = 0;
            ASSERT_TRUE(DecodePng(bytes, w, h));
            EXPECT_EQ(w, w1 * tenths / 10);
            EXPECT_EQ(h, h1 * tenths / 10);
            // Dividing evenly at 1.0 is not enough. Four frames in a width of 20 become 30 at 1.5,
            // which four does not divide, while 24 becomes 36, 48, 60 and 72, and all of these
            // fit.
            EXPECT_EQ(w % cols, 0u);
            EXPECT_EQ(h % rows, 0u);
        }
    }
    EXPECT_GT(images, 100u);
    std::string bytes;
    // Read apart from the list loop; it only has to decode, with no demand on its size or on scale
    // variants.
    ASSERT_EQ(ReadKey(root_, "thumbnail.png", bytes), S_OK);
    unsigned w = 0, h = 0;
    EXPECT_TRUE(DecodePng(bytes, w, h));
}

// Every state of a button and of a check box looks different from every other: normal,
// hot, pushed and disabled, and for check boxes the same again checked (and partly checked).
// The picture layer decodes an image straight from its package stream (as the skin's
// resource manager does), at the size the PNG says, and keeps nothing of the stream.
TEST_F(SkinPackageTest, AnImageDecodesStraightFromItsPackageStream) {
    // The first PNG of the list stands for the rest; its size as read by libpng is the reference
    // for the bitmap.
    std::string key;
    for (const std::string& k : ReadList(SourceDir() / "keys.txt"))
        if (k.ends_with(".png")) {
            key = k;
            break;
        }
    ASSERT_FALSE(key.empty());
    std::string bytes;
    ASSERT_EQ(ReadKey(root_, key, bytes), S_OK);
    unsigned w = 0, h = 0;
    ASSERT_TRUE(DecodePng(bytes, w, h));
    std::vector<IStorage*> opened;
    IStream* s = nullptr;
    ASSERT_EQ(OpenKey(root_, key, &s, opened), S_OK);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromStream(s, &bitmap), Ok);
    // The stream and its storages are released before the bitmap is used, so the size queries
    // below must work without them. The null check comes after the releases, so a failed decode
    // does not leave the package's parts open.
    s->Release();
    for (IStorage* o : opened) o->Release();
    ASSERT_NE(bitmap, nullptr);
    UINT bw = 0, bh = 0;
    EXPECT_EQ(GdipGetImageWidth(bitmap, &bw), Ok);
    EXPECT_EQ(GdipGetImageHeight(bitmap, &bh), Ok);
    EXPECT_EQ(bw, w);
    EXPECT_EQ(bh, h);
    GdipDisposeImage(bitmap);
}

TEST_F(SkinPackageTest, StateFramesDifferVisibly) {
    size_t strips = 0;
    for (const std::string& key : ReadList(SourceDir() / "keys.txt")) {
        if (!key.ends_with(".png")) continue;
        const auto [cols, rows] = FrameGrid(key);
        const unsigned frames = cols * rows;
        // Keeps the strips of 4, 8 and 12 frames. Images of one frame have nothing to compare, and
        // the strips of 2, 3 and 24 frames are left out.
        const bool states = (frames == 4 && rows == 1) || frames == 8 || frames == 12;
        if (!states || key.find("list_status_bg") != std::string::npos)
            continue;  // highlights: clear when normal or disabled
        SCOPED_TRACE(key);
        ++strips;
        std::string bytes;
        ASSERT_EQ(ReadKey(root_, key.substr(0, key.size() - 4) + "_2.0.png", bytes), S_OK);
        unsigned w = 0, h = 0;
        std::vector<unsigned char> px;
        ASSERT_TRUE(DecodePng(bytes, w, h, &px));
        const unsigned fw = w / cols, fh = h / rows;
        for (unsigned a = 0; a < frames; ++a) {
            // Compares each pair once: 6 pairs for 4 frames, 28 for 8 and 66 for 12. More than 2%
            // of the pixels have to differ, so a frame of 20 by 20 needs at least 9 of its 400.
            for (unsigned b = a + 1; b < frames; ++b) {
                EXPECT_GT(FrameDifference(px, w, fw, fh, a, b), 0.02) << "frames " << a << " and " << b;
            }
        }
    }
    EXPECT_GT(strips, 30u);
}

TEST_F(SkinPackageTest, FrameLayoutsConsumersRelyOn) {
    // Uses EXPECT because ASSERT cannot leave a lambda that returns a value. An image that cannot
    // be read is reported by key and comes back as 0 by 0, and the remaining layouts are still
    // checked.
    auto size = [&](const std::string& key) {
        std::string bytes;
        unsigned w = 0, h = 0;
        EXPECT_EQ(ReadKey(root_, key, bytes), S_OK) << key;
        EXPECT_TRUE(DecodePng(bytes, w, h)) << key;
        return std::pair<unsigned, unsigned>{w, h};
    };
    // The message-box frame keeps a 70-pixel top border plus the 20-pixel bottom one.
    EXPECT_GT(size("msg_box\\bg_messagebox_frame.png").second, 90u);
    // Backgrounds are nine-grids larger than their fixed borders.
    EXPECT_GT(size("setting\\bg_frame.png").first, 220u);
    EXPECT_GT(size("setting\\bg_frame.png").second, 120u);
    EXPECT_GT(size("bg_frame.png").second, 80u);
    EXPECT_GT(size("menu\\menu_bk_toolbar.png").second, 140u);
    // Two-frame progress strips.
    for (const char* key : {"progressbar.png", "cloudbar\\prg_volume.png", "menu\\menu_progress.png",
                            "sync_stateinfo\\prg_detail_info_big.png"}) {
        const auto [w, h] = size(key);
        EXPECT_EQ(w % 2, 0u) << key;
        // The two frames lie side by side, so w / 2 is the width of one, and each has to be wider
        // than it is high.
        EXPECT_LT(h, w / 2) << key;
    }
    // Scroll bars: four state columns of square-ish parts, six rows.
    const auto [sw, sh] = size("list_scroll_v.png");
    // Whole-number division drops the remainder, so the product matches only for a multiple of 6:
    // a height of 100 would give 96.
    EXPECT_EQ(sh / 6 * 6, sh);
    EXPECT_EQ(sw / 4 * 4, sw);
}

TEST_F(SkinPackageTest, HeldPackageFallsBackToTheCopy) {
    IStorage* second = nullptr;
    // The fixture's root still has the file open exclusively, so opening it again by the same path
    // has to fail.
    EXPECT_EQ(StgOpenStorage(W(pkg_).c_str(), nullptr, kMode, nullptr, 0, &second), STG_E_SHAREVIOLATION);
    root_->Release();
    // Set to null so that TearDown does not release the root a second time. With this open gone,
    // the next sharing violation can only come from the held mark.
    root_ = nullptr;
    StgSetHeldForTest(W(pkg_).c_str());
    EXPECT_EQ(StgOpenStorage(W(pkg_).c_str(), nullptr, kMode, nullptr, 0, &second), STG_E_SHAREVIOLATION);

    const fs::path copy = dir_ / "skin_stdEx.stg";
    fs::copy_file(pkg_, copy, fs::copy_options::overwrite_existing);
    // The mark goes by path, so the same bytes under another name open normally while the first
    // file counts as held.
    ASSERT_EQ(StgOpenStorage(W(copy).c_str(), nullptr, kMode, nullptr, 0, &second), S_OK);
    std::string bytes;
    EXPECT_EQ(ReadKey(second, "sync_set\\TreeCheckBox_2.0.png", bytes), S_OK);
    second->Release();

    // A package cut short by a broken copy fails cleanly.
    const std::string whole = ReadFile(pkg_);
    // The temporary stream closes at the end of this statement, so the shortened file is on disk
    // before the next line opens it.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 3);
    EXPECT_TRUE(FAILED(StgOpenStorage(W(copy).c_str(), nullptr, kMode, nullptr, 0, &second)));
}

// The window and tray icons: every resource id at every size, and four different steps of
// the transfer animation.
TEST(SkinProgramIcons, EveryIconAtEverySize) {
    const fs::path dir = VESK_SKIN_ICON_DIR;
    // Pixels of the 32-pixel version by icon id, kept for the comparison after the loop.
    std::map<int, std::vector<unsigned char>> at32;
    for (int id : {128, 138, 139, 140, 141, 142, 143, 144, 145, 146}) {
        for (unsigned size : {16u, 20u, 24u, 32u, 40u, 48u, 64u, 256u}) {
            SCOPED_TRACE(std::to_string(id) + " " + std::to_string(size));
            unsigned w = 0, h = 0;
            std::vector<unsigned char> px;
            ASSERT_TRUE(DecodePng(
                ReadFile(dir / ("icon_" + std::to_string(id) + "_" + std::to_string(size) + ".png")), w, h,
                &px));
            EXPECT_EQ(w, size);
            EXPECT_EQ(h, size);
            if (size == 32) at32[id] = px;
        }
    }
    // Icon 144 is decoded above but takes no part here. Icon 128 appears only on the right, so it
    // is compared with each id on the left, while pairs of the other ids are compared in both
    // directions.
    for (int a : {138, 139, 140, 141, 142, 143, 145, 146}) {
        for (int b : {128, 138, 139, 140, 141, 142, 143, 145, 146}) {
            if (a == b) continue;
            size_t differing = 0;
            // Counts channel values, not pixels. One pixel adds at most 4, so a count above 20
            // needs at least six differing pixels. Both buffers hold 32 * 32 * 4 = 4096 bytes when
            // the size checks above hold.
            for (size_t i = 0; i < at32[a].size(); ++i)
                differing += std::abs(int(at32[a][i]) - int(at32[b][i])) > 12;
            EXPECT_GT(differing, 20u) << a << " and " << b;
        }
    }
}

// The packing step refuses a tree with a name that does not fit a compound file.
TEST(SkinPackTool, RefusesNamesOverThirtyOneCharacters) {
    const fs::path dir = fs::temp_directory_path() / ("vesk_skin_names_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "login_relate");
    std::ofstream(dir / "login_relate" / "LoginVeskDlg_Del_Button_1.5.png") << "x";  // exactly 31
    // Runs the script's name check on the tree as it is at that moment and returns its exit
    // status, or -1 when a signal ended it. The calls below change the tree in between.
    auto run = [&] {
        const std::string script = (SourceDir() / "tools" / "skin_pack.py").string();
        const std::string tree = dir.string();
        std::vector<char*> argv = {const_cast<char*>(VESK_SKIN_PYTHON), const_cast<char*>(script.c_str()),
                                   const_cast<char*>("--tree"),         const_cast<char*>(tree.c_str()),
                                   const_cast<char*>("--check-names"),  nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The script's error output is thrown away, since two of the three runs are meant to be
        // refused and only the status counts.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so the interpreter has to be given as a path. The
        // child inherits this program's environment.
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run(), 0);
    std::ofstream(dir / "login_relate" / "LoginVeskDlg_Del_Button_10.5.png") << "x";  // 32
    EXPECT_EQ(run(), 1);
    // The overlong file goes first, so the next refusal can only come from the folder. Its name
    // has 35 characters, which shows that the limit holds for folders as well as files.
    fs::remove(dir / "login_relate" / "LoginVeskDlg_Del_Button_10.5.png");
    fs::create_directories(dir / "a_folder_name_longer_than_the_limit");
    EXPECT_EQ(run(), 1);
    fs::remove_all(dir);
}

}  // namespace
