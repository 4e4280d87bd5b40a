// Files travel in blocks of 512 KiB, each named by the lower-case hex SHA-1 of its bytes.
// A file's content hash is the SHA-1 of the concatenated hex names of its blocks (an empty
// file: the SHA-1 of the empty text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/crypto/sha1.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"

inline constexpr uint32_t kTransferBlockSize = 524288;

// The name of one block: 40 lower-case hex digits.
WString BlockHashHex(const void* bytes, size_t length);

// Builds the block list and the content hash of a file fed in order, in pieces of any size.
class BlockListBuilder {
public:
    BlockListBuilder();

    void Update(const void* bytes, size_t length);
    // Closes a block whose name was taken elsewhere (its bytes are not fed); only between
    // whole blocks, ignored in the middle of one.
    void AppendBlock(const uint8_t digest[20], uint32_t size);
    // Closes the last (short) block. Afterwards Blocks and FileHash are final and further
    // Update calls are ignored.
    void Finish();

    const std::vector<BlockEntry>& Blocks() const { return blocks_; }
    std::vector<BlockEntry> TakeBlocks() { return std::move(blocks_); }
    const WString& FileHash() const { return fileHash_; }
    uint64_t TotalBytes() const { return total_; }

private:
    void CloseBlock();
    void CloseBlock(const uint8_t digest[20], uint32_t size);
    // Hashes `count` whole blocks side by side and closes them in order.
    void CloseWholeBlocks(const uint8_t* bytes, size_t count);

    Sha1Context block_;    // the block being filled
    Sha1Context names_;    // over the hex names of the closed blocks
    uint32_t filled_ = 0;  // bytes in the current block
    uint64_t total_ = 0;
    bool finished_ = false;
    std::vector<BlockEntry> blocks_;
    WString fileHash_;
};

// Block list and content hash of a whole buffer.
std::vector<BlockEntry> BlocksOfBuffer(const void* bytes, size_t length, WString* fileHash = nullptr);
