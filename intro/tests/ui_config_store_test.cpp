// The UI configuration store, read from the fixture configuration file.
#include <gtest/gtest.h>

#include <filesystem>

#include "intro/config/ui_config_store.h"
#include "intro/tests/xml_test_support.h"

namespace {

WString FixturePath() {
    return Utf8ToWide(std::string(VESK_INTRO_FIXTURES) + "/Veskintro.xml");
}

std::string TextNames(const UIConfigStore& store) {
    std::string out;
    for (const auto& t : store.Texts()) out += (out.empty() ? "" : ",") + WideToUtf8(t.Name);
    return out;
}

TEST(UIConfigStore, TablesFromTheFixture) {
    UIConfigStore store;
    ASSERT_TRUE(store.Load(FixturePath().c_str(), u"FunPre"));
    EXPECT_TRUE(store.IsLoaded());

    // Used missing, 0 or a word, or Value missing: not stored. Only the first Text of the
    // first UIConfig of the first FunPre is read.
    EXPECT_EQ("Caption,caption,UsedTwo,Empty,Padded,FunPreRunState,Lines", TextNames(store));
    ASSERT_EQ(7u, store.Texts().size());
    EXPECT_EQ(u"text", store.Texts()[4].Type);  // trimmed

    struct Case {
        const char16_t* name;
        bool found;
        const char16_t* value;
    } cases[] = {
        {u"Caption", true, u"Vesk云盘 新功能"},  // the first of Caption and caption
        {u"CAPTION", true, u"Vesk云盘 新功能"},
        {u"UsedTwo", true, u"two"},
        {u"Empty", true, u""},
        {u"padded", true, u"  kept  "},  // the name is trimmed, the value is not
        {u"FunPreRunState", true, u"2026.12"},
        {u"Lines", true, u"one\ntwo & more"},
        {u"NoUsed", false, u"untouched"},
        {u"UsedZero", false, u"untouched"},
        {u"UsedWord", false, u"untouched"},
        {u"NoValue", false, u"untouched"},
        {u"SecondText", false, u"untouched"},
        {u"SecondFunPre", false, u"untouched"},
        {u"FunPreForceRun", false, u"untouched"},
    };
    for (const auto& c : cases) {
        WString out = u"untouched";
        EXPECT_EQ(c.found, store.GetValue(c.name, &out)) << WideToUtf8(c.name);
        EXPECT_EQ(c.value, out) << WideToUtf8(c.name);
    }
    WString caption;
    EXPECT_TRUE(store.GetCaption(&caption));
    EXPECT_EQ(u"Vesk云盘 新功能", caption);

    ASSERT_EQ(2u, store.Pictures().size());
    WString path;
    EXPECT_TRUE(store.GetPicturePath(u"logo", &path));
    EXPECT_EQ(u"Skin/logo.png", path);
    EXPECT_TRUE(store.GetPicturePath(u"Close", &path));
    EXPECT_EQ(u"Skin/close.png", path);
    EXPECT_FALSE(store.GetPicturePath(u"Off", &path));
    EXPECT_FALSE(store.GetPicturePath(u"NoType", &path));
    EXPECT_FALSE(store.GetPicturePath(u"SecondPicture", &path));

    ASSERT_EQ(2u, store.Prompts().size());
    PromptEntry prompt;
    ASSERT_TRUE(store.GetPrompt(u"welcome", &prompt));
    EXPECT_EQ(u"Logo", prompt.PictureName);
    EXPECT_EQ(u"Caption", prompt.TextName);
    WString text;
    EXPECT_TRUE(store.GetPromptText(u"Welcome", &text));
    EXPECT_EQ(u"Vesk云盘 新功能", text);
    EXPECT_TRUE(store.GetPromptPicturePath(u"Welcome", &path));
    EXPECT_EQ(u"Skin/logo.png", path);
    EXPECT_FALSE(store.GetPromptText(u"Dangling", &text));
    EXPECT_FALSE(store.GetPromptPicturePath(u"Dangling", &path));
    EXPECT_FALSE(store.GetPrompt(u"NoText", &prompt));
    EXPECT_EQ(nullptr, store.GetPromptImage(u"Welcome"));

    // Clear empties the tables but keeps the flag: a further Load reads nothing.
    EXPECT_TRUE(store.Clear());
    EXPECT_TRUE(store.Texts().empty());
    EXPECT_TRUE(store.Load(FixturePath().c_str(), u"FunPre"));
    EXPECT_TRUE(store.Texts().empty());
}

TEST(UIConfigStore, LoadsOnceAndFailsCleanly) {
    TempFolder dir;
    const WString path = dir.Wide("Veskintro.xml");
    std::filesystem::copy_file(WideToUtf8(FixturePath()), WideToUtf8(path));

    UIConfigStore store;
    ASSERT_TRUE(store.Load(path.c_str(), u"FunPre"));
    // A changed file is not read again.
    dir.WriteFile("Veskintro.xml",
                  Utf16LeBytes(u"<FunPre><UIConfig><Text><TextItem Used=\"1\" Name=\"Caption\" Type=\"t\" "
                               u"Value=\"new\"/></Text></UIConfig></FunPre>",
                               true));
    ASSERT_TRUE(store.Load(path.c_str(), u"FunPre"));
    WString caption;
    ASSERT_TRUE(store.GetCaption(&caption));
    EXPECT_EQ(u"Vesk云盘 新功能", caption);

    // A missing file: false, empty, not flagged, so a later Load reads again.
    UIConfigStore missing;
    EXPECT_FALSE(missing.Load(dir.Wide("none.xml").c_str(), u"FunPre"));
    EXPECT_FALSE(missing.IsLoaded());
    WString out = u"x";
    EXPECT_FALSE(missing.GetValue(u"Caption", &out));
    EXPECT_FALSE(missing.GetCaption(&out));
    EXPECT_EQ(u"x", out);
    EXPECT_TRUE(missing.Load(path.c_str(), u"FunPre"));
    EXPECT_TRUE(missing.GetCaption(&out));
    EXPECT_EQ(u"new", out);

    // A file that is not XML fails like a missing one.
    dir.WriteFile("text.xml", "Caption=Vesk\n");
    UIConfigStore notXml;
    EXPECT_FALSE(notXml.Load(dir.Wide("text.xml").c_str(), u"FunPre"));
    EXPECT_TRUE(notXml.Texts().empty());

    // No UIConfig, or another section name: loaded, all tables empty.
    dir.WriteFile("bare.xml", Utf16LeBytes(u"<FunPre><PreFunList/></FunPre>", true));
    UIConfigStore bare;
    EXPECT_TRUE(bare.Load(dir.Wide("bare.xml").c_str(), u"FunPre"));
    EXPECT_TRUE(bare.IsLoaded());
    EXPECT_TRUE(bare.Texts().empty() && bare.Pictures().empty() && bare.Prompts().empty());
    UIConfigStore other;
    EXPECT_TRUE(other.Load(FixturePath().c_str(), u"Other"));
    EXPECT_TRUE(other.Texts().empty());

    UIConfigStore none;
    EXPECT_FALSE(none.LoadTexts(nullptr, u"FunPre\\UIConfig/Text/TextItem"));
    EXPECT_FALSE(none.LoadTexts(path.c_str(), nullptr));
}

TEST(UIConfigStore, ExpandLineBreaks) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u""},          {u"a\\nb", u"a\nb"}, {u"\\n\\n", u"\n\n"},
        {u"\\\\n", u"\\\n"},  // scanned from the left: the second backslash pairs with n
        {u"a\\", u"a\\"},    {u"\\x", u"\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, UIConfigStore::ExpandLineBreaks(c.in)) << WideToUtf8(c.in);
}

}  // namespace
