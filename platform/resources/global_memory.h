// Global memory blocks: GlobalAlloc and friends, and a stream over such a block. The client
// copies a resource into a movable block and reads it through CreateStreamOnHGlobal.
#pragma once

#include "platform/base/types.h"
#include "platform/resources/stream.h"

struct GlobalBlockTag;
using HGLOBAL = GlobalBlockTag*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of size bytes (zeroed with GMEM_ZEROINIT); nullptr with
// ERROR_NOT_ENOUGH_MEMORY when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, size_t size);
// The block's bytes; every lock is paired with GlobalUnlock.
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// nullptr on success, the block itself on failure (as Windows answers).
HGLOBAL GlobalFree(HGLOBAL block);

// A stream over the block (its size is the block's size); nullptr block makes a new empty
// one. With deleteOnRelease the stream frees the block at its last Release.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
