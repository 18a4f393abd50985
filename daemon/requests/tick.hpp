#pragma once
// The run's once-a-second background step.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/task.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::daemon {

struct HostContext;

// One tick after the keep-awake mode is read: the terminal list built and
// published, the agent states saved, the message queues moved on, the mode
// stored (kept as it was when the list failed while the mode is "working",
// since agents that cannot be seen may still be working), this computer's
// status published.
boost::asio::awaitable<void> background_step(HostContext& host, records::Awake mode, base::TaskSet& deliveries);

// The run's tick: background_step with a set of queue deliveries of its
// own, which outlive the tick that starts them and end with the tick.
std::function<boost::asio::awaitable<void>(HostContext&, records::Awake)> background_steps();

}  // namespace corvanel::daemon
