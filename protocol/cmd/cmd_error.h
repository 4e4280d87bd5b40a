// Error classes of a finished command, and the client-made errno values of bad replies.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

enum CmdErrorType : int32_t {
    CmdErrorOk = 0,
    CmdErrorPending = 1,
    CmdErrorLogic = 10,  // the service answered with a nonzero errno
    CmdErrorCloudFull = 11,
    CmdErrorLoginData = 14,  // login data refused (no name of its own)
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

// The service's errno values the client acts on (the texts the user sees for them are in
// engine/notify/error_texts.cpp). Where two numbers mean the same, both are named.
inline constexpr int32_t kErrnoSpaceFull = 2007;  // the cloud space is full
inline constexpr int32_t kErrnoSpaceFullToo = 2047;
inline constexpr int32_t kErrnoNotFound = 3001;    // the file or folder does not exist
inline constexpr int32_t kErrnoBadName = 3007;     // the name is not one the service takes
inline constexpr int32_t kErrnoNotFolder = 3008;   // a folder on the way is a file
inline constexpr int32_t kErrnoFileTooBig = 3027;  // above the account's file size limit
inline constexpr int32_t kErrnoFileTooBigToo = 42011;
inline constexpr int32_t kErrnoTransferRefused = 3028;  // the service will not move this file
inline constexpr int32_t kErrnoTransferRefusedToo = 3128;
inline constexpr int32_t kErrnoBlockWithheld = 4001;  // a block the service does not give
inline constexpr int32_t kErrnoBlockWithheldToo = 4031;
inline constexpr int32_t kErrnoUploadUnknown = 4406;    // the service no longer knows the upload
inline constexpr int32_t kErrnoDownloadFailed = 4407;   // a download's HTTP 500 (errno in the headers)
inline constexpr int32_t kErrnoServiceMessage = 91002;  // the detail is the service's own message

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
