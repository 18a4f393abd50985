/*
 * Packs written bytes into eight-byte words, mixes each full word into the four-word state at once
 * and holds the remainder until finish. How the input is split between writes therefore does not
 * change the hash.
 */
#include "core/siphash.hpp"

namespace corvanel {

template <int C, int D>
void SipHasher<C, D>::round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                            std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::write(ByteView bytes) {
  length_ += bytes.size();
  for (std::uint8_t byte : bytes) {
    // tail_len_ is 0 to 7 here, so the shift is at most 56 and each byte lands in zero bits.
    tail_ |= std::uint64_t(byte) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  return *this;
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::write_u32_le(std::uint32_t value) {
  const std::uint8_t bytes[] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
  return write(bytes);
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::write_u64_le(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
  return write(bytes);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  // Works on copies, so a caller may take a hash midway and go on writing.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes are pending, which leaves the top byte free for the total length modulo
  // 256.
  const std::uint64_t last = tail_ | (length_ & 0xff) << 56;
  v3 ^= last;
  for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace corvanel
