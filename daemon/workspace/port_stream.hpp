#pragma once
// A device's `port` stream: one loopback TCP connection to a port of this
// computer, bytes copied both ways until either side ends. Only ports whose
// listening socket belongs to the daemon's own user are joined.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "net/session.hpp"

namespace corvanel::daemon::workspace {

boost::asio::awaitable<void> port_stream(net::SessionStream stream, std::uint16_t port, base::Clock& clock);

}  // namespace corvanel::daemon::workspace
