// A 64-bit check of a buffer, several times faster than SHA-1, for telling whether bytes read
// again are the ones read before (a file changed in between). Not a digest: it resists
// accidents, not an adversary, and nothing may be named or trusted by it.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t FastCheck64(const void* bytes, size_t length);
