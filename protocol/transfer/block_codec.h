// How block bodies travel: zlib (compress2 / uncompress, zlib stream format) and, over plain
// HTTP, AES-256-CBC with PKCS#7 padding under the transfer key and IV of the login reply.
// An upload body is compressed first and then encrypted; a downloaded body is decrypted
// first and then inflated. A downloaded block is accepted only when it decodes to exactly
// its size and (unless its store is exempt) to its SHA-1 name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

// The transfer key and IV as the login reply delivers them. A secret: never logged.
struct TransferKey {
    std::string key;  // 32 bytes
    std::string iv;   // 16 bytes
    bool IsUsable() const { return key.size() == 32 && iv.size() == 16; }
};

// Blocks larger than this are requested compressed when the service offers compression.
inline constexpr uint32_t kCompressThreshold = 1024;
inline bool BlockRequestedCompressed(bool compressFlag, uint32_t blockSize) {
    return compressFlag && blockSize > kCompressThreshold;
}

// Encrypts a body: out gets 16 x (length / 16 + 1) bytes. Returns that count, 0 for an empty
// body or when no buffer could be had (logged), or a negative cipher result (no usable key,
// a body too long for the cipher). A body that was not encrypted must not be sent.
int EncryptTransferBody(const TransferKey& key, const void* data, size_t length, std::string& out);
// Decrypts a body; the plain length, or a negative cipher result (no usable key, a length
// that is no multiple of 16, bad padding).
int DecryptTransferBody(const TransferKey& key, const void* data, size_t length, std::string& out);

// zlib compress2 at the level into out (capacity bytes); the compressed length, or 0 when the
// capacity is below compressBound or zlib fails.
size_t CompressBlock(const void* data, size_t length, int level, uint8_t* out, size_t capacity);

// Compression of upload bodies as the upload task decides it.
struct ZipSettings {
    int level = 6;           // 0 = off; clamped into 0..9
    uint32_t minSize = 512;  // bytes
    int minRate = 85;        // percent
    WString blacklist;       // "|"-separated extensions never compressed (".mp4|...")
};
// The setting's level as it is used (0..9); the caller stores a clamped value back.
int ClampZipLevel(int level);
// Tries to compress one body for a file named fileName. No attempt (givenUp untouched) when
// compression was given up, the level is 0, the body is empty, below minSize or above a block.
// Otherwise givenUp is set, and cleared again only when the body shrank to minRate percent
// or less: then out holds the compressed bytes, outLength their count, rateText "rate:%d%% %dms",
// and the result is true. A body that does not pay therefore switches compression off for
// the rest of the task.
bool TryCompressBody(const void* data, size_t length, const WString& fileName, const ZipSettings& settings,
                     bool& givenUp, uint8_t* out, size_t capacity, size_t& outLength, WString& rateText);

// ---- Downloaded blocks ----

struct DownloadBlockSpec {
    WString hash;             // the block's name
    uint32_t size = 0;        // its size in bytes (1 .. 524288)
    WString dt;               // storage tag of the file
    bool encrypted = false;   // the request carried "encrypt" = "2"
    bool compressed = false;  // the request carried "compress" = "1"
};

enum class BlockDecodeError {
    None = 0,
    BadBlock,   // the block's own size is out of range
    Oversized,  // the body is longer than any encoding of the block can be
    NoKey,      // encrypted, but no usable transfer key
    Decrypt,    // the cipher refused the body
    Inflate,    // zlib refused the data, or it inflates beyond the block
    Size,       // the decoded bytes are not exactly the block's size
    Hash,       // the decoded bytes are not what the block's name says
};
const char16_t* BlockDecodeErrorText(BlockDecodeError error);

// Stores whose blocks are not hash-checked: a tag longer than four characters that begins
// with "109.", "102." or "103.".
bool IsHashCheckExempt(const WString& dt);

// Decodes a reply body into the block's plain bytes (out). Anything but None means the
// block is bad and nothing of it may be written.
BlockDecodeError DecodeDownloadBlock(const DownloadBlockSpec& spec, const TransferKey& key,
                                     std::string_view body, std::string& out);
// The same without a copy of a plain body: bytes views either body itself or buffer, and
// stays valid as long as both do.
BlockDecodeError DecodeDownloadBlockView(const DownloadBlockSpec& spec, const TransferKey& key,
                                         std::string_view body, std::string& buffer, std::string_view& bytes);
