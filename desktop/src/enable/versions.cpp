#include "desktop/src/enable/versions.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvanel::desktop {
namespace {

std::optional<std::vector<std::uint32_t>> parts_of(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return std::nullopt;
  text = text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
  std::vector<std::uint32_t> parts;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint32_t number = 0;
    // from_chars takes no sign and no blank, so only digits pass.
    auto [end, failed] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || failed != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(number);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
  auto left = parts_of(a);
  auto right = parts_of(b);
  if (!left || !right) return false;
  // Lexicographic order is exactly the rule: first difference, else longer.
  return *left > *right;
}

}  // namespace corvanel::desktop
