#pragma once
// One connected period of the standing relay connection: when the relay was
// last heard, when its silence ends the period, and what each 5-second tick
// does (notice that the computer slept, or ping a quiet relay). Pure: the
// loop hands in both clocks' readings.

#include <chrono>
#include <cstdint>

#include "net/instants.hpp"

namespace corvanel::net {

// First tick at once; a late tick delays the next rather than bunching.
inline constexpr Duration kRelayTick = std::chrono::seconds(5);

enum class RelayTick : std::uint8_t {
  Nothing,
  Ping,    // send a ping with an empty payload, before the silence deadline
  Asleep,  // the computer slept: end the period
};

class RelayPeriod {
 public:
  RelayPeriod(Instant now, WallInstant wall_now);

  // A message (or the end, or an error) came from the relay.
  void heard(Instant now) { last_heard_ = now; }
  // The period ends as silent then; every send must also be done by then.
  Instant silence_deadline() const;
  RelayTick tick(Instant now, WallInstant wall_now);

 private:
  Instant last_heard_;
  Instant last_tick_;
  WallInstant last_wall_;
};

}  // namespace corvanel::net
