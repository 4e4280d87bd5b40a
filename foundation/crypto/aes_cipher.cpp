/*
 * Encrypts and decrypts 16-byte AES blocks in ECB and CBC, with padding added and removed for
 * whole messages. MakeKey must succeed first: it expands the key into schedule_, reversed and
 * transformed for decryption, and the block methods then read it as it stands. Each block method
 * picks between AES instructions and plain byte code through the file-wide flag kAesNi. Both paths
 * read the same schedule layout and give the same bytes. EncryptPadded and DecryptPadded sit on
 * top, sending whole blocks through the bulk methods and treating the padded last block apart.
 */
#include "foundation/crypto/aes_cipher.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

const uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Built by inverting kSbox instead of being typed out, so the two tables can't disagree. Since
// kSbox[0x53] is 0xed, v[0xed] becomes 0x53. Each entry gets filled because kSbox holds every byte
// value once.
struct InverseSbox {
    uint8_t v[256];
    InverseSbox() {
        for (int i = 0; i < 256; ++i) v[kSbox[i]] = static_cast<uint8_t>(i);
    }
};
const InverseSbox kInvSbox;

// Multiplies by 2 in the AES byte field. A bit shifted out at the top is folded back with 0x1b:
// 0x57 gives 0xae, while 0xae gives 0x15c ^ 0x1b, cut to 0x47.
inline uint8_t Xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication in the same field, where adding is XOR. Mul(0x80, 3) takes 0x80 for
// bit 0, then 0x1b for bit 1, giving 0x9b. The loop ends at the highest set bit of y, so the small
// constants go in y.
uint8_t Mul(uint8_t x, uint8_t y) {
    uint8_t r = 0;
    while (y) {
        if (y & 1) r ^= x;
        x = Xtime(x);
        y >>= 1;
    }
    return r;
}

void InvMixColumn(uint8_t* c) {
    // All four inputs are read before the column is overwritten, because each output byte depends
    // on all of them.
    const uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
    c[0] = Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9);
    c[1] = Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13);
    c[2] = Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11);
    c[3] = Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14);
}

void MixColumn(uint8_t* c) {
    const uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
    // With t as the XOR of the whole column, a0 ^ t ^ Xtime(a0 ^ a1) equals 2*a0 ^ 3*a1 ^ a2 ^ a3,
    // so one doubling per byte is enough. For the column db 13 53 45, t is de and the first byte
    // becomes 05 ^ 8b = 8e.
    const uint8_t t = a0 ^ a1 ^ a2 ^ a3;
    c[0] = a0 ^ t ^ Xtime(a0 ^ a1);
    c[1] = a1 ^ t ^ Xtime(a1 ^ a2);
    c[2] = a2 ^ t ^ Xtime(a2 ^ a3);
    c[3] = a3 ^ t ^ Xtime(a3 ^ a0);
}

// State bytes in input order: byte r + 4c is row r of column c.
void ShiftRows(uint8_t* s) {
    // A copy is needed because the bytes move in cycles. Row r moves left by r columns: t[1] comes
    // from s[5], and row 0 stays put.
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[r + 4 * c] = s[r + 4 * ((c + r) & 3)];
    std::memcpy(s, t, 16);
}

void InvShiftRows(uint8_t* s) {
    uint8_t t[16];
    // The same index pairs as ShiftRows with source and target swapped, so s[1] goes back to t[5].
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) & 3)] = s[r + 4 * c];
    std::memcpy(s, t, 16);
}

inline void AddKey(uint8_t* s, const uint8_t* k) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

void EncryptBlockPortable(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
    // The work is done on a local copy, so in and out may be the same block.
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddKey(s, rk);
    for (int r = 1; r <= rounds; ++r) {
        for (auto& b : s) b = kSbox[b];
        ShiftRows(s);
        // The last round of AES has no column mixing. The decryption loop leaves it out at the
        // same place.
        if (r != rounds)
            for (int c = 0; c < 4; ++c) MixColumn(s + 4 * c);
        AddKey(s, rk + 16 * r);
    }
    std::memcpy(out, s, 16);
}

