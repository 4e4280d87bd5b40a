// The error kinds reported to the engine beside the request classes of CmdErrorType
// (cmd_error.h), which are kinds too: the first value of every error report. The texts the
// user sees for them are in engine/notify/error_texts.cpp.
#pragma once

#include <cstdint>

enum ErrorKind : int32_t {
    kErrorKindClientTooOld = 13,  // errno 1007: only a newer client is let in (not shown)
    kErrorKindLoginInvalid = 16,  // errno 2008, or a stored credential without its values
    kErrorKindFileTooBig = 17,    // errno 42011: above the account's size limit (the service's message)
    kErrorKindStopped = 35,       // a download task was stopped: statistics only
    kErrorKindDatabase = 36,      // the database file cannot be read
    kErrorKindLocalDelete = 47,   // a local item could not be deleted (shown as no access to it)
};
