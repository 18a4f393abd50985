#include "daemon/team/lease.hpp"

#include <algorithm>

#include "base/task.hpp"

namespace corvanel::daemon {

std::optional<std::uint64_t> wall_seconds(const base::Clock& clock) {
  auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<Lease> grant_expiry_deadline(std::uint64_t until, const base::Clock& clock) {
  auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  if (until <= static_cast<std::uint64_t>(whole.count())) return std::nullopt;
  // Compared in whole seconds first, so an `until` near the top of the range
  // cannot overflow the duration below.
  if (until - static_cast<std::uint64_t>(whole.count()) > static_cast<std::uint64_t>(kLongestLease.count())) {
    return std::nullopt;
  }
  auto remaining = std::chrono::seconds(until) - std::chrono::duration_cast<std::chrono::nanoseconds>(since);
  if (remaining > kLongestLease) return std::nullopt;
  return Lease{until, clock.now() + std::chrono::duration_cast<base::Clock::duration>(remaining)};
}

bool grant_still_valid(const Lease& lease, const base::Clock& clock) {
  if (clock.now() >= lease.deadline) return false;
  auto wall = wall_seconds(clock);
  return wall && *wall < lease.until;
}

boost::asio::awaitable<void> watch_team_grant(LeaseReceiver grant, base::Clock& clock) {
  for (;;) {
    std::optional<Lease> lease = grant.borrow();
    if (!lease || !grant_still_valid(*lease, clock)) co_return;
    auto left = std::min<base::Clock::duration>(lease->deadline - clock.now(), std::chrono::seconds(1));
    auto first = co_await base::race(grant.changed(), clock.sleep_for(left));
    // A change or the timer looks again; a closed channel ends access.
    if (first.index() == 0 && !std::get<0>(first)) co_return;
  }
}

}  // namespace corvanel::daemon