// The equivalent inverse cipher on the decryption schedule (as the AES instructions use it).
void DecryptBlockPortable(const uint8_t* dk, int rounds, const uint8_t* in, uint8_t* out) {
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddKey(s, dk);
    for (int r = 1; r <= rounds; ++r) {
        InvShiftRows(s);
        for (auto& b : s) b = kInvSbox.v[b];
        if (r != rounds)
            for (int c = 0; c < 4; ++c) InvMixColumn(s + 4 * c);
        // The key is added after the column step, which is the reverse of a direct undoing of
        // encryption. It works because InvMixColumn is linear and MakeKey has already put the
        // inner round keys through it.
        AddKey(s, dk + 16 * r);
    }
    std::memcpy(out, s, 16);
}

// Also false when the processor doesn't offer cpuid leaf 1, which leaves the portable code in use.
bool DetectAesNi() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 25)) && (c & (1u << 19));  // AES-NI and SSE4.1
}
const bool kHasAesNi = DetectAesNi();
// The switch that all AesCipher objects consult on each call. It must stay below kHasAesNi, as its
// starting value is taken from there.
bool kAesNi = kHasAesNi;

// Lets single functions use these instructions without building the whole file for them. Such
// functions may run only when kAesNi is true; elsewhere the processor could meet an unknown
// instruction.
#define AESNI_TARGET __attribute__((target("aes,sse4.1")))

AESNI_TARGET inline __m128i EncOne(const __m128i* rk, int rounds, __m128i b) {
    b = _mm_xor_si128(b, rk[0]);
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, rk[r]);
    return _mm_aesenclast_si128(b, rk[rounds]);
}

AESNI_TARGET inline __m128i DecOne(const __m128i* rk, int rounds, __m128i b) {
    b = _mm_xor_si128(b, rk[0]);
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, rk[r]);
    return _mm_aesdeclast_si128(b, rk[rounds]);
}

// Four independent blocks at a time keep the AES unit busy.
AESNI_TARGET void EncBlocksNi(const uint8_t* sched, int rounds, const uint8_t* in, uint8_t* out, size_t n) {
    // Room for the longest schedule: 14 rounds need 15 round keys. The aligned loads below require
    // sched to lie on a 16-byte boundary, while in and out may have any alignment.
    __m128i rk[15];
    for (int i = 0; i <= rounds; ++i)
        rk[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(sched + 16 * i));
    size_t i = 0;
    // Six blocks make one pass of four here and two single blocks in the loop below. All four are
    // loaded before the first is stored, so out may equal in.
    for (; i + 4 <= n; i += 4) {
        const __m128i* src = reinterpret_cast<const __m128i*>(in + 16 * i);
        __m128i b0 = _mm_xor_si128(_mm_loadu_si128(src), rk[0]);
        __m128i b1 = _mm_xor_si128(_mm_loadu_si128(src + 1), rk[0]);
        __m128i b2 = _mm_xor_si128(_mm_loadu_si128(src + 2), rk[0]);
        __m128i b3 = _mm_xor_si128(_mm_loadu_si128(src + 3), rk[0]);
        for (int r = 1; r < rounds; ++r) {
            b0 = _mm_aesenc_si128(b0, rk[r]);
            b1 = _mm_aesenc_si128(b1, rk[r]);
            b2 = _mm_aesenc_si128(b2, rk[r]);
            b3 = _mm_aesenc_si128(b3, rk[r]);
        }
        __m128i* dst = reinterpret_cast<__m128i*>(out + 16 * i);
        _mm_storeu_si128(dst, _mm_aesenclast_si128(b0, rk[rounds]));
        _mm_storeu_si128(dst + 1, _mm_aesenclast_si128(b1, rk[rounds]));
        _mm_storeu_si128(dst + 2, _mm_aesenclast_si128(b2, rk[rounds]));
        _mm_storeu_si128(dst + 3, _mm_aesenclast_si128(b3, rk[rounds]));
    }
    for (; i < n; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i),
                         EncOne(rk, rounds, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i))));
}

