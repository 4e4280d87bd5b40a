// Where the engine reaches parts of the client that live above it: the status pipe server,
// the sync folder's shell shortcut, the account database, the sync folder's desktop.ini,
// the thumbnail sender and the window layer. The program sets the entries before it
// creates the engine (client/explorer/engine_links.h sets the pipe and the shortcut);
// until then the defaults below answer: the engine runs without the pipe and the
// shortcut, and thumbnails go through the command manager and the window system.
#pragma once

#include <functional>

#include "engine/records/file_sync_status.h"
#include "engine/selective/selective_sync.h"
#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"

class CFacadeLinks {
public:
    // Start and stop the status pipe server; unset, no file manager hears from the engine.
    std::function<void()> startStatusServers;
    std::function<void()> stopStatusServers;
    // The sync folder's shell shortcut; unset, registering it fails (and says so in the log).
    ShellFolderShortcutOps shellFolderShortcut;
    std::function<void()> closeAccountDatabase;
    std::function<bool(const WString& folder)> writeSyncFolderDesktopIni;
    // Posts a heap copy of the path (freed by the receiver) to the window; false when the
    // post failed (the copy is freed then). Unset, the window system's post with a string of
    // the automation type (SysFreeString frees it).
    std::function<bool(HWND window, UINT message, const WString& path)> postPathToWindow;
    // Unset, the command manager's thumbnail sender downloads into the thumbnail cache.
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
