#pragma once
// SipHash-1-3, the stable 64-bit hash behind revisions and fingerprints that
// must come out the same across runs and machines (both key words zero unless
// given). Bytes are fed in pieces; the result depends only on their sequence.

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace corvanel {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575), v1_(k1 ^ 0x646f72616e646f6d),
        v2_(k0 ^ 0x6c7967656e657261), v3_(k1 ^ 0x7465646279746573) {}

  SipHasher& write(ByteView bytes);
  SipHasher& write(std::string_view text) { return write(as_bytes(text)); }
  SipHasher& write_u8(std::uint8_t value) { return write(ByteView(&value, 1)); }
  SipHasher& write_u32_le(std::uint32_t value);
  SipHasher& write_u64_le(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3);
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // bytes not yet compressed, little-endian
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace corvanel
