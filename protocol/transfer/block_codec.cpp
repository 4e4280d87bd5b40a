/*
 * Packs, encrypts, decrypts and checks the bodies of transfer blocks. On the way out,
 * TryCompressBody decides whether zlib pays, and EncryptTransferBody is a separate step for the
 * caller. On the way in, DecodeDownloadBlockView runs the whole chain of length limit, decryption,
 * inflation, size check and hash check, and DecodeDownloadBlock wraps it for callers that want
 * their own copy. Nothing is kept between calls: a lasting decision such as givenUp lives with the
 * caller.
 */
#include "protocol/transfer/block_codec.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <new>

#include "foundation/crypto/aes_cipher.h"
#include "foundation/crypto/hash.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/transfer/block_list.h"

namespace {

// The cipher takes int lengths; bodies are far below this.
constexpr size_t kCipherLengthLimit = static_cast<size_t>(INT_MAX) - 64;

// Checks the lengths of key and IV before MakeKey gets them as bare pointers, which carry no
// length.
int KeyCipher(AesCipher& cipher, const TransferKey& key, int direction) {
    if (!key.IsUsable()) return AES_ERR_NO_KEY;
    return cipher.MakeKey(AES_MODE_CBC, direction, reinterpret_cast<const uint8_t*>(key.key.data()),
                          AES_KEY_256, reinterpret_cast<const uint8_t*>(key.iv.data()));
}

// A zlib stream made of stored blocks only, as a service sends a block that does not shrink,
// copied out piece by piece: no inflate and no zero-filled buffer first. False for any other
// stream, a malformed one, or more than maxOut bytes; inflate then has the last word, so this
// never accepts what inflate would refuse, except a wrong Adler-32 when checkSum is off (the
// caller then checks the block's SHA-1, which the bytes must match anyway).
bool CopyStoredStream(std::string_view in, size_t maxOut, bool checkSum, std::string& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    const size_t n = in.size();
    // The shortest stream accepted has 11 bytes: two of header, five of block head, four of
    // checksum. A header of 78 01 passes the test below, as 0x7801 is 30721 = 31 x 991.
    if (n < 2 + 5 + 4) return false;
    // Deflate with a window of at most 32 KiB, no preset dictionary, a sound header check.
    if ((p[0] & 0x0f) != 8 || (p[0] >> 4) > 7 || (p[1] & 0x20) != 0 || ((p[0] << 8) | p[1]) % 31 != 0)
        return false;
    // After a later false, out may hold part of the data; the caller lets inflate overwrite it.
    out.clear();
    out.reserve(maxOut);
    size_t at = 2;
    for (;;) {
        if (n - at < 5) return false;
        const uint8_t head = p[at];
        if (((head >> 1) & 3) != 0) return false;  // not a stored block
        // Both lengths are little-endian and the second is the complement of the first: five bytes
        // are announced as 05 00 FA FF, and 0x0005 ^ 0xFFFA gives 0xFFFF.
        const size_t len = p[at + 1] | (static_cast<size_t>(p[at + 2]) << 8);
        const size_t nlen = p[at + 3] | (static_cast<size_t>(p[at + 4]) << 8);
        if ((len ^ nlen) != 0xffff) return false;
        at += 5;
        if (n - at < len || out.size() + len > maxOut) return false;
        out.append(in.data() + at, len);
        at += len;
        if (head & 1) break;  // the final block
    }
    if (n - at != 4) return false;
    if (!checkSum) return true;
    const uLong want = (static_cast<uLong>(p[at]) << 24) | (static_cast<uLong>(p[at + 1]) << 16) |
                       (static_cast<uLong>(p[at + 2]) << 8) | p[at + 3];
    return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()),
                   static_cast<uInt>(out.size())) == want;
}

}  // namespace

