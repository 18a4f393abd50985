#pragma once
// The daemon watch: one link at a time to this computer's corvaneld over
// attach.sock, on a thread of its own, publishing what it learns as Seen.
// Between links it publishes the empty Seen (the daemon counts as not
// running) and waits 1, 2, 4, 8 and then 15 s; the series starts again
// only after a link that came up.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

// Indexed by the failures so far, the last entry for every failure after it.
inline constexpr std::array<std::chrono::seconds, 5> kWatchDelays{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8),
    std::chrono::seconds(15)};

// One link until it ends: true when it had come up (device::daemon_link).
// Its values carry the number given, a new one for every attempt.
using DaemonLink = std::function<boost::asio::awaitable<bool>(base::WatchSender<device::Seen>&, std::uint64_t)>;

// Links again and again until nobody reads `seen` any more; dropping
// `seen` on the way out tells the readers that the watch has ended.
boost::asio::awaitable<void> daemon_watch_loop(DaemonLink link, base::WatchSender<device::Seen> seen,
                                               base::Clock& clock);

// The loop over device::daemon_link on a one-thread runtime of its own, to
// the loop's end. When the runtime cannot be made it says so on standard
// error and ends; `seen` then keeps what it holds.
void start_daemon_watch(std::filesystem::path home, base::WatchSender<device::Seen> seen);

// Starts the watch on a detached thread and returns the reader of its Seen,
// empty at first.
base::WatchReceiver<device::Seen> spawn_daemon_watch(std::filesystem::path home);

}  // namespace corvanel::desktop
