/*
 * Encrypts user values with AES-256-GCM under a key kept in a per-user file. A sealed value is
 * magic, nonce, ciphertext and tag, in that order. ProtectUserData and UnprotectUserData work on
 * bytes and get the key from LoadKey, which creates it when missing; ProtectTextW and
 * UnprotectTextW add UTF-8 and Base64 so that the result can be stored as text. Without the same
 * key file, values sealed earlier cannot be opened.
 */
#include "platform/protect/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text/text.h"

namespace {

constexpr char kMagic[4] = {'V', 'D', 'P', '1'};
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
// The header is 4 + 12 = 16 bytes, so 5 clear bytes seal to 16 + 5 + 16 = 37 bytes, or 52 Base64
// characters.
constexpr size_t kHeaderSize = sizeof kMagic + kNonceSize;

std::string ConfigHome() {
    const char* x = getenv("XDG_CONFIG_HOME");
    if (x && *x) return x;
    const char* h = getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.config";
}

bool ReadKey(int fd, unsigned char* key) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(kKeySize)) return false;
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    size_t got = 0;
    while (got < kKeySize) {
        ssize_t n = pread(fd, key + got, kKeySize - got, static_cast<off_t>(got));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Loads the key, creating it when there is none. A key file of the wrong size is moved
// aside and replaced (values sealed under it cannot be opened in any case).
bool LoadKey(unsigned char* key) {
    // Threads of one process would share the temporary file name below, which varies only by
    // process id, so they take turns.
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    std::string path = ProtectKeyPath();
    std::string dir = path.substr(0, path.rfind('/'));
    // A damaged file can take three rounds: it is moved aside, a new key is created, and the key
    // is read back from its final path. Reading back instead of returning the fresh bytes means
    // that a process that lost the race to create uses the winner's key.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            bool ok = ReadKey(fd, key);
            close(fd);
            if (ok) return true;
            fprintf(stderr, "protect: key file %s is damaged; a new key replaces it\n", path.c_str());
            rename(path.c_str(), (path + ".damaged").c_str());
            continue;
        }
        // Creation is for a missing file alone; replacing a key that merely could not be opened
        // would lose the values sealed under it.
        if (errno != ENOENT) return false;
        // Create: the config folder, our folder (0700), a temporary file, then link it in
        // place so that a concurrent creator's key wins if it was first.
        mkdir(ConfigHome().c_str(), 0700);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        unsigned char fresh[kKeySize];
        if (RAND_bytes(fresh, sizeof fresh) != 1) return false;
        std::string tmp = path + ".tmp" + std::to_string(getpid());
        int t = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (t < 0) return false;
        bool ok = write(t, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && fsync(t) == 0;
        close(t);
        // Unlike rename, link does not replace an existing file. EEXIST means another process was
        // first, which is no error because the next round reads its key.
        if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
        unlink(tmp.c_str());
        OPENSSL_cleanse(fresh, sizeof fresh);
        if (!ok) return false;
    }
    return false;
}

}  // namespace

std::string ProtectKeyPath() {
    return ConfigHome() + "/vesk-keys/protect.key";
}

bool ProtectUserData(std::string_view clear, std::string& sealed) {
    sealed.clear();
    unsigned char key[kKeySize];
    if (!LoadKey(key)) return false;
    std::string out(kHeaderSize + clear.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    memcpy(o, kMagic, sizeof kMagic);
    // GCM must not repeat a nonce under the same key, so each call draws a fresh one; sealing the
    // same text twice therefore gives different results.
    bool ok = RAND_bytes(o + sizeof kMagic, kNonceSize) == 1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    // The order matters: cipher, nonce length, then key and nonce. The magic goes in with a null
    // output, so it is authenticated but not encrypted, and the tag can be fetched only after the
    // final step.
    ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, o + sizeof kMagic) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic),
                           sizeof kMagic) == 1 &&
         EVP_EncryptUpdate(ctx, o + kHeaderSize, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                           static_cast<int>(clear.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, o + kHeaderSize + len, &fin) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, o + kHeaderSize + clear.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (ok) sealed = std::move(out);
    return ok;
}

bool UnprotectUserData(std::string_view sealed, std::string& clear) {
    clear.clear();
    // The size test comes first: it keeps memcmp inside the data and ctLen from wrapping below
    // zero. An empty clear value seals to exactly 32 bytes, so a ctLen of 0 is valid.
    if (sealed.size() < kHeaderSize + kTagSize || memcmp(sealed.data(), kMagic, sizeof kMagic) != 0)
        return false;
    if (sealed.size() > 0x7FFFFFFF) return false;
    unsigned char key[kKeySize];
    if (!LoadKey(key)) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
    size_t ctLen = sealed.size() - kHeaderSize - kTagSize;
    std::string out(ctLen, '\0');
    unsigned char tag[kTagSize];
    memcpy(tag, s + kHeaderSize + ctLen, kTagSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, s + sizeof kMagic) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, s, sizeof kMagic) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, s + kHeaderSize,
                                static_cast<int>(ctLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    // The final step compares the tag, so until it succeeds the decrypted bytes are unverified. On
    // failure they are wiped and clear stays empty.
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    clear = std::move(out);
    return true;
}

std::string Base64Encode(std::string_view bytes) {
    // The extra byte holds the NUL that EVP_EncodeBlock writes after the text; the resize drops it
    // again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0 || text.size() > 0x3FFFFFFF) return false;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '/';
        if (c == '=') {
            if (i + 2 < text.size()) return false;  // padding only in the last two places
            ++pad;
        } else if (!alpha || pad) {
            return false;
        }
    }
    if (text.empty()) return true;
    std::string out(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as zero bytes: "TWE=" yields n = 3, and taking off pad = 1
    // leaves the two bytes "Ma".
    if (n < 0 || static_cast<size_t>(n) < pad) return false;
    out.resize(static_cast<size_t>(n) - pad);
    bytes = std::move(out);
    return true;
}

// An empty text stays empty without being sealed. An empty result for a non-empty text means that
// sealing failed, so callers must check before storing it.
WString ProtectTextW(WStringView clear) {
    if (clear.empty()) return WString();
    std::string utf8 = WideToUtf8(clear), sealed;
    bool ok = ProtectUserData(utf8, sealed);
    OPENSSL_cleanse(utf8.data(), utf8.size());
    return ok ? AsciiToWide(Base64Encode(sealed)) : WString();
}

ProtectedRead UnprotectTextW(WStringView stored, WString& clear) {
    clear.clear();
    if (stored.empty()) return ProtectedRead::kEmpty;
    std::string ascii;
    bool isAscii = true;
    for (char16_t c : stored) {
        if (c > 0x7F) {
            isAscii = false;
            break;
        }
        ascii += static_cast<char>(c);
    }
    std::string sealed;
    // Text that cannot be a sealed value is handed back as it stands: the length of "hello" is no
    // multiple of four, and "word" decodes to 3 bytes, below the minimum of 32. Once the magic
    // matches, a failure, including a key that cannot be loaded, gives kNotAuthentic and an empty
    // text.
    if (!isAscii || !Base64Decode(ascii, sealed) || sealed.size() < kHeaderSize + kTagSize ||
        memcmp(sealed.data(), kMagic, sizeof kMagic) != 0) {
        clear.assign(stored);
        return ProtectedRead::kLegacyClear;
    }
    std::string utf8;
    if (!UnprotectUserData(sealed, utf8)) return ProtectedRead::kNotAuthentic;
    clear = Utf8ToWide(utf8);
    OPENSSL_cleanse(utf8.data(), utf8.size());
    return ProtectedRead::kProtected;
}
