// A scratch folder per test with HOME and the XDG folders pointed into it; removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text/text.h"

class ScratchFolder {
public:
    ScratchFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-found-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/home/.local/share");
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ + "/home/.cache").c_str(), 1);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }
    std::string Native(const std::string& rel) const { return root_ + "/" + rel; }
    WString Wide(const std::string& rel = {}) const { return Utf8ToWide(rel.empty() ? root_ : Native(rel)); }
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

private:
    std::string root_;
};
