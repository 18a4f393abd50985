#pragma once
// The term of one team connection's access: the signed wall-clock end and
// the same end on the monotonic clock, taken when it was accepted. Access
// holds only while both lie ahead, so neither setting the wall clock back
// nor a monotonic clock that stood still while the computer slept extends
// it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "base/watch.hpp"

namespace corvanel::daemon {

struct Lease {
  std::uint64_t until = 0;           // wall clock, seconds since the epoch
  base::Clock::time_point deadline;  // monotonic
  friend bool operator==(const Lease&, const Lease&) = default;
};

// Neither a grant nor a renewal reaches further ahead.
inline constexpr std::chrono::seconds kLongestLease{60};

// The wall clock in whole seconds since the epoch; none before it.
std::optional<std::uint64_t> wall_seconds(const base::Clock& clock);

// A lease ending at `until`, when that lies after the current second and at
// most 60 seconds (to the nanosecond) ahead.
std::optional<Lease> grant_expiry_deadline(std::uint64_t until, const base::Clock& clock);

// True while the monotonic clock is before the deadline and the wall clock
// reads fewer whole seconds than `until`.
bool grant_still_valid(const Lease& lease, const base::Clock& clock);

// One team connection's lease, replaced by the team link at each renewal;
// closed when the link withdraws access.
using LeaseSender = base::WatchSender<std::optional<Lease>>;
using LeaseReceiver = base::WatchReceiver<std::optional<Lease>>;

// Completes once the connection's access is over: the lease is not in
// force, is withdrawn, or its channel closes. Looks again at least once a
// second, so a wall clock that passes `until` ends it within a second.
boost::asio::awaitable<void> watch_team_grant(LeaseReceiver grant, base::Clock& clock);

}  // namespace corvanel::daemon
