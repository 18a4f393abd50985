#pragma once
// Reading decimal numbers from outside text.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace corvanel {

// The whole text as a decimal number of at most `max`: ASCII digits only (no
// sign, no space, nothing after), at least one. Leading zeros are allowed.
// from_chars skips no white space and takes no sign for unsigned types.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text, T max = std::numeric_limits<T>::max()) {
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value > max) return std::nullopt;
  return value;
}

}  // namespace corvanel
