#include "protocol/transfer/block_list.h"

#include <algorithm>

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
        const size_t take = std::min<size_t>(length, kTransferBlockSize - filled_);
        Sha1Update(&block_, p, take);
        filled_ += static_cast<uint32_t>(take);
        total_ += take;
        p += take;
        length -= take;
        if (filled_ == kTransferBlockSize) CloseBlock();
    }
}

void BlockListBuilder::CloseBlock() {
    uint8_t digest[20];
    Sha1Final(&block_, digest);
    BlockEntry entry;
    entry.index = static_cast<uint32_t>(blocks_.size() + 1);
    entry.hash = HexLower(digest, sizeof digest);
    entry.size = filled_;
    entry.offset = total_ - filled_;
    char name[40];
    for (size_t i = 0; i < sizeof digest; ++i) {
        name[2 * i] = kHex[digest[i] >> 4];
        name[2 * i + 1] = kHex[digest[i] & 15];
    }
    Sha1Update(&names_, name, sizeof name);
    blocks_.push_back(std::move(entry));
    Sha1Init(&block_);
    filled_ = 0;
}

void BlockListBuilder::Finish() {
    if (finished_) return;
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
