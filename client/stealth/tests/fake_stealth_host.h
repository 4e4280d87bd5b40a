// The application side of stealth mode as the tests see it: a signed-in account, counters
// for what the manager asked of the windows. Shared by the unit tests, the kill helper and
// the e2e scenario.
#pragma once

#include <vector>

#include "client/stealth/hide_folder_mgr.h"

class FakeHost : public IStealthHost {
public:
    bool HasCloudManager() override { return hasCloudManager; }
    bool GetCurrentAccount(WString& z, WString& e) override {
        if (zid.empty() || eid.empty()) return false;
        z = zid;
        e = eid;
        return true;
    }
    WString GetLastEid(const WString& z) override { return z == zid ? lastEid : WString(); }
    bool IsHiddenAtExit() override { return hiddenAtExit; }
    void HideLoginWindow() override { ++loginHidden; }
    void ShowLoginWindow() override { ++loginShown; }
    void CheckSyncFolderExists(const WString& path) override { opened.push_back(path); }
    void RefreshAllExplorerWindows() override { ++refreshes; }

    bool hasCloudManager = true;
    WString zid, eid, lastEid;
    bool hiddenAtExit = false;
    int loginHidden = 0, loginShown = 0, refreshes = 0;
    std::vector<WString> opened;
};
