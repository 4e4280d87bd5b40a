// Account identity and saved login: the CSyncConfig operations that switch the current
// account and enterprise, keep the remembered login, write it into the three "config.ini"
// scopes and tell whether an account has usable saved settings (see sync_config.h for the
// declarations). This header holds the stored form of the saved credential.
//
// The credential (the login cookie text with its "Q=" and "T=" values) is a secret of the
// user. "pwd" (per user) and "lastpwd" (global) never hold it in clear: it is sealed with the
// per-user data protection (platform/protect: AES-256-GCM under the user's key file) and
// stored as Base64. It is never written to a log.
#pragma once

#include "platform/base/types.h"

// The stored form of a credential; empty for an empty credential or when it cannot be
// sealed (nothing is then stored rather than the clear text).
WString ProtectCredential(const WString& clear);

// The credential from its stored form: an empty value stays empty; a value that is not a
// sealed one (written in clear by an earlier client) is used as it is; a sealed value this
// user's key cannot open (another user's, or damaged) reads as empty.
WString ReadStoredCredential(const WString& stored);
