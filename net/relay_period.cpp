#include "net/relay_period.hpp"

#include <algorithm>

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPingAfter = 8s;
constexpr Duration kRelaySilenceLimit = 14s;
// The monotonic clock stands still while the computer sleeps; the wall clock does not.
constexpr Duration kSleepThreshold = 20s;

}  // namespace

RelayPeriod::RelayPeriod(Instant now, WallInstant wall_now)
    : last_heard_(now), last_tick_(now), last_wall_(wall_now) {}

Instant RelayPeriod::silence_deadline() const { return last_heard_ + kRelaySilenceLimit; }

RelayTick RelayPeriod::tick(Instant now, WallInstant wall_now) {
  const auto wall_elapsed =
      std::max(std::chrono::duration_cast<Duration>(wall_now - last_wall_), Duration::zero());
  const Duration monotonic_elapsed = now - last_tick_;
  const Duration slept = std::max(wall_elapsed - monotonic_elapsed, Duration::zero());
  last_tick_ = now;
  last_wall_ = wall_now;
  if (slept > kSleepThreshold) return RelayTick::Asleep;
  if (now - last_heard_ >= kPingAfter) return RelayTick::Ping;
  return RelayTick::Nothing;
}

}  // namespace corvanel::net
