// What the skin document tests share: documents served from memory through the loader
// interface, the UI log captured in a scratch file, and the skin package's resource manager.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "ui/controls/ui_dialog_wrapper.h"
#include "ui/core/ui_skin.h"
#include "tests/support/files.h"

namespace uitest {

// Documents by package path; the package's own documents when a path is not in memory.
class MemorySkinLoader : public ISkinLoader {
public:
    std::map<WString, std::string> docs;
    int fetches = 0;
    bool LoadFromPackage(const WCHAR* path, std::vector<char>& out) override {
        ++fetches;
        auto it = docs.find(path ? path : u"");
        if (it == docs.end()) return CUISkinLoader::GetInstance().LoadFromPackage(path, out);
        out.assign(it->second.begin(), it->second.end());
        out.push_back('\0');
        return true;
    }
    bool LoadByKey(const WCHAR* key, std::vector<char>& out) override { return LoadFromPackage(key, out); }
};

// The UI log in a scratch file, read back as UTF-8.
class UiLogCapture {
public:
    UiLogCapture() {
        LogFileOptions o;
        path_ = Utf8ToWide(scratch_.Native("sync_ui.log"));
        o.path = path_.c_str();
        o.append = false;
        o.timeStamp = false;
        EXPECT_TRUE(UiLog().Open(o));
    }
    std::string Text() { return ReadUtf16LeFileUtf8(scratch_.Native("sync_ui.log")); }
    bool Has(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    ScratchFolder scratch_;
    WString path_;
};

// The process-wide resource manager over the built package.
inline void InitSkinResources() {
    CUISkinResManager* res = CUISkinResManager::GetInstance();
    ASSERT_NE(res, nullptr);
    res->Init(u"", u"");
    ASSERT_GE(res->GetSkinCount(), 1) << "skin_std.stg is not built";
}

// The six documents of the client's XML-skinned windows.
inline const std::vector<const WCHAR*>& WindowDocuments() {
    static const std::vector<const WCHAR*> docs = {
        u"paynotice\\popup.xml",       u"pop_wnd\\messagesmallwin.xml",  u"pop_wnd\\noticethumb.xml",
        u"pop_wnd\\skin_feedback.xml", u"pop_wnd\\messagebroadcast.xml", u"slide_captcha\\skin.xml"};
    return docs;
}

}  // namespace uitest