int EncryptTransferBody(const TransferKey& key, const void* data, size_t length, std::string& out) {
    if (length == 0) return 0;
    if (length > kCipherLengthLimit) return AES_ERR_CORRUPTED;
    AesCipher cipher;
    const int rc = KeyCipher(cipher, key, AES_ENCRYPT);
    if (rc < 0) return rc;
    try {
        // Padding adds 1 to 16 bytes, so 100 bytes become 112 and the extra 64 are ample; the last
        // resize trims out to the count the cipher reports.
        out.resize(length + 64);
    } catch (const std::bad_alloc&) {
        EngineLog().Log(LOG_ALWAYS, u"[HttpsUp]: malloc error, DataLen:%u\r\n",
                        static_cast<uint32_t>(length));
        out.clear();
        return 0;
    }
    const int n = cipher.EncryptPadded(static_cast<const uint8_t*>(data), static_cast<int>(length),
                                       reinterpret_cast<uint8_t*>(out.data()));
    if (n < 0) {
        out.clear();
        return n;
    }
    out.resize(static_cast<size_t>(n));
    return n;
}

int DecryptTransferBody(const TransferKey& key, const void* data, size_t length, std::string& out) {
    if (length > kCipherLengthLimit) return AES_ERR_CORRUPTED;
    AesCipher cipher;
    const int rc = KeyCipher(cipher, key, AES_DECRYPT);
    if (rc < 0) return rc;
    out.resize(length);
    const int n = cipher.DecryptPadded(static_cast<const uint8_t*>(data), static_cast<int>(length),
                                       reinterpret_cast<uint8_t*>(out.data()));
    if (n < 0) {
        out.clear();
        return n;
    }
    out.resize(static_cast<size_t>(n));
    return n;
}

size_t CompressBlock(const void* data, size_t length, int level, uint8_t* out, size_t capacity) {
    // With compressBound bytes of room, compress2 cannot run out of output even when the body
    // grows. A buffer only as large as the body is refused.
    if (length > ULONG_MAX || capacity < compressBound(static_cast<uLong>(length))) return 0;
    uLongf outLength = static_cast<uLongf>(capacity);
    if (compress2(out, &outLength, static_cast<const Bytef*>(data), static_cast<uLong>(length), level) !=
        Z_OK)
        return 0;
    return static_cast<size_t>(outLength);
}

int ClampZipLevel(int level) {
    return level < 0 ? 0 : (level > 9 ? 9 : level);
}

bool TryCompressBody(const void* data, size_t length, const WString& fileName, const ZipSettings& settings,
                     bool& givenUp, uint8_t* out, size_t capacity, size_t& outLength, WString& rateText) {
    const int level = ClampZipLevel(settings.level);
    if (givenUp || level == 0 || length == 0 || length < settings.minSize || length > kTransferBlockSize)
        return false;
    // Set before the attempt, so that every early return below leaves compression switched off;
    // only the successful end clears it.
    givenUp = true;
    WString ext = Util::GetFileExtension(fileName, true);
    if (!ext.empty()) {
        // The closing bar ties the match to the end of the extension, so ".mp|" is not found in
        // ".mp4|". Only the extension is lowered: blacklist entries must be lower case, each
        // followed by a bar.
        ext = ToLowerAscii(ext + u"|");
        if (settings.blacklist.find(ext) != WString::npos) return false;
    }
    const DWORD start = GetTickCount();
    const size_t packed = CompressBlock(data, length, level, out, capacity);
    if (packed == 0) return false;
    // Whole percent, rounded down: 450000 of 524288 bytes is 85.8 percent, counts as 85 and still
    // passes a minRate of 85.
    const int rate = static_cast<int>(static_cast<uint64_t>(packed) * 100u / length);
    rateText = FormatW(u"rate:%d%% %dms", rate, static_cast<int>(GetTickCount() - start));
    if (rate > settings.minRate) return false;
    outLength = packed;
    givenUp = false;
    return true;
}

// ---- Downloaded blocks ----

const char16_t* BlockDecodeErrorText(BlockDecodeError error) {
    switch (error) {
        case BlockDecodeError::None:
            return u"ok";
        case BlockDecodeError::BadBlock:
            return u"block size out of range";
        case BlockDecodeError::Oversized:
            return u"body longer than the block can be";
        case BlockDecodeError::NoKey:
            return u"encrypted body but no usable transfer key";
        case BlockDecodeError::Decrypt:
            return u"decrypt error";
        case BlockDecodeError::Inflate:
            return u"uncompress error";
        case BlockDecodeError::Size:
            return u"decoded size differs from the block size";
        case BlockDecodeError::Hash:
            return u"block hash differs";
    }
    return u"unknown";
}

