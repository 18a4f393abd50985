/*
 * Turns a file URL into a path in one pass, decoding percent escapes as it goes, and checks the
 * decoded bytes as a whole at the end.
 */
#include "desktop/src/commands/folder.hpp"

#include <optional>

#include "core/utf8.hpp"

namespace corvanel::desktop {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

Result<std::string> folder_from_url(std::string_view url) {
  const Error not_a_path("URL is not a valid path");
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return not_a_path;
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return not_a_path;
  if (const std::string_view host = rest.substr(0, slash); !host.empty() && host != "localhost") return not_a_path;
  const std::string_view encoded = rest.substr(slash);
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '?' || c == '#') return not_a_path;
    if (c != '%') {
      path += c;
      continue;
    }
    // Both digits must lie inside the text, so `%4` at the end is refused. `%e6` gives 14 * 16 + 6
    // = 230.
    auto high = i + 2 < encoded.size() ? hex_digit(encoded[i + 1]) : std::nullopt;
    auto low = high ? hex_digit(encoded[i + 2]) : std::nullopt;
    if (!low) return not_a_path;
    path += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  // Checked after decoding, because `%00` brings in a NUL that the URL's own text does not show.
  if (path.find('\0') != std::string::npos) return not_a_path;
  if (!utf8::is_valid(path)) return fail("the folder's name is not valid text");
  return path;
}

}  // namespace corvanel::desktop
