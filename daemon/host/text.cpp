/*
 * Steps through the bytes one character at a time: the lead byte fixes the length, and the second
 * byte is checked further where a lead allows only part of the range.
 */
#include "daemon/host/text.hpp"

#include <cstdint>

namespace corvanel::daemon {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  // The bounds test comes first, so a sequence cut off at the end fails without reading past it.
  auto follows = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    std::uint8_t b = at(i);
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!follows(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!follows(i + 1) || !follows(i + 2)) return false;
      std::uint8_t c = at(i + 1);
      if (b == 0xE0 && c < 0xA0) return false;  // overlong
      if (b == 0xED && c > 0x9F) return false;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!follows(i + 1) || !follows(i + 2) || !follows(i + 3)) return false;
      std::uint8_t c = at(i + 1);
      if (b == 0xF0 && c < 0x90) return false;  // overlong
      if (b == 0xF4 && c > 0x8F) return false;  // past U+10FFFF
      i += 4;
    } else {
      // Stray continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 upward can start no
      // character.
      return false;
    }
  }
  return true;
}

}  // namespace corvanel::daemon
