#include "daemon/terminals/plain_text.hpp"

#include <limits>

namespace corvanel::daemon {

namespace {

// Every White_Space character, as its UTF-8 bytes.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_length_before(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  if (is_ascii_space(text[end - 1])) return 1;
  for (std::string_view wide : kWideSpaces) {
    if (end >= wide.size() && text.substr(end - wide.size(), wide.size()) == wide) return wide.size();
  }
  return 0;
}

std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto value = parse_digits(text, std::numeric_limits<T>::max());
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

}  // namespace

std::size_t space_length_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (is_ascii_space(text[at])) return 1;
  for (std::string_view wide : kWideSpaces) {
    if (text.substr(at, wide.size()) == wide) return wide.size();
  }
  return 0;
}

std::string_view trim_space_end(std::string_view text) {
  while (std::size_t n = space_length_before(text, text.size())) text.remove_suffix(n);
  return text;
}

std::string_view trim_space(std::string_view text) {
  while (std::size_t n = space_length_at(text, 0)) text.remove_prefix(n);
  return trim_space_end(text);
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = 0;
  while (at < text.size()) {
    if (std::size_t n = space_length_at(text, at)) {
      if (at > start) words.push_back(text.substr(start, at - start));
      at += n;
      start = at;
    } else {
      ++at;
    }
  }
  if (at > start) words.push_back(text.substr(start, at - start));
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
  auto magnitude = parse_digits(text, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                  : static_cast<std::int32_t>(*magnitude);
}

}  // namespace corvanel::daemon
