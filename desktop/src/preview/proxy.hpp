#pragma once
// The preview's own HTTP/1 server on 127.0.0.1: it admits only the requests
// of its one preview window (its Host, its user agent with the access
// token, its origin), rewrites them so that the computer's web server sees
// an ordinary request to localhost without the token, forwards each over a
// `port` stream of its own, and hardens every forwarded answer with a fixed
// policy before the window sees it. Bodies stream through both ways;
// WebSocket upgrades are bridged. Request headers are never logged.
//
// Everything of one preview ends with the task that runs the accept loop:
// its connections and their streams are tasks it owns.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/clock.hpp"
#include "desktop/src/local/pipes.hpp"

namespace corvanel::desktop {

inline constexpr std::size_t kPreviewConnections = 64;
inline constexpr std::size_t kPreviewReadBuffer = 65536;
inline constexpr std::string_view kPreviewAgent = "Mozilla/5.0 CorvanelPreview";

struct PreviewLimits {
  // A client that has not sent a whole request head by then is dropped.
  base::Clock::duration header = std::chrono::seconds(20);
  // From the start of forwarding until the computer's response head.
  base::Clock::duration response_head = std::chrono::seconds(60);
};

// Never changed once made; shared by the preview's tasks.
struct PreviewProxy {
  std::string user_agent;  // the window's, token included
  std::shared_ptr<RemoteSession> session;
  std::uint16_t proxy_port = 0;
  std::uint16_t target_port = 0;
  base::Clock* clock = nullptr;
  PreviewLimits limits;
};

// True when the request may pass, after its user agent, host and origin
// were rewritten for the computer; false leaves it to be refused.
bool admit_preview_request(const PreviewProxy& proxy, boost::beast::http::request_header<>& request);

// The policy headers on an answer that goes to the window, and a redirect
// to the target port on loopback turned towards the proxy.
void harden_preview_response(const PreviewProxy& proxy, boost::beast::http::response_header<>& response);

// The proxy's own answers: 403 with no body, 502 with the page text.
boost::beast::http::response<boost::beast::http::string_body> plain_response(unsigned status, std::string body);

// The accept loop; returns only when accepting fails.
boost::asio::awaitable<void> serve_preview_connections(boost::asio::ip::tcp::acceptor& listener,
                                                       std::shared_ptr<const PreviewProxy> proxy);

}  // namespace corvanel::desktop
