#include "core/aes_ctr_simd.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/secret.hpp"

namespace corvanel::crypto {
namespace {

// Eight blocks as eight registers: register i holds bit i of every byte of
// the state, and within each of its bytes bit k belongs to block k. A byte
// position stays a byte lane, so the column rotations of MixColumns are
// fixed byte shuffles.
using State = v128_t[8];

inline v128_t bytes_of(std::uint8_t byte) { return wasm_i8x16_splat(static_cast<std::int8_t>(byte)); }

template <int Shift>
inline void swap_bits(v128_t& x, v128_t& y, std::uint8_t low_mask) {
  const v128_t low = bytes_of(low_mask);
  const v128_t a = x;
  const v128_t b = y;
  x = wasm_v128_or(wasm_v128_and(a, low), wasm_i64x2_shl(wasm_v128_and(b, low), Shift));
  y = wasm_v128_or(wasm_u64x2_shr(wasm_v128_andnot(a, low), Shift), wasm_v128_andnot(b, low));
}

// An 8x8 bit transpose in every byte lane: eight blocks in, bit planes out,
// and back again (it is its own inverse).
inline void transpose(State& q) {
  swap_bits<1>(q[0], q[1], 0x55);
  swap_bits<1>(q[2], q[3], 0x55);
  swap_bits<1>(q[4], q[5], 0x55);
  swap_bits<1>(q[6], q[7], 0x55);
  swap_bits<2>(q[0], q[2], 0x33);
  swap_bits<2>(q[1], q[3], 0x33);
  swap_bits<2>(q[4], q[6], 0x33);
  swap_bits<2>(q[5], q[7], 0x33);
  swap_bits<4>(q[0], q[4], 0x0F);
  swap_bits<4>(q[1], q[5], 0x0F);
  swap_bits<4>(q[2], q[6], 0x0F);
  swap_bits<4>(q[3], q[7], 0x0F);
}

inline v128_t x(v128_t a, v128_t b) { return wasm_v128_xor(a, b); }
inline v128_t a(v128_t p, v128_t q) { return wasm_v128_and(p, q); }

// The S-box as Boyar and Peralta's circuit of 113 gates, less its final
// additions of 0x63: every round key carries that constant instead, which
// ShiftRows and MixColumns leave as it is.
inline void sub_bytes(State& q) {
  const v128_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

  const v128_t y14 = x(x3, x5), y13 = x(x0, x6), y9 = x(x0, x3), y8 = x(x0, x5);
  const v128_t t0 = x(x1, x2), y1 = x(t0, x7), y4 = x(y1, x3), y12 = x(y13, y14);
  const v128_t y2 = x(y1, x0), y5 = x(y1, x6), y3 = x(y5, y8), t1 = x(x4, y12);
  const v128_t y15 = x(t1, x5), y20 = x(t1, x1), y6 = x(y15, x7), y10 = x(y15, t0);
  const v128_t y11 = x(y20, y9), y7 = x(x7, y11), y17 = x(y10, y11), y19 = x(y10, y8);
  const v128_t y16 = x(t0, y11), y21 = x(y13, y16), y18 = x(x0, y16);

  const v128_t t2 = a(y12, y15), t3 = a(y3, y6), t4 = x(t3, t2), t5 = a(y4, x7);
  const v128_t t6 = x(t5, t2), t7 = a(y13, y16), t8 = a(y5, y1), t9 = x(t8, t7);
  const v128_t t10 = a(y2, y7), t11 = x(t10, t7), t12 = a(y9, y11), t13 = a(y14, y17);
  const v128_t t14 = x(t13, t12), t15 = a(y8, y10), t16 = x(t15, t12), t17 = x(t4, t14);
  const v128_t t18 = x(t6, t16), t19 = x(t9, t14), t20 = x(t11, t16), t21 = x(t17, y20);
  const v128_t t22 = x(t18, y19), t23 = x(t19, y21), t24 = x(t20, y18);

  const v128_t t25 = x(t21, t22), t26 = a(t21, t23), t27 = x(t24, t26), t28 = a(t25, t27);
  const v128_t t29 = x(t28, t22), t30 = x(t23, t24), t31 = x(t22, t26), t32 = a(t31, t30);
  const v128_t t33 = x(t32, t24), t34 = x(t23, t33), t35 = x(t27, t33), t36 = a(t24, t35);
  const v128_t t37 = x(t36, t34), t38 = x(t27, t36), t39 = a(t29, t38), t40 = x(t25, t39);

  const v128_t t41 = x(t40, t37), t42 = x(t29, t33), t43 = x(t29, t40), t44 = x(t33, t37);
  const v128_t t45 = x(t42, t41);
  const v128_t z0 = a(t44, y15), z1 = a(t37, y6), z2 = a(t33, x7), z3 = a(t43, y16);
  const v128_t z4 = a(t40, y1), z5 = a(t29, y7), z6 = a(t42, y11), z7 = a(t45, y17);
  const v128_t z8 = a(t41, y10), z9 = a(t44, y12), z10 = a(t37, y3), z11 = a(t33, y4);
  const v128_t z12 = a(t43, y13), z13 = a(t40, y5), z14 = a(t29, y2), z15 = a(t42, y9);
  const v128_t z16 = a(t45, y14), z17 = a(t41, y8);

  const v128_t t46 = x(z15, z16), t47 = x(z10, z11), t48 = x(z5, z13), t49 = x(z9, z10);
  const v128_t t50 = x(z2, z12), t51 = x(z2, z5), t52 = x(z7, z8), t53 = x(z0, z3);
  const v128_t t54 = x(z6, z7), t55 = x(z16, z17), t56 = x(z12, t48), t57 = x(t50, t53);
  const v128_t t58 = x(z4, t46), t59 = x(z3, t54), t60 = x(t46, t57), t61 = x(z14, t57);
  const v128_t t62 = x(t52, t58), t63 = x(t49, t58), t64 = x(z4, t59), t65 = x(t61, t62);
  const v128_t t66 = x(z1, t63), t67 = x(t64, t65);
  const v128_t s3 = x(t53, t66);
  q[7] = x(t59, t63);
  q[6] = x(t64, s3);
  q[5] = x(t55, t67);
  q[4] = s3;
  q[3] = x(t51, t66);
  q[2] = x(t47, t65);
  q[1] = x(t56, t62);
  q[0] = x(t48, t60);
}

// ShiftRows never moves a byte: it only changes which lane holds which
// state byte. After u rounds lane order(u)[i] holds state byte i; MixColumns
// and the round keys follow that order, and the output is put back at the end.
using Order = std::array<int, 16>;

constexpr Order kShiftRows = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};

// ShiftRows has order four: the rounds cycle through four lane orders.
constexpr Order order(int rounds) {
  Order out{};
  for (int i = 0; i < 16; ++i) out[i] = i;
  for (int u = 0; u < rounds % 4; ++u) {
    Order next{};
    for (int i = 0; i < 16; ++i) next[i] = out[kShiftRows[i]];
    out = next;
  }
  return out;
}

constexpr Order inverse(const Order& o) {
  Order out{};
  for (int i = 0; i < 16; ++i) out[o[i]] = i;
  return out;
}

// The lane pattern taking each state byte's place from the byte `step`
// places on in its column, with the lanes in order(rounds).
constexpr Order column_step(int rounds, int step) {
  const Order o = order(rounds);
  const Order back = inverse(o);
  Order out{};
  for (int lane = 0; lane < 16; ++lane) {
    const int byte = back[lane];
    out[lane] = o[(byte & ~3) | ((byte + step) & 3)];
  }
  return out;
}

template <const Order& Pattern, std::size_t... I>
inline v128_t permute(v128_t v, std::index_sequence<I...>) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  const auto bytes = reinterpret_cast<Bytes16>(v);
  return reinterpret_cast<v128_t>(__builtin_shufflevector(bytes, bytes, Pattern[I]...));
}

