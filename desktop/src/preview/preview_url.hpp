#pragma once
// The addresses a preview may show: plain http on this computer's
// loopback names, and the proxy's own address that the preview window
// may navigate to.

#include <cstdint>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "core/result.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kInvalidPreviewAddress = "invalid preview address";
inline constexpr std::string_view kNotLoopback = "expected an HTTP loopback address";

struct PreviewAddress {
  boost::urls::url url;  // the host already 127.0.0.1
  std::uint16_t port = 0;  // the effective port
};

// An absolute http address on localhost, 127.0.0.1 or [::1] with no user
// name or password; path, query and fragment are kept.
Result<PreviewAddress> check_preview_url(std::string_view text);

// http://127.0.0.1:<proxy_port>, the port written, no user name or password.
bool is_proxy_url(boost::urls::url_view url, std::uint16_t proxy_port);

}  // namespace corvanel::desktop
