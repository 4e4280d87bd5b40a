// Hides and restores one account's sync folder over and over until it is killed.
// Usage: stealth_kill_helper <zid> <eid> <drive>... (HOME and the XDG folders come from the
// environment). Writes "go" once it starts working.
#include <cstdio>
#include <vector>

#include "client/stealth/hide_folder_mgr.h"
#include "client/stealth/tests/fake_stealth_host.h"
#include "client/stealth/store_layout.h"
#include "platform/text/text.h"

namespace {

// Every prompt is answered with Cancel.
class Prompts : public IStealthPrompts {
public:
    int ShowMessageBox(const WString&, const WString&, UINT, const WString&) override { return 2; }
    bool RunSetQuestionDialog(WString&, WString&) override { return false; }
    void ActivateSetQuestionDialog() override {}
    LoginAnswerChoice RunLoginAnswerDialog(bool, const HiddenStoreSet&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s zid eid drive...\n", argv[0]);
        return 2;
    }
    std::vector<WString> drives;
    for (int i = 3; i < argc; ++i) drives.push_back(Utf8ToWide(argv[i]));
    SetStoreDrivesForTesting(&drives);
    FakeHost host;
    host.zid = Utf8ToWide(argv[1]);
    host.eid = Utf8ToWide(argv[2]);
    host.lastEid = host.eid;
    Prompts prompts;
    std::printf("go\n");
    std::fflush(stdout);
    for (;;) {
        CHideFolderMgr hide(&host, &prompts);
        if (hide.ArmHide()) hide.HideSyncFolder();
        CHideFolderMgr restore(&host, &prompts);  // as after a new start of the client
        restore.RestoreOnLogin(Utf8ToWide(argv[1]), Utf8ToWide(argv[2]));
    }
}
