/*
 * Keeps global memory blocks as zero-filled byte vectors and lends them to streams. A handle is a
 * plain pointer and no lock count is kept, so GlobalFree ends a block even while it is locked.
 */
#include "platform/resources/global_memory.h"

#include <new>
#include <vector>

#include "platform/base/error.h"
#include "platform/resources/memory_stream.h"

// A block is a byte vector; its handle is the block's address.
struct GlobalBlockTag {
    std::vector<uint8_t> bytes;
};

// The nothrow new and the catch turn a failed allocation of either the block or its bytes into
// nullptr with the last error set.
HGLOBAL GlobalAlloc(UINT, size_t size) {
    auto* block = new (std::nothrow) GlobalBlockTag();
    if (block) {
        try {
            block->bytes.assign(size, 0);  // always zeroed: GMEM_ZEROINIT costs nothing more
            return block;
        } catch (const std::exception&) {
            delete block;
        }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

void* GlobalLock(HGLOBAL block) {
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A zero-sized block still answers an address, unique to the block.
    return block->bytes.empty() ? static_cast<void*>(block) : block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
    return block ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL block) {
    return block ? block->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    delete block;
    return nullptr;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    bool own = deleteOnRelease != FALSE;
    if (!block) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block) return E_OUTOFMEMORY;
        // A block made here is known to the stream alone, so the stream has to free it even when
        // deleteOnRelease is FALSE.
        own = true;
    }
    std::function<void()> done;
    if (own) done = [block] { GlobalFree(block); };
    // The stream works on the block's own vector: a write that grows it may move the bytes and
    // leave an earlier GlobalLock address stale.
    auto* s = new (std::nothrow) vesk::resources::MemoryStream(&block->bytes, std::move(done));
    if (!s) return E_OUTOFMEMORY;
    *stream = s;
    return S_OK;
}
