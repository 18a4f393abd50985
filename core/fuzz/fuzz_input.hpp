#pragma once
// Reads a fuzzer's input as a script of bytes, numbers and pieces; past the
// end every read gives zero or nothing, so any input is a valid script.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/bytes.hpp"

namespace corvanel::fuzz {

struct Input {
  const std::uint8_t* data;
  std::size_t size;

  bool empty() const { return size == 0; }
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | byte();
    return value;
  }
  ByteView take(std::size_t n) {
    n = std::min(n, size);
    ByteView out(data, n);
    data += n;
    size -= n;
    return out;
  }
};

// A broken invariant must crash, so the fuzzer reports it.
inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace corvanel::fuzz