// ECB when chain is null; otherwise CBC decryption (each plain block XORed with the
// previous ciphertext block, the first with *chain). In-place safe.
AESNI_TARGET void DecBlocksNi(const uint8_t* sched, int rounds, const uint8_t* in, uint8_t* out, size_t n,
                              const uint8_t* chain) {
    __m128i rk[15];
    for (int i = 0; i <= rounds; ++i)
        rk[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(sched + 16 * i));
    __m128i prev = chain ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)) : _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i* src = reinterpret_cast<const __m128i*>(in + 16 * i);
        // The ciphertext is kept in c0 to c3 because it is needed again for chaining after
        // decryption, and storing to out may overwrite it when decrypting in place.
        const __m128i c0 = _mm_loadu_si128(src), c1 = _mm_loadu_si128(src + 1), c2 = _mm_loadu_si128(src + 2),
                      c3 = _mm_loadu_si128(src + 3);
        __m128i b0 = _mm_xor_si128(c0, rk[0]), b1 = _mm_xor_si128(c1, rk[0]), b2 = _mm_xor_si128(c2, rk[0]),
                b3 = _mm_xor_si128(c3, rk[0]);
        for (int r = 1; r < rounds; ++r) {
            b0 = _mm_aesdec_si128(b0, rk[r]);
            b1 = _mm_aesdec_si128(b1, rk[r]);
            b2 = _mm_aesdec_si128(b2, rk[r]);
            b3 = _mm_aesdec_si128(b3, rk[r]);
        }
        b0 = _mm_aesdeclast_si128(b0, rk[rounds]);
        b1 = _mm_aesdeclast_si128(b1, rk[rounds]);
        b2 = _mm_aesdeclast_si128(b2, rk[rounds]);
        b3 = _mm_aesdeclast_si128(b3, rk[rounds]);
        if (chain) {
            b0 = _mm_xor_si128(b0, prev);
            b1 = _mm_xor_si128(b1, c0);
            b2 = _mm_xor_si128(b2, c1);
            b3 = _mm_xor_si128(b3, c2);
            // Carries the fourth ciphertext block into the next group, or into the single-block
            // loop that follows.
            prev = c3;
        }
        __m128i* dst = reinterpret_cast<__m128i*>(out + 16 * i);
        _mm_storeu_si128(dst, b0);
        _mm_storeu_si128(dst + 1, b1);
        _mm_storeu_si128(dst + 2, b2);
        _mm_storeu_si128(dst + 3, b3);
    }
    for (; i < n; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        __m128i b = DecOne(rk, rounds, c);
        if (chain) {
            b = _mm_xor_si128(b, prev);
            prev = c;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), b);
    }
}

AESNI_TARGET void EncCbcNi(const uint8_t* sched, int rounds, const uint8_t* in, uint8_t* out, size_t n,
                           uint8_t chain[16]) {
    __m128i rk[15];
    for (int i = 0; i <= rounds; ++i)
        rk[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(sched + 16 * i));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    // One block at a time, since each input is XORed with the ciphertext just produced; the
    // four-block scheme can't be used for CBC encryption.
    for (size_t i = 0; i < n; ++i) {
        c = EncOne(rk, rounds,
                   _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), c);
    }
    // Hands the last ciphertext block back, so that a further call continues the same chain. With
    // n of 0 the chain keeps its value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

// Transforms one 16-byte round key in place, with the same result as InvMixColumn on its four
// columns. k must be 16-byte aligned.
AESNI_TARGET void InvMixScheduleNi(uint8_t* k) {
    __m128i* p = reinterpret_cast<__m128i*>(k);
    _mm_store_si128(p, _mm_aesimc_si128(_mm_load_si128(p)));
}

// FIPS-197 key expansion into (rounds + 1) round keys of 16 bytes.
void ExpandKey(const uint8_t* key, int nk, int rounds, uint8_t* out) {
    // Counted in 4-byte words: a 16-byte key has nk 4 and 10 rounds, so 44 words or 176 bytes are
    // written to out.
    const int total = 4 * (rounds + 1);
    std::memcpy(out, key, 4 * nk);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint8_t t[4];
        std::memcpy(t, out + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // t[0] is overwritten first but is still needed for t[3], as the word is rotated by
            // one byte while it is substituted.
            const uint8_t t0 = t[0];
            t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[t0];
            // The round constant doubles in the field, so after 0x80 come 0x1b and 0x36, the last
            // one a 16-byte key uses.
            rcon = Xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with 32-byte keys (nk 8), for the word halfway through each group, such
            // as i = 12.
            for (auto& b : t) b = kSbox[b];
        }
        for (int j = 0; j < 4; ++j) out[4 * i + j] = out[4 * (i - nk) + j] ^ t[j];
    }
}

}  // namespace

// Affects every cipher in the process, including those already keyed, whose schedules suit both
// paths. The result tells whether the processor has the instructions, whatever was asked for, so a
// test can know if there are two paths to compare.
bool AesUsePortableForTesting(bool portable) {
    kAesNi = kHasAesNi && !portable;
    return kHasAesNi;
}

AesCipher::AesCipher() = default;

