/*
 * Decides whether an address may be used for a service: the shared outside-address reader must
 * accept it, it must have no fragment, and plain http passes for loopback hosts alone.
 */
#include "desktop/src/account/address.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "net/outside_address.hpp"

namespace corvanel::desktop {

namespace {

bool loopback_host(const boost::urls::url_view& url) {
  std::string_view host = url.encoded_host();
  if (host == "localhost") return true;
  if (auto v4 = boost::urls::parse_ipv4_address(host)) return v4->is_loopback();
  // The URL keeps an IPv6 host in brackets, which the address parser does not take: "[::1]" is
  // parsed as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    if (auto v6 = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2))) return v6->is_loopback();
  }
  return false;
}

}  // namespace

bool usable_service_url(std::string_view text) {
  auto url = net::read_outside_address(text);
  if (!url || url->has_fragment()) return false;
  if (url->scheme() == "https") return true;
  return url->scheme() == "http" && loopback_host(*url);
}

}  // namespace corvanel::desktop
