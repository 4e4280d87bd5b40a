/*
 * Turns buffers, strings and files into MD5 or SHA-1 digests and their hex text. The string
 * helpers end in Md5Buffer, while FileMd5 feeds an open MD5 context chunk by chunk, so a large
 * file is never held whole. CHash sets up one of its two contexts and keeps using it through
 * Update and Final. BytesToHex produces the hex for them all.
 */
#include "foundation/crypto/hash.h"

#include <algorithm>
#include <vector>

#include "foundation/file/file_helpers.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {
const char16_t kHexDigits[] = u"0123456789abcdef";
}

Md5Bytes Md5Buffer(const void* bytes, size_t length) {
    Md5Bytes out;
    Md5Digest(bytes, length, out.data());
    return out;
}

// No path returns between the redirection call and its revert, so a failed open or read still
// restores the thread's file system view.
bool FileMd5(const WString& path, Md5Bytes& out) {
    void* redirection = nullptr;
    DynamicLibrary::DisableWow64FsRedirection(&redirection);
    bool ok = false;
    HANDLE h = CreateFileLong(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size;
        if (GetFileSizeEx(h, &size) && size.QuadPart >= 0) {
            const uint64_t total = static_cast<uint64_t>(size.QuadPart);
            // A file of 2,500,000 bytes is read as 1048576, 1048576 and 402848. An empty file
            // skips the loop and gets the digest of no data.
            std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(total, 1048576)));
            Md5Context ctx;
            Md5Init(&ctx);
            uint64_t done = 0;
            while (done < total) {
                const DWORD want = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), total - done));
                DWORD got = 0;
                // Leaving here keeps done below total, so out is never written.
                if (!ReadFile(h, buffer.data(), want, &got, nullptr) || got != want) break;
                Md5Update(&ctx, buffer.data(), got);
                done += got;
            }
            if (done == total) {
                Md5Final(&ctx, out.data());
                ok = true;
            }
        }
        CloseHandle(h);
    }
    DynamicLibrary::RevertWow64FsRedirection(redirection);
    return ok;
}

bool FileMd5Hex(const WString& path, WString& out) {
    Md5Bytes d;
    if (!FileMd5(path, d)) return false;
    out = HexLower(d.data(), d.size());
    return true;
}

WString BytesToHex(const void* bytes, size_t count, const char16_t* separator) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const size_t sepLen = separator ? WStrLen(separator) : 0;
    WString out;
    out.reserve(count * (2 + sepLen));
    for (size_t i = 0; i < count; ++i) {
        // The separator goes before each byte but the first: 0a ff with ":" gives "0a:ff".
        if (i && sepLen) out.append(separator, sepLen);
        out.push_back(kHexDigits[p[i] >> 4]);
        out.push_back(kHexDigits[p[i] & 15]);
    }
    return out;
}

WString HexLower(const void* bytes, size_t count) {
    return BytesToHex(bytes, count, nullptr);
}

WString Md5HexOfAnsi(std::string_view text) {
    const Md5Bytes d = Md5Buffer(text.data(), text.size());
    return HexLower(d.data(), d.size());
}

WString StringMd5Hex(WStringView text) {
    return Md5HexOfAnsi(WideToAnsi(text));
}

CHash::CHash(int kind) : md5_(kind == HASH_MD5) {
    if (md5_)
        Md5Init(&md5ctx_);
    else
        Sha1Init(&sha1ctx_);
}

CHash::~CHash() = default;

void CHash::Update(const void* bytes, size_t length) {
    if (md5_)
        Md5Update(&md5ctx_, bytes, length);
    else
        Sha1Update(&sha1ctx_, bytes, length);
}

// Finishing pads the running context, so call this once, after the last Update; a second call
// would produce a different text.
const WString& CHash::Final() {
    uint8_t digest[20];
    if (md5_) {
        Md5Final(&md5ctx_, digest);
        hex_ = HexLower(digest, 16);
    } else {
        Sha1Final(&sha1ctx_, digest);
        hex_ = HexLower(digest, 20);
    }
    return hex_;
}

WString HashHex(const void* bytes, size_t length, int kind) {
    CHash h(kind);
    h.Update(bytes, length);
    return h.Final();
}
