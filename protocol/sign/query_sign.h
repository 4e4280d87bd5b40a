// Signing of a whole query string with a caller's key, and the percent-encoding and
// -decoding used by the application's web requests (single sign-on, web pages, feedback,
// captcha). Narrow texts are in the ANSI code page. The key is never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

// MD5 of the query's '&'-separated pieces, each URL-decoded as a whole, sorted in byte
// order and joined without separator, followed by the key. Writes and returns out.
uint8_t* SignQueryString(WStringView query, WStringView key, uint8_t out[16]);

// Byte order of strcmp: true when a sorts before b.
bool LessAnsiString(const std::string& a, const std::string& b);

// %XX escapes decoded (either case). A '%' before a non-hex character keeps the '%' and
// that character in lower case; a '%' or a '%' and one digit at the very end ends the text.
std::string UrlDecode(std::string_view text);

// Letters, digits and - _ . ! ~ * ' ( ) kept; blank as "%20"; the reserved characters
// $ & + , / : ; = ? @ kept unless encodeReserved; every other byte as upper-case "%XX".
std::string UrlEncode(std::string_view text, bool encodeReserved);
WString UrlEncodeW(WStringView text, bool encodeReserved);
