// MD5 (RFC 1321) with an open context: the usual init/update/final, plus the single
// finishing step and raw state access that the machine identifier's doubled finish needs.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint64_t length;     // bytes fed through Md5Update (the finishing step's padding counts)
    uint8_t buffer[64];  // the partial block; index = length % 64
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t length);

// One finishing step: pads through Md5Update (0x80 and zeros until the buffered length is
// 56 modulo 64; a whole 64 bytes when it already is), then processes the final block made
// of the 56 buffered bytes and the bit length noted before padding, without adding those
// 8 bytes to the length. The context stays usable: a second step continues from it.
void Md5FinishStep(Md5Context* ctx);

// The 16 state bytes in MD5's little-endian word order.
void Md5StateBytes(const Md5Context* ctx, uint8_t out[16]);

// The ordinary digest: one finishing step, then the state bytes.
void Md5Final(Md5Context* ctx, uint8_t out[16]);

void Md5Digest(const void* data, size_t length, uint8_t out[16]);
