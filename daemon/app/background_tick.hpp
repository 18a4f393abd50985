#pragma once
// The daemon's once-a-second task and the step it runs each second.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

using BackgroundStep = std::function<boost::asio::awaitable<void>(HostContext&, records::Awake)>;

// The once-a-second task: the first tick at once, then one a second; a
// long step delays the next tick rather than overlapping it. Each tick
// reads the keep-awake mode and runs the step with it, then writes what
// the log held back of floods whose interval ended (base::flush_repeated).
boost::asio::awaitable<void> background_tick(std::shared_ptr<HostContext> ctx, base::Clock& clock,
                                             BackgroundStep tick);

}  // namespace corvanel::daemon
