#pragma once
// Connecting to a port of this computer's loopback interface: 127.0.0.1
// first, then ::1 (a dev server may listen on only one of them), each try
// within its own limit. Nothing off the loopback is ever dialled.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"

namespace corvanel::daemon::workspace {

inline constexpr std::chrono::seconds kLoopbackConnectLimit{5};

// The connected socket, with Nagle's algorithm off; nothing when neither
// address took the connection.
boost::asio::awaitable<std::optional<boost::asio::ip::tcp::socket>> connect_loopback(base::Clock& clock,
                                                                                    std::uint16_t port);

}  // namespace corvanel::daemon::workspace
