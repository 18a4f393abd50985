#include "daemon/team/team_entries.hpp"

namespace corvanel::daemon {

bool check_too_old(base::Clock::time_point sent_at, const base::Clock& clock) {
  return clock.now() > sent_at + kCheckAnswerLimit;
}

void prune_team_registrations(TeamRegistrationTable& table, const base::Clock& clock) {
  std::erase_if(table, [&](const auto& entry) { return !grant_still_valid(entry.second, clock); });
}

void prune_team_entries(TeamCheckTable& table, const base::Clock& clock) {
  std::erase_if(table, [&](const auto& entry) { return check_too_old(entry.second.sent_at, clock); });
}

void prune_team_connections(TeamConnectionTable& table, const base::Clock& clock) {
  std::erase_if(table, [&](const auto& entry) {
    const LeaseSender& watch = entry.second.lease_watch;
    if (!watch.has_receivers()) return true;
    std::optional<Lease> lease = watch.borrow();
    return lease && !grant_still_valid(*lease, clock);
  });
}

}  // namespace corvanel::daemon
