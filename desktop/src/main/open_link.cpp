#include "desktop/src/main/open_link.hpp"

#include <algorithm>

#include "base/process.hpp"
#include "net/outside_address.hpp"

namespace corvanel::desktop {

namespace {

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Nothing below U+0020, nor U+007F to U+009F (0xC2 0x80 to 0xC2 0x9F in UTF-8).
bool printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return false;
  }
  return true;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text with what browsers take but RFC 3986 leaves out percent-encoded
// (bytes past ASCII; outside the host also spaces, quotes, braces and
// brackets; a stray percent sign; a second '#'), so that Boost.URL can
// judge the rest as a browser's parser would. Only `text` after its
// "http://" or "https://" is read as the host.
std::string as_browsers_take_it(std::string_view text) {
  const std::size_t host_start = text.find("://") + 3;
  const std::size_t host_end = std::min(text.find_first_of("/?#\\", host_start), text.size());
  std::string out;
  bool in_fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool in_host = i >= host_start && i < host_end;
    const bool stray_percent = c == '%' && !(i + 2 < text.size() && hex_digit(text[i + 1]) && hex_digit(text[i + 2]));
    const bool left_out = byte >= 0x80 || stray_percent || (c == '#' && in_fragment) ||
                          (!in_host && std::string_view(" \"<>\\^`{|}[]").find(c) != std::string_view::npos);
    if (c == '#') in_fragment = true;
    if (!left_out) {
      out += c;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

// An absolute address with a host, as a browser needs for http and https.
bool absolute_web_address(std::string_view text) {
  std::string lenient = as_browsers_take_it(text);
  auto parsed = net::read_outside_address(lenient);
  if (!parsed) return false;
  // A port past 16 bits is no port to a browser.
  std::string_view port = parsed->port();
  return port.size() <= 5 && (port.empty() || std::stoul(std::string(port)) <= 65535);
}

}  // namespace

Result<void> open_link_body(const std::string& url) {
  if (!starts_without_case(url, "http://") && !starts_without_case(url, "https://"))
    return fail(std::string(kNotWebAddress));
  if (!printable(url) || !absolute_web_address(url)) return fail(std::string(kNotWebAddress));
  return base::start_detached(base::ProcessSpec{.argv = {"xdg-open", url}}, "/dev/null");
}

}  // namespace corvanel::desktop
