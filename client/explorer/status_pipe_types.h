// The status pipe between the client and its file-manager extensions: the pipe name, the
// command codes and the message sizes; the states it carries are the engine's
// FileSyncStatus. Header only, so that the extensions can speak it without linking the
// pipe server.
//
// Request (always one message of kFileStatMessageSize bytes, little-endian, unaligned):
//   [0] command, [1..4] n = byte length of the path (int32), [5..5+n) path in UTF-16LE
//   without a terminator; the rest zero. GET_SYNC_ROOT sends n = 0 and no path.
// Replies:
//   GET_FILE / GET_FILE_EX: 5 bytes, [0] the request's command, [1..4] the state (int32).
//   GET_SYNC_ROOT: 5 + m bytes, [0] = 1, [1..4] m = byte length of the root (int32),
//                  [5..] the root in UTF-16LE without a terminator (m = 0: no root).
//   refused or failed: 1 byte, [0] = FSCOMMOND_ERROR.
#pragma once

#include <cstdint>

#include "engine/records/file_sync_status.h"

// Mapped by the platform's pipe layer to a socket in the user's runtime folder.
inline constexpr char16_t kStatusPipeName[] = u"\\\\.\\pipe\\Veskenterprisecloudbox_0";

// Both the largest request and the largest reply.
inline constexpr uint32_t kFileStatMessageSize = 4096;
inline constexpr uint32_t kFileStatHeaderSize = 5;
// The longest root a reply can carry, in UTF-16 units.
inline constexpr uint32_t kFileStatMaxRootUnits = (kFileStatMessageSize - kFileStatHeaderSize) / 2;

// The command byte of a request and of its reply.
enum FileStatCommand : uint8_t {
    FSCOMMOND_GET_FILE = 0,       // state for an overlay icon (a download is answered as an upload)
    FSCOMMOND_GET_SYNC_ROOT = 1,  // the sync root
    FSCOMMOND_ERROR = 2,          // reply only: refused or failed
    FSCOMMOND_GET_FILE_EX = 3,    // the raw state
};
