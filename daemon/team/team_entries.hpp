#pragma once
// The team link's three tables and their clean-up at each tick: connection
// ids seen with the end of the grant they came with, the live connections
// with the sending side of their lease, and the checks waiting for their
// answer. Owned by the team link's task alone; nothing locks them.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "daemon/team/lease.hpp"

namespace corvanel::daemon {

// A check's answer counts up to this age; exactly 5 s is still in time.
inline constexpr std::chrono::seconds kCheckAnswerLimit{5};

// Connection id to the lease its grant gave: a second registration of an id
// is refused while its entry lasts.
using TeamRegistrationTable = std::map<std::string, Lease, std::less<>>;

struct TeamConnectionEntry {
  LeaseSender lease_watch;
  // When the check was sent whose answer renewed this entry last.
  std::optional<base::Clock::time_point> last_applied;
};
// Connection id to its lease channel; dropping an entry ends that access.
using TeamConnectionTable = std::map<std::string, TeamConnectionEntry, std::less<>>;

struct TeamCheckEntry {
  base::Clock::time_point sent_at;
  std::vector<std::string> ids;
};
// Check nonce to the check it stands for.
using TeamCheckTable = std::map<std::string, TeamCheckEntry, std::less<>>;

// True when more than 5 s have passed since `sent_at` (a clock that reads
// earlier counts as in time).
bool check_too_old(base::Clock::time_point sent_at, const base::Clock& clock);

// Removes every entry whose grant has ended on either clock.
void prune_team_registrations(TeamRegistrationTable& table, const base::Clock& clock);
// Removes every check sent more than 5 s ago.
void prune_team_entries(TeamCheckTable& table, const base::Clock& clock);
// Removes every connection nobody watches any more or whose lease lapsed;
// one not answered yet (no lease) stays while it is watched.
void prune_team_connections(TeamConnectionTable& table, const base::Clock& clock);

}  // namespace corvanel::daemon
