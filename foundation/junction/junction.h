// Junction links of an account: the CSyncConfig junction map (declared in sync_config.h)
// kept in the per-account "junction.ini", section "junction", one "link|target" line per
// pair. The links themselves are symbolic links made by CreateJunction
// (foundation/thread/junction.h).
//
// A link is only ever replaced when what stands at its path is a link (or an empty
// folder): a real folder with content, or a file, is never deleted to make room for one.
#pragma once

#include <map>
#include <vector>

#include "platform/base/types.h"

// The section text, terminators included, never exceeds this many characters.
inline constexpr DWORD kIniSectionChars = 32768;

// Reads the section (at most 32768 characters), trims each line and appends the non-empty
// ones.
void ReadIniSectionLines(const WString& section, std::vector<WString>& lines, const WString& file);
// Writes "key", separator, "value" per entry as the whole section. False, writing nothing,
// when the text would not fit the 32768-character limit or the write fails.
bool WriteIniSectionLines(const WString& section, const std::map<WString, WString>& entries,
                          const WString& separator, const WString& file);
// Splits at the first '|': the key before it lower-cased (A-Z), the value after it trimmed.
// False without a '|'; otherwise true only when the value names an existing path.
bool SplitPair(const WString& line, WString& key, WString& value);

// Removes what stands at a link's path when it is a link or an empty folder (true, also
// when nothing is there); false for a file or a folder with content, which stay.
bool RemoveJunctionLink(const WString& link);
