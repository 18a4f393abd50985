#pragma once
// The control stream's loop: requests (one JSON object each, whole or in
// pieces, at most 4 MiB, and with the connection's other streams' requests
// not yet answered at most 8 MiB) pass the connection's admission, are answered here
// (`local`, `push`, `away`) or by the dispatcher, and get one answer each;
// between requests the terminal list and this computer's status go out as
// events to the clients that asked for them.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "daemon/records/team.hpp"
#include "daemon/serving/request_budget.hpp"
#include "daemon/serving/services.hpp"
#include "net/session.hpp"

namespace corvanel::daemon {

class PresenceGuard;

inline constexpr std::size_t kMaxRequest = 4194304;

struct ControlContext {
  std::shared_ptr<HostContext> host;
  std::shared_ptr<const ServingServices> services;
  base::Clock& clock;
  std::optional<records::TeamRole> role;
  bool remote = false;
  std::optional<Key> device;
  std::shared_ptr<RequestBudget> requests;  // the connection's
  // The connection's presence, for a device.
  std::shared_ptr<PresenceGuard> presence;
};

// Serves the stream until it ends, a send fails, a feed closes, a request
// passes 4 MiB or the connection's budget for requests.
boost::asio::awaitable<void> admit_request(ControlContext context, net::SessionStream stream);

}  // namespace corvanel::daemon
