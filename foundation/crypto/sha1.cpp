/*
 * Computes SHA-1 over data that arrives in pieces, with two interchangeable block functions behind
 * the pointer kBlocks. Start-up picks the one using the processor's SHA instructions when CPUID
 * reports them, otherwise the portable one. Sha1Update gathers input into 64-byte blocks for that
 * function, and Sha1Final adds padding and the bit length, then writes the state. Both functions
 * keep the state in the same form between calls, so the rest of the code needn't know which is
 * active.
 */
#include "foundation/crypto/sha1.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

// SHA-1 reads its words with the highest byte first, so the little-endian load has to be swapped.
inline uint32_t Load32Be(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline uint32_t Rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

void Sha1BlocksPortable(uint32_t st[5], const uint8_t* p, size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = Load32Be(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
// Keeps the 80-word schedule in a ring of 16. Modulo 16, i+13, i+8 and i+2 are the words 3, 8 and
// 14 places back, and slot i still holds the one 16 back. For i = 16 these are slots 13, 8, 2 and
// 0. Each use overwrites its slot, so every i must be evaluated once, in rising order.
#define SHA1_W(i) \
    (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The new value of a is built in e, and the callers rotate the names by one each round. Five
// rounds bring them back into place, hence the loops in steps of 5.
#define SHA1_R(f, k, a, b, c, d, e, x) \
    e += Rotl(a, 5) + (f) + (k) + (x); \
    b = Rotl(b, 30)
        // Rounds 0 to 15 use the block's own words. In the pass with i = 15 only the first round
        // does; the other four compute words 16 to 19.
        for (int i = 0; i < 20; i += 5) {
            SHA1_R((d ^ (b & (c ^ d))), 0x5a827999, a, b, c, d, e, i < 16 ? w[i] : SHA1_W(i));
            SHA1_R((c ^ (a & (b ^ c))), 0x5a827999, e, a, b, c, d, (i + 1) < 16 ? w[i + 1] : SHA1_W(i + 1));
            SHA1_R((b ^ (e & (a ^ b))), 0x5a827999, d, e, a, b, c, (i + 2) < 16 ? w[i + 2] : SHA1_W(i + 2));
            SHA1_R((a ^ (d & (e ^ a))), 0x5a827999, c, d, e, a, b, (i + 3) < 16 ? w[i + 3] : SHA1_W(i + 3));
            SHA1_R((e ^ (c & (d ^ e))), 0x5a827999, b, c, d, e, a, (i + 4) < 16 ? w[i + 4] : SHA1_W(i + 4));
        }
        for (int i = 20; i < 40; i += 5) {
            SHA1_R((b ^ c ^ d), 0x6ed9eba1, a, b, c, d, e, SHA1_W(i));
            SHA1_R((a ^ b ^ c), 0x6ed9eba1, e, a, b, c, d, SHA1_W(i + 1));
            SHA1_R((e ^ a ^ b), 0x6ed9eba1, d, e, a, b, c, SHA1_W(i + 2));
            SHA1_R((d ^ e ^ a), 0x6ed9eba1, c, d, e, a, b, SHA1_W(i + 3));
            SHA1_R((c ^ d ^ e), 0x6ed9eba1, b, c, d, e, a, SHA1_W(i + 4));
        }
        // The majority function: a bit is set when at least two of the three inputs have it set.
        for (int i = 40; i < 60; i += 5) {
            SHA1_R(((b & c) | (d & (b | c))), 0x8f1bbcdc, a, b, c, d, e, SHA1_W(i));
            SHA1_R(((a & b) | (c & (a | b))), 0x8f1bbcdc, e, a, b, c, d, SHA1_W(i + 1));
            SHA1_R(((e & a) | (b & (e | a))), 0x8f1bbcdc, d, e, a, b, c, SHA1_W(i + 2));
            SHA1_R(((d & e) | (a & (d | e))), 0x8f1bbcdc, c, d, e, a, b, SHA1_W(i + 3));
            SHA1_R(((c & d) | (e & (c | d))), 0x8f1bbcdc, b, c, d, e, a, SHA1_W(i + 4));
        }
        for (int i = 60; i < 80; i += 5) {
            SHA1_R((b ^ c ^ d), 0xca62c1d6, a, b, c, d, e, SHA1_W(i));
            SHA1_R((a ^ b ^ c), 0xca62c1d6, e, a, b, c, d, SHA1_W(i + 1));
            SHA1_R((e ^ a ^ b), 0xca62c1d6, d, e, a, b, c, SHA1_W(i + 2));
            SHA1_R((d ^ e ^ a), 0xca62c1d6, c, d, e, a, b, SHA1_W(i + 3));
            SHA1_R((c ^ d ^ e), 0xca62c1d6, b, c, d, e, a, SHA1_W(i + 4));
        }
#undef SHA1_R
#undef SHA1_W
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
    }
}

// Four rounds per step on the SHA instructions. W(g) is the message quad of group g:
// groups 0-3 come from the block, later ones from the schedule instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksShaNi(uint32_t st[5], const uint8_t* p,
                                                                 size_t blocks) {
    // Reverses all 16 bytes of a register, which both swaps each word to big-endian and puts the
    // earliest word in the top lane, where the SHA instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, so a lands in the top one. The fifth word travels separately,
    // also in the top lane.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(st[4]), 0, 0, 0);

    for (; blocks; --blocks, p += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
        // The first group adds e directly because it is at hand. Later groups have
        // _mm_sha1nexte_epu32 derive it from the state before the previous group, as e is the a of
        // four rounds earlier rotated by 30.
        __m128i e = _mm_add_epi32(e0, w0);
        __m128i prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);

#define SHA1NI_STEP(wcur, func)          \
    e = _mm_sha1nexte_epu32(prev, wcur); \
    prev = abcd;                         \
    abcd = _mm_sha1rnds4_epu32(abcd, e, func)
// wa = W(g-4) becomes W(g) from W(g-3), W(g-2), W(g-1).
#define SHA1NI_SCHED(wa, wb, wc, wd) \
    wa = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(wa, wb), wc), wd)

        // The last argument selects the round function and constant and must be a compile-time
        // constant. It is 0 for groups 0-4, 1 for 5-9, 2 for 10-14 and 3 for 15-19.
        SHA1NI_STEP(w1, 0);
        SHA1NI_STEP(w2, 0);
        SHA1NI_STEP(w3, 0);
        // The four registers form a ring: each new quad replaces the oldest, so the schedule line
        // must come just before the step that uses it.
        SHA1NI_SCHED(w0, w1, w2, w3);
        SHA1NI_STEP(w0, 0);  // group 4
        SHA1NI_SCHED(w1, w2, w3, w0);
        SHA1NI_STEP(w1, 1);  // 5
        SHA1NI_SCHED(w2, w3, w0, w1);
        SHA1NI_STEP(w2, 1);
        SHA1NI_SCHED(w3, w0, w1, w2);
        SHA1NI_STEP(w3, 1);
        SHA1NI_SCHED(w0, w1, w2, w3);
        SHA1NI_STEP(w0, 1);
        SHA1NI_SCHED(w1, w2, w3, w0);
        SHA1NI_STEP(w1, 1);  // 9
        SHA1NI_SCHED(w2, w3, w0, w1);
        SHA1NI_STEP(w2, 2);  // 10
        SHA1NI_SCHED(w3, w0, w1, w2);
        SHA1NI_STEP(w3, 2);
        SHA1NI_SCHED(w0, w1, w2, w3);
        SHA1NI_STEP(w0, 2);
        SHA1NI_SCHED(w1, w2, w3, w0);
        SHA1NI_STEP(w1, 2);
        SHA1NI_SCHED(w2, w3, w0, w1);
        SHA1NI_STEP(w2, 2);  // 14
        SHA1NI_SCHED(w3, w0, w1, w2);
        SHA1NI_STEP(w3, 3);  // 15
        SHA1NI_SCHED(w0, w1, w2, w3);
        SHA1NI_STEP(w0, 3);
        SHA1NI_SCHED(w1, w2, w3, w0);
        SHA1NI_STEP(w1, 3);
        SHA1NI_SCHED(w2, w3, w0, w1);
        SHA1NI_STEP(w2, 3);
        SHA1NI_SCHED(w3, w0, w1, w2);
        SHA1NI_STEP(w3, 3);  // 19
