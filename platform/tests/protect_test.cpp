/*
 * Tests text protection bound to a per-user key file, and the Base64 coding that carries the
 * protected bytes as text. The fixture gives each protection test its own config directory, so
 * keys never carry over between them. Reading back reports whether a value was protected, legacy
 * clear text, empty or not authentic, and the tests check both that status and the output text.
 */
#include "platform/protect/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-protect-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Both variables are set before any call that needs the key path, keeping the key file
        // inside the temporary directory. They are process-wide, and each SetUp overwrites the
        // previous values.
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ProtectTest, RoundTripForTheSameUserWithAPrivateKeyFile) {
    WString secret = u"pa55 wörd 密码";
    WString stored = ProtectTextW(secret);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(u"pa55"), WString::npos);
    EXPECT_NE(ProtectTextW(secret), stored);  // a fresh nonce every time

    WString back;
    EXPECT_EQ(UnprotectTextW(stored, back), ProtectedRead::kProtected);
    EXPECT_EQ(back, secret);

    struct stat st;
    ASSERT_EQ(stat(ProtectKeyPath().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving just the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat((dir_ + "/config/vesk-keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Some of these values look like Base64, yet each must come back unchanged, so that shape alone
// does not make a value a protected one.
TEST_F(ProtectTest, ValuesThatAreNoBlobReadAsLegacyClearText) {
    for (WString legacy :
         {WString(u"hunter2"), WString(u"abcd"), WString(u"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="),
          WString(u"VkRQMQ=="), WString(u"中文口令")}) {
        WString out;
        EXPECT_EQ(UnprotectTextW(legacy, out), ProtectedRead::kLegacyClear);
        EXPECT_EQ(out, legacy);
    }
    // Filled beforehand to show that reading an empty value clears the output.
    WString out = u"x";
    EXPECT_EQ(UnprotectTextW(u"", out), ProtectedRead::kEmpty);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ProtectTextW(u"").empty());
}

TEST_F(ProtectTest, BlobsThatDoNotAuthenticateReadAsEmpty) {
    WString stored = ProtectTextW(u"secret");
    ASSERT_FALSE(stored.empty());
    // Damage one ciphertext character.
    std::string sealed;
    ASSERT_TRUE(Base64Decode(std::string(stored.begin(), stored.end()), sealed));
    // Flipping one bit in the decoded bytes and encoding again keeps the Base64 valid, so the
    // failure comes from authentication and not from decoding.
    sealed[17] ^= 1;
    std::string b64 = Base64Encode(sealed);
    WString damaged(b64.begin(), b64.end()), out;
    EXPECT_EQ(UnprotectTextW(damaged, out), ProtectedRead::kNotAuthentic);
    EXPECT_TRUE(out.empty());

    // Another key (another user, or a replaced key file): the old value reads as empty.
    {
        // The inner scope closes the stream, so the new key is on disk before the next read. Its
        // 32 bytes match the expected key size.
        std::ofstream f(ProtectKeyPath(), std::ios::binary | std::ios::trunc);
        f << std::string(32, 'k');
    }
    EXPECT_EQ(UnprotectTextW(stored, out), ProtectedRead::kNotAuthentic);
    EXPECT_TRUE(out.empty());
    // A damaged key file is replaced, and protection works again.
    {
        std::ofstream f(ProtectKeyPath(), std::ios::binary | std::ios::trunc);
        f << "short";
    }
    WString again = ProtectTextW(u"new");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(UnprotectTextW(again, out), ProtectedRead::kProtected);
    EXPECT_EQ(out, u"new");
}

TEST(Base64, StrictDecoding) {
    std::string out;
    EXPECT_TRUE(Base64Decode("", out));
    EXPECT_TRUE(Base64Decode("YQ==", out));
    EXPECT_EQ(out, "a");
    EXPECT_TRUE(Base64Decode("YWI=", out));
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(Base64Encode("abc"), "YWJj");
    // In order: length not a multiple of four, too much padding, data after padding, a space, a
    // letter after padding, and characters outside the alphabet.
    for (const char* bad : {"YQ=", "Y===", "YQ==YQ==", "Y Q==", "YQ=A", "!!!!"})
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}

}  // namespace
