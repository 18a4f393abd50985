#pragma once
// One computer's watcher: a control stream to its daemon, on a window's
// connection when the monitor hands one over, else on a connection of its
// own; the terminal list followed, and the attention list reported each
// time it changes. Every end of a connection reports an empty list and
// waits before the next try: 1 s, doubled to at most 30 s, back to 1 s
// after a stream that delivered a list. Nothing is shown or logged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "desktop/src/monitor/computers.hpp"
#include "desktop/src/monitor/monitor.hpp"

namespace corvanel::desktop {

// Returns when a report cannot be delivered, or once the given connection
// has ended and the pause after it has passed.
boost::asio::awaitable<void> watch_machine(std::shared_ptr<Computers> computers, std::string machine,
                                           base::BoundedSender<MonitorEvent> reports, std::uint64_t generation,
                                           std::optional<OpenConnection> given, base::Clock& clock);

}  // namespace corvanel::desktop
