/*
 * Creates a unique folder under the system temp path, removes it with its content on destruction,
 * and can make it the process's home and runtime folder through environment variables.
 */
#include "tests/support/scratch.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"

namespace fs = std::filesystem;

TempFolder::TempFolder(const char* prefix) {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string, and
    // afterwards it holds the real path.
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TempFolder::WriteFile(const std::string& rel, const std::string& bytes) const {
    WriteFileBytes(Native(rel), bytes);
}

std::string TempFolder::ReadFile(const std::string& rel) const {
    return ReadFileBytes(Native(rel));
}

bool TempFolder::Exists(const std::string& rel) const {
    std::error_code ec;
    return fs::symlink_status(Native(rel), ec).type() != fs::file_type::not_found;
}

ScratchFolder::ScratchFolder(const char* prefix) : TempFolder(prefix) {
    // The config and cache folders are only named below, not made.
    fs::create_directories(Native("home/.local/share"));
    setenv("HOME", Native("home").c_str(), 1);
    setenv("XDG_DATA_HOME", Native("home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Native("home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", Native("home/.cache").c_str(), 1);
}

void ScratchFolder::UseRuntimeFolder() const {
    fs::create_directories(Native("run"));
    // create_directories is subject to the umask, so the exact mode needs a chmod.
    chmod(Native("run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", Native("run").c_str(), 1);
}
