#pragma once
// Delivery of queued messages: once a second the background task looks at
// every queue in memory and starts one delivery task per terminal that may
// take its next message. A delivery marks the queue as sending, types the
// first item, and then either drops it (the agent took it) or pauses the
// queue as "check" (nothing was typed) or "unsure" (typed, not confirmed).

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/task.hpp"
#include "daemon/records/queue.hpp"

namespace corvanel::daemon {

struct HostContext;

// After a confirmed delivery the next waits for a new agent status; this
// long without one, the queue pauses as "check".
inline constexpr std::chrono::seconds kSignOfLife{12};

// An agent's hook may say it is done before its screen shows the input box
// free again, later still on a loaded machine: this long after a delivery
// first found the screen not free under one status, the queue pauses as
// "check"; until then the next steps look again.
inline constexpr std::chrono::seconds kScreenSettle{5};

// Starts the deliveries due now in `deliveries`; never waits.
void queue_delivery_step(std::shared_ptr<HostContext> host, base::TaskSet& deliveries,
                         boost::asio::any_io_executor executor);

// Whether the terminal may take a message queued for `target` now; when
// not, whether only its screen or state stood in the way, which may settle.
enum class QueueReadiness { ready, screen_not_free, refused };
boost::asio::awaitable<QueueReadiness> queue_readiness(std::shared_ptr<HostContext> host, std::string term,
                                                       records::Target target);
boost::asio::awaitable<bool> queue_ready_to_type(std::shared_ptr<HostContext> host, std::string term,
                                                 records::Target target);

}  // namespace corvanel::daemon
