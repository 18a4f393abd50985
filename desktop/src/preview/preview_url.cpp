#include "desktop/src/preview/preview_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "net/outside_address.hpp"

namespace corvanel::desktop {

namespace urls = boost::urls;

namespace {

bool loopback_host(urls::url_view url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4:
      return url.host_ipv4_address() == urls::ipv4_address::loopback();
    case urls::host_type::ipv6:
      return url.host_ipv6_address() == urls::ipv6_address::loopback();
    case urls::host_type::name: {
      std::string host = url.host();
      for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return host == "localhost";
    }
    default:
      return false;
  }
}

bool no_credentials(urls::url_view url) { return url.user().empty() && !url.has_password(); }

}  // namespace

Result<PreviewAddress> check_preview_url(std::string_view text) {
  auto parsed = net::read_outside_address(text);
  // Text that is an address, but not one whose host reads one way only
  // ("http://127.0.0.1.evil/"), is no loopback address.
  if (!parsed) return fail(std::string(urls::parse_uri(text) ? kNotLoopback : kInvalidPreviewAddress));
  urls::url_view url = *parsed;
  if (url.scheme() != "http" || !no_credentials(url) || !loopback_host(url)) return fail(std::string(kNotLoopback));
  // An empty port is the scheme's own, as browsers read it; one that does
  // not fit 16 bits reads as 0 and is no port.
  std::uint16_t port = 80;
  if (url.has_port() && !url.port().empty()) port = url.port_number();
  if (port == 0) return fail(std::string(kNotLoopback));
  PreviewAddress address{urls::url(url), port};
  address.url.set_host_ipv4(urls::ipv4_address::loopback());
  return address;
}

bool is_proxy_url(urls::url_view url, std::uint16_t proxy_port) {
  return url.scheme() == "http" && url.host_type() == urls::host_type::ipv4 && url.encoded_host() == "127.0.0.1" &&
         url.has_port() && url.port() == std::to_string(proxy_port) && no_credentials(url);
}

}  // namespace corvanel::desktop
