// Who may open the status pipe: processes of the user's own session. On this system that
// is every process of the same user (the pipe's socket lives in the user's private
// runtime folder, and each peer's uid is checked).
#pragma once

#include <sys/types.h>

#include "platform/base/handle.h"
#include "platform/base/types.h"

struct LogonSessionSecurity {
    uid_t uid = 0;  // the user the pipe admits
    WString sddl;   // "D:(A;OICI;GA;;;%ls)" with the user's SID text ("S-1-22-1-<uid>")
    // True for a peer running as the same user.
    bool Allows(uid_t peer) const { return peer == uid; }
};

// Builds the descriptor for the calling process's user; the owner frees it with
// FreeLogonSessionSecurity. False (out untouched) on any failure.
bool BuildLogonSessionSecurity(LogonSessionSecurity** out);
void FreeLogonSessionSecurity(LogonSessionSecurity* security);

// The uid a process runs as; false when the process is gone or can't be seen.
bool GetProcessUid(DWORD pid, uid_t& uid);
// True when the client at the other end of a server pipe instance runs as the user the
// descriptor admits.
bool IsPipeClientAllowed(const LogonSessionSecurity& security, HANDLE pipe);