template <const Order& Pattern>
inline v128_t permute(v128_t v) {
  return permute<Pattern>(v, std::make_index_sequence<16>());
}

template <int Rounds>
struct Steps {
  static constexpr Order next = column_step(Rounds, 1);
  static constexpr Order two_on = column_step(Rounds, 2);
};

// Byte b becomes 2(b ^ b1) ^ b1 ^ b2 ^ b3, where bk is k places on in the
// column; doubling moves each bit plane up one, with 0x1B where bit 7 fell out.
template <int Rounds>
inline void mix_columns(State& q) {
  constexpr const Order& next = Steps<Rounds>::next;
  constexpr const Order& two_on = Steps<Rounds>::two_on;
  v128_t r[8], t[8];
  for (int i = 0; i < 8; ++i) {
    r[i] = permute<next>(q[i]);
    t[i] = x(q[i], r[i]);
  }
  q[0] = x(x(t[7], r[0]), permute<two_on>(t[0]));
  q[1] = x(x(x(t[0], t[7]), r[1]), permute<two_on>(t[1]));
  q[2] = x(x(t[1], r[2]), permute<two_on>(t[2]));
  q[3] = x(x(x(t[2], t[7]), r[3]), permute<two_on>(t[3]));
  q[4] = x(x(x(t[3], t[7]), r[4]), permute<two_on>(t[4]));
  q[5] = x(x(t[4], r[5]), permute<two_on>(t[5]));
  q[6] = x(x(t[5], r[6]), permute<two_on>(t[6]));
  q[7] = x(x(t[6], r[7]), permute<two_on>(t[7]));
}

inline void add_round_key(State& q, const v128_t* key) {
  for (int i = 0; i < 8; ++i) q[i] = x(q[i], key[i]);
}

