// Per-user data protection: bytes sealed with AES-256-GCM under a per-user key file
// ($XDG_CONFIG_HOME/vesk-keys/protect.key, 32 random bytes, mode 0600; created on first
// use). The sealed form is "VDP1", a 12-byte nonce, the ciphertext and a 16-byte tag;
// stored values carry it as Base64.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// Seals `clear` for the current user. False when no key is available.
bool ProtectUserData(std::string_view clear, std::string& sealed);
// Opens a sealed blob. False when it is not one or does not authenticate.
bool UnprotectUserData(std::string_view sealed, std::string& clear);

// How a stored text was read.
enum class ProtectedRead {
    kEmpty,         // empty stored value
    kLegacyClear,   // not a protected value: a clear value of an earlier version, used as it is
    kProtected,     // decrypted
    kNotAuthentic,  // a protected value this user's key cannot open: read as empty
};

// Wide text <-> the stored Base64 text. Protect gives an empty text on failure (and for
// an empty input).
WString ProtectTextW(WStringView clear);
ProtectedRead UnprotectTextW(WStringView stored, WString& clear);

// Standard Base64 with '=' padding, no line breaks; decoding is strict.
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& bytes);

// Where the key lives.
std::string ProtectKeyPath();