#undef SHA1NI_SCHED
#undef SHA1NI_STEP

        // Completes e for round 80 from the state before the last group and adds the saved e in
        // the same instruction. This relies on prev still holding that earlier state.
        e0 = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), _mm_shuffle_epi32(abcd, 0x1B));
    st[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// The SHA bit alone isn't enough, because the block function also uses an SSSE3 byte shuffle and
// an SSE4.1 extract. A processor without CPUID leaf 7 counts as having no SHA instructions.
bool DetectShaExtensions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = (c & (1u << 19)) != 0, ssse3 = (c & (1u << 9)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse41 && ssse3 && (b & (1u << 29)) != 0;
}

using BlockFn = void (*)(uint32_t*, const uint8_t*, size_t);
const bool kHasShaNi = DetectShaExtensions();
// Must stay below kHasShaNi: variables in one file are initialised in the order of their
// definitions.
BlockFn kBlocks = kHasShaNi ? Sha1BlocksShaNi : Sha1BlocksPortable;

}  // namespace

bool Sha1UsesShaExtensions() {
    return kBlocks == Sha1BlocksShaNi;
}

// Changes a plain pointer shared by every context, so switch only while no other thread is
// hashing. The result tells what the processor offers, whichever way the switch goes.
bool Sha1UsePortableForTesting(bool portable) {
    kBlocks = (portable || !kHasShaNi) ? Sha1BlocksPortable : Sha1BlocksShaNi;
    return kHasShaNi;
}

// The buffer can stay unset, since bytes are written to it before a block is processed from it.
void Sha1Init(Sha1Context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->length = 0;
}

void Sha1Update(Sha1Context* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t index = static_cast<size_t>(ctx->length % 64);
    ctx->length += length;
    if (index) {
        const size_t room = 64 - index;
        // With 60 bytes buffered, 3 more only wait, while 4 more complete the block and leave the
        // buffer empty.
        if (length < room) {
            std::memcpy(ctx->buffer + index, p, length);
            return;
        }
        std::memcpy(ctx->buffer + index, p, room);
        kBlocks(ctx->state, ctx->buffer, 1);
        p += room;
        length -= room;
    }
    if (length >= 64) {
        kBlocks(ctx->state, p, length / 64);
        p += length & ~size_t{63};
        length &= 63;
    }
    if (length) std::memcpy(ctx->buffer, p, length);
}

void Sha1Final(Sha1Context* ctx, uint8_t out[20]) {
    static const uint8_t kPad[64] = {0x80};
    const uint64_t bits = ctx->length * 8;
    const size_t index = static_cast<size_t>(ctx->length % 64);
    // The padding ends at byte 56 of a block: index 55 takes the single byte 0x80, while index 56
    // has no room left for the length and takes 64 bytes, running into another block.
    Sha1Update(ctx, kPad, index < 56 ? 56 - index : 120 - index);
    // Highest byte first, the reverse of MD5: for a 3-byte message the value 24 lands in byte 63.
    for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    kBlocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
    }
}

void Sha1Digest(const void* data, size_t length, uint8_t out[20]) {
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, data, length);
    Sha1Final(&ctx, out);
}
