// The error kinds reported to the engine beside the request classes of CmdErrorType
// (cmd_error.h), which are kinds too: the first value of every error report. The texts the
// user sees for them are in engine/notify/error_texts.cpp.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "protocol/cmd/cmd_error.h"

enum ErrorKind : int32_t {
    kErrorKindInviteOnly = 12,    // the service takes this account only with an invitation code (not shown)
    kErrorKindClientTooOld = 13,  // errno 1007: only a newer client is let in (not shown)
    // errno 9999: the service refuses the files of the request and says why; the request's
    // file paths are the detail.
    kErrorKindFilesRefused = 15,
    kErrorKindLoginInvalid = 16,  // errno 2008, or a stored credential without its values
    kErrorKindFileTooBig = 17,    // errno 42011: above the account's size limit (the service's message)
    kErrorKindStopped = 35,       // a download task was stopped: statistics only
    kErrorKindDatabase = 36,      // the database file cannot be read
    // errno 8908 or 32052: the service ends this account's use of its space, with its message
    // (on 8908 the program offers to switch to another space).
    kErrorKindSpaceClosed = 44,
    kErrorKindServiceStop = 45,    // errno 3999 or 32050: the service stops the sync, with its message
    kErrorKindAccountNotice = 46,  // errno 2901: the service's message about the account (no code)
    kErrorKindLocalDelete = 47,    // a local item could not be deleted (shown as no access to it)
};

// One error report, as every part of the engine (and every transfer task) hands it to the
// engine.
struct ErrorReport {
    int32_t kind = 0;                       // a CmdErrorType or an ErrorKind
    int32_t code = 0;                       // the service's errno or a system error; 0 without one
    WString text;                           // the local or cloud path, or the service's message
    const CmdErrorInfo* request = nullptr;  // the failed request, when the report names one
};

// Where a part sends its error reports.
class IErrorReports {
public:
    virtual void ReportError(const ErrorReport& report) = 0;

protected:
    ~IErrorReports() = default;
};
