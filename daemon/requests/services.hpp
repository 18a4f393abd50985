#pragma once
// What the requests hand the daemon: the operation table, the team role
// check and the terminal list for connection serving, and the
// once-a-second step for the run's background task.

#include <boost/asio/awaitable.hpp>

#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

ServingServices request_services();

// After the keep-awake mode is read: the terminal list built and published,
// the agent states saved, the message queues moved on, this computer's
// status published.
boost::asio::awaitable<void> background_step(HostContext& host);

}  // namespace corvanel::daemon
