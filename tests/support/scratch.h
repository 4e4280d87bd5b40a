// Scratch folders of the tests: a fresh folder under the system temp folder, removed with
// the object, with helpers that read and write files below it by relative name.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text/text.h"

// A bare scratch folder; nothing else of the process changes.
class TempFolder {
public:
    // The folder is "<temp>/<prefix>-XXXXXX"; throws when it cannot be made.
    explicit TempFolder(const char* prefix = "vesk-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Root() const { return root_; }
    // The path of `rel` below the folder; the folder itself for an empty name.
    std::string Native(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
    WString Wide(const std::string& rel = {}) const { return Utf8ToWide(Native(rel)); }
    // Writes the bytes, making the folders on the way.
    void WriteFile(const std::string& rel, const std::string& bytes) const;
    // The file's bytes; empty when it cannot be read.
    std::string ReadFile(const std::string& rel) const;
    // True when anything stands at the name, a dangling link too.
    bool Exists(const std::string& rel) const;

private:
    std::string root_;
};

// A scratch home: HOME and the XDG data, config and cache folders point into the folder
// while it lives ("home", "home/.local/share", "home/.config", "home/.cache").
class ScratchFolder : public TempFolder {
public:
    explicit ScratchFolder(const char* prefix = "vesk-found");
    // Points XDG_RUNTIME_DIR to the folder's "run", made with mode 0700 (pipes live there).
    void UseRuntimeFolder() const;
};
