#pragma once
// The computer's standing connection to the relay, for as long as the daemon
// runs: registration with retries and moves between places, the relay's
// messages (new places, dials, answers for the mailbox), outgoing texts, and
// the watches that end a connected period (silence, sleep, a network change,
// the relay giving the place away, a nearer place found by the probe).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/channel.hpp"
#include "net/instants.hpp"
#include "net/relay_link.hpp"
#include "net/relay_places.hpp"
#include "net/relay_registration.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {

// Starts the task that takes one dial: the place it came through and the
// relay's connection id. Holds what that task needs.
using RelayDial = std::function<void(std::string place, std::string conn)>;

struct QueuedRelayText {
  Instant queued_at;
  std::string text;
};

// Outgoing texts (a bounded queue) and the relay's answers to them.
struct RelayMailbox {
  base::Receiver<QueuedRelayText> outbox;
  base::Sender<boost::json::value> results;
};

inline constexpr Duration kOutboxTextLife = std::chrono::seconds(120);
inline constexpr Duration kDrainLimit = std::chrono::seconds(15);

struct RelayHost {
  std::shared_ptr<Places> places;
  RegistrationContext registration;
  RelayDialer dialer;
  RelayDial dial;
  std::optional<RelayMailbox> mailbox;
};

// Never returns; stops when its task is dropped.
boost::asio::awaitable<void> relay_host_loop(RelayHost host);

// Retires a standing connection that a move replaced: closes it and still
// takes the dials it delivers, at `place`, until it ends.
boost::asio::awaitable<void> drain_standing_connection(WebSocket link, std::string place, RelayDial dial);

}  // namespace corvanel::net
