#pragma once
// A device that dials a computer through the relay stand-in, for tests of
// the computer's side: the dial link, the relay's "ready" with the
// connection id, the Noise handshake as initiator bound to the host id and
// that id, and the device's session over the link.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "core/noise.hpp"
#include "net/session.hpp"
#include "net/websocket.hpp"

namespace corvanel::testing {

struct RelayDialed {
  std::optional<net::Session> session;  // none when the computer did not answer
  // What ended the dial link instead, when it ended: the close message.
  std::optional<net::WsMessage> closed;
};

boost::asio::awaitable<RelayDialed> dial_through_relay(std::string relay_url, std::string host_id,
                                                       const Key& computer_public, const noise::Keypair& device,
                                                       base::Clock& clock, Bytes claim = {});

}  // namespace corvanel::testing
