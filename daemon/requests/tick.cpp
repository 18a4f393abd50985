/*
 * Runs the background work in a fixed order and keeps what must last from one tick to the next:
 * the running queue deliveries and whether enlarged windows were restored.
 */
#include "daemon/requests/tick.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/queue_delivery.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/serving/events.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<void> background_step(HostContext& host, records::Awake mode, base::TaskSet& deliveries) {
  bool listed = co_await refresh_attention(host);
  save_agent_memory(host);
  auto executor = co_await boost::asio::this_coro::executor;
  // Deliveries may still run after this step returns, so they are given shared ownership of the
  // host instead of the reference.
  queue_delivery_step(host.shared_from_this(), deliveries, executor);
  if (listed || mode != records::Awake::working) store_keep_awake_mode(host, mode);
  co_await publish_local_status(host);
}

std::function<boost::asio::awaitable<void>(HostContext&, records::Awake)> background_steps() {
  // Held by shared pointers, so copies of the returned function share one delivery set and one
  // flag.
  auto deliveries = std::make_shared<base::TaskSet>();
  auto restored = std::make_shared<bool>(false);
  return [deliveries, restored](HostContext& host, records::Awake mode) -> boost::asio::awaitable<void> {
    // Windows a stopped daemon left enlarged go back before anything reads them.
    if (!std::exchange(*restored, true)) co_await restore_enlarged_windows(host.shared_from_this());
    co_await background_step(host, mode, *deliveries);
  };
}

}  // namespace corvanel::daemon
