#pragma once
// The monitor: the daemon watch's Seen merged with the terminals that need
// the person on every visible kept computer, in a watched value of its own.
// One watcher per computer follows its terminal list (watch_machine.hpp) and
// reports the attention list each time it changes; a report of a watcher
// since replaced is dropped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/watch.hpp"
#include "desktop/src/monitor/computers.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

// What a watcher sends: its computer's attention list, under the
// generation the monitor started it with.
struct WatchReport {
  std::string machine;
  std::uint64_t generation = 0;
  std::vector<device::AttentionTerm> attention;
};

// The monitor's inbox: the watchers' reports and word of its sources.
struct ConnectionsChanged {};
struct LocalChanged {};
struct MonitorEnds {};
using MonitorEvent = std::variant<WatchReport, ConnectionsChanged, LocalChanged, MonitorEnds>;

// Watchers wait while this many reports are queued.
inline constexpr std::size_t kReportCapacity = 32;

// Appends `terms` of the computer `machine` as "remote:<machine
// percent-encoded>:<term id>", named "<name> · <term name>"; a key already
// in `list` is not added again.
void add_remote_attention(std::vector<device::AttentionTerm>& list, std::string_view machine, std::string_view name,
                          const std::vector<device::AttentionTerm>& terms);

// Starts the monitor on `executor` and returns the reader of the merged
// value, which starts as a copy of `local`. It ends once every reader of
// the merged value or the daemon watch is gone. `computers` and `clock`
// must outlive it.
base::WatchReceiver<device::Seen> start_monitor(boost::asio::any_io_executor executor,
                                                std::shared_ptr<Computers> computers,
                                                base::WatchReceiver<device::Seen> local, base::Clock& clock);

// The monitor's loop on an inbox of its caller's making, which the
// watchers' reports share.
boost::asio::awaitable<void> monitor_task(std::shared_ptr<Computers> computers, base::WatchReceiver<device::Seen> local,
                                          base::WatchSender<device::Seen> merged,
                                          base::BoundedSender<MonitorEvent> inbox,
                                          base::Receiver<MonitorEvent> events, base::Clock& clock);

}  // namespace corvanel::desktop
