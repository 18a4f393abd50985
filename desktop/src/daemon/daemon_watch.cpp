/*
 * Runs a reconnect loop on its own thread: spawn_daemon_watch makes the channel and the thread,
 * start_daemon_watch the runtime, and daemon_watch_loop the links and waits. The loop ends once
 * the last reader is gone.
 */
#include "desktop/src/daemon/daemon_watch.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/log.hpp"
#include "device/daemon_link.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

asio::awaitable<void> daemon_watch_loop(DaemonLink link, base::WatchSender<device::Seen> seen, base::Clock& clock) {
  std::size_t failures = 0;
  std::uint64_t links = 0;
  device::publish_seen(seen, device::Seen{});
  while (seen.has_receivers()) {
    if (co_await link(seen, ++links)) failures = 0;
    // Not running until the next link comes up.
    device::publish_seen(seen, device::Seen{});
    // A reader may have left during the link; this check spares a last wait of up to 15 s.
    if (!seen.has_receivers()) break;
    // Read before the increment: 0 failures wait 1 s, 4 or more wait 15 s.
    co_await clock.sleep_for(kWatchDelays[std::min(failures, kWatchDelays.size() - 1)]);
    ++failures;
  }
}

void start_daemon_watch(std::filesystem::path home, base::WatchSender<device::Seen> seen) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& error) {
    base::log_line(std::string("the daemon watch's runtime could not be built: ") + error.what());
    return;
  }
  base::SystemClock clock;
  // Capturing by reference holds because run() below blocks until the loop has ended.
  DaemonLink link = [&home, &clock](base::WatchSender<device::Seen>& sender, std::uint64_t number) {
    return device::daemon_link(home, sender, clock, number);
  };
  asio::co_spawn(*io, daemon_watch_loop(std::move(link), std::move(seen), clock), asio::detached);
  io->run();
}

base::WatchReceiver<device::Seen> spawn_daemon_watch(std::filesystem::path home) {
  auto [sender, receiver] = base::make_watch(device::Seen{});
  std::thread(start_daemon_watch, std::move(home), std::move(sender)).detach();
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(receiver);
}

}  // namespace corvanel::desktop
