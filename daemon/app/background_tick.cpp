#include "daemon/app/background_tick.hpp"

#include <algorithm>
#include <chrono>

#include "base/log.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<void> background_tick(std::shared_ptr<HostContext> ctx, base::Clock& clock,
                                             BackgroundStep tick) {
  auto next = clock.now();
  for (;;) {
    co_await clock.sleep_until(next);
    records::Awake mode = co_await read_keep_awake_mode(*ctx);
    co_await tick(*ctx, mode);
    // A flood of log lines that stopped still has its count written.
    base::flush_repeated();
    next = std::max(next + std::chrono::seconds(1), clock.now());
  }
}

}  // namespace corvanel::daemon
