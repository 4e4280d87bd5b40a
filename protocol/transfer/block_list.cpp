/*
 * Cuts a byte stream into transfer blocks, names each by its hash and feeds the names, in file
 * order, into a second hash that becomes the file's. Update sends long runs of whole blocks to
 * several threads and the rest through one running context; both ways meet in CloseBlock, which
 * records the entry. Finish must come before the file hash is read.
 */
#include "protocol/transfer/block_list.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "foundation/crypto/hash.h"

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

WString BlockHashHex(const void* bytes, size_t length) {
    uint8_t digest[20];
    Sha1Digest(bytes, length, digest);
    return HexLower(digest, sizeof digest);
}

BlockListBuilder::BlockListBuilder() {
    Sha1Init(&block_);
    Sha1Init(&names_);
}

void BlockListBuilder::Update(const void* bytes, size_t length) {
    if (finished_) return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // Only from a block boundary. From there, 1300000 bytes give two blocks side by side
        // (1048576 bytes), and the other 251424 go through the running context.
        if (filled_ == 0 && length >= 2 * size_t{kTransferBlockSize}) {
            // Whole blocks do not depend on each other: their names are taken side by side.
            const size_t count = length / kTransferBlockSize;
            CloseWholeBlocks(p, count);
            p += count * kTransferBlockSize;
            length -= count * kTransferBlockSize;
            continue;
        }
        const size_t take = std::min<size_t>(length, kTransferBlockSize - filled_);
        Sha1Update(&block_, p, take);
        filled_ += static_cast<uint32_t>(take);
        total_ += take;
        p += take;
        length -= take;
        // Closing at once keeps filled_ below the block size, so take above is never zero and the
        // loop moves on.
        if (filled_ == kTransferBlockSize) CloseBlock();
    }
}

void BlockListBuilder::AppendBlock(const uint8_t digest[20], uint32_t size) {
    if (finished_ || filled_ != 0) return;
    // Counted before closing, because CloseBlock derives the offset as total_ - size.
    total_ += size;
    CloseBlock(digest, size);
}

void BlockListBuilder::CloseWholeBlocks(const uint8_t* bytes, size_t count) {
    std::vector<std::array<uint8_t, 20>> digests(count);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Each worker strides by the worker count: with 5 blocks and 4 workers, the first takes 0 and
    // 4, the others 1, 2 and 3. No digest slot is shared, so no lock is needed.
    const size_t workers = std::min<size_t>({count, cores, 4});
    auto hashFrom = [&](size_t first) {
        for (size_t i = first; i < count; i += workers)
            Sha1Digest(bytes + i * kTransferBlockSize, kTransferBlockSize, digests[i].data());
    };
    std::vector<std::thread> helpers;
    helpers.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) {
        try {
            helpers.emplace_back(hashFrom, w);
        } catch (const std::system_error&) {
            // No thread to be had: this thread takes that share as well.
            for (size_t i = w; i < count; i += workers)
                Sha1Digest(bytes + i * kTransferBlockSize, kTransferBlockSize, digests[i].data());
        }
    }
    hashFrom(0);
    // The helpers use this function's locals by reference and must end before the digests are
    // read.
    for (std::thread& t : helpers) t.join();
    for (size_t i = 0; i < count; ++i) {
        total_ += kTransferBlockSize;
        CloseBlock(digests[i].data(), kTransferBlockSize);
    }
}

void BlockListBuilder::CloseBlock() {
    uint8_t digest[20];
    Sha1Final(&block_, digest);
    CloseBlock(digest, filled_);
    Sha1Init(&block_);
    filled_ = 0;
}

void BlockListBuilder::CloseBlock(const uint8_t digest[20], uint32_t size) {
    BlockEntry entry;
    entry.index = static_cast<uint32_t>(blocks_.size() + 1);
    entry.hash = HexLower(digest, 20);
    entry.size = size;
    entry.offset = total_ - size;
    // The file hash runs over 40 one-byte characters per block, not over the WString: digest byte
    // 0xA7 adds "a7".
    char name[40];
    for (size_t i = 0; i < 20; ++i) {
        name[2 * i] = kHex[digest[i] >> 4];
        name[2 * i + 1] = kHex[digest[i] & 15];
    }
    Sha1Update(&names_, name, sizeof name);
    blocks_.push_back(std::move(entry));
}

void BlockListBuilder::Finish() {
    if (finished_) return;
    // A file that ends on a block boundary gets no empty extra block.
    if (filled_ > 0) CloseBlock();
    uint8_t digest[20];
    Sha1Final(&names_, digest);
    fileHash_ = HexLower(digest, sizeof digest);
    finished_ = true;
}

std::vector<BlockEntry> BlocksOfBuffer(const void* bytes, size_t length, WString* fileHash) {
    BlockListBuilder builder;
    builder.Update(bytes, length);
    builder.Finish();
    if (fileHash) *fileHash = builder.FileHash();
    return builder.TakeBlocks();
}
