// Folder links of an account. A junction is a symbolic link to the target folder; making
// one over an existing link replaces only the link, and an existing real folder is taken
// over only when it is empty.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/types.h"

// Results of CreateJunction.
enum JunctionResult {
    JUNCTION_OK = 0,
    JUNCTION_BAD_TARGET = 1,      // the target can't be made a full path
    JUNCTION_BAD_LINK = 2,        // the junction name can't be made a full path
    JUNCTION_UNSUPPORTED_FS = 3,  // the junction's file system cannot hold links
    JUNCTION_CANT_CREATE = 4,     // the junction's place can't be taken (not empty, no parent)
    JUNCTION_CANT_SET = 5,        // the link itself could not be made
};

// Makes junctionFolder a link to target. Messages go to the engine log in category 13.
int CreateJunction(const WString& target, const WString& junctionFolder);

// The full path of a path as the process sees it (relative to the working folder; "." and
// ".." resolved by text); false for an empty or invalid path.
bool GetFullPathText(const WString& path, WString& full);

// What a link to the full target path holds: the path without a trailing separator,
// except for the root itself.
WString JunctionLinkText(const WString& fullTarget);

// The mount-point reparse record of a junction to the substitute name ("\??\" and the
// full target): tag 0xA0000003, data length, offsets and lengths, the name in UTF-16 with
// its terminator and an empty print name; substitute bytes + 20 bytes in all.
std::vector<uint8_t> BuildJunctionReparseBuffer(WStringView substituteName);

// Writes the message text of a Windows error code ("%s\n") to the engine log, category 13.
void LogLastErrorText(DWORD errorCode);
// The message text of a Windows error code.
WString ErrorCodeText(DWORD errorCode);
