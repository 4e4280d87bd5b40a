/*
 * Computes MD5 over data that arrives in pieces of whatever size. Md5Update joins the pieces into
 * 64-byte blocks and passes them to Md5Blocks, which folds each into the four state words.
 * Md5FinishStep adds the padding and bit length, and Md5StateBytes writes the state out. A context
 * must go through Md5Init first, and its length field doubles as the position in the partial
 * block.
 */
#include "foundation/crypto/md5.h"

#include <cstring>

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // x86_64 is little-endian, as MD5's words are
    return v;
}

// The count must lie between 1 and 31, since 0 would shift right by the full width of 32, which is
// undefined.
inline uint32_t Rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

// Picks bits without a branch: y where x is 1, z where x is 0. With x=1100, y=1010, z=0110, y^z is
// 1100, the mask keeps 1100, and the xor with z gives 1010.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it can't stand as the body of an if without braces. Only the first
// register named is changed.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = Rotl((a), (s)) + (b)
// G as the sum of two disjoint terms: the adds do not wait for each other.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
    (a) += (x) + (t) + ((c) & ~(d));    \
    (a) += (b) & (d);                   \
    (a) = Rotl((a), (s)) + (b)

// Takes whole blocks only, at any alignment because Load32 copies the bytes. With zero blocks the
// state is written back as it was.
void Md5Blocks(uint32_t st[4], const uint8_t* p, size_t blocks) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (; blocks; --blocks, p += 64) {
        const uint32_t x0 = Load32(p), x1 = Load32(p + 4), x2 = Load32(p + 8), x3 = Load32(p + 12),
                       x4 = Load32(p + 16), x5 = Load32(p + 20), x6 = Load32(p + 24), x7 = Load32(p + 28),
                       x8 = Load32(p + 32), x9 = Load32(p + 36), x10 = Load32(p + 40), x11 = Load32(p + 44),
                       x12 = Load32(p + 48), x13 = Load32(p + 52), x14 = Load32(p + 56), x15 = Load32(p + 60);
        // The values from before the block are added back after its 64 steps.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // The registers aren't moved between steps; the argument names rotate instead (a, d, c,
        // b), so after four steps each is back in its place. The first round takes the words in
        // order.
        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22);

        // Step i of this round, counted from 0, takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
        MD5_STEP_G(a, b, c, d, x1, 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x6, 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x11, 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x5, 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x10, 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x14, 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x8, 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x7, 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20);

        // Here the word is (3i + 5) mod 16: 5, 8, 11, 14, 1.
        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23);

        // Here the word is 7i mod 16: 0, 7, 14, 5.
        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    st[0] = a;
    st[1] = b;
    st[2] = c;
    st[3] = d;
}

}  // namespace

void Md5Init(Md5Context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->length = 0;
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

// First fills up a partial block, then processes whole blocks straight from the caller's memory,
// then keeps the rest. With 10 bytes buffered and 150 arriving, 54 complete the block, 64 are
// processed in place and 32 are buffered; the length becomes 160, and 160 mod 64 is again 32.
void Md5Update(Md5Context* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Read before the length grows, as it is the count of bytes already buffered.
    size_t index = static_cast<size_t>(ctx->length % 64);
    ctx->length += length;
    if (index) {
        const size_t room = 64 - index;
        // A piece that exactly fills the block goes on to be processed, so the buffer never waits
        // with 64 bytes in it.
        if (length < room) {
            std::memcpy(ctx->buffer + index, p, length);
            return;
        }
        std::memcpy(ctx->buffer + index, p, room);
        Md5Blocks(ctx->state, ctx->buffer, 1);
        p += room;
        length -= room;
    }
    if (length >= 64) {
        Md5Blocks(ctx->state, p, length / 64);
        p += length & ~size_t{63};
        length &= 63;
    }
    if (length) std::memcpy(ctx->buffer, p, length);
}

void Md5FinishStep(Md5Context* ctx) {
    static const uint8_t kPad[64] = {0x80};
    // Taken before the padding, which Md5Update adds to the length.
    const uint64_t bits = ctx->length * 8;
    const size_t index = static_cast<size_t>(ctx->length % 64);
    // Brings the buffer to 56 bytes, leaving 8 for the bit length. Index 3 needs 53 bytes; index
    // 60 needs 60, of which 4 close the current block and 56 start the next.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    Md5Update(ctx, kPad, padLength);
    // Lowest byte first: a 3-byte message has 24 bits, so byte 56 is 24 and the other seven are 0.
    for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Blocks(ctx->state, ctx->buffer, 1);
}

// Only reads the context, so it can be called between finishing steps. The word 0x67452301 comes
// out as 01 23 45 67.
void Md5StateBytes(const Md5Context* ctx, uint8_t out[16]) {
    for (int i = 0; i < 4; ++i) {
        out[4 * i] = static_cast<uint8_t>(ctx->state[i]);
        out[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(ctx->state[i] >> 24);
    }
}

void Md5Final(Md5Context* ctx, uint8_t out[16]) {
    Md5FinishStep(ctx);
    Md5StateBytes(ctx, out);
}

void Md5Digest(const void* data, size_t length, uint8_t out[16]) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, data, length);
    Md5Final(&ctx, out);
}
