// What the foundation asks of the application shell: its cloud manager, its quit request
// and its message box. The application object implements IEnterpriseSyncApp and installs
// itself with SetEnterpriseSyncApp; until then there is no cloud manager, and the calls that
// need one do nothing.
#pragma once

#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"

// The cloud manager operations that foundation helpers forward to.
class ICloudManager {
public:
    virtual ~ICloudManager() = default;
    // False without an engine; otherwise opens the jump page of the key.
    virtual bool GetJumpUrl(const WString& pageKey) = 0;
    virtual bool GetJumpUrlForPath(const WString& pageKey, const WString& path) = 0;
    // False without an engine; otherwise posts the engine's stop (start) request.
    virtual bool StopSync() = 0;
    virtual bool StartSync() = 0;
    // The engine's sync folder; empty without an engine.
    virtual void GetSyncPath(WString& path) = 0;
    // With 1: records that the introduction was shown ("UserGuideFolder" = 1).
    virtual void SetUserGuideFolderDone(int value) = 0;
};

// The application object.
class IEnterpriseSyncApp {
public:
    virtual ~IEnterpriseSyncApp() = default;
    // The cloud manager, or nullptr while the view-manager window does not exist.
    virtual ICloudManager* GetCloudManager() = 0;
    // Asks the tray's exit confirmation; on yes optionally stops the cloud manager first,
    // keeps the restart flag and quits with exit code 1.
    virtual void QuitAfterConfirm(bool stopFirst, bool restart) = 0;
};

void SetEnterpriseSyncApp(IEnterpriseSyncApp* app);
IEnterpriseSyncApp* GetEnterpriseSyncApp();
// The application's cloud manager, or nullptr (no application, or none yet).
ICloudManager* GetCloudManager();

inline constexpr UINT kMessageBoxWarning = 48;  // MB_ICONEXCLAMATION

// The application's modal message box: releases any mouse capture first (the capturing
// window gets Escape), then shows the box owned by `owner` (nullptr: none) and answers the
// button that closed it (IDOK, IDCANCEL, ...; 0 when no box could be shown). `extra` is
// kept for the skinned box's own use.
int ShowMessageBox(HWND owner, const WString& text, const WString& caption, UINT style, UINT_PTR extra = 0);

// The box ShowMessageBox shows after the capture is released: the user interface installs
// its skinned box at start; until then (and with nullptr) it is the system message box.
using MessageBoxHandler = int (*)(HWND owner, const WString& text, const WString& caption, UINT style,
                                  UINT_PTR extra);
void SetMessageBoxHandler(MessageBoxHandler handler);