AesCipher::~AesCipher() {
    // Written through a volatile pointer, as the compiler could otherwise drop stores to an object
    // that is about to end.
    volatile uint8_t* p = schedule_;
    for (size_t i = 0; i < sizeof(schedule_); ++i) p[i] = 0;
}

int AesCipher::MakeKey(int mode, int direction, const uint8_t* key, int keySizeCode, const uint8_t* iv) {
    // Marks the object as not keyed until the very end, so after any early return the padded
    // methods refuse to work, even if an earlier key had been set.
    state_ = 1;
    // Only a range check: the padded methods later accept just AES_MODE_ECB and AES_MODE_CBC.
    if (mode < 0 || mode > 2) return AES_ERR_MODE;
    if (direction != 0 && direction != 1) return AES_ERR_DIRECTION;
    mode_ = mode;
    direction_ = direction;
    if (iv)
        std::memcpy(iv_, iv, 16);
    else
        std::memset(iv_, 0, 16);
    int keyLength;
    // The round count is the key length in words plus 6: 4, 6 and 8 words give 10, 12 and 14.
    switch (keySizeCode) {
        case 0:
            rounds_ = 10;
            keyLength = 16;
            break;
        case 1:
            rounds_ = 12;
            keyLength = 24;
            break;
        case 2:
            rounds_ = 14;
            keyLength = 32;
            break;
        default:
            return AES_ERR_KEY_SIZE;
    }
    if (!key) return AES_ERR_NO_KEY;
    // Sized for the longest schedule, 15 round keys; shorter keys fill only the front.
    uint8_t enc[15 * 16];
    ExpandKey(key, keyLength / 4, rounds_, enc);
    if (direction == 0) {
        std::memcpy(schedule_, enc, 16 * (rounds_ + 1));
    } else {
        // Decryption schedule: round keys in reverse order, the inner ones through
        // InvMixColumns (the equivalent inverse cipher).
        for (int r = 0; r <= rounds_; ++r) std::memcpy(schedule_ + 16 * r, enc + 16 * (rounds_ - r), 16);
        // The first and last keys stay as they are, because they are added where no column mixing
        // takes place. Either branch gives the same bytes.
        for (int r = 1; r < rounds_; ++r) {
            if (kAesNi)
                InvMixScheduleNi(schedule_ + 16 * r);
            else
                for (int c = 0; c < 4; ++c) InvMixColumn(schedule_ + 16 * r + 4 * c);
        }
    }
    volatile uint8_t* wipe = enc;
    for (size_t i = 0; i < sizeof(enc); ++i) wipe[i] = 0;
    state_ = 0;
    return AES_OK;
}

// Does not look at state_, direction_ or mode_: the caller must have made an encryption key. Zero
// blocks write nothing.
void AesCipher::EncryptBlocksEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (kAesNi) {
        EncBlocksNi(schedule_, rounds_, in, out, blocks);
        return;
    }
    for (size_t i = 0; i < blocks; ++i) EncryptBlockPortable(schedule_, rounds_, in + 16 * i, out + 16 * i);
}

void AesCipher::DecryptBlocksEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (kAesNi) {
        DecBlocksNi(schedule_, rounds_, in, out, blocks, nullptr);
        return;
    }
    for (size_t i = 0; i < blocks; ++i) DecryptBlockPortable(schedule_, rounds_, in + 16 * i, out + 16 * i);
}

// The chain belongs to the caller and is moved on to the last ciphertext block, so a message can
// be encrypted in several calls. iv_ is not read here; the caller copies it in to begin.
void AesCipher::EncryptCbc(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t chain[16]) const {
    if (kAesNi) {
        EncCbcNi(schedule_, rounds_, in, out, blocks, chain);
        return;
    }
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t b[16];
        for (int j = 0; j < 16; ++j) b[j] = in[16 * i + j] ^ chain[j];
        EncryptBlockPortable(schedule_, rounds_, b, out + 16 * i);
        std::memcpy(chain, out + 16 * i, 16);
    }
}

// Starts from iv_ on every call and leaves it unchanged, so unlike EncryptCbc it can't continue a
// message from an earlier call.
void AesCipher::DecryptCbc(const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (kAesNi) {
        DecBlocksNi(schedule_, rounds_, in, out, blocks, iv_);
        return;
    }
    uint8_t prev[16];
    std::memcpy(prev, iv_, 16);
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t c[16];
        // Saved before decrypting, because with out equal to in the ciphertext is gone when the
        // next block needs it.
        std::memcpy(c, in + 16 * i, 16);
        DecryptBlockPortable(schedule_, rounds_, c, out + 16 * i);
        for (int j = 0; j < 16; ++j) out[16 * i + j] ^= prev[j];
        std::memcpy(prev, c, 16);
    }
}

