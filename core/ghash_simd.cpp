#include "core/ghash_simd.hpp"

#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/secret.hpp"

namespace corvanel::crypto {
namespace {

// Inside, bit j of byte i is the coefficient of x^(8i+j): GCM's bytes with the
// bits of each byte reversed. Multiplying by x is then a left shift.
v128_t reverse_bits_in_bytes(v128_t v) {
  const v128_t low = wasm_i8x16_const(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30,
                                      0xB0, 0x70, 0xF0);
  const v128_t high = wasm_i8x16_const(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const v128_t nibble = wasm_i8x16_splat(0x0F);
  return wasm_v128_or(wasm_i8x16_swizzle(low, wasm_v128_and(v, nibble)),
                      wasm_i8x16_swizzle(high, wasm_u8x16_shr(v, 4)));
}

v128_t shift_left(v128_t v, int bits) {
  const v128_t carried = wasm_i64x2_shuffle(wasm_i64x2_splat(0), v, 0, 2);
  return wasm_v128_or(wasm_i64x2_shl(v, bits), wasm_u64x2_shr(carried, 64 - bits));
}

// For each nibble value v, (v * H) and (v * x^4 * H) reduced, laid out by
// byte: tables[s][k] holds byte k of the product for all sixteen v, so one
// shuffle by a register of nibbles fetches byte k for every byte of it.
struct Tables {
  v128_t bytes[2][16];
};

void make_tables(v128_t h, Tables& out) {
  std::uint64_t lo = wasm_i64x2_extract_lane(h, 0);
  std::uint64_t hi = wasm_i64x2_extract_lane(h, 1);
  std::uint64_t powers[8][2];
  for (auto& power : powers) {
    power[0] = lo;
    power[1] = hi;
    const std::uint64_t carry = hi >> 63;
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) ^ (0x87 & (0 - carry));
  }
  std::uint8_t bytes[2][16][16];
  for (int s = 0; s < 2; ++s) {
    for (int v = 0; v < 16; ++v) {
      std::uint64_t product[2] = {0, 0};
      for (int b = 0; b < 4; ++b) {
        const std::uint64_t take = 0 - static_cast<std::uint64_t>((v >> b) & 1);
        product[0] ^= powers[4 * s + b][0] & take;
        product[1] ^= powers[4 * s + b][1] & take;
      }
      std::uint8_t entry[16];
      std::memcpy(entry, product, 16);
      for (int k = 0; k < 16; ++k) bytes[s][k][v] = entry[k];
      secret::wipe(entry);
    }
  }
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 16; ++k) out.bytes[s][k] = wasm_v128_load(bytes[s][k]);
  }
  secret::wipe({&bytes[0][0][0], sizeof bytes});
  secret::wipe({reinterpret_cast<std::uint8_t*>(powers), sizeof powers});
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// The low and high halves of v moved up by K bytes.
template <int K, std::size_t... I>
void shifted(v128_t v, v128_t& lo, v128_t& hi, std::index_sequence<I...>) {
  const auto bytes = reinterpret_cast<Bytes16>(v);
  const Bytes16 zero{};
  lo = wasm_v128_xor(lo, reinterpret_cast<v128_t>(__builtin_shufflevector(bytes, zero, (I >= K ? I - K : 16)...)));
  hi = wasm_v128_xor(hi, reinterpret_cast<v128_t>(__builtin_shufflevector(bytes, zero, (I < K ? 16 + I - K : 16)...)));
}

// x * H: each byte of x splits into two nibbles, whose products come from
// the tables; byte k of the product of byte i lands in byte i + k. The
// sixteen rows are independent, so they are summed as they come.
// The unreduced product, below x^248 as a low and a high half.
struct Wide {
  v128_t lo;
  v128_t hi;
};

// x * H: each byte of x splits into two nibbles, whose products come from
// the tables; byte k of the product of byte i lands in byte i + k. The
// sixteen rows are independent, so they are summed as they come.
template <std::size_t... K>
Wide product(v128_t x, const Tables& tables, std::index_sequence<K...>) {
  const v128_t low = wasm_v128_and(x, wasm_i8x16_splat(0x0F));
  const v128_t high = wasm_u8x16_shr(x, 4);
  Wide out{wasm_i64x2_splat(0), wasm_i64x2_splat(0)};
  (shifted<K>(wasm_v128_xor(wasm_i8x16_swizzle(tables.bytes[0][K], low), wasm_i8x16_swizzle(tables.bytes[1][K], high)),
              out.lo, out.hi, std::make_index_sequence<16>()),
   ...);
  return out;
}

Wide product(v128_t x, const Tables& tables) { return product(x, tables, std::make_index_sequence<16>()); }

Wide operator^(Wide a, Wide b) { return {wasm_v128_xor(a.lo, b.lo), wasm_v128_xor(a.hi, b.hi)}; }

// x^128 = x^7 + x^2 + x + 1; the high half is below x^120, so one fold does.
v128_t reduce(Wide p) {
  const v128_t folded = wasm_v128_xor(wasm_v128_xor(p.hi, shift_left(p.hi, 1)),
                                      wasm_v128_xor(shift_left(p.hi, 2), shift_left(p.hi, 7)));
  return wasm_v128_xor(p.lo, folded);
}

v128_t block_at(const std::uint8_t* bytes) { return reverse_bits_in_bytes(wasm_v128_load(bytes)); }

}  // namespace

void ghash_simd(void* y, const void* h, const void* data, std::size_t size) {
  // Four blocks a step for long inputs: (((y + a)H + b)H + c)H + d)H is
  // (y + a)H^4 + bH^3 + cH^2 + dH, four independent products and one reduction.
  Tables powers[4];
  const v128_t h1 = block_at(static_cast<const std::uint8_t*>(h));
  make_tables(h1, powers[0]);
  auto* state = static_cast<std::uint8_t*>(y);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  v128_t sum = block_at(state);
  if (size >= 64) {
    v128_t power = h1;
    for (int i = 1; i < 4; ++i) {
      power = reduce(product(power, powers[0]));
      make_tables(power, powers[i]);
    }
    for (; size >= 64; size -= 64, bytes += 64) {
      sum = reduce(product(wasm_v128_xor(sum, block_at(bytes)), powers[3]) ^ product(block_at(bytes + 16), powers[2]) ^
                   product(block_at(bytes + 32), powers[1]) ^ product(block_at(bytes + 48), powers[0]));
    }
  }
  for (; size >= 16; size -= 16, bytes += 16) {
    sum = reduce(product(wasm_v128_xor(sum, block_at(bytes)), powers[0]));
  }
  if (size > 0) {
    std::uint8_t last[16] = {};
    std::memcpy(last, bytes, size);
    sum = reduce(product(wasm_v128_xor(sum, block_at(last)), powers[0]));
    secret::wipe(last);
  }
  wasm_v128_store(state, reverse_bits_in_bytes(sum));
  secret::wipe({reinterpret_cast<std::uint8_t*>(powers), sizeof powers});
}

}  // namespace corvanel::crypto
