#pragma once
// A session over a relay WebSocket: its carrier is watched for the network
// change that takes the connection's local address away, and the carrier's
// incoming half ends the moment that happens, so the session gives up that
// carrier at once instead of waiting for the silent relay to time out.

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/noise.hpp"
#include "net/carrier.hpp"
#include "net/session.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {

// Gives what `incoming` gives until `change` completes, then the end, even
// with messages still waiting. `change` runs on `executor` from now on, on
// its own, and stops when the returned half is dropped.
std::unique_ptr<CarrierIncoming> watched_incoming(std::unique_ptr<CarrierIncoming> incoming,
                                                  boost::asio::awaitable<void> change,
                                                  boost::asio::any_io_executor executor);

// Starts the session over the relay WebSocket with the handshake's channel;
// the carrier ends when the socket's local address leaves this computer. Its
// `refused` flag stays as the relay left it: the session may live on over
// another path.
Session start_relay_session(WebSocket socket, noise::Channel channel, std::uint8_t role,
                            boost::asio::any_io_executor executor, base::Clock& clock);

}  // namespace corvanel::net