// The tag must go on after the prefix: "109.1" is exempt, "109." alone is not.
bool IsHashCheckExempt(const WString& dt) {
    if (dt.size() <= 4) return false;
    const WStringView head(dt.data(), 4);
    return head == u"109." || head == u"102." || head == u"103.";
}

BlockDecodeError DecodeDownloadBlock(const DownloadBlockSpec& spec, const TransferKey& key,
                                     std::string_view body, std::string& out) {
    std::string buffer;
    std::string_view bytes;
    const BlockDecodeError error = DecodeDownloadBlockView(spec, key, body, buffer, bytes);
    if (error != BlockDecodeError::None) {
        out.clear();
        return error;
    }
    // The view starts at buffer's own bytes when decoding had to produce them, and a swap then
    // saves the copy. A plain body belongs to the caller and is copied.
    if (bytes.data() == buffer.data())
        out.swap(buffer);
    else
        out.assign(bytes.data(), bytes.size());
    return error;
}

// bytes is set only after the last check, so it stays empty on failure. body must not lie in out,
// which is cleared first.
BlockDecodeError DecodeDownloadBlockView(const DownloadBlockSpec& spec, const TransferKey& key,
                                         std::string_view body, std::string& out, std::string_view& bytes) {
    out.clear();
    bytes = std::string_view();
    if (spec.size == 0 || spec.size > kTransferBlockSize) return BlockDecodeError::BadBlock;

    // The longest body an honest service can send for this block.
    size_t limit = spec.compressed ? compressBound(spec.size) : spec.size;
    // Padding adds a full 16 bytes when the length is already a multiple of 16: a limit of 1000
    // becomes 1008, 524288 becomes 524304.
    if (spec.encrypted) limit = (limit / 16 + 1) * 16;
    if (body.size() > limit) return BlockDecodeError::Oversized;

    std::string plain;
    std::string_view data = body;
    // An empty body skips the key check and the cipher; it then fails as Inflate or Size, since a
    // block has at least one byte.
    const bool decrypted = spec.encrypted && !body.empty();
    if (decrypted) {
        if (!key.IsUsable()) return BlockDecodeError::NoKey;
        if (DecryptTransferBody(key, body.data(), body.size(), plain) < 0) return BlockDecodeError::Decrypt;
        data = plain;
    }

    const bool hashChecked = !IsHashCheckExempt(spec.dt);
    if (spec.compressed && CopyStoredStream(data, spec.size, !hashChecked, out)) {
        // A stored stream: copied out as it is.
    } else if (spec.compressed) {
        // Room for a little more than the block, so an over-long stream is seen as such.
        out.resize(static_cast<size_t>(spec.size) + 64);
        // Goes in as the room and comes back as the bytes produced. Up to 64 bytes too many end in
        // Size below; a longer stream makes uncompress fail and is reported as Inflate.
        uLongf outLength = static_cast<uLongf>(out.size());
        const int rc =
            uncompress(reinterpret_cast<Bytef*>(out.data()), &outLength,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
        if (rc != Z_OK) {
            out.clear();
            return BlockDecodeError::Inflate;
        }
        out.resize(outLength);
    } else if (decrypted) {
        // plain ends with this call, so its bytes move to out, where the returned view can refer
        // to them.
        out.swap(plain);
    }
    // A plain body is checked where it lies.
    const std::string_view result = spec.compressed || decrypted ? std::string_view(out) : data;

    if (result.size() != spec.size) {
        out.clear();
        return BlockDecodeError::Size;
    }
    // The names are compared as text, so spec.hash must be in lower case too.
    if (hashChecked && BlockHashHex(result.data(), result.size()) != spec.hash) {
        out.clear();
        return BlockDecodeError::Hash;
    }
    bytes = result;
    return BlockDecodeError::None;
}
