#pragma once
// A team member's device that dials a team computer through the relay: the
// shared steps of every dial, then the team pass checked, the connection
// registered with the team link, and the session served only once the
// link's first answer has renewed the grant. The connection carries the
// grant's role and follows its lease to the end.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/serving/relay_hello.hpp"
#include "daemon/team/team_link.hpp"

namespace corvanel::daemon {

// For the team link's answer to the check that a registration sets off.
inline constexpr std::chrono::seconds kFirstLeaseWait{5};

struct TeamDials {
  RelayHostLink link;
  std::shared_ptr<const TeamShared> team;
  std::shared_ptr<HostContext> host;
  std::shared_ptr<const ServingServices> services;
  net::RelayDialer dialer;
  base::SilentQueue pending{kPendingHelloLimit};
};

boost::asio::awaitable<Result<RelayAdmitted, net::RelayError>> team_relay_hello(const TeamDials& dials,
                                                                                std::string place, std::string conn,
                                                                                const Heard& heard);

// The team relay loop's dial.
net::RelayDial team_relay_dial(boost::asio::any_io_executor executor, std::shared_ptr<const TeamDials> dials);

}  // namespace corvanel::daemon
