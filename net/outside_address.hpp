#pragma once
// The one reader of addresses that come from outside: relays, the account
// service, the update server, links and previews. It takes Boost.URL's
// reading only where every other reader (a browser, the resolver) would
// find the same host in the text, so that what a check looks at and what
// is dialled or opened are one host.

#include <string_view>

#include <boost/url/url_view.hpp>

#include "core/result.hpp"

namespace corvanel::net {

// An absolute address with a host. Refused: a path after the authority that
// does not begin with "/" (Boost.URL 1.81 reads "ws://127.0.0.1.example" as
// the host 127.0.0.1 and the path ".example"); an authority other than the
// text up to the first "/", "?" or "#"; a host that percent-decodes to
// something a browser refuses in a host (such as "/"); a name that ends in
// a number ("127.1", "0x7f000001"), which resolvers and browsers read as an
// IPv4 address. The view points into `text`. The error text is for logs:
// each caller answers with its own.
Result<boost::urls::url_view> read_outside_address(std::string_view text);

// The error text for an address without a host.
inline constexpr std::string_view kNoHost = "the address has no host";

}  // namespace corvanel::net
