// UTF-16 text: conversions between UTF-8, UTF-16 and code page 936 (the client's "ANSI"
// page), ASCII-only case folding, and the compare and search helpers the client uses.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// UTF-8 -> UTF-16. Lenient: an invalid sequence becomes U+FFFD.
WString Utf8ToWide(std::string_view s);
// UTF-8 -> UTF-16. Strict: any invalid sequence gives an empty result (and false).
bool Utf8ToWideStrict(std::string_view s, WString& out);
WString Utf8ToWideStrict(std::string_view s);
// UTF-16 -> UTF-8. A lone surrogate becomes U+FFFD.
std::string WideToUtf8(WStringView s);

// Code page 936 (GBK) <-> UTF-16. A character the page cannot map becomes '?'.
std::string WideToAnsi(WStringView s);
WString AnsiToWide(std::string_view s);

// Widening of pure ASCII (each byte one unit); for literals and protocol keys.
WString AsciiToWide(std::string_view s);
// Narrowing where every unit is known to be ASCII; others become '?'.
std::string WideToAscii(WStringView s);

// Case folding of A-Z / a-z only, as the client's keys need (no locale).
char16_t ToLowerAscii(char16_t c);
char16_t ToUpperAscii(char16_t c);
WString ToLowerAscii(WStringView s);
WString ToUpperAscii(WStringView s);
std::string ToLowerAscii(std::string_view s);

// Compare with A-Z folded: <0, 0, >0 like _wcsicmp.
int CompareNoCase(WStringView a, WStringView b);
bool EqualsNoCase(WStringView a, WStringView b);
bool StartsWithNoCase(WStringView s, WStringView prefix);
bool EndsWithNoCase(WStringView s, WStringView suffix);
// Position of needle in hay from `from`, folding A-Z; WString::npos when absent.
size_t FindNoCase(WStringView hay, WStringView needle, size_t from = 0);

// Trimming of blanks, tabs, CR and LF.
WString TrimW(WStringView s);
std::string TrimA(std::string_view s);

// Integer parsing like _wtoi / _wtoi64: leading blanks, optional sign, digits; stops at the
// first non-digit; 0 when there are none. Out-of-range values saturate.
int WToI(WStringView s);
int64_t WToI64(WStringView s);
int64_t AToI64(std::string_view s);

// Length of a NUL-terminated UTF-16 string.
size_t WStrLen(const char16_t* s);