template <int Round>
inline void round(const AesCtrSimdKeys& keys, State& q) {
  sub_bytes(q);
  mix_columns<Round>(q);
  add_round_key(q, keys.round_keys[Round]);
}

constexpr Order kOutput = order(14);

void encrypt(const AesCtrSimdKeys& keys, State& q) {
  transpose(q);
  add_round_key(q, keys.round_keys[0]);
  round<1>(keys, q);
  round<2>(keys, q);
  round<3>(keys, q);
  round<4>(keys, q);
  round<5>(keys, q);
  round<6>(keys, q);
  round<7>(keys, q);
  round<8>(keys, q);
  round<9>(keys, q);
  round<10>(keys, q);
  round<11>(keys, q);
  round<12>(keys, q);
  round<13>(keys, q);
  sub_bytes(q);
  add_round_key(q, keys.round_keys[14]);
  transpose(q);
  for (v128_t& block : q) block = permute<kOutput>(block);
}

// Bit planes of one block copied eight times: each byte all ones or all zeros.
void spread(const std::uint8_t block[16], v128_t out[8]) {
  State q;
  for (v128_t& r : q) r = wasm_v128_load(block);
  transpose(q);
  for (int i = 0; i < 8; ++i) out[i] = q[i];
}

// SubWord of the key schedule, through the same circuit.
void sub_word(std::uint8_t word[4]) {
  State q;
  std::uint8_t block[16] = {word[0], word[1], word[2], word[3]};
  q[0] = wasm_v128_load(block);
  for (int i = 1; i < 8; ++i) q[i] = wasm_i64x2_splat(0);
  transpose(q);
  sub_bytes(q);
  transpose(q);
  wasm_v128_store(block, q[0]);
  for (int i = 0; i < 4; ++i) word[i] = block[i] ^ 0x63;
  secret::wipe(block);
}

void init(const br_block_ctr_class** context, const void* key, std::size_t key_size) {
  auto* keys = reinterpret_cast<AesCtrSimdKeys*>(context);
  keys->vtable = &aes_ctr_simd_vtable;
  // AES-256 only: 60 words of schedule from 8 of key.
  std::uint8_t schedule[60][4];
  std::memcpy(schedule, key, key_size < 32 ? key_size : 32);
  std::uint8_t round_constant = 1;
  for (int i = 8; i < 60; ++i) {
    std::uint8_t word[4];
    std::memcpy(word, schedule[i - 1], 4);
    if (i % 8 == 0) {
      const std::uint8_t first = word[0];
      word[0] = word[1];
      word[1] = word[2];
      word[2] = word[3];
      word[3] = first;
      sub_word(word);
      word[0] ^= round_constant;
      round_constant = static_cast<std::uint8_t>(round_constant << 1);
    } else if (i % 8 == 4) {
      sub_word(word);
    }
    for (int k = 0; k < 4; ++k) schedule[i][k] = schedule[i - 8][k] ^ word[k];
    secret::wipe(word);
  }
  for (int u = 0; u < 15; ++u) {
    const Order lanes = order(u);
    std::uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[lanes[i]] = schedule[4 * u + i / 4][i % 4] ^ (u != 0 ? 0x63 : 0);
    spread(block, keys->round_keys[u]);
    secret::wipe(block);
  }
  secret::wipe({&schedule[0][0], sizeof schedule});
}

std::uint32_t run(const br_block_ctr_class* const* context, const void* iv, std::uint32_t counter, void* data,
                  std::size_t size) {
  const auto& keys = *reinterpret_cast<const AesCtrSimdKeys*>(context);
  std::uint8_t first[16] = {};
  std::memcpy(first, iv, 12);
  const v128_t base = wasm_v128_load(first);
  auto* bytes = static_cast<std::uint8_t*>(data);
  const std::uint32_t end = counter + static_cast<std::uint32_t>(size >> 4);
  while (size > 0) {
    State q;
    for (int k = 0; k < 8; ++k) {
      q[k] = wasm_i32x4_replace_lane(base, 3, static_cast<std::int32_t>(__builtin_bswap32(counter + k)));
    }
    encrypt(keys, q);
    if (size >= 128) {
      for (int k = 0; k < 8; ++k) {
        std::uint8_t* at = bytes + 16 * k;
        wasm_v128_store(at, x(wasm_v128_load(at), q[k]));
      }
      bytes += 128;
      size -= 128;
      counter += 8;
      continue;
    }
    std::uint8_t stream[128];
    for (int k = 0; k < 8; ++k) wasm_v128_store(stream + 16 * k, q[k]);
    for (std::size_t i = 0; i < size; ++i) bytes[i] ^= stream[i];
    secret::wipe(stream);
    break;
  }
  return end;
}

}  // namespace

const br_block_ctr_class aes_ctr_simd_vtable = {sizeof(AesCtrSimdKeys), 16, 4, &init, &run};

}  // namespace corvanel::crypto
