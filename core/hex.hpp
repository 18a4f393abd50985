#pragma once
// Hexadecimal text of keys, ids and secrets: written in lower case, read in
// either case with surrounding white space allowed.

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace corvanel::hex {

std::string encode(ByteView bytes);
inline std::string encode(std::string_view text) { return encode(as_bytes(text)); }

// The value of one hex digit in either case, or -1.
int digit_value(char c);

// Nothing for an odd length, a non-ASCII character or a non-hex digit.
std::optional<Bytes> decode(std::string_view text);

// Nothing unless the text holds exactly 32 bytes.
std::optional<Key> decode_key(std::string_view text);

}  // namespace corvanel::hex
