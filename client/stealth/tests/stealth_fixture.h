// Shared pieces of the stealth tests: a scratch folder with HOME and the XDG folders in it
// and two "drives" below it, accounts in the data folder, sync folders with real files, a
// snapshot of a tree (content and attributes), and doubles of the application and of the
// prompts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/stealth/hide_folder_mgr.h"
#include "client/stealth/tests/fake_stealth_host.h"
#include "client/stealth/store_layout.h"
#include "foundation/folders/folders.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace stealth_test {

namespace fs = std::filesystem;

// Points the whole process at folders below root. The variables stay set after the call, so it has
// to run before any code that looks up the data, config or temporary folder.
inline void SetScratchEnvironment(const std::string& root) {
    fs::create_directories(root + "/home/.local/share");
    fs::create_directories(root + "/home/.config");
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").c_str(), 1);
    // The private temporary folder lands in the scratch folder too, so that the copies of
    // ini files can be looked for.
    fs::create_directories(root + "/run");
    // Replacing the mode leaves access to the owner alone, as the XDG rules require of a runtime
    // folder.
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
}

// The environment and the drive list it sets belong to the process, so only one Scratch should
// live at a time. On destruction the drive list is reset, while the environment variables keep
// their values until the next Scratch sets them.
class Scratch {
public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "vesk-stealth-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, hence the writable
        // buffer.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        SetScratchEnvironment(root_);
        fs::create_directories(root_ + "/C");
        fs::create_directories(root_ + "/E");
        drives_ = {Utf8ToWide(root_ + "/C"), Utf8ToWide(root_ + "/E")};
        // This hands over the address of a member, so the override is valid only as long as this
        // object lives.
        SetStoreDrivesForTesting(&drives_);
    }
    ~Scratch() {
        // Withdrawn before the members are destroyed, or the override would point at a dead
        // vector.
        SetStoreDrivesForTesting(nullptr);
        std::error_code ec;
        // The error_code form does not throw, as an exception leaving a destructor would end the
        // test program.
        fs::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }
    WString C() const { return drives_[0]; }
    WString E() const { return drives_[1]; }
    std::string Native(const std::string& rel) const { return root_ + "/" + rel; }

private:
    std::string root_;
    std::vector<WString> drives_;
};

inline std::string N(const WString& w) {
    return WideToUtf8(w);
}

// One account in the data folder: config.ini [user] with the keys the client writes, and
// the sync folder's desktop.ini with the owner record.
inline WString WriteAccount(const WString& zid, const WString& eid, const WString& syncPath,
                            bool withDesktopIni = true) {
    WString ini;
    if (!GetAccountConfigIniPath(zid, eid, ini)) throw std::runtime_error("no config path");
    fs::create_directories(fs::path(N(ini)).parent_path());
    IniWriteString(ini, u"user", u"zid", zid);
    IniWriteString(ini, u"user", u"eid", eid);
    // The names are derived from the ids: account 1000/20 becomes user1000 and space20.
    IniWriteString(ini, u"user", u"username", u"user" + zid);
    IniWriteString(ini, u"user", u"enterprisename", u"space" + eid);
    IniWriteString(ini, u"user", u"syncpathenterprise", syncPath);
    // When false, the sync folder itself is not created either, only the account's config.ini.
    if (withDesktopIni) {
        fs::create_directories(N(syncPath));
        const WString desktop = syncPath + u"/desktop.ini";
        IniWriteString(desktop, u"Veskmirelbox", u"zid", zid);
        IniWriteString(desktop, u"Veskmirelbox", u"eid", eid);
        SetFileAttributesW(desktop.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
    return ini;
}

inline WString GetAccountIni(const WString& zid, const WString& eid) {
    WString ini;
    GetAccountConfigIniPath(zid, eid, ini);
    return ini;
}

inline WString UserValue(const WString& ini, const char16_t* key) {
    return IniReadString(ini, u"user", key);
}

// Fills a folder with `count` files in nested folders, of varied sizes and attributes.
inline void MakeTree(const WString& folder, int count) {
    const std::string root = N(folder);
    for (int i = 0; i < count; ++i) {
        // Seven folders d0 to d6, with every third file one level deeper. File 8 becomes "d1/f8
        // 文件.txt" and file 9 "d2/深4/f9.bin".
        const std::string dir =
            root + "/d" + std::to_string(i % 7) + (i % 3 == 0 ? "/深" + std::to_string(i % 5) : "");
        fs::create_directories(dir);
        const std::string file = dir + "/f" + std::to_string(i) + (i % 4 == 0 ? " 文件.txt" : ".bin");
        std::string bytes;
        // Sizes wrap at 5000: file 0 is empty, file 38 has 4978 bytes and file 39 only 109. The
        // bytes depend on i and k alone, so each run writes the same content.
        for (int k = 0; k < (i * 131) % 5000; ++k)
            bytes.push_back(static_cast<char>((i * 7 + k * 13) & 0xFF));
        // The temporary stream closes at the end of this statement, so the content is written
        // before the file can become read-only.
        std::ofstream(file, std::ios::binary) << bytes;
        // The three tests are independent and can combine: file 14 gets archive and read-only,
        // file 26 hidden and archive, file 0 none.
        DWORD attrs = 0;
        if (i % 5 == 1) attrs |= FILE_ATTRIBUTE_HIDDEN;
        if (i % 6 == 2) attrs |= FILE_ATTRIBUTE_ARCHIVE;
        if (i % 11 == 3) attrs |= FILE_ATTRIBUTE_READONLY;
        if (attrs) SetFileAttributesW(Utf8ToWide(file).c_str(), attrs);
    }
}

// A folder keeps an empty content, so it is compared by its attributes alone.
struct Entry {
    std::string content;
    DWORD attributes = 0;
    bool operator==(const Entry& o) const { return content == o.content && attributes == o.attributes; }
};
using Snapshot = std::map<std::string, Entry>;

// Every entry below the folder (not the folder itself): content of files, attributes of all.
inline Snapshot TakeSnapshot(const WString& folder) {
    // Two snapshots are equal when names, content and attributes all agree. A folder that does not
    // exist gives an empty snapshot, not an error.
    Snapshot snap;
    const std::string root = N(folder);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Keys are relative and start with a slash, such as "/desktop.ini", so the same tree
        // compares equal at its visible and its hidden place. The folder must be passed without a
        // trailing slash.
        const std::string rel = it->path().string().substr(root.size());
        Entry e;
        e.attributes = GetFileAttributesW(Utf8ToWide(it->path().string()).c_str());
        if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            e.content.assign(std::istreambuf_iterator<char>(in), {});
        }
        snap[rel] = std::move(e);
    }
    return snap;
}

