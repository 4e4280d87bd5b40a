// The folder tree over a real temporary folder: what a listing leaves out, a node listed
// once, renames that are refused (separators, ".", "..", an existing target), a change of
// letter case that does nothing, a rename that renews the descendants' paths, and the
// reported paths a host must validate before use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_folder_tree.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
namespace fs = std::filesystem;
using namespace uitest;

namespace {

// The name of a folder that a reported path turns into a climb out of its parent.
const char* const kClimbingName = "a\\..\\..\\etc";

std::vector<std::u16string> Children(CUIFolderTree& tree, CUIControl* node) {
    std::vector<std::u16string> out;
    for (CUIControl* c = tree.GetFirstChild(node); c; c = tree.GetSiblingNode(c, true))
        out.emplace_back(c->GetText().GetData());
    return out;
}

CUIControl* Child(CUIFolderTree& tree, CUIControl* node, const char16_t* text) {
    for (CUIControl* c = tree.GetFirstChild(node); c; c = tree.GetSiblingNode(c, true))
        if (c->GetText() == CStdString(text)) return c;
    return nullptr;
}

// What a host does with a reported path before it touches the file system: every
// component must be a plain name.
bool HostAcceptsReportedPath(const CStdString& reported) {
    const std::u16string path = reported.GetData();
    size_t start = 1;  // after the leading '\'
    while (start <= path.size()) {
        const size_t cut = path.find(u'\\', start);
        const std::u16string part =
            path.substr(start, cut == std::u16string::npos ? std::u16string::npos : cut - start);
        if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string::npos)
            return false;
        if (cut == std::u16string::npos) break;
        start = cut + 1;
    }
    return true;
}

// A host that keeps every path the tree reports to it.
class ReportingHost : public TestHost {
public:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_COMMAND && wParam == kTreeNewPathsCommand) {
            for (const CStdString& p : *reinterpret_cast<const UITreePathList*>(lParam))
                reported.push_back(p);
            return 0;
        }
        return TestHost::HandleMessage(msg, wParam, lParam);
    }
    std::vector<CStdString> reported;
};

class FolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        SetUIThreadId(GetCurrentThreadId());
        char pattern[] = "/tmp/vesk_folder_tree_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = fs::path(pattern) / "云盘";
        for (const char* sub :
             {"文档/报表/2026", "照片", "photos", ".config", "backup.zip", "隐藏", kClimbingName})
            fs::create_directories(dir / fs::u8path(sub));
        std::ofstream(dir / "说明.txt") << "not a folder";
        ASSERT_TRUE(SetFileAttributesW(Utf8ToWide((dir / "隐藏").string()).c_str(), FILE_ATTRIBUTE_HIDDEN));

        root = new CUIDialogLayout;
        tree = new CUIFolderTree;
        tree->SetShellRoot(Utf8ToWide(dir.string()));
        root->Add(tree);
        ASSERT_NE(host.Create(nullptr, u"tree", WS_POPUP | WS_VISIBLE, 0, 100, 100, 300, 400), nullptr);
        ::SetFocus(host);
        host.manager.AttachRoot(root);
        tree->SetPos(R(10, 10, 290, 390));
        Pump();
        top = tree->AddShellRootNode();
        ASSERT_NE(top, nullptr);
        ASSERT_TRUE(top->Expand(true));
        Pump();
    }
    void TearDown() override {
        if (host.GetHWND()) DestroyWindow(host);
        Pump();
        std::error_code ec;
        fs::remove_all(dir.parent_path(), ec);
    }
    fs::path Disk(const char* name) const { return dir / fs::u8path(name); }
    void Rename(CUIControl* node, const char16_t* text) {
        node->SetText(text);
        tree->OnNodeEdited(node);
    }

    drv::HeadlessSession session;
    ReportingHost host;
    CUIDialogLayout* root = nullptr;
    CUIFolderTree* tree = nullptr;
    CUITreeElement* top = nullptr;
    fs::path dir;
};

