// What the engine does with a classified command reply before the command's own handler:
// the server errnos that concern the whole client, the replies that go on while stopped,
// and the server-protection wait before a resend.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/types.h"

// The service asks the client to slow down; the command is sent again.
inline constexpr int32_t kErrnoProtectServer = 60001;

// Replies of these commands go on while the engine is stopped (the user waits for them).
bool ReplyGoesOnWhenStopped(int32_t command);
// Commands whose replies belong to a running transfer.
bool IsTransferReplyCommand(int32_t command);

// What a server-protection reply leads to. A transfer reply that no running task owns is
// dropped; the transfer runners' own requests (blocks, upload request and file) go to their
// runner after the wait, which sends them again with their body; any other command whose
// retry value is not 0 is sent again after the wait; the rest reach their handler.
enum class ProtectStep { kDrop, kWaitThenResend, kWaitThenHandler, kHandler };
ProtectStep ProtectServerStep(int32_t command, int32_t retry, bool ownedByTransferTask);

// The step taken for a reply of error class 10 by its errno.
struct ServerErrnoAction {
    enum Step { kHandler, kRelogin, kReport } step = kHandler;
    int32_t kind = 0;           // error kind reported (kReport)
    int32_t code = 0;           // its code
    bool withMessage = false;   // the server message is the report's text
    bool withPathInfo = false;  // the request's "fpaths" (else "fname") goes with it
};
ServerErrnoAction ServerErrnoPolicy(int32_t command, int32_t errorClass, int32_t serverErrno);

// Counts server-protection replies; every sixth one waits up to 60 s (one check of the
// stop request per second) before the resend, then the count starts again.
class ProtectServerGate {
public:
    static constexpr int kEvery = 6;
    static constexpr int kWaitSeconds = 60;
    // stopSet is asked before each second of the wait; true ends it. Returns the number of
    // seconds waited.
    int Wait(const std::function<bool()>& stopSet);
    int Count() const { return count_; }

private:
    int count_ = 0;
};
