/*
 * Turns bytes into lower-case hex and back. Both decoders pass their text through hex_body, which
 * trims it and settles length and character set, then size the output and let decode_hex_pairs
 * fill it. Bad text yields an empty optional, not a partial result.
 */
#include "core/hex.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace corvanel::hex {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Fills out with the bytes of an even-length ASCII text; false on a non-digit.
bool decode_hex_pairs(std::string_view text, std::uint8_t* out) {
  // Reading text[i + 1] relies on the even length hex_body has checked, and out needs room for
  // half as many bytes. "3f" gives 3 << 4 | 15 = 63.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit_value(text[i]);
    int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    *out++ = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

std::optional<std::string_view> hex_body(std::string_view text) {
  text = utf8::trim(text);
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii || text.size() % 2 != 0) return std::nullopt;
  return text;
}

}  // namespace

int digit_value(char c) {
  if (ascii::is_digit(c)) return c - '0';
  // Lower-casing first lets one subtraction serve both cases: 'F' becomes 'f', then 5 + 10 = 15.
  if (ascii::is_hex_digit(c)) return ascii::to_lower(c) - 'a' + 10;
  return -1;
}

std::string encode(ByteView bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::optional<Bytes> decode(std::string_view text) {
  auto body = hex_body(text);
  if (!body) return std::nullopt;
  Bytes bytes(body->size() / 2);
  if (!decode_hex_pairs(*body, bytes.data())) return std::nullopt;
  return bytes;
}

std::optional<Key> decode_key(std::string_view text) {
  auto body = hex_body(text);
  // The length is checked before writing because key has a fixed size: 64 digits, counted after
  // trimming.
  if (!body || body->size() != 2 * std::tuple_size_v<Key>) return std::nullopt;
  Key key;
  if (!decode_hex_pairs(*body, key.data())) return std::nullopt;
  return key;
}

}  // namespace corvanel::hex
