// Engine states, user requests and the payload records of the engine thread's messages.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/types.h"

enum EngineState : int32_t {
    kStateWaitLogin = 0,
    kStateLogining = 1,
    kStateLoginOk = 2,
    kStateCheckCloud = 3,
    kStateCheckOffline = 4,
    kStateMonitor = 5,
    kStateOk = 6,
    kStateStop = 7,
};

// The engine's state and its stop event, as the parts read them (the engine object).
class IEngineState {
public:
    virtual int32_t State() const = 0;
    // A stop or logout was asked for: long passes end early and nothing new starts.
    virtual bool IsStopEvent() const = 0;

protected:
    ~IEngineState() = default;
};

// The engine's state as a part moves it, and the error that holds the engine back (the
// engine object).
class IEngineStateControl {
public:
    // Moves to a state with its entry work; 0 when nothing changed.
    virtual int SetState(int32_t state) = 0;
    // The kind of the current error when it holds the engine back (not a per-file error);
    // 0 when none does.
    virtual int BlockingErrorKind() const = 0;

protected:
    ~IEngineStateControl() = default;
};

enum UserRequestType : int32_t {
    kRequestLogin = 0,
    kRequestLogout = 1,
    kRequestStart = 2,
    kRequestStop = 3,
    kRequestHeart = 4,
    kRequestDefaultEnterprise = 5,
};

// Public states as the user interface sees them.
enum PublicState : int32_t {
    kPublicLoggedOut = 3,
    kPublicStopped = 7,
    kPublicError = 8,
};

// One selective-sync change as the user interface passes it.
struct SelectiveSyncItem {
    WString path;
    uint16_t action = 0;  // 0 exclude, 1 include, 2 include only when excluded now
    uint16_t force = 0;   // 1: apply without testing whether the folder is excluded now
};

// The engine's copy of a change; an empty path is a slot left by a repeated path.
struct EngineSelectiveItem {
    WString path;
    int32_t action = 0;
    int32_t force = 0;
};

// Payload of the selective-sync message.
struct SelectiveSyncRequest {
    std::vector<EngineSelectiveItem> items;
    int32_t count = 0;
    int32_t extra = 0;      // ignored by the engine
    uint32_t sequence = 0;  // the facade's number of the request, 0 when nobody waits
};

// Payload of the folder-listing message.
struct DirListRequest {
    WString cloudPath;
    bool folderFlag = false;
};
