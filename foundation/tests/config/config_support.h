// Helpers shared by the settings-store tests: independent digests and code-page bytes,
// UTF-16LE file texts, a store set up on a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "foundation/config/sync_config.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"

namespace cfgtest {

// Code page 936 bytes of UTF-8 text, through iconv.
inline std::string Gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

inline std::string Md5Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// UTF-16LE bytes of UTF-8 text.
inline std::string Le(const std::string& utf8) {
    const WString w = Utf8ToWide(utf8);
    std::string out;
    for (char16_t c : w) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

inline const std::string kBom = "\xFF\xFE";

// A scratch home with a program folder of its own ("prog") holding an optional sync.ini.
class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(scratch.Native("prog"));
        SetSyncProgramFolder(scratch.Wide("prog"));
        setenv("VESK_REGISTRY_MACHINE_DIR", scratch.Native("machine").c_str(), 1);
    }
    void TearDown() override { SetSyncProgramFolder({}); }

    void WriteSyncIni(const std::string& utf8) { scratch.WriteFile("prog/sync.ini", utf8); }
    std::string DataRel(const std::string& rel = {}) const {
        return "home/.local/share/VeskCloudEnterpriseBox" + (rel.empty() ? "" : "/" + rel);
    }
    static std::string UserKey(const std::string& id) { return Md5Hex(Gbk("user_" + Lower(id))); }
    static std::string AccountKey(const std::string& id, const std::string& eid) {
        return Md5Hex(Gbk("user_" + Lower(id) + " eid_" + Lower(eid)));
    }
    static std::string Lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    // Loads the store and logs in the given account and enterprise.
    void Login(CSyncConfig& c, const std::string& id, const std::string& eid) {
        c.LoadSyncIni("tvr_box");
        c.SetAccountId(Utf8ToWide(id));
        if (!eid.empty()) c.SetEnterpriseId(Utf8ToWide(eid));
    }

    ScratchFolder scratch;
};

}  // namespace cfgtest
