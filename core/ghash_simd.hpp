// GHASH over WebAssembly SIMD with the same work for every key and input:
// products come from in-register byte shuffles (their timing does not depend
// on the index), never from memory indexed by secret data. BearSSL's GCM
// takes it in place of its own.
#pragma once

#include <cstddef>

namespace corvanel::crypto {

// BearSSL's br_ghash: y, h and the blocks in GCM's byte order; a last
// partial block counts as padded with zeros.
void ghash_simd(void* y, const void* h, const void* data, std::size_t size);

}  // namespace corvanel::crypto
