/*
 * Trims and splits text at Unicode white space and parses decimal numbers, leaving the check of
 * digits and range to parse_decimal. Both text functions step one code point at a time and return
 * views into the caller's text, so that text must outlive the result.
 */
#include "daemon/terminals/plain_text.hpp"

#include <limits>

#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon {

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_decimal<T>(text);
}

}  // namespace

std::string_view trim_space_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    utf8::CodePoint cp = utf8::next(text, at);
    at += cp.length;
    // A byte that is not valid UTF-8 counts as text and is kept; for "a b  " the end stays at 3.
    if (!cp.valid || !utf8::is_white_space(cp.value)) end = at;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    utf8::CodePoint cp = utf8::next(text, at);
    if (cp.valid && utf8::is_white_space(cp.value)) {
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + cp.length;
    }
    at += cp.length;
  }
  // The last word has no white space after it to close it.
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint16_t> parse_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text); }

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  // The negative side reaches one further: 2147483648 passes after "-" but not without it.
  // Negating in 64 bits keeps that value from overflowing.
  auto magnitude = parse_decimal<std::uint64_t>(text, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                  : static_cast<std::int32_t>(*magnitude);
}

}  // namespace corvanel::daemon