// Always adds 1 to 16 bytes, each holding the number added, so output needs room for the next
// multiple of 16 above length. A length of 20 gives n = 1, r = 4, pad = 12 and returns 32; a
// length of 16 gets a whole block of padding and also returns 32. Empty or null input returns 0
// and writes nothing.
int AesCipher::EncryptPadded(const uint8_t* input, int length, uint8_t* output) {
    if (state_ != 0 || direction_ != 0) return AES_ERR_NOT_KEYED;
    if (!input || length <= 0) return 0;
    if (mode_ != AES_MODE_ECB && mode_ != AES_MODE_CBC) return AES_ERR_MODE;
    const size_t n = static_cast<size_t>(length) / 16;
    const size_t r = static_cast<size_t>(length) - 16 * n;
    const uint8_t pad = static_cast<uint8_t>(16 - r);
    alignas(16) uint8_t last[16];
    // The tail is taken before any output is written, so that encrypting in place doesn't lose it.
    std::memcpy(last, input + 16 * n, r);
    std::memset(last + r, pad, 16 - r);
    if (mode_ == AES_MODE_ECB) {
        EncryptBlocksEcb(input, output, n);
        EncryptBlocksEcb(last, output + 16 * n, 1);
    } else {
        // A copy, so that iv_ stays as set and the next message starts from it again. The second
        // EncryptCbc call goes on from where the first left the chain.
        alignas(16) uint8_t chain[16];
        std::memcpy(chain, iv_, 16);
        EncryptCbc(input, output, n, chain);
        EncryptCbc(last, output + 16 * n, 1, chain);
    }
    return static_cast<int>(16 * (n + 1));
}

int AesCipher::DecryptPadded(const uint8_t* input, int length, uint8_t* output) {
    if (state_ != 0) return AES_ERR_NOT_KEYED;
    if (direction_ != 1) return AES_ERR_WRONG_DIR;
    if (!input || length <= 0) return 0;
    if (length % 16) return AES_ERR_CORRUPTED;
    if (mode_ != AES_MODE_ECB && mode_ != AES_MODE_CBC) return AES_ERR_MODE;
    // At least 1, since length is positive and a multiple of 16 here; blocks - 1 below therefore
    // can't wrap around.
    const size_t blocks = static_cast<size_t>(length) / 16;
    // Every block but the last goes straight to the output; the last one, which carries
    // the padding, is decrypted aside so that only its plain bytes are written.
    // The last ciphertext block and its predecessor are copied first, so that decrypting
    // in place (output == input) still works.
    alignas(16) uint8_t last[16];
    alignas(16) uint8_t lastCipher[16];
    alignas(16) uint8_t prevCipher[16];
    std::memcpy(lastCipher, input + 16 * (blocks - 1), 16);
    // A single block has no predecessor, so it is chained to the IV.
    std::memcpy(prevCipher, blocks > 1 ? input + 16 * (blocks - 2) : iv_, 16);
    if (mode_ == AES_MODE_ECB) {
        DecryptBlocksEcb(input, output, blocks - 1);
        DecryptBlocksEcb(lastCipher, last, 1);
    } else {
        DecryptCbc(input, output, blocks - 1);
        // Decrypted as a bare block and XORed by hand, because DecryptCbc would chain it to iv_
        // instead of the block before it.
        DecryptBlocksEcb(lastCipher, last, 1);
        for (int j = 0; j < 16; ++j) last[j] ^= prevCipher[j];
    }
    const uint8_t pad = last[15];
    if (pad > 16) return AES_ERR_CORRUPTED;
    // The padding bytes must all agree: a pad of 12 checks last[4] to last[15]. By now the earlier
    // blocks are already in output, so the return value alone tells whether the message is good.
    for (int j = 16 - pad; j < 16; ++j)
        if (last[j] != pad) return AES_ERR_CORRUPTED;
    // Writes just the message bytes, so output needs no room for the padding. For 32 input bytes
    // and a pad of 12, 4 bytes are copied and the result is 20.
    std::memcpy(output + 16 * (blocks - 1), last, 16 - pad);
    return static_cast<int>(16 * blocks - pad);
}
