// Where the facade reaches parts of the client that live outside the engine core: the
// status pipe server, the file status cache, the file event inbox, the account database,
// the sync folder's desktop.ini, the thumbnail sender and the window layer. Each part sets
// its entry when it joins; until then the defaults below answer.
#pragma once

#include <functional>

#include "engine/records/file_sync_status.h"
#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"

class CFacadeLinks {
public:
    std::function<void()> startStatusServers;
    std::function<void()> stopStatusServers;
    std::function<void()> closeAccountDatabase;
    std::function<bool(const WString& folder)> writeSyncFolderDesktopIni;
    // Posts a heap copy of the path (freed by the receiver) to the window; false when the
    // post failed (the copy is freed then).
    std::function<bool(HWND window, UINT message, const WString& path)> postPathToWindow;
    std::function<int(const WString& cloudPath, HWND window, UINT message)> startThumbnailDownload;

    void StartStatusServers();
    void StopStatusServers();
    void CloseAccountDatabase();
    bool WriteSyncFolderDesktopIni(const WString& folder);
    bool PostPathToWindow(HWND window, UINT message, const WString& path);
    int StartThumbnailDownload(const WString& cloudPath, HWND window, UINT message);
};

CFacadeLinks& FacadeLinks();

// The owner marks of the sync folder in its desktop.ini: section "Veskmirelbox" with the
// current account's "zid" and "eid" and its "username", "nickname" and "enterprisename"
// settings; the file is hidden and system. Non-zero on success.
int WriteSyncFolderOwnerMarks(const WString& folder);
