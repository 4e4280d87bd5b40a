// Error classes of a finished command, and the client-made errno values of bad replies.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

enum CmdErrorType : int32_t {
    CmdErrorOk = 0,
    CmdErrorPending = 1,
    CmdErrorLogic = 10,           // the service answered with a nonzero errno
    CmdErrorCloudFull = 11,
    CmdErrorLoginData = 14,       // login data refused (no name of its own)
    CmdErrorNetwork = 20,
    CmdErrorServer = 21,
    CmdErrorServerProtocol = 22,  // the body is unusable
    CmdErrorServerData = 23,
    CmdErrorDiskFull = 30,
    CmdErrorDiskWrite = 31,
    CmdErrorDiskDir = 32,
    CmdErrorFileUsing = 33,
    CmdErrorNameTooLong = 34,
};

// The body is empty, not XML or JSON, or lacks its root.
inline constexpr int32_t kErrnoBadReply = 60000;
// The body was cut short or could not be decoded: the command is sent again.
inline constexpr int32_t kErrnoResendReply = 60001;

// What travels with an error report: the API method name of the request, the server
// address of the result and a detail text (may be empty).
struct CmdErrorInfo {
    WString method;
    WString serverAddr;
    WString detail;
};
