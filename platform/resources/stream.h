// Byte streams in the COM shape the client reads pictures through: a stream over a block of
// memory (its own copy or a global memory block), read, written and sought like a file.
// A stream is reference-counted; the last Release frees it (and, when asked, its block).
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "platform/storage/storage.h"  // IStream, STATSTG and the STG_E_ codes

// A stream over its own copy of size bytes (nullptr data: an empty stream).
IStream* SHCreateMemStream(const BYTE* data, UINT size);

namespace vesk::resources {
// Everything left in a stream from its position to the end, at most limit bytes; false
// when the stream fails or holds more than limit bytes.
bool ReadWholeStream(IStream* stream, size_t limit, std::vector<uint8_t>& out);
}  // namespace vesk::resources
