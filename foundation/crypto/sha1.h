// SHA-1 (FIPS 180-1). Whole blocks run on the processor's SHA instructions when it has
// them, otherwise on a portable implementation; both give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
    uint32_t state[5];
    uint64_t length;  // bytes fed
    uint8_t buffer[64];
};

void Sha1Init(Sha1Context* ctx);
void Sha1Update(Sha1Context* ctx, const void* data, size_t length);
void Sha1Final(Sha1Context* ctx, uint8_t out[20]);
void Sha1Digest(const void* data, size_t length, uint8_t out[20]);

// True when the SHA instruction path is in use (for the benchmark's report).
bool Sha1UsesShaExtensions();
// Switches to the portable block function (or back); true when the processor has the SHA
// instructions. For tests, before other threads hash.
bool Sha1UsePortableForTesting(bool portable);
