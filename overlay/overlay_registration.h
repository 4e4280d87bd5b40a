// Registration of the overlay module: the four class keys, the entries under the file
// manager's list of overlay identifiers, the type library, and on unregistration the
// clean-up of an earlier virtual-folder class and its places-bar entry.
//
// The file manager asks the identifiers in the order of their key names and uses only the
// first few, so the module names its keys to sort before whatever entry comes first:
// prefix + "VeskCloud" + n, the prefix being 20 blanks, more blanks than the first entry
// has, or U+0001 characters when the first entry already starts below the blank.
// Each registry step that fails is skipped; only the type library's result reaches the
// caller. Every write lands in the registry view of the module's bitness.
#pragma once

#include "platform/com/com.h"

inline constexpr char16_t kOverlayIdentifiersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
inline constexpr char16_t kOverlayKeyMark[] = u"VeskCloud";

// The prefix rule on the name of the list's first key (nullptr: the list has none).
WString OverlayPrefixFor(const WString* firstKey);
// The number of leading characters of s equal to c.
size_t CountLeadingChars(const WString& s, char16_t c);

// Deletes every identifier key whose name contains "VeskCloud" (a key with sub-keys stays).
void DeleteOverlayKeys();
// The prefix, computed once per process (after DeleteOverlayKeys), then reused.
const WString& OverlayKeyPrefix();
void RegisterOverlayClsid(int n, const WString& clsidText);
void UnregisterOverlayClsid(const WString& clsidText);
void RemoveLegacyNamespace();

// Forgets the prefix computed in this process (tests register several times).
void ResetOverlayKeyPrefixForTesting();

HRESULT OverlayRegisterServer();
HRESULT OverlayUnregisterServer();