TEST_F(FolderTree, ListsVisibleFoldersOnceAndLeavesOutFilesDotNamesZipsAndHiddenOnes) {
    EXPECT_EQ(top->GetText(), CStdString(u"云盘"));
    EXPECT_EQ(Children(*tree, top),
              (std::vector<std::u16string>{Utf8ToWide(kClimbingName), u"photos", u"文档", u"照片"}));
    CUIControl* docs = Child(*tree, top, u"文档");
    ASSERT_NE(docs, nullptr);
    const FolderNodeData* data = tree->GetFolderData(docs);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->path, Utf8ToWide(Disk("文档").string()));
    EXPECT_EQ(data->type, FolderNodeData::kOrdinary);
    EXPECT_TRUE(static_cast<CUITreeElement*>(docs)->HasChildNodes() || Children(*tree, docs).empty());

    // Listed once: a folder made afterwards does not appear on collapsing and expanding.
    fs::create_directories(Disk("新建"));
    ASSERT_TRUE(top->Expand(false));
    ASSERT_TRUE(top->Expand(true));
    EXPECT_EQ(Children(*tree, top).size(), 4u);
    // The host's own nodes carry no record and are never listed.
    CUITreeElement* own = tree->AddNode(u"主机节点", nullptr);
    int marker = 0;
    own->SetUserData(&marker);
    EXPECT_EQ(tree->GetFolderData(own), nullptr);
    tree->LoadChildren(own);
    EXPECT_TRUE(Children(*tree, own).empty());
}

TEST_F(FolderTree, RefusedRenamesShowTheOldNameAndNeverTouchTheDisk) {
    CUIControl* photos = Child(*tree, top, u"照片");
    ASSERT_NE(photos, nullptr);
    for (const char16_t* name : {u"a/b", u"..\\x", u"..", u".", u"", u"文档"}) {
        Rename(photos, name);
        EXPECT_EQ(photos->GetText(), CStdString(u"照片")) << WideToUtf8(name);
    }
    EXPECT_TRUE(fs::is_directory(Disk("照片")));
    EXPECT_TRUE(fs::is_directory(Disk("文档/报表/2026"))) << "the existing target is kept whole";
    EXPECT_FALSE(fs::exists(dir / "a"));

    // Another letter case only: nothing happens.
    CUIControl* latin = Child(*tree, top, u"photos");
    Rename(latin, u"PHOTOS");
    EXPECT_EQ(latin->GetText(), CStdString(u"photos"));
    EXPECT_TRUE(fs::is_directory(Disk("photos")));
    EXPECT_FALSE(fs::exists(Disk("PHOTOS")));
}

TEST_F(FolderTree, ARenameMovesTheFolderAndRenewsTheDescendantsPaths) {
    CUIControl* docs = Child(*tree, top, u"文档");
    ASSERT_TRUE(static_cast<CUITreeElement*>(docs)->Expand(true));
    CUIControl* reports = Child(*tree, docs, u"报表");
    ASSERT_NE(reports, nullptr);
    ASSERT_TRUE(static_cast<CUITreeElement*>(reports)->Expand(true));
    CUIControl* year = Child(*tree, reports, u"2026");
    ASSERT_NE(year, nullptr);

    Rename(docs, u"资料");
    EXPECT_TRUE(fs::is_directory(Disk("资料/报表/2026")));
    EXPECT_FALSE(fs::exists(Disk("文档")));
    EXPECT_EQ(tree->GetFolderData(docs)->path, Utf8ToWide(Disk("资料").string()));
    EXPECT_EQ(tree->GetFolderData(year)->path, Utf8ToWide(Disk("资料/报表/2026").string()));
    EXPECT_EQ(tree->GetFolderData(year)->idList, (vesk::shell::ItemIdList{u"资料", u"报表", u"2026"}));
    // The renamed folder lists and renames on under its new name.
    Rename(year, u"2027");
    EXPECT_TRUE(fs::is_directory(Disk("资料/报表/2027")));
}

TEST_F(FolderTree, ReportedPathsAreDisplayTextsThatAHostMustValidate) {
    const std::vector<CStdString>& paths = host.reported;
    const CStdString climbing = CStdString(u"\\云盘\\") + Utf8ToWide(kClimbingName).c_str();
    auto found = std::find(paths.begin(), paths.end(), climbing);
    ASSERT_NE(found, paths.end()) << "the folder's name is reported as it is";
    EXPECT_FALSE(HostAcceptsReportedPath(*found)) << "its components climb out of the folder";
    EXPECT_TRUE(HostAcceptsReportedPath(u"\\云盘\\文档"));
    // The folder itself is an ordinary one inside the temporary folder.
    EXPECT_TRUE(fs::is_directory(Disk(kClimbingName)));
}

}  // namespace
