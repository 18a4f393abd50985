#pragma once
// Carrier: one path of a session. Its incoming half gives messages (possibly
// empty) or an error text until it ends, and tells which messages only its
// own link said; its outgoing half takes messages with the steps ready,
// send, flush and close; `refused` is set when a relay closes its WebSocket
// with status 1008 and stays readable after the end.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "core/bytes.hpp"

namespace corvanel::net {

// One item of an incoming half: a message, the end (no value), or an error text.
using Received = Result<std::optional<Bytes>>;

// The item that says an incoming half has ended.
Received carrier_ended();

class CarrierIncoming {
 public:
  virtual ~CarrierIncoming() = default;
  // The next item. After an error or the end, every later call gives the end.
  // Safe to cancel: an item not yet given stays for the next call.
  virtual boost::asio::awaitable<Received> next() = 0;
  // Whether the message `next` gave last came from the carrier's own link
  // rather than the far end (then it is empty): a relay answers WebSocket
  // pings and sends pongs and texts itself, so those show only that the hop
  // to it lives. Byte streams carry nothing but the far end's messages.
  virtual bool last_from_hop() const { return false; }
};

class CarrierOutgoing {
 public:
  virtual ~CarrierOutgoing() = default;
  // Waits until a message can be taken.
  virtual boost::asio::awaitable<Result<void>> ready() = 0;
  virtual boost::asio::awaitable<Result<void>> send(Bytes message) = 0;
  // Writes out whatever the earlier sends left buffered.
  virtual boost::asio::awaitable<Result<void>> flush() = 0;
  // Flushes and says goodbye where the carrier has a way to (WebSocket close).
  virtual boost::asio::awaitable<Result<void>> close() = 0;
};

using RefusedFlag = std::shared_ptr<std::atomic<bool>>;

struct Carrier {
  std::unique_ptr<CarrierIncoming> incoming;
  std::unique_ptr<CarrierOutgoing> outgoing;
  RefusedFlag refused = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvanel::net
