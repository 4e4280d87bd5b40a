// Test fixture of the engine: a scratch folder with HOME and the XDG folders pointed into
// it, a program folder with its own "sync.ini", and helpers to read the engine log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"

class EngineScratch {
public:
    EngineScratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-engine-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/home/.local/share");
        std::filesystem::create_directories(root_ + "/prog");
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ + "/home/.cache").c_str(), 1);
        // The status pipe of the engine lives in the runtime folder: one per test program.
        std::filesystem::create_directories(root_ + "/run");
        chmod((root_ + "/run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        SetSyncProgramFolder(Wide("prog"));
    }
    ~EngineScratch() {
        SetSyncProgramFolder(WString());
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    EngineScratch(const EngineScratch&) = delete;
    EngineScratch& operator=(const EngineScratch&) = delete;

    const std::string& Root() const { return root_; }
    std::string Native(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
    WString Wide(const std::string& rel = {}) const { return Utf8ToWide(Native(rel)); }
    void WriteFile(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Native(rel)).parent_path());
        std::ofstream(Native(rel), std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& rel) const {
        std::ifstream in(Native(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& rel) const {
        std::error_code ec;
        return std::filesystem::symlink_status(Native(rel), ec).type() !=
               std::filesystem::file_type::not_found;
    }
    // A "sync.ini" for the program folder (UTF-8 text is read as written).
    void WriteSyncIni(const std::string& text) const { WriteFile("prog/sync.ini", text); }

    // The engine log as UTF-8 text (the file is UTF-16LE).
    static std::string EngineLogText() {
        const std::string path = WideToUtf8(EngineLog().Path());
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint8_t>(bytes[i + 1]) << 8));
        return WideToUtf8(wide);
    }

private:
    std::string root_;
};

// Waits until the condition holds (polling; generous bound for loaded machines).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
