#include "foundation/crypto/fast_check.h"

#include <cstring>

namespace {

// Odd constants with well-spread bits (the fractional parts of the golden ratio and of
// sqrt(2) and sqrt(3)).
constexpr uint64_t kMulA = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kMulB = 0x6a09e667f3bcc909ull;
constexpr uint64_t kMulC = 0xbb67ae8584caa73bull;

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t Rotl(uint64_t v, int bits) {
    return (v << bits) | (v >> (64 - bits));
}

// One word into one lane: every input bit reaches many lane bits through the two products.
uint64_t Mix(uint64_t lane, uint64_t word) {
    return Rotl(lane + word * kMulB, 29) * kMulA;
}

// Spreads every bit of the sum over the whole word.
uint64_t Avalanche(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ull;
    v ^= v >> 33;
    return v;
}

}  // namespace

uint64_t FastCheck64(const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t left = length;
    // Four independent lanes keep the multipliers busy; each takes every fourth word.
    uint64_t a = kMulA, b = kMulB, c = kMulC, d = kMulA ^ kMulC;
    for (; left >= 32; left -= 32, p += 32) {
        a = Mix(a, Load64(p));
        b = Mix(b, Load64(p + 8));
        c = Mix(c, Load64(p + 16));
        d = Mix(d, Load64(p + 24));
    }
    uint64_t v = Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18);
    v = Mix(v, a);
    v = Mix(v, b);
    v = Mix(v, c);
    v = Mix(v, d);
    for (; left >= 8; left -= 8, p += 8) v = Mix(v, Load64(p));
    if (left > 0) {
        // The last bytes in a word of their own, their count in its top byte: a short tail
        // of zeros differs from no tail.
        uint8_t tail[8] = {};
        std::memcpy(tail, p, left);
        tail[7] = static_cast<uint8_t>(left | 0x80);
        v = Mix(v, Load64(tail));
    }
    return Avalanche(v ^ (static_cast<uint64_t>(length) * kMulC));
}
