#pragma once
// The team link of a team computer: one task that owns every team
// connection's access. A connection's hello registers it; every 2 seconds,
// and at once for a new connection, the task asks the relay (in batches of
// at most 64 ids, each with a fresh nonce) whether each connection may go
// on; the answer renews a lease with a signed proof (at most 60 s ahead) or
// revokes it. Access lapses on its own when no renewal comes. The pure
// state is TeamLinkState; run_team_link drives it from one inbox.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/team/lease.hpp"
#include "daemon/team/team_entries.hpp"
#include "daemon/team/team_pass.hpp"
#include "net/relay_host.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kTeamOutgoingLimit = 16;
inline constexpr std::size_t kTeamRegistrationLimit = 64;
inline constexpr std::size_t kIdsPerCheck = 64;
inline constexpr std::chrono::seconds kTeamTick{2};

// What a connection's hello hands the task.
struct TeamRegistration {
  std::string connection_id;
  Lease lease;  // the grant's own
  LeaseSender lease_watch;
};

// What every team connection's hello shares; never changes.
struct TeamShared {
  TeamIdentity team;
  base::BoundedSender<TeamRegistration> registrations;
};

struct TeamLink {
  std::shared_ptr<const TeamShared> shared;
  // For the team relay loop: the checks to send, and the relay's messages.
  base::Receiver<net::QueuedRelayText> outgoing;
  base::Sender<boost::json::value> incoming;
  base::Task task;
};

// {"ids":[...],"nonce":"...","t":"teamCheck"}
std::string team_check_text(const std::vector<std::string>& ids, const std::string& nonce);

// The task's state, driven by its loop one event at a time.
class TeamLinkState {
 public:
  TeamLinkState(std::string host_id, const Key& team_key, base::Clock& clock);

  // The ids to check now: the new one, or none when its lease lapsed or its
  // id is known (its watch is then closed).
  std::vector<std::string> take_registration(TeamRegistration registration);
  // The clean-up of the tables, then every live id to check.
  std::vector<std::string> tick();
  // A check that went out; its answer is awaited.
  void checked(std::string nonce, std::vector<std::string> ids, base::Clock::time_point sent_at);
  // A message from the relay; anything but a timely teamAccess is ignored.
  void take_message(const boost::json::value& message);

  const TeamRegistrationTable& seen() const { return seen_; }
  const TeamConnectionTable& registrations() const { return registrations_; }
  const TeamCheckTable& pending() const { return pending_; }

 private:
  std::string host_id_;
  Key team_key_;
  base::Clock* clock_;
  TeamRegistrationTable seen_;
  TeamConnectionTable registrations_;
  TeamCheckTable pending_;
};

// Draws a check's 16 random bytes as 32 hex digits; none when the source fails.
using NonceSource = std::function<std::optional<std::string>()>;
std::optional<std::string> random_nonce();

// The channels and the task. Must be called on the daemon's runtime.
TeamLink spawn_team_link(boost::asio::any_io_executor executor, TeamIdentity team, base::Clock& clock,
                         NonceSource nonce = random_nonce);

}  // namespace corvanel::daemon
