// Temporary files in a private folder of the user's.
//
// The folder is "$XDG_RUNTIME_DIR/vesk-tmp" when $XDG_RUNTIME_DIR is a private folder of
// ours, else "vesk-tmp-<uid>" in $TMPDIR (when absolute) or /tmp. It is created with mode
// 0700 and checked on every use: a real folder (not a symbolic link), owned by us, with no
// access for group or others (a folder of ours with wider bits is narrowed). When the name
// is taken by someone else, a fresh folder "vesk-tmp-<uid>-XXXXXX" is made instead and kept
// for the rest of the process. Temporary files are created with O_EXCL and mode 0600, so
// no name is ever reused or followed through a link.
#pragma once

#include "platform/base/error.h"
#include "platform/base/types.h"

// The private folder with a trailing '/'. Returns its length; when size is too small, the
// size needed including the terminating NUL (buffer untouched); 0 on failure.
DWORD GetTempPathW(DWORD size, WCHAR* buffer);

// Forms "<folder>/<prefix><hex>.tmp" in out (MAX_PATH characters): up to three characters
// of prefix and the number in upper-case hex without leading zeros. unique == 0: a number
// is chosen and the file created (empty, 0600), stepping on while the name is taken; the
// result is the number used. unique != 0: only its low 16 bits are used, the name is formed
// and nothing is created. 0 on failure: a missing folder gives ERROR_DIRECTORY (267), a
// name that would not fit ERROR_FILENAME_EXCED_RANGE (206), every number taken
// ERROR_FILE_EXISTS (80); nothing is cut.
UINT GetTempFileNameW(const WCHAR* folder, const WCHAR* prefix, UINT unique, WCHAR* out);

// A new empty file (0600) "<prefix><16 hex digits>.tmp" in the private folder; its full
// path, or empty on failure (last error set). A prefix holding '/' is refused (123).
WString CreatePrivateTempFile(const WString& prefix);

// The private folder (no trailing '/'), native; empty with the last error on failure.
std::string PrivateTempFolder();
