// What the user sees of an engine error: the text per error kind and code, whether a pop-up
// may be raised, the network-error texts, the stored form of the detail text, and which
// notification the first occurrence of a shown error raises.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "protocol/cmd/cmd_error.h"

// Text, detail and show flag of an error of the current-error record (every kind but 0,
// 20 and 21).
struct UserErrorText {
    WString text;
    WString detail;
    bool show = true;
};

// What the texts need to know of the account.
struct ErrorTextContext {
    int64_t maxFileSize = 0;  // the account's "max_file_size"
    WString syncRoot;         // the sync folder, to cut paths for display
};

UserErrorText UserTextForError(int32_t kind, int32_t code, const WString& detail, const CmdErrorInfo* info,
                               const ErrorTextContext& context);

// The network library's code for a reply larger than it takes in (kind 20).
inline constexpr int32_t kNetworkReplyTooLarge = 8;

// The network-error record's text (kinds 20 and 21) and whether a statistics sample is taken.
struct NetworkErrorText {
    WString text;
    bool takeSample = true;
};
// `connection` is the network library's "network_connect" answer: -1 when the query failed,
// 0 when there is no connection, 1 otherwise. `method` is the failed request's method name.
NetworkErrorText NetworkTextForError(int32_t kind, int32_t code, bool sslOn, int connection,
                                     const WString& method);

// The detail text as the record stores it: every '&' not followed by another '&' becomes
// "&&&", every '&' followed by '&' becomes "&&" (so "a&b&&c" -> "a&&&b&&&&&c"). Cut to 2047
// characters.
WString EscapeErrorDetail(const WString& detail);

// Stores (kind, text, code, detail) in an error record (any type with kind, text, code and
// detail members): text cut to 2047 characters, detail escaped. Returns whether the kind or
// the code changed.
template <class Record>
bool SetErrorRecord(Record& record, int32_t kind, const WString& text, int32_t code, const WString& detail) {
    const bool changed = record.kind != kind || record.code != code;
    record.kind = kind;
    record.code = code;
    record.text = text.substr(0, 2047);
    record.detail = EscapeErrorDetail(detail);
    return changed;
}

// The notification the first shown occurrence of an error raises (after code 100).
struct ErrorPopup {
    int32_t code = 0;  // 0: none; 102 text, 113 too-big tip, 114 space full
    WString text;      // the pop-up text of code 102
    WString filePath;  // the file of code 113
};
// `heldBefore`: the current-error record held an error before this one was stored.
ErrorPopup DecideErrorPopup(bool heldBefore, const UserErrorText& shown, int32_t kind, int32_t code);

// Per-file errors: the error stays shown, but it does not hold the engine in the checking
// state nor keep it from reaching the idle state. Account- and client-wide errors do.
bool IsPerFileError(int32_t kind, int32_t code);
// The predicate the state machine asks before the passages 3 -> 4 and 5 -> 6 (and the
// download pump's move to 4): true only for a recorded error that is not per-file.
bool ErrorBlocksSyncProgress(int32_t kind, int32_t code);
