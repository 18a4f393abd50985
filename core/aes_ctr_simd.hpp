// AES-256 in counter mode over WebAssembly SIMD, bitsliced eight blocks at
// a time: the same work for every key and every byte, and no look-up at all.
// It plugs into BearSSL's GCM as a counter-mode block cipher.
#pragma once

#include <bearssl.h>
#include <wasm_simd128.h>

namespace corvanel::crypto {

struct AesCtrSimdKeys {
  // First, as BearSSL's GCM reaches the class through it.
  const br_block_ctr_class* vtable;
  // Each round key spread over eight registers, one per bit of every byte.
  v128_t round_keys[15][8];
};

extern const br_block_ctr_class aes_ctr_simd_vtable;

}  // namespace corvanel::crypto
