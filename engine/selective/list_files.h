// Line files of the selective sync: "notsyncdir.dat", "notofflinedel.dat" and
// "IgnoreFilePath.txt". Other processes (the Explorer bar) read them, so the format is fixed:
// the UTF-16LE byte-order mark FF FE, then every entry in UTF-16LE followed by CR LF; an
// empty list is the two mark bytes alone.
//
// A write goes to "<file>.new" in the same folder, is flushed and then renamed over the
// file, so a reader (or a crash) only ever sees the old or the new list, never half of one.
// A read never fails hard: bytes that are not a well-formed list are skipped with a log
// line naming the file and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

class CLogFile;

// Longest entry kept, in UTF-16 units (the longest path the file system calls accept).
inline constexpr size_t kListLineMaxChars = 32767;
// Bytes read from one list file at most; the rest is left unread (and logged).
inline constexpr uint64_t kListFileMaxBytes = 64ull * 1024 * 1024;
// Bad lines that are logged one by one before only a count is logged.
inline constexpr int kListBadLinesLogged = 20;

// The exact bytes of a list file holding these lines.
std::string EncodeListFile(const std::vector<WString>& lines);

// Replaces the file by one holding these lines; false (with a log line) when it could not
// be written, and then the file is unchanged.
bool WriteListFile(const WString& path, const std::vector<WString>& lines, CLogFile& log);

struct ListFileReadStats {
    bool exists = false;     // a file was there and could be opened
    bool noMark = false;     // no byte-order mark: read as ANSI text
    bool truncated = false;  // larger than kListFileMaxBytes
    int badLines = 0;        // lines dropped (bad encoding, too long, control characters)
};

// Appends the non-empty lines of the file (blanks at both ends removed, CR, LF or CR LF
// as line ends). A missing file gives no lines. Lines with an unpaired surrogate, a
// control character or more than kListLineMaxChars units are dropped.
ListFileReadStats ReadListFile(const WString& path, std::vector<WString>& lines, CLogFile& log);
