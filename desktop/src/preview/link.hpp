#pragma once
// What a preview asks of the session its window holds to the computer:
// whether the computer lets this session preview at all (the control
// hello), and a fresh `port` stream per forwarded request, carried to a
// local socket pair end that an HTTP client can speak on.

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/result.hpp"
#include "desktop/src/local/pipes.hpp"

namespace corvanel::desktop {

// Each way of the socket pair that stands between the HTTP client and the stream.
inline constexpr std::size_t kPreviewPipeBuffer = 65536;

// One message on the hello's control stream: an event or another reply
// passes by; the reply to request 1 decides.
enum class HelloReading { Skip, Allowed, Refused };
HelloReading read_preview_hello(std::string_view message);

// True when the computer answers the hello as ok for a session that is not
// read-only; every other end is false, never an error.
boost::asio::awaitable<bool> preview_allowed(const RemoteSession& session);

// A `port` stream to `port` on the computer's loopback, pumped to `socket`'s
// far end until either side ends; dropping it closes both.
struct PortLink {
  boost::asio::local::stream_protocol::socket socket;
  base::Task pump;
};
boost::asio::awaitable<Result<PortLink>> open_port_link(const RemoteSession& session, std::uint16_t port,
                                                        base::Clock& clock);

}  // namespace corvanel::desktop
