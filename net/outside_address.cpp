#include "net/outside_address.hpp"

#include <boost/url/parse.hpp>

namespace corvanel::net {

namespace {

bool digits(std::string_view text, bool hex) {
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && letter)) return false;
  }
  return true;
}

// As browsers judge a name: when its last label is a decimal or 0x number,
// the whole name is an IPv4 address to them, and to the system resolver.
bool ends_in_number(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::string_view last = name.substr(name.rfind('.') + 1);
  if (!last.empty() && digits(last, false)) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) && digits(last.substr(2), true);
}

// What a browser refuses in a host once it is percent-decoded.
bool forbidden_in_host(std::string_view decoded) {
  for (char c : decoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

Result<boost::urls::url_view> read_outside_address(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail(parsed.error().message());
  boost::urls::url_view url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty()) return fail(std::string(kNoHost));
  if (!url.encoded_path().empty() && !url.encoded_path().starts_with('/'))
    return fail("the address's host runs on past what it reads as its host");
  // A scheme holds no "/", so the first "//" opens the authority.
  std::string_view rest = text.substr(text.find("//") + 2);
  if (rest.substr(0, rest.find_first_of("/?#")) != url.encoded_authority())
    return fail("the address's authority is not what it reads as its authority");
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      // A zone ("%25eth0") names no host of its own.
      if (url.encoded_host().find('%') != std::string_view::npos) return fail("the address's host has a zone");
      return url;
    case boost::urls::host_type::name: {
      const std::string name = url.host_name();
      if (forbidden_in_host(name)) return fail("the address's host holds what no host may");
      if (ends_in_number(name)) return fail("the address's host is a number that is no IPv4 address");
      return url;
    }
    default:
      return fail("the address's host is of no known kind");
  }
}

}  // namespace corvanel::net
