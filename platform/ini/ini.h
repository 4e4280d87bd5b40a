// Settings files in the ini format ("private profiles"), with the behaviour of the Windows
// calls the client is written against.
//
// Encoding: a file that starts with FF FE is UTF-16LE and stays so on every write; any
// other file is read and written in code page 936. A file created by a write is written
// in code page 936 (create it holding only FF FE first to get a UTF-16 file). Lines end in
// CR LF; lines the call does not change keep their bytes and their line ends.
//
// Syntax: "[section]" lines open sections; "key=value" lines inside them hold the values;
// a line without '=' is a key without a value (read as missing, listed by the section
// read); lines starting with ';' are comments, and lines before the first section are kept
// but never looked at. Section and key names are matched without regard to the case of
// A-Z. Blanks and tabs around names and values are dropped on read, and a value enclosed
// in one pair of double or single quotes loses them. When a section or key occurs twice,
// the first one counts.
//
// Reads: a missing file, section or key gives the default (its trailing blanks dropped;
// nullptr counts as ""). Results are cut to the buffer as Windows does: a single string to
// size - 1 characters (the result is then size - 1 and the last error ERROR_MORE_DATA), a
// double-NUL list to size - 2 characters (the result is size - 2). A missing file sets the
// last error to ERROR_FILE_NOT_FOUND.
//
// Writes: a new key goes after the last key of its section, a new section at the end of
// the file; an existing key keeps its place and its spelling. Names and values that would
// change the structure of the file when read back (a line break anywhere, '=' or a leading
// '[' or ';' in a key, ']' in a section name) are refused with ERROR_INVALID_PARAMETER
// and nothing is written. A write whose folder does not exist fails with
// ERROR_PATH_NOT_FOUND (3); a read-only file gives ERROR_ACCESS_DENIED (5), and so does a
// folder in which no new file may be created (the rewrite needs one).
//
// Reads keep the last few files parsed and answer from them while the file is unchanged:
// a file on a local disk whose stamp (identity, size, modification and status change
// times) is the same and old enough that any later change must have changed it is not
// read again; any other is read again and parsed again only when its bytes differ. A write
// through this layer is read back at once. The answers are those of a fresh read.
//
// Every call is serialised inside the process and, through flock on the file, with other
// processes that use this layer. A write never changes the file in place: the new content
// goes to a temporary file in the same folder, is flushed to disk and then renamed over the
// old one, so a crash leaves either the old or the new file, never a mix. Temporary files
// left by a writer that died are removed by the next write of the same file.
#pragma once

#include <vector>

#include "platform/base/error.h"
#include "platform/base/types.h"

// key == nullptr lists the keys of the section, section == nullptr lists the section names
// (each NUL-terminated, the list ending in a further NUL). With key == nullptr and a
// missing or empty section the default is given instead. Returns the characters copied,
// not counting the final NUL (of a list: counting every NUL but the last).
DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* def, WCHAR* out,
                               DWORD size, const WCHAR* file);

// The value read as an integer: leading blanks, an optional sign, then decimal digits, or
// "0x" and hex digits; reading stops at the first other character ("12ab" is 12, "ab" is
// 0); out-of-range decimal values saturate. A missing key or an empty value gives def.
// Negative values come back as their two's complement (UINT of -1 is 0xFFFFFFFF).
UINT GetPrivateProfileIntW(const WCHAR* section, const WCHAR* key, INT def, const WCHAR* file);

// key == nullptr deletes the section with all its lines; value == nullptr deletes the key
// (every occurrence in the section). Deleting from a missing file succeeds and creates
// nothing. section == key == value == nullptr only flushes (nothing is held back): TRUE.
BOOL WritePrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* value,
                                const WCHAR* file);

// The section's lines (keys with their values, as written in the file, trimmed), each
// NUL-terminated, with a final further NUL; cut as lists are. 0 when the section is
// missing.
DWORD GetPrivateProfileSectionW(const WCHAR* section, WCHAR* out, DWORD size, const WCHAR* file);

// Replaces the lines of a section with the NUL-separated, double-NUL-terminated list
// `pairs` ("key=value" or any line that is not a section header or a comment); a missing
// section is added at the end. pairs == nullptr deletes the section.
BOOL WritePrivateProfileSectionW(const WCHAR* section, const WCHAR* pairs, const WCHAR* file);

// The section names as a double-NUL list (like section == nullptr above).
DWORD GetPrivateProfileSectionNamesW(WCHAR* out, DWORD size, const WCHAR* file);

// Conveniences on WString: the value (def when missing) and a write.
WString IniReadString(const WString& file, const WString& section, const WString& key,
                      const WString& def = {});
bool IniWriteString(const WString& file, const WString& section, const WString& key, const WString& value);
// The whole value however long (no buffer limit), and the lists without buffers.
std::vector<WString> IniReadSectionNames(const WString& file);
std::vector<WString> IniReadKeys(const WString& file, const WString& section);
std::vector<WString> IniReadSectionLines(const WString& file, const WString& section);
