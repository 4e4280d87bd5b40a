// Digests as the client uses them: MD5 and SHA-1 with lower-case hex text, one-shot
// helpers for buffers, strings and files, and the digest object CHash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/crypto/md5.h"
#include "foundation/crypto/sha1.h"
#include "platform/base/types.h"

using Md5Bytes = std::array<uint8_t, 16>;

Md5Bytes Md5Buffer(const void* bytes, size_t length);

// MD5 of a file's whole content; false when it can't be opened (missing, held open for
// writing by another process, no access), its size can't be read or a read comes short.
bool FileMd5(const WString& path, Md5Bytes& out);
// The 32 hex characters of FileMd5; false (out untouched) on failure.
bool FileMd5Hex(const WString& path, WString& out);

// Lower-case hex, two digits per byte; the separator (when given) stands between bytes.
WString BytesToHex(const void* bytes, size_t count, const char16_t* separator = nullptr);
WString HexLower(const void* bytes, size_t count);

WString Md5HexOfAnsi(std::string_view text);
// The text in the ANSI code page (936), then Md5HexOfAnsi.
WString StringMd5Hex(WStringView text);

enum HashKind { HASH_MD5 = 0, HASH_SHA1 = 1 };

class CHash {
public:
    // Kind 0 is MD5, every other value SHA-1.
    explicit CHash(int kind);
    virtual ~CHash();

    void Update(const void* bytes, size_t length);
    // Finishes the digest and returns its hex text (32 or 40 characters), also kept.
    const WString& Final();
    const WString& Result() const { return hex_; }
    bool IsMd5() const { return md5_; }
    // The running MD5 context (kind 0), for finishing steps of its own (Md5FinishStep,
    // Md5StateBytes); nullptr for a SHA-1 object.
    Md5Context* Md5State() { return md5_ ? &md5ctx_ : nullptr; }

private:
    bool md5_;
    Md5Context md5ctx_;
    Sha1Context sha1ctx_;
    WString hex_;
};

WString HashHex(const void* bytes, size_t length, int kind);