// The tick-named folders of the account's store on a drive.
inline std::vector<WString> HiddenFolders(const WString& drive, const WString& zid, const WString& eid) {
    std::vector<WString> out;
    // Only the current layout, 3, is searched; a folder in an older layout is not listed.
    const std::string store = N(JoinDrivePath(drive, LayoutToNative(StoreLayoutText(3, zid, eid))));
    // If the store was never made, the iterator reports an error here and the list stays empty.
    std::error_code ec;
    for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(Utf8ToWide(it->path().string()));
    return out;
}

struct ShownBox {
    WString text, caption, cancelCaption;
    UINT flags = 0;
};

// Scripted answers go in and a record of each call comes out. Tests set the answers and callbacks
// beforehand and read the boxes and counters afterwards.
class FakePrompts : public IStealthPrompts {
public:
    int ShowMessageBox(const WString& text, const WString& caption, UINT flags,
                       const WString& cancelCaption) override {
        // The braces follow the field order of ShownBox, where flags comes last, not the parameter
        // order.
        boxes.push_back({text, caption, cancelCaption, flags});
        // The callback runs before the answer is taken, so it can still queue one for this very
        // box.
        if (onBox) onBox(boxes.back());
        if (answers.empty()) return 2;  // Cancel
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool RunSetQuestionDialog(WString& question, WString& answer) override {
        ++setQuestionRuns;
        // Called before the accept flag is read, so the callback can act while the dialog counts
        // as open and can still change the outcome.
        if (onSetQuestion) onSetQuestion();
        // A declined dialog leaves both output strings untouched.
        if (!setQuestionAccept) return false;
        question = setQuestion;
        answer = setAnswer;
        return true;
    }
    void ActivateSetQuestionDialog() override { ++activations; }
    LoginAnswerChoice RunLoginAnswerDialog(bool salted, const HiddenStoreSet& stores) override {
        ++loginAnswerRuns;
        lastSalted = salted;
        // A copy, so that tests can look at the offered stores after the call has returned.
        lastStores = stores;
        return loginAnswer ? loginAnswer(salted, stores) : LoginAnswerChoice{};
    }

    std::deque<int> answers;
    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> onBox;
    bool setQuestionAccept = true;
    WString setQuestion, setAnswer;
    std::function<void()> onSetQuestion;
    int setQuestionRuns = 0, activations = 0, loginAnswerRuns = 0;
    bool lastSalted = false;
    HiddenStoreSet lastStores;
    std::function<LoginAnswerChoice(bool, const HiddenStoreSet&)> loginAnswer;
};

}  // namespace stealth_test
