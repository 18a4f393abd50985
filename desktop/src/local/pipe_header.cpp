/*
 * Turns the header's text into a number in two passes, a digit check and then the conversion, with
 * the same message for every failure.
 */
#include "desktop/src/local/pipe_header.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace corvanel::desktop {

Result<std::uint32_t> read_pipe_header(std::optional<std::string_view> header) {
  if (!header) return fail(std::string(kNoPipeNamed));
  std::string_view digits = *header;
  // Only one sign goes: "+7" gives 7, while "++7" fails the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars stops at the first other byte: every byte must be a digit.
  bool all_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) return fail(std::string(kNoPipeNamed));
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // 4294967296 is all digits but overflows, which from_chars reports as an error.
  if (error != std::errc() || end != digits.data() + digits.size()) return fail(std::string(kNoPipeNamed));
  return number;
}

}  // namespace corvanel::desktop
